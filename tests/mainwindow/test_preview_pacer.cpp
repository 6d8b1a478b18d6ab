// The preview's display draws only while something it shows may change: a
// window on the test's X display shows a scene (a page scene inside a base
// scene, as the grid has them, with a colour fill inside) through the
// preview's renderer. The pacer here never draws on its own (its safety
// frame is an hour away), so each change below reaches the screen only
// through what wakes the pacer: the screen is read back after each.
// Without a compositor, a preview uncovered by another program's window
// must be drawn again.
#include "mainwindow/grid/PreviewPacer.h"
#include "mainwindow/grid/PreviewRenderer.h"
#include "platform/obs-additions/grid-line-draw-list.h"
#include "platform/obs-additions/obs-additions.h"
#include "platform/window/ExposureWatch.h"
#include "views/OBSQTDisplay.h"

#include "support/ObsFixture.h"
#include "support/TestSupport.h"
#include "support/PointerWatch.h"
#include "support/UiScript.h"

#include <graphics/matrix4.h>

#include <QApplication>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <memory>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr int kW = 320, kH = 180;
// Colour words as libobs takes them: 0xAABBGGRR.
constexpr uint32_t kRed = 0xff0000ff;
constexpr uint32_t kGreen = 0xff00ff00;
constexpr uint32_t kBlue = 0xffff0000;
const QColor kBackground(36, 47, 77);  // the preview's own background box

QColor FromWord(uint32_t word)
{
    return QColor(int(word & 0xff), int((word >> 8) & 0xff), int((word >> 16) & 0xff));
}

bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

}  // namespace

class PreviewPacerTest : public QObject {
    Q_OBJECT

    ObsFixture m_obs;
    std::unique_ptr<QWidget> m_window;
    OBSQTDisplay* m_display = nullptr;
    grid::PreviewRenderer m_renderer;
    std::unique_ptr<grid::PreviewPacer> m_pacer;
    ExposureWatch* m_exposures = nullptr;  // the pacer's
    OBSSceneAutoRelease m_base, m_page;
    OBSSourceAutoRelease m_fill, m_frames;
    obs_sceneitem_t* m_fillItem = nullptr;

    // The colour the screen shows at a point of the display.
    QColor At(QPoint p) const { return ScreenshotOf(m_display).pixelColor(p); }
    bool Shows(QPoint p, const QColor& colour) const
    {
        return WaitFor([&] { return Near(At(p), colour); });
    }
    QString Seen(QPoint p) const { return At(p).name(); }
    // Asleep: the display is off, and stays off while nothing changes. No
    // draw of it is under way either: libobs draws its displays holding the
    // graphics lock, so once the lock was had, a draw that began before the
    // display went off has ended.
    bool Asleep() const
    {
        if (!WaitFor([this] { return !m_pacer->Drawing() && !obs_display_enabled(m_display->GetDisplay()); }))
            return false;
        obs_enter_graphics();
        obs_leave_graphics();
        return true;
    }
    void SetFill(uint32_t colour)
    {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, "color", colour);
        obs_source_update(m_fill, settings);
    }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(kW, kH, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        m_renderer.CreatePrimitives();

        // base scene > page scene > a colour fill over the whole canvas, and
        // a frames source that draws only what it is handed.
        m_base = obs_scene_create_private("base");
        m_page = obs_scene_create_private("page");
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, "color", kRed);
        obs_data_set_int(settings, "width", kW);
        obs_data_set_int(settings, "height", kH);
        m_fill = obs_source_create("color_source", "fill", settings, nullptr);
        OBSDataAutoRelease frames = obs_data_create();
        obs_data_set_int(frames, "color", kBlue);
        obs_data_set_int(frames, "draw_type", 1);
        m_frames = obs_source_create("color_source", "frames", frames, nullptr);
        QVERIFY(m_fill && m_frames);
        m_fillItem = obs_scene_add(m_page, m_fill);
        obs_scene_add(m_page, m_frames);
        obs_scene_add(m_base, obs_scene_get_source(m_page));
        m_renderer.SetScene(m_base);
        m_renderer.SetFit({1.0f, 0, 0});

        m_window = std::make_unique<QWidget>();
        m_display = new OBSQTDisplay(m_window.get());
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_display);
        m_window->resize(kW, kH);
        connect(m_display, &OBSQTDisplay::DisplayCreated, this, [this] {
            m_renderer.Attach(m_display->GetDisplay());
            grid::PreviewRenderer* renderer = &m_renderer;
            m_pacer = std::make_unique<grid::PreviewPacer>(
                m_display->GetDisplay(), [renderer] { return renderer->Scene(); },
                [renderer] { return renderer->Renders(); }, [renderer] { return renderer->PageSwitching(); }, nullptr,
                grid::PreviewPacer::Timing{300ms, 1h});
            grid::PreviewPacer* pacer = m_pacer.get();
            m_exposures = new ExposureWatch(
                m_display, [pacer] { pacer->DrawNow(); }, pacer);
        });
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), int(kPatience.count())));
        QVERIFY(WaitFor([this] { return m_pacer != nullptr; }));
        QVERIFY(m_exposures->Rescan() > 0);  // libobs's own window inside the widget's
        QVERIFY2(Shows({kW / 2, kH / 2}, FromWord(kRed)), qPrintable(Seen({kW / 2, kH / 2})));
    }

    void cleanupTestCase()
    {
        m_pacer.reset();
        if (m_display && m_display->GetDisplay())
            m_renderer.Detach(m_display->GetDisplay());
        m_window.reset();
        m_renderer.SetScene(nullptr);
        m_renderer.DestroyPrimitives();
        m_fill = nullptr;
        m_frames = nullptr;
        m_page = nullptr;
        m_base = nullptr;
        m_obs.Stop();
    }

    // Each kind of change is drawn although the pacer had gone to sleep:
    // a source updated, an item of the page scene hidden and shown, a
    // picture handed to a source through its user function.
    void announcedChangesAreDrawn()
    {
        const QPoint middle(kW / 2, kH / 2);
        QVERIFY(Asleep());
        SetFill(kGreen);
        QVERIFY2(Shows(middle, FromWord(kGreen)), qPrintable(Seen(middle)));

        QVERIFY(Asleep());
        obs_sceneitem_set_visible(m_fillItem, false);
        QVERIFY2(Shows(middle, kBackground), qPrintable(Seen(middle)));
        QVERIFY(Asleep());
        obs_sceneitem_set_visible(m_fillItem, true);
        QVERIFY2(Shows(middle, FromWord(kGreen)), qPrintable(Seen(middle)));

        // Frames 20 pixels wide around the whole canvas, handed over as the
        // grid hands its lines (the way camera pictures come too).
        QVERIFY(Asleep());
        GridLineDrawList* list = grid_line_draw_list_create(1);
        matrix4_identity(&list->matrices[0]);
        matrix4_scale3f(&list->matrices[0], &list->matrices[0], float(kW), float(kH), 1.0f);
        list->sizes[0][0] = float(kW);
        list->sizes[0][1] = float(kH);
        list->thickness = 20.0f;
        list->vb = m_renderer.Box();
        QVERIFY(obs_source_user_func(m_frames, reinterpret_cast<int32_t*>(list), list->count, nullptr, nullptr) >= 0);
        QVERIFY2(Shows({5, kH / 2}, FromWord(kBlue)), qPrintable(Seen({5, kH / 2})));
        QVERIFY2(Near(At(middle), FromWord(kGreen)), qPrintable(Seen(middle)));
    }

    // What changes unannounced is drawn once the user moves the pointer
    // over the window, and once the window is uncovered (no compositor
    // keeps its picture).
    void userInputAndUncoveringDraw()
    {
        const QPoint middle(kW / 2, kH / 2);
        SetFill(kRed);
        QVERIFY2(Shows(middle, FromWord(kRed)), qPrintable(Seen(middle)));
        QVERIFY(Asleep());
        // The canvas moved right by half its width: nothing announces it.
        m_renderer.SetFit({1.0f, kW / 2, 0});
        QVERIFY(XdotoolDelivered(MoveTo(m_display->mapToGlobal(QPoint(kW / 4, kH / 4)))));
        QVERIFY2(WaitFor([&] {
                     return !Near(At({kW / 4, kH / 2}), FromWord(kRed));
                 }),
                 qPrintable(Seen({kW / 4, kH / 2})));
        QVERIFY2(Near(At({kW * 3 / 4, kH / 2}), FromWord(kRed)), qPrintable(Seen({kW * 3 / 4, kH / 2})));

        // Back unannounced, then covered by a white window of another X
        // client (nothing of it reaches the program but the uncovering).
        QVERIFY(Asleep());
        m_renderer.SetFit({1.0f, 0, 0});
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        const auto disconnect = qScopeGuard([other] { xcb_disconnect(other); });
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
        const QPoint at = m_display->mapToGlobal(QPoint(0, 0));
        const xcb_window_t cover = xcb_generate_id(other);
        const std::uint32_t values[] = {screen->white_pixel, 1};
        xcb_create_window(other, XCB_COPY_FROM_PARENT, cover, screen->root, std::int16_t(at.x()), std::int16_t(at.y()),
                          kW, kH, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(other, cover);
        xcb_flush(other);
        QVERIFY(WaitFor([&] { return Near(At(middle), Qt::white); }));
        QVERIFY(Asleep());
        xcb_unmap_window(other, cover);
        xcb_flush(other);
        QVERIFY2(Shows({kW / 4, kH / 2}, FromWord(kRed)), qPrintable(Seen({kW / 4, kH / 2})));
    }

    // A preview on a page that is not shown never draws, changes or not;
    // shown again, it draws what changed meanwhile.
    void hiddenPreviewDoesNotDraw()
    {
        const QPoint middle(kW / 2, kH / 2);
        QVERIFY(Asleep());
        m_pacer->SetShown(false);
        const std::uint64_t renders = m_renderer.Renders();
        const std::uint64_t looks = m_pacer->Looks();
        SetFill(kGreen);
        // The change is taken (the flags are looked at) without drawing.
        QVERIFY(WaitFor([&] { return m_pacer->Looks() >= looks + 2; }));
        QVERIFY(!m_pacer->Drawing());
        QVERIFY(!obs_display_enabled(m_display->GetDisplay()));
        QCOMPARE(m_renderer.Renders(), renders);
        QVERIFY(!Near(At(middle), FromWord(kGreen)));
        m_pacer->SetShown(true);
        QVERIFY2(Shows(middle, FromWord(kGreen)), qPrintable(Seen(middle)));
    }
};

QTEST_MAIN(PreviewPacerTest)
#include "test_preview_pacer.moc"
