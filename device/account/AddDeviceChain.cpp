/*
 * Adds one camera to the signed-in account by driving a temporary camera object through a fixed
 * sequence: connect, read the parameters, set a generated number as the camera's password,
 * register the device with the cloud, then update its cloud entry. Each step starts from the reply
 * to the one before, so the work runs on events and callbacks that share one chain object. The
 * caller's report function gets code 8 with a text for progress, and one other code at the end, 0
 * for success. If the cloud refuses the device, the entered password is sent back to the camera
 * before the end is reported.
 */
#include "device/account/AddDeviceChain.h"

#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/command/DeviceParams.h"
#include "device/protocol/CommandIds.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <util/base.h>

#include <chrono>
#include <memory>

namespace addchain {

namespace {

constexpr int kConnectModeByte = 126;
// Pause between two looks at whether the connected camera takes commands yet.
constexpr auto kCommandsWaitStep = std::chrono::milliseconds(20);

QString Text(const char* key)
{
    return TranslateKey(key);
}

// State of one add attempt. After AddSingleDevice returns, the chain lives through the shared
// pointers captured in the event connection, the retry timer and the reply callbacks, so a step
// that waits for something must capture one.
struct Chain : std::enable_shared_from_this<Chain> {
    DeviceDirectory::AddReport report;
    void* user = nullptr;
    QPointer<QObject> receiver;
    QPointer<PPCSDeviceObj> camera;
    OBSData record;
    // Made together with mark by MakeClientMark: the number becomes the camera's password, the
    // mark goes to the cloud as "security".
    int number = 0;
    QString mark;
    // Keeps a repeated connection event, or a second retry timer, from requesting the parameters
    // again.
    bool paramsRequested = false;
    bool ended = false;
    QMetaObject::Connection events;

    void Progress(const QString& text)
    {
        if (!ended)
            report(text.toUtf8(), 8, user);
    }

    // The one final code; the temporary object goes quiet and stops.
    void Finish(const QByteArray& body, int code)
    {
        // Several paths can reach the end, such as a timeout after an error reply; the first one
        // decides the code and later ones are ignored.
        if (ended)
            return;
        // Set before the camera is stopped, so a callback that runs during the stop finds the
        // chain ended and does nothing.
        ended = true;
        StopCamera();
        report(body, code, user);
    }

    void StopCamera()
    {
        // Disconnected first, so events from the stop do not reach OnEvent. This also drops the
        // reference to the chain held by the connection.
        QObject::disconnect(events);
        if (camera)
            camera->Stop(true);
    }

    void OnEvent(const SigPPCSCallInfo& info);
    void OnParams(int result);
    void OnUsers(int result);
    void OnAdded(const QByteArray& body);
    void OnUpdated(const QByteArray& body);
};

// Turns camera events into steps. Parameter and user replies are matched to their callback through
// the id stored in the record, so the id must be stored before the command goes out.
void Chain::OnEvent(const SigPPCSCallInfo& info)
{
    if (ended || !camera)
        return;
    switch (info.kind) {
    case kEventConnection:
        if (!camera->IsConnected()) {
            Finish({}, 2);
            return;
        }
        // Connected, but the session's send task has not started yet: a
        // command now would be dropped. Looked at again a moment later.
        if (!camera->TakesCommands()) {
            auto self = shared_from_this();
            // The camera is the timer's context, so the retry lapses if it is destroyed. The retry
            // runs the whole case again: a link lost during the wait ends with code 2.
            QTimer::singleShot(kCommandsWaitStep, camera.data(), [self, info] { self->OnEvent(info); });
            return;
        }
        if (!paramsRequested) {
            Progress(QString("%1! \n%2...").arg(Text("AddDevInfo_3"), Text("AddDevInfo_4")));
            auto self = shared_from_this();
            const int id = camera->RegisterReply(UsrFuncArg(
                [self](obs_data_t*, int result) {
                    self->OnParams(result);
                    return true;
                },
                record, receiver, kCommandReplyTimeout.count()));
            obs_data_set_int(record, "client_mark_get_param", id);
            camera->SendCmd(kCmdGetParams, QString(), id);
        }
        paramsRequested = true;
        return;
    case kEventParams:
        if (obs_data_has_user_value(record, "client_mark_get_param"))
            camera->replyTable().complete(int(obs_data_get_int(record, "client_mark_get_param")), info.result);
        return;
    case kEventUsers:
        if (obs_data_has_user_value(record, "client_mark_set_user"))
            camera->replyTable().complete(int(obs_data_get_int(record, "client_mark_set_user")), info.result);
        else
            OnUsers(info.result);
        return;
    case kEventReply:
        if (info.result < 0) {
            camera->replyTable().stop();
            Finish(Text("PromptDevPwdErr").toUtf8(), 1);
        }
        return;
    default: return;
    }
}

// Result 0 sends the new password. Otherwise the chain ends: a timeout gives 7, another negative
// result 1, and the rest 10, which includes a 0 that arrives once the camera object is gone.
void Chain::OnParams(int result)
{
    if (ended)
        return;
    if (result == 0 && camera) {
        Progress(QString("%1. \n%2..").arg(Text("AddDevInfo_1"), Text("AddDevInfo_2")));
        auto self = shared_from_this();
        const int id = camera->RegisterReply(UsrFuncArg(
            [self](obs_data_t*, int r) {
                self->OnUsers(r);
                return true;
            },
            record, receiver, kCommandReplyTimeout.count()));
        obs_data_set_int(record, "client_mark_set_user", id);
        camera->SendCmd(kCmdSetUsers, QString::number(number), id);
        return;
    }
    // Tested before the sign, so a timeout is not reported as a wrong password.
    if (result == kReplyTimedOut)
        Finish({}, 7);
    else if (result < 0)
        Finish(Text("PromptDevPwdErr").toUtf8(), 1);
    else
        Finish({}, 10);
}

// On success the local parameters take the new password and the cloud is asked to add the device.
// The record's "password" field is left as entered, because OnAdded may need it to undo the
// change.
void Chain::OnUsers(int result)
{
    if (ended)
        return;
    if (result == 0 && camera) {
        // The camera's password is the number from now on.
        CGICmdParams params = camera->GetCGICmdParams();
        params[CGICmdParams::kPassword] = QString::number(number);
        camera->SetCGICmdParams(params);
        Progress(QString("%1..\n%2...").arg(Text("AddDevInfo_6"), Text("AddDevInfo_7")));
        auto self = shared_from_this();
        UserInfo::instance()->ReqAddCamDevV2(
            record,
            [self](const QByteArray& body, int, void*) {
                self->OnAdded(body);
                return true;
            },
            user);
        return;
    }
    // For example, a timeout gives 7, another negative result 1, and a result of 3 gives 5.
    Finish({}, result == kReplyTimedOut ? 7 : result < 0 ? 1 : 5);
}

// The cloud's answer counts as success when it is a JSON object with "device_mark"; an empty or
// unparsable body is a refusal.
void Chain::OnAdded(const QByteArray& body)
{
    if (ended)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject() || !doc.object().contains("device_mark")) {
        // The cloud did not take the device: the camera gets its entered
        // password back, so it is not left locked with a number nobody holds.
        if (!camera) {
            Finish({}, 4);
            return;
        }
        auto self = shared_from_this();
        const int id = camera->RegisterReply(UsrFuncArg(
            [self](obs_data_t*, int result) {
                if (result != 0)
                    blog(LOG_WARNING, "adding a device: the camera's password could not be restored (%d)", result);
                // Code 4 is reported whether or not the restore worked, since the add failed
                // either way. It waits for this reply because finishing stops the camera.
                self->Finish({}, 4);
                return true;
            },
            record, receiver, kCommandReplyTimeout.count()));
        // Replaces the id of the earlier password command, so the next users event completes the
        // restore.
        obs_data_set_int(record, "client_mark_set_user", id);
        camera->SendCmd(kCmdSetUsers, QString::fromUtf8(obs_data_get_string(record, "password")), id);
        return;
    }
    Progress(QString("%1.\n%2..").arg(Text("AddDevInfo_8"), Text("AddDevInfo_9")));
    const QJsonObject info{
        {"password", ""}, {"security", mark}, {"nickname", QString::fromUtf8(obs_data_get_string(record, "nickname"))}};
    auto self = shared_from_this();
    UserInfo::instance()->ReqUpdateCamDevV2(
        record, QJsonDocument(info).toJson(QJsonDocument::Indented),
        [self](const QByteArray& reply, int, void*) {
            self->OnUpdated(reply);
            return true;
        },
        user);
}

// Ends with 0 and then requests the device list again, or with 10 and the cloud's "msg" text,
// which is empty if the body is not a JSON object.
void Chain::OnUpdated(const QByteArray& body)
{
    if (ended)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject() && doc.object().contains("device_mark")) {
        Finish({}, 0);
        UserInfo::instance()->ReqDevListV2();
        return;
    }
    Finish(doc.isObject() ? doc.object().value("msg").toString().toUtf8() : QByteArray(), 10);
}

}  // namespace

// Returns true once the connection attempt is started; the outcome comes through report. Without a
// receiver it returns false after one progress report, and no final code follows.
bool AddSingleDevice(QObject* receiver, OBSData record, DeviceDirectory::AddReport report, void* user)
{
    auto chain = std::make_shared<Chain>();
    chain->report = std::move(report);
    chain->user = user;
    chain->receiver = receiver;
    chain->record = record;
    chain->Progress(QString("%1...").arg(Text("AddDevInfo_0")));
    if (!receiver)
        return false;

    auto* camera = new PPCSDeviceObj(receiver, QString(), QString());
    CGICmdParams params = camera->GetCGICmdParams();
    params[CGICmdParams::kPassword] = QString::fromUtf8(obs_data_get_string(record, "password"));
    params[CGICmdParams::kDid] = QString::fromUtf8(obs_data_get_string(record, "vuid"));
    params[CGICmdParams::kKey] = params[CGICmdParams::kDid];
    params[CGICmdParams::kAddress] = QString::fromUtf8(obs_data_get_string(record, "p2p_str"));
    params[CGICmdParams::kType] = QString::fromUtf8(obs_data_get_string(record, "type"));
    params[CGICmdParams::kSupplier] = QString::fromUtf8(obs_data_get_string(record, "supplier"));
    camera->SetCGICmdParams(params);
    camera->SetAuthGate(false);  // no status poll, no cloud authentication first
    camera->InitP2P();
    chain->camera = camera;
    chain->mark = UserInfo::MakeClientMark(&chain->number);
    // Connected before Connect is called, so no early event is missed. With receiver as context,
    // the events stop when it is destroyed.
    chain->events = QObject::connect(camera, &PPCSDeviceObj::sigPPCS_Call, receiver,
                                     [chain](SigPPCSCallInfo info, PPCSDeviceObj*) { chain->OnEvent(info); });
    chain->Progress(QString("%1...").arg(Text("AddDevInfo_5")));
    camera->Connect(kConnectModeByte, QString());
    return true;
}

}  // namespace addchain
