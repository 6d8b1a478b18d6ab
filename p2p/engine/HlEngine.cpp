// The process-wide engine: its state, the API entry points, the session
// registry, the receive thread with the dispatcher, the housekeeping thread
// with the session steps, and one sender thread per connected session.
//
// Locks (always taken in this order, never the other way round):
//   1. Engine::lock (recursive: the status callback runs under it and may call
//      back into the API) - the session list, device records, handle counter.
//   2. Session::mu - everything of one session that is not atomic: its
//      sockets, peer, connect steps and channel core.
// Engine::cbMu guards only the callback record and is never held while
// calling out. Session sockets are closed only by the receive thread (or by
// the session's destructor), so a descriptor is never closed under a poll().
#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlChannelCore.h"
#include "p2p/engine/HlDns.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlNet.h"
#include "p2p/engine/HlRegistry.h"
#include "p2p/engine/HlResult.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

namespace hl {

namespace {

constexpr int kMaxSessions = 800;  // handles 1..800
constexpr int kMaxMode = 6;
constexpr std::size_t kMaxPayload = 1024;
constexpr auto kHousekeepingPeriod = 20ms;
constexpr auto kConnectWaitPoll = 20ms;
constexpr auto kConnectWait = 30000ms;
constexpr auto kTeardownDelay = 1000ms;
constexpr auto kStepPeriod = 500ms;
constexpr auto kAlivePeriod = 1000ms;
constexpr auto kAliveAfterData = 2000ms;
constexpr int kAliveLimit = 10;  // unanswered alive probes
constexpr auto kStatsPeriod = 1000ms;
constexpr auto kClosePoll = 15ms;
constexpr auto kReceivePollLimit = 1000ms;
constexpr auto kStartSettle = 500ms;  // lets the LAN probe come back before the first connect
constexpr std::uint16_t kEnginePorts[] = {65529, 65532};
constexpr int kBindAttempts = 20;
constexpr std::uint16_t kDeviceLanPorts[] = {65530, 65531};
constexpr std::size_t kReceiveBuffer = 1150;
constexpr int kLanSearchRounds = 3;
constexpr auto kRecentCloseWindow = 10000ms;
constexpr auto kPushDeliveryDelay = 500ms;
constexpr std::size_t kMaxResolvers = 10;
constexpr std::size_t kMinDnsNamesText = 10;  // a shorter names text is not queried
constexpr std::size_t kMinDnsName = 3;        // nor is a shorter name
constexpr std::uint16_t kDnsPort = 53;

enum SessionState { kStateFinished = 1, kStateClosing = 2, kStateRegistered = 4, kStateActive = 5 };

struct Session {
    std::mutex mu;
    std::condition_variable readCv;  // readers wait here, with mu
    std::condition_variable sendCv;  // the sender thread waits here, with mu

    // -- set before registration, immutable afterwards
    std::string did;
    std::uint32_t prefix = 0, number = 0;
    int das = 0;
    Key16 identKey{}, channelKey{};
    std::uint32_t aid = 0, nonce = 0;
    void* user = nullptr;
    bool async = false;
    Bytes payload;
    std::string dnsNames;  // kept only when its names are queried

    // -- session lock: three server slots; a DNS answer fills a slot once
    std::array<std::string, kMaxServers> servers;
    std::size_t serverCount = 0;
    std::array<bool, kMaxServers> serverResolved{};

    // -- engine lock
    int handle = -1;
    int mode = 0;

    // -- atomic, read anywhere
    std::atomic<int> state{kStateRegistered};
    std::atomic<int> result{0};
    std::atomic<int> path{0};
    std::atomic<bool> connected{false}, closedByApi{false}, tornDown{false}, failureReported{false},
        endingWithEngine{false};

    // -- session lock
    Millis connectStart{0}, teardownAt{0};
    int sock[2] = {-1, -1};
    int sockSel = 0;
    bool socketsClosing = false;
    sockaddr_in peer{};
    std::string peerIp, peerLanIp;
    std::uint32_t peerVersion = 0;
    std::uint16_t fragLimit = kDefaultFragmentSize;
    bool sizeSeen = false;
    std::uint16_t deviceLanPort = 0;
    int aliveCount = 0;
    Millis nextAlive{0}, lastAliveSent{0}, nextStats{0};
    bool lanSearch = false;
    int lanRounds = 0;
    Millis lanTimer{0};
    std::optional<ChannelCore> core;
    std::thread sender;
    bool senderStop = false;
    std::thread delivery;           // push mode only
    bool pushStarted = false;       // delivery may hand out messages
    bool pushConnectReport = false; // the connection still to be reported
    Millis pushStartAt{0};
    std::uint8_t readBreak = 0;

    ~Session()
    {
        CloseSocket(sock[0]);
        CloseSocket(sock[1]);
    }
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
    std::atomic<bool> connecting{false};
    std::atomic<bool> push{false};  // push delivery of complete messages
    std::vector<std::string> resolvers;  // -- set by HlInitialize before the threads start
    std::atomic<std::uint64_t> breakGeneration{0};

    // -- written by HlInitialize before the threads start, then read-only
    InitConfig cfg;
    std::uint32_t engineNonce = 0;
    int sock = -1;
    std::uint16_t port = 0;

    // -- engine lock
    std::list<SessionPtr> sessions;
    std::list<DeviceRecord> devices;
    int nextHandle = 1;

    std::thread receiver, housekeeper;
    Waker receiveWaker;
    std::mutex hkMu;
    std::condition_variable hkCv;  // wakes the housekeeping sleep at stop

    std::mutex waitMu;
    std::condition_variable waitCv;  // connect waits: a result or a break

    std::mutex lanMu;
    std::array<std::uint8_t, 4> lanIp{};  // -- lanMu
    std::string lanIpText = "0.0.0.0";     // -- lanMu
    std::vector<std::array<std::uint8_t, 4>> localAddresses;  // -- lanMu

    std::mutex rngMu;
    std::mt19937_64 rng{std::random_device{}()};  // -- rngMu

    std::uint32_t Random(std::uint32_t base, std::uint32_t span)
    {
        std::lock_guard g(rngMu);
        return base + std::uint32_t(rng() % span);
    }
};

Engine& E()
{
    static Engine engine;
    return engine;
}

// --- logging --------------------------------------------------------------------

void LogLine(int level, const std::string& did, const char* line)
{
    void (*log)(int, const char*, const char*) = nullptr;
    {
        std::lock_guard g(E().cbMu);
        log = E().callbacks.log;
    }
    if (log)
        log(level, did.c_str(), line);
}

[[gnu::format(printf, 3, 4)]] void HlLog(int level, const std::string& did, const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogLine(level, did, line);
}

void HlDebugLog(const char* text)
{
    if (!std::getenv("ORVALIS_HL_DEBUG"))
        return;
    auto ms = MonotonicNow().count();
    std::fprintf(stderr, "[%02lld:%02lld:%02lld.%03lld] %s\n", (long long)(ms / 3600000 % 100),
                 (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60), (long long)(ms % 1000), text);
}

// --- session helpers (session lock held) ------------------------------------------

void NotifyAll(Session& s)
{
    s.readCv.notify_all();
    s.sendCv.notify_all();
    E().waitCv.notify_all();
}

void FailSession(Session& s, int code, Millis now)
{
    s.result = code;
    s.state = kStateClosing;
    s.teardownAt = now + kTeardownDelay;
    if (s.core)
        s.core->Stop();
    NotifyAll(s);
}

void SendFromSocket(Session& s, int index, ByteView data, const sockaddr_in& to)
{
    SendTo(s.sock[index], data, to);
}

// Sends to the peer on the socket in use, with nothing sent before a path exists.
void SendToPeer(Session& s, ByteView data)
{
    if (s.path <= 0)
        return;
    int fd = s.sock[s.sockSel] >= 0 ? s.sock[s.sockSel] : s.sock[0];
    SendTo(fd, data, s.peer);
}

ChannelCore::SendFn CoreOut(Session& s)
{
    return [&s](ByteView body) {
        Bytes datagram = DataPrefix(s.path);
        datagram.insert(datagram.end(), body.begin(), body.end());
        SendToPeer(s, datagram);
    };
}

void SenderLoop(SessionPtr s)
{
    std::unique_lock lk(s->mu);
    while (!s->senderStop && E().running) {
        Millis now = MonotonicNow();
        Millis next = s->core ? s->core->Pump(now, CoreOut(*s)) : kNever;
        if (s->core && s->core->TakeStatsDue()) {
            decltype(HlCallbacks::stats) stats;
            {
                std::lock_guard g(E().cbMu);
                stats = E().callbacks.stats;
            }
            if (stats) {
                // The receive count of the current second goes to the callback
                // and starts again from 0.
                constexpr int kIntMax = std::numeric_limits<int>::max();
                const int rate = int(std::min(s->core->Rate(), double(kIntMax)));
                const int bytes = int(std::min<std::int64_t>(s->core->TakeSecondBytes(), kIntMax));
                void* user = s->user;
                const int handle = s->handle;
                lk.unlock();  // the callback may call back into the engine
                stats(handle, rate, bytes, user);
                lk.lock();
                continue;
            }
        }
        if (next == kNever || next - now > 1000ms)
            next = now + 1000ms;
        s->sendCv.wait_until(lk, std::chrono::steady_clock::time_point(next));
    }
}

// Push mode: hands complete messages to the data callback, channels 0..7 in
// turn; after a round without a message it waits for the next arrival.
void DeliveryLoop(SessionPtr s)
{
    std::unique_lock lk(s->mu);
    while (!s->senderStop && E().running && s->core && s->core->Running()) {
        bool delivered = false;
        for (int c = 0; s->pushStarted && c < kChannelCount && !s->senderStop; ++c) {
            Bytes message;
            if (!s->core->TakeMessage(c, &message))
                continue;
            decltype(HlCallbacks::data) data;
            {
                std::lock_guard g(E().cbMu);
                data = E().callbacks.data;
            }
            delivered = true;
            if (!data)
                continue;  // nobody takes them: dropped, as they would pile up
            const int handle = s->handle;
            void* user = s->user;
            lk.unlock();  // the callback may call back into the engine
            data(handle, c, message.data(), int(message.size()), user);
            lk.lock();
        }
        if (!delivered)
            s->readCv.wait_for(lk, 1000ms);
    }
}

void ReportConnected(const SessionPtr& sp, Millis now)
{
    Session& s = *sp;
    if (s.connected)
        return;
    ChannelConfig cfg;
    cfg.peerVersion = s.peerVersion;
    cfg.fragmentSize = s.fragLimit;
    cfg.channelKey = s.channelKey;
    cfg.iv = BuiltInInitKeys().iv;
    cfg.session = s.handle;
    std::string did = s.did;
    cfg.log = [did](const std::string& line) { LogLine(0, did, line.c_str()); };
    s.core.emplace(std::move(cfg), now);
    s.result = 1;
    s.aliveCount = 0;
    s.nextAlive = now + kAliveAfterData;
    s.nextStats = now + kStatsPeriod;
    s.connected = true;
    s.sender = std::thread(SenderLoop, sp);
    if (E().push) {
        s.pushStartAt = now + kPushDeliveryDelay;
        s.pushConnectReport = true;
        s.delivery = std::thread(DeliveryLoop, sp);
    }
    E().connecting = false;
    HlLog(1, s.did, "{\"msg\":\"session=%d aid=%u succeed,lan connected\",\"ver\":%d}", s.handle, s.aid,
          int(kHlApiVersion));
    NotifyAll(s);
}

// --- the dispatcher (receive thread, session lock held) ---------------------------

void SwitchToLan(const SessionPtr& sp, int sockIndex, const sockaddr_in& from, Millis now)
{
    Session& s = *sp;
    s.lanSearch = false;
    if (sockIndex != 1)
        CloseSocket(s.sock[1]);
    s.sockSel = sockIndex;
    s.peer = from;
    s.peerIp = IpText(from);
    s.peerLanIp = s.peerIp;
    s.path = kPathLan;
    ReportConnected(sp, now);
}

void Dispatch(const SessionPtr& sp, int sockIndex, std::uint8_t type, ByteView p, const sockaddr_in& from,
              Millis now)
{
    Session& s = *sp;
    if (s.state != kStateActive)
        return;
    // Once a path is chosen, session-level messages count only from the peer.
    const bool fromPeer = s.path > 0 && SameEndpoint(from, s.peer);
    auto reply = [&](ByteView data) { SendFromSocket(s, sockIndex, data, from); };
    switch (type) {
    case kMsgLanPort:
        if (auto port = ParseLanPort(p); port && s.deviceLanPort == 0 && s.path != kPathLan && !s.peerLanIp.empty()) {
            s.deviceLanPort = *port;
            in_addr ip{};
            if (inet_pton(AF_INET, s.peerLanIp.c_str(), &ip) == 1) {
                sockaddr_in to = MakeAddr(ntohl(ip.s_addr), *port);
                Bytes hello = BuildLanHello(s.prefix, s.number, s.aid, s.nonce);
                SendFromSocket(s, 0, hello, to);
                SendFromSocket(s, 0, hello, to);
            }
        }
        return;
    case kMsgClose:
        if (s.connected && fromPeer)
            FailSession(s, kHlSessionClosedRemote, now);
        return;
    case kMsgAlive:
        if (s.path > 0 && from.sin_port == s.peer.sin_port) {
            auto cum = ParseAlive(p);
            if (!cum)
                return;
            if (s.core)
                s.core->AckCumulative(*cum);
            s.aliveCount = 0;
            Bytes ack{AliveAckType(s.path)};
            reply(ack);
        }
        return;
    case kMsgAliveAck:
        if (s.path > 0 && from.sin_port == s.peer.sin_port) {
            s.aliveCount = 0;
            if (s.core)
                s.core->UpdateRtt(int((now - s.lastAliveSent).count() & 0xFFFF), now);
        }
        return;
    case kMsgData:
        if (!fromPeer)
            return;
        s.aliveCount = 0;
        s.nextAlive = now + kAliveAfterData;
        if (s.core) {
            if (!s.core->Receive(p, now, CoreOut(s)))
                FailSession(s, s.core->FailCode(), now);
            s.readCv.notify_all();
            s.sendCv.notify_all();
        }
        return;
    case kMsgLanHelloDev: {
        auto hello = ParseLanHelloDev(p);
        if (!hello || s.connected || s.path == kPathLan || hello->aid != s.aid || hello->nonce != s.nonce)
            return;
        s.peerVersion = hello->version;
        Bytes echo = BuildLanHelloDevEcho(hello->b, s.aid, s.nonce);
        SendFromSocket(s, 0, echo, from);
        SendFromSocket(s, 0, echo, from);
        SwitchToLan(sp, sockIndex, from, now);
        return;
    }
    case kMsgLanHello: {
        auto hello = ParseLanHelloAnswer(p);
        if (!hello || s.connected || s.path == kPathLan || hello->aid != s.aid || hello->nonce != s.nonce)
            return;
        s.peerVersion = hello->version;
        SwitchToLan(sp, sockIndex, from, now);
        return;
    }
    case kMsgMtu: {
        auto size = ParseMtu(p);
        if (!size)
            return;
        if (!s.sizeSeen) {
            s.sizeSeen = true;
            if (*size >= kMinFragmentSize)
                s.fragLimit = std::min(*size, kDefaultFragmentSize);
            if (s.core)
                s.core->SetFragmentSize(s.fragLimit);
        }
        Bytes answer{SizeAnswerType(s.path)};
        reply(answer);
        return;
    }
    case kMsgStreamError: {
        auto err = ParseStreamError(p);
        if (!err || err->nonce == s.nonce || (s.path > 0 && !fromPeer))
            return;
        HlLog(1, s.did, "{\"msg\":\"session=%d aid=%u stream err\",\"ver\":%d}", s.handle, s.aid, int(kHlApiVersion));
        if (s.path > 0)
            SendToPeer(s, CloseMessage(s.path));
        FailSession(s, kHlSessionClosedCalled, now);
        return;
    }
    default:
        // Server, punch and relay answers belong to the connect steps through
        // servers; this engine build connects on the LAN only.
        return;
    }
}

std::vector<std::string> SplitNames(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        if (end == std::string::npos)
            end = text.size();
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The resolver list: ORVALIS_HL_DNS_SERVERS (IPv4 addresses separated by
// commas or spaces; for tests and closed networks), then the two public ones.
void EnsureDnsServers(std::vector<std::string>& list)
{
    list.clear();
    if (const char* env = std::getenv("ORVALIS_HL_DNS_SERVERS")) {
        std::string text = env;
        std::size_t start = 0;
        while (start < text.size() && list.size() < kMaxResolvers) {
            std::size_t end = text.find_first_of(", ", start);
            if (end == std::string::npos)
                end = text.size();
            std::string one = text.substr(start, end - start);
            in_addr a{};
            if (!one.empty() && inet_pton(AF_INET, one.c_str(), &a) == 1)
                list.push_back(one);
            start = end + 1;
        }
    }
    for (const char* fallback : {"8.8.8.8", "114.114.114.114"})
        if (list.size() < kMaxResolvers && std::find(list.begin(), list.end(), fallback) == list.end())
            list.emplace_back(fallback);
}

// Queries every name of the session's names text, with the handle as id.
void QueryServerNames(const Session& s, int handle)
{
    Engine& e = E();
    if (s.dnsNames.empty())
        return;
    for (const std::string& name : SplitNames(s.dnsNames)) {
        if (name.size() <= kMinDnsName)
            continue;
        Bytes query = BuildDnsQuery(name, std::uint16_t(handle));
        if (query.empty())
            continue;
        for (const std::string& resolver : e.resolvers) {
            in_addr a{};
            if (inet_pton(AF_INET, resolver.c_str(), &a) == 1)
                SendTo(e.sock, query, MakeAddr(ntohl(a.s_addr), kDnsPort));
        }
    }
}

// A reply from a resolver: each A record fills the server slot it names in
// the session whose handle is the reply's id, once per slot.
void HandleDnsReply(ByteView d, const sockaddr_in& from)
{
    Engine& e = E();
    const std::string sender = IpText(from);
    if (std::find(e.resolvers.begin(), e.resolvers.end(), sender) == e.resolvers.end()) {
        HlLog(0, "", "{\"msg\":\"dns reply from %s dropped: not a resolver\",\"ver\":%d}", sender.c_str(),
              int(kHlApiVersion));
        return;
    }
    const std::vector<DnsAnswer> answers = ParseDnsReply(d);
    if (answers.empty()) {
        HlLog(0, "", "{\"msg\":\"dns reply dropped: no usable answer (%d bytes)\",\"ver\":%d}", int(d.size()),
              int(kHlApiVersion));
        return;
    }
    for (const DnsAnswer& answer : answers) {
        SessionPtr s;
        {
            std::lock_guard g(e.lock);
            for (auto& candidate : e.sessions)
                if (std::uint16_t(candidate->handle) == answer.id && !candidate->tornDown)
                    s = candidate;
        }
        if (!s || s->dnsNames.empty()) {
            HlLog(0, "", "{\"msg\":\"dns reply id=%d dropped: no session asked\",\"ver\":%d}", int(answer.id),
                  int(kHlApiVersion));
            return;
        }
        const int slot = DnsSlotFor(answer, SplitNames(s->dnsNames));
        std::lock_guard sg(s->mu);
        if (slot < 0 || s->serverResolved[std::size_t(slot)])
            continue;
        s->serverResolved[std::size_t(slot)] = true;
        s->servers[std::size_t(slot)] = answer.address;
        HlLog(1, s->did, "{\"msg\":\"session=%d dns %s=%s slot=%d\",\"ver\":%d}", s->handle, answer.owner.c_str(),
              answer.address.c_str(), slot, int(kHlApiVersion));
    }
}

void HandleEngineDatagram(ByteView d, const sockaddr_in& from)
{
    Engine& e = E();
    if (ntohs(from.sin_port) == kDnsPort) {
        HandleDnsReply(d, from);
        return;
    }
    auto probe = ParseLanProbe(d, e.cfg.packetKey, BuiltInInitKeys().iv);
    if (!probe || probe->type != kMsgLanProbe || probe->das != std::uint32_t(e.cfg.das) ||
        probe->nonce != e.engineNonce)
        return;
    std::lock_guard g(e.lanMu);
    e.lanIpText = IpText(from);
    std::memcpy(e.lanIp.data(), &from.sin_addr.s_addr, 4);
}

void ReceiveLoop()
{
    Engine& e = E();
    std::vector<pollfd> fds;
    std::vector<std::pair<SessionPtr, int>> owners;
    std::uint8_t buf[kReceiveBuffer + 1];
    while (e.running) {
        fds.assign({pollfd{e.receiveWaker.Fd(), POLLIN, 0}, pollfd{e.sock, POLLIN, 0}});
        owners.clear();
        {
            std::lock_guard g(e.lock);
            for (auto& s : e.sessions) {
                std::lock_guard sg(s->mu);
                if (s->socketsClosing) {
                    CloseSocket(s->sock[0]);
                    CloseSocket(s->sock[1]);
                }
                for (int i = 0; i < 2; ++i) {
                    if (s->sock[i] >= 0 && !s->tornDown) {
                        fds.push_back(pollfd{s->sock[i], POLLIN, 0});
                        owners.emplace_back(s, i);
                    }
                }
            }
        }
        int n = poll(fds.data(), fds.size(), int(kReceivePollLimit.count()));
        if (n <= 0)
            continue;
        if (fds[0].revents)
            e.receiveWaker.Drain();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            for (int burst = 0; burst < 64; ++burst) {
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                ssize_t got = recvfrom(fds[i].fd, buf, sizeof buf, MSG_TRUNC | MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLen);
                if (got < 0)
                    break;
                if (got == 0 || std::size_t(got) > kReceiveBuffer || from.sin_family != AF_INET) {
                    HlLog(0, "", "{\"msg\":\"drop datagram of %zd bytes\",\"ver\":%d}", got, int(kHlApiVersion));
                    continue;
                }
                ByteView d(buf, std::size_t(got));
                if (i == 1) {
                    HandleEngineDatagram(d, from);
                    continue;
                }
                auto& [session, index] = owners[i - 2];
                std::lock_guard sg(session->mu);
                if (session->tornDown || session->sock[index] != fds[i].fd)
                    break;
                Dispatch(session, index, d[0], d.subspan(1), from, MonotonicNow());
            }
        }
    }
}

// --- housekeeping (engine lock held) -------------------------------------------------

void SendLanSearch(Session& s)
{
    Key16 block = BuildIdentBlock(s.identKey, BuiltInInitKeys().iv, std::uint32_t(s.das), s.aid, s.prefix, s.number);
    Bytes msg = BuildIdentPacket(kMsgLanConnect, block);
    PutLe32(msg, s.nonce);
    for (std::uint16_t port : kDeviceLanPorts) {
        sockaddr_in to = MakeAddr(INADDR_BROADCAST, port);
        SendFromSocket(s, 0, msg, to);
        SendFromSocket(s, 0, msg, to);
    }
    std::array<std::uint8_t, 4> lan;
    {
        std::lock_guard g(E().lanMu);
        lan = E().lanIp;
    }
    if (lan != std::array<std::uint8_t, 4>{}) {
        lan[3] = 255;
        for (std::uint16_t port : kDeviceLanPorts)
            SendFromSocket(s, 0, msg, MakeAddr(lan, port));
    }
}

void AliveTick(Session& s, Millis now)
{
    if (s.aliveCount >= kAliveLimit) {
        if (s.path == kPathServerUdpRelay) {
            for (auto& d : E().devices)
                if (d.number == s.number && d.prefix == s.prefix) {
                    d.recentClose = true;
                    d.closeTime = now;
                }
        }
        FailSession(s, kHlSessionClosedTimeout, now);
        return;
    }
    ++s.aliveCount;
    s.lastAliveSent = now;
    s.nextAlive = now + kAlivePeriod;
    SendToPeer(s, BuildAlive(s.path, s.core ? s.core->NextExpected() : 0));
}

void SessionStep(Session& s, Millis now)
{
    if (s.state != kStateActive)
        return;
    if (!s.connected) {
        if (s.lanSearch && now >= s.lanTimer) {
            if (s.lanRounds >= kLanSearchRounds) {
                s.lanSearch = false;
                if (s.mode == 1) {
                    s.path = -6;
                    HlLog(1, s.did, "{\"msg\":\"session=%d aid=%u failed,device offline\",\"ver\":%d}", s.handle,
                          s.aid, int(kHlApiVersion));
                    FailSession(s, kHlDeviceOffline, now);
                }
                return;
            }
            ++s.lanRounds;
            s.lanTimer = now + kStepPeriod;
            SendLanSearch(s);
        }
        return;
    }
    if (s.delivery.joinable() && !s.pushStarted && now >= s.pushStartAt) {
        s.pushStarted = true;
        s.readCv.notify_all();
    }
    if (now >= s.nextAlive)
        AliveTick(s, now);
    if (s.core && now >= s.nextStats) {
        s.nextStats = now + kStatsPeriod;
        s.core->SecondTick(now, CoreOut(s));
    }
}

void StopSender(Session& s, std::unique_lock<std::mutex>& lk)
{
    s.senderStop = true;
    s.sendCv.notify_all();
    s.readCv.notify_all();
    for (std::thread* t : {&s.sender, &s.delivery}) {
        if (t->joinable()) {
            lk.unlock();
            t->join();
            lk.lock();
        }
    }
}

// Teardown: the status callback, then the session's threads and sockets.
void DestroySession(const SessionPtr& sp)
{
    Session& s = *sp;
    if (s.tornDown.exchange(true))
        return;
    if (!s.closedByApi && !s.endingWithEngine) {
        void (*status)(int, int, void*) = nullptr;
        {
            std::lock_guard g(E().cbMu);
            status = E().callbacks.status;
        }
        bool report = s.connected ? (s.async || E().push) : !s.failureReported.exchange(true);
        if (status && report)
            status(s.handle, s.result, s.user);
    }
    s.state = kStateFinished;
    std::unique_lock lk(s.mu);
    s.readBreak = 0xFF;
    if (s.core)
        s.core->Stop();
    NotifyAll(s);
    StopSender(s, lk);
    s.socketsClosing = true;
    E().receiveWaker.Wake();
}

void HousekeepingPass(Millis now)
{
    Engine& e = E();
    std::lock_guard g(e.lock);
    bool waited = false;
    for (auto it = e.sessions.begin(); it != e.sessions.end();) {
        SessionPtr s = *it;
        int state = s->state;
        if (state == kStateFinished) {
            it = e.sessions.erase(it);
            continue;
        }
        if (state == kStateClosing) {
            {
                std::lock_guard sg(s->mu);
                if ((s->sock[0] >= 0 || s->sock[1] >= 0) && !s->socketsClosing) {
                    s->socketsClosing = true;
                    e.receiveWaker.Wake();
                }
            }
            if (now >= s->teardownAt) {
                HlLog(1, s->did, "{\"msg\":\"session=%d aid=%u disconnect dev is_tcp=0 status=%d\",\"ver\":%d}",
                      s->handle, s->aid, s->result.load(), int(kHlApiVersion));
                DestroySession(s);
            }
        } else if (state == kStateRegistered) {
            if (e.connecting) {
                waited = true;
            } else {
                e.connecting = true;
                std::lock_guard sg(s->mu);
                if (s->mode != 4 && s->mode != 6) {
                    s->lanSearch = true;
                    s->lanRounds = 0;
                    s->lanTimer = now;
                }
                s->connectStart = now;
                s->state = kStateActive;
                SessionStep(*s, now);
            }
        } else {
            bool report = false;
            {
                std::lock_guard sg(s->mu);
                SessionStep(*s, now);
                report = std::exchange(s->pushConnectReport, false) && !s->closedByApi;
            }
            if (report) {  // push mode: the connection goes to the status callback
                void (*status)(int, int, void*) = nullptr;
                {
                    std::lock_guard cg(e.cbMu);
                    status = e.callbacks.status;
                }
                if (status)
                    status(s->handle, s->path, s->user);
            }
        }
        ++it;
    }
    if (!waited)
        e.connecting = false;
}

void HousekeepingLoop()
{
    Engine& e = E();
    while (e.running) {
        HousekeepingPass(MonotonicNow());
        std::unique_lock lk(e.hkMu);
        e.hkCv.wait_for(lk, kHousekeepingPeriod, [&] { return !e.running; });
    }
}

// --- registry -----------------------------------------------------------------------

SessionPtr FindSession(int handle)
{
    Engine& e = E();
    std::lock_guard g(e.lock);
    for (auto& s : e.sessions)
        if (s->handle == handle && !s->tornDown)
            return s;
    return nullptr;
}

int AllocateSessionHandle()
{
    Engine& e = E();
    std::vector<int> inUse;
    inUse.reserve(e.sessions.size());
    for (auto& s : e.sessions)
        inUse.push_back(s->handle);
    return AllocateHandle(inUse, e.nextHandle, kMaxSessions);
}

int RegisterSession(const SessionPtr& s)
{
    Engine& e = E();
    std::lock_guard g(e.lock);
    int handle = AllocateSessionHandle();
    if (handle < 0)
        return handle;
    Millis now = MonotonicNow();
    DeviceRecord* record = nullptr;
    for (auto& d : e.devices)
        if (d.number == s->number && d.prefix == s->prefix)
            record = &d;
    if (!record) {
        e.devices.push_front(DeviceRecord{s->number, s->prefix});
        record = &e.devices.front();
    }
    if (record->recentClose && now - record->closeTime < kRecentCloseWindow)
        s->mode = 6;
    record->recentClose = false;
    s->handle = handle;
    e.sessions.push_back(s);
    return handle;
}

void SendLanProbe()
{
    Engine& e = E();
    Bytes probe = BuildLanProbe(e.cfg.packetKey, BuiltInInitKeys().iv, std::uint32_t(e.cfg.das), e.engineNonce);
    SendTo(e.sock, probe, MakeAddr(INADDR_BROADCAST, e.port));
    auto local = LocalIpv4Addresses();
    std::lock_guard g(e.lanMu);
    e.localAddresses.clear();
    for (auto& a : local)
        if (IpText(MakeAddr(a, 0)) != e.lanIpText && e.localAddresses.size() < 10)
            e.localAddresses.push_back(a);
    if (e.lanIp == std::array<std::uint8_t, 4>{})
        for (auto& a : e.localAddresses)
            if (a[0] == 192) {
                e.lanIp = a;
                e.lanIpText = IpText(MakeAddr(a, 0));
                break;
            }
}

// Session set-up: ids, keys and the two UDP sockets. Returns 0 or -120.
int InitSession(Session& s, const Key16& identKey, int das)
{
    Engine& e = E();
    s.das = das;
    s.aid = e.Random(100000000, 899999999);
    s.nonce = e.Random(10000000, 89999999);
    s.identKey = identKey;
    s.channelKey = BuildChannelKey(s.nonce, identKey);
    for (int i = 0; i < 2; ++i) {
        s.sock[i] = OpenUdp(0, false, true);
        if (s.sock[i] < 0)
            return kHlSessionSocketFailed;
    }
    return 0;
}

int MakeSession(const char* did, int mode, const char* initString, bool useOwnInit, SessionPtr& out)
{
    Engine& e = E();
    auto s = std::make_shared<Session>();
    DidParts parts;
    if (SplitDid(did, parts) != 0)
        return kHlInvalidId;
    InitConfig cfg;
    if (useOwnInit) {
        int rc = ParseInitString(initString, cfg);
        if (rc != 0)
            return rc;
    } else {
        cfg = e.cfg;
    }
    if (!PrefixPermitted(parts.prefixText, cfg.prefixes))
        return kHlInvalidPrefix;
    s->did = did;
    s->prefix = parts.prefix;
    s->number = parts.number;
    s->mode = mode;
    for (std::size_t i = 0; i < cfg.servers.size() && i < kMaxServers; ++i)
        s->servers[i] = cfg.servers[i];
    s->serverCount = std::min(cfg.servers.size(), kMaxServers);
    if (cfg.dnsNames.size() > kMinDnsNamesText)
        s->dnsNames = cfg.dnsNames;
    if (int rc = InitSession(*s, cfg.packetKey, cfg.das); rc != 0)
        return rc;
    out = s;
    return 0;
}

int ConnectCommon(const char* did, int mode, const char* initString, bool byServer, const void* payload, int size,
                  void* user, bool wait)
{
    Engine& e = E();
    if (!e.initialized)
        return kHlNotInitialized;
    {
        std::lock_guard g(e.lock);
        if (e.sessions.size() >= std::size_t(kMaxSessions))
            return kHlMaxSession;
    }
    if (!did)
        return kHlInvalidId;
    if (byServer && (!initString || std::strlen(initString) < kMinInitStringLength))
        return kHlInvalidInitString;
    if (mode < 0 || mode > kMaxMode)
        return kHlInvalidParameter;
    if (size < 0 || std::size_t(size) > kMaxPayload || (size > 0 && !payload))
        return kHlSocketError;
    SessionPtr s;
    if (int rc = MakeSession(did, mode, initString, byServer, s); rc != 0)
        return rc;
    s->user = user;
    s->async = !wait;
    if (size > 0)
        s->payload.assign(static_cast<const std::uint8_t*>(payload), static_cast<const std::uint8_t*>(payload) + size);
    const std::uint64_t generation = e.breakGeneration;
    int handle = RegisterSession(s);
    if (handle < 0)
        return handle;
    SendLanProbe();
    QueryServerNames(*s, handle);
    e.receiveWaker.Wake();
    if (!wait)
        return handle;

    HlLog(1, s->did, "{\"Tirel...did\":\"%s\",\"msg\":\"session=%d aid=%u connect dev\",\"ver\":%d}", s->did.c_str(),
          handle, s->aid, int(kHlApiVersion));
    Millis start = MonotonicNow();
    std::unique_lock lk(e.waitMu);
    while (true) {
        Millis now = MonotonicNow();
        int failure = 0;
        if (e.breakGeneration != generation || !e.initialized)
            failure = kHlUserConnectBreak;
        else if (s->result < 0) {
            e.connecting = false;
            return s->result;
        } else if (s->connected && s->path > 0) {
            e.connecting = false;
            return handle;
        } else if (s->state == kStateRegistered) {
            start = now;  // the wait counts from the session's own start
        } else if (now - start > kConnectWait) {
            s->path = -3;
            HlLog(1, s->did, "{\"msg\":\"session=%d aid=%u failed,connect timeout\",\"ver\":%d}", handle, s->aid,
                  int(kHlApiVersion));
            failure = kHlTimeOut;
        }
        if (failure) {
            lk.unlock();
            {
                std::lock_guard sg(s->mu);
                s->failureReported = true;
                if (s->state > kStateClosing) {
                    s->result = failure;
                    FailSession(*s, failure, now);
                }
            }
            e.connecting = false;
            return failure;
        }
        e.waitCv.wait_for(lk, kConnectWaitPoll);
    }
}

int CheckSessionUsable(const SessionPtr& s)
{
    if (!s)
        return kHlInvalidSessionHandle;
    if (s->result < 0)
        return s->result;
    if (s->state <= kStateClosing)
        return kHlInvalidSessionHandle;
    return 0;
}

int CloseCommon(int handle, bool graceful)
{
    Engine& e = E();
    if (!e.running)
        return kHlNotInitialized;
    if (handle < 1 || handle > kMaxSessions)
        return kHlInvalidSessionHandle;
    SessionPtr s = FindSession(handle);
    if (int rc = CheckSessionUsable(s); rc != 0)
        return rc;
    std::unique_lock lk(s->mu);
    s->closedByApi = true;
    s->result = kHlSessionClosedCalled;
    if (graceful) {
        while (s->core && !s->core->Idle()) {
            if (s->state <= kStateClosing)
                return kHlInvalidSessionHandle;
            s->sendCv.notify_all();
            s->readCv.wait_for(lk, kClosePoll);
        }
    }
    if (s->path > 0)
        SendToPeer(*s, CloseMessage(s->path));
    if (s->core)
        s->core->Stop();
    s->state = kStateClosing;
    s->teardownAt = MonotonicNow() + kTeardownDelay;
    NotifyAll(*s);
    return 0;
}

}  // namespace

// --- API --------------------------------------------------------------------------------

int HlGetAPIVersion()
{
    return int(kHlApiVersion);
}

int HlSetCallbacks(const HlCallbacks* callbacks)
{
    if (!callbacks)
        return kHlInvalidParameter;
    std::lock_guard g(E().cbMu);
    E().callbacks = *callbacks;
    return 0;
}

int HlSetPushMode(bool on)
{
    if (!E().running)
        return kHlNotInitialized;
    E().push = on;
    return 0;
}

int HlInitialize(const char* initString)
{
    Engine& e = E();
    std::unique_lock g(e.lock);
    // Also refused while a stop is still joining the previous threads.
    if (e.initialized || e.running || e.housekeeper.joinable() || e.receiver.joinable())
        return kHlAlreadyInitialized;
    if (!initString || std::strlen(initString) < kMinInitStringLength)
        return kHlInvalidInitString;
    HlDebugLog("Tirel...p2p.initstr given");
    InitConfig cfg;
    if (int rc = ParseInitString(initString, cfg); rc != 0)
        return rc;
    e.cfg = std::move(cfg);
    e.sessions.clear();
    e.devices.clear();
    e.nextHandle = 1;
    e.connecting = false;
    e.push = false;
    {
        std::lock_guard lg(e.lanMu);
        e.lanIp = {};
        e.lanIpText = "0.0.0.0";
    }
    e.engineNonce = e.Random(100000000, 899999999);
    EnsureDnsServers(e.resolvers);

    int fd = -1;
    int err = 0;
    for (int attempt = 0; attempt < kBindAttempts && fd < 0; ++attempt) {
        std::uint16_t port = attempt < 2 ? kEnginePorts[attempt] : std::uint16_t(e.Random(1025, 64000));
        fd = OpenUdp(port, false, true);
        err = errno;
    }
    if (fd < 0) {
        HlLog(0, "", "{\"msg\":\"%s errno=%d\",\"ver\":%d}", "udp broadcast socket bind fail", err,
              int(kHlApiVersion));
        return kHlSocketError;
    }
    e.sock = fd;
    e.port = LocalPort(fd);
    e.running = true;
    e.housekeeper = std::thread(HousekeepingLoop);
    e.receiver = std::thread(ReceiveLoop);
    SendLanProbe();
    e.initialized = true;
    g.unlock();
    {
        // A short settle so that the probe's echo names the LAN address; the
        // wait ends at once when the engine is stopped.
        std::unique_lock lk(e.hkMu);
        e.hkCv.wait_for(lk, std::getenv("ORVALIS_HL_NO_SETTLE") ? 0ms : kStartSettle, [&] { return !e.running; });
    }
    HlLog(0, "", "{\"msg\":\"p2p init succ\",\"ver\":%d}", int(kHlApiVersion));
    return 0;
}

int HlDeInitialize()
{
    Engine& e = E();
    std::unique_lock g(e.lock);
    if (!e.initialized)
        return kHlNotInitialized;
    // A callback on an engine thread cannot stop the engine: it would join itself.
    const auto self = std::this_thread::get_id();
    if (self == e.housekeeper.get_id() || self == e.receiver.get_id())
        return kHlInvalidParameter;
    e.initialized = false;
    e.running = false;
    e.breakGeneration++;
    e.waitCv.notify_all();
    e.receiveWaker.Wake();
    {
        std::lock_guard lk(e.hkMu);
        e.hkCv.notify_all();
    }
    // The housekeeping pass takes the engine lock: let go of it while joining.
    g.unlock();
    if (e.housekeeper.joinable())
        e.housekeeper.join();
    if (e.receiver.joinable())
        e.receiver.join();
    g.lock();
    for (auto& s : e.sessions) {
        s->endingWithEngine = true;
        {
            std::lock_guard sg(s->mu);
            if (s->path > 0 && s->connected)
                SendToPeer(*s, CloseMessage(s->path));
            s->readBreak = 0xFF;
        }
        DestroySession(s);
    }
    e.sessions.clear();
    e.devices.clear();
    CloseSocket(e.sock);
    return 0;
}

int HlConnect(const char* did, int mode)
{
    return ConnectCommon(did, mode, nullptr, false, nullptr, 0, nullptr, true);
}

int HlConnectByServer(const char* did, int mode, const char* initString)
{
    return ConnectCommon(did, mode, initString, true, nullptr, 0, nullptr, true);
}

int HlConnectWithPayload(const char* did, int mode, const char* initString, const void* payload, int size, void* user)
{
    return ConnectCommon(did, mode, initString, true, payload, size, user, false);
}

int HlConnectBreak()
{
    E().breakGeneration++;
    E().waitCv.notify_all();
    return 0;
}

int HlCheck(int session, HlSessionInfo* info)
{
    Engine& e = E();
    if (!e.initialized)
        return kHlNotInitialized;
    SessionPtr s = FindSession(session);
    if (!s)
        return kHlInvalidSessionHandle;
    if (!info)
        return kHlInvalidParameter;
    HlSessionInfo out{};
    {
        std::lock_guard sg(s->mu);
        out.socket = s->sock[s->sockSel] >= 0 ? s->sock[s->sockSel] : s->sock[0];
        std::snprintf(out.remoteIp, sizeof out.remoteIp, "%s", s->peerIp.c_str());
        std::snprintf(out.did, sizeof out.did, "%s", s->did.c_str());
        int path = s->path;
        out.path = std::uint8_t(path > 0 ? path : 0);
    }
    {
        std::lock_guard lg(e.lanMu);
        std::snprintf(out.lanIp, sizeof out.lanIp, "%s", e.lanIpText.c_str());
    }
    *info = out;
    return 0;
}

int HlClose(int session)
{
    return CloseCommon(session, true);
}

int HlForceClose(int session)
{
    return CloseCommon(session, false);
}

int HlWrite(int session, std::uint8_t channel, const void* data, int size)
{
    if (!E().running)
        return kHlNotInitialized;
    if (size < 1)
        return kHlInvalidSize;
    if (size > kMaxWriteSize)
        return kHlSizeTooLarge;
    if (session < 1 || session > kMaxSessions)
        return kHlInvalidSessionHandle;
    if (channel >= kChannelCount)
        return kHlInvalidParameter;
    if (!data)
        return kHlInvalidParameter;
    SessionPtr s = FindSession(session);
    if (int rc = CheckSessionUsable(s); rc != 0)
        return rc;
    std::lock_guard sg(s->mu);
    if (!s->core)
        return kHlInvalidSessionHandle;
    int rc = s->core->Write(channel, ByteView(static_cast<const std::uint8_t*>(data), std::size_t(size)),
                            MonotonicNow(), CoreOut(*s));
    s->sendCv.notify_all();
    return rc;
}

int HlRead(int session, int channel, void* buffer, int* size, int timeoutMs)
{
    if (!E().running)
        return kHlNotInitialized;
    if (session < 1 || session > kMaxSessions)
        return kHlInvalidSessionHandle;
    if (channel < 0 || channel >= kChannelCount || timeoutMs < 0 || !size || !buffer)
        return kHlInvalidParameter;
    const int want = *size;
    if (want <= 0)
        return kHlInvalidSize;
    if (E().push)
        return kHlPushModeOn;
    SessionPtr s = FindSession(session);
    if (int rc = CheckSessionUsable(s); rc != 0)
        return rc;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memset(out, 0, std::size_t(want));
    const Millis deadline = MonotonicNow() + Millis(timeoutMs);
    int delivered = 0;
    std::unique_lock lk(s->mu);
    const std::uint8_t bit = std::uint8_t(1u << channel);
    while (true) {
        if (s->core)
            delivered += s->core->ReadSome(channel, out + delivered, want - delivered);
        if (delivered == want) {
            *size = delivered;
            return 0;
        }
        if ((s->readBreak & bit) || !E().running || s->state <= kStateClosing || (s->core && !s->core->Running()))
            break;
        if (timeoutMs == 0)
            s->readCv.wait_for(lk, 1000ms);
        else if (s->readCv.wait_until(lk, std::chrono::steady_clock::time_point(deadline)) ==
                 std::cv_status::timeout) {
            if (s->core)
                delivered += s->core->ReadSome(channel, out + delivered, want - delivered);
            if (delivered == want) {
                *size = delivered;
                return 0;
            }
            break;
        }
    }
    s->readBreak &= std::uint8_t(~bit);
    *size = delivered;
    return kHlTimeOut;
}

int HlCheckBuffer(int session, int channel, std::uint32_t* readSize, std::uint32_t* writeSize)
{
    if (!E().running)
        return kHlNotInitialized;
    if (session < 1 || session > kMaxSessions)
        return kHlInvalidSessionHandle;
    if (channel < 0 || channel >= kChannelCount)
        return kHlInvalidParameter;
    SessionPtr s = FindSession(session);
    if (int rc = CheckSessionUsable(s); rc != 0)
        return rc;
    std::lock_guard sg(s->mu);
    if (!s->core)
        return 0;
    std::int64_t readable = 0, backlog = 0;
    int rc = s->core->CheckBuffer(channel, &readable, &backlog, MonotonicNow(), CoreOut(*s));
    if (readSize)
        *readSize = std::uint32_t(readable);
    if (writeSize)
        *writeSize = std::uint32_t(backlog);
    s->sendCv.notify_all();
    return rc;
}

int HlEnginePort()
{
    return E().running ? int(E().port) : -1;
}

}  // namespace hl
