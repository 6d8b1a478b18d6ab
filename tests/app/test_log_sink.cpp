// One log file for the whole program: a cloud reply's body reaches it on one
// line, escaped, whatever bytes it holds; Qt's messages and the P2P engine's
// own log lines reach the same file.
#include "app/Log.h"
#include "app/NetworkManager.h"
#include "p2p/P2PIface.h"
#include "support/TestSupport.h"
#include "tools/devpeers/CloudPeer.h"

#include <util/base.h>

#include <QDir>
#include <QNetworkRequest>
#include <QPointer>
#include <QTest>

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

// The program's log handler on a file of this test, for the test's length.
class LogFile {
public:
    LogFile() : m_path(QDir::currentPath() + "/sink.txt")
    {
        m_stream = std::fopen(m_path.toUtf8().constData(), "w+");
        InstallLogHandler(m_stream);
    }
    ~LogFile() { CloseLogFile(m_stream); }

    QByteArray Raw() const { return ReadFile(m_path); }
    // The lines' texts after the time.
    QStringList Texts() const
    {
        QStringList texts;
        for (const QString& line : QString::fromUtf8(Raw()).split('\n', Qt::SkipEmptyParts))
            texts << line.mid(12);
        return texts;
    }

private:
    QString m_path;
    std::FILE* m_stream = nullptr;
};

}  // namespace

class LogSinkTest : public QObject {
    Q_OBJECT

    devpeers::CloudPeer m_cloud;

private slots:
    void initTestCase() { QVERIFY(m_cloud.Start()); }

    // The cloud answers with an error status and a body made to forge log
    // lines: the runner's error line holds the whole body, escaped, on one line.
    void hostileCloudReplyStaysOnOneLine()
    {
        const QByteArray body = QByteArray("{\"msg\":\"busy\"}\n[PPCS: 'x'] forged\r\n12:00:00.000 err: fake\x1b[2J") +
                                QByteArray(1, '\0') + "tail";
        m_cloud.SetFault("/login/check", devpeers::CloudFault{.status = 500, .body = body});
        LogFile log;

        auto* runner = new NetworkManager(nullptr);
        QPointer<NetworkManager> alive(runner);
        int code = -1;
        connect(runner, &NetworkManager::sigReplyMsg, runner, [&code, runner](int c, QByteArray) {
            code = c;
            runner->ReleaseInPool();
        });
        QNetworkRequest request(QUrl(m_cloud.BaseUrl() + "/login/check"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        runner->StartRequest(request, "{}", false, 0);
        QVERIFY(WaitFor([&] { return alive.isNull(); }));
        QVERIFY(code > 0);

        const QStringList texts = log.Texts();
        const QStringList errors = texts.filter("QNetworkReply ERR=");
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0], QString(" err: QNetworkReply ERR=%1,data:{\"msg\":\"busy\"}\\x0a[PPCS: 'x'] forged"
                                    "\\x0d\\x0a12:00:00.000 err: fake\\x1b[2J\\x00tail")
                                .arg(code));
        QVERIFY2(texts.filter("forged").size() == 1 && texts.filter("fake").size() == 1, qPrintable(texts.join('\n')));
        const QByteArray raw = log.Raw();
        QVERIFY(!raw.contains('\r') && !raw.contains('\x1b') && !raw.contains('\0'));
    }

    // A Qt warning and the engine's own lines land in the same file, each
    // with its level tag.
    void qtAndEngineLinesReachTheFile()
    {
        if (!testsupport::OnlyLoopback())
            QSKIP("starts the P2P engine: needs the test's own network namespace (run through ctest)");
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
        LogFile log;
        qWarning() << "a Qt warning" << 7;
        QCOMPARE(hlIfaceVtable.Initialize(), 0);
        QCOMPARE(hlIfaceVtable.DeInitialize(), 0);

        const QStringList texts = log.Texts();
        QVERIFY2(texts.contains(" war: a Qt warning 7"), qPrintable(texts.join('\n')));
        QVERIFY2(texts.contains(" inf: [P2PApi: 'engine'] P2P_HL {\"msg\":\"p2p init succ\",\"ver\":20250325}"),
                 qPrintable(texts.join('\n')));
        QVERIFY(texts.contains(" inf: [P2PApi: 'engine'] P2P_HL HLP2P_Initialize  result:0 result:0"));
        // The engine's line comes before the layer's own line of the same call.
        QVERIFY(texts.indexOf(" inf: [P2PApi: 'engine'] P2P_HL {\"msg\":\"p2p init succ\",\"ver\":20250325}") <
                texts.indexOf(" inf: [P2PApi: 'engine'] P2P_HL HLP2P_Initialize  result:0 result:0"));
    }
};

QTEST_GUILESS_MAIN(LogSinkTest)
#include "test_log_sink.moc"
