// The simulated cloud service itself: the devpeers program's start line and
// stop, the device endpoints that the device requests use, and the checks the
// service makes on what it is sent.
#include "support/TestSupport.h"
#include "tools/devpeers/CloudPeer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;
using testsupport::WaitFor;

namespace {

// A status of 0 means that no HTTP reply arrived, because the missing attribute converts to 0.
struct Answer {
    int status = 0;
    QByteArray body;
    QJsonValue Json() const
    {
        // A body that doesn't parse gives an empty object. Values read from it are then empty or
        // zero, and the caller's comparison fails with a readable message.
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
};

// Sends one request and blocks until it has finished: a POST when a body is given, a GET when the
// pointer is null. An empty object therefore still makes a POST.
Answer Send(const QString& url, const QJsonObject* body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = body ? manager.post(request, QJsonDocument(*body).toJson()) : manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The finished signal comes from the event loop, so connecting after the request was started
    // can't miss it.
    loop.exec();
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    // The manager owns the reply, so it is deleted while the manager still exists, and only after
    // its body has been read.
    delete reply;
    return answer;
}

}  // namespace

// Most tests talk over HTTP to one service in this process, signed in once, whose state carries
// over from test to test. Two others start the devpeers program and find its addresses on the JSON
// line it prints. A test that changes the shared service has to put it back, as the device and
// listening tests do.
class TestDevPeers : public QObject {
    Q_OBJECT

private:
    devpeers::CloudPeer m_cloud;
    // Filled by initTestCase; Post sends it as the authkey.
    QString m_token;

    // Takes the body by value because the credentials are written into the copy. They replace
    // entries of the same name, so a test that sends its own authkey must pass false for withAuth.
    Answer Post(const QString& path, QJsonObject body, bool withAuth = true)
    {
        if (withAuth) {
            body.insert("userid", m_cloud.Account().userid);
            body.insert("authkey", m_token);
        }
        return Send(m_cloud.BaseUrl() + path, &body);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_cloud.Start());
        // The login request carries the password as the hex MD5 of its UTF-8 bytes, not as plain
        // text.
        const auto md5 = QCryptographicHash::hash(m_cloud.Account().password.toUtf8(), QCryptographicHash::Md5).toHex();
        const Answer token = Send(QString("%1/login/token?userid=%2&password=%3&type=PC")
                                      .arg(m_cloud.BaseUrl())
                                      .arg(m_cloud.Account().userid)
                                      .arg(QString::fromLatin1(md5)),
                                  nullptr);
        m_token = token.Json().toObject().value("token").toString();
        // A refused login leaves the token empty. Failing here makes QTest skip the tests, which
        // would otherwise all fail on their credentials.
        QVERIFY(!m_token.isEmpty());
    }

    void programPrintsItsEndpointsAndStopsOnSigterm()
    {
        QProcess peers;
        peers.start(testsupport::BinDir() + "/devpeers", {});
        QVERIFY(peers.waitForStarted());
        // The start line is a single JSON object, so a whole line must have arrived before it is
        // read and parsed.
        QVERIFY(WaitFor([&] { return peers.canReadLine(); }));
        const QJsonObject line = QJsonDocument::fromJson(peers.readLine()).object();
        // The program and the service in this process use the same demo account, which is why
        // m_cloud can supply the expected values.
        QCOMPARE(line.value("user").toString(), m_cloud.Account().name);
        QCOMPARE(line.value("password").toString(), m_cloud.Account().password);
        const QJsonObject env = line.value("env").toObject();
        for (const char* name : {"ORVALIS_CLOUD_URL", "ORVALIS_LOOKUP_URL", "ORVALIS_AUTH_URL"})
            QVERIFY2(env.value(name).toString().startsWith("http://127.0.0.1:"), name);
        QVERIFY(!line.contains("p2p"));  // no cameras: no engine servers either

        // It really serves: the demo account's summary.
        QJsonObject summary{{"name", line.value("user").toString()}, {"oemid", "QZRC"}};
        const Answer answer = Send(env.value("ORVALIS_CLOUD_URL").toString() + "/user/summary", &summary);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.Json().toObject().value("userid").toInt(), m_cloud.Account().userid);

        // Faults and logs through the control paths.
        const QString control = line.value("control").toString();
        QVERIFY(control.endsWith("/_devpeers/"));
        // With a count of 1 the fault is used up by a single request: the next summary gets 404
        // and "nope", the one after it 200 again.
        QJsonObject fault{{"path", "/user/summary"}, {"status", 404}, {"body", "nope"}, {"count", 1}};
        QCOMPARE(Send(control + "fault", &fault).status, 200);
        const Answer refused = Send(env.value("ORVALIS_CLOUD_URL").toString() + "/user/summary", &summary);
        QCOMPARE(refused.status, 404);
        QCOMPARE(refused.body, QByteArray("nope"));
        QCOMPARE(Send(env.value("ORVALIS_CLOUD_URL").toString() + "/user/summary", &summary).status, 200);
        const QJsonArray log = Send(control + "log?path=/user/summary", nullptr).Json().toArray();
        // The three are the plain request, the refused one and the one after it, so requests
        // answered by a fault are logged too.
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.first().toObject().value("method").toString(), QString("POST"));
        QCOMPARE(QJsonDocument::fromJson(log.first().toObject().value("body").toString().toUtf8()).object(), summary);
        // An empty object rather than a null pointer, so that Send makes this a POST.
        QJsonObject none;
        QCOMPARE(Send(control + "clear", &none).status, 200);
        QCOMPARE(Send(control + "log?path=/user/summary", nullptr).Json().toArray().size(), 0);
        // A fault that names no path is turned down with 400.
        QJsonObject badFault{{"status", 500}};
        QCOMPARE(Send(control + "fault", &badFault).status, 400);

        ::kill(static_cast<pid_t>(peers.processId()), SIGTERM);
        QVERIFY(peers.waitForFinished(int(testsupport::kPatience.count())));
        // QProcess reports a process killed by a signal as CrashExit, so a normal exit with code 0
        // shows that the program handled SIGTERM and ended by itself.
        QCOMPARE(peers.exitStatus(), QProcess::NormalExit);
        QCOMPARE(peers.exitCode(), 0);
    }

    // Switched off, the port refuses connections; switched on again, the
    // same address answers as before.
    void listeningCanBeSwitchedOff()
    {
        QVERIFY(m_cloud.SetListening(false));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_cloud.Port());
        const bool connected = socket.waitForConnected(5000);
        // Switched back on before the result is checked. A failing QVERIFY returns at once and
        // would leave the later tests without a service.
        QVERIFY(m_cloud.SetListening(true));
        QVERIFY(!connected);
        // Tells a closed port, which refuses at once, from one that merely doesn't answer in time.
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
        QVERIFY(m_cloud.SetListening(true));  // already on: nothing changes
        // The token from initTestCase is still accepted, so switching the port off and on keeps
        // the sign-ins.
        const Answer list = Post("/device/v2/show", {});
        QCOMPARE(list.status, 200);
        QVERIFY(list.Json().isArray());
    }

    // With cameras the program also runs the P2P engine's server and relays
    // and names them on its start line; they listen on their TCP ports.
    void programRunsTheEngineServersWithCameras()
    {
        QProcess peers;
        // One small camera at a low frame rate is enough to make the program start the engine
        // servers.
        peers.start(testsupport::BinDir() + "/devpeers",
                    {"--cameras", "1", "--codec", "mjpeg", "--size", "160x96", "--fps", "5"});
        QVERIFY(peers.waitForStarted());
        QVERIFY(WaitFor([&] { return peers.canReadLine(); }));
        const QJsonObject line = QJsonDocument::fromJson(peers.readLine()).object();
        QCOMPARE(line.value("cameras").toArray().size(), 1);
        const QJsonObject p2p = line.value("p2p").toObject();
        const QJsonArray servers = p2p.value("servers").toArray();
        const QJsonArray relays = p2p.value("relays").toArray();
        QCOMPARE(servers.size(), 1);
        QCOMPARE(relays.size(), 1);
        QVERIFY(!p2p.value("pairRelay").toString().isEmpty());
        // Only tests that the port accepts a connection: nothing is sent, and the socket closes
        // when the lambda returns.
        auto listens = [](const QString& ip, quint16 port) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress(ip), port);
            return socket.waitForConnected(int(testsupport::kPatience.count()));
        };
        QVERIFY(listens(servers.first().toString(), 65527));  // the TCP query port
        QVERIFY(listens(relays.first().toString(), 65526));   // the TCP relay port
        ::kill(static_cast<pid_t>(peers.processId()), SIGTERM);
        QVERIFY(peers.waitForFinished(int(testsupport::kPatience.count())));
        QCOMPARE(peers.exitCode(), 0);
    }

    void controlPathsAreOffInProcessByDefault()
    {
        QJsonObject fault{{"path", "/user/summary"}, {"status", 500}};
        // The control path answers like an unknown one. The summary request below then gets 200
        // and not the 500 asked for, so the fault was not installed either.
        QCOMPARE(Send(m_cloud.BaseUrl() + devpeers::kControlPrefix + "fault", &fault).status, 404);
        QJsonObject summary{{"name", m_cloud.Account().name}, {"oemid", "QZRC"}};
        QCOMPARE(Send(m_cloud.BaseUrl() + "/user/summary", &summary).status, 200);
    }

    void deviceRecordsRoundTrip()
    {
        // Relies on the tests before it leaving no devices; the last check makes sure that this
        // one leaves none.
        QCOMPARE(Post("/device/v2/show", {}).Json().toArray().size(), 0);

        const Answer added = Post(
            "/device/v2/add",
            {{"nickname", "Porch"}, {"did", "ORVQ000001XYZ"}, {"password", "p"}, {"type", "0"}, {"doubleCheck", 7}});
        // The reply names the device by its did. A second add with the same did is refused with a
        // message and creates no second record, as the list size shows.
        QCOMPARE(added.Json().toObject().value("device_mark").toString(), QString("ORVQ000001XYZ"));
        QCOMPARE(Post("/device/v2/add", {{"did", "ORVQ000001XYZ"}}).Json().toObject().value("msg").toString(),
                 QString("device exists"));

        QJsonArray list = Post("/device/v2/show", {}).Json().toArray();
        QCOMPARE(list.size(), 1);
        QJsonObject record = list.first().toObject();
        // Sent as the number 7 but returned as text: the service stores this field as a string.
        // The nickname and password move into the nested "info" object.
        QCOMPARE(record.value("doubleCheck").toString(), QString("7"));
        QCOMPARE(record.value("info").toObject().value("nickname").toString(), QString("Porch"));

        // Entry update: the given info keys change, the others stay.
        Post("/device/v2/update",
             {{"did", "ORVQ000001XYZ"}, {"info", QJsonObject{{"nickname", "Garden"}, {"security", "ab12"}}}});
        record = Post("/device/v2/show", {}).Json().toArray().first().toObject();
        QCOMPARE(record.value("info").toObject().value("nickname").toString(), QString("Garden"));
        // The update left the password out, so finding it here shows that "info" is merged and not
        // replaced.
        QCOMPARE(record.value("info").toObject().value("password").toString(), QString("p"));

        // Record write-back: the whole record, without the credentials.
        QJsonObject writeBack = record;
        writeBack.insert("manual_sorting_number", 3);
        writeBack.insert("time", "2026-01-01T00:00:00.000Z");
        // Post adds the userid and authkey to this record as to every signed request, so the
        // service has to take them out before storing; the check for "authkey" below covers that.
        Post("/device/v2/update", writeBack);
        record = Post("/device/v2/show", {}).Json().toArray().first().toObject();
        QCOMPARE(record.value("manual_sorting_number").toInt(), 3);
        QVERIFY(!record.contains("authkey"));

        QCOMPARE(
            Post("/device/v2/delete", {{"did", "ORVQ000001XYZ"}}).Json().toObject().value("device_mark").toString(),
            QString("ORVQ000001XYZ"));
        // Deleting again gives an error message instead of a device mark, so a repeated request
        // can be told from the first.
        QCOMPARE(Post("/device/v2/delete", {{"did", "ORVQ000001XYZ"}}).Json().toObject().value("msg").toString(),
                 QString("no such device"));
        // Looks at the service's own list, not at a reply from it.
        QCOMPARE(m_cloud.Devices().size(), 0);
    }

    void requestsWithoutAValidTokenAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("show") << "/device/v2/show";
        QTest::newRow("add") << "/device/v2/add";
        QTest::newRow("update") << "/device/v2/update";
        QTest::newRow("delete") << "/device/v2/delete";
        QTest::newRow("user info") << "/user/show";
        QTest::newRow("password") << "/user/password/update";
    }

    void requestsWithoutAValidTokenAreRefused()
    {
        QFETCH(QString, path);
        // The user ID is valid, so the token is the only thing wrong with the request.
        const QJsonObject body{{"userid", m_cloud.Account().userid}, {"authkey", "forged"}, {"did", "X"}};
        // Passing false keeps Post from overwriting the forged key with the real one.
        const Answer answer = Post(path, body, false);
        QCOMPARE(answer.Json().toObject().value("msg").toString(), QString("authkey invalid"));
    }

    void hostileRequestsGetAnAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The length is given because the data starts with a zero byte; without it the array would
        // end there and be empty. The zero, the 0xff, the space and seven letters make 10.
        QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 10);
        QTest::newRow("truncated JSON") << QByteArray("{\"name\":\"de");
        QTest::newRow("an array") << QByteArray("[1,2,3]");
        QTest::newRow("big") << QByteArray(2 * 1024 * 1024, '{');
    }

    void hostileRequestsGetAnAnswer()
    {
        QFETCH(QByteArray, body);
        for (const char* path : {"/user/summary", "/device/v2/add", "/getInitstring", "/nowhere"}) {
            // Send takes a QJsonObject and so can't carry bytes that are not valid JSON; the
            // request is built by hand here. The wait has a limit too, so a missing answer fails
            // the test instead of blocking it.
            QNetworkAccessManager manager;
            QNetworkRequest request{QUrl(m_cloud.BaseUrl() + path)};
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            QNetworkReply* reply = manager.post(request, body);
            QVERIFY(WaitFor([&] { return reply->isFinished(); }));
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Either status will do, as the point is that a reply comes at all. A dropped
            // connection leaves the status at 0 and fails.
            QVERIFY2(status == 200 || status == 404, path);
            delete reply;
        }
    }
};

// Supplies a main with a QCoreApplication, which the network classes and event loops need, and
// works without a display.
QTEST_GUILESS_MAIN(TestDevPeers)

#include "test_devpeers.moc"
