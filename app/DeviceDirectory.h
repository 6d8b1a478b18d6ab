// The account's camera objects, as the account sees them. The account (this
// library) keeps the cloud's device records and runs the device list; the
// camera objects themselves belong to the camera library, which implements
// this interface and registers a factory for it at start-up
// (InstallCameraDirectory). The account makes its directory on first use and
// releases every camera through it before it goes.
//
// Everything is called on the GUI thread, except Find and ForEach (any thread).
#pragma once

#include <obs.hpp>

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class PPCSDeviceObj;
class QByteArray;
class QObject;

class DeviceDirectory {
public:
    virtual ~DeviceDirectory() = default;

    // What a device list record says of its camera.
    struct RecordFields {
        QString did;         // the key of the directory
        bool owner = false;  // the account owns the device
        QString name;        // tile caption
        QString password;    // the device password (decrypted)
        QString accountName;
        QString accountPassword;
    };
    // How a record was filed: the camera it went to (null: none) and the kind
    // the device list announces (UserInfo::DevListUpdate).
    struct Filed {
        QPointer<PPCSDeviceObj> camera;
        int kind = 0;
    };

    // The camera object of a key, or null (any thread).
    virtual QPointer<PPCSDeviceObj> Find(const QString& key) const = 0;
    // The same as a plain pointer, for code that cannot see the camera class.
    virtual PPCSDeviceObj* FindObject(const QString& key) const = 0;
    // Calls fn for every entry in key order (null for an object that has gone)
    // until it returns false; fn may look objects up (any thread).
    virtual void ForEach(const std::function<bool(PPCSDeviceObj* object, void* user)>& fn, void* user) = 0;

    // A new camera object for a resolved device ID, not yet in the directory.
    virtual PPCSDeviceObj* Make(const QString& key, const QString& p2pDid, const QString& initString,
                                const QString& type, const QString& supplier) = 0;
    // A camera object from Make that nobody took.
    virtual void Discard(PPCSDeviceObj* camera) = 0;
    // Files a device list record: an existing camera (isNew false) gets the
    // record and fields; a new one enters the directory unless a live one got
    // there first (then that one gets them and the new one is let go).
    virtual Filed File(PPCSDeviceObj* camera, bool isNew, OBSData record, const RecordFields& fields) = 0;
    // Takes a device out of the account: an owned camera is reset to its
    // factory settings first (receiver holds the pending reply), any other is
    // stopped. The object stays allocated until ReleaseAll.
    virtual void Remove(const QString& key, QObject* receiver) = 0;
    // Stops and frees every camera object.
    virtual void ReleaseAll() = 0;

    // The camera part of adding a device to the account (a temporary camera
    // object, parent receiver, that proves the password and writes the
    // ownership number, then the cloud add and update). False when receiver
    // has gone. report gets progress (8) and one final code.
    using AddReport = std::function<bool(const QByteArray& body, int code, void* user)>;
    virtual bool AddSingleDevice(QObject* receiver, OBSData record, AddReport report, void* user)
    {
        (void)receiver;
        (void)record;
        (void)report;
        (void)user;
        return false;
    }
};

using DeviceDirectoryFactory = std::function<std::unique_ptr<DeviceDirectory>()>;
