// The cache player on its own, under real libobs (Xvfb, Mesa) with a real
// camera source of image-source: a complete H.264 cache file made from the
// moving test picture plays frame by frame at the frame interval and at
// double speed (on a clock the test moves), pauses within a frame and
// resumes, reports the end of the file again and again and goes on running,
// stops at once while a seek waits for a download, deletes a file with bad
// data, and saves snapshots.
#include "app/GlobalConfig.h"
#include "device/protocol/MediaFrame.h"
#include "playback/cache/CachePlayer.h"
#include "playback/cache/RecordCacheFile.h"
#include "playback/cache/RecordPlaySourceHost.h"

#include "support/LogCapture.h"
#include "support/MediaPattern.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"

#include <obs.hpp>
#include <util/config-file.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kW = 320, kH = 180, kFps = 15, kFrames = 45;
constexpr int kTolerance = 48;

QByteArray Stored(int type, std::uint32_t ts, std::uint32_t counter, const QByteArray& payload)
{
    QByteArray f(kMediaHeaderSize, '\0');
    MediaFrameHeader h;
    h.startCode = kMediaStartCode;
    h.type = std::int8_t(type);
    h.timestamp = ts;
    h.counter = counter;
    h.length = std::uint32_t(payload.size());
    WriteMediaFrameHeader(h, reinterpret_cast<std::uint8_t*>(f.data()));
    return f + payload;
}

bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= kTolerance && std::abs(a.green() - b.green()) <= kTolerance &&
           std::abs(a.blue() - b.blue()) <= kTolerance;
}

int ShownFrame(const QImage& image)
{
    if (image.size() != QSize(kW, kH))
        return -1;
    for (int n = 0; n < kFrames; ++n) {
        bool all = true;
        for (const auto& probe : pattern::Probes(n, kW, kH))
            all = all && Near(image.pixelColor(probe.point), probe.color);
        if (all)
            return n;
    }
    return -1;
}

class Host : public RecordPlaySourceHost {
public:
    Host() { Register(this); }
    ~Host() override { Unregister(this); }
    obs_source_t* takeRecordPlaySource(const QString&) override { return nullptr; }
    void releaseRecordPlaySource(obs_source_t*, const QString& frameKey) override
    {
        std::lock_guard g(mu);
        released << frameKey;
    }
    void placeRecordPlaySource(obs_source_t*) override { placed.fetch_add(1); }
    std::mutex mu;
    QStringList released;
    std::atomic<int> placed{0};
};

// A clock that moves only when the test moves it, and tells when the player
// sleeps and until when: the pace is read off the player's own wake-up
// times, whatever the machine's speed.
class ManualClock : public PlayerClock {
public:
    TimePoint Now() override
    {
        std::lock_guard g(m_mu);
        return m_now;
    }
    void SleepUntil(TimePoint until, const std::function<bool()>& keepSleeping) override
    {
        std::unique_lock g(m_mu);
        m_sleepingUntil = until;
        ++m_sleeps;
        while (m_now < until && keepSleeping())
            m_moved.wait_for(g, 5ms);
        m_sleepingUntil.reset();
    }
    // Where the player sleeps until, while it sleeps.
    std::optional<TimePoint> Sleeping()
    {
        std::lock_guard g(m_mu);
        return m_sleepingUntil;
    }
    int Sleeps()
    {
        std::lock_guard g(m_mu);
        return m_sleeps;
    }
    // Moves the clock to where the player sleeps until and waits until the
    // player sleeps again; where it sleeps until then (none when it did not).
    std::optional<TimePoint> Step()
    {
        const int sleeps = Sleeps();
        const std::optional<TimePoint> until = Sleeping();
        if (!until)
            return {};
        {
            std::lock_guard g(m_mu);
            m_now = std::max(m_now, *until);
        }
        m_moved.notify_all();
        if (!WaitFor([&] { return Sleeps() > sleeps && Sleeping(); }))
            return {};
        return Sleeping();
    }

private:
    std::mutex m_mu;
    std::condition_variable m_moved;
    TimePoint m_now{};
    std::optional<TimePoint> m_sleepingUntil;
    int m_sleeps = 0;
};

// A stall limit beyond any wait of the test: a seek that nothing cuts short
// never comes back.
constexpr auto kForever = std::chrono::hours(24);

}  // namespace

class CachePlayerTest : public QObject {
    Q_OBJECT

    ObsFixture m_obs;
    std::unique_ptr<Host> m_host;
    obs_source_t* m_source = nullptr;
    QByteArray m_recording;  // kFrames frames, a key frame each second
    config_t* m_config = nullptr;

    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = TestRoot() + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }

    // n frames, each one shown when the clock reaches the time the player
    // slept until, and the next one due one step later; empty when so.
    static QString Paced(CachePlayer& player, ManualClock& clock, std::chrono::microseconds step, int n)
    {
        for (int i = 0; i < n; ++i) {
            const long long shown = player.FramesShown();
            const std::optional<PlayerClock::TimePoint> at = clock.Sleeping();
            const std::optional<PlayerClock::TimePoint> next = clock.Step();
            if (!at || !next)
                return QString("frame %1: the player does not sleep").arg(i);
            if (player.FramesShown() != shown + 1)
                return QString("frame %1: %2 frames shown in a step").arg(i).arg(player.FramesShown() - shown);
            const auto slept = std::chrono::duration_cast<std::chrono::microseconds>(*next - *at);
            if (slept != step)
                return QString("frame %1: the next one due after %2 us").arg(i).arg(slept.count());
        }
        return {};
    }

    // A download that has brought second 0 only, and the player started on
    // it at second 2. Returns where second 1 begins in the recording.
    qsizetype PlaySecondTwoOfSecondZero(RecordCacheFile& file, CachePlayer& player)
    {
        qsizetype secondOne = 0;  // the offset of frame 15
        for (int n = 0; n < kFps; ++n)
            secondOne = m_recording.indexOf(QByteArray::fromHex("55aa15a8"), secondOne + 4);
        file.AppendFrame(m_recording.constData(), int(secondOne), true);
        player.SetSeekSecond(2);  // not downloaded yet
        player.StartPlay(m_source, 66, CachePlayer::kVideo);
        return secondOne;
    }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(kW, kH, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        m_host = std::make_unique<Host>();
        OBSDataAutoRelease settings = obs_data_create();
        m_source = obs_source_create("ppcs_source", "default_rppcs.0", settings, nullptr);
        QVERIFY(m_source);
        PatternEncoder encoder(27, kW, kH, kFps, kFps);
        QVERIFY2(encoder.IsOpen(), qPrintable(encoder.Error()));
        for (int n = 0; n < kFrames; ++n) {
            const auto packet = encoder.Encode(n % kFps == 0);
            m_recording += Stored(packet.key ? 0 : 1, std::uint32_t(n / kFps), std::uint32_t(n), packet.data);
        }
        config_open(&m_config, (TestRoot() + "/global.ini").toUtf8().constData(), CONFIG_OPEN_ALWAYS);
        cfg::SetForTesting(m_config);
        cfg::SetReplaySnapshot((TestRoot() + "/snapshots").toStdString());
    }

    void cleanupTestCase()
    {
        cfg::SetForTesting(nullptr);
        config_close(m_config);
        obs_source_release(m_source);
        m_host.reset();
        m_obs.Stop();
    }

    void codecIds()
    {
        LogCapture log;
        QCOMPARE(FrameTypeToCodecId(0), 27);
        QCOMPARE(FrameTypeToCodecId(1), 27);
        QCOMPARE(FrameTypeToCodecId(16), 173);
        QCOMPARE(FrameTypeToCodecId(17), 173);
        QCOMPARE(FrameTypeToCodecId(3), 7);
        QVERIFY(!log.Contains("Unknow decoder type"));
        QCOMPARE(FrameTypeToCodecId(2), 0);
        QVERIFY(log.Contains("Unknow decoder type:AV_CODEC_ID_NONE"));
    }

    // 15 frames a second plays 66 ms a frame, 33 at double speed; the
    // picture is the recording's; pause holds within a frame. The player's
    // clock moves only when the test moves it.
    void pacesPausesAndShowsTheFrames()
    {
        RecordCacheFile file(Write("r#00", m_recording).toUtf8().constData(), "rb");
        CachePlayer player(&file, 0, nullptr);
        ManualClock clock;
        player.SetClock(&clock);
        player.StartPlay(m_source, 1000 / kFps, CachePlayer::kVideo);
        QVERIFY(player.isRunning());
        QVERIFY(WaitFor([&] { return clock.Sleeping().has_value(); }));
        QCOMPARE(player.FramesShown(), 1LL);
        // The picture shows frames of the recording, in order: held while
        // the player sleeps, so that a slow read-back misses none of it.
        int last = -1;
        for (int round = 0; round < 4; ++round) {
            QVERIFY(clock.Step() && clock.Step());
            int f = -1;
            QVERIFY(WaitFor([&] { return (f = ShownFrame(m_obs.Render(m_source, kW, kH))) > last; }));
            last = f;
        }
        QString why = Paced(player, clock, 66ms, 10);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        player.SetSpeed(0.5);
        QVERIFY(clock.Step());  // due at the old pace when the speed changed
        why = Paced(player, clock, 33ms, 10);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        player.SetSpeed(1.0);
        QVERIFY(clock.Step());

        // Paused while it sleeps: no frame more, however far the clock moves.
        player.SetPause(true);
        const long long paused = player.FramesShown();
        QVERIFY(!player.Holding());
        for (int i = 0; i < 5; ++i)
            QVERIFY(clock.Step());
        QVERIFY(player.Holding());
        QCOMPARE(player.FramesShown(), paused);
        QVERIFY(*clock.Sleeping() - clock.Now() == CachePlayer::kPausedStep);
        player.SetPause(false);
        QVERIFY(clock.Step());
        QCOMPARE(player.FramesShown(), paused + 1);
        QVERIFY(!player.Holding());
        // The picture's size was reported once, when it first changed.
        QCOMPARE(m_host->placed.load() >= 1, true);
        OBSDataAutoRelease settings = obs_source_get_settings(m_source);
        QCOMPARE(obs_data_get_int(settings, "width"), kW);
        QCOMPARE(obs_data_get_int(settings, "decode_id"), 27);
        player.StopPlay("disconnectFrame");
        QVERIFY(!player.isRunning());
        QCOMPARE(player.Source(), nullptr);
        std::lock_guard g(m_host->mu);
        QCOMPARE(m_host->released.last(), QString("disconnectFrame"));
    }

    // At the end: sigPlayEnd(true) again and again, 200 ms apart or more;
    // the player keeps running until it is stopped. The spacing is read off
    // the player's own clock: a slot timed by the wall clock would count a
    // moment the machine kept the player thread waiting.
    void reportsTheEndRepeatedly()
    {
        RecordCacheFile file(Write("end#00", m_recording).toUtf8().constData(), "rb");
        CachePlayer player(&file, 0, nullptr);
        ManualClock clock;
        player.SetClock(&clock);
        std::mutex mu;
        QList<PlayerClock::TimePoint> ends;
        bool allFull = true;
        connect(
            &player, &CachePlayer::sigPlayEnd, &player,
            [&](bool full) {
                const PlayerClock::TimePoint now = clock.Now();
                std::lock_guard g(mu);
                allFull = allFull && full;
                ends << now;
            },
            Qt::DirectConnection);
        const auto endCount = [&] {
            std::lock_guard g(mu);
            return ends.size();
        };
        player.SetSeekSecond(2);
        player.StartPlay(m_source, 1000 / kFps, CachePlayer::kVideo);
        QVERIFY(WaitFor([&] { return clock.Sleeping().has_value(); }));
        // The last second's frames, then the end: a few dozen steps at most.
        for (int steps = 0; endCount() < 4; ++steps) {
            QVERIFY2(steps < 200, qPrintable(QString("%1 ends after %2 steps").arg(endCount()).arg(steps)));
            QVERIFY(clock.Step());
        }
        QVERIFY(player.isRunning());
        QVERIFY(player.Ended());
        player.StopPlay(QString());
        std::lock_guard g(mu);
        QVERIFY(allFull);
        // Looked for a frame later each time: reported at the first look
        // 200 ms or more after the report before.
        const auto frame = std::chrono::microseconds(1000000 / kFps);
        for (int i = 1; i < ends.size(); ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(ends[i] - ends[i - 1]);
            QVERIFY2(gap >= CachePlayer::kEndReportPeriod && gap < CachePlayer::kEndReportPeriod + frame,
                     qPrintable(QString("%1 us between end %2 and %3").arg(gap.count()).arg(i - 1).arg(i)));
        }
    }

    // A stop while a seek waits for the download returns at once: the
    // seek would wait for ever by itself.
    void stopsWhileASeekWaits()
    {
        const QString path = TestRoot() + "/wait#00.cache";
        RecordCacheFile file(path.toUtf8().constData(), "wb+");
        file.SetSeekStallLimit(kForever);
        const qsizetype firstFrame = m_recording.indexOf(QByteArray::fromHex("55aa15a8"), 4);
        file.AppendFrame(m_recording.constData(), int(firstFrame), true);
        CachePlayer player(&file, 0, nullptr);
        player.SetSeekSecond(2);  // not downloaded yet
        player.StartPlay(m_source, 66, CachePlayer::kVideo);
        QVERIFY(WaitFor([&] { return file.SeekWaiting(); }));
        QVERIFY(player.isRunning());
        // The stop on a thread of its own: one that hangs fails the test
        // (closing the file then ends the seek, and with it the stop).
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            player.StopPlay("loaddingFrame");
            stopped.store(true);
        });
        const bool returned = WaitFor([&] { return stopped.load(); });
        if (!returned)
            file.Finish(false, false);
        stopper.join();
        QVERIFY2(returned, "the stop waited for the seek");
        QVERIFY(!player.isRunning());
    }

    // A seek waiting for a second the download has not brought yet gives
    // way to a newer seek: the second asked for last shows, although the
    // older seek would wait for ever by itself.
    void aNewerSeekDoesNotWaitForTheOlder()
    {
        const QString path = TestRoot() + "/newer#00.cache";
        RecordCacheFile file(path.toUtf8().constData(), "wb+");
        file.SetSeekStallLimit(kForever);
        CachePlayer player(&file, 0, nullptr);
        PlaySecondTwoOfSecondZero(file, player);
        QVERIFY(WaitFor([&] { return file.SeekWaiting(); }));
        QCOMPARE(player.FramesShown(), 0LL);
        player.SetSeekSecond(0);
        QVERIFY(WaitFor([&] { return player.FramesShown() > 0; }));
        QVERIFY(WaitFor([&] {
            const int f = ShownFrame(m_obs.Render(m_source, kW, kH));
            return f >= 0 && f < kFps;
        }));
        player.StopPlay(QString());
    }

    // A download that pauses longer than the file's stall limit before the
    // second asked for came: the player keeps the loading picture and seeks
    // again, and once the rest comes the play begins at that second (never
    // at the recording's start, which was all there was).
    void aSeekWaitsOutAPausedDownload()
    {
        const QString path = TestRoot() + "/paused#00.cache";
        RecordCacheFile file(path.toUtf8().constData(), "wb+");
        file.SetSeekStallLimit(1ms);
        CachePlayer player(&file, 0, nullptr);
        const qsizetype secondOne = PlaySecondTwoOfSecondZero(file, player);
        // Seeks that gave up, and nothing shown meanwhile.
        QVERIFY(WaitFor([&] { return player.SeekRetries() >= 3 || player.FramesShown() > 0; }));
        QCOMPARE(player.FramesShown(), 0LL);
        file.AppendFrame(m_recording.constData() + secondOne, int(m_recording.size() - secondOne), true);
        // The play reads to the end of what came, and only second 2's
        // frames were handed over (the test picture's own marker repeats,
        // so the frame counts tell them apart, not the picture).
        QVERIFY(WaitFor([&] { return file.ReadPosition() == m_recording.size() && player.FramesShown() >= kFps; }));
        QCOMPARE(player.FramesShown(), (long long)kFps);
        QVERIFY(WaitFor([&] { return ShownFrame(m_obs.Render(m_source, kW, kH)) >= 0; }));
        player.StopPlay(QString());
    }

    // Bad data in a complete file: the file is deleted (so it is downloaded
    // again), the end is reported and the play ends.
    void badDataRemovesTheFile()
    {
        QByteArray bytes = m_recording;
        const qsizetype at = bytes.indexOf(QByteArray::fromHex("55aa15a8"), 4);
        bytes[at] = 0x11;  // the second frame's start code
        const QString path = Write("bad#00", bytes);
        RecordCacheFile file(path.toUtf8().constData(), "rb");
        CachePlayer player(&file, 0, nullptr);
        std::atomic<int> ends{0};
        connect(
            &player, &CachePlayer::sigPlayEnd, &player, [&](bool) { ends.fetch_add(1); }, Qt::DirectConnection);
        player.StartPlay(m_source, 10, CachePlayer::kVideo);
        QVERIFY(WaitFor([&] { return !player.isRunning(); }));
        QCOMPARE(ends.load(), 1);
        QVERIFY(!QFileInfo::exists(path));
        player.StopPlay(QString());
    }

    // Two snapshot requests before the next frame: only the second callback
    // is called, with 0 and the PNG that was written.
    void snapshots()
    {
        RecordCacheFile file(Write("20240301080000_100#00", m_recording).toUtf8().constData(), "rb");
        CachePlayer player(&file, 1, nullptr);
        player.SetPause(true);
        player.StartPlay(m_source, 66, CachePlayer::kVideo);
        std::mutex mu;
        QList<QPair<int, QString>> calls;
        player.RequestSnapshot([&](int code, QString) {
            std::lock_guard g(mu);
            calls << qMakePair(code + 1000, QString());
        });
        player.RequestSnapshot([&](int code, QString path) {
            std::lock_guard g(mu);
            calls << qMakePair(code, path);
        });
        player.SetPause(false);
        QVERIFY(WaitFor([&] {
            std::lock_guard g(mu);
            return !calls.isEmpty();
        }));
        std::this_thread::sleep_for(200ms);
        player.StopPlay(QString());
        std::lock_guard g(mu);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].first, 0);
        const QString png = calls[0].second;
        QVERIFY2(png.startsWith(TestRoot() + "/snapshots/20240301080000_100_s1_"), qPrintable(png));
        QVERIFY(png.endsWith(".png"));
        QImage image(png);
        QCOMPARE(image.size(), QSize(kW, kH));
        QVERIFY(ShownFrame(image) >= 0);
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    CachePlayerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cache_player.moc"
