// The feedback page in a real web view: every request it makes, the page and
// the resources it loads, carries the configured "Accept-Language".
#include "widgets/BaseDialog.h"
#include "widgets/LanguageInterceptor.h"

#include "app/CoreApp.h"
#include "support/TestSupport.h"

#include <util/config-file.h>

#include <QBuffer>
#include <QHttpServer>
#include <QImage>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <mutex>

using namespace testsupport;

namespace {

// A 1x1 PNG, drawn here.
QByteArray Pixel()
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    image.save(&buffer, "PNG");
    return png;
}

}  // namespace

class FeedbackTest : public QObject {
    Q_OBJECT
    QHttpServer m_server;
    quint16 m_port = 0;
    std::mutex m_mutex;
    QMap<QString, QByteArray> m_languages;  // path -> Accept-Language seen

    void Record(const QHttpServerRequest& request)
    {
        std::lock_guard lock(m_mutex);
        m_languages[request.url().path()] = request.value("Accept-Language");
    }
    QByteArray Seen(const QString& path)
    {
        std::lock_guard lock(m_mutex);
        return m_languages.value(path);
    }

private slots:
    void initTestCase()
    {
        m_server.route("/feedback", [this](const QHttpServerRequest& request) {
            Record(request);
            return QHttpServerResponse("text/html",
                                       "<html><body><h1>Feedback</h1><img src=\"/pixel.png\"></body></html>");
        });
        m_server.route("/pixel.png", [this](const QHttpServerRequest& request) {
            Record(request);
            return QHttpServerResponse("image/png", Pixel());
        });
        m_port = m_server.listen(QHostAddress::LocalHost);
        QVERIFY(m_port != 0);
        qputenv("ORVALIS_FEEDBACK_URL", QString("http://127.0.0.1:%1/feedback").arg(m_port).toUtf8());
    }

    void requestsCarryTheConfiguredLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("first opening") << "fr-FR";
        QTest::newRow("language changed, interceptor reused") << "en-US";
    }
    void requestsCarryTheConfiguredLanguage()
    {
        QFETCH(QString, language);
        CoreApp* app = CoreApp::Instance();
        QVERIFY(app && app->GlobalConfig());
        config_set_string(app->GlobalConfig(), "General", "Language", language.toUtf8());
        {
            std::lock_guard lock(m_mutex);
            m_languages.clear();
        }

        {
            BaseDialog dialog(3.0, 3.0);
            dialog.DesignedUserFeedbackUI();
            dialog.show();
            // The page's first showing starts the browser's processes.
            QVERIFY(WaitFor([&] { return !Seen("/pixel.png").isEmpty(); }, kProgramStart));
            QCOMPARE(Seen("/feedback"), language.toUtf8());
            QCOMPARE(Seen("/pixel.png"), language.toUtf8());
        }
        // One interceptor, owned by the profile, outlives the dialog.
        QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
        const auto interceptors = profile->findChildren<LanguageInterceptor*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(interceptors.size(), 1);
        QCOMPARE(interceptors.first()->Language(), language);
    }
};

int main(int argc, char** argv)
{
    // Chromium's sandbox can't run as root inside the test's namespace.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-first-run --disable-background-networking");
    CoreApp app(argc, argv);
    FeedbackTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_feedback.moc"
