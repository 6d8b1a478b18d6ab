// The login dialog against the simulated cloud, in a real window: typing and
// signing in, failure texts, remembered accounts and passwords, the automatic
// sign-in countdown, and a remembered password never overwritten by a later
// token renewal.
#include "app/CoreApp.h"
#include "app/Crypto.h"
#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "app/login/AccountRegistDialog.h"
#include "app/login/DLogin.h"
#include "app/login/InputWidget.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "widgets/SliderPage.h"

#include <util/config-file.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QAbstractAnimation>
#include <QParallelAnimationGroup>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <functional>

#include <dlfcn.h>

Q_DECLARE_METATYPE(devpeers::CloudFault)

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

devpeers::CloudPeer* cloud = nullptr;

config_t* Config()
{
    return CoreApp::Instance()->GlobalConfig();
}

void Remember(const QString& user, const QByteArray& password, bool autoLogin)
{
    char name[17] = {};
    int length = 0;
    QVERIFY(writeUserCache(name, 16, password.constData(), int(password.size()), &length) > 0);
    config_set_bool(Config(), "LoginInf", "PwdSave1", true);
    config_set_bool(Config(), "LoginInf", "AutoLogin", autoLogin);
    config_set_string(Config(), "LoginInf", "User1", user.toUtf8());
    config_set_string(Config(), "LoginInf", "Pwd1", name);
}

void Forget()
{
    config_remove_value(Config(), "LoginInf", "PwdSave1");
    config_remove_value(Config(), "LoginInf", "AutoLogin");
    config_remove_value(Config(), "LoginInf", "User1");
    config_remove_value(Config(), "LoginInf", "Pwd1");
    CoreApp::Instance()->Settings()->remove("accounts");
}

QStringList Items(QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

QStringList CacheFiles()
{
    return QDir(kUserCacheFolder).entryList(QDir::Files, QDir::Name);
}

// Ends the next modal dialog that opens (the registration tips, the notice)
// with a click on its own OK button, after a screenshot of the whole screen
// when a name is given. It polls, so that it also runs inside the dialog's
// event loop, and it belongs to the test that made it: when it goes, it stops,
// so a dialog of a later test is never its business.
class ModalCloser {
public:
    explicit ModalCloser(const QString& screenshot = {}) : m_screenshot(screenshot)
    {
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] { Poll(); });
        m_poll.start(5);
    }

    QString seenClass;  // empty until a modal dialog showed
    int result = -1;    // what the dialog finished with
    bool pageShown = false;

    // Checked while the dialog is open (before the click).
    std::function<bool()> whileOpen;

private:
    void Poll()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        m_poll.stop();
        seenClass = dialog->metaObject()->className();
        if (!m_screenshot.isEmpty())
            SaveSettledScreenshot(dialog, m_screenshot, -1);
        if (whileOpen)
            pageShown = whileOpen();
        QObject::connect(dialog, &QDialog::finished, dialog, [this](int code) { result = code; });
        QPushButton* ok = dialog->findChild<QPushButton*>("OK");  // the general dialogs
        if (!ok)
            ok = dialog->findChild<QPushButton*>("pushButton");  // the registration tips
        if (ok) {
            QTest::mouseClick(ok, Qt::LeftButton);
        }
        if (dialog->isVisible()) {
            // Never left open: the test would wait in its event loop for good.
            QTest::qFail("the modal dialog's OK button did not end it", __FILE__, __LINE__);
            dialog->done(-1);
        }
    }

    QString m_screenshot;
    QTimer m_poll;
};

QString WindowId(const QWidget* window)
{
    return QString::number(window->window()->winId());
}

// Runs xdotool while the event loop turns (the keys it sends are handled as
// they arrive); its exit code.
int Xdo(const QStringList& args)
{
    QProcess xdotool;
    xdotool.start("xdotool", args);
    if (!xdotool.waitForStarted())
        return -1;
    if (!WaitFor([&] { return xdotool.state() == QProcess::NotRunning; }))
        return -1;
    return xdotool.exitStatus() == QProcess::NormalExit ? xdotool.exitCode() : -1;
}

// Clicks the middle of a widget with the real pointer (xdotool on the test's
// own display), keeping the event loop going meanwhile. False when xdotool
// failed.
bool ClickWithPointer(const QWidget* widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    QProcess xdotool;
    // No --sync: it waits for the pointer to move, for good when it is there
    // already (a second click on the same button). The X server takes the
    // move and the click in order.
    xdotool.start("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    if (!xdotool.waitForStarted()) {
        qWarning("xdotool did not start: %s", qPrintable(xdotool.errorString()));
        return false;
    }
    const bool ended = WaitFor([&] { return xdotool.state() == QProcess::NotRunning; });
    if (!ended || xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0) {
        qWarning("xdotool failed (ended %d, code %d): %s", ended, xdotool.exitCode(),
                 xdotool.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The safe save of global.ini puts the new file in place with rename(): while
// a watch is set, the tests see that moment (the new file's text and the cache
// files then).
std::function<void(const char* from, const char* to)> renameWatch;

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if (renameWatch)
        renameWatch(from, to);
    return next(from, to);
}

class LoginTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DLogin> m_login;

    // beforeShow runs right after construction, before the event loop turns
    // (the countdown's timer starts in the constructor).
    DLogin* NewDialog(const std::function<void(DLogin*)>& beforeShow = {})
    {
        m_login = std::make_unique<DLogin>();
        if (beforeShow)
            beforeShow(m_login.get());
        CoreApp::Instance()->SetLoginDialog(m_login.get());
        m_login->show();
        if (!QTest::qWaitForWindowExposed(m_login.get(), int(testsupport::kPatience.count())))
            return nullptr;
        // The form slides to the cloud tab 10 ms after construction.
        if (!WaitFor([&] { return SettledOnCloudPage(); }))
            return nullptr;
        return m_login.get();
    }

    bool SettledOnCloudPage() const
    {
        return m_login->CloudTab()->isChecked() && m_login->Slider()->CurrentIndex() == 1 &&
               m_login->Slider()->Animation()->state() == QAbstractAnimation::Stopped;
    }

    void SignOut()
    {
        // The requests still on their way are let finish first: one aborted
        // after it was written would reach the cloud (which logs on its own
        // thread) during the next case.
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
        // A fresh account object for every case: the application owns it.
        delete UserInfo::instance();
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
    }

private slots:
    void init()
    {
        Forget();
        QDir("./config/userCache").removeRecursively();
        QDir().mkpath("./config/userCache");
        cloud->ClearFaults();
        cloud->ClearLog();
    }
    void cleanup()
    {
        m_login.reset();
        SignOut();
    }

    void typedSignInAfterAWrongPassword()
    {
        DLogin* login = NewDialog();
        QVERIFY(login);
        InputWidget* form = login->CloudForm();
        QCOMPARE(login->Slider()->CurrentIndex(), 1);
        QVERIFY(!login->AutoLoginTimer());

        // Nothing typed: a red hint, no request.
        QTest::mouseClick(form->pushButton_login, Qt::LeftButton);
        QCOMPARE(form->label_tips->text(), QString("Please enter your account and password"));
        QCOMPARE(form->label_tips->styleSheet(), QString("color:red;"));
        QCOMPARE(cloud->TotalCount(), 0);

        QTest::keyClicks(form->comboBox->lineEdit(), cloud->Account().name);
        QTest::keyClicks(form->lineEdit_2, "not-the-password");
        QTest::keyClick(form->lineEdit_2, Qt::Key_Return);
        QVERIFY(WaitFor([&] { return form->label_tips->text() == "Wrong password"; }));
        QCOMPARE(form->label_tips->styleSheet(), QString("color:red;"));
        QVERIFY(login->isVisible());
        QCOMPARE(UserInfo::instance()->GetLoginState(), int(UserInfo::kNotLoggedIn));

        form->lineEdit_2->clear();
        QTest::keyClicks(form->lineEdit_2, cloud->Account().password);
        QTest::mouseClick(form->checkBox, Qt::LeftButton, {}, QPoint(5, form->checkBox->height() / 2));
        QVERIFY(form->checkBox->isChecked());
        cloud->ClearLog();
        QTest::mouseClick(form->pushButton_login, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return !login->isVisible(); }));
        QCOMPARE(UserInfo::instance()->GetLoginState(), int(UserInfo::kLoggedIn));

        // The cloud saw the account summary, then the token, then the user
        // information and the login check. (Those two leave together, each on
        // its own connection: either may arrive first.)
        QVERIFY(WaitFor([] { return cloud->Count("/user/show") > 0 && cloud->Count("/login/check") > 0; }));
        auto arrival = [](const char* path) {
            const QList<devpeers::CloudRequest> requests = cloud->Requests(path);
            return requests.size() == 1 ? requests.first().sequence : -1;
        };
        QCOMPARE(arrival("/user/summary"), 1);
        QCOMPARE(arrival("/login/token"), 2);
        QCOMPARE((QSet<int>{arrival("/user/show"), arrival("/login/check")}), (QSet<int>{3, 4}));

        // Remembered: the account, the encrypted password, the per-account folder.
        QCOMPARE(QString(config_get_string(Config(), "LoginInf", "User1")), cloud->Account().name);
        QVERIFY(config_get_bool(Config(), "LoginInf", "PwdSave1"));
        const QString file = config_get_string(Config(), "LoginInf", "Pwd1");
        QVERIFY2(QRegularExpression("^[0-9A-F]{16}$").match(file).hasMatch(), qPrintable(file));
        QCOMPARE(CacheFiles(), QStringList{file});
        char password[256] = {};
        int length = 0;
        QVERIFY(readUserCache(file.toUtf8().constData(), password, sizeof password, &length) > 0);
        QCOMPARE(QString(password), cloud->Account().password);
        char digest[33];
        md5Hex(cloud->Account().name.toUtf8().constData(), digest);
        QVERIFY(QDir(QString("./config/userCache/") + digest).exists());
        QCOMPARE(CoreApp::Instance()->Settings()->value("accounts").toStringList(), QStringList{"demo"});
        QVERIFY(ReadFile("./config/global.ini").contains("Pwd1=" + file.toUtf8()));
    }

    // What a user types right after the dialog opens reaches the fields, and
    // Return walks the form: keys from the X server (xdotool), not QTest.
    void typingAtOnceSignsInWithReturn()
    {
        DLogin* login = NewDialog();
        QVERIFY(login);
        InputWidget* form = login->CloudForm();
        QCOMPARE(login->focusWidget(), form->comboBox);  // nothing remembered: the account first

        // (Everything after "type" is text to type: the keys go in a call of their own.)
        QCOMPARE(Xdo({"windowfocus", "--sync", WindowId(login), "type", "--delay", "20", cloud->Account().name}), 0);
        QCOMPARE(Xdo({"key", "Return"}), 0);
        QVERIFY(WaitFor([&] { return login->focusWidget() == form->lineEdit_2; }));
        QCOMPARE(form->comboBox->currentText(), cloud->Account().name);
        QCOMPARE(Items(form->comboBox), QStringList{});  // Return added no entry
        QCOMPARE(cloud->TotalCount(), 0);                // nor did it sign in with no password

        QCOMPARE(Xdo({"type", "--delay", "20", cloud->Account().password}), 0);
        QCOMPARE(Xdo({"key", "Return"}), 0);
        QVERIFY(WaitFor([&] { return !login->isVisible(); }));
        QCOMPARE(UserInfo::instance()->GetLoginState(), int(UserInfo::kLoggedIn));
        QCOMPARE(cloud->Count("/login/token"), 1);  // one Return, one sign-in
    }

    // With an account filled the password waits; Tab goes down the form, to
    // the tab in view and round again.
    void focusAndTabFollowTheForm()
    {
        CoreApp::Instance()->Settings()->setValue("accounts", QStringList{"a", cloud->Account().name});
        DLogin* login = NewDialog();
        QVERIFY(login);
        InputWidget* form = login->CloudForm();
        QCOMPARE(login->focusWidget(), form->lineEdit_2);
        QCOMPARE(Xdo({"windowfocus", "--sync", WindowId(login), "key", "shift+Tab"}), 0);
        QVERIFY(WaitFor([&] { return login->focusWidget() == form->comboBox; }));

        const QList<QWidget*> order{form->lineEdit_2,       form->checkBox,          form->checkBox_2,
                                    form->pushButton_login, form->pushButton_cancel, login->CloudTab(),
                                    form->comboBox};
        for (QWidget* next : order) {
            QCOMPARE(Xdo({"key", "Tab"}), 0);
            QVERIFY2(WaitFor([&] { return login->focusWidget() == next; }),
                     qPrintable("Tab should reach " + next->objectName() + ", is at " +
                                (login->focusWidget() ? login->focusWidget()->objectName() : "nothing")));
        }
        QVERIFY(login->isVisible());
        QVERIFY2(cloud->TotalCount() == 0, qPrintable(QString("requests: %1 (summary %2, token %3, show %4, check %5)")
                                                          .arg(cloud->TotalCount())
                                                          .arg(cloud->Count("/user/summary"))
                                                          .arg(cloud->Count("/login/token"))
                                                          .arg(cloud->Count("/user/show"))
                                                          .arg(cloud->Count("/login/check"))));
    }

    void unknownAccountShowsRegistrationTips()
    {
        DLogin* login = NewDialog();
        QVERIFY(login);
        InputWidget* form = login->CloudForm();
        QTest::keyClicks(form->comboBox->lineEdit(), "nobody");
        QTest::keyClicks(form->lineEdit_2, "whatever");
        ModalCloser closer;
        QTest::mouseClick(form->pushButton_login, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return closer.result == 0; }));
        QCOMPARE(closer.seenClass, QString("AccountRegistDialog"));
        QCOMPARE(form->label_tips->text(), QString("There is no such account"));
        QVERIFY(login->isVisible());
    }

    // The cloud unreachable, failing, garbling or silent: the dialog says the
    // service failed, in red, and opens no registration tips; once the cloud
    // works, the next click on Sign in signs in. Clicked with the real pointer.
    void serviceFailuresShowTheServiceText_data()
    {
        QTest::addColumn<QString>("path");  // empty: the cloud does not listen at all
        QTest::addColumn<devpeers::CloudFault>("fault");
        QTest::newRow("unreachable") << QString() << devpeers::CloudFault{};
        QTest::newRow("account step answers 500") << "/user/summary" << devpeers::CloudFault{.status = 500};
        QTest::newRow("account step answers garbage")
            << "/user/summary" << devpeers::CloudFault{.body = QByteArray("<html>\x01 busy")};
        QTest::newRow("token step answers garbage")
            << "/login/token" << devpeers::CloudFault{.body = QByteArray("token=\xff")};
        QTest::newRow("account step stalls") << "/user/summary" << devpeers::CloudFault{.stall = true};
        QTest::newRow("token step stalls") << "/login/token" << devpeers::CloudFault{.stall = true};
    }
    void serviceFailuresShowTheServiceText()
    {
        QFETCH(QString, path);
        QFETCH(devpeers::CloudFault, fault);
        // A silent cloud ends in the request time-out, short here.
        constexpr auto kTimeout = 1500ms;
        UserInfo::SetCloudRequestTimeout(kTimeout);
        const auto restore = qScopeGuard([] {
            UserInfo::SetCloudRequestTimeout(UserInfo::kCloudRequestTimeout);
            QVERIFY(cloud->SetListening(true));
        });
        if (path.isEmpty())
            QVERIFY(cloud->SetListening(false));
        else
            cloud->SetFault(path, fault);

        DLogin* login = NewDialog();
        QVERIFY(login);
        InputWidget* form = login->CloudForm();
        QTest::keyClicks(form->comboBox->lineEdit(), cloud->Account().name);
        QTest::keyClicks(form->lineEdit_2, cloud->Account().password);

        ModalCloser closer;  // a dialog that opens is seen (and closed)
        const QString serviceText = TranslateKey("CloudLogin.ServiceUnavailable");
        QVERIFY(serviceText != "CloudLogin.ServiceUnavailable");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(ClickWithPointer(form->pushButton_login));
        QVERIFY2(WaitFor([&] { return form->label_tips->text() == serviceText; }, kTimeout + 15s),
                 qPrintable(form->label_tips->text()));
        if (fault.stall)
            QVERIFY2(clock.elapsed() >= kTimeout.count(), QByteArray::number(clock.elapsed()));
        QCOMPARE(form->label_tips->styleSheet(), QString("color:red;"));
        QCOMPARE(closer.seenClass, QString());  // no registration tips
        QVERIFY(login->isVisible());
        QCOMPARE(UserInfo::instance()->GetLoginState(), int(UserInfo::kNotLoggedIn));
        // The form keeps what was typed.
        QCOMPARE(form->comboBox->currentText(), cloud->Account().name);
        QCOMPARE(form->lineEdit_2->text(), cloud->Account().password);
        if (QString(QTest::currentDataTag()) == "token step stalls")
            SaveSettledScreenshot(login, "login-service-failed.png", 8);

        // The cloud is back: the next click signs in.
        cloud->ClearFaults();
        QVERIFY(cloud->SetListening(true));
        const int summaries = cloud->Count("/user/summary");
        QVERIFY(ClickWithPointer(form->pushButton_login));
        QVERIFY(WaitFor([&] { return !login->isVisible(); }));
        QCOMPARE(UserInfo::instance()->GetLoginState(), int(UserInfo::kLoggedIn));
        QCOMPARE(cloud->Count("/user/summary"), summaries + 1);
        QCOMPARE(closer.seenClass, QString());
    }

    void rememberedAccountCountsDownAndSignsIn()
    {
        Remember("demo", cloud->Account().password.toUtf8(), true);
        CoreApp::Instance()->Settings()->setValue("accounts", QStringList{"a", "demo", "c"});
        // Read after each tick has been handled (connected after the dialog's
        // own handler, before the first tick), so that no step is missed
        // however busy the machine.
        QStringList shown;
        DLogin* login = NewDialog([&](DLogin* dialog) {
            QVERIFY(dialog->AutoLoginTimer() && dialog->AutoLoginTimer()->isActive());
            connect(dialog->AutoLoginTimer(), &QTimer::timeout, this, [&shown, dialog] {
                const QString text = dialog->CloudForm()->label_tips->text();
                if (text.endsWith("until automatic sign-in"))
                    shown << text;
            });
        });
        QVERIFY(login);
        InputWidget* form = login->CloudForm();
        QCOMPARE(Items(form->comboBox), (QStringList{"demo", "a", "c"}));
        QCOMPARE(form->comboBox->currentText(), QString("demo"));
        QCOMPARE(form->lineEdit_2->text(), cloud->Account().password);
        QVERIFY(WaitFor([&] { return !login->isVisible(); }));
        // 5, 4, 3, 2, 1 a tick apart; the sixth tick signs in.
        QCOMPARE(shown, (QStringList{"5 s until automatic sign-in", "4 s until automatic sign-in",
                                     "3 s until automatic sign-in", "2 s until automatic sign-in",
                                     "1 s until automatic sign-in"}));
        QCOMPARE(UserInfo::instance()->GetLoginState(), int(UserInfo::kLoggedIn));
        QCOMPARE(CoreApp::Instance()->Settings()->value("accounts").toStringList(), (QStringList{"a", "c", "demo"}));
    }

    void noCountdownWithoutARememberedPassword()
    {
        // Automatic sign-in remembered, but no readable password.
        config_set_bool(Config(), "LoginInf", "AutoLogin", true);
        config_set_bool(Config(), "LoginInf", "PwdSave1", true);
        config_set_string(Config(), "LoginInf", "Pwd1", "../../etc/passwd");
        DLogin* login = NewDialog();
        QVERIFY(login);
        QVERIFY(login->AutoLoginTimer());
        QVERIFY(!login->AutoLoginTimer()->isActive());
        QVERIFY(login->CloudForm()->lineEdit_2->text().isEmpty());
    }

    void choosingAnotherAccountClearsThePassword()
    {
        Remember("b", "b-secret", false);
        CoreApp::Instance()->Settings()->setValue("accounts", QStringList{"a", "b", "c"});
        DLogin* login = NewDialog();
        QVERIFY(login);
        InputWidget* form = login->CloudForm();
        QCOMPARE(Items(form->comboBox), (QStringList{"b", "a", "c"}));
        form->comboBox->setCurrentIndex(1);
        QVERIFY(form->lineEdit_2->text().isEmpty());
        form->comboBox->setCurrentIndex(0);
        QCOMPARE(form->lineEdit_2->text(), QString("b-secret"));

        Forget();
        CoreApp::Instance()->Settings()->setValue("accounts", QStringList{"a", "b", "c"});
        m_login.reset();
        login = NewDialog();
        QVERIFY(login);
        QCOMPARE(Items(login->CloudForm()->comboBox), (QStringList{"a", "b", "c"}));
        QCOMPARE(login->CloudForm()->comboBox->currentText(), QString("c"));
    }

    void untickingAutoLoginStopsTheCountdown()
    {
        Remember("demo", "wrong-on-purpose", true);
        // Checked before any event runs: the countdown is once per process and
        // an earlier case has used it up, so its first tick would sign in.
        m_login = std::make_unique<DLogin>();
        DLogin* login = m_login.get();
        InputWidget* form = login->CloudForm();
        QVERIFY(login->AutoLoginTimer()->isActive());
        form->checkBox_2->setChecked(false);
        QVERIFY(!login->AutoLoginTimer()->isActive());
        QCOMPARE(form->label_tips->text(), QString("Sign in with your cloud account"));
        QVERIFY(!config_get_bool(Config(), "LoginInf", "AutoLogin"));
        form->checkBox_2->setChecked(true);
        QVERIFY(form->checkBox->isChecked());
        QVERIFY(!login->AutoLoginTimer()->isActive());  // ticking again does not restart it
    }

    void laterSignInsNeverRememberAnOldPassword()
    {
        DLogin* login = NewDialog();
        QVERIFY(login);
        InputWidget* form = login->CloudForm();
        QTest::keyClicks(form->comboBox->lineEdit(), cloud->Account().name);
        QTest::keyClicks(form->lineEdit_2, cloud->Account().password);
        form->checkBox->setChecked(true);
        QTest::mouseClick(form->pushButton_login, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return !login->isVisible(); }));
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
        const QByteArray remembered = config_get_string(Config(), "LoginInf", "Pwd1");
        const QStringList files = QDir("./config/userCache").entryList(QDir::Files);
        QCOMPARE(files, QStringList{remembered});
        auto rememberedPassword = [] {
            char password[256] = {};
            int length = 0;
            readUserCache(config_get_string(Config(), "LoginInf", "Pwd1"), password, sizeof password, &length);
            return QString::fromUtf8(password);
        };

        // The hidden form changes; then the token is renewed: another sign-in
        // result reaches the dialog, and nothing is remembered again.
        form->lineEdit_2->setText("stale");
        QSignalSpy results(UserInfo::instance(), &UserInfo::sigLoginRes);
        const int tokens = cloud->Count("/login/token");
        UserInfo::instance()->SetTokenRenewalInterval(50ms);
        QVERIFY(WaitFor([&] { return results.size() >= 1; }));
        UserInfo::instance()->SetTokenRenewalInterval(UserInfo::kTokenRenewalInterval);
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
        QVERIFY(cloud->Count("/login/token") > tokens);
        QCOMPARE(QByteArray(config_get_string(Config(), "LoginInf", "Pwd1")), remembered);
        QCOMPARE(QDir("./config/userCache").entryList(QDir::Files), files);
        QCOMPARE(rememberedPassword(), cloud->Account().password);

        // The password is changed in the program: the new one is remembered,
        // never the form's.
        const QString changed = QStringLiteral("n3w-pässwort");
        bool accepted = false;
        UserInfo::instance()->ReqModifiedUserAccountPassword(
            changed, [&](const QByteArray&, int code, void*) { return accepted = code == 0; }, nullptr);
        QVERIFY(WaitFor([&] { return accepted && results.size() >= 2 && NetworkManager::LiveCount() == 0; }));
        QCOMPARE(results.last().at(0).toInt(), 0);
        QCOMPARE(rememberedPassword(), changed);
        const QByteArray renamed = config_get_string(Config(), "LoginInf", "Pwd1");
        QVERIFY(renamed != remembered);
        QCOMPARE(QDir("./config/userCache").entryList(QDir::Files), QStringList{renamed});
        QCOMPARE(QString(config_get_string(Config(), "LoginInf", "User1")), cloud->Account().name);
        QVERIFY(ReadFile("./config/global.ini").contains("Pwd1=" + renamed));
        QCOMPARE(CoreApp::Instance()->Settings()->value("accounts").toStringList(), QStringList{"demo"});
        cloud->ResetPassword();
    }

    void oldPasswordFileGoesOnlyAfterTheSave_data()
    {
        QTest::addColumn<bool>("saveFails");
        QTest::newRow("saved") << false;
        QTest::newRow("the save fails") << true;
    }
    void oldPasswordFileGoesOnlyAfterTheSave()
    {
        QFETCH(bool, saveFails);
        const QString password = cloud->Account().password;
        Remember("demo", password.toUtf8(), false);
        QVERIFY(SaveGlobalConfig(Config()));
        const QString oldFile = config_get_string(Config(), "LoginInf", "Pwd1");
        // A folder where the safe save writes its temporary file: the save fails.
        if (saveFails)
            QVERIFY(QDir().mkpath("./config/global.ini.tmp"));

        struct Save {
            QByteArray text;         // of the file that becomes global.ini
            QStringList cacheFiles;  // at that moment
        };
        QList<Save> saves;
        renameWatch = [&](const char* from, const char* to) {
            if (QByteArray(to).endsWith("/global.ini"))
                saves.append({ReadFile(QString::fromLocal8Bit(from)), CacheFiles()});
        };
        auto restore = qScopeGuard([] {
            renameWatch = nullptr;
            QDir("./config/global.ini.tmp").removeRecursively();
        });

        DLogin* login = NewDialog();
        QVERIFY(login);
        InputWidget* form = login->CloudForm();
        QVERIFY(form->checkBox->isChecked());
        QCOMPARE(form->lineEdit_2->text(), password);
        QTest::mouseClick(form->pushButton_login, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return !login->isVisible(); }));
        const QString newFile = config_get_string(Config(), "LoginInf", "Pwd1");
        QVERIFY(QRegularExpression("^[0-9A-F]{16}$").match(newFile).hasMatch());
        QVERIFY(newFile != oldFile);
        QStringList both{oldFile, newFile};
        both.sort();

        auto decrypt = [](const QString& file) {
            char text[256] = {};
            int length = 0;
            readUserCache(file.toUtf8().constData(), text, sizeof text, &length);
            return QString::fromUtf8(text);
        };
        if (!saveFails) {
            // When global.ini was replaced it named the new file, and the old
            // file was still there; after the save only the new one is.
            QCOMPARE(saves.size(), 1);
            QVERIFY(saves[0].text.contains("Pwd1=" + newFile.toUtf8()));
            QCOMPARE(saves[0].cacheFiles, both);
            QCOMPARE(CacheFiles(), QStringList{newFile});
            QVERIFY(ReadFile("./config/global.ini").contains("Pwd1=" + newFile.toUtf8()));
            QCOMPARE(decrypt(newFile), password);
        } else {
            // Nothing was saved: the file on disk still names the old cache
            // file, which still holds the password.
            QVERIFY(saves.isEmpty());
            QVERIFY(ReadFile("./config/global.ini").contains("Pwd1=" + oldFile.toUtf8()));
            QCOMPARE(CacheFiles(), both);
            QCOMPARE(decrypt(oldFile), password);
        }
    }

    void tabNeverReachesTheHiddenPage()
    {
        DLogin* login = NewDialog();
        QVERIFY(login);
        InputWidget* cloudForm = login->CloudForm();
        InputWidget* localForm = login->LocalForm();

        // Real Tab and Backtab presses, each sent where the focus is, round
        // the dialog several times. (Without a window manager the window is
        // never active: the dialog's focus widget tells where the focus is.)
        auto walk = [&](Qt::Key key) {
            QList<QWidget*> visited;
            for (int i = 0; i < 40; ++i) {
                QWidget* at = login->focusWidget();
                QTest::keyClick(at ? at : login, key);
                visited << login->focusWidget();
            }
            return visited;
        };
        auto check = [&](const QList<QWidget*>& visited) {
            for (QWidget* widget : visited)
                QVERIFY2(!widget || !localForm->isAncestorOf(widget),
                         qPrintable("focus on the hidden page: " + widget->objectName()));
            // The walk went round the shown page.
            auto reached = [&](QWidget* target) {
                return std::any_of(visited.begin(), visited.end(), [&](QWidget* widget) {
                    return widget == target || (widget && target->isAncestorOf(widget));
                });
            };
            QVERIFY(reached(cloudForm->comboBox));
            QVERIFY(reached(cloudForm->lineEdit_2));
            QVERIFY(reached(cloudForm->pushButton_login));
            QVERIFY(reached(cloudForm->pushButton_cancel));
        };
        check(walk(Qt::Key_Tab));
        check(walk(Qt::Key_Backtab));

        // Once more after a visit of the local tab (its notice shows the page).
        ModalCloser closer;
        closer.whileOpen = [&] { return localForm->isVisible(); };
        QTest::mouseClick(login->LocalTab(), Qt::LeftButton);
        QCOMPARE(closer.result, 0);
        QVERIFY(closer.pageShown);
        QVERIFY(WaitFor([&] { return SettledOnCloudPage(); }));
        check(walk(Qt::Key_Tab));
        QVERIFY(login->isVisible());
    }

    void missingTextShowsItsKey()
    {
        // Locale files without "SavePwd".
        QMap<QString, QByteArray> original;
        for (const QString file : {"data/Locales/en-US.ini", "data/Locales/zh-CN.ini"}) {
            original[file] = ReadFile(file);
            QByteArray edited;
            for (const QByteArray& line : original[file].split('\n'))
                if (!line.startsWith("SavePwd="))
                    edited += line + '\n';
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(edited);
        }
        const bool reloaded = InitLocale(Config(), {});
        QString savePwd, login;
        {
            InputWidget form;
            savePwd = form.checkBox->text();
            login = form.pushButton_login->text();
        }
        for (auto it = original.cbegin(); it != original.cend(); ++it) {
            QFile out(it.key());
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(it.value());
        }
        QVERIFY(InitLocale(Config(), {}));
        QVERIFY(reloaded);
        QCOMPARE(savePwd, QString("SavePwd"));
        QCOMPARE(login, QString("Sign in"));  // the other texts are there
        QCOMPARE(InputWidget().checkBox->text(), QString("Save password"));
    }

    void formDetails()
    {
        CoreApp::Instance()->Settings()->setValue("accounts", QStringList{"demo"});
        DLogin* login = NewDialog();
        QVERIFY(login);
        InputWidget* form = login->CloudForm();
        SaveSettledScreenshot(login, "login.png", 20);
        // Every part of the cloud form shows whole: nothing is cut off by the
        // dialog's edge or by the sliding page.
        for (QWidget* part : std::initializer_list<QWidget*>{
                 form->comboBox, form->lineEdit_2, form->pushButton_showcode, form->checkBox, form->checkBox_2,
                 form->pushButton_login, form->pushButton_cancel, form->label_tips, form->label_2, login->CloudTab(),
                 login->LocalTab()})
            QVERIFY2(part->visibleRegion() == QRegion(part->rect()), qPrintable(part->objectName()));
        // The eye shows and hides the password.
        QCOMPARE(form->lineEdit_2->echoMode(), QLineEdit::Password);
        QTest::mouseClick(form->pushButton_showcode, Qt::LeftButton);
        QCOMPARE(form->lineEdit_2->echoMode(), QLineEdit::Normal);
        QVERIFY(form->pushButton_showcode->styleSheet().contains("eye_open.png"));
        QTest::mouseClick(form->pushButton_showcode, Qt::LeftButton);
        QCOMPARE(form->lineEdit_2->echoMode(), QLineEdit::Password);
        QVERIFY(form->pushButton_showcode->styleSheet().contains("eye_close.png"));

        // The question mark opens the registration tips; their OK ends them
        // with 0.
        {
            ModalCloser closer("registration-tips.png");
            QTest::mouseClick(form->label_2, Qt::LeftButton);
            QCOMPARE(closer.seenClass, QString("AccountRegistDialog"));
            QCOMPARE(closer.result, 0);
        }

        // The local tab shows the notice and slides back.
        {
            ModalCloser closer("development-notice.png");
            QTest::mouseClick(login->LocalTab(), Qt::LeftButton);
            QCOMPARE(closer.seenClass, QString("BaseDialog"));
            QCOMPARE(closer.result, 0);
        }
        QVERIFY(login->CloudTab()->isChecked());
        QCOMPARE(login->Slider()->CurrentIndex(), 1);

        // Local form defaults.
        QCOMPARE(Items(login->LocalForm()->comboBox), (QStringList{"admin", "test"}));
        QCOMPARE(login->LocalForm()->lineEdit_2->text(), QString("52706"));
    }

    void cancelAndEscapeEndTheDialog_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("closed by the window system") << "close";
    }
    void cancelAndEscapeEndTheDialog()
    {
        QFETCH(QString, way);
        DLogin* login = NewDialog();
        QVERIFY(login);
        bool stayedOpen = false;
        QTimer::singleShot(0, login, [&] {
            if (way == "cancel")
                QTest::mouseClick(login->CloudForm()->pushButton_cancel, Qt::LeftButton);
            else if (way == "escape")
                QTest::keyClick(login, Qt::Key_Escape);
            else
                login->close();
            // Never left running: the test would wait in its event loop for good.
            if (login->isVisible()) {
                stayedOpen = true;
                login->done(-1);
            }
        });
        login->exec();
        QVERIFY(!stayedOpen);
        QVERIFY(!login->isVisible());
        QCOMPARE(login->Cancelled(), way == "cancel");
        QCOMPARE(UserInfo::instance()->GetLoginState(), int(UserInfo::kNotLoggedIn));
    }
};

int main(int argc, char** argv)
{
    qputenv("ORVALIS_TIME_SCALE", "0.2");
    CoreApp app(argc, argv);
    // The simulated cloud, before anything reads the service addresses.
    SignedInPeers peers;
    if (!peers.Start())
        return 1;
    cloud = &peers.Cloud();

    // The program's locale texts, in English.
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "en-US");
    if (!translator)
        return 1;
    LoginTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_login.moc"
