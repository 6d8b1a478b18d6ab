// The text source of the obs-text plug-in under real libobs: the module is
// loaded from the build tree as the program loads it, sources are rendered
// into a texture and read back, and the pictures are checked as relations
// (wider, taller, cut, centred), not against another engine's metrics.
#include "plugins/obs-text/TextRules.h"
#include "plugins/obs-text/TextSource.h"
#include "support/LogCapture.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"

#include <obs.hpp>

#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Upper limit for width times height of a text bitmap. It equals 4096 x 4096, and a bitmap of the
// greatest width, 16384, reaches it at a height of 1024.
constexpr uint64_t kMaxArea = 16777216;

constexpr auto kSettleTimeout = 120s;  // a frame whose update draws 100,000 characters under the sanitizers

using Setup = std::function<void(obs_data_t*)>;

// Frames libobs has drawn, counted from its main render callback (after the
// frame's tick).
struct FrameCount {
    // Guards count, which the render callback raises while the test's own thread reads it in
    // Settle.
    std::mutex mu;
    std::condition_variable cv;
    long count = 0;
} g_frames;

// Render callback that ignores its size arguments and just counts. It raises the count under the
// same lock that Settle holds while testing its condition, so a waiting test cannot miss the
// wake-up.
void CountFrame(void*, uint32_t, uint32_t)
{
    std::lock_guard lock(g_frames.mu);
    ++g_frames.count;
    g_frames.cv.notify_all();
}

// Replaces the whole font object rather than merging into it, so a call without flags also clears
// flags set earlier. The settings take their own reference to the object, which lets the local one
// be released on return. Flag value 1 is what the tests use for bold.
void SetFont(obs_data_t* settings, const char* face, int size, int flags = 0)
{
    OBSDataAutoRelease font = obs_data_create();
    obs_data_set_string(font, "face", face);
    obs_data_set_int(font, "size", size);
    obs_data_set_int(font, "flags", flags);
    obs_data_set_obj(settings, "font", font);
}

// Reaches into the plug-in's own object behind a libobs source. The cast is unchecked, so pass
// just sources created by Make, and use the pointer no longer than the source lives. Tests read
// the fields after Settle, once the pending update has been taken.
TextSource* Data(obs_source_t* source)
{
    return static_cast<TextSource*>(obs_obj_get_data(source));
}

// Counts a pixel as drawn when it is more than half covered, whatever its colour. A background at
// 50 percent has alpha near 127 and stays just below this limit; a more opaque one would count as
// ink too.
bool IsInk(QRgb p)
{
    return qAlpha(p) > 128;
}
// Tells the glyph fill from an outline or background. It relies on the fill being white, so the
// tests that use it leave the "color" setting alone.
bool IsWhite(QRgb p)
{
    return qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
}

// Smallest rectangle holding each pixel the predicate accepts, built by uniting one-pixel
// rectangles. With no match the result is a null QRect, for which isEmpty() is true. The parameter
// is a plain function pointer, so a lambda passed here cannot capture. As QRect is inclusive,
// right() and bottom() name the last inked column and row.
QRect InkBox(const QImage& image, bool (*ink)(QRgb) = IsInk)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ink(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

QString Size(obs_source_t* s)
{
    return QString("%1x%2").arg(obs_source_get_width(s)).arg(obs_source_get_height(s));
}

}  // namespace

// Qt Test calls initTestCase before the tests and cleanupTestCase after them, wherever they stand
// among the slots; a slot ending in _data fills the table for the slot it is named after. The
// rules tests call the text rules directly, while the others build a source with Make, alter it
// with Change and judge it by its size, its stored text or the picture from Shot. Sources must be
// released before cleanupTestCase, which checks that libobs has no allocation left.
class TextSourceTest : public QObject {
    Q_OBJECT

    ObsFixture m_obs;
    QTemporaryDir m_dir;

    // Creates a source and returns once its first settings have taken effect. The caller owns the
    // returned reference.
    OBSSourceAutoRelease Make(const Setup& setup)
    {
        OBSDataAutoRelease settings = obs_data_create();
        // The font is set before the callback runs, so that a test may replace it with its own
        // SetFont call, while the others share Arial at 36.
        SetFont(settings, "Arial", 36);
        setup(settings);
        // A private source stays out of the program's list of named sources, so several of them
        // can be alive at once under the same name.
        OBSSourceAutoRelease source = obs_source_create_private("text_gdiplus", "text", settings);
        Settle(source);
        return source;
    }
    // Edits the source's present settings, so keys the callback does not touch keep their values:
    // changing "transform" alone leaves the text as it was. Settle then makes the result visible
    // to the checks that follow.
    void Change(obs_source_t* source, const Setup& setup)
    {
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        setup(settings);
        obs_source_update(source, settings);
        Settle(source);
    }
    // Waits for two whole frames to begin after this call: the second one's
    // tick runs after any update asked for before, so the source has taken
    // it, however long the update took.
    void Settle(obs_source_t*)
    {
        // The lock is taken before the count is read and is given up just inside the wait, so no
        // frame can slip in unnoticed between the two. The method returns void because QVERIFY
        // leaves it with a bare return.
        std::unique_lock lock(g_frames.mu);
        // One frame would not be enough. If the count is 7 here, the frame that makes it 8 may
        // have ticked before the update was asked for; the one that makes it 9 ticks afterwards.
        const long first = g_frames.count;
        QVERIFY(g_frames.cv.wait_for(lock, kSettleTimeout, [&] { return g_frames.count >= first + 2; }));
    }
    // The source's picture at its own size. With ORVALIS_TEXT_SHOTS set to
    // a folder, each picture is kept there to be looked at.
    QImage Shot(obs_source_t* source)
    {
        // Rendering at the source's own size maps one texture pixel to one image pixel, so that
        // positions can be compared exactly. ARGB32 holds colour that is not multiplied by alpha,
        // which the colour checks depend on.
        QImage image = m_obs.Render(source, obs_source_get_width(source), obs_source_get_height(source))
                           .convertToFormat(QImage::Format_ARGB32);
        if (const QString folder = qEnvironmentVariable("ORVALIS_TEXT_SHOTS"); !folder.isEmpty())
            image.save(QString("%1/%2-%3.png").arg(folder, QTest::currentTestFunction()).arg(++m_shots));
        return image;
    }
    // Runs on through the whole test program instead of restarting for each test, so pictures from
    // several rows of one test function get different file names.
    int m_shots = 0;
    // For tests that need just the picture: the source is released on return, and the image lives
    // on without it.
    QImage ShotOf(const Setup& setup)
    {
        OBSSourceAutoRelease s = Make(setup);
        return Shot(s);
    }
    // Reads the pointer inside the graphics context, which the thread that draws frames also has
    // to enter. The tests compare the result or check it for null; they never draw with it, since
    // the source still owns the texture.
    gs_texture_t* Texture(obs_source_t* source)
    {
        obs_enter_graphics();
        gs_texture_t* tex = Data(source)->tex;
        obs_leave_graphics();
        return tex;
    }
    // Polls the source's width until the condition holds, and returns false once the patience time
    // has passed. The condition is tested before the first frame, so a width that already fits
    // returns at once. Unlike Settle, it serves changes that the source discovers by itself, such
    // as an edited text file.
    bool WaitForWidth(obs_source_t* source, const std::function<bool(uint32_t)>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done(obs_source_get_width(source))) {
            if (timer.elapsed() > kPatience.count())
                return false;
            // The picture is thrown away, so a tiny one will do; the call is there to let frames
            // pass between two looks at the width.
            m_obs.Render(source, 4, 4);  // one frame at a time, as libobs ticks
        }
        return true;
    }
    // Replaces the file's content and stamps it mtimeStep seconds after a common base time.
    // Successive writes to one path need rising steps.
    void WriteFile(const QString& path, const QByteArray& bytes, int mtimeStep)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // File times count in seconds: move it on so that a change made
        // within the same second is seen as one.
        static time_t base = time(nullptr);
        // The base is fixed at the first call, so steps 0, 10 and 20 give times ten seconds apart
        // however quickly the test writes. Access and modification time are set alike.
        const utimbuf times{base + mtimeStep, base + mtimeStep};
        QCOMPARE(utime(path.toLocal8Bit().constData(), &times), 0);
    }

private slots:
    // A final break closes the last line and does not begin another one: "a\nb\nc\n" has three
    // lines, and keeping two gives "b\nc\n". Zero means no limit. A leading break is dropped even
    // when the limit is larger than the number of lines.
    void rulesKeepLastLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("kept");
        QTest::newRow("two of three") << "a\nb\nc\n" << 2 << "b\nc\n";
        QTest::newRow("zero keeps all") << "a\nb\nc\n" << 0 << "a\nb\nc\n";
        QTest::newRow("no final break") << "a\nb\nc" << 1 << "c";
        QTest::newRow("more than there are") << "a\nb\n" << 5 << "a\nb\n";
        QTest::newRow("leading break dropped") << "\na\nb" << 5 << "a\nb";
        QTest::newRow("empty") << "" << 3 << "";
        QTest::newRow("only breaks") << "\n\n\n" << 1 << "\n";
    }
    void rulesKeepLastLines()
    {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(QString, kept);
        QCOMPARE(obstext::KeepLastLines(text, lines), kept);
    }

    // Transform 1 is upper case, 2 lower case and 3 start case; other values, negative ones
    // included, leave the text alone. Start case raises a letter that follows white space or opens
    // the text and lowers the rest. A digit uses up that position, hence "3dB" becomes "3db" and
    // not "3Db".
    void rulesTransform_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("transform");
        QTest::addColumn<QString>("result");
        QTest::newRow("start case") << "hello wORLD" << 3 << "Hello World";
        QTest::newRow("digit clears the flag") << "3d" << 3 << "3d";
        QTest::newRow("after a digit mid-text") << "a 3dB x" << 3 << "A 3db X";
        QTest::newRow("tabs and breaks are space") << "one\ttwo\nthree" << 3 << "One\tTwo\nThree";
        // The sharp s keeps its single character instead of growing into "SS", so case mapping
        // here works character by character.
        QTest::newRow("upper") << "Straße ünd" << 1 << "STRAßE ÜND";
        QTest::newRow("lower") << "ÄBC dEf" << 2 << "äbc def";
        QTest::newRow("CJK has no case") << "中文 abc" << 3 << "中文 Abc";
        QTest::newRow("none") << "mIxEd" << 0 << "mIxEd";
        QTest::newRow("unknown value") << "mIxEd" << 99 << "mIxEd";
        QTest::newRow("negative value") << "mIxEd" << -1 << "mIxEd";
        // Half of a surrogate pair is not a valid character by itself. It has to pass through
        // unchanged without stopping the letters after it from being raised.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "ab" << 1 << QString(QChar(0xD800)) + "AB";
    }
    void rulesTransform()
    {
        QFETCH(QString, text);
        QFETCH(int, transform);
        QFETCH(QString, result);
        QCOMPARE(obstext::TransformText(text, transform), result);
    }

    // Small or odd sizes become even, with 2 as the minimum, and each side is capped at 16384. If
    // the area is still too large, the longer side is cut to the area divided by the other:
    // 16777216 / 5000 is 3355.4, giving 3355, and 16777216 / 2000 gives 8388 for the width. With
    // equal sides the height is cut. A side cut in this way is not made even again.
    void rulesSizeLimits_data()
    {
        QTest::addColumn<uint>("cx");
        QTest::addColumn<uint>("cy");
        QTest::addColumn<uint>("wantCx");
        QTest::addColumn<uint>("wantCy");
        QTest::newRow("odd rounds up") << 3u << 37u << 4u << 38u;
        QTest::newRow("zero") << 0u << 0u << 2u << 2u;
        QTest::newRow("5000 square") << 5000u << 5000u << 5000u << 3355u;
        QTest::newRow("wide and low") << 100000u << 200u << 16384u << 200u;
        QTest::newRow("wide past the area") << 20000u << 2000u << 8388u << 2000u;
        QTest::newRow("largest square") << 16384u << 16384u << 16384u << 1024u;
        QTest::newRow("tall") << 3000u << 9000u << 3000u << 5592u;
    }
    void rulesSizeLimits()
    {
        QFETCH(uint, cx);
        QFETCH(uint, cy);
        QFETCH(uint, wantCx);
        QFETCH(uint, wantCy);
        const obstext::BitmapSize s = obstext::ClampTextSize(cx, cy);
        QCOMPARE(s.cx, wantCx);
        QCOMPARE(s.cy, wantCy);
        // The cast widens the product to 64 bits. In 32 bits a wrong result such as 65536 x 65536
        // would wrap to 0 and pass.
        QVERIFY(uint64_t(s.cx) * s.cy <= kMaxArea);
        // The second argument is the bitmap's height, which limits the width through the area: at
        // height 40 a width of 16384 still fits, but at height 4096 just 16777216 / 4096 = 4096
        // columns are left.
        QCOMPARE(obstext::ClampFixedWidth(200, 40), 200u);
        QCOMPARE(obstext::ClampFixedWidth(0, 40), 2u);
        QCOMPARE(obstext::ClampFixedWidth(INT_MAX, 40), 16384u);
        QCOMPARE(obstext::ClampFixedWidth(16384, 4096), 4096u);
    }

    // Brings up libobs first, as the module can be loaded only into a running core. If a check
    // fails here, Qt Test runs none of the test functions.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString why;
        QVERIFY2(m_obs.Start(320, 180, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(OBS_TEXT_MODULE, OBS_TEXT_DATA));
        // Has to be in place before the first Make, because Settle waits on the frames counted by
        // this callback and would otherwise run into its timeout.
        obs_add_main_render_callback(CountFrame, nullptr);
    }

    // Pins what a saved scene or a user interface sees of the two source ids: flags, defaults,
    // display name and the list of properties. The ids differ in one flag bit, 0x400, and in the
    // default font size.
    void registration()
    {
        QCOMPARE(obs_get_source_output_flags("text_gdiplus"), uint32_t(0x8409));
        QCOMPARE(obs_get_source_output_flags("text_gdiplus_v2"), uint32_t(0x8009));
        for (auto [id, size] : {std::pair{"text_gdiplus", 36}, std::pair{"text_gdiplus_v2", 256}}) {
            OBSDataAutoRelease defaults = obs_get_source_defaults(id);
            OBSDataAutoRelease font = obs_data_get_obj(defaults, "font");
            QCOMPARE(obs_data_get_int(font, "size"), size);
            QCOMPARE(QString(obs_data_get_string(font, "face")), QString("Arial"));
            QCOMPARE(obs_data_get_int(defaults, "chatlog_lines"), 6);
            QCOMPARE(obs_data_get_double(defaults, "gradient_dir"), 90.0);
        }
        QCOMPARE(QString(obs_source_get_display_name("text_gdiplus")), QString("Text"));
        // Every property has a text of its own in the module's locale.
        OBSSourceAutoRelease s = Make([](obs_data_t* d) { obs_data_set_string(d, "text", "x"); });
        obs_properties_t* props = obs_source_properties(s);
        // Names are collected rather than checked one by one, so that a failure lists all of the
        // properties without a text at once. A description that is empty or equal to the
        // property's name counts as lacking one.
        QStringList untold;
        int count = 0;
        for (obs_property_t* p = obs_properties_first(props); p; obs_property_next(&p), ++count)
            if (QString(obs_property_description(p)) == obs_property_name(p) || !*obs_property_description(p))
                untold << obs_property_name(p);
        // The caller owns the property list. It is destroyed before the checks because a failing
        // check leaves the function, and the list would then also upset the allocation count at
        // the end.
        obs_properties_destroy(props);
        QVERIFY2(untold.isEmpty(), qPrintable(untold.join(", ")));
        // Adding or removing a property in the plug-in means changing this number too.
        QCOMPARE(count, 27);
    }

    // "Arial" is drawn with Liberation Sans (its metric twin) where the set-up
    // script installed it: the two faces give the same picture.
    void arialIsLiberationSans()
    {
        // QFontInfo reports the font actually matched, whereas QFont itself would just repeat the
        // name asked for.
        QCOMPARE(QFontInfo(QFont("Arial")).family(), QString("Liberation Sans"));
        auto shot = [&](const char* face) {
            return ShotOf([face](obs_data_t* d) {
                obs_data_set_string(d, "text", "Front door");
                SetFont(d, face, 36, 1);
            });
        };
        const QImage arial = shot("Arial"), liberation = shot("Liberation Sans"), dejavu = shot("DejaVu Sans");
        QCOMPARE(arial.size(), liberation.size());
        QVERIFY(arial == liberation);
        // The counter-check: a third face must differ, otherwise a source that ignored the face
        // setting would pass the comparison above.
        QVERIFY(arial.size() != dejavu.size());
    }

    void letterGetsLineBreakAndInk()
    {
        OBSSourceAutoRelease s = Make([](obs_data_t* d) { obs_data_set_string(d, "text", "A"); });
        // The source adds a line break to the text it stores, so the expected strings in the tests
        // end with one, except where the text was cut to a fixed width.
        QCOMPARE(Data(s)->text, QString("A\n"));
        QCOMPARE(obs_source_get_width(s) % 2, 0u);
        QVERIFY(obs_source_get_height(s) >= 36);
        const QImage image = Shot(s);
        const QRect ink = InkBox(image, IsWhite);
        QVERIFY2(ink.width() > 10 && ink.height() > 15, qPrintable(Size(s)));
        // Straight alpha: a half-covered edge pixel keeps its white colour.
        int edges = 0, darkEdges = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Looks at partly covered pixels alone; nearly empty and nearly solid ones are
                // left out.
                if (qAlpha(p) > 40 && qAlpha(p) < 200) {
                    ++edges;
                    // Were the colour multiplied by alpha, white would have a red value equal to
                    // its alpha, and each pixel of this band would fall below 200. With straight
                    // alpha it stays near 255. The comparison adds 1 when true.
                    darkEdges += qRed(p) < 200;
                }
            }
        // Without any edge pixels the next check would pass without having tested anything.
        QVERIFY(edges > 0);
        QCOMPARE(darkEdges, 0);
    }

    void boldIsWider()
    {
        auto width = [&](int flags) {
            OBSSourceAutoRelease s = Make([flags](obs_data_t* d) {
                obs_data_set_string(d, "text", "Hello World");
                SetFont(d, "Arial", 36, flags);
            });
            // Returns the bitmap's width along with that of the drawn pixels. Both must grow, so a
            // wider bitmap around unchanged glyphs does not pass as bold.
            return std::pair{obs_source_get_width(s), InkBox(Shot(s)).width()};
        };
        const auto regular = width(0), bold = width(1);
        QVERIFY2(bold.first > regular.first, qPrintable(QString("%1 vs %2").arg(bold.first).arg(regular.first)));
        QVERIFY(bold.second > regular.second);
    }

    void outlineGrowsAndShifts()
    {
        auto text = [](bool outline) {
            return [outline](obs_data_t* d) {
                obs_data_set_string(d, "text", "Hello");
                obs_data_set_bool(d, "outline", outline);
                obs_data_set_int(d, "outline_size", 4);
                // Colours in the settings hold red in the lowest byte and blue in the third, the
                // reverse of the usual 0xRRGGBB.
                obs_data_set_int(d, "outline_color", 0x0000FF);  // red
            };
        };
        OBSSourceAutoRelease plain = Make(text(false)), outlined = Make(text(true));
        // The widths are unsigned, so they are converted before subtracting; a smaller outlined
        // bitmap would otherwise give a huge number instead of a negative one.
        const int dx = int(obs_source_get_width(outlined)) - int(obs_source_get_width(plain));
        const int dy = int(obs_source_get_height(outlined)) - int(obs_source_get_height(plain));
        // An outline of 4 should add 4 pixels each way. One pixel of play on either side allows
        // for rounding.
        QVERIFY2(dx >= 3 && dx <= 5 && dy >= 3 && dy <= 5, qPrintable(Size(plain) + " vs " + Size(outlined)));
        const QImage a = Shot(plain), b = Shot(outlined);
        // The glyphs move by half the outline; the red stroke reaches out by
        // as much again.
        const QRect core = InkBox(b, IsWhite), plainInk = InkBox(a, IsWhite);
        // Half of the outline size 4 is 2, so a fill starting at column 5 without the outline
        // should start at column 7 with it, give or take one.
        QVERIFY2(std::abs(core.left() - plainInk.left() - 2) <= 1,
                 qPrintable(QString("%1 vs %2").arg(core.left()).arg(plainInk.left())));
        QVERIFY(std::abs(core.top() - plainInk.top() - 2) <= 1);
        // The green limit keeps the white fill out, since white has full green as well.
        const QRect red = InkBox(b, [](QRgb p) { return qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) < 60; });
        QVERIFY(!red.isEmpty());
        QVERIFY(red.left() < core.left() && red.right() > core.right());
    }

    void gradientFollowsDirection()
    {
        // Large bold letters leave enough solid pixels in each quarter of the ink to average.
        // Direction 90 is expected to run from "color" at the top to "gradient_color" at the
        // bottom, and 0 from left to right.
        auto shot = [&](double dir) {
            return ShotOf([dir](obs_data_t* d) {
                obs_data_set_string(d, "text", "MM");
                SetFont(d, "Arial", 120, 1);
                obs_data_set_bool(d, "gradient", true);
                obs_data_set_int(d, "color", 0x0000FF);           // red
                obs_data_set_int(d, "gradient_color", 0xFF0000);  // blue
                obs_data_set_double(d, "gradient_dir", dir);
            });
        };
        // Mean red minus blue over the opaque pixels of a band.
        auto redness = [](const QImage& image, QRect band) {
            double sum = 0;
            int n = 0;
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x <= band.right(); ++x)
                    if (qAlpha(image.pixel(x, y)) > 200) {
                        sum += qRed(image.pixel(x, y)) - qBlue(image.pixel(x, y));
                        ++n;
                    }
            // The mean runs from 255 for pure red to -255 for pure blue. A band without opaque
            // pixels gives 0 instead of dividing by zero.
            return n ? sum / n : 0.0;
        };
        const QImage down = shot(90.0);
        // The bands are measured from the ink and not from the bitmap, so blank margins do not
        // shift them.
        const QRect ink = InkBox(down);
        const QRect top(ink.left(), ink.top(), ink.width(), ink.height() / 4);
        const QRect bottom(ink.left(), ink.bottom() - ink.height() / 4, ink.width(), ink.height() / 4);
        // An even blend across the ink would give about 191 for the first quarter and -191 for the
        // last, so a lead of 60 shows the direction while leaving room for a gradient that reaches
        // beyond the letters.
        QVERIFY2(redness(down, top) > redness(down, bottom) + 60,
                 qPrintable(QString("%1 vs %2").arg(redness(down, top)).arg(redness(down, bottom))));
        const QImage across = shot(0.0);
        const QRect ink2 = InkBox(across);
        const QRect left(ink2.left(), ink2.top(), ink2.width() / 4, ink2.height());
        const QRect right(ink2.right() - ink2.width() / 4, ink2.top(), ink2.width() / 4, ink2.height());
        QVERIFY(redness(across, left) > redness(across, right) + 60);
    }

    // Bitmap sizes include blank margins and are compared loosely; the ink boxes then show that
    // width and height have really changed places.
    void verticalTextIsTall()
    {
        auto make = [&](bool vertical) {
            return Make([vertical](obs_data_t* d) {
                obs_data_set_string(d, "text", "ABCDEF");
                obs_data_set_bool(d, "vertical", vertical);
            });
        };
        OBSSourceAutoRelease h = make(false), v = make(true);
        QVERIFY2(obs_source_get_height(v) > obs_source_get_width(v), qPrintable(Size(v)));
        QVERIFY(obs_source_get_width(h) > obs_source_get_height(h));
        // The same line, turned: the column is as long as the line is wide.
        const QRect hi = InkBox(Shot(h)), vi = InkBox(Shot(v));
        QVERIFY2(
            std::abs(vi.height() - hi.width()) <= 3 && std::abs(vi.width() - hi.height()) <= 3,
            qPrintable(QString("%1x%2 vs %3x%4").arg(hi.width()).arg(hi.height()).arg(vi.width()).arg(vi.height())));
    }

    void chatLogKeepsLastLines()
    {
        auto make = [&](bool chatlog, int lines) {
            return Make([=](obs_data_t* d) {
                obs_data_set_string(d, "text", "a\nb\nc\n");
                obs_data_set_bool(d, "chatlog", chatlog);
                obs_data_set_int(d, "chatlog_lines", lines);
            });
        };
        OBSSourceAutoRelease two = make(true, 2), all = make(true, 0), off = make(false, 2);
        // The line limit is applied before the final break is added: keeping two lines of
        // "a\nb\nc\n" leaves "b\nc\n", and the added break makes "b\nc\n\n". With a limit of 0, or
        // with the chat log off, the text stays whole.
        QCOMPARE(Data(two)->text, QString("b\nc\n\n"));
        QCOMPARE(Data(all)->text, QString("a\nb\nc\n\n"));
        QCOMPARE(Data(off)->text, QString("a\nb\nc\n\n"));
        // Three lines against two, and the drawn lines show it.
        QVERIFY(obs_source_get_height(off) > obs_source_get_height(two));
        QVERIFY(InkBox(Shot(off)).height() > InkBox(Shot(two)).height());
    }

    void startCaseOnSource()
    {
        OBSSourceAutoRelease s = Make([](obs_data_t* d) {
            obs_data_set_string(d, "text", "hello wORLD 3d");
            obs_data_set_int(d, "transform", 3);
        });
        QCOMPARE(Data(s)->text, QString("Hello World 3d\n"));
        // Changes the transform alone, which shows that the stored text is built anew from the
        // settings on each update.
        Change(s, [](obs_data_t* d) { obs_data_set_int(d, "transform", 1); });
        QCOMPARE(Data(s)->text, QString("HELLO WORLD 3D\n"));
    }

    void fixedWidthCutsWithDots()
    {
        // Common settings for both names: bold 24 on a black background at half opacity, 200
        // pixels wide. Each test source adds its own text.
        const Setup overlay = [](obs_data_t* d) {
            SetFont(d, "Arial", 24, 1);
            obs_data_set_int(d, "bk_color", 0);
            obs_data_set_int(d, "bk_opacity", 50);
            obs_data_set_int(d, "fixed_width", 200);
        };
        OBSSourceAutoRelease longName = Make([&](obs_data_t* d) {
            overlay(d);
            obs_data_set_string(d, "text", "Front door camera on the second floor 40");
        });
        QCOMPARE(obs_source_get_width(longName), 200u);
        // A cut text ends in the dots and has no line break after them, unlike a text that fitted.
        const QString cut = Data(longName)->text;
        QVERIFY2(cut.endsWith("...") && cut.startsWith("Front door"), qPrintable(cut));
        const QImage image = Shot(longName);
        // The background covers the whole bitmap, at half opacity.
        for (QPoint p : {QPoint(0, 0), QPoint(199, 0), QPoint(0, image.height() - 1), QPoint(199, image.height() - 1)})
            QVERIFY2(std::abs(qAlpha(image.pixel(p)) - 127) <= 2, qPrintable(QString::number(qAlpha(image.pixel(p)))));
        // The text fits, and its last marks are three dots: three small
        // separate blobs sitting low in the line.
        const QRect ink = InkBox(image, IsWhite);
        QVERIFY(ink.right() < 200 && ink.left() >= 0);
        QList<QRect> blobs;
        QRect current;
        // Walks the columns from the right edge of the ink to the left. Columns with white pixels
        // join the current blob and an empty column closes it, so the dots come out as the first
        // three entries. The walk ends at four, as the letters before the dots do not matter.
        for (int x = ink.right(); x >= ink.left() && blobs.size() < 4; --x) {
            QRect column;
            for (int y = 0; y < image.height(); ++y)
                if (IsWhite(image.pixel(x, y)))
                    column |= QRect(x, y, 1, 1);
            if (!column.isEmpty()) {
                current |= column;
            } else if (!current.isEmpty()) {
                blobs.append(current);
                current = QRect();
            }
        }
        QVERIFY(blobs.size() >= 3);
        for (int i = 0; i < 3; ++i) {
            // At this font size a dot is far smaller than a letter, so a limit of 6 pixels each
            // way tells them apart. Measuring from the bottom of the ink then rules out marks that
            // float higher in the line.
            QVERIFY2(blobs[i].width() <= 6 && blobs[i].height() <= 6,
                     qPrintable(QString("blob %1 is %2x%3").arg(i).arg(blobs[i].width()).arg(blobs[i].height())));
            QVERIFY(blobs[i].bottom() >= ink.bottom() - 6);
        }

        // A short name is not cut and sits in the middle.
        OBSSourceAutoRelease shortName = Make([&](obs_data_t* d) {
            overlay(d);
            obs_data_set_string(d, "text", "Cam 1");
        });
        QCOMPARE(obs_source_get_width(shortName), 200u);
        QCOMPARE(Data(shortName)->text, QString("Cam 1\n"));
        const QImage centred = Shot(shortName);
        const QRect mid = InkBox(centred, IsWhite);
        // The last column is 199, so 199 - right() is the blank space on the right. Ink from 70 to
        // 130 leaves 70 and 69, a difference of 1.
        QVERIFY2(std::abs(mid.left() - (199 - mid.right())) <= 4,
                 qPrintable(QString("ink %1..%2").arg(mid.left()).arg(mid.right())));
        QVERIFY(std::abs(qAlpha(centred.pixel(0, 0)) - 127) <= 2);
        QVERIFY(std::abs(qAlpha(centred.pixel(199, centred.height() - 1)) - 127) <= 2);

        // Narrower than "..." itself: "..." alone.
        Change(shortName, [](obs_data_t* d) { obs_data_set_int(d, "fixed_width", 6); });
        QCOMPARE(Data(shortName)->text, QString("..."));
        QCOMPARE(obs_source_get_width(shortName), 6u);
    }

    // A wanted width of 0 stands for "as wide as without the setting", which the test takes from a
    // second, plain source. Otherwise the row gives the clamped width, from 2 up to 16384.
    void sizeLimitsOnSource_data()
    {
        QTest::addColumn<int>("fixedWidth");
        QTest::addColumn<uint>("wantCx");
        QTest::newRow("off") << 0 << 0u;
        QTest::newRow("negative is off") << -5 << 0u;
        QTest::newRow("one pixel") << 1 << 2u;
        QTest::newRow("wider than allowed") << 1000000 << 16384u;
        QTest::newRow("largest int") << INT_MAX << 16384u;
    }
    void sizeLimitsOnSource()
    {
        QFETCH(int, fixedWidth);
        QFETCH(uint, wantCx);
        OBSSourceAutoRelease plain = Make([](obs_data_t* d) { obs_data_set_string(d, "text", "Camera"); });
        OBSSourceAutoRelease s = Make([&](obs_data_t* d) {
            obs_data_set_string(d, "text", "Camera");
            obs_data_set_int(d, "fixed_width", fixedWidth);
        });
        QCOMPARE(obs_source_get_width(s), wantCx ? wantCx : obs_source_get_width(plain));
        // The fixed width must not alter the height. One line of this text is low enough for even
        // 16384 columns to stay within the area limit.
        QCOMPARE(obs_source_get_height(s), obs_source_get_height(plain));
        QVERIFY(uint64_t(obs_source_get_width(s)) * obs_source_get_height(s) <= kMaxArea);
        QVERIFY(Texture(s));
    }

    void largeRequestIsLimited()
    {
        OBSSourceAutoRelease s = Make([](obs_data_t* d) {
            obs_data_set_string(d, "text", "x");
            obs_data_set_bool(d, "extents", true);
            obs_data_set_int(d, "extents_cx", 5000);
            obs_data_set_int(d, "extents_cy", 5000);
        });
        // The same limit as in the rules table, now seen through a real source: the width stays at
        // 5000 and the height drops to 16777216 / 5000, rounded down.
        QCOMPARE(obs_source_get_width(s), 5000u);
        QCOMPARE(obs_source_get_height(s), 3355u);
    }

    void emptyTextIsTransparent()
    {
        OBSSourceAutoRelease s = Make([](obs_data_t* d) {
            obs_data_set_string(d, "text", "");
            // An opaque background is asked for on purpose: with no text, not even that may be
            // drawn.
            obs_data_set_int(d, "bk_color", 0x0000FF);
            obs_data_set_int(d, "bk_opacity", 100);
        });
        QVERIFY(obs_source_get_width(s) >= 2);
        QVERIFY(obs_source_get_height(s) >= 36);
        const QImage image = Shot(s);
        // A null image has no pixels, so the check for transparency below would pass on it without
        // proving anything.
        QVERIFY(!image.isNull());
        QVERIFY(InkBox(image, [](QRgb p) { return qAlpha(p) > 0; }).isEmpty());
        // With text the background shows.
        Change(s, [](obs_data_t* d) { obs_data_set_string(d, "text", "a"); });
        QCOMPARE(qAlpha(Shot(s).pixel(0, 0)), 255);
    }

    void antialiasingOff()
    {
        const QImage image = ShotOf([](obs_data_t* d) {
            obs_data_set_string(d, "text", "Round O");
            obs_data_set_bool(d, "antialiasing", false);
        });
        // Without antialiasing a pixel is either fully covered or empty. The count of solid pixels
        // makes sure that text was drawn at all, as a blank picture has no partial pixels either.
        int partial = 0, ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int a = qAlpha(image.pixel(x, y));
                partial += a > 0 && a < 255;
                ink += a == 255;
            }
        QVERIFY(ink > 50);
        QCOMPARE(partial, 0);
    }

    void textureKeptWhenSizeUnchanged()
    {
        OBSSourceAutoRelease s = Make([](obs_data_t* d) { obs_data_set_string(d, "text", "Same size"); });
        gs_texture_t* before = Texture(s);
        QVERIFY(before);
        // A new colour alone leaves the bitmap's size as it is, so the same texture object is
        // expected to be filled again and not replaced.
        Change(s, [](obs_data_t* d) { obs_data_set_int(d, "color", 0x00FF00); });
        QCOMPARE(Texture(s), before);
        // The refilled texture shows the new colour.
        const QRect green = InkBox(Shot(s), [](QRgb p) { return qAlpha(p) > 200 && qGreen(p) > 200 && qRed(p) < 60; });
        QVERIFY(!green.isEmpty());
        Change(s, [](obs_data_t* d) { obs_data_set_string(d, "text", "A much longer text than before"); });
        // The pointer is checked for null and not for being different, since a new texture may be
        // given the address of the one just freed.
        QVERIFY(Texture(s));
        QVERIFY(obs_source_get_width(s) > 200);
    }

    void textFilePolledAndMissing()
    {
        const QString path = m_dir.filePath("name.txt");
        WriteFile(path, "one", 0);
        OBSSourceAutoRelease s = Make([&](obs_data_t* d) {
            obs_data_set_bool(d, "read_from_file", true);
            obs_data_set_string(d, "file", path.toUtf8().constData());
        });
        // The first read happens while the source is being set up, so the content is there after
        // Make without waiting for a poll.
        QCOMPARE(Data(s)->text, QString("one\n"));
        const uint32_t short1 = obs_source_get_width(s);

        // A change on disk shows after the second look at the file.
        QElapsedTimer timer;
        // Started before the file is written, so the measured time covers the whole delay from the
        // change to the new width.
        timer.start();
        WriteFile(path, "a much longer line of text", 10);
        QVERIFY(WaitForWidth(s, [&](uint32_t w) { return w > short1 + 50; }));
        qInfo("file change shown after %lld ms", qlonglong(timer.elapsed()));
        QVERIFY(timer.elapsed() >= 900);  // not before the file was looked at twice, a second apart

        // Vanished: reported missing, drawn empty, with a log line.
        LogCapture log;
        QVERIFY(QFile::remove(path));
        // Asked for at once, without waiting for the next look at the file. The caller owns the
        // list and has to destroy it, or it would show up in the final allocation count.
        obs_missing_files_t* missing = obs_source_get_missing_files(s);
        QCOMPARE(obs_missing_files_count(missing), size_t(1));
        QCOMPARE(QString(obs_missing_file_get_path(obs_missing_files_get_file(missing, 0))), path);
        obs_missing_files_destroy(missing);
        // Width 2 is the smallest a bitmap can have, which is what an empty text shrinks to.
        QVERIFY(WaitForWidth(s, [](uint32_t w) { return w == 2; }));
        QVERIFY(log.Contains("cannot read the text file"));

        // Back again, and not UTF-8 at all: read, drawn, nothing missing.
        WriteFile(path, QByteArray("\xC3\x28 ok \xFF\xFE", 8), 20);
        QVERIFY(WaitForWidth(s, [](uint32_t w) { return w > 20; }));
        missing = obs_source_get_missing_files(s);
        QCOMPARE(obs_missing_files_count(missing), size_t(0));
        obs_missing_files_destroy(missing);
    }

    // Each row is an extreme but possible setting. The expectations are shared and sit in
    // hostileInput, some of them tied to a row's face, text or width, so a changed row may
    // silently lose its extra check.
    void hostileInput_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fixedWidth");
        QTest::addColumn<bool>("outline");
        QTest::newRow("100k characters") << "Arial" << 36 << QString(100000, u'x') << 0 << false;
        QTest::newRow("100k characters cut") << "Arial" << 36 << QString(100000, u'x') << 200 << false;
        QTest::newRow("100k characters outlined") << "Arial" << 16 << QString(100000, u'W') << 0 << true;
        QTest::newRow("50k lines") << "Arial" << 36 << QString("a\n").repeated(50000) << 0 << false;
        QTest::newRow("empty face") << "" << 36 << "Name" << 0 << false;
        QTest::newRow("unknown face") << "No Such Face 123" << 36 << "Name" << 0 << false;
        QTest::newRow("size 0") << "Arial" << 0 << "Name" << 0 << false;
        QTest::newRow("negative size") << "Arial" << -40 << "Name" << 0 << false;
        QTest::newRow("huge size") << "Arial" << 100000 << "W" << 0 << false;
        QTest::newRow("huge size fixed width") << "Arial" << 100000 << "WW" << 300 << true;
        QTest::newRow("control characters") << "Arial" << 36 << QString("\t\r\n\x01\x7f\u200b") << 0 << false;
    }
    void hostileInput()
    {
        QFETCH(QString, face);
        QFETCH(int, size);
        QFETCH(QString, text);
        QFETCH(int, fixedWidth);
        QFETCH(bool, outline);
        // Must exist before Make, because the message about an unknown face is logged while the
        // source is being created.
        LogCapture log;
        OBSSourceAutoRelease s = Make([&](obs_data_t* d) {
            SetFont(d, face.toUtf8().constData(), size);
            obs_data_set_string(d, "text", text.toUtf8().constData());
            obs_data_set_int(d, "fixed_width", fixedWidth);
            obs_data_set_bool(d, "outline", outline);
        });
        const uint32_t w = obs_source_get_width(s), h = obs_source_get_height(s);
        // Whatever is asked for, the result stays between 2 and 16384 on each side and within the
        // area limit. The product is formed in 64 bits so that it cannot wrap.
        QVERIFY2(w >= 2 && h >= 2 && w <= 16384 && h <= 16384 && uint64_t(w) * h <= kMaxArea, qPrintable(Size(s)));
        QVERIFY(Texture(s));
        // The fixed widths in the table are even and within the limits, so they must come back
        // unchanged.
        if (fixedWidth > 0)
            QCOMPARE(w, uint32_t(fixedWidth));
        // The length test picks out the row with 100,000 characters; the two-letter row at a huge
        // size is not held to ending in dots.
        if (fixedWidth > 0 && text.size() > 10)
            QVERIFY(Data(s)->text.endsWith("..."));
        if (face == "No Such Face 123")
            QVERIFY(log.Contains("not found"));
        // Whatever the font, a name is drawn.
        if (text == "Name")
            QVERIFY(!InkBox(Shot(s)).isEmpty());
    }

    void cleanupTestCase()
    {
        // The callback is taken away while libobs is still running, and then the core is stopped.
        // Just after that can the count of live libobs allocations be expected to be zero, which
        // also catches references that an earlier test failed to release.
        obs_remove_main_render_callback(CountFrame, nullptr);
        m_obs.Stop();
        QCOMPARE(bnum_allocs(), 0L);
    }
};

// Fonts and text drawing need a QGuiApplication, though no widgets. The test object is declared
// after it and is therefore destroyed first, while Qt is still up.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    TextSourceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_plugin_text.moc"
