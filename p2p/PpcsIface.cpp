// The SDK half of the P2P function table, the choice of table by device ID,
// the built-in init-string table and the names of the shared result codes.
#include "p2p/P2PIface.h"

#include <util/base.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// SDK servers, in the engine's init-string format: documentation addresses
// until the servers exist. Four server groups: two that serve listed
// prefixes, two that serve every prefix (one is the built-in default).
constexpr const char* kPpcsGroup1 =
    "DAS-C2FBEECCEE6CFCB92101B2E1F619E18DBC820C4C0783D7433DF742C84F2BAF78E25E567736AA2997B88AF3635942D0E7"
    "E043FC76CDB2949E8BC0D88EF7A37BE83EFBA4A5976A539BE10F842CA08617CB16A4623B997623558B84A378D3A231001794"
    "FB9A59AF9CF3DE06EC5AF9A2939290AF8162CFB27E0A75E85FAFEEF9EBBABAC42694EB44EC572C04FF4FC20C96D63F14B6AE"
    "E1E9610ECFDCB6D0D14984F0";
constexpr const char* kPpcsGroup2 =
    "DAS-C2FBEECCEE6CFCB92101B2E1F619E18DEC0627E166BB783CF2FF932F08FDF60A4ACF6E1181439D27CD54CF02840769A1"
    "2E74180E6D7CD9178EC27408F192457704F536732C9AA2134F8F294407878E0E2C119D43091FCB64F49133DE283C2E6F4445"
    "E55CB871D1772B9EB0E6DD75A3C6EEC7BC9F0341CBAB8120FAA19A414D2F77D968CFAB26AD8B10CA682362CE54FE89576E37"
    "E88622EE47D4095FCF9461A3";
// PpcsBuiltInInitString falls back to this string, so it serves two callers: PpcsIface_Initialize
// starts the SDK with it, and LookupInitStringByPrefix returns it for an ID that matches no row.
constexpr const char* kPpcsDefault =
    "DAS-C2FBEECCEE6CFCB92101B2E1F619E18D60B095AA11D18F6B124018A1946A5151766F4CEF79C1AC9E7356BA80A39DBB1D";
// Served by a fourth group: the families with three-letter prefixes.
constexpr const char* kPpcsGroup3 =
    "DAS-C2FBEECCEE6CFCB92101B2E1F619E18D09899DD2A860083C0717217B8A4D5B228C6FC78E3196A0A3736E02C302208E31";
// The own engine's servers for its four families (the same string the
// own-engine table initialises the engine with).
constexpr const char* kHlFamilies =
    "DAS-FD0DD26BB7C3A35C7AEEA389E020D185EEFE98EAA672CD98C89075C190181756A55BA6CB0AA7B8026AAE57AF37654A2AF4"
    "8C48ADA26FCBA6142717A5BACD67DAAC51054A63148E677B85D442247D8E835B4A47B5038810732BB05620D7F9A820";
// JWHW devices are reached at a fixed LAN address.
constexpr const char* kJwhwAddress = "192.168.1.88:32100";

// First match wins; a 3-letter row also matches the longer prefixes that
// begin with it (VST before VSTA: VSTA devices get the VST row).
// One line per server group.
// clang-format off
constexpr PrefixInitStringRow kRows[kPrefixInitStringRows] = {
    {"JWTK", kHlFamilies}, {"JWGG", kHlFamilies}, {"TEGG", kHlFamilies}, {"TEST", kHlFamilies},
    {"JWHW", kJwhwAddress},
    {"VST", kPpcsGroup3}, {"PPC", kPpcsGroup3}, {"ELS", kPpcsGroup3},
    {"AAFA", kPpcsGroup1}, {"AAGB", kPpcsGroup1}, {"ABCD", kPpcsGroup1}, {"ACCQ", kPpcsGroup1},
    {"ADTA", kPpcsGroup1}, {"AJTA", kPpcsGroup1}, {"ALXP", kPpcsGroup1}, {"BAKF", kPpcsGroup1},
    {"BCCN", kPpcsGroup1}, {"CAMI", kPpcsGroup1}, {"CSXX", kPpcsGroup1}, {"DDAA", kPpcsGroup1},
    {"DGKA", kPpcsGroup1}, {"EEEB", kPpcsGroup1}, {"ETAA", kPpcsGroup1}, {"FAMA", kPpcsGroup1},
    {"FFFF", kPpcsGroup1}, {"GCAM", kPpcsGroup1}, {"HDCA", kPpcsGroup1}, {"HWCC", kPpcsGroup1},
    {"IOTE", kPpcsGroup1}, {"JJJJ", kPpcsGroup1}, {"KKKK", kPpcsGroup1}, {"LLLL", kPpcsGroup1},
    {"MMMM", kPpcsGroup1},
    {"NNNN", kPpcsGroup2}, {"OOOA", kPpcsGroup2}, {"PPPP", kPpcsGroup2}, {"QQQA", kPpcsGroup2},
    {"RRRR", kPpcsGroup2}, {"SSSS", kPpcsGroup2}, {"TTTT", kPpcsGroup2}, {"UUUU", kPpcsGroup2},
    {"VSTA", kPpcsGroup2}, {"WWWW", kPpcsGroup2}, {"XXXA", kPpcsGroup2}, {"YYYY", kPpcsGroup2},
    {"ZZZZ", kPpcsGroup2}, {"CGAG", kPpcsGroup2}, {"DGHA", kPpcsGroup2}, {"EYES", kPpcsGroup2},
    {"FTYC", kPpcsGroup2}, {"GKWA", kPpcsGroup2}, {"HXCA", kPpcsGroup2}, {"LAMA", kPpcsGroup2},
    {"MLOV", kPpcsGroup2}, {"NSAA", kPpcsGroup2}, {"PISA", kPpcsGroup2}, {"RTOS", kPpcsGroup2},
};
// clang-format on

std::atomic<bool> g_ppcsInitialized{false};  // set only on success
// Not simply the opposite of g_ppcsInitialized: both are false until the first successful start or
// the first stop, so a DeInitialize that comes before any Initialize still reaches the SDK once.
std::atomic<bool> g_ppcsDeInitialized{false};

// The format argument must be a string literal, because it is joined to the fixed text at compile
// time. The tag fills the first %s, so it must not be null; callers holding a possibly null ID
// pass an empty string instead.
#define PPCS_LOG(level, tag, format, ...) blog(level, "[P2PApi: '%s'] P2P " format, tag, ##__VA_ARGS__)

std::uint32_t PpcsIface_GetAPIVersion()
{
    return PPCS_GetAPIVersion();
}

// Once a start has succeeded, further calls return 0 without touching the SDK. A failed start
// leaves both flags as they were and hands the SDK's code to the caller, so the next call tries
// again.
int PpcsIface_Initialize()
{
    if (g_ppcsInitialized)
        return 0;
    int rc = PPCS_Initialize(PpcsBuiltInInitString());
    // Only 0 counts as started. Clearing the second flag here is what lets a later
    // PpcsIface_DeInitialize reach the SDK again after an earlier stop.
    if (rc == 0) {
        g_ppcsInitialized = true;
        g_ppcsDeInitialized = false;
    }
    return rc;
}

// The flags change before the SDK is called and whatever it answers. After a failing stop, a
// second DeInitialize therefore returns 0 without another attempt, while the next Initialize does
// go to the SDK.
int PpcsIface_DeInitialize()
{
    if (g_ppcsDeInitialized)
        return 0;
    g_ppcsDeInitialized = true;
    g_ppcsInitialized = false;
    return PPCS_DeInitialize();
}

// The table slot takes void* so that the shared table type does not name an SDK record. The caller
// must pass a PpcsNetInfo, since the cast checks nothing.
int PpcsIface_NetworkDetect(void* netInfo, std::uint16_t udpPort)
{
    return PPCS_NetworkDetect(static_cast<PpcsNetInfo*>(netInfo), udpPort);
}

int PpcsIface_NetworkDetectByServer(void* netInfo, std::uint16_t udpPort, const char* serverString)
{
    return PPCS_NetworkDetectByServer(static_cast<PpcsNetInfo*>(netInfo), udpPort, serverString);
}

// Connects through the SDK and, on a time-out only, probes the same servers to log what the
// network looked like. The probe runs before the return, so a timed-out connect takes that much
// longer for the caller.
int PpcsIface_ConnectByServer(const char* did, std::uint8_t modeByte, std::uint16_t udpPort, const char* serverString)
{
    int rc = PPCS_ConnectByServer(did, modeByte, udpPort, serverString);
    if (rc == P2P_TIME_OUT) {
        // Zeroed first, so that the log line prints defined values even when the detection fills
        // in nothing.
        PpcsNetInfo net{};
        int detect = PPCS_NetworkDetectByServer(&net, udpPort, serverString);
        // The %.16s precision stops each address after 16 characters even if no terminator was
        // found by then.
        PPCS_LOG(LOG_WARNING, did ? did : "",
                 "netInfo ret:%d internet:%d hostResolved:%d serverHello:%d natType:%d lan:%.16s wlan:%.16s", detect,
                 int(net.internet), int(net.hostResolved), int(net.serverHello), int(net.natType), net.lanIp,
                 net.wanIp);
    }
    // The connect's own result goes back, never the probe's, so the caller still sees
    // P2P_TIME_OUT.
    return rc;
}

// The info pointer must lead to room for a PpcsSessionInfo. A P2PSessionInfo serves for either
// table, as its static_assert guarantees the size.
int PpcsIface_Check(int session, void* info)
{
    return PPCS_Check(session, static_cast<PpcsSessionInfo*>(info));
}

// Gives the same scale as HlIface_CheckConnectMode: 1 for direct, 2 for relayed. 0 stands both for
// a failed check and for any other mode, so it does not tell a caller which of the two happened.
std::int16_t PpcsIface_CheckConnectMode(int session)
{
    PpcsSessionInfo info{};
    if (PPCS_Check(session, &info) != 0)
        return 0;
    switch (info.mode) {
    case kPpcsModeDirect: return 1;
    case kPpcsModeRelay: return 2;
    default: return 0;
    }
}

int PpcsIface_QueryDID(const char* name, char* did, int size)
{
    return PPCS_QueryDID(name, did, size);
}

int PpcsIface_ShareBandwidth(char on)
{
    return PPCS_Share_Bandwidth(on);
}

int PpcsIface_LoginStatusCheck(char* status)
{
    return PPCS_LoginStatus_Check(status);
}

// The four families of the own engine, compared over exactly four characters
// (a shorter ID stops at its end).
bool IsHlFamily(const char* did)
{
    // The comparison is case-sensitive. "JWTK123" matches on its first four characters, while
    // "JWT" fails because its terminator differs from the K. These families also head kRows with
    // the own engine's string, so a change here needs the matching change there.
    for (const char* family : {"JWTK", "JWGG", "TEGG", "TEST"})
        if (std::strncmp(did, family, 4) == 0)
            return true;
    return false;
}

}  // namespace

// The environment is read on every call, and an empty variable counts as unset. The result belongs
// to the environment or is a constant, so callers must not free it. A changed value reaches the
// SDK only at the next start that PpcsIface_Initialize really carries out.
const char* PpcsBuiltInInitString()
{
    const char* env = std::getenv("ORVALIS_PPCS_INIT_STRING");
    return env && *env ? env : kPpcsDefault;
}

// There is no end-marking row: walk the table by kPrefixInitStringRows.
const PrefixInitStringRow* PrefixInitStringTable()
{
    return kRows;
}

// The family test comes first, so a family ID gets the own engine whatever its digits.
const p2pIfaceVtable_V4* SelectP2PInterface(const char* did)
{
    if (!did)
        return &ppcsIfaceVtable;
    if (IsHlFamily(did))
        return &hlIfaceVtable;
    if (!*did)
        return &ppcsIfaceVtable;
    // Digits are counted anywhere in the ID, not as one run: "AB12-345678" has eight and selects
    // the own engine, while seven or nine leave the ID with the SDK.
    int digits = 0;
    for (const char* p = did; *p; ++p)
        if (*p >= '0' && *p <= '9')
            ++digits;
    if (digits == 8) {
        PPCS_LOG(LOG_INFO, did, "PPJW getNumberCount did:%s p2pIfaceVtable_V4", did);
        return &hlIfaceVtable;
    }
    return &ppcsIfaceVtable;
}

// Goes by prefix alone and takes the first matching row, so the order of kRows is part of the
// result.
const char* LookupInitStringByPrefix(const char* did)
{
    if (did) {
        for (const PrefixInitStringRow& row : kRows) {
            // Bounded by the array, because a prefix filling all eight bytes would have no
            // terminator.
            const std::size_t n = strnlen(row.prefix, sizeof row.prefix);
            // Comparing zero characters always reports a match, so without the n > 0 test a blank
            // row would catch every ID and return its null string. An ID shorter than the prefix
            // differs at its terminator and does not match.
            if (n > 0 && std::strncmp(did, row.prefix, n) == 0)
                return row.initString;
        }
    }
    return PpcsBuiltInInitString();
}

// The table must be the one whose Check filled the record, since its kind decides which union
// member is read. The value is the back end's raw byte, not the CheckConnectMode scale: an
// own-engine path of 2 stays 2 here but becomes 1 there.
int P2PSessionMode(const p2pIfaceVtable_V4& table, const P2PSessionInfo& info)
{
    return table.ifaceKind == kIfaceKindHl ? int(info.hl.path) : int(info.ppcs.mode);
}

// Connect calls return session handles from 0 up, so a handle such as 7 is named as success too.
const char* P2PResultName(int code)
{
    if (code >= 0)
        return "P2P_SUCCESSFUL";
    switch (code) {
    case P2P_NOT_INITIALIZED: return "P2P_NOT_INITIALIZED";
    case P2P_ALREADY_INITIALIZED: return "P2P_ALREADY_INITIALIZED";
    case P2P_TIME_OUT: return "P2P_TIME_OUT";
    case P2P_INVALID_ID: return "P2P_INVALID_ID";
    case P2P_INVALID_PARAMETER: return "P2P_INVALID_PARAMETER";
    case P2P_DEVICE_NOT_ONLINE: return "P2P_DEVICE_NOT_ONLINE";
    case P2P_INVALID_PREFIX: return "P2P_INVALID_PREFIX";
    case P2P_NO_RELAY_SERVER: return "P2P_NO_RELAY_SERVER";
    case P2P_INVALID_SESSION_HANDLE: return "P2P_INVALID_SESSION_HANDLE";
    case P2P_SESSION_CLOSED_REMOTE: return "P2P_SESSION_CLOSED_REMOTE";
    case P2P_SESSION_CLOSED_TIMEOUT: return "P2P_SESSION_CLOSED_TIMEOUT";
    case P2P_SESSION_CLOSED_CALLED: return "P2P_SESSION_CLOSED_CALLED";
    case P2P_REMOTE_BUFFER_FULL: return "P2P_REMOTE_BUFFER_FULL";
    case P2P_MAX_SESSION: return "P2P_MAX_SESSION";
    case P2P_UDP_PORT_BIND_FAILED: return "P2P_UDP_PORT_BIND_FAILED";
    case P2P_USER_CONNECT_BREAK: return "P2P_USER_CONNECT_BREAK";
    case P2P_SESSION_START_FAILED: return "P2P_SESSION_START_FAILED";
    case P2P_NO_MEMORY: return "P2P_NO_MEMORY";
    case P2P_INVALID_INIT_STRING: return "P2P_INVALID_INIT_STRING";
    case P2P_QUEUE_FULL: return "P2P_QUEUE_FULL";
    case P2P_INVALID_SIZE: return "P2P_INVALID_SIZE";
    case P2P_SIZE_TOO_LARGE: return "P2P_SIZE_TOO_LARGE";
    case P2P_SOCKET_ERROR: return "P2P_SOCKET_ERROR";
    case P2P_SESSION_MAX_EXCEED: return "P2P_SESSION_MAX_EXCEED";
    case P2P_SESSION_SOCKET_FAILED: return "P2P_SESSION_SOCKET_FAILED";
    // Also catches the gaps in the numbering, such as -7 and -9.
    default: return "P2P_UNKNOWN";
    }
}

// Covers the same codes as P2PResultName. Both switch on a plain int, so the compiler does not
// point out a missing case: a new code needs a line in each.
const char* P2PResultText(int code)
{
    if (code >= 0)
        return "success";
    switch (code) {
    case P2P_NOT_INITIALIZED: return "back end not initialised";
    case P2P_ALREADY_INITIALIZED: return "back end already initialised";
    case P2P_TIME_OUT: return "time-out";
    case P2P_INVALID_ID: return "invalid device ID";
    // The second half of the text is there because the own engine's table answers its unsupported
    // slots with this code.
    case P2P_INVALID_PARAMETER: return "invalid parameter or operation not offered";
    case P2P_DEVICE_NOT_ONLINE: return "device not online";
    case P2P_INVALID_PREFIX: return "device-ID prefix not served by the init string";
    case P2P_NO_RELAY_SERVER: return "no relay server";
    case P2P_INVALID_SESSION_HANDLE: return "no session with that handle";
    case P2P_SESSION_CLOSED_REMOTE: return "session closed by the peer";
    case P2P_SESSION_CLOSED_TIMEOUT: return "session closed: the peer stopped answering";
    case P2P_SESSION_CLOSED_CALLED: return "session closed on this side";
    case P2P_REMOTE_BUFFER_FULL: return "send buffer full";
    case P2P_MAX_SESSION: return "session table full";
    case P2P_UDP_PORT_BIND_FAILED: return "UDP port bind failed";
    case P2P_USER_CONNECT_BREAK: return "connect broken by the user";
    case P2P_SESSION_START_FAILED: return "session threads could not start";
    case P2P_NO_MEMORY: return "out of memory";
    case P2P_INVALID_INIT_STRING: return "invalid init string";
    case P2P_QUEUE_FULL: return "send queue full";
    case P2P_INVALID_SIZE: return "invalid size";
    case P2P_SIZE_TOO_LARGE: return "size too large";
    case P2P_SOCKET_ERROR: return "socket error";
    case P2P_SESSION_MAX_EXCEED: return "the servers refused the session";
    case P2P_SESSION_SOCKET_FAILED: return "no port for the session socket";
    default: return "unknown P2P error";
    }
}

// The entries are matched to the slots by position. Several neighbours share a signature, so
// swapping two of them, such as Initialize and DeInitialize, would still compile. SDK functions
// stand here directly where their signature fits the slot. The last slot, ConnectWithPayload, is
// null for this back end, so callers must test it before calling.
const p2pIfaceVtable_V4 ppcsIfaceVtable = {
    kIfaceKindPpcs,
    PpcsIface_GetAPIVersion,
    PpcsIface_Initialize,
    PpcsIface_DeInitialize,
    PpcsIface_NetworkDetect,
    PpcsIface_NetworkDetectByServer,
    PpcsIface_QueryDID,
    PpcsIface_ShareBandwidth,
    PPCS_Listen,
    PPCS_Listen_Break,
    PpcsIface_LoginStatusCheck,
    PPCS_Connect,
    PpcsIface_ConnectByServer,
    PPCS_Connect_Break,
    PpcsIface_Check,
    PPCS_Close,
    PPCS_ForceClose,
    PPCS_Write,
    PPCS_Read,
    PPCS_Check_Buffer,
    PpcsIface_CheckConnectMode,
    nullptr,
};
