// The account's cameras: the cloud device list turned into camera objects
// (one per device key, kept in the device directory the camera library
// provides), the cloud's device records, the write-back of a record, and the
// removal and update of cloud entries. UserInfo owns one and forwards its
// device members here; what the list reports goes out as UserInfo's signals.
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
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>

class NetworkManager;
class PPCSDeviceObj;

class AccountDevices {
public:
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

private:
    struct ListReply;
    NetworkManager* NewRunner();
    void CountRecord(const std::shared_ptr<ListReply>& reply);
    void DealWithRecord(obs_data_t* record, const std::shared_ptr<ListReply>& reply);
    void SetRecords(obs_data_array_t* records);
    OBSDataArray Records() const;
    void PostJson(NetworkManager* runner, const QString& path, const QByteArray& body);

    UserInfo* m_account;
    mutable std::unique_ptr<DeviceDirectory> m_directory;
    mutable std::once_flag m_directoryOnce;
    // -- the cloud device records: the array is replaced under m_recordMutex
    mutable std::mutex m_recordMutex;
    OBSDataArray m_devRecords;
};
