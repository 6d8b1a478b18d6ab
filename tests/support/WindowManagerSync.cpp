/*
 * Checks that the window manager has worked through the events sent before a request, by making it
 * answer that request. One lasting X connection owns a small unmapped window; each call first
 * looks on the root window for a manager that lists the request, then sends the request and waits
 * for the property change on that window. With no usable connection or no such manager there is
 * nothing to wait for, and the call succeeds at once.
 */
#include "support/WindowManagerSync.h"

#include <QtGlobal>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace testsupport {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Our own connection to the test's display and a window that is never
// mapped, whose frame extents the window manager is asked for.
class Probe {
public:
    Probe()
    {
        m_conn = xcb_connect(nullptr, nullptr);
        // Leaves the atoms at none, which Usable() turns into false.
        if (xcb_connection_has_error(m_conn))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        m_request = Atom("_NET_REQUEST_FRAME_EXTENTS");
        m_extents = Atom("_NET_FRAME_EXTENTS");
        m_supported = Atom("_NET_SUPPORTED");
        m_check = Atom("_NET_SUPPORTING_WM_CHECK");
        m_window = xcb_generate_id(m_conn);
        // Without this mask the server would not report the property the window manager sets, and
        // every wait would run to its limit.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_conn, 0, m_window, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_EVENT_MASK, &events);
        xcb_flush(m_conn);
    }
    ~Probe()
    {
        if (m_conn)
            xcb_disconnect(m_conn);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool Usable() const { return !xcb_connection_has_error(m_conn) && m_request && m_extents; }

    // A window manager runs (its check window names itself) and says it
    // answers frame extent requests.
    bool WindowManagerAnswers()
    {
        // The root property can outlive the manager that set it. Asking a destroyed window gives
        // an error and so no reply, which WindowProperty turns into none, and the comparison
        // fails.
        const xcb_window_t check = WindowProperty(m_root, m_check);
        if (!check || WindowProperty(check, m_check) != check)
            return false;
        Reply<xcb_get_property_reply_t> supported(xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, m_root, m_supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
        if (!supported || supported->format != 32)
            return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
        // The length is in bytes and each atom takes four, so 12 bytes are 3 atoms.
        const int count = xcb_get_property_value_length(supported.get()) / 4;
        for (int i = 0; i < count; ++i)
            if (atoms[i] == m_request)
                return true;
        return false;
    }

    bool RoundTrip(std::chrono::milliseconds limit)
    {
        // Throws away events left from an earlier call, so that an old answer already here is not
        // taken for the new one.
        Drain();
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_window;
        message.type = m_request;
        // The request goes to the root with the substructure masks, which is where a window
        // manager listens for client messages.
        xcb_send_event(m_conn, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(m_conn);
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!Drain()) {
            // Worked out afresh on each pass, so unrelated events can't stretch the limit: with
            // 500 ms allowed and 120 gone, poll gets at most 380. Less than a whole millisecond
            // rounds down to 0 and ends the wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(m_conn))
                return false;
            pollfd fd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
            poll(&fd, 1, int(left.count()));
        }
        return true;
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_window_t WindowProperty(xcb_window_t window, xcb_atom_t property)
    {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
            return XCB_WINDOW_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    }

    // Reads the events that came; true when the frame extents were set.
    bool Drain()
    {
        bool answered = false;
        // Empties the queue even after a match. poll() sees only bytes still in the socket, not
        // events xcb has already read, so none may stay behind before the wait.
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
            // The top bit only marks events sent by another client and is masked off.
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                answered = answered || (change->window == m_window && change->atom == m_extents);
            }
            std::free(event);
        }
        return answered;
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_request = XCB_ATOM_NONE;
    xcb_atom_t m_extents = XCB_ATOM_NONE;
    xcb_atom_t m_supported = XCB_ATOM_NONE;
    xcb_atom_t m_check = XCB_ATOM_NONE;
};

}  // namespace

bool WindowManagerRoundTrip(std::chrono::milliseconds limit)
{
    // Connects on the first call and is kept for later ones, while the window manager is looked up
    // anew each time.
    static Probe probe;  // GUI thread only
    if (!probe.Usable() || !probe.WindowManagerAnswers())
        return true;
    if (probe.RoundTrip(limit))
        return true;
    qWarning("the window manager did not answer a frame extents request within %lld ms",
             static_cast<long long>(limit.count()));
    return false;
}

}  // namespace testsupport
