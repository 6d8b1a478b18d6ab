// The edit of an added camera: the form with its name, address settings
// and password, then the chain that carries them out: set_users on the
// camera (only when the password changed), set_network, a re-read of the
// parameters, and the cloud entry's update with the name and the password
// the camera now has.
//
// The cloud entry is built from the camera object itself (its key, name,
// current password and the cloud record's type), so that the form starts
// with the password in use and the cloud never gets an empty or stale one.
// GUI thread only; every step after a reply first checks that the form
// still exists.
#pragma once

#include "app/UserInfo.h"
#include "device/protocol/FindCamRecord.h"

#include <QPointer>
#include <QString>

class BaseDialog;
class PPCSDeviceObj;
class QWidget;

class DeviceEditChain {
public:
    static constexpr int kReplyTimeoutMs = 4000;

    // Runs the edit form for dev over owner's window; returns when it closes.
    static void Run(QWidget* owner, QPointer<PPCSDeviceObj> dev);

    // The cloud entry of a camera as the form edits it.
    static CamDevItemPC ItemFromDevice(PPCSDeviceObj* dev);
    // The form's record from the camera's parameters and the entry's password.
    static tagFindCam_Data_BcastParam RecordFromDevice(PPCSDeviceObj* dev, const CamDevItemPC& item);
    // Why a typed password cannot go into a command ("" when it can).
    static QString PasswordProblem(const QString& password);
    // The set_network argument of a record.
    static QString NetworkArgument(const tagFindCam_Data_BcastParam& record);

    using Result = std::function<void(int code, const QString& text, tagFindCam_Data_BcastParam* record)>;

    DeviceEditChain(QPointer<BaseDialog> dialog, QPointer<PPCSDeviceObj> dev, tagFindCam_Data_BcastParam* record,
                    CamDevItemPC* item);
    void Submit(Result result);

private:
    void OnSetUsersResult(int r, const QString& password, const Result& result);
    void StartSetNetwork(const Result& result);
    void OnSetNetworkResult(int r, const Result& result);

    QPointer<BaseDialog> m_dialog;
    QPointer<PPCSDeviceObj> m_dev;
    tagFindCam_Data_BcastParam* m_record;
    CamDevItemPC* m_item;
};
