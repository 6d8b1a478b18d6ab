// The PTZ panel (250x350): the direction wheel and a row of zoom buttons.
// Wheel presses become pan/tilt commands on the bound camera (a release
// after a sector sends stop); the zoom buttons change a digital crop
// percentage (0..99) that the camera applies to its live picture. The zoom
// level belongs to the panel and carries over to another bound camera. With
// no camera bound every action is ignored. GUI thread.
#pragma once

#include <QWidget>

class CircularWidget;
class PPCSDeviceObj;
class QPushButton;

class PtzControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kZoomStep = 5;
    static constexpr int kZoomMax = 99;

    explicit PtzControl(QWidget* parent = nullptr);

    // The camera the panel acts on (null: none). Never owned; camera objects
    // of the device list live as long as the program.
    void SetCurrentPObj(PPCSDeviceObj* camera) { m_camera = camera; }
    PPCSDeviceObj* CurrentPObj() const { return m_camera; }

    // Sends the move command of a sector (0..7); nothing without a camera or
    // for another sector.
    void SendDirection(int sector);

    int ZoomLevel() const { return m_zoomLevel; }
    CircularWidget* Wheel() const { return m_wheel; }

private:
    void BuildForm();
    void ZoomOut();
    void ZoomIn();
    void ZoomReset();

    CircularWidget* m_wheel = nullptr;
    PPCSDeviceObj* m_camera = nullptr;
    int m_zoomLevel = 0;
};
