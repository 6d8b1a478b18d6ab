// The cloud account: sign-in (account summary, then a token), the account
// fields, token renewal, user information, login check and password change,
// plus device-ID resolution and P2P init strings for the device requests.
//
// Everything runs on the GUI thread; only the requests run on pool threads
// (NetworkManager). Account fields are also read from worker threads through
// GetUserAccount(), which copies them under a lock.
//
// The account's cameras: the device list, the cloud records and the removal
// and update of cloud entries are members here that forward to
// AccountDevices (app/account); the camera objects sit in a device directory
// that the camera library provides (DeviceDirectory.h, registered with
// SetDeviceDirectoryFactory).
//
// Lock order: m_loginMutex, then m_accountMutex. sigLoginRes is always emitted
// with no lock held. The device records' mutex (AccountDevices) is a leaf; a
// caller of LockDevRecords may take the directory's lock inside it (record
// mutex first). No signal of the account is emitted while either is held.
#pragma once

#include "app/DeviceDirectory.h"
#include "app/NetworkManager.h"

#include <obs.hpp>

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class AccountDevices;
class PPCSDeviceObj;
class QJsonDocument;
class QTimer;

// Records travel in signals as plain libobs pointers.
Q_DECLARE_OPAQUE_POINTER(obs_data_t*)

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

// A device to remove from the account: six texts and a flag, of which only
// the DID is read. Callers put the cameras' default device password and the
// state "0" in the fields named for them.
struct CamDev {
    enum Field { kDid = 1, kDefaultPassword = 3, kState = 4, kFieldCount = 6 };
    std::array<QString, kFieldCount> fields;
    bool flag = false;

    QString& operator[](Field f) { return fields[size_t(f)]; }
    const QString& operator[](Field f) const { return fields[size_t(f)]; }
};

// A cloud device entry as the device forms edit it: a flag and eleven texts,
// shaped like a camera's connection parameters.
struct CamDevItemPC {
    enum Field { kDid = 1, kNickname = 2, kPassword = 5, kDevType = 6, kFieldCount = 11 };
    bool flag = false;
    std::array<QString, kFieldCount> fields;

    QString& operator[](Field f) { return fields[size_t(f)]; }
    const QString& operator[](Field f) const { return fields[size_t(f)]; }
};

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
        kLoginSummaryFailed = 1,  // the service knows no such account
        kLoginTokenFailed = 2,    // the service refused the password
        // The service could not be reached or gave no readable answer
        // (refused, TLS, DNS, an HTTP error status, a time-out, garbage).
        kLoginServiceFailed = 3,
    };
    static const char* LoginResText(int res);

    static constexpr auto kTokenRenewalInterval = std::chrono::milliseconds(604800000);  // seven days
    // After a failed renewal the next attempt comes this much later (the old
    // token stays in use meanwhile).
    static constexpr auto kTokenRetryDelay = std::chrono::minutes(10);
    // The transfer time-out of every account and device request (the look-up
    // and the init string have their own): a silent service ends in the
    // time-out report instead of a request that waits for good.
    static constexpr auto kCloudRequestTimeout = std::chrono::seconds(15);
    static constexpr int kIdLookupTimeoutSec = 5;
    static constexpr int kInitStringTimeoutSec = 5;
    static constexpr int64_t kIdCacheLifetimeSec = 86399;  // an entry this old is still fresh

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

    // ---- the account's cameras (GUI thread) ----
    // How the account makes its device directory; the camera library sets it
    // at start-up (InstallCameraDirectory). Without one the account has no
    // camera objects.
    static void SetDeviceDirectoryFactory(DeviceDirectoryFactory factory);
    // The part of the account that holds its cameras (AccountDevices.h).
    AccountDevices& Devices() const { return *m_devices; }
    // Kinds of sigDevObjListUpdateV2.
    enum DevListUpdate : int {
        kDevObjUpdated = 1,  // an existing camera object got the record
        kDevObjCreated = 2,  // a new camera object entered the device map
        kDevObjNone = 3,     // no camera object could be made for the record
    };
    // Status codes given to the callbacks of removal and update.
    static constexpr int kCloudOk = 0;
    static constexpr int kCloudRefused = 10;

    // Requests the device list; every record is announced with sigDevObjListUpdateV2.
    void ReqDevListV2();
    // The camera object of did: the existing one (isNew false), or a new one
    // made after resolving the ID (isNew true; null when none can be made).
    static void AsyGetPPCSDeviceObj(const QString& did,
                                    std::function<void(PPCSDeviceObj* object, bool isNew)> callback);
    QPointer<PPCSDeviceObj> GetPPCSDeviceObj(const QString& key) const;
    // Calls fn for every map entry in key order (null for an object that has
    // gone) until it returns false. fn must not touch the device map.
    void ForEachPPCSDeviceObj(const std::function<bool(PPCSDeviceObj* object, void* user)>& fn, void* user);
    // Calls fn with every cloud record (a reference of its own) until it returns false.
    void ForEachDevRecord(const std::function<bool(OBSData record, QVariant value)>& fn, QVariant value);
    int DevRecordCount() const;
    // Holds the device-record mutex (the main window's list passes over the
    // records; the device-map mutex may be taken inside it, never the other way).
    [[nodiscard]] std::unique_lock<std::mutex> LockDevRecords() const;
    // "info"."pc_client_config" of the record: fn(config, false) when it
    // exists, else it is made empty and fn(null, true). Nothing for a null record.
    static void GetPcClientConfig(OBSData record, const std::function<void(OBSData config, bool created)>& fn);
    // Writes a changed record back to the cloud.
    void ReqUpdateDeviceV2(OBSData record, CloudReplyCallback callback, void* user);

    // Removes a device from the account (an owned camera is reset to its
    // factory settings first). -1 for a null device, else 0; the callback
    // gets (empty, kCloudOk) or (the service's "msg", maybe empty, kCloudRefused).
    static int RemoveDevByDID(void* receiver, CamDev* device, CloudReplyCallback callback, void* user);
    // Changes a device's cloud entry (nickname, type, encrypted password). Returns 0.
    static int UpdateCamDevItemPC(void* receiver, CamDevItemPC* item, CloudReplyCallback callback, void* user);
    void ReqDelCamDevV2(CamDev device, CloudReplyCallback callback, void* user);
    void ReqUpdateCamDevV2(OBSData device, const QByteArray& info, CloudReplyCallback callback, void* user);

    // Adds the device of record ("nickname", "uid", "password") to the
    // account: duplicate check, ID resolution, the camera steps (through the
    // directory), the cloud add and update, the list reloaded. Always 8; the
    // callback gets progress reports (8) and exactly one final code, maybe
    // before this returns. receiver (a QObject) bounds the camera steps.
    static int AddDevAndCheckDID(void* receiver, OBSData record, CloudReplyCallback callback, void* user);
    // The camera steps for a resolved record; false when receiver has gone.
    static bool AddSingleDevice(void* receiver, OBSData record, CloudReplyCallback callback, void* user);
    // A new ownership number 100000..999998 in *number, and its client mark:
    // AES-128-CBC under the account's password key, 32 lower-case hex digits.
    static QString MakeClientMark(int* number);
    // POST /device/v2/add for the record; callback(body, code, user), then sigAddCamRes.
    void ReqAddCamDevV2(OBSData device, CloudReplyCallback callback, void* user);

    // The time-out the account and device requests use (any thread).
    static std::chrono::milliseconds CloudRequestTimeout();
    // Tests: another request time-out (a silent service then ends sooner), a
    // shorter renewal interval, and the clock of the ID cache.
    static void SetCloudRequestTimeout(std::chrono::milliseconds timeout);
    void SetTokenRenewalInterval(std::chrono::milliseconds interval);
    static void SetClockForTesting(std::function<int64_t()> nowSeconds);

signals:
    void sigDevObjListUpdateV2(QPointer<PPCSDeviceObj> val, obs_data_t* dev_info, int update_type);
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
    // How the service answered a sign-in step.
    enum class Verdict { Accepted, Refused, Failed };
    static Verdict Judge(int code, const QJsonDocument& doc, bool parsed, bool accepted);
    // Whether an account summary's members have the types the service sends.
    static bool SummaryTypesHold(const QJsonObject& summary);
    void OnSummaryResult(int code, bool success);
    void OnTokenResult(int code, bool success);
    void OnRenewalTick();

    QString m_baseAddress;

    // -- protected by m_loginMutex
    QMutex m_loginMutex;
    int m_loginState = kNotLoggedIn;
    bool m_renewing = false;  // the token request in flight is a renewal of a working token

    // -- GUI thread only
    QTimer* m_tokenTimer = nullptr;
    QTimer* m_tokenRetryTimer = nullptr;
    QPointer<NetworkManager> m_tokenRunner;  // the latest token request; older replies are ignored
    // What the last summary and token replies were: a refusal by the service
    // (no such account, wrong password) or a failure of the service.
    Verdict m_summaryVerdict = Verdict::Refused;
    Verdict m_tokenVerdict = Verdict::Refused;

    // -- protected by m_accountMutex (written on the GUI thread, read anywhere)
    mutable std::mutex m_accountMutex;  // a standard mutex, so that ThreadSanitizer sees it
    UserAccount m_account;
    QString m_userCacheDir;

    // -- the account's cameras and the cloud's device records
    std::unique_ptr<AccountDevices> m_devices;
};

// The manual-add dialog's submit: values = [nickname, device ID, new-device
// flag ("0"/"2"), user, password]. An empty nickname gives 2 and an empty ID
// 1, starting nothing; otherwise record gets "nickname", "uid" and
// "password" (the default device password for a new device, else the typed
// one) and UserInfo::AddDevAndCheckDID runs with receiver; its 8 is returned.
int AddManualDevice(OBSData record, QObject* receiver, const QList<QString>& values, CloudReplyCallback callback,
                    void* user);
