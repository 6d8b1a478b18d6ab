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
        Update(show, Settings(m_three, "fade", 50, 700));
        QVERIFY(WaitFor([&] { return log.Count() >= 5; }));
        const auto slides = log.Slides();
        QCOMPARE(ProcInt(show, "total_files", "total_files"), 3);
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_PLAYING);
        for (size_t k = 0; k < 5; ++k) {
            QCOMPARE(slides[k].index, int(k % 3));
            QCOMPARE(slides[k].path, m_three[int(k % 3)]);
        }
        // Counted in libobs's frame time from the second slide on (the tick
        // that applies the settings already counts for the first): never
        // early, and late by no more than the frames libobs may skip at once.
        for (size_t k = 2; k < 5; ++k) {
            const uint64_t since = slides[k].frame_time - slides[1].frame_time;
            const uint64_t want = (k - 1) * 800 * kMs;
            QVERIFY2(since + kMs >= want && since <= want + 400 * kMs,
                     qPrintable(QString("slide %1 came %2 ms after slide 1").arg(k).arg(since / kMs)));
        }
    }

    // The picture follows the slides; the media controls move them by hand.
    void mediaControls()
    {
        OBSSourceAutoRelease show = Empty();
        SlideLog log(show);
        Update(show, Settings(m_three, "fade", 50, 700, "mode_manual"));
        Shown shown(show);
        QVERIFY(WaitFor([&] { return log.Count() == 1; }));
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_PAUSED);  // manual mode
        QCOMPARE(obs_source_get_width(show), 40u);
        QVERIFY(WaitFor([&] { return Near(Corner(show), Qt::red, 1); }));

        // Manual: no slide changes by itself.
        QVERIFY(!WaitFor([&] { return log.Count() > 1; }, std::chrono::milliseconds(1500)));

        // next, and a second next at once, which the running fade ignores.
        QElapsedTimer fade;
        fade.start();
        obs_source_media_next(show);
        QVERIFY(WaitFor([&] { return log.Count() == 2; }));
        obs_source_media_next(show);
        QCOMPARE(log.Last(), 1);
        QCOMPARE(ProcInt(show, "current_index", "current_index"), 1);
        QVERIFY(WaitFor([&] { return Near(Corner(show), Qt::green, 1); }));
        // previous goes through once the fade is over (700 ms after it began).
        QVERIFY(WaitFor([&] {
            obs_source_media_previous(show);
            return log.Count() == 3;
        }));
        QVERIFY2(fade.elapsed() >= 600, qPrintable(QString::number(fade.elapsed())));
        QCOMPARE(log.Last(), 0);
        // previous from the first slide wraps to the last.
        QVERIFY(WaitFor([&] {
            obs_source_media_previous(show);
            return log.Count() == 4;
        }));
        QCOMPARE(log.Last(), 2);
        QVERIFY(WaitFor([&] { return Near(Corner(show), Qt::blue, 1); }));

        // play: the slides run by themselves (800 ms each).
        obs_source_media_play_pause(show, false);
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_PLAYING);
        QVERIFY(WaitFor([&] { return log.Count() >= 6; }));
        // pause: they stop.
        obs_source_media_play_pause(show, true);
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_PAUSED);
        const size_t paused = log.Count();
        QVERIFY(!WaitFor([&] { return log.Count() > paused; }, std::chrono::milliseconds(2000)));

        // stop: nothing shown; play after stop shows the first slide again.
        obs_source_media_stop(show);
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_STOPPED);
        QVERIFY(WaitFor([&] { return Corner(show).alpha() == 0; }));
        obs_source_media_play_pause(show, false);
        QVERIFY(WaitFor([&] { return log.Last() == 0 && log.Count() > paused; }));
        QVERIFY(WaitFor([&] { return Near(Corner(show), Qt::red, 1); }));

        // Played from stopped, it stays in the mode it was in (paused by
        // hand); play once more to let it run, then restart: from the first
        // slide, playing.
        QVERIFY(!WaitFor([&] { return log.Last() != 0; }, std::chrono::milliseconds(1500)));
        obs_source_media_play_pause(show, false);
        QVERIFY(WaitFor([&] { return log.Last() != 0; }));
        const size_t before = log.Count();
        obs_source_media_restart(show);
        QCOMPARE(obs_source_media_get_state(show), OBS_MEDIA_STATE_PLAYING);
        QVERIFY(WaitFor([&] { return log.Count() > before; }));
        QCOMPARE(log.Slides()[before].index, 0);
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
        for (size_t n = 2; n <= 6; ++n) {
            QVERIFY(WaitFor([&] {
                obs_source_media_next(show);
                return log.Count() == n;
            }));
        }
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
