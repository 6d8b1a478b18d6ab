// Relays and session sockets: the relay-list requests, the UDP relay's port
// request and punch, the order in which relays are tried, the TCP relay
// thread (path 6) with its framing, the TCP query thread that asks the
// servers over TCP when they never answered over UDP, and the session's UDP
// sockets.
//
// The TCP threads never take the engine lock, only their session's lock, and
// never sleep longer than kTcpSlice without looking at their stop flag; the
// teardown stops them and joins them before the session goes. Their sockets
// are shared (TcpLink): closing one early means shutdown(), and the
// descriptor is closed only once nobody holds it, so a number is never reused
// under a thread that still polls it.
#include "p2p/engine/HlSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hl::detail {

TcpLink::~TcpLink()
{
    const int f = fd.exchange(-1);
    if (f >= 0)
        close(f);
}

// Leaves the descriptor number in place, so a thread inside poll() or recv() sees the connection
// end instead of a number that has gone. It sets neither stop nor dead; callers that want the
// thread to quit set those themselves.
void TcpLink::Shutdown()
{
    const int f = fd.load();
    if (f >= 0)
        shutdown(f, SHUT_RDWR);
}

namespace {

constexpr std::size_t kTcpOutLimit = 8 * 1024 * 1024;  // unsent frames before the link counts as lost
constexpr std::uint8_t kTcpQueryKind = 7;

// Gives 21 bytes: the type, three 32-bit ids and the first 8 bytes of the ident block, which
// therefore has to hold at least 8.
Bytes IdsAndAuth(const Session& s, std::uint8_t type)
{
    Bytes m{type};
    PutLe32(m, s.prefix);
    PutLe32(m, s.number);
    PutLe32(m, s.aid);
    m.insert(m.end(), s.identBlock.begin(), s.identBlock.begin() + 8);
    return m;
}

struct BindChoice {
    bool chosen = false;
    std::array<std::uint8_t, 4> ip{};
};

// Copies both values under lanMu, so a thread keeps one consistent pair even when the address is
// rotated meanwhile. Callers may hold a session lock, so nobody may take a session lock while
// holding lanMu.
BindChoice CurrentBind()
{
    std::lock_guard g(E().lanMu);
    return BindChoice{E().bindAddressChosen, E().lanIp};
}

// Writes what the socket takes now (session lock held).
void Flush(TcpLink& link)
{
    while (!link.out.empty() && !link.dead) {
        // A partial send drops just the bytes that were taken, so the next call goes on in the
        // middle of a frame. Clearing the queue on a failure also stops PollLink from asking for
        // output.
        ssize_t n = send(link.fd, link.out.data(), link.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            link.out.erase(link.out.begin(), link.out.begin() + n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // The rest stays queued; PollLink asks for POLLOUT while the queue is not empty and
            // calls Flush again.
            return;
        } else {
            link.dead = true;
            link.out.clear();
        }
    }
}

enum class Io { kOk, kClosed, kStopped, kTimedOut };

bool Stopped(const Session& s, const TcpLink& link)
{
    return link.stop || !E().running || s.tornDown;
}

// One poll of the link for input (and for output while frames wait), its
// waker and at most kTcpSlice. Returns the input readiness.
Io PollLink(Session& s, TcpLink& link, bool* readable)
{
    *readable = false;
    bool wantOut;
    {
        std::lock_guard g(s.mu);
        wantOut = !link.out.empty();
    }
    // POLLOUT is asked for only while something is queued, because an idle socket is nearly always
    // writable and poll would return at once, round after round. The waker ends a poll that began
    // before a frame was queued.
    pollfd fds[2] = {{link.fd, short(POLLIN | (wantOut ? POLLOUT : 0)), 0}, {link.waker.Fd(), POLLIN, 0}};
    int r = poll(fds, 2, int(kTcpSlice.count()));
    if (r < 0 && errno != EINTR)
        return Io::kClosed;
    if (fds[1].revents)
        link.waker.Drain();
    // Looked at before the socket's own events: Shutdown() makes the socket report a hangup too,
    // and a wanted stop must come out as kStopped, not as a lost connection.
    if (Stopped(s, link))
        return Io::kStopped;
    if (fds[0].revents & POLLOUT) {
        std::lock_guard g(s.mu);
        Flush(link);
        if (link.dead)
            return Io::kClosed;
    }
    *readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return Io::kOk;
}

// Reads exactly n bytes, writing queued frames meanwhile.
Io ReadExact(Session& s, TcpLink& link, std::uint8_t* out, std::size_t n, Millis deadline, int* err)
{
    // The deadline is looked at only in a round that brought no bytes. After a timeout the bytes
    // already read are gone from the stream, so the caller cannot simply ask for the same n again.
    std::size_t got = 0;
    while (got < n) {
        bool readable = false;
        Io io = PollLink(s, link, &readable);
        if (io != Io::kOk)
            return io;
        if (readable) {
            ssize_t k = recv(link.fd, out + got, n - got, MSG_DONTWAIT);
            if (k > 0) {
                got += std::size_t(k);
                continue;
            }
            // A result of 0 means the other side closed in order, reported as err 0; the three
            // errno values let through just mean that nothing could be read this time.
            if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                *err = k == 0 ? 0 : errno;
                return Io::kClosed;
            }
        }
        if (MonotonicNow() >= deadline)
            return Io::kTimedOut;
    }
    return Io::kOk;
}

// Queues bytes and waits until they are written.
Io WriteAll(Session& s, TcpLink& link, ByteView data, Millis deadline)
{
    {
        std::lock_guard g(s.mu);
        link.out.insert(link.out.end(), data.begin(), data.end());
        Flush(link);
    }
    // Waits for the whole queue, not just for data, since other senders append to the same one.
    // Input that arrives meanwhile stays in the socket for ReadExact.
    while (true) {
        {
            std::lock_guard g(s.mu);
            if (link.dead)
                return Io::kClosed;
            if (link.out.empty())
                return Io::kOk;
        }
        bool readable;
        Io io = PollLink(s, link, &readable);
        if (io != Io::kOk)
            return io;
        if (MonotonicNow() >= deadline)
            return Io::kTimedOut;
    }
}

// A non-blocking TCP connect from the chosen bind address; waits until it is
// made, the link is stopped or the deadline passed.
Io ConnectLink(Session& s, TcpLink& link, const sockaddr_in& to, const BindChoice& bind, Millis deadline, int* err)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return Io::kClosed;
    }
    linger abortive{1, 0};  // a close sends a reset and leaves nothing behind
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    // Handed to the link before anything can fail, so that its destructor closes the descriptor on
    // each return below and Shutdown() from another thread can reach a connect that is still under
    // way.
    link.fd = fd;
    if (bind.chosen) {
        sockaddr_in local = MakeAddr(bind.ip, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            *err = errno;
            return Io::kClosed;
        }
    }
    // EINPROGRESS is the normal answer of a non-blocking connect; the loop below waits for the
    // outcome.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        *err = errno;
        return Io::kClosed;
    }
    while (true) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {link.waker.Fd(), POLLIN, 0}};
        int r = poll(fds, 2, int(kTcpSlice.count()));
        if (r < 0 && errno != EINTR) {
            *err = errno;
            return Io::kClosed;
        }
        if (fds[1].revents)
            link.waker.Drain();
        if (Stopped(s, link))
            return Io::kStopped;
        if (fds[0].revents) {
            // A finished connect and a refused one both end the poll, so SO_ERROR has to tell them
            // apart: 0 means connected, anything else is the errno of the failure.
            int soError = 0;
            socklen_t len = sizeof soError;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            *err = soError;
            return soError == 0 ? Io::kOk : Io::kClosed;
        }
        if (MonotonicNow() >= deadline)
            return Io::kTimedOut;
    }
}

// Sleeps on the waker instead of a plain sleep so that a stop ends it early. A wake without a stop
// is drained and the wait goes on until the end time.
void SliceSleep(Session& s, TcpLink& link, Millis duration)
{
    const Millis end = MonotonicNow() + duration;
    while (!Stopped(s, link) && MonotonicNow() < end) {
        pollfd p{link.waker.Fd(), POLLIN, 0};
        if (poll(&p, 1, int(kTcpSlice.count())) > 0)
            link.waker.Drain();
    }
}

std::string RelayIpText(const RelayEntry& r)
{
    return IpText(MakeAddr(r.ip, 0));
}

// --- the TCP relay thread (path 6) ------------------------------------------------------------

void TcpRelayThread(SessionPtr sp, TcpLinkPtr link, RelayEntry relay, int relayIndex, Bytes login, BindChoice bind)
{
    t_engineThread = true;
    Session& s = *sp;
    int err = 0;
    // Ends an attempt that got no login answer. The link is compared because the session may have
    // dropped it or started another one, whose deadline must not be cut short. A deadline of 0 is
    // already past for TcpRelayTimeoutStep, which then drops the link and schedules the next
    // relay.
    auto failed = [&] {
        std::lock_guard g(s.mu);
        if (s.tcpLink == link && !link->stop)
            s.relayDeadline = Millis{0};  // the session step closes it and moves on
        s.lanSearch = false;
        if (s.mode == 1 && s.state == kStateActive)
            FailSession(s, kHlDeviceOffline, MonotonicNow());
        s.serverPunch = s.portRequest = false;
        s.tcpRelayRunning = false;
    };
    // Connect, login and version answer run with kNever: the time limit is the session's
    // relayDeadline, which TcpRelayTimeoutStep enforces by stopping the link.
    Io io = ConnectLink(s, *link, MakeAddr(relay.ip, kRelayTcpPort), bind, kNever, &err);
    if (io == Io::kOk) {
        std::lock_guard g(s.mu);
        s.stats.MarkRelay(relayIndex, kTconn);
    }
    std::uint8_t version[4];
    if (io == Io::kOk)
        io = WriteAll(s, *link, login, kNever);
    if (io == Io::kOk)
        io = ReadExact(s, *link, version, sizeof version, kNever, &err);
    if (io != Io::kOk) {
        failed();
        return;
    }
    {
        std::lock_guard g(s.mu);
        s.stats.MarkRelay(relayIndex, kTlogin);
        s.relayVersion = GetLe32(version);
        // The lock was free during connect and login, so the session may have connected another
        // way, ended or moved to a different link. Then this link is given up, and the session's
        // tcpLink is cleared only if it still is this one.
        if (s.connected || s.path == kPathLan || s.state != kStateActive || s.tcpLink != link) {
            if (s.tcpLink == link) {
                s.tcpLink.reset();
                s.tcpOpen = false;
            }
            link->dead = true;
            link->Shutdown();
            s.portRequest = s.serverPunch = false;
            s.tcpRelayRunning = false;
            return;
        }
        const Millis now = MonotonicNow();
        s.lanSearch = false;
        SetShortWait(s, now);
        s.tcpRelayFlag = true;
        s.aliveProbing = true;
        // Zero makes both timers due at the next look.
        s.nextStats = s.nextAlive = Millis{0};
        s.aliveCount = 0;
        // The limit starts anew after the login: from here it covers the wait for the frame that
        // makes TcpRelayFrames report the session connected. How long that may take depends on the
        // peer's version.
        s.relayDeadline = now + (s.peerVersion >= kVerLongRelayAfterLogin ? kTcpRelayLimitLong : kTcpConnectLimit);
        // TcpSendRaw drops frames until this is set, so nothing of the session is queued ahead of
        // the login answer.
        s.tcpConnected = true;
    }

    const TcpRelayEnd ended = TcpRelayFrames(s, link, relay);
    const int reason = ended.reason, lastLength = ended.lastLength;
    err = ended.err;
    const bool connectedHere = ended.connectedHere;

    std::lock_guard g(s.mu);
    s.relayConnectStarted = false;
    s.tcpRelayRunning = false;
    s.portRequest = s.serverPunch = false;
    link->dead = true;
    // DropTcpRelay or a successor has already taken over the session's TCP state, so what follows
    // must not touch it.
    if (s.tcpLink != link)
        return;
    s.tcpConnected = false;
    s.relayDeadline = Millis{0};
    // Only a link that carried the session and did not end by a stop (reason 0) fails the session.
    // If it had not connected yet, the zero deadline above lets TcpRelayTimeoutStep go on to the
    // next relay.
    if (connectedHere && reason != 0 && s.path == kPathServerTcpRelay && s.tcpRelayFlag && s.state == kStateActive) {
        HlLog(1, s.did,
              "{\"Tirel...did\":\"%s\",\"msg\":\"session=%d aid=%d tcp disconnect len=%d err=%d errno=%d\",\"ver\":%d}",
              s.did.c_str(), s.handle, int(s.aid), lastLength, reason, err, int(kHlApiVersion));
        FailSession(s, kHlSessionClosedRemote, MonotonicNow());
    }
}

}  // namespace

// The frames of a TCP relay link after its login, until the link ends (the
// relay thread, with the session lock not held).
TcpRelayEnd TcpRelayFrames(Session& s, const TcpLinkPtr& link, const RelayEntry& relay)
{
    // The four references alias fields of end, so each break below leaves its result there. The
    // reasons are 0 for a stop, 1 for a failed read, 2 for a link that died while answering, 3 for
    // a body the core refused and 4 for an impossible length.
    TcpRelayEnd end;
    int& reason = end.reason;
    int& lastLength = end.lastLength;
    int& err = end.err;
    bool& connectedHere = end.connectedHere;
    Io io = Io::kOk;
    Bytes body;
    while (true) {
        {
            std::lock_guard g(s.mu);
            if (!E().running || !s.tcpConnected || s.tornDown || link->stop || s.tcpLink != link)
                break;
        }
        std::uint8_t head[2];
        io = ReadExact(s, *link, head, 2, kNever, &err);
        if (io != Io::kOk) {
            reason = io == Io::kStopped ? 0 : 1;
            break;
        }
        // The length word doubles as a marker: kTcpFragLimit is followed by a 16-bit limit, the
        // two alive values by nothing, and other values by that many bytes of body.
        const std::uint16_t length = GetLe16(head);
        lastLength = length;
        if (length == kTcpFragLimit) {
            std::uint8_t limit[2];
            if ((io = ReadExact(s, *link, limit, 2, kNever, &err)) != Io::kOk) {
                reason = io == Io::kStopped ? 0 : 1;
                break;
            }
            std::lock_guard g(s.mu);
            const std::uint16_t announced = GetLe16(limit);
            // A limit below the minimum is ignored and the old one stays; one above the default is
            // cut to the default.
            if (announced >= kMinFragmentSize) {
                s.fragLimit = std::min(announced, kDefaultFragmentSize);
                if (s.core)
                    s.core->SetFragmentSize(s.fragLimit);
            }
        } else if (length >= kTcpFrameLimit && length != kTcpAliveAnswer) {
            // The stream has no other mark for the start of a frame, so after a length that cannot
            // be right there is no way to find the next one and the link has to end.
            reason = 4;
            break;
        } else if (length != kTcpAskAlive && length != kTcpAliveAnswer) {
            body.resize(length);
            if ((io = ReadExact(s, *link, body.data(), length, kNever, &err)) != Io::kOk) {
                reason = io == Io::kStopped ? 0 : 1;
                break;
            }
            std::lock_guard g(s.mu);
            if (s.core) {
                // Compared with the count after Receive, so that readers are woken for a completed
                // message and not for each fragment.
                const std::uint64_t completed = s.core->CompletedMessages();
                if (!s.core->Receive(body, MonotonicNow(), CoreOut(s))) {
                    reason = 3;
                    break;
                }
                if (s.core->CompletedMessages() != completed)
                    s.readCv.notify_all();  // the sender is not woken, as on UDP
            }
        }
        std::lock_guard g(s.mu);
        const Millis now = MonotonicNow();
        if (length == kTcpAskAlive) {
            // Goes out raw, without TcpSendBody's length prefix, because these two bytes are
            // themselves the length word.
            const Bytes answer{0xFF, 0xFF};
            TcpSendRaw(s, answer);
            if (link->dead) {
                reason = 2;
                break;
            }
        }
        // The first ask-alive, or a length word from kTcpFragLimit up, makes this the session's
        // path; a frame with a smaller length is passed to the core but does not count as the
        // connection. The !s.connected test keeps this to one run, and the UDP sockets are given
        // up because the relay link replaces them.
        if ((length == kTcpAskAlive || length >= kTcpFragLimit) && !s.connected && s.state == kStateActive) {
            s.path = kPathServerTcpRelay;
            s.tcpRelayFlag = true;
            s.relayConnectStarted = false;
            s.portRequest = s.serverPunch = false;
            s.peerIp = RelayIpText(relay);
            ReportConnected(s, now);
            RetireSocket(s, 0);
            RetireSocket(s, 1);
            connectedHere = true;
        }
        // Reached after a complete frame of whichever kind, so traffic from the relay pushes the
        // next alive back and clears the count.
        s.nextAlive = now + kAliveAfterTcpFrame;
        s.aliveCount = 0;
    }
    return end;
}

namespace {

// --- the TCP query thread ------------------------------------------------------------------

struct QuerySnapshot {
    // StartTcpQuery fills the whole snapshot before the thread exists, so the thread builds its
    // requests without reading the session's fields.
    std::vector<std::pair<int, sockaddr_in>> servers;  // index, address at the TCP port
    Bytes requestTail;                                 // everything after the index/mode byte
    Key16 identBlock{};
    int mode = 0;
    BindChoice bind;
};

}  // namespace

// One answer of a server to the TCP query: its first byte (the kind in bits
// 0-3, the relay's readiness in bit 5), the versions, the LAN address and
// relay list of kind 2. Session lock held; true when the same server is to
// be asked again.
bool TcpQueryAnswer(Session& s, int index, ByteView answer, TcpQueryRound& r, Millis now)
{
    if (answer.empty())
        return false;
    const std::size_t n = answer.size();
    std::uint8_t& marked = r.marked;
    bool &listThisRound = r.listThisRound, &noRelay = r.noRelay, &wait = r.wait, &relayStarted = r.relayStarted;
    int& repeats = r.repeats;
    QueryEnd& end = r.end;
    const std::uint8_t allServers = r.allServers;
    // Example: 0x22 is kind 2 with the ready bit set, 0x02 the same kind with a relay that is not
    // ready yet.
    const int kind = answer[0] & 0x0F;
    const bool ready = (answer[0] & 0x20) != 0;
    bool askAgain = false;
    // Kind 4 is left out so that its bytes are not taken for versions; 9 is the kind byte plus two
    // 32-bit values.
    if (kind != 4 && n >= 9) {
        s.peerVersion = GetLe32(answer.data() + 1);
        s.platformVersion = GetLe32(answer.data() + 5);
    }
    switch (kind) {
    case 0:
        // A list that came earlier in the round outweighs this answer. The thread acts on noRelay
        // after the round, so a later server with a ready relay still wins.
        if (!listThisRound)
            noRelay = true;
        break;
    case 1:
        marked |= std::uint8_t(1 << index);
        s.offlineMask |= std::uint8_t(1 << index);
        // allServers holds the bits of the servers that were found: with servers 0 and 2 it is 5,
        // and the query ends as offline once both bits are marked.
        if (marked == allServers)
            end = QueryEnd::kAllOffline;
        break;
    case 2:
        if (n < 13)
            break;
        s.peerLanIp = IpText(MakeAddr(std::array<std::uint8_t, 4>{answer[9], answer[10], answer[11], answer[12]}, 0));
        s.relays = ParseRelayList(ByteView(answer).subspan(13));
        s.relayIndex = 0;
        s.relayListReceived = true;
        s.stats.Set(12, 0, 4, int(s.relays.size()));
        listThisRound = true;
        if (ready && !s.relays.empty()) {
            s.tcpRelayPreferred = true;
            StartTcpRelay(s, now);
            relayStarted = true;
            end = QueryEnd::kTcpRelay;
        } else {
            // The list is there but its relay is not ready, so the server is asked again: repeats
            // becomes 1, then 2, and at 3 the round goes on. The counter is shared by the servers
            // of a round, so a later one gets no repeats once it is used up.
            askAgain = ++repeats < 3;
        }
        break;
    case 3: wait = true; break;
    case 4:
        // The relay is ready for us over TCP.
        s.tcpRelayPreferred = true;
        // This answer brings no list, so a relay can be started only if an earlier answer, or the
        // UDP search, left one at relayIndex.
        if (s.relayIndex < int(s.relays.size())) {
            StartTcpRelay(s, now);
            relayStarted = true;
            end = QueryEnd::kTcpRelay;
        }
        break;
    case 5: end = QueryEnd::kSessionMax; break;
    default: break;
    }
    return askAgain;
}

namespace {

void TcpQueryThread(SessionPtr sp, QuerySnapshot q)
{
    t_engineThread = true;
    Session& s = *sp;
    // The thread's own references keep a socket open after the session has reset its queryLinks
    // entry. An entry is filled once its connect succeeded; one left empty counts as offline in
    // each round.
    std::array<TcpLinkPtr, kMaxServers> links;
    auto stopped = [&] {
        std::lock_guard g(s.mu);
        return s.state != kStateActive || s.connected || !E().running || s.tornDown;
    };
    for (auto& [index, addr] : q.servers) {
        if (stopped())
            break;
        auto link = std::make_shared<TcpLink>();
        {
            std::lock_guard g(s.mu);
            if (s.tornDown)
                break;
            // Entered before the connect, so that StopTcpThreads and SendTcpConnectReports can
            // reach a link that is still connecting.
            s.queryLinks[std::size_t(index)] = link;
        }
        int err = 0;
        if (ConnectLink(s, *link, addr, q.bind, MonotonicNow() + kTcpConnectLimit, &err) == Io::kOk) {
            links[std::size_t(index)] = link;
            continue;
        }
        SliceSleep(s, *link, 50ms);
        link->Shutdown();
        std::lock_guard g(s.mu);
        s.queryLinks[std::size_t(index)].reset();
    }

    std::uint8_t allServers = 0;
    for (auto& server : q.servers)
        allServers |= std::uint8_t(1 << server.first);
    TcpQueryRound r;
    r.allServers = allServers;
    QueryEnd& end = r.end;
    const bool& relayStarted = r.relayStarted;
    // Connects first, then asks the servers in turn, round by round, until an answer settles the
    // matter, the session no longer needs it or the rounds are used up. The marks are per round,
    // so a server that said offline is asked again in the next one.
    for (int round = 0; round < kTcpQueryRounds && end == QueryEnd::kNone && !stopped(); ++round) {
        r.marked = 0;
        r.listThisRound = r.noRelay = r.wait = false;
        r.repeats = 0;
        std::uint8_t& marked = r.marked;
        const bool &noRelay = r.noRelay, &wait = r.wait;
        {
            std::lock_guard g(s.mu);
            s.offlineMask = 0;
            s.stats.Count(10, 4, 3);  // tsdpl: rounds
        }
        auto markOffline = [&](int index) {
            marked |= std::uint8_t(1 << index);
            std::lock_guard g(s.mu);
            s.offlineMask |= std::uint8_t(1 << index);
        };
        for (std::size_t k = 0; k < q.servers.size() && end == QueryEnd::kNone && !stopped(); ++k) {
            const int index = q.servers[k].first;
            TcpLinkPtr link = links[std::size_t(index)];
            if (!link) {
                markOffline(index);
                if (marked == allServers)
                    end = QueryEnd::kAllOffline;
                continue;
            }
            // {LE16 length, 7, ident block, index << 4 | mode, the rest of the device query}
            Bytes body{kTcpQueryKind};
            body.insert(body.end(), q.identBlock.begin(), q.identBlock.end());
            // The server's index goes in the high half: index 2 with mode 1 gives 0x21.
            body.push_back(std::uint8_t(index << 4 | (q.mode & 0x0F)));
            body.insert(body.end(), q.requestTail.begin(), q.requestTail.end());
            Bytes request;
            // The length does not count its own two bytes.
            PutLe16(request, std::uint16_t(body.size()));
            request.insert(request.end(), body.begin(), body.end());
            {
                std::lock_guard g(s.mu);
                s.stats.Count(10, 1, 3);  // tsdpc: requests
            }
            int err = 0;
            // One deadline covers the request, the length byte and the answer together.
            const Millis deadline = MonotonicNow() + kTcpQueryReplyLimit;
            std::uint8_t n = 0;
            Bytes answer;
            Io io = WriteAll(s, *link, request, deadline);
            // Unlike the request, the answer has a length of one byte, so it holds at most 255.
            if (io == Io::kOk)
                io = ReadExact(s, *link, &n, 1, deadline, &err);
            if (io == Io::kOk && n > 0) {
                answer.resize(n);
                io = ReadExact(s, *link, answer.data(), n, deadline, &err);
            }
            if (io != Io::kOk || n == 0) {
                // No answer, or a short one: this server counts as offline.
                HlLog(1, s.did, "{\"msg\":\"session=%d tcp query server %d: no answer\",\"ver\":%d}", s.handle, index,
                      int(kHlApiVersion));
                markOffline(index);
                SliceSleep(s, *link, 50ms);
                // The link is given up for the later rounds too; a late answer would otherwise be
                // read as the answer to the next request.
                link->Shutdown();
                links[std::size_t(index)].reset();
                {
                    std::lock_guard g(s.mu);
                    s.queryLinks[std::size_t(index)].reset();
                }
                if (marked == allServers)
                    end = QueryEnd::kAllOffline;
                continue;
            }
            bool askAgain = false;
            {
                std::lock_guard g(s.mu);
                askAgain = TcpQueryAnswer(s, index, answer, r, MonotonicNow());
            }
            if (askAgain) {
                // k is unsigned: at 0 this wraps to the largest value and the loop's ++k brings it
                // back to 0 before the condition is tested.
                --k;  // the same server again, half a second later
                SliceSleep(s, *link, kStepPeriod);
            }
        }
        // Decided after the whole round, since one server without a relay says nothing about the
        // others.
        if (end == QueryEnd::kNone && noRelay)
            end = QueryEnd::kNoRelay;
        if (end == QueryEnd::kNone && wait) {
            const Millis until = MonotonicNow() + 1000ms;  // the server asked us to wait a moment
            while (!stopped() && MonotonicNow() < until)
                std::this_thread::sleep_for(kTcpSlice);
        }
    }

    std::lock_guard g(s.mu);
    s.tcpQueryRunning = false;
    // tcpQueryRunning is cleared first in any case, since StartTcpQuery refuses while it is set.
    // If the session connected or ended meanwhile, the result no longer matters.
    if (s.state != kStateActive || s.connected || s.tornDown || !E().running)
        return;
    const Millis now = MonotonicNow();
    switch (end) {
    case QueryEnd::kAllOffline: FailConnect(s, kHlDeviceOffline, -6, -2, "failed,device offline", now); return;
    case QueryEnd::kSessionMax:
        FailConnect(s, kHlSessionMaxExceeded, -119, -1, "failed,session max exceed", now);
        return;
    case QueryEnd::kNoRelay: FailConnect(s, kHlNoRelayServer, -10, -3, "failed,without relay svr", now); return;
    case QueryEnd::kTcpRelay:
    case QueryEnd::kNone: break;
    }
    if (relayStarted)
        return;
    std::array<std::uint8_t, 4> next{};
    bool rotate = false;
    {
        std::lock_guard lg(E().lanMu);
        Engine& e = E();
        // Takes the next local address for the engine as a whole: CurrentBind hands it to sockets
        // opened from now on, those of other sessions included. When the addresses are used up and
        // no TCP relay is preferred, the list is emptied and sockets are no longer bound to a
        // chosen address.
        if (e.addressRotation && e.nextAddressIndex < int(e.localAddresses.size())) {
            next = e.localAddresses[std::size_t(e.nextAddressIndex)];
            ++e.nextAddressIndex;
            e.lanIp = next;
            e.lanIpText = IpText(MakeAddr(next, 0));
            e.bindAddressChosen = true;
            rotate = true;
        } else if (!s.tcpRelayPreferred) {
            e.localAddresses.clear();
            e.bindAddressChosen = false;
            e.nextAddressIndex = 0;
        }
    }
    if (rotate) {
        // Another local address may reach the servers: start over from it.
        HlLog(1, s.did, "{\"msg\":\"session=%d aid=%u tcp query: bind to %s and ask again\",\"ver\":%d}", s.handle,
              s.aid, IpText(MakeAddr(next, 0)).c_str(), int(kHlApiVersion));
        // Must follow the address change, because OpenSessionSocket reads the bind address as it
        // opens. The new sockets also give a new firstPort, which the next query announces.
        if (CreateSessionSockets(s) != 0) {
            FailSession(s, kHlSessionSocketFailed, now);
            return;
        }
        DropTcpRelay(s);
        for (auto& link : s.queryLinks)
            if (link) {
                link->stop = true;
                link->Shutdown();
                link.reset();
            }
        // The restarted session may run the TCP query once more, now from the new address.
        s.tcpQueryUsed = false;
        ResetConnectState(s, now);
        return;
    }
    if (!s.tcpRelayPreferred)
        FailConnect(s, kHlDeviceOffline, -6, -2, "failed,device offline", now);
}

}  // namespace

// --- the relay steps -----------------------------------------------------------------------------

void RequestRelayList(Session& s, Millis now)
{
    // Gives up after kRelayStepLimit requests. With punching allowed the step just ends, since the
    // session may still connect that way; otherwise no other way is left and the connect fails.
    if (s.relayListCount >= kRelayStepLimit) {
        s.relayListStep = false;
        if (!s.punchAllowed) {
            SetShortWait(s, now);
            FailConnect(s, kHlDeviceOffline, -6, -2, "failed,device offline", now);
        }
        return;
    }
    ++s.relayListCount;
    s.stats.Count(11, 0, 4);  // gsip
    s.relayListTimer = now + kStepPeriod;
    const Bytes m = IdsAndAuth(s, kMsgRelayList);
    for (int i = 0; i < int(kMaxServers); ++i) {
        sockaddr_in to;
        // The shift binds tighter than the &, so this tests bit i: a mask of 5 skips servers 0 and
        // 2 and asks server 1.
        if (!(s.offlineMask >> i & 1) && ServerAddress(s, i, kServerUdpPort, &to))
            SendFromSocket(s, 0, m, to);
    }
}

// Begins the UDP way through the current relay. The port is cleared because one learned from an
// earlier relay means nothing here, and the first request goes out at once instead of at the next
// timer.
void StartPortRequest(Session& s, Millis now)
{
    if (s.relayIndex >= int(s.relays.size()))
        return;
    s.portRequest = true;
    s.portAttempts = 0;
    s.relayPort = 0;
    SendRelayPortRequest(s, now);
}

void SendRelayPortRequest(Session& s, Millis now)
{
    // Runs once per try and counts itself. When the tries are used up, NextRelay is told that UDP
    // failed, which lets it try the same relay over TCP.
    if (s.portAttempts >= kRelayStepLimit || s.relayIndex >= int(s.relays.size())) {
        s.portRequest = false;
        NextRelay(s, true, now);
        return;
    }
    ++s.portAttempts;
    s.stats.CountGport(s.relayIndex);
    s.portTimer = now + kStepPeriod;
    Bytes m = BuildIdentPacket(kMsgSvrPortReq, s.identBlock);
    PutLe32(m, kHlApiVersion);
    SendFromSocket(s, 0, m, MakeAddr(s.relays[std::size_t(s.relayIndex)].ip, kRelayUdpPort));
}

// Needs relayPort from the relay's answer. It shares portAttempts and portTimer with the port
// request, so without a reset in between the punch would inherit the tries already used.
void SendRelayPunch(Session& s, Millis now)
{
    if (s.portAttempts >= kRelayStepLimit || s.relayIndex >= int(s.relays.size())) {
        s.serverPunch = false;
        NextRelay(s, true, now);
        return;
    }
    ++s.portAttempts;
    s.stats.CountCport(s.relayIndex);
    s.portTimer = now + kStepPeriod;
    const Bytes punch{kMsgSvrPunch};
    SendFromSocket(s, 0, punch, MakeAddr(s.relays[std::size_t(s.relayIndex)].ip, s.relayPort));
}

// Picks what follows a failed relay. afterUdpFailure must be false after a TCP failure, or a relay
// with flag 0x10 would be started over TCP again and again instead of being left behind.
void NextRelay(Session& s, bool afterUdpFailure, Millis now)
{
    if (s.state != kStateActive || s.connected)
        return;
    const bool haveRelay = s.relayIndex < int(s.relays.size());
    if (haveRelay && afterUdpFailure && (s.relays[std::size_t(s.relayIndex)].flags & 0x10)) {
        StartTcpRelay(s, now);  // the same relay, over TCP
        return;
    }
    // True on the last relay and on an empty list: with two relays, index 1 gives 2 >= 2.
    if (s.relayIndex + 1 >= int(s.relays.size())) {
        if (s.punchAllowed) {
            s.relayConnectStarted = false;  // a later decision may start again
            return;
        }
        FailConnect(s, kHlTimeOut, -3, -9, "failed,connect timeout", now);
        return;
    }
    ++s.relayIndex;
    if (s.peerVersion >= kVerTcpNextRelay && s.tcpRelayPreferred) {
        StartTcpRelay(s, now);
    } else {
        s.relayPort = 0;
        s.portRequest = true;
        s.portAttempts = 0;
        SendRelayPortRequest(s, now);
    }
}

void StartTcpRelay(Session& s, Millis now)
{
    // tcpOpen keeps a session to one TCP relay link at a time; DropTcpRelay clears it for the
    // next.
    if (s.tornDown || s.tcpOpen || s.relayIndex >= int(s.relays.size()))
        return;
    // A copy, because a new relay list may replace s.relays while the thread still uses this one.
    const RelayEntry relay = s.relays[std::size_t(s.relayIndex)];
    s.tcpRelayRunning = true;
    s.relayConnectStarted = true;
    s.stats.MarkRelay(s.relayIndex, kIstconn);
    s.peerIp = RelayIpText(relay);
    s.waitMark += kTcpRelayWaitExtension;
    // This first limit covers connect and login; the thread sets a new one after the login answer.
    s.relayDeadline = now + (s.peerVersion >= kVerLongRelayBeforeLogin ? kTcpRelayLimitLong : kTcpConnectLimit);
    auto link = std::make_shared<TcpLink>();
    // Stored before the thread starts, since the thread compares s.tcpLink with its own link to
    // learn whether it is still wanted.
    s.tcpLink = link;
    s.tcpOpen = true;
    s.tcpRelayAbandoned = false;
    // {0x15, 0x0B, one block {das, prefix, number, aid} under the ident key, version}
    Bytes plain;
    PutLe32(plain, std::uint32_t(s.das));
    PutLe32(plain, s.prefix);
    PutLe32(plain, s.number);
    PutLe32(plain, s.aid);
    // The four values make 16 bytes, exactly one AES block, so no padding is needed. The version
    // is appended after this and stays unencrypted, which gives a login of 2 + 16 + 4 = 22 bytes.
    AesCbcEncrypt(s.identKey, BuiltInInitKeys().iv, plain.data(), plain.size());
    Bytes login(2 + plain.size());
    login[0] = 0x15;
    login[1] = 0x0B;
    std::copy(plain.begin(), plain.end(), login.begin() + 2);
    PutLe32(login, kHlApiVersion);
    // shared_from_this keeps the session alive as long as the thread runs; StopTcpThreads joins
    // it.
    s.tcpThreads.emplace_back(TcpRelayThread, s.shared_from_this(), link, relay, s.relayIndex, std::move(login),
                              CurrentBind());
}

void TcpRelayTimeoutStep(Session& s, Millis now)
{
    // Also the way on after a failed attempt: the relay thread sets the deadline to 0, so this
    // step passes at its next run. The next relay is not started here but scheduled after a pause.
    if (!s.tcpOpen || s.connected || now < s.relayDeadline)
        return;
    s.tcpRelayAbandoned = true;
    DropTcpRelay(s);
    s.tcpRelayFlag = false;
    s.nextRelayPending = true;
    s.nextRelayAt = now + kNextRelayPause;
}

void DropTcpRelay(Session& s)
{
    if (s.tcpLink) {
        // stop comes before Shutdown() so that the thread finds a wanted stop when its poll
        // returns. The thread is not joined here: it needs the session lock to finish, and its own
        // reference keeps the descriptor open until then.
        s.tcpLink->stop = true;
        s.tcpLink->dead = true;
        s.tcpLink->Shutdown();
        s.tcpLink->waker.Wake();
        s.tcpLink.reset();
    }
    s.tcpOpen = false;
    s.tcpConnected = false;
}

void StartTcpQuery(Session& s, Millis now)
{
    if (s.tornDown || s.tcpQueryRunning)
        return;
    QuerySnapshot q;
    // The index is stored with the address because servers without an address are left out, while
    // masks and links go by index.
    for (int i = 0; i < int(kMaxServers); ++i) {
        sockaddr_in a;
        if (ServerAddress(s, i, kServerTcpPort, &a))
            q.servers.emplace_back(i, a);
    }
    s.tcpQueryUsed = true;
    s.tcpQueryRunning = true;
    s.stats.Set(10, 0, 1, 1);  // istsdp
    s.stats.Set(10, 1, 3, 0);
    s.stats.Set(10, 4, 3, 0);
    q.identBlock = s.identBlock;
    q.mode = s.mode;
    q.bind = CurrentBind();
    // This part is the same for each server; the thread puts the ident block and the index byte in
    // front. firstPort is the UDP port of the first session socket, so the sockets must exist
    // before the query starts.
    PutLe32(q.requestTail, kHlApiVersion);
    PutLe16(q.requestTail, s.firstPort);
    const auto lan = LanAddress();
    q.requestTail.insert(q.requestTail.end(), lan.begin(), lan.end());
    PutLe32(q.requestTail, s.nonce);
    PutLe32(q.requestTail, E().engineNonce);
    q.requestTail.insert(q.requestTail.end(), s.payload.begin(), s.payload.end());
    HlLog(1, s.did, "{\"msg\":\"session=%d aid=%u no udp answer: tcp query\",\"ver\":%d}", s.handle, s.aid,
          int(kHlApiVersion));
    s.tcpThreads.emplace_back(TcpQueryThread, s.shared_from_this(), std::move(q));
    (void)now;
}

// --- TCP output ------------------------------------------------------------------------------

void TcpSendRaw(Session& s, ByteView frame)
{
    TcpLink* link = s.tcpLink.get();
    if (!link || link->dead || !s.tcpConnected)
        return;
    // With frames already waiting, the relay thread is the one that flushes when the socket takes
    // more; appending keeps the order. On an empty queue the frame is tried at once, which saves a
    // wake of the thread.
    const bool wasEmpty = link->out.empty();
    link->out.insert(link->out.end(), frame.begin(), frame.end());
    if (wasEmpty)
        Flush(*link);
    // A relay that stops reading would let the queue grow without end, so past the limit the link
    // is dropped with what it holds.
    if (link->out.size() > kTcpOutLimit) {
        link->dead = true;
        link->out.clear();
        link->Shutdown();
    }
    // The relay thread may sit in a poll that does not ask for output; the wake makes it look at
    // the queue again.
    if (!link->out.empty() || link->dead)
        link->waker.Wake();
}

void TcpSendBody(Session& s, ByteView body)
{
    Bytes frame;
    frame.reserve(body.size() + 2);
    // The length word has 16 bits and some of its values are markers in TcpRelayFrames, so callers
    // have to pass shorter bodies. Length and body go in with one call, so a frame is not queued
    // by halves.
    PutLe16(frame, std::uint16_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    TcpSendRaw(s, frame);
}

void SendTcpConnectReports(Session& s, ByteView report)
{
    for (auto& link : s.queryLinks) {
        if (!link)
            continue;
        if (!link->dead) {
            // A request still queued has to go first, or the report would land in the middle of
            // it. The report itself gets one try and its result is ignored, as the link is closed
            // right after.
            Flush(*link);
            [[maybe_unused]] auto n = send(link->fd, report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        link->stop = true;
        link->dead = true;
        link->Shutdown();
        link->waker.Wake();
        link.reset();
    }
}

void StopTcpThreads(Session& s)
{
    // Must be called without the session lock and not from a TCP thread: the threads need that
    // lock to finish, and a thread cannot join itself. It loops because the query thread may start
    // a relay thread while it is being joined; the next pass stops and joins that one too.
    while (true) {
        std::vector<std::thread> threads;
        {
            std::lock_guard g(s.mu);
            for (TcpLinkPtr* link : {&s.tcpLink, &s.queryLinks[0], &s.queryLinks[1], &s.queryLinks[2]})
                if (*link) {
                    (*link)->stop = true;
                    (*link)->Shutdown();
                    (*link)->waker.Wake();
                }
            // Moved out under the lock and joined after it is released.
            threads.swap(s.tcpThreads);
        }
        if (threads.empty())
            break;
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
    }
    std::lock_guard g(s.mu);
    // The threads have dropped their references by now, so these resets can let go of the last
    // ones, and the destructor closes the sockets.
    s.tcpLink.reset();
    for (auto& link : s.queryLinks)
        link.reset();
    s.tcpOpen = false;
    s.tcpConnected = false;
}

// --- session UDP sockets ------------------------------------------------------------------------

namespace {
int OpenSessionSocket()
{
    const BindChoice bind = CurrentBind();
    int fd = -1;
    // Tries a limited number of times and gives -1 if none worked. Without a chosen address the
    // all-zero one is used, which leaves the choice of interface to the system.
    for (int attempt = 0; attempt < kSessionBindAttempts && fd < 0; ++attempt)
        fd = OpenUdpOn(bind.chosen ? bind.ip : std::array<std::uint8_t, 4>{}, 0, false, true);
    return fd;
}
}  // namespace

int CreateSessionSockets(Session& s)
{
    RetireSocket(s, 0);
    RetireSocket(s, 1);
    // Modes 3 and 4 work with one socket; the others get the second one that RenewSecondSocket can
    // replace.
    const int count = (s.mode == 3 || s.mode == 4) ? 1 : 2;
    for (int i = 0; i < count; ++i) {
        s.sock[i] = OpenSessionSocket();
        // The session is not failed here; callers such as TcpQueryThread do that from the return
        // value.
        if (s.sock[i] < 0)
            return kHlSessionSocketFailed;
    }
    s.sockSel = 0;
    s.firstPort = LocalPort(s.sock[0]);
    // The receiver has to wake up to take the new descriptors into its wait.
    E().receiveWaker.Wake();
    return 0;
}

int RenewSecondSocket(Session& s)
{
    // The first socket and firstPort stay as they are, so what was announced about them still
    // holds. Unlike CreateSessionSockets, this fails the session itself when no socket can be
    // opened.
    RetireSocket(s, 1);
    s.sock[1] = OpenSessionSocket();
    if (s.sock[1] < 0) {
        FailSession(s, kHlSessionSocketFailed, MonotonicNow());
        return kHlSessionSocketFailed;
    }
    E().receiveWaker.Wake();
    return 0;
}

}  // namespace hl::detail
