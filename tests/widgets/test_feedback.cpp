// The feedback page in a real web view: the browser (the feedback-view
// module, Qt WebEngine) loads with the page and not before it; a browser
// that does not load is told on the page and in the log; every request the
// page makes, the page and the resources it loads, carries the configured
// "Accept-Language". The test links no part of WebEngine, as the program.
#include "widgets/BaseDialog.h"
#include "widgets/webview/FeedbackView.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <util/config-file.h>

#include <QBuffer>
#include <QFile>
#include <QHttpServer>
#include <QImage>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>

#include <dlfcn.h>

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

// What of the browser this process has mapped: the libraries of Qt
// WebEngine and Qt Quick and the module.
const char* const kBrowserLibraries[] = {"libQt6WebEngineCore.so", "libQt6WebEngineWidgets.so", "libQt6Quick.so",
                                         "/feedback-view.so"};
QStringList BrowserMapped()
{
    const QByteArray maps = ReadFile("/proc/self/maps");
    QStringList mapped;
    for (const char* library : kBrowserLibraries)
        if (maps.contains(library))
            mapped << library;
    return mapped;
}

// The default web profile of the WebEngine the module loaded, reached by its
// exported name (the test links no part of WebEngine); null when WebEngine
// is not loaded. QWebEngineProfile is a QObject first.
QObject* DefaultWebProfile()
{
    void* core = dlopen("libQt6WebEngineCore.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!core)
        return nullptr;
    using DefaultProfile = QObject*();
    auto* get = reinterpret_cast<DefaultProfile*>(dlsym(core, "_ZN17QWebEngineProfile14defaultProfileEv"));
    QObject* profile = get ? get() : nullptr;
    dlclose(core);  // still loaded: the module holds it
    return profile;
}

void SetLanguage(const QString& language)
{
    CoreApp* app = CoreApp::Instance();
    QVERIFY(app && app->GlobalConfig());
    config_set_string(app->GlobalConfig(), "General", "Language", language.toUtf8());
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
    void Forget()
    {
        std::lock_guard lock(m_mutex);
        m_languages.clear();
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

    // First (its own process under CTest): nothing of the browser is mapped
    // until the page opens, all of it once it has, and the page loads.
    void browserLoadedOnlyWithThePage()
    {
        QCOMPARE(BrowserMapped(), QStringList());
        SetLanguage("en-US");
        Forget();
        {
            BaseDialog dialog(3.0, 3.0);
            dialog.DesignedUserFeedbackUI();
            QVERIFY(dialog.findChild<QWidget*>("feedbackView"));
            QVERIFY(!dialog.findChild<QLabel*>("feedbackUnavailable"));
            dialog.show();
            QVERIFY(WaitFor([&] { return !Seen("/pixel.png").isEmpty(); }, kProgramStart));
            QCOMPARE(Seen("/feedback"), QByteArray("en-US"));
        }
        QCOMPARE(BrowserMapped(), QStringList(std::begin(kBrowserLibraries), std::end(kBrowserLibraries)));
    }

    // A browser that is missing or does not load: no view, the page says so,
    // and the log tells why.
    void missingBrowserIsTold_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("no module file") << false;
        QTest::newRow("not a library") << true;
    }
    void missingBrowserIsTold()
    {
        QFETCH(bool, fileExists);
        CoreApp* app = CoreApp::Instance();
        QVERIFY(app);
        const auto translator = StartProgramTexts(*app, "en-US");
        QVERIFY(translator);
        const QString file = TestRoot() + (fileExists ? "/broken/feedback-view.so" : "/nowhere/feedback-view.so");
        if (fileExists) {
            QDir().mkpath(TestRoot() + "/broken");
            QFile broken(file);
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write("not a shared library\n");
        }
        webview::SetModuleFile(file);
        const auto restore = qScopeGuard([] { webview::SetModuleFile({}); });
        LogCapture log;
        {
            BaseDialog dialog(3.0, 3.0);
            dialog.DesignedUserFeedbackUI();
            dialog.show();
            QVERIFY(!dialog.findChild<QWidget*>("feedbackView"));
            auto* label = dialog.findChild<QLabel*>("feedbackUnavailable");
            QVERIFY(label);
            QVERIFY(WaitFor([&] { return label->isVisible(); }));
            QCOMPARE(label->text(), TranslateKey("FeedbackPageUnavailable"));
            QVERIFY(label->text() != "FeedbackPageUnavailable");  // a text of the locale file
        }
        QVERIFY2(log.Contains("The feedback page's browser did not load (") && log.Contains(file),
                 qPrintable(log.Lines().join('\n')));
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
        SetLanguage(language);
        Forget();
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
        QObject* profile = DefaultWebProfile();
        QVERIFY(profile);
        QList<QObject*> interceptors;
        for (QObject* child : profile->children())
            if (child->inherits("LanguageInterceptor"))
                interceptors << child;
        QCOMPARE(interceptors.size(), 1);
        QCOMPARE(interceptors.first()->property("language").toString(), language);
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
