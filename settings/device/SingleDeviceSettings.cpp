/*
 * Runs the settings dialog of one camera by splitting the work among page objects that are handed
 * one shared context. The constructor builds the pages without a camera, and SetPPCSObj binds one
 * afterwards, which lets the loaders act. Page buttons trigger the loaders, and most other methods
 * only forward to the page that does the work. Connection events from the camera enable or disable
 * the page stack. On closing, the destructor has the camera send its values again, so that its
 * tables are fresh after the dialog has gone.
 */
#include "settings/device/SingleDeviceSettings.h"

#include "settings/device/apply/SettingApply.h"
#include "settings/device/general/GeneralPage.h"
#include "settings/device/info/DeviceInfoPage.h"
#include "settings/device/info/FirmwareUpgrade.h"
#include "settings/device/monitoring/MonitoringPage.h"
#include "settings/device/power/PowerPage.h"
#include "settings/device/tfcard/TFCardPage.h"

#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "views/CustomTooltip.h"

#include <QButtonGroup>
#include <QPainter>
#include <QShowEvent>
#include <QPointer>
#include <QTabBar>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Closing asks for these after get_status (the same burst as the device
// tree's "re-read parameters").
constexpr SingleDeviceSettings::DelayedQuery kCloseQueries[] = {
    {500ms, kCmdGetParams},  {1000ms, kCmdGetCameraParams},   {1500ms, kCmdGetTipSound},
    {1700ms, kCmdGet4gInfo}, {1900ms, kCmdGetWifiScanResult},
};

constexpr QRgb kBackground = 0xFFF3F5FB;

}  // namespace

SingleDeviceSettings::SingleDeviceSettings(double xRadius, double yRadius, QDialog* parent)
    : QDialog(parent), xRadius(xRadius), yRadius(yRadius)
{
    // Has to come first: every ui pointer used below is set here.
    ui.setupUi(this);
    setFixedSize(952, 506);
    // Pages are switched by the buttons and by ShowPage, so the tab widget serves as a plain
    // stack.
    ui.tabWidget->tabBar()->hide();
    tooltip = new CustomTooltip(QString(), this);
    ui.tabWidget->setCurrentIndex(0);

    // Rows the pages never show, and controls without behaviour.
    for (QWidget* row : {ui.widget_18, ui.widget_23, ui.widget_44, ui.widget_17, ui.widget_22,
                         static_cast<QWidget*>(ui.pushButton_11)})
        row->hide();
    for (QWidget* idle :
         {static_cast<QWidget*>(ui.comboBox_9), static_cast<QWidget*>(ui.label_33), static_cast<QWidget*>(ui.label_38)})
        idle->setEnabled(false);

    // The context is filled before the pages are made, since each of them is handed it.
    // SettingApply also comes before them, so that m_context.apply is set by then.
    m_context.dialog = this;
    m_context.tooltip = tooltip;
    m_context.pages = ui.tabWidget;
    m_context.apply = new devicesettings::SettingApply(m_context, this);
    m_general = new devicesettings::GeneralPage(m_context, ui, this);
    m_info = new devicesettings::DeviceInfoPage(m_context, ui, this);
    // The callback reloads the device info page as if its button had just been checked.
    m_upgrade = new devicesettings::FirmwareUpgrade(
        m_context, ui, [this] { LoadDeviceInfoPage(true); }, this);
    m_monitoring = new devicesettings::MonitoringPage(m_context, ui, this);
    // Takes the monitoring page by dereferencing it, so m_monitoring must already exist.
    m_power = new devicesettings::PowerPage(m_context, ui, *m_monitoring, this);
    m_tfcard = new devicesettings::TFCardPage(m_context, ui, this);
    usageRing = m_tfcard->UsageRing();
    powerModeGroup = m_power->ModeGroup();

    // The signal toggled fires for the button that is left as well, with checked false. Switching
    // from one page to another therefore calls two loaders, and only the one called with true
    // should load.
    connect(ui.pushButtonGeneralSettings, &QPushButton::toggled, this, &SingleDeviceSettings::LoadGeneralPage);
    connect(ui.pushButton_2Healthy, &QPushButton::toggled, this, &SingleDeviceSettings::LoadDeviceInfoPage);
    connect(ui.pushButton_3MonitoringFunction, &QPushButton::toggled, this, &SingleDeviceSettings::LoadMonitoringPage);
    connect(ui.pushButton_6PowerConsumptionMode, &QPushButton::toggled, this, &SingleDeviceSettings::LoadPowerPage);
    connect(ui.pushButton_4TFCardRecording, &QPushButton::toggled, this, &SingleDeviceSettings::OpenTFCardPage);

    // The page buttons: one checked at a time.
    auto* pages = new QButtonGroup(this);
    pages->setExclusive(true);
    for (QPushButton* button : {ui.pushButtonGeneralSettings, ui.pushButton_2Healthy, ui.pushButton_3MonitoringFunction,
                                ui.pushButton_6PowerConsumptionMode, ui.pushButton_4TFCardRecording})
        pages->addButton(button);
    ui.pushButtonGeneralSettings->setChecked(true);  // no camera yet: loads nothing

    m_general->ConnectControls();
    connect(ui.pushButton_8_upgrade, &QPushButton::clicked, this, &SingleDeviceSettings::UpgradeFirmware);
}

// Sends one status query at once and leaves the rest to timers. Without a bound camera there is
// nothing to refresh.
SingleDeviceSettings::~SingleDeviceSettings()
{
    if (!m_context.hasDevice || !m_context.device)
        return;
    // The dialog is gone before these fire: they live on the camera object.
    QPointer<PPCSDeviceObj> camera(m_context.device);
    camera->SendCmd(kCmdGetStatus, QString(), 0);
    // Delays count from this moment and not from the previous query: the first goes out after 500
    // ms, the last after 1900 ms. The command is copied into the lambda because the loop variable
    // is gone by then.
    for (const DelayedQuery& query : kCloseQueries) {
        const int command = query.command;
        // With the camera as context object, Qt drops the timer if the camera is destroyed first.
        // Using the dialog here would cancel every query.
        QTimer::singleShot(query.delay, camera.data(), [camera, command] {
            if (camera)
                camera->SendCmd(command, QString(), 0);
        });
    }
}

// Binds the dialog to its camera. The device and hasDevice are set before the general page is
// filled, because the context's helpers do nothing without them.
void SingleDeviceSettings::SetPPCSObj(PPCSDeviceObj* camera)
{
    m_context.device = camera;
    if (!camera)
        return;
    connect(camera, &PPCSDeviceObj::sigPPCS_Call, this, &SingleDeviceSettings::OnConnectionChanged);
    m_context.hasDevice = true;
    m_general->Fill();
    bool found = false;
    // IntParam is the left operand, so it has written `found` before that is tested. A reported
    // "1" gives true; "0" or an absent value gives false.
    m_context.lowPower = m_context.IntParam("support_low_power", devicesettings::kStatus, &found) != 0 && found;
    // The two controls are opposites: a battery camera gets the power page button and loses
    // widget_31, any other camera the reverse.
    ui.pushButton_6PowerConsumptionMode->setEnabled(m_context.lowPower);
    ui.widget_31->setEnabled(!m_context.lowPower);
}

// Other kinds of event on the same signal are ignored. The state is asked from the camera itself
// instead of being taken from the event.
void SingleDeviceSettings::OnConnectionChanged(SigPPCSCallInfo info, PPCSDeviceObj* camera)
{
    if (!camera || info.kind != kEventConnection)
        return;
    const bool connected = camera->IsConnected();
    // The upgrade is told of both directions, loss and return, before the pages change.
    m_upgrade->NoteConnection(connected);
    if (connected) {
        ui.tabWidget->setEnabled(true);
    } else {
        m_context.Notice("DeviceOfflineSingleSetTips");
        ui.tabWidget->setEnabled(false);
    }
}

// Passes `checked` on unfiltered, as the device info loader does; the monitoring and power loaders
// test it and the camera here, before their page is called.
void SingleDeviceSettings::LoadGeneralPage(bool checked)
{
    m_general->Load(checked);
}

void SingleDeviceSettings::LoadDeviceInfoPage(bool checked)
{
    m_info->Load(checked);
}

void SingleDeviceSettings::LoadMonitoringPage(bool checked)
{
    if (checked && m_context.hasDevice)
        m_monitoring->Load();
}

void SingleDeviceSettings::SetCloudVideoDuration(int index)
{
    m_monitoring->SetCloudVideoDuration(index);
}

void SingleDeviceSettings::LoadPowerPage(bool checked)
{
    if (checked && m_context.hasDevice)
        m_power->Load();
}

void SingleDeviceSettings::ShowPowerMode()
{
    m_power->ShowPowerMode();
}

void SingleDeviceSettings::SetPowerMode()
{
    m_power->SetPowerMode();
}

// Opens the page for the user, with a notice and the page switch. LoadTFCardPage is separate so
// that the contents can be loaded again without either. The 5 is the page's zero-based position in
// the tab widget and must follow any reordering there.
void SingleDeviceSettings::OpenTFCardPage(bool checked)
{
    if (!checked || !m_context.hasDevice)
        return;
    m_context.Notice("RecordSettingLoadTips0");
    LoadTFCardPage();
    m_context.ShowPage(5);
}

void SingleDeviceSettings::LoadTFCardPage()
{
    m_tfcard->Load();
}

void SingleDeviceSettings::ShowRecordConfig(int status)
{
    m_tfcard->ShowRecordConfig(status);
}

void SingleDeviceSettings::SetRecordAudio(int index)
{
    m_tfcard->SetRecordAudio(index);
}

void SingleDeviceSettings::SetRecordMode(int index)
{
    m_tfcard->SetRecordMode(index);
}

void SingleDeviceSettings::FormatTFCard()
{
    m_tfcard->FormatTFCard();
}

QString SingleDeviceSettings::Nickname() const
{
    return m_general->Nickname();
}

void SingleDeviceSettings::ShowCameraParams()
{
    m_general->ShowCameraParams();
}

void SingleDeviceSettings::ShowPowerOnSound()
{
    m_general->ShowPowerOnSound();
}

void SingleDeviceSettings::SetImageFlip(int index)
{
    m_general->SetImageFlip(index);
}

void SingleDeviceSettings::SetLightAntiInterference(int index)
{
    m_general->SetLightAntiInterference(index);
}

void SingleDeviceSettings::SetNightVisionMode(int index)
{
    m_general->SetNightVisionMode(index);
}

void SingleDeviceSettings::SetDisplayTime(bool checked)
{
    m_general->SetDisplayTime(checked);
}

void SingleDeviceSettings::SetPowerOnSound(bool checked)
{
    m_general->SetPowerOnSound(checked);
}

void SingleDeviceSettings::RebootDevice()
{
    m_general->RebootDevice();
}

void SingleDeviceSettings::RenameDevice()
{
    m_general->RenameDevice();
}

// Both arguments arrive by value and are moved on, which spares another copy. The result is the
// general page's own.
bool SingleDeviceSettings::RenameInRecord(OBSData record, QVariant key)
{
    return m_general->RenameInRecord(std::move(record), std::move(key));
}

// Returns true whatever the code; success or failure is left to the general page.
bool SingleDeviceSettings::OnRenameReply(const QByteArray& body, int code, void*)
{
    m_general->OnRenameReply(body, code);
    return true;
}

// ShowFirmwareCheck is a static function, so the page is passed as an argument, together with the
// version from the camera's status table. That version is empty if the camera never reported one.
bool SingleDeviceSettings::ShowFirmwareCheck(QMap<QString, QString> result, int code, void*)
{
    return devicesettings::DeviceInfoPage::ShowFirmwareCheck(
        m_info, m_context.Param("sys_ver", devicesettings::kStatus), result, code);
}

void SingleDeviceSettings::ShowWifiSignal(const QString& ssid)
{
    m_info->ShowWifiSignal(ssid);
}

void SingleDeviceSettings::ShowMobileNetwork()
{
    m_info->ShowMobileNetwork();
}

// Runs on a click of the upgrade button, which the constructor connects.
void SingleDeviceSettings::UpgradeFirmware()
{
    m_upgrade->UpgradeFirmware();
}

void SingleDeviceSettings::OnUpgradeReply(int code)
{
    m_upgrade->OnUpgradeReply(code);
}

void SingleDeviceSettings::UpgradeTick()
{
    m_upgrade->UpgradeTick();
}

void SingleDeviceSettings::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Binding shows a notice, which makes the dialog's window before the
    // overlay under it is made; without a window manager windows stack in
    // the order they were made, so the dialog comes up explicitly.
    raise();
}

void SingleDeviceSettings::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Using fromRgba keeps the alpha byte of the constant, which a QColor built directly from a
    // QRgb would ignore.
    painter.setBrush(QBrush(QColor::fromRgba(kBackground)));
    painter.setPen(QPen(Qt::white, 1));
    // One call fills with the brush and draws the white edge with the pen. AbsoluteSize makes the
    // radii pixels: 10 means 10 pixels, not 10 percent of the side.
    painter.drawRoundedRect(rect(), xRadius, yRadius, Qt::AbsoluteSize);
}
