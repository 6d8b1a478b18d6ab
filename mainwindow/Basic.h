// The program's main window: the shell that holds the parts of the live
// page together and carries the names the rest of the program and the
// tests call; each name hands on to the part that does the job.
//
//   BasicForm                 the widgets
//   LibobsSession             libobs start-up and the end of the tiles
//   grid::CameraGrid          the 64 camera slots and the page scenes
//   grid::PreviewRenderer     what the preview display draws
//   grid::GridLines           the grey lines around the tiles
//   grid::PageNavigator       layout buttons, page controls, stored layout
//   grid::TileBinding         a device dropped on a tile, the custom scene
//   tree::DeviceTreeView      the device tree's rows
//   tree::DeviceTreeController  what the tree does with the cameras
//   tree::CameraFocus         the tree's camera framed on its tiles, the
//                             side panel bound to it, its page shown
//   WindowMenus               the account, tree, picture and item menus
//   SidePanel                 the PTZ pad and the preset list
//   projectors::ProjectorList the projector windows
//   window::WindowBehaviour   showing, hiding to the tray, closing,
//                             locking, maximising, moving, autostart
//
// The cameras' live tasks find the grid as their slot host (CameraSlotHost);
// the preview finds the window as its host (PreviewHost).
#pragma once

#include "mainwindow/BasicForm.h"
#include "mainwindow/LibobsSession.h"
#include "mainwindow/grid/CameraGrid.h"
#include "mainwindow/grid/PageNavigator.h"
#include "mainwindow/grid/PreviewRenderer.h"
#include "mainwindow/menus/WindowMenus.h"
#include "mainwindow/projectors/ProjectorList.h"
#include "mainwindow/tree/CameraFocus.h"
#include "mainwindow/tree/DeviceTreeController.h"
#include "mainwindow/tree/DeviceTreeView.h"
#include "mainwindow/window/WindowBehaviour.h"
#include "views/OBSBasicPreview.h"
#include "views/projector/MonitorNames.h"
#include "device/camera/PPCSDeviceObj.h"

#include "app/CoreApp.h"

#include <obs.h>
#include <obs.hpp>

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <vector>

class SidePanel;
class VideoRecordedReplayPage;
class QTreeWidgetItem;

class Basic : public QMainWindow, public MainWindowLink, public PreviewHost {
    Q_OBJECT
public:
    explicit Basic(QWidget* parent = nullptr);
    ~Basic() override;

    // Applies the stored layout 100 ms after the window shows, then shows the
    // tiles' still pictures again on six 600 ms ticks. Called once by main.
    static void startLayoutTimer(Basic* window) { window->navigator_->StartLayoutTimer(); }

    // MainWindowLink
    QWidget* Widget() override { return this; }
    void SetQuitting(bool quitting) override { behaviour_->SetQuitting(quitting); }
    // Another start of the program asks for the window: as the tray's show.
    void Activate() override { showBasic(); }

    // The grid's slot host (any thread).
    obs_source_t* takeFreeSlot(const QString& name, int* position, const QString& caption)
    {
        return grid_ ? grid_->takeFreeSlot(name, position, caption) : nullptr;
    }
    void releaseSlot(obs_source_t* source, const QString& frameKey)
    {
        if (grid_)
            grid_->releaseSlot(source, frameKey);
    }

    // Data roles of a device row (column 0).
    using DeviceItemRole = tree::DeviceItemRole;
    static constexpr DeviceItemRole DeviceIdRole = tree::DeviceIdRole;
    static constexpr DeviceItemRole DeviceNameRole = tree::DeviceNameRole;
    static constexpr DeviceItemRole DeviceTimeRole = tree::DeviceTimeRole;
    static constexpr DeviceItemRole SortNumberRole = tree::SortNumberRole;

    // The device tree. True when a device row (or any row below it) carries
    // id as its device ID.
    bool hasDeviceItem(const QString& id) const { return treeView_->HasDeviceItem(id); }
    SourceListWidget* deviceTree() const { return form_.deviceTree; }
    QTreeWidgetItem* deviceRootItem() const { return form_.deviceRoot; }
    QTreeWidgetItem* unknownRootItem() const { return treeView_->UnknownRoot(); }
    // The state of the open/close-all button (process-wide).
    static bool allVideoOpen() { return tree::DeviceTreeController::AllVideoOpen(); }
    void onDeviceDoubleClicked(QTreeWidgetItem* item, int) { focus_->OnRowDoubleClicked(item); }
    void syncManualSort(QTreeWidgetItem* group) { treeController_->syncManualSort(group); }
    void filterDevices(const QString& text) { treeView_->Filter(text); }
    void toggleAllVideo() { treeController_->toggleAllVideo(); }

    // The grid model and its pages.
    grid::CameraGrid* Grid() const { return grid_.get(); }
    int currentLayout() const { return navigator_->CurrentLayout(); }
    obs_scene_t* currentScene() const override { return renderer_->Scene(); }
    obs_scene_t* baseScene() const override { return grid_ ? grid_->BaseScene() : nullptr; }
    void setLayout(grid::LayoutType type) { navigator_->SetLayout(type); }
    // Shows page `page` of the current layout (nothing on the base scene).
    void jumpToPage(int page) { navigator_->JumpToPage(page); }
    // Binds a device to the tile under a drop, unless the device is offline,
    // already playing, or the tile is taken (a hint says which). Called by
    // the preview's drop with the tile's scene item.
    void dropDeviceOnItem(const QString& deviceId, OBSSceneItem item) override;
    // Adds the device's bound live tiles to the custom base scene.
    void addDeviceToCustomScene(QPointer<PPCSDeviceObj> device);
    // Whether libobs came up; without it the window is empty and the program ends.
    bool obsReady() const { return obs_.Ready(); }

    // The preview canvas (display pixels; see resizeDisplay).
    OBSBasicPreview* previewDisplay() const { return form_.preview; }
    float getDevicePixelRatio() const override { return renderer_->PixelRatio(); }
    int previewX() const override { return renderer_->X(); }
    int previewY() const override { return renderer_->Y(); }
    float previewScale() const override { return renderer_->Scale(); }
    int previewCX() const override { return renderer_->CX(); }
    int previewCY() const override { return renderer_->CY(); }
    gs_vertbuffer_t* box() const override { return renderer_->Box(); }
    void setPageSwitching(bool switching) { renderer_->SetPageSwitching(switching); }

    // Projector windows. A camera's picture full screen: its main stream
    // while shown, the user's stream choice back when its last full-screen
    // picture closes.
    void openCameraFullscreen(QPointer<PPCSDeviceObj> camera, obs_source_t* source, int monitor)
    {
        projectors_->OpenCameraFullscreen(std::move(camera), source, monitor);
    }
    const std::vector<QObject*>& projectorWindows() const { return projectors_->Projectors(); }
    // One text per screen ("name: WxH @ x,y").
    static QList<QString> listMonitorNames() { return ListMonitorNames(); }

    // Window behaviour and the window's parts.
    bool isLocked() const { return behaviour_->Locked(); }
    bool isQuitting() const { return behaviour_->Quitting(); }
    static bool isAutoStart() { return window::WindowBehaviour::IsAutoStart(); }
    window::TrayIcon* tray() const { return behaviour_->Tray(); }
    PictureMenu* pictureMenu() const { return menus_->Picture(); }
    DeviceTreeMenu* deviceTreeMenu() const { return menus_->Tree(); }
    ItemMenu* itemMenu() const { return menus_->Item(); }
    AccountMenu* accountMenu() const { return menus_->Account(); }
    SidePanel* sidePanel() const { return sidePanel_; }
    // The playback page (tab 2).
    VideoRecordedReplayPage* replayPage() const { return form_.replayPage; }

signals:
    void windowMoving();

public slots:
    void showBasic() { behaviour_->Show(); }
    // The preview frames the tiles of the camera selected in the device
    // tree (highlight) / of the camera whose row is under the pointer
    // (hover; null: none), in the scene shown now.
    void SlotUpdateSelectedItemsGridLines() override { focus_->FrameSelected(); }
    void SlotUpdateHoverItemsGridLines(QTreeWidgetItem* item) { focus_->FrameHovered(item); }

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The canvas fitted into the display again (base size from libobs's video).
    void displayResize();
    void resizeDisplay(int baseWidth, int baseHeight);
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
