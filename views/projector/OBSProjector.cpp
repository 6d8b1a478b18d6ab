/*
 * Shows one source, or the main output when there is none, in a window that is either full screen
 * on a monitor or a normal one. `monitor` holds the mode, an index for full screen and -1 for
 * windowed; the title, the context menu and the reaction to a removed screen depend on it, so it
 * is set before RefreshTitle runs. libobs calls RenderSource to draw, and FitProjection places the
 * picture both there and when the window is shrunk to its content. The ways of closing meet in
 * EscapeTriggered, which tells the owner.
 */
#include "views/projector/OBSProjector.h"

#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "platform/window/Topmost.h"
#include "views/projector/MonitorNames.h"
#include "views/projector/ProjectorContrl.h"
#include "widgets/MenuStyle.h"

#include <graphics/graphics.h>
#include <util/base.h>

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <utility>

namespace {

constexpr uint32_t kBackground = 0x000000;  // the bars around the picture: black

// The size the picture is fitted by: the source's, or without a source the
// canvas; a side of 0 (no video, an empty source) counts as 1.
void TargetSize(obs_source_t* source, uint32_t& tw, uint32_t& th)
{
    if (source) {
        tw = obs_source_get_width(source);
        th = obs_source_get_height(source);
    } else {
        obs_video_info ovi = {};
        tw = th = 0;
        if (obs_get_video_info(&ovi)) {
            tw = ovi.base_width;
            th = ovi.base_height;
        }
    }
    // FitProjection divides by both sides, so neither may leave here as 0.
    if (tw == 0)
        tw = 1;
    if (th == 0)
        th = 1;
}

}  // namespace

// Fits the picture inside cx by cy with its aspect ratio kept, and centres it. 1280x720 in
// 1000x500: the window is wider (2 against 1.78), so the height decides; scale is 500/720, the
// width 888, x is 500 - 444 = 56 and y is 0. `tw` and `th` must not be 0.
ProjectorFit FitProjection(uint32_t tw, uint32_t th, int cx, int cy)
{
    ProjectorFit fit;
    const double windowAspect = double(cx) / double(cy);
    const double baseAspect = double(tw) / double(th);
    int newCX = 0;
    int newCY = 0;
    if (windowAspect > baseAspect) {
        fit.scale = double(cy) / double(th);
        newCX = int(double(cy) * baseAspect);
        newCY = cy;
    } else {
        fit.scale = double(cx) / double(tw);
        newCX = cx;
        newCY = int(double(cx) / baseAspect);
    }
    fit.x = cx / 2 - newCX / 2;
    fit.y = cy / 2 - newCY / 2;
    return fit;
}

OBSProjector::OBSProjector(QWidget* parent, obs_source_t* source_, int monitor_, int type_, ProjectorContrl* owner_,
                           std::function<void()> onClose_)
    // The stay-on-top hint goes in with the first flags: changing flags once
    // the native window exists would make a new one and lose the display.
    : OBSQTDisplay(parent, Qt::Window | Qt::WindowStaysOnTopHint),
      source(source_ ? obs_source_get_weak_source(source_) : nullptr), owner(owner_), onClose(std::move(onClose_))
{
    // The window holds only a weak reference, which does not keep the source alive, so this signal
    // is what closes the window when the source goes.
    if (source_)
        destroyedSignal.Connect(obs_source_get_signal_handler(source_), "destroy", &OBSProjector::OnSourceDestroy,
                                this);
    alwaysOnTop = true;
    if (QWindow* handle = windowHandle())
        handle->setProperty("isOBSProjectorWindow", true);
    type = type_;
    setWindowIcon(QIcon(":/imgs/logo.png"));

    // Drawing starts once the base has made the display on the shown
    // window; black around the picture.
    SetDisplayBackgroundColor(ColorFromWord(0xff000000 | kBackground));
    // Connected before MoveToMonitor, which already shows the window, so that a display created at
    // that moment still gets its draw callback.
    connect(this, &OBSQTDisplay::DisplayCreated, this,
            [this](OBSQTDisplay*) { obs_display_add_draw_callback(GetDisplay(), &OBSProjector::RenderSource, this); });

    // Goes before RefreshTitle, which picks its text by the `monitor` value set here.
    MoveToMonitor(monitor_);
    RefreshTitle(source_ ? QString::fromUtf8(obs_source_get_name(source_)) : QString());

    auto* escape = new QAction(this);
    escape->setShortcut(Qt::Key_Escape);
    addAction(escape);
    connect(escape, &QAction::triggered, this, &OBSProjector::EscapeTriggered);

    setAttribute(Qt::WA_DeleteOnClose, true);
    // An open or closing projector has no say in whether the application quits with its last
    // window.
    setAttribute(Qt::WA_QuitOnClose, false);

    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &OBSProjector::ScreenRemoved);

    // Counts this window as a place where the source is showing; the destructor takes the count
    // back if the source still exists.
    if (source_)
        obs_source_inc_showing(source_);

    // Until this is set RenderSource returns at once, so nothing is drawn from a half-built
    // object.
    ready = true;
    show();
    activateWindow();
}

OBSProjector::~OBSProjector()
{
    // A display that went with its surface took its callbacks with it.
    if (obs_display_t* display = GetDisplay())
        obs_display_remove_draw_callback(display, &OBSProjector::RenderSource, this);
    // The draw callback is removed first, so no frame reads `source` while it is being cleared. A
    // source that is already gone yields null here and has no count to give back.
    if (OBSSourceAutoRelease strong = obs_weak_source_get_source(source))
        obs_source_dec_showing(strong);
    monitorScreen = nullptr;
    destroyedSignal.Disconnect();
    source = nullptr;
}

// Shared end for the Escape key, the Close entry, the window's close event, a removed screen and a
// destroyed source. The owner and the callback are both optional, and the owner is told first.
void OBSProjector::EscapeTriggered()
{
    if (owner)
        owner->removeProjector(this);
    if (onClose)
        onClose();
}

QString OBSProjector::SourceName() const
{
    OBSSourceAutoRelease strong = obs_weak_source_get_source(source);
    return strong ? QString::fromUtf8(obs_source_get_name(strong)) : QString();
}

void OBSProjector::MoveToMonitor(int monitor_)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (monitor_ < 0 || monitor_ >= screens.size()) {
        // A monitor unplugged since its index was taken, or no monitor at
        // all: a normal window, which the user can move and close.
        blog(LOG_WARNING, "OBSProjector: monitor %d is not among the %d screens; showing a normal window", monitor_,
             int(screens.size()));
        // Taken before showNormal() changes the state: a window that was already visible and not
        // full screen keeps its size, any other gets the default one.
        const bool wasNormal = isVisible() && !isFullScreen();
        monitor = -1;
        monitorScreen = nullptr;
        showNormal();
        if (!wasNormal)
            resize(kWindowedWidth, kWindowedHeight);
        setCursor(Qt::ArrowCursor);
        return;
    }
    monitor = monitor_;
    monitorScreen = screens[monitor_];
    setGeometry(monitorScreen->geometry());
    showFullScreen();
    setCursor(cfg::HideProjectorCursor() ? Qt::BlankCursor : Qt::ArrowCursor);
}

void OBSProjector::RefreshTitle(const QString& name)
{
    const bool window = monitor == -1;
    const char* key = type == int(ProjectorType::Scene) ? (window ? "SceneWindow" : "SceneProjector")
                                                        : (window ? "SourceWindow" : "SourceProjector");
    setWindowTitle(TranslateKey(key) + " - " + name);
}

void OBSProjector::OpenFullScreenProjector()
{
    // Saved only when leaving windowed mode; going from one monitor to another must not overwrite
    // it with a full-screen geometry.
    if (!isFullScreen())
        prevGeometry = geometry();
    // The sender is the menu entry, whose "monitor" property mousePressEvent has set; a call
    // without a sender goes to monitor 0.
    const QObject* entry = sender();
    const int target = entry ? entry->property("monitor").toInt() : 0;
    MoveToMonitor(target);
    RefreshTitle(SourceName());
}

void OBSProjector::OpenWindowedProjector()
{
    showFullScreen();
    showNormal();
    setCursor(Qt::ArrowCursor);
    // Null when the window has been full screen since it was made, as there is no earlier geometry
    // to return to.
    if (!prevGeometry.isNull())
        setGeometry(prevGeometry);
    else
        resize(kWindowedWidth, kWindowedHeight);
    monitor = -1;
    RefreshTitle(SourceName());
    monitorScreen = nullptr;
}

// Cuts the bars off by taking each margin away twice. A 1000x600 window with a 1920x1080 picture
// has a fitted height of 562, so fit.y is 300 - 281 = 19 and the window becomes 1000x562.
void OBSProjector::ResizeToContent()
{
    uint32_t tw = 1;
    uint32_t th = 1;
    {
        OBSSourceAutoRelease strong = obs_weak_source_get_source(source);
        TargetSize(strong, tw, th);
    }
    const QSize size = this->size();
    const ProjectorFit fit = FitProjection(tw, th, size.width(), size.height());
    resize(size.width() - 2 * fit.x, size.height() - 2 * fit.y);
}

void OBSProjector::AlwaysOnTopToggled(bool on)
{
    alwaysOnTop = on;
    SetWindowTopmost(this, on);
}

void OBSProjector::ScreenRemoved(QScreen* screen_)
{
    // Compares the screen itself, not its index, because indexes shift when a screen leaves the
    // list. In windowed mode `monitor` is -1 and the window stays open.
    if (monitor >= 0 && monitorScreen && monitorScreen == screen_)
        EscapeTriggered();
}

void OBSProjector::RenderSource(void* data, uint32_t cx, uint32_t cy)
{
    auto* self = static_cast<OBSProjector*>(data);
    if (!self->ready)
        return;
    // The strong reference keeps the source alive until this frame is drawn. When it is null, both
    // the size and the picture come from the main output.
    OBSSourceAutoRelease strong = obs_weak_source_get_source(self->source);
    uint32_t tw = 1;
    uint32_t th = 1;
    TargetSize(strong, tw, th);
    const ProjectorFit fit = FitProjection(tw, th, int(cx), int(cy));

    gs_projection_push();
    gs_viewport_push();
    // The viewport is the fitted rectangle in window pixels, while the projection spans the
    // picture's own size; the source therefore draws at its natural coordinates and is scaled on
    // the way.
    gs_set_viewport(fit.x, fit.y, int(fit.scale * double(tw)), int(fit.scale * double(th)));
    gs_ortho(0.0f, float(tw), 0.0f, float(th), -100.0f, 100.0f);
    if (strong)
        obs_source_video_render(strong);
    else
        obs_render_main_texture();
    gs_viewport_pop();
    gs_projection_pop();
}

// EscapeTriggered is called by name, so it must stay known to Qt's meta-object system and keep
// that name.
void OBSProjector::OnSourceDestroy(void* data, calldata_t*)
{
    // On whichever thread let the source go: queued to the GUI thread when
    // that is another one.
    QMetaObject::invokeMethod(static_cast<OBSProjector*>(data), "EscapeTriggered", Qt::AutoConnection);
}

void OBSProjector::closeEvent(QCloseEvent* event)
{
    EscapeTriggered();
    event->accept();
}

void OBSProjector::mousePressEvent(QMouseEvent* event)
{
    OBSQTDisplay::mousePressEvent(event);
    if (event->button() != Qt::RightButton)
        return;

    // Lives on the stack while exec() blocks; the submenu and the entries are its children and go
    // with it.
    QMenu popup(this);
    popup.setStyleSheet(kMenuStyle);
    auto* monitors = new QMenu(TranslateKey("Fullscreen"), &popup);
    monitors->setStyleSheet(kMenuStyle);
    const QList<QString> names = ListMonitorNames();
    for (int i = 0; i < names.size(); ++i) {
        QAction* entry = monitors->addAction(names[i], this, &OBSProjector::OpenFullScreenProjector);
        // The list follows the order of the screens, so i is the index that MoveToMonitor expects.
        entry->setProperty("monitor", i);
    }
    popup.addMenu(monitors);

    if (monitor >= 0)
        popup.addAction(TranslateKey("Windowed"), this, &OBSProjector::OpenWindowedProjector);
    else if (!isMaximized())
        popup.addAction(TranslateKey("ResizeProjectorWindowToContent"), this, &OBSProjector::ResizeToContent);

    QAction* onTop = popup.addAction(TranslateKey("AlwaysOnTop"));
    onTop->setCheckable(true);
    // Set before the connection below, so showing the current state does not itself trigger
    // AlwaysOnTopToggled.
    onTop->setChecked(alwaysOnTop);
    connect(onTop, &QAction::toggled, this, &OBSProjector::AlwaysOnTopToggled);

    // Closing asks the owner to delete this window: queued, so that it
    // happens once the menu and this handler have returned.
    QAction* close = popup.addAction(TranslateKey("Close"));
    connect(close, &QAction::triggered, this, &OBSProjector::EscapeTriggered, Qt::QueuedConnection);

    popup.exec(QCursor::pos());
}
