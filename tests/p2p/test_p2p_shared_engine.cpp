// Both tables over the one engine of the process: whichever table starts
// first, the other shares the engine; cameras of both families on one LAN
// carry data at once; the SDK's Connect_Break is process-wide and so also
// ends a pending own-engine connect, but ending the SDK side ends only its
// own sessions and connects; the engine stops with the last table that lets
// go of it.
#include "p2p/P2PIface.h"

#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlEngineHold.h"
#include "p2p/engine/HlInitString.h"

#include "support/TestSupport.h"

#include <QTest>

#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::kPatience;

namespace {

// The engine's handle of a session (pending or up) of this device ID, or 0.
int EngineSessionOf(const std::string& did)
{
    for (int h = 1; h <= 800; ++h) {
        hl::HlSessionInfo info{};
        if (hl::HlCheck(h, &info) == 0 && did == std::string(info.did, strnlen(info.did, sizeof info.did)))
            return h;
    }
    return 0;
}

// Bytes go both ways over a session: the table writes and the device reads,
// then the device answers and the table reads.
bool Carries(const p2pIfaceVtable_V4& table, int session, hl::HlDevicePeer& peer, int dev, const std::string& text)
{
    const int n = int(text.size());
    if (table.Write(session, 0, text.data(), n) != n)
        return false;
    std::vector<std::uint8_t> got(text.size());
    if (peer.Read(dev, 0, got.data(), n, kPatience) != n || std::memcmp(got.data(), text.data(), got.size()) != 0)
        return false;
    const std::string answer = "re: " + text;
    const int m = int(answer.size());
    if (peer.Write(dev, 0, hl::ByteView(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size())) != m)
        return false;
    std::vector<char> back(answer.size());
    int size = m;
    return table.Read(session, 0, back.data(), &size, int(kPatience.count())) == 0 && size == m &&
           std::memcmp(back.data(), answer.data(), back.size()) == 0;
}

}  // namespace

class SharedEngineTest : public QObject {
    Q_OBJECT

    std::string m_init;

private slots:
    void initTestCase()
    {
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY(testsupport::AddVethLan("psv", "10.83.0.1/24"));
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
        hl::InitStringContent content;
        content.das = 3160;
        content.prefixes = "TESTQZPC";
        m_init = hl::GenerateInitString(content);
        qputenv("ORVALIS_HL_INIT_STRING", m_init.c_str());
        qputenv("ORVALIS_PPCS_INIT_STRING", m_init.c_str());
        // SDK connects to cameras that answer never time out on a busy machine.
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", QByteArray::number(qint64(kPatience.count())));
    }
    void cleanupTestCase()
    {
        ppcsIfaceVtable.DeInitialize();
        hlIfaceVtable.DeInitialize();
    }
    // Each case leaves the engine stopped and no table holding it.
    void cleanup()
    {
        ppcsIfaceVtable.DeInitialize();
        hlIfaceVtable.DeInitialize();
        QCOMPARE(hl::HlEngineHolds(), 0);
        QCOMPARE(hl::HlEnginePort(), -1);
    }

    void bothFamiliesOverOneEngine()
    {
        QCOMPARE(hlIfaceVtable.Initialize(), 0);
        QCOMPARE(ppcsIfaceVtable.Initialize(), 0);  // shares the running engine
        const std::string hlDid = "TEST-00000042-ABCDE";
        const std::string ppcsDid = "QZPC-000042-ABCDE";
        hl::HlDevicePeer::Options opt;
        opt.cameras.push_back({hlDid, m_init});
        opt.cameras.push_back({ppcsDid, m_init});
        hl::HlDevicePeer peer(opt);
        QVERIFY(peer.Listening());

        const p2pIfaceVtable_V4* hlTable = SelectP2PInterface(hlDid.c_str());
        const p2pIfaceVtable_V4* ppcsTable = SelectP2PInterface(ppcsDid.c_str());
        QCOMPARE(hlTable, &hlIfaceVtable);
        QCOMPARE(ppcsTable, &ppcsIfaceVtable);
        auto hlConnect = std::async(std::launch::async,
                                    [&] { return hlTable->ConnectByServer(hlDid.c_str(), 126, 0, m_init.c_str()); });
        const int ps = ppcsTable->ConnectByServer(ppcsDid.c_str(), 126, 0, m_init.c_str());
        const int hs = hlConnect.get();
        QVERIFY(ps >= 0);
        QVERIFY(hs >= 0);
        std::map<std::string, int> dev;
        for (int i = 0; i < 2; ++i) {
            int id = peer.WaitSession(kPatience);
            QVERIFY(id > 0);
            dev[peer.SessionDid(id)] = id;
        }
        QCOMPARE(hlTable->Write(hs, 0, "own", 3), 3);
        QCOMPARE(ppcsTable->Write(ps, 0, "sdk", 3), 3);
        std::uint8_t buf[3];
        QCOMPARE(peer.Read(dev[hlDid], 0, buf, 3, kPatience), 3);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 3), QByteArray("own"));
        QCOMPARE(peer.Read(dev[ppcsDid], 0, buf, 3, kPatience), 3);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 3), QByteArray("sdk"));

        // The SDK's break reaches a pending own-engine connect too. (The
        // SDK connect's own time-out is longer than any wait here.)
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", QByteArray::number(qint64(kPatience.count())));
        auto pendingHl = std::async(std::launch::async, [&] {
            return hlTable->ConnectByServer("TEST-00000999-ABCDE", 126, 0, m_init.c_str());
        });
        auto pendingPpcs = std::async(std::launch::async, [&] {
            return ppcsTable->ConnectByServer("QZPC-000999-ABCDE", 126, 0, m_init.c_str());
        });
        // Both wait in the engine.
        QVERIFY(testsupport::WaitFor(
            [&] { return EngineSessionOf("TEST-00000999-ABCDE") && EngineSessionOf("QZPC-000999-ABCDE"); }));
        QCOMPARE(ppcsTable->Connect_Break(), 0);
        QCOMPARE(pendingHl.get(), -19);
        QCOMPARE(pendingPpcs.get(), -19);

        // Ending the SDK side closes its sessions only.
        QCOMPARE(ppcsTable->DeInitialize(), 0);
        QCOMPARE(hlTable->Write(hs, 0, "still", 5), 5);
        std::uint8_t more[5];
        QCOMPARE(peer.Read(dev[hlDid], 0, more, 5, kPatience), 5);
        QVERIFY(testsupport::WaitFor([&] { return peer.ClosedByPeer(dev[ppcsDid]); }));
        QCOMPARE(hlTable->ForceClose(hs), 0);
    }

    // Both start orders, and either table going first: the second Initialize
    // shares the engine (0, never -2), sessions of both families carry data,
    // the first DeInitialize leaves the other table's sessions running (the
    // SDK side's also leaves a pending own-engine connect alone while its own
    // pending connect ends), and the last one stops the engine.
    void startAndStopOrders_data()
    {
        QTest::addColumn<bool>("ppcsStarts");
        QTest::addColumn<bool>("ppcsStops");
        QTest::addColumn<int>("number");
        QTest::newRow("SDK first, SDK ends first") << true << true << 51;
        QTest::newRow("SDK first, own engine ends first") << true << false << 52;
        QTest::newRow("own engine first, SDK ends first") << false << true << 53;
        QTest::newRow("own engine first, own engine ends first") << false << false << 54;
    }
    void startAndStopOrders()
    {
        QFETCH(bool, ppcsStarts);
        QFETCH(bool, ppcsStops);
        QFETCH(int, number);
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", QByteArray::number(qint64(kPatience.count())));
        const p2pIfaceVtable_V4& own = hlIfaceVtable;
        const p2pIfaceVtable_V4& sdk = ppcsIfaceVtable;
        const p2pIfaceVtable_V4& first = ppcsStarts ? sdk : own;
        const p2pIfaceVtable_V4& second = ppcsStarts ? own : sdk;
        QCOMPARE(first.Initialize(), 0);
        QCOMPARE(second.Initialize(), 0);
        QCOMPARE(second.Initialize(), 0);  // repeats stay free
        QCOMPARE(hl::HlEngineHolds(), 2);

        const std::string hlDid = "TEST-000000" + std::to_string(number) + "-ABCDE";
        const std::string ppcsDid = "QZPC-0000" + std::to_string(number) + "-ABCDE";
        QCOMPARE(SelectP2PInterface(hlDid.c_str()), &own);
        QCOMPARE(SelectP2PInterface(ppcsDid.c_str()), &sdk);
        hl::HlDevicePeer::Options opt;
        opt.cameras.push_back({hlDid, m_init});
        opt.cameras.push_back({ppcsDid, m_init});
        hl::HlDevicePeer peer(opt);
        QVERIFY(peer.Listening());
        const int hs = own.ConnectByServer(hlDid.c_str(), 126, 0, m_init.c_str());
        QVERIFY2(hs >= 0, P2PResultName(hs));
        const int ps = sdk.ConnectByServer(ppcsDid.c_str(), 126, 0, m_init.c_str());
        QVERIFY2(ps >= 0, P2PResultName(ps));
        std::map<std::string, int> dev;
        for (int i = 0; i < 2; ++i) {
            const int id = peer.WaitSession(kPatience);
            QVERIFY(id > 0);
            dev[peer.SessionDid(id)] = id;
        }
        QVERIFY(Carries(own, hs, peer, dev[hlDid], "own engine"));
        QVERIFY(Carries(sdk, ps, peer, dev[ppcsDid], "SDK"));

        if (ppcsStops) {
            // A connect of each table waits for a camera that is not there.
            const std::string hlAway = "TEST-000009" + std::to_string(number) + "-ABCDE";
            const std::string ppcsAway = "QZPC-0009" + std::to_string(number) + "-ABCDE";
            auto pendingOwn = std::async(std::launch::async,
                                         [&] { return own.ConnectByServer(hlAway.c_str(), 126, 0, m_init.c_str()); });
            auto pendingSdk = std::async(std::launch::async,
                                         [&] { return sdk.ConnectByServer(ppcsAway.c_str(), 126, 0, m_init.c_str()); });
            QVERIFY(testsupport::WaitFor([&] { return EngineSessionOf(hlAway) && EngineSessionOf(ppcsAway); }));

            QCOMPARE(sdk.DeInitialize(), 0);
            QCOMPARE(hl::HlEngineHolds(), 1);
            QCOMPARE(pendingSdk.get(), int(P2P_USER_CONNECT_BREAK));  // ended at once, not at its time-out
            QVERIFY(testsupport::WaitFor([&] { return peer.ClosedByPeer(dev[ppcsDid]); }));
            // The own engine's connect still waits, and its session still carries data.
            QCOMPARE(pendingOwn.wait_for(300ms), std::future_status::timeout);
            QVERIFY(EngineSessionOf(hlAway) > 0);
            QVERIFY(Carries(own, hs, peer, dev[hlDid], "after the SDK side ended"));
            QCOMPARE(own.Connect_Break(), 0);
            QCOMPARE(pendingOwn.get(), int(P2P_USER_CONNECT_BREAK));
            QCOMPARE(sdk.DeInitialize(), 0);  // once only
            QCOMPARE(hl::HlEngineHolds(), 1);

            QCOMPARE(own.DeInitialize(), 0);  // the last holder
            QVERIFY(testsupport::WaitFor([&] { return peer.ClosedByPeer(dev[hlDid]); }));
        } else {
            // The camera object closes its sessions before its table ends.
            QCOMPARE(own.ForceClose(hs), 0);
            QCOMPARE(own.DeInitialize(), 0);
            QCOMPARE(own.DeInitialize(), 0);  // once only
            QCOMPARE(hl::HlEngineHolds(), 1);
            QVERIFY(Carries(sdk, ps, peer, dev[ppcsDid], "after the own engine's table ended"));

            QCOMPARE(sdk.DeInitialize(), 0);  // the last holder
            QVERIFY(testsupport::WaitFor([&] { return peer.ClosedByPeer(dev[ppcsDid]); }));
        }
        // The engine is stopped: a connect is refused at once.
        QCOMPARE(hl::HlEngineHolds(), 0);
        QCOMPARE(hl::HlEnginePort(), -1);
        QCOMPARE(own.ConnectByServer(hlDid.c_str(), 126, 0, m_init.c_str()), int(P2P_NOT_INITIALIZED));
        QCOMPARE(sdk.ConnectByServer(ppcsDid.c_str(), 126, 0, m_init.c_str()), int(P2P_NOT_INITIALIZED));
        peer.Close(dev[hlDid]);
        peer.Close(dev[ppcsDid]);
    }

    // The tables take their holds once each, also when many threads
    // initialise them at once, and let go of them once each. The own-engine
    // table answers every call with 0; the SDK table may answer -2 while
    // another thread's first initialisation is still running (the SDK
    // refuses a second one), and never anything else.
    void concurrentInitialiseHoldsOncePerTable()
    {
        std::vector<std::thread> threads;
        std::atomic<int> ownFailures{0}, sdkOther{0};
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                for (int k = 0; k < 20; ++k) {
                    if (i % 2) {
                        if (hlIfaceVtable.Initialize() != 0)
                            ++ownFailures;
                    } else if (int rc = ppcsIfaceVtable.Initialize(); rc != 0 && rc != P2P_ALREADY_INITIALIZED) {
                        ++sdkOther;
                    }
                }
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(ownFailures.load(), 0);
        QCOMPARE(sdkOther.load(), 0);
        QCOMPARE(hl::HlEngineHolds(), 2);
        threads.clear();
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] { (i % 2 ? hlIfaceVtable : ppcsIfaceVtable).DeInitialize(); });
        for (auto& t : threads)
            t.join();
        QCOMPARE(hl::HlEngineHolds(), 0);
        QCOMPARE(hl::HlEnginePort(), -1);
    }

    // The count itself: a bad init string is refused whether or not the
    // engine runs; an engine started directly is shared and left running;
    // a table that holds nothing lets go of nothing.
    void engineHolds()
    {
        QCOMPARE(hl::HlAcquireEngine(nullptr), int(P2P_INVALID_INIT_STRING));
        QCOMPARE(hl::HlAcquireEngine(m_init.substr(0, 59).c_str()), int(P2P_INVALID_INIT_STRING));
        QCOMPARE(hl::HlReleaseEngine(), int(P2P_NOT_INITIALIZED));
        QCOMPARE(hl::HlAcquireEngine(m_init.c_str()), 0);
        const int port = hl::HlEnginePort();
        QVERIFY(port > 0);
        QCOMPARE(hl::HlAcquireEngine(("DAX-" + m_init.substr(4)).c_str()), int(P2P_INVALID_INIT_STRING));
        QCOMPARE(hl::HlAcquireEngine(m_init.c_str()), 0);
        QCOMPARE(hl::HlEngineHolds(), 2);
        QCOMPARE(hl::HlReleaseEngine(), 0);
        QCOMPARE(hl::HlEnginePort(), port);  // still the same engine
        QCOMPARE(hl::HlReleaseEngine(), 0);
        QCOMPARE(hl::HlEnginePort(), -1);
        QCOMPARE(hl::HlReleaseEngine(), int(P2P_NOT_INITIALIZED));

        // The own-engine table never held: its DeInitialize leaves the SDK's hold.
        QCOMPARE(ppcsIfaceVtable.Initialize(), 0);
        hlIfaceVtable.DeInitialize();
        QCOMPARE(hl::HlEngineHolds(), 1);
        QVERIFY(hl::HlEnginePort() > 0);
        QCOMPARE(ppcsIfaceVtable.DeInitialize(), 0);

        QCOMPARE(hl::HlInitialize(m_init.c_str()), 0);
        QCOMPARE(hlIfaceVtable.Initialize(), 0);
        QCOMPARE(ppcsIfaceVtable.Initialize(), 0);
        QCOMPARE(hlIfaceVtable.DeInitialize(), 0);
        QCOMPARE(ppcsIfaceVtable.DeInitialize(), 0);
        QVERIFY(hl::HlEnginePort() > 0);  // whoever started it directly stops it
        QCOMPARE(hl::HlDeInitialize(), 0);
    }
};

QTEST_GUILESS_MAIN(SharedEngineTest)
#include "test_p2p_shared_engine.moc"
