// The slideshow of the image-source plug-in under real libobs with Debian's
// obs-transitions loaded as the program loads it: slides changing on time
// ("slide_changed" in libobs's own frame time), the media controls, the
// output size and the pictures read back.
#include "TestImages.h"
#include "support/LogCapture.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"

#include <obs.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <mutex>
#include <vector>

using namespace testsupport;
using namespace testimages;

namespace {

constexpr int kCanvasW = 320, kCanvasH = 180;
constexpr uint64_t kMs = 1000000;  // nanoseconds

struct Slide {
    int index;
    QString path;
    uint64_t frame_time;  // libobs's video frame time when it was signalled
};

// The slideshow's "slide_changed" signals, as they come.
class SlideLog {
public:
    explicit SlideLog(obs_source_t* source) : m_source(source)
    {
        signal_handler_connect(obs_source_get_signal_handler(source), "slide_changed", Changed, this);
    }
    ~SlideLog() { signal_handler_disconnect(obs_source_get_signal_handler(m_source), "slide_changed", Changed, this); }

    std::vector<Slide> Slides() const
    {
        std::lock_guard lock(m_mutex);
        return m_slides;
    }
    size_t Count() const { return Slides().size(); }
    int Last() const
    {
        const auto slides = Slides();
        return slides.empty() ? -1 : slides.back().index;
    }

private:
    static void Changed(void* data, calldata_t* cd)
    {
        auto* self = static_cast<SlideLog*>(data);
        std::lock_guard lock(self->m_mutex);
        self->m_slides.push_back(
            {int(calldata_int(cd, "index")), QString(calldata_string(cd, "path")), obs_get_video_frame_time()});
    }

    obs_source_t* m_source;
    mutable std::mutex m_mutex;
    std::vector<Slide> m_slides;
};

// libobs's ticks as they come: each one's frame time (the time the sources
// are ticked to) and, for a transition watched, whether it had ended, noted
// before the sources tick.
class TickLog {
public:
    struct Tick {
        uint64_t time;
        bool transitionOver;
    };
    explicit TickLog(obs_source_t* transition = nullptr) : m_transition(obs_source_get_ref(transition))
    {
        obs_add_tick_callback(Ticked, this);
    }
    ~TickLog()
    {
        obs_remove_tick_callback(Ticked, this);
        obs_source_release(m_transition);
    }

    std::vector<Tick> Ticks() const
    {
        std::lock_guard lock(m_mutex);
        return m_ticks;
    }
    size_t Count() const
    {
        std::lock_guard lock(m_mutex);
        return m_ticks.size();
    }

private:
    static void Ticked(void* data, float)
    {
        auto* self = static_cast<TickLog*>(data);
        const bool over = !self->m_transition || obs_transition_get_time(self->m_transition) >= 1.0f;
        std::lock_guard lock(self->m_mutex);
        self->m_ticks.push_back({obs_get_video_frame_time(), over});
    }

    obs_source_t* const m_transition;
    mutable std::mutex m_mutex;
    std::vector<Tick> m_ticks;
};

// The transition a slideshow shows its slides with (null until it has one).
obs_source_t* TransitionOf(obs_source_t* show)
{
    obs_source_t* found = nullptr;
    obs_source_enum_active_sources(
        show,
        [](obs_source_t*, obs_source_t* child, void* param) {
            if (obs_source_get_type(child) == OBS_SOURCE_TYPE_TRANSITION)
                *static_cast<obs_source_t**>(param) = child;
        },
        &found);
    return found;
}

// A media control, which libobs hands to the source in its next tick: returns
// once a tick has dealt with it. The tick that does either is under way
// without having reached the sources yet, or is the one after: once the
// second tick after the call has begun, that one has ended.
template <class Action> bool Act(const TickLog& ticks, Action action)
{
    action();
    const size_t after = ticks.Count();
    return WaitFor([&] { return ticks.Count() >= after + 2; });
}

// Makes a media control again, each time once a tick has dealt with the one
// before, until the slide has changed to the count'th (a running fade
// ignores next and previous). One change per try: never past the count.
template <class Action> bool UntilChanged(const TickLog& ticks, const SlideLog& log, size_t count, Action action)
{
    return WaitFor([&] { return Act(ticks, action) && log.Count() >= count; }) && log.Count() == count;
}

int ProcInt(obs_source_t* source, const char* proc, const char* out)
{
    calldata_t cd = {};
    proc_handler_call(obs_source_get_proc_handler(source), proc, &cd);
    const int v = int(calldata_int(&cd, out));
    calldata_free(&cd);
    return v;
}

struct Shown {
    explicit Shown(obs_source_t* source) { obs_set_output_source(0, source); }
    ~Shown() { obs_set_output_source(0, nullptr); }
};

bool Near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace

class SlideshowTest : public QObject {
    Q_OBJECT
    ObsFixture m_obs;
    QString m_dir;
    QStringList m_three;  // red, green, blue

    QString Path(const QString& name) const { return m_dir + "/" + name; }

    static obs_data_t* Settings(const QStringList& files, const char* transition, int slideMs, int speedMs,
                                const char* mode = "mode_auto")
    {
        obs_data_t* settings = obs_data_create();
        obs_data_set_string(settings, "transition", transition);
        obs_data_set_int(settings, "slide_time", slideMs);
        obs_data_set_int(settings, "transition_speed", speedMs);
        obs_data_set_string(settings, "slide_mode", mode);
        OBSDataArrayAutoRelease array = obs_data_array_create();
        for (const QString& f : files) {
            OBSDataAutoRelease item = obs_data_create();
            obs_data_set_string(item, "value", f.toUtf8().constData());
            obs_data_array_push_back(array, item);
        }
        obs_data_set_array(settings, "files", array);
        return settings;
    }

    // An empty slideshow; the caller connects to its signal, then updates it.
    static OBSSourceAutoRelease Empty() { return obs_source_create("slideshow", "slides", nullptr, nullptr); }

    static void Update(obs_source_t* source, obs_data_t* settings)
    {
        obs_source_update(source, settings);
        obs_data_release(settings);
    }

    QColor Corner(obs_source_t* source) { return m_obs.Render(source, kCanvasW, kCanvasH).pixelColor(0, 0); }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(kCanvasW, kCanvasH, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        QVERIFY(m_obs.LoadTransitions());
        m_dir = TestRoot() + "/slides";
        QVERIFY(QDir().mkpath(m_dir));
        const QColor colours[3] = {Qt::red, Qt::green, Qt::blue};
        const char* names[3] = {"1-red.png", "2-green.png", "3-blue.png"};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(WriteSolid(Path(names[i]), 40, 40, colours[i]));
            m_three << Path(names[i]);
        }
    }

    void registration()
    {
        QCOMPARE(QString(obs_source_get_display_name("slideshow")), QString("Slide Show"));
        // VIDEO | CUSTOM_DRAW | COMPOSITE | CONTROLLABLE_MEDIA
        QCOMPARE(obs_get_source_output_flags("slideshow"), 0x2049u);
        OBSDataAutoRelease defaults = obs_get_source_defaults("slideshow");
        QCOMPARE(QString(obs_data_get_string(defaults, "playback_behavior")), QString("always_play"));
        QCOMPARE(QString(obs_data_get_string(defaults, "slide_mode")), QString("mode_auto"));
        QCOMPARE(QString(obs_data_get_string(defaults, "transition")), QString("fade"));
        QCOMPARE(obs_data_get_int(defaults, "slide_time"), 8000);
        QCOMPARE(obs_data_get_int(defaults, "transition_speed"), 700);
        QVERIFY(obs_data_get_bool(defaults, "loop"));
        QCOMPARE(QString(obs_data_get_string(defaults, "use_custom_size")), QString("Automatic"));
        obs_properties_t* props = obs_get_source_properties("slideshow");
        obs_property_t* slide = obs_properties_get(props, "slide_time");
        QCOMPARE(obs_property_int_min(slide), 50);
        QCOMPARE(obs_property_int_max(slide), 3600000);
        QCOMPARE(obs_property_int_step(slide), 50);
        QCOMPARE(QString(obs_property_int_suffix(slide)), QString(" ms"));
        obs_property_t* size = obs_properties_get(props, "use_custom_size");
        QCOMPARE(obs_property_list_item_count(size), size_t(6));
        QCOMPARE(QString(obs_property_list_item_string(size, 1)), QString("16:9"));
        QCOMPARE(QString(obs_property_list_item_string(size, 5)), QString("%1x%2").arg(kCanvasW).arg(kCanvasH));
        QCOMPARE(obs_property_get_type(obs_properties_get(props, "files")), OBS_PROPERTY_EDITABLE_LIST);
        obs_properties_destroy(props);
    }

    // Three slides with a fade of 700 ms and a slide time of 50 ms: the time
    // per slide becomes 800 ms, and the slides come round in order.
    void cyclesOnTime()
    {
        OBSSourceAutoRelease show = Empty();
        SlideLog log(show);
        // The show's fade, made by settings without pictures first, is
        // watched in every tick from before the pictures come.
        Update(show, Settings({}, "fade", 50, 700));
        obs_source_t* fade = nullptr;
        QVERIFY(WaitFor([&] { return (fade = TransitionOf(show)) != nullptr; }));
        TickLog ticks(fade);
        // The tick before the one that takes the settings is noted too.
        QVERIFY(WaitFor([&] { return ticks.Count() >= 2; }));
        Update(show, Settings(m_three, "fade", 50, 700));
        QVERIFY(WaitFor([&] { return log.Count() >= 5; }));
        const auto slides = log.Slides();
        const std::vector<TickLog::Tick> seen = ticks.Ticks();
        QCOMPARE(ProcInt(show, "total_files", "total_files"), 3);
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_PLAYING);
        for (size_t k = 0; k < 5; ++k) {
            QCOMPARE(slides[k].index, int(k % 3));
            QCOMPARE(slides[k].path, m_three[int(k % 3)]);
        }
        // Counted in libobs's frame time, tick by tick, from the tick before
        // the one that applied the settings (that tick already counts):
        // slide k is never shown before k x 800 ms have gone by. Once they
        // have, and the fade to the slide before has ended, the change is
        // made in that tick and shown in it or the next (a change asked of
        // libobs waits for the next tick). However late libobs ticks on a
        // busy machine, the ticks tell when each slide was due.
        const auto tickOf = [&](uint64_t frameTime) {
            return size_t(
                std::find_if(seen.begin(), seen.end(), [&](const TickLog::Tick& t) { return t.time == frameTime; }) -
                seen.begin());
        };
        const size_t first = tickOf(slides[0].frame_time);
        QVERIFY2(first >= 1 && first < seen.size(), "the first slide's tick was not seen");
        const uint64_t origin = seen[first - 1].time;
        const auto ms = [&](uint64_t t) { return QString::number((double(t) - double(origin)) / double(kMs)); };
        constexpr uint64_t kSlack = 2 * kMs;  // the plug-in sums the ticks' seconds as floats
        for (size_t k = 1; k < 5; ++k) {
            const size_t tick = tickOf(slides[k].frame_time);
            QVERIFY2(tick < seen.size(), qPrintable(QString("slide %1's tick was not seen").arg(k)));
            const uint64_t due = origin + k * 800 * kMs;
            QVERIFY2(
                slides[k].frame_time + kSlack >= due,
                qPrintable(
                    QString("slide %1 came at %2 ms, due at %3 ms").arg(k).arg(ms(slides[k].frame_time), ms(due))));
            size_t change = tickOf(slides[k - 1].frame_time) + 1;
            while (change < seen.size() && !(seen[change].time > due + kSlack && seen[change].transitionOver))
                ++change;
            QVERIFY2(tick <= change + 1,
                     qPrintable(QString("slide %1 came at %2 ms, due at %3 ms, the fade before it over at %4 ms")
                                    .arg(k)
                                    .arg(ms(slides[k].frame_time), ms(due),
                                         change < seen.size() ? ms(seen[change].time) : QString("?"))));
        }
    }

    // The picture follows the slides; the media controls move them by hand.
    void mediaControls()
    {
        OBSSourceAutoRelease show = Empty();
        SlideLog log(show);
        TickLog ticks;
        Update(show, Settings(m_three, "fade", 50, 700, "mode_manual"));
        Shown shown(show);
        QVERIFY(WaitFor([&] { return log.Count() == 1; }));
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_PAUSED);  // manual mode
        QCOMPARE(obs_source_get_width(show), 40u);
        QVERIFY(WaitFor([&] { return Near(Corner(show), Qt::red, 1); }));

        // Manual: no slide changes by itself.
        QVERIFY(!WaitFor([&] { return log.Count() > 1; }, std::chrono::milliseconds(1500)));

        // next (once the first slide's fade is over).
        QElapsedTimer fade;
        fade.start();
        QVERIFY(UntilChanged(ticks, log, 2, [&] { obs_source_media_next(show); }));
        QCOMPARE(log.Last(), 1);
        QCOMPARE(ProcInt(show, "current_index", "current_index"), 1);
        QVERIFY(WaitFor([&] { return Near(Corner(show), Qt::green, 1); }));
        // previous goes through once the fade is over (700 ms after it began).
        QVERIFY(UntilChanged(ticks, log, 3, [&] { obs_source_media_previous(show); }));
        QVERIFY2(fade.elapsed() >= 600, qPrintable(QString::number(fade.elapsed())));
        QCOMPARE(log.Last(), 0);
        // previous from the first slide wraps to the last.
        QVERIFY(UntilChanged(ticks, log, 4, [&] { obs_source_media_previous(show); }));
        QCOMPARE(log.Last(), 2);
        QVERIFY(WaitFor([&] { return Near(Corner(show), Qt::blue, 1); }));

        // play: the slides run by themselves (800 ms each).
        QVERIFY(Act(ticks, [&] { obs_source_media_play_pause(show, false); }));
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_PLAYING);
        QVERIFY(WaitFor([&] { return log.Count() >= 6; }));
        // pause: they stop.
        QVERIFY(Act(ticks, [&] { obs_source_media_play_pause(show, true); }));
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_PAUSED);
        const size_t paused = log.Count();
        QVERIFY(!WaitFor([&] { return log.Count() > paused; }, std::chrono::milliseconds(2000)));

        // stop: nothing shown; play after stop shows the first slide again.
        QVERIFY(Act(ticks, [&] { obs_source_media_stop(show); }));
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_STOPPED);
        QVERIFY(WaitFor([&] { return Corner(show).alpha() == 0; }));
        QVERIFY(Act(ticks, [&] { obs_source_media_play_pause(show, false); }));
        QVERIFY(WaitFor([&] { return log.Last() == 0 && log.Count() > paused; }));
        QVERIFY(WaitFor([&] { return Near(Corner(show), Qt::red, 1); }));

        // Played from stopped, it stays in the mode it was in (paused by
        // hand); play once more to let it run, then restart: from the first
        // slide, playing.
        QVERIFY(!WaitFor([&] { return log.Last() != 0; }, std::chrono::milliseconds(1500)));
        QVERIFY(Act(ticks, [&] { obs_source_media_play_pause(show, false); }));
        QVERIFY(WaitFor([&] { return log.Last() != 0; }));
        const size_t before = log.Count();
        QVERIFY(Act(ticks, [&] { obs_source_media_restart(show); }));
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_PLAYING);
        QVERIFY(WaitFor([&] { return log.Count() > before; }));
        QCOMPARE(log.Slides()[before].index, 0);
    }

    // While a fade runs, next and previous are ignored: with a fade of an
    // hour, the first slide's fade runs for the whole of this case.
    void controlsDuringTheFadeAreIgnored()
    {
        OBSSourceAutoRelease show = Empty();
        SlideLog log(show);
        TickLog ticks;
        Update(show, Settings(m_three, "fade", 50, 3600000, "mode_manual"));
        QVERIFY(WaitFor([&] { return log.Count() == 1; }));
        QVERIFY(Act(ticks, [&] { obs_source_media_next(show); }));
        QVERIFY(Act(ticks, [&] { obs_source_media_next(show); }));
        QVERIFY(Act(ticks, [&] { obs_source_media_previous(show); }));
        QCOMPARE(log.Count(), size_t(1));
        QCOMPARE(ProcInt(show, "current_index", "current_index"), 0);
    }

    // Without loop and with "hide", the last slide goes to nothing.
    void hidesWhenDone()
    {
        OBSSourceAutoRelease show = Empty();
        SlideLog log(show);
        OBSDataAutoRelease settings = Settings(m_three.mid(0, 2), "cut", 20, 0);
        obs_data_set_bool(settings, "loop", false);
        obs_data_set_bool(settings, "hide", true);
        obs_source_update(show, settings);
        Shown shown(show);
        QVERIFY(WaitFor([&] { return obs_source_media_get_state(show) == OBS_MEDIA_STATE_ENDED; }));
        const auto slides = log.Slides();
        QCOMPARE(slides.size(), size_t(2));
        QCOMPARE(slides[0].index, 0);
        QCOMPARE(slides[1].index, 1);
        QVERIFY(WaitFor([&] { return Corner(show).alpha() == 0; }));
    }

    void randomizeAlternatesBetweenTwo()
    {
        OBSSourceAutoRelease show = Empty();
        SlideLog log(show);
        OBSDataAutoRelease settings = Settings(m_three.mid(0, 2), "cut", 50, 0, "mode_manual");
        obs_data_set_bool(settings, "randomize", true);
        obs_source_update(show, settings);
        QVERIFY(WaitFor([&] { return log.Count() == 1; }));
        TickLog ticks;
        for (size_t n = 2; n <= 6; ++n)
            QVERIFY(UntilChanged(ticks, log, n, [&] { obs_source_media_next(show); }));
        const auto slides = log.Slides();
        for (size_t k = 1; k < slides.size(); ++k)
            QCOMPARE(slides[k].index, 1 - slides[k - 1].index);
    }

    void outputSize_data()
    {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<bool>("images");
        QTest::addColumn<uint32_t>("cx");
        QTest::addColumn<uint32_t>("cy");
        QTest::newRow("automatic") << "Automatic" << true << 1000u << 1000u;
        QTest::newRow("16:9 widens") << "16:9" << true << 1777u << 1000u;
        QTest::newRow("3:4 heightens") << "3:4" << true << 1000u << 1333u;
        QTest::newRow("1:1 as it is") << "1:1" << true << 1000u << 1000u;
        QTest::newRow("1280x720 exactly") << "1280x720" << true << 1280u << 720u;
        QTest::newRow("16:0 ignored") << "16:0" << true << 1000u << 1000u;
        QTest::newRow("0:9 ignored") << "0:9" << true << 1000u << 1000u;
        QTest::newRow("-16:9 ignored") << "-16:9" << true << 1000u << 1000u;
        QTest::newRow("0x720 ignored") << "0x720" << true << 1000u << 1000u;
        QTest::newRow("words") << "wide please" << true << 1000u << 1000u;
        QTest::newRow("16:9 without images") << "16:9" << false << 0u << 0u;
        QTest::newRow("640x360 without images") << "640x360" << false << 640u << 360u;
    }
    void outputSize()
    {
        QFETCH(QString, custom);
        QFETCH(bool, images);
        QFETCH(uint32_t, cx);
        QFETCH(uint32_t, cy);
        const QString square = Path("square.png");
        if (!QFile::exists(square))
            QVERIFY(WriteSolid(square, 1000, 1000, Qt::white));
        OBSSourceAutoRelease show = Empty();
        OBSDataAutoRelease settings = Settings(images ? QStringList{square} : QStringList{}, "fade", 8000, 700);
        obs_data_set_string(settings, "use_custom_size", custom.toUtf8().constData());
        obs_source_update(show, settings);
        QVERIFY(WaitFor([&] { return obs_source_get_width(show) == cx && obs_source_get_height(show) == cy; }));
    }

    // A folder: only image files by their extension, no subfolders; things
    // that are no pictures are shown as nothing, and the show goes on.
    void folderOfFiles()
    {
        const QString folder = Path("folder");
        QVERIFY(QDir().mkpath(folder + "/sub.png"));
        QVERIFY(WriteSolid(folder + "/a.png", 10, 10, Qt::red));
        QVERIFY(WriteSolid(folder + "/b.PNG", 10, 10, Qt::green));
        QVERIFY(WriteBytes(folder + "/c.gif", Gif(12, 6, {{2, 10}, {0, 10}})));
        QVERIFY(WriteBytes(folder + "/d.jpg", "not a jpeg"));
        QVERIFY(WriteBytes(folder + "/notes.txt", "text"));
        QVERIFY(WriteSolid(folder + "/e.webp", 10, 10, Qt::blue, "PNG"));
        OBSSourceAutoRelease show = Empty();
        SlideLog log(show);
        LogCapture warnings;
        Update(show, Settings({folder, Path("nowhere.png")}, "cut", 50, 0));
        QVERIFY(WaitFor([&] { return log.Count() >= 6; }));
        QCOMPARE(ProcInt(show, "total_files", "total_files"), 5);
        const auto slides = log.Slides();
        QCOMPARE(slides[0].path, folder + "/a.png");
        QCOMPARE(slides[1].path, folder + "/b.PNG");
        QCOMPARE(slides[2].path, folder + "/c.gif");
        QCOMPARE(slides[3].path, folder + "/d.jpg");
        QCOMPARE(slides[4].path, Path("nowhere.png"));
        QVERIFY(warnings.Contains("failed to load texture '" + folder + "/d.jpg'"));
        QCOMPARE(obs_source_get_width(show), 12u);
        QCOMPARE(obs_source_get_height(show), 10u);

        obs_missing_files_t* missing = obs_source_get_missing_files(show);
        QCOMPARE(obs_missing_files_count(missing), size_t(1));
        // Its fix-up with an empty path takes the entry out.
        obs_missing_file_issue_callback(obs_missing_files_get_file(missing, 0), "");
        obs_missing_files_destroy(missing);
        QVERIFY(WaitFor([&] { return ProcInt(show, "total_files", "total_files") == 4; }));
    }

    void cleanupTestCase()
    {
        m_obs.Stop();
        QCOMPARE(bnum_allocs(), 0L);
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    SlideshowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_slideshow.moc"
