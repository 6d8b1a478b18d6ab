// The camera object's command channel: queuing commands behind the
// authentication gate, the receive task that files replies into the
// parameter maps, pending replies and the firmware query.
#include "device/camera/PPCSDeviceObj.h"

#include "app/CloudHosts.h"
#include "app/NetworkManager.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/command/CgiReply.h"
#include "device/camera/DeviceConfig.h"
#include "device/camera/Firmware.h"
#include "platform/TimeServer.h"

#include <util/base.h>

#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <QUrl>

#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto kEventPause = 10ms;  // before every event of a reply
constexpr int kFirmwareTimeoutSec = 15;
constexpr auto kFirmwareStatusTimeout = 5000ms;  // the status reply before a firmware query (scaled)

void SleepMs(std::chrono::milliseconds d)
{
    std::this_thread::sleep_for(d);
}

}  // namespace

// ---- sending ------------------------------------------------------------------

void PPCSDeviceObj::SendCmd(int index, const QString& argument, int clientMark)
{
    // Held to the end, so the gate's decision, the remembered stream and the place in the queue
    // belong together and commands are queued in the order their calls got the lock. The mutex is
    // not recursive: a caller must not hold it.
    std::lock_guard send(m_sendLock);
    // The command is dropped without a report. A reply already registered for its mark is not
    // completed here.
    if (!(m_nTaskRunning.load() & kTaskSend) || !m_bConnected.load())
        return;

    const bool gated = !m_bAuthenticated.load() && m_bAuthGate.load();
    // While the gate is closed, the request that comes back may differ from the one passed in.
    // From here on the code uses request, not the parameters. The index range is checked for
    // ungated requests; BuildCgiText can still refuse a gated one.
    const CgiCommandRequest request =
        m_gate.Route(CgiCommandRequest{index, argument, clientMark}, m_bAuthenticated.load(), m_bAuthGate.load());
    if (!gated && (request.index < 0 || request.index >= kCgiCommandCount))
        return;

    CgiFillValues values;
    {
        std::lock_guard g(m_paramsLock);
        values.password = m_cgiParams[CGICmdParams::kPassword];
    }
    values.clientMark = request.clientMark;
    values.argument = request.argument;
    // Remembers stream and upgrade text before the command text is built, so this command already
    // carries the new values. After index 7 with "2", a live start with an empty argument leaves
    // m_strSubStream alone and asks for "2" again.
    switch (request.index) {
    case kCgiLiveStart:
        if (!request.argument.isEmpty())
            m_strSubStream = request.argument;
        break;
    case 7:
        m_strSubStream = request.argument;
        break;
    case 16:
        if (!request.argument.isEmpty())
            m_strUpgradeCgi = request.argument;
        break;
    default:
        break;
    }
    values.substream = m_strSubStream;
    values.upgradeText = m_strUpgradeCgi;
    if (request.index == kCgiAuthentication || request.index == kCgiLiveStart) {
        // Without a UserInfo instance the user id and token keep their defaults and the command is
        // still built.
        if (UserInfo* user = UserInfo::instanceIfAny()) {
            const UserAccount account = user->GetUserAccount();
            values.userId = QString::number(account.userid);
            values.token = account.token;
        }
    }
    values.currentSensor = m_nCurSensor.load();
    if (request.index == 77) {
        // One reading of the clock serves both the zone offset and the UTC seconds, so the two
        // agree even around a daylight-saving change.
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
        const QByteArray key = LogKey();
        blog(LOG_ERROR, "[PPCS: '%s'] command %d refused: its text of %d bytes does not fit a command frame",
             key.constData(), request.index, int(text->toUtf8().size()));
        return;
    }

    // Task bits, the audio flag and the page counters change only once the frame exists, so a
    // command refused above starts no task. They follow the queuing of the command, not the
    // camera's answer.
    switch (request.index) {
    case kCgiLiveStart: {
        // SetBits yields the bits as they were before: 0 for kTaskLive on the first start, which
        // sets the start time below, and nonzero on a resend, which leaves it.
        const std::uint32_t before = SetBits(m_nTaskRequest, kTaskLive);
        StartOnPool();
        // The countdown runs from the start of a view: a keep-alive resend of
        // the command to a view already requested does not move it.
        if (!(before & kTaskLive)) {
            std::lock_guard g(m_liveTimeLock);
            m_liveStartTime = QDateTime::currentDateTime();
        }
        break;
    }
    case 5:
        m_bAudioOn.store(true);
        break;
    case 6:
        m_bAudioOn.store(false);
        break;
    case 20:
        SetBits(m_nTaskRequest, kTaskRecord);
        StartOnPool();
        break;
    case kCgiRecordFile:
        // With an empty argument the command is just queued: page counters and record task stay as
        // they are.
        if (!request.argument.isEmpty()) {
            m_params.ResetRecordPages();
            SetBits(m_nTaskRequest, kTaskRecord);
            StartOnPool();
        }
        break;
    default:
        break;
    }

    // Taken while m_sendLock is still held; code that needs both locks must keep this order.
    std::lock_guard q(m_queueLock);
    m_cmdQueue.push_back(*frame);
}

// Returns the mark to pass to SendCmd as clientMark. Register before sending, or a fast reply
// could arrive before its entry is in the table.
int PPCSDeviceObj::RegisterReply(UsrFuncArg pending)
{
    return m_replyTable.addTask(std::move(pending), 0);
}

QString PPCSDeviceObj::GetParam(const QString& key, int table, bool* found) const
{
    return m_params.GetParam(key, table, found);
}

// ---- receiving ----------------------------------------------------------------

void PPCSDeviceObj::Tsk_Rev_Cmd()
{
    {
        std::lock_guard g(m_paramsLock);
        m_pwdFallback.Restart();
    }
    // The loop goes on only while this count is 1, so when a second receive task enters, the one
    // already running leaves at its next check instead of both reading from the same channel.
    m_receiveInstances.fetch_add(1);
    m_params.StartRun();
    ReplyLogFilter logFilter;
    const QByteArray key = LogKey();
    const char* k = key.constData();

    while (m_bAlive.load() && m_bConnected.load() && Requested(kTaskReceive) && m_receiveInstances.load() == 1) {
        SetBits(m_nTaskRunning, kTaskReceive);
        char head[kCgiHeaderSize];
        int rc = ReadChannel(kChannelCommand, head, kCgiHeaderSize, kTaskReceive);
        if (rc < 0 || !Requested(kTaskReceive))
            break;  // a half-read header of a withdrawn task is never used
        CgiFrameHeader header;
        // After a bad header the position of the next frame in the byte stream is unknown, so the
        // connection is given up rather than searched for another start code.
        if (ParseCgiHeader(reinterpret_cast<const std::uint8_t*>(head), sizeof head, header) != CgiHeaderStatus::Ok) {
            blog(LOG_ERROR, "[PPCS: '%s'] %s Tsk_Rev_Cmd rev cmd head failed,will reconnect. start_code:%d", k, k,
                 int(header.startCode));
            Disconnect(true);
            break;
        }
        // A frame without a body carries no result or mark, so it is skipped before the password
        // check and the filing.
        if (header.length == 0)
            continue;
        // One spare zero byte follows the data while it is read, and chop(1) removes it again: a
        // length of 10 allocates 11 bytes, reads 10 and passes 10 on.
        QByteArray body(int(header.length) + 1, '\0');
        rc = ReadChannel(kChannelCommand, body.data(), int(header.length), kTaskReceive);
        if (rc < 0 || !Requested(kTaskReceive))
            break;
        body.chop(1);
        HandleReply(header.command, body, logFilter);
    }

    // Each way out of the loop ends here. Clearing m_bAuthenticated makes commands of the next run
    // pass the gate again, if the camera has one.
    ClearBits(m_nTaskRunning, kTaskReceive);
    m_receiveInstances.fetch_sub(1);
    m_bAuthenticated.store(false);
}

// Gets the result of each reply with a body, successes included, so the fallback can follow the
// whole sequence. The decision is made under m_paramsLock, which SendCmd also takes to read the
// password; logging and the event come after its release.
void PPCSDeviceObj::HandlePasswordResult(int result)
{
    const QByteArray key = LogKey();
    const char* k = key.constData();
    PasswordFallback::Action action;
    {
        std::lock_guard g(m_paramsLock);
        action = m_pwdFallback.OnResult(result, m_cgiParams[CGICmdParams::kPassword],
                                        m_cgiParams[CGICmdParams::kSavedPassword]);
    }
    switch (action) {
    case PasswordFallback::Action::SimCardInvalid:
        blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_Cmd rev cmd body failed. SIM card is Invalid!", k);
        break;
    case PasswordFallback::Action::SwitchedToDefault:
        blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_Cmd rev cmd body failed. Invalid pwd! ret=%d, will test default", k,
             result);
        break;
    case PasswordFallback::Action::BothRejected:
        Emit(kEventConnection, 1);
        m_nReconnectCount.store(0);
        blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_Cmd rev cmd body failed. Invalid pwd and test default failed! rt=%d, ",
             k, result);
        break;
    case PasswordFallback::Action::None:
        break;
    }
}

// Runs on the receive task, in a fixed order: password check, filing, signals and events, the
// gate, then the pending reply. Whoever is notified can therefore read the new values through
// GetParam. No further frame is read until this returns.
void PPCSDeviceObj::HandleReply(std::uint16_t code, const QByteArray& body, ReplyLogFilter& logFilter)
{
    const QByteArray key = LogKey();
    const char* k = key.constData();

    const int result = ExtractCgiResult(CgiBodyText(body));
    HandlePasswordResult(result);

    const ReplyActions a = m_params.FileReply(code, body);
    if (a.sensorCount)
        m_nSensorCount.store(*a.sensorCount);
    if (code == kReplyStatus && a.result == 0) {
        const int is4g = GetParam(QStringLiteral("support_4g_module"), DeviceParamMaps::kStatusTable).toInt();
        if (is4g > 0 && m_pCountdownTimer && DeviceConfigInt("RemovePlayCountdown") > 0)
            blog(LOG_INFO, "[PPCS: '%s'] Tsk_Rev_Cmd rev 4G Device listener was start", k);
        // A status without "dualauthentication" counts as authenticated, so later commands are no
        // longer gated.
        if (!m_bAuthenticated.load() && a.statusOpensGate)
            m_bAuthenticated.store(true);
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
            emit sigRecordFileListUpdateType(*r.updateType);
        }
        blog(LOG_INFO, "[PPCS: '%s'] RecordDirs:%d RecordFiles:%d", k, r.dateCount, r.fileCount);
    }
    if (a.timeLineEntries >= 0)
        blog(LOG_INFO, "[PPCS: '%s']  RecordTimeLine count:%d", k, a.timeLineEntries);
    if (a.snapshot)
        emit sigSnapshot(*a.snapshot);

    // The reply's events; the last one of a reply without a mark is kind 4.
    for (int kind : a.events) {
        // The pause holds up the receive task itself: a reply with two events delays the next read
        // by at least 20 ms.
        SleepMs(kEventPause);
        Emit(kind, a.result);
    }

    if (a.authenticated) {
        // Set before the parked command is sent, since SendCmd would otherwise find the gate still
        // closed for it.
        m_bAuthenticated.store(true);
        blog(LOG_INFO, "[PPCS: '%s']  Authentication res:%d", k, 0);
        std::optional<CgiCommandRequest> parked;
        {
            // The scope ends before SendCmd, which locks m_sendLock itself and would deadlock if
            // it were still held here.
            std::lock_guard g(m_sendLock);
            parked = m_gate.TakeParked();
        }
        if (parked)
            SendCmd(parked->index, parked->argument, parked->clientMark);
    }

    m_bLastReplyOk.store(a.result == 0);
    // Completed after filing and events, so the callback finds this reply's values in the maps;
    // CheckFirmwareUpgrade relies on that to read sys_ver. Marks of 0 or below belong to no
    // pending reply.
    if (a.clientMark && *a.clientMark > 0)
        m_replyTable.complete(*a.clientMark, a.result);

    const auto now = UsrFuncArg::SteadyNowMs();
    // The filter lives as long as one run of Tsk_Rev_Cmd, so what it remembers does not carry over
    // to the next run.
    if (logFilter.ShouldLog(a.text, now)) {
        const QByteArray mark = a.clientMark ? QByteArray::number(*a.clientMark) : QByteArray();
        blog(LOG_DEBUG, "[PPCS: '%s'] head.cmd:%d,client_mark:%s data:\n%s", k, int(code), mark.constData(),
             a.text.constData());
    }
}

// ---- firmware -------------------------------------------------------------------

int PPCSDeviceObj::CheckFirmwareUpgrade(FirmwareCallback callback, void* arg)
{
    // Captures callback and arg by value because it may run after CheckFirmwareUpgrade has
    // returned, from the pending reply below.
    auto query = [this, callback, arg] {
        const QString url = FirmwareServiceAddress() + FirmwarePath(m_strSysVer);
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("User-Agent", kFirmwareUserAgent);
        auto* runner = new NetworkManager(this);
        QPointer<PPCSDeviceObj> self(this);
        // The callback gets the parsed map with 0, or an empty map with 1 when the request failed
        // or its body did not parse. With this as context object, the handler is disconnected once
        // the camera object is destroyed.
        connect(runner, &NetworkManager::sigReplyMsg, this, [self, runner, callback, arg](int code, QByteArray body) {
            std::optional<QMap<QString, QString>> info;
            if (code == 0)
                info = ParseFirmwareReply(body);
            if (self && info) {
                self->m_upgradeInfo = *info;
                {
                    // SendCmd reads m_strUpgradeCgi under this lock. It is released before the
                    // callback, which may thus send index 16 with an empty argument and have this
                    // text used.
                    std::lock_guard g(self->m_sendLock);
                    self->m_strUpgradeCgi = info->value(QStringLiteral("upgreade_cgistr"));
                }
                if (callback)
                    callback(self->m_upgradeInfo, 0, arg);
            } else if (callback) {
                callback(QMap<QString, QString>(), 1, arg);
            }
            blog(LOG_WARNING, "JSON  str(GetLatestSoftwareVersion):%s %d", body.constData(), info ? 1 : 0);
            runner->ReleaseInPool();
        });
        runner->StartRequest(request, QByteArray(), true, kFirmwareTimeoutSec);
    };

    // Empty until a status reply with sys_ver has been filed. Both paths return 0, which says
    // nothing about the outcome; that comes through the callback.
    m_strSysVer = GetParam(QStringLiteral("sys_ver"), DeviceParamMaps::kStatusTable);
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
            // Read again because the status may have arrived meanwhile. The result is ignored: if
            // sys_ver is still missing, the query goes out with an empty version.
            m_strSysVer = GetParam(QStringLiteral("sys_ver"), DeviceParamMaps::kStatusTable);
            query();
            return true;
        },
        nullptr, this, ScaledMs(kFirmwareStatusTimeout).count()));
    // If SendCmd drops the command, for example without a connection, the timeout of the pending
    // reply is what still brings the query.
    SendCmd(kCgiGetStatus, QString(), mark);
    return 0;
}
