// A scripted camera on raw UDP, written from the message tables: it reads the
// engine's LAN connect broadcast field by field, answers with hand-built
// datagrams and checks the engine's replies byte for byte. Runs on a veth
// pair inside the test's own network namespace.
#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlNet.h"
#include "p2p/engine/HlResult.h"

#include "support/Datagrams.h"
#include "support/TestSupport.h"

#include <QTest>

#include <poll.h>
#include <sys/socket.h>

#include <future>

using namespace hl;
using namespace std::chrono_literals;

namespace {

// Waits up to timeout for one datagram; empty when none came.
Bytes Receive(int fd, std::chrono::milliseconds timeout, sockaddr_in* from = nullptr)
{
    return testsupport::ReceiveDatagram(fd, timeout, from);
}

// Receives until a datagram whose first byte is type arrives (others are skipped).
Bytes ReceiveType(int fd, std::uint8_t type, std::chrono::milliseconds timeout = testsupport::kPatience)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        Bytes d = Receive(fd, 100ms);
        if (!d.empty() && d[0] == type)
            return d;
    }
    return {};
}

QByteArray Hex(ByteView b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex(' ');
}

Bytes FromHex(const char* hex)
{
    QByteArray raw = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    return Bytes(raw.begin(), raw.end());
}

}  // namespace

class HlScriptedPeerTest : public QObject {
    Q_OBJECT

    std::string m_init;
    InitConfig m_cfg;
    int m_lan = -1;          // the camera's LAN port 65530
    int m_peer = -1;         // the camera's session socket
    sockaddr_in m_engine{};  // the engine session's address
    std::uint32_t m_aid = 0, m_nonce = 0;
    int m_session = -1;

private slots:
    void initTestCase()
    {
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY(testsupport::AddVethLan("hsv", "10.79.0.1/24"));
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
        InitStringContent content;
        content.das = 31337;
        content.prefixes = "TEST";
        content.keySuffix = "k9";
        m_init = GenerateInitString(content);
        QCOMPARE(ParseInitString(m_init, m_cfg), 0);
        m_lan = OpenUdp(65530, true, true);
        m_peer = OpenUdp(0, false, false);
        QVERIFY(m_lan >= 0 && m_peer >= 0);
        QCOMPARE(HlInitialize(m_init.c_str()), 0);
    }

    void cleanupTestCase()
    {
        HlDeInitialize();
        CloseSocket(m_lan);
        CloseSocket(m_peer);
    }

    // The LAN connect broadcast {2, ident block, nonce}; the device's hello
    // {17, aid, nonce, b, x, version}; the engine's echo {17, b, aid, nonce, version}, twice.
    void lanConnectHandshake()
    {
        auto connect = std::async(std::launch::async,
                                  [this] { return HlConnectByServer("TEST-00001234-XYZ", 1, m_init.c_str()); });
        sockaddr_in from{};
        Bytes bc;
        const auto end = std::chrono::steady_clock::now() + testsupport::kPatience;
        while (bc.empty() && std::chrono::steady_clock::now() < end) {
            bc = Receive(m_lan, 200ms, &from);
            if (!bc.empty() && bc[0] != kMsgLanConnect)
                bc.clear();
        }
        QCOMPARE(bc.size(), std::size_t(21));
        std::uint8_t block[16];
        std::memcpy(block, bc.data() + 1, 16);
        QVERIFY(AesCbcDecrypt(m_cfg.packetKey, BuiltInInitKeys().iv, block, 16));
        QCOMPARE(GetLe32(block), 31337u);  // das
        m_aid = GetLe32(block + 4);        // aid: 9 digits
        QVERIFY(m_aid >= 100000000u && m_aid <= 999999999u);
        QCOMPARE(Hex(ByteView(block + 8, 4)), QByteArray("54 45 53 54"));  // "TEST"
        QCOMPARE(GetLe32(block + 12), 1234u);                              // DID number, dashes removed
        m_nonce = GetLe32(bc.data() + 17);                                 // session nonce: 8 digits
        QVERIFY(m_nonce >= 10000000u && m_nonce <= 99999999u);
        m_engine = from;

        Bytes hello{kMsgLanHelloDev};
        PutLe32(hello, m_aid);
        PutLe32(hello, m_nonce);
        hello.push_back(0x33);  // b
        hello.push_back(0x00);
        PutLe32(hello, kHlApiVersion);
        QCOMPARE(hello.size(), std::size_t(15));
        SendTo(m_peer, hello, m_engine);

        Bytes expected{kMsgLanHelloDev, 0x33};
        PutLe32(expected, m_aid);
        PutLe32(expected, m_nonce);
        PutLe32(expected, kHlApiVersion);
        QCOMPARE(Hex(ReceiveType(m_peer, kMsgLanHelloDev)), Hex(expected));
        QCOMPARE(Hex(ReceiveType(m_peer, kMsgLanHelloDev)), Hex(expected));  // sent twice
        QVERIFY(connect.wait_for(testsupport::kPatience) == std::future_status::ready);
        m_session = connect.get();
        QVERIFY2(m_session >= 1, HlResultText(m_session));
        HlSessionInfo info{};
        QCOMPARE(HlCheck(m_session, &info), 0);
        QCOMPARE(int(info.path), 1);
        QCOMPARE(QByteArray(info.did), QByteArray("TEST-00001234-XYZ"));
    }

    void aliveOnlyFromThePeerPort()
    {
        QVERIFY(m_session >= 1);
        int stranger = OpenUdp(0, false, false);
        SendTo(stranger, FromHex("0b 0000"), m_engine);
        QVERIFY(Receive(stranger, 300ms).empty());  // no reply to the wrong port
        CloseSocket(stranger);
        while (!Receive(m_peer, 50ms).empty()) {
        }
        SendTo(m_peer, FromHex("0b 0000"), m_engine);
        QCOMPARE(Hex(ReceiveType(m_peer, kMsgAliveAck)), QByteArray("0c"));
    }

    // The first size message sets the fragment size, a second one does not;
    // both are answered with {28}.
    void sizeMessages()
    {
        QVERIFY(m_session >= 1);
        SendTo(m_peer, FromHex("1c 5802"), m_engine);  // 600
        QCOMPARE(Hex(ReceiveType(m_peer, kMsgMtu)), QByteArray("1c"));
        SendTo(m_peer, FromHex("1c 8403"), m_engine);  // 900: ignored
        QCOMPARE(Hex(ReceiveType(m_peer, kMsgMtu)), QByteArray("1c"));
        Bytes data(1500, 0x41);
        QCOMPARE(HlWrite(m_session, 1, data.data(), int(data.size())), 1500);
        Bytes first = ReceiveType(m_peer, kMsgData);
        QCOMPARE(first.size(), std::size_t(1 + 4 + 8 + 600));
        QCOMPARE(Hex(ByteView(first).first(14)), QByteArray("0d"            // data
                                                            " 00 00 01 00"  // seq 0, channel 1, mask
                                                            " 00 00"        // message id 0
                                                            " 02 60"        // 600 + 8
                                                            " 00 00 00 03"  // index 0 of 3
                                                            " 00"));        // flag: plain
    }

    // A hand-built fragment from the peer is delivered and acknowledged with
    // {13, next expected 1, kind 8, mask, message id, sequence, payload length}.
    void peerFragmentIsDeliveredAndAcknowledged()
    {
        QVERIFY(m_session >= 1);
        while (!Receive(m_peer, 50ms).empty()) {
        }
        SendTo(m_peer, FromHex("0d 0000 02 00 0000 000e 0000 0001 00 68656c6c6f"), m_engine);
        Bytes ack = ReceiveType(m_peer, kMsgData);
        while (!ack.empty() && ack[3] != kKindAck)
            ack = ReceiveType(m_peer, kMsgData);
        QCOMPARE(Hex(ack), QByteArray("0d 00 01 08 00 00 00 00 00 00 06"));
        char got[6] = {};
        int size = 5;
        QCOMPARE(HlRead(m_session, 2, got, &size, int(testsupport::kPatience.count())), 0);
        QCOMPARE(QByteArray(got), QByteArray("hello"));
    }

    // Short and garbled datagrams of every type from the peer itself: each is
    // dropped or ignored, and the session goes on working.
    void shortDatagramsFromThePeer()
    {
        QVERIFY(m_session >= 1);
        const std::uint8_t types[] = {0,  2,  5,  11, 12, 13, 15, 16, 17, 18, 19, 20, 26, 28,
                                      29, 37, 40, 46, 47, 50, 51, 72, 75, 76, 86, 99, 255};
        std::uint32_t seed = 9;
        for (std::uint8_t type : types) {
            // Data messages stay shorter than any complete record (an ack needs 11 bytes).
            int longest = type == kMsgData ? 10 : 40;
            for (int len = 1; len <= longest; ++len) {
                Bytes d(std::size_t(len), 0);
                for (auto& b : d)
                    b = std::uint8_t((seed = seed * 1103515245 + 12345) >> 16);
                d[0] = type;
                if (type == kMsgStreamError && len >= 2)
                    d[1] = 1;  // not a stream error: its second byte must be 0
                if (type == kMsgData && len >= 4)
                    d[3] = std::uint8_t(d[3] % 9);  // a fragment or an ack, cut short
                SendTo(m_peer, d, m_engine);
            }
        }
        while (!Receive(m_peer, 100ms).empty()) {
        }
        SendTo(m_peer, FromHex("0b 0000"), m_engine);
        QCOMPARE(Hex(ReceiveType(m_peer, kMsgAliveAck)), QByteArray("0c"));
        HlSessionInfo info{};
        QCOMPARE(HlCheck(m_session, &info), 0);
        QCOMPARE(int(info.path), 1);
        std::uint32_t readable = 99;
        QCOMPARE(HlCheckBuffer(m_session, 0, &readable, nullptr), 0);
    }

    // Close and stream-error messages count only from the peer; the peer's
    // close ends the session with -12.
    void closeOnlyFromThePeer()
    {
        QVERIFY(m_session >= 1);
        int stranger = OpenUdp(0, false, false);
        SendTo(stranger, FromHex("0a"), m_engine);
        SendTo(stranger, FromHex("56 00 01020304"), m_engine);
        CloseSocket(stranger);
        std::uint32_t readable = 0;
        QVERIFY(!testsupport::WaitFor([&] { return HlCheckBuffer(m_session, 0, &readable, nullptr) < 0; }, 300ms));
        Bytes ownNonce = FromHex("56 00");
        PutLe32(ownNonce, m_nonce);
        SendTo(m_peer, ownNonce, m_engine);  // its own nonce: not an error
        SendTo(m_peer, FromHex("0a"), m_engine);
        QVERIFY(testsupport::WaitFor([&] { return HlCheckBuffer(m_session, 0, &readable, nullptr) == -12; }));
    }
};

QTEST_GUILESS_MAIN(HlScriptedPeerTest)
#include "test_p2p_scripted.moc"
