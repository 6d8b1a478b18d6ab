/*
 * Fills the device information page from values the context already holds, then sends the requests
 * that complete it. Load shows identity, power supply and current version at once and picks one
 * network case; ShowWifiSignal and ShowMobileNetwork finish the Wi-Fi and 4G cases when their
 * requests end. The firmware check answers through the static ShowFirmwareCheck, which sets the
 * version texts and the state of the upgrade button. Load also records in the shared context
 * whether the camera runs on battery, a flag MonitoringPage::Load reads to choose its page.
 */
#include "settings/device/info/DeviceInfoPage.h"

#include "settings/device/form/SingleDeviceSettingsForm.h"

#include "app/Locale.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"

#include <QRegularExpression>

namespace devicesettings {

namespace {

constexpr int kWired = 1;  // "externwifi": the camera is on a cable

}  // namespace

DeviceInfoPage::DeviceInfoPage(DeviceSettingsContext& context, Ui::SingleDeviceSettings& ui, QObject* parent)
    : QObject(parent), m_context(context), m_ui(ui)
{}

// Accepts 0 to 3. Any other index gives an empty string, which ShowMobileNetwork takes as a sign
// to leave the name label alone.
QString DeviceInfoPage::OperatorName(int index)
{
    static const char* const names[] = {"Unknow", "中国移动", "中国联通", "中国电信"};
    if (index < 0 || index >= int(std::size(names)))
        return QString();
    return QString::fromUtf8(names[index]);
}

// label_35WiFiSignalStrength, which names the kind of network, is not in the list and so stays
// visible for a wired camera. The casts give the braced list a single element type.
void DeviceInfoPage::ShowNetworkRows(bool shown)
{
    for (QWidget* w : {static_cast<QWidget*>(m_ui.label_WiFiSignalStrength_2),
                       static_cast<QWidget*>(m_ui.label_35WiFiSignalStrength_2),
                       static_cast<QWidget*>(m_ui.label_WiFiName), static_cast<QWidget*>(m_ui.label_36WiFiName)})
        w->setVisible(shown);
}

void DeviceInfoPage::Load(bool checked)
{
    if (!checked || !m_context.hasDevice || !m_context.device)
        return;
    m_context.Notice("RecordSettingLoadTips0");
    // The answer refreshes the status for later loads; this one shows the
    // status as it stands.
    m_context.Send(kCmdGetStatus);

    m_ui.label_12SerialNumber->setText(m_context.Param("realdeviceid", kStatus));
    m_ui.label_13MACAddr->setText(m_context.Param("mac", kStatus));
    bool mcu = false;
    const QString mcuVersion = m_context.Param("scm_version", kStatus, &mcu);
    m_ui.label_10->setVisible(mcu);
    m_ui.label_14MCU->setVisible(mcu);
    if (mcu)
        m_ui.label_14MCU->setText(mcuVersion);

    // A camera that does not report the field is treated like one that reports 0, as mains
    // powered. The flag must be set before the labels below, which depend on it.
    bool lowPowerFound = false;
    const int lowPower = m_context.IntParam("support_low_power", kStatus, &lowPowerFound);
    m_context.lowPower = lowPowerFound && lowPower != 0;
    m_ui.label_26BatteryLevel->setVisible(m_context.lowPower);
    m_ui.label_28->setVisible(m_context.lowPower);
    m_ui.label_27PowerSupplyMethod->setText(TranslateKey(m_context.lowPower ? "Battery" : "ChangdianPowerSupply"));
    if (m_context.lowPower) {
        // With a batteryrate of 80 and a nonzero ischarge the label reads 80% followed by the
        // green charging word.
        QString battery = m_context.Param("batteryrate", kStatus) + "% ";
        if (m_context.IntParam("ischarge", kStatus) != 0)
            battery += "<font color=\"green\">" + TranslateKey("Charging") + "</font>";
        m_ui.label_28->setText(battery);
    }

    const bool mobile = m_context.IntParam("support_4g_module", kStatus) != 0;
    const QString ssid = m_context.Param("wifi_ssid", kParams);
    // The cable wins whatever else is reported, and a Wi-Fi name counts only on a camera without a
    // 4G module.
    if (m_context.IntParam("externwifi", kStatus) == kWired) {
        m_ui.label_35WiFiSignalStrength->setText(TranslateKey("WiredNetwork"));
        ShowNetworkRows(false);
    } else if (!mobile && !ssid.isEmpty()) {
        m_ui.label_35WiFiSignalStrength->setText(TranslateKey("WiFiNetwork"));
        ShowNetworkRows(true);
        // The name is captured by value, so the reply is matched against the network shown by this
        // load.
        m_context.Ask(kCmdGetWifiScanResult, kWifiScanWaitMs, [this, ssid](int) { ShowWifiSignal(ssid); });
        m_ui.label_36WiFiName->setText(ssid);
    } else if (mobile) {
        ShowNetworkRows(true);
        m_context.Ask(kCmdGet4gInfo, kMobileWaitMs, [this](int) { ShowMobileNetwork(); });
    } else {
        m_ui.label_35WiFiSignalStrength->setText(TranslateKey("Unknow"));
        ShowNetworkRows(false);
    }

    const QString current = m_context.Param("sys_ver", kStatus);
    m_ui.label_21_CurrentVersion->setText(current);
    // Disabled until the check finds a different version, so the result of an earlier load does
    // not linger.
    m_ui.pushButton_8_upgrade->setEnabled(false);
    QPointer<DeviceInfoPage> page(this);
    m_context.device->CheckFirmwareUpgrade(
        [page, current](QMap<QString, QString> result, int code, void*) {
            return ShowFirmwareCheck(page, current, result, code);
        },
        m_context.dialog);
    m_context.ShowPage(1);
}

void DeviceInfoPage::ShowWifiSignal(const QString& ssid)
{
    if (!m_context.device)
        return;
    static const QRegularExpression bracket(QStringLiteral("\\[(\\d+)\\]"));
    const QMap<QString, QString> scan = m_context.device->GetWifiScanResult();
    // A number in brackets ties the fields of one network together. If a key containing [3] has
    // the network name as its value, the strength is read from ap_dbm0[3]. The first match in key
    // order wins; without a match the label keeps its text.
    for (auto it = scan.begin(); it != scan.end(); ++it) {
        if (it.value() != ssid)
            continue;
        const QRegularExpressionMatch m = bracket.match(it.key());
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const qulonglong n = m.captured(1).toULongLong(&ok);
        if (!ok)
            continue;
        m_ui.label_35WiFiSignalStrength_2->setText(scan.value(QStringLiteral("ap_dbm0[%1]").arg(n)) + "%");
        return;
    }
}

void DeviceInfoPage::ShowMobileNetwork()
{
    m_ui.label_35WiFiSignalStrength->setText(TranslateKey("FourGNetwork"));
    bool ok = false;
    const int op = m_context.Param("operator", kParams).trimmed().toInt(&ok);
    if (ok && !OperatorName(op).isEmpty())
        m_ui.label_36WiFiName->setText(OperatorName(op));
    const int signal = m_context.Param("signal", kParams).trimmed().toInt(&ok);
    if (ok) {
        // The signal is taken as a share of five, so 4 is shown as 80%.
        const float percent = float(signal) / 5.0f * 100.0f;
        m_ui.label_35WiFiSignalStrength_2->setText(QString::number(percent, 'g', 6) + "%");
    }
}

bool DeviceInfoPage::ShowFirmwareCheck(QPointer<DeviceInfoPage> page, const QString& current,
                                       const QMap<QString, QString>& result, int code)
{
    if (!page)
        return true;
    const QString latest = result.value("name");
    QString hint, version;
    bool newer = false;
    if (code != 0) {
        hint = "<font color=\"red\">" + TranslateKey("GetVersionFaild") + "</font> ";
        version = latest;
    } else {
        // The versions are only compared for being different, with no notion of which is higher.
        newer = current != latest;
        version = QStringLiteral("<font color=\"%1\">").arg(newer ? "blue" : "green") + latest + "</font>";
        hint = newer ? TranslateKey("UpgradeTips") : QString();
    }
    // Runs at once when already on the page's thread, otherwise it is queued there, because
    // widgets may only be touched on the GUI thread.
    QMetaObject::invokeMethod(
        page.data(),
        [page, hint, version, newer] {
            if (!page)
                return;
            page->m_ui.label_18_hupgradeTips->setText(hint);
            page->m_ui.label_22_NewVersion->setText(version);
            page->m_ui.pushButton_8_upgrade->setEnabled(newer);
        },
        Qt::AutoConnection);
    return true;
}

}  // namespace devicesettings
