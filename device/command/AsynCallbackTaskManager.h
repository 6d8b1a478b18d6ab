// Pending replies: a requester leaves a UsrFuncArg under an integer id (the
// CGI client mark, a LAN request id); the answer's receiver completes the id
// with a result, or a sweep on the thread pool times it out with -9. The
// callback runs on the receiver's thread, never under the table's lock, and
// not at all once the receiver is gone.
//
// Deliveries pass through the thread the table lives on (the GUI thread for
// camera objects), which needs an event loop: the receiver is checked there,
// so a receiver of that thread that dies meanwhile is never touched.
#pragma once

#include <QFuture>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <obs.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

using UsrCallback = std::function<bool(obs_data_t* data, int result)>;

struct UsrFuncArg {
    UsrCallback callback;        // called once; its result is ignored
    OBSData data;                // payload (one reference), may be null
    QPointer<QObject> receiver;  // the callback runs on its thread
    std::int64_t deadline = 0;   // steady-clock milliseconds
    std::int64_t timeoutMs = 0;  // how long an answer is waited for once the request went out

    UsrFuncArg() = default;
    UsrFuncArg(UsrCallback cb, obs_data_t* payload, QPointer<QObject> target, std::int64_t timeoutMs);

    // Milliseconds of the steady clock, the unit of deadline.
    static std::int64_t SteadyNowMs();
};
Q_DECLARE_METATYPE(UsrFuncArg)

// The result a request gets when no answer came before its deadline.
constexpr int kReplyTimedOut = -9;

class AsynCallbackTaskManager : public QObject {
public:
    // The sweep passes: every 100 ms while requests wait, every 200 ms when idle.
    static constexpr auto kSweepPeriod = std::chrono::milliseconds(100);
    static constexpr auto kIdleSweepPeriod = std::chrono::milliseconds(200);

    explicit AsynCallbackTaskManager(QObject* parent = nullptr);
    ~AsynCallbackTaskManager() override;

    // Stores task under a new id (id 0) or under id, replacing what is there.
    // Returns the key used. Ids of one table never repeat.
    int addTask(UsrFuncArg task, int id = 0);
    // The request of id went out now: its answer is waited for its whole
    // time-out from here (a request held up before it could be sent, on a
    // busy machine or behind other commands, has not been waited for).
    // Never brings a deadline closer; unknown ids are ignored.
    void sent(int id);
    // Delivers result to the task of id and forgets it; unknown ids are ignored.
    void complete(int id, int result);
    // Starts the sweep on the global thread pool unless it runs.
    void StartCheck();
    // Ends the sweep and drops every pending task without a callback.
    void stop();

    // For tests and logs.
    int PendingCount() const;
    bool SweepRunning() const;

private:
    void Sweep();
    void DeliverLocked(const UsrFuncArg& task, int result);

    mutable std::mutex m_lock;       // the table and the id counter; a leaf lock
    std::condition_variable m_wake;  // ends a sweep's sleep at stop
    QFuture<void> m_sweep;           // -- owner thread (StartCheck/stop)
    QMap<int, UsrFuncArg> m_table;   // -- m_lock
    int m_lastId = 0;                // -- m_lock
    std::atomic<bool> m_running{true};
};
