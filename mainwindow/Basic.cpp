#include "Basic.h"

#include "mainwindow/grid/GridLines.h"
#include "mainwindow/grid/NameOverlays.h"
#include "mainwindow/grid/PreviewPacer.h"
#include "mainwindow/grid/TileBinding.h"
#include "mainwindow/menus/PictureMenu.h"
#include "mainwindow/panel/SidePanel.h"

#include "app/Locale.h"
#include "platform/window/ExposureWatch.h"
#include "app/UserInfo.h"
#include "views/CustomTooltip.h"
#include "views/OBSQTDisplay.h"
#include "widgets/TxtPicBtn.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>

#include <chrono>
#include <utility>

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

    tree::DeviceTreeController::RequestList();  // first: the cloud answers while the window is built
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
        form_.preview, &OBSQTDisplay::DisplayCreated, form_.preview,
        [this] {
            if (!obs_.Ready())
                return;
            renderer_->Attach(form_.preview->GetDisplay());
            grid::PreviewRenderer* renderer = renderer_.get();
            form_.pacer = new grid::PreviewPacer(
                form_.preview->GetDisplay(), [renderer] { return renderer->Scene(); },
                [renderer] { return renderer->Renders(); }, [renderer] { return renderer->PageSwitching(); }, this);
            form_.pacer->SetShown(form_.previewEnabled);
            // libobs draws into a window of its own inside the preview's.
            grid::PreviewPacer* pacer = form_.pacer;
            auto* exposures = new ExposureWatch(
                form_.preview, [pacer] { pacer->DrawNow(); }, pacer);
            connect(form_.preview, &OBSQTDisplay::DisplayResized, exposures, [exposures] { exposures->Rescan(); });
            obs_video_info ovi;
            if (obs_get_video_info(&ovi))
                resizeDisplay(int(ovi.base_width), int(ovi.base_height));
        },
        Qt::DirectConnection);

    renderer_->SetOverlays(form_.preview);
    if (obs_.Ready()) {
        grid_->SetNameOverlays(std::make_unique<grid::NameOverlays>(
            *grid_, [this] { return navigator_ ? navigator_->CurrentPageScene(currentLayout()) : nullptr; },
            [this] { return currentScene(); }, [this] { return getDevicePixelRatio(); }));
        grid_->Build([this](obs_scene_t* scene, grid::LayoutType type, int page, int cell) {
            // The grid-line source of the cell, right after its camera item.
            grid::GridLines::Create(scene, grid::GridLineName(type, page, cell), grid::CellCount(type), grid_->Cells(),
                                    renderer_->PixelRatio(), renderer_->Box());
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
            if (grid_)
                grid_->refreshNameOverlays(nullptr, true);
            SlotUpdateSelectedItemsGridLines();
        },
        Qt::DirectConnection);

    sidePanel_ = new SidePanel(form_.widget_6, this);
    auto* deviceButtons = static_cast<QHBoxLayout*>(form_.widget_3->layout());
    treeView_ = std::make_unique<tree::DeviceTreeView>(this, form_.deviceTree, form_.deviceRoot, deviceButtons,
                                                       form_.widget_6);
    connect(form_.projectorButton, &QPushButton::clicked, this, [this] { projectors_->OpenScene(currentScene()); });
    connect(
        form_.showTitleButton, &QPushButton::toggled, this,
        [this](bool show) {
            if (grid::NameOverlays* names = grid_ ? grid_->Names() : nullptr)
                names->SetShown(show);
            if (grid_)
                grid_->refreshNameOverlays(nullptr, true);
        },
        Qt::DirectConnection);
    treeController_ = new tree::DeviceTreeController(treeView_.get(), this);
    focus_ = new tree::CameraFocus(
        treeView_.get(), treeController_, sidePanel_, form_.preview, navigator_, [this] { return currentScene(); },
        this);
    if (grid_)
        grid_->SetSelectionFrames([this] { SlotUpdateSelectedItemsGridLines(); });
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
            grid_->refreshNameOverlays(nullptr, true);
    });

    behaviour_ = new window::WindowBehaviour(
        this, form_.frame_2, form_.maximiseButton,
        {[this](bool on) { form_.SetPreviewEnabled(on); },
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

void Basic::endObs()
{
    navigator_->DetachTransition();
    delete std::exchange(form_.pacer, nullptr);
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

// ---- tiles and devices ------------------------------------------------------

void Basic::dropDeviceOnItem(const QString& deviceId, OBSSceneItem item)
{
    if (const char* hint = grid::BindDroppedDevice(grid_.get(), deviceId, item))
        showPreviewHint(hint);
}

void Basic::addDeviceToCustomScene(QPointer<PPCSDeviceObj> device)
{
    grid::AddCameraToCustomScene(grid_.get(), device.data());
}

void Basic::showPreviewHint(const char* key)
{
    constexpr auto kPreviewHintDuration = std::chrono::milliseconds(1000);
    if (form_.previewTooltip)
        form_.previewTooltip->ShowInParent(TranslateKey(key), int(kPreviewHintDuration.count()));
}

// ---- canvas fitting ---------------------------------------------------------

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
    // Qt also sends a show for an expose that reaches a window being
    // minimised (the expose was on its way when the minimise was asked
    // for). Showing then would map the window again, and the window
    // manager would restore what the user has just minimised; a real
    // restore comes with the minimised state already cleared.
    if (isMinimized())
        return;
    showBasic();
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
