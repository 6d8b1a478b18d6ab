// Result codes of the P2P engine API. Zero and above are successes (a session
// handle, a byte count or 0); the negative numbering is shared with the other
// P2P back end, so the values are fixed.
#pragma once

namespace hl {

enum HlResult : int {
    kHlOk = 0,
    kHlNotInitialized = -1,
    kHlAlreadyInitialized = -2,
    kHlTimeOut = -3,
    kHlInvalidId = -4,
    kHlInvalidParameter = -5,
    kHlDeviceOffline = -6,
    kHlInvalidPrefix = -8,
    kHlNoRelayServer = -10,
    kHlInvalidSessionHandle = -11,
    kHlSessionClosedRemote = -12,
    kHlSessionClosedTimeout = -13,
    kHlSessionClosedCalled = -14,
    kHlRemoteSiteBufferFull = -15,
    kHlMaxSession = -17,
    kHlUdpPortBindFailed = -18,
    kHlUserConnectBreak = -19,
    kHlSessionStartFailed = -20,
    kHlNoMemory = -100,
    kHlInvalidInitString = -101,
    kHlQueueFull = -102,
    kHlInvalidSize = -104,
    kHlSizeTooLarge = -105,
    kHlPushModeOn = -110,
    kHlSocketError = -118,
    kHlSessionMaxExceeded = -119,
    kHlSessionSocketFailed = -120,
};

// A short English text for a result code, for logs and test messages.
const char* HlResultText(int code);

}  // namespace hl
