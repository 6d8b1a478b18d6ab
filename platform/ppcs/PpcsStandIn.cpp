// The PPCS function set over the own P2P engine. Our handles (0, 1, 2, ...)
// map to engine sessions; a connect is the engine's blocking connect with a
// time-out of our own.
//
// Write only queues, as the SDK's: bytes the engine does not take at once
// (the peer holds a full channel unread, or the channel's backlog is over the
// engine's cap) wait in a queue of the session here, in order, and a flusher
// thread hands them on as soon as the engine takes them. Check_Buffer counts
// them with the engine's backlog.
//
// The engine is shared with the own-engine function table: Initialize takes
// a hold on it and DeInitialize lets go of that hold (p2p/engine/
// HlEngineHold.h), so the engine runs while either side needs it, whichever
// started first. DeInitialize ends only what belongs to this side: its
// sessions and its own pending connects.
//
// Locks: g_initMu serialises Initialize and DeInitialize and is taken
// before g_mu (and before the engine's hold lock). g_mu guards the handle
// map, the handle counter and the set of pending connects; it is a leaf: no
// engine call is made while it is held, so a Read blocked in the engine never
// holds it. A session's SendQueue::mu is held across the engine writes of
// that session (never together with g_mu); a PendingConnect's mu, g_flushMu
// and g_gateMu are leaves.
#include "platform/ppcs/PPCS_API.h"

#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlEngineHold.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlNet.h"
#include "p2p/engine/HlResult.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kStandInVersion = 0x04020100;  // 4.2.1.0 of our stand-in
constexpr int kEngineConnectMode = 0;                  // LAN search first, then the servers
constexpr int kChannels = 8;
constexpr int kMaxEngineSessions = 800;    // engine handles are 1..800
constexpr int kEngineMaxWrite = 0x200000;  // the engine's largest single write
// Write refuses (-15, remote buffer full) once a channel holds this much
// unsent, engine backlog and our queue together. The camera's tasks pause far
// below it (1 MiB on commands, 32 KiB on talk-back).
constexpr std::int64_t kWriteQueueLimit = 8 << 20;
constexpr auto kFlushPeriod = 5ms;

// The engine's answers for a channel that is full but alive.
bool IsChannelFull(int rc)
{
    return rc == hl::kHlQueueFull || rc == hl::kHlRemoteSiteBufferFull;
}

struct SendQueue {
    std::mutex mu;  // held across the engine writes of the session, so bytes keep their order
    std::deque<std::vector<char>> pending[kChannels];  // -- mu
    std::int64_t pendingBytes[kChannels] = {};         // -- mu
    std::atomic<std::int64_t> total{0};                // bytes waiting on all channels
};

struct Entry {
    int hl = -1;  // the engine's session handle
    Clock::time_point connectedAt;
    bool closedHere = false;  // ForceClose/Close ran
    Clock::time_point closedAt;
    int deadCode = 0;  // first close code the engine reported (sticky)
    std::shared_ptr<SendQueue> queue = std::make_shared<SendQueue>();
};

std::mutex g_initMu;  // serialises Initialize and DeInitialize; taken before g_mu
std::mutex g_mu;
std::map<int, Entry> g_sessions;  // -- g_mu
int g_nextHandle = 0;             // -- g_mu
std::string g_initString;         // -- g_mu
std::atomic<bool> g_initialized{false};

bool IsCloseCode(int rc)
{
    return rc == hl::kHlInvalidSessionHandle || rc == hl::kHlSessionClosedRemote || rc == hl::kHlSessionClosedTimeout ||
           rc == hl::kHlSessionClosedCalled;
}

// Forgets handles closed on this side once their linger is over.
void DropLingeringLocked(Clock::time_point now)
{
    for (auto it = g_sessions.begin(); it != g_sessions.end();) {
        if (it->second.closedHere && now - it->second.closedAt >= ppcs::kClosedHandleLinger)
            it = g_sessions.erase(it);
        else
            ++it;
    }
}

// The engine handle of a usable session, or the code to answer with.
int Resolve(int session, int& hlHandle, std::shared_ptr<SendQueue>* queue = nullptr)
{
    std::lock_guard g(g_mu);
    if (!g_initialized)
        return hl::kHlNotInitialized;
    auto it = g_sessions.find(session);
    if (it == g_sessions.end())
        return hl::kHlInvalidSessionHandle;
    Entry& e = it->second;
    if (e.closedHere) {
        if (Clock::now() - e.closedAt >= ppcs::kClosedHandleLinger) {
            g_sessions.erase(it);
            return hl::kHlInvalidSessionHandle;
        }
        return hl::kHlSessionClosedCalled;
    }
    hlHandle = e.hl;
    if (queue)
        *queue = e.queue;
    return e.deadCode;
}

// Remembers the first close code of a session, so that a dead handle keeps
// answering the same way and is never forwarded to a reused engine handle.
int NoteResult(int session, int rc)
{
    if (!IsCloseCode(rc))
        return rc;
    std::lock_guard g(g_mu);
    auto it = g_sessions.find(session);
    if (it != g_sessions.end() && !it->second.closedHere && it->second.deadCode == 0)
        it->second.deadCode = rc;
    return rc;
}

void DropQueueLocked(SendQueue& q)
{
    for (int c = 0; c < kChannels; ++c) {
        q.pending[c].clear();
        q.pendingBytes[c] = 0;
    }
    q.total = 0;
}

// Hands waiting bytes to the engine while it takes them. q.mu is held.
void FlushLocked(int session, int hlHandle, SendQueue& q)
{
    if (q.total.load() == 0)
        return;
    for (int c = 0; c < kChannels; ++c) {
        auto& chunks = q.pending[c];
        while (!chunks.empty()) {
            const std::vector<char>& chunk = chunks.front();
            const int size = int(chunk.size());
            const int rc = hl::HlWrite(hlHandle, std::uint8_t(c), chunk.data(), size);
            if (rc == size) {
                q.pendingBytes[c] -= size;
                q.total -= size;
                chunks.pop_front();
                continue;
            }
            if (IsChannelFull(rc))
                break;  // later
            // The session is gone: what waited goes with it.
            NoteResult(session, rc);
            DropQueueLocked(q);
            return;
        }
    }
}

std::mutex g_flushMu;  // leaf
std::condition_variable g_flushCv;
std::thread g_flusher;           // -- g_flushMu
bool g_flusherRunning = false;   // -- g_flushMu
bool g_flushStop = false;        // -- g_flushMu
std::uint64_t g_flushWakes = 0;  // -- g_flushMu: counts the writes that queued bytes

// One pass over the sessions with waiting bytes; true when some still wait.
bool FlushAll()
{
    struct Item {
        int session;
        int hl;
        std::shared_ptr<SendQueue> queue;
    };
    std::vector<Item> items;
    {
        std::lock_guard g(g_mu);
        for (auto& [handle, e] : g_sessions)
            if (!e.closedHere && e.deadCode == 0 && e.queue->total.load() > 0)
                items.push_back({handle, e.hl, e.queue});
    }
    bool waiting = false;
    for (Item& item : items) {
        std::lock_guard q(item.queue->mu);
        FlushLocked(item.session, item.hl, *item.queue);
        waiting = waiting || item.queue->total.load() > 0;
    }
    return waiting;
}

// Runs while bytes wait; ends when none do, and is started again by the next
// write that queues.
void FlusherLoop()
{
    for (;;) {
        std::uint64_t wakes;
        {
            std::lock_guard lk(g_flushMu);
            wakes = g_flushWakes;
        }
        const bool waiting = FlushAll();
        std::unique_lock lk(g_flushMu);
        if (g_flushStop || (!waiting && wakes == g_flushWakes)) {
            g_flusherRunning = false;
            return;
        }
        g_flushCv.wait_for(lk, kFlushPeriod, [] { return g_flushStop; });
    }
}

void WakeFlusher()
{
    std::lock_guard lk(g_flushMu);
    ++g_flushWakes;
    if (g_flushStop)
        return;
    if (g_flusherRunning) {
        g_flushCv.notify_all();
        return;
    }
    if (g_flusher.joinable())
        g_flusher.join();  // it has left its loop already
    g_flusherRunning = true;
    g_flusher = std::thread(FlusherLoop);
}

void StopFlusher()
{
    std::thread t;
    {
        std::lock_guard lk(g_flushMu);
        g_flushStop = true;
        g_flushCv.notify_all();
        t = std::move(g_flusher);
    }
    if (t.joinable())
        t.join();
    std::lock_guard lk(g_flushMu);
    g_flusherRunning = false;
    g_flushStop = false;
}

int MapConnectFailure(int rc)
{
    switch (rc) {
    case hl::kHlInvalidInitString: return hl::kHlInvalidParameter;
    case hl::kHlSocketError:
    case hl::kHlSessionSocketFailed: return hl::kHlUdpPortBindFailed;
    case hl::kHlSessionMaxExceeded: return hl::kHlMaxSession;
    default: return rc;
    }
}

void PutSockaddr(std::uint8_t out[16], const char* ipText, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (ipText && inet_pton(AF_INET, ipText, &a.sin_addr) != 1)
        a.sin_addr.s_addr = 0;
    static_assert(sizeof a == 16);
    std::memcpy(out, &a, 16);
}

struct PendingConnect {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;       // -- mu: the engine's connect returned
    bool fired = false;      // -- mu: the time-out closed the attempt
    bool abandoned = false;  // -- mu: DeInitialize ended this side while the connect ran
    int hl = 0;              // -- mu: the engine session of this connect, once seen
};

// The connects of this side that have not returned yet, so that
// DeInitialize can end them without the engine's process-wide break (which
// would also end the own-engine table's connects).
std::set<std::shared_ptr<PendingConnect>> g_pending;  // -- g_mu

// An engine session as HlCheck shows it: handle and socket, so that a handle
// taken again by a later session is not mistaken for the earlier one.
struct EngineSession {
    int hl;
    int socket;
    bool operator<(const EngineSession& o) const { return hl != o.hl ? hl < o.hl : socket < o.socket; }
};

std::set<EngineSession> EngineSessionsOf(const std::string& did)
{
    std::set<EngineSession> found;
    for (int h = 1; h <= kMaxEngineSessions; ++h) {
        hl::HlSessionInfo info{};
        if (hl::HlCheck(h, &info) != 0)
            continue;
        info.did[sizeof info.did - 1] = 0;
        if (did == info.did)
            found.insert({h, info.socket});
    }
    return found;
}

// Connects to one device ID register their engine sessions one at a time:
// the session of that ID that appears while a connect holds the gate is that
// connect's own. The engine does not name the session of a pending connect,
// and the time-out must close exactly that one (another object may be
// connecting to the same camera, e.g. while the camera is being added).
std::mutex g_gateMu;  // leaf
std::condition_variable g_gateCv;
std::set<std::string> g_registering;  // -- g_gateMu: device IDs whose connect is registering

class ConnectGate {
public:
    explicit ConnectGate(std::string did) : m_did(std::move(did))
    {
        std::unique_lock lk(g_gateMu);
        g_gateCv.wait(lk, [&] { return !g_registering.count(m_did); });
        g_registering.insert(m_did);
    }
    ~ConnectGate() { Release(); }
    ConnectGate(const ConnectGate&) = delete;
    ConnectGate& operator=(const ConnectGate&) = delete;
    void Release()
    {
        if (!m_held.exchange(false))
            return;
        std::lock_guard lk(g_gateMu);
        g_registering.erase(m_did);
        g_gateCv.notify_all();
    }

private:
    std::string m_did;
    std::atomic<bool> m_held{true};
};

// Force-closes the engine session of a connect that is still waiting: only
// that session, and only while it is not up.
void ForceClosePendingConnect(int hlHandle, const std::string& did)
{
    hl::HlSessionInfo info{};
    if (hl::HlCheck(hlHandle, &info) != 0 || info.path != 0)
        return;
    info.did[sizeof info.did - 1] = 0;
    if (did == info.did)
        hl::HlForceClose(hlHandle);
}

int FillNetInfo(PpcsNetInfo* info, const char* serverString)
{
    if (!info)
        return hl::kHlInvalidParameter;
    if (!g_initialized)
        return hl::kHlNotInitialized;
    std::memset(info, 0, sizeof *info);
    hl::InitConfig cfg;
    const bool parsed = serverString && hl::ParseInitString(serverString, cfg) == 0;
    // This build reaches devices on the LAN only: no server is asked, so
    // "internet" and "server hello" stay 0. Addresses in the string need no
    // name resolution.
    info->hostResolved = parsed && !cfg.servers.empty() ? 1 : 0;
    std::string lan = "0.0.0.0";
    for (const auto& a : hl::LocalIpv4Addresses()) {
        if (a[0] == 127)
            continue;
        lan = hl::IpText(hl::MakeAddr(a, 0));
        break;
    }
    std::snprintf(info->lanIp, sizeof info->lanIp, "%s", lan.c_str());
    std::snprintf(info->wanIp, sizeof info->wanIp, "%s", "0.0.0.0");
    return 0;
}

}  // namespace

namespace ppcs {

std::chrono::milliseconds ConnectTimeout()
{
    const char* env = std::getenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS");
    if (env && *env) {
        char* end = nullptr;
        long ms = std::strtol(env, &end, 10);
        if (end && !*end && ms > 0 && ms <= 600000)
            return std::chrono::milliseconds(ms);
    }
    return kDefaultConnectTimeout;
}

int OpenSessionCount()
{
    std::lock_guard g(g_mu);
    DropLingeringLocked(Clock::now());
    return int(g_sessions.size());
}

}  // namespace ppcs

std::uint32_t PPCS_GetAPIVersion()
{
    return kStandInVersion;
}

int PPCS_Initialize(const char* initString)
{
    if (!initString)
        return hl::kHlInvalidParameter;
    std::lock_guard init(g_initMu);
    if (g_initialized)
        return hl::kHlAlreadyInitialized;
    hl::InitConfig cfg;
    if (hl::ParseInitString(initString, cfg) != 0)
        return hl::kHlInvalidParameter;
    // The engine is one per process: started here, or shared when the
    // own-engine table runs it already.
    if (int rc = hl::HlAcquireEngine(initString); rc != 0)
        return MapConnectFailure(rc);
    std::lock_guard g(g_mu);
    g_initString = initString;
    g_initialized = true;
    return 0;
}

int PPCS_DeInitialize()
{
    std::lock_guard init(g_initMu);
    std::map<int, Entry> sessions;
    std::set<std::shared_ptr<PendingConnect>> pending;
    {
        std::lock_guard g(g_mu);
        if (!g_initialized)
            return hl::kHlNotInitialized;
        g_initialized = false;
        sessions.swap(g_sessions);
        pending = g_pending;  // each connect takes itself out when it returns
    }
    // Our pending connects end, each by closing its own engine session (the
    // connect's watchdog does it, as at its time-out); the engine's break
    // would end the own-engine table's connects as well.
    for (const auto& p : pending) {
        {
            std::lock_guard lk(p->mu);
            p->abandoned = true;
        }
        p->cv.notify_all();
    }
    StopFlusher();
    for (auto& [handle, e] : sessions)
        if (!e.closedHere && e.deadCode == 0)
            hl::HlForceClose(e.hl);
    // The engine stops when the own-engine table does not hold it as well.
    return hl::HlReleaseEngine();
}

int PPCS_NetworkDetect(PpcsNetInfo* netInfo, std::uint16_t)
{
    std::string own;
    {
        std::lock_guard g(g_mu);
        own = g_initString;
    }
    return FillNetInfo(netInfo, own.c_str());
}

int PPCS_NetworkDetectByServer(PpcsNetInfo* netInfo, std::uint16_t, const char* serverString)
{
    return FillNetInfo(netInfo, serverString);
}

int PPCS_QueryDID(const char*, char*, int)
{
    return g_initialized ? int(hl::kHlInvalidParameter) : int(hl::kHlNotInitialized);
}

int PPCS_Share_Bandwidth(char)
{
    return g_initialized ? 0 : int(hl::kHlNotInitialized);
}

// The device side is not offered here: simulated cameras run the engine's
// device peer (HlDevicePeer).
int PPCS_Listen(const char*, std::uint32_t, std::uint16_t, char, const char*)
{
    return g_initialized ? int(hl::kHlInvalidParameter) : int(hl::kHlNotInitialized);
}

int PPCS_Listen_Break()
{
    return 0;
}

int PPCS_LoginStatus_Check(char* loginStatus)
{
    if (!g_initialized)
        return hl::kHlNotInitialized;
    if (!loginStatus)
        return hl::kHlInvalidParameter;
    *loginStatus = 0;  // no server login in this build
    return 0;
}

int PPCS_Connect(const char* did, std::uint8_t modeByte, std::uint16_t udpPort)
{
    std::string own;
    {
        std::lock_guard g(g_mu);
        own = g_initString;
    }
    return PPCS_ConnectByServer(did, modeByte, udpPort, own.c_str());
}

int PPCS_ConnectByServer(const char* did, std::uint8_t, std::uint16_t, const char* serverString)
{
    if (!g_initialized)
        return hl::kHlNotInitialized;
    if (!did || !*did)
        return hl::kHlInvalidId;
    std::string server;
    auto pending = std::make_shared<PendingConnect>();
    {
        std::lock_guard g(g_mu);
        if (!g_initialized)
            return hl::kHlNotInitialized;
        server = serverString && *serverString ? serverString : g_initString;
        g_pending.insert(pending);
    }
    struct Unlist {
        std::shared_ptr<PendingConnect> p;
        ~Unlist()
        {
            std::lock_guard g(g_mu);
            g_pending.erase(p);
        }
    } unlist{pending};
    auto isAbandoned = [&] {
        std::lock_guard lk(pending->mu);
        return pending->abandoned;
    };
    // The engine's own connect wait is long; ours ends at the configured
    // time-out by force-closing the pending session, which also lets the
    // engine start the next queued connect. The watchdog first finds that
    // session: the new one of this ID while the gate is held. DeInitialize
    // ends the connect the same way, at once.
    const std::string didText(did);
    auto gate = std::make_shared<ConnectGate>(didText);
    if (isAbandoned())
        return hl::kHlUserConnectBreak;  // DeInitialize ran while we waited at the gate
    const std::set<EngineSession> before = EngineSessionsOf(didText);
    const auto deadline = Clock::now() + ppcs::ConnectTimeout();
    std::thread watchdog([pending, gate, deadline, didText, before] {
        std::unique_lock lk(pending->mu);
        // A scan asks the engine about every handle: back off while the
        // session has not shown up. It registers within moments of the call,
        // or only once the engine starts a connect it had to queue behind
        // others; one that shows up after the deadline is closed at once,
        // else the connect would run on for the engine's own long wait.
        auto pause = 1ms;
        while (!pending->done && pending->hl == 0) {
            pending->cv.wait_for(lk, pause, [&] { return pending->done; });
            pause = std::min<std::chrono::milliseconds>(pause * 2, 8ms);
            if (pending->done)
                break;
            lk.unlock();
            for (const EngineSession& e : EngineSessionsOf(didText))
                if (!before.count(e)) {
                    lk.lock();
                    pending->hl = e.hl;
                    lk.unlock();
                    break;
                }
            lk.lock();
        }
        lk.unlock();
        gate->Release();
        lk.lock();
        if (pending->cv.wait_until(lk, deadline, [&] { return pending->done || pending->abandoned; }) && pending->done)
            return;
        pending->fired = !pending->abandoned;
        const int hlHandle = pending->hl;
        lk.unlock();
        if (hlHandle > 0)
            ForceClosePendingConnect(hlHandle, didText);
    });
    // The mode byte selects nothing here: every connect searches the LAN
    // first, then asks the servers.
    int rc = hl::HlConnectByServer(did, kEngineConnectMode, server.c_str());
    bool fired;
    bool abandoned;
    {
        std::lock_guard lk(pending->mu);
        pending->done = true;
        fired = pending->fired;
        abandoned = pending->abandoned;
    }
    pending->cv.notify_all();
    watchdog.join();
    gate->Release();

    if (abandoned) {
        // DeInitialize ran meanwhile: a session that came up anyway goes too.
        if (rc >= 0)
            hl::HlForceClose(rc);
        return hl::kHlUserConnectBreak;
    }
    if (rc >= 0) {
        std::unique_lock g(g_mu);
        if (!g_initialized) {
            g.unlock();
            hl::HlForceClose(rc);
            return hl::kHlNotInitialized;
        }
        DropLingeringLocked(Clock::now());
        int handle = g_nextHandle;
        g_nextHandle = g_nextHandle == INT_MAX ? 0 : g_nextHandle + 1;
        Entry e;
        e.hl = rc;
        e.connectedAt = Clock::now();
        g_sessions[handle] = e;
        return handle;
    }
    if (fired && (rc == hl::kHlSessionClosedCalled || rc == hl::kHlTimeOut))
        return hl::kHlTimeOut;
    return MapConnectFailure(rc);
}

int PPCS_Connect_Break()
{
    // Process-wide, as the SDK's: every pending connect of the engine ends
    // with -19; connects started afterwards are not affected.
    return g_initialized ? hl::HlConnectBreak() : 0;
}

int PPCS_Check(int session, PpcsSessionInfo* info)
{
    int hlHandle = -1;
    if (int rc = Resolve(session, hlHandle); rc != 0)
        return rc;
    if (!info)
        return hl::kHlInvalidParameter;
    // A session the peer ended still has an engine record: ask the channel
    // layer first, which reports the close code.
    if (int rc = hl::HlCheckBuffer(hlHandle, 0, nullptr, nullptr); rc < 0 && !IsChannelFull(rc))
        return NoteResult(session, rc);
    hl::HlSessionInfo hi{};
    if (int rc = hl::HlCheck(hlHandle, &hi); rc < 0)
        return NoteResult(session, rc);
    Clock::time_point connectedAt;
    {
        std::lock_guard g(g_mu);
        auto it = g_sessions.find(session);
        if (it == g_sessions.end())
            return hl::kHlInvalidSessionHandle;
        connectedAt = it->second.connectedAt;
    }
    PpcsSessionInfo out{};
    out.socket = hi.socket;
    hi.remoteIp[sizeof hi.remoteIp - 1] = 0;
    hi.lanIp[sizeof hi.lanIp - 1] = 0;
    PutSockaddr(out.remoteAddr, hi.remoteIp, 0);
    PutSockaddr(out.localAddr, hi.lanIp, 0);
    PutSockaddr(out.wanAddr, nullptr, 0);
    out.connectedSeconds = std::uint32_t(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - connectedAt).count());
    std::memcpy(out.did, hi.did, std::min(sizeof out.did, sizeof hi.did));
    out.did[sizeof out.did - 1] = 0;
    out.role = 0;
    // Engine paths: 1 LAN and 2 P2P are direct, 3..6 go through a relay.
    out.mode = hi.path >= 3 ? kPpcsModeRelay : kPpcsModeDirect;
    *info = out;
    return 0;
}

namespace {

int CloseSession(int session, bool graceful)
{
    int hlHandle = -1;
    std::shared_ptr<SendQueue> queue;
    {
        std::lock_guard g(g_mu);
        if (!g_initialized)
            return hl::kHlNotInitialized;
        auto it = g_sessions.find(session);
        if (it == g_sessions.end())
            return hl::kHlInvalidSessionHandle;
        Entry& e = it->second;
        if (e.closedHere) {
            if (Clock::now() - e.closedAt < ppcs::kClosedHandleLinger)
                return hl::kHlSessionClosedCalled;
            g_sessions.erase(it);
            return hl::kHlInvalidSessionHandle;
        }
        hlHandle = e.deadCode == 0 ? e.hl : -1;
        queue = e.queue;
        if (!graceful) {
            // Marked before the engine call, so that a reader woken by it
            // sees the handle closed on its next call.
            e.closedHere = true;
            e.closedAt = Clock::now();
        }
    }
    {
        // A graceful close hands on what the engine takes now; the rest of
        // the queue goes with the session.
        std::lock_guard q(queue->mu);
        if (graceful && hlHandle >= 0)
            FlushLocked(session, hlHandle, *queue);
        DropQueueLocked(*queue);
    }
    if (hlHandle >= 0) {
        if (graceful)
            hl::HlClose(hlHandle);
        hl::HlForceClose(hlHandle);
    }
    if (graceful) {
        std::lock_guard g(g_mu);
        auto it = g_sessions.find(session);
        if (it != g_sessions.end()) {
            it->second.closedHere = true;
            it->second.closedAt = Clock::now();
        }
    }
    return 0;
}

}  // namespace

int PPCS_Close(int session)
{
    return CloseSession(session, true);
}

int PPCS_ForceClose(int session)
{
    return CloseSession(session, false);
}

int PPCS_Write(int session, std::uint8_t channel, const char* data, int size)
{
    int hlHandle = -1;
    std::shared_ptr<SendQueue> queue;
    if (int rc = Resolve(session, hlHandle, &queue); rc != 0)
        return rc;
    if (channel >= kChannels || !data)
        return hl::kHlInvalidParameter;
    if (size < 1)
        return hl::kHlInvalidSize;
    if (size > kEngineMaxWrite)
        return hl::kHlSizeTooLarge;
    std::lock_guard q(queue->mu);
    FlushLocked(session, hlHandle, *queue);
    if (queue->pending[channel].empty()) {
        const int rc = hl::HlWrite(hlHandle, channel, data, size);
        if (!IsChannelFull(rc))
            return NoteResult(session, rc);
    }
    // The engine takes nothing more on this channel for now: the bytes wait
    // here, behind those already waiting.
    std::uint32_t backlog = 0;
    if (int rc = hl::HlCheckBuffer(hlHandle, channel, nullptr, &backlog); rc < 0 && !IsChannelFull(rc))
        return NoteResult(session, rc);
    if (std::int64_t(backlog) + queue->pendingBytes[channel] + size > kWriteQueueLimit)
        return hl::kHlRemoteSiteBufferFull;
    queue->pending[channel].emplace_back(data, data + size);
    queue->pendingBytes[channel] += size;
    queue->total += size;
    WakeFlusher();
    return size;
}

int PPCS_Read(int session, std::uint8_t channel, char* data, int* size, std::uint32_t timeoutMs)
{
    int hlHandle = -1;
    const int dead = Resolve(session, hlHandle);
    // A session the peer ended still hands out the bytes that arrived before
    // the end; the engine answers with the end's code once they are read.
    const bool drain = (dead == hl::kHlSessionClosedRemote || dead == hl::kHlSessionClosedTimeout) && hlHandle >= 0;
    if (dead != 0 && !drain) {
        if (size)
            *size = 0;
        return dead;
    }
    if (channel >= kChannels || !data || !size)
        return hl::kHlInvalidParameter;
    int rc = hl::HlRead(hlHandle, channel, data, size, int(std::min<std::uint32_t>(timeoutMs, INT_MAX)));
    if (drain && rc < 0 && rc != hl::kHlTimeOut) {
        *size = 0;
        return dead;  // nothing left (also once the engine let go of the session)
    }
    return NoteResult(session, rc);
}

int PPCS_Check_Buffer(int session, std::uint8_t channel, std::uint32_t* writeSize, std::uint32_t* readSize)
{
    int hlHandle = -1;
    std::shared_ptr<SendQueue> queue;
    if (int rc = Resolve(session, hlHandle, &queue); rc != 0)
        return rc;
    if (channel >= kChannels)
        return hl::kHlInvalidParameter;
    std::lock_guard q(queue->mu);
    FlushLocked(session, hlHandle, *queue);
    // The engine takes the read size first. A full channel (backlog over the
    // engine's cap, or the peer holding its limit unread) is a live session
    // with a large write size, not a failure: negative is for dead sessions.
    std::uint32_t w = 0, r = 0;
    int rc = hl::HlCheckBuffer(hlHandle, channel, &r, &w);
    if (rc < 0 && !IsChannelFull(rc))
        return NoteResult(session, rc);
    const std::int64_t unsent = std::int64_t(w) + queue->pendingBytes[channel];
    if (writeSize)
        *writeSize = std::uint32_t(std::min<std::int64_t>(unsent, UINT32_MAX));
    if (readSize)
        *readSize = r;
    return 0;
}

namespace {

// Stops the flusher before the globals it uses go at exit.
struct FlusherOwner {
    ~FlusherOwner() { StopFlusher(); }
} g_flusherOwner;

}  // namespace
