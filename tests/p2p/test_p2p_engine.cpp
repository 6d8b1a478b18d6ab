// The engine through its API against simulated cameras on a LAN: a veth pair
// inside the test's own network namespace carries the broadcasts, so nothing
// reaches a real adapter. Real UDP sockets, real threads; waits end on events.
#include "p2p/engine/HlApi.h"
#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlLogLimit.h"
#include "p2p/engine/HlNet.h"
#include "p2p/engine/HlResult.h"

#include "support/TestSupport.h"
#include "support/UdpImpairProxy.h"

#include <QTest>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <tuple>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace hl;
using namespace std::chrono_literals;
using testsupport::kPatience;

namespace {

std::mutex g_logMu;
std::vector<std::string> g_logLines;
void CollectLog(int, const char*, const char* line)
{
    std::lock_guard g(g_logMu);
    g_logLines.emplace_back(line);
}

std::atomic<int> g_statusCalls{0};
void CountStatus(int, int, void*)
{
    ++g_statusCalls;
}

struct StatsCall {
    int session, rate, bytes;
    void* user;
};
std::mutex g_pushMu;
std::map<int, std::vector<Bytes>> g_pushed;  // channel -> messages
std::vector<std::tuple<int, int, void*>> g_pushStatus;
std::chrono::steady_clock::time_point g_firstPush{};
void CollectPushed(int, int channel, const void* data, int size, void*)
{
    std::lock_guard g(g_pushMu);
    if (g_firstPush == std::chrono::steady_clock::time_point{})
        g_firstPush = std::chrono::steady_clock::now();
    const auto* p = static_cast<const std::uint8_t*>(data);
    g_pushed[channel].emplace_back(p, p + size);
}
void CollectPushStatus(int session, int status, void* user)
{
    std::lock_guard g(g_pushMu);
    g_pushStatus.emplace_back(session, status, user);
}

std::mutex g_statsMu;
std::vector<StatsCall> g_statsCalls;
void CollectStats(int session, int rate, int bytes, void* user)
{
    std::lock_guard g(g_statsMu);
    g_statsCalls.push_back({session, rate, bytes, user});
}

// A statistics callback that closes its session gracefully: how long the
// close took and what it returned.
struct CloseFromStats {
    std::mutex mu;
    std::condition_variable cv;
    bool armed = false, done = false;
    int result = 1;
    std::chrono::steady_clock::duration took{};
};
CloseFromStats g_closeFromStats;
void ClosingStats(int session, int, int, void*)
{
    {
        std::lock_guard g(g_closeFromStats.mu);
        if (!std::exchange(g_closeFromStats.armed, false))
            return;
    }
    const auto start = std::chrono::steady_clock::now();
    const int rc = HlClose(session);
    std::lock_guard g(g_closeFromStats.mu);
    g_closeFromStats.took = std::chrono::steady_clock::now() - start;
    g_closeFromStats.result = rc;
    g_closeFromStats.done = true;
    g_closeFromStats.cv.notify_all();
}

// A statistics callback that calls back into the engine at the moment the
// session is being torn down (the status callback says when).
struct Reentry {
    std::mutex mu;
    std::condition_variable cv;
    bool armed = false, inStats = false, ended = false, done = false;
    int result = 1, stopResult = 1;
};
Reentry g_reentry;
void ReentrantStats(int session, int, int, void*)
{
    std::unique_lock lk(g_reentry.mu);
    if (!std::exchange(g_reentry.armed, false))
        return;
    g_reentry.inStats = true;
    g_reentry.cv.notify_all();
    g_reentry.cv.wait_for(lk, kPatience, [] { return g_reentry.ended; });
    lk.unlock();
    std::uint32_t readable = 0, backlog = 0;
    const int rc = HlCheckBuffer(session, 1, &readable, &backlog);  // takes the engine's lock
    const int stop = HlDeInitialize();  // refused: the engine would wait for this very thread
    lk.lock();
    g_reentry.result = rc;
    g_reentry.stopResult = stop;
    g_reentry.done = true;
    g_reentry.cv.notify_all();
}
void ReentrantStatus(int, int code, void*)
{
    std::lock_guard g(g_reentry.mu);
    if (code < 0)
        g_reentry.ended = true;
    g_reentry.cv.notify_all();
}

std::string InitFor(const std::string& prefixes, int das = 2025)
{
    InitStringContent content;
    content.das = das;
    content.prefixes = prefixes;
    return GenerateInitString(content);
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
    auto deadline = std::chrono::steady_clock::now() + kPatience;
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
    int rc = HlRead(session, channel, got.data(), &size, int(kPatience.count()));
    return rc == 0 && size == int(expected.size()) && got == expected;
}

// A UDP socket bound to ip:port, for the fake resolver.
int BoundUdp(const char* ip, std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void PutName(Bytes& b, const std::string& name)
{
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        b.push_back(std::uint8_t(dot - start));
        b.insert(b.end(), name.begin() + std::ptrdiff_t(start), name.begin() + std::ptrdiff_t(dot));
        start = dot + 1;
    }
    b.push_back(0);
}

struct DnsRecord {
    std::string owner;
    std::uint16_t type;  // 1 A, 5 CNAME
    Bytes data;
};

// A reply: header, one question, the records with their owner names written out.
Bytes DnsReply(std::uint16_t id, const std::string& question, const std::vector<DnsRecord>& records)
{
    Bytes b = {std::uint8_t(id >> 8), std::uint8_t(id), 0x81, 0x80, 0, 1, 0, std::uint8_t(records.size()), 0, 0, 0, 0};
    PutName(b, question);
    b.insert(b.end(), {0, 1, 0, 1});
    for (const auto& r : records) {
        PutName(b, r.owner);
        b.insert(b.end(), {0, std::uint8_t(r.type), 0, 1, 0, 0, 0, 60, 0, std::uint8_t(r.data.size())});
        b.insert(b.end(), r.data.begin(), r.data.end());
    }
    return b;
}

std::size_t CountLog(const std::string& text)
{
    std::lock_guard g(g_logMu);
    return std::size_t(std::count_if(g_logLines.begin(), g_logLines.end(),
                                     [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace

class HlEngineTest : public QObject {
    Q_OBJECT

    std::string m_init = InitFor("TESTJWTK");

    int Connect(const std::string& did, int mode = 1) { return HlConnectByServer(did.c_str(), mode, m_init.c_str()); }

private slots:
    void initTestCase()
    {
        // Only inside the private namespace that run-isolated.sh makes: there
        // the only interface is loopback until we add the veth pair.
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY(testsupport::AddVethLan("hlv", "10.77.0.1/24"));
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
        qputenv("ORVALIS_TIME_SCALE", "0.1");  // the close's drain limit of 10 s becomes 1 s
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

    // A LAN connect carries all eight channels both ways, byte-exact, through
    // an impaired path; HlCheck's record; channel-0 encryption by peer version.
    void lanSessionCarriesAllChannels_data()
    {
        QTest::addColumn<int>("impairment");
        QTest::addColumn<bool>("viaRelay");
        QTest::addColumn<uint>("deviceVersion");
        QTest::newRow("clean, current peer") << 0 << false << kHlApiVersion;
        QTest::newRow("5% loss, duplicates, reordering at the camera") << 5 << false << kHlApiVersion;
        QTest::newRow("5% loss, duplicates, reordering, delay in a relay") << 5 << true << kHlApiVersion;
        QTest::newRow("old peer: channel 0 in plain") << 0 << false << 20240917u;
    }
    void lanSessionCarriesAllChannels()
    {
        QFETCH(int, impairment);
        QFETCH(bool, viaRelay);
        QFETCH(uint, deviceVersion);
        // The relay sits between the camera's session socket and the engine:
        // every session datagram in both directions passes through it.
        testsupport::UdpImpairProxy::Options relayOptions;
        relayOptions.lossPercent = relayOptions.duplicatePercent = relayOptions.reorderPercent = impairment;
        relayOptions.delayMin = 0ms;
        relayOptions.delayMax = 3ms;
        relayOptions.seed = 78;
        relayOptions.maxHeld = 4096;
        testsupport::UdpImpairProxy relay(relayOptions);
        QVERIFY(relay.Ok());
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(7), m_init, deviceVersion});
        if (viaRelay) {
            opt.route = [&relay](const sockaddr_in& engine) {
                relay.SetTarget(engine);
                return relay.FrontAddress();
            };
        } else {
            opt.lossPercent = opt.duplicatePercent = opt.reorderPercent = impairment;
        }
        opt.seed = 77;
        HlDevicePeer device(opt);
        QVERIFY(device.Listening());
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        int session = Connect(Did(7));
        QVERIFY2(session >= 1, HlResultText(session));
        int dev = device.WaitSession(kPatience);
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
                if (device.Read(dev, ch, got.data(), size, kPatience) != size || got != Pattern(ch, size))
                    ++failures;
            });
            threads.emplace_back([&, ch] {
                Bytes data = Pattern(100 + ch, size);
                std::size_t off = 0;
                auto deadline = std::chrono::steady_clock::now() + kPatience;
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
        if (viaRelay) {
            const auto st = relay.GetStats();
            QVERIFY(st.lost > 0 && st.duplicated > 0 && st.reordered > 0);
            QCOMPARE(st.overflow, std::uint64_t(0));
        }
        if (deviceVersion > 20240917)
            QVERIFY(device.EncryptedMessages(dev) > 0);
        else
            QCOMPARE(device.EncryptedMessages(dev), std::uint64_t(0));
    }

    // A session ends with -12 when the peer closes, -13 when it goes silent
    // and -14 on ForceClose here; a blocked read (without a time limit of
    // its own) returns each time.
    void sessionEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::newRow("peer closes") << "close" << int(kHlSessionClosedRemote);
        QTest::newRow("force close here") << "force" << int(kHlSessionClosedCalled);
        QTest::newRow("peer goes silent") << "silent" << int(kHlSessionClosedTimeout);
    }
    void sessionEnds()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(8), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        int session = Connect(Did(8));
        QVERIFY(session >= 1);
        int dev = device.WaitSession(kPatience);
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
        QVERIFY(reader.wait_for(kPatience) == std::future_status::ready);
        auto [rc, size] = reader.get();
        QCOMPARE(rc, int(kHlTimeOut));
        QCOMPARE(size, 0);
        std::uint8_t b = 0;
        QCOMPARE(HlWrite(session, 1, &b, 1), code);
        if (how == "force") {
            QCOMPARE(HlForceClose(session), code);  // a second close within the teardown second
            QVERIFY(testsupport::WaitFor([&] { return device.ClosedByPeer(dev); }));
        }
        if (how == "silent")
            QVERIFY(std::chrono::steady_clock::now() - start > 9s);  // ten unanswered probes first
        // After the teardown the handle is gone.
        QVERIFY(testsupport::WaitFor([&] { return HlWrite(session, 1, &b, 1) == kHlInvalidSessionHandle; }));
    }

    // A graceful close from the engine's own callback cannot wait for the
    // drain (the calling thread is the one that would send the rest): it
    // closes at once instead of stalling the engine for the drain limit.
    void closeFromStatisticsCallback()
    {
        HlCallbacks cb{};
        cb.log = CollectLog;
        cb.status = CountStatus;
        cb.stats = ClosingStats;
        QCOMPARE(HlSetCallbacks(&cb), 0);
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(10), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        const int session = Connect(Did(10));
        QVERIFY2(session >= 1, HlResultText(session));
        const int dev = device.WaitSession(kPatience);
        QVERIFY(dev > 0);
        device.SetSilent(dev, true);  // nothing written from now on is acknowledged
        {
            std::lock_guard g(g_closeFromStats.mu);
            g_closeFromStats.armed = true;
            g_closeFromStats.done = false;
            g_closeFromStats.result = 1;
        }
        const Bytes chunk = Pattern(4, 20000);
        std::unique_lock lk(g_closeFromStats.mu);
        for (int i = 0; i < 500 && !g_closeFromStats.done; ++i) {
            lk.unlock();
            HlWrite(session, 1, chunk.data(), int(chunk.size()));
            lk.lock();
            g_closeFromStats.cv.wait_for(lk, 10ms, [] { return g_closeFromStats.done; });
        }
        QVERIFY(g_closeFromStats.cv.wait_for(lk, kPatience, [] { return g_closeFromStats.done; }));
        QCOMPARE(g_closeFromStats.result, 0);
        lk.unlock();
        // Closed at once: the camera takes nothing, so a close that waited
        // for the drain would have ended only at the drain limit, with its line.
        QCOMPARE(CountLog("close from an engine callback: closing at once"), std::size_t(1));
        QCOMPARE(CountLog("close: the peer took no data for"), std::size_t(0));
        std::uint8_t b = 0;
        QVERIFY(testsupport::WaitFor([&] { return HlWrite(session, 1, &b, 1) == kHlInvalidSessionHandle; }));
        cb.stats = nullptr;
        QCOMPARE(HlSetCallbacks(&cb), 0);
    }

    // The device side lets go of sessions whose engine vanished without a
    // close (a crash, a pulled cable): the camera holding one sees it closed;
    // sessions are handed out once each, and a closed one is forgotten.
    void deviceForgetsVanishedEngine()
    {
        testsupport::UdpImpairProxy relay({});
        QVERIFY(relay.Ok());
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(9), m_init});
        opt.route = [&relay](const sockaddr_in& engine) {
            relay.SetTarget(engine);
            return relay.FrontAddress();
        };
        opt.peerSilence = 2500ms;
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        const int session = Connect(Did(9));
        QVERIFY2(session >= 1, HlResultText(session));
        const int dev = device.WaitSession(kPatience);
        QVERIFY(dev > 0);
        QCOMPARE(device.WaitSession(100ms), -1);  // handed out once

        // Idle but alive: the engine's probes keep it past the silence limit.
        std::this_thread::sleep_for(3500ms);
        QVERIFY(!device.ClosedByPeer(dev));

        relay.SetCut(true);
        const auto cutAt = std::chrono::steady_clock::now();
        QVERIFY(testsupport::WaitFor([&] { return device.ClosedByPeer(dev); }));
        // Counted from the last probe heard, up to a second before the cut.
        QVERIFY(std::chrono::steady_clock::now() - cutAt >= 1400ms);
        const std::uint8_t b = 1;
        QCOMPARE(device.Write(dev, 1, hl::ByteView(&b, 1)), -11);
        QVERIFY(device.SessionPort(dev) != 0);  // still held by its camera
        device.Close(dev);
        QCOMPARE(device.SessionPort(dev), std::uint16_t(0));
        QVERIFY(device.ClosedByPeer(dev));
        QCOMPARE(HlForceClose(session), 0);
    }

    // While a session sends, the statistics callback comes about once a
    // second with the session, its rate, the bytes received in the current
    // second and the session's user value; a session that only receives has
    // an idle sender and gets none.
    void statisticsCallback()
    {
        HlCallbacks cb{};
        cb.log = CollectLog;
        cb.status = CountStatus;
        cb.stats = CollectStats;
        QCOMPARE(HlSetCallbacks(&cb), 0);
        {
            std::lock_guard g(g_statsMu);
            g_statsCalls.clear();
        }
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(9), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        int marker = 0;
        const int session = HlConnectWithPayload(Did(9).c_str(), 1, m_init.c_str(), nullptr, 0, &marker);
        QVERIFY(session >= 1);
        const int dev = device.WaitSession(kPatience);
        QVERIFY(dev > 0);

        // The camera sends; the engine only receives: no ticks, no calls.
        const Bytes data = Pattern(3, 400000);
        QCOMPARE(device.Write(dev, 2, data), int(data.size()));
        QVERIFY(EngineReadAll(session, 2, data));
        {
            std::lock_guard g(g_statsMu);
            QCOMPARE(int(g_statsCalls.size()), 0);
        }
        // Both send: the calls come, for this session, with its user value.
        std::atomic<bool> stop{false};
        std::thread drain([&] {
            Bytes sink(1 << 16);
            while (!stop)
                device.Read(dev, 1, sink.data(), int(sink.size()), 20ms);
        });
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < kPatience) {
            {
                std::lock_guard g(g_statsMu);
                if (g_statsCalls.size() >= 2)
                    break;
            }
            device.Write(dev, 2, ByteView(data).subspan(0, 20000));
            Bytes chunk(20000, 5);
            if (HlWrite(session, 1, chunk.data(), int(chunk.size())) < 0)
                std::this_thread::sleep_for(2ms);  // backlog full: the sender drains it
            std::uint8_t sink[20000];
            int size = int(sizeof sink);
            HlRead(session, 2, sink, &size, 1);
        }
        stop = true;
        drain.join();
        std::vector<StatsCall> calls;
        {
            std::lock_guard g(g_statsMu);
            calls = g_statsCalls;
        }
        QVERIFY(calls.size() >= 2);
        std::int64_t bytes = 0;
        for (const auto& c : calls) {
            QCOMPARE(c.session, session);
            QCOMPARE(c.user, static_cast<void*>(&marker));
            QVERIFY(c.rate > 0);
            QVERIFY(c.bytes >= 0);
            bytes += c.bytes;
        }
        QVERIFY(bytes > 0);
        QCOMPARE(HlForceClose(session), 0);
        cb.stats = nullptr;
        QCOMPARE(HlSetCallbacks(&cb), 0);
    }

    // A statistics callback that calls the API while its session is torn
    // down: the teardown waits for the session's threads without holding
    // the engine's lock, so the call returns (the handle is gone) and the
    // teardown completes. Stopping the engine from there is refused.
    void callbackDuringTeardown()
    {
        HlCallbacks cb{};
        cb.log = CollectLog;
        cb.status = ReentrantStatus;
        cb.stats = ReentrantStats;
        QCOMPARE(HlSetCallbacks(&cb), 0);
        {
            std::lock_guard g(g_reentry.mu);
            g_reentry.armed = true;
            g_reentry.inStats = g_reentry.ended = g_reentry.done = false;
            g_reentry.result = g_reentry.stopResult = 1;
        }
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(16), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        const int session = HlConnectWithPayload(Did(16).c_str(), 1, m_init.c_str(), nullptr, 0, nullptr);
        QVERIFY(session >= 1);
        const int dev = device.WaitSession(kPatience);
        QVERIFY(dev > 0);
        // Keep the sender busy until the statistics callback comes.
        std::atomic<bool> stop{false};
        std::thread drain([&] {
            Bytes sink(1 << 16);
            while (!stop)
                device.Read(dev, 1, sink.data(), int(sink.size()), 20ms);
        });
        const Bytes chunk(20000, 7);
        const bool inStats = testsupport::WaitFor([&] {
            HlWrite(session, 1, chunk.data(), int(chunk.size()));
            std::lock_guard g(g_reentry.mu);
            return g_reentry.inStats;
        });
        stop = true;
        drain.join();
        QVERIFY(inStats);
        // The camera ends the session; a second later the teardown runs.
        device.Close(dev);
        {
            std::unique_lock lk(g_reentry.mu);
            QVERIFY(g_reentry.cv.wait_for(lk, kPatience, [] { return g_reentry.done; }));
            QCOMPARE(g_reentry.result, int(kHlInvalidSessionHandle));
            QCOMPARE(g_reentry.stopResult, int(kHlInvalidParameter));
        }
        QVERIFY(testsupport::WaitFor([&] {
            HlSessionInfo info{};
            return HlCheck(session, &info) == kHlInvalidSessionHandle;
        }));
        cb.status = CountStatus;
        cb.stats = nullptr;
        QCOMPARE(HlSetCallbacks(&cb), 0);
    }

    // Push mode: complete messages go to the data callback in order per
    // channel, not before 500 ms after the connection; reads are refused;
    // the connection is reported; initialisation turns the mode off.
    void pushMode()
    {
        QCOMPARE(HlSetPushMode(true), int(kHlNotInitialized));
        HlCallbacks cb{};
        cb.log = CollectLog;
        cb.status = CollectPushStatus;
        cb.data = CollectPushed;
        QCOMPARE(HlSetCallbacks(&cb), 0);
        {
            std::lock_guard g(g_pushMu);
            g_pushed.clear();
            g_pushStatus.clear();
            g_firstPush = {};
        }
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(10), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        QCOMPARE(HlSetPushMode(true), 0);
        int marker = 0;
        const int session = HlConnectWithPayload(Did(10).c_str(), 1, m_init.c_str(), nullptr, 0, &marker);
        const auto connected = std::chrono::steady_clock::now();
        QVERIFY(session >= 1);
        const int dev = device.WaitSession(kPatience);
        QVERIFY(dev > 0);

        std::map<int, std::vector<Bytes>> sent;
        for (int round = 0; round < 3; ++round) {
            for (int ch = 0; ch < 8; ++ch) {
                Bytes m = Pattern(ch * 10 + round, round == 0 ? 1 : round == 1 ? 5000 : 70000);
                QCOMPARE(device.Write(dev, ch, m), int(m.size()));
                sent[ch].push_back(std::move(m));
            }
        }
        QVERIFY(testsupport::WaitFor([&] {
            std::lock_guard g(g_pushMu);
            std::size_t n = 0;
            for (auto& [ch, list] : g_pushed)
                n += list.size();
            return n >= 24;
        }));
        {
            std::lock_guard g(g_pushMu);
            for (int ch = 0; ch < 8; ++ch)
                QVERIFY2(g_pushed[ch] == sent[ch], qPrintable(QString("channel %1").arg(ch)));
            QVERIFY(g_firstPush - connected >= 400ms);
            QCOMPARE(int(g_pushStatus.size()), 1);
            QCOMPARE(std::get<0>(g_pushStatus[0]), session);
            QCOMPARE(std::get<1>(g_pushStatus[0]), 1);  // the LAN path
            QCOMPARE(std::get<2>(g_pushStatus[0]), static_cast<void*>(&marker));
        }
        std::uint8_t buf[4];
        int size = 4;
        QCOMPARE(HlRead(session, 1, buf, &size, 10), int(kHlPushModeOn));
        std::uint32_t r = 1, w = 1;
        QCOMPARE(HlCheckBuffer(session, 1, &r, &w), 0);
        QCOMPARE(r, 0u);                // all handed out
        QCOMPARE(HlDeInitialize(), 0);  // joins the delivery thread
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        QCOMPARE(HlRead(1, 1, buf, &size, 10), int(kHlInvalidSessionHandle));  // push mode is off again
        cb.status = CountStatus;
        cb.data = nullptr;
        QCOMPARE(HlSetCallbacks(&cb), 0);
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
        int dev = device.WaitSession(kPatience);
        QVERIFY(dev > 0);
        Bytes data = Pattern(13, 400000);
        QVERIFY(EngineWriteAll(session, 1, data));
        std::uint32_t backlog = 0;
        QCOMPARE(HlCheckBuffer(session, 1, nullptr, &backlog), 0);
        QVERIFY(backlog > 0);  // not all acknowledged yet
        QCOMPARE(HlClose(session), 0);
        QCOMPARE(HlCheckBuffer(session, 1, nullptr, &backlog), int(kHlSessionClosedCalled));
        QVERIFY(testsupport::WaitFor([&] { return device.ClosedByPeer(dev); }));
        Bytes got(data.size());
        QCOMPARE(device.Read(dev, 1, got.data(), int(got.size()), kPatience), int(got.size()));
        QCOMPARE(got, data);
    }

    // Flow control end to end: a camera that stops reading a channel blocks
    // it once it holds 2 MiB unread; the engine's writer sees the block
    // (-15 from Write and Check_Buffer, a backlog that stays); once the
    // camera reads again the channel probe clears the block, writing resumes
    // and every byte arrives in order.
    void flowControlRecoversEndToEnd()
    {
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(15), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        const int session = Connect(Did(15));
        QVERIFY(session >= 1);
        const int dev = device.WaitSession(kPatience);
        QVERIFY(dev > 0);
        auto byteAt = [](std::int64_t k) { return std::uint8_t((k * 2654435761u) >> 13); };
        constexpr std::int64_t total = 8 * 1024 * 1024;
        std::atomic<std::int64_t> written{0};
        std::atomic<bool> blockedWrite{false}, blockedCheck{false}, failed{false};
        std::atomic<std::uint32_t> backlogWhileBlocked{0};
        // The writer keeps its backlog small, as the camera layer does with
        // Check_Buffer before its writes.
        std::thread writer([&] {
            Bytes chunk;
            const auto end = std::chrono::steady_clock::now() + kPatience;
            while (written < total && std::chrono::steady_clock::now() < end) {
                std::uint32_t backlog = 0;
                const int check = HlCheckBuffer(session, 2, nullptr, &backlog);
                if (check == kHlRemoteSiteBufferFull) {
                    blockedCheck = true;
                    backlogWhileBlocked = backlog;
                } else if (check != 0) {
                    failed = true;
                    return;
                } else if (backlog > 512 * 1024) {
                    std::this_thread::sleep_for(2ms);  // the writer's own pace: let the sender drain
                    continue;
                }
                const std::int64_t off = written;
                const int n = int(std::min<std::int64_t>(60000, total - off));
                chunk.resize(std::size_t(n));
                for (int i = 0; i < n; ++i)
                    chunk[std::size_t(i)] = byteAt(off + i);
                const int rc = HlWrite(session, 2, chunk.data(), n);
                if (rc == n) {
                    written += n;
                } else if (rc == kHlRemoteSiteBufferFull) {
                    blockedWrite = true;
                    std::this_thread::sleep_for(2ms);
                } else {
                    failed = true;
                    return;
                }
            }
        });
        // The camera reads nothing until the engine sees the block.
        const bool sawBlock = testsupport::WaitFor([&] { return blockedWrite && blockedCheck; });
        if (!sawBlock || failed) {
            written = total;  // let the writer go
            writer.join();
            QFAIL("the writer never saw the channel blocked");
        }
        const std::int64_t writtenAtBlock = written;
        QVERIFY(writtenAtBlock > kReceiveLimit);
        QVERIFY(writtenAtBlock < total);
        QVERIFY(backlogWhileBlocked > 0);
        // Now the camera drains the channel; everything arrives in order.
        std::vector<std::uint8_t> buf(256 * 1024);
        std::int64_t read = 0;
        bool inOrder = true;
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (read < total && std::chrono::steady_clock::now() < end) {
            const int n = device.Read(dev, 2, buf.data(),
                                      int(std::min<std::int64_t>(std::int64_t(buf.size()), total - read)), 200ms);
            for (int i = 0; i < n; ++i)
                inOrder = inOrder && buf[std::size_t(i)] == byteAt(read + i);
            read += n;
        }
        writer.join();
        QVERIFY(!failed);
        QCOMPARE(written.load(), total);
        QCOMPARE(read, total);
        QVERIFY(inOrder);
        std::uint32_t backlog = 1;
        QVERIFY(
            testsupport::WaitFor([&] { return HlCheckBuffer(session, 2, nullptr, &backlog) == 0 && backlog == 0; }));
    }

    // A camera that stops taking data (it blocks the channel once it holds
    // too much unread) does not hold a graceful close for ever: after the
    // drain limit the session ends as by a forced close.
    void gracefulCloseGivesUpOnABlockedChannel()
    {
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(14), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        const int session = Connect(Did(14));
        QVERIFY(session >= 1);
        const int dev = device.WaitSession(kPatience);
        QVERIFY(dev > 0);
        // More than the camera holds unread before it blocks the channel (2 MiB).
        std::vector<char> chunk(60000, 'c');
        std::size_t written = 0;
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (written < 3u * 1024 * 1024 && std::chrono::steady_clock::now() < end) {
            const int rc = HlWrite(session, 3, chunk.data(), int(chunk.size()));
            if (rc > 0)
                written += std::size_t(rc);
            else if (rc == kHlQueueFull || rc == kHlRemoteSiteBufferFull)
                std::this_thread::sleep_for(2ms);
            else
                QFAIL(HlResultText(rc));
        }
        QVERIFY(written >= 3u * 1024 * 1024);
        {
            std::lock_guard g(g_logMu);
            g_logLines.clear();
        }
        const auto start = std::chrono::steady_clock::now();
        QCOMPARE(HlClose(session), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        // Not before the drain limit (1 s here), and ended by it: its line says so.
        QVERIFY2(took >= 900ms,
                 qPrintable(QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
        QCOMPARE(CountLog("close: the peer took no data for 1000 ms"), std::size_t(1));
        std::uint32_t backlog = 0;
        QCOMPARE(HlCheckBuffer(session, 3, nullptr, &backlog), int(kHlSessionClosedCalled));
        QVERIFY(testsupport::WaitFor([&] { return device.ClosedByPeer(dev); }));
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
        QVERIFY(testsupport::WaitFor([&] { return (fd = OpenUdp(port, false, false)) >= 0; }));
        CloseSocket(fd);
        QCOMPARE(HlCheck(session, &info), 0);  // still listed while it closes
        QVERIFY(testsupport::WaitFor([&] { return HlCheck(session, &info) == kHlInvalidSessionHandle; }));
        QVERIFY(std::chrono::steady_clock::now() - closedAt > 900ms);
    }

    // 64 sessions to 64 cameras at once: distinct handles and keys, no cross-talk.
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
            int dev = device.WaitSession(kPatience);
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
            QCOMPARE(device.Read(dev, 0, reinterpret_cast<std::uint8_t*>(got.data()), int(got.size()), kPatience),
                     int(got.size()));
            QCOMPARE(got, did);
            std::string answer = "reply:" + did;
            QCOMPARE(
                device.Write(dev, 4, ByteView(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size())),
                int(answer.size()));
        }
        for (int i = 0; i < 64; ++i) {
            std::string want = "reply:" + Did(100 + i);
            std::string got(want.size(), '\0');
            int size = int(got.size());
            QCOMPARE(HlRead(handles[i], 4, got.data(), &size, int(kPatience.count())), 0);
            QCOMPARE(got, want);
        }
    }

    // HlConnectBreak ends a pending connect (with its own code: the connect's
    // own wait would end with another); the next connect is not affected.
    void connectBreak()
    {
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(9), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        auto pending = std::async(std::launch::async, [this] { return Connect(Did(4242), 0); });  // nobody answers
        QVERIFY(pending.wait_for(200ms) == std::future_status::timeout);
        QCOMPARE(HlConnectBreak(), 0);
        QVERIFY(pending.wait_for(kPatience) == std::future_status::ready);
        QCOMPARE(pending.get(), int(kHlUserConnectBreak));
        QVERIFY(Connect(Did(9)) >= 1);
    }

    void lanSearchGivesUpInLanMode()
    {
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        auto start = std::chrono::steady_clock::now();
        QCOMPARE(Connect(Did(4243), 1), int(kHlDeviceOffline));  // three rounds, no answer
        QVERIFY(std::chrono::steady_clock::now() - start > 900ms);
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
        QVERIFY(device.WaitSession(kPatience) > 0);
        auto reader = std::async(std::launch::async, [session] {
            std::uint8_t buf[10];
            int size = 10;
            return HlRead(session, 2, buf, &size, 0);
        });
        QVERIFY(reader.wait_for(100ms) == std::future_status::timeout);
        QCOMPARE(HlDeInitialize(), 0);
        QVERIFY(reader.wait_for(kPatience) == std::future_status::ready);
        QCOMPARE(reader.get(), int(kHlTimeOut));
    }

    // The server names of an init string are resolved by the engine itself:
    // one query per name from the engine socket to each resolver, and the
    // answers fill the session's server slots once each. Replies from
    // strangers, for unknown ids and malformed ones are dropped with a line.
    void dnsFillsServerSlots()
    {
        int resolver = BoundUdp("127.0.0.1", 53);
        int stranger = BoundUdp("127.0.0.2", 53);
        QVERIFY(resolver >= 0 && stranger >= 0);
        qputenv("ORVALIS_HL_DNS_SERVERS", "127.0.0.1");
        InitStringContent content;
        content.das = 2025;
        content.prefixes = "TEST";
        content.servers = {"10.9.9.1"};
        content.dnsNames = "srv1.example.test+srv2.example.test+ab";  // "ab" is too short to ask for
        const std::string named = GenerateInitString(content);
        content.dnsNames = "a.io+b.io";  // a names text this short is not queried at all
        const std::string shortNames = GenerateInitString(content);
        {
            std::lock_guard g(g_logMu);
            g_logLines.clear();
        }
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        qunsetenv("ORVALIS_HL_DNS_SERVERS");
        const int quiet = HlConnectWithPayload(Did(20).c_str(), 0, shortNames.c_str(), nullptr, 0, nullptr);
        const int session = HlConnectWithPayload(Did(21).c_str(), 0, named.c_str(), nullptr, 0, nullptr);
        QVERIFY(quiet >= 1 && session >= 1);

        // Exactly the two queries of the second session arrive.
        std::vector<std::string> asked;
        sockaddr_in engine{};
        for (int i = 0; i < 3; ++i) {
            pollfd p{resolver, POLLIN, 0};
            if (poll(&p, 1, i < 2 ? int(kPatience.count()) : 300) <= 0)
                break;
            std::uint8_t q[512];
            socklen_t len = sizeof engine;
            ssize_t n = recvfrom(resolver, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&engine), &len);
            QVERIFY(n > 12);
            QCOMPARE(int(q[0] << 8 | q[1]), session);
            std::string name;
            for (std::size_t pos = 12; pos < std::size_t(n) && q[pos] != 0; pos += q[pos] + 1u)
                name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<char*>(q + pos + 1), q[pos]);
            asked.push_back(name);
        }
        QCOMPARE(asked, (std::vector<std::string>{"srv1.example.test", "srv2.example.test"}));
        QCOMPARE(int(ntohs(engine.sin_port)), HlEnginePort());

        auto send = [&](int fd, const Bytes& reply) {
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&engine), sizeof engine);
        };
        const auto id = std::uint16_t(session);
        // One answer: the slot of the first name the owner begins with.
        send(resolver, DnsReply(id, "srv2.example.test", {{"srv2.example.test", 1, {10, 0, 0, 2}}}));
        // Several: by position, the CNAME counting; slot 1 is taken already.
        send(resolver, DnsReply(id, "srv1.example.test",
                                {{"srv1.example.test", 5, {3, 'o', 'n', 'e', 0}},
                                 {"one", 1, {10, 0, 0, 99}},
                                 {"one", 1, {10, 0, 0, 3}}}));
        send(resolver, DnsReply(id, "srv1.example.test",
                                {{"srv1.example.test", 1, {10, 0, 0, 1}}, {"srv1.example.test", 1, {10, 0, 0, 98}}}));
        QVERIFY(testsupport::WaitFor([] { return CountLog(" slot=") >= 3; }));
        // Dropped: a stranger, an id nobody asked with, a pointer loop, a stub.
        send(stranger, DnsReply(id, "srv1.example.test", {{"srv1.example.test", 1, {6, 6, 6, 6}}}));
        send(resolver, DnsReply(std::uint16_t(id + 100), "x.test", {{"x.test", 1, {6, 6, 6, 6}}}));
        Bytes loop = {std::uint8_t(id >> 8), std::uint8_t(id), 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0, 0xC0, 12};
        send(resolver, loop);
        send(resolver, Bytes{1, 2, 3});
        QVERIFY(testsupport::WaitFor([] {
            return CountLog("not a resolver") == 1 && CountLog("no session asked") == 1 &&
                   CountLog("no usable answer") == 2;
        }));
        QCOMPARE(CountLog("dns srv2.example.test=10.0.0.2 slot=1"), std::size_t(1));
        QCOMPARE(CountLog("dns one=10.0.0.3 slot=2"), std::size_t(1));
        QCOMPARE(CountLog("dns srv1.example.test=10.0.0.1 slot=0"), std::size_t(1));
        QCOMPARE(CountLog(" slot="), std::size_t(3));  // nothing overwritten, nothing from the dropped ones
        QCOMPARE(HlForceClose(quiet), 0);
        QCOMPARE(HlForceClose(session), 0);
        close(resolver);
        close(stranger);
    }

    // Hostile datagrams at the engine socket and at a live session's sockets,
    // from a stranger and from the camera: each kind that is refused leaves
    // its log line, a flood leaves only a bounded number of lines (and says
    // how many it held back), nothing crashes and the session keeps working.
    void hostileDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("toEngineSocket");
        QTest::addColumn<bool>("fromCamera");
        QTest::addColumn<QString>("line");
        auto row = [](const char* name, const char* hex, bool engine, bool camera, const char* line) {
            QTest::newRow(name) << QByteArray::fromHex(hex) << engine << camera << QString(line);
        };
        row("engine socket: not a probe", "0d000102030405060708090a0b0c0d0e0f10", true, false,
            "on the engine socket: not a LAN probe");
        row("engine socket: too large", "", true, false, "drop datagram of 3000 bytes");
        row("data from a stranger", "0d0000000100000000010001", false, false, "drop type 13: not from the peer");
        row("close from a stranger", "0a", false, false, "drop type 10: not from the peer");
        row("short alive", "0b", false, false, "drop type 11: short");
        row("alive from a stranger", "0b0000", false, false, "drop type 11: not from the peer");
        row("short size message", "1c04", false, false, "drop type 28: short");
        row("short LAN hello", "11010203", false, false, "drop type 17: short");
        row("short LAN hello answer", "1201020304", false, false, "drop type 18: short");
        row("unknown type", "fe0102", false, false, "drop type 254: unknown type");
        row("type 0", "00", false, false, "drop type 0: unknown type");
        row("channel record kind 12 from the camera", "0d00000c00", false, true, "channel drop: unknown record kind");
        row("short data body from the camera", "0d0000", false, true, "channel drop: short header");
    }
    void hostileDatagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, toEngineSocket);
        QFETCH(bool, fromCamera);
        QFETCH(QString, line);
        HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(11), m_init});
        HlDevicePeer device(opt);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
        int session = Connect(Did(11));
        QVERIFY(session >= 1);
        int dev = device.WaitSession(kPatience);
        QVERIFY(dev > 0);
        HlSessionInfo info{};
        QCOMPARE(HlCheck(session, &info), 0);
        std::uint16_t sessionPort = LocalPort(info.socket);
        QVERIFY(sessionPort > 0);
        const sockaddr_in engineSocket = MakeAddr(0x7F000001, std::uint16_t(HlEnginePort()));
        const sockaddr_in sessionSocket = MakeAddr(0x7F000001, sessionPort);
        int stranger = OpenUdp(0, false, false);
        QVERIFY(stranger >= 0);
        {
            std::lock_guard g(g_logMu);
            g_logLines.clear();
        }

        // The one datagram leaves its line.
        Bytes one(datagram.begin(), datagram.end());
        if (one.empty())
            one.assign(3000, 13);
        if (fromCamera)
            device.SendRaw(dev, one);
        else
            SendTo(stranger, one, toEngineSocket ? engineSocket : sessionSocket);
        QVERIFY2(testsupport::WaitFor([&] { return CountLog(line.toStdString()) == 1; }), qPrintable(line));

        // A flood of random datagrams of every type and length at both.
        std::mt19937 rng(5);
        const std::uint8_t types[] = {0,  2,  5,  10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 26,
                                      28, 29, 37, 40, 46, 47, 50, 51, 72, 75, 76, 86, 255};
        const auto floodStart = std::chrono::steady_clock::now();
        int flood = 0;
        for (const sockaddr_in& to : {sessionSocket, engineSocket}) {
            for (std::uint8_t type : types)
                for (int len = 1; len < 40; ++len) {
                    Bytes d(len);
                    for (auto& b : d)
                        b = std::uint8_t(rng());
                    d[0] = type;
                    SendTo(stranger, d, to);
                    ++flood;
                }
            SendTo(stranger, Bytes(3000, 13), to);
        }
        // Still working both ways (which also lets the flood be read).
        Bytes ping = Pattern(3, 5000);
        QVERIFY(EngineWriteAll(session, 3, ping));
        Bytes got(ping.size());
        QCOMPARE(device.Read(dev, 3, got.data(), int(got.size()), kPatience), int(got.size()));
        QCOMPARE(got, ping);
        QVERIFY(device.Write(dev, 5, ping) > 0);
        QVERIFY(EngineReadAll(session, 5, ping));
        // Every refused datagram of the flood counted, few of them logged: the
        // engine socket's and the session's lines, each a burst and then five
        // a second.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
        const auto bound = std::size_t(2 * (LogLimiter::kBurst + 5 * (seconds + 1)));
        const std::size_t lines = CountLog("drop");
        QVERIFY2(lines < bound, qPrintable(QString("%1 lines for %2 datagrams").arg(lines).arg(flood)));
        // A later drop reports how many were held back.
        QVERIFY(testsupport::WaitFor([&] {
            SendTo(stranger, Bytes{0xFE}, sessionSocket);
            return CountLog("more not logged)") >= 1;
        }));
        CloseSocket(stranger);
    }
};

QTEST_GUILESS_MAIN(HlEngineTest)
#include "test_p2p_engine.moc"
