#include "Basic.h"

#include "mainwindow/grid/GridLines.h"
#include "mainwindow/grid/NameOverlays.h"
#include "mainwindow/grid/PageNavigator.h"
#include "mainwindow/grid/PreviewRenderer.h"
#include "mainwindow/panel/SidePanel.h"
#include "mainwindow/projectors/ProjectorList.h"
#include "mainwindow/tree/DeviceTreeController.h"
#include "playback/page/VideoRecordedReplayPage.h"

#include "app/Locale.h"
#include "app/UserInfo.h"
#include "views/CustomTooltip.h"
#include "views/OBSQTDisplay.h"
#include "views/SourceListWidget.h"
#include "views/projector/MonitorNames.h"
#include "widgets/TxtPicBtn.h"

#include <util/base.h>
#include <util/config-file.h>

#include <QCloseEvent>
#include <QMoveEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>

#include <chrono>

namespace {

constexpr int kWindowWidth = 1623;
constexpr int kWindowHeight = 900;

}  // namespace

Basic::Basic(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("Basic");
    setWindowTitle("CorvanPC");
    resize(kWindowWidth, kWindowHeight);
    setStyleSheet("QWidget#Basic { background-color: white; }");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);

    grid_ = std::make_unique<grid::CameraGrid>();
    renderer_ = std::make_unique<grid::PreviewRenderer>();
    if (obs_.Start(cfg::Application()))
        renderer_->CreatePrimitives();

    form_.BuildWidgets(this);
    projectors_ = std::make_unique<projectors::ProjectorList>();
    projectors::ProjectorList::ShareWithPlaybackPage();
    form_.preview->SetHost(this);  // devices dropped on its tiles come here
    renderer_->SetPixelRatio(float(devicePixelRatioF()));
    connect(form_.preview, &OBSQTDisplay::DisplayResized, this, &Basic::displayResize);
    connect(
        form_.preview, &OBSQTDisplay::DisplayCreated, form_.preview, [this] { onDisplayCreated(); },
        Qt::DirectConnection);

    renderer_->SetOverlays(form_.preview);
    if (obs_.Ready()) {
        grid_->SetNameOverlays(std::make_unique<grid::NameOverlays>(
            *grid_, [this] { return navigator_ ? currentPageScene(currentLayout()) : nullptr; },
            [this] { return currentScene(); }, [this] { return getDevicePixelRatio(); }));
        grid_->Build([this](obs_scene_t* scene, grid::LayoutType type, int page, int cell) {
            createGridLines(scene, grid::GridLineName(type, page, cell), grid::CellCount(type));
        });
        renderer_->SetScene(grid_->BaseScene());
        renderer_->CreateTransition();
    }

    form_.BuildPageButtons(this);
    navigator_ = new grid::PageNavigator(form_.widget_8, form_.widget_4, grid_.get(), renderer_.get(), obs_.Ready(),
                                         this);
    navigator_->AttachTransition();
    connect(navigator_, &grid::PageNavigator::layoutClicked, this, &Basic::SlotUpdateSelectedItemsGridLines,
            Qt::DirectConnection);
    // The names and the selection's frames of the page shown now.
    connect(
        navigator_, &grid::PageNavigator::pageShown, this,
        [this] {
            refreshNameOverlays(nullptr, true);
            SlotUpdateSelectedItemsGridLines();
        },
        Qt::DirectConnection);

    sidePanel_ = new SidePanel(form_.widget_6, this);
    auto* deviceButtons = static_cast<QHBoxLayout*>(form_.widget_3->layout());
    treeView_ = std::make_unique<tree::DeviceTreeView>(this, form_.deviceTree, form_.deviceRoot, deviceButtons,
                                                       form_.widget_6);
    StyleBottomBar();
    treeController_ = new tree::DeviceTreeController(treeView_.get(), this);
    focus_ = new tree::CameraFocus(
        treeView_.get(), treeController_, sidePanel_, form_.preview, navigator_, [this] { return currentScene(); },
        this);
    const auto customSceneShown = [this] { return currentScene() && currentScene() == baseScene(); };
    menus_ = new WindowMenus(this, form_, treeController_,
                             {customSceneShown,
                              [this](QPointer<PPCSDeviceObj> camera, obs_source_t* source, int monitor) {
                                  openCameraFullscreen(camera, source, monitor);
                              },
                              [this](QPointer<PPCSDeviceObj> camera) { addDeviceToCustomScene(camera); },
                              [this] { behaviour_->Lock(); }});
    // A camera renamed in the cloud shows its new name on its tiles once the
    // list reply is in (names that stay the same cost no drawing).
    connect(UserInfo::instance(), &UserInfo::sigDevListResFinishedV2, this, [this] {
        if (grid_ && grid_->namesShown())
            refreshNameOverlays(nullptr, true);
    });

    behaviour_ = new window::WindowBehaviour(
        this, form_.frame_2, form_.maximiseButton,
        {[this](bool on) { setPreviewEnabled(on); },
         [this] { return form_.livePageButton && form_.livePageButton->pushButton->isChecked(); }});
    connect(form_.minimiseButton, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(form_.maximiseButton, &QPushButton::clicked, behaviour_, &window::WindowBehaviour::ToggleMaximized);
    connect(form_.closeButton, &QPushButton::clicked, behaviour_, &window::WindowBehaviour::Close);

    // Centre on the primary screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
}

Basic::~Basic()
{
    // The account and the P2P back ends are main's and end before the
    // window. A window deleted on its own while an account still runs ends
    // it first all the same: the account's cameras give their tiles back
    // to this window's grid as they stop.
    delete UserInfo::instanceIfAny();
    projectors_.reset();
    if (obs_.Ready())
        endObs();
}

obs_source_t* Basic::takeRecordPlaySource(const QString& name)
{
    return form_.replayPage ? form_.replayPage->TakeRecordPlaySource(name) : nullptr;
}

void Basic::releaseRecordPlaySource(obs_source_t* source, const QString& frameKey)
{
    if (form_.replayPage)
        form_.replayPage->ReleaseRecordPlaySource(source, frameKey);
}

void Basic::placeRecordPlaySource(obs_source_t* source)
{
    if (form_.replayPage)
        form_.replayPage->PlaceRecordPlaySource(source);
}

void Basic::StyleBottomBar()
{
    form_.projectorButton->setToolTip(TranslateKey("prew.openProjectorTips"));
    connect(form_.projectorButton, &QPushButton::clicked, this, [this] { projectors_->OpenScene(currentScene()); });
    connect(form_.showTitleButton, &QPushButton::toggled, this, &Basic::onShowNamesToggled, Qt::DirectConnection);
    form_.showTitleButton->setToolTip(TranslateKey("prew.showNicknameTitle"));
    // The device tree's two buttons sit in the bar at the bar's size.
    for (const char* name : {"pushButton_10", "pushButton_11"})
        if (auto* button = form_.widget_3->findChild<QPushButton*>(name))
            button->setFixedSize(26, 23);
    if (auto* sync = form_.widget_3->findChild<QPushButton*>("pushButton_11")) {
        sync->setStyleSheet("QPushButton { border: none; image: url(:/imgs/synchronous.png); }");
        sync->setToolTip(TranslateKey("prew.synchronousPosition"));
    }
}

void Basic::onShowNamesToggled(bool show)
{
    if (grid::NameOverlays* names = grid_ ? grid_->Names() : nullptr)
        names->SetShown(show);
    refreshNameOverlays(nullptr, true);
}

void Basic::endObs()
{
    navigator_->DetachTransition();
    if (obs_display_t* display = form_.preview ? form_.preview->GetDisplay() : nullptr)
        renderer_->Detach(display);
    renderer_->SetOverlays(nullptr);
    renderer_->SetScene(nullptr);
    renderer_->ReleaseTransition();
    const std::vector<OBSWeakSourceAutoRelease> tiles = grid_->WeakSlots();
    grid_.reset();
    renderer_->DestroyPrimitives();
    LibobsSession::AwaitDestroyed(tiles);
}

void Basic::startLayoutTimer(Basic* window)
{
    window->navigator_->StartLayoutTimer();
}

// ---- the slot host (the grid's) ---------------------------------------------

obs_source_t* Basic::takeFreeSlot(const QString& name, int* position, const QString& caption)
{
    return grid_ ? grid_->takeFreeSlot(name, position, caption) : nullptr;
}

void Basic::releaseSlot(obs_source_t* source, const QString& frameKey)
{
    if (grid_)
        grid_->releaseSlot(source, frameKey);
}

void Basic::placeSourceInLayouts(obs_source_t* source)
{
    if (grid_)
        grid_->placeSourceInLayouts(source);
}

void Basic::refreshNameOverlays(obs_source_t* source, bool show)
{
    if (grid_)
        grid_->refreshNameOverlays(source, show);
}

void Basic::createGridLines(obs_scene_t* scene, const QString& name, int count)
{
    if (grid_)
        grid::GridLines::Create(scene, name, count, grid_->Cells(), renderer_->PixelRatio(), renderer_->Box());
}

// ---- layouts and pages (the navigator's) ------------------------------------

int Basic::currentLayout() const
{
    return navigator_->CurrentLayout();
}

obs_scene_t* Basic::currentScene() const
{
    return renderer_->Scene();
}

obs_scene_t* Basic::currentPageScene(grid::LayoutType type) const
{
    return navigator_->CurrentPageScene(type);
}

void Basic::setPreviewScene(obs_scene_t* scene)
{
    renderer_->SetScene(scene);
}

void Basic::setPageIndex(grid::LayoutType type, int page)
{
    navigator_->SetPageIndex(type, page);
}

void Basic::setLayout(grid::LayoutType type)
{
    navigator_->SetLayout(type);
}

void Basic::jumpToPage(int page)
{
    navigator_->JumpToPage(page);
}

// ---- tiles and devices ------------------------------------------------------

void Basic::dropDeviceOnItem(const QString& deviceId, OBSSceneItem item)
{
    blog(LOG_DEBUG, "DragInfo svr_uid:%s OBSSceneItem:%p", deviceId.toUtf8().constData(),
         static_cast<void*>(item.Get()));
    QPointer<PPCSDeviceObj> camera = UserInfo::instance()->GetPPCSDeviceObj(deviceId);
    if (!camera || !camera->IsConnected()) {
        showPreviewHint("OfflineTips");
        return;
    }
    // Recording, listening, talking or live video on its current sensor.
    if (camera->GetSensorState(-1) != 0) {
        showPreviewHint("WasPlayedTips");
        return;
    }
    if (!grid_)
        return;
    bool taken = true;
    grid_->WithSlotsLocked([&] {
        obs_source_t* source = item ? obs_sceneitem_get_source(item) : nullptr;
        if (!source || !grid::IsFreeSlotName(obs_source_get_name(source)))
            return;
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        const auto first = uint32_t(obs_data_get_int(settings, "position_id")) & 0xFFu;
        // Sensor s prefers tile first + s (a byte each, wrapping past 255):
        // sensor 0's search then starts at the dropped-on tile.
        uint32_t word = 0;
        for (uint32_t sensor = 0; sensor < 4; ++sensor)
            word |= ((first + sensor) & 0xFFu) << (8 * sensor);
        camera->SetSensorPositions(word);
        camera->StartLive();
        taken = false;
    });
    if (taken)
        showPreviewHint("PositionWasUsedTips");
}

void Basic::addDeviceToCustomScene(QPointer<PPCSDeviceObj> device)
{
    if (!device || !grid_)
        return;
    obs_scene_t* base = grid_->BaseScene();
    device->ForEachSource(
        [base](obs_source_t* source, void*) {
            grid::CameraGrid::AddSourceToScene(source, base);
            return true;
        },
        nullptr);
}

void Basic::showPreviewHint(const char* key)
{
    constexpr auto kPreviewHintDuration = std::chrono::milliseconds(1000);
    if (form_.previewTooltip)
        form_.previewTooltip->ShowInParent(TranslateKey(key), int(kPreviewHintDuration.count()));
}

// ---- the device tree (the view's and the controller's) ----------------------

bool Basic::hasDeviceItem(const QString& id) const
{
    return treeView_->HasDeviceItem(id);
}

QTreeWidgetItem* Basic::unknownRootItem() const
{
    return treeView_->UnknownRoot();
}

bool Basic::allVideoOpen()
{
    return tree::DeviceTreeController::AllVideoOpen();
}

void Basic::setAllVideoButton(bool open)
{
    treeView_->SetAllVideoButton(open);
}

void Basic::onDevObjListUpdate(QPointer<PPCSDeviceObj> device, obs_data_t* record, int kind)
{
    treeController_->onDevObjListUpdate(device, record, kind);
}

void Basic::onDeviceCall(QTreeWidgetItem* item, SigPPCSCallInfo info, PPCSDeviceObj* device)
{
    treeController_->onDeviceCall(item, info, device);
}

void Basic::refreshDeviceIcons()
{
    treeController_->refreshDeviceIcons();
}

void Basic::syncManualSort(QTreeWidgetItem* group)
{
    treeController_->syncManualSort(group);
}

void Basic::syncLivePositions()
{
    treeController_->syncLivePositions();
}

void Basic::filterDevices(const QString& text)
{
    treeView_->Filter(text);
}

void Basic::toggleAllVideo()
{
    treeController_->toggleAllVideo();
}

void Basic::onDevListFinished(int count, bool success)
{
    treeController_->onDevListFinished(count, success);
}

void Basic::onDevObjRemoved(const QString& deviceId)
{
    treeController_->onDevObjRemoved(deviceId);
}

// ---- canvas fitting ---------------------------------------------------------

float Basic::getDevicePixelRatio() const
{
    return renderer_->PixelRatio();
}

int Basic::previewX() const
{
    return renderer_->X();
}

int Basic::previewY() const
{
    return renderer_->Y();
}

float Basic::previewScale() const
{
    return renderer_->Scale();
}

int Basic::previewCX() const
{
    return renderer_->CX();
}

int Basic::previewCY() const
{
    return renderer_->CY();
}

gs_vertbuffer_t* Basic::box() const
{
    return renderer_->Box();
}

void Basic::setPageSwitching(bool switching)
{
    renderer_->SetPageSwitching(switching);
}

void Basic::resizeDisplay(int baseWidth, int baseHeight)
{
    const QSize size = OBSQTDisplay::GetPixelSize(form_.preview);
    renderer_->SetFit(grid::FitCanvas(size.width(), size.height(), baseWidth, baseHeight));
}

void Basic::displayResize()
{
    obs_video_info ovi;
    if (obs_.Ready() && obs_get_video_info(&ovi))
        resizeDisplay(int(ovi.base_width), int(ovi.base_height));
    renderer_->SetPixelRatio(float(devicePixelRatioF()));
}

void Basic::onDisplayCreated()
{
    if (!obs_.Ready())
        return;
    renderer_->Attach(form_.preview->GetDisplay());
    obs_video_info ovi;
    if (obs_get_video_info(&ovi))
        resizeDisplay(int(ovi.base_width), int(ovi.base_height));
}

// ---- projectors -------------------------------------------------------------

void Basic::openCameraFullscreen(QPointer<PPCSDeviceObj> camera, obs_source_t* source, int monitor)
{
    projectors_->OpenCameraFullscreen(std::move(camera), source, monitor);
}

const std::vector<QObject*>& Basic::projectorWindows() const
{
    return projectors_->Projectors();
}

QList<QString> Basic::listMonitorNames()
{
    return ListMonitorNames();
}

// ---- window -----------------------------------------------------------------

bool Basic::event(QEvent* event)
{
    if (event->type() == QEvent::Move) {
        displayResize();
        emit windowMoving();
    }
    return QMainWindow::event(event);
}

void Basic::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WinIdChange && windowHandle())
        displayResize();
    if (event->type() == QEvent::WindowStateChange && behaviour_)
        behaviour_->StateChanged(static_cast<QWindowStateChangeEvent*>(event));
    QMainWindow::changeEvent(event);
}

void Basic::showEvent(QShowEvent*)
{
    showBasic();
}

void Basic::setPreviewEnabled(bool on)
{
    form_.SetPreviewEnabled(on);
}

void Basic::closeEvent(QCloseEvent* event)
{
    if (behaviour_->Quitting()) {
        QMainWindow::closeEvent(event);
        event->accept();
        return;
    }
    event->ignore();
    behaviour_->Close();
}
