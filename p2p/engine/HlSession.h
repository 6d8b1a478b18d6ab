// Engine internals shared by HlEngine.cpp (API, registry, threads, teardown),
// HlConnect.cpp (dispatcher, connect steps, reports) and HlRelay.cpp (relays,
// TCP threads, session sockets). Not part of the API.
//
// Locks (always taken in this order, never the other way round):
//   1. Engine::lock (recursive: the status callback runs under it and may call
//      back into the API) - the session list, device records, handle counter.
//   2. Session::mu - everything of one session that is not atomic: its
//      sockets, peer, connect state and channel core.
//   3. leaf locks: Engine::cbMu (the callback record, never held while calling
//      out), Engine::lanMu (this host's addresses), Engine::rngMu.
// No thread is ever joined with the engine lock held: a session's threads
// (sender, delivery, TCP relay and query) call user callbacks that may call
// the API, which takes it. The teardown stops them under the lock and waits
// for them after letting it go.
#pragma once

#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlChannelCore.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlLogLimit.h"
#include "p2p/engine/HlNet.h"
#include "p2p/engine/HlResult.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace hl::detail {

constexpr int kMaxSessions = 800;  // handles 1..800
constexpr int kMaxMode = 6;
constexpr std::size_t kMaxPayload = 1024;
constexpr auto kHousekeepingPeriod = 20ms;
constexpr auto kConnectWaitPoll = 20ms;
constexpr auto kConnectWait = 30000ms;
constexpr auto kShortConnectWait = 10000ms;
constexpr auto kTeardownDelay = 1000ms;
constexpr auto kStepPeriod = 500ms;
constexpr auto kAlivePeriod = 1000ms;
constexpr auto kAliveAfterData = 2000ms;
constexpr auto kAliveAfterTcpFrame = 10000ms;
constexpr int kAliveLimit = 10;  // unanswered alive probes
constexpr auto kStatsPeriod = 1000ms;
constexpr auto kRelayKeepAlivePeriod = 3000ms;
constexpr auto kDirectRetryAfter = 15000ms;
constexpr auto kClosePoll = 15ms;
// The longest a graceful close waits for the peer to take the data written
// (a peer that answers alive probes but blocks the channel never does); then
// the session ends as by a forced close. Scaled by ORVALIS_TIME_SCALE.
constexpr auto kCloseDrainLimit = std::chrono::milliseconds(10000);
constexpr auto kReceivePollLimit = 1000ms;
constexpr auto kStartSettle = 500ms;  // lets the LAN probe come back before the first connect
constexpr std::uint16_t kEnginePorts[] = {65529, 65532};
constexpr int kBindAttempts = 20;
constexpr int kSessionBindAttempts = 31;
constexpr std::uint16_t kDeviceLanPorts[] = {65530, 65531};
constexpr std::uint16_t kServerUdpPort = 65200;
constexpr std::uint16_t kServerTcpPort = 65527;
constexpr std::uint16_t kRelayUdpPort = 65000;
constexpr std::uint16_t kRelayTcpPort = 65526;
constexpr std::size_t kReceiveBuffer = 1150;
constexpr int kLanSearchRounds = 3;
constexpr auto kRecentCloseWindow = 10000ms;
constexpr auto kPushDeliveryDelay = 500ms;
constexpr std::size_t kMaxResolvers = 10;
constexpr std::size_t kMinDnsNamesText = 10;  // a shorter names text is not queried
constexpr std::size_t kMinDnsName = 3;        // nor is a shorter name
constexpr std::uint16_t kDnsPort = 53;
constexpr std::size_t kMaxCandidates = 15;
constexpr int kPunchSpread = 15;  // ports either side of a candidate
constexpr int kQueryLimit = 15, kQueryLimitQuiet = 5, kRelayRequestLimit = 4;
constexpr int kConfirmLimitFirst = 6, kConfirmLimit = 10;
constexpr int kRelayStepLimit = 4;  // port requests, relay punches, relay-list requests
constexpr int kLanKnocks = 6;
constexpr auto kLanKnockPeriod = 1000ms;
constexpr auto kRelayDecisionDelay = 1000ms;
constexpr auto kRequest47Delay = 400ms;
constexpr auto kNextRelayPause = 200ms;
constexpr auto kTcpConnectLimit = 2000ms;    // TCP query connect; TCP relay before login (old peers)
constexpr auto kTcpRelayLimitLong = 5000ms;  // relay deadline for newer peers
constexpr auto kTcpQueryReplyLimit = 5000ms;
constexpr auto kTcpRelayWaitExtension = 7000ms;
constexpr auto kTcpSlice = 50ms;  // TCP threads look at their stop flag this often
constexpr int kTcpQueryRounds = 11;
constexpr std::uint16_t kTcpFrameLimit = 1500;  // lengths from here to 0xFFFD end a TCP relay
constexpr std::uint16_t kTcpAskAlive = 0, kTcpFragLimit = 0xFFFE, kTcpAliveAnswer = 0xFFFF;
constexpr std::uint32_t kVerTcpNextRelay = 20250108;
constexpr std::uint32_t kVerLongRelayBeforeLogin = 20250207;
constexpr std::uint32_t kVerLongRelayAfterLogin = 20240617;
constexpr std::uint32_t kVerRelayKeepAliveFrom = 20250316;

enum SessionState { kStateFinished = 1, kStateClosing = 2, kStateRegistered = 4, kStateActive = 5 };

// The 16 statistics bytes of the connect report, with the named fields of
// their bit layout. Counters stop at their field's largest value.
struct ConnectStats {
    std::array<std::uint8_t, 16> b{};
    int Get(int byte, int shift, int bits) const { return (b[std::size_t(byte)] >> shift) & ((1 << bits) - 1); }
    void Set(int byte, int shift, int bits, int value)
    {
        const int mask = ((1 << bits) - 1) << shift;
        b[std::size_t(byte)] = std::uint8_t((b[std::size_t(byte)] & ~mask) | ((value << shift) & mask));
    }
    void Count(int byte, int shift, int bits)
    {
        const int v = Get(byte, shift, bits);
        if (v < (1 << bits) - 1)
            Set(byte, shift, bits, v + 1);
    }
    // per relay entry 0..3
    void CountGport(int r)
    {
        if (r < 4)
            Count(2 * r, 0, 4);
    }
    void CountCport(int r)
    {
        if (r < 4)
            Count(2 * r, 4, 4);
    }
    void CountTalive(int r)
    {
        if (r < 4)
            Count(2 * r + 1, 0, 4);
    }
    void MarkRelay(int r, int bit)
    {
        if (r < 4)
            b[std::size_t(2 * r + 1)] |= std::uint8_t(1 << bit);
    }  // 4 uport .. 7 istconn
    int RelayFlag(int r, int bit) const { return r < 4 ? (b[std::size_t(2 * r + 1)] >> bit) & 1 : 0; }
    int Gport(int r) const { return r < 4 ? Get(2 * r, 0, 4) : 0; }
    int Cport(int r) const { return r < 4 ? Get(2 * r, 4, 4) : 0; }
    int Talive(int r) const { return r < 4 ? Get(2 * r + 1, 0, 4) : 0; }
};
constexpr int kUport = 4, kTconn = 5, kTlogin = 6, kIstconn = 7;

// A TCP connection of a session (relay or query). The thread that works on it
// and the session share it; the descriptor is closed when the last holder lets
// go, so nobody ever polls a number that was closed and reused. Closing it
// early means shutdown(), which wakes the thread.
struct TcpLink {
    std::atomic<int> fd{-1};
    Waker waker;  // new output, or stop
    std::atomic<bool> stop{false};
    Bytes out;          // -- session lock: frames not yet written
    bool dead = false;  // -- session lock: no more writes
    ~TcpLink();
    void Shutdown();
};
using TcpLinkPtr = std::shared_ptr<TcpLink>;

struct Candidate {
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;
};

struct PunchAddress {
    sockaddr_in addr{};
    int sock = 0;
};

struct Session : std::enable_shared_from_this<Session> {
    std::mutex mu;
    std::condition_variable readCv;  // readers wait here, with mu
    std::condition_variable sendCv;  // the sender thread waits here, with mu

    // -- set before registration, immutable afterwards
    std::string did;
    std::uint32_t prefix = 0, number = 0;
    int das = 0;
    Key16 identKey{}, channelKey{}, identBlock{};
    std::uint32_t aid = 0, nonce = 0;
    void* user = nullptr;
    bool async = false;
    Bytes payload;
    std::string dnsNames;  // kept only when its names are queried
    int serverCount = 0;   // from the init string
    std::uint8_t serverMask = 1, expectedPairs = 0;

    // -- engine lock
    int handle = -1;

    // -- atomic, read anywhere
    std::atomic<int> state{kStateRegistered};
    std::atomic<int> result{0};
    std::atomic<int> path{0};
    std::atomic<bool> connected{false}, closedByApi{false}, tornDown{false}, failureReported{false},
        endingWithEngine{false};

    // -- session lock from here on
    int mode = 0;                                  // requested connect mode 0..6 (the registry may raise it to 6 first)
    std::array<std::string, kMaxServers> servers;  // a DNS answer fills a slot once
    std::array<bool, kMaxServers> serverResolved{};
    Millis connectStart{0}, teardownAt{0}, waitMark{0};
    bool shortWait = false;
    int sock[2] = {-1, -1};
    std::uint16_t firstPort = 0;
    std::vector<int> retired;  // sockets for the receive thread to close
    int sockSel = 0;
    sockaddr_in peer{};
    std::string peerIp, peerLanIp;
    std::uint32_t peerVersion = 0, platformVersion = 0, relayVersion = 0;
    std::uint16_t fragLimit = kDefaultFragmentSize;
    bool sizeSeen = false;
    std::uint16_t deviceLanPort = 0;
    int aliveCount = 0;
    bool aliveProbing = false;
    LogLimiter dropLog;  // the lines for datagrams the dispatcher refuses
    Millis nextAlive{0}, lastAliveSent{0}, nextStats{0}, nextKeepAlive{0};

    // connect steps (flags, counters, shared timers)
    bool loginStep = false, loginSent = false, lanSearch = false, deviceQuery = false, req46 = false, req47 = false,
         relayDecision = false, punchConfirm = false, relayListStep = false, portRequest = false, serverPunch = false,
         lanKnock = false;
    int loginCounter = 0, lanRounds = 0, queryCounter = 0, confirmCount = 0, relayListCount = 0, portAttempts = 0,
        knockCount = 0, stepRetry = 0;
    Millis loginTimer{0}, lanTimer{0}, queryTimer{0}, confirmTimer{0}, relayListTimer{0}, portTimer{0};
    bool confirmRelayForm = false;

    // answers of the servers
    std::uint8_t offlineMask = 0, queryAnsweredMask = 0, deviceOnlineMask = 0, relayOfferedMask = 0, answeredPairs = 0;
    int chosenServer = 0;
    std::array<std::uint16_t, 3> reportedPorts{};
    bool threeDistinctPorts = false;
    std::array<std::uint8_t, 3> relayTally{};
    int relayAnswerCount = 0;
    std::vector<Candidate> candidates;
    std::vector<std::array<std::uint8_t, 4>> punchedIps;  // every address a punch went to
    PunchAddress punchAddr[2];
    int pendingRelayPath = 0;
    bool lanRequestSent = false, relayOffered = false, relayListReceived = false, relayConnectStarted = false,
         punchAllowed = false, punchAnswered = false, relayChosen = false, queryAnswered = false,
         tcpRelayPreferred = false, requestKind = false, relayFallback = false, relayListWanted = false,
         addressAnswered = false;
    std::uint64_t loginValue = 0;

    // relays
    std::vector<RelayEntry> relays;
    int relayIndex = 0;
    std::uint16_t relayPort = 0;
    std::uint32_t relayOpaque = 0;
    bool nextRelayPending = false;
    Millis nextRelayAt{0};

    // TCP relay: the link carrying the channels (while tcpRelayFlag) or the one
    // being tried; tcpOpen until the session step gave up on it
    TcpLinkPtr tcpLink;
    bool tcpOpen = false, tcpRelayFlag = false, tcpConnected = false, tcpRelayRunning = false,
         tcpRelayAbandoned = false;
    Millis relayDeadline{0};
    // TCP query: the open connections to the servers
    std::array<TcpLinkPtr, kMaxServers> queryLinks;
    bool tcpQueryRunning = false, tcpQueryUsed = false;

    // direct-path retry
    bool directRetry = false;
    int directRetries = 0;
    Millis directRetryAt{0};

    // statistics and the dump
    ConnectStats stats;
    int atm = 0, rtm = 0, ptm = 0;
    int resultByte = 0;
    bool dumped = false;

    std::optional<ChannelCore> core;
    std::thread sender;
    bool senderStop = false;
    std::thread delivery;              // push mode only
    bool pushStarted = false;          // delivery may hand out messages
    bool statusReportPending = false;  // a result to report through the status callback
    int statusReportCode = 0;          // what to report: the connected path, or the failure
    Millis pushStartAt{0};
    std::uint8_t readBreak = 0;
    bool wakeReaders = false;  // a message completed: the receive thread notifies readCv after the lock
    // While the receive thread handles a burst of this session's datagrams:
    // the channel layer's UDP datagrams (the acknowledgements) are gathered
    // here and sent together after the burst. Set and cleared under one hold
    // of the lock, so no other thread ever sees it set.
    DatagramBatch* outbox = nullptr;
    std::vector<std::thread> tcpThreads;  // relay and query threads; joined at teardown

    ~Session();
};
using SessionPtr = std::shared_ptr<Session>;

struct DeviceRecord {
    std::uint32_t number, prefix;
    bool recentClose = false;
    Millis closeTime{0};
};

struct Engine {
    std::recursive_mutex lock;
    std::mutex cbMu;
    HlCallbacks callbacks{};  // -- cbMu

    std::atomic<bool> initialized{false};
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};  // HlDeInitialize is still waiting for threads
    std::atomic<bool> connecting{false};
    std::atomic<bool> push{false};       // push delivery of complete messages
    std::vector<std::string> resolvers;  // -- set by HlInitialize before the threads start
    std::atomic<std::uint64_t> breakGeneration{0};

    // -- written by HlInitialize before the threads start, then read-only
    InitConfig cfg;
    std::uint32_t engineNonce = 0;
    int sock = -1;
    std::uint16_t port = 0;

    // -- engine lock
    std::list<SessionPtr> sessions;
    // The registered sessions by handle, so the API finds one without the
    // engine lock (which the housekeeping pass holds while it steps every
    // session). Written under the engine lock, then this leaf lock.
    std::mutex handlesMu;
    std::array<SessionPtr, kMaxSessions + 1> byHandle;  // -- handlesMu
    std::list<DeviceRecord> devices;
    int nextHandle = 1;

    std::thread receiver, housekeeper;
    LogLimiter dropLog;  // -- receive thread: lines for datagrams refused at the engine socket
    Waker receiveWaker;
    std::mutex hkMu;
    std::condition_variable hkCv;  // wakes the housekeeping sleep at stop

    std::mutex waitMu;
    std::condition_variable waitCv;  // connect waits: a result or a break

    std::mutex lanMu;
    std::array<std::uint8_t, 4> lanIp{};                      // -- lanMu
    std::string lanIpText = "0.0.0.0";                        // -- lanMu
    std::vector<std::array<std::uint8_t, 4>> localAddresses;  // -- lanMu
    bool bindAddressChosen = false;                           // -- lanMu: sockets bind to lanIp
    int nextAddressIndex = 0;                                 // -- lanMu
    bool addressRotation = false;                             // -- lanMu

    std::mutex rngMu;
    std::mt19937_64 rng{std::random_device{}()};  // -- rngMu

    std::uint32_t Random(std::uint32_t base, std::uint32_t span)
    {
        std::lock_guard g(rngMu);
        return base + std::uint32_t(rng() % span);
    }
};

Engine& E();

// Set on every thread the engine starts: such a thread (in a user callback)
// may not stop the engine, which waits for it.
inline thread_local bool t_engineThread = false;

// --- logging (HlEngine.cpp) ---
void LogLine(int level, const std::string& did, const char* line);
[[gnu::format(printf, 3, 4)]] void HlLog(int level, const std::string& did, const char* format, ...);

// --- session helpers (HlEngine.cpp); session lock held unless said ---
void NotifyAll(Session& s);
void FailSession(Session& s, int code, Millis now);
void SendFromSocket(Session& s, int index, ByteView data, const sockaddr_in& to);
void SendToPeer(Session& s, ByteView data);  // on the path in use, nothing before a path exists
ChannelCore::SendFn CoreOut(Session& s);
void RetireSocket(Session& s, int index);  // the receive thread closes it
std::array<std::uint8_t, 4> LanAddress();
std::string LanAddressText();

// The channel object and its threads, for a session's first connected path.
void StartTransport(const SessionPtr& sp, Millis now);

// --- connect (HlConnect.cpp); session lock held ---
void Dispatch(const SessionPtr& sp, int sockIndex, std::uint8_t type, ByteView p, const sockaddr_in& from, Millis now);
void ActivateSession(Session& s, Millis now);  // state 4 -> 5 with its first steps
void SessionStep(Session& s, Millis now);
void ReportConnected(Session& s, Millis now);
// A failure of the connect: result, path and result byte, state 2, the dump.
void FailConnect(Session& s, int result, int path, int resultByte, const char* text, Millis now);
void DumpSession(Session& s, const char* text, Millis now);
void SetShortWait(Session& s, Millis now);
bool ServerAddress(const Session& s, int index, std::uint16_t port, sockaddr_in* out);
void SendServerRequest(Session& s, std::uint8_t type, int limit, Millis now);
void ResetConnectState(Session& s, Millis now);

// --- relays and sockets (HlRelay.cpp); session lock held unless said ---
void RequestRelayList(Session& s, Millis now);
void StartPortRequest(Session& s, Millis now);
void SendRelayPortRequest(Session& s, Millis now);
void SendRelayPunch(Session& s, Millis now);
void NextRelay(Session& s, bool afterUdpFailure, Millis now);
void StartTcpRelay(Session& s, Millis now);
void StartTcpQuery(Session& s, Millis now);
void TcpRelayTimeoutStep(Session& s, Millis now);
// Ends the TCP relay link (its thread closes the socket).
void DropTcpRelay(Session& s);
// 0, or -120 when no socket binds; sockets bind to the chosen LAN address when there is one.
int CreateSessionSockets(Session& s);
int RenewSecondSocket(Session& s);
// Frames a channel body for the TCP relay; writes what the socket takes now.
void TcpSendBody(Session& s, ByteView body);
void TcpSendRaw(Session& s, ByteView frame);
// The connect report on every open TCP query connection, which then closes.
void SendTcpConnectReports(Session& s, ByteView report);
// Teardown: stops the TCP links and joins the session's TCP threads (session lock not held).
void StopTcpThreads(Session& s);

// The readers of the TCP links' bytes, apart from the threads that connect
// them (the fuzz targets drive them over a socket pair).
struct TcpRelayEnd {
    int reason = 0;  // 1 receive failed, 2 a send failed, 3 the channel layer refused, 4 a length that ends it
    int lastLength = 0;
    int err = 0;
    bool connectedHere = false;  // the link became the session's path
};
// The frames of a TCP relay link after its login, until the link ends or the
// session lets it go (session lock not held).
TcpRelayEnd TcpRelayFrames(Session& s, const TcpLinkPtr& link, const RelayEntry& relay);
enum class QueryEnd { kNone, kAllOffline, kSessionMax, kNoRelay, kTcpRelay };
// What the answers of one round of the TCP query found so far.
struct TcpQueryRound {
    std::uint8_t allServers = 0;  // the servers asked
    std::uint8_t marked = 0;      // the servers that count as offline
    bool listThisRound = false, noRelay = false, wait = false;
    int repeats = 0;
    QueryEnd end = QueryEnd::kNone;
    bool relayStarted = false;
};
bool TcpQueryAnswer(Session& s, int index, ByteView answer, TcpQueryRound& r, Millis now);

}  // namespace hl::detail
