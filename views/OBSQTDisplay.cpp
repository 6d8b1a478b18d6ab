#include "views/OBSQTDisplay.h"

#include <util/base.h>

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include <cmath>

SurfaceEventFilter::SurfaceEventFilter(OBSQTDisplay* widget) : QObject(widget), m_widget(widget) {}

bool SurfaceEventFilter::eventFilter(QObject* object, QEvent* event)
{
    const bool result = QObject::eventFilter(object, event);
    // The window counts as exposed before this event reaches it, and a
    // full-screen window may come up exposed with no paint after it.
    if (event->type() == QEvent::Expose)
        m_widget->CreateDisplay();
    if (event->type() == QEvent::PlatformSurface && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                                                        QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
        m_widget->DestroyDisplay();
    return result;  // never swallowed
}

OBSQTDisplay::OBSQTDisplay(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);  // the QWindow exists from here on

    if (QWindow* window = windowHandle()) {
        m_connections.push_back(
            connect(window, &QWindow::visibleChanged, this, [this](bool visible) { OnVisibleChanged(visible); }));
        m_connections.push_back(
            connect(window, &QWindow::screenChanged, this, [this](QScreen*) { OnScreenChanged(); }));
        m_surfaceFilter = new SurfaceEventFilter(this);
        window->installEventFilter(m_surfaceFilter);
    }

    // A monitor added, removed or re-arranged may change the colour space
    // the window is shown in.
    if (qGuiApp) {
        m_connections.push_back(connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            WatchScreen(screen);
            UpdateColorSpace();
        }));
        m_connections.push_back(
            connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) { UpdateColorSpace(); }));
        for (QScreen* screen : QGuiApplication::screens())
            WatchScreen(screen);
    }
}

OBSQTDisplay::~OBSQTDisplay()
{
    for (const QMetaObject::Connection& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    // The QWidget destructor below destroys the native window, which would
    // reach the filter after this object's own members are gone.
    if (m_surfaceFilter) {
        if (QWindow* window = windowHandle())
            window->removeEventFilter(m_surfaceFilter);
        delete m_surfaceFilter;
        m_surfaceFilter = nullptr;
    }
    if (display) {
        obs_display_destroy(display);
        display = nullptr;
    }
}

void OBSQTDisplay::WatchScreen(QScreen* screen)
{
    m_connections.push_back(connect(screen, &QScreen::geometryChanged, this, [this] { UpdateColorSpace(); }));
}

void OBSQTDisplay::UpdateColorSpace()
{
    if (display)
        obs_display_update_color_space(display);
}

void OBSQTDisplay::OnVisibleChanged(bool visible)
{
    if (!visible)
        return;  // a hidden window keeps its display
    if (!display) {
        m_createFailed = false;  // shown anew: worth another try
        CreateDisplay();
        return;
    }
    const QSize size = GetPixelSize(this);
    obs_display_resize(display, uint32_t(size.width()), uint32_t(size.height()));
}

void OBSQTDisplay::OnScreenChanged()
{
    m_createFailed = false;  // another screen: worth another try
    CreateDisplay();
    if (display) {
        const QSize size = GetPixelSize(this);
        obs_display_resize(display, uint32_t(size.width()), uint32_t(size.height()));
    }
}

QSize OBSQTDisplay::GetPixelSize(QWidget* widget)
{
    const qreal ratio = widget->devicePixelRatioF();
    return QSize(int(std::lround(widget->width() * ratio)), int(std::lround(widget->height() * ratio)));
}

void OBSQTDisplay::CreateDisplay()
{
    if (display || destroying || m_createFailed)
        return;
    QWindow* window = windowHandle();
    if (!window || !window->isExposed())
        return;

    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    const QSize size = GetPixelSize(this);
    gs_init_data info = {};
    info.cx = uint32_t(size.width());
    info.cy = uint32_t(size.height());
    info.num_backbuffers = 0;
    info.format = GS_BGRA;
    info.zsformat = GS_ZS_NONE;
    info.adapter = 0;
    info.window.id = uint32_t(winId());
    info.window.display = x11 ? x11->display() : nullptr;

    display = obs_display_create(&info, backgroundColor);
    if (!display) {
        // Paints and resizes come often: they must not retry (and log) a
        // failure each time, nor tell owners of a display that isn't there.
        m_createFailed = true;
        blog(LOG_WARNING, "OBSQTDisplay: the display could not be created");
        return;
    }
    emit DisplayCreated(this);
}

void OBSQTDisplay::DestroyDisplay()
{
    if (display)
        obs_display_destroy(display);
    display = nullptr;
    destroying = true;
}

QColor OBSQTDisplay::ColorFromWord(uint32_t word)
{
    return QColor(int(word & 0xff), int((word >> 8) & 0xff), int((word >> 16) & 0xff), int((word >> 24) & 0xff));
}

uint32_t OBSQTDisplay::WordFromColor(const QColor& color)
{
    return uint32_t(color.red()) | uint32_t(color.green()) << 8 | uint32_t(color.blue()) << 16 |
           uint32_t(color.alpha()) << 24;
}

QColor OBSQTDisplay::GetDisplayBackgroundColor() const
{
    return ColorFromWord(backgroundColor);
}

void OBSQTDisplay::SetDisplayBackgroundColor(const QColor& color)
{
    const uint32_t word = WordFromColor(color);
    if (word == backgroundColor)
        return;
    backgroundColor = word;
    // Without a display the stored word is what the display is created with.
    if (display)
        obs_display_set_background_color(display, backgroundColor);
}

void OBSQTDisplay::paintEvent(QPaintEvent* event)
{
    CreateDisplay();
    QWidget::paintEvent(event);
}

void OBSQTDisplay::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    UpdateColorSpace();
}

void OBSQTDisplay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    CreateDisplay();
    if (isVisible() && display) {
        const QSize size = GetPixelSize(this);
        obs_display_resize(display, uint32_t(size.width()), uint32_t(size.height()));
    }
    emit DisplayResized();
}
