// The account's cameras: the cloud device list turned into camera objects
// (one per device key, kept in the device directory the camera library
// provides), the cloud's device records, the write-back of a record, and the
// removal and update of cloud entries. UserInfo owns one and forwards its
// device members here; what the list reports goes out as UserInfo's signals.
//
// A device list that fails (unreachable, an error status, a time-out, a reply
// that is not a list) is logged and asked again after a growing pause, while
// the account is signed in. A record whose device ID could not be looked up
// because the service failed is looked up again a few times; when that
// succeeds its camera is announced as a new one.
//
// Everything here runs on the GUI thread, except GetPPCSDeviceObj,
// ForEachPPCSDeviceObj, ForEachDevRecord and DevRecordCount (any thread).
// Camera objects live until ReleaseCameras (the account going); removal only
// stops them. m_recordMutex is a leaf; the directory's lock may be taken
// inside it, never the other way.
#pragma once

#include "app/DeviceDirectory.h"
#include "app/UserInfo.h"

#include <obs.hpp>

#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class NetworkManager;
class PPCSDeviceObj;
class QTimer;

class AccountDevices {
public:
    // Pauses before a failed device list is asked again: the first, doubled
    // after each further failure up to the cap (scaled by the time scale).
    static constexpr auto kListRetryFirst = std::chrono::seconds(5);
    static constexpr auto kListRetryCap = std::chrono::seconds(60);
    // A device ID whose look-up failed is looked up again this many times,
    // after kLookupRetryFirst, then twice as long each time.
    static constexpr int kLookupRetries = 3;
    static constexpr auto kLookupRetryFirst = std::chrono::seconds(10);

    explicit AccountDevices(UserInfo* account) : m_account(account) {}
    AccountDevices(const AccountDevices&) = delete;
    AccountDevices& operator=(const AccountDevices&) = delete;

    static void SetDirectoryFactory(DeviceDirectoryFactory factory);
    // Made on first use from the registered factory; null without one.
    DeviceDirectory* Directory() const;
    // Stops and frees every camera object (the account goes).
    void ReleaseCameras();

    void ReqDevListV2();
    static void AsyGetPPCSDeviceObj(const QString& did, std::function<void(PPCSDeviceObj*, bool)> callback);
    QPointer<PPCSDeviceObj> GetPPCSDeviceObj(const QString& key) const;
    void ForEachPPCSDeviceObj(const std::function<bool(PPCSDeviceObj*, void*)>& fn, void* user);
    void ForEachDevRecord(const std::function<bool(OBSData, QVariant)>& fn, QVariant value);
    int DevRecordCount() const;
    [[nodiscard]] std::unique_lock<std::mutex> LockDevRecords() const { return std::unique_lock(m_recordMutex); }
    static void GetPcClientConfig(OBSData record, const std::function<void(OBSData, bool)>& fn);
    void ReqUpdateDeviceV2(OBSData record, CloudReplyCallback callback, void* user);

    static int RemoveDevByDID(void* receiver, CamDev* device, CloudReplyCallback callback, void* user);
    static int UpdateCamDevItemPC(void* receiver, CamDevItemPC* item, CloudReplyCallback callback, void* user);
    void ReqDelCamDevV2(CamDev device, CloudReplyCallback callback, void* user);
    void ReqUpdateCamDevV2(OBSData device, const QByteArray& info, CloudReplyCallback callback, void* user);
    // Adding a device (UserInfo::AddDevAndCheckDID and its parts).
    static int AddDevAndCheckDID(QObject* receiver, OBSData record, CloudReplyCallback callback, void* user);
    static bool AddSingleDevice(QObject* receiver, OBSData record, CloudReplyCallback callback, void* user);
    static QString MakeClientMark(int* number);
    static QString ClientMarkFor(int number, int userId);
    void ReqAddCamDevV2(OBSData device, CloudReplyCallback callback, void* user);

    // The pause before the next device list after `failures` failures in a row.
    static std::chrono::milliseconds ListRetryPause(int failures);

private:
    struct ListReply;
    // The camera of did as AsyGetPPCSDeviceObj makes it, and whether a null
    // camera came from a failed service (worth resolving again).
    using ResolveCallback = std::function<void(PPCSDeviceObj* object, bool isNew, bool failed)>;
    static void ResolveCamera(const QString& did, ResolveCallback callback);
    void SendDevList(bool retry);
    void ListFailed(int code, const char* what);
    void RetryList();
    void ScheduleLookupRetry(const QString& did, OBSData record, const DeviceDirectory::RecordFields& fields,
                             int attempt);
    void RetryLookup(const QString& did, OBSData record, const DeviceDirectory::RecordFields& fields, int attempt);
    bool SignedIn() const;
    NetworkManager* NewRunner();
    void CountRecord(const std::shared_ptr<ListReply>& reply);
    void DealWithRecord(obs_data_t* record, const std::shared_ptr<ListReply>& reply);
    void SetRecords(obs_data_array_t* records);
    OBSDataArray Records() const;
    void PostJson(NetworkManager* runner, const QString& path, const QByteArray& body);

    UserInfo* m_account;
    // -- GUI thread only
    QTimer* m_listRetryTimer = nullptr;     // child of the account, made at the first failure
    int m_listFailures = 0;                 // failed device lists in a row
    std::weak_ptr<ListReply> m_retryReply;  // the list the retry sent; a later explicit one replaces it
    QSet<QString> m_lookupRetrying;         // device IDs with a look-up retry pending
    mutable std::unique_ptr<DeviceDirectory> m_directory;
    mutable std::once_flag m_directoryOnce;
    // -- the cloud device records: the array is replaced under m_recordMutex
    mutable std::mutex m_recordMutex;
    OBSDataArray m_devRecords;
};
