// The cloud account: sign-in (account summary, then a token), the account
// fields, token renewal, user information, login check and password change,
// plus device-ID resolution and P2P init strings for the device requests.
//
// Everything runs on the GUI thread; only the requests run on pool threads
// (NetworkManager). Account fields are also read from worker threads through
// GetUserAccount(), which copies them under a lock.
//
// Lock order: m_loginMutex, then m_accountMutex. sigLoginRes is always emitted
// with no lock held.
#pragma once

#include "app/NetworkManager.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

class QTimer;

struct UserAccount {
    QString token;
    QString reserved;
    QString avatar;
    QString password;
    QString realname;
    QString bindtel;
    QString email;
    QString binding;
    QString userInfoAvatar;
    QString name;
    bool wechat = false;
    int userid = 0;
};

// Reply consumer of the login check and the password change.
using CloudReplyCallback = std::function<bool(const QByteArray& body, int code, void* user)>;

// A resolved device ID: any of "uid", "did", "address", "type", "supplier".
using DeviceIdMap = QMap<QString, QString>;

class UserInfo : public QObject {
    Q_OBJECT
public:
    enum LoginState : int {
        kLoggedIn = 0,
        kNotLoggedIn = 1,
        kLoginInProgress = 2,
    };
    // Argument of sigLoginRes.
    enum LoginRes : int {
        kLoginOk = 0,
        kLoginSummaryFailed = 1,
        kLoginTokenFailed = 2,
    };
    static const char* LoginResText(int res);

    static constexpr auto kTokenRenewalInterval = std::chrono::milliseconds(604800000); // seven days
    // After a failed renewal the next attempt comes this much later (the old
    // token stays in use meanwhile).
    static constexpr auto kTokenRetryDelay = std::chrono::minutes(10);
    static constexpr int kIdLookupTimeoutSec = 5;
    static constexpr int kInitStringTimeoutSec = 5;
    static constexpr int64_t kIdCacheLifetimeSec = 86399; // an entry this old is still fresh

    static UserInfo* instance();
    // The account object when one exists (never makes one; any thread).
    static UserInfo* instanceIfAny();

    explicit UserInfo(QObject* parent = nullptr);
    ~UserInfo() override;

    void Login(const QString& user, const QString& password, NetworkManager::ReplyCallback cb = nullptr,
               void* cbUser = nullptr);
    int GetLoginState();

    void ReqBscInf(const QString& name, const QString& oemid, NetworkManager::ReplyCallback cb = nullptr,
                   void* cbUser = nullptr);
    // Returns the token held after the call.
    QString ReqToken(int userid, const QString& password, bool force, NetworkManager::ReplyCallback cb = nullptr,
                     void* cbUser = nullptr);
    void ReqUsrInf(int userid, const QString& authkey, NetworkManager::ReplyCallback cb = nullptr,
                   void* cbUser = nullptr);
    void ReqLoginCheck(CloudReplyCallback callback = {}, void* user = nullptr);
    void ReqModifiedUserAccountPassword(const QString& newPassword, CloudReplyCallback callback, void* user);

    UserAccount GetUserAccount() const;
    QString BaseAddress() const { return m_baseAddress; }
    QString UserCacheDir() const;
    void SetUserCacheDir(const QString& dir);

    // Device-ID resolution and init strings (GUI thread).
    static void AsyReqQZRKDIDCache(const QString& id, std::function<void(const DeviceIdMap&)> callback);
    static void AsyReqP2PInitString(const DeviceIdMap& map, std::function<void(const QString&)> callback);
    static bool IsVuid(const QString& id);
    static bool IsDid(const QString& id);
    // The built-in init string for a key ("" when no row matches).
    static QString BuiltInInitString(const QString& key);

    // Tests: a shorter renewal interval, and the clock of the ID cache.
    void SetTokenRenewalInterval(std::chrono::milliseconds interval);
    static void SetClockForTesting(std::function<int64_t()> nowSeconds);

signals:
    void sigDevListResFinishedV2(int ret, bool success);
    void sigLoginRes(int rt);
    void sigTokenRes(int ret, bool success);
    void sigBscInfRes(int ret, bool success);
    void sigUsrInfRes(int ret, bool success);
    void sigAddCamRes(int ret, bool success, QString uid);
    void sigDelCamRes(int ret, bool success, QString uid);
    void sigDevObjListRemoved(QString uid);

private:
    NetworkManager* NewRunner(NetworkManager::ReplyCallback cb = nullptr, void* cbUser = nullptr);
    void Post(NetworkManager* runner, const QString& path, const QJsonObject& body);
    void OnSummaryResult(int code, bool success);
    void OnTokenResult(int code, bool success);
    void OnRenewalTick();

    QString m_baseAddress;

    // -- protected by m_loginMutex
    QMutex m_loginMutex;
    int m_loginState = kNotLoggedIn;
    bool m_renewing = false; // the token request in flight is a renewal of a working token

    // -- GUI thread only
    QTimer* m_tokenTimer = nullptr;
    QTimer* m_tokenRetryTimer = nullptr;
    QPointer<NetworkManager> m_tokenRunner; // the latest token request; older replies are ignored

    // -- protected by m_accountMutex (written on the GUI thread, read anywhere)
    mutable std::mutex m_accountMutex; // a standard mutex, so that ThreadSanitizer sees it
    UserAccount m_account;
    QString m_userCacheDir;
};
