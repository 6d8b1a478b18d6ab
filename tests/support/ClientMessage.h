// X client messages as Qt hands them to a native event filter.
#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

namespace testsupport {

// The event when it is a client message of `type` sent to `window`;
// null for any other event.
inline const xcb_client_message_event_t* ClientMessageTo(const QByteArray& eventType, void* message, xcb_atom_t type,
                                                         xcb_window_t window)
{
    if (eventType != "xcb_generic_event_t")
        return nullptr;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return nullptr;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    return client->type == type && client->window == window ? client : nullptr;
}

}  // namespace testsupport
