/*
 * Simulates the platform between a P2P client and its cameras: servers that answer queries over
 * UDP and TCP, relays that carry a session over UDP or TCP, and a pair relay. Cameras log in at a
 * server; a client's query makes the server ask the camera to connect, and the camera's ready
 * message releases the addresses the client waits for. Each relayed session is a Bridge that
 * translates between the client's framing and the camera's. One thread runs Loop and calls the
 * handlers with the mutex held, while public methods take the same mutex to change the scenario,
 * queue bytes or read what was recorded.
 */
#include "tools/devpeers/P2PServerPeer.h"

#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlNet.h"
#include "p2p/engine/HlPlatformLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace devpeers {

namespace {

using Clock = std::chrono::steady_clock;
using hl::Bytes;
using hl::ByteView;
using namespace std::chrono_literals;

constexpr auto kLoginValid = 3s;        // a camera counts as online this long after its last login
constexpr auto kConnectResend = 300ms;  // a connect request to the camera again, while it has not answered
constexpr auto kTcpAlivePeriod = 1s;    // the TCP relay asks the client for an alive answer
constexpr std::uint32_t kPlatformVersion = 20250101;
// Frame lengths from here up are not data on the TCP relay, so a payload is at most 1499 bytes.
// Both directions check this: a longer payload from the camera is dropped, and a longer length
// from the client ends the connection.
constexpr std::uint16_t kTcpFrameEnd = 1500;
// Two header bytes, the 16-byte encrypted block and a 4-byte version: 2 + 16 + 4.
constexpr std::size_t kTcpLoginSize = 22;
// Limit on received bytes not yet taken apart; a connection that exceeds it is closed, so a peer
// cannot make the buffer grow without end.
constexpr std::size_t kMaxTcpBuffer = 1 << 20;

// One entry per init string that could be parsed. A message does not say which key it was made
// with, so the decoders try each entry and recognise the right one by its das value.
struct Keys {
    std::uint32_t das = 0;
    hl::Key16 packetKey{};
};

// Who a request comes from, once a key has matched. The pointer refers into the key list, which is
// filled in the constructor and not changed afterwards, so it stays valid.
struct Ident {
    std::uint32_t das = 0, aid = 0, prefix = 0, number = 0;
    const Keys* keys = nullptr;
};

std::array<std::uint8_t, 4> IpOf(const sockaddr_in& a)
{
    std::array<std::uint8_t, 4> ip;
    // s_addr is in network byte order, so a plain memory copy gives the address parts in written
    // order on any host.
    std::memcpy(ip.data(), &a.sin_addr.s_addr, 4);
    return ip;
}

std::array<std::uint8_t, 4> IpFromText(const std::string& text)
{
    std::array<std::uint8_t, 4> ip{};
    hl::ParseIpv4(text, ip.data());
    return ip;
}

int OpenTcpListener(const std::array<std::uint8_t, 4>& ip, std::uint16_t port)
{
    // Non-blocking, because a client can vanish between poll and accept4, and a blocking accept
    // would then stop the whole loop.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a new listener take the port while connections of an earlier one are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = hl::MakeAddr(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// All the state, shared by the loop thread and the public methods. The handlers do not lock: they
// expect the caller to hold the mutex, which Loop does except while it sleeps in poll.
struct P2PServerPeer::Impl {
    // A client query that waits for the camera's ready message: which server owes the answer,
    // which of the client's sockets asked, and where to send it.
    struct Pending {
        int server;
        int sock;
        sockaddr_in to;
    };
    // One client session, keyed by aid. The client queries from two sockets, so addresses are kept
    // per socket. infoSent and listSent are per server: each server sends its camera information
    // and relay list once per client.
    struct Client {
        std::uint32_t aid = 0, prefix = 0, number = 0, nonce = 0, version = 0;
        std::uint8_t mode = 0;
        std::array<sockaddr_in, 2> addr{};
        std::array<bool, 2> haveAddr{};
        bool deviceReady = false;
        hl::Ipv4Port device{};
        Clock::time_point connectSentAt{};
        std::vector<Pending> pending;
        std::array<bool, 3> infoSent{}, listSent{};
    };
    // A camera as its latest login described it. The control address is the source of that login,
    // and connect and bind requests go there.
    struct Device {
        sockaddr_in control{};
        std::array<std::uint8_t, 4> lanIp{};
        std::uint32_t version = 0;
        Clock::time_point seen{};
    };
    enum class BridgeKind { kUdp, kTcp, kPair };
    // One relayed session with a side towards the client and a side towards the camera. UDP and
    // pair bridges face the client with the front socket; a TCP bridge uses the accepted
    // connection instead and has no front. Nothing goes to the camera until haveDevice is set, nor
    // to a UDP client until haveClient is.
    struct Bridge {
        BridgeKind kind = BridgeKind::kUdp;
        int relay = -1;  // relay index; -1 for the pair relay
        std::uint32_t aid = 0, prefix = 0, number = 0, version = 0;
        int front = -1, back = -1;  // the client's socket (UDP and pair), the device's socket
        int tcp = -1;               // the client's connection (TCP relay)
        sockaddr_in client{}, device{};
        bool haveClient = false, haveDevice = false, bindSent = false, loggedIn = false, dead = false;
        bool closeWhenFlushed = false;  // TCP: end the connection once `out` is written
        Bytes in, out;                  // TCP
        Clock::time_point nextAlive{};
    };
    // An accepted TCP query connection. Handlers only mark it dead; Loop closes and erases it at
    // the top of its next round, so no handler frees an object still in use.
    struct QueryConn {
        int fd = -1;
        int server = 0;
        Bytes in, out;
        bool dead = false;
        bool closeWhenFlushed = false;
    };
    struct Server {
        ServerOptions opt;
        std::array<std::uint8_t, 4> ip{};
        // -1 means not open; Loop leaves such sockets out of the poll set.
        int udp = -1, tcp = -1;
    };
    struct Relay {
        RelayOptions opt;
        std::array<std::uint8_t, 4> ip{};
        int udp = -1, tcp = -1;
    };

    Options options;
    std::mutex mu;  // everything below
    Scenario scenario;
    std::vector<Keys> keys;
    std::vector<Server> servers;
    std::vector<Relay> relays;
    std::array<std::uint8_t, 4> pairIp{};
    std::map<std::uint32_t, Client> clients;                            // by aid
    std::map<std::pair<std::uint32_t, std::uint32_t>, Device> devices;  // by prefix, number
    // Held by pointer because Loop keeps raw pointers to the bridges while it dispatches, and
    // accepting a connection or making a bridge can grow the vector in between.
    std::vector<std::unique_ptr<Bridge>> bridges;
    std::vector<std::unique_ptr<QueryConn>> queries;
    std::vector<Event> events;
    std::vector<Report> reports;
    std::map<int, int> largestTcpFrame;  // by relay
    bool stop = false;
    // A pipe: Loop polls the read end, and other threads write a byte to end its sleep early.
    int wake[2] = {-1, -1};
    std::thread thread;

    // What the index means depends on the event: a server, a relay, a client socket, or for
    // "pair-confirm" the byte the client sent.
    void Note(const char* what, int index) { events.push_back(Event{Clock::now(), what, index}); }

    // --- idents ----------------------------------------------------------------------------

    std::optional<Ident> DecodeIdent(const std::uint8_t* block16)
    {
        // Decryption works in place, so each key gets a fresh copy of the block. With a wrong key
        // the first word does not match das and the next key is tried. The plain text is das, aid,
        // prefix, number.
        for (const Keys& k : keys) {
            std::uint8_t b[16];
            std::memcpy(b, block16, 16);
            hl::AesCbcDecrypt(k.packetKey, hl::BuiltInInitKeys().iv, b, 16);
            if (hl::GetLe32(b) == k.das)
                return Ident{k.das, hl::GetLe32(b + 4), hl::GetLe32(b + 8), hl::GetLe32(b + 12), &k};
        }
        return std::nullopt;
    }
    // {ids (prefix, number, aid), authenticator}: the first 8 bytes of the ident block.
    std::optional<Ident> CheckIdsAndAuth(const std::uint8_t* p)
    {
        // Here the IDs arrive in the clear and the authenticator proves them: the ident block is
        // built again with each key and its first 8 bytes are compared. It reads 20 bytes, 12 of
        // IDs and 8 of authenticator, so callers must check the length first.
        const std::uint32_t prefix = hl::GetLe32(p), number = hl::GetLe32(p + 4), aid = hl::GetLe32(p + 8);
        for (const Keys& k : keys) {
            hl::Key16 block = hl::BuildIdentBlock(k.packetKey, hl::BuiltInInitKeys().iv, k.das, aid, prefix, number);
            if (std::memcmp(block.data(), p + 12, 8) == 0)
                return Ident{k.das, aid, prefix, number, &k};
        }
        return std::nullopt;
    }
    // The TCP relay login block {das, prefix, number, aid}.
    std::optional<Ident> DecodeTcpLogin(const std::uint8_t* block16)
    {
        // Same search as in DecodeIdent, but the fields come in another order, so the offsets are
        // rearranged to fit Ident: aid from 12, prefix from 4, number from 8.
        for (const Keys& k : keys) {
            std::uint8_t b[16];
            std::memcpy(b, block16, 16);
            hl::AesCbcDecrypt(k.packetKey, hl::BuiltInInitKeys().iv, b, 16);
            if (hl::GetLe32(b) == k.das)
                return Ident{k.das, hl::GetLe32(b + 12), hl::GetLe32(b + 4), hl::GetLe32(b + 8), &k};
        }
        return std::nullopt;
    }

    // Null when the camera has not logged in or its last login is more than 3 seconds old. Old
    // entries stay in the map and come back to life with the next login. As nothing erases them,
    // the returned pointer stays valid while the lock is held.
    Device* OnlineDevice(std::uint32_t prefix, std::uint32_t number)
    {
        auto it = devices.find({prefix, number});
        if (it == devices.end() || Clock::now() - it->second.seen > kLoginValid)
            return nullptr;
        return &it->second;
    }

    // --- the servers over UDP -----------------------------------------------------------------

    Bytes DeviceInfo(std::uint8_t e, const Device& dev)
    {
        // 14 bytes: type, flags, the camera's LAN address, its version and the platform version.
        // The relay list in OnQuery starts with the same fields and appends its entries.
        Bytes m{hl::kMsgSvrQuery, e};
        m.insert(m.end(), dev.lanIp.begin(), dev.lanIp.end());
        hl::PutLe32(m, dev.version);
        hl::PutLe32(m, kPlatformVersion);
        return m;
    }

    // Five bytes per relay: the address, then 0x10 if it also accepts TCP. The list has no count,
    // so a reader has to work it out from the message length.
    void PutRelayEntries(Bytes& m)
    {
        for (const Relay& r : relays) {
            m.insert(m.end(), r.ip.begin(), r.ip.end());
            m.push_back(r.opt.tcp ? 0x10 : 0x00);
        }
    }

    // Tells the camera which client addresses to punch. The nonce comes back in the ready message,
    // where OnDeviceReady compares it. A client that has queried over TCP alone has no UDP address
    // yet, so its list is empty.
    void SendDeviceConnect(Client& c, int server, const Device& dev)
    {
        hl::link::Connect req{c.prefix, c.number, c.aid, c.nonce, c.version, c.mode, {}};
        for (int i = 0; i < 2; ++i)
            if (c.haveAddr[std::size_t(i)])
                req.clients.push_back(
                    hl::Ipv4Port{IpOf(c.addr[std::size_t(i)]), ntohs(c.addr[std::size_t(i)].sin_port)});
        hl::SendTo(servers[std::size_t(server)].udp, hl::link::BuildConnect(req), dev.control);
        c.connectSentAt = Clock::now();
    }

    void SendAddress(const Client& c, const Pending& p)
    {
        // The flags name the server and the socket the answer belongs to. Server 1 and socket 1
        // without relays give 0x04 | 0x08 | 0x20 | 0x40 = 0x6C; offering relays adds 0x80, which
        // makes 0xEC.
        const std::uint8_t e = std::uint8_t(0x04 | p.server << 3 | p.sock << 5 | 0x40 |
                                            (scenario.offerRelays ? 0x80 : 0));
        Bytes m{hl::kMsgSvrQuery, e};
        hl::PutLe16(m, c.device.port);
        m.insert(m.end(), c.device.ip.begin(), c.device.ip.end());
        hl::SendTo(servers[std::size_t(p.server)].udp, m, p.to);
    }

    void OnQuery(int server, ByteView d, const sockaddr_in& from)
    {
        // The shortest query is the type byte, a 16-byte ident block and the flags byte.
        if (d.size() < 18) {
            Note("bad", server);
            return;
        }
        auto id = DecodeIdent(&d[1]);
        // The flags byte holds the mode in bits 0 to 3, the server in bits 4 and 5, and the socket
        // in bit 6: 0x52 is mode 2, server 1, socket 1. A query that names a server other than the
        // one it reached is refused.
        const int s = (d[17] >> 4) & 3, sock = (d[17] >> 6) & 1;
        if (!id || s != server) {
            Note("bad", server);
            return;
        }
        Note(d.size() >= 37 ? "query" : "query18", server);
        Note("query-socket", sock);
        Client& c = clients[id->aid];
        c.aid = id->aid;
        c.prefix = id->prefix;
        c.number = id->number;
        c.mode = d[17] & 0x0F;
        // Only the long form carries version and nonce. A short query leaves those of an earlier
        // long one untouched, and without one the nonce stays 0.
        if (d.size() >= 37) {
            c.version = hl::GetLe32(&d[18]);
            c.nonce = hl::GetLe32(&d[28]);
        }
        if (!c.haveAddr[std::size_t(sock)] || !hl::SameEndpoint(c.addr[std::size_t(sock)], from)) {
            c.addr[std::size_t(sock)] = from;
            c.haveAddr[std::size_t(sock)] = true;
            c.deviceReady = false;  // a new address (a fresh socket): the camera should punch it too
        }
        // Checked after the client was recorded, so a silent server still learns addresses that
        // the other servers then pass to the camera.
        if (servers[std::size_t(server)].opt.silentUdp)
            return;
        const int udp = servers[std::size_t(server)].udp;
        auto answer = [&](Bytes m) { hl::SendTo(udp, m, from); };
        Device* dev = OnlineDevice(c.prefix, c.number);
        // The fixed answers return here, before anything is queued, so the camera is not asked to
        // connect in these scenarios. kNoRelay answers even when the camera is offline, with zeros
        // for its address and version.
        switch (scenario.answer) {
        case DeviceAnswer::kSessionMax: answer(Bytes{hl::kMsgSvrQuery, std::uint8_t(0x05 | s << 3)}); return;
        case DeviceAnswer::kOffline: answer(Bytes{hl::kMsgSvrQuery, std::uint8_t(0x01 | s << 3)}); return;
        case DeviceAnswer::kRelayOffered:
            answer(Bytes{hl::kMsgSvrQuery, std::uint8_t(0x07 | s << 3 | sock << 5)});
            return;
        case DeviceAnswer::kNoRelay:
            answer(DeviceInfo(std::uint8_t(0x00 | s << 3 | 0x80), dev ? *dev : Device{}));
            return;
        case DeviceAnswer::kDirect: break;
        }
        if (!dev) {
            answer(Bytes{hl::kMsgSvrQuery, std::uint8_t(0x01 | s << 3)});
            return;
        }
        // The flag is set on the first answer, so repeated queries to the same server do not bring
        // the information again.
        if (scenario.lanInfo && !c.infoSent[std::size_t(s)]) {
            c.infoSent[std::size_t(s)] = true;
            answer(DeviceInfo(std::uint8_t(0x00 | s << 3), *dev));
        }
        if (scenario.offerRelays && !c.listSent[std::size_t(s)]) {
            c.listSent[std::size_t(s)] = true;
            Bytes m = DeviceInfo(std::uint8_t(0x02 | s << 3 | (scenario.tcpPreferred ? 0x80 : 0)), *dev);
            PutRelayEntries(m);
            answer(m);
        }
        const Pending p{server, sock, from};
        // The camera has already reported ready, so a repeated query is answered at once and needs
        // no new connect request.
        if (c.deviceReady) {
            SendAddress(c, p);
            return;
        }
        // A client repeats its query while it waits. One entry per server and socket is enough,
        // otherwise the ready message would release a burst of equal answers.
        if (std::none_of(c.pending.begin(), c.pending.end(),
                         [&](const Pending& q) { return q.server == server && q.sock == sock; }))
            c.pending.push_back(p);
        // A nonce of 0 means no long query has come yet, and the camera's ready message could not
        // be matched. The interval keeps queries to several servers from each sending the camera a
        // request.
        if (c.nonce != 0 && Clock::now() - c.connectSentAt > kConnectResend)
            SendDeviceConnect(c, server, *dev);
    }

    void OnDeviceReady(const hl::link::Ready& r)
    {
        auto it = clients.find(r.aid);
        // A different nonce belongs to an earlier session with the same aid, whose address must
        // not be handed to the current one.
        if (it == clients.end() || it->second.nonce != r.nonce)
            return;
        Client& c = it->second;
        c.deviceReady = true;
        c.device = r.address;
        // Each waiting query is answered by the server it was sent to, whichever server the ready
        // message came in on.
        for (const Pending& p : c.pending)
            SendAddress(c, p);
        c.pending.clear();
    }

    void OnRelayRequest(int server, ByteView d, const sockaddr_in& from)
    {
        // The authenticated IDs end at byte 20; a valid request has at least one more byte after
        // them.
        auto id = d.size() >= 22 ? CheckIdsAndAuth(&d[1]) : std::nullopt;
        if (!id) {
            Note("bad", server);
            return;
        }
        Note(d[0] == hl::kMsgRelayReqA ? "relay-req-46" : "relay-req-47", server);
        if (servers[std::size_t(server)].opt.silentUdp)
            return;
        const int udp = servers[std::size_t(server)].udp;
        // The pair relay is offered on one of the two request types: path 3 belongs to the first
        // and path 4 to the second. The other type gets a refusal.
        const bool offer = !options.pairRelayIp.empty() &&
                           ((scenario.pairRelayPath == 3 && d[0] == hl::kMsgRelayReqA) ||
                            (scenario.pairRelayPath == 4 && d[0] == hl::kMsgRelayReqB));
        if (!offer) {
            // A refusal is the echoed type and the server number with bit 3 clear: server 1 gives
            // 0x10.
            hl::SendTo(udp, Bytes{d[0], std::uint8_t(server << 4)}, from);
            return;
        }
        // A repeated request gets the bridge made earlier, so the client sees the same port each
        // time and from each server.
        Bridge* b = PairBridge(*id);
        if (!b)
            return;
        // Two slots with one expected answer: the tallies of one server add up.
        for (int slot = 0; slot < 2; ++slot) {
            // Bit 3 marks an offer, bit 0 is the slot, the server starts at bit 4 and bit 6 is the
            // expected count. Slot 1 from server 2 gives 0x08 | 1 | 0x20 | 0x40 = 0x69.
            Bytes m{d[0], std::uint8_t(0x08 | slot | server << 4 | 1 << 6)};
            hl::PutLe16(m, hl::LocalPort(b->front));
            m.insert(m.end(), pairIp.begin(), pairIp.end());
            hl::SendTo(udp, m, from);
        }
    }

    void OnRelayListRequest(int server, ByteView d, const sockaddr_in& from)
    {
        // One type byte and the 20 bytes that CheckIdsAndAuth reads.
        if (d.size() < 21 || !CheckIdsAndAuth(&d[1])) {
            Note("bad", server);
            return;
        }
        Note("relay-list", server);
        // Unlike the list sent with a query, this one is repeated for each request.
        if (servers[std::size_t(server)].opt.silentUdp || !scenario.answerRelayList)
            return;
        Bytes m{hl::kMsgRelayList};
        PutRelayEntries(m);
        hl::SendTo(servers[std::size_t(server)].udp, m, from);
    }

    void OnReport(int server, ByteView d)
    {
        Report r;
        r.server = server;
        r.type = d[0];
        if (d[0] == hl::kMsgReport && d.size() >= 45) {
            // The result is signed: a byte of 0xFF is stored as -1.
            r.resultByte = std::int8_t(d[43]);
            r.relays = d[21 + 12] & 0x0F;
            // The peer address is optional in this form; without it a 45-byte report is still
            // accepted and peerIp keeps its default.
            if (d.size() >= 49)
                r.peerIp = {d[45], d[46], d[47], d[48]};
        } else if (d[0] == hl::kMsgReport2 && d.size() >= 26) {
            r.resultByte = std::int8_t(d[21]);
            r.peerIp = {d[22], d[23], d[24], d[25]};
        } else {
            Note("bad", server);
            return;
        }
        Note("report", server);
        reports.push_back(r);
    }

    // Sorts by the first byte, which is there because Loop does not pass on empty datagrams.
    // Client and camera messages share the port, and each handler checks its own length.
    void OnServerUdp(int server, ByteView d, const sockaddr_in& from)
    {
        switch (d[0]) {
        case hl::kMsgSvrQuery: OnQuery(server, d, from); return;
        case hl::kMsgRelayReqA:
        case hl::kMsgRelayReqB: OnRelayRequest(server, d, from); return;
        case hl::kMsgRelayList: OnRelayListRequest(server, d, from); return;
        case hl::kMsgReport:
        case hl::kMsgReport2: OnReport(server, d); return;
        case hl::link::kLogin:
            if (auto login = hl::link::ParseLogin(d)) {
                // A login at any server counts for all of them. The first one creates the camera's
                // entry; later ones refresh the time and follow the camera if its address has
                // changed.
                Device& dev = devices[{login->prefix, login->number}];
                dev.control = from;
                dev.lanIp = login->lanIp;
                dev.version = login->version;
                dev.seen = Clock::now();
            } else {
                Note("bad", server);
            }
            return;
        case hl::link::kReady:
            if (auto ready = hl::link::ParseReady(d))
                OnDeviceReady(*ready);
            else
                Note("bad", server);
            return;
        default: Note("bad", server); return;
        }
    }

    // --- the servers over TCP (the TCP query) ----------------------------------------------------

    void OnTcpQueryFrame(QueryConn& q, ByteView body)
    {
        // Server -1 tells this report from those sent over UDP. The frame gets no answer and the
        // connection stays open.
        if (!body.empty() && body[0] == 9 && body.size() >= 37) {  // the TCP connect report
            Report r;
            r.server = -1;
            r.type = 9;
            r.resultByte = std::int8_t(body[35]);
            r.relays = body[13 + 12] & 0x0F;
            if (body.size() >= 41)
                r.peerIp = {body[37], body[38], body[39], body[40]};
            reports.push_back(r);
            Note("tcp-report", q.server);
            return;
        }
        // The nonce ends at byte 31, so 36 bytes cover all fields read below. An undecodable frame
        // ends the connection.
        auto id = body.size() >= 36 && body[0] == 7 ? DecodeIdent(&body[1]) : std::nullopt;
        if (!id) {
            Note("bad", q.server);
            q.dead = true;
            return;
        }
        Note("tcp-query", q.server);
        // The same entry as the UDP queries use, so the connect request below carries any UDP
        // addresses already known for this client.
        Client& c = clients[id->aid];
        c.aid = id->aid;
        c.prefix = id->prefix;
        c.number = id->number;
        c.mode = body[17] & 0x0F;
        c.version = hl::GetLe32(&body[18]);
        c.nonce = hl::GetLe32(&body[28]);
        Device* dev = OnlineDevice(c.prefix, c.number);
        if (dev && Clock::now() - c.connectSentAt > kConnectResend)
            SendDeviceConnect(c, q.server, *dev);
        // A silent server still records the query and asks the camera; only the answer is missing.
        if (servers[std::size_t(q.server)].opt.tcp == TcpMode::kSilent)
            return;
        // Raw bytes replace the whole answer, length byte included, so a scenario can send broken
        // frames. closeWhenFlushed delays the close until they are written.
        if (!scenario.tcpQueryRaw.empty()) {
            q.out.insert(q.out.end(), scenario.tcpQueryRaw.begin(), scenario.tcpQueryRaw.end());
            q.closeWhenFlushed = scenario.tcpQueryRawClose;
            return;
        }
        int kind = scenario.tcpQueryKind;
        // Without a camera online the answer becomes kind 1 whatever the scenario says, except for
        // kind 5, which is sent regardless.
        if (!dev && kind != 5)
            kind = 1;
        Bytes a{std::uint8_t(kind | (scenario.tcpQueryReady ? 0x20 : 0))};
        hl::PutLe32(a, dev ? dev->version : 0);
        hl::PutLe32(a, kPlatformVersion);
        if (kind == 2) {
            const auto lan = dev ? dev->lanIp : std::array<std::uint8_t, 4>{};
            a.insert(a.end(), lan.begin(), lan.end());
            PutRelayEntries(a);
        }
        // Answers have a one-byte length, while requests have two. A kind 2 answer takes 13 bytes
        // plus 5 per relay, so two relays make 23, and up to 48 fit in the byte.
        q.out.push_back(std::uint8_t(a.size()));
        q.out.insert(q.out.end(), a.begin(), a.end());
    }

    void OnQueryReadable(QueryConn& q)
    {
        std::uint8_t buf[4096];
        // One read per wake-up is enough: poll reports the socket again while bytes are left.
        ssize_t n = recv(q.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            // Zero means the peer has closed. EAGAIN means there is nothing to read just now and
            // is no error.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                q.dead = true;
            return;
        }
        q.in.insert(q.in.end(), buf, buf + n);
        if (q.in.size() > kMaxTcpBuffer) {
            q.dead = true;
            return;
        }
        // TCP does not keep message boundaries, so frames are cut from the buffer by length and an
        // incomplete one waits: a length of 36 needs 38 bytes. A frame that marks the connection
        // dead stops the rest from being read.
        while (q.in.size() >= 2 && !q.dead) {
            const std::size_t length = hl::GetLe16(q.in.data());
            if (q.in.size() < 2 + length)
                return;
            // Copied out first, because erasing moves the buffer's contents and the handler gets a
            // view of the body.
            Bytes body(q.in.begin() + 2, q.in.begin() + std::ptrdiff_t(2 + length));
            q.in.erase(q.in.begin(), q.in.begin() + std::ptrdiff_t(2 + length));
            OnTcpQueryFrame(q, body);
        }
    }

    // --- relays ------------------------------------------------------------------------------------

    Bridge* NewBridge(BridgeKind kind, int relay, const Ident& id, const std::array<std::uint8_t, 4>& ip)
    {
        // Port 0 lets the system pick a free port, so each session has ports of its own on the
        // relay's address. If one socket cannot be opened, the other is closed and null is
        // returned.
        auto b = std::make_unique<Bridge>();
        b->kind = kind;
        b->relay = relay;
        b->aid = id.aid;
        b->prefix = id.prefix;
        b->number = id.number;
        b->back = hl::OpenUdpOn(ip, 0, false, false);
        if (kind != BridgeKind::kTcp)
            b->front = hl::OpenUdpOn(ip, 0, false, false);
        if (b->back < 0 || (kind != BridgeKind::kTcp && b->front < 0)) {
            hl::CloseSocket(b->back);
            hl::CloseSocket(b->front);
            return nullptr;
        }
        bridges.push_back(std::move(b));
        return bridges.back().get();
    }

    // One live pair bridge per aid: the requests that reach different servers share it.
    Bridge* PairBridge(const Ident& id)
    {
        for (auto& b : bridges)
            if (b->kind == BridgeKind::kPair && b->aid == id.aid && !b->dead)
                return b.get();
        return NewBridge(BridgeKind::kPair, -1, id, pairIp);
    }

    // Asks the camera to send this session's traffic to the bridge's device socket.
    void BindDevice(Bridge& b)
    {
        // Called again on repeated punches, but one bind request is enough. While the camera is
        // offline bindSent stays false, so a later call tries again.
        if (b.bindSent)
            return;
        Device* dev = OnlineDevice(b.prefix, b.number);
        if (!dev)
            return;
        // Sent from the device socket itself, so the camera sees this port as the source to answer
        // to. Its answer arrives in OnBridgeBack and sets haveDevice.
        hl::SendTo(b.back, hl::link::BuildBind({b.prefix, b.number, b.aid}), dev->control);
        b.bindSent = true;
    }

    void ToDevice(Bridge& b, ByteView d)
    {
        // Traffic from the client before the camera is bound is dropped, as a datagram may be lost
        // anyway; nothing is queued.
        if (b.haveDevice)
            hl::SendTo(b.back, d, b.device);
    }

    void OnRelayPortRequest(int relay, ByteView d, const sockaddr_in& from)
    {
        // A type byte, the 16-byte ident block and the 4-byte version at offset 17.
        auto id = d.size() >= 21 ? DecodeIdent(&d[1]) : std::nullopt;
        if (!id) {
            Note("bad", relay);
            return;
        }
        Note("port-request", relay);
        if (relays[std::size_t(relay)].opt.silentUdp)
            return;
        // A client that repeats its request must get the port it may already be punching, so a
        // bridge for this relay and aid is used again.
        Bridge* b = nullptr;
        for (auto& existing : bridges)
            if (existing->kind == BridgeKind::kUdp && existing->relay == relay && existing->aid == id->aid &&
                !existing->dead)
                b = existing.get();
        if (!b && !(b = NewBridge(BridgeKind::kUdp, relay, *id, relays[std::size_t(relay)].ip)))
            return;
        b->version = hl::GetLe32(&d[17]);
        Bytes answer{hl::kMsgSvrPortReq};
        hl::PutLe16(answer, hl::LocalPort(b->front));
        answer.push_back(0);
        // A number that differs per relay, so answers of different relays can be told apart.
        hl::PutLe32(answer, 0x5EED0000u + std::uint32_t(relay));
        hl::SendTo(relays[std::size_t(relay)].udp, answer, from);
    }

    // From the client at a UDP relay's session port.
    void OnUdpBridgeFront(Bridge& b, ByteView d, const sockaddr_in& from)
    {
        // A punch is accepted from any address and sets the client's, so a client that moves to
        // another socket can punch again. All other messages must come from that address.
        if (d[0] == hl::kMsgSvrPunch && d.size() == 1) {
            Note("relay-punch", b.relay);
            if (relays[std::size_t(b.relay)].opt.silentUdp)
                return;
            b.client = from;
            b.haveClient = true;
            // The version from the port request decides which ready message is sent.
            const std::uint8_t ready = b.version >= hl::kVerAnswer72Only ? hl::kMsgSvrRelayReady2
                                                                         : hl::kMsgSvrRelayReady;
            hl::SendTo(b.front, Bytes{ready}, from);
            BindDevice(b);
            return;
        }
        if (!b.haveClient || !hl::SameEndpoint(from, b.client))
            return;
        // Path-5 forms towards the device: prefixes off, the alive types back to theirs.
        if (d.size() >= 2 && d[0] == 0x00 && (d[1] == hl::kMsgData || d[1] == hl::kMsgClose)) {
            // The leading zero byte marks relayed traffic. The camera gets the message from the
            // second byte on, just as it would come over a direct path.
            if (d[1] == hl::kMsgData)
                Note("prefixed-data", b.relay);
            ToDevice(b, d.subspan(1));
        } else if (d[0] == hl::kMsgPath5Alive && d.size() >= 3) {
            Bytes m{hl::kMsgAlive, d[1], d[2]};
            ToDevice(b, m);
        } else if (d[0] == 2 && d.size() == 1) {
            ToDevice(b, Bytes{hl::kMsgAliveAck});
        } else if (d[0] == hl::kMsgPath5SizeAnswer && d.size() == 1) {
            ToDevice(b, Bytes{hl::kMsgMtu});
        } else if (d[0] == hl::kMsgRelayKeepAlive && d.size() >= 6) {
            // Counted only; the camera is not told.
            Note("keepalive", b.relay);
        } else if (d[0] == hl::kMsgLanPort && d.size() == 1) {
            Note("knock", b.relay);
            RestartDeviceQuery(b.aid);
        } else {
            Note("bad", b.relay);
        }
    }

    // The client knocked on the relay: the servers ask it to query the device
    // again, so that the camera punches its (new) addresses.
    void RestartDeviceQuery(std::uint32_t aid)
    {
        auto it = clients.find(aid);
        if (it == clients.end() || servers.empty() || servers[0].opt.silentUdp)
            return;
        // Sent from the first server to the address of the client's first socket. Without that
        // address, for a client seen over TCP alone, nothing is sent.
        if (it->second.haveAddr[0])
            hl::SendTo(servers[0].udp, Bytes{hl::kMsgSvrRestart}, it->second.addr[0]);
    }

    // From the camera at a bridge's device socket.
    void OnBridgeBack(Bridge& b, ByteView d, const sockaddr_in& from)
    {
        // Tested before the source check below, because this message is what sets the device
        // address. One for another aid is ignored.
        if (auto aid = hl::link::ParseBound(d)) {
            if (*aid == b.aid) {
                b.device = from;
                b.haveDevice = true;
            }
            return;
        }
        if (!b.haveDevice || !hl::SameEndpoint(from, b.device))
            return;
        // UDP clients get the camera's datagram unchanged; only the other direction has relay
        // forms to undo.
        if (b.kind != BridgeKind::kTcp) {
            if (b.haveClient)
                hl::SendTo(b.front, d, b.client);
            return;
        }
        switch (d[0]) {
        case hl::kMsgData:
            // The type byte gives way to a 16-bit length: a 1001-byte datagram becomes length 1000
            // and 1000 bytes of payload. An empty payload is skipped, since length 0 means an
            // alive request on this connection.
            if (d.size() > 1 && d.size() - 1 < kTcpFrameEnd) {
                hl::PutLe16(b.out, std::uint16_t(d.size() - 1));
                b.out.insert(b.out.end(), d.begin() + 1, d.end());
            }
            return;
        // The relay answers for the client, whose TCP framing has no form for this probe.
        case hl::kMsgAlive: hl::SendTo(b.back, Bytes{hl::kMsgAliveAck}, b.device); return;
        // Ends the client's connection: Loop closes a dead TCP bridge in its next round.
        case hl::kMsgClose: b.dead = true; return;
        default: return;
        }
    }

    // From the client at the pair relay's port.
    void OnPairFront(Bridge& b, ByteView d, const sockaddr_in& from)
    {
        // Each punch moves the client address to its source, so until a confirmation comes the
        // last punch counts.
        if (d[0] == hl::kMsgRelayPunch && d.size() == 1) {
            Note("pair-punch", 0);
            b.client = from;
            b.haveClient = true;
            hl::SendTo(b.front, Bytes{hl::kMsgRelayPunchReply, 1}, from);
            return;
        }
        if (!b.haveClient)
            return;
        // The client punched from each of its sockets; the one it confirms from is its path.
        if (d[0] == hl::kMsgRelayConfirm && d.size() == 2) {
            b.client = from;
            // The index is the byte the client sent, so a test can see what was confirmed.
            Note("pair-confirm", d[1]);
            // Acknowledged before the camera is bound, and repeated for each confirmation, in case
            // an earlier acknowledgement was lost.
            hl::SendTo(b.front, Bytes{hl::kMsgRelayConfirmAck}, from);
            BindDevice(b);
        } else if (d.size() >= 2 && d[0] == hl::kRelayPrefix && (d[1] == hl::kMsgData || d[1] == hl::kMsgClose)) {
            if (d[1] == hl::kMsgData)
                Note("pair-data", 0);
            // Takes off the relay prefix byte, as at the UDP relay, so the camera sees plain data
            // and close messages.
            ToDevice(b, d.subspan(1));
        } else if (d[0] == hl::kMsgRelayAlive && d.size() >= 3) {
            ToDevice(b, Bytes{hl::kMsgAlive, d[1], d[2]});
        } else if (d[0] == hl::kMsgRelayAliveAck && d.size() == 1) {
            ToDevice(b, Bytes{hl::kMsgAliveAck});
        } else if (d[0] == hl::kMsgRelaySizeAnswer && d.size() == 1) {
            ToDevice(b, Bytes{hl::kMsgMtu});
        } else {
            Note("bad", 0);
        }
    }

    // --- the TCP relay ---------------------------------------------------------------------------

    void OnTcpRelayReadable(Bridge& b)
    {
        std::uint8_t buf[8192];
        ssize_t n = recv(b.tcp, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                b.dead = true;
            return;
        }
        b.in.insert(b.in.end(), buf, buf + n);
        if (b.in.size() > kMaxTcpBuffer) {
            b.dead = true;
            return;
        }
        if (!b.loggedIn) {
            // The login may arrive in pieces; nothing is read from it until all 22 bytes are
            // there.
            if (b.in.size() < kTcpLoginSize)
                return;
            auto id = b.in[0] == 0x15 && b.in[1] == 0x0B ? DecodeTcpLogin(&b.in[2]) : std::nullopt;
            if (!id) {
                Note("bad", b.relay);
                b.dead = true;
                return;
            }
            Note("tcp-login", b.relay);
            // An accepted connection has no identity until now, so only from here on can
            // BindDevice find its camera.
            b.aid = id->aid;
            b.prefix = id->prefix;
            b.number = id->number;
            b.version = hl::GetLe32(&b.in[18]);
            // Only the login is removed. Frames that came in the same read stay in the buffer for
            // the loop below.
            b.in.erase(b.in.begin(), b.in.begin() + kTcpLoginSize);
            b.loggedIn = true;
            const RelayOptions& opt = relays[std::size_t(b.relay)].opt;
            // A silent relay accepts the login but sends nothing and does not bind the camera.
            if (opt.silentTcp)
                return;
            // The answer is the version, then either 0xFFFE with the control limit or a zero
            // length, which is an alive request.
            hl::PutLe32(b.out, hl::kHlApiVersion);
            if (opt.tcpControlLimit) {
                hl::PutLe16(b.out, 0xFFFE);
                hl::PutLe16(b.out, opt.tcpControlLimit);
            } else {
                hl::PutLe16(b.out, 0);
            }
            b.nextAlive = Clock::now() + kTcpAlivePeriod;
            BindDevice(b);
        }
        if (relays[std::size_t(b.relay)].opt.silentTcp)
            return;
        while (b.in.size() >= 2 && !b.dead) {
            // The length doubles as a message code. 0 asks for an alive answer and gets 0xFFFF,
            // 0xFFFF is such an answer, 1 to 1499 is data, and anything else ends the connection.
            const std::uint16_t length = hl::GetLe16(b.in.data());
            if (length == 0) {
                hl::PutLe16(b.out, 0xFFFF);
                b.in.erase(b.in.begin(), b.in.begin() + 2);
            } else if (length == 0xFFFF) {
                Note("tcp-alive-answer", b.relay);
                b.in.erase(b.in.begin(), b.in.begin() + 2);
                // The device hears no probes of the client over TCP: tell it
                // the client is still there, as the UDP relays pass theirs on.
                ToDevice(b, Bytes{hl::kMsgAliveAck});
            } else if (length >= kTcpFrameEnd) {
                Note("bad", b.relay);
                b.dead = true;
            } else {
                if (b.in.size() < 2u + length)
                    return;
                // The size is noted before forwarding, so frames count even while the camera is
                // not bound yet.
                int& largest = largestTcpFrame[b.relay];
                largest = std::max(largest, int(length));
                // The reverse of OnBridgeBack: the length comes off and the data type goes in
                // front, so the camera gets an ordinary datagram.
                Bytes datagram{hl::kMsgData};
                datagram.insert(datagram.end(), b.in.begin() + 2, b.in.begin() + 2 + length);
                b.in.erase(b.in.begin(), b.in.begin() + 2 + length);
                ToDevice(b, datagram);
            }
        }
    }

    // Writes what the socket takes now and leaves the rest in the buffer, for which Loop then
    // waits with POLLOUT. MSG_NOSIGNAL turns a closed peer into an error code, as SIGPIPE would
    // end the process.
    static void FlushTcp(int fd, Bytes& out, bool& dead)
    {
        while (!out.empty()) {
            ssize_t n = send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                out.erase(out.begin(), out.begin() + n);
            } else {
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    dead = true;
                return;
            }
        }
    }

    // --- the loop ------------------------------------------------------------------------------------

    void CloseBridge(Bridge& b)
    {
        hl::CloseSocket(b.front);
        hl::CloseSocket(b.back);
        hl::CloseSocket(b.tcp);
    }

    // Each round sends waiting bytes, removes what has ended, builds the poll set anew, sleeps
    // without the lock and then handles what became ready. Objects are erased only before the poll
    // set is built, so the pointers kept in it stay valid through the round.
    void Loop()
    {
        enum class Kind {
            kWake,
            kServerUdp,
            kServerTcp,
            kRelayUdp,
            kRelayTcp,
            kQuery,
            kBridgeFront,
            kBridgeBack,
            kBridgeTcp
        };
        struct Source {
            Kind kind;
            int index;
            void* ptr;
        };
        // Parallel lists: sources[i] says what fds[i] belongs to, so both must be filled together.
        std::vector<pollfd> fds;
        std::vector<Source> sources;
        std::uint8_t buf[2048];
        std::unique_lock lk(mu);
        while (!stop) {
            const auto now = Clock::now();
            // Retire what ended; ask TCP relay clients for an alive answer now and then.
            for (auto& b : bridges) {
                if (b->kind == BridgeKind::kTcp && b->loggedIn && !b->dead && now >= b->nextAlive &&
                    !relays[std::size_t(b->relay)].opt.silentTcp) {
                    hl::PutLe16(b->out, 0);
                    b->nextAlive = now + kTcpAlivePeriod;
                }
                if (b->kind == BridgeKind::kTcp && !b->dead && !b->out.empty())
                    FlushTcp(b->tcp, b->out, b->dead);
            }
            for (auto& q : queries)
                if (!q->dead && !q->out.empty())
                    FlushTcp(q->fd, q->out, q->dead);
            // After flushing, so that a connection to be closed goes in the same round its last
            // byte is written, and not before.
            for (auto& b : bridges)
                if (b->closeWhenFlushed && b->out.empty())
                    b->dead = true;
            for (auto& q : queries)
                if (q->closeWhenFlushed && q->out.empty())
                    q->dead = true;
            for (auto it = bridges.begin(); it != bridges.end();) {
                // Only TCP bridges are removed here; UDP and pair bridges keep their ports until
                // the destructor closes them.
                if ((*it)->dead && (*it)->kind == BridgeKind::kTcp) {
                    CloseBridge(**it);
                    it = bridges.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto it = queries.begin(); it != queries.end();) {
                if ((*it)->dead) {
                    hl::CloseSocket((*it)->fd);
                    it = queries.erase(it);
                } else {
                    ++it;
                }
            }
            fds.clear();
            sources.clear();
            auto add = [&](int fd, short events, Kind kind, int index, void* ptr = nullptr) {
                if (fd < 0)
                    return;
                fds.push_back(pollfd{fd, events, 0});
                sources.push_back(Source{kind, index, ptr});
            };
            add(wake[0], POLLIN, Kind::kWake, 0);
            for (std::size_t i = 0; i < servers.size(); ++i) {
                add(servers[i].udp, POLLIN, Kind::kServerUdp, int(i));
                add(servers[i].tcp, POLLIN, Kind::kServerTcp, int(i));
            }
            for (std::size_t i = 0; i < relays.size(); ++i) {
                add(relays[i].udp, POLLIN, Kind::kRelayUdp, int(i));
                add(relays[i].tcp, POLLIN, Kind::kRelayTcp, int(i));
            }
            // POLLOUT is asked for only while bytes wait. An idle socket is nearly always
            // writable, and poll would return at once in every round.
            for (auto& q : queries)
                add(q->fd, short(POLLIN | (q->out.empty() ? 0 : POLLOUT)), Kind::kQuery, q->server, q.get());
            for (auto& b : bridges) {
                add(b->front, POLLIN, Kind::kBridgeFront, b->relay, b.get());
                add(b->back, POLLIN, Kind::kBridgeBack, b->relay, b.get());
                add(b->tcp, short(POLLIN | (b->out.empty() ? 0 : POLLOUT)), Kind::kBridgeTcp, b->relay, b.get());
            }
            // Public methods can run while this thread sleeps. They queue bytes or mark a
            // connection dead but close no socket, so every descriptor in the poll set stays open.
            lk.unlock();
            // The timeout brings the alive requests round without any traffic and limits how long
            // a missed wake-up can last.
            int n = poll(fds.data(), fds.size(), 100);
            lk.lock();
            if (n <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size() && !stop; ++i) {
                if (!fds[i].revents)
                    continue;
                const Source& src = sources[i];
                switch (src.kind) {
                case Kind::kWake:
                    // Empties the pipe; its read end is non-blocking, so the loop ends when
                    // nothing is left. Several writes collapse into one round.
                    while (read(wake[0], buf, sizeof buf) > 0) {
                    }
                    break;
                case Kind::kServerTcp:
                case Kind::kRelayTcp: {
                    int c = accept4(fds[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0)
                        break;
                    if (src.kind == Kind::kServerTcp) {
                        auto q = std::make_unique<QueryConn>();
                        q->fd = c;
                        q->server = src.index;
                        queries.push_back(std::move(q));
                    } else {
                        auto b = std::make_unique<Bridge>();
                        b->kind = BridgeKind::kTcp;
                        b->relay = src.index;
                        b->tcp = c;
                        // Opened on the relay's address at once, before the login; until then
                        // nothing is sent through it.
                        b->back = hl::OpenUdpOn(relays[std::size_t(src.index)].ip, 0, false, false);
                        bridges.push_back(std::move(b));
                    }
                    break;
                }
                case Kind::kQuery: {
                    auto* q = static_cast<QueryConn*>(src.ptr);
                    if (fds[i].revents & POLLOUT)
                        FlushTcp(q->fd, q->out, q->dead);
                    // A hang-up or error is handled by reading too: recv then reports the end or
                    // the error and the connection is marked dead.
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                        OnQueryReadable(*q);
                    break;
                }
                case Kind::kBridgeTcp: {
                    auto* b = static_cast<Bridge*>(src.ptr);
                    if (fds[i].revents & POLLOUT)
                        FlushTcp(b->tcp, b->out, b->dead);
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                        OnTcpRelayReadable(*b);
                    break;
                }
                default:
                    // At most 64 datagrams per socket and round, so a flood on one socket cannot
                    // starve the others. What remains is reported by the next poll.
                    for (int burst = 0; burst < 64; ++burst) {
                        sockaddr_in from{};
                        socklen_t len = sizeof from;
                        ssize_t got = recvfrom(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &len);
                        // An empty datagram ends the burst as well, which lets the handlers read
                        // d[0] without a check.
                        if (got <= 0)
                            break;
                        const ByteView d(buf, std::size_t(got));
                        if (src.kind == Kind::kServerUdp) {
                            OnServerUdp(src.index, d, from);
                        } else if (src.kind == Kind::kRelayUdp) {
                            if (d[0] == hl::kMsgSvrPortReq)
                                OnRelayPortRequest(src.index, d, from);
                            else
                                Note("bad", src.index);
                        } else if (src.kind == Kind::kBridgeFront) {
                            auto* b = static_cast<Bridge*>(src.ptr);
                            if (b->kind == BridgeKind::kPair)
                                OnPairFront(*b, d, from);
                            else
                                OnUdpBridgeFront(*b, d, from);
                        } else if (src.kind == Kind::kBridgeBack) {
                            OnBridgeBack(*static_cast<Bridge*>(src.ptr), d, from);
                        }
                    }
                    break;
                }
            }
        }
    }
};

P2PServerPeer::P2PServerPeer(Options options) : m(std::make_unique<Impl>())
{
    m->options = options;
    m->scenario = options.scenario;
    // An init string that cannot be parsed is passed over and adds no key.
    for (const std::string& init : options.initStrings) {
        hl::InitConfig cfg;
        if (hl::ParseInitString(init, cfg) == 0)
            m->keys.push_back(Keys{std::uint32_t(cfg.das), cfg.packetKey});
    }
    bool ok = pipe2(m->wake, O_NONBLOCK | O_CLOEXEC) == 0;
    for (const ServerOptions& so : options.servers) {
        Impl::Server s;
        s.opt = so;
        s.ip = IpFromText(so.ip);
        s.udp = hl::OpenUdpOn(s.ip, kServerUdpPort, false, false);
        // Opening goes on after a failure, so the lists keep the order of the options and the
        // destructor finds every socket that was opened.
        ok = ok && s.udp >= 0;
        // Without a listener the system itself refuses the connection, which is the behaviour
        // wanted here.
        if (so.tcp != TcpMode::kRefuse) {
            s.tcp = OpenTcpListener(s.ip, kServerTcpPort);
            ok = ok && s.tcp >= 0;
        }
        m->servers.push_back(s);
    }
    for (const RelayOptions& ro : options.relays) {
        Impl::Relay r;
        r.opt = ro;
        r.ip = IpFromText(ro.ip);
        r.udp = hl::OpenUdpOn(r.ip, kRelayUdpPort, false, false);
        ok = ok && r.udp >= 0;
        if (ro.tcp) {
            r.tcp = OpenTcpListener(r.ip, kRelayTcpPort);
            ok = ok && r.tcp >= 0;
        }
        m->relays.push_back(r);
    }
    if (!options.pairRelayIp.empty())
        m->pairIp = IpFromText(options.pairRelayIp);
    m_ok = ok;
    // Started last, when everything is filled in, so the constructor needs no lock. If a socket
    // failed there is no thread and nothing is answered.
    if (ok)
        m->thread = std::thread(&Impl::Loop, m.get());
}

// The order matters: set stop under the lock, wake the thread, wait for it, and only then close
// the sockets. Closing earlier could pull a descriptor away from a running poll. After the join no
// lock is needed.
P2PServerPeer::~P2PServerPeer()
{
    {
        std::lock_guard g(m->mu);
        m->stop = true;
    }
    if (m->wake[1] >= 0) {
        [[maybe_unused]] auto n = write(m->wake[1], "x", 1);
    }
    if (m->thread.joinable())
        m->thread.join();
    for (auto& b : m->bridges)
        m->CloseBridge(*b);
    for (auto& q : m->queries)
        hl::CloseSocket(q->fd);
    for (auto& s : m->servers) {
        hl::CloseSocket(s.udp);
        hl::CloseSocket(s.tcp);
    }
    for (auto& r : m->relays) {
        hl::CloseSocket(r.udp);
        hl::CloseSocket(r.tcp);
    }
    hl::CloseSocket(m->wake[0]);
    hl::CloseSocket(m->wake[1]);
}

// Takes effect with the next message handled. What has been recorded per client, such as lists
// already sent, is kept.
void P2PServerPeer::SetScenario(const Scenario& scenario)
{
    std::lock_guard g(m->mu);
    m->scenario = scenario;
}

// Changes UDP only; the server's TCP mode stays as configured. An index out of range is ignored.
void P2PServerPeer::SetServerSilent(int server, bool silent)
{
    std::lock_guard g(m->mu);
    if (server >= 0 && server < int(m->servers.size()))
        m->servers[std::size_t(server)].opt.silentUdp = silent;
}

void P2PServerPeer::SetRelaySilent(int relay, bool silentUdp, bool silentTcp)
{
    std::lock_guard g(m->mu);
    if (relay >= 0 && relay < int(m->relays.size())) {
        m->relays[std::size_t(relay)].opt.silentUdp = silentUdp;
        m->relays[std::size_t(relay)].opt.silentTcp = silentTcp;
    }
}

// Queues a bare length word, with no payload behind it, on each logged-in connection of this
// relay. The wake-up makes Loop send it now instead of after its timeout.
void P2PServerPeer::SendTcpRelayLength(int relay, std::uint16_t length)
{
    std::lock_guard g(m->mu);
    for (auto& b : m->bridges)
        if (b->kind == Impl::BridgeKind::kTcp && b->relay == relay && b->loggedIn)
            hl::PutLe16(b->out, length);
    [[maybe_unused]] auto n = write(m->wake[1], "x", 1);
}

// Only marks the connections, logged in or not. The loop thread does the closing, since it may be
// polling them right now.
void P2PServerPeer::DropTcpRelayConnections(int relay)
{
    std::lock_guard g(m->mu);
    for (auto& b : m->bridges)
        if (b->kind == Impl::BridgeKind::kTcp && b->relay == relay)
            b->dead = true;
    [[maybe_unused]] auto n = write(m->wake[1], "x", 1);
}

void P2PServerPeer::SendTcpRelayRaw(int relay, const hl::Bytes& bytes, bool closeAfter)
{
    std::lock_guard g(m->mu);
    for (auto& b : m->bridges)
        if (b->kind == Impl::BridgeKind::kTcp && b->relay == relay && b->loggedIn && !b->dead) {
            b->out.insert(b->out.end(), bytes.begin(), bytes.end());
            // Once asked for, closing stays asked for, even if a later call passes false.
            b->closeWhenFlushed = b->closeWhenFlushed || closeAfter;
        }
    [[maybe_unused]] auto n = write(m->wake[1], "x", 1);
}

// Largest payload a client has sent through this relay over TCP, without the two length bytes; 0
// if there was none.
int P2PServerPeer::LargestTcpFrame(int relay)
{
    std::lock_guard g(m->mu);
    auto it = m->largestTcpFrame.find(relay);
    return it == m->largestTcpFrame.end() ? 0 : it->second;
}

// An ID that cannot be split counts as offline. Otherwise the same 3-second rule applies as for
// client queries.
bool P2PServerPeer::DeviceOnline(const std::string& did)
{
    hl::DidParts parts;
    if (hl::SplitDid(did, parts) != 0)
        return false;
    std::lock_guard g(m->mu);
    return m->OnlineDevice(parts.prefix, parts.number) != nullptr;
}

// A copy made under the lock, so the caller can go through it while the thread adds more.
std::vector<P2PServerPeer::Event> P2PServerPeer::Events()
{
    std::lock_guard g(m->mu);
    return m->events;
}

// A negative index counts the event at every index.
int P2PServerPeer::Count(const std::string& what, int index)
{
    std::lock_guard g(m->mu);
    return int(std::count_if(m->events.begin(), m->events.end(),
                             [&](const Event& e) { return e.what == what && (index < 0 || e.index == index); }));
}

std::vector<P2PServerPeer::Report> P2PServerPeer::Reports()
{
    std::lock_guard g(m->mu);
    return m->reports;
}

// Takes no lock because it reads only the options, which do not change after construction; silence
// switched on later is kept in the server and relay lists.
std::string P2PServerPeer::DescribeJson() const
{
    std::string out = "{\"servers\":[";
    for (std::size_t i = 0; i < m->options.servers.size(); ++i)
        out += (i ? ",\"" : "\"") + m->options.servers[i].ip + "\"";
    out += "],\"relays\":[";
    for (std::size_t i = 0; i < m->options.relays.size(); ++i)
        out += (i ? ",\"" : "\"") + m->options.relays[i].ip + "\"";
    out += "],\"pairRelay\":\"" + m->options.pairRelayIp + "\"}";
    return out;
}

}  // namespace devpeers
