// The account's camera objects: one PPCSDeviceObj per device key, the ones
// taken out of the account (stopped, freed at the end) and the ones made for
// a device list record that is not filed yet. The account reaches them
// through DeviceDirectory; InstallCameraDirectory registers this class as the
// account's directory (the program calls it at start-up).
//
// Threads: the GUI thread makes, files, removes and releases; Find, FindObject
// and ForEach may run anywhere. m_lock is recursive because a ForEach callback
// may look an object up; no camera is stopped or deleted while it is held.
#pragma once

#include "app/DeviceDirectory.h"

#include <QList>
#include <QMap>

#include <chrono>
#include <mutex>

class CameraDirectory : public DeviceDirectory {
public:
    CameraDirectory() = default;
    ~CameraDirectory() override;

    QPointer<PPCSDeviceObj> Find(const QString& key) const override;
    PPCSDeviceObj* FindObject(const QString& key) const override;
    void ForEach(const std::function<bool(PPCSDeviceObj* object, void* user)>& fn, void* user) override;
    PPCSDeviceObj* Make(const QString& key, const QString& p2pDid, const QString& initString, const QString& type,
                        const QString& supplier) override;
    void Discard(PPCSDeviceObj* camera) override;
    Filed File(PPCSDeviceObj* camera, bool isNew, OBSData record, const RecordFields& fields) override;
    void Remove(const QString& key, QObject* receiver) override;
    void ReleaseAll() override;
    bool AddSingleDevice(QObject* receiver, OBSData record, AddReport report, void* user) override;

    // How long an owned camera's factory reset is waited for before the
    // camera is stopped all the same; zero or less: 4 s, scaled by
    // ORVALIS_TIME_SCALE. For tests whose scaled wait would be shorter than
    // a busy machine's round trip.
    static void SetFactoryResetTimeout(std::chrono::milliseconds timeout);

private:
    // Enters a new object under its key, unless a live one got there first:
    // then that one is returned and the new one is let go.
    PPCSDeviceObj* Enter(PPCSDeviceObj* camera, const QString& key, bool* entered);

    mutable std::recursive_mutex m_lock;
    QMap<QString, QPointer<PPCSDeviceObj>> m_cameras;
    QList<QPointer<PPCSDeviceObj>> m_removed;  // stopped, out of the map, freed at the end
    QList<PPCSDeviceObj*> m_unfiled;           // made, not yet filed or discarded
};

// Makes every account object use a CameraDirectory.
void InstallCameraDirectory();
