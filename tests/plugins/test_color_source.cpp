// The colour source of the image-source plug-in under real libobs: the three
// registrations, the fill (plain and linear path) and the frames it draws
// around the boxes of a draw list, read back as pixels. The draw lists are
// made from real scene items' box transforms, as the program makes them.
#include "platform/obs-additions/grid-line-draw-list.h"
#include "platform/obs-additions/obs-additions.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"

#include <obs.hpp>

#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace testsupport;

namespace {

constexpr uint32_t kRed = 0xFF0000FF;  // 0xAABBGGRR
constexpr uint32_t kLine = 0xFF00FF00;
constexpr int kCanvasW = 320, kCanvasH = 180;

// A colour source of the given type id ("color_source", "color_source_v2"...).
OBSSourceAutoRelease MakeColor(const char* id, uint32_t color, int width, int height, int drawType = 0,
                               const char* name = "colour")
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_int(settings, "color", color);
    obs_data_set_int(settings, "width", width);
    obs_data_set_int(settings, "height", height);
    obs_data_set_int(settings, "draw_type", drawType);
    return obs_source_create(id, name, settings, nullptr);
}

QColor Rgba(uint32_t packed)
{
    return QColor(int(packed & 0xFF), int((packed >> 8) & 0xFF), int((packed >> 16) & 0xFF), int(packed >> 24));
}

QString Describe(const QColor& c)
{
    return QString("(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

bool Near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

double Decode(double u)
{
    return u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
}

double Encode(double l)
{
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

// A 2x2 grid of cells, each a filled colour source, in a scene with the
// grid-line source on top. With a scale above 1 the cells are that much
// larger and the line source's item is scaled by it (as the preview scales
// the canvas): its draw list is in the source's own units, and the frames
// must still come out `thickness` output pixels wide.
struct Grid {
    static constexpr uint32_t kCells[4] = {0xFF802010, 0xFF108020, 0xFF201080, 0xFF606060};
    OBSSceneAutoRelease scene;
    std::vector<OBSSourceAutoRelease> cells;
    std::vector<obs_sceneitem_t*> items;
    OBSSourceAutoRelease lines;
    int scale;

    explicit Grid(int viewScale = 1) : scene(obs_scene_create_private("grid")), scale(viewScale)
    {
        const int w = kCanvasW / 2 * scale, h = kCanvasH / 2 * scale;
        for (int i = 0; i < 4; ++i) {
            cells.push_back(MakeColor("color_source_v3", kCells[i], w, h, 0, "cell"));
            obs_sceneitem_t* item = obs_scene_add(scene, cells.back());
            vec2 pos;
            vec2_set(&pos, float((i % 2) * w), float((i / 2) * h));
            obs_sceneitem_set_pos(item, &pos);
            obs_sceneitem_force_update_transform(item);
            items.push_back(item);
        }
        lines = MakeColor("color_source", kLine, kCanvasW, kCanvasH, 1, "lines");
        obs_sceneitem_t* item = obs_scene_add(scene, lines);
        vec2 s;
        vec2_set(&s, float(scale), float(scale));
        obs_sceneitem_set_scale(item, &s);
        obs_sceneitem_force_update_transform(item);
    }

    // A draw list of the cells' boxes, as the program builds it.
    GridLineDrawList* List(float thickness) const
    {
        GridLineDrawList* list = grid_line_draw_list_create(int32_t(items.size()));
        const float local = 1.0f / float(scale);
        for (size_t i = 0; i < items.size(); ++i) {
            obs_sceneitem_get_box_transform(items[i], &list->matrices[i]);
            matrix4_scale3f(&list->matrices[i], &list->matrices[i], local, local, 1.0f);
            vec2 box;
            obs_sceneitem_get_box_scale(items[i], &box);
            list->sizes[i][0] = box.x * local;
            list->sizes[i][1] = box.y * local;
        }
        list->thickness = thickness;
        return list;
    }

    int Hand(GridLineDrawList* list) const
    {
        return obs_source_user_func(lines, reinterpret_cast<int32_t*>(list), list ? list->count : 0, nullptr, nullptr);
    }

    obs_source_t* Source() const { return obs_scene_get_source(scene); }
};

// Checks every pixel of a cell drawn at rect (output pixels): a band of
// `band` pixels along each side shows the line colour, the rest the cell's
// own colour. Empty when it holds; else the first few differences.
QString CheckCell(const QImage& image, const QRect& rect, int band, const QColor& cell)
{
    const QColor line = Rgba(kLine);
    QString errors;
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const int edge = std::min({x - rect.left(), rect.right() - x, y - rect.top(), rect.bottom() - y});
            const QColor want = edge < band ? line : cell;
            const QColor got = image.pixelColor(x, y);
            if (!Near(got, want, 1) && ++count <= 4)
                errors += QString("(%1,%2) got %3 want %4; ").arg(x).arg(y).arg(Describe(got)).arg(Describe(want));
        }
    if (count > 4)
        errors += QString("%1 pixels in all").arg(count);
    return errors;
}

int CountColour(const QImage& image, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += Near(image.pixelColor(x, y), colour, 1) ? 1 : 0;
    return n;
}

}  // namespace

class ColorSourceTest : public QObject {
    Q_OBJECT
    ObsFixture m_obs;

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(kCanvasW, kCanvasH, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
    }

    void registersThreeVersions_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<uint32_t>("flags");
        QTest::addColumn<uint32_t>("color");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // VIDEO | CUSTOM_DRAW | CAP_OBSOLETE for 0 and 2; VIDEO | CUSTOM_DRAW | SRGB for 3.
        QTest::newRow("v0") << "color_source" << 0x409u << 0xFFFFFFFFu << 400 << 400;
        QTest::newRow("v2") << "color_source_v2" << 0x409u << 0xFFFFFFFFu << 1920 << 1080;
        QTest::newRow("v3") << "color_source_v3" << 0x8009u << 0xFFD1D1D1u << 1920 << 1080;
    }
    void registersThreeVersions()
    {
        QFETCH(QString, id);
        QFETCH(uint32_t, flags);
        QFETCH(uint32_t, color);
        QFETCH(int, width);
        QFETCH(int, height);
        const QByteArray key = id.toUtf8();
        QCOMPARE(QString(obs_source_get_display_name(key)), QString("Color"));
        QCOMPARE(obs_get_source_output_flags(key), flags);
        OBSDataAutoRelease defaults = obs_get_source_defaults(key);
        QCOMPARE(uint32_t(obs_data_get_int(defaults, "color")), color);
        QCOMPARE(int(obs_data_get_int(defaults, "draw_type")), 0);

        // A source made with the defaults reports their size.
        OBSSourceAutoRelease source = obs_source_create(key, "defaults", nullptr, nullptr);
        QVERIFY(source);
        QCOMPARE(int(obs_source_get_width(source)), width);
        QCOMPARE(int(obs_source_get_height(source)), height);

        obs_properties_t* props = obs_get_source_properties(key);
        QVERIFY(props);
        QCOMPARE(QString(obs_property_description(obs_properties_get(props, "color"))), QString("Color"));
        QCOMPARE(obs_property_get_type(obs_properties_get(props, "color")), OBS_PROPERTY_COLOR_ALPHA);
        obs_property_t* widthProp = obs_properties_get(props, "width");
        QCOMPARE(QString(obs_property_description(widthProp)), QString("Width"));
        QCOMPARE(obs_property_int_min(widthProp), 0);
        QCOMPARE(obs_property_int_max(widthProp), 4096);
        QCOMPARE(QString(obs_property_description(obs_properties_get(props, "height"))), QString("Height"));
        QVERIFY(!obs_properties_get(props, "draw_type"));
        obs_properties_destroy(props);
    }

    // Only the plain "color_source" takes a draw list; anything else refuses
    // it with a result of its own, and the list stays the caller's.
    void onlyVersionZeroTakesAList()
    {
        for (const char* id : {"color_source_v2", "color_source_v3"}) {
            OBSSourceAutoRelease source = MakeColor(id, kLine, 100, 100, 1);
            GridLineDrawList* list = grid_line_draw_list_create(1);
            QCOMPARE(obs_source_user_func(source, reinterpret_cast<int32_t*>(list), 1, nullptr, nullptr),
                     int(OBS_USER_FUNC_UNSUPPORTED));
            grid_line_draw_list_free(list);
        }
        OBSSceneAutoRelease scene = obs_scene_create_private("not a colour source");
        GridLineDrawList* list = grid_line_draw_list_create(0);
        QCOMPARE(
            obs_source_user_func(obs_scene_get_source(scene), reinterpret_cast<int32_t*>(list), 0, nullptr, nullptr),
            int(OBS_USER_FUNC_UNSUPPORTED));
        grid_line_draw_list_free(list);

        OBSSourceAutoRelease v0 = MakeColor("color_source", kLine, 100, 100, 1);
        QCOMPARE(QString(obs_source_get_id(v0)), QString("color_source"));
        // Taken over (freed by the source when it goes; the allocation count
        // at the end of the test case shows it).
        QCOMPARE(
            obs_source_user_func(v0, reinterpret_cast<int32_t*>(grid_line_draw_list_create(2)), 2, nullptr, nullptr),
            0);
        QCOMPARE(obs_source_user_func(v0, nullptr, 0, nullptr, nullptr), 0);
        QCOMPARE(
            obs_source_user_func(v0, reinterpret_cast<int32_t*>(grid_line_draw_list_create(0)), 0, nullptr, nullptr),
            0);
        QVERIFY(!obs_source_get_obj(v0));
    }

    void fillsItsRectangle_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<uint32_t>("color");
        QTest::newRow("red v0") << "color_source" << kRed;
        QTest::newRow("red v3") << "color_source_v3" << kRed;
        QTest::newRow("blue-grey v2") << "color_source_v2" << 0xFFC08040u;
        QTest::newRow("v3 default grey") << "color_source_v3" << 0xFFD1D1D1u;
    }
    void fillsItsRectangle()
    {
        QFETCH(QString, id);
        QFETCH(uint32_t, color);
        OBSSourceAutoRelease source = MakeColor(id.toUtf8(), color, 100, 50);
        const QImage image = m_obs.Render(source, 160, 90);
        const QColor want = Rgba(color);
        QCOMPARE(Describe(image.pixelColor(0, 0)), Describe(want));
        QCOMPARE(Describe(image.pixelColor(99, 49)), Describe(want));
        QCOMPARE(CountColour(image, want), 100 * 50);
        // Outside width x height nothing is drawn.
        QCOMPARE(image.pixelColor(100, 10).alpha(), 0);
        QCOMPARE(image.pixelColor(10, 50).alpha(), 0);

        // Draw types other than 0 and 1 draw nothing; 1 without a list neither.
        // libobs applies a video source's update on its next video tick, not
        // at once: each type is waited for, from a fill seen again.
        const auto setDrawType = [&](int drawType) {
            OBSDataAutoRelease settings = obs_data_create();
            obs_data_set_int(settings, "draw_type", drawType);
            obs_source_update(source, settings);
        };
        const auto drawn = [&] { return CountColour(m_obs.Render(source, 160, 90), want); };
        for (int drawType : {1, 2, -1}) {
            setDrawType(0);
            QVERIFY(WaitFor([&] { return drawn() == 100 * 50; }));
            setDrawType(drawType);
            QVERIFY2(WaitFor([&] { return drawn() == 0; }), qPrintable(QString("draw type %1").arg(drawType)));
        }
    }

    // A colour that is not opaque is drawn in linear light: over an opaque
    // background the blend comes out as the mix of the linear values.
    void halfAlphaBlendsInLinearLight()
    {
        constexpr uint32_t kBackground = 0xFF808080;
        constexpr uint32_t kHalfRed = 0x800000FF;
        OBSSceneAutoRelease scene = obs_scene_create_private("blend");
        OBSSourceAutoRelease bg = MakeColor("color_source_v3", kBackground, kCanvasW, kCanvasH, 0, "bg");
        OBSSourceAutoRelease top = MakeColor("color_source", kHalfRed, 100, 100, 0, "top");
        obs_scene_add(scene, bg);
        obs_scene_add(scene, top);
        const QImage image = m_obs.Render(obs_scene_get_source(scene), kCanvasW, kCanvasH);

        const double alpha = double(kHalfRed >> 24) / 255.0;
        const double bgLinear = Decode(128.0 / 255.0);
        auto mix = [&](double srcLinear) {
            return int(std::lround(255.0 * Encode(alpha * srcLinear + (1.0 - alpha) * bgLinear)));
        };
        const QColor want(mix(1.0), mix(0.0), mix(0.0), 255);
        qInfo("blend got %s want %s", qPrintable(Describe(image.pixelColor(50, 50))), qPrintable(Describe(want)));
        QVERIFY2(Near(image.pixelColor(50, 50), want, 2), qPrintable(Describe(image.pixelColor(50, 50))));
        // The background beside it is untouched.
        QVERIFY(Near(image.pixelColor(200, 50), Rgba(kBackground), 1));
    }

    // Frames around the four cells of a 2x2 grid: exactly on each cell's
    // border, `thickness` output pixels wide, the interiors untouched.
    void framesLieOnTheCellBorders_data()
    {
        QTest::addColumn<float>("thickness");
        QTest::addColumn<int>("scale");
        QTest::newRow("1 px") << 1.0f << 1;
        QTest::newRow("2 px") << 2.0f << 1;
        QTest::newRow("3 px") << 3.0f << 1;
        QTest::newRow("1 px, view scaled 2x") << 1.0f << 2;
        QTest::newRow("2 px, view scaled 2x") << 2.0f << 2;
    }
    void framesLieOnTheCellBorders()
    {
        QFETCH(float, thickness);
        QFETCH(int, scale);
        Grid grid(scale);
        QCOMPARE(grid.Hand(grid.List(thickness)), 0);
        const QImage image = m_obs.Render(grid.Source(), uint32_t(kCanvasW * scale), uint32_t(kCanvasH * scale));

        const int w = kCanvasW / 2 * scale, h = kCanvasH / 2 * scale;
        for (int i = 0; i < 4; ++i) {
            const QRect cell((i % 2) * w, (i / 2) * h, w, h);
            const QString errors = CheckCell(image, cell, int(thickness), Rgba(Grid::kCells[i]));
            QVERIFY2(errors.isEmpty(), qPrintable(QString("cell %1: %2").arg(i).arg(errors)));
        }
    }

    // A band of a width between whole pixels covers one or two pixel rows.
    void fractionalThicknessCoversWholePixels()
    {
        Grid grid;
        QCOMPARE(grid.Hand(grid.List(1.5f)), 0);
        const QImage image = m_obs.Render(grid.Source(), kCanvasW, kCanvasH);
        const QColor line = Rgba(kLine);
        const int w = kCanvasW / 2, h = kCanvasH / 2;
        for (int i = 0; i < 4; ++i) {
            const QRect cell((i % 2) * w, (i / 2) * h, w, h);
            const int midY = cell.center().y(), midX = cell.center().x();
            auto run = [&](QPoint from, QPoint step) {
                int n = 0;
                for (QPoint p = from; cell.contains(p) && Near(image.pixelColor(p), line, 1); p += step)
                    ++n;
                return n;
            };
            for (int band : {run({cell.left(), midY}, {1, 0}), run({cell.right(), midY}, {-1, 0}),
                             run({midX, cell.top()}, {0, 1}), run({midX, cell.bottom()}, {0, -1})})
                QVERIFY2(band == 1 || band == 2, qPrintable(QString("cell %1: band of %2 px").arg(i).arg(band)));
        }
    }

    // Entries of no, negative, non-finite or enormous size, and a list of
    // none: skipped without a crash; the usable entries still draw.
    void degenerateEntriesAreSkipped()
    {
        Grid grid;
        GridLineDrawList* one = grid.List(2.0f);
        one->count = 1;
        QCOMPARE(grid.Hand(one), 0);
        const QImage reference = m_obs.Render(grid.Source(), kCanvasW, kCanvasH);
        QVERIFY(CountColour(reference, Rgba(kLine)) > 0);

        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        // Box size (as the list gives it), the box's scale and position.
        struct Entry {
            float w, h, scaleX, scaleY, x, y;
        };
        const Entry entries[] = {
            {0, 0, 160, 90, 160, 0},     {0, 90, 0, 90, 160, 0},
            {160, 0, 160, 0, 160, 0},    {-160, 90, -160, 90, 320, 0},
            {160, -90, 160, 90, 160, 0}, {nan, 90, 160, 90, 160, 0},
            {inf, 90, 160, 90, 160, 0},  {160, 90, inf, 90, 160, 0},
            {160, 90, nan, nan, 160, 0}, {1e30f, 1e30f, 1e30f, 1e30f, -5e29f, -5e29f},  // edges far off screen
        };
        constexpr int kBad = int(std::size(entries));
        GridLineDrawList* list = grid_line_draw_list_create(kBad + 1);
        GridLineDrawList* good = grid.List(2.0f);
        list->matrices[kBad] = good->matrices[0];
        list->sizes[kBad][0] = good->sizes[0][0];
        list->sizes[kBad][1] = good->sizes[0][1];
        grid_line_draw_list_free(good);
        for (int i = 0; i < kBad; ++i) {
            const Entry& e = entries[i];
            matrix4_identity(&list->matrices[i]);
            matrix4_scale3f(&list->matrices[i], &list->matrices[i], e.scaleX, e.scaleY, 1.0f);
            matrix4_translate3f(&list->matrices[i], &list->matrices[i], e.x, e.y, 0.0f);
            list->sizes[i][0] = e.w;
            list->sizes[i][1] = e.h;
        }
        list->thickness = 2.0f;
        QCOMPARE(grid.Hand(list), 0);
        QCOMPARE(m_obs.Render(grid.Source(), kCanvasW, kCanvasH), reference);

        // Bad thickness draws nothing at all.
        for (float thickness : {0.0f, -2.0f, nan}) {
            QCOMPARE(grid.Hand(grid.List(thickness)), 0);
            QCOMPARE(CountColour(m_obs.Render(grid.Source(), kCanvasW, kCanvasH), Rgba(kLine)), 0);
        }

        // A list with no entries draws nothing (the source still owns it).
        QCOMPARE(grid.Hand(grid_line_draw_list_create(0)), 0);
        QCOMPARE(CountColour(m_obs.Render(grid.Source(), kCanvasW, kCanvasH), Rgba(kLine)), 0);
        // A list whose count is negative likewise.
        GridLineDrawList* negative = grid.List(2.0f);
        negative->count = -4;
        QCOMPARE(grid.Hand(negative), 0);
        QCOMPARE(CountColour(m_obs.Render(grid.Source(), kCanvasW, kCanvasH), Rgba(kLine)), 0);
        // Back to the full list: all four frames again.
        QCOMPARE(grid.Hand(grid.List(1.0f)), 0);
        const QImage image = m_obs.Render(grid.Source(), kCanvasW, kCanvasH);
        QVERIFY(CheckCell(image, QRect(160, 90, 160, 90), 1, Rgba(Grid::kCells[3])).isEmpty());
    }

    // The program replaces the list from its GUI thread while libobs draws
    // it on the graphics thread: every old list is freed, none while drawn.
    void replacingTheListWhileRendering()
    {
        Grid grid;
        obs_set_output_source(0, grid.Source());  // drawn every frame from now on
        const long before = bnum_allocs();
        for (int i = 0; i < 1000; ++i) {
            QCOMPARE(grid.Hand(grid.List(1.0f + float(i % 3))), 0);
            if (i % 100 == 99)
                m_obs.Render(grid.Source(), kCanvasW, kCanvasH);  // waits for a frame in between
        }
        QCOMPARE(grid.Hand(grid.List(2.0f)), 0);
        const QImage image = m_obs.Render(grid.Source(), kCanvasW, kCanvasH);
        obs_set_output_source(0, nullptr);
        for (int i = 0; i < 4; ++i) {
            const QRect cell((i % 2) * 160, (i / 2) * 90, 160, 90);
            QVERIFY(CheckCell(image, cell, 2, Rgba(Grid::kCells[i])).isEmpty());
        }
        // Only the one list in force is still held (three blocks), give or
        // take what libobs itself has in flight.
        QVERIFY2(bnum_allocs() - before < 100, qPrintable(QString::number(bnum_allocs() - before)));
    }

    void cleanupTestCase()
    {
        m_obs.Stop();
        // libobs counts its allocations: every list was freed.
        QCOMPARE(bnum_allocs(), 0L);
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ColorSourceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_color_source.moc"
