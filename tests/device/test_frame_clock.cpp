// The recording's picture clock against cameras whose media headers tell
// their timing well or badly, and deliveries that stall and burst: the
// stamps keep the camera's rate (15 pictures a second: 6000 ticks apart).
#include "device/recording/FrameClock.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

constexpr double kPeriod = 1.0 / 15;                       // seconds
constexpr double kTicks = double(FrameClock::kRate) / 15;  // 6000
constexpr std::uint32_t kEpoch = 1'700'000'000;            // the camera's clock at picture 0

// One picture as the recorder's thread sees it.
struct Picture {
    std::uint32_t counter, seconds;
    std::int64_t arrivedMs;
};

// Picture n of a steady 15 fps camera, taken at n/15 s, delivered in bursts:
// held back up to 300 ms, the holds changing every few pictures.
Picture Steady(int n)
{
    const double taken = n * kPeriod;
    const double hold = 0.3 * double((n * 7919) % 5) / 4.0;
    return {std::uint32_t(1000 + n), kEpoch + std::uint32_t(std::floor(taken)),
            std::int64_t(std::llround((taken + hold) * 1000))};
}

// Feeds pictures as the writer does: observes each, holds them while the
// rate is unknown, stamps them in order once it is. The stamps' steps.
std::vector<double> Steps(int count, const std::function<Picture(int)>& picture, bool settleAtEnd = false)
{
    FrameClock clock;
    std::vector<Picture> held;
    std::vector<std::int64_t> stamps;
    auto flush = [&] {
        for (const Picture& p : held)
            stamps.push_back(clock.Next(p.counter));
        held.clear();
    };
    for (int n = 0; n < count; ++n) {
        const Picture p = picture(n);
        clock.Observe(p.counter, p.seconds, p.arrivedMs);
        held.push_back(p);
        if (clock.Known())
            flush();
    }
    if (settleAtEnd)
        clock.Settle();
    flush();
    std::vector<double> steps;
    for (size_t i = 1; i < stamps.size(); ++i)
        steps.push_back(double(stamps[i] - stamps[i - 1]));
    return steps;
}

// Every step within a fifth of `frames` camera periods.
QString Off(const std::vector<double>& steps, double frames = 1)
{
    for (size_t i = 0; i < steps.size(); ++i)
        if (std::abs(steps[i] - frames * kTicks) > 0.2 * frames * kTicks)
            return QString("step %1 of %2 is %3 ticks").arg(i + 1).arg(steps.size()).arg(steps[i]);
    return steps.empty() ? QString("no steps") : QString();
}

}  // namespace

class FrameClockTest : public QObject {
    Q_OBJECT

private slots:
    // Headers that tell the timing, and headers that do not: the camera's
    // rate either way, through delivery bursts.
    void keepsTheCameraRate_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("counter and clock") << 0;
        QTest::newRow("clock stands still") << 1;
        QTest::newRow("counter stands still") << 2;
        QTest::newRow("clock set back an hour") << 3;
        QTest::newRow("counter wraps") << 4;
    }
    void keepsTheCameraRate()
    {
        QFETCH(int, kind);
        const std::vector<double> steps = Steps(600, [kind](int n) {
            Picture p = Steady(n);
            if (kind == 1)
                p.seconds = 0;
            else if (kind == 2)
                p.counter = 0;
            else if (kind == 3 && n >= 300)
                p.seconds -= 3600;
            else if (kind == 4)
                p.counter = std::uint32_t(0xFFFFFF00u + std::uint32_t(n));
            return p;
        });
        QCOMPARE(steps.size(), size_t(599));
        const QString off = Off(steps);
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }

    // Pictures the camera counted but that never came (a full queue): the
    // next one is stamped their time later.
    void lostPicturesKeepTheirTime()
    {
        const std::vector<double> steps = Steps(200, [](int n) {
            const int k = n < 100 ? n : n + 5;
            return Steady(k);
        });
        QVERIFY2(Off({steps[99]}, 6).isEmpty(), qPrintable(Off({steps[99]}, 6)));
        std::vector<double> rest = steps;
        rest.erase(rest.begin() + 99);
        QVERIFY2(Off(rest).isEmpty(), qPrintable(Off(rest)));
    }

    // A recording that ends before the rate is known: the arrivals' mean
    // spacing (here steady), not nothing.
    void aShortRecordingSettles()
    {
        const std::vector<double> steps = Steps(
            10,
            [](int n) {
                return Picture{std::uint32_t(n), 0, std::int64_t(std::llround(n * kPeriod * 1000))};
            },
            true);
        QCOMPARE(steps.size(), size_t(9));
        QVERIFY2(Off(steps).isEmpty(), qPrintable(Off(steps)));
    }
};

QTEST_APPLESS_MAIN(FrameClockTest)
#include "test_frame_clock.moc"
