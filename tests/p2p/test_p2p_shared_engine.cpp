// Both tables over the one engine of the process: the own-engine table
// starts the engine, the SDK table shares it; cameras of both families on one
// LAN carry data at once; the SDK's Connect_Break is process-wide and so
// also ends a pending own-engine connect; ending the SDK side leaves the
// own-engine sessions alone.
#include "p2p/P2PIface.h"

#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"

#include "support/TestSupport.h"

#include <QTest>

#include <future>
#include <thread>

using namespace std::chrono_literals;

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
    }
    void cleanupTestCase()
    {
        ppcsIfaceVtable.DeInitialize();
        hlIfaceVtable.DeInitialize();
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
            int id = peer.WaitSession(5s);
            QVERIFY(id > 0);
            dev[peer.SessionDid(id)] = id;
        }
        QCOMPARE(hlTable->Write(hs, 0, "own", 3), 3);
        QCOMPARE(ppcsTable->Write(ps, 0, "sdk", 3), 3);
        std::uint8_t buf[3];
        QCOMPARE(peer.Read(dev[hlDid], 0, buf, 3, 5s), 3);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 3), QByteArray("own"));
        QCOMPARE(peer.Read(dev[ppcsDid], 0, buf, 3, 5s), 3);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 3), QByteArray("sdk"));

        // The SDK's break reaches a pending own-engine connect too.
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", "8000");
        auto pendingHl = std::async(std::launch::async, [&] {
            return hlTable->ConnectByServer("TEST-00000999-ABCDE", 126, 0, m_init.c_str());
        });
        auto pendingPpcs = std::async(std::launch::async, [&] {
            return ppcsTable->ConnectByServer("QZPC-000999-ABCDE", 126, 0, m_init.c_str());
        });
        std::this_thread::sleep_for(200ms);  // both are waiting
        QCOMPARE(ppcsTable->Connect_Break(), 0);
        QCOMPARE(pendingHl.get(), -19);
        QCOMPARE(pendingPpcs.get(), -19);

        // Ending the SDK side closes its sessions only.
        QCOMPARE(ppcsTable->DeInitialize(), 0);
        QCOMPARE(hlTable->Write(hs, 0, "still", 5), 5);
        std::uint8_t more[5];
        QCOMPARE(peer.Read(dev[hlDid], 0, more, 5, 5s), 5);
        QVERIFY(testsupport::WaitFor([&] { return peer.ClosedByPeer(dev[ppcsDid]); }, 5s));
        QCOMPARE(hlTable->ForceClose(hs), 0);
    }
};

QTEST_GUILESS_MAIN(SharedEngineTest)
#include "test_p2p_shared_engine.moc"
