// The camera object's face: life cycle, the device record, and the
// dispatcher that runs the connect loop or one channel task per pool start.
#include "device/camera/PPCSDeviceObj.h"

#include "app/Timing.h"
#include "device/wakeup/WakeupClient.h"
#include "platform/obs-additions/obs-additions.h"

#include <util/base.h>

#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <pthread.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// The global pool runs every camera's long-lived tasks (up to six per camera
// plus the reply sweeps): it must never be the limit.
constexpr int kPoolThreads = 999;

constexpr std::uint32_t kTaskOrder[] = {kTaskSend, kTaskReceive, kTaskLive, kTaskTalk, kTaskRecord};

const char* TaskLogName(std::uint32_t bit)
{
    switch (bit) {
    case kTaskSend: return "commandSendTsk";
    case kTaskReceive: return "commandRevTsk";
    case kTaskLive: return "revVideoDataDecTsk";
    case kTaskTalk: return "sendAudioDataEncTsk";
    case kTaskRecord: return "revRecordPlayChannelData";
    }
    return "unknownTsk";
}

unsigned long long ThreadId()
{
    return static_cast<unsigned long long>(pthread_self());
}

void SleepMs(std::chrono::milliseconds d)
{
    std::this_thread::sleep_for(d);
}

void RegisterMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<CGICmdParams>("CGICmdParams");
        qRegisterMetaType<SigPPCSCallInfo>("SigPPCSCallInfo");
        qRegisterMetaType<PPCSourceFrontendMouseModifiers>("PPCSourceFrontendMouseModifiers");
        qRegisterMetaType<UsrFuncArg>("UsrFuncArg");
    });
}

}  // namespace

PPCSDeviceObj::PPCSDeviceObj(QObject* parent, const QString& did, const QString& password)
    : QObject(parent), m_session(*this, *this), m_tiles(*this, m_session),
      m_recording(
          *this, m_tiles.PacketFlags(), [this] { return m_session.LogKey(); },
          [this](int sensor, int error, const QString& path) { emit sigLocalRecordFailed(sensor, error, path); }),
      m_live(m_session, m_commands, m_tiles), m_commands(*this, m_session, m_live, m_replyTable),
      m_talk(m_session, m_live), m_recordPlay(*this, m_commands.Params()),
      m_recordDownload(*this, m_session, m_recordPlay, m_commands.Params()), m_statusPolicy(*this, m_session, m_live)
{
    RegisterMetaTypes();
    setAutoDelete(false);
    m_tiles.SetRecording(&m_recording);
    if (QThreadPool::globalInstance()->maxThreadCount() < kPoolThreads)
        QThreadPool::globalInstance()->setMaxThreadCount(kPoolThreads);
    m_session.SetParam(CGICmdParams::kDid, did);
    m_session.SetParam(CGICmdParams::kPassword, password);

    m_pStatusTimer = new QTimer(this);
    m_pStatusTimer->setInterval(ScaledMs(kStatusPollPeriod));
    connect(m_pStatusTimer, &QTimer::timeout, this, &PPCSDeviceObj::SlotDeviceStateChecked);
    m_pCountdownTimer = new QTimer(this);
    connect(m_pCountdownTimer, &QTimer::timeout, this, &PPCSDeviceObj::SlotCheckRemovePlayCountdown);
    m_pCountdownTimer->start(ScaledMs(kCountdownPeriod));
    m_pRetryTimer = new QTimer(this);
    m_pRetryTimer->setSingleShot(true);
    connect(m_pRetryTimer, &QTimer::timeout, this, [this] { m_session.RetryNow(false); });
    m_pStallTimer = new QTimer(this);
    connect(m_pStallTimer, &QTimer::timeout, this, [this] { m_live.CheckStall(); });
    m_pStallTimer->start(kStallCheckPeriod);
}

PPCSDeviceObj::~PPCSDeviceObj()
{
    // The record players call back into this object from their threads.
    m_recordPlay.StopAll();
    Stop(true);
    // Pool jobs still queued or running hold this object: take back the
    // queued ones and let the others (a connect loop being broken, the
    // keep-alive loop) see that the object is stopped.
    while (QThreadPool::globalInstance()->tryTake(this))
        m_session.JobEnded();
    while (m_session.PoolJobs() > 0)
        SleepMs(1ms);
    m_replyTable.stop();
}

// ---- the device record --------------------------------------------------------

void PPCSDeviceObj::SetDeviceRecord(OBSData record)
{
    std::lock_guard g(m_recordLock);
    m_deviceRecord = record;
    if (!record)
        return;
    OBSDataAutoRelease info = obs_data_get_obj(record, "info");
    if (!info) {
        info = obs_data_create();
        obs_data_set_obj(record, "info", info);
    }
    OBSDataAutoRelease config = obs_data_get_obj(info, "pc_client_config");
    if (config) {
        m_nLivePreviewPosition.store(int(obs_data_get_int(config, "live_preview_position")));
    } else {
        config = obs_data_create();
        obs_data_set_int(config, "live_preview_position", m_nLivePreviewPosition.load());
        obs_data_set_obj(info, "pc_client_config", config);
    }
}

OBSData PPCSDeviceObj::DeviceRecord() const
{
    std::lock_guard g(m_recordLock);
    return m_deviceRecord;
}

bool PPCSDeviceObj::SetClientConfigInt(const char* key, int value)
{
    std::lock_guard g(m_recordLock);
    if (!m_deviceRecord)
        return false;
    OBSDataAutoRelease info = obs_data_get_obj(m_deviceRecord, "info");
    if (!info)
        return false;
    OBSDataAutoRelease config = obs_data_get_obj(info, "pc_client_config");
    if (!config)
        return false;
    if (obs_data_has_user_value(config, key) && obs_data_get_int(config, key) == value)
        return false;
    obs_data_set_int(config, key, value);
    return true;
}

// ---- events ---------------------------------------------------------------------

void PPCSDeviceObj::Emit(int kind, int result)
{
    emit sigPPCS_Call(SigPPCSCallInfo{kind, result}, this);
}

void PPCSDeviceObj::SessionEvent(int kind, int result)
{
    Emit(kind, result);
}

void PPCSDeviceObj::SessionOpened()
{
    m_live.StartKeepAlive();
}

void PPCSDeviceObj::CommandsReady()
{
    // The status check that asks for the status and opens a wanted live view
    // runs as soon as a new session takes commands, not at the next tick of
    // its timer (up to a whole period later). Before the send task runs, its
    // commands would be dropped.
    m_recordPlay.SessionTakesCommands(m_session.Epoch());
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_session.IsAlive() && m_session.IsConnected()) {
                SlotDeviceStateChecked();
                // A record play that lost the camera goes on where it was.
                m_recordPlay.ResumeLostPlay();
            }
        },
        Qt::QueuedConnection);
}

void PPCSDeviceObj::CommandsAuthenticated()
{
    // A live start that met the closed gate was parked, and a later gated
    // command (the parameters request) may have taken its place: the wanted
    // view is opened once the gate is open, not at the next tick.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_session.IsAlive() && m_session.IsConnected())
                m_statusPolicy.OpenWantedLive();
        },
        Qt::QueuedConnection);
}

void PPCSDeviceObj::RetryLater(std::chrono::milliseconds pause)
{
    QMetaObject::invokeMethod(
        this,
        [this, pause] {
            if (m_session.RetryPending())
                m_pRetryTimer->start(pause);
        },
        Qt::QueuedConnection);
}

void PPCSDeviceObj::RequestWakeUp()
{
    QMetaObject::invokeMethod(
        this, [this] { DeviceWakeUpServer::instance()->wakeUp(m_session.Key()); }, Qt::QueuedConnection);
}

CameraSessionEvents::Sleeper PPCSDeviceObj::MaySleep() const
{
    if (!(GetReceivedFlags() & kReceivedStatus))
        return Sleeper::Unknown;  // its status has not come yet
    return GetParam(QStringLiteral("support_low_power"), DeviceParamMaps::kStatusTable).toInt() != 0 ? Sleeper::Yes
                                                                                                     : Sleeper::No;
}

// ---- start, reconnect, stop -------------------------------------------------

void PPCSDeviceObj::Connect(int modeByte, const QString& initString)
{
    if (QThread::currentThread() == thread()) {
        DeviceWakeUpServer::instance()->wakeUp(m_session.Key());
        m_session.NoteWakeUp();
    }
    m_session.Begin(modeByte, initString);
    m_replyTable.StartCheck();
    if (QThread::currentThread() == m_pStatusTimer->thread())
        m_pStatusTimer->start();
    else
        QMetaObject::invokeMethod(m_pStatusTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void PPCSDeviceObj::ConnectNow()
{
    if (!m_session.IsAlive()) {
        Connect(m_session.ModeByte(), QString());
        return;
    }
    m_pRetryTimer->stop();
    m_session.RetryNow(true);
}

void PPCSDeviceObj::SlotReconnect()
{
    m_session.ScheduleReconnect();
}

void PPCSDeviceObj::BeginStop()
{
    m_session.SetAlive(false);
    m_session.CancelRetry();
    m_session.WithdrawAll();
}

void PPCSDeviceObj::Stop(bool disconnectSignals)
{
    BeginStop();
    while (m_session.RunningWord() != 0)
        SleepMs(1ms);
    ReleaseSources(QString());
    m_replyTable.stop();
    // The object stays (a battery camera is stopped when its view's time is
    // up, with its settings still open): a request made to it from now on
    // ends in its own time-out rather than waiting for ever.
    m_replyTable.StartCheck();
    if (disconnectSignals)
        disconnect(this, nullptr, nullptr, nullptr);
    Disconnect(false);
    m_recording.StopAll();
    m_tiles.ClearRecordingFlags();
    m_live.ResetRestartCount();
    if (QThread::currentThread() == m_pStatusTimer->thread()) {
        m_pStatusTimer->stop();
        m_pRetryTimer->stop();
    } else {
        QMetaObject::invokeMethod(m_pStatusTimer, &QTimer::stop, Qt::QueuedConnection);
        QMetaObject::invokeMethod(m_pRetryTimer, &QTimer::stop, Qt::QueuedConnection);
    }
}

void PPCSDeviceObj::StopLive(const QString& frameKey)
{
    m_live.DropWish();
    SendCmd(kCmdLiveStop);
    m_session.Withdraw(kTaskLive);
    while (m_session.Running(kTaskLive))
        SleepMs(1ms);
    // The view was ended on purpose: so are its recordings (a view that
    // ends by itself keeps them for its return).
    m_recording.StopAll();
    ReleaseSources(frameKey);
    m_live.ClearViewStart();
}

bool PPCSDeviceObj::ToggleAudio()
{
    // Off while the speaker plays, and while the user listens without it
    // (no sound card): switching off must work then too.
    if ((m_live.SensorState(-1) & kSensorAudio) || m_live.AudioOn())
        SendCmd(kCmdAudioOff);
    else
        SendCmd(kCmdAudioOn);
    return m_live.AudioOn();
}

// ---- dispatch -----------------------------------------------------------------

ChannelTask* PPCSDeviceObj::TaskFor(std::uint32_t bit)
{
    for (ChannelTask* task : std::initializer_list<ChannelTask*>{&m_commands, &m_live, &m_talk, &m_recordDownload})
        if (task->TaskBits() & bit)
            return task;
    return nullptr;
}

void PPCSDeviceObj::run()
{
    struct JobGuard {
        CameraSession& session;
        ~JobGuard() { session.JobEnded(); }
    } guard{m_session};

    const QByteArray key = m_session.LogKey();
    const unsigned long long tid = ThreadId();
    if (!m_session.IsConnected()) {
        blog(LOG_DEBUG, "[PPCS: '%s'] %s connectCheck start run.tid:%llu", key.constData(), key.constData(), tid);
        const CameraSession::ConnectOutcome outcome = m_session.ConnectLoop();
        if (outcome == CameraSession::ConnectOutcome::GaveUp)
            m_session.ScheduleReconnect();
        SleepMs(10ms);
        Emit(kEventConnection, 0);
        blog(LOG_INFO, "[PPCS: '%s'] %s connectCheck stop run.tid:%llu", key.constData(), key.constData(), tid);
        return;
    }
    // Claim the first requested task that no one runs: the running bit is
    // taken here, atomically, so two starts never pick the same task.
    for (std::uint32_t bit : kTaskOrder) {
        if (!m_session.Requested(bit))
            continue;
        if (m_session.MarkRunning(bit) & bit)
            continue;
        blog(LOG_DEBUG, "[PPCS: '%s'] %s %s start run.tid:%llu", key.constData(), key.constData(), TaskLogName(bit),
             tid);
        if (ChannelTask* task = TaskFor(bit))
            task->RunTask(bit);
        m_session.ClearRunning(bit);
        if (bit == kTaskSend) {
            SleepMs(10ms);
            Emit(kEventConnection, 0);
        }
        blog(LOG_INFO, "[PPCS: '%s'] %s %s stop run.tid:%llu", key.constData(), key.constData(), TaskLogName(bit), tid);
        return;
    }
}

// ---- tiles ----------------------------------------------------------------------

void PPCSDeviceObj::SourceMouseCallback(void* obj, obs_source_t* source, const obs_mouse_event* event, int32_t type,
                                        bool mouse_up, uint32_t click_count)
{
    auto* camera = static_cast<PPCSDeviceObj*>(obj);
    if (!camera)
        return;
    PPCSourceFrontendMouseModifiers m;
    if (event) {
        m.modifiers = event->modifiers;
        m.x = event->x;
        m.y = event->y;
    }
    m.type = type;
    m.mouse_up = mouse_up;
    m.click_count = click_count;
    m.source = source;
    emit camera->sigMouseModifiers(m);
}
