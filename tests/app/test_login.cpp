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
#include "support/TestSupport.h"
#include "tools/devpeers/CloudPeer.h"
#include "widgets/SliderPage.h"

#include <util/config-file.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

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

// Closes the next modal dialog that opens (the registration tips, the notice),
// after a screenshot of the whole screen when a name is given. A timer that
// polls, so that it also runs inside the dialog's own event loop.
void CloseNextModal(QString* seenClass, const QString& screenshot = {})
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, seenClass, screenshot] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        *seenClass = dialog->metaObject()->className();
        if (!screenshot.isEmpty())
            SaveSettledScreenshot(dialog, screenshot, -1);
        dialog->done(0);
        poll->deleteLater();
    });
    poll->start(5);
}

}  // namespace

class LoginTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DLogin> m_login;

    DLogin* NewDialog()
    {
        m_login = std::make_unique<DLogin>();
        CoreApp::Instance()->SetLoginDialog(m_login.get());
        m_login->show();
        if (!QTest::qWaitForWindowExposed(m_login.get()))
            return nullptr;
        // The form slides to the cloud tab 10 ms after construction.
        WaitFor([&] { return m_login->CloudTab()->isChecked(); }, 5s);
        return m_login.get();
    }

    void SignOut()
    {
        // A fresh account object for every case: the application owns it.
        delete UserInfo::instance();
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }, 10s));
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
        QTest::mouseClick(form->pushButton_login, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return !login->isVisible(); }));
        QCOMPARE(UserInfo::instance()->GetLoginState(), int(UserInfo::kLoggedIn));

        // Remembered: the account, the encrypted password, the per-account folder.
        QCOMPARE(QString(config_get_string(Config(), "LoginInf", "User1")), cloud->Account().name);
        QVERIFY(config_get_bool(Config(), "LoginInf", "PwdSave1"));
        const QString file = config_get_string(Config(), "LoginInf", "Pwd1");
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

    void unknownAccountShowsRegistrationTips()
    {
        DLogin* login = NewDialog();
        InputWidget* form = login->CloudForm();
        QTest::keyClicks(form->comboBox->lineEdit(), "nobody");
        QTest::keyClicks(form->lineEdit_2, "whatever");
        QString shown;
        CloseNextModal(&shown);
        QTest::mouseClick(form->pushButton_login, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return shown == "AccountRegistDialog"; }));
        QCOMPARE(form->label_tips->text(), QString("There is no such account"));
        QVERIFY(login->isVisible());
    }

    void rememberedAccountCountsDownAndSignsIn()
    {
        Remember("demo", cloud->Account().password.toUtf8(), true);
        CoreApp::Instance()->Settings()->setValue("accounts", QStringList{"a", "demo", "c"});
        DLogin* login = NewDialog();
        InputWidget* form = login->CloudForm();
        QCOMPARE(Items(form->comboBox), (QStringList{"demo", "a", "c"}));
        QCOMPARE(form->comboBox->currentText(), QString("demo"));
        QCOMPARE(form->lineEdit_2->text(), cloud->Account().password);
        QVERIFY(login->AutoLoginTimer() && login->AutoLoginTimer()->isActive());

        QStringList shown;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            const QString text = form->label_tips->text();
            if (text.endsWith("until automatic sign-in") && (shown.isEmpty() || shown.last() != text))
                shown << text;
        });
        watcher.start(1);
        QVERIFY(WaitFor([&] { return !login->isVisible(); }, 20s));
        // 5, 4, 3, 2, 1 a tick apart; the sixth tick signs in.
        QCOMPARE(shown, (QStringList{"5 s until automatic sign-in", "4 s until automatic sign-in",
                                     "3 s until automatic sign-in", "2 s until automatic sign-in",
                                     "1 s until automatic sign-in"}));
        QCOMPARE(UserInfo::instance()->GetLoginState(), int(UserInfo::kLoggedIn));
        QCOMPARE(CoreApp::Instance()->Settings()->value("accounts").toStringList(),
                 (QStringList{"a", "c", "demo"}));
    }

    void noCountdownWithoutARememberedPassword()
    {
        // Automatic sign-in remembered, but no readable password.
        config_set_bool(Config(), "LoginInf", "AutoLogin", true);
        config_set_bool(Config(), "LoginInf", "PwdSave1", true);
        config_set_string(Config(), "LoginInf", "Pwd1", "../../etc/passwd");
        DLogin* login = NewDialog();
        QVERIFY(login->AutoLoginTimer());
        QVERIFY(!login->AutoLoginTimer()->isActive());
        QVERIFY(login->CloudForm()->lineEdit_2->text().isEmpty());
    }

    void choosingAnotherAccountClearsThePassword()
    {
        Remember("b", "b-secret", false);
        CoreApp::Instance()->Settings()->setValue("accounts", QStringList{"a", "b", "c"});
        DLogin* login = NewDialog();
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

    void formDetails()
    {
        CoreApp::Instance()->Settings()->setValue("accounts", QStringList{"demo"});
        DLogin* login = NewDialog();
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

        // The question mark opens the registration tips.
        QString shown;
        CloseNextModal(&shown, "registration-tips.png");
        QTest::mouseClick(form->label_2, Qt::LeftButton);
        QCOMPARE(shown, QString("AccountRegistDialog"));

        // The local tab shows the notice and slides back.
        shown.clear();
        CloseNextModal(&shown, "development-notice.png");
        QTest::mouseClick(login->LocalTab(), Qt::LeftButton);
        QCOMPARE(shown, QString("BaseDialog"));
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
        QTimer::singleShot(0, login, [&] {
            if (way == "cancel")
                QTest::mouseClick(login->CloudForm()->pushButton_cancel, Qt::LeftButton);
            else if (way == "escape")
                QTest::keyClick(login, Qt::Key_Escape);
            else
                login->close();
        });
        login->exec();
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
    devpeers::CloudPeer peer;
    cloud = &peer;
    if (!peer.Start())
        return 1;
    for (auto [key, value] : peer.Environment().asKeyValueRange())
        qputenv(key.toUtf8().constData(), value.toUtf8());

    // The program's locale texts, in English.
    QDir().mkpath("data");
    RunCommand("cp", {"-r", BinDir() + "/data/Locales", BinDir() + "/data/locale.ini", "data/"});
    config_set_string(app.GlobalConfig(), "General", "Language", "en-US");
    QDir().mkpath("./config/userCache");
    if (!InitLocale(app.GlobalConfig(), {}))
        return 1;
    OBSTranslator translator;
    QCoreApplication::installTranslator(&translator);
    LoginTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_login.moc"
