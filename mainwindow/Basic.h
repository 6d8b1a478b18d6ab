// The program's main window: libobs start-up, the live grid (64 camera slots
// in the page scenes of twelve layouts) shown in a libobs display, the page
// buttons, the layout buttons and the account menu. It is the grid host the
// camera side takes tiles from (CameraSlotHost).
#pragma once

#include "mainwindow/grid/CameraGrid.h"
#include "device/live/CameraSlotHost.h"
#include "device/camera/PPCSDeviceObj.h"

#include "app/CoreApp.h"

#include <obs.h>
#include <obs.hpp>

#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class CustomTooltip;
class OBSQTDisplay;
class QAbstractButton;
class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QLineEdit;
class QTreeWidgetItem;
class SourceListWidget;
class TxtPicBtn;

class Basic : public QMainWindow, public MainWindowLink, public CameraSlotHost {
    Q_OBJECT
public:
    explicit Basic(QWidget* parent = nullptr);
    ~Basic() override;

    // Applies the stored layout 100 ms after the window shows, then shows the
    // tiles' still pictures again on six 600 ms ticks. Called once by main.
    static void startLayoutTimer(Basic* window);

    // MainWindowLink
    QWidget* Widget() override { return this; }
    void SetQuitting(bool quitting) override { quitting_ = quitting; }

    // CameraSlotHost (any thread)
    obs_source_t* takeFreeSlot(const QString& name, int* position, const QString& caption) override;
    void releaseSlot(obs_source_t* source, const QString& frameKey) override;
    void placeSourceInLayouts(obs_source_t* source) override;
    void refreshNameOverlays(obs_source_t* source, bool show) override;

    // Data roles of a device row (column 0).
    enum DeviceItemRole : int {
        DeviceIdRole = Qt::UserRole,  // the device ID (key of the account's device map)
        DeviceNameRole,               // the nickname (rows of the device group)
        DeviceTimeRole,               // the cloud record's "time", ISO 8601 (rows of the device group)
        SortNumberRole,               // the manual sort number, an int (rows of the device group)
    };

    // True when a device row (or any row below it) carries id as its device ID.
    bool hasDeviceItem(const QString& id) const;
    // Styles the open/close-all button for the given state.
    void setAllVideoButton(bool open);
    // Shows page `page` of the current layout (nothing on the base scene).
    void jumpToPage(int page);
    // Shows the page of the current layout that holds the camera's first tile.
    void showDevicePage(QPointer<PPCSDeviceObj> camera);
    SourceListWidget* deviceTree() const { return deviceTree_; }
    QTreeWidgetItem* deviceRootItem() const { return deviceRoot_; }
    QTreeWidgetItem* unknownRootItem() const { return unknownRoot_; }
    // The state of the open/close-all button (process-wide).
    static bool allVideoOpen();

    // The grid model.
    grid::CameraGrid* Grid() const { return grid_.get(); }
    int currentLayout() const { return currentLayout_.load(); }
    obs_scene_t* currentScene() const { return currentScene_.load(); }
    int layoutCellCount(grid::LayoutType type) const { return grid::CellCount(type); }
    obs_scene_t* currentPageScene(grid::LayoutType type) const;
    void setPreviewScene(obs_scene_t* scene);
    void setPageIndex(grid::LayoutType type, int page);
    void setLayout(grid::LayoutType type);
    // Binds a device to the tile under a drop: the tile's position becomes the
    // first of the device's preferred tiles and its live view starts, unless
    // the device is offline, already playing, or the tile is taken (a hint
    // says which). Called by the preview's drop with the tile's scene item.
    void dropDeviceOnItem(const QString& deviceId, OBSSceneItem item);
    // Adds the device's bound live tiles to the custom base scene.
    void addDeviceToCustomScene(QPointer<PPCSDeviceObj> device);
    // Whether libobs came up; without it the window is empty and the program ends.
    bool obsReady() const { return obsReady_; }

    // The preview canvas (display pixels; see resizeDisplay).
    OBSQTDisplay* previewDisplay() const { return preview_; }
    float getDevicePixelRatio() const { return pixelRatio_.load(std::memory_order_relaxed); }
    int previewX() const { return previewX_.load(std::memory_order_relaxed); }
    int previewY() const { return previewY_.load(std::memory_order_relaxed); }
    float previewScale() const { return previewScale_.load(std::memory_order_relaxed); }
    void resizeDisplay(int baseWidth, int baseHeight);
    void setPageSwitching(bool switching) { pageSwitching_.store(switching); }

signals:
    void windowMoving();

public slots:
    void displayResize();
    void closeBasic();
    void showBasic();
    void SlotUpdateSelectedItemsGridLines() override;

    // The device tree (DeviceTree.cpp); GUI thread.
    void onDevObjListUpdate(QPointer<PPCSDeviceObj> device, obs_data_t* record, int kind);
    void onDeviceCall(QTreeWidgetItem* item, SigPPCSCallInfo info, PPCSDeviceObj* device);
    void refreshDeviceIcons();
    void onDeviceDoubleClicked(QTreeWidgetItem* item, int column);
    void onDeviceClicked(QTreeWidgetItem* item, int column);
    void syncManualSort(QTreeWidgetItem* group);
    void syncLivePositions();
    void filterDevices(const QString& text);
    void toggleAllVideo();
    void onPresetListBound(int code);
    // The end of one device list reply: rows of devices no longer in the
    // account go, the rest are sorted.
    void onDevListFinished(int count, bool success);
    // A device removed from the account leaves the tree at once.
    void onDevObjRemoved(const QString& deviceId);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool startObs();
    void initPrimitives();
    void destroyPrimitives();
    void buildForm();
    void initPageButtons();
    void initLayoutButtons();
    void initPageControls();
    void initTransition();
    void onDisplayCreated();
    static void renderMain(void* data, uint32_t cx, uint32_t cy);
    void onLayoutButton(int id);
    void refreshPicturesAndPlace();
    void setNavigationEnabled(bool enabled);
    void updatePageControls(grid::LayoutType type);
    void setPreviewEnabled(bool enabled);
    // Shows a text key's text in the preview's hint label for a while.
    void showPreviewHint(const char* key);
    void saveLayout();
    void showAccountMenu();
    void confirmSwitchUser();
    // The device tree (DeviceTree.cpp).
    void initDeviceTree();
    void endListCycle();
    void pruneDeviceItems(QTreeWidgetItem* group, const QSet<QString>& ids);
    // Puts a camera's row under the device group, newest "time" first: the
    // row it had before it was taken out, or a new one wired to the camera.
    QTreeWidgetItem* insertDeviceRow(PPCSDeviceObj* device, const QString& timeText);
    void applySortNumber(int index, QTreeWidgetItem* row, PPCSDeviceObj* camera, OBSData config, bool created);
    bool onSortUploaded(const QByteArray& reply);
    bool onPositionUploaded(int total);

    bool quitting_ = false;
    bool obsReady_ = false;
    obs_video_info videoInfo_ = {};
    std::unique_ptr<grid::CameraGrid> grid_;

    // Graphics primitives in unit coordinates (created and destroyed in the
    // graphics context; read by the draw callback).
    gs_vertbuffer_t* box_ = nullptr;
    gs_vertbuffer_t* boxLeft_ = nullptr;
    gs_vertbuffer_t* boxTop_ = nullptr;
    gs_vertbuffer_t* boxRight_ = nullptr;
    gs_vertbuffer_t* boxBottom_ = nullptr;
    gs_vertbuffer_t* circle_ = nullptr;
    gs_vertbuffer_t* actionSafeMargin_ = nullptr;
    gs_vertbuffer_t* graphicsSafeMargin_ = nullptr;
    gs_vertbuffer_t* fourByThreeSafeMargin_ = nullptr;
    gs_vertbuffer_t* leftLine_ = nullptr;
    gs_vertbuffer_t* topLine_ = nullptr;
    gs_vertbuffer_t* rightLine_ = nullptr;

    // Written on the GUI thread, read by the draw callback on the graphics
    // thread (relaxed: each value stands alone).
    std::atomic<int> previewX_{0};
    std::atomic<int> previewY_{0};
    std::atomic<float> previewScale_{1.0f};
    std::atomic<float> pixelRatio_{1.0f};
    // Written by the draw callback only.
    std::atomic<int> previewCX_{0};
    std::atomic<int> previewCY_{0};
    std::atomic<bool> pageSwitching_{false};
    std::atomic<obs_scene_t*> currentScene_{nullptr};  // not owning; scenes live as long as grid_
    std::atomic<obs_source_t*> transition_{nullptr};   // owned
    std::atomic<int> currentLayout_{1};
    int layoutButtonId_ = 0;

    // The form (children of the window).
    QFrame* frame_2 = nullptr;  // title bar
    QLabel* label_2 = nullptr;  // product title
    QFrame* frame_6 = nullptr;  // page buttons
    QTabWidget* tabWidget = nullptr;
    QWidget* tab_3 = nullptr;
    QFrame* frame_5 = nullptr;  // device column
    QFrame* frame_3 = nullptr;  // preview frame
    QFrame* frame_4 = nullptr;  // bottom bar
    QWidget* widget_6 = nullptr;  // side-panel container
    SourceListWidget* deviceTree_ = nullptr;
    QTreeWidgetItem* deviceRoot_ = nullptr;
    OBSQTDisplay* preview_ = nullptr;
    CustomTooltip* previewTooltip_ = nullptr;
    QPushButton* accountButton_ = nullptr;
    QButtonGroup* pageButtons_ = nullptr;
    TxtPicBtn* livePageButton_ = nullptr;
    TxtPicBtn* devicePageButton_ = nullptr;
    TxtPicBtn* replayPageButton_ = nullptr;
    TxtPicBtn* planPageButton_ = nullptr;
    TxtPicBtn* settingsPageButton_ = nullptr;
    QButtonGroup* layoutButtons_ = nullptr;
    std::array<QPushButton*, grid::kLayoutCount + 1> layoutButton_{};  // index = LayoutType; 0 unused
    QPushButton* pageUpButton_ = nullptr;
    QPushButton* pageDownButton_ = nullptr;
    QPushButton* jumpToButton_ = nullptr;
    QSpinBox* pageSpin_ = nullptr;
    QTimer* layoutTimer_ = nullptr;
    int layoutTicks_ = 0;

    // The device tree's state (GUI thread).
    QTreeWidgetItem* unknownRoot_ = nullptr;             // the "Tv.Unknown" group, made on first use
    QSet<QString> listedDeviceIds_;                      // "did"s handled since the last end of a list cycle
    int listUpdateCount_ = 0;                            // list updates handled since the last end of a list cycle
    // Rows taken out of the tree: the cameras' connections still refer to
    // them, so they live as long as the window.
    std::vector<std::unique_ptr<QTreeWidgetItem>> takenRows_;
    CustomTooltip* treeTooltip_ = nullptr;
    QLineEdit* searchEdit_ = nullptr;                    // lineEdit
    QPushButton* searchButton_ = nullptr;                // pushButton_5
    QPushButton* allVideoButton_ = nullptr;              // pushButton_10
    QPushButton* syncPositionsButton_ = nullptr;         // pushButton_11
    QTimer* deviceIconTimer_ = nullptr;
};
