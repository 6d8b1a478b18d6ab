// The engine connecting through servers: the simulated rendezvous servers,
// relays and pair relay of the development peers on 127.0.0.x, a simulated
// camera that logs in to them, and the engine in the middle, all with real
// UDP and TCP sockets inside the test's own network namespace (loopback only,
// so the engine's LAN broadcasts go nowhere and every path below is one the
// servers arranged). Waits end on events; the protocol's own timers (500 ms
// steps, 2 s relay attempts) set the pace.
#include "p2p/engine/HlApi.h"
#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlNet.h"
#include "p2p/engine/HlResult.h"
#include "tools/devpeers/P2PServerPeer.h"

#include "support/Datagrams.h"
#include "support/TestSupport.h"

#include <QTest>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <thread>

using namespace hl;
using namespace std::chrono_literals;
using devpeers::P2PServerPeer;
using testsupport::kPatience;
using Scenario = P2PServerPeer::Scenario;

namespace {

std::mutex g_logMu;
std::vector<std::string> g_log;
void CollectLog(int, const char*, const char* line)
{
    std::lock_guard g(g_logMu);
    g_log.emplace_back(line);
}
void ClearLog()
{
    std::lock_guard g(g_logMu);
    g_log.clear();
}
std::string FindLog(const std::string& text)
{
    std::lock_guard g(g_logMu);
    for (const auto& line : g_log)
        if (line.find(text) != std::string::npos)
            return line;
    return {};
}

const char* kDid = "TEST00004711CAMRA";
const std::array<std::uint8_t, 4> kDeviceIp{127, 0, 0, 30};

std::string InitWith(const std::vector<std::string>& servers)
{
    InitStringContent content;
    content.das = 4107;
    content.prefixes = "TEST";
    content.servers = servers;
    return GenerateInitString(content);
}

Bytes Pattern(int stream, int size)
{
    Bytes b(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        b[std::size_t(i)] = std::uint8_t((i * 197 + stream * 31) >> 2);
    return b;
}

int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// All eight channels both ways at once, byte-exact.
bool EightChannels(int session, HlDevicePeer& device, int dev, int size)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int ch = 0; ch < 8; ++ch) {
        threads.emplace_back([&, ch] {
            const Bytes data = Pattern(ch, size);
            std::size_t off = 0;
            const auto end = std::chrono::steady_clock::now() + kPatience;
            while (off < data.size() && std::chrono::steady_clock::now() < end) {
                const int n = int(std::min<std::size_t>(data.size() - off, 16000));
                const int rc = HlWrite(session, std::uint8_t(ch), data.data() + off, n);
                if (rc == n)
                    off += std::size_t(n);
                else if (rc == kHlQueueFull || rc == kHlRemoteSiteBufferFull)
                    std::this_thread::sleep_for(1ms);
                else
                    break;
            }
            failures += off != data.size();
        });
        threads.emplace_back([&, ch] {
            Bytes got(static_cast<std::size_t>(size));
            failures += device.Read(dev, ch, got.data(), size, kPatience) != size || got != Pattern(ch, size);
        });
        threads.emplace_back([&, ch] {
            const Bytes data = Pattern(50 + ch, size);
            std::size_t off = 0;
            const auto end = std::chrono::steady_clock::now() + kPatience;
            while (off < data.size() && std::chrono::steady_clock::now() < end) {
                const int n = int(std::min<std::size_t>(data.size() - off, 16000));
                const int rc = device.Write(dev, ch, ByteView(data).subspan(off, std::size_t(n)));
                if (rc == n)
                    off += std::size_t(n);
                else if (rc == -11)
                    break;
                else
                    std::this_thread::sleep_for(1ms);
            }
            failures += off != data.size();
        });
        threads.emplace_back([&, ch] {
            Bytes got(static_cast<std::size_t>(size));
            int n = size;
            failures += HlRead(session, ch, got.data(), &n, int(kPatience.count())) != 0 ||
                        got != Pattern(50 + ch, size);
        });
    }
    for (auto& t : threads)
        t.join();
    return failures == 0;
}

// A UDP socket of the test itself, standing where a server or a stranger would.
struct RawSocket {
    int fd = -1;
    RawSocket(const char* ip, std::uint16_t port)
    {
        std::array<std::uint8_t, 4> a{};
        ParseIpv4(ip, a.data());
        fd = OpenUdpOn(a, port, false, false);
    }
    ~RawSocket() { CloseSocket(fd); }
    Bytes Receive(std::chrono::milliseconds timeout, sockaddr_in* from = nullptr)
    {
        return testsupport::ReceiveDatagram(fd, timeout, from);
    }
    void Send(const Bytes& d, const sockaddr_in& to) { SendTo(fd, d, to); }
};

// Waits for the engine's server queries from both of its session sockets
// (bit 6 of byte 17 tells which) and notes where each came from.
bool QueriesFromBothSockets(RawSocket& server, sockaddr_in engine[2])
{
    bool seen[2] = {false, false};
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!(seen[0] && seen[1]) && std::chrono::steady_clock::now() < end) {
        sockaddr_in from{};
        Bytes q = server.Receive(1s, &from);
        if (q.size() >= 37 && q[0] == kMsgSvrQuery) {
            const int sock = (q[17] >> 6) & 1;
            engine[sock] = from;
            seen[sock] = true;
        }
    }
    return seen[0] && seen[1];
}

}  // namespace

class HlServersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<P2PServerPeer> m_platform;
    std::unique_ptr<HlDevicePeer> m_device;
    std::string m_init;

    // Servers on 127.0.0.2.., relays as given, the pair relay on 127.0.0.20,
    // the camera on 127.0.0.30 logged in to the servers, the engine started.
    void Start(const Scenario& scenario, int servers = 1,
               std::vector<P2PServerPeer::RelayOptions> relays = {{"127.0.0.10"}},
               P2PServerPeer::TcpMode tcp = P2PServerPeer::TcpMode::kAnswer,
               std::chrono::milliseconds peerSilence = 15s)
    {
        std::vector<std::string> ips;
        P2PServerPeer::Options opt;
        for (int i = 0; i < servers; ++i) {
            ips.push_back("127.0.0." + std::to_string(2 + i));
            opt.servers.push_back({ips.back(), false, tcp});
        }
        m_init = InitWith(ips);
        opt.relays = std::move(relays);
        opt.pairRelayIp = "127.0.0.20";
        opt.initStrings = {m_init};
        opt.scenario = scenario;
        m_platform = std::make_unique<P2PServerPeer>(opt);
        QVERIFY(m_platform->Ok());
        HlDevicePeer::Options dev;
        dev.cameras.push_back({kDid, m_init});
        dev.servers = ips;
        dev.address = kDeviceIp;
        dev.peerSilence = peerSilence;
        m_device = std::make_unique<HlDevicePeer>(dev);
        QVERIFY(m_device->Listening());
        QVERIFY(testsupport::WaitFor([&] { return m_platform->DeviceOnline(kDid); }));
        ClearLog();
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
    }

    int Connect(int mode = 0) { return HlConnectByServer(kDid, mode, m_init.c_str()); }

    std::vector<std::string> EventSequence(const std::string& what)
    {
        std::vector<std::string> out;
        for (const auto& e : m_platform->Events())
            if (e.what == what)
                out.push_back(std::to_string(e.index));
        return out;
    }

private slots:
    void initTestCase()
    {
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
        HlCallbacks cb{};
        cb.log = CollectLog;
        QCOMPARE(HlSetCallbacks(&cb), 0);
    }

    void cleanup()
    {
        HlDeInitialize();
        m_device.reset();
        m_platform.reset();
    }

    // The direct paths the servers arrange: the camera's LAN address (port
    // request, then hello) and, with the LAN blocked, a punched path. The
    // servers get the connect report with the path and the camera's address.
    void directAndPunchedPaths_data()
    {
        QTest::addColumn<bool>("lanBlocked");
        QTest::addColumn<int>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("LAN address from the server") << false << 1 << "succeed,lan connected";
        QTest::newRow("LAN blocked: hole punching") << true << 2 << "succeed,p2p connected";
    }
    void directAndPunchedPaths()
    {
        QFETCH(bool, lanBlocked);
        QFETCH(int, path);
        QFETCH(QString, text);
        Start(Scenario{});
        // One direct path at a time: the LAN, or else the punched one.
        m_device->SetLanBlocked(lanBlocked);
        m_device->SetPunchBlocked(!lanBlocked);
        const int session = Connect();
        QVERIFY2(session >= 1, HlResultText(session));
        const int dev = m_device->WaitSession(kPatience);
        QVERIFY(dev > 0);
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), path);
        QCOMPARE(QByteArray(info.remoteIp), QByteArray("127.0.0.30"));
        const std::string dump = FindLog(text.toStdString());
        QVERIFY2(!dump.empty(), "no session dump");
        QVERIFY(dump.find("status=" + std::to_string(path)) != std::string::npos);
        QVERIFY(EightChannels(session, *m_device, dev, 20000));
        QVERIFY(testsupport::WaitFor([&] { return !m_platform->Reports().empty(); }));
        const auto report = m_platform->Reports().front();
        QCOMPARE(int(report.type), 44);
        QCOMPARE(report.resultByte, path);
        QVERIFY(report.peerIp == kDeviceIp);
        QVERIFY(m_platform->Count("query") >= 2);  // from both of the session's sockets
        if (lanBlocked)
            QVERIFY(m_device->GetCounters().punches > 0);
        else
            QVERIFY(m_device->GetCounters().lanPortRequests >= 1);
    }

    // The camera answers punches and path confirmations only from its own
    // client: a stranger on the client's address (another client punching
    // nearby ports) gets no answer and does not take the running session.
    void strangerCannotTakeARunningSession()
    {
        Start(Scenario{});
        m_device->SetLanBlocked(true);
        const int session = Connect();
        QVERIFY2(session >= 1, HlResultText(session));
        const int dev = m_device->WaitSession(kPatience);
        QVERIFY(dev > 0);
        const sockaddr_in peer = m_device->SessionPeer(dev);
        RawSocket stranger("127.0.0.1", 0);
        QVERIFY(stranger.fd >= 0);
        const sockaddr_in camera = MakeAddr(kDeviceIp, m_device->SessionPort(dev));
        stranger.Send(Bytes{kMsgPunch}, camera);
        stranger.Send(Bytes{kMsgP2pReady, 2}, camera);
        QVERIFY(stranger.Receive(300ms).empty());
        QVERIFY(SameEndpoint(m_device->SessionPeer(dev), peer));
        QVERIFY(EightChannels(session, *m_device, dev, 2000));
    }

    // The requested connect modes through the servers: 2 punches (and asks
    // for no relay list), 3 and 4 go through the pair relay of request 46 or
    // 47 with a single UDP socket, 6 skips the LAN search and takes the
    // device's LAN address from the server.
    void connectModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("path");
        QTest::addColumn<int>("sockets");
        QTest::newRow("mode 2: punched") << 2 << 2 << 2;
        QTest::newRow("mode 3: device relay") << 3 << 3 << 1;
        QTest::newRow("mode 4: platform relay") << 4 << 4 << 1;
        QTest::newRow("mode 6: LAN address from the server") << 6 << 1 << 2;
    }
    void connectModes()
    {
        QFETCH(int, mode);
        QFETCH(int, path);
        QFETCH(int, sockets);
        Scenario sc;
        sc.lanInfo = path == 1;
        if (path == 3 || path == 4) {
            sc.pairRelayPath = path;
            sc.answerRelayList = false;  // with a relay list these modes take the UDP relay
        }
        Start(sc);
        m_device->SetLanBlocked(path != 1);
        m_device->SetPunchBlocked(path != 2);
        const int session = Connect(mode);
        QVERIFY2(session >= 1, HlResultText(session));
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), path);
        const int dev = m_device->WaitSession(kPatience);
        QVERIFY(dev > 0);
        QVERIFY(EightChannels(session, *m_device, dev, 5000));
        QVERIFY(m_platform->Count("query-socket", 0) >= 1);
        QCOMPARE(m_platform->Count("query-socket", 1) > 0, sockets == 2);
        if (mode == 2)
            QCOMPARE(m_platform->Count("relay-list"), 0);
    }

    // A candidate address that two answers name is punched once: the
    // address and the 30 ports around it, from both sockets (62 datagrams).
    void duplicateCandidateIsPunchedOnce()
    {
        m_init = InitWith({"127.0.0.2"});
        RawSocket server("127.0.0.2", P2PServerPeer::kServerUdpPort);
        QVERIFY(server.fd >= 0);
        constexpr std::uint16_t kBase = 40000;
        std::vector<std::unique_ptr<RawSocket>> targets;
        for (int d = -15; d <= 15; ++d) {
            targets.push_back(std::make_unique<RawSocket>("127.0.0.60", std::uint16_t(kBase + d)));
            QVERIFY(targets.back()->fd >= 0);
        }
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        const int session = HlConnectWithPayload(kDid, 0, m_init.c_str(), nullptr, 0, nullptr);
        QVERIFY(session >= 1);
        sockaddr_in engine[2]{};
        QVERIFY(QueriesFromBothSockets(server, engine));
        // Twice the same address answer for socket 0 (the answers for socket 1
        // stay out, so the query round does not end and punch its stored
        // candidates once more).
        Bytes answer{kMsgSvrQuery, std::uint8_t(0x04 | 0x40)};
        PutLe16(answer, kBase);
        answer.insert(answer.end(), {127, 0, 0, 60});
        server.Send(answer, engine[0]);
        server.Send(answer, engine[0]);
        // All of them, however slowly they come; then none more.
        int punches = 0;
        auto take = [&](std::chrono::milliseconds first) {
            for (auto& t : targets)
                while (!t->Receive(t == targets.front() ? first : 0ms).empty())
                    ++punches;
        };
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (punches < 62 && std::chrono::steady_clock::now() < end)
            take(20ms);
        take(500ms);
        QCOMPARE(punches, 62);
        QCOMPARE(HlForceClose(session), 0);
    }

    // Each relay path carries the session's eight channels; the relays see
    // the path's own forms (prefixed data, keep-alives, TCP frames). An idle
    // session stays alive on the device's side: the client's probes (or,
    // over TCP, its alive answers) reach the device through the relay.
    void relayPaths_data()
    {
        QTest::addColumn<int>("kind");  // 5 UDP relay, 6 TCP relay, 3/4 pair relay
        QTest::addColumn<QString>("text");
        QTest::newRow("server UDP relay") << 5 << "succeed,svr udp relay connected";
        QTest::newRow("server TCP relay") << 6 << "succeed,svr tcp relay connected";
        QTest::newRow("device relay (46)") << 3 << "succeed,dev relay connected";
        QTest::newRow("platform relay (47)") << 4 << "succeed,plat relay connected";
    }
    void relayPaths()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        Scenario sc;
        sc.lanInfo = false;
        P2PServerPeer::RelayOptions relay{"127.0.0.10"};
        if (kind == 5 || kind == 6) {
            sc.offerRelays = true;
            relay.tcp = kind == 6;
            relay.silentUdp = kind == 6;  // the TCP relay is tried once UDP got no answer
        } else {
            sc.pairRelayPath = kind;
            sc.answerRelayList = false;
        }
        constexpr auto kPeerSilence = 3s;
        Start(sc, 1, {relay}, P2PServerPeer::TcpMode::kAnswer, kPeerSilence);
        m_device->SetLanBlocked(true);
        m_device->SetPunchBlocked(true);
        const int session = Connect();
        QVERIFY2(session >= 1, HlResultText(session));
        const int dev = m_device->WaitSession(kPatience);
        QVERIFY(dev > 0);
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), kind);
        QVERIFY2(!FindLog(text.toStdString()).empty(), qPrintable(text));
        std::this_thread::sleep_for(kPeerSilence + 500ms);  // idle
        QVERIFY(!m_device->ClosedByPeer(dev));
        QVERIFY(EightChannels(session, *m_device, dev, 20000));
        QCOMPARE(m_device->GetCounters().binds, 1);
        if (kind == 5) {
            QVERIFY(m_platform->Count("prefixed-data", 0) > 0);
            QVERIFY(testsupport::WaitFor([&] { return m_platform->Count("keepalive", 0) >= 2; }));
            QCOMPARE(m_platform->Count("port-request", 0), 1);
        } else if (kind == 6) {
            QCOMPARE(m_platform->Count("port-request", 0), 4);  // UDP first, then TCP on the same relay
            QCOMPARE(m_platform->Count("tcp-login", 0), 1);
            QVERIFY(testsupport::WaitFor([&] { return m_platform->Count("tcp-alive-answer", 0) >= 1; }));
        } else {
            QVERIFY(m_platform->Count("pair-data") > 0);
            QVERIFY(m_platform->Count("pair-confirm", kind) >= 1);
            QVERIFY(m_platform->Count(kind == 3 ? "relay-req-46" : "relay-req-47") >= 1);
        }
        QVERIFY(testsupport::WaitFor([&] { return !m_platform->Reports().empty(); }));
        QCOMPARE(m_platform->Reports().front().resultByte, kind);
    }

    // A session on the server UDP relay tries once for a direct path, 15 s
    // after it connected: it knocks at the relay, the server asks it to query
    // the device again, the camera (reachable by punching by now) and the
    // session punch each other, and the session moves to the punched path.
    // The servers get the short report of the retry (type 74).
    void directPathRetryLeavesTheRelay()
    {
        Scenario sc;
        sc.lanInfo = false;
        sc.offerRelays = true;
        Start(sc, 1, {{"127.0.0.10", false}});
        m_device->SetLanBlocked(true);
        m_device->SetPunchBlocked(true);
        const int session = Connect();
        QVERIFY2(session >= 1, HlResultText(session));
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), 5);
        const int dev = m_device->WaitSession(kPatience);
        QVERIFY(dev > 0);
        const auto connected = std::chrono::steady_clock::now();
        m_device->SetPunchBlocked(false);
        QVERIFY(testsupport::WaitFor([&] { return HlCheck(session, &info) == 0 && info.path == 2; }));
        QVERIFY(std::chrono::steady_clock::now() - connected > 14s);
        QVERIFY(m_platform->Count("knock", 0) >= 1);
        QVERIFY(m_platform->Count("query18", 0) >= 1);
        QCOMPARE(QByteArray(info.remoteIp), QByteArray("127.0.0.30"));
        QVERIFY(testsupport::WaitFor([&] {
            for (const auto& r : m_platform->Reports())
                if (r.type == kMsgReport2)
                    return true;
            return false;
        }));
        for (const auto& r : m_platform->Reports())
            if (r.type == kMsgReport2) {
                QCOMPARE(r.resultByte, 2);
                QVERIFY(r.peerIp == kDeviceIp);
            }
        // The session carries on over the punched path.
        const Bytes data = Pattern(8, 30000);
        QCOMPARE(HlWrite(session, 4, data.data(), int(data.size())), int(data.size()));
        Bytes got(data.size());
        QCOMPARE(m_device->Read(dev, 4, got.data(), int(got.size()), kPatience), int(got.size()));
        QCOMPARE(got, data);
    }

    // Three relays that never answer are tried in order, four port requests
    // each, half a second apart; then the connect times out.
    void silentRelaysAreWalkedInOrder()
    {
        Scenario sc;
        sc.lanInfo = false;
        sc.offerRelays = true;
        Start(sc, 1, {{"127.0.0.11", false, true}, {"127.0.0.12", false, true}, {"127.0.0.13", false, true}});
        m_device->SetLanBlocked(true);
        m_device->SetPunchBlocked(true);
        const auto start = std::chrono::steady_clock::now();
        QCOMPARE(Connect(), int(kHlTimeOut));
        QVERIFY(std::chrono::steady_clock::now() - start > 5s);
        QCOMPARE(EventSequence("port-request"),
                 (std::vector<std::string>{"0", "0", "0", "0", "1", "1", "1", "1", "2", "2", "2", "2"}));
        std::vector<std::chrono::steady_clock::time_point> times;
        for (const auto& e : m_platform->Events())
            if (e.what == "port-request")
                times.push_back(e.at);
        // Half a second apart (never sooner; a busy machine makes it later).
        for (std::size_t i = 1; i < times.size(); ++i)
            if (i % 4)
                QVERIFY(times[i] - times[i - 1] > 400ms);
        const std::string dump = FindLog("failed,connect timeout");
        QVERIFY(!dump.empty());
        QVERIFY(dump.find("ip[2]:127.0.0.13|0 gport:4") != std::string::npos);
    }

    // Servers silent over UDP: the engine asks them over TCP. A ready TCP
    // relay in the answer connects the session; servers that refuse TCP
    // leave it offline.
    void silentUdpServersLeadToTcpQuery_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("TCP answer with a ready relay") << false;
        QTest::newRow("every TCP server refuses") << true;
    }
    void silentUdpServersLeadToTcpQuery()
    {
        QFETCH(bool, refused);
        Start(Scenario{}, 2, {{"127.0.0.10"}},
              refused ? P2PServerPeer::TcpMode::kRefuse : P2PServerPeer::TcpMode::kAnswer);
        m_platform->SetServerSilent(0, true);
        m_platform->SetServerSilent(1, true);
        m_device->SetLanBlocked(true);
        m_device->SetPunchBlocked(true);
        const int session = Connect();
        QCOMPARE(m_platform->Count("query", 0), 10);  // five rounds from both sockets over UDP first
        QCOMPARE(m_platform->Count("query", 1), 10);
        if (refused) {
            QCOMPARE(session, int(kHlDeviceOffline));
            QVERIFY(!FindLog("failed,device offline").empty());
            return;
        }
        QVERIFY2(session >= 1, HlResultText(session));
        QCOMPARE(m_platform->Count("tcp-query", 0), 1);
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), 6);
        const int dev = m_device->WaitSession(kPatience);
        QVERIFY(dev > 0);
        QVERIFY(EightChannels(session, *m_device, dev, 5000));
        // The connect report went over the TCP query connection.
        QVERIFY(testsupport::WaitFor([&] { return m_platform->Count("tcp-report") >= 1; }));
        QCOMPARE(m_platform->Reports().front().resultByte, 6);
    }

    // Hostile answers to the TCP query: a length of 0, a length beyond the
    // bytes that come before the connection ends, and the largest answer, a
    // kind-2 list of 48 relays (and two stray bytes). The engine reads no
    // further than the length, takes a short answer as no answer (the server
    // counts as offline), and keeps six relays of a long list.
    void tcpQueryHostileAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("code");  // the connect's result; 6: connected on path 6
        QTest::newRow("length 0") << QByteArray::fromHex("00") << false << int(kHlDeviceOffline);
        QTest::newRow("length beyond the bytes sent, then the end")
            << QByteArray::fromHex("40 22 01020304") << true << int(kHlDeviceOffline);
        Bytes longest{255, 0x22};
        PutLe32(longest, kHlApiVersion);
        PutLe32(longest, 20250101);
        longest.insert(longest.end(), kDeviceIp.begin(), kDeviceIp.end());
        longest.insert(longest.end(), {127, 0, 0, 10, 0x10});
        for (int i = 1; i < 48; ++i)
            longest.insert(longest.end(), {127, 0, 0, std::uint8_t(100 + i), 0x10});
        longest.insert(longest.end(), {0xEE, 0xEE});
        QCOMPARE(int(longest.size()), 256);
        QTest::newRow("kind 2 with 48 relays")
            << QByteArray(reinterpret_cast<const char*>(longest.data()), int(longest.size())) << false << 6;
    }
    void tcpQueryHostileAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QFETCH(int, code);
        Scenario sc;
        sc.tcpQueryRaw.assign(answer.begin(), answer.end());
        sc.tcpQueryRawClose = close;
        Start(sc, 1, {{"127.0.0.10"}});
        m_platform->SetServerSilent(0, true);
        m_device->SetLanBlocked(true);
        m_device->SetPunchBlocked(true);
        const int session = Connect();
        QCOMPARE(m_platform->Count("tcp-query", 0) >= 1, true);
        if (code < 0) {
            QCOMPARE(session, code);
            QVERIFY(!FindLog("tcp query server 0: no answer").empty());
            QVERIFY(!FindLog("failed,device offline").empty());
            return;
        }
        QVERIFY2(session >= 1, HlResultText(session));
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), code);
        QVERIFY(!FindLog("succeed,svr tcp relay connected").empty());
        // The connect report over the TCP query connection counts the relays kept.
        QVERIFY(testsupport::WaitFor([&] { return m_platform->Count("tcp-report") >= 1; }));
        QCOMPARE(m_platform->Reports().front().relays, 6);
        const int dev = m_device->WaitSession(kPatience);
        QVERIFY(dev > 0);
        QVERIFY(EightChannels(session, *m_device, dev, 3000));
    }

    // Hostile frames from a TCP relay the session runs over: each ends the
    // session with -12 and the disconnect line naming the length and the
    // reason (1 the connection ended inside a frame, 3 the channel layer
    // refused a body, 4 a length that ends the relay), or is ignored and the
    // session goes on (a fragment limit below the smallest one allowed:
    // frames keep 1100-byte fragments).
    void tcpRelayHostileFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("close");
        QTest::addColumn<QString>("line");  // the disconnect line's "len=%d err=%d", "" when it goes on
        std::mt19937 rng(1010);
        QByteArray garbage(3000, '\0');
        for (auto& b : garbage)
            b = char(rng());
        garbage[0] = char(0x40);  // a first length below 1500, so that a body is read
        garbage[1] = 0;
        QTest::newRow("garbage") << garbage << false << "";
        QTest::newRow("a body of an unknown record kind")
            << QByteArray::fromHex("0c00 0000 0c00 0000000000000000") << false << "len=12 err=3";
        QTest::newRow("a frame cut short, then the end")
            << QByteArray::fromHex("6400 01020304050607080910") << true << "len=100 err=1";
        QTest::newRow("a fragment limit cut short, then the end")
            << QByteArray::fromHex("feff 10") << true << "len=65534 err=1";
        QTest::newRow("length 0xFFFD") << QByteArray::fromHex("fdff") << false << "len=65533 err=4";
        QTest::newRow("fragment limit 0") << QByteArray::fromHex("feff 0000") << false << "-";
        QTest::newRow("fragment limit 16") << QByteArray::fromHex("feff 1000") << false << "-";
    }
    void tcpRelayHostileFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, close);
        QFETCH(QString, line);
        Scenario sc;
        sc.lanInfo = false;
        sc.offerRelays = true;
        sc.tcpPreferred = true;
        Start(sc, 1, {{"127.0.0.10", true, true, false, 1100}});
        m_device->SetLanBlocked(true);
        m_device->SetPunchBlocked(true);
        const int session = Connect(5);
        QVERIFY2(session >= 1, HlResultText(session));
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), 6);
        const int dev = m_device->WaitSession(kPatience);
        QVERIFY(dev > 0);
        auto reader = std::async(std::launch::async, [session] {
            std::uint8_t buf[8];
            int size = 8;
            return HlRead(session, 7, buf, &size, 0);
        });
        QVERIFY(reader.wait_for(100ms) == std::future_status::timeout);  // really blocked
        const int alive = m_platform->Count("tcp-alive-answer", 0);
        m_platform->SendTcpRelayRaw(0, Bytes(bytes.begin(), bytes.end()), close);
        if (line == "-") {
            // Ignored: the frames after it are read (an alive answer), and a
            // write still travels in 1100-byte fragments.
            QVERIFY(testsupport::WaitFor([&] { return m_platform->Count("tcp-alive-answer", 0) > alive; }));
            const Bytes data = Pattern(4, 5000);
            QCOMPARE(HlWrite(session, 2, data.data(), int(data.size())), int(data.size()));
            Bytes got(data.size());
            QCOMPARE(m_device->Read(dev, 2, got.data(), int(got.size()), kPatience), int(got.size()));
            QCOMPARE(got, data);
            QCOMPARE(m_platform->LargestTcpFrame(0), 12 + 1100);
            QVERIFY(reader.wait_for(10ms) == std::future_status::timeout);
            QCOMPARE(HlForceClose(session), 0);
            QVERIFY(reader.wait_for(kPatience) == std::future_status::ready);
            return;
        }
        QVERIFY(reader.wait_for(kPatience) == std::future_status::ready);
        QCOMPARE(reader.get(), int(kHlTimeOut));
        std::uint8_t b = 0;
        QCOMPARE(HlWrite(session, 1, &b, 1), int(kHlSessionClosedRemote));
        const std::string disconnect = FindLog("tcp disconnect");
        QVERIFY(!disconnect.empty());
        QVERIFY2(disconnect.find(line.toStdString()) != std::string::npos, disconnect.c_str());
    }

    // Each failure gives its code and its text in the session dump.
    void failures_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("device offline") << int(P2PServerPeer::DeviceAnswer::kOffline) << int(kHlDeviceOffline)
                                        << "failed,device offline";
        QTest::newRow("session limit") << int(P2PServerPeer::DeviceAnswer::kSessionMax) << int(kHlSessionMaxExceeded)
                                       << "failed,session max exceed";
        QTest::newRow("no relay") << int(P2PServerPeer::DeviceAnswer::kNoRelay) << int(kHlNoRelayServer)
                                  << "failed,without relay svr";
        QTest::newRow("time-out: the relay never answers") << -1 << int(kHlTimeOut) << "failed,connect timeout";
    }
    void failures()
    {
        QFETCH(int, answer);
        QFETCH(int, code);
        QFETCH(QString, text);
        Scenario sc;
        sc.lanInfo = false;
        if (answer >= 0)
            sc.answer = P2PServerPeer::DeviceAnswer(answer);
        else
            sc.offerRelays = true;
        Start(sc, 1, {{"127.0.0.10", false, true}});
        m_device->SetLanBlocked(true);
        m_device->SetPunchBlocked(true);
        QCOMPARE(Connect(), code);
        const std::string dump = FindLog(text.toStdString());
        QVERIFY2(!dump.empty(), qPrintable(text));
        QVERIFY(dump.find(" session=") != std::string::npos && dump.find(" aid=") != std::string::npos);
        QVERIFY(testsupport::WaitFor([&] { return !m_platform->Reports().empty(); }));
        QVERIFY(m_platform->Reports().front().resultByte < 0);
        QVERIFY(m_platform->Reports().front().peerIp == (std::array<std::uint8_t, 4>{}));
    }

    // A break ends a connect to a silent server at once; the next connect
    // is not affected by it.
    void connectBreak()
    {
        Start(Scenario{});
        m_platform->SetServerSilent(0, true);
        m_device->SetLanBlocked(true);
        auto pending = std::async(std::launch::async, [this] { return Connect(); });
        QVERIFY(testsupport::WaitFor([&] { return m_platform->Count("query") >= 2; }));
        QCOMPARE(HlConnectBreak(), 0);
        QVERIFY(pending.wait_for(kPatience) == std::future_status::ready);
        QCOMPARE(pending.get(), int(kHlUserConnectBreak));  // not the connect's own time-out
        m_platform->SetServerSilent(0, false);
        QVERIFY(Connect() >= 1);
    }

    // Over the TCP relay: the relay's empty frames are answered; a frame
    // length of 1500 ends the session with -12 and the disconnect line.
    void tcpRelayLengthEndsTheSession()
    {
        Scenario sc;
        sc.lanInfo = false;
        sc.offerRelays = true;
        sc.tcpPreferred = true;
        Start(sc, 1, {{"127.0.0.10", true, true, false, 1400}});
        m_device->SetLanBlocked(true);
        m_device->SetPunchBlocked(true);
        const int session = Connect(5);
        QVERIFY2(session >= 1, HlResultText(session));
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), 6);
        const int dev = m_device->WaitSession(kPatience);
        // After the relay's fragment limit of 1400 (kept at 1100), data flows.
        const Bytes one = Pattern(9, 2300);
        QCOMPARE(HlWrite(session, 2, one.data(), int(one.size())), int(one.size()));
        Bytes got(one.size());
        QCOMPARE(m_device->Read(dev, 2, got.data(), int(got.size()), kPatience), int(got.size()));
        QCOMPARE(got, one);
        QCOMPARE(m_platform->LargestTcpFrame(0), 12 + 1100);  // headers and a fragment of 1100, not 1400
        QVERIFY(testsupport::WaitFor([&] { return m_platform->Count("tcp-alive-answer", 0) >= 1; }));
        auto reader = std::async(std::launch::async, [session] {
            std::uint8_t buf[8];
            int size = 8;
            return HlRead(session, 1, buf, &size, 0);
        });
        QVERIFY(reader.wait_for(100ms) == std::future_status::timeout);
        m_platform->SendTcpRelayLength(0, 1500);
        QVERIFY(reader.wait_for(kPatience) == std::future_status::ready);
        QCOMPARE(reader.get(), int(kHlTimeOut));
        std::uint8_t b = 0;
        QCOMPARE(HlWrite(session, 1, &b, 1), int(kHlSessionClosedRemote));
        const std::string line = FindLog("tcp disconnect");
        QVERIFY(!line.empty());
        QVERIFY(line.find("len=1500 err=4") != std::string::npos);
    }

    // No thread outlives its session: a session closed, or an engine stopped,
    // while its TCP relay waits for the relay's login answer leaves no
    // thread behind (and, under the sanitizers, no race or freed memory).
    void teardownDuringTcpRelayAttempt_data()
    {
        QTest::addColumn<bool>("deinit");
        QTest::addColumn<bool>("query");  // the TCP query thread, else the TCP relay thread
        QTest::newRow("force close, TCP relay") << false << false;
        QTest::newRow("engine stops, TCP relay") << true << false;
        QTest::newRow("force close, TCP query") << false << true;
        QTest::newRow("engine stops, TCP query") << true << true;
    }
    void teardownDuringTcpRelayAttempt()
    {
        QFETCH(bool, deinit);
        QFETCH(bool, query);
        Scenario sc;
        sc.lanInfo = false;
        sc.offerRelays = true;
        sc.tcpPreferred = true;
        Start(sc, 1, {{"127.0.0.10", true, true, true}},
              query ? P2PServerPeer::TcpMode::kSilent : P2PServerPeer::TcpMode::kAnswer);
        if (query)
            m_platform->SetServerSilent(0, true);
        m_device->SetLanBlocked(true);
        m_device->SetPunchBlocked(true);
        const int before = ThreadCount();
        const int session = HlConnectWithPayload(kDid, 5, m_init.c_str(), "hi", 2, nullptr);
        QVERIFY(session >= 1);
        // The thread waits for an answer that does not come.
        QVERIFY(testsupport::WaitFor([&] { return m_platform->Count(query ? "tcp-query" : "tcp-login", 0) == 1; }));
        QVERIFY(ThreadCount() > before);
        if (deinit) {
            QCOMPARE(HlDeInitialize(), 0);
            // Also the engine's own two threads. A joined thread leaves the
            // process's task list a moment after its join returns.
            QVERIFY2(testsupport::WaitFor([&] { return ThreadCount() == before - 2; }),
                     qPrintable(QString("%1 threads, %2 before the session").arg(ThreadCount()).arg(before)));
        } else {
            QCOMPARE(HlForceClose(session), 0);
            QVERIFY(testsupport::WaitFor([&] { return ThreadCount() == before; }));
            HlSessionInfo info{};
            QVERIFY(testsupport::WaitFor([&] { return HlCheck(session, &info) == kHlInvalidSessionHandle; }));
        }
    }

    // Answers from where they cannot come, unsolicited ones, and malformed
    // ones change nothing: the session keeps connecting and obeys only its
    // server. The test itself stands where the server and a stranger are.
    void unsolicitedAndHostileAnswers()
    {
        m_init = InitWith({"127.0.0.2"});
        RawSocket server("127.0.0.2", P2PServerPeer::kServerUdpPort);
        RawSocket stranger("127.0.0.40", P2PServerPeer::kServerUdpPort);
        RawSocket strangerB("127.0.0.41", 0);
        QVERIFY(server.fd >= 0 && stranger.fd >= 0 && strangerB.fd >= 0);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        const int session = HlConnectWithPayload(kDid, 0, m_init.c_str(), nullptr, 0, nullptr);
        QVERIFY(session >= 1);
        sockaddr_in engine[2]{};
        QVERIFY(QueriesFromBothSockets(server, engine));
        auto both = [&](RawSocket& from, const Bytes& d) {
            from.Send(d, engine[0]);
            from.Send(d, engine[1]);
        };
        const Bytes relayList{kMsgRelayList, 127, 0, 0, 66, 0x10};
        std::vector<Bytes> hostile = {
            {kMsgSvrQuery},                                      // no sub-type at all
            {kMsgSvrQuery, 0x00, 127, 0, 0},                     // device info cut short
            {kMsgSvrQuery, 0x04 | 3 << 3, 1, 2, 127, 0, 0, 9},   // server index 3
            {kMsgSvrQuery, 0x04, 0x10},                          // address cut short
            {kMsgRelayReqA, 0x08 | 3 << 4, 1, 2, 3, 4, 5, 6},    // server index 3
            {kMsgSvrLogin, 0x00, 0x7C, 1, 2, 3, 4, 5, 6, 7, 8},  // a login answer nobody asked for
            {kMsgSvrNotify},                                     // empty notify
            {kMsgSvrPortReq, 1},                                 // port answer cut short
            {kMsgRelayPunchReply, 1},
            {kMsgPunchReply},
            {kMsgP2pReady, 2},
            {kMsgSvrRelayReady2},
            {kMsgClose},
            {kMsgStreamError, 0, 1, 2, 3, 4},
        };
        Bytes longList{kMsgSvrQuery, 0x02, 127, 0, 0, 30, 1, 0, 0, 0, 2, 0, 0, 0};
        for (int i = 0; i < 50; ++i)
            longList.insert(longList.end(), {127, 0, 0, std::uint8_t(100 + i), 0x10});
        for (const Bytes& d : hostile)
            both(server, d);
        // The same from a stranger, who also sends what only a server may send.
        for (const Bytes& d : hostile)
            both(stranger, d);
        both(stranger, relayList);
        both(stranger, Bytes{kMsgSvrRestart});
        both(strangerB, Bytes{kMsgPunchReply});
        both(strangerB, Bytes{kMsgRelayPunchReply});
        both(strangerB, Bytes{kMsgRelayPunchReply, 1});
        // Nobody gets an answer: no punch answer, no relay probe reply.
        QVERIFY(stranger.Receive(300ms).empty());
        QVERIFY(strangerB.Receive(100ms).empty());
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(int(info.path), 0);
        std::uint8_t b = 0;
        QCOMPARE(HlWrite(session, 0, &b, 1), int(kHlInvalidSessionHandle));  // still connecting: no channels
        QVERIFY(!FindLog("drop type 40").empty());
        // The drop lines come at a bounded rate: after the burst above, one
        // more refused datagram is logged a moment later.
        auto logged = [&](RawSocket& from, const Bytes& d, const char* line) {
            return testsupport::WaitFor([&] {
                from.Send(d, engine[0]);
                return !FindLog(line).empty();
            });
        };
        QVERIFY(logged(stranger, Bytes{kMsgSvrRestart}, "drop type 19: not from a server"));
        // The device's LAN address from the server: the port request goes
        // there, and only the answer from there counts; a stranger's answer
        // that comes first does not point the LAN hello elsewhere.
        RawSocket lan("127.0.0.50", 65530);
        RawSocket falseTarget("127.0.0.50", 0);
        RawSocket helloTarget("127.0.0.50", 0);
        QVERIFY(lan.fd >= 0 && falseTarget.fd >= 0 && helloTarget.fd >= 0);
        QVERIFY(logged(stranger, Bytes{kMsgLanPort, 0x34, 0x12}, "drop type 5: no port request sent"));
        server.Send(Bytes{kMsgSvrQuery, 0x00, 127, 0, 0, 50, 1, 0, 0, 0, 2, 0, 0, 0}, engine[0]);
        sockaddr_in requester{};
        Bytes request = lan.Receive(kPatience, &requester);
        QCOMPARE(int(request.size()), 17);
        QCOMPARE(int(request[0]), int(kMsgLanPort));
        Bytes forged{kMsgLanPort};
        PutLe16(forged, LocalPort(falseTarget.fd));
        QVERIFY(logged(stranger, forged, "drop type 5: not from the device's LAN address"));
        Bytes answer{kMsgLanPort};
        PutLe16(answer, LocalPort(helloTarget.fd));
        lan.Send(answer, requester);
        const Bytes hello = helloTarget.Receive(kPatience);
        QCOMPARE(int(hello.size()), 21);
        QCOMPARE(int(hello[0]), int(kMsgLanHello));
        QVERIFY(falseTarget.Receive(200ms).empty());
        // An oversized relay list from the server is cut, not overrun.
        both(server, longList);
        // And the real answer still counts: the device is offline.
        both(server, Bytes{kMsgSvrQuery, 0x01});
        QVERIFY(testsupport::WaitFor([&] { return !FindLog("failed,device offline").empty(); }));
        // The report names the six relays the session kept (statistics byte 12).
        Bytes report;
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while ((report.size() < 45 || report[0] != kMsgReport) && std::chrono::steady_clock::now() < end)
            report = server.Receive(1s);
        QVERIFY(report.size() >= 45);
        QCOMPARE(report[21 + 12] & 0x0F, 6);
        QCOMPARE(int(std::int8_t(report[43])), -2);
        QVERIFY(testsupport::WaitFor([&] { return HlCheck(session, &info) == kHlInvalidSessionHandle; }));
    }

    // Every server has answered, server 0 offered a relay (sub-type 7, before
    // the others answered) and server 1 then reports the device (sub-type
    // 1): the relay of the first server that offered is chosen, server 0,
    // as the relay-offer answer and the end of the device queries would
    // choose, and the later device queries name its answer bit (1) in bits
    // 2-4 of their relay-flags byte. Index 1 here (for "server 0 or 1
    // offered") would name a server that offered nothing.
    void relayChoiceAfterTheDeviceStatus()
    {
        m_init = InitWith({"127.0.0.2", "127.0.0.3"});
        RawSocket server0("127.0.0.2", P2PServerPeer::kServerUdpPort);
        RawSocket server1("127.0.0.3", P2PServerPeer::kServerUdpPort);
        QVERIFY(server0.fd >= 0 && server1.fd >= 0);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        const int session = HlConnectWithPayload(kDid, 0, m_init.c_str(), nullptr, 0, nullptr);
        QVERIFY(session >= 1);
        sockaddr_in engine[2]{};
        QVERIFY(QueriesFromBothSockets(server0, engine));
        for (const auto& q : {server0.Receive(0ms), server1.Receive(0ms)})
            QVERIFY(q.empty() || q.size() < 37 || (q[32] & 0x1C) == 0);      // nothing chosen yet
        server0.Send(Bytes{kMsgSvrQuery, 0x07 | 0 << 3}, engine[0]);         // relay offered by server 0
        server1.Send(Bytes{kMsgSvrQuery, 0x01 | 1 << 3 | 0x40}, engine[0]);  // server 1: the device is online
        Bytes query;
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (query.empty() && std::chrono::steady_clock::now() < end) {
            Bytes q = server0.Receive(100ms);
            if (q.size() >= 37 && q[0] == kMsgSvrQuery && (q[32] & 0x1C) != 0)
                query = q;
        }
        QVERIFY2(!query.empty(), "no device query after the relay choice");
        QCOMPARE((query[32] >> 2) & 7, 1);  // the bit of server 0
        HlForceClose(session);
    }
};

QTEST_GUILESS_MAIN(HlServersTest)
#include "test_p2p_servers.moc"
