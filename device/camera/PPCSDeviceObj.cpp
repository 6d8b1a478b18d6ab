// The camera object: life cycle, the connect loop, task dispatch, the channel
// reader and the command send task.
#include "device/camera/PPCSDeviceObj.h"

#include "app/Timing.h"
#include "device/camera/DeviceConfig.h"
#include "platform/obs-additions/obs-additions.h"
#include "device/wakeup/WakeupClient.h"

#include <portaudio.h>
#include <util/base.h>

#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <optional>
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

PPCSDeviceObj::PPCSDeviceObj(QObject* parent, const QString& did, const QString& password) : QObject(parent)
{
    RegisterMetaTypes();
    setAutoDelete(false);
    if (QThreadPool::globalInstance()->maxThreadCount() < kPoolThreads)
        QThreadPool::globalInstance()->setMaxThreadCount(kPoolThreads);
    m_cgiParams[CGICmdParams::kDid] = did;
    m_cgiParams[CGICmdParams::kPassword] = password;
    Pa_Initialize();

    m_pStatusTimer = new QTimer(this);
    m_pStatusTimer->setInterval(ScaledMs(kStatusPollPeriod));
    connect(m_pStatusTimer, &QTimer::timeout, this, &PPCSDeviceObj::SlotDeviceStateChecked);
    m_pCountdownTimer = new QTimer(this);
    connect(m_pCountdownTimer, &QTimer::timeout, this, &PPCSDeviceObj::SlotCheckRemovePlayCountdown);
    m_pCountdownTimer->start(ScaledMs(kCountdownPeriod));
}

PPCSDeviceObj::~PPCSDeviceObj()
{
    Stop(true);
    // Pool jobs still queued or running hold this object: take back the
    // queued ones and let the others (a connect loop being broken, the
    // keep-alive loop) see that the object is stopped.
    while (QThreadPool::globalInstance()->tryTake(this))
        m_poolJobs.fetch_sub(1);
    while (m_poolJobs.load() > 0)
        SleepMs(1ms);
    Pa_Terminate();
    m_replyTable.stop();
}

// ---- parameters -------------------------------------------------------------

void PPCSDeviceObj::SetCGICmdParams(const CGICmdParams& params)
{
    std::lock_guard g(m_paramsLock);
    m_cgiParams = params;
}

CGICmdParams PPCSDeviceObj::GetCGICmdParams() const
{
    std::lock_guard g(m_paramsLock);
    return m_cgiParams;
}

QString PPCSDeviceObj::Key() const
{
    std::lock_guard g(m_paramsLock);
    return m_cgiParams[CGICmdParams::kKey];
}

QString PPCSDeviceObj::Did() const
{
    std::lock_guard g(m_paramsLock);
    return m_cgiParams[CGICmdParams::kDid];
}

bool PPCSDeviceObj::PasswordAccepted() const
{
    std::lock_guard g(m_paramsLock);
    return m_pwdFallback.Allowed();
}

QByteArray PPCSDeviceObj::LogKey() const
{
    return Key().toUtf8();
}

void PPCSDeviceObj::InitP2P()
{
    m_p2pDid = Did().toUtf8();
    m_p2pTable = SelectP2PInterface(m_p2pDid.constData());
    m_p2pTable->Initialize();
}

void PPCSDeviceObj::SetCurrentSensor(int sensor)
{
    m_nCurSensor.exchange(std::clamp(sensor, 0, kMaxSensors - 1));
}

int PPCSDeviceObj::GetSensorState(int sensor) const
{
    if (sensor < 0)
        sensor = m_nCurSensor.load();
    if (sensor >= kMaxSensors)
        return 0;
    return m_sensorState[size_t(sensor)].load();
}

int PPCSDeviceObj::SetCropPercent(int percent)
{
    const int sensor = m_nCurSensor.load();
    m_cropPercent[size_t(sensor)].store(std::clamp(percent, 0, 99));
    return sensor;
}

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

QDateTime PPCSDeviceObj::LiveStartTime() const
{
    std::lock_guard g(m_liveTimeLock);
    return m_liveStartTime;
}

// ---- helpers ----------------------------------------------------------------

std::uint32_t PPCSDeviceObj::SetBits(std::atomic<std::uint32_t>& word, std::uint32_t bits)
{
    return word.fetch_or(bits);
}

std::uint32_t PPCSDeviceObj::ClearBits(std::atomic<std::uint32_t>& word, std::uint32_t bits)
{
    return word.fetch_and(~bits);
}

void PPCSDeviceObj::StartOnPool()
{
    m_poolJobs.fetch_add(1);
    QThreadPool::globalInstance()->start(this);
}

void PPCSDeviceObj::Emit(int kind, int result)
{
    emit sigPPCS_Call(SigPPCSCallInfo{kind, result}, this);
}

// ---- start, reconnect, stop -------------------------------------------------

void PPCSDeviceObj::Connect(int modeByte, const QString& initString)
{
    QString key, did, type, address;
    {
        std::lock_guard g(m_paramsLock);
        key = m_cgiParams[CGICmdParams::kKey];
        did = m_cgiParams[CGICmdParams::kDid];
        type = m_cgiParams[CGICmdParams::kType];
        address = m_cgiParams[CGICmdParams::kAddress];
    }
    if (QThread::currentThread() == thread())
        DeviceWakeUpServer::instance()->wakeUp(key);

    if (!type.isEmpty())
        modeByte = type.toInt();
    m_bEnableLanSearch.store(modeByte & 0xFF);
    {
        std::lock_guard g(m_paramsLock);
        if (!initString.isEmpty())
            m_strInitString = initString;
        else if (m_strInitString.isEmpty())
            m_strInitString = !address.isEmpty() ? address
                                                 : QString::fromUtf8(LookupInitStringByPrefix(did.toUtf8().constData()));
    }
    m_nReconnectCount.store(0);
    m_bReconnecting.store(false);
    m_bAlive.exchange(true);
    StartOnPool();
    m_replyTable.StartCheck();
    if (QThread::currentThread() == m_pStatusTimer->thread())
        m_pStatusTimer->start();
    else
        QMetaObject::invokeMethod(m_pStatusTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

bool PPCSDeviceObj::ScheduleReconnect()
{
    bool hasInit;
    {
        std::lock_guard g(m_paramsLock);
        hasInit = !m_strInitString.isEmpty();
    }
    if (!hasInit || m_bConnected.load() || !m_bAlive.load())
        return false;
    if (m_nReconnectCount.load() >= DeviceConfigInt("AutomaticReconnectionNum"))
        return false;
    m_bReconnecting.store(true);
    StartOnPool();
    const QByteArray key = LogKey();
    blog(LOG_WARNING, "[PPCS: '%s'] '%s' will reconnect.", key.constData(), m_p2pDid.constData());
    return true;
}

void PPCSDeviceObj::SlotReconnect()
{
    ScheduleReconnect();
}

void PPCSDeviceObj::Disconnect(bool reconnect)
{
    if (!m_p2pTable)
        return;
    {
        std::lock_guard g(m_connectLock);
        m_bAuthenticated.store(false);
        // The break ends every pending connect of the process, other cameras'
        // too: only an object with a connect of its own under way sends it.
        if (m_connectInstances.load() > 0)
            m_p2pTable->Connect_Break();
        const int session = m_nSession.load();
        if (session >= 0) {
            m_p2pTable->ForceClose(session);
            m_nSession.store(-1);
        }
        m_sessionEpoch.fetch_add(1);
        m_bConnected.exchange(false);
    }
    if (!reconnect)
        Emit(kEventConnection, 0);
    else
        ScheduleReconnect();
}

void PPCSDeviceObj::Stop(bool disconnectSignals)
{
    m_bAlive.exchange(false);
    m_nTaskRequest.exchange(0);
    while (m_nTaskRunning.load() != 0)
        SleepMs(1ms);
    ReleaseSources(QString());
    m_replyTable.stop();
    if (disconnectSignals)
        disconnect(this, nullptr, nullptr, nullptr);
    Disconnect(false);
    for (int sensor = 0; sensor < kMaxSensors; ++sensor)
        m_packetFlags[size_t(sensor)].fetch_and(~int(PPCS_PACKET_RECORDING));
    m_nLiveRestartCount.store(0);
    if (QThread::currentThread() == m_pStatusTimer->thread())
        m_pStatusTimer->stop();
    else
        QMetaObject::invokeMethod(m_pStatusTimer, &QTimer::stop, Qt::QueuedConnection);
}

// ---- dispatch -----------------------------------------------------------------

void PPCSDeviceObj::run()
{
    struct JobGuard {
        std::atomic<int>& jobs;
        ~JobGuard() { jobs.fetch_sub(1); }
    } guard{m_poolJobs};

    const QByteArray key = LogKey();
    const unsigned long long tid = ThreadId();
    if (!m_bConnected.load()) {
        blog(LOG_DEBUG, "[PPCS: '%s'] %s connectCheck start run.tid:%llu", key.constData(), key.constData(), tid);
        const ConnectOutcome outcome = connectCheck();
        if (outcome == ConnectOutcome::GaveUp)
            ScheduleReconnect();
        SleepMs(10ms);
        Emit(kEventConnection, 0);
        blog(LOG_INFO, "[PPCS: '%s'] %s connectCheck stop run.tid:%llu", key.constData(), key.constData(), tid);
        return;
    }
    // Claim the first requested task that no one runs: the running bit is
    // taken here, atomically, so two starts never pick the same task.
    for (std::uint32_t bit : kTaskOrder) {
        if (!Requested(bit))
            continue;
        if (m_nTaskRunning.fetch_or(bit) & bit)
            continue;
        blog(LOG_DEBUG, "[PPCS: '%s'] %s %s start run.tid:%llu", key.constData(), key.constData(), TaskLogName(bit),
             tid);
        RunTask(bit);
        if (bit == kTaskSend) {
            SleepMs(10ms);
            Emit(kEventConnection, 0);
        }
        blog(LOG_INFO, "[PPCS: '%s'] %s %s stop run.tid:%llu", key.constData(), key.constData(), TaskLogName(bit),
             tid);
        return;
    }
}

void PPCSDeviceObj::RunTask(std::uint32_t bit)
{
    switch (bit) {
    case kTaskSend: Tsk_Send_Cmd(); break;
    case kTaskReceive: Tsk_Rev_Cmd(); break;
    case kTaskLive: Tsk_Rev_VideoData_Dec(); break;
    default:
        // Talk-back and the record channel come with their own parts; until
        // then a request for them ends at once.
        break;
    }
    ClearBits(m_nTaskRunning, bit);
}

// ---- the connect loop ---------------------------------------------------------

bool PPCSDeviceObj::PauseWhileAlive(std::chrono::milliseconds pause)
{
    // In short steps, so that a stopped object (and its destructor, which
    // waits for the pool jobs) is not held up by a pause.
    const auto until = std::chrono::steady_clock::now() + pause;
    while (m_bAlive.load()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        SleepMs(std::min<std::chrono::milliseconds>(std::chrono::duration_cast<std::chrono::milliseconds>(left) + 1ms,
                                                    10ms));
    }
    return false;
}

PPCSDeviceObj::ConnectOutcome PPCSDeviceObj::connectCheck()
{
    if (m_connectInstances.fetch_add(1) + 1 != 1) {
        m_connectInstances.fetch_sub(1);
        return ConnectOutcome::Ended;
    }
    struct InstanceGuard {
        std::atomic<int>& count;
        bool released = false;
        void Release()
        {
            if (!released)
                count.fetch_sub(1);
            released = true;
        }
        ~InstanceGuard() { Release(); }
    } instance{m_connectInstances};

    const QByteArray key = LogKey();
    const char* k = key.constData();
    const char* did = m_p2pDid.constData();
    if (!m_p2pTable)
        return ConnectOutcome::Ended;

    int session = -1;
    for (;;) {
        if (!m_bAlive.load())
            return ConnectOutcome::Ended;  // a stopped object opens no session
        QByteArray init;
        {
            std::lock_guard g(m_paramsLock);
            init = m_strInitString.toUtf8();
        }
        const int mode = m_bEnableLanSearch.load();
        session = m_p2pTable->ConnectByServer(did, std::uint8_t(mode), 0, init.constData());
        m_nSession.store(session);
        if (session >= 0) {
            P2PSessionInfo info;
            std::memset(&info, 0, sizeof info);
            const int rc = m_p2pTable->Check(session, &info);
            if (rc != 0)
                blog(LOG_WARNING, "[PPCS: '%s'] %s P2PCheck faild.", k, did);
            blog(LOG_INFO, "[PPCS: '%s'] %s is connected. Mode:%d", k, did, P2PSessionMode(*m_p2pTable, info));
            m_nReconnectCount.store(0);
            break;
        }

        blog(LOG_ERROR, "[PPCS: '%s'] ConnectByServer failed.. %s return: %d Strand:%s", k, did, session,
             init.constData());
        switch (session) {
        case P2P_USER_CONNECT_BREAK:
            blog(LOG_ERROR, "[PPCS: '%s'] %s P2P_USER_CONNECT_BREAK", k, did);
            break;
        case P2P_UDP_PORT_BIND_FAILED:
        case P2P_MAX_SESSION:
        case P2P_NO_RELAY_SERVER:
        case P2P_NOT_INITIALIZED:
            blog(LOG_ERROR, "[PPCS: '%s'] %s P2P_UDP_PORT_BIND_FAILED ret:%d", k, did, session);
            // A lasting local failure: each reconnect counts against the
            // budget and comes after the retry pause, so it neither spins nor
            // floods the log.
            m_nReconnectCount.fetch_add(1);
            instance.Release();  // the reconnect's own loop must find the slot free
            if (PauseWhileAlive(ScaledMs(kConnectRetryPause)))
                Disconnect(true);
            return ConnectOutcome::Ended;
        case -9:
        case P2P_INVALID_PREFIX:
        case P2P_INVALID_ID:
            blog(LOG_ERROR, "[PPCS: '%s'] %s P2P_INVALID_PREFIX", k, did);
            return ConnectOutcome::Ended;
        case P2P_DEVICE_NOT_ONLINE:
            blog(LOG_ERROR, "[PPCS: '%s'] %s P2P_DEVICE_NOT_ONLINE", k, did);
            // A camera reported offline right after its session was lost is
            // usually on its way back (a restart, a short drop): a reconnect
            // retries like a time-out, within the same tries. A first connect
            // ends here.
            if (!m_bReconnecting.load())
                return ConnectOutcome::Ended;
            break;
        case P2P_TIME_OUT:
            if (mode == 126 || mode == 1) {
                blog(LOG_ERROR, "[PPCS: '%s'] %s ConnectByServer timeout m_bEnableLanSearch:%d => %d", k, did, mode,
                     kModeAfterTimeout);
                m_bEnableLanSearch.store(kModeAfterTimeout);
            }
            break;
        default:
            blog(LOG_ERROR, "[PPCS: '%s'] %s P2P Connect default:%d", k, did, session);
            return ConnectOutcome::Ended;
        }

        // Retry.
        PauseWhileAlive(ScaledMs(kConnectRetryPause));
        const int tries = m_nReconnectCount.fetch_add(1) + 1;
        blog(LOG_WARNING, "[PPCS: '%s'] %s ReConnectCount: %d", k, did, tries);
        if (!m_bAlive.load())
            return ConnectOutcome::Ended;
        if (tries > kConnectRetries) {
            // Out of tries: the object stays idle. (It is never marked
            // connected on a failed code: that would start the send task on a
            // handle that is none.)
            blog(LOG_WARNING, "[PPCS: '%s'] %s gives up connecting after %d tries", k, did, tries);
            instance.Release();
            return ConnectOutcome::GaveUp;
        }
    }

    if (!m_bAlive.load()) {
        // Stopped while the connect was under way: the new session is nobody's.
        std::lock_guard g(m_connectLock);
        if (m_nSession.load() == session) {
            m_p2pTable->ForceClose(session);
            m_nSession.store(-1);
        }
        return ConnectOutcome::Ended;
    }
    // The send task of the previous session may still be on its way out.
    for (int i = 0; i < 300 && (m_nTaskRunning.load() & kTaskSend); ++i)
        SleepMs(10ms);
    {
        std::lock_guard g(m_connectLock);
        if (m_nSession.load() != session)
            return ConnectOutcome::Ended;  // a disconnect closed it meanwhile
        m_bConnected.exchange(true);
    }
    SleepMs(ScaledMs(kConnectSettle));
    SetBits(m_nTaskRequest, kTaskSend);
    StartOnPool();
    if (m_liveRestartActions.load() <= 0) {
        m_liveRestartActions.store(1);
        m_poolJobs.fetch_add(1);
        QThreadPool::globalInstance()->start([this] {
            RestartLive();
            m_poolJobs.fetch_sub(1);
        });
    }
    return ConnectOutcome::Connected;
}

// ---- channel reads ------------------------------------------------------------

int PPCSDeviceObj::ReadChannel(std::uint8_t channel, char* buffer, int length, std::uint32_t taskBit, ReadEnd end)
{
    const std::uint32_t epoch = m_sessionEpoch.load();
    const int session = m_nSession.load();
    int done = 0;
    std::optional<std::chrono::steady_clock::time_point> finishBy;
    while (done < length) {
        if (!Requested(taskBit)) {
            // A stopped object's session goes with it: nothing to finish.
            const bool finish =
                m_bAlive.load() && (end == ReadEnd::Finish || (end == ReadEnd::FinishStarted && done > 0));
            const auto now = std::chrono::steady_clock::now();
            if (!finish || (finishBy && now >= *finishBy))
                return P2P_TIME_OUT;
            if (!finishBy)
                finishBy = now + kFinishLimit;
        }
        if (m_sessionEpoch.load() != epoch)
            return P2P_SESSION_CLOSED_CALLED;  // the session went; its bytes end here
        int chunk = std::min(length - done, kReadChunk);
        const int rc = m_p2pTable->Read(session, channel, buffer + done, &chunk, kReadTimeoutMs);
        if (rc == P2P_TIME_OUT) {
            if (chunk > 0)
                done += chunk;
            else if (Requested(taskBit))
                SleepMs(std::chrono::milliseconds(kReadTimeoutMs));
            continue;
        }
        if (rc < 0)
            return rc;
        done += chunk;
    }
    return 0;
}

// ---- the command send task ------------------------------------------------------

void PPCSDeviceObj::Tsk_Send_Cmd()
{
    {
        std::lock_guard g(m_queueLock);
        m_cmdQueue.clear();
    }
    m_sendInstances.fetch_add(1);
    const QByteArray key = LogKey();
    const char* k = key.constData();

    while (m_bAlive.load() && m_bConnected.load() && Requested(kTaskSend) && m_sendInstances.load() == 1) {
        SetBits(m_nTaskRunning, kTaskSend);
        const int session = m_nSession.load();
        std::uint32_t unsent = 0, readable = 0;
        const int rc = m_p2pTable->Check_Buffer(session, kChannelCommand, &unsent, &readable);
        if (rc < 0) {
            blog(LOG_ERROR, "[PPCS: '%s'] commandTsk PPCS_Check_Buffer return failed: %d", k, rc);
            if (rc != P2P_SESSION_CLOSED_CALLED)
                Disconnect(true);
        }
        if (unsent >= kMaxUnsentCommandBytes) {
            SleepMs(10ms);
            continue;
        }
        QByteArray frame;
        {
            std::lock_guard g(m_queueLock);
            if (!m_cmdQueue.empty()) {
                frame = std::move(m_cmdQueue.front());
                m_cmdQueue.pop_front();
            }
        }
        if (frame.isEmpty()) {
            SleepMs(10ms);
            continue;
        }
        const int wrote = m_p2pTable->Write(session, kChannelCommand, frame.constData(), int(frame.size()));
        if (wrote >= 0) {
            if (!(m_nTaskRunning.load() & kTaskReceive)) {
                SetBits(m_nTaskRequest, kTaskReceive);
                StartOnPool();
                SleepMs(200ms);
                Emit(kEventConnection, 0);
            }
            continue;
        }
        if (wrote != P2P_SESSION_CLOSED_CALLED)
            Disconnect(true);
        blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Send_Cmd Write cmd to device failed. rd_size:%d", k,
             int(frame.size()) - kCgiHeaderSize);
        break;
    }

    {
        std::lock_guard g(m_queueLock);
        m_cmdQueue.clear();  // commands not yet written go with the session
    }
    blog(LOG_INFO, "[PPCS: '%s'] Tsk_Send_Cmd thread quit:%02llx!", k, ThreadId());
    m_sendInstances.fetch_sub(1);
}
