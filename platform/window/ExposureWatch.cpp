#include "platform/window/ExposureWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

xcb_connection_t* QtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

ExposureWatch::ExposureWatch(QWidget* widget, std::function<void()> exposed, QObject* parent)
    : QObject(parent), m_widget(widget), m_exposed(std::move(exposed))
{
    if (QtConnection())
        QCoreApplication::instance()->installNativeEventFilter(this);
    Rescan();
}

ExposureWatch::~ExposureWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

int ExposureWatch::Rescan()
{
    xcb_connection_t* conn = QtConnection();
    if (!conn || !m_widget || !m_widget->internalWinId())
        return 0;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(conn, xcb_query_tree(conn, xcb_window_t(m_widget->internalWinId())), nullptr), &std::free);
    if (!tree)
        return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    m_windows.assign(children, children + count);
    // Another client's window: this client's own selection on it is only
    // the exposures (and nothing else of it reaches Qt's windows).
    const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE;
    for (xcb_window_t window : m_windows)
        xcb_change_window_attributes(conn, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn);
    return count;
}

bool ExposureWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_EXPOSE)
        return false;
    const auto* expose = static_cast<const xcb_expose_event_t*>(message);
    if (std::find(m_windows.begin(), m_windows.end(), expose->window) == m_windows.end())
        return false;
    // The last of a series is enough: the library draws the whole window.
    if (expose->count == 0 && m_exposed)
        m_exposed();
    return true;  // a window Qt does not know
}
