// The pending-reply table: ids, completion, the -9 sweep, delivery on the
// receiver's thread, receivers that die first, stop and restart, and many
// threads registering and completing at once. Waits end on the callbacks;
// proving that something did not happen uses a later "sentinel" request,
// whose time-out comes after the one that must stay silent.
#include "device/command/AsynCallbackTaskManager.h"

#include "support/TestSupport.h"

#include <QTest>
#include <QThread>

#include <obs-data.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Call {
    int result = 0;
    QThread* thread = nullptr;
    std::int64_t at = 0;
    QByteArray text;
};

// Records every callback of one request id.
struct Recorder {
    std::mutex mu;
    std::map<int, std::vector<Call>> calls;

    UsrCallback For(int tag)
    {
        return [this, tag](obs_data_t* data, int result) {
            Call c{result, QThread::currentThread(), UsrFuncArg::SteadyNowMs(),
                   data ? QByteArray(obs_data_get_string(data, "text")) : QByteArray()};
            std::lock_guard g(mu);
            calls[tag].push_back(c);
            return true;
        };
    }
    int Count(int tag)
    {
        std::lock_guard g(mu);
        return int(calls[tag].size());
    }
    Call First(int tag)
    {
        std::lock_guard g(mu);
        return calls[tag].empty() ? Call{} : calls[tag].front();
    }
};

}  // namespace

class ReplyTableTest : public QObject {
    Q_OBJECT

private slots:
    void idsCountUpAndNeverRepeat()
    {
        AsynCallbackTaskManager table;
        QCOMPARE(table.addTask(UsrFuncArg()), 1);
        QCOMPARE(table.addTask(UsrFuncArg()), 2);
        QCOMPARE(table.addTask(UsrFuncArg(), 50), 50);  // an explicit key still advances the counter
        QCOMPARE(table.addTask(UsrFuncArg()), 4);
        QCOMPARE(table.PendingCount(), 4);
        table.stop();
        QCOMPARE(table.PendingCount(), 0);
        QCOMPARE(table.addTask(UsrFuncArg()), 5);
    }

    // Completion delivers the real result with the payload, once, on the
    // receiver's thread; a second completion and a late time-out find nothing.
    // (The sweep starts after the completions: it would otherwise end the
    // request at its deadline first on a busy machine.)
    void completionRunsOnceOnReceiverThread()
    {
        Recorder rec;
        QObject receiver;
        AsynCallbackTaskManager table;
        obs_data_t* payload = obs_data_create();
        obs_data_set_string(payload, "text", "hello");
        const int id = table.addTask(UsrFuncArg(rec.For(1), payload, &receiver, 150));
        obs_data_release(payload);                                       // the task holds its own reference
        table.addTask(UsrFuncArg(rec.For(2), nullptr, &receiver, 400));  // sentinel
        std::thread([&] { table.complete(id, 7); }).join();
        table.complete(id, 8);
        table.StartCheck();
        QVERIFY(testsupport::WaitFor([&] { return rec.Count(1) == 1; }));
        QCOMPARE(rec.First(1).result, 7);
        QCOMPARE(rec.First(1).thread, QThread::currentThread());
        QCOMPARE(rec.First(1).text, QByteArray("hello"));
        QVERIFY(testsupport::WaitFor([&] { return rec.Count(2) == 1; }));
        QCOMPARE(rec.First(2).result, kReplyTimedOut);
        QCOMPARE(rec.Count(1), 1);
    }

    // An unanswered request: -9 once, not before its deadline, and at its
    // own deadline rather than at some later pass: a request due long after
    // it is still pending then.
    void unansweredTimesOut()
    {
        Recorder rec;
        QObject receiver;
        AsynCallbackTaskManager table;
        table.StartCheck();
        const std::int64_t registered = UsrFuncArg::SteadyNowMs();
        const int id = table.addTask(UsrFuncArg(rec.For(1), nullptr, &receiver, 300));
        const int later = table.addTask(UsrFuncArg(rec.For(2), nullptr, &receiver, 2 * testsupport::kPatience.count()));
        QVERIFY(testsupport::WaitFor([&] { return rec.Count(1) == 1; }));
        const Call c = rec.First(1);
        QCOMPARE(c.result, kReplyTimedOut);
        QCOMPARE(c.thread, QThread::currentThread());
        QVERIFY2(c.at - registered >= 300, qPrintable(QString::number(c.at - registered)));
        QCOMPARE(rec.Count(2), 0);
        QCOMPARE(table.PendingCount(), 1);
        table.complete(id, 0);  // a reply after the time-out finds nothing
        QCOMPARE(table.PendingCount(), 1);
        QCOMPARE(rec.Count(1), 1);
        table.complete(later, 0);
        QCOMPARE(table.PendingCount(), 0);
    }

    // A request that went out after it was registered (held up behind other
    // commands on a busy machine) is waited for its whole time-out from
    // when it went out; sent() of an unknown id is ignored.
    void timeOutCountsFromTheSend()
    {
        Recorder rec;
        QObject receiver;
        AsynCallbackTaskManager table;
        UsrFuncArg request(rec.For(1), nullptr, &receiver, 300);
        request.deadline -= 250;  // registered 250 ms before it went out
        const int id = table.addTask(std::move(request));
        const std::int64_t sentAt = UsrFuncArg::SteadyNowMs();
        table.sent(id);
        table.sent(id + 1000);
        table.StartCheck();
        QVERIFY(testsupport::WaitFor([&] { return rec.Count(1) == 1; }));
        QCOMPARE(rec.First(1).result, kReplyTimedOut);
        QVERIFY2(rec.First(1).at - sentAt >= 300, qPrintable(QString::number(rec.First(1).at - sentAt)));
        QCOMPARE(table.PendingCount(), 0);
    }

    // Requests registered before the sweep starts wait; one already past its
    // deadline expires on the first pass.
    void registeredBeforeStart()
    {
        Recorder rec;
        QObject receiver;
        AsynCallbackTaskManager table;
        table.addTask(UsrFuncArg(rec.For(1), nullptr, &receiver, -10));
        QVERIFY(!table.SweepRunning());
        QCOMPARE(table.PendingCount(), 1);
        table.StartCheck();
        table.StartCheck();  // once
        QVERIFY(testsupport::WaitFor([&] { return rec.Count(1) == 1; }));
        QCOMPARE(rec.First(1).result, kReplyTimedOut);
    }

    // A receiver destroyed first gets nothing, by completion or by time-out.
    void deadReceiverGetsNothing()
    {
        Recorder rec;
        QObject keeper;
        AsynCallbackTaskManager table;
        table.StartCheck();
        auto* goner = new QObject;
        const int completed = table.addTask(UsrFuncArg(rec.For(1), nullptr, goner, 5000));
        table.addTask(UsrFuncArg(rec.For(2), nullptr, goner, 100));
        table.addTask(UsrFuncArg(rec.For(3), nullptr, &keeper, 250));  // sentinel
        delete goner;
        table.complete(completed, 0);
        QVERIFY(testsupport::WaitFor([&] { return rec.Count(3) == 1; }));
        QCoreApplication::processEvents();
        QCOMPARE(rec.Count(1), 0);
        QCOMPARE(rec.Count(2), 0);
        QCOMPARE(table.PendingCount(), 0);
    }

    // A receiver that dies after the call was posted but before it ran.
    void receiverDiesWhilePosted()
    {
        Recorder rec;
        AsynCallbackTaskManager table;
        auto* goner = new QObject;
        const int id = table.addTask(UsrFuncArg(rec.For(1), nullptr, goner, 5000));
        table.complete(id, 0);  // posted, not yet run: no event loop turn so far
        delete goner;
        QObject keeper;
        const int sentinel = table.addTask(UsrFuncArg(rec.For(2), nullptr, &keeper, 5000));
        table.complete(sentinel, 0);
        QVERIFY(testsupport::WaitFor([&] { return rec.Count(2) == 1; }));
        QCOMPARE(rec.Count(1), 0);
    }

    // A receiver on a worker thread gets its callback there.
    void receiverOnAnotherThread()
    {
        Recorder rec;
        QThread worker;
        worker.start();
        auto* receiver = new QObject;
        receiver->moveToThread(&worker);
        AsynCallbackTaskManager table;
        table.StartCheck();
        const int done = table.addTask(UsrFuncArg(rec.For(1), nullptr, receiver, 5000));
        table.addTask(UsrFuncArg(rec.For(2), nullptr, receiver, 100));
        table.complete(done, 3);
        QVERIFY(testsupport::WaitFor([&] { return rec.Count(1) == 1 && rec.Count(2) == 1; }));
        QCOMPARE(rec.First(1).thread, &worker);
        QCOMPARE(rec.First(1).result, 3);
        QCOMPARE(rec.First(2).thread, &worker);
        QCOMPARE(rec.First(2).result, kReplyTimedOut);
        QMetaObject::invokeMethod(
            receiver, [receiver] { delete receiver; }, Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait();
    }

    // stop drops pending requests without callbacks; a new StartCheck sweeps
    // new requests again, with ids that go on counting.
    void stopDropsAndRestartSweeps()
    {
        Recorder rec;
        QObject receiver;
        AsynCallbackTaskManager table;
        table.StartCheck();
        table.addTask(UsrFuncArg(rec.For(1), nullptr, &receiver, 100));
        table.addTask(UsrFuncArg(rec.For(2), nullptr, &receiver, 5000));
        table.stop();
        QVERIFY(!table.SweepRunning());
        QCOMPARE(table.PendingCount(), 0);
        table.StartCheck();
        QCOMPARE(table.addTask(UsrFuncArg(rec.For(3), nullptr, &receiver, 150)), 3);
        QVERIFY(testsupport::WaitFor([&] { return rec.Count(3) == 1; }));
        QCOMPARE(rec.First(3).result, kReplyTimedOut);
        QCOMPARE(rec.Count(1), 0);
        QCOMPARE(rec.Count(2), 0);
    }

    // Four threads register 250 requests each and complete them from other
    // threads, while the sweep times out the ones left: every request is
    // called back exactly once.
    void manyThreadsEachCallbackOnce()
    {
        Recorder rec;
        QObject receiver;
        AsynCallbackTaskManager table;
        table.StartCheck();
        constexpr int kThreads = 4, kPerThread = 250;
        std::vector<std::vector<int>> ids(kThreads);
        std::vector<std::thread> registering;
        for (int t = 0; t < kThreads; ++t)
            registering.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    const int tag = t * kPerThread + i;
                    // Every fifth is left for the sweep.
                    ids[std::size_t(t)].push_back(table.addTask(UsrFuncArg(
                        rec.For(tag), nullptr, &receiver, tag % 5 == 0 ? 50 : 2 * testsupport::kPatience.count())));
                }
            });
        for (auto& th : registering)
            th.join();
        std::vector<std::thread> completing;
        for (int t = 0; t < kThreads; ++t)
            completing.emplace_back([&, t] {
                const auto& mine = ids[std::size_t((t + 1) % kThreads)];
                for (std::size_t i = 0; i < mine.size(); ++i)
                    if (i % 5 != 0) {
                        table.complete(mine[i], 1);
                        table.complete(mine[i], 2);  // a duplicate reply
                    }
            });
        for (auto& th : completing)
            th.join();
        QVERIFY(testsupport::WaitFor([&] {
            std::lock_guard g(rec.mu);
            return rec.calls.size() == std::size_t(kThreads * kPerThread);
        }));
        std::set<int> distinct;
        for (auto& v : ids)
            distinct.insert(v.begin(), v.end());
        QCOMPARE(int(distinct.size()), kThreads * kPerThread);
        std::lock_guard g(rec.mu);
        for (auto& [tag, calls] : rec.calls) {
            QCOMPARE(int(calls.size()), 1);
            QCOMPARE(calls[0].result, tag % 5 == 0 ? kReplyTimedOut : 1);
            QCOMPARE(calls[0].thread, QThread::currentThread());
        }
    }
};

QTEST_GUILESS_MAIN(ReplyTableTest)
#include "test_device_replytable.moc"
