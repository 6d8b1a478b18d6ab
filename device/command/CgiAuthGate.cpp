/*
 * Holds back a command in one slot while authentication goes out in its place.
 */
#include "device/command/CgiAuthGate.h"

CgiCommandRequest CgiAuthGate::Route(const CgiCommandRequest& request, bool authenticated, bool gateOn)
{
    if (authenticated || !gateOn || request.index == kCmdGetStatus)
        return request;
    m_parked = request;
    return CgiCommandRequest{kCmdAuthentication, QString(), 0};
}

std::optional<CgiCommandRequest> CgiAuthGate::TakeParked()
{
    // A parked authentication command counts as an empty slot, so it is not repeated.
    if (m_parked.index == kCmdAuthentication)
        return std::nullopt;
    CgiCommandRequest parked = m_parked;
    m_parked = CgiCommandRequest{};
    return parked;
}
