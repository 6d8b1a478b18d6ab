// The SDK half of the P2P function table and the choice between the tables:
// selection by device ID, the built-in init-string table, the result-code
// names, and the SDK table's slots against a simulated camera reached through
// the PPCS function set, on a veth LAN inside the test's own namespace.
#include "p2p/P2PIface.h"

#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlResult.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTest>

#include <set>

using namespace std::chrono_literals;

namespace {

// Builds an init string that permits the given prefixes. The simulated camera and the connecting
// side are both given the string made here, so the two agree on their settings.
std::string InitFor(const std::string& prefixes)
{
    hl::InitStringContent content;
    content.das = 3150;
    content.prefixes = prefixes;
    return hl::GenerateInitString(content);
}

}  // namespace

// The tests share process-wide state: the SDK's initialisation behind T and the ORVALIS_*
// environment variables. Qt Test runs the slots in declaration order, and some depend on it:
// tableSlots expects nothing to be initialised yet, and initialiseOnceRetriesFailure must make the
// first Initialize call. Put a new test that initialises T after those two.
class P2PPpcsIfaceTest : public QObject {
    Q_OBJECT

    const p2pIfaceVtable_V4& T = ppcsIfaceVtable;
    // QZPC has no row in the built-in prefix table (see lookup_data), so IDs with this prefix
    // depend on the string passed in or set through the environment.
    std::string m_init = InitFor("QZPC");

private slots:
    void initTestCase()
    {
        // Must come before AddVethLan, so that the interface is not created outside the private
        // namespace. A skip in initTestCase skips the remaining test functions too.
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY(testsupport::AddVethLan("piv", "10.82.0.1/24"));
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
    }
    void cleanupTestCase()
    {
        // Runs even when initTestCase skipped or a test failed. hlIfaceVtable is not initialised
        // by any test here, so its DeInitialize is called without a matching Initialize.
        T.DeInitialize();
        hlIfaceVtable.DeInitialize();
    }

    void selection_data()
    {
        QTest::addColumn<QByteArray>("did");
        // ownEngine is the expected table; digitLog tells whether the choice is expected to log
        // the digit-count line. A family prefix picks the own engine without that line, while an
        // ID with exactly eight digits picks it with the line.
        QTest::addColumn<bool>("ownEngine");
        QTest::addColumn<bool>("digitLog");
        QTest::newRow("JWTK family") << QByteArray("JWTK-000001-ABCDE") << true << false;
        QTest::newRow("JWGG family, no digits") << QByteArray("JWGGXYZ") << true << false;
        QTest::newRow("TEGG family") << QByteArray("TEGG1") << true << false;
        QTest::newRow("TEST alone") << QByteArray("TEST") << true << false;
        QTest::newRow("eight digits between letters") << QByteArray("ABCD12345678EFG") << true << true;
        // The digits are counted over the whole ID and need not be adjacent: 1 to 8 alternate with
        // letters here and still count as eight.
        QTest::newRow("eight digits scattered") << QByteArray("1A2B3C4D5E6F7G8H") << true << true;
        QTest::newRow("seven digits") << QByteArray("ABCD1234567EFG") << false << false;
        QTest::newRow("nine digits") << QByteArray("ABCD123456789EFG") << false << false;
        // Six digits and no listed family, so the SDK table is chosen. JWTK-000001-ABCDE also has
        // six digits, but its prefix decides.
        QTest::newRow("PPCS form, six digits") << QByteArray("QZPC-000123-ABCDE") << false << false;
        QTest::newRow("empty") << QByteArray("") << false << false;
        QTest::newRow("shorter than a family") << QByteArray("JWT") << false << false;
        QTest::newRow("family in lower case") << QByteArray("jwtk-000001") << false << false;
    }
    void selection()
    {
        QFETCH(QByteArray, did);
        QFETCH(bool, ownEngine);
        QFETCH(bool, digitLog);
        // Has to exist before SelectP2PInterface runs, as the line is logged during that call.
        testsupport::LogCapture log;
        const p2pIfaceVtable_V4* table = SelectP2PInterface(did.constData());
        QCOMPARE(table, ownEngine ? &hlIfaceVtable : &ppcsIfaceVtable);
        // The template names %1 twice, and one arg() call fills both places with the ID.
        const QString line = QString("[P2PApi: '%1'] P2P PPJW getNumberCount did:%1 p2pIfaceVtable_V4").arg(did);
        // Compares in both directions: the line must be there for eight-digit IDs and absent for
        // the others, family matches included.
        QCOMPARE(log.Lines().contains("300: " + line), digitLog);
    }

    void selectionOfNull() { QCOMPARE(SelectP2PInterface(nullptr), &ppcsIfaceVtable); }

    // Every row: a 3- or 4-letter upper-case prefix in a zero-filled field;
    // the SDK and own-engine rows hold init strings that parse and serve the
    // row's prefix; JWHW holds an address with a port.
    void initStringTable()
    {
        const PrefixInitStringRow* rows = PrefixInitStringTable();
        std::set<std::string> seen;
        for (int i = 0; i < kPrefixInitStringRows; ++i) {
            const PrefixInitStringRow& row = rows[i];
            const std::size_t n = strnlen(row.prefix, sizeof row.prefix);
            QVERIFY2(n == 3 || n == 4, row.prefix);
            for (std::size_t k = 0; k < n; ++k)
                QVERIFY(row.prefix[k] >= 'A' && row.prefix[k] <= 'Z');
            for (std::size_t k = n; k < sizeof row.prefix; ++k)
                QCOMPARE(int(row.prefix[k]), 0);
            // insert() reports false for a prefix already seen, so a duplicate row fails here with
            // its prefix as the message.
            QVERIFY2(seen.insert(row.prefix).second, row.prefix);
            QVERIFY(row.initString != nullptr);
            // This row's string is an address, which would not do for the parser checks below,
            // hence the continue.
            if (std::string(row.prefix) == "JWHW") {
                QVERIFY(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+:\\d+$").match(row.initString).hasMatch());
                continue;
            }
            hl::InitConfig cfg;
            QVERIFY2(hl::ParseInitString(row.initString, cfg) == 0, row.prefix);
            // A 4-letter row must permit its own prefix. A 3-letter row stands for several
            // 4-letter prefixes, such as VST for VSTA, so its string has to carry "all" instead.
            if (n == 4)
                QVERIFY2(hl::PrefixPermitted(row.prefix, cfg.prefixes), row.prefix);
            else
                QCOMPARE(QByteArray(cfg.prefixes.c_str()), QByteArray("all"));
        }
        hl::InitConfig cfg;
        QCOMPARE(hl::ParseInitString(PpcsBuiltInInitString(), cfg), 0);
        // The own-engine rows hold the string the own-engine table starts with.
        QCOMPARE(QByteArray(LookupInitStringByPrefix("JWTK-000001")), QByteArray(HlBuiltInInitString()));
    }

    void lookup_data()
    {
        QTest::addColumn<QByteArray>("did");
        QTest::addColumn<QByteArray>("rowPrefix");  // empty: the default string
        QTest::newRow("4-letter row") << QByteArray("ABCD-000001-XYZ") << QByteArray("ABCD");
        // The 3-letter row wins: VSTA-123456-ZZ must yield the string of VST.
        QTest::newRow("3-letter row before a 4-letter one") << QByteArray("VSTA-123456-ZZ") << QByteArray("VST");
        QTest::newRow("3-letter row, longer prefix") << QByteArray("PPCQ-1") << QByteArray("PPC");
        QTest::newRow("own engine") << QByteArray("TEGG12345678") << QByteArray("TEGG");
        QTest::newRow("fixed address") << QByteArray("JWHW-000001") << QByteArray("JWHW");
        QTest::newRow("unknown prefix") << QByteArray("QZPC-000123-ABCDE") << QByteArray();
        QTest::newRow("shorter than any prefix") << QByteArray("AB") << QByteArray();
        QTest::newRow("empty") << QByteArray("") << QByteArray();
    }
    void lookup()
    {
        QFETCH(QByteArray, did);
        QFETCH(QByteArray, rowPrefix);
        const char* expected = PpcsBuiltInInitString();
        // An empty rowPrefix keeps the loop from running, which leaves the default string as the
        // expected one.
        for (int i = 0; i < kPrefixInitStringRows && !rowPrefix.isEmpty(); ++i)
            if (rowPrefix == PrefixInitStringTable()[i].prefix)
                expected = PrefixInitStringTable()[i].initString;
        QCOMPARE(LookupInitStringByPrefix(did.constData()), expected);
        // Guards the test data: if no row matched rowPrefix, expected would still be the default
        // and the comparison above could pass for the wrong reason.
        if (!rowPrefix.isEmpty())
            QVERIFY(expected != PpcsBuiltInInitString());
    }

    void lookupDefaultFollowsEnvironment()
    {
        QCOMPARE(LookupInitStringByPrefix(nullptr), PpcsBuiltInInitString());
        // The variable is set after earlier lookups have already run, so this also shows that the
        // default is not fixed by the first lookup. It is removed again because the environment is
        // shared with the later tests.
        qputenv("ORVALIS_PPCS_INIT_STRING", m_init.c_str());
        QCOMPARE(QByteArray(LookupInitStringByPrefix("QZPC-1")), QByteArray(m_init.c_str()));
        qunsetenv("ORVALIS_PPCS_INIT_STRING");
    }

    // Names and texts cover the table; they agree with the engine's numbering.
    void resultNames_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("0") << 0 << QByteArray("P2P_SUCCESSFUL");
        // A connect returns a session handle on success, so positive values must be named as
        // success too, not only 0.
        QTest::newRow("handle") << 17 << QByteArray("P2P_SUCCESSFUL");
        QTest::newRow("-3") << int(hl::kHlTimeOut) << QByteArray("P2P_TIME_OUT");
        QTest::newRow("-8") << int(hl::kHlInvalidPrefix) << QByteArray("P2P_INVALID_PREFIX");
        QTest::newRow("-14") << int(hl::kHlSessionClosedCalled) << QByteArray("P2P_SESSION_CLOSED_CALLED");
        QTest::newRow("-15") << int(hl::kHlRemoteSiteBufferFull) << QByteArray("P2P_REMOTE_BUFFER_FULL");
        QTest::newRow("-19") << int(hl::kHlUserConnectBreak) << QByteArray("P2P_USER_CONNECT_BREAK");
        QTest::newRow("-102") << int(hl::kHlQueueFull) << QByteArray("P2P_QUEUE_FULL");
        QTest::newRow("-120") << int(hl::kHlSessionSocketFailed) << QByteArray("P2P_SESSION_SOCKET_FAILED");
        // -7, -9 and -16 are gaps in the numbering; they must fall back to the unknown name rather
        // than borrow a neighbour's.
        QTest::newRow("-7 not named") << -7 << QByteArray("P2P_UNKNOWN");
        QTest::newRow("-9 not named") << -9 << QByteArray("P2P_UNKNOWN");
        QTest::newRow("-16 not named") << -16 << QByteArray("P2P_UNKNOWN");
        QTest::newRow("far off") << -100000 << QByteArray("P2P_UNKNOWN");
    }
    void resultNames()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, name);
        QCOMPARE(QByteArray(P2PResultName(code)), name);
        // Holds for the unnamed codes as well: they still get a non-empty text.
        QVERIFY(*P2PResultText(code) != 0);
    }

    void resultTextsDistinct()
    {
        const int codes[] = {-1,  -2,  -3,  -4,  -5,   -6,   -8,   -10,  -11,  -12,  -13,  -14, -15,
                             -17, -18, -19, -20, -100, -101, -102, -104, -105, -118, -119, -120};
        std::set<std::string> names, texts;
        for (int c : codes) {
            QVERIFY(names.insert(P2PResultName(c)).second);
            QVERIFY(texts.insert(P2PResultText(c)).second);
            // Needed besides the set: a single code falling back to P2P_UNKNOWN would still be a
            // distinct name and pass the insert check.
            QVERIFY(std::string(P2PResultName(c)) != "P2P_UNKNOWN");
        }
    }

    void sessionModeByTable()
    {
        P2PSessionInfo info{};
        QVERIFY(sizeof info >= 96);
        // The two tables keep the mode at different offsets of the same buffer, 81 for the SDK and
        // 93 for the own engine. Different values at the two places expose a mix-up.
        info.bytes[81] = 1;
        info.bytes[93] = 3;
        QCOMPARE(P2PSessionMode(ppcsIfaceVtable, info), 1);
        QCOMPARE(P2PSessionMode(hlIfaceVtable, info), 3);
    }

    void tableSlots()
    {
        QCOMPARE(T.ifaceKind, std::uint64_t(1));
        // This slot is empty in the SDK table, so code that works with either table must test it
        // before calling.
        QVERIFY(T.ConnectWithPayload == nullptr);
        QCOMPARE(T.GetAPIVersion(), PPCS_GetAPIVersion());
        QCOMPARE(T.Listen_Break(), 0);
        QCOMPARE(int(T.CheckConnectMode(4242)), 0);  // nothing initialised, no session
    }

    // A failing first Initialize leaves the flag clear and is retried; once it
    // succeeded the SDK is not called again (it would answer -2).
    void initialiseOnceRetriesFailure()
    {
        qputenv("ORVALIS_PPCS_INIT_STRING", "DAS-NOT-A-STRING");
        // The malformed string gives -5 only if no earlier call succeeded; after a success,
        // Initialize returns 0 without looking at the string.
        QCOMPARE(T.Initialize(), -5);
        qputenv("ORVALIS_PPCS_INIT_STRING", m_init.c_str());
        QCOMPARE(T.Initialize(), 0);
        QCOMPARE(T.Initialize(), 0);
        QCOMPARE(PPCS_Initialize(m_init.c_str()), -2);  // the SDK itself counts one initialisation
        qunsetenv("ORVALIS_PPCS_INIT_STRING");
    }

    // Connect through the table: a handle, the mode at 81, the class of
    // CheckConnectMode, both ways on channel 0, ForceClose.
    void sessionThroughTable()
    {
        // Returns 0 whether or not an earlier test has initialised the SDK, so this test can also
        // be run by itself.
        QCOMPARE(T.Initialize(), 0);
        hl::HlDevicePeer::Options opt;
        opt.cameras.push_back({"QZPC-000321-ABCDE", m_init});
        hl::HlDevicePeer peer(opt);
        QVERIFY(peer.Listening());
        const p2pIfaceVtable_V4* table = SelectP2PInterface("QZPC-000321-ABCDE");
        QCOMPARE(table, &ppcsIfaceVtable);
        // A camera that is there: its connect never times out on a busy machine.
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", QByteArray::number(qint64(testsupport::kPatience.count())));
        int s = table->ConnectByServer("QZPC-000321-ABCDE", 126, 0, m_init.c_str());
        // 0 counts as a valid handle on this side, whereas the device peer's handle below must be
        // above 0.
        QVERIFY(s >= 0);
        int dev = peer.WaitSession(testsupport::kPatience);
        QVERIFY(dev > 0);
        P2PSessionInfo info;
        // Fills the struct with a non-zero pattern, so that the mode 0 expected below must have
        // been written by Check: an untouched byte would read 0xAA, which is 170.
        std::memset(&info, 0xAA, sizeof info);
        QCOMPARE(table->Check(s, &info), 0);
        QCOMPARE(P2PSessionMode(*table, info), 0);
        QCOMPARE(int(table->CheckConnectMode(s)), 1);
        QCOMPARE(table->Write(s, 0, "ping", 4), 4);
        std::uint8_t got[4];
        QCOMPARE(peer.Read(dev, 0, got, 4, testsupport::kPatience), 4);
        QCOMPARE(peer.Write(dev, 0, hl::Bytes{'p', 'o', 'n', 'g'}), 4);
        char back[4];
        int size = 4;
        QVERIFY(testsupport::WaitFor([&] {
            // size is passed by pointer and Read may change it, so each attempt starts again from
            // the full buffer length.
            size = 4;
            return table->Read(s, 0, back, &size, 100) == 0;
        }));
        QCOMPARE(QByteArray(back, 4), QByteArray("pong"));
        QCOMPARE(table->Connect_Break(), 0);
        QCOMPARE(table->ForceClose(s), 0);
        // -14 is the code for a session closed by this side's own call, which shows that the
        // handle is still recognised as closed right after ForceClose.
        QCOMPARE(table->Write(s, 0, "x", 1), -14);
        // The close reaches the device over the network, so the test polls for it instead of
        // checking once.
        QVERIFY(testsupport::WaitFor([&] { return peer.ClosedByPeer(dev); }));
    }

    // A connect that times out asks the network detection once and logs it
    // at level 200; the result stays -3.
    void timeOutLogsNetworkDetection()
    {
        QCOMPARE(T.Initialize(), 0);
        testsupport::LogCapture log;
        // Replaces the long timeout left by sessionThroughTable, so the expected failure comes
        // quickly.
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", "300");  // nobody hosts it
        QCOMPARE(T.ConnectByServer("QZPC-000999-ABCDE", 126, 0, m_init.c_str()), -3);
        const QStringList lines = log.Lines().filter("netInfo ret:");
        QCOMPARE(lines.size(), 1);
        // The isolated namespace has no internet and no server, so those fields must be 0.
        // hostResolved may be any single digit, and the two addresses are checked only for digits
        // and dots.
        QVERIFY2(QRegularExpression("^200: \\[P2PApi: 'QZPC-000999-ABCDE'\\] P2P netInfo ret:0 internet:0 "
                                    "hostResolved:\\d serverHello:0 natType:0 lan:[0-9.]+ wlan:[0-9.]+$")
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(lines[0]));
        // Other failures do not ask.
        log.Clear();
        // m_init permits only QZPC, so the ABCD prefix is refused with -8 instead of running into
        // the timeout.
        QCOMPARE(T.ConnectByServer("ABCD-000999-ABCDE", 126, 0, m_init.c_str()), -8);
        QVERIFY(log.Lines().filter("netInfo ret:").isEmpty());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(P2PPpcsIfaceTest)
#include "test_p2p_ppcs_iface.moc"
