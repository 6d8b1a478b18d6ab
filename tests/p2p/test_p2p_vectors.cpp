// The engine's messages to and from servers and relays, written out byte by
// byte from the message tables (each field with its offset), not made by the
// engine's builders: a hand-written server at 127.0.0.2 and relay at
// 127.0.0.10 receive the engine's requests, compare them with the written
// vectors and answer with written bytes, whose effect on the engine shows
// that it read them. Covers the device query (40), the relay-list request
// (76), the relay requests (46, 47), the UDP relay port request and its
// answer (26), the server relay's keep-alive (4), the connect report (44)
// with and without the peer address, the short report (74), and on TCP the query with its answer,
// the 22-byte relay login, the relay's frames and the TCP connect report.
// Runs in the test's own network namespace (loopback only).
#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlNet.h"
#include "p2p/engine/HlResult.h"

#include "support/Datagrams.h"
#include "support/TestSupport.h"

#include <QTest>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <initializer_list>

using namespace hl;
using namespace std::chrono_literals;
using testsupport::kPatience;

namespace {

// One device per test (a device closed a moment ago is connected in another
// mode): the DID numbers 1234, 1235, 1236.
const char* const kDids[] = {"TEST-00001234-XYZ", "TEST-00001235-XYZ", "TEST-00001236-XYZ"};
const char* const kDidNumbers[] = {"d2 04 00 00", "d3 04 00 00", "d4 04 00 00"};
constexpr int kDas = 31337;

// --- writing vectors -------------------------------------------------------------

// "d5 fe 34 01" -> bytes.
Bytes H(const char* hex)
{
    const QByteArray raw = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    return Bytes(raw.begin(), raw.end());
}

// A value known only at run time (aid, nonces, ports), little-endian.
Bytes Le(std::uint32_t v, int size = 4)
{
    Bytes out;
    for (int i = 0; i < size; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::uint32_t ReadLe(const Bytes& b, std::size_t at, int size = 4)
{
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | b[at + std::size_t(i)];
    return v;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t count)
{
    return from + count <= b.size() ? Bytes(b.begin() + long(from), b.begin() + long(from + count)) : Bytes();
}

QByteArray Hex(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex(' ');
}

// --- sockets of the hand-written server and relay ------------------------------------

std::array<std::uint8_t, 4> Ip(const char* text)
{
    std::array<std::uint8_t, 4> a{};
    ParseIpv4(text, a.data());
    return a;
}

struct Udp {
    int fd = -1;
    Udp(const char* ip, std::uint16_t port) { fd = OpenUdpOn(Ip(ip), port, false, false); }
    ~Udp() { CloseSocket(fd); }
    // The next datagram; empty after timeout.
    Bytes Next(std::chrono::milliseconds timeout, sockaddr_in* from = nullptr)
    {
        return testsupport::ReceiveDatagram(fd, timeout, from);
    }
    // The next datagram whose first byte is type (others are skipped); empty after timeout.
    Bytes Receive(std::uint8_t type, std::chrono::milliseconds timeout, sockaddr_in* from = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            Bytes d = Next(50ms, from);
            if (!d.empty() && d[0] == type)
                return d;
        }
        return {};
    }
    void Send(const Bytes& d, const sockaddr_in& to) { SendTo(fd, d, to); }
};

struct TcpListener {
    int fd = -1;
    TcpListener(const char* ip, std::uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in a = MakeAddr(Ip(ip), port);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
            CloseSocket(fd);
    }
    ~TcpListener() { CloseSocket(fd); }
    int Accept(std::chrono::milliseconds timeout)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, int(timeout.count())) > 0 ? accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
};

// Exactly n bytes from a TCP connection, or fewer when it ends or times out.
Bytes ReadTcp(int fd, std::size_t n, std::chrono::milliseconds timeout = kPatience)
{
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        std::uint8_t buf[512];
        const ssize_t k = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (k <= 0)
            break;
        out.insert(out.end(), buf, buf + k);
    }
    return out;
}

// Closes a connected session however the test ends.
struct SessionGuard {
    int session;
    ~SessionGuard() { HlForceClose(session); }
};

void WriteTcp(int fd, const Bytes& b)
{
    QCOMPARE(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
}

}  // namespace

class HlVectorsTest : public QObject {
    Q_OBJECT

    std::string m_init;
    InitConfig m_cfg;
    const char* m_did = nullptr;     // the device of the current test
    const char* m_number = nullptr;  // its DID number, little-endian

    void UseDevice(int index)
    {
        m_did = kDids[index];
        m_number = kDidNumbers[index];
    }

    // The plain text of an ident-style block (one AES-128-CBC block under the
    // session's ident key, the init string's packet key, with the init IV).
    Bytes Decrypt(const Bytes& block)
    {
        Bytes plain = block;
        if (plain.size() != 16 || !AesCbcDecrypt(m_cfg.packetKey, BuiltInInitKeys().iv, plain.data(), 16))
            return {};
        return plain;
    }

    // The device query from the engine's first socket, checked field by
    // field; gives the ident block, aid, session nonce and first port.
    struct Query {
        Bytes identBlock;
        std::uint32_t aid = 0, nonce = 0;
        std::uint16_t firstPort = 0;
        sockaddr_in from{};
    };
    Query CheckDeviceQuery(Udp& server, std::uint8_t relayFlags)
    {
        Query q;
        Bytes m;
        for (int i = 0; i < 10; ++i) {
            m = server.Receive(40, kPatience, &q.from);
            if (m.size() < 18 || (m[17] & 0x40) == 0)
                break;  // the copy from the second socket is skipped
        }
        if (m.size() != 37) {
            qWarning() << "device query" << Hex(m);
            return {};
        }
        q.identBlock = Slice(m, 1, 16);
        const Bytes plain = Decrypt(q.identBlock);
        q.aid = ReadLe(plain, 4);
        q.nonce = ReadLe(m, 28);
        q.firstPort = std::uint16_t(ReadLe(m, 22, 2));
        const Bytes expected = Cat({
            H("28"),                        // 0: type 40
            q.identBlock,                   // 1..16: ident block (checked below)
            H("00"),                        // 17: flags: mode 0, server 0, socket 0, no retry
            H("d5 fe 34 01"),               // 18..21: engine version 20250325
            Le(ntohs(q.from.sin_port), 2),  // 22..23: the session's first UDP port (the sender's)
            Slice(m, 24, 4),                // 24..27: this host's LAN address
            Le(q.nonce),                    // 28..31: session nonce
            Bytes{relayFlags},              // 32: relay flags
            Slice(m, 33, 4),                // 33..36: engine nonce
        });
        if (Hex(m) != Hex(expected))
            qWarning() << "device query" << Hex(m) << "expected" << Hex(expected);
        const Bytes expectedPlain = Cat({
            H("69 7a 00 00"),  // das 31337
            Le(q.aid),         // aid
            H("54 45 53 54"),  // DID prefix "TEST"
            H(m_number),       // DID number
        });
        if (Hex(m) != Hex(expected) || Hex(plain) != Hex(expectedPlain) || q.aid < 100000000u || q.aid > 999999999u ||
            q.nonce < 10000000u || q.nonce > 99999999u)
            return {};
        return q;
    }

    // {ids, authenticator}: DID prefix, DID number, aid, the ident block's first 8 bytes.
    Bytes IdsAndAuthenticator(const Query& q) const
    {
        return Cat({
            H("54 45 53 54"),          // DID prefix "TEST"
            H(m_number),               // DID number
            Le(q.aid),                 // aid
            Slice(q.identBlock, 0, 8)  // authenticator
        });
    }

private slots:
    void initTestCase()
    {
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
        InitStringContent content;
        content.das = kDas;
        content.prefixes = "TEST";
        content.keySuffix = "k9";
        content.servers = {"127.0.0.2"};
        m_init = GenerateInitString(content);
        QCOMPARE(ParseInitString(m_init, m_cfg), 0);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
    }

    void cleanupTestCase() { HlDeInitialize(); }

    // A server that knows the device but has no relay for it: the device
    // query, a relay notice answered with the relay-list request, an empty
    // list, the peer's address (punched, never answered), then relay
    // requests 46 and 47, and at the failure the connect report of 45 bytes
    // (a negative result has no address).
    void queryRelayRequestsAndFailureReport()
    {
        UseDevice(0);
        Udp server("127.0.0.2", 65200);
        QVERIFY(server.fd >= 0);
        auto connect = std::async(std::launch::async, [this] { return HlConnectByServer(m_did, 0, m_init.c_str()); });
        const Query q = CheckDeviceQuery(server, 0x00);
        QVERIFY(q.aid != 0);

        server.Send(H("25 04"), q.from);  // 0: type 37; 1: flags {server index 0, index present}
        const Bytes list = server.Receive(76, kPatience);
        QCOMPARE(Hex(list), Hex(Cat({
                                H("4c"),                 // 0: type 76
                                IdsAndAuthenticator(q),  // 1..20: ids, authenticator
                            })));

        server.Send(H("4c"), q.from);  // type 76 with no entry: the servers know no relay
        server.Send(H("28"             // 0: type 40
                      "04"             // 1: e: sub-type 4 (an address), server index 0
                      "88 13"          // 2..3: port 5000
                      "7f 00 00 1e"),  // 4..7: the peer's address 127.0.0.30
                    q.from);
        for (std::uint8_t type : {std::uint8_t(46), std::uint8_t(47)}) {
            const Bytes request = server.Receive(type, kPatience);
            QCOMPARE(Hex(request), Hex(Cat({
                                       Bytes{type},             // 0: type
                                       IdsAndAuthenticator(q),  // 1..20: ids, authenticator
                                       H("00"),                 // 21: flags: mode 0, server 0, socket 0
                                   })));
        }

        const Bytes report = server.Receive(44, kPatience);
        QCOMPARE(int(report.size()), 45);
        QCOMPARE(Hex(Slice(report, 0, 21)), Hex(Cat({H("2c"), IdsAndAuthenticator(q)})));  // 0: 44; 1..20
        QCOMPARE(Hex(Slice(report, 43, 2)), QByteArray("fd 00"));  // 43: result byte -3 (no relay); 44: 0
        QVERIFY(connect.wait_for(kPatience) == std::future_status::ready);
        QCOMPARE(connect.get(), kHlNoRelayServer);
    }

    // A server with one UDP relay, offered: the relay port request (26) and its
    // answer, the punch to the port it names, the relay's ready message, the
    // connect report with the relay's address and the keep-alive on the path;
    // later the direct-path retry and its short connect report (74).
    void udpRelayPortKeepAliveAndReport()
    {
        UseDevice(1);
        Udp server("127.0.0.2", 65200), relay("127.0.0.10", 65000), relayData("127.0.0.10", 40000);
        QVERIFY(server.fd >= 0 && relay.fd >= 0 && relayData.fd >= 0);
        auto connect = std::async(std::launch::async, [this] { return HlConnectByServer(m_did, 0, m_init.c_str()); });
        const Query q = CheckDeviceQuery(server, 0x00);
        QVERIFY(q.aid != 0);
        server.Send(Cat({
                        H("28"),              // 0: type 40
                        H("02"),              // 1: e: sub-type 2, server index 0
                        H("7f 00 00 1e"),     // 2..5: the device's LAN address
                        H("d5 fe 34 01"),     // 6..9: device version 20250325
                        H("d5 fe 34 01"),     // 10..13: platform version
                        H("7f 00 00 0a 00"),  // 14..18: relay 127.0.0.10, UDP only
                    }),
                    q.from);
        server.Send(H("25 04"), q.from);  // type 37: a relay is offered (server index 0)

        sockaddr_in engine{};
        const Bytes portRequest = relay.Receive(26, kPatience, &engine);
        QCOMPARE(Hex(portRequest), Hex(Cat({
                                       H("1a"),           // 0: type 26
                                       q.identBlock,      // 1..16: ident block
                                       H("d5 fe 34 01"),  // 17..20: engine version
                                   })));
        relay.Send(H("1a"             // 0: type 26
                     "40 9c"          // 1..2: relay port 40000
                     "00"             // 3
                     "78 56 34 12"),  // 4..7: the value the session keeps
                   engine);
        QCOMPARE(Hex(relayData.Receive(7, kPatience, &engine)), QByteArray("07"));  // the punch to port 40000
        relayData.Send(H("4b"), engine);                                            // type 75: the relay path is ready

        QVERIFY(connect.wait_for(kPatience) == std::future_status::ready);
        const int session = connect.get();
        QVERIFY2(session >= 1, HlResultText(session));
        const SessionGuard guard{session};
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), 5);

        const Bytes report = server.Receive(44, kPatience);
        QCOMPARE(int(report.size()), 49);
        QCOMPARE(Hex(Slice(report, 0, 21)), Hex(Cat({H("2c"), IdsAndAuthenticator(q)})));  // 0: 44; 1..20
        QCOMPARE(Hex(Slice(report, 43, 6)), QByteArray("05 00 7f 00 00 0a"));  // result 5, 0, the relay's address

        // The keep-alive every 3 s on path 5 to a peer above 20250315.
        QCOMPARE(Hex(relayData.Receive(4, kPatience)), Hex(Cat({
                                                           H("04 00"),   // 0: type 4; 1: 0
                                                           Le(q.nonce),  // 2..5: session nonce
                                                       })));

        // After 15 s on the server relay the session tries once more for a
        // direct path (its knocks {5} go to the peer); the device's LAN hello
        // answering then connects the LAN, reported in the short form.
        // Meanwhile the peer answers the alive probes {1, be16} with {12}.
        sockaddr_in knocking{};
        Bytes knock;
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (knock.empty() && std::chrono::steady_clock::now() < until) {
            sockaddr_in from{};
            const Bytes d = relayData.Next(100ms, &from);
            if (d.size() == 3 && d[0] == 1)
                relayData.Send(H("0c"), from);
            else if (d.size() == 1 && d[0] == 5)
                knock = d, knocking = from;
        }
        QCOMPARE(Hex(knock), QByteArray("05"));
        Udp device("127.0.0.30", 32108);
        device.Send(Cat({
                        H("12"),           // 0: type 18
                        Le(q.aid),         // 1..4: aid
                        Le(q.nonce),       // 5..8: session nonce
                        H("d5 fe 34 01"),  // 9..12: the device's version
                    }),
                    knocking);
        QCOMPARE(Hex(server.Receive(74, kPatience)), Hex(Cat({
                                                         H("4a"),                 // 0: type 74
                                                         IdsAndAuthenticator(q),  // 1..20: ids, authenticator
                                                         H("01"),                 // 21: result byte: path 1
                                                         H("7f 00 00 1e"),        // 22..25: the peer's address
                                                     })));
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), 1);
    }

    // Servers that never answer over UDP are asked over TCP: the TCP query
    // and its answer (a TCP-capable relay, ready), the 22-byte relay login,
    // the relay's version and frames (0 asks for an alive answer, which also
    // connects path 6), the TCP connect report on the query connection, a
    // message over the relay and its acknowledgement, and a length that ends
    // the link.
    void tcpQueryRelayLoginAndReport()
    {
        UseDevice(2);
        Udp server("127.0.0.2", 65200);
        TcpListener query("127.0.0.2", 65527), relay("127.0.0.10", 65526);
        QVERIFY(server.fd >= 0 && query.fd >= 0 && relay.fd >= 0);
        auto connect = std::async(std::launch::async, [this] { return HlConnectByServer(m_did, 0, m_init.c_str()); });
        const Query q = CheckDeviceQuery(server, 0x00);
        QVERIFY(q.aid != 0);

        const int queryConn = query.Accept(kPatience);
        QVERIFY(queryConn >= 0);
        const Bytes request = ReadTcp(queryConn, 38);
        QCOMPARE(Hex(request), Hex(Cat({
                                   H("24 00"),             // 0..1: length 36
                                   H("07"),                // 2: 7
                                   q.identBlock,           // 3..18: ident block
                                   H("00"),                // 19: connection index 0, mode 0
                                   H("d5 fe 34 01"),       // 20..23: engine version
                                   Le(q.firstPort, 2),     // 24..25: the session's first UDP port
                                   Slice(request, 26, 4),  // 26..29: this host's LAN address
                                   Le(q.nonce),            // 30..33: session nonce
                                   Slice(request, 34, 4),  // 34..37: engine nonce
                               })));
        WriteTcp(queryConn, H("12"                 // length 18
                              "22"                 // 0: kind 2, relay ready (bit 5)
                              "d5 fe 34 01"        // 1..4: peer version
                              "d5 fe 34 01"        // 5..8: platform version
                              "7f 00 00 1e"        // 9..12: the device's LAN address
                              "7f 00 00 0a 10"));  // 13..17: relay 127.0.0.10, accepts TCP

        const int relayConn = relay.Accept(kPatience);
        QVERIFY(relayConn >= 0);
        const Bytes login = ReadTcp(relayConn, 22);
        QCOMPARE(int(login.size()), 22);
        QCOMPARE(Hex(Slice(login, 0, 2)), QByteArray("15 0b"));         // 0..1
        QCOMPARE(Hex(Slice(login, 18, 4)), QByteArray("d5 fe 34 01"));  // 18..21: engine version
        QCOMPARE(Hex(Decrypt(Slice(login, 2, 16))), Hex(Cat({
                                                        H("69 7a 00 00"),  // das 31337
                                                        H("54 45 53 54"),  // DID prefix
                                                        H(m_number),       // DID number
                                                        Le(q.aid),         // aid
                                                    })));
        WriteTcp(relayConn, H("d5 fe 34 01"  // the relay's version
                              "00 00"));     // frame of length 0: asks for an alive answer
        QCOMPARE(Hex(ReadTcp(relayConn, 2)), QByteArray("ff ff"));

        QVERIFY(connect.wait_for(kPatience) == std::future_status::ready);
        const int session = connect.get();
        QVERIFY2(session >= 1, HlResultText(session));
        const SessionGuard guard{session};
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), 6);

        const Bytes report = ReadTcp(queryConn, 43);
        QCOMPARE(int(report.size()), 43);
        QCOMPARE(Hex(Slice(report, 0, 15)), Hex(Cat({
                                                H("29 00"),        // 0..1: length 41
                                                H("09"),           // 2: 9
                                                Le(q.aid),         // 3..6: aid
                                                H("54 45 53 54"),  // 7..10: DID prefix
                                                H(m_number),       // 11..14: DID number
                                            })));
        QCOMPARE(Hex(Slice(report, 37, 6)), QByteArray("06 00 7f 00 00 0a"));  // result 6, 0, the relay's address

        // Frames from the relay: a fragment limit of 1400, then one message
        // on channel 1, which the engine acknowledges over TCP; then a length
        // of 1500, which ends the link and the session.
        WriteTcp(relayConn, H("fe ff"           // 0xFFFE: a fragment limit follows
                              "78 05"));        // 1400
        WriteTcp(relayConn, H("12 00"           // length 18
                              "00 00"           // header: be16 packet sequence 0
                              "01"              // record kind: channel 1
                              "00"              // the sender's blocked-channel mask
                              "00 00"           // fragment: be16 message id 0
                              "00 0e"           // be16 fragment length 14 (with these 8 bytes)
                              "00 00"           // be16 fragment index 0
                              "00 01"           // be16 fragment count 1
                              "00"              // message byte 0: not encrypted
                              "68 65 6c 6c 6f"  // "hello"
                              ));
        char text[5] = {};
        int size = int(sizeof text);
        QCOMPARE(HlRead(session, 1, text, &size, int(kPatience.count())), 0);
        QCOMPARE(QByteArray(text, size), QByteArray("hello"));
        Bytes ack;
        for (int i = 0; i < 20 && ack.empty(); ++i) {
            const Bytes head = ReadTcp(relayConn, 2);
            QCOMPARE(int(head.size()), 2);
            const std::size_t length = ReadLe(head, 0, 2);
            if (length == 0 || length == 0xFFFF)
                continue;  // an alive probe or answer
            const Bytes body = ReadTcp(relayConn, length);
            if (body.size() > 2 && body[2] == 8)
                ack = Cat({head, body});
        }
        QCOMPARE(Hex(Slice(ack, 0, 5)), QByteArray("0a 00"      // length 10
                                                   " 00 01"     // be16 next expected sequence 1
                                                   " 08"));     // record kind: acknowledgement
        QCOMPARE(Hex(Slice(ack, 6, 4)), QByteArray("00 00"      // be16 message id 0
                                                   " 00 00"));  // be16 packet sequence 0

        WriteTcp(relayConn, H("dc 05"));  // length 1500
        // A read that waits when the session ends returns -3; the next one
        // gives the session's end.
        int rc = kHlTimeOut;
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (rc == kHlTimeOut && std::chrono::steady_clock::now() < end) {
            size = int(sizeof text);
            rc = HlRead(session, 1, text, &size, 100);
        }
        QCOMPARE(rc, kHlSessionClosedRemote);
        close(relayConn);
        close(queryConn);
    }
};

QTEST_GUILESS_MAIN(HlVectorsTest)
#include "test_p2p_vectors.moc"
