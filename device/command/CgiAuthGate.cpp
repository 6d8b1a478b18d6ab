#include "device/command/CgiAuthGate.h"

CgiCommandRequest CgiAuthGate::Route(const CgiCommandRequest& request, bool authenticated, bool gateOn)
{
    if (authenticated || !gateOn || request.index == kCgiGetStatus)
        return request;
    m_parked = request;
    return CgiCommandRequest{kCgiAuthentication, QString(), 0};
}

std::optional<CgiCommandRequest> CgiAuthGate::TakeParked()
{
    if (m_parked.index == 0)
        return std::nullopt;
    CgiCommandRequest parked = m_parked;
    m_parked = CgiCommandRequest{};
    return parked;
}
