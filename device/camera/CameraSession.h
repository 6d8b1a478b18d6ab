// The session core of a camera object: its connection parameters, the P2P
// table chosen for its device ID, the connect loop, reconnect and teardown,
// the authentication flags, the two task words with the pool scheduling of
// the camera's jobs, and the channel reader that every task reads through.
//
// Threads: the GUI thread configures, connects and stops; the connect loop
// and the channel reads run on pool threads. Locks: m_connectLock (session
// teardown and hand-over) and m_paramsLock (leaf); neither is held while an
// event is raised or another part of the camera is called.
#pragma once

#include "app/Log.h"
#include "device/camera/CameraTypes.h"
#include "device/camera/ReconnectBackoff.h"
#include "device/camera/TaskWake.h"
#include "device/command/CgiReply.h"
#include "p2p/P2PIface.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

class QRunnable;

// What the session tells the camera object that owns it.
class CameraSessionEvents {
public:
    // sigPPCS_Call(kind, result).
    virtual void SessionEvent(int kind, int result) = 0;
    // A new session is connected and its send task requested.
    virtual void SessionOpened() = 0;
    // Calls RetryNow(false) after pause, on the thread that owns the camera
    // object; a later call replaces an earlier one.
    virtual void RetryLater(std::chrono::milliseconds pause) = 0;
    // Asks the wake-up service to wake the camera (any thread).
    virtual void RequestWakeUp() = 0;
    // Whether the camera runs on battery (and so may be asleep when it
    // cannot be reached), as far as it has told.
    enum class Sleeper { No, Unknown, Yes };
    virtual Sleeper MaySleep() const = 0;

protected:
    ~CameraSessionEvents() = default;
};

class CameraSession {
public:
    // The connect loop tries this often before it gives up (1 + 10 retries).
    static constexpr int kConnectRetries = 10;
    static constexpr auto kConnectRetryPause = std::chrono::milliseconds(1000);  // scaled
    // Pause between a new session and the start of the send task.
    static constexpr auto kConnectSettle = std::chrono::milliseconds(1000);  // scaled
    // Channel reads: at most this much per call, this long per call.
    static constexpr int kReadChunk = 0x8000;
    static constexpr std::uint32_t kReadTimeoutMs = 100;
    // After a wake-up request the camera needs a while before the servers
    // see it: until then "not online" is what a sleeping camera answers, and
    // the connect keeps trying.
    static constexpr auto kWakeWindow = std::chrono::milliseconds(30000);  // scaled
    // The mode byte the connect falls back to after a time-out in LAN-search mode.
    static constexpr int kModeAfterTimeout = 95;
    static constexpr std::chrono::milliseconds kFinishLimit{2000};

    // job is the camera object's own pool job (the dispatcher).
    CameraSession(QRunnable& job, CameraSessionEvents& events);
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // ---- parameters (m_paramsLock)
    void SetParams(const CGICmdParams& params);
    CGICmdParams Params() const;
    QString Param(CGICmdParams::Field field) const;
    void SetParam(CGICmdParams::Field field, const QString& value);
    QString Key() const { return Param(CGICmdParams::kKey); }
    QString Did() const { return Param(CGICmdParams::kDid); }
    // Field 6 (key) as UTF-8, for log lines.
    // The key and the P2P device ID for log lines (they come from the cloud).
    QByteArray LogKey() const { return LogSafe(Key().toUtf8()); }
    QByteArray LogDid() const { return LogSafe(m_p2pDid); }
    // The receive task's default-password retry of fields 1 and 2.
    bool PasswordAccepted() const;
    void RestartPasswordCheck();
    PasswordFallback::Action PasswordResult(int result);

    // ---- P2P table (immutable after InitP2P, which runs before any task)
    void InitP2P();
    const p2pIfaceVtable_V4* P2PTable() const { return m_p2pTable; }
    const QByteArray& P2PDid() const { return m_p2pDid; }

    // ---- connection
    // Connect's part: the mode byte (field 9 wins when set), the init string,
    // fresh counters, alive, and the first start of the dispatcher.
    void Begin(int modeByte, const QString& initString);
    // GaveUp: the quick tries are used up; Ended: nothing more to do here
    // (stopped, another loop runs, a lasting failure, or the next try is
    // already arranged).
    enum class ConnectOutcome { Connected, GaveUp, Ended };
    // The connect loop (pool thread). One runs at a time: a start that finds
    // another loop running ends at once, and that loop, as it ends, starts
    // the dispatcher once more if the object is then alive, not connected
    // and not waiting for a try (the other loop may have been handing over a
    // session that a disconnect closed meanwhile, or have just seen the
    // object stopped before a new Connect). A loop that arranges its own
    // next try (a reconnect, a try after a pause) leaves such starts to it.
    // A session closed or stopped during the settle pause goes to no task.
    ConnectOutcome ConnectLoop();
    // Tests: called on the connect loop's thread with the camera's key at
    // two points: HandingOver once a new session is marked connected and the
    // settle pause is over, just before the session goes to the send task;
    // Leaving as the loop frees its slot. Empty: none.
    enum class ConnectStage { HandingOver, Leaving };
    static void SetConnectHookForTesting(std::function<void(const QString& key, ConnectStage stage)> hook);
    // The reconnect rule shared by Disconnect(true), SlotReconnect and a
    // connect loop that gave up. Once the quick tries (the reconnect budget)
    // are used up, the camera is tried again after growing pauses for as long
    // as it is alive (RetryLater), unless the budget is 0.
    bool ScheduleReconnect();
    // One try after a pause (user false), or at once because the user asked
    // (user true: the quick tries start over). GUI thread.
    void RetryNow(bool user);
    // Forgets a try that waits for its pause (the object is stopped).
    void CancelRetry() { m_retryPending.store(false); }
    bool RetryPending() const { return m_retryPending.load(); }
    // A connect loop of this object runs.
    bool Connecting() const { return (m_loopState.load() & kLoopRunning) != 0; }
    // A wake-up request went out now: "not online" is retried for a while.
    void NoteWakeUp();
    bool InWakeWindow() const;
    void Disconnect(bool reconnect);
    // Disconnect(true), unless a connect loop of this object runs when the
    // session's lock is taken: that connect is left to finish (a break would
    // end it, and every other pending connect of the process). Decided under
    // the lock, so that a connect starting while the caller made up its mind
    // is never broken. False when it was left alone.
    bool ReconnectUnlessConnecting();
    // A task of the session of epoch (Epoch() when it started) found that
    // session failed: it ends, and the camera reconnects. Nothing is done
    // once that session has ended already, so a failure seen late, or seen
    // by a second task, never ends or breaks the connect that follows; and
    // as the failed session was connected, no connect of this object is
    // under way to break. False when it had ended already.
    bool EndFailedSession(std::uint32_t epoch);
    void SetAlive(bool alive)
    {
        m_bAlive.exchange(alive);
        m_taskWake.Wake();
    }
    bool IsAlive() const { return m_bAlive.load(); }
    bool IsConnected() const { return m_bConnected.load(); }
    int Session() const { return m_nSession.load(); }
    std::uint32_t Epoch() const { return m_sessionEpoch.load(); }
    int ReconnectCount() const { return m_nReconnectCount.load(); }
    void ResetReconnectCount() { m_nReconnectCount.store(0); }
    int ModeByte() const { return m_bEnableLanSearch.load(); }
    // Sleeps for pause while the object is alive; false when it was stopped.
    bool PauseWhileAlive(std::chrono::milliseconds pause);

    // ---- authentication flags
    void SetAuthGate(bool on) { m_bAuthGate.store(on); }
    bool AuthGate() const { return m_bAuthGate.load(); }
    void SetAuthenticated(bool on) { m_bAuthenticated.store(on); }
    bool IsAuthenticated() const { return m_bAuthenticated.load(); }

    // ---- task words and pool jobs
    // Each returns the word before the change.
    std::uint32_t Request(std::uint32_t bits) { return m_nTaskRequest.fetch_or(bits); }
    std::uint32_t Withdraw(std::uint32_t bits)
    {
        const std::uint32_t before = m_nTaskRequest.fetch_and(~bits);
        m_taskWake.Wake();
        return before;
    }
    void WithdrawAll()
    {
        m_nTaskRequest.exchange(0);
        m_taskWake.Wake();
    }
    std::uint32_t MarkRunning(std::uint32_t bits) { return m_nTaskRunning.fetch_or(bits); }
    std::uint32_t ClearRunning(std::uint32_t bits) { return m_nTaskRunning.fetch_and(~bits); }
    bool Requested(std::uint32_t bit) const { return (m_nTaskRequest.load() & bit) != 0; }
    bool Running(std::uint32_t bit) const { return (m_nTaskRunning.load() & bit) != 0; }
    std::uint32_t RequestWord() const { return m_nTaskRequest.load(); }
    std::uint32_t RunningWord() const { return m_nTaskRunning.load(); }
    // Where a task with nothing to do rests: rung when the object is stopped
    // or started, a task withdrawn, the session ended, and by whoever gives
    // a task work.
    TaskWake& TaskWaker() { return m_taskWake; }
    // Starts the dispatcher once more on the global pool.
    void StartOnPool();
    // Runs fn on the global pool as a job that holds the camera object.
    void StartJob(std::function<void()> fn);
    // A dispatcher run ended, or was taken back from the pool queue unrun.
    void JobEnded() { m_poolJobs.fetch_sub(1); }
    int PoolJobs() const { return m_poolJobs.load(); }

    // How a read of a message ends when its task is withdrawn part-way.
    enum class ReadEnd {
        AtStop,         // at once
        FinishStarted,  // at once if nothing was read yet, else as Finish
        Finish,         // the rest is read first (the message is on its way)
    };
    // Reads exactly length bytes of a channel for the task whose request bit
    // is taskBit: 0 when done, P2P_TIME_OUT when the task was withdrawn
    // first, else a negative P2P code. A withdrawn task that must finish its
    // message reads on for up to kFinishLimit: a task started later on the
    // same session then begins at a message boundary. What it leaves unread
    // of the message when that time runs out (a slow link) is owed: the
    // next read of the channel on the same session skips it first.
    int ReadChannel(std::uint8_t channel, char* buffer, int length, std::uint32_t taskBit,
                    ReadEnd end = ReadEnd::AtStop);
    // A task that reads a message in parts and gave up on it part-way (a
    // read of it ended with P2P_TIME_OUT after its task was withdrawn) owes
    // the parts it did not ask for yet: the next read skips them too.
    void Owe(std::uint8_t channel, std::int64_t bytes) { Owe(channel, m_sessionEpoch.load(), bytes); }

private:
    // Disconnect's work; with breakConnect false nothing is done (false)
    // while a connect loop of this object runs.
    bool EndSession(bool reconnect, bool breakConnect);
    // Closes the session, no longer authenticated, under m_connectLock: every
    // task on it sees it end.
    void CloseSessionLocked();
    void Owe(std::uint8_t channel, std::uint32_t epoch, std::int64_t bytes);
    // Reads past what is owed on the channel (of this session); 0 once it has.
    int SkipOwed(std::uint8_t channel, std::uint32_t taskBit, std::uint32_t epoch);
    int ReadMessage(std::uint8_t channel, char* buffer, int length, std::uint32_t taskBit, ReadEnd end,
                    std::uint32_t epoch);

    // The connect loop's slot. Enter: false when another loop holds it (the
    // start is noted for that loop). Leave: whether a start was turned away
    // while this loop held it.
    bool EnterConnectLoop();
    bool LeaveConnectLoop();
    // A start met the loop that just ended: the dispatcher runs once more
    // unless the object is stopped, connected or waiting for a try.
    void TakeUpTurnedAwayStart();
    // The next try after the growing pause (the quick tries are used up).
    void ScheduleLastingRetry();
    // Asks the wake-up service to wake the camera. The wake window (tries
    // close together while it wakes) opens for a camera that may sleep; for
    // one that waits out long pauses only when it is known to sleep, so that
    // a camera that is simply away is not tried every second in each cycle.
    void WakeUp(CameraSessionEvents::Sleeper sleeper);

    QRunnable& m_job;
    CameraSessionEvents& m_events;

    // -- immutable after InitP2P (GUI thread, before any task)
    const p2pIfaceVtable_V4* m_p2pTable = nullptr;
    QByteArray m_p2pDid;

    // -- atomics, read by the tasks at every pass
    std::atomic<std::uint32_t> m_nTaskRequest{0};
    std::atomic<std::uint32_t> m_nTaskRunning{0};
    std::atomic<bool> m_bAlive{false};
    TaskWake m_taskWake;
    std::atomic<bool> m_bConnected{false};
    std::atomic<int> m_nSession{-1};
    // Counts the sessions that ended: a read that began on one session stops
    // once it ends, so that a reconnect's new session is never read in its place.
    std::atomic<std::uint32_t> m_sessionEpoch{0};
    std::atomic<bool> m_bAuthGate{true};
    std::atomic<bool> m_bAuthenticated{false};
    std::atomic<int> m_nReconnectCount{0};
    // The running connect loop is a reconnect (after a lost session or a
    // failed loop), not the first connect of Connect.
    std::atomic<bool> m_bReconnecting{false};
    // The quick tries are used up: each connect loop makes one try (and
    // keeps trying while a wake-up is under way), then waits for its pause.
    std::atomic<bool> m_bLasting{false};
    std::atomic<bool> m_retryPending{false};  // a RetryLater is under way
    // This object sent the (process-wide) connect break: a -19 its own
    // connect gets is its own doing; any other -19 was another camera's and
    // costs this one no try.
    std::atomic<bool> m_ownBreak{false};
    std::atomic<long long> m_wakeUntilMs{0};  // steady clock
    ReconnectBackoff m_backoff;
    std::atomic<int> m_bEnableLanSearch{0};  // connect-mode byte
    // The connect loop's slot: kLoopRunning while a loop runs, kLoopWanted
    // once a start found it taken. Both change together, atomically, so
    // that no start is lost between a loop's last look and its end.
    static constexpr unsigned kLoopRunning = 1;
    static constexpr unsigned kLoopWanted = 2;
    std::atomic<unsigned> m_loopState{0};
    std::atomic<int> m_poolJobs{0};  // pool jobs queued or running that hold the camera object

    // -- m_connectLock: closing a session and handing a new one over
    std::mutex m_connectLock;

    // -- m_owedLock (leaf): per channel, the bytes a withdrawn task left
    // unread of a message, and the session (epoch) they belong to.
    struct Owed {
        std::uint32_t epoch = 0;
        std::int64_t bytes = 0;
    };
    static constexpr int kChannels = 8;
    std::mutex m_owedLock;
    std::array<Owed, kChannels> m_owed{};

    // -- m_paramsLock (leaf)
    mutable std::mutex m_paramsLock;
    CGICmdParams m_cgiParams;
    PasswordFallback m_pwdFallback;
    QString m_strInitString;  // set by Begin (GUI thread), read by the connect loop
};
