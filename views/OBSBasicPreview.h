// The main window's grid preview: the libobs display on which the window's
// current scene (the camera grid of the current page, or the custom scene)
// is drawn. It maps pointer positions into the scene, finds the items and
// camera tiles under them, and takes a device dragged from the device tree
// ("application/x-obs-source", the device ID in UTF-8): dropped on a camera
// tile, the device goes to the window, which decides whether it is bound
// to that tile.
//
// GUI thread only. What it needs of the window (the scene shown, where the
// canvas lies, what a drop does) comes through PreviewHost, which the
// window sets once built.
#pragma once

#include "views/OBSQTDisplay.h"

#include <obs.h>
#include <obs.hpp>

#include <QPoint>
#include <QPointF>
#include <QString>

// The window that shows the preview (GUI thread).
class PreviewHost {
public:
    // The scene drawn now (not owning; null when none).
    virtual obs_scene_t* currentScene() const = 0;
    // Where the canvas lies in the display: its origin in device pixels,
    // device pixels per scene unit, and the device pixel ratio.
    virtual int previewX() const = 0;
    virtual int previewY() const = 0;
    virtual float previewScale() const = 0;
    virtual float getDevicePixelRatio() const = 0;
    // A device dragged from the device tree was dropped on a camera tile.
    virtual void dropDeviceOnItem(const QString& deviceId, OBSSceneItem item) = 0;

protected:
    ~PreviewHost() = default;
};

class OBSBasicPreview : public OBSQTDisplay {
    Q_OBJECT
public:
    explicit OBSBasicPreview(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // The window behind the preview; null until set (then nothing is found
    // under the pointer and drops bind nothing).
    void SetHost(PreviewHost* host) { m_host = host; }

    // A widget point (logical pixels) in scene units.
    vec2 WidgetToScene(QPointF point) const;
    // The topmost unlocked item with video under a scene point; with
    // selectBelow, a selected item lying above another hit item gives the
    // one below it.
    OBSSceneItem ItemAtScenePos(vec2 pos, bool selectBelow) const;
    // The camera tile (a "ppcs_source" item, locked or not) under a widget
    // point: the topmost one, or with exclude set the lowest other than
    // exclude.
    OBSSceneItem GetCameraItemAtPos(QPointF point, obs_sceneitem_t* exclude = nullptr) const;
    OBSSceneItem FindCameraTile(vec2 pos, obs_sceneitem_t* exclude = nullptr) const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    PreviewHost* m_host = nullptr;  // not owned; the window outlives its preview
};
