/*
 * Gathers the native window, two atoms and the root window over Qt's own X connection, then sends
 * one request without waiting for an answer. If a piece is missing the call ends before anything
 * is sent, and the caller is not told.
 */
#include "platform/window/Topmost.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// EWMH _NET_WM_STATE actions and the source indication of a normal program.
constexpr uint32_t kStateRemove = 0;
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    // Costs a round trip to the server. The 0 has an unknown name created, so XCB_ATOM_NONE means
    // the request failed, not that the name is new.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

void SetWindowTopmost(QWidget* window, bool topmost)
{
    if (!window || !qGuiApp)
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    // The top level's own native window; none is made here.
    QWindow* handle = window->window()->windowHandle();
    // winId() below would create a native window if there were none, so this check has to come
    // first.
    if (!handle || !handle->handle())
        return;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
    const xcb_atom_t above = Atom(connection, "_NET_WM_STATE_ABOVE");
    if (state == XCB_ATOM_NONE || above == XCB_ATOM_NONE)
        return;

    // The root of the screen the window was made on (Qt makes its windows on
    // the connection's default screen).
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    const xcb_window_t root = roots.data ? roots.data->root : xcb_window_t(XCB_WINDOW_NONE);
    if (root == XCB_WINDOW_NONE)
        return;

    xcb_client_message_event_t event;
    // Clears the fifth data word too, which is not set below.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(handle->winId());
    event.type = state;
    // Setting topmost sends 1, above, 0, 1, 0; clearing it differs only in the first word, 0.
    event.data.data32[0] = topmost ? kStateAdd : kStateRemove;
    event.data.data32[1] = above;
    event.data.data32[2] = 0;
    event.data.data32[3] = kSourceApplication;
    // The event goes to the root, where a window manager listens with these masks; event.window
    // names the window meant.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}
