// The own-engine half of the P2P function table: thin adapters over the Hl*
// API, the once-per-process initialisation and the layer's log lines.
#include "p2p/P2PIface.h"

#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlEngineHold.h"
#include "p2p/engine/HlResult.h"

#include <util/base.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Own-engine servers: documentation addresses until the servers exist; the
// prefixes JWTK, JWGG, TEGG and TEST.
constexpr const char* kBuiltInHlInitString =
    "DAS-FD0DD26BB7C3A35C7AEEA389E020D185EEFE98EAA672CD98C89075C190181756A55BA6CB0AA7B8026AAE57AF37654A2AF4"
    "8C48ADA26FCBA6142717A5BACD67DAAC51054A63148E677B85D442247D8E835B4A47B5038810732BB05620D7F9A820";

// The mode byte 'y' asks for no connection. It is answered with -5 rather
// than 0: 0 counts as a session handle for the callers, which would then
// treat the device as connected.
constexpr std::uint8_t kNoConnectModeByte = 'y';
constexpr int kNoConnectResult = hl::kHlInvalidParameter;

// The engine is shared with the PPCS function set: this table holds it
// once while initialised (HlEngineHold.h), whoever started it.
std::mutex g_hlInitMu;                       // serialises taking and letting go of the hold
std::atomic<bool> g_hlInitialized{false};    // set only on success; -- written under g_hlInitMu
std::atomic<bool> g_hlDeInitialized{false};  // -- written under g_hlInitMu

#define HL_LOG(level, tag, format, ...) blog(level, "[P2PApi: '%s'] P2P_HL " format, tag, ##__VA_ARGS__)

// The engine's own log lines (JSON texts, level 0 engine or 1 session) join
// the program's log at info level, under the device ID ("engine" for lines of
// no session). They may carry bytes a peer sent (names in server answers):
// control bytes become "\xNN", the rule of LogSafe (app/Log.h, which this
// library sits below), so that each engine line stays one line of the file.
std::string EngineLogText(const char* text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += char(byte);
        }
    }
    return out;
}

void EngineLogToBlog(int, const char* did, const char* line)
{
    const std::string tag = EngineLogText(did);
    HL_LOG(LOG_INFO, tag.empty() ? "engine" : tag.c_str(), "%s", EngineLogText(line).c_str());
}

void HlConnectStatus(int session, int status, void* user)
{
    hl_connect_func(session, status, user);
}

std::uint32_t HlIface_GetAPIVersion()
{
    return std::uint32_t(hl::HlGetAPIVersion());
}

int HlIface_Initialize()
{
    if (g_hlInitialized)
        return 0;
    std::lock_guard g(g_hlInitMu);
    if (g_hlInitialized)
        return 0;
    hl::HlCallbacks callbacks{};
    callbacks.log = EngineLogToBlog;
    callbacks.status = HlConnectStatus;
    int set = hl::HlSetCallbacks(&callbacks);
    // Started here, or shared when the PPCS function set started it.
    int rc = hl::HlAcquireEngine(HlBuiltInInitString());
    if (rc != 0)
        return rc;
    HL_LOG(LOG_INFO, "engine", "HLP2P_Initialize  result:%d result:%d", set, rc);
    g_hlInitialized = true;
    g_hlDeInitialized = false;
    return 0;
}

// Lets go of this table's hold: the engine stops only when the PPCS function
// set does not hold it too.
int HlIface_DeInitialize()
{
    if (g_hlDeInitialized)
        return 0;
    std::lock_guard g(g_hlInitMu);
    if (g_hlDeInitialized)
        return 0;
    if (!g_hlInitialized) {
        // Nothing held: never let go of the other table's hold.
        g_hlDeInitialized = true;
        return hl::kHlNotInitialized;
    }
    int rc = hl::HlReleaseEngine();
    if (rc == hl::kHlInvalidParameter)
        return rc;  // from an engine thread: the hold stays
    g_hlDeInitialized = true;
    g_hlInitialized = false;
    return rc;
}

int HlIface_NotSupported4(void*, std::uint16_t)
{
    return hl::kHlInvalidParameter;
}
int HlIface_NotSupported5(void*, std::uint16_t, const char*)
{
    return hl::kHlInvalidParameter;
}
int HlIface_NotSupported6(const char*, char*, int)
{
    return hl::kHlInvalidParameter;
}
int HlIface_NotSupported7(char)
{
    return hl::kHlInvalidParameter;
}
int HlIface_Listen(const char*, std::uint32_t, std::uint16_t, char, const char*)
{
    return hl::kHlInvalidParameter;
}
int HlIface_ListenBreak()
{
    return 0;
}
int HlIface_NotSupported10(char*)
{
    return hl::kHlInvalidParameter;
}

int HlIface_Connect(const char* did, std::uint8_t modeByte, std::uint16_t)
{
    if (modeByte == kNoConnectModeByte)
        return kNoConnectResult;
    int mode = MapConnectMode(modeByte);
    HL_LOG(LOG_DEBUG, did ? did : "", "clientId:%s mode:%d", did ? did : "", mode);
    return hl::HlConnect(did, mode);
}

int HlIface_ConnectByServer(const char* did, std::uint8_t modeByte, std::uint16_t, const char* initString)
{
    if (modeByte == kNoConnectModeByte)
        return kNoConnectResult;
    return hl::HlConnectByServer(did, MapConnectMode(modeByte), initString);
}

int HlIface_ConnectBreak()
{
    return hl::HlConnectBreak();
}

int HlIface_Check(int session, void* info)
{
    return hl::HlCheck(session, static_cast<hl::HlSessionInfo*>(info));
}

int HlIface_Write(int session, std::uint8_t channel, const char* data, int size)
{
    int rc = hl::HlWrite(session, channel, data, size);
    return rc == hl::kHlQueueFull ? hl::kHlRemoteSiteBufferFull : rc;
}

int HlIface_Read(int session, std::uint8_t channel, char* data, int* size, std::uint32_t timeoutMs)
{
    return hl::HlRead(session, channel, data, size, int(std::min<std::uint32_t>(timeoutMs, 0x7FFFFFFF)));
}

// The table passes the write size first; the engine takes the read size first.
int HlIface_CheckBuffer(int session, std::uint8_t channel, std::uint32_t* writeSize, std::uint32_t* readSize)
{
    return hl::HlCheckBuffer(session, channel, readSize, writeSize);
}

std::int16_t HlIface_CheckConnectMode(int session)
{
    hl::HlSessionInfo info{};
    int rc = hl::HlCheck(session, &info);
    HL_LOG(LOG_INFO, "engine", "CheckConnectMode_V4 result:%d", rc);
    HL_LOG(LOG_INFO, "engine", "CheckConnectMode_V4 sessionHandle:%d", session);
    if (rc != 0)
        return 0;
    HL_LOG(LOG_INFO, info.did, "CheckConnectMode_V4 session.bMode:%d", int(info.path));
    if (info.path == 1 || info.path == 2)
        return 1;
    return info.path == 0 ? 0 : 2;
}

int HlIface_ConnectWithPayload(const char* did, std::uint8_t modeByte, std::uint16_t, const char* initString,
                               const void*, void* user)
{
    if (modeByte == kNoConnectModeByte)
        return kNoConnectResult;
    return hl::HlConnectWithPayload(did, MapConnectMode(modeByte), initString, nullptr, 0, user);
}

}  // namespace

int MapConnectMode(std::uint8_t modeByte)
{
    switch (modeByte) {
    case 0x3F: return 1;
    case 0x7B: return 4;
    case 0x94: return 4;
    case 0x7E: return 0;
    case 0x95: return 3;
    default: return 5;
    }
}

const char* HlBuiltInInitString()
{
    const char* env = std::getenv("ORVALIS_HL_INIT_STRING");
    return env && *env ? env : kBuiltInHlInitString;
}

int hl_connect_func(int session, int status, void* user)
{
    HL_LOG(LOG_INFO, "engine", "hl_connect_func clientPtr:%ld(%p) session:%d status:%d",
           long(reinterpret_cast<std::intptr_t>(user)), user, session, status);
    return hl::HlForceClose(session);
}

const p2pIfaceVtable_V4 hlIfaceVtable = {
    kIfaceKindHl,
    HlIface_GetAPIVersion,
    HlIface_Initialize,
    HlIface_DeInitialize,
    HlIface_NotSupported4,
    HlIface_NotSupported5,
    HlIface_NotSupported6,
    HlIface_NotSupported7,
    HlIface_Listen,
    HlIface_ListenBreak,
    HlIface_NotSupported10,
    HlIface_Connect,
    HlIface_ConnectByServer,
    HlIface_ConnectBreak,
    HlIface_Check,
    hl::HlClose,
    hl::HlForceClose,
    HlIface_Write,
    HlIface_Read,
    HlIface_CheckBuffer,
    HlIface_CheckConnectMode,
    HlIface_ConnectWithPayload,
};
