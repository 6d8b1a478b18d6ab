// The libobs fixture itself: libobs starts on the test's X display with the
// OpenGL module, Debian's obs-transitions loads from its own path, and a
// picture rendered into a texture reads back pixel for pixel.
#include "support/ObsFixture.h"

#include <graphics/vec4.h>

#include <QGuiApplication>
#include <QTest>

using namespace testsupport;

namespace {

// A source that fills its 64x32 area with one colour from its settings.
struct SolidSource {
    uint32_t color;
};

void RegisterSolidSource()
{
    obs_source_info info = {};
    info.id = "fixture_solid";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = [](void*) { return "fixture solid"; };
    info.create = [](obs_data_t* settings, obs_source_t*) -> void* {
        return new SolidSource{uint32_t(obs_data_get_int(settings, "color"))};
    };
    info.destroy = [](void* data) { delete static_cast<SolidSource*>(data); };
    info.get_width = [](void*) -> uint32_t { return 64; };
    info.get_height = [](void*) -> uint32_t { return 32; };
    info.video_render = [](void* data, gs_effect_t*) {
        gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
        vec4 color;
        vec4_from_rgba(&color, static_cast<SolidSource*>(data)->color);
        gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &color);
        while (gs_effect_loop(solid, "Solid"))
            gs_draw_sprite(nullptr, 0, 64, 32);
    };
    obs_register_source(&info);
}

}  // namespace

class ObsFixtureTest : public QObject {
    Q_OBJECT
    ObsFixture m_obs;

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(320, 180, &why), qPrintable(why));
        RegisterSolidSource();
    }

    void transitionsLoadExplicitly()
    {
        QVERIFY(m_obs.LoadTransitions());
        obs_source_t* fade = obs_source_create_private("fade_transition", "fade", nullptr);
        QVERIFY(fade);
        QCOMPARE(obs_source_get_type(fade), OBS_SOURCE_TYPE_TRANSITION);
        obs_source_release(fade);
        // Nothing else was loaded: Debian's own image source stays out.
        QVERIFY(obs_source_get_display_name("fade_transition"));
        QVERIFY(!obs_source_get_display_name("image_source"));
    }

    void renderReadsBackPixels()
    {
        obs_data_t* settings = obs_data_create();
        obs_data_set_int(settings, "color", 0xFF2080E0);  // ABGR: red 0xE0, green 0x80, blue 0x20
        obs_source_t* source = obs_source_create_private("fixture_solid", "solid", settings);
        obs_data_release(settings);
        QVERIFY(source);

        QImage image = m_obs.Render(source, 96, 48);
        obs_source_release(source);
        QCOMPARE(image.size(), QSize(96, 48));
        const QColor inside = image.pixelColor(10, 10);
        QCOMPARE(inside.red(), 0xE0);
        QCOMPARE(inside.green(), 0x80);
        QCOMPARE(inside.blue(), 0x20);
        QCOMPARE(image.pixelColor(63, 31), inside);
        // Outside the source's 64x32 the clear colour stays.
        QCOMPARE(image.pixelColor(80, 40).alpha(), 0);
        QCOMPARE(image.pixelColor(10, 40).alpha(), 0);
    }

    void cleanupTestCase() { m_obs.Stop(); }
};

QTEST_MAIN(ObsFixtureTest)
#include "test_obs_fixture.moc"
