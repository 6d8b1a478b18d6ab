// Editing an item of the custom scene (no layout button checked) in the real
// main window under the test's own Xvfb, with the real mouse (xdotool):
// the item pressed and dragged follows the pointer and is selected (its red
// frame with handles on the screen); hovering its bottom-right handle shows
// the diagonal pointer, dragging it resizes the item keeping the source's
// aspect; a click on the empty canvas deselects it. Positions and scales
// are read back from the scene item.
#include "mainwindow/Basic.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "mainwindow/grid/CameraGrid.h"
#include "mainwindow/grid/GridLayouts.h"
#include "support/GridShots.h"
#include "support/PointerWatch.h"
#include "support/TestSupport.h"
#include "views/OBSBasicPreview.h"

#include <QTest>

#include <cmath>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Scene units a pointer position may be off by (a display pixel is more
// than one scene unit when the canvas is drawn smaller).
constexpr float kSlack = 4.0f;

int CountRed(const QImage& shot, const QRect& area)
{
    int count = 0;
    const QRect r = area.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = shot.pixel(x, y);
            count += qRed(c) > 230 && qGreen(c) < 30 && qBlue(c) < 30;
        }
    return count;
}

}  // namespace

class SceneEditingWindowTest : public QObject {
    Q_OBJECT
    Basic* m_window = nullptr;
    OBSSceneItem m_item;

    // Where canvas point (x, y) lies on the screen.
    QPoint OnScreen(float x, float y) const
    {
        const float ratio = m_window->getDevicePixelRatio();
        const float scale = m_window->previewScale() / ratio;
        const QPointF local(m_window->previewX() / ratio + x * scale, m_window->previewY() / ratio + y * scale);
        return m_window->previewDisplay()->mapToGlobal(
            QPoint(int(std::lround(local.x())), int(std::lround(local.y()))));
    }
    // A left-button drag with the real mouse in small steps: pressed again
    // (after letting go) while the press, once delivered, did not reach the
    // preview; each move and the release delivered before the next step.
    bool Drag(QPoint from, QPoint to)
    {
        return PressAt(from, m_window->previewDisplay()) && MoveInSteps(from, to, 8) &&
               XdotoolDelivered({"mouseup", "1"});
    }
    vec2 Pos() const
    {
        vec2 p;
        obs_sceneitem_get_pos(m_item, &p);
        return p;
    }
    vec2 Scale() const
    {
        vec2 s;
        obs_sceneitem_get_scale(m_item, &s);
        return s;
    }

private slots:
    void initTestCase()
    {
        m_window = new Basic();
        QVERIFY(m_window->obsReady());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window, int(testsupport::kPatience.count())));
        m_window->setLayout(0);
        QVERIFY(WaitFor([&] { return m_window->currentScene() == m_window->Grid()->BaseScene(); }));
        QVERIFY(WaitFor([&] { return m_window->previewScale() > 0.0f; }));

        // A 400 x 200 green item at (400, 300), unlocked, as the user adds one.
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, "width", 400);
        obs_data_set_int(settings, "height", 200);
        obs_data_set_int(settings, "color", 0xff00a000);
        OBSSourceAutoRelease source = obs_source_create_private("color_source_v3", "editing", settings);
        m_item = obs_scene_add(m_window->Grid()->BaseScene(), source);
        QVERIFY(m_item && !obs_sceneitem_locked(m_item));
        vec2 at;
        vec2_set(&at, 400, 300);
        obs_sceneitem_set_pos(m_item, &at);
    }

    void cleanupTestCase()
    {
        if (m_item)
            obs_sceneitem_remove(m_item);
        m_item = nullptr;
        m_window->SetQuitting(true);
        delete m_window;
        m_window = nullptr;
        if (obs_initialized())
            obs_shutdown();
    }

    void dragMovesAndResizeKeepsTheAspect()
    {
        // Pressed in its middle and dragged by (200, 100): it follows.
        QVERIFY(Drag(OnScreen(600, 400), OnScreen(800, 500)));
        QVERIFY2(WaitFor([&] { return std::fabs(Pos().x - 600) <= kSlack && std::fabs(Pos().y - 400) <= kSlack; }),
                 qPrintable(QString("at %1,%2").arg(Pos().x).arg(Pos().y)));
        QVERIFY(obs_sceneitem_selected(m_item));
        QCOMPARE(Scale().x, 1.0f);
        const vec2 moved = Pos();

        // Its red selection frame on the screen, along each side.
        const QRect box(OnScreen(moved.x, moved.y), OnScreen(moved.x + 400, moved.y + 200));
        QImage shot;
        const bool framed = WaitFor([&] {
            shot = GrabScreen();
            for (QRect side : {QRect(box.left() - 3, box.top() + 10, 7, box.height() - 20),
                               QRect(box.right() - 3, box.top() + 10, 7, box.height() - 20),
                               QRect(box.left() + 10, box.top() - 3, box.width() - 20, 7),
                               QRect(box.left() + 10, box.bottom() - 3, box.width() - 20, 7)})
                if (CountRed(shot, side) < 20)
                    return false;
            return true;
        });
        SaveArtefact(shot, "custom_scene_selection.png");
        QVERIFY2(framed, "no red selection frame around the moved item");

        // Hovering the bottom-right handle: the diagonal pointer.
        const QPoint corner = OnScreen(moved.x + 400, moved.y + 200);
        QVERIFY(XdotoolDelivered(MoveTo(corner)));
        QVERIFY(WaitFor([&] { return m_window->previewDisplay()->cursor().shape() == Qt::SizeFDiagCursor; }));

        // Dragged by (100, 100): 500 x 300 asked, the source's 2:1 kept, so
        // 600 x 300 (scale 1.5) with the top-left corner in place.
        QVERIFY(Drag(corner, OnScreen(moved.x + 500, moved.y + 300)));
        QVERIFY2(
            WaitFor([&] { return std::fabs(Scale().y - 1.5f) <= 0.03f && !m_window->previewDisplay()->handleItem; }),
            qPrintable(QString("scale %1,%2").arg(Scale().x).arg(Scale().y)));
        QVERIFY2(std::fabs(Scale().x - Scale().y) <= 0.01f,
                 qPrintable(QString("scale %1,%2").arg(Scale().x).arg(Scale().y)));
        QCOMPARE(Pos().x, moved.x);
        QCOMPARE(Pos().y, moved.y);

        // A click on the empty canvas deselects it.
        QVERIFY(ClickAt(OnScreen(100, 850), m_window->previewDisplay()));
        QVERIFY(WaitFor([&] { return !obs_sceneitem_selected(m_item); }));
    }
};

int main(int argc, char** argv)
{
    CoreApp app(argc, argv);
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "zh-CN");
    if (!translator)
        return 1;
    SceneEditingWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_scene_editing_window.moc"
