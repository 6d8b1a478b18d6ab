// The account object as camera workers find it, driven by std::threads only so
// that the test also runs under ThreadSanitizer: instanceIfAny() read while
// the GUI thread makes and destroys the account. No request is sent (no Qt
// thread starts). The account fields themselves are QStrings, whose shared
// data is released inside the (uninstrumented) Qt library: copies handed
// between threads show up as false races there, so they are checked under
// AddressSanitizer only (test_userinfo).
#include "app/UserInfo.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int kReaders = 3;

// Readers that run fn until stopped; each keeps what it saw.
template <typename Seen> struct Readers {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::vector<Seen> seen = std::vector<Seen>(kReaders);

    template <typename Fn> void Start(Fn fn)
    {
        for (int i = 0; i < kReaders; ++i)
            threads.emplace_back([this, fn, i] {
                while (!stop.load(std::memory_order_relaxed))
                    fn(seen[size_t(i)]);
            });
    }
    void Join()
    {
        stop = true;
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }
    ~Readers() { Join(); }
};

// Spins (yielding) until cond holds or a second has passed.
template <typename Cond> bool SpinUntil(Cond cond)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

class TestUserInfoThreads : public QObject {
    Q_OBJECT

private slots:
    // Workers look the account up while it comes and goes: each sees either
    // no account or one that was made, never anything else.
    void instanceIsReadWhileMadeAndDestroyed()
    {
        QVERIFY(!UserInfo::instanceIfAny());
        std::atomic<long> liveReads{0};
        std::atomic<long> nullReads{0};
        Readers<std::set<UserInfo*>> readers;
        readers.Start([&](std::set<UserInfo*>& seen) {
            if (UserInfo* user = UserInfo::instanceIfAny()) {
                seen.insert(user);
                liveReads.fetch_add(1, std::memory_order_relaxed);
            } else {
                nullReads.fetch_add(1, std::memory_order_relaxed);
            }
        });
        // Waits until some reader has seen the state just made.
        const auto readersSaw = [](const std::atomic<long>& reads) {
            const long before = reads.load(std::memory_order_relaxed);
            return SpinUntil([&] { return reads.load(std::memory_order_relaxed) > before; });
        };

        std::set<UserInfo*> made;
        int sawLive = 0;
        int sawGone = 0;
        for (int cycle = 0; cycle < 100; ++cycle) {
            UserInfo* user = UserInfo::instance();
            made.insert(user);
            QCOMPARE(UserInfo::instanceIfAny(), user);
            QCOMPARE(UserInfo::instance(), user);  // no second account while one exists
            sawLive += readersSaw(liveReads);
            delete user;
            QVERIFY(!UserInfo::instanceIfAny());
            sawGone += readersSaw(nullReads);
        }
        readers.Join();

        for (const std::set<UserInfo*>& seen : readers.seen)
            for (UserInfo* user : seen)
                QVERIFY(made.count(user) == 1);
        QVERIFY2(sawLive > 0 && sawGone > 0, "the readers never ran alongside");
    }
};

QTEST_GUILESS_MAIN(TestUserInfoThreads)
#include "test_userinfo_threads.moc"
