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
