// The wake-up service client against the simulated service on loopback: the
// frames and signatures on the wire, waking through master and node, node
// reuse, state reports merged over both channels, a burst of requests, and
// hostile frames.
#include "device/wakeup/WakeupClient.h"

#include "app/Timing.h"
#include "support/TestSupport.h"
#include "tools/devpeers/WakeupPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace testsupport;
using namespace std::chrono_literals;
using devpeers::WakeupPeer;

namespace {

WakeupPeer* peer = nullptr;

QString Device(int n)
{
    return QString("TEST%1ABCDE").arg(n, 6, 10, QChar('0'));
}

}  // namespace

class WakeupTest : public QObject {
    Q_OBJECT
private slots:
    void frames_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<int>>("chunks");  // how the stream arrives
        QTest::addColumn<QList<QByteArray>>("bodies");
        QTest::addColumn<bool>("broken");
        const QByteArray two = QByteArray::fromHex("00000002") + "{}" + QByteArray::fromHex("00000003") + "abc";
        QTest::newRow("two frames in one read")
            << two << QList<int>{int(two.size())} << QList<QByteArray>{"{}", "abc"} << false;
        QTest::newRow("byte by byte") << two << QList<int>(two.size(), 1) << QList<QByteArray>{"{}", "abc"} << false;
        QTest::newRow("split inside the length")
            << two << QList<int>{2, 5, 6} << QList<QByteArray>{"{}", "abc"} << false;
        QTest::newRow("empty body") << QByteArray::fromHex("00000000") << QList<int>{4} << QList<QByteArray>{""}
                                    << false;
        QTest::newRow("truncated") << QByteArray::fromHex("0000000a") + "abc" << QList<int>{7} << QList<QByteArray>{}
                                   << false;
        QTest::newRow("negative length") << QByteArray::fromHex("ffffffff") + "x" << QList<int>{5}
                                         << QList<QByteArray>{} << true;
        QTest::newRow("oversized length")
            << QByteArray::fromHex("7fffffff") << QList<int>{4} << QList<QByteArray>{} << true;
    }
    void frames()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<int>, chunks);
        QFETCH(QList<QByteArray>, bodies);
        QFETCH(bool, broken);
        WakeFrameReader reader;
        QList<QByteArray> got;
        int at = 0;
        for (int chunk : chunks) {
            got += reader.Feed(stream.mid(at, chunk));
            at += chunk;
        }
        QCOMPARE(got, bodies);
        QCOMPARE(reader.Broken(), broken);
        // The writer's side: a length in big-endian, then the body.
        QCOMPARE(WakeFrame("abc").toHex(), QByteArray("00000003616263"));
    }

    void signatureAgreesWithOpenSsl()
    {
        const QJsonObject a = signRequest({{"event", "getDeviceInfo"}, {"did", "TEST000001ABCDE"}});
        QCOMPARE(a.value("AccessKey").toString(), QString("m7QpZr2LwYe9NsGa"));
        bool number = false;
        const int sign = a.value("sign").toString().toInt(&number);
        QVERIFY(number && sign >= 0 && sign <= 9998);
        QVERIFY(qAbs(a.value("timestamp").toString().toLongLong() - QDateTime::currentSecsSinceEpoch()) <= 5);

        // The signed text: keys in ascending order, each followed by its value.
        const QByteArray text = "AccessKey" + a.value("AccessKey").toString().toUtf8() + "did" + "TEST000001ABCDE" +
                                "event" + "getDeviceInfo" + "sign" + a.value("sign").toString().toUtf8() + "timestamp" +
                                a.value("timestamp").toString().toUtf8();
        QByteArray mac;
        QCOMPARE(RunCommand("openssl", {"dgst", "-sha1", "-hmac", "Rk8TqzLm2VbWx0Hd", "-binary"}, &mac, text), 0);
        QCOMPARE(a.value("signature").toString(), QString::fromLatin1(mac.toBase64()));

        // Every request gets a fresh signature; "signature" itself is not covered.
        QJsonObject b = a;
        b["signature"] = "anything";
        QCOMPARE(WakeSignature(b), a.value("signature").toString());
        QSet<QString> signatures;
        for (int i = 0; i < 20; ++i)
            signatures.insert(signRequest({{"event", "register"}}).value("signature").toString());
        QVERIFY(signatures.size() > 1);
    }

    void burstWakesEveryDevice()
    {
        // Twenty cameras woken at once, as at sign-in, while the master
        // connection is still being made: each one's request gets through.
        for (int n = 0; n < 20; ++n)
            peer->AddDevice(Device(n), WakeupPeer::kWifi);
        for (int n = 0; n < 20; ++n)
            DeviceWakeUpServer::instance()->wakeUp(Device(n));
        QVERIFY(WaitFor([] {
            for (int n = 0; n < 20; ++n)
                if (peer->Count(WakeupPeer::kWifi, true, "toDevice", Device(n)) == 0)
                    return false;
            return true;
        }));
        for (int n = 0; n < 20; ++n) {
            QCOMPARE(peer->Count(WakeupPeer::kWifi, false, "getDeviceInfo", Device(n)), 1);
            QVERIFY(peer->Count(WakeupPeer::kMobile, false, "getDeviceInfo", Device(n)) >= 1);
            QCOMPARE(peer->Count(WakeupPeer::kMobile, true, "toDevice", Device(n)), 0);  // unknown there
        }
        QCOMPARE(peer->BadSignatures(), 0);

        // The node connection registered first, in a frame of its own.
        const QList<WakeupPeer::Received> log = peer->Log();
        int firstRegister = -1, firstWake = -1;
        for (int i = 0; i < log.size(); ++i) {
            if (!log[i].node || log[i].channel != WakeupPeer::kWifi)
                continue;
            const QString event = log[i].request.value("event").toString();
            if (event == "register" && firstRegister < 0)
                firstRegister = i;
            if (event == "toDevice" && firstWake < 0)
                firstWake = i;
        }
        QVERIFY(firstRegister >= 0 && firstRegister < firstWake);
        QCOMPARE(peer->Count(WakeupPeer::kWifi, true, "register"), 1);
    }

    void knownNodeIsWokenAtOnceAndAgain()
    {
        const QString id = Device(0);  // its node is known from the burst
        const int before = peer->Count(WakeupPeer::kWifi, true, "toDevice", id);
        const int infoBefore = peer->Count(WakeupPeer::kWifi, false, "getDeviceInfo", id);
        DeviceWakeUpServer::instance()->wakeUp(id);
        // At once to the known node, and once more on the master's answer.
        QVERIFY(WaitFor([&] { return peer->Count(WakeupPeer::kWifi, true, "toDevice", id) == before + 2; }));
        QCOMPARE(peer->Count(WakeupPeer::kWifi, false, "getDeviceInfo", id), infoBefore + 1);
    }

    void unknownDeviceStaysPendingUntilKnown()
    {
        const QString id = Device(77);
        DeviceWakeUpServer::instance()->wakeUp(id);
        QVERIFY(WaitFor([&] { return peer->Count(WakeupPeer::kWifi, false, "getDeviceInfo", id) == 1; }));
        // ret 0 on both channels: nothing reaches a node.
        QVERIFY(!WaitFor([&] { return peer->Count(WakeupPeer::kWifi, true, "toDevice", id) > 0; }, 300ms));
        peer->AddDevice(id, WakeupPeer::kMobile);
        DeviceWakeUpServer::instance()->wakeUp(id);
        QVERIFY(WaitFor([&] { return peer->Count(WakeupPeer::kMobile, true, "toDevice", id) == 1; }));
        QCOMPARE(peer->Count(WakeupPeer::kWifi, true, "toDevice", id), 0);
    }

    void statesMergeOverBothChannels()
    {
        const QString id = Device(5);
        peer->AddDevice(id, WakeupPeer::kMobile);
        QList<DeviceWakeupState> seen;
        const int token = DeviceWakeUpServer::instance()->Subscribe(
            id, [&](const QString& device, DeviceWakeupState state) {
                QCOMPARE(device, id);
                seen << state;
            });
        // Waking makes the nodes report "online" (3) on both channels.
        DeviceWakeUpServer::instance()->wakeUp(id);
        QVERIFY(WaitFor([&] { return seen.contains(kWakeOnline); }));
        QCOMPARE(seen.count(kWakeOnline), 1);  // the second channel's equal report changes nothing

        // A higher state counts from any channel; the Wi-Fi node now set it.
        peer->Push(WakeupPeer::kWifi, id, "AOV");
        QVERIFY(WaitFor([&] { return seen.last() == kWakeAov; }));
        // A lower state from the other channel is ignored...
        peer->Push(WakeupPeer::kMobile, id, "sleep");
        QVERIFY(!WaitFor([&] { return seen.last() != kWakeAov; }, 300ms));
        // ...while the setting channel's own report always counts.
        peer->Push(WakeupPeer::kWifi, id, "sleep");
        QVERIFY(WaitFor([&] { return seen.last() == kWakeSleep; }));
        QCOMPARE(seen, (QList<DeviceWakeupState>{kWakeOnline, kWakeAov, kWakeSleep}));
        QCOMPARE(DeviceWakeUpServer::instance()->CurrentState(id).value(), kWakeSleep);
        DeviceWakeUpServer::instance()->Unsubscribe(token);
        peer->Push(WakeupPeer::kWifi, id, "power_off");
        const int count = int(seen.size());
        QVERIFY(!WaitFor([&] { return seen.size() > count; }, 300ms));
    }

    // Bodies waiting for the connection are bounded: past the bound the
    // oldest go (each one logged), the rest arrive in order.
    void waitingBodiesAreBounded()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        SocketServer client("127.0.0.1", server.serverPort(), DeviceWakeUpServer::kTimeoutSec);
        constexpr int kSent = SocketServer::kMaxPendingBodies + 44;
        for (int i = 0; i < kSent - SocketServer::kMaxPendingBodies; ++i)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QString("wake-up request dropped.*body%1\\b").arg(i)));
        for (int i = 0; i < kSent; ++i)
            client.sendData("body" + QByteArray::number(i));  // all while the connection is being made
        QCOMPARE(client.PendingBodies(), SocketServer::kMaxPendingBodies);
        QVERIFY(WaitFor([&] { return server.hasPendingConnections(); }));
        QTcpSocket* peerSocket = server.nextPendingConnection();
        WakeFrameReader reader;
        QList<QByteArray> bodies;
        QVERIFY(WaitFor([&] {
            bodies += reader.Feed(peerSocket->readAll());
            return bodies.size() >= SocketServer::kMaxPendingBodies;
        }));
        QCOMPARE(bodies.size(), SocketServer::kMaxPendingBodies);
        for (int i = 0; i < bodies.size(); ++i)
            QCOMPARE(bodies[i], "body" + QByteArray::number(kSent - SocketServer::kMaxPendingBodies + i));
        QCOMPARE(client.PendingBodies(), 0);
    }

    // A connection the server never completes (its accept queue is full, so
    // the handshake gets no answer) is given up after the time-out; what
    // waited for it is dropped, and the next body connects anew.
    void connectTimesOut()
    {
        QTcpServer server;
        server.setListenBacklogSize(0);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        server.pauseAccepting();
        QTcpSocket filler;  // takes the one place of the accept queue
        filler.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(filler.waitForConnected(int(kPatience.count())));

        // Its own connect time-out, the shortest there is; every other
        // connection of this test keeps the client's (on a busy machine a
        // connect may take a while).
        constexpr int kTimeoutSec = 1;
        SocketServer client("127.0.0.1", server.serverPort(), kTimeoutSec);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Connecting to server .* timed out"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("wake-up requests dropped: 1 .connect timed out"));
        QElapsedTimer clock;
        clock.start();
        client.sendData("early");
        QCOMPARE(client.PendingBodies(), 1);
        QVERIFY(WaitFor([&] { return client.PendingBodies() == 0; }));
        const qint64 limit = ScaledMs(std::chrono::seconds(kTimeoutSec)).count();
        QVERIFY2(clock.elapsed() >= limit * 9 / 10, QByteArray::number(clock.elapsed()));  // coarse timer

        server.resumeAccepting();
        QVERIFY(WaitFor([&] { return server.hasPendingConnections(); }));
        delete server.nextPendingConnection();  // the filler's
        client.sendData("late");
        QVERIFY(WaitFor([&] { return server.hasPendingConnections(); }));
        QTcpSocket* peerSocket = server.nextPendingConnection();
        WakeFrameReader reader;
        QList<QByteArray> bodies;
        QVERIFY(WaitFor([&] {
            bodies += reader.Feed(peerSocket->readAll());
            return !bodies.isEmpty();
        }));
        QTest::qWait(100);
        bodies += reader.Feed(peerSocket->readAll());
        QCOMPARE(bodies, QList<QByteArray>{"late"});
    }

    void hostileMasterRepliesCloseTheConnectionOnly()
    {
        const QString id = Device(9);
        peer->AddDevice(id, WakeupPeer::kWifi);
        for (const QByteArray& raw :
             {QByteArray::fromHex("7fffffff"), QByteArray::fromHex("0000000a") + "not json!!", WakeFrame("[1,2,3]"),
              WakeFrame("{\"event\":\"getDeviceInfo\",\"ret\":\"1\"}"),
              WakeFrame("{\"event\":\"getDeviceInfo\",\"ret\":1,\"did\":\"X\",\"node_port\":99999}")}) {
            peer->SetNextMasterReply(raw);
            const int infos = peer->Count(WakeupPeer::kWifi, false, "getDeviceInfo", id);
            DeviceWakeUpServer::instance()->wakeUp(id);
            QVERIFY(WaitFor([&] { return peer->Count(WakeupPeer::kWifi, false, "getDeviceInfo", id) > infos; }));
        }
        // The client still works: the next request is answered and the device woken.
        const int wakes = peer->Count(WakeupPeer::kWifi, true, "toDevice", id);
        DeviceWakeUpServer::instance()->wakeUp(id);
        QVERIFY(WaitFor([&] { return peer->Count(WakeupPeer::kWifi, true, "toDevice", id) > wakes; }));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The service on loopback, at the client's fixed ports (the test has a
    // network namespace of its own).
    qputenv("ORVALIS_WAKEUP_HOST", "127.0.0.1");
    WakeupPeer service;
    peer = &service;
    if (!service.Start(QHostAddress::LocalHost, DeviceWakeUpServer::kWifiPort, DeviceWakeUpServer::kMobilePort)) {
        qCritical("the simulated wake-up service can't listen");
        return 1;
    }
    WakeupTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_wakeup.moc"
