// The engine through its API against simulated cameras on a LAN: a veth pair
// inside the test's own network namespace carries the broadcasts, so nothing
// reaches a real adapter. Real UDP sockets, real threads; waits end on events.
#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlNet.h"
#include "p2p/engine/HlResult.h"

#include "support/TestSupport.h"

#include <QTest>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace hl;
using namespace std::chrono_literals;

namespace {

std::mutex g_logMu;
std::vector<std::string> g_logLines;
void CollectLog(int, const char*, const char* line)
{
    std::lock_guard g(g_logMu);
    g_logLines.emplace_back(line);
}

std::atomic<int> g_statusCalls{0};
void CountStatus(int, int, void*) { ++g_statusCalls; }

std::string InitFor(const std::string& prefixes, int das = 2025)
{
    InitStringSpec spec;
    spec.das = das;
    spec.prefixes = prefixes;
    return GenerateInitString(spec);
}

std::string Did(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "TEST%08dABCDE", i);
    return text;
}

Bytes Pattern(int stream, int size)
{
    Bytes b(size);
    for (int i = 0; i < size; ++i)
        b[i] = std::uint8_t((i * 131 + stream * 17) >> 3);
    return b;
}

// Writes everything, waiting while the backlog is full or the peer blocks.
bool EngineWriteAll(int session, int channel, const Bytes& data)
{
    std::size_t off = 0;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (off < data.size() && std::chrono::steady_clock::now() < deadline) {
        int n = int(std::min<std::size_t>(data.size() - off, 20000));
        int rc = HlWrite(session, std::uint8_t(channel), data.data() + off, n);
        if (rc == n)
            off += std::size_t(n);
        else if (rc == kHlQueueFull || rc == kHlRemoteSiteBufferFull)
            std::this_thread::yield();
        else
            return false;
    }
    return off == data.size();
}

bool EngineReadAll(int session, int channel, const Bytes& expected)
{
    Bytes got(expected.size());
    int size = int(got.size());
    int rc = HlRead(session, channel, got.data(), &size, 30000);
    return rc == 0 && size == int(expected.size()) && got == expected;
}

}  // namespace

class HlEngineTest : public QObject {
    Q_OBJECT

    std::string m_init = InitFor("TESTJWTK");

    int Connect(const std::string& did, int mode = 1)
    {
        return HlConnectByServer(did.c_str(), mode, m_init.c_str());
    }

private slots:
    void initTestCase()
    {
        // Only inside the private namespace that run-isolated.sh makes: there
        // the only interface is loopback until we add the veth pair.
        QByteArray links;
        QCOMPARE(testsupport::RunCommand("ip", {"-o", "link"}, &links), 0);
        if (links.count('\n') != 1)
            QSKIP("needs the test's own network namespace (run through ctest)");
        QCOMPARE(testsupport::RunCommand("ip", {"link", "add", "hlv0", "type", "veth", "peer", "name", "hlv1"}), 0);
        QCOMPARE(testsupport::RunCommand("ip", {"addr", "add", "10.77.0.1/24", "dev", "hlv0"}), 0);
        QCOMPARE(testsupport::RunCommand("ip", {"link", "set", "hlv0", "up"}), 0);
        QCOMPARE(testsupport::RunCommand("ip", {"link", "set", "hlv1", "up"}), 0);
        QCOMPARE(testsupport::RunCommand("ip", {"route", "add", "255.255.255.255/32", "dev", "hlv0"}), 0);
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
        HlCallbacks cb{};
        cb.log = CollectLog;
        cb.status = CountStatus;
        QCOMPARE(HlSetCallbacks(&cb), 0);
    }

    void cleanup() { HlDeInitialize(); }

    void beforeInitialisation()
    {
        HlSessionInfo info{};
        std::uint8_t buf[4];
        int size = 4;
        QCOMPARE(HlDeInitialize(), int(kHlNotInitialized));
        QCOMPARE(HlConnect(Did(1).c_str(), 1), int(kHlNotInitialized));
        QCOMPARE(HlConnectByServer(Did(1).c_str(), 1, m_init.c_str()), int(kHlNotInitialized));
        QCOMPARE(HlWrite(1, 0, buf, 4), int(kHlNotInitialized));
        QCOMPARE(HlRead(1, 0, buf, &size, 10), int(kHlNotInitialized));
        QCOMPARE(HlCheck(1, &info), int(kHlNotInitialized));
        QCOMPARE(HlCheckBuffer(1, 0, nullptr, nullptr), int(kHlNotInitialized));
        QCOMPARE(HlForceClose(1), int(kHlNotInitialized));
        QCOMPARE(HlSetCallbacks(nullptr), int(kHlInvalidParameter));
        QCOMPARE(HlGetAPIVersion(), 20250325);
    }

    void initialiseChecks()
    {
        std::string good = m_init;
        QCOMPARE(HlInitialize(nullptr), int(kHlInvalidInitString));
        QCOMPARE(HlInitialize(good.substr(0, 59).c_str()), int(kHlInvalidInitString));
        QCOMPARE(HlInitialize(("DAX-" + good.substr(4)).c_str()), int(kHlInvalidInitString));
        std::string tampered = good;
        tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
        QCOMPARE(HlInitialize(tampered.c_str()), int(kHlInvalidInitString));
        QCOMPARE(HlInitialize(good.c_str()), 0);
        QVERIFY(HlEnginePort() > 0);
        QCOMPARE(HlInitialize(good.c_str()), int(kHlAlreadyInitialized));
        QCOMPARE(HlDeInitialize(), 0);
        QCOMPARE(HlDeInitialize(), int(kHlNotInitialized));
        QCOMPARE(HlInitialize(good.c_str()), 0);  // again after a stop
    }

    void argumentChecks()
    {
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        std::uint8_t buf[8] = {};
        int size = 8;
        HlSessionInfo info;
        std::memset(&info, 0x5C, sizeof info);
        const HlSessionInfo before = info;
        QCOMPARE(HlConnect(nullptr, 1), int(kHlInvalidId));
        QCOMPARE(HlConnectByServer(Did(1).c_str(), 1, nullptr), int(kHlInvalidInitString));
        QCOMPARE(HlConnectByServer(Did(1).c_str(), 1, m_init.substr(0, 59).c_str()), int(kHlInvalidInitString));
        QCOMPARE(HlConnectByServer(Did(1).c_str(), 7, m_init.c_str()), int(kHlInvalidParameter));
        QCOMPARE(HlConnectByServer("ABCD00000001", 1, m_init.c_str()), int(kHlInvalidPrefix));
        QCOMPARE(HlConnectByServer("TEST00000001ABCDEFGHIJK", 1, m_init.c_str()), int(kHlInvalidId));
        QCOMPARE(HlConnect("ABCD00000001", 1), int(kHlInvalidPrefix));  // the engine's own prefix list
        std::string big(1025, 'p');
        QCOMPARE(HlConnectWithPayload(Did(1).c_str(), 1, m_init.c_str(), big.data(), 1025, nullptr),
                 int(kHlSocketError));
        QCOMPARE(HlWrite(1, 0, buf, 0), int(kHlInvalidSize));
        QCOMPARE(HlWrite(1, 0, buf, 0x200001), int(kHlSizeTooLarge));
        QCOMPARE(HlWrite(0, 0, buf, 8), int(kHlInvalidSessionHandle));
        QCOMPARE(HlWrite(801, 0, buf, 8), int(kHlInvalidSessionHandle));
        QCOMPARE(HlWrite(1, 8, buf, 8), int(kHlInvalidParameter));
        QCOMPARE(HlWrite(1, 0, buf, 8), int(kHlInvalidSessionHandle));  // no such session
        QCOMPARE(HlRead(1, 8, buf, &size, 10), int(kHlInvalidParameter));
        QCOMPARE(HlRead(1, -1, buf, &size, 10), int(kHlInvalidParameter));
        QCOMPARE(HlRead(1, 0, buf, &size, -1), int(kHlInvalidParameter));
        size = 0;
        QCOMPARE(HlRead(1, 0, buf, &size, 10), int(kHlInvalidSize));
        QCOMPARE(HlCheckBuffer(1, 8, nullptr, nullptr), int(kHlInvalidParameter));
        QCOMPARE(HlCheckBuffer(1, 0, nullptr, nullptr), int(kHlInvalidSessionHandle));
        QCOMPARE(HlCheck(5, &info), int(kHlInvalidSessionHandle));
        QCOMPARE(std::memcmp(&info, &before, sizeof info), 0);
        QCOMPARE(HlClose(3), int(kHlInvalidSessionHandle));
    }

    // Must show 2: LAN connect, all eight channels both ways, byte-exact, through
    // an impaired path; HlCheck's record; channel-0 encryption by peer version.
    void lanSessionCarriesAllChannels_data()
    {
        QTest::addColumn<int>("impairment");
        QTest::addColumn<uint>("deviceVersion");
        QTest::newRow("clean, current peer") << 0 << kHlApiVersion;
        QTest::newRow("5% loss, duplicates, reordering") << 5 << kHlApiVersion;
        QTest::newRow("old peer: channel 0 in plain") << 0 << 20240917u;
    }
    void lanSessionCarriesAllChannels()
    {
        QFETCH(int, impairment);
        QFETCH(uint, deviceVersion);
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(7), m_init, deviceVersion});
        opt.lossPercent = opt.duplicatePercent = opt.reorderPercent = impairment;
        opt.seed = 77;
        HlDevicePeer device(opt);
        QVERIFY(device.Listening());
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        int session = Connect(Did(7));
        QVERIFY2(session >= 1, HlResultText(session));
        int dev = device.WaitSession(5s);
        QVERIFY(dev > 0);
        QCOMPARE(device.SessionDid(dev), Did(7));

        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        QCOMPARE(QByteArray(info.remoteIp), QByteArray("10.77.0.1"));
        QCOMPARE(QByteArray(info.lanIp), QByteArray("10.77.0.1"));
        QCOMPARE(QByteArray(info.did), QByteArray::fromStdString(Did(7)));
        QCOMPARE(int(info.path), 1);
        QVERIFY(info.socket > 0);
        QCOMPARE(int(reinterpret_cast<const std::uint8_t*>(&info)[93]), 1);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(&info) + 68), QByteArray::fromStdString(Did(7)));

        const int size = impairment ? 60000 : 150000;
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int ch = 0; ch < 8; ++ch) {
            threads.emplace_back([&, ch] {
                if (!EngineWriteAll(session, ch, Pattern(ch, size)))
                    ++failures;
            });
            threads.emplace_back([&, ch] {
                Bytes got(size);
                if (device.Read(dev, ch, got.data(), size, 30s) != size || got != Pattern(ch, size))
                    ++failures;
            });
            threads.emplace_back([&, ch] {
                Bytes data = Pattern(100 + ch, size);
                std::size_t off = 0;
                auto deadline = std::chrono::steady_clock::now() + 30s;
                while (off < data.size() && std::chrono::steady_clock::now() < deadline) {
                    int n = int(std::min<std::size_t>(data.size() - off, 30000));
                    int rc = device.Write(dev, ch, ByteView(data).subspan(off, std::size_t(n)));
                    if (rc == n)
                        off += std::size_t(n);
                    else if (rc == -11)
                        break;
                    else
                        std::this_thread::sleep_for(1ms);  // backlog full: let the sender drain it
                }
                if (off != data.size())
                    ++failures;
            });
            threads.emplace_back([&, ch] {
                if (!EngineReadAll(session, ch, Pattern(100 + ch, size)))
                    ++failures;
            });
        }
        for (auto& t : threads)
            t.join();
        QCOMPARE(failures.load(), 0);
        if (deviceVersion > 20240917)
            QVERIFY(device.EncryptedMessages(dev) > 0);
        else
            QCOMPARE(device.EncryptedMessages(dev), std::uint64_t(0));
    }

    // Must show 3: peer close -> -12, peer silent -> -13, ForceClose -> -14;
    // a blocked read returns promptly each time.
    void sessionEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("withinMs");
        QTest::newRow("peer closes") << "close" << int(kHlSessionClosedRemote) << 2000;
        QTest::newRow("force close here") << "force" << int(kHlSessionClosedCalled) << 2000;
        QTest::newRow("peer goes silent") << "silent" << int(kHlSessionClosedTimeout) << 20000;
    }
    void sessionEnds()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        QFETCH(int, withinMs);
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(8), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        int session = Connect(Did(8));
        QVERIFY(session >= 1);
        int dev = device.WaitSession(5s);
        QVERIFY(dev > 0);

        auto reader = std::async(std::launch::async, [session] {
            std::uint8_t buf[100];
            int size = 100;
            int rc = HlRead(session, 1, buf, &size, 0);  // no time limit
            return std::make_pair(rc, size);
        });
        QVERIFY(reader.wait_for(100ms) == std::future_status::timeout);  // really blocked
        auto start = std::chrono::steady_clock::now();
        if (how == "close")
            device.Close(dev);
        else if (how == "force")
            QCOMPARE(HlForceClose(session), 0);
        else
            device.SetSilent(dev, true);
        QVERIFY(reader.wait_for(std::chrono::milliseconds(withinMs)) == std::future_status::ready);
        auto [rc, size] = reader.get();
        QCOMPARE(rc, int(kHlTimeOut));
        QCOMPARE(size, 0);
        std::uint8_t b = 0;
        QCOMPARE(HlWrite(session, 1, &b, 1), code);
        if (how == "force") {
            QCOMPARE(HlForceClose(session), code);  // a second close within the teardown second
            QVERIFY(testsupport::WaitFor([&] { return device.ClosedByPeer(dev); }, 5s));
        }
        if (how == "silent")
            QVERIFY(std::chrono::steady_clock::now() - start > 9s);  // ten unanswered probes first
        // After the teardown the handle is gone.
        QVERIFY(testsupport::WaitFor([&] { return HlWrite(session, 1, &b, 1) == kHlInvalidSessionHandle; }, 5s));
    }

    // HlClose returns once everything written was acknowledged, then the
    // camera sees the close message and later calls get -14.
    void gracefulCloseWaitsForAcknowledgement()
    {
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(13), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        int session = Connect(Did(13));
        QVERIFY(session >= 1);
        int dev = device.WaitSession(5s);
        QVERIFY(dev > 0);
        Bytes data = Pattern(13, 400000);
        QVERIFY(EngineWriteAll(session, 1, data));
        std::uint32_t backlog = 0;
        QCOMPARE(HlCheckBuffer(session, 1, nullptr, &backlog), 0);
        QVERIFY(backlog > 0);  // not all acknowledged yet
        QCOMPARE(HlClose(session), 0);
        QCOMPARE(HlCheckBuffer(session, 1, nullptr, &backlog), int(kHlSessionClosedCalled));
        QVERIFY(testsupport::WaitFor([&] { return device.ClosedByPeer(dev); }, 5s));
        Bytes got(data.size());
        QCOMPARE(device.Read(dev, 1, got.data(), int(got.size()), 5s), int(got.size()));
        QCOMPARE(got, data);
    }

    // A closed session's UDP ports are free to bind at once; the handle
    // leaves about a second later.
    void closedSessionFreesItsPortsAtOnce()
    {
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(12), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        int session = Connect(Did(12));
        QVERIFY(session >= 1);
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        const std::uint16_t port = LocalPort(info.socket);
        QVERIFY(port > 0);
        QCOMPARE(OpenUdp(port, false, false), -1);  // in use while the session lives
        auto closedAt = std::chrono::steady_clock::now();
        QCOMPARE(HlForceClose(session), 0);
        int fd = -1;
        QVERIFY(testsupport::WaitFor([&] { return (fd = OpenUdp(port, false, false)) >= 0; }, 500ms));
        CloseSocket(fd);
        QCOMPARE(HlCheck(session, &info), 0);  // still listed while it closes
        QVERIFY(testsupport::WaitFor([&] { return HlCheck(session, &info) == kHlInvalidSessionHandle; }, 3s));
        QVERIFY(std::chrono::steady_clock::now() - closedAt > 900ms);
    }

    // Must show 4: 64 sessions to 64 cameras, distinct handles and keys, no cross-talk.
    void sixtyFourSessions()
    {
        HlDevicePeer::Options opt;
        for (int i = 0; i < 64; ++i)
            opt.cameras.push_back({Did(100 + i), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        std::vector<int> handles(64, -1);
        std::vector<std::thread> connectors;
        for (int t = 0; t < 8; ++t)
            connectors.emplace_back([&, t] {
                for (int i = t; i < 64; i += 8)
                    handles[i] = Connect(Did(100 + i));
            });
        for (auto& t : connectors)
            t.join();
        std::set<int> distinct(handles.begin(), handles.end());
        QCOMPARE(distinct.size(), std::size_t(64));
        QVERIFY(*distinct.begin() >= 1);
        std::map<std::string, int> devByDid;
        std::set<QByteArray> keys;
        for (int i = 0; i < 64; ++i) {
            int dev = device.WaitSession(5s);
            QVERIFY(dev > 0);
            devByDid[device.SessionDid(dev)] = dev;
            Key16 k = device.SessionChannelKey(dev);
            keys.insert(QByteArray(reinterpret_cast<const char*>(k.data()), 16));
        }
        QCOMPARE(devByDid.size(), std::size_t(64));
        QCOMPARE(keys.size(), std::size_t(64));
        // Each session says which camera it meant, on channel 0 (encrypted).
        for (int i = 0; i < 64; ++i) {
            std::string did = Did(100 + i);
            QCOMPARE(HlWrite(handles[i], 0, did.data(), int(did.size())), int(did.size()));
        }
        for (auto& [did, dev] : devByDid) {
            std::string got(did.size(), '\0');
            QCOMPARE(device.Read(dev, 0, reinterpret_cast<std::uint8_t*>(got.data()), int(got.size()), 5s),
                     int(got.size()));
            QCOMPARE(got, did);
            std::string answer = "reply:" + did;
            QCOMPARE(device.Write(dev, 4, ByteView(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size())),
                     int(answer.size()));
        }
        for (int i = 0; i < 64; ++i) {
            std::string want = "reply:" + Did(100 + i);
            std::string got(want.size(), '\0');
            int size = int(got.size());
            QCOMPARE(HlRead(handles[i], 4, got.data(), &size, 5000), 0);
            QCOMPARE(got, want);
        }
    }

    // HlConnectBreak ends a pending connect within a few polls; the next
    // connect is not affected.
    void connectBreak()
    {
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(9), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        auto pending = std::async(std::launch::async, [this] { return Connect(Did(4242), 0); });  // nobody answers
        QVERIFY(pending.wait_for(200ms) == std::future_status::timeout);
        auto start = std::chrono::steady_clock::now();
        QCOMPARE(HlConnectBreak(), 0);
        QVERIFY(pending.wait_for(1s) == std::future_status::ready);
        QCOMPARE(pending.get(), int(kHlUserConnectBreak));
        QVERIFY(std::chrono::steady_clock::now() - start < 200ms);
        QVERIFY(Connect(Did(9)) >= 1);
    }

    void lanSearchGivesUpInLanMode()
    {
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        auto start = std::chrono::steady_clock::now();
        QCOMPARE(Connect(Did(4243), 1), int(kHlDeviceOffline));  // three rounds, no answer
        auto took = std::chrono::steady_clock::now() - start;
        QVERIFY(took > 900ms && took < 5s);
    }

    // De-initialisation wakes blocked readers and joins every thread.
    void deinitialiseWithABlockedReader()
    {
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(10), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        int session = Connect(Did(10));
        QVERIFY(session >= 1);
        QVERIFY(device.WaitSession(5s) > 0);
        auto reader = std::async(std::launch::async, [session] {
            std::uint8_t buf[10];
            int size = 10;
            return HlRead(session, 2, buf, &size, 0);
        });
        QVERIFY(reader.wait_for(100ms) == std::future_status::timeout);
        QCOMPARE(HlDeInitialize(), 0);
        QVERIFY(reader.wait_for(2s) == std::future_status::ready);
        QCOMPARE(reader.get(), int(kHlTimeOut));
    }

    // Hostile datagrams at the engine socket and at a live session's sockets,
    // from a stranger: nothing crashes and the session keeps working.
    void hostileDatagrams()
    {
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(11), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        int session = Connect(Did(11));
        QVERIFY(session >= 1);
        int dev = device.WaitSession(5s);
        QVERIFY(dev > 0);
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        std::uint16_t sessionPort = LocalPort(info.socket);
        QVERIFY(sessionPort > 0);

        int stranger = OpenUdp(0, false, false);
        QVERIFY(stranger >= 0);
        std::mt19937 rng(5);
        const std::uint8_t types[] = {0, 2, 5, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 26, 28, 29, 37,
                                      40, 46, 47, 50, 51, 72, 75, 76, 86, 255};
        for (std::uint16_t port : {sessionPort, std::uint16_t(HlEnginePort())}) {
            sockaddr_in to = MakeAddr(0x7F000001, port);
            for (std::uint8_t type : types)
                for (int len = 1; len < 40; ++len) {
                    Bytes d(len);
                    for (auto& b : d)
                        b = std::uint8_t(rng());
                    d[0] = type;
                    SendTo(stranger, d, to);
                }
            Bytes huge(3000, 13);
            SendTo(stranger, huge, to);
        }
        CloseSocket(stranger);
        // Still working both ways.
        Bytes ping = Pattern(3, 5000);
        QVERIFY(EngineWriteAll(session, 3, ping));
        Bytes got(ping.size());
        QCOMPARE(device.Read(dev, 3, got.data(), int(got.size()), 5s), int(got.size()));
        QCOMPARE(got, ping);
        QVERIFY(device.Write(dev, 5, ping) > 0);
        QVERIFY(EngineReadAll(session, 5, ping));
    }
};

QTEST_GUILESS_MAIN(HlEngineTest)
#include "test_p2p_engine.moc"
