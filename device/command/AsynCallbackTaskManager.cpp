/*
 * Keeps requests under integer ids until a reply completes them, the sweep finds them overdue or
 * stop drops them. Completion and time-out both deliver and erase under m_lock, so a stored
 * request gets one result at most. Delivery only queues a call to this object's thread, which
 * leaves the callback free to use the table again. Without StartCheck no request times out.
 */
#include "device/command/AsynCallbackTaskManager.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QThread>
#include <QThreadPool>

#include <algorithm>

UsrFuncArg::UsrFuncArg(UsrCallback cb, obs_data_t* payload, QPointer<QObject> target, std::int64_t timeoutMs)
    : callback(std::move(cb)), data(payload), receiver(std::move(target)), deadline(SteadyNowMs() + timeoutMs),
      timeoutMs(timeoutMs)
{}

std::int64_t UsrFuncArg::SteadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

AsynCallbackTaskManager::AsynCallbackTaskManager(QObject* parent) : QObject(parent) {}

AsynCallbackTaskManager::~AsynCallbackTaskManager()
{
    stop();
}

int AsynCallbackTaskManager::addTask(UsrFuncArg task, int id)
{
    std::lock_guard g(m_lock);
    ++m_lastId;
    const int key = id == 0 ? m_lastId : id;
    m_table.insert(key, std::move(task));
    return key;
}

void AsynCallbackTaskManager::sent(int id)
{
    std::lock_guard g(m_lock);
    auto it = m_table.find(id);
    // With a time-out of 5000, a task added at 1000 has deadline 6000; sent at 3000 moves it to
    // 8000.
    if (it != m_table.end())
        it.value().deadline = std::max(it.value().deadline, UsrFuncArg::SteadyNowMs() + it.value().timeoutMs);
}

void AsynCallbackTaskManager::complete(int id, int result)
{
    std::lock_guard g(m_lock);
    auto it = m_table.find(id);
    if (it == m_table.end())
        return;
    DeliverLocked(it.value(), result);
    m_table.erase(it);
}

// Posts the call to the table's own thread first: there the receiver is
// looked at again, race-free for the usual receivers (which live on that
// thread, the GUI thread), and the callback runs at once, or is passed on to
// the receiver's own thread when that is another one. A receiver that died
// in between is never touched.
void AsynCallbackTaskManager::DeliverLocked(const UsrFuncArg& task, int result)
{
    if (!task.receiver || !task.callback)
        return;
    QPointer<QObject> guard = task.receiver;
    UsrCallback callback = task.callback;
    OBSData data = task.data;
    QMetaObject::invokeMethod(
        this,
        [guard, callback, data, result] {
            QObject* receiver = guard.data();
            if (!receiver)
                return;
            if (receiver->thread() == QThread::currentThread()) {
                callback(data, result);
                return;
            }
            // With the receiver as context the lambda runs on the receiver's thread, and Qt drops
            // it if the receiver is destroyed first.
            QTimer::singleShot(0, receiver, [guard, callback, data, result] {
                if (guard)
                    callback(data, result);
            });
        },
        Qt::QueuedConnection);
}

void AsynCallbackTaskManager::StartCheck()
{
    if (m_sweep.isRunning())
        return;
    // Set before the launch: after a stop the flag is false, and a new sweep would leave its loop
    // at once.
    m_running = true;
    m_sweep = QtConcurrent::run(QThreadPool::globalInstance(), [this] { Sweep(); });
}

void AsynCallbackTaskManager::stop()
{
    {
        // Changed under the lock so that the sweep cannot test the flag, miss the notify and sleep
        // on. The lock is given back before the wait below, because the sweep needs it to finish.
        std::lock_guard g(m_lock);
        m_running = false;
    }
    m_wake.notify_all();
    m_sweep.waitForFinished();
    std::lock_guard g(m_lock);
    m_table.clear();  // no callbacks; ids keep counting
}

int AsynCallbackTaskManager::PendingCount() const
{
    std::lock_guard g(m_lock);
    return int(m_table.size());
}

bool AsynCallbackTaskManager::SweepRunning() const
{
    return m_sweep.isRunning();
}

void AsynCallbackTaskManager::Sweep()
{
    std::unique_lock lk(m_lock);
    while (m_running) {
        // Read before the pass, so a pass that empties the table still sleeps the short period.
        // addTask does not ring m_wake, so an overdue request is noticed up to about one sleep
        // late.
        const bool idle = m_table.isEmpty();
        for (auto it = m_table.begin(); it != m_table.end();) {
            if (it.value().deadline < UsrFuncArg::SteadyNowMs()) {
                DeliverLocked(it.value(), kReplyTimedOut);
                it = m_table.erase(it);
            } else {
                ++it;
            }
        }
        m_wake.wait_for(lk, idle ? kIdleSweepPeriod : kSweepPeriod, [this] { return !m_running; });
    }
}
