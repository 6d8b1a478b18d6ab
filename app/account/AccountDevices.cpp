/*
 * Asks the cloud service for the account's device records and turns them into camera objects kept
 * by a DeviceDirectory. A list reply is stored first; then its records are dealt with one by one:
 * the password is decrypted, the device ID resolved (possibly over the network), the camera filed
 * and a signal sent. Failed lists and failed look-ups are asked for again after growing pauses
 * while the account is signed in. Adds, updates and deletes are JSON POSTs on runners of their
 * own, released after the reply. Answers may arrive after the account object is gone, so camera
 * callbacks test a guarded pointer first.
 */
#include "app/account/AccountDevices.h"
#include "app/account/DeviceIdLookup.h"

#include "app/Crypto.h"
#include "app/Locale.h"
#include "app/Log.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "platform/obs-additions/obs-additions.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QTimer>

#include <util/base.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Part of every key made by PasswordKey: with another text here, passwords encrypted earlier can
// no longer be decrypted.
constexpr char kPasswordKeySalt[] = "_+Mallowin++19871124";
constexpr char kJsonContentType[] = "application/json; charset=utf-8";
// A decrypted password is kept in 256 bytes with its terminating zero: a
// longer ciphertext is refused as undecryptable.
constexpr int kMaxPasswordCipherBytes = 240;

// The 16-byte device password key of a key text (a check text or a user id).
QByteArray PasswordKey(const QString& keyText)
{
    // 32 hexadecimal digits and the terminating zero; the digits decode to the 16 key bytes.
    char hex[33] = {};
    md5Hex((keyText + QLatin1String(kPasswordKeySalt)).toUtf8().constData(), hex);
    return QByteArray::fromHex(QByteArray(hex, 32));
}

// Needed before QByteArray::fromHex, which skips characters that are not hexadecimal digits, so a
// damaged text would decode to other bytes without an error. An empty text passes here and is
// refused later as an empty ciphertext.
bool IsHexText(const QString& text)
{
    for (QChar c : text)
        if (!c.isDigit() && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F'))
            return false;
    return true;
}

// Decrypts a hexadecimal device password. Returns the Mbed TLS result (0 on
// success) and the text up to its first zero byte; any failure gives "".
int DecryptPassword(const QString& cipherHex, const QByteArray& key, QString* password)
{
    password->clear();
    if (cipherHex.size() % 2 != 0 || !IsHexText(cipherHex))
        return -1;
    const QByteArray cipher = QByteArray::fromHex(cipherHex.toLatin1());
    // CBC ciphertext comes in whole 16-byte blocks. 480 digits give 240 bytes, the longest
    // accepted, which leaves at least 16 zero bytes in the 256-byte buffer; 512 digits give 256
    // bytes and are refused.
    if (cipher.isEmpty() || cipher.size() % 16 != 0 || cipher.size() > kMaxPasswordCipherBytes)
        return -1;
    char out[256] = {};
    const int ret = aesCbcDecrypt(cipher.constData(), int(cipher.size()), key.constData(), int(key.size()), out);
    if (ret < 0)
        return ret;
    *password = QString::fromUtf8(out, int(qstrnlen(out, sizeof out)));
    return ret;
}

// The counterpart of DecryptPassword: gives the ciphertext as hexadecimal text, or an empty string
// if the encryption fails.
QString EncryptPassword(const QString& password, const QByteArray& key)
{
    const QByteArray plain = password.toUtf8();
    // Rounds up to the next multiple of 16 strictly above the length, so a whole block of padding
    // still fits: 5 bytes get a buffer of 16, and 16 bytes get one of 32. The length reported by
    // the encryption then cuts off what was not used.
    QByteArray cipher(plain.size() - plain.size() % 16 + 16, '\0');
    int length = 0;
    if (aesCbcEncrypt(plain.constData(), int(plain.size()), key.constData(), int(key.size()), cipher.data(), &length) !=
        0)
        return QString();
    cipher.truncate(length);
    return QString::fromLatin1(cipher.toHex());
}

// Null data or a null text gives an empty string, so callers need only test isEmpty().
QString DataString(obs_data_t* data, const char* key)
{
    const char* text = data ? obs_data_get_string(data, key) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

// True only for a value that was set in the data: a default value does not count, and null data
// has none.
bool HasValue(obs_data_t* data, const char* key)
{
    return data && obs_data_has_user_value(data, key);
}

// The function-local static is built on first use, so a factory can be set even while other static
// objects are still being initialised.
DeviceDirectoryFactory& DirectoryFactory()
{
    static DeviceDirectoryFactory factory;
    return factory;
}

}  // namespace

// One reply of the device list: its own record count, counter and runner, so
// that overlapping lists neither share a count nor release each other's runner.
struct AccountDevices::ListReply {
    // Must be set before the first record is dealt with, because CountRecord compares against it
    // and a record can be counted at once.
    int count = 0;
    std::atomic<int> dealt{0};
    QPointer<NetworkManager> runner;
    bool superseded = false;  // a retry's request that an explicit one replaced: its reply is dropped
};

// Must be called before the first Directory() call: that call uses the factory once, and a factory
// set later does not change its result.
void AccountDevices::SetDirectoryFactory(DeviceDirectoryFactory factory)
{
    DirectoryFactory() = std::move(factory);
}

// Whoever takes a runner must see that ReleaseInPool is called after its reply. The reply handlers
// here do so themselves, except that a non-empty device list leaves it to CountRecord.
NetworkManager* AccountDevices::NewRunner()
{
    return new NetworkManager(m_account);
}

// Tests m_directory itself instead of calling Directory(), so that releasing cameras never creates
// a directory just to empty it.
void AccountDevices::ReleaseCameras()
{
    if (m_directory)
        m_directory->ReleaseAll();
}

// Makes the directory on the first call and returns the same one afterwards. If the factory is
// missing or gives nothing, the error is logged once and later calls return null too, so callers
// have to test the result.
DeviceDirectory* AccountDevices::Directory() const
{
    std::call_once(m_directoryOnce, [this] {
        if (DirectoryFactory())
            m_directory = DirectoryFactory()();
        if (!m_directory)
            blog(LOG_ERROR, "No device directory: the account has no camera objects");
    });
    return m_directory.get();
}

// Must be called exactly once for each record of a reply: one call too few and the list never
// finishes or releases its runner. With a count of 3, the first two calls return early and the
// third emits the signal.
void AccountDevices::CountRecord(const std::shared_ptr<ListReply>& reply)
{
    // fetch_add returns the value before the addition, hence the + 1. As the step is atomic, only
    // one caller can see the final number, even when records are counted from different threads.
    const int dealt = reply->dealt.fetch_add(1) + 1;
    if (dealt != reply->count)
        return;
    emit m_account->sigDevListResFinishedV2(dealt, true);
    if (reply->runner)
        reply->runner->ReleaseInPool();
}

// The member takes a reference of its own, so the caller may release its array afterwards.
void AccountDevices::SetRecords(obs_data_array_t* records)
{
    std::lock_guard g(m_recordMutex);
    m_devRecords = records;
}

OBSDataArray AccountDevices::Records() const
{
    // The returned copy, with its own reference, is made while the lock is still held; a list
    // stored right afterwards cannot free the array under the caller.
    std::lock_guard g(m_recordMutex);
    return m_devRecords;
}

// Callers connect to sigReplyMsg before calling this, so that no reply can arrive without a
// listener. The path is appended to the base address as it stands, with its leading slash.
void AccountDevices::PostJson(NetworkManager* runner, const QString& path, const QByteArray& body)
{
    QNetworkRequest request(QUrl(m_account->BaseAddress() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonContentType);
    runner->StartRequest(request, body, false, UserInfo::CloudRequestTimeout());
}

bool AccountDevices::SignedIn() const
{
    return m_account->GetLoginState() == UserInfo::kLoggedIn;
}

// ---- the device list ------------------------------------------------------------

void AccountDevices::ReqDevListV2()
{
    // An explicit request: it cancels a waiting retry and makes the reply of a retry already under
    // way be dropped.
    SendDevList(false);
}

// Doubles the pause with each failure in a row: failures 1, 2 and 3 wait one, two and four times
// kListRetryFirst, as far as kListRetryCap allows. The loop ends once the cap is reached, so a
// long run of failures cannot overflow the value; the final min trims a last doubling that went
// past the cap.
std::chrono::milliseconds AccountDevices::ListRetryPause(int failures)
{
    std::chrono::milliseconds pause = kListRetryFirst;
    for (int i = 1; i < failures && pause < kListRetryCap; ++i)
        pause *= 2;
    return std::min<std::chrono::milliseconds>(pause, kListRetryCap);
}

// Counts the failure and sets the one retry timer. It does not release the runner: that stays with
// the reply handler that calls it.
void AccountDevices::ListFailed(int code, const char* what)
{
    if (!SignedIn()) {
        blog(LOG_WARNING, "The device list failed (%s, %d): not signed in, not asked again", what, code);
        return;
    }
    ++m_listFailures;
    const std::chrono::milliseconds pause = ScaledMs(ListRetryPause(m_listFailures));
    blog(LOG_WARNING, "The device list failed (%s, %d); asking again in %lld ms", what, code,
         static_cast<long long>(pause.count()));
    // Created at the first failure and owned by m_account, which is also the context of the
    // connection: once the account object is destroyed, no time-out can reach this object.
    if (!m_listRetryTimer) {
        m_listRetryTimer = new QTimer(m_account);
        m_listRetryTimer->setSingleShot(true);
        QObject::connect(m_listRetryTimer, &QTimer::timeout, m_account, [this] { RetryList(); });
    }
    // Starting a running timer restarts it, so failures of overlapping lists lead to one retry and
    // not to several.
    m_listRetryTimer->start(pause);
}

void AccountDevices::RetryList()
{
    // The account signed out (or never finished signing in) meanwhile: the
    // list is asked for again only by whoever signs in next.
    if (!SignedIn()) {
        blog(LOG_INFO, "The device list is not asked again: not signed in");
        // The next sign-in begins again with the shortest pause.
        m_listFailures = 0;
        return;
    }
    SendDevList(true);
}

// Sends one list request and handles its reply. Every bad reply ends in ListFailed and a release
// of the runner; a good one resets the failure count, stores the records and hands them to
// DealWithRecord. With retry set, the request can be superseded by a later explicit one.
void AccountDevices::SendDevList(bool retry)
{
    NetworkManager* runner = NewRunner();
    auto reply = std::make_shared<ListReply>();
    reply->runner = runner;
    if (retry) {
        // Held weakly: the connection below keeps the reply state alive, so lock() gives null once
        // that connection is gone and there is nothing left to supersede.
        m_retryReply = reply;
    } else {
        // Asked for now: a pending retry is not needed, and the reply of one
        // in flight would only repeat this one's.
        if (m_listRetryTimer)
            m_listRetryTimer->stop();
        if (const std::shared_ptr<ListReply> previous = m_retryReply.lock())
            previous->superseded = true;
        m_retryReply.reset();
    }
    QObject::connect(runner, &NetworkManager::sigReplyMsg, runner, [this, runner, reply](int code, QByteArray data) {
        // Tested before anything else, so a superseded reply neither replaces newer records nor
        // counts as a failure that would start another retry.
        if (reply->superseded) {
            runner->ReleaseInPool();
            return;
        }
        if (code != NetworkManager::kReportOk) {
            // An error status or no answer: whatever body came is no list.
            ListFailed(code, NetworkManager::ReportCodeText(code));
            runner->ReleaseInPool();
            return;
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError) {
            blog(LOG_ERROR, "Parse JSON Error(ReqDevListV2)：%s", error.errorString().toUtf8().constData());
            ListFailed(code, "not JSON");
            runner->ReleaseInPool();
            return;
        }
        if (doc.isNull()) {
            blog(LOG_ERROR, "Invalid JSON(ReqDevListV2)!");
            ListFailed(code, "no JSON");
            runner->ReleaseInPool();
            return;
        }
        // An object is valid JSON too, so parsing alone does not prove a list. A body such as
        // {"msg":"..."} gets through the checks above and is refused here.
        if (!data.trimmed().startsWith('[')) {
            blog(LOG_ERROR, "JSON is not an array(ReqDevListV2)!");
            ListFailed(code, "not a list");
            runner->ReleaseInPool();
            return;
        }
        OBSDataArrayAutoRelease records = json_to_obs_data_array(data.constData());
        if (!records) {
            blog(LOG_ERROR, "JSON is not an array(ReqDevListV2)!");
            ListFailed(code, "not a list");
            runner->ReleaseInPool();
            return;
        }
        // Any good list ends the run of failures. The timer may have been set by an overlapping
        // request that failed, and its retry is no longer needed.
        m_listFailures = 0;
        if (m_listRetryTimer)
            m_listRetryTimer->stop();
        // Stored before any record is dealt with or any signal is sent: listeners then read the
        // new list, and RetryLookup searches it to learn whether a device still belongs to the
        // account.
        SetRecords(records);
        const size_t count = obs_data_array_count(records);
        // Has to come before the loop: a camera already in the directory is answered within the
        // call, so the count is compared while the loop still runs.
        reply->count = int(count);
        if (count == 0) {
            // An empty list is finished at once: whoever shows the list
            // learns that the account has no device left.
            emit m_account->sigDevListResFinishedV2(0, true);
            runner->ReleaseInPool();
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            OBSDataAutoRelease record = obs_data_array_item(records, i);
            DealWithRecord(record, reply);
        }
    });
    const UserAccount account = m_account->GetUserAccount();
    const QJsonObject body{{"userid", account.userid}, {"authkey", account.token}};
    PostJson(runner, "/device/v2/show", QJsonDocument(body).toJson(QJsonDocument::Indented));
}

// Works out the owner flag, name and password of one record, resolves its device ID, files the
// camera and announces it. Early returns must count the record as well, or the list would never
// finish; only when the account object is gone is the count dropped.
void AccountDevices::DealWithRecord(obs_data_t* record, const std::shared_ptr<ListReply>& reply)
{
    QString check = HasValue(record, "doubleCheck") ? DataString(record, "doubleCheck") : QString();
    OBSDataAutoRelease info = obs_data_get_obj(record, "info");
    if (!info) {
        // Nothing to make a camera of; counted, so that the list still finishes.
        CountRecord(reply);
        return;
    }
    QString cipher;
    // "securityPwd" is consulted only when "security" is present but empty.
    if (HasValue(info, "security")) {
        cipher = DataString(info, "security");
        if (cipher.isEmpty())
            cipher = DataString(info, "securityPwd");
    }
    const QString name = HasValue(info, "name") && !DataString(info, "name").isEmpty() ? DataString(info, "name")
                                                                                       : DataString(info, "nickname");
    const UserAccount account = m_account->GetUserAccount();
    const QString userId = QString::number(account.userid);
    // Without a check text, an encrypted password is taken to be under the user's own key, and the
    // record then counts as owned. For user 42 with a ciphertext, check becomes "42" and owner is
    // true; without a ciphertext, check stays empty and owner is false.
    if (check.isEmpty() && !cipher.isEmpty())
        check = userId;
    DeviceDirectory::RecordFields fields;
    fields.owner = check == userId;
    // The plain password stands unless a decryption below yields a non-empty text.
    fields.password = DataString(info, "password");
    fields.name = name;
    if (!check.isEmpty() && !cipher.isEmpty()) {
        QString decrypted;
        int ret = DecryptPassword(cipher, PasswordKey(check), &decrypted);
        if (ret < 0)
            blog(LOG_ERROR, "decrypt failed,ret=%d", ret);
        // A second try with the user's own key, made only if the check text gave nothing. When the
        // check text already is the user id, the same key would only fail again.
        if (decrypted.isEmpty() && check != userId) {
            ret = DecryptPassword(cipher, PasswordKey(userId), &decrypted);
            if (ret < 0)
                blog(LOG_ERROR, "decrypt failed 2,ret=%d", ret);
        }
        if (!decrypted.isEmpty())
            fields.password = decrypted;
    }
    fields.did = DataString(record, "did");
    if (fields.did.isEmpty()) {
        blog(LOG_ERROR, "Can't get 'did' from server.");
        CountRecord(reply);
        return;
    }
    // A reference of our own: the caller releases its record when the loop moves on, while the
    // resolution may answer much later.
    OBSData held = record;
    // A resolution answered twice (a time-out and a late reply) counts once.
    auto once = std::make_shared<std::atomic<bool>>(false);
    QPointer<UserInfo> guard(m_account);
    ResolveCamera(fields.did, [guard, held, fields, reply, once](PPCSDeviceObj* object, bool isNew, bool failed) {
        // exchange returns the earlier value, so only the first answer gets past this line. Only a
        // new camera is discarded, since an existing one is already in use by the directory. The
        // directory is looked up afresh because guard may be null here.
        if (once->exchange(true) || !guard) {
            // A camera made for an answer nobody waits for any more.
            if (object && isNew)
                if (UserInfo* current = UserInfo::instanceIfAny(); current && current->Devices().Directory())
                    current->Devices().Directory()->Discard(object);
            return;
        }
        DeviceDirectory::Filed filed{{}, UserInfo::kDevObjNone};
        if (object) {
            DeviceDirectory::RecordFields filled = fields;
            // Read when the answer arrives, so the camera gets the account name and password of
            // that moment and not those of the request.
            const UserAccount account = guard->GetUserAccount();
            filled.accountName = account.name;
            filled.accountPassword = account.password;
            filed = guard->Devices().Directory()->File(object, isNew, held, filled);
        }
        // Sent for an unresolved record too, with no camera and kDevObjNone, so a listener can
        // still show the device.
        emit guard->sigDevObjListUpdateV2(filed.camera, held, filed.kind);
        if (!object && failed)
            guard->Devices().ScheduleLookupRetry(fields.did, held, fields, 1);
        // Counted even when a retry was just scheduled: the list finishes without waiting for
        // look-ups that may take several more tries.
        guard->Devices().CountRecord(reply);
    });
}

// Plans the next look-up of a device whose look-up failed. The ID stays in m_lookupRetrying until
// the device is found, no longer wanted or given up, so a second list that fails on the same ID
// starts no second chain. Only attempt 1 is tested against the set, since later attempts belong to
// the chain that entered it.
void AccountDevices::ScheduleLookupRetry(const QString& did, OBSData record,
                                         const DeviceDirectory::RecordFields& fields, int attempt)
{
    if (attempt == 1 && m_lookupRetrying.contains(did))
        return;  // an earlier failure already looks it up again
    // Attempts count the retries only. If kLookupRetries were 3, attempt 4 would give up after
    // four failed look-ups, the first one included, hence the + 1 in the message.
    if (attempt > kLookupRetries) {
        blog(LOG_WARNING, "[PPCS: '%s'] device ID look-up failed %d times; it stays an unknown device",
             LogDeviceId(did).constData(), kLookupRetries + 1);
        // Lets a later device list begin a new chain for this ID.
        m_lookupRetrying.remove(did);
        return;
    }
    m_lookupRetrying.insert(did);
    // The pause doubles with each attempt: attempts 1, 2 and 3 wait one, two and four times
    // kLookupRetryFirst before scaling.
    const std::chrono::milliseconds pause = ScaledMs(kLookupRetryFirst * (1 << (attempt - 1)));
    blog(LOG_WARNING, "[PPCS: '%s'] device ID look-up failed; looking it up again in %lld ms (try %d of %d)",
         LogDeviceId(did).constData(), static_cast<long long>(pause.count()), attempt, kLookupRetries);
    // With m_account as context, the call is dropped if the account object is destroyed before the
    // pause ends.
    QTimer::singleShot(pause, m_account,
                       [this, did, record, fields, attempt] { RetryLookup(did, record, fields, attempt); });
}

void AccountDevices::RetryLookup(const QString& did, OBSData record, const DeviceDirectory::RecordFields& fields,
                                 int attempt)
{
    // Not wanted any more: signed out, the device left the account, or a
    // later device list made its camera.
    bool listed = false;
    // The walk stops at the first record with this ID, because the function returns false as soon
    // as listed is set.
    ForEachDevRecord(
        [&](OBSData current, QVariant) {
            if (DataString(current, "did") == did) {
                listed = true;
                record = current;  // the newest record of the device
            }
            return !listed;
        },
        QVariant());
    DeviceDirectory* directory = Directory();
    if (!SignedIn() || !listed || !directory || directory->FindObject(did)) {
        m_lookupRetrying.remove(did);
        return;
    }
    QPointer<UserInfo> guard(m_account);
    auto once = std::make_shared<std::atomic<bool>>(false);
    ResolveCamera(did, [guard, did, record, fields, attempt, once](PPCSDeviceObj* object, bool isNew, bool failed) {
        if (once->exchange(true) || !guard) {
            if (object && isNew)
                if (UserInfo* current = UserInfo::instanceIfAny(); current && current->Devices().Directory())
                    current->Devices().Directory()->Discard(object);
            return;
        }
        AccountDevices& devices = guard->Devices();
        if (!object) {
            if (failed) {
                // Only a look-up that failed is tried again; an answer without a usable camera
                // would not improve by asking once more.
                devices.ScheduleLookupRetry(did, record, fields, attempt + 1);
            } else {
                blog(LOG_WARNING, "[PPCS: '%s'] device ID look-up answered with nothing usable; not tried again",
                     LogDeviceId(did).constData());
                devices.m_lookupRetrying.remove(did);
            }
            return;
        }
        devices.m_lookupRetrying.remove(did);
        blog(LOG_INFO, "[PPCS: '%s'] device ID found on look-up try %d", LogDeviceId(did).constData(), attempt);
        DeviceDirectory::RecordFields filled = fields;
        const UserAccount account = guard->GetUserAccount();
        filled.accountName = account.name;
        filled.accountPassword = account.password;
        const DeviceDirectory::Filed filed = devices.Directory()->File(object, isNew, record, filled);
        // No CountRecord here: the record was already counted when its first look-up failed, and
        // its list may long be finished.
        emit guard->sigDevObjListUpdateV2(filed.camera, record, filed.kind);
    });
}

// The callback must be set, as it is called without a test. It may run before this method returns,
// when the directory already holds the camera; a failure arrives as a null object.
void AccountDevices::AsyGetPPCSDeviceObj(const QString& did, std::function<void(PPCSDeviceObj*, bool)> callback)
{
    ResolveCamera(
        did, [callback = std::move(callback)](PPCSDeviceObj* object, bool isNew, bool) { callback(object, isNew); });
}

// Finds or makes the camera of a device ID and reports (object, isNew, failed). A camera already
// in the directory is answered at once with isNew false. A null object comes with isNew true, and
// failed then tells whether the look-up itself went wrong, which is what callers take as the
// reason to retry.
void AccountDevices::ResolveCamera(const QString& did, ResolveCallback callback)
{
    UserInfo* account = UserInfo::instanceIfAny();
    DeviceDirectory* directory = account ? account->Devices().Directory() : nullptr;
    if (!directory) {
        callback(nullptr, true, false);
        return;
    }
    if (PPCSDeviceObj* existing = directory->FindObject(did)) {
        callback(existing, false, false);
        return;
    }
    // The camera is made in the directory of the account that exists when
    // the resolution answers (none: no camera).
    auto make = [did](const QString& p2pDid, const QString& initString, const QString& type,
                      const QString& supplier) -> PPCSDeviceObj* {
        UserInfo* current = UserInfo::instanceIfAny();
        DeviceDirectory* target = current ? current->Devices().Directory() : nullptr;
        return target ? target->Make(did, p2pDid, initString, type, supplier) : nullptr;
    };
    // The map has two useful forms. With "did", "address" and "type" it holds all that a camera
    // needs; with "uid" a second look-up must first find the init string.
    DeviceIdLookup::Resolve(did, [did, callback, make](const DeviceIdMap& map, bool failed) {
        if (map.isEmpty()) {
            callback(nullptr, true, failed);
        } else if (map.contains("did") && map.contains("address") && map.contains("type")) {
            // If no directory is left by now, make gives null and the answer is a null object with
            // failed false, so it is not retried.
            callback(make(map.value("did"), map.value("address"), map.value("type"), map.value("supplier")), true,
                     false);
        } else if (map.contains("uid")) {
            // A missing answer to this second look-up counts as failed and so can be retried,
            // while an empty string that was really answered cannot.
            DeviceIdLookup::FindInitString(map, [map, callback, make](const QString& initString, bool noAnswer) {
                if (initString.isEmpty())
                    callback(nullptr, true, noAnswer);
                else
                    callback(make(map.value("uid"), initString, QString(), map.value("supplier")), true, false);
            });
        } else {
            // A look-up answer of neither form: no camera can be made, and the
            // record is still answered (and counted).
            blog(LOG_WARNING, "[PPCS: '%s'] the device ID resolved to nothing usable", LogDeviceId(did).constData());
            callback(nullptr, true, false);
        }
    });
}

// ---- accessors ----------------------------------------------------------------------

QPointer<PPCSDeviceObj> AccountDevices::GetPPCSDeviceObj(const QString& key) const
{
    // The result becomes null when the camera is destroyed, so it has to be tested again at each
    // later use, not just once.
    DeviceDirectory* directory = Directory();
    return directory ? directory->Find(key) : QPointer<PPCSDeviceObj>();
}

void AccountDevices::ForEachPPCSDeviceObj(const std::function<bool(PPCSDeviceObj*, void*)>& fn, void* user)
{
    if (DeviceDirectory* directory = Directory())
        directory->ForEach(fn, user);
}

// Calls fn for the records in list order until it returns false; value is passed on unchanged. No
// lock is held during the calls, so fn may itself read the records.
void AccountDevices::ForEachDevRecord(const std::function<bool(OBSData, QVariant)>& fn, QVariant value)
{
    // A reference of our own: a list reply may replace the array meanwhile.
    const OBSDataArray records = Records();
    const size_t count = records ? obs_data_array_count(records) : 0;
    for (size_t i = 0; i < count; ++i) {
        OBSDataAutoRelease record = obs_data_array_item(records, i);
        if (!fn(OBSData(record), value))
            break;
    }
}

// Counts records, not cameras: devices whose ID could not be resolved are included. It is 0 until
// a list has been stored.
int AccountDevices::DevRecordCount() const
{
    const OBSDataArray records = Records();
    return records ? int(obs_data_array_count(records)) : 0;
}

// Hands fn the record's "pc_client_config"; the flag is true if there was none. A null record
// returns without calling fn.
void AccountDevices::GetPcClientConfig(OBSData record, const std::function<void(OBSData, bool)>& fn)
{
    if (!record)
        return;
    OBSDataAutoRelease info = obs_data_get_obj(record, "info");
    if (!info) {
        fn(OBSData(), true);
        return;
    }
    OBSDataAutoRelease config = obs_data_get_obj(info, "pc_client_config");
    if (config) {
        fn(OBSData(config), false);
        return;
    }
    OBSDataAutoRelease created = obs_data_create();
    // info is shared with the record, so the empty config becomes part of it: this call reports
    // (empty, true), and the next one for the same record reports the new object with false.
    obs_data_set_obj(info, "pc_client_config", created);
    fn(OBSData(), true);
}

// Sends the record itself as the request body. The callback gets the raw reply and the runner's
// report code, not a kCloud status; for a null record nothing is sent and the callback never runs.
void AccountDevices::ReqUpdateDeviceV2(OBSData record, CloudReplyCallback callback, void* user)
{
    if (!record)
        return;
    const UserAccount account = m_account->GetUserAccount();
    // This field and the two after it are written into the caller's record and stay there after
    // the call.
    obs_data_set_string(record, "authkey", account.token.toUtf8().constData());
    obs_data_set_int(record, "userid", account.userid);
    obs_data_set_string(record, "time",
                        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8().constData());
    // The text belongs to the record and lasts only until its JSON is made again or it is
    // released, so it is copied into body at once.
    const char* json = obs_data_get_json(record);
    const QByteArray body = json ? QByteArray(json) : QByteArray("{}");
    blog(LOG_DEBUG, "Req (ReqUpdateDeviceV2): %s", LogSafe(body).constData());
    NetworkManager* runner = NewRunner();
    QObject::connect(runner, &NetworkManager::sigReplyMsg, runner, [runner, callback, user](int code, QByteArray data) {
        if (callback)
            callback(data, code, user);
        blog(LOG_INFO, "JSON  contains values(ReqUpdateDeviceV2).%s", LogSafe(data).constData());
        runner->ReleaseInPool();
    });
    PostJson(runner, "/device/v2/update", body);
}

// ---- removal and update ---------------------------------------------------------------

int AccountDevices::RemoveDevByDID(void*, CamDev* device, CloudReplyCallback callback, void* user)
{
    if (!device)
        return -1;
    // Copied, because the reply comes after this method has returned and the caller's device may
    // be gone by then.
    const QString did = (*device)[CamDev::kDid];
    UserInfo::instance()->Devices().ReqDelCamDevV2(
        *device,
        [did, callback](const QByteArray& text, int status, void* cbUser) {
            UserInfo* self = UserInfo::instance();
            if (status != UserInfo::kCloudOk) {
                // The service's reason ("msg", maybe empty) goes with the
                // refusal, so the window that asked can show it.
                if (callback)
                    callback(text, UserInfo::kCloudRefused, cbUser);
                return true;
            }
            // An owned camera is reset to its factory settings first.
            if (DeviceDirectory* directory = self->Devices().Directory())
                directory->Remove(did, self);
            // Emitted with the directory unlocked: a receiver may read it.
            emit self->sigDevObjListRemoved(did);
            if (callback)
                callback(QByteArray(), UserInfo::kCloudOk, cbUser);
            // The stored records still contain the removed device until this new list replaces
            // them.
            self->ReqDevListV2();
            return true;
        },
        user);
    return 0;
}

void AccountDevices::ReqDelCamDevV2(CamDev device, CloudReplyCallback callback, void* user)
{
    NetworkManager* runner = NewRunner();
    QObject::connect(
        runner, &NetworkManager::sigReplyMsg, runner, [this, runner, callback, user](int code, QByteArray data) {
            blog(LOG_WARNING, "JSON  contains values(ReqDelCamDevV2).%s", LogSafe(data).constData());
            // Refused unless shown otherwise: a body that is no JSON or no object leaves the loop
            // of checks with this status and an empty text.
            int status = UserInfo::kCloudRefused;
            bool success = false;
            QString text;
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
            if (error.error != QJsonParseError::NoError) {
                blog(LOG_ERROR, "Parse JSON Error(ReqDelCamDevV2)：%s", error.errorString().toUtf8().constData());
            } else if (doc.isObject()) {
                const QJsonObject object = doc.object();
                // An error status is a refusal whatever its body says: a
                // removal that did not happen must not reset the camera.
                if (object.contains("device_mark") && code == NetworkManager::kReportOk) {
                    // The detour through QVariant also turns a number into text (17 becomes "17"),
                    // where QJsonValue::toString() would give an empty string.
                    text = object.value("device_mark").toVariant().toString();
                    status = UserInfo::kCloudOk;
                    success = true;
                } else {
                    text = object.value("msg").toVariant().toString();
                }
            }
            if (callback)
                callback(text.toUtf8(), status, user);
            emit m_account->sigDelCamRes(code, success, text);
            runner->ReleaseInPool();
        });
    const UserAccount account = m_account->GetUserAccount();
    const QJsonObject body{{"userid", account.userid}, {"authkey", account.token}, {"did", device[CamDev::kDid]}};
    PostJson(runner, "/device/v2/delete", QJsonDocument(body).toJson(QJsonDocument::Indented));
}

// Sends a new password, nickname and type for a device. Returns -1 for a null item, without a
// callback; 0 means the request was sent, and its outcome reaches the callback as kCloudOk or
// kCloudRefused with the service's "msg".
int AccountDevices::UpdateCamDevItemPC(void*, CamDevItemPC* item, CloudReplyCallback callback, void* user)
{
    if (!item)
        return -1;
    UserInfo* account = UserInfo::instance();
    const QString userId = QString::number(account->GetUserAccount().userid);
    // The password goes out encrypted under the user's own key, the one DealWithRecord tries when
    // a record has no check text or its check text did not work; the plain field stays empty.
    const QJsonObject info{{"password", ""},
                           {"security", EncryptPassword((*item)[CamDevItemPC::kPassword], PasswordKey(userId))},
                           {"nickname", (*item)[CamDevItemPC::kNickname]},
                           {"dev_type", (*item)[CamDevItemPC::kDevType]}};
    OBSDataAutoRelease device = obs_data_create();
    // Stored as "uid" because ReqUpdateCamDevV2 reads the ID from there and sends it as "did".
    obs_data_set_string(device, "uid", (*item)[CamDevItemPC::kDid].toUtf8().constData());
    account->Devices().ReqUpdateCamDevV2(
        OBSData(device), QJsonDocument(info).toJson(QJsonDocument::Indented),
        [callback](const QByteArray& data, int, void* cbUser) {
            int status = UserInfo::kCloudRefused;
            QString text;
            const QJsonDocument doc = QJsonDocument::fromJson(data);
            if (doc.isObject()) {
                const QJsonObject object = doc.object();
                if (object.contains("device_mark"))
                    status = UserInfo::kCloudOk;
                else
                    text = object.value("msg").toVariant().toString();
            }
            // The callback runs before the new list is requested, so at that moment the stored
            // records still show the old values.
            if (callback)
                callback(text.toUtf8(), status, cbUser);
            if (status == UserInfo::kCloudOk)
                UserInfo::instance()->ReqDevListV2();
            return true;
        },
        user);
    return 0;
}

void AccountDevices::ReqUpdateCamDevV2(OBSData device, const QByteArray& info, CloudReplyCallback callback, void* user)
{
    NetworkManager* runner = NewRunner();
    QObject::connect(runner, &NetworkManager::sigReplyMsg, runner, [runner, callback, user](int code, QByteArray data) {
        if (callback)
            callback(data, code, user);
        blog(LOG_WARNING, "JSON  contains values(ReqUpdateCamDevV2).%s", LogSafe(data).constData());
        runner->ReleaseInPool();
    });
    const UserAccount account = m_account->GetUserAccount();
    QJsonObject body{{"userid", account.userid}, {"authkey", account.token}, {"did", DataString(device, "uid")}};
    // An info text that is not a JSON object is left out, and the request then goes without
    // "info".
    const QJsonDocument parsed = QJsonDocument::fromJson(info);
    if (parsed.isObject())
        body.insert("info", parsed.object());
    PostJson(runner, "/device/v2/update", QJsonDocument(body).toJson(QJsonDocument::Indented));
}

// ---- adding a device ---------------------------------------------------------------

QString AccountDevices::ClientMarkFor(int number, int userId)
{
    // Uses the same key as the user's device passwords. A six-digit number fits in one 16-byte
    // block, so the mark has at most 32 hexadecimal digits.
    return EncryptPassword(QString::number(number), PasswordKey(QString::number(userId)));
}

QString AccountDevices::MakeClientMark(int* number)
{
    // 100000 + k with 0 <= k < 899999, k = (v * 899999) >> 32 for a 32-bit v.
    const std::uint64_t v = QRandomGenerator::global()->generate();
    // Scales the random value to the range without a division. The 64-bit type matters, as the
    // product needs more than 32 bits. v = 2147483648 gives k = 449999 and the number 549999; the
    // largest v gives k = 899998 and the number 999998.
    const int k = int((v * 899999u) >> 32);
    *number = 100000 + k;
    UserInfo* account = UserInfo::instanceIfAny();
    return ClientMarkFor(*number, account ? account->GetUserAccount().userid : 0);
}

// Checks that the device is new, resolves its ID and passes it on to AddSingleDevice. The return
// value is 8 on every path, even for a refused duplicate, so the outcome is known only from the
// callback: 9 for a device already there, 6 for an unusable ID, 3 for no init string, 10 if the
// receiver is gone or AddSingleDevice returns false.
int AccountDevices::AddDevAndCheckDID(QObject* receiver, OBSData record, CloudReplyCallback callback, void* user)
{
    // Every step ends in the callback: without one, its final code is logged.
    if (!callback)
        callback = [](const QByteArray& body, int code, void*) {
            blog(LOG_INFO, "device added without a listener: code %d (%s)", code, body.constData());
            return true;
        };
    const QString uid = DataString(record, "uid");
    UserInfo* account = UserInfo::instanceIfAny();
    // The device tree shows the account's cameras: one already there is not
    // added twice (without an account nothing is in the tree).
    DeviceDirectory* directory = account ? account->Devices().Directory() : nullptr;
    if (directory && !uid.isEmpty() && directory->FindObject(uid)) {
        callback(TranslateKey("PromptRepeatAddingDeviceErr").toUtf8(), 9, user);
        return 8;
    }
    // The look-up can outlast the window that asked; the guard turns null when the receiver is
    // destroyed.
    QPointer<QObject> guard(receiver);
    DeviceIdLookup::AsyReqQZRKDIDCache(uid, [guard, record, callback, user](const DeviceIdMap& map) {
        if (map.isEmpty()) {
            callback("UID Format Error", 6, user);
            return;
        }
        if (!guard) {
            callback("PPCS Parent is NULL", 10, user);
            return;
        }
        // record refers to the caller's object, so what is added here and below is visible to the
        // caller as well. The ID to connect with goes into "vuid", while "uid" keeps the text that
        // was entered.
        obs_data_set_string(record, "vuid", (map.contains("uid") ? map.value("uid") : map.value("did")).toUtf8());
        obs_data_set_string(record, "supplier", map.value("supplier").toUtf8());
        if (map.contains("uid")) {
            DeviceIdLookup::AsyReqP2PInitString(map, [guard, record, callback, user](const QString& initString) {
                if (initString.isEmpty()) {
                    callback(TranslateKey("PromptInitStrForP2PErr").toUtf8(), 3, user);
                    return;
                }
                obs_data_set_string(record, "p2p_str", initString.toUtf8());
                if (!AddSingleDevice(guard, record, callback, user))
                    callback("PPCS Parent is NULL", 10, user);
            });
        } else if (map.contains("did")) {
            obs_data_set_string(record, "p2p_str", map.value("address").toUtf8());
            obs_data_set_string(record, "type", map.value("type").toUtf8());
            if (!AddSingleDevice(guard, record, callback, user))
                callback("PPCS Parent is NULL", 10, user);
        } else {
            // Neither form: one final code all the same.
            callback("UID Format Error", 6, user);
        }
    });
    return 8;
}

// Without a directory it returns false and leaves the callback uncalled; AddDevAndCheckDID answers
// a false result with the final code itself.
bool AccountDevices::AddSingleDevice(QObject* receiver, OBSData record, CloudReplyCallback callback, void* user)
{
    UserInfo* account = UserInfo::instanceIfAny();
    DeviceDirectory* directory = account ? account->Devices().Directory() : nullptr;
    if (!directory) {
        blog(LOG_ERROR, "adding a device: no camera directory");
        return false;
    }
    return directory->AddSingleDevice(receiver, std::move(record), std::move(callback), user);
}

// Reports twice: the callback gets the raw reply and code, then sigAddCamRes gets whether
// "device_mark" was found and its text. A reply that does not parse is logged and still signalled,
// as not found.
void AccountDevices::ReqAddCamDevV2(OBSData device, CloudReplyCallback callback, void* user)
{
    NetworkManager* runner = NewRunner();
    QObject::connect(
        runner, &NetworkManager::sigReplyMsg, runner, [this, runner, callback, user](int code, QByteArray data) {
            if (callback)
                callback(data, code, user);
            blog(LOG_WARNING, "JSON  contains values(ReqAddCamDevV2).%s", LogSafe(data).constData());
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
            if (error.error != QJsonParseError::NoError)
                blog(LOG_ERROR, "Parse JSON Error(ReqAddCamDevV2)：%s", error.errorString().toUtf8().constData());
            const bool found = doc.isObject() && doc.object().contains("device_mark");
            const QString mark = found ? doc.object().value("device_mark").toVariant().toString() : QString();
            emit m_account->sigAddCamRes(code, found, mark);
            runner->ReleaseInPool();
        });
    const UserAccount account = m_account->GetUserAccount();
    // The device's "uid" is sent as "did". "doubleCheck" carries the user id, the value by which
    // DealWithRecord recognises an owned device.
    const QJsonObject body{{"userid", account.userid},
                           {"authkey", account.token},
                           {"nickname", DataString(device, "nickname")},
                           {"did", DataString(device, "uid")},
                           {"password", DataString(device, "password")},
                           {"type", "0"},
                           {"doubleCheck", account.userid}};
    PostJson(runner, "/device/v2/add", QJsonDocument(body).toJson(QJsonDocument::Indented));
}

// Reads values by position: 0 nickname, 1 device ID, 2 new-device flag, 4 password. value() gives
// an empty string past the end, so a short list is no error. Returns 2 without a nickname and 1
// without an ID, in both cases without calling the callback; otherwise it returns the result of
// AddDevAndCheckDID.
int AddManualDevice(OBSData record, QObject* receiver, const QList<QString>& values, CloudReplyCallback callback,
                    void* user)
{
    if (values.value(0).isEmpty())
        return 2;
    if (values.value(1).isEmpty())
        return 1;
    obs_data_set_string(record, "nickname", values.value(0).toUtf8());
    obs_data_set_string(record, "uid", values.value(1).toUtf8());
    // A text that is no number converts to 0 and so means a device that is not new. For a new one
    // the password at position 4 is ignored in favour of the fixed text below.
    const bool isNew = values.value(2).toInt() != 0;
    obs_data_set_string(record, "password", (isNew ? QString("472915") : values.value(4)).toUtf8());
    return UserInfo::AddDevAndCheckDID(receiver, std::move(record), std::move(callback), user);
}
