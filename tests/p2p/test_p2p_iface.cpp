// The own-engine half of the P2P function table: its slots, the mode map, the
// once-per-process initialisation, the write and buffer adapters, and the
// status callback that force-closes a failed session. LAN peers on a veth pair
// inside the test's own network namespace.
#include "p2p/P2PIface.h"

#include "p2p/engine/HlApi.h"
#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlResult.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;

class P2PIfaceTest : public QObject {
    Q_OBJECT

    const p2pIfaceVtable_V4& T = hlIfaceVtable;

private slots:
    void initTestCase()
    {
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY(testsupport::AddVethLan("hiv", "10.80.0.1/24"));
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
    }
    void cleanupTestCase() { T.DeInitialize(); }

    void tableSlots()
    {
        QCOMPARE(T.ifaceKind, std::uint64_t(4));
        QCOMPARE(T.GetAPIVersion(), 20250325u);
        char buf[8] = {};
        QCOMPARE(T.NetworkDetect(buf, 0), -5);
        QCOMPARE(T.NetworkDetectByServer(buf, 0, ""), -5);
        QCOMPARE(T.QueryDID("x", buf, 8), -5);
        QCOMPARE(T.Share_Bandwidth(1), -5);
        QCOMPARE(T.Listen("x", 1, 0, 1, ""), -5);
        QCOMPARE(T.Listen_Break(), 0);
        QCOMPARE(T.LoginStatus_Check(buf), -5);
        QVERIFY(T.ConnectWithPayload != nullptr);
        QCOMPARE(int(T.CheckConnectMode(123)), 0);  // an unknown handle
    }

    void connectModeMap_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("mode");
        QTest::newRow("?") << 0x3F << 1;
        QTest::newRow("{") << 0x7B << 4;
        QTest::newRow("0x94") << 0x94 << 4;
        QTest::newRow("~") << 0x7E << 0;
        QTest::newRow("0x95") << 0x95 << 3;
        QTest::newRow("0x01") << 0x01 << 5;
        QTest::newRow("0x5F") << 0x5F << 5;
        QTest::newRow("126 as the camera sends it") << 126 << 0;
    }
    void connectModeMap()
    {
        QFETCH(int, byte);
        QFETCH(int, mode);
        QCOMPARE(MapConnectMode(std::uint8_t(byte)), mode);
    }

    void initialiseOncePerProcess()
    {
        testsupport::LogCapture log;
        QCOMPARE(T.Initialize(), 0);
        QCOMPARE(T.Initialize(), 0);  // the second call does not reach the engine
        QCOMPARE(hl::HlInitialize(HlBuiltInInitString()), int(hl::kHlAlreadyInitialized));
        QCOMPARE(log.Lines().filter("HLP2P_Initialize  result:0 result:0").size(), 1);
        QVERIFY(log.Contains("[P2PApi: 'engine'] P2P_HL HLP2P_Initialize"));
        QCOMPARE(T.DeInitialize(), 0);
        QCOMPARE(T.DeInitialize(), 0);
        QCOMPARE(hl::HlDeInitialize(), int(hl::kHlNotInitialized));  // really stopped once
        QCOMPARE(T.Initialize(), 0);
    }

    void modeYCreatesNothing()
    {
        QCOMPARE(T.Initialize(), 0);
        QCOMPARE(T.ConnectByServer("TEST00000001AAAA", 'y', 0, HlBuiltInInitString()), -5);
        QCOMPARE(T.Connect("TEST00000001AAAA", 'y', 0), -5);
        QCOMPARE(T.ConnectWithPayload("TEST00000001AAAA", 'y', 0, HlBuiltInInitString(), nullptr, nullptr), -5);
        hl::HlSessionInfo info{};
        QCOMPARE(T.Check(1, &info), -11);
    }

    // Flooding a camera that does not read: Write reports -15, never -102,
    // and Check_Buffer gives the backlog in its first out-pointer.
    void floodGivesRemoteBufferFull()
    {
        QCOMPARE(T.Initialize(), 0);
        hl::HlDevicePeer::Options opt;
        opt.cameras.push_back({"TEST00000077AAAA", HlBuiltInInitString()});
        hl::HlDevicePeer device(opt);
        int session = T.ConnectByServer("TEST00000077AAAA", 0x3F, 0, HlBuiltInInitString());
        QVERIFY2(session >= 1, hl::HlResultText(session));
        QCOMPARE(int(T.CheckConnectMode(session)), 1);  // LAN
        std::vector<char> chunk(60000, 'f');
        int full = 0;
        auto end = std::chrono::steady_clock::now() + testsupport::kPatience;
        while (full < 50 && std::chrono::steady_clock::now() < end) {
            int rc = T.Write(session, 3, chunk.data(), int(chunk.size()));
            QVERIFY(rc != hl::kHlQueueFull);
            if (rc == hl::kHlRemoteSiteBufferFull)
                ++full;
            else
                QCOMPARE(rc, int(chunk.size()));
        }
        QCOMPARE(full, 50);
        // With the queue kept full the backlog shows in the first out-pointer
        // (Check_Buffer, unlike Write, reports a full queue as -102; once the
        // camera holds more than 2 MiB unread it blocks the channel: -15).
        std::uint32_t writeSize = 0, readSize = 12345;
        QVERIFY(testsupport::WaitFor([&] {
            T.Write(session, 3, chunk.data(), int(chunk.size()));
            int rc = T.Check_Buffer(session, 3, &writeSize, &readSize);
            return (rc == hl::kHlQueueFull || rc == hl::kHlRemoteSiteBufferFull) && writeSize > 100000;
        }));
        QVERIFY(writeSize > 100000);
        QCOMPARE(readSize, 0u);
        QCOMPARE(T.ForceClose(session), 0);
    }

    // A failed connect's status notification force-closes the session.
    void statusNotificationForceCloses()
    {
        QCOMPARE(T.Initialize(), 0);
        testsupport::LogCapture log;
        int rc = T.ConnectByServer("TEST00000999AAAA", 0x3F, 0, HlBuiltInInitString());  // nobody answers
        QCOMPARE(rc, int(hl::kHlDeviceOffline));
        const QRegularExpression line("hl_connect_func clientPtr:0\\(.*\\) session:(\\d+) status:-6");
        QVERIFY(testsupport::WaitFor([&] { return !log.Lines().filter(line).isEmpty(); }));
        int handle = line.match(log.Lines().filter(line).first()).captured(1).toInt();
        QVERIFY(handle >= 1);
        hl::HlSessionInfo info{};
        QCOMPARE(T.Check(handle, &info), -11);  // no session left after the teardown
    }
};

QTEST_GUILESS_MAIN(P2PIfaceTest)
#include "test_p2p_iface.moc"
