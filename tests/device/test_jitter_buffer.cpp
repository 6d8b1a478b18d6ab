// The speaker's jitter buffer against deliveries of a camera at 8 kHz in
// blocks of 320 samples (40 ms), pulled by a speaker that takes 320 samples
// a tick: steady, late once, late again and again, in a burst, and far
// ahead. What comes out is judged as a listener would: silence (how long,
// how often), sound lost, and how far the sound lags what arrived.
#include "device/sound/JitterBuffer.h"

#include <QTest>

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t kBlock = 320;  // 40 ms
constexpr std::size_t kRate = 8000;

JitterBuffer::Limits Limits()
{
    JitterBuffer::Limits l;
    l.start = 480;         // 60 ms
    l.step = 160;          // 20 ms
    l.maxTarget = 3200;    // 400 ms
    l.maxDepth = 5600;     // 700 ms
    l.window = 2 * kRate;  // 2 s
    return l;
}

// A delivery plan: how many blocks arrive at each tick of the speaker.
struct Run {
    std::vector<std::int16_t> out;
    std::size_t pushed = 0, dropped = 0, maxDepth = 0;
    std::vector<std::size_t> depthAfter;  // queued after each tick
};

Run Play(JitterBuffer& buffer, const std::vector<int>& blocksAtTick)
{
    Run run;
    std::vector<std::int16_t> block(kBlock, 1000);
    std::vector<std::int16_t> out(kBlock);
    for (int blocks : blocksAtTick) {
        for (int b = 0; b < blocks; ++b) {
            run.dropped += buffer.Push(block.data(), block.size());
            run.pushed += block.size();
        }
        run.maxDepth = std::max(run.maxDepth, buffer.Depth());
        buffer.Pull(out.data(), out.size());
        run.out.insert(run.out.end(), out.begin(), out.end());
        run.depthAfter.push_back(buffer.Depth());
    }
    return run;
}

// Runs of silence after the first sound: their lengths.
std::vector<std::size_t> Silences(const std::vector<std::int16_t>& out)
{
    std::vector<std::size_t> runs;
    std::size_t run = 0;
    bool sound = false;
    for (std::int16_t x : out) {
        if (x != 0) {
            if (sound && run > 0)
                runs.push_back(run);
            run = 0;
            sound = true;
        } else {
            ++run;
        }
    }
    return runs;
}

std::size_t Sound(const std::vector<std::int16_t>& out)
{
    return std::size_t(std::count_if(out.begin(), out.end(), [](std::int16_t x) { return x != 0; }));
}

// Seconds of one block a tick, with `late` ticks of nothing every `every`
// ticks (from the 50th on), the withheld blocks all at once after them.
std::vector<int> Deliveries(int ticks, int every = 0, int late = 0)
{
    std::vector<int> plan(std::size_t(ticks), 1);
    for (int t = 50; every > 0 && t + late < ticks; t += every) {
        for (int i = 0; i < late; ++i)
            plan[std::size_t(t + i)] = 0;
        plan[std::size_t(t + late)] += late;
    }
    return plan;
}

}  // namespace

class JitterBufferTest : public QObject {
    Q_OBJECT

private slots:
    // Steady deliveries: no silence once playing, nothing lost, and the lag
    // stays at the starting cushion.
    void steadyDeliveriesPlayWhole()
    {
        JitterBuffer buffer(Limits());
        const Run run = Play(buffer, Deliveries(750));  // 30 s
        QVERIFY(Silences(run.out).empty());
        QCOMPARE(run.dropped, std::size_t(0));
        // (What the start queued beyond the cushion is played down once.)
        QVERIFY(buffer.Trimmed() <= long(kBlock));
        QCOMPARE(Sound(run.out) + buffer.Depth() + std::size_t(buffer.Trimmed()), run.pushed);
        QVERIFY(buffer.Depth() <= Limits().start);
        QCOMPARE(buffer.RunDrys(), 0);
    }

    // Lateness of the camera's frames: the first time the speaker goes
    // silent for no longer than the sound was late (no waiting to refill on
    // top), and later lateness of the same size is ridden out by the cushion
    // the first one left; no sound is lost either way.
    void latenessIsRiddenOut_data()
    {
        QTest::addColumn<int>("late");   // ticks of 40 ms
        QTest::addColumn<int>("every");  // ticks between two
        QTest::newRow("160 ms every 2 s") << 4 << 50;
        QTest::newRow("160 ms every 5 s") << 4 << 125;
        QTest::newRow("360 ms every 4 s") << 9 << 100;
        QTest::newRow("80 ms every 400 ms") << 2 << 10;
    }
    void latenessIsRiddenOut()
    {
        QFETCH(int, late);
        QFETCH(int, every);
        JitterBuffer buffer(Limits());
        const Run run = Play(buffer, Deliveries(1500, every, late));  // 60 s
        const std::vector<std::size_t> gaps = Silences(run.out);
        QVERIFY2(!gaps.empty(), "the first lateness is heard");
        const std::size_t lateSamples = std::size_t(late) * kBlock;
        QVERIFY2(gaps.front() <= lateSamples, qPrintable(QString("%1 samples of silence").arg(gaps.front())));
        std::size_t later = 0;
        for (std::size_t i = 1; i < gaps.size(); ++i)
            later += gaps[i];
        QVERIFY2(later <= kBlock, qPrintable(QString("%1 later silences, %2 samples").arg(gaps.size() - 1).arg(later)));
        QCOMPARE(run.dropped, std::size_t(0));
        QCOMPARE(Sound(run.out) + buffer.Depth() + std::size_t(buffer.Trimmed()), run.pushed);
    }

    // A burst far ahead of the speaker (a stalled network giving back
    // everything at once): played a little faster until the lag is back to
    // the cushion, with no silence and no jump.
    void aBurstAheadIsPlayedDown()
    {
        JitterBuffer buffer(Limits());
        std::vector<int> plan(1000, 1);
        plan[100] += 12;  // 480 ms ahead
        const Run run = Play(buffer, plan);
        QVERIFY(Silences(run.out).empty());
        QCOMPARE(run.dropped, std::size_t(0));
        QVERIFY2(run.depthAfter.back() <= Limits().start + kBlock,
                 qPrintable(QString("%1 samples still queued").arg(run.depthAfter.back())));
        // Faster, not cut: never more than a sample in kTrimShare of a tick.
        QVERIFY(buffer.Trimmed() >= 12 * long(kBlock) - long(Limits().start) - long(kBlock));
        for (std::size_t t = 101; t < run.depthAfter.size(); ++t)
            QVERIFY(run.depthAfter[t] + kBlock / JitterBuffer::kTrimShare >= run.depthAfter[t - 1]);
    }

    // Far more than the most that may lag: the oldest goes at once.
    void theLagIsBounded()
    {
        JitterBuffer buffer(Limits());
        std::vector<int> plan(200, 1);
        plan[50] += 40;  // 1.6 s at once
        const Run run = Play(buffer, plan);
        QVERIFY(run.maxDepth <= Limits().maxDepth);
        QVERIFY(run.dropped >= 40 * kBlock - Limits().maxDepth);
        QCOMPARE(buffer.Reset(), run.depthAfter.back());
        QCOMPARE(buffer.Depth(), std::size_t(0));
    }
};

QTEST_APPLESS_MAIN(JitterBufferTest)
#include "test_jitter_buffer.moc"
