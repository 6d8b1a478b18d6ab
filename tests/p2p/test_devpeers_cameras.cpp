// The simulated cameras of the development peers: the engine finds and
// connects them over loopback with the init strings the simulated cloud hands
// out, and the devpeers program lists them on its start line.
#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/CloudPeer.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <set>

using namespace std::chrono_literals;

namespace {

// The init string the cloud serves for a device ID, as the program asks for it.
QString FetchInitString(const QString& base, const QString& did)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(base + "/getInitstring"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply =
        nam.post(request, QJsonDocument(QJsonObject{{"uid", QJsonArray{did}}}).toJson(QJsonDocument::Compact));
    testsupport::WaitFor([reply] { return reply->isFinished(); }, 10s);
    const QJsonArray answer = QJsonDocument::fromJson(reply->readAll()).array();
    reply->deleteLater();
    return answer.isEmpty() ? QString() : answer.first().toString();
}

} // namespace

class TestDevpeersCameras : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QByteArray links;
        QCOMPARE(testsupport::RunCommand("ip", {"-o", "link"}, &links), 0);
        if (links.count('\n') != 1)
            QSKIP("needs the test's own network namespace (run through ctest)");
        // The engine's LAN connect is a broadcast: on loopback it needs a route.
        QCOMPARE(testsupport::RunCommand("ip", {"route", "add", "255.255.255.255/32", "dev", "lo", "src", "127.0.0.1"}),
                 0);
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
    }

    void cameraPeersServeTheEngine()
    {
        devpeers::CloudPeer cloud;
        QVERIFY(cloud.Start());
        devpeers::CameraPeers cameras(3);
        QVERIFY(cameras.Listening());
        QCOMPARE(int(cameras.Cameras().size()), 3);
        cameras.RegisterWith(cloud);

        std::set<std::string> dids, inits;
        for (const auto& c : cameras.Cameras()) {
            dids.insert(c.did);
            inits.insert(c.initString);
            hl::InitConfig cfg;
            QCOMPARE(hl::ParseInitString(c.initString, cfg), 0);
            QCOMPARE(cfg.servers, std::vector<std::string>{"127.0.0.1"});
            QVERIFY(hl::PrefixPermitted(c.did.substr(0, 4), cfg.prefixes));
        }
        QCOMPARE(dids.size(), std::size_t(3));
        QCOMPARE(inits.size(), std::size_t(3));
        QCOMPARE(cloud.Devices().size(), 3);
        QCOMPARE(cloud.Devices().at(1).toObject().value("did").toString(),
                 QString::fromStdString(cameras.Cameras()[1].did));

        // The engine connects camera 2 with the string the cloud hands out,
        // and data goes both ways.
        const auto& cam = cameras.Cameras()[1];
        const std::string init = FetchInitString(cloud.BaseUrl(), QString::fromStdString(cam.did)).toStdString();
        QCOMPARE(init, cam.initString);
        QCOMPARE(hl::HlInitialize(init.c_str()), 0);
        const int session = hl::HlConnectByServer(cam.did.c_str(), 1, init.c_str());
        QVERIFY2(session >= 1, qPrintable(QString::number(session)));
        const int dev = cameras.Device().WaitSession(5s);
        QVERIFY(dev > 0);
        QCOMPARE(cameras.Device().SessionDid(dev), cam.did);
        hl::HlSessionInfo info{};
        QCOMPARE(hl::HlCheck(session, &info), 0);
        QCOMPARE(QByteArray(info.remoteIp), QByteArray("127.0.0.1"));
        const std::string hello = "hello camera";
        QCOMPARE(hl::HlWrite(session, 0, hello.data(), int(hello.size())), int(hello.size()));
        std::string got(hello.size(), '\0');
        QCOMPARE(cameras.Device().Read(dev, 0, reinterpret_cast<std::uint8_t*>(got.data()), int(got.size()), 5s),
                 int(got.size()));
        QCOMPARE(got, hello);
        const std::string answer = "hello engine";
        QCOMPARE(cameras.Device().Write(
                     dev, 1, hl::ByteView(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size())),
                 int(answer.size()));
        std::string back(answer.size(), '\0');
        int size = int(back.size());
        QCOMPARE(hl::HlRead(session, 1, back.data(), &size, 5000), 0);
        QCOMPARE(back, answer);
        QCOMPARE(hl::HlForceClose(session), 0);
        QCOMPARE(hl::HlDeInitialize(), 0);
    }

    void programListsItsCameras()
    {
        QProcess peers;
        peers.start(testsupport::BinDir() + "/devpeers", {"--cameras", "2"});
        QVERIFY(peers.waitForStarted());
        QVERIFY(testsupport::WaitFor([&] { return peers.canReadLine(); }, 10s));
        const QJsonObject line = QJsonDocument::fromJson(peers.readLine()).object();
        const QJsonArray cams = line.value("cameras").toArray();
        QCOMPARE(cams.size(), 2);
        const QString cloudUrl = line.value("env").toObject().value("ORVALIS_AUTH_URL").toString();
        for (const auto& value : cams) {
            const QJsonObject cam = value.toObject();
            const QString did = cam.value("did").toString();
            QVERIFY(did.startsWith("ORVC"));
            QCOMPARE(cam.value("lanPort").toInt(), 65530);
            QVERIFY(cam.value("initString").toString().startsWith("DAS-"));
            QCOMPARE(FetchInitString(cloudUrl, did), cam.value("initString").toString());
        }
        // The camera in another process answers the engine here.
        const std::string did = cams.at(0).toObject().value("did").toString().toStdString();
        const std::string init = cams.at(0).toObject().value("initString").toString().toStdString();
        QCOMPARE(hl::HlInitialize(init.c_str()), 0);
        const int session = hl::HlConnectByServer(did.c_str(), 1, init.c_str());
        QVERIFY2(session >= 1, qPrintable(QString::number(session)));
        QCOMPARE(hl::HlDeInitialize(), 0);

        ::kill(static_cast<pid_t>(peers.processId()), SIGTERM);
        QVERIFY(peers.waitForFinished(5000));
        QCOMPARE(peers.exitCode(), 0);

        // A bad count is refused.
        QProcess bad;
        bad.start(testsupport::BinDir() + "/devpeers", {"--cameras", "100000"});
        QVERIFY(bad.waitForFinished(5000));
        QCOMPARE(bad.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestDevpeersCameras)
#include "test_devpeers_cameras.moc"
