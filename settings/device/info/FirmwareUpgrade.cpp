#include "settings/device/info/FirmwareUpgrade.h"

#include "settings/device/form/SingleDeviceSettingsForm.h"

#include "app/Locale.h"
#include "app/Timing.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"

#include <QTimer>

namespace devicesettings {

namespace {

constexpr int kReplyTimedOut = -9;
constexpr int kIconOk = 0, kIconError = 1, kIconWarning = 2;
constexpr int kUpgradePage = 6, kInfoPage = 1;
constexpr int kStatusWaitMs = 3000;

}  // namespace

FirmwareUpgrade::FirmwareUpgrade(DeviceSettingsContext& context, Ui::SingleDeviceSettings& ui,
                                 std::function<void()> reload, QObject* parent)
    : QObject(parent), m_context(context), m_ui(ui), m_reload(std::move(reload))
{}

void FirmwareUpgrade::Prompt(const char* key, int icon)
{
    m_context.Prompt(key, "upgradePrompt", true, icon);
}

void FirmwareUpgrade::UpgradeFirmware()
{
    if (!m_context.hasDevice)
        return;
    m_ui.pushButton_8_upgrade->setEnabled(false);
    if (!m_context.Prompt("ConfirmUpgradeQuestion", "upgradeQuestion", false, kIconOk)) {
        m_ui.pushButton_8_upgrade->setEnabled(true);
        return;
    }
    // The camera object sends the upgrade request it stored at the check.
    m_context.Ask(kCmdFirmwareUpgrade, kCommandWaitMs, [this](int code) { OnUpgradeReply(code); });
}

void FirmwareUpgrade::OnUpgradeReply(int code)
{
    if (code == kReplyTimedOut) {
        Prompt("UpgradeCommandWasSendUnknown", kIconWarning);
        return;
    }
    if (code < 0) {
        Prompt("UpgradeCommandWasSendErr", kIconError);
        m_ui.pushButton_8_upgrade->setEnabled(true);
        return;
    }
    m_context.ShowPage(kUpgradePage);
    m_context.Notice("UpgradeCommandWasSend");
    if (m_timer)
        m_timer->stop();
    m_timer = new QTimer(m_context.dialog);
    m_timer->setObjectName("upgradeTimer");
    m_ui.progressBar->setRange(0, kTicks);
    m_ui.progressBar->setValue(0);
    m_ui.widget->setEnabled(false);
    m_sawOffline = false;
    m_startEpoch = m_context.device ? m_context.device->SessionEpoch() : 0;
    connect(m_timer, &QTimer::timeout, this, &FirmwareUpgrade::UpgradeTick);
    m_timer->start(ScaledMs(kTickPeriod));
}

void FirmwareUpgrade::NoteConnection(bool connected)
{
    if (!connected && m_timer && m_timer->isActive())
        m_sawOffline = true;
}

void FirmwareUpgrade::UpgradeTick()
{
    PPCSDeviceObj* device = m_context.device;
    const int value = std::min(m_ui.progressBar->value() + 1, m_ui.progressBar->maximum());
    m_ui.progressBar->setValue(value);
    const bool connected = device && device->IsConnected();
    // A session that ended since the upgrade began is the reboot, even when
    // no tick came while the camera was away (a quick reboot, a busy machine).
    if (!connected || (device && device->SessionEpoch() != m_startEpoch))
        m_sawOffline = true;
    if (value % kReconnectEvery == 0 && device && !connected)
        device->Connect(kConnectModeLanSearch, QString());
    // A camera that never went down has not rebooted into anything new yet.
    if (value > kEarliestDone && connected && m_sawOffline) {
        Finish(true);
        return;
    }
    if (value >= m_ui.progressBar->maximum() - 1)
        Finish(false);
}

void FirmwareUpgrade::Finish(bool done)
{
    if (m_timer)
        m_timer->stop();
    if (done) {
        m_ui.progressBar->setValue(m_ui.progressBar->maximum());
        Prompt("DeviceUpgradeOK", kIconOk);
        // The page loads again once the camera has told its status after the
        // reboot, so that it shows the version the camera runs now.
        m_context.Ask(kCmdGetStatus, kStatusWaitMs, [reload = m_reload](int) {
            if (reload)
                reload();
        });
    } else {
        Prompt("UpgradeException", kIconError);
        m_context.ShowPage(kInfoPage);
    }
    m_ui.widget->setEnabled(true);
}

}  // namespace devicesettings
