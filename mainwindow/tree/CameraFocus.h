// The camera the user points at, in the device tree or on a tile: the
// tree's selected camera and the camera whose row is under the pointer
// frame their tiles in the scene shown (TileHighlight); a click on a
// camera's row or a left press on one of its tiles binds the side panel to
// it (a press also selects its row); a double click on a row opens the
// camera's live view and shows the page that holds its first tile (a
// camera without a tile yet takes one meanwhile, and its page follows a
// second later, or as soon after as the tile is there).
//
// GUI thread.
#pragma once

#include "device/camera/PPCSDeviceObj.h"

#include <obs.h>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class OBSBasicPreview;
class QTreeWidgetItem;
class SidePanel;

namespace grid {
class PageNavigator;
}  // namespace grid

namespace tree {

class DeviceTreeController;
class DeviceTreeView;

class CameraFocus : public QObject {
    Q_OBJECT
public:
    // Follows the tree's clicks, selection and hover, and the controller's
    // tile events. shownScene: the scene the preview shows now.
    CameraFocus(DeviceTreeView* view, DeviceTreeController* controller, SidePanel* panel, OBSBasicPreview* preview,
                grid::PageNavigator* navigator, std::function<obs_scene_t*()> shownScene, QObject* parent);

    // The camera of a device row (column 0's device ID), or null.
    static PPCSDeviceObj* RowCamera(const QTreeWidgetItem* row);

    // The preview frames the tiles of the selected camera / of the camera
    // of row (null: none) in the scene shown now.
    void FrameSelected();
    void FrameHovered(QTreeWidgetItem* row);
    void OnRowClicked(QTreeWidgetItem* row);
    void OnRowDoubleClicked(QTreeWidgetItem* row);
    // A mouse event on a camera's tile: a left press selects the camera's
    // row and binds the side panel to it.
    void OnTileMouse(QPointer<PPCSDeviceObj> camera, PPCSourceFrontendMouseModifiers event);

protected:
    // The pointer leaving the tree ends the hover frames.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The page of the camera last double-clicked without a tile, once it has one.
    void FollowToPage();

    DeviceTreeView* m_view;
    DeviceTreeController* m_controller;
    SidePanel* m_panel;
    OBSBasicPreview* m_preview;
    grid::PageNavigator* m_navigator;
    std::function<obs_scene_t*()> m_shownScene;
    QTimer m_pageFollow;
    QPointer<PPCSDeviceObj> m_pageCamera;
};

}  // namespace tree
