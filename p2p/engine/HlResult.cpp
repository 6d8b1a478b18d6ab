/*
 * Turns an engine result code into fixed English wording through one stateless switch over the
 * codes in HlResult.h.
 */
#include "p2p/engine/HlResult.h"

namespace hl {

// The returned pointer refers to a string literal, so it stays valid for the whole run and the
// caller must not free it.
const char* HlResultText(int code)
{
    // Successes are open-ended, so no case label could list them: a handle of 12 ends here, and
    // without this test it would reach the default and read as an error.
    if (code >= 0)
        return "success";
    switch (code) {
    case kHlNotInitialized: return "not initialised";
    case kHlAlreadyInitialized: return "already initialised";
    case kHlTimeOut: return "time-out";
    case kHlInvalidId: return "invalid device id";
    case kHlInvalidParameter: return "invalid parameter";
    case kHlDeviceOffline: return "device offline";
    case kHlInvalidPrefix: return "invalid prefix";
    case kHlNoRelayServer: return "no relay server";
    case kHlInvalidSessionHandle: return "invalid session handle";
    case kHlSessionClosedRemote: return "session closed by the remote";
    case kHlSessionClosedTimeout: return "session closed by time-out";
    case kHlSessionClosedCalled: return "session closed on this side";
    case kHlRemoteSiteBufferFull: return "remote buffer full";
    case kHlMaxSession: return "too many sessions";
    case kHlUdpPortBindFailed: return "UDP port bind failed";
    case kHlUserConnectBreak: return "connect broken";
    case kHlSessionStartFailed: return "session start failed";
    case kHlNoMemory: return "out of memory";
    case kHlInvalidInitString: return "invalid init string";
    case kHlQueueFull: return "send queue full";
    case kHlInvalidSize: return "invalid size";
    case kHlSizeTooLarge: return "size too large";
    case kHlPushModeOn: return "push mode is on";
    case kHlSocketError: return "socket error";
    case kHlSessionMaxExceeded: return "session maximum exceeded";
    case kHlSessionSocketFailed: return "session socket failed";
    // Catches the gaps in the numbering, such as -7 or -9, and a new enumerator until it gets its
    // own case above.
    default: return "unknown error";
    }
}

}  // namespace hl
