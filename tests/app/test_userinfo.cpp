// Cloud sign-in against the simulated cloud: the requests on the wire, the
// failure table, token renewal that keeps a working token, password change,
// and sigLoginRes emitted with no lock held.
#include "app/CloudHosts.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "app/account/DeviceIdLookup.h"
#include "app/account/AccountDevices.h"
#include "device/camera/PPCSDeviceObj.h"
#include "p2p/P2PIface.h"
#include "support/LogCapture.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// Runs one UserInfo through sign-in, renewal, password change and device-list requests, then
// compares what the simulated cloud logged with what the account holds. init() gives each case a
// new UserInfo and a new signal spy, while the CloudPeer and the static request time-out are
// shared by all cases and are put back by init() and cleanup(). A case arms faults on the cloud
// before it triggers the request they are meant for, then polls with WaitFor until request counts,
// signal counts and NetworkManager::LiveCount() show that the work has settled. This declaration
// lets CloudFault travel in a QVariant, which the data-driven failure table needs.
Q_DECLARE_METATYPE(devpeers::CloudFault)

using namespace std::chrono_literals;
using devpeers::CloudFault;
using testsupport::WaitFor;

namespace {

// The request time-out of the cases that let the service stall.
constexpr auto kShortTimeout = std::chrono::milliseconds(1000);

// Hashes the UTF-8 bytes and gives lower-case hex, the form in which the token and password-update
// requests are expected to carry a password. The encoding matters beyond ASCII: the "ä" of
// passwordChange() is hashed as two bytes, where Latin-1 would give one and another digest.
QString Md5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Does two jobs: its value is the callback's verdict, and its address is the user pointer that
// Login() must hand back unchanged.
bool g_summaryCallbackSaw = false;
bool SummaryCallback(QByteArray data, int code, void* user)
{
    // Folds three checks into one flag: result code 0, a body with a userid member, and the same
    // user pointer that was passed in. The flag is overwritten on each call, so the last call
    // decides.
    g_summaryCallbackSaw = code == 0 && data.contains("\"userid\"") && user == &g_summaryCallbackSaw;
    return true;
}

}  // namespace

// QTest runs the private slots by name: initTestCase() and cleanupTestCase() once, init() and
// cleanup() around every test function and every data row. A function ending in _data fills the
// table for the function of the same name without that ending.
class TestUserInfo : public QObject {
    Q_OBJECT

private:
    testsupport::SignedInPeers m_peers;  // the cloud only: the tests sign in themselves
    // Bound while the object is constructed, so it has to stay below m_peers: members are
    // initialised in the order of their declaration.
    devpeers::CloudPeer& m_cloud = m_peers.Cloud();
    // A QPointer turns null when the UserInfo is deleted, so cleanup() may delete through it even
    // if a case has already destroyed the account.
    QPointer<UserInfo> m_user;
    // A spy stays tied to the sender it was made for, so it is rebuilt along with each UserInfo.
    // Its size therefore counts results since the current instance was set up.
    std::unique_ptr<QSignalSpy> m_loginSpy;

    UserInfo* User() { return m_user; }

    // Signs in and waits until the whole sequence (user info and login check included) has run.
    bool SignIn()
    {
        // The counts are taken before Login() and the wait looks for growth, not for fixed totals.
        // That lets a case call this after a failed attempt: with one result already in the spy,
        // before is 1 and the wait ends at 2.
        const int before = m_loginSpy->size();
        const int shows = m_cloud.Count("/user/show");
        const int checks = m_cloud.Count("/login/check");
        User()->Login(m_cloud.Account().name, m_cloud.Account().password);
        // The cloud's counts grow when a request arrives there, which is before its reply has been
        // handled here. Waiting for LiveCount() to reach 0 as well makes sure the account fields
        // are settled when the caller reads them.
        const bool done = WaitFor([&] {
            return m_loginSpy->size() > before && m_cloud.Count("/user/show") > shows &&
                   m_cloud.Count("/login/check") > checks && NetworkManager::LiveCount() == 0;
        });
        // The order of the operands matters: last() is reached only if done is true, which implies
        // at least one result. On an empty spy last() would be invalid.
        if (!done || m_loginSpy->last().at(0).toInt() != UserInfo::kLoginOk)
            qWarning("sign-in incomplete: results %lld, state %d, summary %d, token %d, show %d, check %d, runners %d",
                     static_cast<long long>(m_loginSpy->size()), User()->GetLoginState(),
                     m_cloud.Count("/user/summary"), m_cloud.Count("/login/token"), m_cloud.Count("/user/show"),
                     m_cloud.Count("/login/check"), NetworkManager::LiveCount());
        return done && m_loginSpy->last().at(0).toInt() == UserInfo::kLoginOk;
    }

    // Unlike SignIn(), count is a total since the spy was made, and a failed sign-in counts as
    // much as a good one. It does not wait for the user info or login check requests.
    bool WaitLoginRes(int count)
    {
        return WaitFor([&] { return m_loginSpy->size() >= count && NetworkManager::LiveCount() == 0; });
    }

private slots:
    // When a check fails in initTestCase(), QTest skips the test functions, so no case runs
    // against a cloud that did not start.
    void initTestCase() { QVERIFY2(m_peers.Start(), m_peers.Why()); }
    // The look-up cases make camera objects, which start the P2P back ends.
    void cleanupTestCase()
    {
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
    }

    void init()
    {
        // The cloud outlives the cases, so faults without a count and logged requests of the
        // previous case have to go before the totals of this one mean anything.
        m_cloud.ClearFaults();
        m_cloud.ClearLog();
        // passwordChange() has the cloud take a new password; the cases after it sign in with the
        // account's usual one.
        m_cloud.ResetPassword();
        // cleanup() deleted the previous object, so this yields a new account that is not signed
        // in.
        m_user = UserInfo::instance();
        m_loginSpy = std::make_unique<QSignalSpy>(m_user.data(), &UserInfo::sigLoginRes);
    }

    // QTest calls this after a failed case too. Since a failing QVERIFY returns from the test
    // function at once, settings that the case meant to restore further down are restored here.
    void cleanup()
    {
        // The time-out is static and would otherwise carry over from one UserInfo to the next.
        UserInfo::SetCloudRequestTimeout(UserInfo::kCloudRequestTimeout);
        QVERIFY(m_cloud.SetListening(true));
        m_loginSpy.reset();
        delete m_user.data();
        // Nothing of this case may reach the cloud during the next: a look-up
        // still queued on its pool would take the next case's faults.
        QVERIFY(DeviceIdLookup::Pool()->waitForDone(int(testsupport::kPatience.count())));
        // Comes after the deletion, so that nothing is left that could start another runner for
        // this account.
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
    }

    void hostsComeFromTheEnvironment()
    {
        QCOMPARE(User()->BaseAddress(), m_cloud.BaseUrl());
        QCOMPARE(CloudBaseAddress(3), m_cloud.BaseUrl());  // the override replaces every region
    }

    // Each row pairs a raw value with the address expected from it, where an empty result means
    // the value was rejected. The query row shows that a good scheme and host are not enough.
    void hostOverridesMustBeHttpAddresses_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("used");
        QTest::newRow("http") << "http://127.0.0.1:8080"
                              << "http://127.0.0.1:8080";
        QTest::newRow("trailing slashes cut") << "https://a.example//"
                                              << "https://a.example";
        QTest::newRow("other scheme") << "ftp://127.0.0.1"
                                      << "";
        QTest::newRow("no host") << "http://"
                                 << "";
        QTest::newRow("garbage") << "\x01\x02 not a url"
                                 << "";
        QTest::newRow("with query") << "http://h.example/?x=1"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void hostOverridesMustBeHttpAddresses()
    {
        QFETCH(QString, value);
        QFETCH(QString, used);
        // This variable belongs to this case alone, so changing it leaves the address used for
        // signing in untouched.
        qputenv("ORVALIS_TEST_HOST", value.toUtf8());
        QCOMPARE(CloudHostOverride("ORVALIS_TEST_HOST"), used);
        qunsetenv("ORVALIS_TEST_HOST");
    }

    // Follows the data through the sequence: the summary yields the userid, the token request
    // sends it with the password's MD5, and the user info request sends the userid with the token
    // just issued. Afterwards the account must hold the values of all these answers.
    void signInSendsTheDocumentedRequests()
    {
        const devpeers::DemoAccount demo = m_cloud.Account();
        User()->Login(demo.name, demo.password, &SummaryCallback, &g_summaryCallbackSaw);
        // A second sign-in while one is in progress sends nothing at all.
        const int runners = NetworkManager::LiveCount();
        User()->Login(demo.name, demo.password);
        // Compared straight after the call, before the event loop runs again, so an equal count
        // shows that the second Login() started no runner.
        QCOMPARE(NetworkManager::LiveCount(), runners);
        QVERIFY(WaitLoginRes(1));
        // The result signal does not promise that the last two requests have reached the cloud,
        // hence a second wait. The runners are then awaited again, because one may have started
        // after LiveCount() was first seen at 0.
        QVERIFY(WaitFor([&] { return m_cloud.Count("/user/show") == 1 && m_cloud.Count("/login/check") == 1; }));
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));

        QCOMPARE(m_loginSpy->size(), 1);
        QCOMPARE(m_loginSpy->first().at(0).toInt(), int(UserInfo::kLoginOk));
        QCOMPARE(User()->GetLoginState(), int(UserInfo::kLoggedIn));
        QVERIFY(g_summaryCallbackSaw);

        QCOMPARE(m_cloud.TotalCount(), 4);  // summary, token, user info, login check: nothing else
        const auto summary = m_cloud.Requests("/user/summary");
        QCOMPARE(summary.size(), 1);
        QCOMPARE(summary[0].method, QByteArray("POST"));
        // Compares whole objects, so an extra member in the request fails the test just as a
        // missing one does.
        QCOMPARE(summary[0].JsonObject(), (QJsonObject{{"name", demo.name}, {"oemid", "QZRC"}}));
        QVERIFY(summary[0].body.startsWith("{\n    \""));  // indented, four spaces
        QCOMPARE(summary[0].Header("content-type"), QByteArray("application/json; charset=utf-8"));
        // The fixed user agent belongs to the token request, where it is checked below; the
        // summary must not carry it.
        QVERIFY(summary[0].Header("user-agent") != "10.0.1");

        const auto token = m_cloud.Requests("/login/token");
        QCOMPARE(token.size(), 1);
        QCOMPARE(token[0].method, QByteArray("GET"));
        QCOMPARE(token[0].query.queryItemValue("userid"), QString::number(demo.userid));
        QCOMPARE(token[0].query.queryItemValue("password"), Md5(demo.password));
        QCOMPARE(token[0].query.queryItemValue("type"), QString("PC"));
        QCOMPARE(token[0].Header("user-agent"), QByteArray("10.0.1"));
        QVERIFY(token[0].body.isEmpty());

        const QStringList issued = m_cloud.IssuedTokens();
        // Exactly one token was issued, so first() below is certain to be the one this sign-in
        // received.
        QCOMPARE(issued.size(), 1);
        const QJsonObject show = m_cloud.Requests("/user/show").first().JsonObject();
        // Makes sure the userid goes out as a JSON number. For text, toInt() would give 0, and the
        // next line alone would not tell a wrong type from a wrong value.
        QVERIFY(show.value("userid").isDouble());
        QCOMPARE(show.value("userid").toInt(), demo.userid);
        QCOMPARE(show.value("authkey").toString(), issued.first());
        QCOMPARE(m_cloud.Requests("/login/check").first().JsonObject(), (QJsonObject{{"userid", demo.userid}}));

        const UserAccount account = User()->GetUserAccount();
        QCOMPARE(account.token, issued.first());
        QCOMPARE(account.userid, demo.userid);
        QCOMPARE(account.name, demo.name);
        QCOMPARE(account.realname, demo.realname);
        QCOMPARE(account.avatar, demo.avatar);
        QCOMPARE(account.bindtel, demo.bindtel);
        QCOMPARE(account.email, demo.email);
        QCOMPARE(account.binding, demo.binding);
        QCOMPARE(account.userInfoAvatar, demo.avatar);
        QCOMPARE(account.wechat, demo.wechat);
        // The account keeps the password as typed; the MD5 is seen only in the requests.
        QCOMPARE(account.password, demo.password);

        // Signed in: a further sign-in sends nothing and emits nothing.
        User()->Login(demo.name, demo.password);
        QCOMPARE(NetworkManager::LiveCount(), 0);
        QCOMPARE(m_loginSpy->size(), 1);
    }

    // Each row is a path, the fault armed there, the expected sigLoginRes value and two log
    // checks. Faults carry a count of 1 so that the second sign-in in failureTable() meets a
    // healthy service. Designated initialisers have to follow the member order of CloudFault.
    void failureTable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<CloudFault>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("logLine");     // expected in the log ("" for none)
        QTest::addColumn<QString>("absentLine");  // must not be in the log

        // Only an answer of the service itself (a finished reply that is a JSON
        // object) says there is no such account (1) or that the password is
        // wrong (2); an unreachable, failing, silent or garbling service is 3.
        const auto body = [](const char* text) { return CloudFault{.body = QByteArray(text), .count = 1}; };
        // A userid and a name are not enough: without an avatar member the answer counts as "no
        // such account". The expected line ends in "{" because the body is logged right behind the
        // message.
        QTest::newRow("summary without avatar") << "/user/summary" << body("{\"userid\":7,\"name\":\"demo\"}") << 1
                                                << "JSON no contains values(ReqBscInf).{"
                                                << "";
        QTest::newRow("summary refused") << "/user/summary" << body("{\"msg\":\"user not found\",\"code\":1003}") << 1
                                         << "sign-in: account summary refused"
                                         << "";
        // The colon that ends the expected line is the full-width one, so an ASCII colon in the
        // message would not match.
        QTest::newRow("summary not JSON")
            << "/user/summary" << body("<html>busy</html>") << 3 << "Parse JSON Error(ReqBscInf)："
            << "";
        // An array is valid JSON, so no parse error may be logged, which the absent text checks.
        // It is still not an object, so the result is 3 and not 1.
        QTest::newRow("summary an array") << "/user/summary" << body("[1,2]") << 3 << "sign-in: account summary failed"
                                          << "ReqBscInf";
        QTest::newRow("summary broken JSON")
            << "/user/summary" << CloudFault{.brokenJson = true, .count = 1} << 3 << "Parse JSON Error(ReqBscInf)"
            << "";
        // The numbers after ERR= are QNetworkReply::NetworkError values: 1 is connection refused,
        // 2 is closed by the remote host, 4 is a time-out and 203 is content not found.
        QTest::newRow("summary half body, closed")
            << "/user/summary" << CloudFault{.halfBody = true, .count = 1} << 3 << "QNetworkReply ERR=2"
            << "";
        // No path: nothing listens at the cloud's address, the connection is refused.
        QTest::newRow("summary host unreachable: connection refused")
            << QString() << CloudFault{} << 3 << "QNetworkReply ERR=1,data:"
            << "";
        QTest::newRow("summary connection closed")
            << "/user/summary" << CloudFault{.close = true, .count = 1} << 3 << "QNetworkReply ERR=2"
            << "";
        // The HTTP status outranks the body: an answer that would otherwise be good still ends in
        // 3.
        QTest::newRow("summary 404 with a good body")
            << "/user/summary" << CloudFault{.status = 404, .count = 1} << 3 << "QNetworkReply ERR=203"
            << "";
        // 401 is Qt's InternalServerError, the value it reports for HTTP status 500, and has
        // nothing to do with HTTP status 401.
        QTest::newRow("summary 500") << "/user/summary" << CloudFault{.status = 500, .count = 1} << 3
                                     << "sign-in: account summary failed (401, "
                                     << "";
        // Three mebibytes, 3145728 bytes, of text that is not JSON: size makes no difference, and
        // it ends as a parse error like the short bodies.
        QTest::newRow("summary huge garbage")
            << "/user/summary" << CloudFault{.body = QByteArray(3 * 1024 * 1024, '#'), .count = 1} << 3
            << "Parse JSON Error(ReqBscInf)"
            << "";
        QTest::newRow("summary stalled: time-out")
            << "/user/summary" << CloudFault{.stall = true, .count = 1} << 3 << "sign-in: account summary failed (4, "
            << "";
        QTest::newRow("summary half body, then stalled")
            << "/user/summary" << CloudFault{.stall = true, .halfBody = true, .count = 1} << 3 << "Request timed out"
            << "";
        // A summary of the right shape with members of the wrong types is not
        // the service's answer: a service failure, and no token is asked for.
        const char* const wrongTypes[][2] = {
            {"userid as text", "{\"userid\":\"7\",\"avatar\":\"a\",\"name\":\"demo\"}"},
            {"userid null", "{\"userid\":null,\"avatar\":\"a\"}"},
            {"userid a fraction", "{\"userid\":7.5,\"avatar\":\"a\"}"},
            {"userid beyond an int", "{\"userid\":4294967303,\"avatar\":\"a\"}"},
            {"avatar a number", "{\"userid\":7,\"avatar\":1}"},
            {"name an object", "{\"userid\":7,\"avatar\":\"a\",\"name\":{}}"},
            {"realname an array", "{\"userid\":7,\"avatar\":\"a\",\"realname\":[\"x\"]}"},
        };
        // Several of these would pass if the value were simply converted: 7.5 cut to an int is 7,
        // and 4294967303 is 2^32 + 7, which also leaves 7 in 32 bits. The absent line separates
        // them from a missing avatar, which is a refusal with result 1.
        for (const auto& [name, text] : wrongTypes)
            QTest::newRow(qPrintable(QString("summary %1").arg(name)))
                << "/user/summary" << body(text) << 3 << "sign-in: account summary failed"
                << "sign-in: account summary refused";
        // An object without a token means a wrong password, result 2. With msg and code present it
        // is taken as a proper refusal, so the "no contains values" line must stay out; the empty
        // object in a later row does log it.
        QTest::newRow("token msg and code")
            << "/login/token" << body("{\"msg\":\"password error\",\"code\":1001}") << 2 << ""
            << "JSON no contains values(ReqToken).";
        QTest::newRow("token not JSON") << "/login/token" << body("token=abc") << 3 << "Parse JSON Error(ReqToken)："
                                        << "";
        QTest::newRow("token empty object") << "/login/token" << body("{}") << 2 << "JSON no contains values(ReqToken)."
                                            << "";
        // Differs from the summary on purpose of the table: a wrongly typed token gives 2, while
        // wrongly typed summary members give 3.
        QTest::newRow("token of the wrong type")
            << "/login/token" << body("{\"token\":12345}") << 2 << "JSON no contains values(ReqToken)."
            << "";
        // The body alone would read as a refusal, result 2, but the failed HTTP status is judged
        // first and gives 3.
        QTest::newRow("token 500") << "/login/token"
                                   << CloudFault{.status = 500, .body = QByteArray("{\"msg\":\"busy\"}"), .count = 1}
                                   << 3 << "get token faild:"
                                   << "";
        QTest::newRow("token half body") << "/login/token" << CloudFault{.halfBody = true, .count = 1} << 3
                                         << "QNetworkReply ERR=2"
                                         << "";
        QTest::newRow("token stalled: time-out")
            << "/login/token" << CloudFault{.stall = true, .count = 1} << 3 << "sign-in: token failed (4, timed out)"
            << "";
    }

    // Arms the row's fault, signs in once and expects exactly one result with the account back at
    // "not logged in". It then signs in again on the same object, which shows that a failure
    // leaves nothing behind that blocks the next attempt.
    void failureTable()
    {
        QFETCH(QString, path);
        QFETCH(CloudFault, fault);
        QFETCH(int, result);
        QFETCH(QString, logLine);
        QFETCH(QString, absentLine);
        if (path.isEmpty())
            QVERIFY(m_cloud.SetListening(false));
        else
            m_cloud.SetFault(path, fault);
        // A silent service ends in the time-out, made short here.
        if (fault.stall)
            UserInfo::SetCloudRequestTimeout(kShortTimeout);

        // Created before Login(), so that lines logged during the call itself are captured too.
        testsupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        User()->Login(m_cloud.Account().name, m_cloud.Account().password);
        QVERIFY(WaitLoginRes(1));
        if (fault.stall) {
            // The lower bound shows that the result came from the time-out and not from some
            // earlier error.
            QVERIFY2(clock.elapsed() >= kShortTimeout.count(), QByteArray::number(clock.elapsed()));
            // Put back before the second sign-in below, which should not be held to the short
            // limit.
            UserInfo::SetCloudRequestTimeout(UserInfo::kCloudRequestTimeout);
        }
        if (path.isEmpty()) {
            // The second sign-in needs the cloud to be reachable again.
            QVERIFY(m_cloud.SetListening(true));
            QCOMPARE(m_cloud.TotalCount(), 0);  // nothing reached the service
        }
        QCOMPARE(m_loginSpy->size(), 1);
        QCOMPARE(m_loginSpy->first().at(0).toInt(), result);
        QCOMPARE(User()->GetLoginState(), int(UserInfo::kNotLoggedIn));
        if (!logLine.isEmpty())
            QVERIFY2(log.Contains(logLine), qPrintable(log.Lines().join('\n').left(2000)));
        if (!absentLine.isEmpty())
            QVERIFY(!log.Contains(absentLine));
        // Rows with an empty path are not covered here, but the total of 0 requests above already
        // rules out a token request for them.
        if (path == "/user/summary")
            QCOMPARE(m_cloud.Count("/login/token"), 0);  // a failed summary asks for no token
        // Never a token in clear in our own lines.
        for (const QString& token : m_cloud.IssuedTokens())
            QVERIFY(!log.Contains("get token faild:" + token));

        // The fault is used up: a second sign-in succeeds.
        QVERIFY(SignIn());
        QCOMPARE(User()->GetLoginState(), int(UserInfo::kLoggedIn));
        QCOMPARE(User()->GetUserAccount().token, m_cloud.IssuedTokens().last());
    }

    // Two of the bodies carry the name "other", so a UserInfo that took over part of a bad answer
    // would show up in the name check. The bytes 0xFF and 0xFE of the first row cannot occur in
    // valid UTF-8.
    void userInfoFailuresKeepTheSummaryFields_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage");
        QTest::newRow("without realname") << QByteArray("{\"name\":\"other\"}");
        QTest::newRow("truncated") << QByteArray("{\"name\":\"other\",\"realname\":\"Ot");
    }

    void userInfoFailuresKeepTheSummaryFields()
    {
        QFETCH(QByteArray, body);
        // Without a count the fault is not used up by one request; ClearFaults() in init() removes
        // it before the next case.
        m_cloud.SetFault("/user/show", CloudFault{.body = body});
        QSignalSpy info(User(), &UserInfo::sigUsrInfRes);
        // Succeeds in spite of the fault: the sign-in result does not depend on the user info
        // request.
        QVERIFY(SignIn());
        QVERIFY(WaitFor([&] { return info.size() == 1; }));
        // The second argument of sigUsrInfRes tells whether the answer was usable.
        QCOMPARE(info.first().at(1).toBool(), false);
        const UserAccount account = User()->GetUserAccount();
        QCOMPARE(account.name, m_cloud.Account().name);  // from the summary
        QCOMPARE(account.bindtel, QString());            // never served
        QCOMPARE(User()->GetLoginState(), int(UserInfo::kLoggedIn));
    }

    void loginResultIsEmittedWithoutLocks()
    {
        // A receiver that reads the state and retries at once must not deadlock.
        m_cloud.SetFault("/user/summary", CloudFault{.status = 500, .count = 1});
        QList<int> statesSeen;
        // A direct connection runs the lambda inside the emit. A non-recursive lock held there
        // would block GetLoginState() for good. The state must also be final before the signal
        // goes out: were the first attempt still marked as in progress, the retry would send
        // nothing and the second result would never come.
        connect(
            User(), &UserInfo::sigLoginRes, User(),
            [&](int res) {
                statesSeen.append(User()->GetLoginState());
                if (res != UserInfo::kLoginOk)
                    User()->Login(m_cloud.Account().name, m_cloud.Account().password);
            },
            Qt::DirectConnection);
        User()->Login(m_cloud.Account().name, m_cloud.Account().password);
        QVERIFY(WaitLoginRes(2));
        QCOMPARE(m_loginSpy->at(0).at(0).toInt(), int(UserInfo::kLoginServiceFailed));
        QCOMPARE(m_loginSpy->at(1).at(0).toInt(), int(UserInfo::kLoginOk));
        QCOMPARE(statesSeen, (QList<int>{UserInfo::kNotLoggedIn, UserInfo::kLoggedIn}));
    }

    void failedRenewalKeepsTheWorkingToken()
    {
        QVERIFY(SignIn());
        const QString firstToken = User()->GetUserAccount().token;
        // Armed only after the sign-in, so the first token request goes through and the 500 hits
        // the renewal.
        m_cloud.SetFault("/login/token", CloudFault{.status = 500, .count = 1});

        testsupport::LogCapture log;
        User()->SetTokenRenewalInterval(200ms);
        QVERIFY(WaitFor([&] { return log.Contains("token renewal failed"); }));
        // One request from the sign-in and one from the failed renewal. This is read as soon as
        // the log line appears, since a later tick asks again.
        QCOMPARE(m_cloud.Count("/login/token"), 2);
        QCOMPARE(User()->GetLoginState(), int(UserInfo::kLoggedIn));
        QCOMPARE(User()->GetUserAccount().token, firstToken);  // still in use
        QCOMPARE(m_loginSpy->size(), 1);                       // no sigLoginRes(2)
        // A device request made now carries the old token.
        User()->ReqDevListV2();
        QVERIFY(WaitFor([&] { return m_cloud.Count("/device/v2/show") == 1; }));
        QCOMPARE(m_cloud.Requests("/device/v2/show").last().JsonObject().value("authkey").toString(), firstToken);

        // A later tick recovers: a new token, signed in again, user info with it.
        QVERIFY(WaitFor([&] { return m_loginSpy->size() >= 2; }));
        // Back to the long interval, so that no further renewal replaces the token while it is
        // compared below. A renewal may already be running, hence the wait for the runners.
        User()->SetTokenRenewalInterval(UserInfo::kTokenRenewalInterval);
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
        for (const auto& emitted : *m_loginSpy)
            QCOMPARE(emitted.at(0).toInt(), int(UserInfo::kLoginOk));
        const QString renewed = User()->GetUserAccount().token;
        QVERIFY(renewed != firstToken);
        QVERIFY(m_cloud.IssuedTokens().contains(renewed));
        QCOMPARE(m_cloud.Requests("/user/show").last().JsonObject().value("authkey").toString(), renewed);
        User()->ReqDevListV2();
        QVERIFY(WaitFor([&] { return m_cloud.Count("/device/v2/show") == 2; }));
        QCOMPARE(m_cloud.Requests("/device/v2/show").last().JsonObject().value("authkey").toString(), renewed);
    }

    void passwordChange_data()
    {
        // The column is the value the callback returns, not something the cloud is told.
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted: new token with the new MD5") << true;
        QTest::newRow("refused by the caller: nothing changes") << false;
    }

    // The callback's return value decides what happens to the answer. On true the account takes
    // the new password, fetches a token with its MD5 and emits a second sigLoginRes; on false the
    // old password and token stay and no token is requested.
    void passwordChange()
    {
        QFETCH(bool, accept);
        QVERIFY(SignIn());
        const UserAccount before = User()->GetUserAccount();
        // The non-ASCII letter makes the check sensitive to the encoding that is hashed.
        const QString newPassword = QStringLiteral("n3w-pässword");
        int callbackCalls = 0;
        User()->ReqModifiedUserAccountPassword(
            newPassword,
            [&](const QByteArray& body, int code, void* user) {
                ++callbackCalls;
                return accept && code == 0 && body.contains("success") && user == &callbackCalls;
            },
            &callbackCalls);
        // The callback runs before the token request that follows an accepted change, so the count
        // of calls alone would end the wait too early.
        QVERIFY(WaitFor([&] { return callbackCalls == 1 && NetworkManager::LiveCount() == 0; }));

        const QJsonObject sent = m_cloud.Requests("/user/password/update").first().JsonObject();
        QCOMPARE(sent.value("userid").toInt(), before.userid);
        // The change is authorised with the token held before it; a new one is fetched only
        // afterwards.
        QCOMPARE(sent.value("authkey").toString(), before.token);
        QCOMPARE(sent.value("newPassword").toString(), Md5(newPassword));

        const UserAccount after = User()->GetUserAccount();
        if (accept) {
            QCOMPARE(m_cloud.Count("/login/token"), 2);
            QCOMPARE(m_cloud.Requests("/login/token").last().query.queryItemValue("password"), Md5(newPassword));
            QCOMPARE(after.password, newPassword);
            QVERIFY(after.token != before.token);
            QCOMPARE(after.token, m_cloud.IssuedTokens().last());
            QCOMPARE(m_loginSpy->size(), 2);
        } else {
            QCOMPARE(m_cloud.Count("/login/token"), 1);
            QCOMPARE(after.password, before.password);
            QCOMPARE(after.token, before.token);
        }
        QCOMPARE(User()->GetLoginState(), int(UserInfo::kLoggedIn));
    }

    void accountIsReadSafelyFromWorkerThreads()
    {
        // Camera workers copy the account while the GUI thread signs in and
        // renews; every copy must be whole.
        std::atomic<int> torn{0};
        // Shows that the readers really ran: a torn count of 0 would mean nothing without any
        // reads.
        std::atomic<long> reads{0};
        // The destructor joins because a failing QVERIFY returns early, and destroying a
        // std::thread that is still joinable ends the program. It also guarantees that the readers
        // have stopped before cleanup() deletes the UserInfo they use.
        struct Readers {
            std::atomic<bool> stop{false};
            std::vector<std::thread> threads;
            void Join()
            {
                stop = true;
                for (auto& thread : threads)
                    thread.join();
                // Emptying the vector makes a second Join() harmless, as when the destructor
                // follows the explicit call.
                threads.clear();
            }
            ~Readers() { Join(); }
        } readers;
        for (int i = 0; i < 3; ++i) {
            // The raw pointer is copied into the lambda, so the workers do not go through the
            // test's QPointer while they run.
            readers.threads.emplace_back([&, user = User()] {
                while (!readers.stop) {
                    // Before the summary both userid and name are empty, afterwards both are set.
                    // A copy with userid 7 and an empty name gives false != true and is counted as
                    // torn.
                    const UserAccount account = user->GetUserAccount();
                    // The summary sets userid, avatar, name and realname together.
                    if ((account.userid == 0) != account.name.isEmpty())
                        ++torn;
                    ++reads;
                }
            });
        }
        QVERIFY(SignIn());
        User()->SetTokenRenewalInterval(20ms);
        // One request comes from the sign-in, so at least five renewals overlap with the readers.
        QVERIFY(WaitFor([&] { return m_cloud.Count("/login/token") >= 6; }));
        User()->SetTokenRenewalInterval(UserInfo::kTokenRenewalInterval);
        readers.Join();
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
        QVERIFY(reads > 0);
        QCOMPARE(torn.load(), 0);
        QVERIFY(m_cloud.IssuedTokens().contains(User()->GetUserAccount().token));
    }

    // A device list that fails is logged and asked again after pauses that
    // double up to the cap; the first list that works ends the retries.
    void failedDeviceListIsAskedAgainWithGrowingPauses()
    {
        QVERIFY(SignIn());
        constexpr int kFailures = 6;  // enough to reach the cap
        m_cloud.SetFault("/device/v2/show", CloudFault{.status = 500, .count = kFailures});
        // The second argument is true for a list that worked. The spy must end with a single,
        // successful entry, so the six failures may not emit this signal.
        QSignalSpy finished(User(), &UserInfo::sigDevListResFinishedV2);
        testsupport::LogCapture log;
        User()->ReqDevListV2();
        QVERIFY(WaitFor([&] { return finished.size() == 1; }));
        QCOMPARE(finished.first().at(1).toBool(), true);
        // Six failures and the one request that succeeds, seven in all.
        QCOMPARE(m_cloud.Count("/device/v2/show"), kFailures + 1);

        QList<qint64> pauses;
        // Takes the pauses from the log text; 401 is again Qt's number for HTTP status 500. If the
        // wording changes, nothing matches and the size check below fails.
        static const QRegularExpression line(
            "The device list failed \\(network error, 401\\); asking again in (\\d+) ms");
        for (const QString& text : log.Lines())
            if (const QRegularExpressionMatch match = line.match(text); match.hasMatch())
                pauses << match.captured(1).toLongLong();
        // Must come before first() and last(), which are not valid on an empty list.
        QCOMPARE(pauses.size(), kFailures);
        // Both sides go through the time scale that main() sets, so the test compares real pauses
        // without waiting for their full length.
        QCOMPARE(pauses.first(), qint64(ScaledMs(AccountDevices::kListRetryFirst).count()));
        QCOMPARE(pauses.last(), qint64(ScaledMs(AccountDevices::kListRetryCap).count()));
        // Each pause is twice the one before, limited by the cap. With a first pause of 5 and a
        // cap of 40 the list would be 5, 10, 20, 40, 40, 40.
        for (int i = 1; i < pauses.size(); ++i)
            QVERIFY2(pauses[i] == std::min(2 * pauses[i - 1], pauses.last()), qPrintable(log.Lines().join('\n')));
        // Every request carried the account.
        for (const auto& request : m_cloud.Requests("/device/v2/show"))
            QCOMPARE(request.JsonObject().value("authkey").toString(), User()->GetUserAccount().token);
    }

    // A silent device list ends in the time-out and is asked again; an
    // account that is not signed in is not asked again, and one that has
    // gone asks nothing more.
    void deviceListRetriesEndWithTheAccount()
    {
        UserInfo::SetCloudRequestTimeout(kShortTimeout);
        m_cloud.SetFault("/device/v2/show", CloudFault{.stall = true, .count = 1});
        testsupport::LogCapture log;
        User()->ReqDevListV2();  // not signed in
        QVERIFY(WaitFor([&] { return log.Contains("The device list failed (timed out, 4): not signed in"); }));
        QCOMPARE(m_cloud.Count("/device/v2/show"), 1);
        // Restored before the sign-in, which should run with the normal limit.
        UserInfo::SetCloudRequestTimeout(UserInfo::kCloudRequestTimeout);

        QVERIFY(SignIn());
        // No count, so every list request fails and only the end of the account can stop the
        // retries.
        m_cloud.SetFault("/device/v2/show", CloudFault{.status = 503});
        User()->ReqDevListV2();
        // The first request and three retries, so the deletion below happens in the middle of a
        // running series.
        QVERIFY(WaitFor([&] { return m_cloud.Count("/device/v2/show") >= 4; }));
        m_loginSpy.reset();
        delete m_user.data();
        // Read after the deletion, so it covers everything the account asked while it was alive.
        const int asked = m_cloud.Count("/device/v2/show");
        // Several of the longest pauses: a retry of the account that went would have come.
        // (One request may have been on the wire as the account went.)
        QTest::qWait(int(5 * ScaledMs(AccountDevices::kListRetryCap).count()));
        QVERIFY2(m_cloud.Count("/device/v2/show") <= asked + 1, QByteArray::number(m_cloud.Count("/device/v2/show")));
        m_user = UserInfo::instance();
        m_loginSpy = std::make_unique<QSignalSpy>(m_user.data(), &UserInfo::sigLoginRes);
    }

    // A camera that became an unknown device because the look-up service
    // failed is looked up again a bounded number of times; when a retry
    // works it is announced as a new camera.
    void failedLookUpsAreTriedAgain_data()
    {
        QTest::addColumn<int>("failures");  // look-ups that fail (-1: all of them)
        QTest::newRow("fails twice, then answers") << 2;
        QTest::newRow("never answers: a bounded number of tries") << -1;
    }
    void failedLookUpsAreTriedAgain()
    {
        QFETCH(int, failures);
        // These settings outlast the process. An answer kept there from an earlier row or run
        // could spare the look-up whose requests are counted below.
        QSettings("halvek", "corvanPC").remove("QZRKDIDCache");
        const QString vuid = QString::fromLatin1(devpeers::kDemoVuid);
        // init() does not clear the devices, so the case does it before adding its own and again
        // at the end.
        m_cloud.ClearDevices();
        m_cloud.AddDevice(QJsonObject{{"did", vuid}, {"info", QJsonObject{{"nickname", "porch"}}}});
        m_cloud.SetInitString("ORVQ123456XYZ", "ORVALIS-TEST-INIT-STRING");
        // With 2, the first two look-ups get a 502 and the third is answered; with -1 all of them
        // fail.
        m_cloud.SetFault("/vuid/query", CloudFault{.status = 502, .count = failures});
        QVERIFY(SignIn());

        QList<int> kinds;
        connect(User(), &UserInfo::sigDevObjListUpdateV2, this,
                [&](QPointer<PPCSDeviceObj> camera, obs_data_t* record, int kind) {
                    // Inside the lambda QCOMPARE returns from the lambda only. A mismatch marks
                    // the test as failed and skips the append, so the checks on kinds fail as
                    // well.
                    QCOMPARE(QString(obs_data_get_string(record, "did")), vuid);
                    // The camera pointer is null exactly when the record is announced as having no
                    // device object.
                    QCOMPARE(bool(camera), kind != UserInfo::kDevObjNone);
                    kinds << kind;
                });
        testsupport::LogCapture log;
        User()->ReqDevListV2();
        if (failures >= 0) {
            QVERIFY(WaitFor([&] { return kinds.size() == 2; }));
            // The order matters: the record is first announced without a camera, and the retry
            // that works announces it as newly created.
            QCOMPARE(kinds, (QList<int>{UserInfo::kDevObjNone, UserInfo::kDevObjCreated}));
            QCOMPARE(m_cloud.Count("/vuid/query"), failures + 1);
            QVERIFY(User()->GetPPCSDeviceObj(vuid));
            // Tries are numbered from the first repetition, so try 2 is the third request to the
            // cloud.
            QVERIFY(log.Contains("device ID found on look-up try 2"));
        } else {
            QVERIFY(WaitFor([&] { return log.Contains("it stays an unknown device"); }));
            // The first look-up plus the allowed retries; the count is read once the log says that
            // no more will follow.
            QCOMPARE(m_cloud.Count("/vuid/query"), 1 + AccountDevices::kLookupRetries);
            QCOMPARE(kinds, QList<int>{UserInfo::kDevObjNone});
            QVERIFY(!User()->GetPPCSDeviceObj(vuid));
        }
        // For -1 the 99 only stands for "more than allowed", so min() gives every retry. The pause
        // doubles each time: try 1 waits the first pause, try 2 twice that and try 3 four times.
        for (int i = 1; i <= std::min(failures < 0 ? 99 : failures, AccountDevices::kLookupRetries); ++i)
            QVERIFY2(log.Contains(QString("looking it up again in %1 ms (try %2 of %3)")
                                      .arg(ScaledMs(AccountDevices::kLookupRetryFirst * (1 << (i - 1))).count())
                                      .arg(i)
                                      .arg(AccountDevices::kLookupRetries)),
                     qPrintable(log.Lines().join('\n')));
        m_cloud.ClearDevices();
    }

    void destroyedWithASignInInFlight()
    {
        // A request time-out far beyond any test's patience, and a cloud
        // that never answers: a destruction that waited for the request
        // would not return.
        UserInfo::SetCloudRequestTimeout(std::chrono::hours(1));
        // Runs on every way out, including an early return by a failed QVERIFY.
        const auto restore = qScopeGuard([] { UserInfo::SetCloudRequestTimeout(UserInfo::kCloudRequestTimeout); });
        m_cloud.SetFault("/user/summary", CloudFault{.stall = true});
        User()->Login(m_cloud.Account().name, m_cloud.Account().password);
        // The request must have reached the cloud before the deletion, otherwise nothing would be
        // in flight.
        QVERIFY(WaitFor([&] { return m_cloud.Count("/user/summary") == 1; }));
        m_loginSpy.reset();
        delete m_user.data();
        // Checked without waiting: the destructor itself has to end the runner, although its
        // request would still have an hour to go.
        QCOMPARE(NetworkManager::LiveCount(), 0);
        // The next instance is a fresh account object.
        m_user = UserInfo::instance();
        m_loginSpy = std::make_unique<QSignalSpy>(m_user.data(), &UserInfo::sigLoginRes);
        QCOMPARE(User()->GetLoginState(), int(UserInfo::kNotLoggedIn));
    }
};

int main(int argc, char** argv)
{
    // Waits of minutes (the renewal retry) last a few hundred milliseconds here.
    qputenv("ORVALIS_TIME_SCALE", "0.001");
    // Created after the time scale is in the environment and before the test object. Locals are
    // destroyed in reverse order, so the test's peers are gone before the application object is.
    QCoreApplication app(argc, argv);
    TestUserInfo test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_userinfo.moc"
