// The image source of the image-source plug-in under real libobs: files
// written by the test (PNG, JPEG, animated GIF), shown on libobs's output
// so that libobs ticks them, and read back as pixels.
#include "TestImages.h"
#include "support/LogCapture.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"

#include <obs.hpp>
#include <util/platform.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>

using namespace testsupport;
using namespace testimages;

namespace {

constexpr int kCanvasW = 320, kCanvasH = 180;

OBSSourceAutoRelease MakeImage(const QString& path, bool unload = false)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "file", path.toUtf8().constData());
    obs_data_set_bool(settings, "unload", unload);
    return obs_source_create("image_source", "picture", settings, nullptr);
}

bool Near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QString Describe(const QColor& c)
{
    return QString("(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Every pixel of the w x h corner has the colour, and the pixel just outside
// it (when inside the picture) is empty.
QString CheckPicture(const QImage& image, int w, int h, const QColor& colour, int tolerance)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!Near(image.pixelColor(x, y), colour, tolerance))
                return QString("(%1,%2) is %3, want %4")
                    .arg(x)
                    .arg(y)
                    .arg(Describe(image.pixelColor(x, y)), Describe(colour));
    if (w < image.width() && image.pixelColor(w, 0).alpha() != 0)
        return QString("(%1,0) is drawn").arg(w);
    if (h < image.height() && image.pixelColor(0, h).alpha() != 0)
        return QString("(0,%1) is drawn").arg(h);
    return {};
}

// Shown on libobs's output channel: showing and active, ticked every frame.
struct Shown {
    explicit Shown(obs_source_t* source) { obs_set_output_source(0, source); }
    ~Shown() { obs_set_output_source(0, nullptr); }
};

void SetTime(const QString& path, int secondsAhead)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += secondsAhead;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0);
}

long RssKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

}  // namespace

class ImageSourceTest : public QObject {
    Q_OBJECT
    ObsFixture m_obs;
    QString m_dir;

    QString Path(const QString& name) const { return m_dir + "/" + name; }
    QImage Render(obs_source_t* source) { return m_obs.Render(source, kCanvasW, kCanvasH); }
    QColor Corner(obs_source_t* source) { return Render(source).pixelColor(0, 0); }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(kCanvasW, kCanvasH, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        m_dir = TestRoot() + "/images";
        QVERIFY(QDir().mkpath(m_dir));
    }

    void registration()
    {
        QCOMPARE(QString(obs_source_get_display_name("image_source")), QString("Image"));
        // VIDEO | SRGB
        QCOMPARE(obs_get_source_output_flags("image_source"), 0x8001u);
        OBSDataAutoRelease defaults = obs_get_source_defaults("image_source");
        QVERIFY(!obs_data_get_bool(defaults, "unload"));
        QVERIFY(!obs_data_get_bool(defaults, "linear_alpha"));
        obs_properties_t* props = obs_get_source_properties("image_source");
        obs_property_t* file = obs_properties_get(props, "file");
        QCOMPARE(obs_property_get_type(file), OBS_PROPERTY_PATH);
        QVERIFY(QString(obs_property_path_filter(file)).startsWith("All formats (*.bmp *.tga *.png *.jpeg *.jpg"));
        QCOMPARE(QString(obs_property_description(obs_properties_get(props, "unload"))),
                 QString("Unload the picture while it is not shown"));
        QVERIFY(obs_properties_get(props, "linear_alpha"));
        obs_properties_destroy(props);
    }

    void drawsTheFilesPixels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("png") << "red.png" << QColor(255, 0, 0) << 1;
        QTest::newRow("png with alpha") << "half.png" << QColor(0, 0, 255, 128) << 2;
        QTest::newRow("jpeg") << "green.jpg" << QColor(0, 200, 0) << 8;
    }
    void drawsTheFilesPixels()
    {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        QFETCH(int, tolerance);
        QVERIFY(WriteSolid(Path(name), 40, 30, colour));
        OBSSourceAutoRelease image = MakeImage(Path(name));
        QCOMPARE(obs_source_get_width(image), 40u);
        QCOMPARE(obs_source_get_height(image), 30u);
        // The picture is premultiplied: what the canvas gets is the colour
        // times its alpha, with that alpha.
        const double a = colour.alphaF();
        const QColor want(int(std::lround(colour.red() * a)), int(std::lround(colour.green() * a)),
                          int(std::lround(colour.blue() * a)), colour.alpha());
        const QString error = CheckPicture(Render(image), 40, 30, want, tolerance);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Replacing the file while the source shows brings the new picture
    // within about a second; a corrupt file logs and draws nothing, and the
    // repaired file loads again.
    void followsTheFile()
    {
        const QString path = Path("changing.png");
        QVERIFY(WriteSolid(path, 20, 20, Qt::red, "PNG"));
        OBSSourceAutoRelease image = MakeImage(path);
        Shown shown(image);
        QVERIFY(Near(Corner(image), Qt::red, 1));

        QVERIFY(WriteSolid(path, 30, 10, Qt::green, "PNG"));
        SetTime(path, 2);
        QVERIFY(WaitFor([&] { return Near(Corner(image), Qt::green, 1); }));
        QCOMPARE(obs_source_get_width(image), 30u);
        QCOMPARE(obs_source_get_height(image), 10u);

        LogCapture log;
        QVERIFY(WriteBytes(path, QByteArray("\x89PNG\r\n\x1a\n not really a picture", 30)));
        SetTime(path, 4);
        QVERIFY(WaitFor([&] { return obs_source_get_width(image) == 0; }));
        QVERIFY(
            WaitFor([&] { return log.Contains("[image_source: 'picture'] failed to load texture '" + path + "'"); }));
        QCOMPARE(obs_source_get_height(image), 0u);
        QCOMPARE(Corner(image).alpha(), 0);

        QVERIFY(WriteSolid(path, 20, 20, Qt::blue, "PNG"));
        SetTime(path, 6);
        QVERIFY(WaitFor([&] { return Near(Corner(image), Qt::blue, 1); }));
    }

    // While hidden the file is not looked at; showing the source again
    // brings the new picture.
    void hiddenSourceReloadsWhenShown()
    {
        const QString path = Path("hidden.png");
        QVERIFY(WriteSolid(path, 20, 20, Qt::red, "PNG"));
        OBSSourceAutoRelease image = MakeImage(path);
        {
            Shown shown(image);
            QVERIFY(WaitFor([&] { return obs_source_showing(image); }));
        }
        QVERIFY(WaitFor([&] { return !obs_source_showing(image); }));
        QVERIFY(WriteSolid(path, 20, 20, Qt::green, "PNG"));
        SetTime(path, 2);
        // Two polling periods and more go by: still the old picture.
        QVERIFY(!WaitFor([&] { return !Near(Corner(image), Qt::red, 1); }, std::chrono::milliseconds(2500)));
        Shown shown(image);
        QVERIFY(WaitFor([&] { return Near(Corner(image), Qt::green, 1); }));
    }

    // "unload": hidden, the picture is released; shown, it is loaded again.
    void unloadsWhileHidden()
    {
        const QString path = Path("unload.png");
        QVERIFY(WriteSolid(path, 24, 12, Qt::blue, "PNG"));
        OBSSourceAutoRelease image = MakeImage(path, true);
        QCOMPARE(obs_source_get_width(image), 0u);  // not showing: nothing loaded
        {
            Shown shown(image);
            QVERIFY(WaitFor([&] { return obs_source_get_width(image) == 24; }));
            QVERIFY(Near(Corner(image), Qt::blue, 1));
        }
        QVERIFY(WaitFor([&] { return obs_source_get_width(image) == 0; }));
        QCOMPARE(Corner(image).alpha(), 0);
        Shown shown(image);
        QVERIFY(WaitFor([&] { return obs_source_get_width(image) == 24; }));
    }

    // An animated GIF advances by its frames' delays, and starts again from
    // its first frame when it comes back into view.
    void animatedGifAdvances()
    {
        const QString path = Path("anim.gif");
        // red 0.5 s, green 1.2 s, blue 0.5 s, looping
        QVERIFY(WriteBytes(path, Gif(16, 8, {{0, 50}, {1, 120}, {2, 50}})));
        OBSSourceAutoRelease image = MakeImage(path);
        QCOMPARE(obs_source_get_width(image), 16u);
        QCOMPARE(obs_source_get_height(image), 8u);
        QVERIFY(Near(Corner(image), Qt::red, 1));  // not showing: the first frame

        Shown shown(image);
        // Follow the colours in libobs's frame time, in which the delays
        // count: red, then green, then blue. Green lasts its 1.2 s: the last
        // frame seen red and the first seen blue lie further apart than that,
        // however seldom the test gets to look (a late look only widens the
        // gap), and an animation that did not wait its delays shows a gap of
        // a frame or two.
        uint64_t lastRed = 0, firstBlue = 0;
        bool green = false;
        QVERIFY(WaitFor([&] {
            uint64_t at = 0;
            const QColor c = m_obs.Render(image, kCanvasW, kCanvasH, &at).pixelColor(0, 0);
            if (!green && Near(c, Qt::red, 1))
                lastRed = at;
            if (lastRed && Near(c, Qt::green, 1))
                green = true;
            if (green && Near(c, Qt::blue, 1))
                firstBlue = at;
            return firstBlue != 0;
        }));
        const auto greenFor = std::chrono::nanoseconds(firstBlue - lastRed);
        QVERIFY2(
            greenFor >= std::chrono::milliseconds(1200),
            qPrintable(QString("%1 ms").arg(std::chrono::duration_cast<std::chrono::milliseconds>(greenFor).count())));

        // Out of view it goes back to its first frame, and in view again it
        // runs from there.
        obs_set_output_source(0, nullptr);
        QVERIFY(WaitFor([&] { return Near(Corner(image), Qt::red, 1); }));
        obs_set_output_source(0, image);
        QVERIFY(WaitFor([&] { return Near(Corner(image), Qt::green, 1); }));
    }

    // Bad files: logged, nothing drawn, no memory to speak of.
    void badFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << "empty.png" << QByteArray();
        QTest::newRow("truncated png") << "cut.png" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18);
        QTest::newRow("not an image") << "text.jpg" << QByteArray("hello, this is text\n");
        // 10,000 frames over 1000 x 1000: 40 GB if every frame were kept.
        // libobs refuses it, but keeps what it had allocated for it (4 MB)
        // until the process ends: this row runs in a process of its own
        // without the leak checks (CTest test_plugin_image_source_gif_frames).
        if (qEnvironmentVariableIsSet("ORVALIS_TEST_GIF_FRAMES")) {
            std::vector<GifFrame> many;
            for (int i = 0; i < 10000; ++i)
                many.push_back({i % 3, 2});
            QTest::newRow("gif of 10000 frames") << "many.gif" << Gif(1000, 1000, many, 1, 1);
        }
    }
    void badFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = Path(name);
        QVERIFY(WriteBytes(path, bytes));
        const long before = RssKiB();
        LogCapture log;
        OBSSourceAutoRelease image = MakeImage(path);
        QVERIFY(log.Contains("[image_source: 'picture'] failed to load texture '" + path + "'"));
        QCOMPARE(obs_source_get_width(image), 0u);
        QCOMPARE(obs_source_get_height(image), 0u);
        QCOMPARE(Corner(image).alpha(), 0);
        // Far below what keeping every frame would take (40 GB for the GIF);
        // the sanitizer keeps freed memory for a while, hence the room.
        QVERIFY2(RssKiB() - before < 1024 * 1024, qPrintable(QString::number(RssKiB() - before)));
    }

    void missingFile()
    {
        OBSSourceAutoRelease image = MakeImage(Path("nowhere.png"));
        obs_missing_files_t* missing = obs_source_get_missing_files(image);
        QCOMPARE(obs_missing_files_count(missing), size_t(1));
        QCOMPARE(QString(obs_missing_file_get_path(obs_missing_files_get_file(missing, 0))), Path("nowhere.png"));
        // Its fix-up points the source at the new file.
        QVERIFY(WriteSolid(Path("found.png"), 8, 8, Qt::red));
        obs_missing_file_t* file = obs_missing_files_get_file(missing, 0);
        obs_missing_file_issue_callback(file, Path("found.png").toUtf8().constData());
        obs_missing_files_destroy(missing);
        OBSDataAutoRelease settings = obs_source_get_settings(image);
        QCOMPARE(QString(obs_data_get_string(settings, "file")), Path("found.png"));

        OBSSourceAutoRelease present = MakeImage(Path("found.png"));
        missing = obs_source_get_missing_files(present);
        QCOMPARE(obs_missing_files_count(missing), size_t(0));
        obs_missing_files_destroy(missing);
    }

    void cleanupTestCase()
    {
        m_obs.Stop();
        if (!qEnvironmentVariableIsSet("ORVALIS_TEST_GIF_FRAMES"))
            QCOMPARE(bnum_allocs(), 0L);
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ImageSourceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_image_source.moc"
