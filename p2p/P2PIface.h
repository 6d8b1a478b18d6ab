// The P2P function table through which the camera object reaches a P2P back
// end. Its slots follow the PPCS SDK's order and argument lists; two constant
// instances exist, one per back end. This header declares the table, the
// own-engine instance and the helpers of the own-engine half.
#pragma once

#include <cstdint>

// 64-bit kind word, then 21 slots in the SDK's order.
struct p2pIfaceVtable_V4 {
    std::uint64_t ifaceKind;
    std::uint32_t (*GetAPIVersion)();
    int (*Initialize)();
    int (*DeInitialize)();
    int (*NetworkDetect)(void* netInfo, std::uint16_t udpPort);
    int (*NetworkDetectByServer)(void* netInfo, std::uint16_t udpPort, const char* serverString);
    int (*QueryDID)(const char* deviceName, char* did, int didBufferSize);
    int (*Share_Bandwidth)(char on);
    int (*Listen)(const char* myId, std::uint32_t timeoutSeconds, std::uint16_t udpPort, char enableInternet,
                  const char* apiLicense);
    int (*Listen_Break)();
    int (*LoginStatus_Check)(char* loginStatus);
    int (*Connect)(const char* did, std::uint8_t mode, std::uint16_t udpPort);
    int (*ConnectByServer)(const char* did, std::uint8_t mode, std::uint16_t udpPort, const char* serverString);
    int (*Connect_Break)();
    int (*Check)(int session, void* info);
    int (*Close)(int session);
    int (*ForceClose)(int session);
    int (*Write)(int session, std::uint8_t channel, const char* data, int size);
    int (*Read)(int session, std::uint8_t channel, char* data, int* size, std::uint32_t timeoutMs);
    int (*Check_Buffer)(int session, std::uint8_t channel, std::uint32_t* writeSize, std::uint32_t* readSize);
    std::int16_t (*CheckConnectMode)(int session);
    int (*ConnectWithPayload)(const char* did, std::uint8_t mode, std::uint16_t udpPort, const char* initString,
                              const void* unused, void* user);
};

constexpr std::uint64_t kIfaceKindPpcs = 1;
constexpr std::uint64_t kIfaceKindHl = 4;

// The own engine's table (kind 4).
extern const p2pIfaceVtable_V4 hlIfaceVtable;

// The camera's connect-mode byte as an own-engine connect mode (0..6).
int MapConnectMode(std::uint8_t modeByte);

// The built-in own-engine init string (servers of the own engine; the
// environment variable ORVALIS_HL_INIT_STRING replaces it).
const char* HlBuiltInInitString();

// The own engine's connection-status callback: logs and force-closes the session.
int hl_connect_func(int session, int status, void* user);

// --- the SDK half, the table choice and the shared result codes ---------------------

#include "p2p/engine/HlApi.h"
#include "platform/ppcs/PPCS_API.h"

// The SDK's table (kind 1), over the PPCS function set (platform/ppcs).
extern const p2pIfaceVtable_V4 ppcsIfaceVtable;

// The table for a device ID: the own engine for the families JWTK, JWGG, TEGG
// and TEST and for IDs with exactly eight decimal digits; the SDK otherwise.
// Never null; a null or empty ID gives the SDK's table.
const p2pIfaceVtable_V4* SelectP2PInterface(const char* did);

// The init string for a device that has none of its own: the first row of the
// built-in table whose prefix begins the ID, else the built-in SDK string.
// Never null. This is the back ends' table, used only when a camera reaches
// Connect with neither a cloud init string nor an address. The account has a
// table of its own (app/InitStringTable.h) that answers the cloud's init
// string request for resolved IDs, with other rows and an exact-prefix rule;
// the two serve different questions, and the P2P layer cannot reach up to
// the account's.
const char* LookupInitStringByPrefix(const char* did);

// The built-in SDK init string (ORVALIS_PPCS_INIT_STRING replaces it).
const char* PpcsBuiltInInitString();

// One row of the built-in table, for tests and tools.
struct PrefixInitStringRow {
    char prefix[8];  // 3 or 4 upper-case letters, zero-filled
    const char* initString;
};
constexpr int kPrefixInitStringRows = 57;
const PrefixInitStringRow* PrefixInitStringTable();

// The P2P result codes both back ends share: 0 and above is success.
enum P2PResultCode : int {
    P2P_SUCCESSFUL = 0,
    P2P_NOT_INITIALIZED = -1,
    P2P_ALREADY_INITIALIZED = -2,
    P2P_TIME_OUT = -3,
    P2P_INVALID_ID = -4,
    P2P_INVALID_PARAMETER = -5,
    P2P_DEVICE_NOT_ONLINE = -6,
    P2P_INVALID_PREFIX = -8,
    P2P_NO_RELAY_SERVER = -10,
    P2P_INVALID_SESSION_HANDLE = -11,
    P2P_SESSION_CLOSED_REMOTE = -12,
    P2P_SESSION_CLOSED_TIMEOUT = -13,
    P2P_SESSION_CLOSED_CALLED = -14,
    P2P_REMOTE_BUFFER_FULL = -15,
    P2P_MAX_SESSION = -17,
    P2P_UDP_PORT_BIND_FAILED = -18,
    P2P_USER_CONNECT_BREAK = -19,
    P2P_SESSION_START_FAILED = -20,
    P2P_NO_MEMORY = -100,
    P2P_INVALID_INIT_STRING = -101,
    P2P_QUEUE_FULL = -102,
    P2P_INVALID_SIZE = -104,
    P2P_SIZE_TOO_LARGE = -105,
    P2P_SOCKET_ERROR = -118,
    P2P_SESSION_MAX_EXCEED = -119,
    P2P_SESSION_SOCKET_FAILED = -120,
};
// "P2P_TIME_OUT" for -3 ...; "P2P_SUCCESSFUL" for 0 and above; "P2P_UNKNOWN" otherwise.
const char* P2PResultName(int code);
// A short English description, for logs.
const char* P2PResultText(int code);

// A Check record large enough for either back end. Pass &info to the table's
// Check and read the mode with P2PSessionMode for the table in use.
union P2PSessionInfo {
    PpcsSessionInfo ppcs;
    hl::HlSessionInfo hl;
    unsigned char bytes[96];
};
static_assert(sizeof(P2PSessionInfo) >= sizeof(PpcsSessionInfo) && sizeof(P2PSessionInfo) >= sizeof(hl::HlSessionInfo));
// The connection mode byte of a filled record: byte 81 for the SDK's table,
// the path byte (93) for the own engine's.
int P2PSessionMode(const p2pIfaceVtable_V4& table, const P2PSessionInfo& info);
