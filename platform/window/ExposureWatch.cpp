/*
 * Opens a second X connection, selects events on the widget's child windows and turns their
 * exposures into callbacks. The constructor connects and does the first Rescan; from then on the
 * socket notifier drives ReadEvents. Rescan fills the window list that ReadEvents checks exposures
 * against and prunes as windows go. A null connection means no watching, and the methods then
 * return early.
 */
#include "platform/window/ExposureWatch.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

ExposureWatch::ExposureWatch(QWidget* widget, std::function<void()> exposed, QObject* parent)
    : QObject(parent), m_widget(widget), m_exposed(std::move(exposed))
{
    // Only where Qt itself runs on X11; the connection goes to the same
    // display (DISPLAY, as Qt's).
    if (!qGuiApp || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return;
    m_conn = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the failed object still has to be disconnected.
    if (xcb_connection_has_error(m_conn)) {
        xcb_disconnect(m_conn);
        m_conn = nullptr;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_conn), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ExposureWatch::ReadEvents);
    Rescan();
}

ExposureWatch::~ExposureWatch()
{
    // The notifier watches the connection's descriptor, so it goes before xcb_disconnect closes
    // that descriptor.
    m_notifier.reset();
    if (m_conn)
        xcb_disconnect(m_conn);
}

int ExposureWatch::Rescan()
{
    if (!m_conn || !m_widget || !m_widget->internalWinId())
        return 0;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, xcb_window_t(m_widget->internalWinId())), nullptr),
        &std::free);
    // Waiting for the reply can move events from the socket into xcb's queue, where the notifier
    // no longer sees them. They are matched against the old list, and the callback may run from
    // here.
    ReadEvents();  // what came before the reply
    if (!tree)
        return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    m_windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    // This connection's own selection: it replaces no one else's.
    const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (xcb_window_t window : m_windows)
        xcb_change_window_attributes(m_conn, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_conn);
    return int(m_windows.size());
}

void ExposureWatch::ReadEvents()
{
    if (!m_conn)
        return;
    bool exposed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
        // The top bit marks an event sent by another client: 0x8c and 0x0c both count as 12,
        // XCB_EXPOSE.
        switch (event->response_type & 0x7f) {
        case XCB_EXPOSE: {
            const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
            exposed = exposed || std::find(m_windows.begin(), m_windows.end(), expose->window) != m_windows.end();
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), gone->window), m_windows.end());
            break;
        }
        default: break;  // errors for a window gone before it was watched
        }
        std::free(event);
    }
    // A broken connection's socket stays readable, so the notifier would fire without end.
    if (xcb_connection_has_error(m_conn))
        m_notifier->setEnabled(false);
    // The library draws the whole window: one call for all that came.
    if (exposed && m_exposed)
        m_exposed();
}
