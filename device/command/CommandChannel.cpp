// The command channel: queuing commands behind the authentication gate, the
// send task, the receive task that files replies into the parameter maps,
// pending replies and the firmware query.
#include "device/command/CommandChannel.h"

#include "app/CloudHosts.h"
#include "app/NetworkManager.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/camera/CameraSession.h"
#include "app/GlobalConfig.h"
#include "device/camera/Firmware.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/live/LiveChannel.h"
#include "device/protocol/CgiCommands.h"
#include "platform/TimeServer.h"

#include <util/base.h>

#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <QUrl>

#include <pthread.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto kEventPause = 10ms;  // before every event of a reply
// The send task with nothing to send looks at its session this often even
// when nobody rang: what the engine does to the session rings no bell here.
constexpr auto kIdleLook = 500ms;
constexpr int kFirmwareTimeoutSec = 15;
constexpr auto kFirmwareStatusTimeout = 5000ms;  // the status reply before a firmware query (scaled)

void SleepMs(std::chrono::milliseconds d)
{
    std::this_thread::sleep_for(d);
}

unsigned long long ThreadId()
{
    return static_cast<unsigned long long>(pthread_self());
}

}  // namespace

CommandChannel::CommandChannel(PPCSDeviceObj& camera, CameraSession& session, LiveChannel& live,
                               AsynCallbackTaskManager& replies)
    : m_camera(camera), m_session(session), m_live(live), m_replies(replies)
{}

std::uint32_t CommandChannel::TaskBits() const
{
    return kTaskSend | kTaskReceive;
}

void CommandChannel::RunTask(std::uint32_t bit)
{
    if (bit == kTaskSend)
        SendTask();
    else if (bit == kTaskReceive)
        ReceiveTask();
}

void CommandChannel::Emit(int kind, int result)
{
    emit m_camera.sigPPCS_Call(SigPPCSCallInfo{kind, result}, &m_camera);
}

// ---- sending ------------------------------------------------------------------

void CommandChannel::SendCmd(int index, const QString& argument, int clientMark)
{
    std::lock_guard send(m_sendLock);
    // A command given while the new session is handed over, before its send
    // task runs, waits in the queue for that task; only a camera without a
    // session drops it.
    if (!m_session.IsConnected())
        return;

    const bool gated = !m_session.IsAuthenticated() && m_session.AuthGate();
    const CgiCommandRequest request = m_gate.Route(CgiCommandRequest{index, argument, clientMark},
                                                   m_session.IsAuthenticated(), m_session.AuthGate());
    if (!gated && (request.index < 0 || request.index >= kCgiCommandCount))
        return;

    CgiFillValues values;
    values.password = m_session.Param(CGICmdParams::kPassword);
    values.clientMark = request.clientMark;
    values.argument = request.argument;
    switch (request.index) {
    case kCmdLiveStart:
        if (!request.argument.isEmpty())
            m_strSubStream = request.argument;
        break;
    case kCmdSetStreamQuality: m_strSubStream = request.argument; break;
    case kCmdFirmwareUpgrade:
        if (!request.argument.isEmpty())
            m_strUpgradeCgi = request.argument;
        break;
    default: break;
    }
    values.substream = m_strSubStream;
    values.upgradeText = m_strUpgradeCgi;
    if (request.index == kCmdAuthentication || request.index == kCmdLiveStart) {
        if (UserInfo* user = UserInfo::instanceIfAny()) {
            const UserAccount account = user->GetUserAccount();
            values.userId = QString::number(account.userid);
            values.token = account.token;
        }
    }
    values.currentSensor = m_live.CurrentSensor();
    if (request.index == kCmdSetDateTime) {
        const QDateTime now = QDateTime::currentDateTime();
        values.timeZoneSeconds = CgiTimeZoneSeconds(QTimeZone::systemTimeZone(), now);
        values.timeServer = CgiTimeServerName(platform::SystemTimeServer());
        values.utcSeconds = now.toSecsSinceEpoch();
    }

    const std::optional<QString> text = BuildCgiText(request.index, values);
    if (!text)
        return;
    const std::optional<QByteArray> frame = BuildCgiFrame(*text);
    if (!frame) {
        const QByteArray key = m_session.LogKey();
        blog(LOG_ERROR, "[PPCS: '%s'] command %d refused: its text of %d bytes does not fit a command frame",
             key.constData(), request.index, int(text->toUtf8().size()));
        return;
    }

    switch (request.index) {
    case kCmdLiveStart: {
        const std::uint32_t before = m_session.Request(kTaskLive);
        m_session.StartOnPool();
        // The countdown runs from the start of a view: a keep-alive resend of
        // the command to a view already requested does not move it.
        if (!(before & kTaskLive))
            m_live.MarkViewStarted();
        break;
    }
    case kCmdAudioOn: m_live.SetAudioOn(true); break;
    case kCmdAudioOff: m_live.SetAudioOn(false); break;
    case kCmdRecordDownloadStart:
        m_session.Request(kTaskRecord);
        m_session.StartOnPool();
        break;
    case kCmdGetRecordFile:
        if (!request.argument.isEmpty()) {
            m_params.ResetRecordPages();
            m_session.Request(kTaskRecord);
            m_session.StartOnPool();
        }
        break;
    default: break;
    }

    {
        std::lock_guard q(m_queueLock);
        m_cmdQueue.push_back(QueuedCommand{*frame, request.clientMark});
    }
    m_session.TaskWaker().Wake();
}

void CommandChannel::SendParked()
{
    std::optional<CgiCommandRequest> parked;
    {
        std::lock_guard g(m_sendLock);
        parked = m_gate.TakeParked();
    }
    if (parked)
        SendCmd(parked->index, parked->argument, parked->clientMark);
}

int CommandChannel::RegisterReply(UsrFuncArg pending)
{
    return m_replies.addTask(std::move(pending), 0);
}

void CommandChannel::CompleteReply(int mark, int result)
{
    m_replies.complete(mark, result);
}

// ---- the send task --------------------------------------------------------------

void CommandChannel::SendTask()
{
    // What the queue holds here belongs to this session: the task before
    // emptied it once it took no more commands (below), and commands are
    // queued only while a session is connected, which this one has been
    // since before this task started.
    m_sendInstances.fetch_add(1);
    // A send task of the session before that rests leaves now.
    m_session.TaskWaker().Wake();
    const QByteArray key = m_session.LogKey();
    const char* k = key.constData();
    const p2pIfaceVtable_V4* p2p = m_session.P2PTable();
    const std::uint32_t epoch = m_session.Epoch();
    if (m_sendInstances.load() == 1 && m_session.IsConnected())
        m_camera.CommandsReady();
    bool receiveStarted = false;

    while (m_session.IsAlive() && m_session.IsConnected() && m_session.Requested(kTaskSend) &&
           m_sendInstances.load() == 1 && m_session.Epoch() == epoch) {
        m_session.MarkRunning(kTaskSend);
        const std::uint64_t mark = m_session.TaskWaker().Mark();
        const int session = m_session.Session();
        std::uint32_t unsent = 0, readable = 0;
        const int rc = p2p->Check_Buffer(session, kChannelCommand, &unsent, &readable);
        if (rc < 0) {
            blog(LOG_ERROR, "[PPCS: '%s'] commandTsk PPCS_Check_Buffer return failed: %d", k, rc);
            if (rc != P2P_SESSION_CLOSED_CALLED)
                m_session.EndFailedSession(epoch);
            break;  // nothing more goes out on this session
        }
        if (unsent >= kMaxUnsentCommandBytes) {
            SleepMs(10ms);
            continue;
        }
        QueuedCommand command;
        {
            std::lock_guard g(m_queueLock);
            if (!m_cmdQueue.empty()) {
                command = std::move(m_cmdQueue.front());
                m_cmdQueue.pop_front();
            }
        }
        const QByteArray& frame = command.frame;
        if (frame.isEmpty()) {
            m_session.TaskWaker().RestAfter(mark, kIdleLook);
            continue;
        }
        const int wrote = p2p->Write(session, kChannelCommand, frame.constData(), int(frame.size()));
        if (wrote >= 0) {
            if (command.clientMark > 0)
                m_replies.sent(command.clientMark);
            // The receive task of the session before may still be leaving
            // (its read ends when the engine closes that session): this
            // session's own receive task starts once it has gone.
            for (int i = 0; i < 300 && !receiveStarted && m_session.Running(kTaskReceive); ++i)
                SleepMs(10ms);
            if (!receiveStarted || !m_session.Running(kTaskReceive)) {
                receiveStarted = true;
                m_session.Request(kTaskReceive);
                m_session.StartOnPool();
                SleepMs(200ms);
                Emit(kEventConnection, 0);
            }
            continue;
        }
        if (wrote != P2P_SESSION_CLOSED_CALLED)
            m_session.EndFailedSession(epoch);
        blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Send_Cmd Write cmd to device failed. rd_size:%d", k,
             int(frame.size()) - kCgiHeaderSize);
        break;
    }

    {
        // Commands not yet written go with the session, cleared with the
        // running bit under the send lock. One given after this waits only
        // while a session is connected, for that session's send task.
        std::lock_guard send(m_sendLock);
        m_session.ClearRunning(kTaskSend);
        std::lock_guard g(m_queueLock);
        m_cmdQueue.clear();
    }
    blog(LOG_INFO, "[PPCS: '%s'] Tsk_Send_Cmd thread quit:%02llx!", k, ThreadId());
    m_sendInstances.fetch_sub(1);
}

// ---- the receive task -----------------------------------------------------------

void CommandChannel::ReceiveTask()
{
    m_session.RestartPasswordCheck();
    m_receiveInstances.fetch_add(1);
    m_params.StartRun();
    const std::uint32_t epoch = m_session.Epoch();
    ReplyLogFilter logFilter;
    const QByteArray key = m_session.LogKey();
    const char* k = key.constData();

    while (m_session.IsAlive() && m_session.IsConnected() && m_session.Requested(kTaskReceive) &&
           m_receiveInstances.load() == 1) {
        m_session.MarkRunning(kTaskReceive);
        char head[kCgiHeaderSize];
        int rc = m_session.ReadChannel(kChannelCommand, head, kCgiHeaderSize, kTaskReceive);
        if (rc < 0 || !m_session.Requested(kTaskReceive))
            break;  // a half-read header of a withdrawn task is never used
        CgiFrameHeader header;
        if (ParseCgiHeader(reinterpret_cast<const std::uint8_t*>(head), sizeof head, header) != CgiHeaderStatus::Ok) {
            blog(LOG_ERROR, "[PPCS: '%s'] %s Tsk_Rev_Cmd rev cmd head failed,will reconnect. start_code:%d", k, k,
                 int(header.startCode));
            m_session.EndFailedSession(epoch);
            break;
        }
        if (header.length == 0)
            continue;
        QByteArray body(int(header.length) + 1, '\0');
        rc = m_session.ReadChannel(kChannelCommand, body.data(), int(header.length), kTaskReceive);
        if (rc < 0 || !m_session.Requested(kTaskReceive))
            break;
        body.chop(1);
        HandleReply(header.command, body, logFilter);
    }

    m_session.ClearRunning(kTaskReceive);
    m_receiveInstances.fetch_sub(1);
    m_session.SetAuthenticated(false);
    // The read ends with the session: the send task, which may be resting,
    // sees it at once.
    m_session.TaskWaker().Wake();
}

void CommandChannel::HandlePasswordResult(int result)
{
    const QByteArray key = m_session.LogKey();
    const char* k = key.constData();
    switch (m_session.PasswordResult(result)) {
    case PasswordFallback::Action::SimCardInvalid:
        blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_Cmd rev cmd body failed. SIM card is Invalid!", k);
        break;
    case PasswordFallback::Action::SwitchedToDefault:
        blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_Cmd rev cmd body failed. Invalid pwd! ret=%d, will test default", k,
             result);
        break;
    case PasswordFallback::Action::BothRejected:
        Emit(kEventConnection, 1);
        m_session.ResetReconnectCount();
        blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_Cmd rev cmd body failed. Invalid pwd and test default failed! rt=%d, ", k,
             result);
        break;
    case PasswordFallback::Action::None: break;
    }
}

void CommandChannel::HandleReply(std::uint16_t code, const QByteArray& body, ReplyLogFilter& logFilter)
{
    const QByteArray key = m_session.LogKey();
    const char* k = key.constData();

    const int result = ExtractCgiResult(CgiBodyText(body));
    // A picture or a time line has no result line; only a text reply without
    // one is reported.
    if (!(result == kCgiNoResult && CgiReplyIsBinary(code)))
        HandlePasswordResult(result);

    const ReplyActions a = m_params.FileReply(code, body);
    if (a.sensorCount)
        m_live.SetSensorCount(*a.sensorCount);
    if (code == kReplyStatus && a.result == 0) {
        // The countdown timer exists for the object's whole life.
        const int is4g = m_params.GetParam(QStringLiteral("support_4g_module"), DeviceParamMaps::kStatusTable).toInt();
        if (is4g > 0 && cfg::RemovePlayCountdown() > 0)
            blog(LOG_INFO, "[PPCS: '%s'] Tsk_Rev_Cmd rev 4G Device listener was start", k);
        if (!m_session.IsAuthenticated() && a.statusOpensGate) {
            m_session.SetAuthenticated(true);
            m_camera.CommandsAuthenticated();
            SendParked();
        }
    }
    if (a.recordList) {
        const RecordListOutcome& r = *a.recordList;
        if (r.newTotal)
            blog(LOG_INFO, "[PPCS: '%s']  Record Files Total Nums: old=%d now=%d", k, r.oldTotal.value_or(0),
                 *r.newTotal);
        if (r.newCur)
            blog(LOG_INFO, "[PPCS: '%s']  Record Files cur Nums: old=%d now=%d", k, r.oldCur.value_or(0), *r.newCur);
        if (r.updateType) {
            SleepMs(kEventPause);
            emit m_camera.sigRecordFileListUpdateType(*r.updateType);
        }
        blog(LOG_INFO, "[PPCS: '%s'] RecordDirs:%d RecordFiles:%d", k, r.dateCount, r.fileCount);
    }
    if (code == kReplyRecordSettings && a.result == 0 && !(a.clientMark && *a.clientMark > 0))
        m_camera.RecordSettingsArrived();
    if (a.timeLineEntries >= 0)
        blog(LOG_INFO, "[PPCS: '%s']  RecordTimeLine count:%d", k, a.timeLineEntries);
    if (a.snapshot)
        emit m_camera.sigSnapshot(*a.snapshot);

    // The reply's events; the last one of a reply without a mark is kind 4.
    for (int kind : a.events) {
        SleepMs(kEventPause);
        Emit(kind, a.result);
    }

    if (a.authenticated) {
        const bool wasAuthenticated = m_session.IsAuthenticated();
        m_session.SetAuthenticated(true);
        if (!wasAuthenticated)
            m_camera.CommandsAuthenticated();
        blog(LOG_INFO, "[PPCS: '%s']  Authentication res:%d", k, 0);
        SendParked();
    }

    m_bLastReplyOk.store(a.result == 0);
    if (a.clientMark && *a.clientMark > 0)
        m_replies.complete(*a.clientMark, a.result);

    const auto now = UsrFuncArg::SteadyNowMs();
    if (logFilter.ShouldLog(a.text, now)) {
        const QByteArray mark = a.clientMark ? QByteArray::number(*a.clientMark) : QByteArray();
        blog(LOG_DEBUG, "[PPCS: '%s'] head.cmd:%d,client_mark:%s data:\n%s", k, int(code), mark.constData(),
             LogSafe(a.text).constData());
    }
}

// ---- firmware -------------------------------------------------------------------

int CommandChannel::CheckFirmwareUpgrade(FirmwareCallback callback, void* arg)
{
    auto query = [this, callback, arg] {
        const QString url = FirmwareServiceAddress() + FirmwarePath(m_strSysVer);
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("User-Agent", kFirmwareUserAgent);
        auto* runner = new NetworkManager(&m_camera);
        // The channel lives as long as the camera object that owns it.
        QPointer<PPCSDeviceObj> self(&m_camera);
        QObject::connect(runner, &NetworkManager::sigReplyMsg, &m_camera,
                         [this, self, runner, callback, arg](int code, QByteArray body) {
                             std::optional<QMap<QString, QString>> info;
                             if (code == 0)
                                 info = ParseFirmwareReply(body);
                             if (self && info) {
                                 m_upgradeInfo = *info;
                                 {
                                     std::lock_guard g(m_sendLock);
                                     m_strUpgradeCgi = info->value(QStringLiteral("upgreade_cgistr"));
                                 }
                                 if (callback)
                                     callback(m_upgradeInfo, 0, arg);
                             } else if (callback) {
                                 callback(QMap<QString, QString>(), 1, arg);
                             }
                             blog(LOG_WARNING, "JSON  str(GetLatestSoftwareVersion):%s %d", LogSafe(body).constData(),
                                  info ? 1 : 0);
                             runner->ReleaseInPool();
                         });
        runner->StartRequest(request, QByteArray(), true, kFirmwareTimeoutSec);
    };

    m_strSysVer = m_params.GetParam(QStringLiteral("sys_ver"), DeviceParamMaps::kStatusTable);
    if (!m_strSysVer.isEmpty()) {
        query();
        return 0;
    }
    // Ask the camera first, and carry on once its status reply came (or its
    // pending reply timed out; a camera that does not echo the mark has filed
    // the status by then). Another event of the object (the send task's
    // connection events come first) says nothing about the status.
    const int mark = RegisterReply(UsrFuncArg(
        [this, query](obs_data_t*, int) {
            m_strSysVer = m_params.GetParam(QStringLiteral("sys_ver"), DeviceParamMaps::kStatusTable);
            query();
            return true;
        },
        nullptr, &m_camera, ScaledMs(kFirmwareStatusTimeout).count()));
    SendCmd(kCmdGetStatus, QString(), mark);
    return 0;
}
