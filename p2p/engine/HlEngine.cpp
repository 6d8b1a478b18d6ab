// The process-wide engine: its state, the API entry points, the session
// registry, the receive thread, the housekeeping thread, one sender thread per
// connected session, and the teardown. The dispatcher and the connect steps
// are in HlConnect.cpp, relays and session sockets in HlRelay.cpp; the lock
// order is written down in HlSession.h.
//
// Session UDP sockets are closed only by the receive thread (or by the
// session's destructor): other threads move them to the session's retired
// list and wake it, so a descriptor is never closed while the receive thread waits on it.
#include "p2p/engine/HlSession.h"

#include "p2p/engine/HlDns.h"
#include "p2p/engine/HlRegistry.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace hl {

namespace detail {

Session::~Session()
{
    CloseSocket(sock[0]);
    CloseSocket(sock[1]);
    for (int& fd : retired)
        CloseSocket(fd);
}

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

void HlLog(int level, const std::string& did, const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogLine(level, did, line);
}

// Waits of seconds, shortened by ORVALIS_TIME_SCALE (a factor in (0, 1]) for tests.
std::chrono::milliseconds ScaledWait(std::chrono::milliseconds wait)
{
    static const double scale = [] {
        const char* text = std::getenv("ORVALIS_TIME_SCALE");
        const double value = text ? std::atof(text) : 1.0;
        return value > 0.0 && value <= 1.0 ? value : 1.0;
    }();
    return std::chrono::milliseconds(static_cast<long long>(double(wait.count()) * scale));
}

namespace {

void HlDebugLog(const char* text)
{
    if (!std::getenv("ORVALIS_HL_DEBUG"))
        return;
    auto ms = MonotonicNow().count();
    std::fprintf(stderr, "[%02lld:%02lld:%02lld.%03lld] %s\n", (long long)(ms / 3600000 % 100),
                 (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60), (long long)(ms % 1000), text);
}

}  // namespace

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
    s.tcpConnected = false;
    s.state = kStateClosing;
    s.teardownAt = now + kTeardownDelay;
    if (s.core)
        s.core->Stop();
    if (s.tcpLink) {
        s.tcpLink->stop = true;
        s.tcpLink->waker.Wake();
    }
    NotifyAll(s);
}

void SendFromSocket(Session& s, int index, ByteView data, const sockaddr_in& to)
{
    if (index == 0 || index == 1)
        SendTo(s.sock[index], data, to);
}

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
        if (s.tcpRelayFlag && s.tcpLink) {
            TcpSendBody(s, body);
            return;
        }
        if (s.path <= 0)
            return;
        const ByteView prefix = DataPrefixView(s.path);
        const int fd = s.sock[s.sockSel] >= 0 ? s.sock[s.sockSel] : s.sock[0];
        if (s.outbox) {
            s.outbox->Add(fd, s.peer, prefix, body);
            return;
        }
        // The largest datagram (a full fragment behind the longest prefix)
        // fits this buffer; a larger body takes the heap.
        std::array<std::uint8_t, 2 + kChannelHeaderSize + kFragmentHeaderSize + kDefaultFragmentSize> buf;
        if (prefix.size() + body.size() <= buf.size()) {
            std::copy(prefix.begin(), prefix.end(), buf.begin());
            std::copy(body.begin(), body.end(), buf.begin() + std::ptrdiff_t(prefix.size()));
            SendTo(fd, ByteView(buf.data(), prefix.size() + body.size()), s.peer);
            return;
        }
        Bytes datagram(prefix.begin(), prefix.end());
        datagram.insert(datagram.end(), body.begin(), body.end());
        SendTo(fd, datagram, s.peer);
    };
}

void RetireSocket(Session& s, int index)
{
    if (s.sock[index] < 0)
        return;
    s.retired.push_back(s.sock[index]);
    s.sock[index] = -1;
    E().receiveWaker.Wake();
}

std::array<std::uint8_t, 4> LanAddress()
{
    std::lock_guard g(E().lanMu);
    return E().lanIp;
}

std::string LanAddressText()
{
    std::lock_guard g(E().lanMu);
    return E().lanIpText;
}

namespace {

void SenderLoop(SessionPtr s)
{
    t_engineThread = true;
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
    t_engineThread = true;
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

}  // namespace

void StartTransport(const SessionPtr& sp, Millis now)
{
    Session& s = *sp;
    ChannelConfig cfg;
    cfg.peerVersion = s.peerVersion;
    cfg.fragmentSize = s.fragLimit;
    cfg.channelKey = s.channelKey;
    cfg.iv = BuiltInInitKeys().iv;
    cfg.session = s.handle;
    cfg.tcp = s.tcpRelayFlag;
    std::string did = s.did;
    cfg.log = [did](const std::string& line) { LogLine(0, did, line.c_str()); };
    s.core.emplace(std::move(cfg), now);
    s.sender = std::thread(SenderLoop, sp);
    if (E().push) {
        s.pushStartAt = now + kPushDeliveryDelay;
        s.delivery = std::thread(DeliveryLoop, sp);
    }
}

namespace {

// --- DNS and the engine socket -------------------------------------------------------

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

// A line for a datagram refused on the receive thread, at a bounded rate.
[[gnu::format(printf, 1, 2)]] void EngineDrop(const char* format, ...)
{
    Engine& e = E();
    if (!e.dropLog.Allow(MonotonicNow()))
        return;
    char what[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    HlLog(0, "", "{\"msg\":\"%s%s\",\"ver\":%d}", what, e.dropLog.Suffix().c_str(), int(kHlApiVersion));
}

// A reply from a resolver: each A record fills the server slot it names in
// the session whose handle is the reply's id, once per slot.
void HandleDnsReply(ByteView d, const sockaddr_in& from)
{
    Engine& e = E();
    const std::string sender = IpText(from);
    if (std::find(e.resolvers.begin(), e.resolvers.end(), sender) == e.resolvers.end())
        return EngineDrop("dns reply from %s dropped: not a resolver", sender.c_str());
    const std::vector<DnsAnswer> answers = ParseDnsReply(d);
    if (answers.empty())
        return EngineDrop("dns reply dropped: no usable answer (%d bytes)", int(d.size()));
    for (const DnsAnswer& answer : answers) {
        SessionPtr s;
        {
            std::lock_guard g(e.lock);
            for (auto& candidate : e.sessions)
                if (std::uint16_t(candidate->handle) == answer.id && !candidate->tornDown)
                    s = candidate;
        }
        if (!s || s->dnsNames.empty())
            return EngineDrop("dns reply id=%d dropped: no session asked", int(answer.id));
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
    // Only this engine's own LAN probe comes back here.
    auto probe = ParseLanProbe(d, e.cfg.packetKey, BuiltInInitKeys().iv);
    if (!probe || probe->type != kMsgLanProbe || probe->das != std::uint32_t(e.cfg.das))
        return EngineDrop("drop datagram of %zu bytes from %s on the engine socket: not a LAN probe", d.size(),
                          IpText(from).c_str());
    if (probe->nonce != e.engineNonce)
        return EngineDrop("drop LAN probe of another engine from %s", IpText(from).c_str());
    std::lock_guard g(e.lanMu);
    if (e.bindAddressChosen)
        return;  // the TCP query chose an address: it stays until the rotation lets go of it
    e.lanIpText = IpText(from);
    std::memcpy(e.lanIp.data(), &from.sin_addr.s_addr, 4);
}

// --- the receive thread ------------------------------------------------------------------

// At most this many datagrams of one socket are handled per wake-up.
constexpr int kSocketBurstLimit = 64;

// The datagrams of one session socket, read in bursts: the session's lock is
// taken once per burst, the acknowledgements the burst calls for leave in one
// batch once the lock is let go, and readers are woken at most once.
void ReceiveSessionBurst(const SessionPtr& session, int index, int fd, ReceiveBatch& rx, DatagramBatch& out)
{
    // The socket is read until it is empty, at most kSocketBurstLimit
    // datagrams per wake-up so that one busy socket does not hold up the
    // others. A short burst does not mean empty: the answers to what the
    // burst sent may have come in meanwhile, and they are handled before the
    // session's other socket is looked at (a device's LAN answer on the first
    // socket must not lose to its punch reply on the second).
    for (int taken = 0; taken < kSocketBurstLimit;) {
        const int n = rx.Receive(fd);
        if (n == 0)
            return;
        taken += n;
        // Refused before the lock: the log callback is called without it.
        int valid = 0;
        for (int k = 0; k < n; ++k) {
            if (rx.Fits(k) && rx.FromIpv4(k))
                ++valid;
            else
                EngineDrop("drop datagram of %zu bytes", rx.Length(k));
        }
        bool wakeReaders = false, gone = false;
        if (valid > 0) {
            std::lock_guard sg(session->mu);
            const Millis now = MonotonicNow();
            session->outbox = &out;
            for (int k = 0; k < n; ++k) {
                if (!rx.Fits(k) || !rx.FromIpv4(k))
                    continue;
                // A datagram may end the session or move it off this socket.
                if (session->tornDown || session->sock[index] != fd) {
                    gone = true;
                    break;
                }
                const ByteView d = rx.Datagram(k);
                Dispatch(session, index, d[0], d.subspan(1), rx.From(k), now);
            }
            session->outbox = nullptr;
            wakeReaders = std::exchange(session->wakeReaders, false);
        }
        // Outside the lock: the socket stays open, as only this thread closes
        // session sockets, and a woken reader does not at once wait for the
        // lock this thread still holds.
        out.Send();
        if (wakeReaders)
            session->readCv.notify_all();
        if (gone)
            return;
    }
}

// The receive thread's socket set: an epoll set of the waker, the engine
// socket and every session socket, with the owner of each session socket.
// Only this thread changes it, and a socket leaves the set before it closes.
class SocketSet {
public:
    SocketSet() : m_fd(epoll_create1(EPOLL_CLOEXEC)) {}
    ~SocketSet()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    SocketSet(const SocketSet&) = delete;
    SocketSet& operator=(const SocketSet&) = delete;

    void AddFixed(int fd) { Control(EPOLL_CTL_ADD, fd); }
    const std::pair<SessionPtr, int>* Owner(int fd) const
    {
        return fd >= 0 && std::size_t(fd) < m_owners.size() && m_owners[std::size_t(fd)].first
                   ? &m_owners[std::size_t(fd)]
                   : nullptr;
    }
    // Closes the retired sockets and makes the set the sessions' open ones
    // (engine lock not held).
    void Rebuild(Engine& e)
    {
        std::vector<std::pair<SessionPtr, int>> wanted(m_owners.size());
        std::lock_guard g(e.lock);
        for (auto& s : e.sessions) {
            std::lock_guard sg(s->mu);
            for (int& fd : s->retired) {
                Forget(fd);
                CloseSocket(fd);
            }
            s->retired.clear();
            for (int i = 0; i < 2; ++i) {
                const int fd = s->sock[i];
                if (fd < 0 || s->tornDown)
                    continue;
                if (std::size_t(fd) >= wanted.size())
                    wanted.resize(std::size_t(fd) + 1);
                wanted[std::size_t(fd)] = {s, i};
            }
        }
        // Gone first, so that nothing left in the set can be a closed number.
        for (std::size_t fd = 0; fd < m_owners.size(); ++fd)
            if (m_owners[fd].first && (fd >= wanted.size() || wanted[fd] != m_owners[fd]))
                Forget(int(fd));
        if (m_owners.size() < wanted.size())
            m_owners.resize(wanted.size());
        for (std::size_t fd = 0; fd < wanted.size(); ++fd)
            if (wanted[fd].first && !m_owners[fd].first) {
                Control(EPOLL_CTL_ADD, int(fd));
                m_owners[fd] = std::move(wanted[fd]);
            }
    }
    // Up to events.size() ready descriptors, or 0 after the limit.
    int Wait(std::vector<epoll_event>& events, Millis limit)
    {
        const int n = epoll_wait(m_fd, events.data(), int(events.size()), int(limit.count()));
        return n > 0 ? n : 0;
    }

private:
    void Control(int op, int fd)
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(m_fd, op, fd, &ev);
    }
    void Forget(int fd)
    {
        if (fd < 0 || std::size_t(fd) >= m_owners.size() || !m_owners[std::size_t(fd)].first)
            return;
        Control(EPOLL_CTL_DEL, fd);
        m_owners[std::size_t(fd)] = {};
    }

    int m_fd;
    std::vector<std::pair<SessionPtr, int>> m_owners;  // by descriptor
};

void ReceiveLoop()
{
    t_engineThread = true;
    Engine& e = E();
    SocketSet set;
    set.AddFixed(e.receiveWaker.Fd());
    set.AddFixed(e.sock);
    std::vector<epoll_event> events(256);
    // Allocated once: the receive buffers of a burst and the outgoing batch.
    ReceiveBatch rx(kReceiveBuffer);
    DatagramBatch out;
    // Every change of the set (a session socket opened or retired, a session
    // torn down) wakes the waker: the set is built again only then, or after
    // a quiet second, not after every burst.
    bool rebuild = true;
    while (e.running) {
        if (std::exchange(rebuild, false))
            set.Rebuild(e);
        const int n = set.Wait(events, kReceivePollLimit);
        if (n == 0) {
            rebuild = true;
            continue;
        }
        for (int k = 0; k < n; ++k) {
            const int fd = events[std::size_t(k)].data.fd;
            if (fd == e.receiveWaker.Fd()) {
                e.receiveWaker.Drain();
                rebuild = true;
            } else if (fd == e.sock) {
                for (int taken = 0; taken < kSocketBurstLimit;) {
                    const int got = rx.Receive(fd);
                    if (got == 0)
                        break;
                    taken += got;
                    for (int j = 0; j < got; ++j) {
                        if (!rx.Fits(j) || !rx.FromIpv4(j))
                            EngineDrop("drop datagram of %zu bytes", rx.Length(j));
                        else
                            HandleEngineDatagram(rx.Datagram(j), rx.From(j));
                    }
                }
            } else if (const auto* owner = set.Owner(fd)) {
                ReceiveSessionBurst(owner->first, owner->second, fd, rx, out);
            }
        }
    }
}

// --- teardown and housekeeping ------------------------------------------------------------------

void CallStatus(int handle, int code, void* user)
{
    void (*status)(int, int, void*) = nullptr;
    {
        std::lock_guard g(E().cbMu);
        status = E().callbacks.status;
    }
    if (status)
        status(handle, code, user);
}

// Teardown, first half (engine lock held): the status callback, then the
// session's threads are told to stop and its sockets go. Nothing here waits
// for a thread: a thread of the session may be in a user callback that calls
// the API, which takes the engine lock.
void DestroySession(const SessionPtr& sp)
{
    Session& s = *sp;
    if (s.tornDown.exchange(true))
        return;
    if (!s.closedByApi && !s.endingWithEngine) {
        bool report = s.connected ? (s.async || E().push) : !s.failureReported.exchange(true);
        if (report)
            CallStatus(s.handle, s.result, s.user);
    }
    s.state = kStateFinished;
    std::lock_guard g(s.mu);
    s.readBreak = 0xFF;
    s.senderStop = true;
    if (s.core)
        s.core->Stop();
    for (TcpLinkPtr* link : {&s.tcpLink, &s.queryLinks[0], &s.queryLinks[1], &s.queryLinks[2]})
        if (*link) {
            (*link)->stop = true;
            (*link)->Shutdown();
            (*link)->waker.Wake();
        }
    NotifyAll(s);
    RetireSocket(s, 0);
    RetireSocket(s, 1);
}

// Teardown, second half (engine lock not held): waits for the session's
// threads (TCP, sender, delivery) to leave.
void JoinSessionThreads(Session& s)
{
    StopTcpThreads(s);
    std::thread sender, delivery;
    {
        std::lock_guard g(s.mu);
        s.senderStop = true;
        s.sendCv.notify_all();
        s.readCv.notify_all();
        sender = std::move(s.sender);
        delivery = std::move(s.delivery);
    }
    for (std::thread* t : {&sender, &delivery})
        if (t->joinable())
            t->join();
}

void ForgetHandle(const SessionPtr& s)
{
    Engine& e = E();
    if (s->handle < 1 || s->handle > kMaxSessions)
        return;
    std::lock_guard g(e.handlesMu);
    SessionPtr& slot = e.byHandle[std::size_t(s->handle)];
    if (slot == s)
        slot.reset();
}

void ForgetAllHandles()
{
    Engine& e = E();
    std::lock_guard g(e.handlesMu);
    for (SessionPtr& slot : e.byHandle)
        slot.reset();
}

void HousekeepingPass(Millis now)
{
    Engine& e = E();
    std::unique_lock g(e.lock);
    std::vector<SessionPtr> destroyed;
    bool waited = false;
    for (auto it = e.sessions.begin(); it != e.sessions.end();) {
        SessionPtr s = *it;
        int state = s->state;
        if (state == kStateFinished) {
            ForgetHandle(s);
            it = e.sessions.erase(it);
            continue;
        }
        if (state == kStateClosing) {
            bool due = false;
            int tcp = 0;
            {
                std::lock_guard sg(s->mu);
                s->tcpConnected = false;
                RetireSocket(*s, 0);
                RetireSocket(*s, 1);
                due = now >= s->teardownAt;
                tcp = s->tcpRelayFlag ? 1 : 0;
            }
            if (due) {
                HlLog(1, s->did, "{\"msg\":\"session=%d aid=%u disconnect dev is_tcp=%d status=%d\",\"ver\":%d}",
                      s->handle, s->aid, tcp, s->result.load(), int(kHlApiVersion));
                DestroySession(s);
                destroyed.push_back(s);
            }
        } else if (state == kStateRegistered) {
            if (e.connecting) {
                waited = true;
            } else {
                e.connecting = true;
                std::lock_guard sg(s->mu);
                ActivateSession(*s, now);
                SessionStep(*s, now);
            }
        } else {
            bool report = false;
            int code = 0;
            {
                std::lock_guard sg(s->mu);
                SessionStep(*s, now);
                report = std::exchange(s->statusReportPending, false) && !s->closedByApi;
                code = s->statusReportCode;
            }
            // The connection of a push-mode or asynchronous session, or the
            // failure of an asynchronous one: without the session's lock, as
            // the callback may call back into the engine.
            if (report)
                CallStatus(s->handle, code, s->user);
        }
        ++it;
    }
    if (!waited)
        e.connecting = false;
    g.unlock();
    for (const SessionPtr& s : destroyed)
        JoinSessionThreads(*s);
}

void HousekeepingLoop()
{
    t_engineThread = true;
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
    if (handle < 1 || handle > kMaxSessions)
        return nullptr;
    Engine& e = E();
    std::lock_guard g(e.handlesMu);
    const SessionPtr& s = e.byHandle[std::size_t(handle)];
    return s && !s->tornDown ? s : nullptr;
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
    if (record->recentClose && now - record->closeTime < kRecentCloseWindow) {
        std::lock_guard sg(s->mu);
        s->mode = 6;  // the server UDP relay died on this device a moment ago: TCP relay first
    }
    record->recentClose = false;
    s->handle = handle;
    e.sessions.push_back(s);
    std::lock_guard hg(e.handlesMu);
    e.byHandle[std::size_t(handle)] = s;
    return handle;
}

void SendLanProbe()
{
    Engine& e = E();
    Bytes probe = BuildLanProbe(e.cfg.packetKey, BuiltInInitKeys().iv, std::uint32_t(e.cfg.das), e.engineNonce);
    SendTo(e.sock, probe, MakeAddr(INADDR_BROADCAST, e.port));
    auto local = LocalIpv4Addresses();
    std::lock_guard g(e.lanMu);
    if (e.bindAddressChosen)
        return;  // the TCP query rotates through the table it has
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

// Session set-up: ids, keys and the UDP sockets. Returns 0 or -120.
int InitSession(Session& s, const Key16& identKey, int das)
{
    Engine& e = E();
    s.das = das;
    s.aid = e.Random(100000000, 899999999);
    s.nonce = e.Random(10000000, 89999999);
    s.identKey = identKey;
    s.channelKey = BuildChannelKey(s.nonce, identKey);
    s.identBlock = BuildIdentBlock(identKey, BuiltInInitKeys().iv, std::uint32_t(das), s.aid, s.prefix, s.number);
    std::lock_guard g(s.mu);
    return CreateSessionSockets(s);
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
    s->serverCount = int(std::min(cfg.servers.size(), kMaxServers));
    s->serverMask = s->serverCount == 3 ? 0b111 : s->serverCount == 2 ? 0b011 : 0b001;
    for (int i = 0; i < s->serverCount; ++i)
        s->expectedPairs |= std::uint8_t(3 << (2 * i));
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
    {
        std::lock_guard sg(s->mu);
        s->waitMark = MonotonicNow();
    }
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
    std::unique_lock lk(e.waitMu);
    while (true) {
        Millis now = MonotonicNow();
        int failure = 0;
        if (e.breakGeneration != generation || !e.initialized) {
            failure = kHlUserConnectBreak;
        } else if (s->result < 0) {
            e.connecting = false;
            return s->result;
        } else if (s->connected && s->path > 0) {
            e.connecting = false;
            return handle;
        } else {
            std::lock_guard sg(s->mu);
            if (s->state == kStateRegistered)
                s->waitMark = now;  // the wait counts from the session's own start
            else if (now - s->waitMark > (s->shortWait ? kShortConnectWait : kConnectWait) && s->result == 0) {
                failure = kHlTimeOut;
                s->path = -3;
                s->resultByte = -9;
                DumpSession(*s, "failed,connect timeout", now);
            }
        }
        if (failure) {
            lk.unlock();
            {
                std::lock_guard sg(s->mu);
                s->failureReported = true;
                if (s->state > kStateClosing)
                    FailSession(*s, failure, now);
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
    if (graceful && t_engineThread) {
        // From a callback: this thread may be the one that would send the
        // rest or take the acknowledgements, so waiting could only end at the
        // limit below, with the engine stalled meanwhile.
        if (s->core && !s->core->Idle())
            HlLog(1, s->did, "{\"msg\":\"session=%d close from an engine callback: closing at once\",\"ver\":%d}",
                  handle, int(kHlApiVersion));
    } else if (graceful) {
        const auto giveUp = std::chrono::steady_clock::now() + ScaledWait(kCloseDrainLimit);
        while (s->core && !s->core->Idle()) {
            if (s->state <= kStateClosing)
                return kHlInvalidSessionHandle;
            if (std::chrono::steady_clock::now() >= giveUp) {
                HlLog(1, s->did,
                      "{\"msg\":\"session=%d close: the peer took no data for %lld ms, closing at once\",\"ver\":%d}",
                      handle, static_cast<long long>(ScaledWait(kCloseDrainLimit).count()), int(kHlApiVersion));
                break;
            }
            s->sendCv.notify_all();
            s->readCv.wait_for(lk, kClosePoll);
        }
    }
    if (s->path > 0 && !(s->tcpRelayFlag && s->tcpLink))
        SendToPeer(*s, CloseMessage(s->path));
    FailSession(*s, kHlSessionClosedCalled, MonotonicNow());
    return 0;
}

}  // namespace
}  // namespace detail

using namespace detail;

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
    if (e.initialized || e.running || e.stopping)
        return kHlAlreadyInitialized;
    if (!initString || std::strlen(initString) < kMinInitStringLength)
        return kHlInvalidInitString;
    HlDebugLog("Tirel...p2p.initstr given");
    InitConfig cfg;
    if (int rc = ParseInitString(initString, cfg); rc != 0)
        return rc;
    e.cfg = std::move(cfg);
    e.sessions.clear();
    ForgetAllHandles();
    e.devices.clear();
    e.nextHandle = 1;
    e.connecting = false;
    e.push = false;
    {
        std::lock_guard lg(e.lanMu);
        e.lanIp = {};
        e.lanIpText = "0.0.0.0";
        e.localAddresses.clear();
        e.bindAddressChosen = false;
        e.nextAddressIndex = 0;
        e.addressRotation = true;
    }
    e.engineNonce = e.Random(100000000, 899999999);
    e.dropLog = LogLimiter{};
    EnsureDnsServers(e.resolvers);

    int fd = -1;
    int err = 0;
    for (int attempt = 0; attempt < kBindAttempts && fd < 0; ++attempt) {
        std::uint16_t port = attempt < 2 ? kEnginePorts[attempt] : std::uint16_t(e.Random(1025, 64000));
        fd = OpenUdp(port, false, true);
        err = errno;
    }
    if (fd < 0) {
        HlLog(0, "", "{\"msg\":\"%s errno=%d\",\"ver\":%d}", "udp broadcast socket bind fail", err, int(kHlApiVersion));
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
    // A callback on an engine thread cannot stop the engine: it would wait for itself.
    if (t_engineThread)
        return e.initialized ? kHlInvalidParameter : kHlNotInitialized;
    std::unique_lock g(e.lock);
    if (!e.initialized)
        return kHlNotInitialized;
    e.stopping = true;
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
            if (s->path > 0 && s->connected && !(s->tcpRelayFlag && s->tcpLink))
                SendToPeer(*s, CloseMessage(s->path));
            s->readBreak = 0xFF;
        }
        DestroySession(s);
    }
    std::list<SessionPtr> sessions;
    sessions.swap(e.sessions);
    ForgetAllHandles();
    // The sessions' threads may be in a callback that calls the API: wait
    // for them without the engine lock.
    g.unlock();
    for (const SessionPtr& s : sessions)
        JoinSessionThreads(*s);
    sessions.clear();
    g.lock();
    e.devices.clear();
    CloseSocket(e.sock);
    e.stopping = false;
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
        if (s->tcpRelayFlag && s->tcpLink)
            out.socket = s->tcpLink->fd;
        else
            out.socket = s->sock[s->sockSel] >= 0 ? s->sock[s->sockSel] : s->sock[0];
        std::snprintf(out.remoteIp, sizeof out.remoteIp, "%s", s->peerIp.c_str());
        std::snprintf(out.did, sizeof out.did, "%s", s->did.c_str());
        int path = s->path;
        out.path = std::uint8_t(path > 0 ? path : 0);
    }
    std::snprintf(out.lanIp, sizeof out.lanIp, "%s", LanAddressText().c_str());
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
    // The sender wants waking only when it waits for work (a busy one
    // keeps its next slot), or when the backlog refused the write.
    const bool wasIdle = s->core->Idle();
    int rc = s->core->Write(channel, ByteView(static_cast<const std::uint8_t*>(data), std::size_t(size)),
                            MonotonicNow(), CoreOut(*s));
    if (wasIdle || rc == kHlQueueFull)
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
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (int rc = CheckSessionUsable(s); rc != 0) {
        // A session the peer ended (closed, or gone silent) still hands out
        // what arrived before the end; its code comes once that is read.
        if (rc != kHlSessionClosedRemote && rc != kHlSessionClosedTimeout)
            return rc;
        std::lock_guard sg(s->mu);
        const int got = s->core ? s->core->ReadSome(channel, out, want) : 0;
        if (got == 0)
            return rc;
        *size = got;
        return got == want ? 0 : kHlTimeOut;
    }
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
        else if (s->readCv.wait_until(lk, std::chrono::steady_clock::time_point(deadline)) == std::cv_status::timeout) {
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
