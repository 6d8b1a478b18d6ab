#pragma once

#include "device/protocol/CgiCommands.h"

#include <QString>

#include <optional>

// The authentication gate in front of the command queue. While a camera that
// asks for it is not authenticated, status requests pass, and any other
// command is parked (one slot, the last one wins) and the authentication
// command goes out in its place. The parked command is sent again once the
// camera accepted the authentication.
struct CgiCommandRequest {
    int index = 0;
    QString argument;
    int clientMark = 0;
};
class CgiAuthGate {
public:
    // The request to build now: the given one, or the authentication command.
    CgiCommandRequest Route(const CgiCommandRequest& request, bool authenticated, bool gateOn);
    // After an accepted authentication: the parked request, once.
    std::optional<CgiCommandRequest> TakeParked();
    bool HasParked() const { return m_parked.index != kCmdAuthentication; }

private:
    CgiCommandRequest m_parked;  // kCmdAuthentication: none parked
};
