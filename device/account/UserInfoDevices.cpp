// The account's cameras: the cloud device list turned into camera objects
// (one per device key, kept in the account's device map), the accessors of the
// map and of the cloud records, the write-back of a record, and the removal
// and update of cloud entries.
//
// Everything here runs on the GUI thread. Camera objects are made without a
// parent and live until the account object goes; removal only stops them.
#include "app/Crypto.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/camera/DeviceConfig.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/wakeup/WakeupClient.h"
#include "platform/obs-additions/obs-additions.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <util/base.h>

#include <atomic>
#include <memory>

namespace {

// Part of the key for both directions: with another value, passwords already stored in "security"
// could no longer be decrypted.
constexpr char kPasswordKeySalt[] = "_+Mallowin++19871124";
constexpr char kJsonContentType[] = "application/json; charset=utf-8";
// A decrypted password is kept in 256 bytes with its terminating zero: a
// longer ciphertext is refused as undecryptable.
constexpr int kMaxPasswordCipherBytes = 240;
constexpr int kFactoryResetCommand = 76;
// An owned camera that does not answer its factory reset is stopped this much
// later (scaled by ORVALIS_TIME_SCALE).
constexpr auto kFactoryResetTimeout = std::chrono::milliseconds(4000);

// The 16-byte device password key of a key text (a check text or a user id).
QByteArray PasswordKey(const QString& keyText)
{
    // 32 hexadecimal digits of the MD5 and a terminating zero; fromHex then packs two digits into
    // a byte, which gives the 16 key bytes.
    char hex[33] = {};
    md5Hex((keyText + QLatin1String(kPasswordKeySalt)).toUtf8().constData(), hex);
    return QByteArray::fromHex(QByteArray(hex, 32));
}

bool IsHexText(const QString& text)
{
    // An empty text passes this test; DecryptPassword refuses it later through its empty-cipher
    // check.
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
    // Checked before the conversion because QByteArray::fromHex skips characters that are not
    // hexadecimal, so a damaged text would turn into a different ciphertext instead of failing.
    if (cipherHex.size() % 2 != 0 || !IsHexText(cipherHex))
        return -1;
    const QByteArray cipher = QByteArray::fromHex(cipherHex.toLatin1());
    // CBC works on whole 16-byte blocks. 32 digits make 16 bytes and pass; 34 make 17 and are
    // refused. The largest accepted size, 240 bytes or 480 digits, leaves at least 16 zero bytes
    // at the end of the 256-byte output.
    if (cipher.isEmpty() || cipher.size() % 16 != 0 || cipher.size() > kMaxPasswordCipherBytes)
        return -1;
    char out[256] = {};
    const int ret = aesCbcDecrypt(cipher.constData(), int(cipher.size()), key.constData(), int(key.size()), out);
    if (ret < 0)
        return ret;
    *password = QString::fromUtf8(out, int(qstrnlen(out, sizeof out)));
    return ret;
}

QString EncryptPassword(const QString& password, const QByteArray& key)
{
    const QByteArray plain = password.toUtf8();
    // Rounds up to the next full block and adds a whole one when the length is already a multiple
    // of 16, which leaves room for block padding: 5 bytes give 16, 16 give 32, 20 give 32.
    QByteArray cipher(plain.size() - plain.size() % 16 + 16, '\0');
    int length = 0;
    if (aesCbcEncrypt(plain.constData(), int(plain.size()), key.constData(), int(key.size()), cipher.data(), &length) !=
        0)
        return QString();
    // Cuts the buffer to the length aesCbcEncrypt reported, so no unused zero bytes get into the
    // hexadecimal text.
    cipher.truncate(length);
    return QString::fromLatin1(cipher.toHex());
}

QString DataString(obs_data_t* data, const char* key)
{
    const char* text = data ? obs_data_get_string(data, key) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

bool HasValue(obs_data_t* data, const char* key)
{
    // True also for a value that is set but empty, so callers that need text test for emptiness as
    // well.
    return data && obs_data_has_user_value(data, key);
}

// A DID in a log line: at most 64 characters.
QByteArray LogDid(const QString& did)
{
    return did.left(64).toUtf8();
}

}  // namespace

// What the device-list code needs of the account's private state.
class DeviceMapAccess {
public:
    // One reply of the device list: its own record count, counter and runner,
    // so that overlapping lists neither share a count nor release each
    // other's runner.
    struct ListReply {
        // Has to be set before the first record is dealt with, since CountRecord compares against
        // it.
        int count = 0;
        std::atomic<int> dealt{0};
        QPointer<NetworkManager> runner;
    };

    static void CountRecord(UserInfo* user, const std::shared_ptr<ListReply>& reply)
    {
        // fetch_add returns the value before the addition, hence the + 1. With three records the
        // calls see 1, 2 and 3, and just the third goes on to report the list as finished. This
        // works only if each record is counted exactly once, on whichever path it ends.
        const int dealt = reply->dealt.fetch_add(1) + 1;
        if (dealt != reply->count)
            return;
        emit user->sigDevListResFinishedV2(dealt, true);
        if (reply->runner)
            reply->runner->ReleaseInPool();
    }

    static void InstallRelease(UserInfo* user)
    {
        // One release function serves the account for good: it reads the map and the removed list
        // when it runs, so cameras entered after its installation are covered too.
        if (user->m_releaseDevices)
            return;
        user->m_releaseDevices = [user] {
            QList<QPointer<PPCSDeviceObj>> objects;
            {
                std::lock_guard g(user->m_devMapMutex);
                objects = user->m_devObjMap.values() + user->m_removedDevObjs;
                // Emptied under the lock, before any camera is stopped, so the stops below run
                // unlocked and look-ups no longer find these objects.
                user->m_devObjMap.clear();
                user->m_removedDevObjs.clear();
            }
            for (const QPointer<PPCSDeviceObj>& object : objects)
                if (object) {
                    object->Stop(true);
                    delete object.data();
                }
        };
    }

    // Enters a new object under its key, unless a live one got there first
    // (an overlapping list, a DID listed twice): then that one is returned
    // and the new one is let go.
    static PPCSDeviceObj* Enter(UserInfo* user, PPCSDeviceObj* object, const QString& key, bool* entered)
    {
        InstallRelease(user);
        QPointer<PPCSDeviceObj> existing;
        {
            std::lock_guard g(user->m_devMapMutex);
            existing = user->m_devObjMap.value(key);
            // An entry whose camera has been deleted reads as null and is replaced like a missing
            // one.
            if (!existing || existing == object)
                user->m_devObjMap.insert(key, object);
        }
        if (existing && existing != object) {
            blog(LOG_INFO, "[PPCS: '%s'] a camera object exists already; the new one is dropped",
                 LogDid(key).constData());
            // The dropped object is in neither the map nor the removed list, so the release
            // function would not free it; it is stopped and deleted from here.
            object->Stop(true);
            object->deleteLater();
            *entered = false;
            return existing;
        }
        *entered = true;
        return object;
    }

    static void SetRecords(UserInfo* user, obs_data_array_t* records)
    {
        std::lock_guard g(user->m_recordMutex);
        user->m_devRecords = records;
    }

    static OBSDataArray Records(const UserInfo* user)
    {
        std::lock_guard g(user->m_recordMutex);
        return user->m_devRecords;
    }

    // Callers connect to sigReplyMsg before they call this, so the reply finds its handler in
    // place. The runner stays in use until that handler releases it.
    static void Post(UserInfo* user, NetworkManager* runner, const QString& path, const QByteArray& body)
    {
        QNetworkRequest request(QUrl(user->BaseAddress() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonContentType);
        runner->StartRequest(request, body, false, 0);
    }

    // The record step of a device list reply.
    static void DealWithRecord(UserInfo* user, obs_data_t* record, const std::shared_ptr<ListReply>& reply);

    // The completion of a record: object and isNew as AsyGetPPCSDeviceObj gives them.
    struct RecordFields {
        QString did;
        bool owner = false;
        QString name;
        QString password;
    };
    static void Complete(UserInfo* user, PPCSDeviceObj* object, bool isNew, OBSData record, const RecordFields& fields,
                         const std::shared_ptr<ListReply>& reply);
};

// ---- the device list ------------------------------------------------------------

void UserInfo::ReqDevListV2()
{
    NetworkManager* runner = NewRunner();
    auto reply = std::make_shared<DeviceMapAccess::ListReply>();
    reply->runner = runner;
    connect(runner, &NetworkManager::sigReplyMsg, runner, [this, runner, reply](int, QByteArray data) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError) {
            blog(LOG_ERROR, "Parse JSON Error(ReqDevListV2)：%s", error.errorString().toUtf8().constData());
            // Each early return has to give the runner back itself, because CountRecord, which
            // does it for a good list, is not reached. A bad reply also leaves the earlier records
            // in place and emits no finished signal.
            runner->ReleaseInPool();
            return;
        }
        if (doc.isNull()) {
            blog(LOG_ERROR, "Invalid JSON(ReqDevListV2)!");
            runner->ReleaseInPool();
            return;
        }
        // fromJson accepts an object as well, such as {"msg": "..."}, so the first character that
        // is not white space decides whether this is a list.
        if (!data.trimmed().startsWith('[')) {
            blog(LOG_ERROR, "JSON is not an array(ReqDevListV2)!");
            runner->ReleaseInPool();
            return;
        }
        OBSDataArrayAutoRelease records = json_to_obs_data_array(data.constData());
        if (!records) {
            blog(LOG_ERROR, "JSON is not an array(ReqDevListV2)!");
            runner->ReleaseInPool();
            return;
        }
        // Stored before the records are dealt with, so receivers of the update signals already
        // read the new records.
        DeviceMapAccess::SetRecords(this, records);
        const size_t count = obs_data_array_count(records);
        // Set ahead of the loop because a record can be completed inside it: a camera already in
        // the map is answered synchronously. With the count still 0, the comparison in CountRecord
        // would not match.
        reply->count = int(count);
        if (count == 0) {
            // An empty list is finished at once: whoever shows the list
            // learns that the account has no device left.
            emit sigDevListResFinishedV2(0, true);
            runner->ReleaseInPool();
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            // The reference from obs_data_array_item is released at the end of each pass;
            // DealWithRecord takes its own for the time the look-up needs.
            OBSDataAutoRelease record = obs_data_array_item(records, i);
            DeviceMapAccess::DealWithRecord(this, record, reply);
        }
    });
    const UserAccount account = GetUserAccount();
    const QJsonObject body{{"userid", account.userid}, {"authkey", account.token}};
    DeviceMapAccess::Post(this, runner, "/device/v2/show", QJsonDocument(body).toJson(QJsonDocument::Indented));
}

void DeviceMapAccess::DealWithRecord(UserInfo* user, obs_data_t* record, const std::shared_ptr<ListReply>& reply)
{
    // This text has two uses below: it yields the key for the password, and the account owns the
    // camera when it equals the user id.
    QString check = HasValue(record, "doubleCheck") ? DataString(record, "doubleCheck") : QString();
    OBSDataAutoRelease info = obs_data_get_obj(record, "info");
    if (!info) {
        // Nothing to make a camera of; counted, so that the list still finishes.
        CountRecord(user, reply);
        return;
    }
    QString cipher;
    // "securityPwd" is read just when "security" is present but empty; a record without "security"
    // gets no ciphertext at all.
    if (HasValue(info, "security")) {
        cipher = DataString(info, "security");
        if (cipher.isEmpty())
            cipher = DataString(info, "securityPwd");
    }
    // A non-empty "name" wins; a missing or empty one falls back to "nickname".
    const QString name = HasValue(info, "name") && !DataString(info, "name").isEmpty() ? DataString(info, "name")
                                                                                        : DataString(info, "nickname");
    const UserAccount account = user->GetUserAccount();
    const QString userId = QString::number(account.userid);
    // A ciphertext without a check text is taken as the account's own. For user 42, an empty check
    // with a ciphertext becomes "42", so owner is true and the key comes from "42". Without a
    // ciphertext the check stays empty and owner is false, as it is for a check of "17".
    if (check.isEmpty() && !cipher.isEmpty())
        check = userId;
    RecordFields fields;
    fields.owner = check == userId;
    // The plain field is the starting value and stays in use when there is no ciphertext or no
    // decryption gives any text.
    fields.password = DataString(info, "password");
    fields.name = name;
    if (!check.isEmpty() && !cipher.isEmpty()) {
        QString decrypted;
        int ret = DecryptPassword(cipher, PasswordKey(check), &decrypted);
        if (ret < 0)
            blog(LOG_ERROR, "decrypt failed,ret=%d", ret);
        // Tests the text and not the result code, so a decryption that succeeds but yields nothing
        // is tried again too. If the check text is already the user id, a second try would use the
        // same key and is left out.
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
        // A record that ends here still has to be counted; otherwise the list would never reach
        // its count, and neither the finished signal nor the release of the runner would follow.
        CountRecord(user, reply);
        return;
    }
    // Takes a reference: the look-up may answer after the loop in ReqDevListV2 has released the
    // record.
    OBSData held = record;
    // A resolution answered twice (a time-out and a late reply) counts once.
    auto once = std::make_shared<std::atomic<bool>>(false);
    QPointer<UserInfo> guard(user);
    UserInfo::AsyGetPPCSDeviceObj(fields.did, [guard, held, fields, reply, once](PPCSDeviceObj* object, bool isNew) {
        // exchange returns the earlier value, so the first answer sees false and goes on while a
        // later one sees true and stops. The guard is null when the account object was destroyed
        // during the look-up.
        if (once->exchange(true) || !guard) {
            // With the account gone, a newly made camera has no map to enter and no other owner,
            // so it is deleted here. One that existed before belongs to the map and is left alone.
            if (object && isNew && !guard)
                delete object;
            return;
        }
        Complete(guard, object, isNew, held, fields, reply);
    });
}

void DeviceMapAccess::Complete(UserInfo* user, PPCSDeviceObj* object, bool isNew, OBSData record,
                               const RecordFields& fields, const std::shared_ptr<ListReply>& reply)
{
    std::string override;
    // A local override for this DID takes precedence over the password from the cloud record,
    // whether that was plain or decrypted.
    const bool overridden = DeviceOverrideAttribute(fields.did.toStdString(), &override);
    auto fill = [&](PPCSDeviceObj* camera) {
        camera->SetDeviceRecord(record);
        // Read, changed and written back as a whole, so the P2P DID, address, type and supplier
        // set when the camera was made are kept.
        CGICmdParams params = camera->GetCGICmdParams();
        const UserAccount account = user->GetUserAccount();
        params.owner = fields.owner;
        params[CGICmdParams::kKey] = fields.did;
        params[CGICmdParams::kName] = fields.name;
        params[CGICmdParams::kPassword] = overridden ? QString::fromStdString(override) : fields.password;
        params[CGICmdParams::kAccountPassword] = account.password;
        params[CGICmdParams::kAccountName] = account.name;
        camera->SetCGICmdParams(params);
    };
    if (!object) {
        // No camera could be made. Receivers still get the record, with a null object they have to
        // expect.
        emit user->sigDevObjListUpdateV2(nullptr, record, UserInfo::kDevObjNone);
    } else if (!isNew) {
        fill(object);
        emit user->sigDevObjListUpdateV2(object, record, UserInfo::kDevObjUpdated);
    } else {
        bool entered = false;
        // From here on camera is used, not object: for a duplicate key they differ, and object is
        // already on its way to deletion.
        PPCSDeviceObj* camera = Enter(user, object, fields.did, &entered);
        fill(camera);
        if (entered) {
            // Done just for a camera that newly entered the map; a duplicate is reported as an
            // update and not woken again.
            DeviceWakeUpServer::instance()->wakeUp(fields.did);
            emit user->sigDevObjListUpdateV2(camera, record, UserInfo::kDevObjCreated);
        } else {
            emit user->sigDevObjListUpdateV2(camera, record, UserInfo::kDevObjUpdated);
        }
    }
    // Last, so that the finished signal follows the update signal of the record that completes the
    // list.
    CountRecord(user, reply);
}

void UserInfo::AsyGetPPCSDeviceObj(const QString& did, std::function<void(PPCSDeviceObj*, bool)> callback)
{
    // A known camera is answered before this function returns, so callers must be ready for the
    // callback to run inside the call.
    if (QPointer<PPCSDeviceObj> existing = instance()->GetPPCSDeviceObj(did)) {
        callback(existing, false);
        return;
    }
    auto make = [did](const QString& p2pDid, const QString& initString, const QString& type, const QString& supplier) {
        auto* object = new PPCSDeviceObj(nullptr, QString(), QString());
        CGICmdParams params = object->GetCGICmdParams();
        // kKey is the device key the map uses, while kDid is the ID from the look-up; the two may
        // differ, as in the "uid" form below.
        params[CGICmdParams::kKey] = did;
        params[CGICmdParams::kDid] = p2pDid;
        params[CGICmdParams::kAddress] = initString;
        params[CGICmdParams::kType] = type;
        params[CGICmdParams::kSupplier] = supplier;
        object->SetCGICmdParams(params);
        object->InitP2P();
        return object;
    };
    AsyReqQZRKDIDCache(did, [did, callback, make](const DeviceIdMap& map) {
        if (map.isEmpty()) {
            // isNew is true although there is no object, so a callback has to test the pointer
            // before it looks at the flag.
            callback(nullptr, true);
        } else if (map.contains("did") && map.contains("address") && map.contains("type")) {
            // This form brings all that a camera needs in one answer; a missing "supplier" is
            // passed on as an empty text.
            callback(make(map.value("did"), map.value("address"), map.value("type"), map.value("supplier")), true);
        } else if (map.contains("uid")) {
            // The "uid" form has no address, so a second request fetches the init string first.
            // The camera then gets the uid as its P2P DID and an empty type.
            AsyReqP2PInitString(map, [map, callback, make](const QString& initString) {
                if (initString.isEmpty())
                    callback(nullptr, true);
                else
                    callback(make(map.value("uid"), initString, QString(), map.value("supplier")), true);
            });
        } else {
            // A look-up answer of neither form: no camera can be made, and the
            // record is still answered (and counted).
            blog(LOG_WARNING, "[PPCS: '%s'] the device ID resolved to nothing usable", LogDid(did).constData());
            callback(nullptr, true);
        }
    });
}

// ---- accessors ----------------------------------------------------------------------

QPointer<PPCSDeviceObj> UserInfo::GetPPCSDeviceObj(const QString& key) const
{
    std::lock_guard g(m_devMapMutex);
    return m_devObjMap.value(key);
}

void UserInfo::ForEachPPCSDeviceObj(const std::function<bool(PPCSDeviceObj*, void*)>& fn, void* user)
{
    std::lock_guard g(m_devMapMutex);
    // The keys are taken afresh before each call: fn may have changed the map.
    QString after;
    // A flag of its own is needed because upperBound of an empty text would skip an entry whose
    // key is empty.
    bool first = true;
    for (;;) {
        auto it = first ? m_devObjMap.cbegin() : m_devObjMap.upperBound(after);
        if (it == m_devObjMap.cend())
            break;
        first = false;
        after = it.key();
        // The pointer is null for a camera deleted elsewhere while its key stayed in the map, so
        // fn has to allow for that.
        if (!fn(it.value().data(), user))
            break;
    }
}

void UserInfo::ForEachDevRecord(const std::function<bool(OBSData, QVariant)>& fn, QVariant value)
{
    // A reference of our own: a list reply may replace the array meanwhile.
    const OBSDataArray records = DeviceMapAccess::Records(this);
    // Before the first good list reply there is no array, and the loop does not run.
    const size_t count = records ? obs_data_array_count(records) : 0;
    for (size_t i = 0; i < count; ++i) {
        OBSDataAutoRelease record = obs_data_array_item(records, i);
        if (!fn(OBSData(record), value))
            break;
    }
}

int UserInfo::DevRecordCount() const
{
    const OBSDataArray records = DeviceMapAccess::Records(this);
    return records ? int(obs_data_array_count(records)) : 0;
}

void UserInfo::GetPcClientConfig(OBSData record, const std::function<void(OBSData, bool)>& fn)
{
    if (!record)
        return;
    OBSDataAutoRelease info = obs_data_get_obj(record, "info");
    if (!info) {
        // The flag is true when the record has no configuration to give; the data is then empty.
        fn(OBSData(), true);
        return;
    }
    OBSDataAutoRelease config = obs_data_get_obj(info, "pc_client_config");
    if (config) {
        fn(OBSData(config), false);
        return;
    }
    OBSDataAutoRelease created = obs_data_create();
    // info is the record's own object and not a copy, so the new entry stays in the record. The
    // first call therefore passes empty data and true, and the next one finds the entry and passes
    // an empty configuration and false.
    obs_data_set_obj(info, "pc_client_config", created);
    fn(OBSData(), true);
}

void UserInfo::ReqUpdateDeviceV2(OBSData record, CloudReplyCallback callback, void* user)
{
    // Nothing is sent and the callback is not called for a null record.
    if (!record)
        return;
    const UserAccount account = GetUserAccount();
    // These three fields are written into the caller's record itself and stay there after the
    // request; the next call overwrites them.
    obs_data_set_string(record, "authkey", account.token.toUtf8().constData());
    obs_data_set_int(record, "userid", account.userid);
    obs_data_set_string(record, "time",
                        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8().constData());
    const char* json = obs_data_get_json(record);
    // The text belongs to the record and lasts until its JSON is built again or the record goes,
    // so it is copied at once.
    const QByteArray body = json ? QByteArray(json) : QByteArray("{}");
    blog(LOG_DEBUG, "Req (ReqUpdateDeviceV2): %s", body.constData());
    NetworkManager* runner = NewRunner();
    connect(runner, &NetworkManager::sigReplyMsg, runner, [runner, callback, user](int code, QByteArray data) {
        // Gets the reply as it came, with the network code and not a kCloud status; the caller has
        // to parse it.
        if (callback)
            callback(data, code, user);
        blog(LOG_INFO, "JSON  contains values(ReqUpdateDeviceV2).%s", data.constData());
        runner->ReleaseInPool();
    });
    DeviceMapAccess::Post(this, runner, "/device/v2/update", body);
}

// ---- removal and update ---------------------------------------------------------------

int UserInfo::RemoveDevByDID(void*, CamDev* device, CloudReplyCallback callback, void* user)
{
    // With -1 no request is made and the callback is not called. A return of 0 just means the
    // request was started; the outcome comes through the callback.
    if (!device)
        return -1;
    // Copied because the reply comes later, when the caller's device may no longer exist.
    const QString did = (*device)[CamDev::kDid];
    UserInfo* account = instance();
    account->ReqDelCamDevV2(
        *device,
        [did, callback](const QByteArray&, int status, void* cbUser) {
            UserInfo* self = instance();
            // A refused removal changes nothing locally: the camera stays in the map and keeps
            // running.
            if (status != kCloudOk) {
                if (callback)
                    callback(QByteArray(), kCloudRefused, cbUser);
                return true;
            }
            if (QPointer<PPCSDeviceObj> camera = self->GetPPCSDeviceObj(did)) {
                if (camera->GetCGICmdParams().owner) {
                    // Reset to factory settings, then stopped on the answer or at the time-out.
                    QPointer<PPCSDeviceObj> target = camera;
                    // Registered before the command is sent, since SendCmd takes the mark that
                    // leads the answer back to this handler. The camera is held by a guarded
                    // pointer because the account may release it before the answer or the
                    // time-out.
                    const int mark = camera->RegisterReply(UsrFuncArg(
                        [target](obs_data_t*, int) {
                            if (target)
                                target->Stop(true);
                            return true;
                        },
                        nullptr, self, ScaledMs(kFactoryResetTimeout).count()));
                    camera->SendCmd(kFactoryResetCommand, QString(), mark);
                } else {
                    camera->Stop(true);
                }
            }
            {
                std::lock_guard g(self->m_devMapMutex);
                // Done without waiting for the factory reset. The removed list keeps the camera
                // for the release function, so it still exists when the reset is answered.
                if (QPointer<PPCSDeviceObj> removed = self->m_devObjMap.take(did))
                    self->m_removedDevObjs.append(removed);
            }
            // Emitted with the map unlocked: a receiver may read the map.
            emit self->sigDevObjListRemoved(did);
            if (callback)
                callback(QByteArray(), kCloudOk, cbUser);
            // Has to follow the removal from the map: a reload that still found the camera there
            // would reuse the stopped object as an existing one.
            self->ReqDevListV2();
            return true;
        },
        user);
    return 0;
}

void UserInfo::ReqDelCamDevV2(CamDev device, CloudReplyCallback callback, void* user)
{
    NetworkManager* runner = NewRunner();
    connect(runner, &NetworkManager::sigReplyMsg, runner, [this, runner, callback, user](int code, QByteArray data) {
        blog(LOG_WARNING, "JSON  contains values(ReqDelCamDevV2).%s", data.constData());
        // Refused is the starting value, so a parse error, a reply that is not an object and one
        // without "device_mark" all end as refused. The network code has no part in this and is
        // just passed on in sigDelCamRes.
        int status = kCloudRefused;
        bool success = false;
        QString text;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError) {
            blog(LOG_ERROR, "Parse JSON Error(ReqDelCamDevV2)：%s", error.errorString().toUtf8().constData());
        } else if (doc.isObject()) {
            const QJsonObject object = doc.object();
            if (object.contains("device_mark")) {
                // Goes through QVariant because QJsonValue::toString gives an empty text for a
                // number: a mark of 7 becomes "7" this way.
                text = object.value("device_mark").toVariant().toString();
                status = kCloudOk;
                success = true;
            } else {
                text = object.value("msg").toVariant().toString();
            }
        }
        // Runs before sigDelCamRes, so for a call from RemoveDevByDID the map is already changed
        // when that signal goes out. The text is the mark on success and otherwise the cloud's
        // message, if it sent one.
        if (callback)
            callback(text.toUtf8(), status, user);
        emit sigDelCamRes(code, success, text);
        runner->ReleaseInPool();
    });
    const UserAccount account = GetUserAccount();
    const QJsonObject body{{"userid", account.userid}, {"authkey", account.token}, {"did", device[CamDev::kDid]}};
    DeviceMapAccess::Post(this, runner, "/device/v2/delete", QJsonDocument(body).toJson(QJsonDocument::Indented));
}

int UserInfo::UpdateCamDevItemPC(void*, CamDevItemPC* item, CloudReplyCallback callback, void* user)
{
    if (!item)
        return -1;
    UserInfo* account = instance();
    // The key comes from the user id, the same one DealWithRecord uses when a record has no check
    // text or its first decryption yields nothing.
    const QString userId = QString::number(account->GetUserAccount().userid);
    // The plain field is sent empty, so the password travels in encrypted form in "security".
    const QJsonObject info{{"password", ""},
                           {"security", EncryptPassword((*item)[CamDevItemPC::kPassword], PasswordKey(userId))},
                           {"nickname", (*item)[CamDevItemPC::kNickname]},
                           {"dev_type", (*item)[CamDevItemPC::kDevType]}};
    OBSDataAutoRelease device = obs_data_create();
    // A carrier for the DID alone: ReqUpdateCamDevV2 reads "uid" from it and sends the value as
    // "did".
    obs_data_set_string(device, "uid", (*item)[CamDevItemPC::kDid].toUtf8().constData());
    account->ReqUpdateCamDevV2(
        OBSData(device), QJsonDocument(info).toJson(QJsonDocument::Indented),
        [callback](const QByteArray& data, int, void* cbUser) {
            // As with deletion, only a reply object with "device_mark" counts as success;
            // otherwise the callback gets kCloudRefused and the "msg" text, which may be empty.
            int status = kCloudRefused;
            QString text;
            const QJsonDocument doc = QJsonDocument::fromJson(data);
            if (doc.isObject()) {
                const QJsonObject object = doc.object();
                if (object.contains("device_mark"))
                    status = kCloudOk;
                else
                    text = object.value("msg").toVariant().toString();
            }
            if (callback)
                callback(text.toUtf8(), status, cbUser);
            // The local camera is not touched here. It gets its new name and password when the
            // reloaded list runs through Complete.
            if (status == kCloudOk)
                instance()->ReqDevListV2();
            return true;
        },
        user);
    return 0;
}

void UserInfo::ReqUpdateCamDevV2(OBSData device, const QByteArray& info, CloudReplyCallback callback, void* user)
{
    NetworkManager* runner = NewRunner();
    connect(runner, &NetworkManager::sigReplyMsg, runner, [runner, callback, user](int code, QByteArray data) {
        if (callback)
            callback(data, code, user);
        blog(LOG_WARNING, "JSON  contains values(ReqUpdateCamDevV2).%s", data.constData());
        runner->ReleaseInPool();
    });
    const UserAccount account = GetUserAccount();
    QJsonObject body{{"userid", account.userid}, {"authkey", account.token}, {"did", DataString(device, "uid")}};
    // If the bytes are not a JSON object, the request still goes out, but without an "info" field.
    const QJsonDocument parsed = QJsonDocument::fromJson(info);
    if (parsed.isObject())
        body.insert("info", parsed.object());
    DeviceMapAccess::Post(this, runner, "/device/v2/update", QJsonDocument(body).toJson(QJsonDocument::Indented));
}
