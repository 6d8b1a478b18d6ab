// The simulated cameras of the development peers: the engine finds and
// connects them over loopback with the init strings the simulated cloud hands
// out, the cloud answers their firmware version, and the devpeers program
// lists them (both families) on its start line and takes its options.
#include "p2p/engine/HlApi.h"
#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlResult.h"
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

// A program of its own (the sanitizer build of devpeers) may take long to
// start and to end on a busy machine; reads wait as long as any wait here.
constexpr int kProgramStartMs = int(testsupport::kProgramStart.count());
constexpr int kPatienceMs = int(testsupport::kPatience.count());

// The init string the cloud serves for a device ID, as the program asks for it.
QString FetchInitString(const QString& base, const QString& did)
{
    // The manager is local to each call, so nothing of one request carries over to the next. The
    // reply must be read before the function returns, as it does not outlive its manager.
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(base + "/getInitstring"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = nam.post(
        request, QJsonDocument(QJsonObject{{"uid", QJsonArray{did}}}).toJson(QJsonDocument::Compact));
    // post() returns at once, so the reply is polled until finished. The wait's result is not
    // looked at: an answer that is missing or not a JSON array gives an empty array below.
    testsupport::WaitFor([reply] { return reply->isFinished(); });
    const QJsonArray answer = QJsonDocument::fromJson(reply->readAll()).array();
    reply->deleteLater();
    // One ID is asked for, so the first entry is its init string. An empty array becomes an empty
    // string, which the callers' comparisons then reject.
    return answer.isEmpty() ? QString() : answer.first().toString();
}

// Sends one command on channel 0 and returns the reply frame.
QByteArray Ask(int session, const QByteArray& text)
{
    // Eight header bytes go before the text: four fixed ones, the text's length with the low byte
    // first, and two zeros. A text of 300 bytes (0x012C) gives 2C 01. The length has only 16 bits,
    // so the text must stay below 65536 bytes.
    QByteArray frame = QByteArray::fromHex("010a0000") + char(text.size() & 0xFF) + char(text.size() >> 8) +
                       QByteArray(2, '\0') + text;
    // A short write counts as failure too. Every failure here returns an empty array, which cannot
    // equal the four header bytes the callers compare with.
    if (hl::HlWrite(session, 0, frame.constData(), int(frame.size())) != int(frame.size()))
        return {};
    QByteArray head(8, '\0');
    // HlRead takes the size by pointer, so it is set anew before each read instead of relying on
    // what the last call left in it.
    int size = 8;
    if (hl::HlRead(session, 0, head.data(), &size, kPatienceMs) != 0)
        return {};
    // Reads the length back from bytes 4 and 5: 2C 01 gives 44 + 256 = 300. The casts matter where
    // char is signed, since a byte such as 0x96 would otherwise widen to a negative number and
    // spoil the sum.
    QByteArray body(std::uint8_t(head[4]) | std::uint8_t(head[5]) << 8, '\0');
    size = int(body.size());
    // A header with length 0 is already a whole reply. Reading on would wait for bytes that belong
    // to no body.
    if (size > 0 && hl::HlRead(session, 0, body.data(), &size, kPatienceMs) != 0)
        return {};
    // The header stays in front of the body because the callers judge the reply by its first
    // bytes.
    return head + body;
}

// One request to a control path: the HTTP status and the JSON object answered.
std::pair<int, QJsonObject> Control(const QString& url, const QByteArray* body)
{
    QNetworkAccessManager nam;
    // Braces are needed here: with parentheses, QUrl(url) would read as a parameter and the line
    // would declare a function.
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // A null body selects GET. A body that is present but empty still goes out as POST.
    QNetworkReply* reply = body ? nam.post(request, *body) : nam.get(request);
    testsupport::WaitFor([reply] { return reply->isFinished(); });
    // Without an HTTP answer the attribute is invalid and becomes 0, which matches none of the
    // statuses the tests expect.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return {status, answer};
}

// Posts one switch command and returns what Control gets back. The control URL is used as a plain
// prefix, so it must already end in its slash.
std::pair<int, QJsonObject> Switch(const QString& control, const QJsonObject& body)
{
    // This array must stay alive through the call, because Control takes a pointer to it.
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return Control(control + "camera", &bytes);
}

}  // namespace

// Qt Test runs each private slot as a test, in the order declared and after initTestCase. The
// engine's state belongs to the whole process, so a test that calls HlInitialize ends with
// HlDeInitialize before the next one starts its own peers.
class TestDevpeersCameras : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, not just this function.
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        // The engine's LAN connect is a broadcast: on loopback it needs a route.
        QVERIFY(testsupport::RouteBroadcastToLoopback());
        // Set before the first HlInitialize of the process. The devpeers programs started later
        // inherit it too, since QProcess passes on this environment by default.
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
    }

    void cameraPeersServeTheEngine()
    {
        // Declared before the cameras that register with it, so it is also destroyed after them.
        devpeers::CloudPeer cloud;
        QVERIFY(cloud.Start());
        devpeers::CameraPeers cameras(3);
        QVERIFY(cameras.Listening());
        QCOMPARE(int(cameras.Cameras().size()), 3);
        cameras.RegisterWith(cloud);

        // Sets drop duplicates, so a size of 3 for each further down proves that no two cameras
        // share a device ID or an init string.
        std::set<std::string> dids, inits;
        for (const auto& c : cameras.Cameras()) {
            dids.insert(c.did);
            inits.insert(c.initString);
            hl::InitConfig cfg;
            QCOMPARE(hl::ParseInitString(c.initString, cfg), 0);
            QCOMPARE(cfg.servers, std::vector<std::string>{"127.0.0.1"});
            // The first four characters of a device ID are its prefix, and the init string has to
            // permit it.
            QVERIFY(hl::PrefixPermitted(c.did.substr(0, 4), cfg.prefixes));
        }
        QCOMPARE(dids.size(), std::size_t(3));
        QCOMPARE(inits.size(), std::size_t(3));
        // The cloud lists cameras in the order they were registered, and its "did" field holds the
        // camera's VUID. The engine's own device ID is the one used for fetching the init string
        // and for connecting.
        QCOMPARE(cloud.Devices().size(), 3);
        QCOMPARE(cloud.Devices().at(1).toObject().value("did").toString(),
                 QString::fromStdString(cameras.Cameras()[1].vuid));

        // The engine connects camera 2 with the string the cloud hands out,
        // and the camera answers a command.
        const auto& cam = cameras.Cameras()[1];
        const std::string init = FetchInitString(cloud.BaseUrl(), QString::fromStdString(cam.did)).toStdString();
        QCOMPARE(init, cam.initString);
        QCOMPARE(hl::HlInitialize(init.c_str()), 0);
        // Session handles start at 1; a lower result is an error code, which the check below
        // prints.
        const int session = hl::HlConnectByServer(cam.did.c_str(), 1, init.c_str());
        QVERIFY2(session >= 1, qPrintable(QString::number(session)));
        hl::HlSessionInfo info{};
        QCOMPARE(hl::HlCheck(session, &info), 0);
        QCOMPARE(QByteArray(info.remoteIp), QByteArray("127.0.0.1"));
        // Only the first four bytes are compared. A request starts with 010a0000, and the reply
        // carries 0160 in the last two of them.
        QCOMPARE(Ask(session, "GET /get_status.cgi?loginuse=admin&loginpas=admin&user=admin&pwd=472915&"
                              "client_mark=4&")
                     .left(4),
                 QByteArray::fromHex("010a0160"));
        // Index 1 is the camera connected above. Its count is polled because the camera keeps it
        // on its own side of the connection.
        QVERIFY(testsupport::WaitFor([&] { return cameras.Camera(1).OpenSessions() == 1; }));
        QCOMPARE(hl::HlForceClose(session), 0);
        QCOMPARE(hl::HlDeInitialize(), 0);
    }

    // The firmware service answers the simulated cameras' version.
    void firmwareService()
    {
        devpeers::CloudPeer cloud;
        QVERIFY(cloud.Start());
        devpeers::CameraPeers cameras(1);
        cameras.RegisterWith(cloud);
        QCOMPARE(cloud.Environment().value("ORVALIS_FIRMWARE_URL"), cloud.BaseUrl());
        QNetworkAccessManager nam;
        // Shares one manager between both requests. The status comes back through the pointer, so
        // a caller can check a refusal without looking at the body.
        auto get = [&](const QString& path, int* status) {
            QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(cloud.BaseUrl() + path)));
            testsupport::WaitFor([reply] { return reply->isFinished(); });
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
            reply->deleteLater();
            return body;
        };
        int status = 0;
        const QJsonObject answer = get(QString("/firmware/%1/cn").arg(devpeers::kSimSysVer), &status);
        QCOMPARE(status, 200);
        QCOMPARE(answer.value("name").toString(), QString("48.53.71.103"));
        QVERIFY(answer.value("download_file").toString().endsWith(".bin"));
        QCOMPARE(answer.value("download_server").toString(), cloud.BaseUrl().mid(7));
        get("/firmware/1.2.3/cn", &status);
        // A version the service does not know is refused by status, not by an empty 200 answer.
        QCOMPARE(status, 404);
    }

    void programListsItsCameras()
    {
        // QProcess kills its program when destroyed, so a check that fails and leaves the test
        // early does not leave devpeers running.
        QProcess peers;
        peers.start(testsupport::BinDir() + "/devpeers", {"--cameras", "2", "--ppcs-cameras", "1", "--asleep", "1",
                                                          "--codec", "mjpeg", "--size", "160x96", "--fps", "5"});
        QVERIFY(peers.waitForStarted(kProgramStartMs));
        // Waits for a complete line, since a JSON object that has only partly arrived would not
        // parse.
        QVERIFY(testsupport::WaitFor([&] { return peers.canReadLine(); }, testsupport::kProgramStart));
        const QJsonObject line = QJsonDocument::fromJson(peers.readLine()).object();
        const QJsonArray cams = line.value("cameras").toArray();
        // Two cameras of the own family and one ppcs camera, in that order. "--asleep 1" puts one
        // camera to sleep, counted from the front: entry 0 sleeps and entry 1 is awake.
        QCOMPARE(cams.size(), 3);
        QCOMPARE(cams.at(0).toObject().value("asleep").toBool(), true);
        QCOMPARE(cams.at(1).toObject().value("asleep").toBool(), false);
        QCOMPARE(cams.at(1).toObject().value("family").toString(), QString("own"));
        QCOMPARE(cams.at(2).toObject().value("family").toString(), QString("ppcs"));
        QCOMPARE(cams.at(2).toObject().value("did").toString(), QString("ORVP-000001-SIMUL"));
        // The start line carries the environment meant for other programs; the cloud's base URL is
        // taken from it.
        const QString cloudUrl = line.value("env").toObject().value("ORVALIS_AUTH_URL").toString();
        for (const auto& value : cams) {
            const QJsonObject cam = value.toObject();
            const QString did = cam.value("did").toString();
            QVERIFY(did.startsWith(cam.value("family").toString() == "own" ? "ORVC" : "ORVP-"));
            QCOMPARE(cam.value("lanPort").toInt(), 65530);
            // This check also keeps the next one meaningful: a failed fetch returns an empty
            // string, which would equal an init string missing from the line.
            QVERIFY(cam.value("initString").toString().startsWith("DAS-"));
            QCOMPARE(FetchInitString(cloudUrl, did), cam.value("initString").toString());
        }
        // The awake camera in another process answers the engine here, and
        // streams the asked picture.
        const std::string did = cams.at(1).toObject().value("did").toString().toStdString();
        const std::string init = cams.at(1).toObject().value("initString").toString().toStdString();
        QCOMPARE(hl::HlInitialize(init.c_str()), 0);
        const int session = hl::HlConnectByServer(did.c_str(), 1, init.c_str());
        QVERIFY2(session >= 1, qPrintable(QString::number(session)));
        // The answer to the stream command has 1060 where a status reply has 0160. The pictures
        // themselves then come on channel 1, while commands stay on channel 0.
        QCOMPARE(Ask(session, "GET /livestream.cgi?streamid=10&substream=4&loginuse=admin&loginpas=admin&user=admin&"
                              "pwd=472915&")
                     .left(4),
                 QByteArray::fromHex("010a1060"));
        // Each media frame opens with a 32-byte header: four bytes of start code, then the codec
        // byte, here 03 as asked for with --codec.
        QByteArray head(32, '\0');
        int size = 32;
        QCOMPARE(hl::HlRead(session, 1, head.data(), &size, kPatienceMs), 0);
        QCOMPARE(head.left(5), QByteArray::fromHex("55aa15a803"));  // MJPEG
        // The program runs the engine's server and relays too, and the
        // cameras' init strings name the server: a connect that skips the
        // LAN search (mode 6) reaches the camera through it.
        const QJsonObject p2p = line.value("p2p").toObject();
        QCOMPARE(p2p.value("servers").toArray(), QJsonArray{"127.0.0.2"});
        QCOMPARE(p2p.value("relays").toArray(), QJsonArray{"127.0.0.10"});
        QCOMPARE(p2p.value("pairRelay").toString(), QString("127.0.0.20"));
        hl::InitConfig cfg;
        QCOMPARE(hl::ParseInitString(init, cfg), 0);
        QCOMPARE(cfg.servers, std::vector<std::string>{"127.0.0.2"});
        // The first session is still open, so this is a second one to the same camera.
        const int viaServer = hl::HlConnectByServer(did.c_str(), 6, init.c_str());
        QVERIFY2(viaServer >= 1, qPrintable(QString::number(viaServer)));
        hl::HlSessionInfo info{};
        QCOMPARE(hl::HlCheck(viaServer, &info), 0);
        QVERIFY2(info.path == 1 || info.path == 2, qPrintable(QString::number(info.path)));  // arranged by the server
        QCOMPARE(Ask(viaServer, "GET /get_status.cgi?loginuse=admin&loginpas=admin&user=admin&pwd=472915&"
                                "client_mark=4&")
                     .left(4),
                 QByteArray::fromHex("010a0160"));
        // Ends the engine with both sessions still open, and before the program is told to stop.
        QCOMPARE(hl::HlDeInitialize(), 0);

        ::kill(static_cast<pid_t>(peers.processId()), SIGTERM);
        // The exit code counts only once the process has finished. Code 0 shows that the program
        // handled SIGTERM and ended by itself.
        QVERIFY(peers.waitForFinished(kProgramStartMs));
        QCOMPARE(peers.exitCode(), 0);

        // Bad options are refused.
        for (const QStringList& args :
             {QStringList{"--cameras", "100000"}, QStringList{"--ppcs-cameras", "-1"}, QStringList{"--codec", "vp8"},
              QStringList{"--size", "640"}, QStringList{"--fps", "0"}, QStringList{"--asleep", "x"}}) {
            QProcess bad;
            bad.start(testsupport::BinDir() + "/devpeers", args);
            // An accepted option would leave the program running until this wait gave up. Code 2
            // tells a refusal from the normal end with 0.
            QVERIFY(bad.waitForFinished(kProgramStartMs));
            QCOMPARE(bad.exitCode(), 2);
        }
    }

    // The cameras' switches of the devpeers program, turned over HTTP from
    // this process, act on the cameras that the engine here talks to.
    void cameraSwitchesFromOutside()
    {
        QProcess peers;
        peers.start(testsupport::BinDir() + "/devpeers",
                    {"--cameras", "2", "--codec", "mjpeg", "--size", "160x96", "--fps", "5"});
        QVERIFY(peers.waitForStarted(kProgramStartMs));
        QVERIFY(testsupport::WaitFor([&] { return peers.canReadLine(); }, testsupport::kProgramStart));
        const QJsonObject line = QJsonDocument::fromJson(peers.readLine()).object();
        const QString control = line.value("control").toString();
        // The first camera is used throughout. The requests below name it by index 0, by device ID
        // or by VUID, and all three must reach the same camera.
        const QJsonObject cam = line.value("cameras").toArray().at(0).toObject();
        const QString did = cam.value("did").toString();
        const std::string init = cam.value("initString").toString().toStdString();

        // Bad requests are refused with a message, and the program goes on.
        const QList<QByteArray> bad{
            "not json",
            "[1, 2]",
            R"({"switch": "dropSessions"})",
            R"({"camera": "ORVC99999999SIMUL", "switch": "dropSessions"})",
            R"({"camera": 2, "switch": "dropSessions"})",
            R"({"camera": -1, "switch": "dropSessions"})",
            R"({"camera": 0.5, "switch": "dropSessions"})",
            R"({"camera": 0, "switch": "explode"})",
            R"({"camera": 0})",
            R"({"camera": 0, "switch": "online"})",
            R"({"camera": 0, "switch": "online", "on": "no"})",
            R"({"camera": 0, "switch": "hostile", "mode": "fire"})",
            R"({"camera": 0, "switch": "hostile", "mode": "badStartCode", "count": 0})",
            R"({"camera": 0, "switch": "unanswered", "on": true})",
        };
        // The program runs two cameras, so index 2 is the first one out of range, and 0.5 must not
        // be rounded to a valid index. The body is printed on failure to show which case it was.
        for (const QByteArray& body : bad) {
            const auto [status, answer] = Control(control + "camera", &body);
            QVERIFY2(status == 400, body.constData());
            QVERIFY2(!answer.value("msg").toString().isEmpty(), body.constData());
        }
        QCOMPARE(Control(control + "camera?camera=ORVC99999999SIMUL", nullptr).first, 400);
        QCOMPARE(peers.state(), QProcess::Running);
        // The state before any switch is turned: none of the refused requests may have taken the
        // camera offline.
        const auto state = Control(control + "camera?camera=" + did, nullptr);
        QCOMPARE(state.first, 200);
        QCOMPARE(state.second.value("did").toString(), did);
        QCOMPARE(state.second.value("online").toBool(), true);

        // The engine is initialised once for the whole test; the sessions below come and go within
        // it.
        QCOMPARE(hl::HlInitialize(init.c_str()), 0);
        const QByteArray status = "GET /get_status.cgi?loginuse=admin&loginpas=admin&user=admin&pwd=472915&";

        // Dropped sessions: the open session ends, as one the camera closed.
        int session = hl::HlConnectByServer(did.toStdString().c_str(), 1, init.c_str());
        QVERIFY2(session >= 1, qPrintable(QString::number(session)));
        QCOMPARE(Ask(session, status).left(4), QByteArray::fromHex("010a0160"));
        QCOMPARE(Control(control + "camera?camera=0", nullptr).second.value("openSessions").toInt(), 1);
        QCOMPARE(Switch(control, {{"camera", did}, {"switch", "dropSessions"}}).first, 200);
        char byte = 0;
        int size = 1;
        // No data is due on this channel, so the read ends only through the close. The exact code
        // tells a close by the camera from a timeout.
        QCOMPARE(hl::HlRead(session, 0, &byte, &size, kPatienceMs), int(hl::kHlSessionClosedRemote));
        hl::HlClose(session);

        // Offline (named by its VUID): the open session ends and connects
        // find nothing; online again, it connects and answers.
        session = hl::HlConnectByServer(did.toStdString().c_str(), 1, init.c_str());
        QVERIFY2(session >= 1, qPrintable(QString::number(session)));
        const auto offline = Switch(control, {{"camera", cam.value("vuid")}, {"switch", "online"}, {"on", false}});
        QCOMPARE(offline.first, 200);
        QCOMPARE(offline.second.value("online").toBool(), false);
        size = 1;
        // Any error will do here, unlike the exact code checked for dropped sessions.
        QVERIFY(hl::HlRead(session, 0, &byte, &size, kPatienceMs) < 0);
        hl::HlClose(session);
        const int refused = hl::HlConnectByServer(did.toStdString().c_str(), 1, init.c_str());
        QVERIFY2(refused < 0, qPrintable(QString::number(refused)));
        QCOMPARE(Switch(control, {{"camera", 0}, {"switch", "online"}, {"on", true}}).first, 200);
        session = hl::HlConnectByServer(did.toStdString().c_str(), 1, init.c_str());
        QVERIFY2(session >= 1, qPrintable(QString::number(session)));
        QCOMPARE(Ask(session, status).left(4), QByteArray::fromHex("010a0160"));

        // A hostile reply for the next command only: its frame starts with
        // the wrong start code, the one after it is sound again.
        QCOMPARE(Switch(control, {{"camera", 0}, {"switch", "hostile"}, {"mode", "badStartCode"}, {"count", 1}}).first,
                 200);
        // Ask does not check the start code and takes the length from bytes 4 and 5 as usual, so
        // it reads this reply to its end. The count of 1 is then used up and the next reply starts
        // at a frame boundary.
        QCOMPARE(Ask(session, status).left(2), QByteArray::fromHex("0a0b"));
        QCOMPARE(Ask(session, status).left(4), QByteArray::fromHex("010a0160"));

        // A command left unanswered by switch, answered again when switched back.
        QCOMPARE(Switch(control, {{"camera", 0}, {"switch", "unanswered"}, {"command", "get_status.cgi"}, {"on", true}})
                     .first,
                 200);
        // Built by hand as in Ask, which would wait the full patience and hide the error code
        // behind an empty result.
        QByteArray frame = QByteArray::fromHex("010a0000") + char(status.size() & 0xFF) + char(status.size() >> 8) +
                           QByteArray(2, '\0') + status;
        QCOMPARE(hl::HlWrite(session, 0, frame.constData(), int(frame.size())), int(frame.size()));
        size = 1;
        // A short wait is enough, as silence is what is expected. The timeout code also shows that
        // the session is still open.
        QCOMPARE(hl::HlRead(session, 0, &byte, &size, 1500), int(hl::kHlTimeOut));
        QCOMPARE(
            Switch(control, {{"camera", 0}, {"switch", "unanswered"}, {"command", "get_status.cgi"}, {"on", false}})
                .first,
            200);
        QCOMPARE(Ask(session, status).left(4), QByteArray::fromHex("010a0160"));

        // A hostile media frame in the live stream: one frame comes with a
        // start code that is not the media frame's.
        QCOMPARE(Ask(session, "GET /livestream.cgi?streamid=10&substream=4&loginuse=admin&loginpas=admin&user=admin&"
                              "pwd=472915&")
                     .left(4),
                 QByteArray::fromHex("010a1060"));
        QCOMPARE(
            Switch(control, {{"camera", 0}, {"switch", "hostile"}, {"mode", "mediaBadStartCode"}, {"count", 1}}).first,
            200);
        // Declared outside the loop, since the header that ends the loop is checked after it.
        QByteArray head;
        // Sound frames may already be on their way when the switch is turned, so up to 100 are
        // read past. If the bad one never comes, head still holds a normal start code and the
        // check after the loop fails.
        for (int frames = 0; frames < 100; ++frames) {
            head = QByteArray(32, '\0');
            size = 32;
            QCOMPARE(hl::HlRead(session, 1, head.data(), &size, kPatienceMs), 0);
            if (head.left(4) != QByteArray::fromHex("55aa15a8"))
                break;
            // The payload length is in bytes 16 to 19, low byte first: 10 27 00 00 is 0x2710, or
            // 10000 bytes. The top byte is widened to 32 unsigned bits before the shift, so that a
            // value of 0x80 or more does not run into the sign bit of an int.
            const quint32 length = quint8(head[16]) | quint8(head[17]) << 8 | quint8(head[18]) << 16 |
                                   quint32(quint8(head[19])) << 24;
            QByteArray payload(qsizetype(length), '\0');
            size = int(length);
            QVERIFY(length < 4 * 1024 * 1024);
            // The payload has to be taken off the channel even though it is not looked at, or the
            // next 32 bytes read would be picture data instead of a header.
            QCOMPARE(hl::HlRead(session, 1, payload.data(), &size, kPatienceMs), 0);
        }
        QCOMPARE(head.left(4), QByteArray::fromHex("78563412"));
        // Just the media frame is counted here; the hostile command reply sent earlier is not.
        QCOMPARE(Control(control + "camera?camera=0", nullptr).second.value("hostileMediaSent").toInt(), 1);
        QCOMPARE(hl::HlDeInitialize(), 0);

        ::kill(static_cast<pid_t>(peers.processId()), SIGTERM);
        QVERIFY(peers.waitForFinished(kProgramStartMs));
        QCOMPARE(peers.exitCode(), 0);
    }
};

// Supplies a main with a QCoreApplication, whose event loop the network and process classes need,
// and without a display. The moc output is included below because the Q_OBJECT class is defined in
// a source file.
QTEST_GUILESS_MAIN(TestDevpeersCameras)
#include "test_devpeers_cameras.moc"
