// Dragging a camera from the device tree onto a tile of the preview, with
// the real mouse through the X server (xdotool), in the real main window
// under the test's own Xvfb, signed in to the simulated cloud with simulated
// cameras, all inside the test's own network namespace.
//
// Dropped on a free tile, the camera is bound to that tile: its live
// picture moves there on the screen while the other tiles stay empty, and
// the tile takes the red frame of the selected row (the drag selected it).
// Refused, with the preview's hint and no change to the camera or the tile:
// a tile that is taken, a camera that already plays, a camera that is
// offline. Dropped where no tile lies, or on an item of the custom scene
// (which the user arranges freely), nothing happens.
#include "mainwindow/Basic.h"

#include "app/CoreApp.h"
#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/DeviceConfig.h"
#include "device/camera/PPCSDeviceObj.h"
#include "mainwindow/grid/CameraGrid.h"
#include "support/GridShots.h"
#include "support/LiveWindow.h"
#include "support/PointerWatch.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"
#include "views/CustomTooltip.h"
#include "views/OBSBasicPreview.h"
#include "views/SourceListWidget.h"

#include <util/config-file.h>

#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QDropEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cmath>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kCameras = 3;
constexpr int kFourCells = 2;  // the layout with four cells per page
constexpr int kNineCells = 5;  // nine cells; its last page holds only tile 63, in cell 0
constexpr int kDropTile = 2;   // page 0, cell 2 (bottom left) of the four-cell layout
constexpr int kOtherTile = 3;  // page 0, cell 3 (bottom right)

// The hint label's own colour (its rounded box).
bool IsHintColour(QRgb c)
{
    return std::abs(qRed(c) - 170) < 12 && std::abs(qGreen(c) - 245) < 12 && std::abs(qBlue(c) - 255) < 12;
}

// The preview's hint as it shows: how often, with which text, where; and
// whether it was seen on the screen in its colour while fully opaque. It
// stays so for a second from its first paint, then fades: the screen is
// read right after each paint that drew it opaque, before anything else
// (the fade's timer included) runs, and counts only when no other paint
// came in between.
class HintWatch : public QObject {
public:
    explicit HintWatch(CustomTooltip* hint) : m_hint(hint) { hint->installEventFilter(this); }
    ~HintWatch() override
    {
        if (m_hint)
            m_hint->removeEventFilter(this);
    }
    int Shows() const { return m_shows; }
    QString ShownText() const { return m_text; }
    QRect ShownAt() const { return m_box; }
    bool Seen() const { return m_seen; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_hint)
            return false;
        if (event->type() == QEvent::Show) {
            ++m_shows;
            m_text = m_hint->text();
            m_box = m_hint->geometry();
        } else if (event->type() == QEvent::Paint && !m_seen) {
            const int paint = ++m_paints;
            if (m_hint->Opacity() >= 0.97)  // as this paint draws it
                QTimer::singleShot(0, this, [this, paint] {
                    if (!m_hint || !m_hint->isVisible() || paint != m_paints)
                        return;
                    const QRect box = m_hint->geometry();
                    const QPoint at(box.left() + 6, box.center().y());
                    const QImage pixel =
                        QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
                    m_seen = m_seen || (!pixel.isNull() && IsHintColour(pixel.pixel(0, 0)));
                });
        }
        return false;
    }

private:
    QPointer<CustomTooltip> m_hint;
    int m_shows = 0;
    int m_paints = 0;
    QString m_text;
    QRect m_box;
    bool m_seen = false;
};

// The share of a cell's pixels in the empty tile's ground colour (sampled).
double StillShare(const QImage& shot, const QRect& cell)
{
    int ground = 0, all = 0;
    for (int y = cell.top() + 4; y < cell.bottom() - 4; y += 4)
        for (int x = cell.left() + 4; x < cell.right() - 4; x += 4, ++all)
            ground += IsStillGround(shot.pixel(x, y));
    return all ? double(ground) / all : 0.0;
}

QStringList XY(QPoint p)
{
    return {QString::number(p.x()), QString::number(p.y())};
}

// One drag of a tree row to a point on the screen with the real mouse:
// press on the row (again, after letting go, when the press did not reach
// the row once it was delivered), small moves until the tree's drag has
// started, moves in steps to the target until the preview has the drag
// there, release. Each step waits for the state it needs. The steps run
// from a timer because once the drag starts, its own event loop runs until
// the drop; the xdotool runs are short and run to their end (never with
// --sync, which waits for good when the pointer is there already).
class MouseDrag : public QObject {
public:
    MouseDrag(SourceListWidget* tree, QTreeWidgetItem* row, QWidget* preview, QPoint target)
        : m_tree(tree), m_row(row), m_preview(preview), m_target(target), m_press(tree->viewport())
    {
        m_preview->installEventFilter(this);
        connect(&m_timer, &QTimer::timeout, this, [this] { Step(); });
    }
    ~MouseDrag() override { m_preview->removeEventFilter(this); }

    // Empty when the drop reached the preview at the target; else what went
    // wrong. The limit is a safety net, never the thing measured.
    QString Run(std::chrono::milliseconds timeout = kPatience)
    {
        m_tree->scrollToItem(m_row);
        m_tree->setCurrentItem(nullptr);
        m_earlierDrags.clear();
        for (QDrag* drag : m_tree->findChildren<QDrag*>())
            m_earlierDrags << drag;
        m_deadline.start();
        m_timeout = timeout;
        m_timer.start(10);
        // The margin lets the drag's own loop give up first and say why.
        WaitFor([this] { return m_state == State::Done; }, timeout + 5s);
        m_timer.stop();
        if (m_state != State::Done)
            return "the drag never ended: " + m_why;
        return m_why;
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == m_preview && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                                    event->type() == QEvent::Drop)) {
            const QPoint at = m_preview->mapToGlobal(static_cast<QDropEvent*>(event)->position().toPoint());
            if (event->type() == QEvent::Drop) {
                m_droppedAt = at;
                m_dropped = true;
            } else {
                m_over = at;
            }
        }
        return QObject::eventFilter(object, event);
    }

private:
    enum class State { Press, AwaitPress, StartDrag, Travel, AwaitOver, AwaitDrop, Done };
    static constexpr int kTravelSteps = 12;
    static constexpr int kStartSteps = 20;  // 4 pixels each; Qt starts a drag after 10
    static constexpr int kJiggleTicks = 5;  // ticks between two nudges of the pointer at the target
    static constexpr int kJudgeTicks = 8;   // ticks after the press was fetched before it is judged

    // A drag the tree started for this press (earlier ones may linger until deleted).
    bool NewDrag() const
    {
        for (QDrag* drag : m_tree->findChildren<QDrag*>())
            if (std::none_of(m_earlierDrags.begin(), m_earlierDrags.end(),
                             [drag](const QPointer<QDrag>& earlier) { return earlier == drag; }))
                return true;
        return false;
    }

    void Xdotool(const QStringList& args)
    {
        if (RunCommand("xdotool", args) != 0)
            Fail("xdotool " + args.join(' ') + " failed");
    }
    void Fail(const QString& why)
    {
        if (m_why.isEmpty())
            m_why = why;
        if (m_state != State::AwaitDrop) {
            RunCommand("xdotool", {"mouseup", "1"});
            QDrag::cancel();
        }
        m_state = State::Done;
    }

    void Step()
    {
        if (m_state == State::Done)
            return;
        if (m_deadline.elapsed() > m_timeout.count()) {
            static const char* const kNames[] = {
                "press", "await press", "start drag", "travel", "await the drag over the target", "await drop", "done"};
            Fail(QString("gave up in step \"%1\" (pointer over the preview at %2,%3, target %4,%5)")
                     .arg(kNames[int(m_state)])
                     .arg(m_over.x())
                     .arg(m_over.y())
                     .arg(m_target.x())
                     .arg(m_target.y()));
            return;
        }
        switch (m_state) {
        case State::Press: {
            // Where the row is now: rows move while the tree lays itself out.
            m_from = m_tree->viewport()->mapToGlobal(m_tree->visualItemRect(m_row).center());
            if (m_tree->itemAt(m_tree->viewport()->mapFromGlobal(m_from)) != m_row)
                break;
            m_press.Reset();
            Xdotool(QStringList{"mousemove"} + XY(m_from) + QStringList{"mousedown", "1"});
            // The press is fetched from the X server (a round trip: it came
            // before the reply), then the event loop deals with it.
            QCursor::pos();
            m_step = 0;
            m_state = State::AwaitPress;
            break;
        }
        case State::AwaitPress:
            if (m_tree->currentItem() == m_row) {
                m_state = State::StartDrag;
                m_step = 0;
            } else if (m_tree->currentItem() || ++m_step >= kJudgeTicks) {
                // The rows moved under the pointer, or the press (dealt
                // with by now) went elsewhere: let go and press again.
                qInfo("the press at %d,%d took %s; pressing again", m_from.x(), m_from.y(),
                      m_tree->currentItem()   ? "another row"
                      : m_press.Presses() > 0 ? "no row"
                                              : "nothing in the tree");
                Xdotool({"mouseup", "1"});
                m_tree->setCurrentItem(nullptr);
                m_state = State::Press;
            }
            break;
        case State::StartDrag:
            if (NewDrag()) {
                m_state = State::Travel;
                m_step = 0;
            } else if (m_step < kStartSteps) {
                ++m_step;
                m_at = m_from + QPoint(4 * m_step, 0);
                Xdotool(QStringList{"mousemove"} + XY(m_at));
            }
            // (after the last step the moves may still be on their way to the tree)
            break;
        case State::Travel: {
            ++m_step;
            const QPoint start = m_from + QPoint(4 * kStartSteps, 0);
            const QPoint step = start + (m_target - start) * m_step / kTravelSteps;
            if (step != m_at)
                Xdotool(QStringList{"mousemove"} + XY(step));
            m_at = step;
            if (m_step >= kTravelSteps) {
                m_state = State::AwaitOver;
                m_step = 0;
            }
            break;
        }
        case State::AwaitOver:
            if ((m_over - m_target).manhattanLength() <= 1) {
                Xdotool({"mouseup", "1"});
                m_state = State::AwaitDrop;
            } else if (++m_step % kJiggleTicks == 0) {
                // X's drag protocol wants motion to report a position again.
                Xdotool(QStringList{"mousemove"} + XY(m_target + QPoint(m_step / kJiggleTicks % 2, 0)));
            }
            break;
        case State::AwaitDrop:
            if (m_dropped) {
                if ((m_droppedAt - m_target).manhattanLength() > 1)
                    m_why = QString("dropped at %1,%2").arg(m_droppedAt.x()).arg(m_droppedAt.y());
                m_state = State::Done;
            }
            break;
        case State::Done: break;
        }
    }

    SourceListWidget* m_tree;
    QTreeWidgetItem* m_row;
    QWidget* m_preview;
    const QPoint m_target;
    QPoint m_from, m_at, m_over, m_droppedAt;
    bool m_dropped = false;
    int m_step = 0;
    State m_state = State::Press;
    QList<QPointer<QDrag>> m_earlierDrags;  // a deleted one's address may come again
    PressWatch m_press;                     // the presses that reached the tree
    QTimer m_timer;
    QElapsedTimer m_deadline;
    std::chrono::milliseconds m_timeout{};
    QString m_why;
};

}  // namespace

class DeviceDropTest : public QObject {
    Q_OBJECT

    LiveWindow m_live{kCameras};
    SignedInPeers& m_peers = m_live.Peers();
    devpeers::CloudPeer& m_cloud = m_peers.Cloud();
    Basic* m_window = nullptr;  // m_live's

    QString Vuid(int i) const { return m_live.Vuid(i); }
    PPCSDeviceObj* Camera(int i) const { return m_live.Camera(i); }
    QTreeWidgetItem* Row(int camera) const { return m_live.Row(camera); }
    CustomTooltip* Hint() const { return m_window->previewDisplay()->findChild<CustomTooltip*>(); }

    QRect SceneRectOnScreen(const grid::CellRect& r) const
    {
        return m_live.SceneRectOnScreen(r.x, r.y, r.width, r.height);
    }
    QRect CellOnScreen(int layout, int cell) const { return m_live.CellOnScreen(layout, cell); }
    // Shows page `page` of a layout (layout 0: the custom scene) as the user
    // would see it after clicking.
    void ShowPage(int layout, int page) { QVERIFY(m_live.ShowPage(layout, page)); }

    QString Drag(int camera, QPoint target)
    {
        QTreeWidgetItem* row = Row(camera);
        if (!row)
            return "no row";
        MouseDrag drag(m_window->deviceTree(), row, m_window->previewDisplay(), target);
        return drag.Run();
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY2(m_live.Start(), m_live.Why());
        m_window = m_live.Window();
        ShowPage(kFourCells, 0);
    }

    void cleanupTestCase()
    {
        m_live.Stop();
        m_window = nullptr;
    }

    // A camera row dragged onto a free tile: the camera is bound to that
    // tile (the tile and the three after it become its preferred tiles) and
    // its moving picture shows there on the screen, the other tiles empty.
    void dragOntoAFreeTileBindsTheCamera()
    {
        ShowPage(kFourCells, 0);
        grid::CameraGrid* grid = m_window->Grid();
        PPCSDeviceObj* camera = Camera(0);
        QVERIFY(grid::IsFreeSlotName(obs_source_get_name(grid->Slot(kDropTile))));
        QVERIFY(!camera->LiveWanted());
        const QRect cell = CellOnScreen(kFourCells, kDropTile);
        QVERIFY(cell.width() > 100);
        // Empty before: no tile shows a live picture.
        QImage before;
        QVERIFY2(WaitFor([&] {
                     before = GrabScreen();
                     return FrameShare(before, cell) == 0.0 && StillShare(before, cell) > 0.5;
                 }),
                 qPrintable(QString("frame share %1, ground share %2")
                                .arg(FrameShare(before, cell))
                                .arg(StillShare(before, cell))));

        HintWatch hint(Hint());
        const QString dragged = Drag(0, cell.center());
        QVERIFY2(dragged.isEmpty(), qPrintable(dragged));

        QCOMPARE(hint.Shows(), 0);
        QCOMPARE(camera->SensorPositions(), 2u | 3u << 8 | 4u << 16 | 5u << 24);
        QVERIFY(WaitFor([&] { return camera->LiveSource(0) != nullptr; }));
        QCOMPARE(camera->LiveSource(0), grid->Slot(kDropTile));
        QCOMPARE(QString(obs_source_get_name(grid->Slot(kDropTile))), camera->Did() + "_0");

        // On the screen: the live pattern in that cell, moving; the other cells without it.
        QImage first, later;
        QString seen;
        QVERIFY2(WaitFor([&] {
                     first = GrabScreen();
                     seen = QString("frame share %1").arg(FrameShare(first, cell));
                     return FrameShare(first, cell) > 0.2;
                 }),
                 qPrintable(seen));
        int differing = 0;
        QVERIFY2(WaitFor([&] {
                     later = GrabScreen();
                     differing = DifferingPixels(first, later, cell.adjusted(6, 6, -6, -6));
                     return differing > 100;
                 }),
                 qPrintable(QString("%1 pixels differ").arg(differing)));
        SaveArtefact(later, "device_drop_bound.png");
        for (int other : {0, 1, kOtherTile})
            QVERIFY2(FrameShare(later, CellOnScreen(kFourCells, other)) == 0.0, qPrintable(QString::number(other)));

        // The drag's press selected the camera's row while the camera had no
        // tile yet: the tile bound since is framed in red without another
        // click on the row, and only that tile.
        QVERIFY(Row(0)->isSelected());
        QString framed;
        QImage shot;
        const bool shows = WaitFor([&] {
            shot = GrabScreen();
            framed = Framed(shot, cell, kHighlightRed, 6);
            return framed.isEmpty();
        });
        SaveArtefact(shot, "device_drop_selected_frame.png");
        QVERIFY2(shows, qPrintable(framed));
        for (int other : {0, 1, kOtherTile})
            QVERIFY2(!Framed(shot, CellOnScreen(kFourCells, other), kHighlightRed, 6).isEmpty(),
                     qPrintable(QString("cell %1 is framed too").arg(other)));
    }

    // Refused drops: the hint says why, on the screen over the preview, and
    // neither the camera nor the tile changes. Where no tile lies, or on an
    // item of the custom scene, nothing happens and nothing is said.
    void refusedDropsShowTheirHint_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("cell");
        QTest::addColumn<QString>("hint");  // empty: none
        QTest::newRow("taken tile") << 1 << kFourCells << 0 << kDropTile << "PositionWasUsedTips";
        QTest::newRow("camera already playing") << 0 << kFourCells << 0 << kOtherTile << "WasPlayedTips";
        QTest::newRow("offline camera") << 2 << kFourCells << 0 << kOtherTile << "OfflineTips";
        QTest::newRow("no tile there") << 1 << kNineCells << 7 << 4 << "";
        // The playing camera's picture put into the custom scene, where items are free.
        QTest::newRow("free item of the custom scene") << 1 << 0 << 0 << -1 << "";
    }
    void refusedDropsShowTheirHint()
    {
        QFETCH(int, camera);
        QFETCH(int, layout);
        QFETCH(int, page);
        QFETCH(int, cell);
        QFETCH(QString, hint);
        PPCSDeviceObj* device = Camera(camera);
        devpeers::SimCamera& sim = m_peers->Camera(camera);
        if (camera == 0)
            QVERIFY(WaitFor([&] { return (device->GetSensorState(-1) & kSensorFrames) != 0; }));
        if (camera == 2) {
            sim.SetOnline(false);
            QVERIFY(WaitFor([&] { return !device->IsConnected(); }));
        }
        auto online = qScopeGuard([&] { sim.SetOnline(true); });
        ShowPage(layout, page);
        Hint()->hide();

        grid::CameraGrid* grid = m_window->Grid();
        QStringList names;
        for (int n = 0; n < grid::kSlotCount; ++n)
            names << obs_source_get_name(grid->Slot(n));
        const uint32_t positions = device->SensorPositions();
        const bool wanted = device->LiveWanted();
        QRect target = CellOnScreen(layout, cell);
        OBSSceneItemAutoRelease custom;
        if (layout == 0) {
            m_window->addDeviceToCustomScene(Camera(0));
            custom = obs_scene_sceneitem_from_source(grid->BaseScene(), Camera(0)->LiveSource(0));
            QVERIFY(custom && !obs_sceneitem_locked(custom));
            obs_source_t* source = obs_sceneitem_get_source(custom);
            vec2 pos{}, scale{};
            obs_sceneitem_get_pos(custom, &pos);
            obs_sceneitem_get_scale(custom, &scale);
            target = SceneRectOnScreen({pos.x, pos.y, float(obs_source_get_width(source)) * scale.x,
                                        float(obs_source_get_height(source)) * scale.y});
        }
        auto removeCustom = qScopeGuard([&] {
            if (custom)
                obs_sceneitem_remove(custom);
        });
        QVERIFY(target.width() > 50 && target.height() > 50);

        HintWatch hintShown(Hint());
        const QString dragged = Drag(camera, target.center());
        QVERIFY2(dragged.isEmpty(), qPrintable(dragged));

        if (hint.isEmpty()) {
            QCOMPARE(hintShown.Shows(), 0);
        } else {
            // Shown by the drop, once.
            QCOMPARE(hintShown.Shows(), 1);
            QCOMPARE(hintShown.ShownText(), TranslateKey(hint.toUtf8().constData()));
            // Seen on the screen: the label's box at the top of the preview.
            const QRect box = hintShown.ShownAt();
            QVERIFY(
                m_window->previewDisplay()->rect().contains(m_window->previewDisplay()->mapFromGlobal(box.topLeft())));
            QVERIFY(WaitFor([&] { return hintShown.Seen(); }));
        }
        QCOMPARE(device->SensorPositions(), positions);
        QCOMPARE(device->LiveWanted(), wanted);
        QStringList after;
        for (int n = 0; n < grid::kSlotCount; ++n)
            after << obs_source_get_name(grid->Slot(n));
        QCOMPARE(after, names);
        ShowPage(kFourCells, 0);
    }
};

int main(int argc, char** argv)
{
    SignedInPeers::SetCameraEnvironment("1");
    CoreApp app(argc, argv);
    config_set_int(app.GlobalConfig(), kDeviceSection, "AutomaticReconnectionNum", 10);
    // The program's texts (zh-CN) and still pictures, as next to the program.
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "zh-CN");
    if (!translator)
        return 1;
    DeviceDropTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_device_drop.moc"
