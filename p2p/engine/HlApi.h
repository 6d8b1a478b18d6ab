// The engine's API: plain functions on one process-wide engine. Results are
// ints: 0 and above is success (a session handle, a byte count or 0), the
// negative codes are named in HlResult.h.
#pragma once

#include <cstdint>

namespace hl {

struct HlCallbacks {
    // level 0 engine, 1 session; did is "" for engine lines.
    void (*log)(int level, const char* did, const char* line);
    void (*lanSearch)(const char* did, const char* ip, void* user);
    // A session's final status (handle, result code, the session's user value).
    void (*status)(int session, int status, void* user);
    void (*data)(int session, int channel, const void* data, int size, void* user);
    void (*stats)(int session, int bandwidth, int value, void* user);
    void* reserved;
    void* user;
};

#pragma pack(push, 1)
struct HlSessionInfo {
    std::int32_t socket;  // 0
    char remoteIp[20];    // 4
    char lanIp[20];       // 24
    char zero1[24];       // 44
    char did[24];         // 68
    std::uint8_t zero2;   // 92
    std::uint8_t path;    // 93: 1 LAN, 2 P2P, 3..6 relays
    std::uint8_t zero3[2];
};
#pragma pack(pop)
static_assert(sizeof(HlSessionInfo) == 96, "HlSessionInfo is 96 bytes");

int HlGetAPIVersion();
int HlSetCallbacks(const HlCallbacks* callbacks);
int HlInitialize(const char* initString);
int HlDeInitialize();
int HlConnect(const char* did, int mode);
int HlConnectByServer(const char* did, int mode, const char* initString);
int HlConnectWithPayload(const char* did, int mode, const char* initString, const void* payload, int size, void* user);
int HlConnectBreak();
int HlCheck(int session, HlSessionInfo* info);
int HlClose(int session);
int HlForceClose(int session);
int HlWrite(int session, std::uint8_t channel, const void* data, int size);
int HlRead(int session, int channel, void* buffer, int* size, int timeoutMs);
// readSize: complete unread bytes; writeSize: queued and unacknowledged bytes.
int HlCheckBuffer(int session, int channel, std::uint32_t* readSize, std::uint32_t* writeSize);

// Push mode, an engine option that the product never turns on: each
// connected session's delivery thread hands complete messages to the data
// callback (from 500 ms after the connection), HlRead refuses with -110, and
// a connection is reported through the status callback. Initialisation turns
// it off. Set it before the first connect: a session keeps the delivery it
// was connected with. -1 before HlInitialize.
int HlSetPushMode(bool on);

// The engine's port for the LAN probe (after HlInitialize), for tests and logs.
int HlEnginePort();

}  // namespace hl
