// The settings dialog of one camera: a left column of page buttons beside
// the pages General, Device information (with the firmware upgrade),
// Monitoring, Power consumption mode and TF-card recording. The dialog binds
// the camera, keeps the page area in step with the camera's connection,
// switches pages and, when it closes, asks the camera to report its values
// afresh. Each page's behaviour lives in a class of its own (general/,
// info/, ...) over the shared DeviceSettingsContext; the members here
// forward to them.
//
// Opened modally over a DarkOverlay from the main window's device tree.
// GUI thread.
#pragma once

#include "settings/device/DeviceSettingsContext.h"
#include "settings/device/form/SingleDeviceSettingsForm.h"

#include "device/camera/CameraTypes.h"

#include <obs.hpp>

#include <QByteArray>
#include <QDialog>
#include <QMap>
#include <QString>
#include <QVariant>

#include <chrono>

class CircularProgressBar;
class CustomTooltip;
class PPCSDeviceObj;
class QButtonGroup;
class QPaintEvent;
class QShowEvent;

namespace devicesettings {
class DeviceInfoPage;
class FirmwareUpgrade;
class GeneralPage;
class MonitoringPage;
class PowerPage;
class TFCardPage;
}  // namespace devicesettings

class SingleDeviceSettings : public QDialog {
    Q_OBJECT
public:
    // What closing asks the camera for, after get_status at once.
    struct DelayedQuery {
        std::chrono::milliseconds delay;
        int command;
    };

    SingleDeviceSettings(double xRadius, double yRadius, QDialog* parent);
    ~SingleDeviceSettings() override;

    // Binds the camera (null: the dialog stays inert) and loads the General page.
    void SetPPCSObj(PPCSDeviceObj* device);

    // Page loaders of the page buttons.
    void LoadGeneralPage(bool checked);
    void LoadDeviceInfoPage(bool checked);

    // The General page.
    void ShowCameraParams();
    void ShowPowerOnSound();
    void SetImageFlip(int index);
    void SetLightAntiInterference(int index);
    void SetNightVisionMode(int index);
    void SetDisplayTime(bool checked);
    void SetPowerOnSound(bool checked);
    void RebootDevice();
    void RenameDevice();
    bool RenameInRecord(OBSData record, QVariant key);
    bool OnRenameReply(const QByteArray& body, int code, void* user);

    // The Device-information page and the upgrade.
    void ShowWifiSignal(const QString& ssid);
    void ShowMobileNetwork();
    // The firmware check's answer (any thread): shown while the dialog exists.
    bool ShowFirmwareCheck(QMap<QString, QString> result, int code, void* arg);
    void UpgradeFirmware();
    void OnUpgradeReply(int code);
    void UpgradeTick();

    // The monitoring page (mains or battery variant) and the cloud video
    // duration, which the power page shares.
    void LoadMonitoringPage(bool checked);
    void SetCloudVideoDuration(int index);

    // The power page.
    void LoadPowerPage(bool checked);
    void ShowPowerMode();
    void SetPowerMode();

    // The TF-card page.
    void LoadTFCardPage();
    void ShowRecordConfig(int status);
    void SetRecordAudio(int index);
    void SetRecordMode(int index);
    void FormatTFCard();

    // For tests.
    Ui::SingleDeviceSettings& Form() { return ui; }
    devicesettings::DeviceSettingsContext& Context() { return m_context; }
    devicesettings::FirmwareUpgrade* Upgrade() const { return m_upgrade; }
    devicesettings::GeneralPage* General() const { return m_general; }
    QString Nickname() const;
    bool HasDevice() const { return m_context.hasDevice; }
    bool LowPower() const { return m_context.lowPower; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnConnectionChanged(SigPPCSCallInfo info, PPCSDeviceObj* camera);
    // The TF-card page's button: the notice, the load, the page.
    void OpenTFCardPage(bool checked);

    Ui::SingleDeviceSettings ui;
    CircularProgressBar* usageRing = nullptr;  // made and placed by the TF-card page
    CustomTooltip* tooltip = nullptr;
    double xRadius = 0, yRadius = 0;
    QButtonGroup* powerModeGroup = nullptr;  // made by the power page

    // The camera (not owned; camera objects live as long as the program),
    // whether one is bound, and whether it is a battery camera, as every
    // page reads them.
    devicesettings::DeviceSettingsContext m_context;
    devicesettings::GeneralPage* m_general = nullptr;
    devicesettings::DeviceInfoPage* m_info = nullptr;
    devicesettings::FirmwareUpgrade* m_upgrade = nullptr;
    devicesettings::MonitoringPage* m_monitoring = nullptr;
    devicesettings::PowerPage* m_power = nullptr;
    devicesettings::TFCardPage* m_tfcard = nullptr;
};
