// The HTTP request runner against the simulated cloud on loopback: one report
// per request whatever happens on the wire, reports on the requester's
// thread, runners freed once, and no hang at exit with a request in flight.
#include "app/CloudHosts.h"
#include "app/NetworkManager.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "tools/devpeers/CloudPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QScopeGuard>
#include <QSslServer>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <QProcess>
#include <QSet>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <string_view>

#include <unistd.h>

// Lets a CloudFault travel through the QVariant-based columns of the data tables. The macro has to
// stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(devpeers::CloudFault)

using namespace std::chrono_literals;
using devpeers::CloudFault;
using testsupport::WaitFor;

namespace {

// ORVALIS_TIME_SCALE for this process: a 5 s time-out lasts 500 ms.
constexpr double kTimeScale = 0.1;

// One emission of sigReplyMsg as the slot saw it. The tests compare code with 0 for success, a
// QNetworkReply error number or one of the runner's own kReport values.
struct Report {
    int code = -1;
    QByteArray data;
    // True when the slot ran on the application's thread, which is where the tests create their
    // runners.
    bool onRequesterThread = false;
};

// Starts one runner and records its reports.
struct Probe {
    // Turns null when the runner is destroyed. The tests wait for that, so a plain pointer would
    // not do here.
    QPointer<NetworkManager> runner;
    // Shared with the slot, so the list stays valid whichever goes first, the probe or the runner.
    std::shared_ptr<QList<Report>> reports = std::make_shared<QList<Report>>();

    // The time-out is in seconds before scaling, and the tests pass 0 where none is wanted. With
    // release set to false the slot only records, and the test has to call ReleaseInPool itself.
    // The runner belongs to parent, not to the probe, which has no destructor of its own.
    Probe(QObject* parent, const QUrl& url, bool isGet, int timeoutSec, const QByteArray& body = {},
          bool release = true)
    {
        runner = new NetworkManager(parent);
        auto list = reports;
        NetworkManager* self = runner;
        // The lambda captures the list and the raw pointer by value instead of the probe, so it
        // does not depend on the probe's lifetime. With the runner as context object, the
        // connection ends when the runner does.
        QObject::connect(runner, &NetworkManager::sigReplyMsg, runner, [list, self, release](int code, QByteArray d) {
            list->append({code, d, QThread::currentThread() == QCoreApplication::instance()->thread()});
            // Releasing after the append gives the tests their ordering: once runner is null, the
            // report is already in the list, and waiting for the null pointer is enough.
            if (release)
                self->ReleaseInPool();
        });
        QNetworkRequest request(url);
        // Each kind of request gets exactly one field of its own. headersAndBodyReachTheWire
        // compares the complete list of field names, so a field added here has to be added there
        // too.
        if (isGet)
            request.setRawHeader("User-Agent", "10.0.1");
        else
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
        // Started only after the connection is made, so that no report can be missed.
        runner->StartRequest(request, body, isGet, timeoutSec);
    }
};

// A server that answers each path with fixed bytes and keeps what it was
// asked: for replies the simulated cloud does not make (chunks, redirects,
// bytes that are not HTTP).
class RawServer : public QObject {
public:
    // The key is the request target as sent, query included: "/new?x=1" is a different entry from
    // "/new". A target without an entry is answered 404.
    QMap<QByteArray, QByteArray> replies;  // by path
    // Grows together with bodies, one entry each per complete request, so the same index in both
    // lists means the same request. Entries add up over the life of the server.
    QList<QByteArray> heads;               // request line and fields of each request, in order
    QList<QByteArray> bodies;

    // With tls, the connections are TLS ones with the loopback test
    // certificate (for 127.0.0.1).
    bool Start(bool tls = false)
    {
        // A QSslServer is a QTcpServer, so everything after this choice is the same for both
        // kinds. The choice also sets the scheme that Url puts in front.
        if (tls) {
            auto* server = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(LoopbackCertificate());
            QFile key(testsupport::SourceDir() + "/tests/app/data/tls-loopback-key.pem");
            if (!key.open(QIODevice::ReadOnly))
                return false;
            config.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
            // Concerns only the client's certificate, which the server does not ask for. The
            // client's check of the server is separate and is what httpsChecksThePeer tests.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(config);
            // A handshake on a busy machine may take seconds: it is waited
            // for (as long as the test's own limit), not cut off at the
            // server's default of 5 s.
            server->setHandshakeTimeout(int(std::chrono::milliseconds(10min).count()));
            m_server = server;
            m_scheme = "https";
        } else {
            m_server = new QTcpServer(this);
        }
        // This signal comes when a connection is ready in the queue, for TLS after its handshake.
        // newConnection would come earlier for TLS, while nextPendingConnection still had nothing
        // to return. The loop empties the queue, as several connections may be waiting.
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                Serve(socket);
        });
        // No port is given, so the system picks a free one. Url reads it back.
        return m_server->listen(QHostAddress::LocalHost);
    }
    // To be called after Start only: before that m_server is null and there is no port.
    QUrl Url(const QString& path) const
    {
        return QUrl(QString("%1://127.0.0.1:%2%3").arg(m_scheme).arg(m_server->serverPort()).arg(path));
    }

    // Used twice: as the server's own certificate in Start, and as the authority the client is
    // told to trust in httpsChecksThePeer. If the file yields no certificate, value(0) gives a
    // null one instead of asserting.
    static QSslCertificate LoopbackCertificate()
    {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(testsupport::SourceDir() +
                                                                              "/tests/app/data/tls-loopback-cert.pem");
        return certificates.value(0);
    }

private:
    // Handles one request per connection: gathers bytes until the head and the announced body are
    // complete, records both, sends the prepared reply and closes. The reply is written unchanged,
    // so whatever framing it has, or lacks, is what the client sees.
    void Serve(QTcpSocket* socket)
    {
        // Holds what has arrived so far between calls of take. The copy of the lambda kept by the
        // connection shares it with the local one.
        auto buffer = std::make_shared<QByteArray>();
        // Deferred because the signal comes from the socket itself, which must not be deleted
        // while it is still emitting.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const auto take = [this, socket, buffer] {
            *buffer += socket->readAll();
            // The blank line ends the head. Until it is there, take returns and the next readyRead
            // tries again with the longer buffer.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            // Stays 0 when no length is announced, so a GET is complete at its blank line.
            qsizetype length = 0;
            // Field names are compared in lower case because HTTP ignores their case. The 15
            // skipped characters are the length of "content-length:", and trimmed removes the
            // space and the carriage return that splitting at the line feed leaves behind.
            for (const QByteArray& line : head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            // The 4 is the blank-line separator. With a head of 100 bytes and the body "{}", the
            // request is complete at 106 bytes.
            if (buffer->size() < end + 4 + length)
                return;
            heads.append(head);
            bodies.append(buffer->mid(end + 4, length));
            // The second word of the request line: "POST /raw HTTP/1.1" gives "/raw". Without a
            // space in the head, value gives an empty path and the reply is the 404.
            const QByteArray path = head.split(' ').value(1);
            socket->write(replies.value(path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
            // Closes once the written bytes are out. The tests rely on this close: it ends a reply
            // that has no length, and it cuts a chunked reply that lacks its last chunk.
            socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::readyRead, socket, take);
        take();  // what came with the handshake
    }

    // Null until Start, then a child of this object. Its sockets are its own children, so the
    // connections go when the server does.
    QTcpServer* m_server = nullptr;
    QString m_scheme = "http";
};

// What CountingCallback returns. It is global because the callback is a plain function without
// captures, so each test that uses it sets the result and clears the counter first.
bool g_callbackResult = false;
int g_callbackCalls = 0;
// Counts each call twice, once globally and once through the user pointer. The second count shows
// that the pointer given to SetReplyCallback comes back unchanged.
bool CountingCallback(QByteArray, int, void* user)
{
    ++g_callbackCalls;
    *static_cast<int*>(user) += 1;
    return g_callbackResult;
}

}  // namespace

// QtTest runs the private slots as tests, in the order they are declared. A slot ending in _data
// fills the table for the slot of the same name, which then runs once per row, with init and
// cleanup around each row.
class TestNetwork : public QObject {
    Q_OBJECT

private:
    // One simulated cloud serves all tests. Its faults and request log are therefore shared state,
    // which init clears.
    devpeers::CloudPeer m_cloud;
    QUrl Url(const QString& path) const { return QUrl(m_cloud.BaseUrl() + path); }

private slots:
    void initTestCase() { QVERIFY(m_cloud.Start()); }

    void init()
    {
        // Without this, a fault set by an earlier row would still act on its path, and counts such
        // as Count(path) == 1 would include earlier requests.
        m_cloud.ClearFaults();
        m_cloud.ClearLog();
    }

    // The wait also protects the tests that expect LiveCount to be exactly 0, since that count
    // covers the runners of all tests. A runner that is never freed fails the row that left it.
    void cleanup()
    {
        // Every runner of a test is gone before the next one starts.
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
    }

    // The timeout column is in unscaled seconds: 5 means 500 ms in this process, and 0 means no
    // time-out. The data column is what must arrive with the code, also when the code is an error.
    void oneReportPerRequest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<CloudFault>("fault");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("data");

        // The cloud's own answer for a path it does not know. It is expected in full although the
        // code is an error.
        const QByteArray half = "{\"code\":404,\"msg\":\"no such path\"}";
        QTest::newRow("200") << "/login/check" << CloudFault{.body = QByteArray("{\"code\":0}")} << 0 << 0
                             << QByteArray("{\"code\":0}");
        QTest::newRow("404 with error page")
            << "/nowhere" << CloudFault{} << 0 << int(QNetworkReply::ContentNotFoundError) << half;
        QTest::newRow("503 status") << "/login/check" << CloudFault{.status = 503, .body = QByteArray("busy")} << 0
                                    << int(QNetworkReply::ServiceUnavailableError) << QByteArray("busy");
        // Half of the ten bytes arrive before the silence, so the time-out reports "01234": data
        // received before the time-out is handed on, not dropped. Code 4 has the value of
        // QNetworkReply::TimeoutError.
        QTest::newRow("half body then stall, time-out")
            << "/login/check" << CloudFault{.stall = true, .halfBody = true, .body = QByteArray("0123456789")} << 5 << 4
            << QByteArray("01234");
        QTest::newRow("stall, time-out, nothing arrived")
            << "/login/check" << CloudFault{.stall = true} << 5 << 4 << QByteArray();
        // The same five bytes as in the stalled row, but here the close ends the request, so the
        // code differs and no time-out is needed.
        QTest::newRow("half body then close")
            << "/login/check" << CloudFault{.halfBody = true, .body = QByteArray("0123456789")} << 0
            << int(QNetworkReply::RemoteHostClosedError) << QByteArray("01234");
        QTest::newRow("closed without answer") << "/login/check" << CloudFault{.close = true} << 0
                                               << int(QNetworkReply::RemoteHostClosedError) << QByteArray();
        // The runner does not parse what it receives, so bytes that are not valid JSON still count
        // as success with code 0.
        QTest::newRow("broken JSON is still a finished reply")
            << "/login/check" << CloudFault{.brokenJson = true, .body = QByteArray("{\"a\":1}")} << 0 << 0
            << QByteArray("{\"a\x01#broken");
        // The delay of 50 ms is well inside the scaled time-out of 500 ms, so the reply has to
        // win.
        QTest::newRow("delay within the time-out")
            << "/login/check" << CloudFault{.delay = 50ms, .body = QByteArray("[]")} << 5 << 0 << QByteArray("[]");
    }

    void oneReportPerRequest()
    {
        QFETCH(QString, path);
        QFETCH(CloudFault, fault);
        QFETCH(int, timeout);
        QFETCH(int, code);
        QFETCH(QByteArray, data);
        m_cloud.SetFault(path, fault);

        QObject owner;
        QElapsedTimer clock;
        clock.start();
        Probe probe(&owner, Url(path), false, timeout, "{}");
        QVERIFY(WaitFor([&] { return !probe.reports->isEmpty(); }));
        // Taken as soon as the report is in, so that the time the runner needs to go away is not
        // measured.
        const qint64 elapsed = clock.elapsed();
        // Released after its report, the runner frees itself: nothing more can come.
        QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
        // Gives events that are still queued a chance to run before the reports are counted.
        QCoreApplication::processEvents();

        QCOMPARE(probe.reports->size(), 1);
        const Report& report = probe.reports->first();
        QCOMPARE(report.code, code);
        QCOMPARE(report.data, data);
        QVERIFY(report.onRequesterThread);
        // Qt sends a request once more when the connection closed before any answer.
        QVERIFY(m_cloud.Count(path) == 1 || (fault.close && m_cloud.Count(path) == 2));
        // The lower bound of 450 ms leaves some slack for a timer that fires early. The upper
        // bound of 2500 ms is still below 5 s, so a time-out that was not scaled would fail here.
        if (code == NetworkManager::kReportTimeout) {
            // 5 s scaled: 500 ms, with room for a loaded machine on the late side.
            QVERIFY2(elapsed >= 450 && elapsed < 2500, QByteArray::number(elapsed));
        }
    }

    // Regions 1 to 4 must have four different addresses, and any other number must fall back to
    // the address of region 0. Skipped when the environment overrides a host, as the built-in
    // addresses would then not be the ones returned.
    void builtInHostsAreHttpsAndRegional()
    {
        if (!CloudHostOverride(kCloudUrlEnv).isEmpty() || !CloudHostOverride(kLookupUrlEnv).isEmpty() ||
            !CloudHostOverride(kAuthUrlEnv).isEmpty())
            QSKIP("the environment overrides the cloud hosts");
        QSet<QString> regional;
        for (unsigned region : {1u, 2u, 3u, 4u})
            regional.insert(CloudBaseAddress(region));
        // A set drops duplicates, so a size of 4 proves that no two regions share an address.
        QCOMPARE(regional.size(), 4);
        QVERIFY(!regional.contains(CloudBaseAddress(0)));
        for (unsigned other : {5u, 99u, 0xffffffffu})
            QCOMPARE(CloudBaseAddress(other), CloudBaseAddress(0));
        for (const QString& address :
             QStringList{CloudBaseAddress(0), CloudBaseAddress(4), LookupServiceAddress(), AuthServiceAddress()}) {
            // Paths start with a slash, so an address ending in one would give a double slash when
            // the two are joined.
            QVERIFY2(address.startsWith("https://") && !address.endsWith('/'), qPrintable(address));
        }
    }

    void closedPortReportsConnectionRefused()
    {
        // Borrows a free port from the system and closes it again, which leaves a port number
        // where nothing listens.
        QTcpServer probePort;
        QVERIFY(probePort.listen(QHostAddress::LocalHost));
        const quint16 port = probePort.serverPort();
        probePort.close();

        QObject owner;
        Probe probe(&owner, QUrl(QString("http://127.0.0.1:%1/user/show").arg(port)), false, 0, "{}");
        QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
        QCOMPARE(probe.reports->size(), 1);
        QCOMPARE(probe.reports->first().code, int(QNetworkReply::ConnectionRefusedError));
        QVERIFY(probe.reports->first().data.isEmpty());
    }

    void headersAndBodyReachTheWire()
    {
        QObject owner;
        // Line breaks and indentation are there on purpose: the body has to arrive byte for byte,
        // not reformatted.
        const QByteArray body = "{\n    \"userid\": 7\n}\n";
        Probe post(&owner, Url("/login/check"), false, 0, body);
        Probe get(&owner, Url("/login/token?userid=7&password=x&type=PC"), true, 0);
        QVERIFY(WaitFor([&] { return post.runner.isNull() && get.runner.isNull(); }));

        const auto posts = m_cloud.Requests("/login/check");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].method, QByteArray("POST"));
        QCOMPARE(posts[0].body, body);
        QCOMPARE(posts[0].Header("content-type"), QByteArray("application/json; charset=utf-8"));
        // A POST carries the fields it was given and what HTTP needs, no
        // others: no User-Agent, no encodings or languages offered.
        QCOMPARE(posts[0].headers.keys(), (QList<QByteArray>{"connection", "content-length", "content-type", "host"}));
        QCOMPARE(posts[0].Header("content-length"), QByteArray::number(body.size()));

        const auto gets = m_cloud.Requests("/login/token");
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets[0].method, QByteArray("GET"));
        QCOMPARE(gets[0].Header("user-agent"), QByteArray("10.0.1"));
        // The complete list of names is compared, so a field that Qt adds by itself, such as
        // Accept-Encoding, would fail the test.
        QCOMPARE(gets[0].headers.keys(), (QList<QByteArray>{"connection", "host", "user-agent"}));
        QVERIFY(gets[0].body.isEmpty());
        QCOMPARE(gets[0].query.queryItemValue("type"), QString("PC"));
    }

    // Replies framed in chunks, redirected, cut or not HTTP at all, from a
    // server of raw bytes.
    void repliesTheCloudPeerDoesNotMake_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("data");
        // Two chunks, "hello" with size 5 and " world" with size 6, but no closing chunk of size
        // 0. The first row adds that chunk. The second leaves it out, so the server's close makes
        // the same data an error.
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n";
        QTest::newRow("chunked") << chunked + "0\r\n\r\n" << 0 << QByteArray("hello world");
        QTest::newRow("chunked, cut by the close")
            << chunked << int(QNetworkReply::RemoteHostClosedError) << QByteArray("hello world");
        // Without a length and without chunks the close is the regular end of the body, so this is
        // a success, unlike the cut chunked reply.
        QTest::newRow("to the close") << QByteArray("HTTP/1.0 200 OK\r\n\r\nuntil the end") << 0
                                      << QByteArray("until the end");
        // The 100 reply is only provisional. The runner must skip it and report the 200 that
        // follows in the same bytes.
        QTest::newRow("interim reply first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << 0
            << QByteArray("ok");
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << int(QNetworkReply::ProtocolFailure)
                                  << QByteArray();
        // The target answers with the same redirect again, so only a limit on redirects can end
        // this request.
        QTest::newRow("a redirect to itself")
            << QByteArray("HTTP/1.1 307 Again\r\nLocation: /raw\r\nContent-Length: 0\r\n\r\n")
            << int(QNetworkReply::TooManyRedirectsError) << QByteArray();
        // A redirect may not lead out of HTTP to a local file. It is refused with an error and no
        // data.
        QTest::newRow("a redirect elsewhere than the web")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n")
            << int(QNetworkReply::InsecureRedirectError) << QByteArray();
    }

    void repliesTheCloudPeerDoesNotMake()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        QFETCH(QByteArray, data);
        RawServer server;
        QVERIFY(server.Start());
        // May be set after Start, because connections are served from the event loop, which first
        // runs in the WaitFor below.
        server.replies["/raw"] = reply;
        QObject owner;
        Probe probe(&owner, server.Url("/raw"), false, 0, "{}");
        QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
        QCOMPARE(probe.reports->size(), 1);
        QCOMPARE(probe.reports->first().code, code);
        QCOMPARE(probe.reports->first().data, data);
        // The first request plus five followed redirects make six, after which the runner gives
        // up.
        if (code == QNetworkReply::TooManyRedirectsError)
            QCOMPARE(server.heads.size(), 1 + 5);
    }

    // A POST answered "see other" goes on as a GET, without its body and its
    // content type; a 308 keeps both.
    void redirectsFollowTheirKind()
    {
        RawServer server;
        QVERIFY(server.Start());
        server.replies["/old"] = "HTTP/1.1 303 See Other\r\nLocation: /new?x=1\r\nContent-Length: 0\r\n\r\n";
        server.replies["/new?x=1"] = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew";
        server.replies["/moved"] = "HTTP/1.1 308 Moved\r\nLocation: /kept\r\nContent-Length: 0\r\n\r\n";
        server.replies["/kept"] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nkept";
        QObject owner;
        {
            Probe probe(&owner, server.Url("/old"), false, 0, "{\"a\":1}");
            QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
            QCOMPARE(probe.reports->first().code, 0);
            QCOMPARE(probe.reports->first().data, QByteArray("new"));
        }
        // heads[0] is the POST to /old and heads[1] the request that followed the redirect.
        QCOMPARE(server.heads.size(), 2);
        QVERIFY2(server.heads[1].startsWith("GET /new?x=1 HTTP/1.1\r\n"), server.heads[1].constData());
        QVERIFY(!server.heads[1].toLower().contains("content-type"));
        QVERIFY(server.bodies[1].isEmpty());
        {
            Probe probe(&owner, server.Url("/moved"), false, 0, "{\"a\":1}");
            QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
            QCOMPARE(probe.reports->first().data, QByteArray("kept"));
        }
        // The server keeps counting across both probes, so the second pair is at the indexes 2 and
        // 3.
        QCOMPARE(server.heads.size(), 4);
        QVERIFY2(server.heads[3].startsWith("POST /kept HTTP/1.1\r\n"), server.heads[3].constData());
        QCOMPARE(server.bodies[3], QByteArray("{\"a\":1}"));
    }

    // Over TLS the peer is checked: a certificate nobody vouches for ends
    // the request; once trusted, the same request goes through.
    void httpsChecksThePeer()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS library");
        RawServer server;
        QVERIFY(server.Start(true));
        server.replies["/login/check"] = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"code\":0}";
        QObject owner;
        {
            Probe probe(&owner, server.Url("/login/check"), false, 0, "{}");
            QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
            QCOMPARE(probe.reports->size(), 1);
            QCOMPARE(probe.reports->first().code, int(QNetworkReply::SslHandshakeFailedError));
        }
        // The handshake failed before any HTTP was sent, so not even the request line reached the
        // server.
        QVERIFY(server.heads.isEmpty());

        // The default configuration applies to the whole process. It is saved here and put back by
        // the scope guard, which also runs when a failing QVERIFY leaves the function early.
        // Otherwise later tests would trust the test certificate too.
        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = before;
        trusting.addCaCertificate(RawServer::LoopbackCertificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
        const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(before); });
        Probe probe(&owner, server.Url("/login/check"), false, 0, "{}");
        QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
        QCOMPARE(probe.reports->size(), 1);
        QCOMPARE(probe.reports->first().code, 0);
        QCOMPARE(probe.reports->first().data, QByteArray("{\"code\":0}"));
        // Only the second request is counted, as the first one never got past the handshake.
        QCOMPARE(server.heads.size(), 1);
        QVERIFY2(server.heads[0].startsWith("POST /login/check HTTP/1.1\r\n"), server.heads[0].constData());
        QVERIFY(!server.heads[0].toLower().contains("user-agent"));
    }

    void hugeBodyArrivesWhole()
    {
        // 6 MiB has to stay below NetworkManager::kMaxReplyBytes, or this would turn into the case
        // of oversizedRepliesAreCutOff.
        QByteArray big(6 * 1024 * 1024, 'x');
        m_cloud.SetFault("/login/check", CloudFault{.body = big});
        QObject owner;
        Probe probe(&owner, Url("/login/check"), false, 0, "{}");
        QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
        QCOMPARE(probe.reports->size(), 1);
        QCOMPARE(probe.reports->first().code, 0);
        QCOMPARE(probe.reports->first().data.size(), big.size());
    }

    void oversizedRepliesAreCutOff_data()
    {
        QTest::addColumn<bool>("halfBody");
        QTest::newRow("length announced, half sent, then silence") << true;
        QTest::newRow("length announced, all sent") << false;
    }

    void oversizedRepliesAreCutOff()
    {
        // With halfBody set, only half of kMaxReplyBytes + 2 bytes is sent, which is less than the
        // limit, and then nothing more. The announced length alone can trigger the cut, and as the
        // request has no time-out, a runner that waited for the bytes would never report.
        QFETCH(bool, halfBody);
        // Cut off at the announced length, without waiting for the body.
        m_cloud.SetFault("/login/check", CloudFault{.stall = halfBody,
                                                    .halfBody = halfBody,
                                                    .body = QByteArray(NetworkManager::kMaxReplyBytes + 2, 'x')});
        testsupport::LogCapture log;
        QObject owner;
        Probe probe(&owner, Url("/login/check"), false, 0, "{}");
        QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
        QCOMPARE(probe.reports->size(), 1);
        QCOMPARE(probe.reports->first().code, int(NetworkManager::kReportTooLarge));
        // Unlike a time-out, which hands on what has arrived, a reply that is too large is
        // reported without data.
        QVERIFY(probe.reports->first().data.isEmpty());
        QVERIFY(log.Contains("reply larger than"));
    }

    void replyCallbackSeesEveryReport_data()
    {
        QTest::addColumn<bool>("result");
        QTest::newRow("returns true: logged") << true;
        QTest::newRow("returns false: silent") << false;
    }

    void replyCallbackSeesEveryReport()
    {
        QFETCH(bool, result);
        testsupport::LogCapture log;
        g_callbackResult = result;
        g_callbackCalls = 0;
        int userCalls = 0;
        m_cloud.SetFault("/login/check", CloudFault{.body = QByteArray("[\"cb-data\"]")});

        // Without a parent, nothing but the release in the slot frees this runner.
        auto* runner = new NetworkManager(nullptr);
        runner->SetReplyCallback(&CountingCallback, &userCalls);
        int handlerCalls = 0;
        connect(runner, &NetworkManager::sigReplyMsg, runner, [&](int, QByteArray) {
            ++handlerCalls;
            QCOMPARE(g_callbackCalls, 0);  // the handler comes first
            runner->ReleaseInPool();
        });
        // Watches the runner from outside, since the raw pointer says nothing about its deletion.
        QPointer<NetworkManager> guard(runner);
        QNetworkRequest request(Url("/login/check"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        runner->StartRequest(request, "{}", false, 0);
        QVERIFY(WaitFor([&] { return guard.isNull(); }));
        QCOMPARE(handlerCalls, 1);
        QCOMPARE(userCalls, 1);
        // The callback's return value decides whether the data is logged: true must leave the line
        // in the log, false must not.
        QCOMPARE(log.Contains("replyCallback readAll:[\"cb-data\"]"), result);
    }

    void handlerMayDeleteTheRunner_data()
    {
        QTest::addColumn<bool>("releaseFirst");
        QTest::newRow("deleted in the slot") << false;
        QTest::newRow("released, then deleted in the slot") << true;
    }

    // A handler that deletes its runner outright instead of releasing it:
    // the reply callback still sees the report, and nothing touches the
    // runner after the slot (AddressSanitizer watches).
    void handlerMayDeleteTheRunner()
    {
        // Both rows delete the runner inside its own signal. With releaseFirst, a release is
        // already pending at that moment and must not lead to a second deletion.
        QFETCH(bool, releaseFirst);
        testsupport::LogCapture log;
        g_callbackResult = true;
        g_callbackCalls = 0;
        int userCalls = 0;
        m_cloud.SetFault("/login/check", CloudFault{.body = QByteArray("[\"gone\"]")});

        auto* runner = new NetworkManager(nullptr);
        runner->SetReplyCallback(&CountingCallback, &userCalls);
        QList<int> codes;
        connect(runner, &NetworkManager::sigReplyMsg, runner, [&codes, runner, releaseFirst](int code, QByteArray) {
            codes << code;
            if (releaseFirst)
                runner->ReleaseInPool();
            delete runner;
        });
        QNetworkRequest request(Url("/login/check"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        runner->StartRequest(request, "{}", false, 0);
        QVERIFY(WaitFor([&] { return !codes.isEmpty(); }));
        // Checked without waiting, because the delete in the slot takes effect at once.
        QCOMPARE(NetworkManager::LiveCount(), 0);
        QCOMPARE(userCalls, 1);
        QVERIFY(log.Contains("replyCallback readAll:[\"gone\"]"));
        // Runs what may still be queued for the deleted runner. A late event that used it, or a
        // second report, would show up here.
        QCoreApplication::processEvents();
        QCOMPARE(codes, QList<int>{0});
    }

    void releaseBeforeTheReplyStillReports()
    {
        m_cloud.SetFault("/login/check", CloudFault{.delay = 100ms, .body = QByteArray("late")});
        QObject owner;
        // The last argument keeps the slot from releasing the runner, so the calls below are its
        // only releases.
        Probe probe(&owner, Url("/login/check"), false, 0, "{}", false);
        probe.runner->ReleaseInPool();
        probe.runner->ReleaseInPool();  // a second release changes nothing
        // The release comes 100 ms before the reply, yet the report must still arrive: releasing
        // lets the runner go after its report and does not cancel the request.
        QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
        QCOMPARE(probe.reports->size(), 1);
        QCOMPARE(probe.reports->first().data, QByteArray("late"));
    }

    void overlappingAndSequentialRequestsLeaveNothingBehind()
    {
        QObject owner;
        // The delay keeps the early requests open while the later ones start, so that they really
        // overlap.
        m_cloud.SetFault("/login/check", CloudFault{.delay = 20ms});
        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < 30; ++i)
            probes.push_back(std::make_unique<Probe>(&owner, Url("/login/check"), false, 5, "{}"));
        QVERIFY(WaitFor([&] { return NetworkManager::LiveCount() == 0; }));
        for (const auto& probe : probes)
            QCOMPARE(probe->reports->size(), 1);
        QCOMPARE(m_cloud.Count("/login/check"), 30);

        m_cloud.ClearFaults();
        int reports = 0;
        // One at a time, each waiting until its runner is gone, to show that repeated use leaves
        // nothing behind.
        for (int i = 0; i < 200; ++i) {
            Probe probe(&owner, Url("/login/check"), false, 0, "{}");
            QVERIFY(WaitFor([&] { return probe.runner.isNull(); }));
            reports += probe.reports->size();
        }
        QCOMPARE(reports, 200);
        // The runners were created as children of owner, so any that was not freed would still be
        // listed here.
        QCOMPARE(owner.children().size(), 0);
    }

    void destroyingTheOwnerAbortsInFlight()
    {
        m_cloud.SetFault("/login/check", CloudFault{.stall = true});
        auto owner = std::make_unique<QObject>();
        Probe probe(owner.get(), Url("/login/check"), false, 0, "{}");
        // Makes sure that the request has reached the cloud. Destroying the owner earlier might
        // test a request that was never sent.
        QVERIFY(WaitFor([&] { return m_cloud.Count("/login/check") == 1; }));
        // The request has no time-out and the cloud never answers: a
        // destruction that waited for it would never return.
        owner.reset();
        // No waiting here: the runner is a child of the owner and has to be gone when reset
        // returns.
        QVERIFY(probe.runner.isNull());
        QCoreApplication::processEvents();
        QCOMPARE(probe.reports->size(), 0);  // its requester is gone: nothing to report to
    }

    void abortAllReportsCancelledOnce()
    {
        m_cloud.SetFault("/login/check", CloudFault{.stall = true});
        QObject owner;
        Probe first(&owner, Url("/login/check"), false, 0, "{}");
        Probe second(&owner, Url("/login/check"), false, 0, "{}");
        QVERIFY(WaitFor([&] { return m_cloud.Count("/login/check") == 2; }));
        // Static, so it reaches both runners without being given either. Their slots then release
        // them as after any other report.
        NetworkManager::AbortAll();
        QVERIFY(WaitFor([&] { return first.runner.isNull() && second.runner.isNull(); }));
        QCOMPARE(first.reports->size(), 1);
        QCOMPARE(second.reports->size(), 1);
        QCOMPARE(first.reports->first().code, int(NetworkManager::kReportCancelled));
    }

    void programExitsPromptlyWithARequestInFlight()
    {
        m_cloud.SetFault("/login/check", CloudFault{.stall = true});
        QProcess child;
        // Exit only: Qt's network thread leaves a few objects behind when the
        // process ends mid-request, which is not what this child checks.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LSAN_OPTIONS", "detect_leaks=0");
        child.setProcessEnvironment(env);
        // Starts this same program again. The option makes main run RunExitScenario instead of the
        // tests, against the cloud of this process.
        child.start(QCoreApplication::applicationFilePath(), {"--exit-scenario", m_cloud.BaseUrl() + "/login/check"});
        QVERIFY(child.waitForStarted());
        // The child quits once its request is in the cloud's hands. The
        // request has no time-out and the cloud never answers: an exit that
        // waited for it would never come.
        QVERIFY(WaitFor([&] { return m_cloud.Count("/login/check") == 1; }));
        child.write("quit\n");
        const bool finished = child.waitForFinished(int(testsupport::kPatience.count()));
        // A child that hangs is ended here, so that it does not outlive the failed test.
        if (!finished)
            child.kill();
        QVERIFY2(finished, child.readAllStandardError().constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // The child returns 1 if its event loop ends by any way other than the quit message, so 0
        // also confirms how it ended.
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(child.readAllStandardOutput().contains("quitting\n"));
        QCOMPARE(m_cloud.Count("/login/check"), 1);
    }
};

// A child process: a request to a stalling server, then the program quits
// while it is in flight. Exit must not wait for the server.
static int RunExitScenario(int argc, char** argv, const char* url)
{
    // main passes an argument count of 1, so the application sees only the program name and not
    // the option.
    QCoreApplication app(argc, argv);
    // A child of app, so it is destroyed with app when this function returns, while its request is
    // still open. That destruction is the moment under test.
    auto* runner = new NetworkManager(&app);
    bool sent = false;
    QObject::connect(runner, &NetworkManager::sigReplyMsg, runner, [] {});
    QNetworkRequest request(QUrl(QString::fromUtf8(url)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    runner->StartRequest(request, "{}", false, 0);
    // Quits when the test says so on standard input (its request is then in
    // the server's hands).
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Any readable input triggers this, and the text itself is not read. The output is flushed at
    // once so that the test finds the line even if the exit goes wrong afterwards.
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        sent = true;
        std::fputs("quitting\n", stdout);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    int result = app.exec();
    return sent ? result : 1;
}

int main(int argc, char** argv)
{
    // Stops one short of the end because the option needs the address after it. An option without
    // one is not recognised and the tests run as usual.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--exit-scenario")
            return RunExitScenario(1, argv, argv[i + 1]);
    // Set before the application and the first runner exist, so that the scale is in place
    // whenever it is read.
    qputenv("ORVALIS_TIME_SCALE", QByteArray::number(kTimeScale));
    QCoreApplication app(argc, argv);
    TestNetwork test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_network.moc"
