// Session handle allocation: unique while held, reused after release, the
// counter wraps after 800, and the 801st concurrent session is refused.
#include "p2p/engine/HlRegistry.h"
#include "p2p/engine/HlResult.h"

#include <QTest>

#include <algorithm>
#include <deque>
#include <random>

using namespace hl;

class HlRegistryTest : public QObject {
    Q_OBJECT
private slots:
    void countsFromOneAndWraps()
    {
        std::vector<int> used;
        int next = 1;
        QCOMPARE(AllocateHandle(used, next), 1);
        QCOMPARE(AllocateHandle(used, next), 2);
        next = 800;
        QCOMPARE(AllocateHandle(used, next), 800);
        QCOMPARE(next, 1);
        QCOMPARE(AllocateHandle(used, next), 1);  // free again: reused after the wrap
    }

    void fullAtEightHundred()
    {
        std::vector<int> used;
        int next = 1;
        for (int i = 0; i < kMaxSessionHandles; ++i) {
            int h = AllocateHandle(used, next);
            QVERIFY(h >= 1 && h <= kMaxSessionHandles);
            used.push_back(h);
        }
        std::sort(used.begin(), used.end());
        QVERIFY(std::adjacent_find(used.begin(), used.end()) == used.end());
        QCOMPARE(AllocateHandle(used, next), int(kHlMaxSession));
        used.erase(used.begin() + 400);  // handle 401 comes free
        QCOMPARE(AllocateHandle(used, next), 401);
    }

    // Three long-lived sessions hold their handles while thousands of short
    // ones come and go (with a few in teardown at any time, in any order):
    // no handle is ever held twice.
    void longLivedHandlesAreNeverReissued()
    {
        std::mt19937 rng(3);
        int next = 1;
        std::vector<int> live;
        for (int i = 0; i < 3; ++i)
            live.push_back(AllocateHandle(live, next));
        const std::vector<int> longLived = live;
        std::deque<int> shortLived;
        for (int cycle = 0; cycle < 5000; ++cycle) {
            std::vector<int> inUse = live;
            inUse.insert(inUse.end(), shortLived.begin(), shortLived.end());
            int h = AllocateHandle(inUse, next);
            QVERIFY(h >= 1);
            QVERIFY2(std::find(inUse.begin(), inUse.end(), h) == inUse.end(), qPrintable(QString::number(h)));
            shortLived.push_back(h);
            while (shortLived.size() > 1 + rng() % 40)
                shortLived.erase(shortLived.begin() + std::ptrdiff_t(rng() % shortLived.size()));
        }
        QCOMPARE(live, longLived);
    }
};

QTEST_GUILESS_MAIN(HlRegistryTest)
#include "test_p2p_registry.moc"
