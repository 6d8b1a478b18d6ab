// The program's main window: the shell that holds the parts of the live
// page together and carries the names the rest of the program calls.
//
//   BasicForm                 the widgets
//   LibobsSession             libobs start-up and the end of the tiles
//   grid::CameraGrid          the 64 camera slots and the page scenes
//   grid::PreviewRenderer     what the preview display draws
//   grid::GridLines           the grey lines around the tiles
//   grid::TileHighlight       the tiles the tree's selection and hover frame
//   grid::PageNavigator       layout buttons, page controls, stored layout
//   tree::DeviceTreeView      the device tree's rows
//   tree::DeviceTreeController  what the tree does with the cameras
//   tree::CameraFocus         the tree's camera framed on its tiles, the
//                             side panel bound to it, its page shown
//   WindowMenus               the account, tree, picture and item menus
//   projectors::ProjectorList the projector windows
//   window::WindowBehaviour   showing, hiding to the tray, closing,
//                             locking, maximising, moving, autostart
//
// The cameras' live tasks find the grid as their slot host (CameraSlotHost);
// the window's slot members hand on to it for callers that hold the window.
#pragma once

#include "mainwindow/BasicForm.h"
#include "mainwindow/LibobsSession.h"
#include "mainwindow/grid/CameraGrid.h"
#include "mainwindow/window/WindowBehaviour.h"
#include "mainwindow/tree/CameraFocus.h"
#include "mainwindow/tree/DeviceTreeView.h"
#include "mainwindow/menus/WindowMenus.h"
#include "views/OBSBasicPreview.h"
#include "device/live/CameraSlotHost.h"
#include "device/camera/PPCSDeviceObj.h"

#include "app/CoreApp.h"

#include <obs.h>
#include <obs.hpp>

#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include <functional>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class SidePanel;
class VideoRecordedReplayPage;
class QTreeWidgetItem;

namespace projectors {
class ProjectorList;
}  // namespace projectors

namespace grid {
class PageNavigator;
class PreviewRenderer;
}  // namespace grid

namespace tree {
class DeviceTreeController;
}  // namespace tree

class Basic : public QMainWindow, public MainWindowLink, public PreviewHost {
    Q_OBJECT
public:
    explicit Basic(QWidget* parent = nullptr);
    ~Basic() override;

    // Applies the stored layout 100 ms after the window shows, then shows the
    // tiles' still pictures again on six 600 ms ticks. Called once by main.
    static void startLayoutTimer(Basic* window);

    // MainWindowLink
    QWidget* Widget() override { return this; }
    void SetQuitting(bool quitting) override { behaviour_->SetQuitting(quitting); }
    // Another start of the program asks for the window: as the tray's show.
    void Activate() override { showBasic(); }

    // The grid's slot host (any thread).
    obs_source_t* takeFreeSlot(const QString& name, int* position, const QString& caption);
    void releaseSlot(obs_source_t* source, const QString& frameKey);
    void placeSourceInLayouts(obs_source_t* source);
    void refreshNameOverlays(obs_source_t* source, bool show);
    // The grid-line source of one cell of a page scene with count cells,
    // made while the grid is built, right after the cell's camera item.
    void createGridLines(obs_scene_t* scene, const QString& name, int count);

    // Data roles of a device row (column 0).
    using DeviceItemRole = tree::DeviceItemRole;
    static constexpr DeviceItemRole DeviceIdRole = tree::DeviceIdRole;
    static constexpr DeviceItemRole DeviceNameRole = tree::DeviceNameRole;
    static constexpr DeviceItemRole DeviceTimeRole = tree::DeviceTimeRole;
    static constexpr DeviceItemRole SortNumberRole = tree::SortNumberRole;

    // True when a device row (or any row below it) carries id as its device ID.
    bool hasDeviceItem(const QString& id) const;
    // Styles the open/close-all button for the given state.
    void setAllVideoButton(bool open);
    // Shows page `page` of the current layout (nothing on the base scene).
    void jumpToPage(int page);
    SourceListWidget* deviceTree() const { return form_.deviceTree; }
    QTreeWidgetItem* deviceRootItem() const { return form_.deviceRoot; }
    QTreeWidgetItem* unknownRootItem() const;
    // The state of the open/close-all button (process-wide).
    static bool allVideoOpen();

    // The grid model.
    grid::CameraGrid* Grid() const { return grid_.get(); }
    int currentLayout() const;
    obs_scene_t* currentScene() const override;
    int layoutCellCount(grid::LayoutType type) const { return grid::CellCount(type); }
    obs_scene_t* currentPageScene(grid::LayoutType type) const;
    void setPreviewScene(obs_scene_t* scene);
    void setPageIndex(grid::LayoutType type, int page);
    void setLayout(grid::LayoutType type);
    // Binds a device to the tile under a drop: the tile's position becomes the
    // first of the device's preferred tiles and its live view starts, unless
    // the device is offline, already playing, or the tile is taken (a hint
    // says which). Called by the preview's drop with the tile's scene item.
    void dropDeviceOnItem(const QString& deviceId, OBSSceneItem item) override;
    obs_scene_t* baseScene() const override { return grid_ ? grid_->BaseScene() : nullptr; }
    // Adds the device's bound live tiles to the custom base scene.
    void addDeviceToCustomScene(QPointer<PPCSDeviceObj> device);
    // Whether libobs came up; without it the window is empty and the program ends.
    bool obsReady() const { return obs_.Ready(); }

    // The preview canvas (display pixels; see resizeDisplay).
    OBSBasicPreview* previewDisplay() const { return form_.preview; }
    float getDevicePixelRatio() const override;
    int previewX() const override;
    int previewY() const override;
    float previewScale() const override;
    int previewCX() const override;
    int previewCY() const override;
    gs_vertbuffer_t* box() const override;
    void resizeDisplay(int baseWidth, int baseHeight);
    void setPageSwitching(bool switching);
    // The preview's libobs display and widget on or off (off while the
    // window is hidden or minimised, or another page is shown).
    void setPreviewEnabled(bool on);

    // Projector windows. A camera's picture full screen: its main stream while shown, the
    // user's stream choice back when its last full-screen picture closes.
    void openCameraFullscreen(QPointer<PPCSDeviceObj> camera, obs_source_t* source, int monitor);
    const std::vector<QObject*>& projectorWindows() const;
    // One text per screen ("name: WxH @ x,y").
    static QList<QString> listMonitorNames();

    // Window behaviour.
    bool isLocked() const { return behaviour_->Locked(); }
    bool isQuitting() const { return behaviour_->Quitting(); }
    static bool isAutoStart() { return window::WindowBehaviour::IsAutoStart(); }
    window::TrayIcon* tray() const { return behaviour_->Tray(); }
    PictureMenu* pictureMenu() const { return menus_->Picture(); }
    DeviceTreeMenu* deviceTreeMenu() const { return menus_->Tree(); }
    ItemMenu* itemMenu() const { return menus_->Item(); }
    AccountMenu* accountMenu() const { return menus_->Account(); }
    // The side panel under the device tree: the PTZ pad and the preset list.
    SidePanel* sidePanel() const { return sidePanel_; }

    // The playback page (tab 2) and its pool of sources, for record players
    // (any thread): null / nothing without a page.
    VideoRecordedReplayPage* replayPage() const { return form_.replayPage; }
    obs_source_t* takeRecordPlaySource(const QString& name);
    void releaseRecordPlaySource(obs_source_t* source, const QString& frameKey);
    void placeRecordPlaySource(obs_source_t* source);

signals:
    void windowMoving();

public slots:
    void displayResize();
    void showBasic() { behaviour_->Show(); }
    // The preview frames the tiles of the camera selected in the device
    // tree (highlight) / of the camera whose row is under the pointer
    // (hover; null: none), in the scene shown now.
    void SlotUpdateSelectedItemsGridLines() override { focus_->FrameSelected(); }
    void SlotUpdateHoverItemsGridLines(QTreeWidgetItem* item) { focus_->FrameHovered(item); }
    // The "TXT" button: the cameras' names on their tiles, or not.
    void onShowNamesToggled(bool show);

    // The device tree (the controller's); GUI thread.
    void onDevObjListUpdate(QPointer<PPCSDeviceObj> device, obs_data_t* record, int kind);
    void onDeviceCall(QTreeWidgetItem* item, SigPPCSCallInfo info, PPCSDeviceObj* device);
    void refreshDeviceIcons();
    void onDeviceDoubleClicked(QTreeWidgetItem* item, int) { focus_->OnRowDoubleClicked(item); }
    void syncManualSort(QTreeWidgetItem* group);
    void syncLivePositions();
    void filterDevices(const QString& text);
    void toggleAllVideo();
    // The end of one device list reply: rows of devices no longer in the
    // account go, the rest are sorted.
    void onDevListFinished(int count, bool success);
    // A device removed from the account leaves the tree at once.
    void onDevObjRemoved(const QString& deviceId);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void onDisplayCreated();
    // Tool tips, sizes and connections of the bottom bar's buttons.
    void StyleBottomBar();
    // Shows a text key's text in the preview's hint label for a while.
    void showPreviewHint(const char* key);
    // The end of libobs's part: the draw callback, the transition, the grid
    // and the primitives go, and the tiles are waited for.
    void endObs();

    std::unique_ptr<projectors::ProjectorList> projectors_;
    LibobsSession obs_;
    BasicForm form_;
    std::unique_ptr<grid::CameraGrid> grid_;
    std::unique_ptr<grid::PreviewRenderer> renderer_;
    std::unique_ptr<tree::DeviceTreeView> treeView_;
    grid::PageNavigator* navigator_ = nullptr;              // child
    tree::DeviceTreeController* treeController_ = nullptr;  // child
    tree::CameraFocus* focus_ = nullptr;                    // child
    WindowMenus* menus_ = nullptr;                          // child
    SidePanel* sidePanel_ = nullptr;                        // child
    window::WindowBehaviour* behaviour_ = nullptr;          // child
};
