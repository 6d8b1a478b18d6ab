// The camera settings dialog's monitoring page: page 2 for mains cameras
// (motion detection, humanoid frame and tracking), page 3 for battery
// cameras (PIR switch, detection distance, cloud video and its duration,
// siren). Loading asks the camera and fills the controls from its answers
// without running their change handlers, so that opening the page sends only
// queries; a change by the user sends the new value at once. GUI thread only.
#pragma once

#include <QObject>

class QComboBox;

namespace Ui {
struct DeviceSettingsPagesForm;
}

namespace devicesettings {

struct DeviceSettingsContext;

class MonitoringPage : public QObject {
    Q_OBJECT
public:
    // Connects the page's controls. The flash-light switch and the
    // sensitivity slider sit in rows the dialog keeps hidden; they send nothing.
    MonitoringPage(DeviceSettingsContext& context, Ui::DeviceSettingsPagesForm& ui, QObject* parent);

    // Asks the camera for the variant's values and makes the page current
    // (3 for a battery camera, else 2); the answers fill it as they come.
    // For a bound camera only (the caller checks).
    void Load();
    // A cloud video duration chosen here or on the power page: 0 "auto",
    // 1..4 the seconds 5, 10, 15, 30.
    // The duration combo that changed: comboBox_20 here, comboBox_12 of the
    // power page (null: this page's).
    void SetCloudVideoDuration(int index, QComboBox* control = nullptr);
    // The duration combo's index for the camera's values: 0 for automatic
    // recording or an unknown duration.
    static int DurationIndex(const DeviceSettingsContext& context);

private:
    void SetMotionDetection(int index);
    void SetDetectionDistance(int index);
    void SetCloudVideo(int index);

    void ShowPirLevel();
    void ShowPir();
    void ShowPush();
    void ShowSiren();
    void ShowMotionPush();
    void ShowHumanoidFallback();

    DeviceSettingsContext& m_context;
    Ui::DeviceSettingsPagesForm& m_ui;
};

}  // namespace devicesettings
