// The camera settings dialog's power consumption page (page 4, battery
// cameras): the power modes as five boxes with a radio button each, the PIR
// switch and the cloud video duration. The mode boxes shown, their texts and
// the checked mode follow the camera's answer; after it every mode button is
// disabled, so a mode can be chosen only while the answer is awaited.
// GUI thread only.
#pragma once

#include <QObject>

class QButtonGroup;
class QWidget;

namespace Ui {
struct DeviceSettingsPagesForm;
}

namespace devicesettings {

struct DeviceSettingsContext;
class MonitoringPage;

class PowerPage : public QObject {
    Q_OBJECT
public:
    // Makes the dialog's power mode group (a child of dialog) and connects
    // comboBox_8, comboBox_12 (through the monitoring page's duration
    // setter) and the group.
    PowerPage(DeviceSettingsContext& context, Ui::DeviceSettingsPagesForm& ui, MonitoringPage& monitoring,
              QWidget* dialog);

    // Asks the camera for its PIR and power settings and makes page 4
    // current. For a bound camera only (the caller checks).
    void Load();
    // The power settings answer (or the end of its wait).
    void ShowPowerMode();
    // The mode the user clicked (the first checked button of the group).
    void SetPowerMode();
    QButtonGroup* ModeGroup() const { return m_group; }

private:
    DeviceSettingsContext& m_context;
    Ui::DeviceSettingsPagesForm& m_ui;
    MonitoringPage& m_monitoring;
    QButtonGroup* m_group;  // owned by the dialog
};

}  // namespace devicesettings
