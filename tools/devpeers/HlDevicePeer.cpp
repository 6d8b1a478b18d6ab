/*
 * Plays the camera end of the P2P protocol over UDP. A single thread runs Loop, which polls a wake
 * pipe, the LAN socket, the optional control socket and one socket per session, and passes
 * datagrams to HandleLan, HandleControl or HandleSession. A DevSession begins without a core; when
 * its handshake ends it gets a ChannelCore, WaitSession hands out its id, and Read, Write and
 * Close use that id. Loop and the public calls share the sessions under m_mu, which the loop lets
 * go while it polls; m_cv wakes callers that wait for data or a session.
 */
#include "tools/devpeers/HlDevicePeer.h"

#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlNet.h"
#include "p2p/engine/HlPlatformLink.h"

#include <arpa/inet.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstring>

namespace hl {

namespace {
// The longest the loop sleeps, so it also bounds how late expired sessions and due logins are
// noticed.
constexpr auto kPollLimit = 100ms;
// Type byte, 16-byte ident block and the 4-byte nonce at offset 17.
constexpr std::size_t kLanConnectSize = 21;
// Type byte and ident block, with no nonce: that follows later in the LAN hello.
constexpr std::size_t kLanPortRequestSize = 17;
// Type byte and five 32-bit values: prefix, number, aid, nonce and client version at offsets 1, 5,
// 9, 13 and 17.
constexpr std::size_t kLanHelloSize = 21;
constexpr auto kLoginPeriod = 1000ms;
constexpr std::uint16_t kServerPort = 65200;

// An address of all zeros stands for "not set" in the options.
bool Zero(const std::array<std::uint8_t, 4>& ip)
{
    return ip == std::array<std::uint8_t, 4>{};
}

// Sends with `source` as the source address: a socket bound to any address
// would otherwise answer from whichever address the route picks, and the
// engine takes a LAN answer only from the device's LAN address.
void SendFromAddress(int fd, ByteView data, const sockaddr_in& to, const std::array<std::uint8_t, 4>& source)
{
    if (Zero(source)) {
        SendTo(fd, data, to);
        return;
    }
    // sendmsg takes non-const pointers but just reads the data and the address, so the casts
    // change nothing.
    iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
    // A plain char array need not be aligned for a cmsghdr, hence the alignas.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // For a packet being sent, ipi_spec_dst is the source address. The interface index stays 0,
    // which leaves the choice of interface to routing.
    std::memcpy(&info.ipi_spec_dst, source.data(), 4);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    // A failed send is treated like a datagram lost on the way.
    [[maybe_unused]] auto n = sendmsg(fd, &msg, MSG_NOSIGNAL);
}
}  // namespace

// The cameras are filled in by the constructor and none is added or removed later, so sessions can
// keep plain pointers to them.
struct HlDevicePeer::Camera {
    HostedCamera hosted;
    InitConfig cfg;
    DidParts did;
    // Off: connects are ignored and no logins are sent. Sessions that already exist go on.
    bool answering = true;
    Millis connectDelay{0};
    // When a client first asked for the camera since its last session
    // started (0: nobody asked yet), while the camera is slow.
    mutable Millis firstAsked{0};
    // Mutable like firstAsked, because HeldBack keeps the time on a camera it gets as const.
    mutable Millis lastAsked{0};
};

// One client's connection with a UDP socket of its own. The socket goes with the session, so
// erasing a session frees its descriptor at once.
struct HlDevicePeer::DevSession {
    HlDevicePeer* owner = nullptr;
    int id = 0;
    Bytes heldOut, heldIn;  // datagrams held back for reordering
    // The sender of heldIn, kept because the datagram's origin is checked again when it is finally
    // handled.
    sockaddr_in heldFrom{};
    const Camera* camera = nullptr;
    int sock = -1;
    // Where replies go. It changes when a LAN hello, a confirmed direct path or a relay's bind
    // settles on another path.
    sockaddr_in peer{};
    // The client's addresses that servers passed on with its connects. Only
    // they, and the peer, may punch this session or confirm a path to it:
    // every simulated session sits on one address, so another client's punch
    // spread over nearby ports can land here.
    std::vector<sockaddr_in> clients;
    // The client chooses both. A nonce of 0 means that it has not told one yet, as after a LAN
    // port request.
    std::uint32_t aid = 0, nonce = 0;
    std::uint32_t clientVersion = kHlApiVersion;  // from a server's connect request
    // Built from the nonce and the camera's packet key, so it has to be rebuilt whenever the nonce
    // changes.
    Key16 channelKey{};
    // Empty until the handshake is done; having a core is what counts as connected throughout this
    // code.
    std::optional<ChannelCore> core;
    bool silent = false;
    bool closedByPeer = false;  // the engine closed it or went quiet
    bool announced = false;     // handed out by WaitSession
    // Moved on by datagrams from the current peer and by the start of the core; punches from
    // elsewhere do not keep a session alive.
    Millis created{0}, lastHeard{0};
    Millis nextSecond{0};
    ~DevSession() { CloseSocket(sock); }
    bool FromOwnClient(const sockaddr_in& from) const
    {
        if (SameEndpoint(from, peer))
            return true;
        return std::any_of(clients.begin(), clients.end(), [&](const sockaddr_in& c) { return SameEndpoint(from, c); });
    }
    void SendImpaired(const Bytes& d)
    {
        int copies = owner->Copies();
        // At most one datagram is held, so an older one goes out before its place is taken. If A
        // is held and B then goes normally, the wire carries B, A.
        if (copies == 3) {  // hold this one back behind the next
            if (!heldOut.empty())
                SendTo(sock, heldOut, peer);
            heldOut = d;
            return;
        }
        // 0 copies lose the datagram and 2 duplicate it. A held one waits until something is
        // really sent, or it would not arrive out of order.
        for (int i = 0; i < copies; ++i)
            SendTo(sock, d, peer);
        if (copies > 0 && !heldOut.empty()) {
            SendTo(sock, heldOut, peer);
            heldOut.clear();
        }
    }
    ChannelCore::SendFn Out()
    {
        // Captures the session's address, which stays the same because m_sessions holds the
        // sessions by pointer.
        return [this](ByteView body) {
            if (silent)
                return;
            Bytes d{kMsgData};
            d.insert(d.end(), body.begin(), body.end());
            SendImpaired(d);
        };
    }
};

// Draws the fate of one datagram: 0 lost, 1 normal, 2 duplicated, 3 held back. With loss 10,
// duplicate 5 and reorder 5, rolls 0-9 are lost, 10-14 doubled, 15-19 held and 20-99 pass. The
// caller holds m_mu, which guards m_rng.
int HlDevicePeer::Copies()
{
    m_rng = m_rng * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat with short periods, so the roll comes from the high
    // ones.
    const int roll = int((m_rng >> 33) % 100);
    if (roll < m_options.lossPercent)
        return 0;
    if (roll < m_options.lossPercent + m_options.duplicatePercent)
        return 2;
    if (roll < m_options.lossPercent + m_options.duplicatePercent + m_options.reorderPercent)
        return 3;
    return 1;
}

HlDevicePeer::HlDevicePeer(Options options) : m_options(options), m_rng(options.seed)
{
    for (auto& c : options.cameras) {
        Camera cam;
        cam.hosted = c;
        // A camera whose init string or device ID does not parse is left out, and the others still
        // run.
        if (ParseInitString(c.initString, cam.cfg) != 0 || SplitDid(c.did, cam.did) != 0)
            continue;
        m_cameras.push_back(std::move(cam));
    }
    // Non-blocking, since the loop empties the pipe by reading until nothing is left. Without the
    // pipe no socket is opened and no thread starts.
    if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    m_listen = OpenUdp(options.lanPort, true, true);
    if (!m_options.servers.empty())
        m_control = OpenUdpOn(m_options.address, 0, false, false);
    // Started last, because Loop uses the cameras and sockets set up above.
    if (m_listen >= 0)
        m_thread = std::thread(&HlDevicePeer::Loop, this);
}

HlDevicePeer::~HlDevicePeer()
{
    {
        std::lock_guard g(m_mu);
        // Set under the lock; the byte written below then ends a running poll at once instead of
        // after its timeout.
        m_stop = true;
    }
    if (m_wake[1] >= 0) {
        [[maybe_unused]] auto n = write(m_wake[1], "x", 1);
    }
    // The thread has to be gone before the sessions and descriptors that it polls are released.
    if (m_thread.joinable())
        m_thread.join();
    m_sessions.clear();
    CloseSocket(m_listen);
    CloseSocket(m_control);
    CloseSocket(m_wake[0]);
    CloseSocket(m_wake[1]);
}

// Ids are counted up and not reused, so an old id finds nothing rather than a newer session. The
// pointer is good just while m_mu stays held.
HlDevicePeer::DevSession* HlDevicePeer::Find(int id)
{
    for (auto& s : m_sessions)
        if (s->id == id)
            return s.get();
    return nullptr;
}

// The camera a LAN message's ident block (16 bytes after the type) names:
// the first whose packet key decrypts it to its DAS and device ID; *aid gets
// the block's session id. Null when no camera matches.
const HlDevicePeer::Camera* HlDevicePeer::IdentifiedCamera(ByteView d, std::uint32_t* aid) const
{
    const Key16& iv = BuiltInInitKeys().iv;
    for (const Camera& cam : m_cameras) {
        std::uint8_t block[16];
        // Decrypts a fresh copy for each camera, because decryption works in place and would spoil
        // the block for the next key. The callers have checked that 17 bytes are there.
        std::memcpy(block, d.data() + 1, 16);
        AesCbcDecrypt(cam.cfg.packetKey, iv, block, 16);
        // The plain block holds DAS, aid, prefix and number, four bytes each. With another
        // camera's key the values come out as noise and do not match.
        if (GetLe32(block) != std::uint32_t(cam.cfg.das) || GetLe32(block + 8) != cam.did.prefix ||
            GetLe32(block + 12) != cam.did.number)
            continue;
        *aid = GetLe32(block + 4);
        return &cam;
    }
    return nullptr;
}

void HlDevicePeer::HandleLan(ByteView d, const sockaddr_in& from)
{
    if (m_lanBlocked)
        return;
    // The size must match exactly, as this message carries nothing after the ident block.
    if (d.size() == kLanPortRequestSize && d[0] == kMsgLanPort) {
        HandleLanPortRequest(d, from);
        return;
    }
    if (d.size() < kLanConnectSize || d[0] != kMsgLanConnect)
        return;
    std::uint32_t aid = 0;
    const Camera* named = IdentifiedCamera(d, &aid);
    // HeldBack comes last because asking it starts the wait of a slow camera; a camera that is
    // switched off must not start one.
    if (!named || !named->answering || HeldBack(*named, aid))
        return;
    const Camera& cam = *named;
    const std::uint32_t nonce = GetLe32(d.data() + 17);
    DevSession* s = nullptr;
    // Clients repeat the broadcast. The same aid and nonce lead back to the same session, so a
    // repeat brings another hello and not a second socket.
    for (auto& existing : m_sessions)
        if (existing->aid == aid && existing->nonce == nonce)
            s = existing.get();
    if (!s) {
        auto fresh = std::make_unique<DevSession>();
        fresh->owner = this;
        fresh->id = m_nextId++;
        fresh->camera = &cam;
        fresh->sock = OpenUdp(0, false, false);
        fresh->aid = aid;
        fresh->nonce = nonce;
        // When a route is set, it decides where the answers go in place of the sender's address.
        fresh->peer = m_options.route ? m_options.route(from) : from;
        fresh->channelKey = BuildChannelKey(nonce, cam.cfg.packetKey);
        fresh->created = fresh->lastHeard = MonotonicNow();
        // Without a socket the session is dropped before it is listed; a repeated broadcast tries
        // again.
        if (fresh->sock < 0)
            return;
        s = fresh.get();
        m_sessions.push_back(std::move(fresh));
    }
    if (s->core)
        return;  // already connected: a late broadcast
    Bytes hello{kMsgLanHelloDev};
    PutLe32(hello, aid);
    PutLe32(hello, nonce);
    hello.push_back(0x5A);  // b, echoed back
    hello.push_back(0);
    PutLe32(hello, cam.hosted.version);
    // Sent from the session's own socket, so the client's answer arrives there and the loop knows
    // its session by the descriptor.
    SendTo(s->sock, hello, s->peer);
}

void HlDevicePeer::HandleSession(DevSession& s, ByteView d, const sockaddr_in& from)
{
    if (s.silent || d.empty())
        return;
    // Beside the path in use: punches and the direct-path confirmation from
    // the session's own client, and the LAN hello of a server-assisted
    // connect (it names the session) from anywhere.
    switch (d[0]) {
    case kMsgPunch:
        if (d.size() == 1) {
            // Counted before the checks, so blocked punches and those of other clients show up in
            // the counters too.
            ++m_counters.punches;
            if (!m_punchBlocked && s.FromOwnClient(from))
                SendTo(s.sock, Bytes{kMsgPunchReply}, from);
            return;
        }
        break;
    case kMsgLanPort:
        // A single byte of this type is a knock: it is counted and gets no answer.
        if (d.size() == 1) {
            ++m_counters.knocks;
            return;
        }
        break;
    case kMsgP2pReady:
        if (d.size() == 2 && d[1] == 2) {
            // With a nonce of 0 there is no usable channel key yet, so the path cannot be
            // confirmed.
            if (m_punchBlocked || s.nonce == 0 || !s.FromOwnClient(from))
                return;
            SendTo(s.sock, Bytes{kMsgP2pReady, 2}, from);
            // Data moves to the direct path from here on. If a core already runs, for instance
            // through a relay, it is kept, and just the address changes.
            s.peer = from;
            if (!s.core)
                StartCore(s, s.clientVersion);
            return;
        }
        break;
    case kMsgLanHello:
        // Accepted from any address because it must name this camera's device ID and this
        // session's aid. Once there is a core it is ignored, so a repeat cannot change the key.
        if (d.size() >= kLanHelloSize && !s.core && !m_lanBlocked && GetLe32(&d[1]) == s.camera->did.prefix &&
            GetLe32(&d[5]) == s.camera->did.number && GetLe32(&d[9]) == s.aid) {
            // The nonce arrives with this message, so the key is rebuilt before StartCore copies
            // it.
            s.nonce = GetLe32(&d[13]);
            s.channelKey = BuildChannelKey(s.nonce, s.camera->cfg.packetKey);
            Bytes answer{kMsgLanHello};
            PutLe32(answer, s.aid);
            PutLe32(answer, s.nonce);
            PutLe32(answer, s.camera->hosted.version);
            SendTo(s.sock, answer, from);
            s.peer = from;
            StartCore(s, GetLe32(&d[17]));
            return;
        }
        break;
    default: break;
    }
    // Everything below belongs to the path in use, so datagrams from other addresses stop here and
    // do not refresh lastHeard.
    if (!SameEndpoint(from, s.peer))
        return;
    Millis now = MonotonicNow();
    s.lastHeard = now;
    ByteView p = d.subspan(1);
    switch (d[0]) {
    case kMsgLanHelloDev:
        // After the type come one byte, aid, nonce and the client's version, 13 bytes in all. Both
        // ids must match what the session's hello carried, and a repeat is ignored once the core
        // exists.
        if (!s.core && p.size() >= 13 && GetLe32(p.data() + 1) == s.aid && GetLe32(p.data() + 5) == s.nonce) {
            ChannelConfig cfg;
            cfg.peerVersion = GetLe32(p.data() + 9);
            cfg.channelKey = s.channelKey;
            cfg.iv = BuiltInInitKeys().iv;
            s.core.emplace(std::move(cfg), now);
            s.nextSecond = now + 1000ms;
            s.lastHeard = now;
            m_cv.notify_all();
        }
        return;
    case kMsgAlive: {
        Bytes ack{kMsgAliveAck};
        // Answered even before there is a core, so a client that checks early gets its reply.
        SendTo(s.sock, ack, s.peer);
        if (auto cum = ParseAlive(p); cum && s.core)
            s.core->AliveCumulative(*cum);
        return;
    }
    case kMsgClose:
        // The session stays listed with its stopped core until its holder calls Close; one that
        // nobody was handed goes in the next ForgetGoneSessions.
        s.closedByPeer = true;
        if (s.core)
            s.core->Stop();
        m_cv.notify_all();
        return;
    case kMsgData:
        // Data that comes before the handshake has ended or after the core has stopped is dropped.
        if (s.core && s.core->Running()) {
            s.core->Receive(p, now, s.Out());
            m_cv.notify_all();
        }
        return;
    case kMsgMtu: {
        Bytes answer{kMsgMtu};
        SendTo(s.sock, answer, s.peer);
        return;
    }
    default: return;
    }
}

void HlDevicePeer::Loop()
{
    std::vector<pollfd> fds;
    std::vector<int> ids;
    std::uint8_t buf[2048];
    // Held for the whole loop except during poll, so the handlers called from here do not lock and
    // must not call the public methods, which do.
    std::unique_lock lk(m_mu);
    while (!m_stop) {
        Millis now = MonotonicNow();
        Millis next = now + kPollLimit;
        // Runs before the descriptor list is built, so no closed socket gets into it.
        ForgetGoneSessions(now);
        if (m_control >= 0 && now >= m_nextLogin) {
            SendLogins();
            m_nextLogin = now + kLoginPeriod;
        }
        for (auto& s : m_sessions) {
            if (!s->core || s->silent)
                continue;
            if (now >= s->nextSecond) {
                s->core->SecondTick(now, s->Out());
                // Counted from now rather than from the planned time, so a late round does not
                // lead to a burst of ticks.
                s->nextSecond = now + 1000ms;
            }
            // Pump sends what is due and tells when it wants to run again; the earliest such time
            // limits the sleep.
            next = std::min(next, s->core->Pump(now, s->Out()));
        }
        // The order is fixed: wake pipe at 0, LAN socket at 1, then the rest, so that fds[i]
        // belongs to ids[i - 2].
        fds.assign({pollfd{m_wake[0], POLLIN, 0}, pollfd{m_listen, POLLIN, 0}});
        ids.clear();
        if (m_control >= 0) {
            fds.push_back(pollfd{m_control, POLLIN, 0});
            ids.push_back(0);  // not a session
        }
        for (auto& s : m_sessions) {
            fds.push_back(pollfd{s->sock, POLLIN, 0});
            ids.push_back(s->id);
        }
        // Clamped at 0 because poll takes a negative timeout as "wait for ever", which an overdue
        // session would otherwise cause.
        int wait = int(std::max<std::int64_t>(0, (next - now).count()));
        lk.unlock();
        int n = poll(fds.data(), fds.size(), wait);
        lk.lock();
        if (n <= 0)
            continue;
        if (fds[0].revents) {
            // Empties the pipe, since a byte left in it would make each following poll return at
            // once.
            while (read(m_wake[0], buf, sizeof buf) > 0) {
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            // A session closed while the lock was let go took its socket
            // with it, and the descriptor may already serve another one.
            if (i >= 2 && ids[i - 2] != 0 && !Find(ids[i - 2]))
                continue;
            // Limits how much one busy socket may take, so the others and the timers get their
            // turn. What is left makes the next poll return at once.
            for (int burst = 0; burst < 64; ++burst) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t got = recvfrom(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                       &len);
                // An empty datagram ends the burst too, so d[0] below can be read.
                if (got <= 0)
                    break;
                ByteView d(buf, std::size_t(got));
                if (i == 1) {
                    HandleLan(d, from);
                    continue;
                }
                if (ids[i - 2] == 0) {
                    HandleControl(d, from);
                    continue;
                }
                DevSession* s = Find(ids[i - 2]);
                if (!s)
                    break;
                // Losses, duplicates and reordering apply to data of connected sessions;
                // handshake, alive and close messages pass untouched.
                if (!s->core || d[0] != kMsgData) {
                    HandleSession(*s, d, from);
                    continue;
                }
                int copies = Copies();
                if (copies == 3) {
                    // The older held datagram is taken out before the new one gets its place, then
                    // handled, so no more than one waits.
                    Bytes held = std::move(s->heldIn);
                    sockaddr_in heldFrom = s->heldFrom;
                    s->heldIn.assign(d.begin(), d.end());
                    s->heldFrom = from;
                    if (!held.empty())
                        HandleSession(*s, held, heldFrom);
                    continue;
                }
                for (int c = 0; c < copies; ++c)
                    HandleSession(*s, d, from);
                // The held datagram follows the one that overtook it. If this one was lost, it
                // goes on waiting.
                if (copies > 0 && !s->heldIn.empty()) {
                    Bytes held = std::move(s->heldIn);
                    // A moved-from container has no promised content, so it is cleared to be sure
                    // that the test above sees it empty.
                    s->heldIn.clear();
                    HandleSession(*s, held, s->heldFrom);
                }
            }
        }
    }
}

// --- sessions through servers and relays ---------------------------------------------

HlDevicePeer::DevSession* HlDevicePeer::SessionFor(const Camera& cam, std::uint32_t aid)
{
    // Matched without the nonce, because LAN port requests and relay binds do not carry one.
    for (auto& s : m_sessions)
        if (s->camera == &cam && s->aid == aid)
            return s.get();
    return nullptr;
}

// The peer address stays unset until a hello, a confirmed path or a bind supplies it. With a nonce
// of 0 the key is provisional and is built again when the real nonce arrives. Null when no socket
// can be opened.
HlDevicePeer::DevSession* HlDevicePeer::NewSession(const Camera& cam, std::uint32_t aid, std::uint32_t nonce)
{
    auto fresh = std::make_unique<DevSession>();
    fresh->owner = this;
    fresh->id = m_nextId++;
    fresh->camera = &cam;
    fresh->sock = OpenUdpOn(m_options.address, 0, false, false);
    fresh->aid = aid;
    fresh->nonce = nonce;
    fresh->channelKey = BuildChannelKey(nonce, cam.cfg.packetKey);
    fresh->created = fresh->lastHeard = MonotonicNow();
    if (fresh->sock < 0)
        return nullptr;
    m_sessions.push_back(std::move(fresh));
    return m_sessions.back().get();
}

// Turns a pending session into a connected one. The nonce and the key must be final by now, since
// the core gets its own copy, and the callers make sure that no core exists yet.
void HlDevicePeer::StartCore(DevSession& s, std::uint32_t clientVersion)
{
    if (s.camera)
        s.camera->firstAsked = Millis(0);  // a slow camera's next connect waits again
    ChannelConfig cfg;
    cfg.peerVersion = clientVersion;
    cfg.channelKey = s.channelKey;
    cfg.iv = BuiltInInitKeys().iv;
    const Millis now = MonotonicNow();
    s.core.emplace(std::move(cfg), now);
    s.nextSecond = now + 1000ms;
    s.lastHeard = now;
    m_cv.notify_all();
}

// The LAN port request {5, ident block} names the session's aid; the answer
// {5, port} names the socket that waits for the LAN hello.
void HlDevicePeer::HandleLanPortRequest(ByteView d, const sockaddr_in& from)
{
    std::uint32_t aid = 0;
    const Camera* named = IdentifiedCamera(d, &aid);
    if (!named || !named->answering || HeldBack(*named, aid))
        return;
    const Camera& cam = *named;
    DevSession* s = SessionFor(cam, aid);
    // A repeated request finds the session from before and so names the same port again.
    if (!s && !(s = NewSession(cam, aid, 0)))
        return;
    ++m_counters.lanPortRequests;
    Bytes answer{kMsgLanPort};
    PutLe16(answer, LocalPort(s->sock));
    // Goes out from the LAN socket, not the session's, with the LAN address as its source or the
    // general address when none is set.
    SendFromAddress(m_listen, answer, from, Zero(m_options.lanAddress) ? m_options.address : m_options.lanAddress);
}

// Called from Loop with the lock held. It repeats each period, so a server started later still
// learns of the cameras.
void HlDevicePeer::SendLogins()
{
    const auto lan = Zero(m_options.lanAddress) ? m_options.address : m_options.lanAddress;
    for (const Camera& cam : m_cameras) {
        if (!cam.answering)
            continue;
        const Bytes login = link::BuildLogin({cam.did.prefix, cam.did.number, cam.hosted.version, lan});
        for (const std::string& server : m_options.servers) {
            std::array<std::uint8_t, 4> ip{};
            // An entry that is not a plain IPv4 address is skipped, and the remaining servers
            // still get the login.
            if (!ParseIpv4(server, ip.data()))
                continue;
            SendTo(m_control, login, MakeAddr(ip, kServerPort));
            ++m_counters.logins;
        }
    }
}

// A server passes on a client's connect (the session socket gets ready and
// punches the client's addresses), or a relay takes over a session.
void HlDevicePeer::HandleControl(ByteView d, const sockaddr_in& from)
{
    if (auto c = link::ParseConnect(d)) {
        for (const Camera& cam : m_cameras) {
            if (cam.did.prefix != c->prefix || cam.did.number != c->number)
                continue;
            // Returns instead of going on to the next camera, because the device ID has already
            // matched.
            if (!cam.answering || HeldBack(cam, c->aid))
                return;
            ++m_counters.connectRequests;
            DevSession* s = SessionFor(cam, c->aid);
            if (!s && !(s = NewSession(cam, c->aid, c->nonce)))
                return;
            // A client that starts over with a new nonce gets a new key, but not once the core
            // runs, as that works with the old one.
            if (!s->core && s->nonce != c->nonce) {
                s->nonce = c->nonce;
                s->channelKey = BuildChannelKey(c->nonce, cam.cfg.packetKey);
            }
            s->clientVersion = c->clientVersion;
            for (const Ipv4Port& client : c->clients) {
                const sockaddr_in addr = MakeAddr(client.ip, client.port);
                // Servers can pass the same connect on several times; each address is listed once,
                // yet punched on every repeat.
                if (!s->FromOwnClient(addr))
                    s->clients.push_back(addr);
                if (!m_punchBlocked)
                    SendTo(s->sock, Bytes{kMsgPunch}, addr);
            }
            std::array<std::uint8_t, 4> ip = m_options.address;
            // The answer must name an address that the client can send to, and an unset one is no
            // use for that.
            if (Zero(ip))
                ip = {127, 0, 0, 1};
            // Reports the session's nonce, which differs from the request's when the session was
            // already connected under an earlier one.
            SendTo(m_control, link::BuildReady({c->aid, s->nonce, Ipv4Port{ip, LocalPort(s->sock)}}), from);
            return;
        }
        return;
    }
    if (auto b = link::ParseBind(d)) {
        for (const Camera& cam : m_cameras) {
            if (cam.did.prefix != b->prefix || cam.did.number != b->number)
                continue;
            DevSession* s = SessionFor(cam, b->aid);
            if (!s || s->nonce == 0)
                return;  // no client asked for this session through a server
            ++m_counters.binds;
            // The relay becomes the path. For a session that already has a core, this moves the
            // traffic and keeps the channel's state.
            s->peer = from;
            if (!s->core)
                StartCore(*s, s->clientVersion);
            SendTo(s->sock, link::BuildBound(b->aid), from);
            return;
        }
    }
}

// Stops LAN connects, port requests and hellos; sessions that are already connected go on.
void HlDevicePeer::SetLanBlocked(bool blocked)
{
    std::lock_guard g(m_mu);
    m_lanBlocked = blocked;
}

// Stops the sending and answering of punches and the confirmation of direct paths, which leaves a
// relay as the way in.
void HlDevicePeer::SetPunchBlocked(bool blocked)
{
    std::lock_guard g(m_mu);
    m_punchBlocked = blocked;
}

HlDevicePeer::Counters HlDevicePeer::GetCounters()
{
    std::lock_guard g(m_mu);
    return m_counters;
}

sockaddr_in HlDevicePeer::SessionPeer(int id)
{
    std::lock_guard g(m_mu);
    DevSession* s = Find(id);
    return s ? s->peer : sockaddr_in{};
}

// Gives the id of a connected session that has not been handed out yet, or -1 when the time is up.
// One that closed before that is passed over.
int HlDevicePeer::WaitSession(std::chrono::milliseconds timeout)
{
    std::unique_lock lk(m_mu);
    int found = -1;
    m_cv.wait_for(lk, timeout, [&] {
        for (auto& s : m_sessions) {
            if (s->core && !s->announced && !s->closedByPeer) {
                // Marked inside the condition, under the lock, so two waiting callers cannot get
                // the same session.
                s->announced = true;
                found = s->id;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string HlDevicePeer::SessionDid(int id)
{
    std::lock_guard g(m_mu);
    DevSession* s = Find(id);
    return s ? s->camera->hosted.did : std::string();
}

std::uint16_t HlDevicePeer::SessionPort(int id)
{
    std::lock_guard g(m_mu);
    DevSession* s = Find(id);
    return s ? LocalPort(s->sock) : 0;
}

std::uint64_t HlDevicePeer::EncryptedMessages(int id)
{
    std::lock_guard g(m_mu);
    DevSession* s = Find(id);
    return s && s->core ? s->core->EncryptedMessages() : 0;
}

Key16 HlDevicePeer::SessionChannelKey(int id)
{
    std::lock_guard g(m_mu);
    DevSession* s = Find(id);
    return s ? s->channelKey : Key16{};
}

// Gives what the core returns, or -11 when the id is unknown or the session is not running.
int HlDevicePeer::Write(int id, int channel, ByteView data)
{
    std::lock_guard g(m_mu);
    DevSession* s = Find(id);
    if (!s || !s->core || !s->core->Running())
        return -11;
    int rc = s->core->Write(channel, data, MonotonicNow(), s->Out());
    // Wakes the loop so that it pumps the new data and works out its next deadline, instead of
    // sleeping on with the old one.
    [[maybe_unused]] auto n = write(m_wake[1], "x", 1);
    return rc;
}

std::int64_t HlDevicePeer::Backlog(int id, int channel)
{
    std::lock_guard g(m_mu);
    DevSession* s = Find(id);
    if (!s || !s->core || !s->core->Running())
        return -11;
    return s->core->Backlog(channel);
}

// Waits for all n bytes. It returns fewer when the time is up or the session stops or is closed,
// and 0 for an unknown id.
int HlDevicePeer::Read(int id, int channel, std::uint8_t* out, int n, std::chrono::milliseconds timeout)
{
    std::unique_lock lk(m_mu);
    int got = 0;
    // One deadline for the whole call, so wake-ups for other sessions do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got < n) {
        // Looked up again on every round, because Close may have erased the session while the wait
        // let go of the lock.
        DevSession* s = Find(id);
        if (!s || !s->core)
            break;
        // Read before the running check, so that a stopped core is still asked for what it holds.
        got += s->core->ReadSome(channel, out + got, n - got);
        if (got == n || !s->core->Running())
            break;
        if (m_cv.wait_until(lk, deadline) == std::cv_status::timeout) {
            // One last try, since data may have come in just as the time ran out.
            if ((s = Find(id)) && s->core)
                got += s->core->ReadSome(channel, out + got, n - got);
            break;
        }
    }
    if (got > 0) {
        [[maybe_unused]] auto w = write(m_wake[1], "x", 1);  // acknowledgements may open the window
    }
    return got;
}

void HlDevicePeer::Close(int id)
{
    std::lock_guard g(m_mu);
    auto it = std::find_if(m_sessions.begin(), m_sessions.end(), [&](auto& s) { return s->id == id; });
    if (it == m_sessions.end())
        return;
    if (!(*it)->closedByPeer) {
        Bytes close{kMsgClose};
        // Must go out before the erase, which closes the socket. A peer that has already closed is
        // not told again.
        SendTo((*it)->sock, close, (*it)->peer);
    }
    // The loop may be polling this socket right now; it looks the id up again before it touches
    // the descriptor.
    m_sessions.erase(it);
    m_cv.notify_all();  // a reader waiting on it returns
}

void HlDevicePeer::ForgetGoneSessions(Millis now)
{
    // Never connected, or ended before anybody was handed it: it simply goes.
    std::erase_if(m_sessions, [&](const auto& s) {
        return (!s->core && now - s->created >= m_options.pendingLimit) || (s->closedByPeer && !s->announced);
    });
    for (auto& s : m_sessions) {
        // Silent sessions are spared: they drop what they receive, so lastHeard stands still by
        // intent.
        if (!s->core || s->silent || s->closedByPeer || now - s->lastHeard < m_options.peerSilence)
            continue;
        // The camera holding it sees it as closed by the peer and lets go.
        s->closedByPeer = true;
        s->core->Stop();
        m_cv.notify_all();
    }
}

// Makes the session look dead without closing it: incoming datagrams are dropped, and the core
// sends and is pumped no more.
void HlDevicePeer::SetSilent(int id, bool silent)
{
    std::lock_guard g(m_mu);
    if (DevSession* s = Find(id))
        s->silent = silent;
}

// Goes straight to the socket, past the core, the simulated losses and the silent switch, so a
// test can send any bytes.
void HlDevicePeer::SendRaw(int id, ByteView datagram)
{
    std::lock_guard g(m_mu);
    if (DevSession* s = Find(id))
        SendTo(s->sock, datagram, s->peer);
}

// An unknown id counts as closed, so a caller that polls this also stops after Close.
bool HlDevicePeer::ClosedByPeer(int id)
{
    std::lock_guard g(m_mu);
    DevSession* s = Find(id);
    return !s || s->closedByPeer;
}

bool HlDevicePeer::HeldBack(const Camera& cam, std::uint32_t)
{
    if (cam.connectDelay <= Millis(0))
        return false;
    const Millis now = MonotonicNow();
    // A client that stopped asking a while ago starts a new wait.
    if (cam.firstAsked == Millis(0) || now - cam.lastAsked > std::chrono::seconds(30))
        cam.firstAsked = now;
    cam.lastAsked = now;
    // With a delay of 5 s, a client asking at 0, 3 and 5 s is ignored twice and answered the third
    // time. The time runs per camera, whichever client asks.
    return now - cam.firstAsked < cam.connectDelay;
}

void HlDevicePeer::SetCameraConnectDelay(const std::string& did, std::chrono::milliseconds delay)
{
    std::lock_guard g(m_mu);
    for (Camera& cam : m_cameras)
        if (cam.hosted.did == did) {
            cam.connectDelay = delay;
            // Starts the wait afresh, so the new delay counts from the next connect and not from
            // an earlier one.
            cam.firstAsked = Millis(0);
        }
}

// Applies to each camera with this device ID; an unknown ID changes nothing.
void HlDevicePeer::SetCameraAnswering(const std::string& did, bool answering)
{
    std::lock_guard g(m_mu);
    for (Camera& cam : m_cameras)
        if (cam.hosted.did == did)
            cam.answering = answering;
}

}  // namespace hl
