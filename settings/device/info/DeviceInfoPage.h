// The Device-information page of the camera settings dialog: serial number,
// MAC address, MCU version, power supply and battery, the network (wired,
// Wi-Fi with its signal from the camera's scan, or 4G with operator and
// signal), the current and the newest firmware version. Loading it only
// asks the camera and the cloud; the upgrade itself is FirmwareUpgrade's.
//
// GUI thread, except the firmware check's answer (see ShowFirmwareCheck).
#pragma once

#include "settings/device/DeviceSettingsContext.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

namespace Ui {
struct SingleDeviceSettings;
}

namespace devicesettings {

class DeviceInfoPage : public QObject {
    Q_OBJECT
public:
    static constexpr int kWifiScanWaitMs = 4000;
    static constexpr int kMobileWaitMs = 3000;

    DeviceInfoPage(DeviceSettingsContext& context, Ui::SingleDeviceSettings& ui, QObject* parent);

    // The page button's loader: nothing unless checked and a camera is bound.
    void Load(bool checked);
    // Reply steps of the Wi-Fi scan (with the camera's network name) and of
    // the 4G information.
    void ShowWifiSignal(const QString& ssid);
    void ShowMobileNetwork();
    // The cloud's newest firmware against the camera's version (code 0: an
    // answer came). May be called on any thread: the page is reached only
    // through a guarded pointer and its controls only on the GUI thread.
    static bool ShowFirmwareCheck(QPointer<DeviceInfoPage> page, const QString& current,
                                  const QMap<QString, QString>& result, int code);

    // The operator names of the 4G information, shown as they are.
    static QString OperatorName(int index);

private:
    void ShowNetworkRows(bool shown);

    DeviceSettingsContext& m_context;
    Ui::SingleDeviceSettings& m_ui;
};

}  // namespace devicesettings
