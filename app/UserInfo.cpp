/*
 * Signs a user in to the cloud account and keeps its token current. Login marks the attempt and
 * asks for the account summary; the reply fills m_account, and sigBscInfRes leads to the token
 * request, whose sigTokenRes settles the login state and leads to sigLoginRes. Both links are
 * direct connections, so each handler runs inside the emit and finds the verdict stored just
 * before it. A timer repeats the token step while the user is signed in. Login state and account
 * fields have a mutex each. Camera and device-ID calls are passed on to AccountDevices and
 * DeviceIdLookup.
 */
#include "app/UserInfo.h"

#include "app/account/AccountDevices.h"
#include "app/account/DeviceIdLookup.h"

#include "app/CloudHosts.h"
#include "app/Crypto.h"
#include "app/GlobalConfig.h"
#include "app/Log.h"
#include "app/Timing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <util/base.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace {

constexpr int kPoolMaxThreads = 999;
constexpr char kUserAgent[] = "10.0.1";
constexpr char kJsonContentType[] = "application/json; charset=utf-8";
constexpr char kOemId[] = "QZRC";

// The account and device requests' time-out, in milliseconds (any thread).
std::atomic<long long> g_cloudTimeoutMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(UserInfo::kCloudRequestTimeout).count()};

// The account object: set by instance() and cleared by the destructor, both
// on the GUI thread; camera workers read it through instanceIfAny().
std::atomic<UserInfo*> g_instance{nullptr};

// The buffer has room for 32 hexadecimal digits and the closing zero. The temporary from toUtf8
// lives until the call has ended, so the pointer into it stays valid for md5Hex.
QString Md5Text(const QString& text)
{
    char out[33] = {};
    md5Hex(text.toUtf8().constData(), out);
    return QString::fromLatin1(out);
}

// A token in a log line: enough to tell two apart, never the whole secret.
QByteArray MaskedToken(const QString& token)
{
    if (token.isEmpty())
        return QByteArray();
    // A token of 40 characters that starts with "a1b2" is logged as "a1b2...(40)".
    return token.left(4).toUtf8() + "...(" + QByteArray::number(token.size()) + ")";
}

unsigned ServerRegion()
{
    return static_cast<unsigned>(cfg::ServerRegion());
}

}  // namespace

const char* UserInfo::LoginResText(int res)
{
    switch (res) {
    case kLoginOk: return "signed in";
    case kLoginSummaryFailed: return "account summary failed";
    case kLoginTokenFailed: return "token failed";
    case kLoginServiceFailed: return "service unreachable or failed";
    default: return "unknown";
    }
}

// The check and the store are two steps without a lock, so the call that creates the object
// belongs on the GUI thread. The release store pairs with the acquire loads: a worker that sees
// the pointer also sees the finished object. An account built directly with the constructor is not
// published here, and instanceIfAny does not find it.
UserInfo* UserInfo::instance()
{
    UserInfo* current = g_instance.load(std::memory_order_acquire);
    if (!current) {
        current = new UserInfo(nullptr);
        g_instance.store(current, std::memory_order_release);
    }
    return current;
}

UserInfo* UserInfo::instanceIfAny()
{
    return g_instance.load(std::memory_order_acquire);
}

UserInfo::UserInfo(QObject* parent) : QObject(parent), m_devices(std::make_unique<AccountDevices>(this))
{
    // This is the pool shared by the whole process, so the limit also holds for work that has
    // nothing to do with the account.
    QThreadPool::globalInstance()->setMaxThreadCount(kPoolMaxThreads);
    // The region is read once, at construction; a later change of the setting does not reach this
    // object's requests.
    m_baseAddress = CloudBaseAddress(ServerRegion());

    m_tokenTimer = new QTimer(this);
    connect(m_tokenTimer, &QTimer::timeout, this, &UserInfo::OnRenewalTick, Qt::DirectConnection);
    // The timer runs from construction, before anyone has signed in. OnRenewalTick drops the ticks
    // that come too early.
    m_tokenTimer->start(kTokenRenewalInterval);

    m_tokenRetryTimer = new QTimer(this);
    m_tokenRetryTimer->setSingleShot(true);
    connect(m_tokenRetryTimer, &QTimer::timeout, this, &UserInfo::OnRenewalTick, Qt::DirectConnection);

    // These two are connected before anyone outside can connect, and Qt calls slots in the order
    // of connection. A direct listener of sigTokenRes therefore finds the login state already
    // settled.
    connect(this, &UserInfo::sigBscInfRes, this, &UserInfo::OnSummaryResult, Qt::DirectConnection);
    connect(this, &UserInfo::sigTokenRes, this, &UserInfo::OnTokenResult, Qt::DirectConnection);
}

UserInfo::~UserInfo()
{
    // The cameras stop first: their tasks read the account.
    m_devices->ReleaseCameras();
    // Gone for every thread from here on (instance() makes a new one).
    UserInfo* self = this;
    // The exchange clears the pointer only when it still names this object, so destroying an
    // account built directly leaves the published one in place.
    g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    // Runners still in flight are children: each aborts its request and waits
    // for its pool thread as it is destroyed.
}

std::chrono::milliseconds UserInfo::CloudRequestTimeout()
{
    return std::chrono::milliseconds(g_cloudTimeoutMs.load());
}

void UserInfo::SetCloudRequestTimeout(std::chrono::milliseconds timeout)
{
    g_cloudTimeoutMs = timeout.count();
}

UserInfo::Verdict UserInfo::Judge(int code, const QJsonDocument& doc, bool parsed, bool accepted)
{
    // Only a finished reply that is a JSON object is the service speaking;
    // an error status, a time-out or an unreadable body is a failure of the
    // service, never a refusal of the account.
    if (code != NetworkManager::kReportOk || !parsed || !doc.isObject())
        return Verdict::Failed;
    // A finished reply of {} gets this far and counts as a refusal, because nothing in it was
    // accepted; a body of [] has already been judged a failure.
    return accepted ? Verdict::Accepted : Verdict::Refused;
}

bool UserInfo::SummaryTypesHold(const QJsonObject& summary)
{
    // The user id is a whole number that fits the account's id; the texts are
    // texts (or null, an empty text) where present.
    const QJsonValue userid = summary.value("userid");
    if (!userid.isDouble())
        return false;
    const double id = userid.toDouble();
    // toInt gives 0 for a number that is not whole or does not fit, so without this test 12.5 or
    // 3000000000 would be stored as user 0.
    if (id != std::floor(id) || id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max())
        return false;
    for (const char* key : {"avatar", "name", "realname"}) {
        const QJsonValue text = summary.value(key);
        // A missing key reads as undefined. Null and undefined both turn into an empty text in
        // toString, so they may pass.
        if (!text.isString() && !text.isNull() && !text.isUndefined())
            return false;
    }
    return true;
}

void UserInfo::SetTokenRenewalInterval(std::chrono::milliseconds interval)
{
    m_tokenTimer->start(interval);
}

NetworkManager* UserInfo::NewRunner(NetworkManager::ReplyCallback cb, void* cbUser)
{
    // One runner serves one request. Each reply handler releases its runner as its last step, and
    // the account as parent takes along those that never got that far.
    auto* runner = new NetworkManager(this);
    runner->SetReplyCallback(cb, cbUser);
    return runner;
}

void UserInfo::Post(NetworkManager* runner, const QString& path, const QJsonObject& body)
{
    QNetworkRequest request(QUrl(m_baseAddress + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonContentType);
    // The time-out is read as the request starts, so SetCloudRequestTimeout affects later requests
    // and not those already in flight.
    runner->StartRequest(request, QJsonDocument(body).toJson(QJsonDocument::Indented), false, CloudRequestTimeout());
}

void UserInfo::Login(const QString& user, const QString& password, NetworkManager::ReplyCallback cb, void* cbUser)
{
    {
        QMutexLocker login(&m_loginMutex);
        // A call while a sign-in is running, or after one has succeeded, returns without a request
        // and without sigLoginRes, so a caller must not wait for an answer in that case.
        if (m_loginState != kNotLoggedIn)
            return;
        m_loginState = kLoginInProgress;
        std::lock_guard account(m_accountMutex);
        // The password is kept now because OnSummaryResult takes it from the account for the token
        // request.
        m_account.password = password;
    }
    // Both locks are released before the request starts: the handlers of its reply take the same
    // mutexes, and neither is recursive.
    ReqBscInf(user, kOemId, cb, cbUser);
}

int UserInfo::GetLoginState()
{
    QMutexLocker login(&m_loginMutex);
    return m_loginState;
}

UserAccount UserInfo::GetUserAccount() const
{
    // One lock covers the whole copy, so the user id, password and token in it belong together.
    // Callers work from the copy and need not hold the mutex while they start a request.
    std::lock_guard account(m_accountMutex);
    return m_account;
}

QString UserInfo::UserCacheDir() const
{
    std::lock_guard account(m_accountMutex);
    return m_userCacheDir;
}

void UserInfo::SetUserCacheDir(const QString& dir)
{
    std::lock_guard account(m_accountMutex);
    m_userCacheDir = dir;
}

void UserInfo::ReqBscInf(const QString& name, const QString& oemid, NetworkManager::ReplyCallback cb, void* cbUser)
{
    NetworkManager* runner = NewRunner(cb, cbUser);
    // The runner is also the context object of the connection, so the lambda cannot be called once
    // the runner is gone.
    connect(runner, &NetworkManager::sigReplyMsg, runner, [this, runner](int code, QByteArray data) {
        bool success = false;
        bool malformed = false;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError) {
            blog(LOG_ERROR, "Parse JSON Error(ReqBscInf)：%s  data:%s", error.errorString().toUtf8().constData(),
                 LogSafe(data).constData());
        } else if (doc.isObject()) {
            const QJsonObject object = doc.object();
            if (object.contains("userid") && object.contains("avatar")) {
                if (SummaryTypesHold(object)) {
                    std::lock_guard account(m_accountMutex);
                    m_account.avatar = object.value("avatar").toString();
                    m_account.userid = object.value("userid").toInt();
                    m_account.name = object.value("name").toString();
                    m_account.realname = object.value("realname").toString();
                    success = true;
                } else {
                    // Not the service's answer: a user id read from it would
                    // be taken for the account and fail as a wrong password.
                    malformed = true;
                    blog(LOG_WARNING, "account summary of unexpected types(ReqBscInf).%s", LogSafe(data).constData());
                }
            } else {
                blog(LOG_WARNING, "JSON no contains values(ReqBscInf).%s", LogSafe(data).constData());
            }
        }
        // Judge would call a malformed summary a refusal, since success is false. With "userid"
        // sent as the text "12", the result is therefore set to Failed here, and the user is told
        // of a service failure instead of an unknown account.
        m_summaryVerdict = malformed ? Verdict::Failed
                                     : Judge(code, doc, error.error == QJsonParseError::NoError, success);
        emit sigBscInfRes(code, success);
        runner->ReleaseInPool();
    });
    Post(runner, "/user/summary", QJsonObject{{"name", name}, {"oemid", oemid}});
}

void UserInfo::OnSummaryResult(int code, bool success)
{
    bool failed = false;
    {
        QMutexLocker login(&m_loginMutex);
        if (m_loginState != kLoginInProgress)
            return;  // only a sign-in waits for a summary
        if (code != NetworkManager::kReportOk || !success) {
            // Going back to kNotLoggedIn is what lets the next Login through.
            m_loginState = kNotLoggedIn;
            failed = true;
        }
    }
    // The outcome is carried out of the locked block in a local variable. A slot of sigLoginRes
    // may call Login or GetLoginState, which lock m_loginMutex again and would deadlock if it were
    // still held.
    if (failed) {
        const bool refused = m_summaryVerdict == Verdict::Refused;
        blog(LOG_WARNING, "sign-in: account summary %s (%d, %s)", refused ? "refused" : "failed", code,
             NetworkManager::ReportCodeText(code));
        emit sigLoginRes(refused ? kLoginSummaryFailed : kLoginServiceFailed);
        return;
    }
    const UserAccount account = GetUserAccount();
    // Every sign-in asks for a fresh token, also when one is still held from
    // an earlier attempt.
    ReqToken(account.userid, account.password, true);
}

QString UserInfo::ReqToken(int userid, const QString& password, bool force, NetworkManager::ReplyCallback cb,
                           void* cbUser)
{
    const QString held = GetUserAccount().token;
    // On this path nothing is sent, so neither the callback nor sigTokenRes follows. With force,
    // or with no token held, the return value is the token from before the request, and the new
    // one is there only once the reply has come.
    if (!held.isEmpty() && !force)
        return held;

    // A previous token request may still be in flight: it finishes on its own,
    // its reply is ignored, and it frees itself.
    if (m_tokenRunner)
        m_tokenRunner->ReleaseInPool();
    {
        QMutexLocker login(&m_loginMutex);
        // Whether this is a renewal is settled when the request is sent. OnTokenResult needs it to
        // tell a failed renewal, which leaves the user signed in, from a failed sign-in.
        m_renewing = m_loginState == kLoggedIn;
    }

    NetworkManager* runner = NewRunner(cb, cbUser);
    m_tokenRunner = runner;
    connect(runner, &NetworkManager::sigReplyMsg, runner, [this, runner](int code, QByteArray data) {
        // When request B has replaced request A, the reply to A ends here even if it comes last.
        // Only the latest request may change the token, the verdict and the login state.
        if (m_tokenRunner != runner) {
            runner->ReleaseInPool();
            return;
        }
        bool success = false;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError) {
            blog(LOG_ERROR, "Parse JSON Error(ReqToken)：%s", error.errorString().toUtf8().constData());
        } else if (doc.isObject()) {
            const QJsonObject object = doc.object();
            const QJsonValue token = object.value("token");
            if (token.isString() && !token.toString().isEmpty()) {
                // Only a finished reply replaces the token held: an error
                // reply must not displace a working one.
                if (code == NetworkManager::kReportOk) {
                    std::lock_guard account(m_accountMutex);
                    m_account.token = token.toString();
                }
                // This says only that the body carried a token, even under an error code. Judge
                // and OnTokenResult therefore both test the code as well.
                success = true;
            } else if (!(object.contains("msg") && object.contains("code"))) {
                // Also a "token" that is not a text: the held token stays.
                blog(LOG_WARNING, "JSON no contains values(ReqToken).");
            }
        }
        if (code != NetworkManager::kReportOk)
            blog(LOG_WARNING, "get token faild:%s", MaskedToken(GetUserAccount().token).constData());
        m_tokenVerdict = Judge(code, doc, error.error == QJsonParseError::NoError, success);
        // Cleared before the emit, because a slot may call ReqToken and set a new runner. Clearing
        // it afterwards would wipe that one, and its reply would be dropped as outdated.
        m_tokenRunner = nullptr;
        emit sigTokenRes(code, success);
        runner->ReleaseInPool();
    });

    // The user id and the hexadecimal hash contain no character that needs escaping in a URL, and
    // no percent sign that the second arg could mistake for a place marker.
    QNetworkRequest request(
        QUrl(m_baseAddress +
             QStringLiteral("/login/token?userid=%1&password=%2&type=PC").arg(userid).arg(Md5Text(password))));
    request.setRawHeader("User-Agent", kUserAgent);
    runner->StartRequest(request, QByteArray(), true, CloudRequestTimeout());
    return held;
}

void UserInfo::OnTokenResult(int code, bool success)
{
    // The choice is made under the lock and acted on after it, since the branches below emit
    // signals and start requests that lock m_loginMutex again.
    enum class Next { Nothing, SignedIn, Failed, RetryLater } next = Next::Nothing;
    {
        QMutexLocker login(&m_loginMutex);
        const bool renewal = m_renewing;
        m_renewing = false;
        if (code == NetworkManager::kReportOk && success) {
            // A token signs the user in from whatever state was set before, so a direct call of
            // ReqToken can do it without Login.
            m_loginState = kLoggedIn;
            next = Next::SignedIn;
        } else if (renewal && m_loginState == kLoggedIn) {
            next = Next::RetryLater;  // the working token stays in use
        } else {
            m_loginState = kNotLoggedIn;
            next = Next::Failed;
        }
    }
    switch (next) {
    case Next::SignedIn: {
        // A retry still pending from a failed renewal would only ask for another token, so it is
        // cancelled.
        m_tokenRetryTimer->stop();
        // A successful renewal comes through here too. Listeners must expect kLoginOk again while
        // already signed in, and the user information is fetched anew each time.
        emit sigLoginRes(kLoginOk);
        const UserAccount account = GetUserAccount();
        ReqUsrInf(account.userid, account.token);
        ReqLoginCheck();
        break;
    }
    case Next::Failed: {
        const bool refused = m_tokenVerdict == Verdict::Refused;
        blog(LOG_WARNING, "sign-in: token %s (%d, %s)", refused ? "refused" : "failed", code,
             NetworkManager::ReportCodeText(code));
        emit sigLoginRes(refused ? kLoginTokenFailed : kLoginServiceFailed);
        break;
    }
    case Next::RetryLater: {
        // Ten minutes are 600000 ms; with a time scale of 0.01 the retry comes after 6000 ms.
        const auto delay = ScaledMs(kTokenRetryDelay);
        blog(LOG_WARNING, "token renewal failed (%d), keeping the current token; next try in %lld ms", code,
             static_cast<long long>(delay.count()));
        // The timer fires once, but a retry that fails comes back here and starts it again, so
        // attempts go on until one succeeds. The regular renewal timer keeps running beside it.
        m_tokenRetryTimer->start(delay);
        break;
    }
    case Next::Nothing: break;
    }
}

void UserInfo::OnRenewalTick()
{
    // A tick during a sign-in is dropped as well; otherwise its forced request would replace the
    // token request that the sign-in is waiting for.
    if (GetLoginState() != kLoggedIn)
        return;
    const UserAccount account = GetUserAccount();
    ReqToken(account.userid, account.password, true);
}

void UserInfo::ReqUsrInf(int userid, const QString& authkey, NetworkManager::ReplyCallback cb, void* cbUser)
{
    NetworkManager* runner = NewRunner(cb, cbUser);
    connect(runner, &NetworkManager::sigReplyMsg, runner, [this, runner](int code, QByteArray data) {
        blog(LOG_WARNING, "JSON  contains values(ReqUsrInf).%s", LogSafe(data).constData());
        bool found = false;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError) {
            blog(LOG_ERROR, "Parse JSON Error(ReqUsrInf)：%s", error.errorString().toUtf8().constData());
        } else if (doc.isObject()) {
            const QJsonObject object = doc.object();
            // These two keys mark the reply as user information. The others are optional, and one
            // that is missing leaves the earlier value in the account.
            if (object.contains("name") && object.contains("realname")) {
                std::lock_guard account(m_accountMutex);
                m_account.realname = object.value("realname").toString();
                m_account.name = object.value("name").toString();
                if (object.contains("bindtel"))
                    m_account.bindtel = object.value("bindtel").toString();
                if (object.contains("binding"))
                    m_account.binding = object.value("binding").toString();
                if (object.contains("email"))
                    m_account.email = object.value("email").toString();
                // This picture goes into a field of its own, so the avatar from the account
                // summary is kept.
                if (object.contains("avatar"))
                    m_account.userInfoAvatar = object.value("avatar").toString();
                // toBool gives false for anything but a JSON boolean, so a number 1 counts as
                // false.
                if (object.contains("wechat"))
                    m_account.wechat = object.value("wechat").toBool();
                found = true;
            } else {
                blog(LOG_WARNING, "JSON no contains values(ReqUsrInf).%s", LogSafe(data).constData());
            }
        }
        emit sigUsrInfRes(code, code == NetworkManager::kReportOk && found);
        runner->ReleaseInPool();
    });
    Post(runner, "/user/show", QJsonObject{{"userid", userid}, {"authkey", authkey}});
}

void UserInfo::ReqLoginCheck(CloudReplyCallback callback, void* user)
{
    NetworkManager* runner = NewRunner();
    connect(runner, &NetworkManager::sigReplyMsg, runner, [runner, callback, user](int code, QByteArray data) {
        // The callback's return value is not used here, and no signal is emitted: the outcome of
        // the check does not change the login state.
        if (callback)
            callback(data, code, user);
        runner->ReleaseInPool();
    });
    Post(runner, "/login/check", QJsonObject{{"userid", GetUserAccount().userid}});
}

void UserInfo::ReqModifiedUserAccountPassword(const QString& newPassword, CloudReplyCallback callback, void* user)
{
    const UserAccount account = GetUserAccount();
    NetworkManager* runner = NewRunner();
    connect(runner, &NetworkManager::sigReplyMsg, runner,
            [this, runner, callback, user, newPassword](int code, QByteArray data) {
                // The callback decides whether the service took the new password. Only when it
                // returns true is the password stored and a token requested with it; false, or no
                // callback at all, leaves the account as it was.
                if (callback && callback(data, code, user)) {
                    {
                        // The inner block ends the lock before ReqToken is called. GetUserAccount
                        // locks the same standard mutex, and locking it twice on one thread would
                        // hang.
                        std::lock_guard account(m_accountMutex);
                        m_account.password = newPassword;
                    }
                    // If the user is signed in, this counts as a renewal: when it fails, the old
                    // token stays in use and the retry timer starts.
                    ReqToken(GetUserAccount().userid, newPassword, true);
                }
                blog(LOG_INFO, "JSON  contains values(ReqModifiedUserAccountPassword).%s", LogSafe(data).constData());
                runner->ReleaseInPool();
            });
    // The service gets the hash, while the account keeps the password as typed, because ReqToken
    // hashes what it is given. Storing the hash would make later token requests hash it twice.
    Post(runner, "/user/password/update",
         QJsonObject{{"userid", account.userid}, {"authkey", account.token}, {"newPassword", Md5Text(newPassword)}});
}

// ---- the account's cameras (AccountDevices) ----------------------------------------

void UserInfo::SetDeviceDirectoryFactory(DeviceDirectoryFactory factory)
{
    // The factory belongs to the class and not to one account, so it can be set before instance()
    // has made the object.
    AccountDevices::SetDirectoryFactory(std::move(factory));
}

void UserInfo::ReqDevListV2()
{
    m_devices->ReqDevListV2();
}

void UserInfo::AsyGetPPCSDeviceObj(const QString& did, std::function<void(PPCSDeviceObj*, bool)> callback)
{
    AccountDevices::AsyGetPPCSDeviceObj(did, std::move(callback));
}

QPointer<PPCSDeviceObj> UserInfo::GetPPCSDeviceObj(const QString& key) const
{
    return m_devices->GetPPCSDeviceObj(key);
}

void UserInfo::ForEachPPCSDeviceObj(const std::function<bool(PPCSDeviceObj*, void*)>& fn, void* user)
{
    m_devices->ForEachPPCSDeviceObj(fn, user);
}

void UserInfo::ForEachDevRecord(const std::function<bool(OBSData, QVariant)>& fn, QVariant value)
{
    m_devices->ForEachDevRecord(fn, std::move(value));
}

int UserInfo::DevRecordCount() const
{
    return m_devices->DevRecordCount();
}

std::unique_lock<std::mutex> UserInfo::LockDevRecords() const
{
    // The mutex stays locked for as long as the caller keeps the returned object; letting the
    // result go unlocks it at once.
    return m_devices->LockDevRecords();
}

void UserInfo::GetPcClientConfig(OBSData record, const std::function<void(OBSData, bool)>& fn)
{
    AccountDevices::GetPcClientConfig(std::move(record), fn);
}

void UserInfo::ReqUpdateDeviceV2(OBSData record, CloudReplyCallback callback, void* user)
{
    // The record is taken by value, so this call has its own reference to it, and the move hands
    // that reference on without another count.
    m_devices->ReqUpdateDeviceV2(std::move(record), std::move(callback), user);
}

int UserInfo::RemoveDevByDID(void* receiver, CamDev* device, CloudReplyCallback callback, void* user)
{
    return AccountDevices::RemoveDevByDID(receiver, device, std::move(callback), user);
}

int UserInfo::UpdateCamDevItemPC(void* receiver, CamDevItemPC* item, CloudReplyCallback callback, void* user)
{
    return AccountDevices::UpdateCamDevItemPC(receiver, item, std::move(callback), user);
}

void UserInfo::ReqDelCamDevV2(CamDev device, CloudReplyCallback callback, void* user)
{
    m_devices->ReqDelCamDevV2(std::move(device), std::move(callback), user);
}

void UserInfo::ReqUpdateCamDevV2(OBSData device, const QByteArray& info, CloudReplyCallback callback, void* user)
{
    m_devices->ReqUpdateCamDevV2(std::move(device), info, std::move(callback), user);
}

int UserInfo::AddDevAndCheckDID(void* receiver, OBSData record, CloudReplyCallback callback, void* user)
{
    // A void pointer carries no type, so the cast is right only if the caller passed the address
    // of the QObject itself. With a class where QObject is not the first base, the pointer has to
    // be converted to QObject* before it becomes void*.
    return AccountDevices::AddDevAndCheckDID(static_cast<QObject*>(receiver), std::move(record), std::move(callback),
                                             user);
}

bool UserInfo::AddSingleDevice(void* receiver, OBSData record, CloudReplyCallback callback, void* user)
{
    return AccountDevices::AddSingleDevice(static_cast<QObject*>(receiver), std::move(record), std::move(callback),
                                           user);
}

QString UserInfo::MakeClientMark(int* number)
{
    return AccountDevices::MakeClientMark(number);
}

void UserInfo::ReqAddCamDevV2(OBSData device, CloudReplyCallback callback, void* user)
{
    m_devices->ReqAddCamDevV2(std::move(device), std::move(callback), user);
}

// ---- device IDs and init strings (DeviceIdLookup) ------------------------------------

void UserInfo::AsyReqQZRKDIDCache(const QString& id, std::function<void(const DeviceIdMap&)> callback)
{
    // The look-ups are static and use no account member here, so they can be called before an
    // account object exists.
    DeviceIdLookup::AsyReqQZRKDIDCache(id, std::move(callback));
}

void UserInfo::AsyReqP2PInitString(const DeviceIdMap& map, std::function<void(const QString&)> callback)
{
    DeviceIdLookup::AsyReqP2PInitString(map, std::move(callback));
}

bool UserInfo::IsVuid(const QString& id)
{
    return DeviceIdLookup::IsVuid(id);
}

bool UserInfo::IsDid(const QString& id)
{
    return DeviceIdLookup::IsDid(id);
}

QString UserInfo::BuiltInInitString(const QString& key)
{
    return DeviceIdLookup::BuiltInInitString(key);
}

void UserInfo::SetClockForTesting(std::function<int64_t()> nowSeconds)
{
    // The clock is set for the whole process, not for one account, so a test that replaces it also
    // affects the tests after it.
    DeviceIdLookup::SetClockForTesting(std::move(nowSeconds));
}
