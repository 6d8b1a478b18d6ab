// The session core: parameters, connect loop, reconnect, teardown, pool
// scheduling and channel reads.
#include "device/camera/CameraSession.h"

#include "app/Timing.h"
#include "app/GlobalConfig.h"

#include <util/base.h>

#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

void SleepMs(std::chrono::milliseconds d)
{
    std::this_thread::sleep_for(d);
}

long long SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Failures that another try cannot mend: the device ID or the init string
// is wrong for the back end, or the connect's arguments are.
bool LastingFailure(int code)
{
    switch (code) {
    case -9:
    case P2P_INVALID_PREFIX:
    case P2P_INVALID_ID:
    case P2P_INVALID_PARAMETER:
    case P2P_INVALID_INIT_STRING: return true;
    default: return false;
    }
}

std::mutex g_connectHookLock;
std::function<void(const QString&, CameraSession::ConnectStage)> g_connectHook;

void RunConnectHook(const QString& key, CameraSession::ConnectStage stage)
{
    std::function<void(const QString&, CameraSession::ConnectStage)> hook;
    {
        std::lock_guard g(g_connectHookLock);
        hook = g_connectHook;
    }
    if (hook)
        hook(key, stage);
}

}  // namespace

void CameraSession::SetConnectHookForTesting(std::function<void(const QString& key, ConnectStage stage)> hook)
{
    std::lock_guard g(g_connectHookLock);
    g_connectHook = std::move(hook);
}

CameraSession::CameraSession(QRunnable& job, CameraSessionEvents& events)
    : m_job(job), m_events(events),
      m_backoff(std::uint64_t(reinterpret_cast<std::uintptr_t>(this)) ^ std::uint64_t(SteadyMs()))
{}

// ---- parameters -------------------------------------------------------------

void CameraSession::SetParams(const CGICmdParams& params)
{
    std::lock_guard g(m_paramsLock);
    m_cgiParams = params;
}

CGICmdParams CameraSession::Params() const
{
    std::lock_guard g(m_paramsLock);
    return m_cgiParams;
}

QString CameraSession::Param(CGICmdParams::Field field) const
{
    std::lock_guard g(m_paramsLock);
    return m_cgiParams[field];
}

void CameraSession::SetParam(CGICmdParams::Field field, const QString& value)
{
    std::lock_guard g(m_paramsLock);
    m_cgiParams[field] = value;
}

bool CameraSession::PasswordAccepted() const
{
    std::lock_guard g(m_paramsLock);
    return m_pwdFallback.Allowed();
}

void CameraSession::RestartPasswordCheck()
{
    std::lock_guard g(m_paramsLock);
    m_pwdFallback.Restart();
}

PasswordFallback::Action CameraSession::PasswordResult(int result)
{
    std::lock_guard g(m_paramsLock);
    return m_pwdFallback.OnResult(result, m_cgiParams[CGICmdParams::kPassword],
                                  m_cgiParams[CGICmdParams::kSavedPassword]);
}

void CameraSession::InitP2P()
{
    m_p2pDid = Did().toUtf8();
    m_p2pTable = SelectP2PInterface(m_p2pDid.constData());
    m_p2pTable->Initialize();
}

// ---- pool jobs ----------------------------------------------------------------

void CameraSession::StartOnPool()
{
    m_poolJobs.fetch_add(1);
    QThreadPool::globalInstance()->start(&m_job);
}

void CameraSession::StartJob(std::function<void()> fn)
{
    m_poolJobs.fetch_add(1);
    QThreadPool::globalInstance()->start([this, fn = std::move(fn)] {
        fn();
        m_poolJobs.fetch_sub(1);
    });
}

// ---- start, reconnect, stop -------------------------------------------------

void CameraSession::Begin(int modeByte, const QString& initString)
{
    QString did, type, address;
    {
        std::lock_guard g(m_paramsLock);
        did = m_cgiParams[CGICmdParams::kDid];
        type = m_cgiParams[CGICmdParams::kType];
        address = m_cgiParams[CGICmdParams::kAddress];
    }
    if (!type.isEmpty())
        modeByte = type.toInt();
    m_bEnableLanSearch.store(modeByte & 0xFF);
    {
        std::lock_guard g(m_paramsLock);
        if (!initString.isEmpty())
            m_strInitString = initString;
        else if (m_strInitString.isEmpty())
            m_strInitString = !address.isEmpty()
                                  ? address
                                  : QString::fromUtf8(LookupInitStringByPrefix(did.toUtf8().constData()));
    }
    m_nReconnectCount.store(0);
    m_bReconnecting.store(false);
    m_bLasting.store(false);
    m_retryPending.store(false);
    m_backoff.Reset();
    m_bAlive.exchange(true);
    StartOnPool();
}

void CameraSession::NoteWakeUp()
{
    m_wakeUntilMs.store(SteadyMs() + ScaledMs(kWakeWindow).count());
}

bool CameraSession::InWakeWindow() const
{
    return SteadyMs() < m_wakeUntilMs.load();
}

void CameraSession::WakeUp(CameraSessionEvents::Sleeper sleeper)
{
    if (sleeper == CameraSessionEvents::Sleeper::Yes ||
        (sleeper == CameraSessionEvents::Sleeper::Unknown && !m_bLasting.load()))
        NoteWakeUp();
    m_events.RequestWakeUp();
}

bool CameraSession::ScheduleReconnect()
{
    bool hasInit;
    {
        std::lock_guard g(m_paramsLock);
        hasInit = !m_strInitString.isEmpty();
    }
    if (!hasInit || m_bConnected.load() || !m_bAlive.load())
        return false;
    if (m_nReconnectCount.load() >= cfg::AutomaticReconnectionNum()) {
        ScheduleLastingRetry();
        return false;
    }
    m_bReconnecting.store(true);
    // A battery camera that went is usually asleep again: wake it first.
    if (const auto sleeper = m_events.MaySleep(); sleeper != CameraSessionEvents::Sleeper::No)
        WakeUp(sleeper);
    StartOnPool();
    const QByteArray key = LogKey();
    blog(LOG_WARNING, "[PPCS: '%s'] '%s' will reconnect.", key.constData(), LogDid().constData());
    return true;
}

void CameraSession::ScheduleLastingRetry()
{
    if (!m_bAlive.load() || m_bConnected.load() || cfg::AutomaticReconnectionNum() <= 0)
        return;
    if (m_retryPending.exchange(true))
        return;  // a try is already arranged
    m_bLasting.store(true);
    const std::chrono::milliseconds pause = m_backoff.Next();
    const QByteArray key = LogKey();
    blog(LOG_WARNING, "[PPCS: '%s'] '%s' will try again in %lld s.", key.constData(), LogDid().constData(),
         static_cast<long long>((pause.count() + 500) / 1000));
    m_events.RetryLater(ScaledMs(pause));
}

void CameraSession::RetryNow(bool user)
{
    m_retryPending.store(false);
    if (!m_bAlive.load() || m_bConnected.load() || Connecting())
        return;
    if (user) {
        // The user asked: the quick tries start over, and so do the pauses.
        m_nReconnectCount.store(0);
        m_bLasting.store(false);
        m_backoff.Reset();
    }
    m_bReconnecting.store(true);
    if (const auto sleeper = m_events.MaySleep(); sleeper != CameraSessionEvents::Sleeper::No)
        WakeUp(sleeper);
    const QByteArray key = LogKey();
    blog(LOG_INFO, "[PPCS: '%s'] '%s' tries to connect again.", key.constData(), LogDid().constData());
    StartOnPool();
}

void CameraSession::Disconnect(bool reconnect)
{
    EndSession(reconnect, true);
}

bool CameraSession::ReconnectUnlessConnecting()
{
    return EndSession(true, false);
}

bool CameraSession::EndSession(bool reconnect, bool breakConnect)
{
    if (!m_p2pTable)
        return false;
    {
        std::lock_guard g(m_connectLock);
        if (Connecting() && !breakConnect)
            return false;
        // The break ends every pending connect of the process, other cameras'
        // too: only an object with a connect of its own under way sends it.
        if (Connecting()) {
            m_ownBreak.store(true);
            m_p2pTable->Connect_Break();
        }
        CloseSessionLocked();
    }
    m_taskWake.Wake();
    if (!reconnect)
        m_events.SessionEvent(kEventConnection, 0);
    else
        ScheduleReconnect();
    return true;
}

bool CameraSession::EndFailedSession(std::uint32_t epoch)
{
    if (!m_p2pTable)
        return false;
    {
        std::lock_guard g(m_connectLock);
        if (m_sessionEpoch.load() != epoch)
            return false;
        CloseSessionLocked();
    }
    m_taskWake.Wake();
    ScheduleReconnect();
    return true;
}

void CameraSession::CloseSessionLocked()
{
    m_bAuthenticated.store(false);
    const int session = m_nSession.load();
    if (session >= 0) {
        m_p2pTable->ForceClose(session);
        m_nSession.store(-1);
    }
    m_sessionEpoch.fetch_add(1);
    m_bConnected.exchange(false);
}

// ---- the connect loop ---------------------------------------------------------

bool CameraSession::PauseWhileAlive(std::chrono::milliseconds pause)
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

bool CameraSession::EnterConnectLoop()
{
    unsigned state = m_loopState.load();
    for (;;) {
        // A loop that starts now serves every start noted before it.
        const unsigned next = (state & kLoopRunning) ? (state | kLoopWanted) : kLoopRunning;
        if (m_loopState.compare_exchange_weak(state, next))
            return !(state & kLoopRunning);
    }
}

bool CameraSession::LeaveConnectLoop()
{
    return (m_loopState.exchange(0) & kLoopWanted) != 0;
}

void CameraSession::TakeUpTurnedAwayStart()
{
    if (!m_bAlive.load() || m_bConnected.load() || m_retryPending.load())
        return;
    const QByteArray key = LogKey();
    blog(LOG_INFO, "[PPCS: '%s'] '%s' connects again: it was started while the connect before was ending.",
         key.constData(), LogDid().constData());
    StartOnPool();
}

CameraSession::ConnectOutcome CameraSession::ConnectLoop()
{
    const QByteArray key = LogKey();
    const char* k = key.constData();
    if (!EnterConnectLoop()) {
        blog(LOG_DEBUG, "[PPCS: '%s'] another connect of %s runs: it takes this start up if it ends unconnected", k, k);
        return ConnectOutcome::Ended;
    }
    struct LoopSlot {
        CameraSession& session;
        bool freed = false;
        // Frees the slot for the next try that this loop arranges itself: a
        // start turned away meanwhile is left to that try.
        void HandOn()
        {
            if (freed)
                return;
            freed = true;
            RunConnectHook(session.Key(), ConnectStage::Leaving);
            session.LeaveConnectLoop();
        }
        ~LoopSlot()
        {
            if (freed)
                return;
            RunConnectHook(session.Key(), ConnectStage::Leaving);
            if (session.LeaveConnectLoop())
                session.TakeUpTurnedAwayStart();
        }
    } slot{*this};

    const char* did = m_p2pDid.constData();
    const QByteArray logDid = LogDid();
    if (!m_p2pTable)
        return ConnectOutcome::Ended;

    int session = -1;
    bool wokeHere = false;  // this loop asked the wake-up service
    for (;;) {
        if (!m_bAlive.load())
            return ConnectOutcome::Ended;  // a stopped object opens no session
        QByteArray init;
        {
            std::lock_guard g(m_paramsLock);
            init = m_strInitString.toUtf8();
        }
        const int mode = m_bEnableLanSearch.load();
        m_ownBreak.store(false);
        session = m_p2pTable->ConnectByServer(did, std::uint8_t(mode), 0, init.constData());
        m_nSession.store(session);
        if (session >= 0) {
            P2PSessionInfo info;
            std::memset(&info, 0, sizeof info);
            const int rc = m_p2pTable->Check(session, &info);
            if (rc != 0)
                blog(LOG_WARNING, "[PPCS: '%s'] %s P2PCheck faild.", k, logDid.constData());
            blog(LOG_INFO, "[PPCS: '%s'] %s is connected. Mode:%d", k, logDid.constData(),
                 P2PSessionMode(*m_p2pTable, info));
            m_nReconnectCount.store(0);
            m_bLasting.store(false);
            m_backoff.Reset();
            break;
        }

        blog(LOG_ERROR, "[PPCS: '%s'] ConnectByServer failed.. %s return: %d Strand:%s", k, logDid.constData(), session,
             LogSafe(init).constData());
        bool counts = true;  // the try counts against the quick tries
        switch (session) {
        case P2P_USER_CONNECT_BREAK:
            blog(LOG_ERROR, "[PPCS: '%s'] %s P2P_USER_CONNECT_BREAK", k, logDid.constData());
            // The break is process-wide: one that another camera sent ended
            // this connect too, through no fault of this camera's.
            counts = m_ownBreak.exchange(false);
            break;
        case P2P_UDP_PORT_BIND_FAILED:
        case P2P_MAX_SESSION:
        case P2P_NO_RELAY_SERVER:
        case P2P_NOT_INITIALIZED:
            blog(LOG_ERROR, "[PPCS: '%s'] %s P2P_UDP_PORT_BIND_FAILED ret:%d", k, logDid.constData(), session);
            // A lasting local failure: each reconnect counts against the
            // budget and comes after the retry pause, so it neither spins nor
            // floods the log.
            m_nReconnectCount.fetch_add(1);
            slot.HandOn();  // the reconnect's own loop must find the slot free
            if (PauseWhileAlive(ScaledMs(kConnectRetryPause)))
                Disconnect(true);
            return ConnectOutcome::Ended;
        case P2P_DEVICE_NOT_ONLINE:
            blog(LOG_ERROR, "[PPCS: '%s'] %s P2P_DEVICE_NOT_ONLINE", k, logDid.constData());
            // The servers do not see the camera: it may sleep. Ask the
            // wake-up service (once a loop, unless a request is under way)
            // and keep trying while it wakes. A camera reported offline right
            // after its session was lost is usually on its way back (a
            // restart, a short drop): a reconnect retries like a time-out,
            // within the same tries. A first connect ends here and tries again
            // after a pause.
            if (!wokeHere && !InWakeWindow()) {
                wokeHere = true;
                WakeUp(m_events.MaySleep());
            }
            if (!InWakeWindow() && !m_bReconnecting.load()) {
                slot.HandOn();
                ScheduleLastingRetry();
                return ConnectOutcome::Ended;
            }
            break;
        case P2P_TIME_OUT:
            if (mode == 126 || mode == 1) {
                blog(LOG_ERROR, "[PPCS: '%s'] %s ConnectByServer timeout m_bEnableLanSearch:%d => %d", k,
                     logDid.constData(), mode, kModeAfterTimeout);
                m_bEnableLanSearch.store(kModeAfterTimeout);
            }
            break;
        default:
            if (LastingFailure(session)) {
                blog(LOG_ERROR, "[PPCS: '%s'] %s P2P_INVALID_PREFIX", k, logDid.constData());
                return ConnectOutcome::Ended;
            }
            blog(LOG_ERROR, "[PPCS: '%s'] %s P2P Connect default:%d", k, logDid.constData(), session);
            // Not the camera's address or ID: something of the moment (the
            // servers refused, no memory, no socket). Tried again later.
            slot.HandOn();
            ScheduleLastingRetry();
            return ConnectOutcome::Ended;
        }

        // Retry.
        PauseWhileAlive(ScaledMs(kConnectRetryPause));
        const int tries = counts ? m_nReconnectCount.fetch_add(1) + 1 : m_nReconnectCount.load();
        blog(LOG_WARNING, "[PPCS: '%s'] %s ReConnectCount: %d", k, logDid.constData(), tries);
        if (!m_bAlive.load())
            return ConnectOutcome::Ended;
        // The quick tries end here (a lasting retry makes one); a camera
        // being woken gets the whole wake window.
        if ((tries > kConnectRetries || m_bLasting.load()) && counts && !InWakeWindow()) {
            // Out of tries: the object waits for its next try. (It is never
            // marked connected on a failed code: that would start the send
            // task on a handle that is none.)
            blog(LOG_WARNING, "[PPCS: '%s'] %s gives up connecting after %d tries", k, logDid.constData(), tries);
            slot.HandOn();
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
    RunConnectHook(Key(), ConnectStage::HandingOver);
    {
        std::lock_guard g(m_connectLock);
        // A disconnect during the settle closed the session: it goes to no
        // task (a start that came meanwhile is taken up as the loop ends).
        // Stopped during the settle: Stop's own disconnect closes it.
        if (m_nSession.load() != session || !m_bConnected.load() || !m_bAlive.load())
            return ConnectOutcome::Ended;
        Request(kTaskSend);
    }
    StartOnPool();
    m_events.SessionOpened();
    return ConnectOutcome::Connected;
}

// ---- channel reads ------------------------------------------------------------

int CameraSession::ReadChannel(std::uint8_t channel, char* buffer, int length, std::uint32_t taskBit, ReadEnd end)
{
    const std::uint32_t epoch = m_sessionEpoch.load();
    if (const int rc = SkipOwed(channel, taskBit, epoch); rc < 0)
        return rc;
    return ReadMessage(channel, buffer, length, taskBit, end, epoch);
}

void CameraSession::Owe(std::uint8_t channel, std::uint32_t epoch, std::int64_t bytes)
{
    if (channel >= kChannels || bytes <= 0)
        return;
    std::lock_guard g(m_owedLock);
    Owed& owed = m_owed[channel];
    if (owed.epoch != epoch)
        owed = Owed{epoch, 0};
    owed.bytes += bytes;
}

int CameraSession::SkipOwed(std::uint8_t channel, std::uint32_t taskBit, std::uint32_t epoch)
{
    if (channel >= kChannels)
        return 0;
    std::int64_t owed = 0;
    {
        std::lock_guard g(m_owedLock);
        Owed& o = m_owed[channel];
        if (o.epoch == epoch)
            owed = o.bytes;
        o = Owed{epoch, 0};
    }
    if (owed > 0) {
        const QByteArray k = LogKey();
        blog(LOG_INFO, "[PPCS: '%s'] channel %d: skipping the %lld bytes left unread of a message", k.constData(),
             int(channel), static_cast<long long>(owed));
    }
    char scratch[4096];
    while (owed > 0) {
        const int chunk = int(std::min<std::int64_t>(owed, std::int64_t(sizeof scratch)));
        const int rc = ReadMessage(channel, scratch, chunk, taskBit, ReadEnd::Finish, epoch);
        if (rc < 0) {
            if (rc == P2P_TIME_OUT)
                Owe(channel, epoch, owed - chunk);  // the chunk's own rest is owed already
            return rc;
        }
        owed -= chunk;
    }
    return 0;
}

int CameraSession::ReadMessage(std::uint8_t channel, char* buffer, int length, std::uint32_t taskBit, ReadEnd end,
                               std::uint32_t epoch)
{
    const int session = m_nSession.load();
    int done = 0;
    std::optional<std::chrono::steady_clock::time_point> finishBy;
    while (done < length) {
        if (!Requested(taskBit)) {
            // A stopped object's session goes with it: nothing to finish.
            const bool finish = m_bAlive.load() &&
                                (end == ReadEnd::Finish || (end == ReadEnd::FinishStarted && done > 0));
            const auto now = std::chrono::steady_clock::now();
            if (!finish)
                return P2P_TIME_OUT;
            if (finishBy && now >= *finishBy) {
                // The rest is still on its way: the next read of this channel
                // skips it, so that it begins at the next message.
                const QByteArray k = LogKey();
                blog(LOG_WARNING, "[PPCS: '%s'] channel %d: %d bytes of a message left unread at the stop",
                     k.constData(), int(channel), length - done);
                Owe(channel, epoch, length - done);
                return P2P_TIME_OUT;
            }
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
