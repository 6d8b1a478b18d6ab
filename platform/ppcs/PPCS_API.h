// The PPCS SDK's function set, as our own implementation over the own P2P
// engine (p2p/engine). Call order, arguments, result codes and record layouts
// are the SDK's; the init and server strings are the engine's "DAS-" strings.
//
// Results: 0 and above is success (a session handle, a byte count or 0);
// the negative codes are the shared P2P numbering (p2p/P2PIface.h).
//
// Behaviour the callers rely on:
//  - ConnectByServer blocks until the session is up, the connect time-out ends
//    (-3), or PPCS_Connect_Break breaks it (-19). Session handles count up
//    from 0 and are not reused while the process runs.
//  - Read returns 0 once *size bytes arrived; on time-out -3 with *size set to
//    the bytes that did arrive (consumed, so never lost).
//  - Write only queues (-15 only past 8 MiB waiting in one channel);
//    Check_Buffer tells the queued bytes of one channel, so a peer that stops
//    reading one channel shows as a growing write size there. A full channel
//    is a live session: Check_Buffer gives 0 and the sizes, and is negative
//    only for a dead session.
//  - ForceClose may race a blocked Read on another thread: the Read wakes and
//    returns; later calls on the handle give -14, and -11 once it is forgotten.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// A session's record as PPCS_Check fills it: 84 bytes.
struct PpcsSessionInfo {
    std::int32_t socket;             // 0: the session's socket
    std::uint8_t remoteAddr[16];     // 4: sockaddr_in of the peer (family, port, address; network order)
    std::uint8_t localAddr[16];      // 20: our LAN address
    std::uint8_t wanAddr[16];        // 36: our WAN address (zero: not known)
    std::uint32_t connectedSeconds;  // 52: seconds since the session came up
    char did[24];                    // 56: the device ID, NUL-terminated
    std::uint8_t role;               // 80: 0 we are the client
    std::uint8_t mode;               // 81: 0 direct, 1 relayed
    std::uint8_t reserved[2];        // 82
};
// What PPCS_NetworkDetect(ByServer) found: 36 bytes.
struct PpcsNetInfo {
    std::uint8_t internet;      // 0: servers reachable
    std::uint8_t hostResolved;  // 1: server names resolved
    std::uint8_t serverHello;   // 2: a server answered
    std::uint8_t natType;       // 3: 0 unknown
    char lanIp[16];             // 4: dotted IPv4, NUL-terminated
    char wanIp[16];             // 20: dotted IPv4, NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(PpcsSessionInfo) == 84, "PpcsSessionInfo is 84 bytes");
static_assert(offsetof(PpcsSessionInfo, mode) == 81, "the mode byte is at 81");
static_assert(sizeof(PpcsNetInfo) == 36, "PpcsNetInfo is 36 bytes");

constexpr std::uint8_t kPpcsModeDirect = 0;
constexpr std::uint8_t kPpcsModeRelay = 1;

std::uint32_t PPCS_GetAPIVersion();
int PPCS_Initialize(const char* initString);
int PPCS_DeInitialize();
int PPCS_NetworkDetect(PpcsNetInfo* netInfo, std::uint16_t udpPort);
int PPCS_NetworkDetectByServer(PpcsNetInfo* netInfo, std::uint16_t udpPort, const char* serverString);
int PPCS_QueryDID(const char* deviceName, char* did, int didBufferSize);
int PPCS_Share_Bandwidth(char on);
int PPCS_Listen(const char* myId, std::uint32_t timeoutSeconds, std::uint16_t udpPort, char enableInternet,
                const char* apiLicense);
int PPCS_Listen_Break();
int PPCS_LoginStatus_Check(char* loginStatus);
int PPCS_Connect(const char* did, std::uint8_t modeByte, std::uint16_t udpPort);
int PPCS_ConnectByServer(const char* did, std::uint8_t modeByte, std::uint16_t udpPort, const char* serverString);
int PPCS_Connect_Break();
int PPCS_Check(int session, PpcsSessionInfo* info);
int PPCS_Close(int session);
int PPCS_ForceClose(int session);
int PPCS_Write(int session, std::uint8_t channel, const char* data, int size);
int PPCS_Read(int session, std::uint8_t channel, char* data, int* size, std::uint32_t timeoutMs);
int PPCS_Check_Buffer(int session, std::uint8_t channel, std::uint32_t* writeSize, std::uint32_t* readSize);

namespace ppcs {

// How long ConnectByServer waits for a session: ORVALIS_PPCS_CONNECT_TIMEOUT_MS
// when set (tests shorten it), else kDefaultConnectTimeout.
constexpr auto kDefaultConnectTimeout = std::chrono::milliseconds(10000);
std::chrono::milliseconds ConnectTimeout();

// How long a handle closed on this side answers -14 before it is forgotten (-11).
constexpr auto kClosedHandleLinger = std::chrono::milliseconds(1000);

// Sessions this side holds (open or closed and not yet forgotten); for tests.
int OpenSessionCount();

}  // namespace ppcs
