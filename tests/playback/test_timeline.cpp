// The one-day time line as a real window on the test's display: the ruler's
// zoom law, recordings to pixel spans at each zoom (midnight, daylight-saving
// days), the second a double click plays, zoom, slide and play-head drags
// that keep the time under the pointer (also with the real mouse through the
// X server), segment editing, the playback rows and the weekly plan rows,
// and hostile data. Expected values come from the time line's geometry: a
// bar starts at x 101 and is 1008 px wide at zoom 0, 3600 px at zoom 100.
#include "TimelineFixture.h"

#include "playback/timeline/DraggablePixmapItem.h"
#include "playback/timeline/HoverLine.h"
#include "playback/timeline/RecordPlanEntry.h"
#include "playback/timeline/TrackFill.h"
#include "playback/timeline/TrackItem.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

using namespace std::chrono_literals;
using testsupport::DeliverInput;
using testsupport::LogCapture;
using testsupport::MoveTo;
using testsupport::Script;
using testsupport::WaitFor;
using testsupport::Xdotool;

namespace {

constexpr double kBarX = 101;
constexpr int kDay = 86400;

// A wheel turn over a view point, through the view's own event handling.
void Wheel(TimeViewContainer& view, QPoint at, int steps, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    for (int i = 0; i < std::abs(steps); ++i) {
        QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, steps > 0 ? 120 : -120),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    }
}

int Seconds(int h, int m, int s = 0)
{
    return h * 3600 + m * 60 + s;
}

// Notes whether a widget has seen the pointer move onto a point.
class MoveWatch : public QObject {
public:
    MoveWatch(QWidget* widget, QPoint at) : m_at(at) { widget->installEventFilter(this); }
    bool Seen() const { return m_seen; }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->position().toPoint() == m_at)
            m_seen = true;
        return false;
    }

private:
    QPoint m_at;
    bool m_seen = false;
};

// Hovers a view point with the real pointer (the view tracks the mouse
// without buttons), again until the view has seen the pointer there. The
// pointer comes from two pixels to the left in an xdotool run of its own,
// which has reached the view before the last move starts: the first move
// over an item only enters it, and two moves that wait together may reach
// the view as one.
bool Hover(TimeViewContainer& view, QPoint at)
{
    MoveWatch watch(view.viewport(), at);
    const QPoint global = view.viewport()->mapToGlobal(at);
    for (int attempt = 0; attempt < 3 && !watch.Seen(); ++attempt) {
        for (const QPoint p : {global - QPoint(2, 0), global}) {
            if (!Xdotool(MoveTo(p)))
                return false;
            DeliverInput();
        }
    }
    return watch.Seen();
}

// The entry under the arrow key of the menu a right click at p opens, taken
// with Return: what a user does with the keys.
bool MenuEntryByKeys(QPoint p)
{
    const auto popup = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
    Script script;
    script.XdoUntil(
        [p] {
            return MoveTo(p) + QStringList{"click", "3"};
        },
        [popup] { return popup() != nullptr; }, "right click");
    script.WhenSettled([popup] { return static_cast<QWidget*>(popup()); }, "menu");
    script.XdoUntil(
        [] {
            return QStringList{"key", "Down"};
        },
        [popup] { return popup() && popup()->activeAction() != nullptr; }, "Down");
    script.XdoUntil([] { return QStringList{"key", "Return"}; }, [popup] { return popup() == nullptr; }, "Return");
    const bool done = WaitFor([&] { return script.Done(); });
    if (!done)
        qWarning("menu by keys: step pending: %s", qPrintable(script.Pending()));
    return done;
}

}  // namespace

class TimelineTest : public QObject {
    Q_OBJECT

private slots:
    void rulerZoomLaw_data()
    {
        QTest::addColumn<float>("zoom");
        QTest::addColumn<int>("ticksPerHour");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << 0.0f << 1 << 1008 << "whole";
        QTest::newRow("33") << 33.0f << 1 << int(24 * (42 + 108 * 0.33f)) << "whole";
        QTest::newRow("34") << 34.0f << 3 << int(72 * ((150 - 42) / 3.0f * 0.34f + 14)) << "1/3";
        QTest::newRow("55.9 truncated") << 55.9f << 3 << int(72 * ((150 - 42) / 3.0f * 0.55f + 14)) << "1/3";
        QTest::newRow("67") << 67.0f << 6 << int(144 * (18 * 0.67f + 7)) << "1/6";
        QTest::newRow("100") << 100.0f << 6 << 3600 << "1/6";
    }
    // The ruler's density and width by zoom, and where it may be placed.
    void rulerZoomLaw()
    {
        QFETCH(float, zoom);
        QFETCH(int, ticksPerHour);
        QFETCH(int, width);
        QFETCH(QString, label);
        TimeViewContainer view;
        TimelineItem* ruler = view.Ruler();
        QCOMPARE(ruler->pos(), QPointF(80, 0));
        ruler->slotResetTrans(2, zoom);
        QCOMPARE(ruler->Zoom(), int(zoom));
        QCOMPARE(ruler->TicksPerHour(), ticksPerHour);
        QCOMPARE(ruler->RulerWidth(), width);
        QCOMPARE(ruler->DensityLabel(), label);
        // It slides left only, never so far that its end leaves the allowed
        // rectangle's end (81 + 1028).
        const double leftmost = 81 + 1028 - (width + 20);
        ruler->slotResetTrans(1, -5000);
        QCOMPARE(ruler->x(), std::min(leftmost, 81.0));
        ruler->slotResetTrans(1, 5000);
        QCOMPARE(ruler->x(), 81.0);
        ruler->slotResetTrans(3, 0);
        QCOMPARE(ruler->x(), 81.0);
        QCOMPARE(ruler->y(), 0.0);
        if (zoom == 100)
            QCOMPARE(leftmost, -2511.0);
    }

    void segmentSpans_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<double>("x1");  // scene x; -1: no segment
        QTest::addColumn<double>("x2");
        // 42 px an hour at zoom 0, 96 at 50, 150 at 100.
        QTest::newRow("08:00-08:05 z0") << Seconds(8, 0) << Seconds(8, 5) << 0 << 437.0 << 440.5;
        QTest::newRow("08:00-08:05 z50") << Seconds(8, 0) << Seconds(8, 5) << 50 << 869.0 << 877.0;
        QTest::newRow("08:00-08:05 z100") << Seconds(8, 0) << Seconds(8, 5) << 100 << 1301.0 << 1313.5;
        QTest::newRow("00:00-01:00 z100") << 0 << 3600 << 100 << 101.0 << 251.0;
        QTest::newRow("past midnight z0")
            << Seconds(23, 58) << kDay + 120 << 0 << 101 + 1008 * (86280.0 / kDay) << 1109.0;
        QTest::newRow("past midnight z100")
            << Seconds(23, 58) << kDay + 120 << 100 << 101 + 3600 * (86280.0 / kDay) << 3701.0;
        QTest::newRow("zero length: a pixel") << Seconds(12, 0) << Seconds(12, 0) << 0 << 605.0 << 606.0;
        QTest::newRow("starts after the day") << kDay + 10 << kDay + 100 << 0 << -1.0 << -1.0;
        QTest::newRow("starts before the day") << -60 << 60 << 0 << -1.0 << -1.0;
        QTest::newRow("ends before it starts") << Seconds(9, 0) << Seconds(8, 0) << 0 << -1.0 << -1.0;
    }
    // One recording of the index on a row; the bar zoomed with the wheel at
    // its left end, so that it stays at home. The ruler's hour ticks fall on
    // the same pixels as the hours of the bar.
    void segmentSpans()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, zoom);
        QFETCH(double, x1);
        QFETCH(double, x2);
        TimelineWindow w;
        w.Camera("A").UseIndex({{0, Seconds(1, 0), Seconds(1, 1), "first"}, {1, start, end, "probe"}});
        LogCapture log;
        ScalableRectItem* bar = w.AddRow("A");
        QVERIFY(bar);
        QVERIFY(w.Show());
        Wheel(w.view, w.ViewPoint(QPointF(kBarX + 0.2, bar->y() + 5)), zoom / 10);
        QCOMPARE(bar->zoom, float(zoom));
        QCOMPARE(double(bar->width), BarWidthAt(zoom));
        QCOMPARE(bar->x(), kBarX);
        const QList<ScalableRectItem*> segments = bar->Segments();
        if (x1 < 0) {
            QCOMPARE(segments.size(), 1);
            QVERIFY(log.Contains("1 recording(s) of 20260329 were outside the day or had no length"));
            return;
        }
        QCOMPARE(segments.size(), 2);
        const ScalableRectItem* s = segments[1];
        QCOMPARE(s->data(1).toString(), QString("probe"));
        QCOMPARE(s->colour, QColor(241, 12, 12));
        QVERIFY2(std::abs(s->scenePos().x() - x1) < 0.01, qPrintable(QString::number(s->scenePos().x())));
        const double right = s->scenePos().x() + s->boundingRect().width();
        QVERIFY2(std::abs(right - x2) < 0.01, qPrintable(QString::number(right)));
        for (int hour = 0; hour <= 24; ++hour) {
            const int ticksPerHour = w.view.Ruler()->TicksPerHour();
            const double hourX = kBarX + hour * 3600 * BarWidthAt(zoom) / kDay;
            QVERIFY(std::abs(w.view.Ruler()->TickSceneX(hour * ticksPerHour) - hourX) <= 1.0);
        }
    }

    void daylightSavingDays_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<double>>("spans");  // hours: start, end of each segment
        // Europe/Berlin (the test's time zone): 02:00 to 03:00 does not exist
        // on 29 March 2026 (23 hours); 02:00 to 03:00 comes twice on 25
        // October 2026 (25 hours). The names are the camera's wall clock and
        // are drawn at the hours they name.
        QTest::newRow("23-hour day") << "20260329"
                                     << QStringList{"20260329013000_100", "20260329023000_011", "20260329033000_010"}
                                     << QList<double>{1.5, 1.5 + 5 / 60.0, 2.5, 2.5 + 5 / 60.0, 3.5, 3.5 + 5 / 60.0};
        QTest::newRow("25-hour day") << "20261025"
                                     << QStringList{"20261025021500_100", "20261025021800_010", "20261025235800_100"}
                                     << QList<double>{2.25, 2.3, 2.3, 2.3 + 5 / 60.0, 23 + 58 / 60.0, 24.0};
    }
    void daylightSavingDays()
    {
        QFETCH(QString, date);
        QFETCH(QStringList, files);
        QFETCH(QList<double>, spans);
        QCOMPARE(qgetenv("TZ"), QByteArray("Europe/Berlin"));
        TimelineWindow w;
        w.Camera("A").files.insert(date, files);
        ScalableRectItem* bar = w.AddRow("A", date);
        QVERIFY(bar);
        const QList<ScalableRectItem*> segments = bar->Segments();
        QCOMPARE(segments.size() * 2, spans.size());
        for (int i = 0; i < segments.size(); ++i) {
            const double x1 = kBarX + spans[2 * i] * 42;
            const double x2 = kBarX + spans[2 * i + 1] * 42;
            QVERIFY2(std::abs(segments[i]->scenePos().x() - x1) < 0.01, qPrintable(files[i]));
            QVERIFY2(std::abs(segments[i]->scenePos().x() + segments[i]->width - x2) < 0.01, qPrintable(files[i]));
        }
    }

    void doubleClickPlaysSecondUnderPointer_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<double>("fraction");  // of the visible bar
        for (int zoom : {0, 40, 100})
            for (double f : {0.0, 0.25, 0.5, 0.999}) {
                const QByteArray name = QByteArray::number(zoom) + " at " + QByteArray::number(f);
                QTest::newRow(name.constData()) << zoom << f;
            }
    }
    // A double click after hovering plays the second under the pointer, to
    // a pixel's worth of time, and the arrow jumps there.
    void doubleClickPlaysSecondUnderPointer()
    {
        QFETCH(int, zoom);
        QFETCH(double, fraction);
        TimelineWindow w;
        FakeCamera& cam = w.Camera("A");
        cam.UseIndex({{0, Seconds(0, 0), Seconds(23, 0), "long"}});
        ScalableRectItem* bar = w.AddRow("A");
        QVERIFY(bar);
        QVERIFY(w.Show());
        Wheel(w.view, w.ViewPoint(QPointF(kBarX + 0.2, bar->y() + 5)), zoom / 10);
        const double visibleRight = std::min(kBarX + bar->width, double(w.view.viewport()->width()));
        const QPoint at = w.ViewPoint(QPointF(kBarX + fraction * (visibleRight - kBarX), bar->y() + 7));
        const double sceneX = w.view.mapToScene(at).x();
        const double expected = (sceneX - bar->x()) / BarWidthAt(zoom) * kDay;
        const double pixel = kDay / BarWidthAt(zoom);
        QVERIFY(Hover(w.view, at));
        QTest::mouseDClick(w.view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(cam.playRequests.size(), 1);
        QCOMPARE(cam.playRequests[0].second, -1);
        QVERIFY2(std::abs(cam.playRequests[0].first - expected) <= pixel,
                 qPrintable(QString("%1 vs %2").arg(cam.playRequests[0].first).arg(expected)));
        QVERIFY(bar->arrow->isVisible());
        QVERIFY(std::abs(bar->arrow->TipX() + bar->x() - sceneX) <= 1.0);
    }

    // Ten wheel steps reach zoom 100, an eleventh keeps it, a step back at 0
    // keeps 0; at zoom 0 neither a drag nor Control and the wheel moves the
    // bar. The ruler follows the bar's zoom and offset.
    void wheelZoomAndSlideLimits()
    {
        TimelineWindow w;
        w.Camera("A").UseIndex({{0, Seconds(6, 0), Seconds(7, 0), "a"}});
        ScalableRectItem* bar = w.AddRow("A");
        QVERIFY(bar);
        QVERIFY(w.Show());
        const QPoint left = w.ViewPoint(QPointF(kBarX + 0.2, bar->y() + 5));
        Wheel(w.view, left, -1);
        QCOMPARE(bar->zoom, 0.0f);
        QTest::mousePress(w.view.viewport(), Qt::LeftButton, Qt::NoModifier, left + QPoint(300, 0));
        QTest::mouseMove(w.view.viewport(), left + QPoint(100, 0));
        QTest::mouseRelease(w.view.viewport(), Qt::LeftButton, Qt::NoModifier, left + QPoint(100, 0));
        Wheel(w.view, left + QPoint(300, 0), 3, Qt::ControlModifier);
        QCOMPARE(bar->x(), kBarX);
        for (int step = 1; step <= 11; ++step) {
            Wheel(w.view, left, 1);
            QCOMPARE(bar->zoom, float(std::min(step * 10, 100)));
            QCOMPARE(w.view.Ruler()->Zoom(), std::min(step * 10, 100));
        }
        QCOMPARE(double(bar->width), 3600.0);
        QCOMPARE(w.view.Ruler()->RulerWidth(), 3600);
        // Control and the wheel slide a zoomed bar by a pixel; the ruler's
        // 0:00 follows the bar's left end.
        Wheel(w.view, left + QPoint(300, 0), 1, Qt::ControlModifier);
        QCOMPARE(bar->x(), kBarX - 1);
        QCOMPARE(w.view.Ruler()->TickSceneX(0), int(kBarX - 1));
        Wheel(w.view, left + QPoint(300, 0), -5, Qt::ControlModifier);
        QCOMPARE(bar->x(), kBarX);
    }

    // The pointer over a bar at a quarter of the day shows 06:00, and the
    // hover line runs from the ruler's top to the bar's bottom.
    void hoverShowsTimeAndLine()
    {
        TimelineWindow w;
        w.Camera("A").UseIndex({{0, Seconds(5, 0), Seconds(7, 0), "a"}});
        ScalableRectItem* bar = w.AddRow("A");
        QVERIFY(bar);
        QVERIFY(w.Show());
        const QPoint at = w.ViewPoint(QPointF(kBarX + 252, bar->y() + 6));  // over the segment
        QVERIFY(Hover(w.view, at));
        QVERIFY2(WaitFor([&] { return bar->HoverTimeText() == "06:00"; }), qPrintable(bar->HoverTimeText()));
        HoverLine* line = w.view.GetHoverLine();
        QVERIFY(line->isVisible());
        QCOMPARE(line->line(), QLineF(kBarX + 252, 0, kBarX + 252, bar->y() + bar->height));
    }

    // Play head, wheel zoom, slide and double click with the real mouse
    // through the X server: the second under the pointer stays put.
    void realMouseKeepsTimeUnderPointer()
    {
        TimelineWindow w;
        FakeCamera& cam = w.Camera("A");
        cam.UseIndex({{0, Seconds(9, 0), Seconds(11, 0), "a"}, {1, Seconds(13, 0), Seconds(13, 30), "b"}});
        ScalableRectItem* bar = w.AddRow("A");
        QVERIFY(bar);
        QVERIFY(w.Show());
        w.view.activateWindow();
        auto secondAt = [&](QPoint global) {
            return bar->SecondAtSceneX(w.view.mapToScene(w.view.viewport()->mapFromGlobal(global)).x());
        };
        auto pixel = [&] { return kDay / double(bar->width); };

        // Wheel zoom at 10:00: five steps forward.
        const QPoint p = w.Global(QPointF(kBarX + 420, bar->y() + 7));
        const double before = secondAt(p);
        QVERIFY(Xdotool(MoveTo(p) + QStringList{"sleep", "0.1", "click", "--repeat", "5", "--delay", "60", "4"}));
        QVERIFY(WaitFor([&] { return bar->zoom == 50.0f; }));
        QVERIFY2(std::abs(secondAt(p) - before) <= pixel(), qPrintable(QString::number(secondAt(p) - before)));
        QCOMPARE(w.view.Ruler()->Zoom(), 50);
        QCOMPARE(w.view.Ruler()->TickSceneX(0), int(bar->x()));

        // Slide the zoomed bar 250 px to the left: the second under the
        // pointer moves with it.
        const double grabbed = secondAt(p);
        const double barX = bar->x();
        const QPoint q = p - QPoint(250, 0);
        QStringList drag = MoveTo(p) + QStringList{"mousedown", "1"};
        for (int step = 1; step <= 5; ++step)
            drag += MoveTo(p - QPoint(50 * step, 0)) + QStringList{"sleep", "0.05"};
        drag += QStringList{"mouseup", "1"};
        QVERIFY(Xdotool(drag));
        QVERIFY(WaitFor([&] { return std::abs(bar->x() - (barX - 250)) < 1.5; }));
        QVERIFY(std::abs(secondAt(q) - grabbed) <= pixel());
        QCOMPARE(w.view.Ruler()->TickSceneX(0), int(bar->x()));

        // The play head: put at 10:00, dragged by its tip 120 px right; it
        // stays under the pointer and keeps its second through a zoom.
        bar->SlotArrowProgressUpdate(Seconds(10, 0));
        const QPoint tip = w.Global(QPointF(bar->x() + bar->arrow->TipX(), bar->y() - 1));
        QStringList headDrag = MoveTo(tip) + QStringList{"mousedown", "1"};
        for (int step = 1; step <= 4; ++step)
            headDrag += MoveTo(tip + QPoint(30 * step, 0)) + QStringList{"sleep", "0.05"};
        headDrag += QStringList{"mouseup", "1"};
        QVERIFY(Xdotool(headDrag));
        const QPoint dropped = tip + QPoint(120, 0);
        QVERIFY(WaitFor([&] {
            return std::abs(bar->x() + bar->arrow->TipX() -
                            w.view.mapToScene(w.view.viewport()->mapFromGlobal(dropped)).x()) <= 1.0;
        }));
        const double headSecond = bar->arrow->data(0).toRectF().x() / 1008 * kDay;
        QVERIFY(std::abs(headSecond - secondAt(dropped)) <= pixel());
        Wheel(w.view, w.ViewPoint(QPointF(bar->x() + 10, bar->y() + 7)), 2);
        QVERIFY(std::abs(bar->arrow->TipX() / bar->width * kDay - headSecond) <= kDay / double(bar->width));

        // A double click plays the second under the pointer (made again
        // when the two clicks reached the view too far apart to be one).
        const QPoint r = w.Global(QPointF(700, bar->y() + 7));
        const double wanted = secondAt(r);
        QVERIFY(Hover(w.view, w.view.viewport()->mapFromGlobal(r)));
        Script script;
        script.XdoUntil([r] { return MoveTo(r) + QStringList{"click", "--repeat", "2", "--delay", "80", "1"}; },
                        [&cam] { return !cam.playRequests.isEmpty(); }, "double click");
        QVERIFY2(WaitFor([&] { return script.Done(); }), qPrintable(script.Pending()));
        QVERIFY2(std::abs(cam.playRequests.last().first - wanted) <= pixel(),
                 qPrintable(QString("%1 vs %2").arg(cam.playRequests.last().first).arg(wanted)));
    }

    // Plan segments are edited by their edges: a left edge stops at the
    // bar's start, a segment stops at 6 px and the drag swaps edges; "Add"
    // 8 px before the end of a bar at zoom 100 makes an 8 px segment that
    // ends at the bar's end; the menu offers "Add" on the bar.
    void planSegmentEditing()
    {
        TimelineWindow w({1120, 400});
        w.view.LoadRecordPlan(QString(), 0);
        QVERIFY(w.Show());
        ScalableRectItem* monday = w.view.rowBars[1];
        ScalableRectItem* s = ScalableRectItem::AddSegment(monday, QRectF(21, 0, 42, 49), QColor(70, 188, 213));
        monday->SetEditable(true);
        QVERIFY(s->edgeEditing);
        const double y = monday->y() + 20;
        auto at = [&](double sceneX) { return w.ViewPoint(QPointF(sceneX, y)); };
        // Left edge past the bar's start.
        QTest::mousePress(w.view.viewport(), Qt::LeftButton, Qt::NoModifier, at(kBarX + 22));
        for (int x = 12; x >= -30; x -= 6)
            QTest::mouseMove(w.view.viewport(), at(kBarX + x));
        QTest::mouseRelease(w.view.viewport(), Qt::LeftButton, Qt::NoModifier, at(kBarX - 30));
        QVERIFY2(s->x() >= 0 && s->x() < 6, qPrintable(QString::number(s->x())));
        QCOMPARE(s->x() + s->width, 63.0);
        // Right edge inwards past the left edge: stops at 6 px, then swaps.
        const double right = kBarX + s->x() + s->width;
        QTest::mousePress(w.view.viewport(), Qt::LeftButton, Qt::NoModifier, at(right - 2));
        for (double x = right - 8; x >= kBarX; x -= 4)
            QTest::mouseMove(w.view.viewport(), at(x));
        QTest::mouseRelease(w.view.viewport(), Qt::LeftButton, Qt::NoModifier, at(kBarX));
        QVERIFY2(s->width >= 6 && s->width < 10, qPrintable(QString::number(s->width)));
        QCOMPARE(s->data(0).toRectF().width(), double(s->width));  // zoom 0: drawn = zoom-0

        // "Add" near the end at zoom 100.
        Wheel(w.view, w.ViewPoint(QPointF(kBarX + 0.2, y)), 10);
        QCOMPARE(double(monday->width), 3600.0);
        ScalableRectItem* added = monday->AddSegmentAt(3600 - 8);
        QVERIFY(added);
        QCOMPARE(double(added->width), 8.0);
        QCOMPARE(added->x() + added->width, 3600.0);
        const QRectF r0 = added->data(0).toRectF();
        QVERIFY(std::abs(r0.x() + r0.width() - 1008) < 1e-6);
        QVERIFY(std::abs(r0.width() - 8 * 1008 / 3600.0) < 1e-6);
        Wheel(w.view, w.ViewPoint(QPointF(kBarX + 0.2, y)), -10);
        QVERIFY(std::abs(added->x() + added->width - 1008) < 1e-3);

        // The menu, through a right click on the bar.
        const int before = int(monday->Segments().size());
        QTimer::singleShot(0, [] {});
        bool offered = false;
        QTimer pick;
        connect(&pick, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            pick.stop();
            offered = menu->actions().size() == 1;
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        pick.start(20);
        const QPoint click = w.ViewPoint(QPointF(kBarX + 500, y));
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, click, w.view.viewport()->mapToGlobal(click));
        QApplication::sendEvent(w.view.viewport(), &menuEvent);
        QVERIFY(offered);
        QCOMPARE(monday->Segments().size(), before + 1);
        QVERIFY(std::abs(monday->Segments().last()->width - 3.5) < 1e-3);
    }

    // Editing the plan the way a user does, with the real mouse and keys
    // through the X server: zoom a day with the wheel, "Add" from the bar's
    // menu, drag the new period's right edge, slide with Control and the
    // wheel, "Remove" from the period's menu.
    void realMouseEditsPlan()
    {
        TimelineWindow w({1120, 400});
        w.view.LoadRecordPlan(QString(), 0);
        ScalableRectItem* tuesday = w.view.rowBars[2];
        tuesday->SetEditable(true);
        QVERIFY(w.Show());
        w.view.activateWindow();
        const double y = tuesday->y() + 25;

        const QPoint home = w.Global(QPointF(kBarX + 1, y));
        QVERIFY(Xdotool(MoveTo(home) + QStringList{"sleep", "0.1", "click", "--repeat", "10", "--delay", "50", "4"}));
        QVERIFY(WaitFor([&] { return tuesday->zoom == 100.0f; }));
        // The second under the pointer stayed: the bar's start moved a little.
        QVERIFY(std::abs(tuesday->SecondAtSceneX(kBarX + 1) - kDay / 1008.0) <= kDay / 3600.0);
        const double barX = tuesday->x();

        // Add 300 px into the zoomed bar (02:00): 300 seconds, 12.5 px.
        const QPoint twoOClock = w.Global(QPointF(barX + 300, y));
        QVERIFY(MenuEntryByKeys(twoOClock));
        QVERIFY(WaitFor([&] { return tuesday->Segments().size() == 1; }));
        ScalableRectItem* added = tuesday->Segments().first();
        QVERIFY(std::abs(added->x() - 300) <= 1);
        QVERIFY(std::abs(added->width - 12.5) < 1e-3);
        QVERIFY(added->edgeEditing && added->menu);

        // Its right edge, 3 px inside, dragged 40 px to the right.
        const QPoint edge = w.Global(QPointF(barX + added->x() + added->width - 3, y));
        QStringList drag = MoveTo(edge) + QStringList{"mousedown", "1"};
        for (int step = 1; step <= 4; ++step)
            drag += MoveTo(edge + QPoint(10 * step, 0)) + QStringList{"sleep", "0.05"};
        drag += QStringList{"mouseup", "1"};
        QVERIFY(Xdotool(drag));
        QVERIFY(WaitFor([&] { return std::abs(added->width - 52.5) <= 1.0; }));
        const QRectF r0 = added->data(0).toRectF();
        QVERIFY(std::abs(r0.width() - added->width * 1008 / 3600) < 1e-3);

        // Control and the wheel slide the zoomed day by a pixel a turn.
        QVERIFY(
            Xdotool(MoveTo(w.Global(QPointF(barX + 600, y))) +
                    QStringList{"keydown", "ctrl", "click", "--repeat", "3", "--delay", "50", "4", "keyup", "ctrl"}));
        QVERIFY(WaitFor([&] { return tuesday->x() == barX - 3; }));

        // Remove through the period's own menu.
        const QPoint middle = w.Global(QPointF(tuesday->x() + added->x() + added->width / 2, y));
        QPointer<ScalableRectItem> gone = added;
        QVERIFY(MenuEntryByKeys(middle));
        QVERIFY(WaitFor([&] { return tuesday->Segments().isEmpty() && gone.isNull(); }));
    }

    // The file-list fill: a recording ends at the record length or at the
    // next file, coloured by its type; a type outside the filter is not drawn;
    // a name without "_" is skipped and the fill still ends.
    void fileListFill()
    {
        TimelineWindow w;
        FakeCamera& cam = w.Camera("A");
        cam.files.insert("20240101", {"20240101120000_100", "20240101120300_010", "junk", "20240101130000_011"});
        cam.recordParams.insert("record_timer", "5");
        ScalableRectItem* bar = w.AddRow("A", "20240101");
        QVERIFY(bar);
        QList<ScalableRectItem*> s = bar->Segments();
        QCOMPARE(s.size(), 3);
        QCOMPARE(s[0]->data(0).toRectF().x(), 12 * 42.0);
        QVERIFY(std::abs(s[0]->data(0).toRectF().width() - 3 * 0.7) < 1e-4);
        QCOMPARE(s[0]->colour, QColor(70, 188, 213));
        QVERIFY(std::abs(s[1]->data(0).toRectF().width() - 5 * 0.7) < 1e-4);
        QCOMPARE(s[1]->colour, QColor(241, 12, 12));
        QCOMPARE(s[1]->data(1).toString(), QString("20240101120300_010"));
        QCOMPARE(s[2]->colour, QColor(248, 183, 8));

        w.view.recordTypeFilter = {0, 2, 9};
        w.view.RefreshDeviceTrack("A", "20240101");
        QVERIFY(TimelineWindow::WaitForFill(bar));
        s = bar->Segments();
        QCOMPARE(s.size(), 2);
        for (ScalableRectItem* segment : s)
            QVERIFY(segment->colour != QColor(241, 12, 12));
        QVERIFY(bar->arrow);  // a refill keeps the arrow
    }

    void fileSpans_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("timer");
        QTest::addColumn<int>("type");  // -1: skipped
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::newRow("cut at the next file") << "20240101120000_100"
                                              << "20240101120300_010"
                                              << "5" << 0 << Seconds(12, 0) << 180;
        QTest::newRow("record length first") << "20240101120000_010"
                                             << "20240101130000_100"
                                             << "5" << 1 << Seconds(12, 0) << 300;
        QTest::newRow("length 0: up to the next") << "20240101120000_011"
                                                  << "20240101121000_100"
                                                  << "0" << 2 << Seconds(12, 0) << 600;
        QTest::newRow("not a number, last file") << "20240101235000_100.mp4"
                                                 << ""
                                                 << "x" << 0 << Seconds(23, 50) << 0;
        QTest::newRow("no valid start") << "2024139999_100"
                                        << "20240101120000_100"
                                        << "5" << 0 << 0 << 300;
        QTest::newRow("short code") << "20240101120000_1"
                                    << ""
                                    << "5" << 9 << Seconds(12, 0) << 300;
        QTest::newRow("next not a date") << "20240101120000_100"
                                         << "garbage_1"
                                         << "5" << 0 << Seconds(12, 0) << 300;
        // The camera's record length is outside text too.
        QTest::newRow("huge record length, last file") << "20240101120000_100"
                                                       << ""
                                                       << "2082211011" << 0 << Seconds(12, 0) << 2 * 86400;
        QTest::newRow("huge record length, cut at the next") << "20240101120000_100"
                                                             << "20240101120300_100"
                                                             << "2082211011" << 0 << Seconds(12, 0) << 180;
        QTest::newRow("record length below zero") << "20240101120000_100"
                                                  << ""
                                                  << "-2082211011" << 0 << Seconds(12, 0) << 0;
        QTest::newRow("no underscore") << "20240101120000"
                                       << ""
                                       << "5" << -1 << 0 << 0;
        QTest::newRow("empty") << ""
                               << ""
                               << "5" << -1 << 0 << 0;
    }
    // The file-list fill's reading of a record file name.
    void fileSpans()
    {
        QFETCH(QString, name);
        QFETCH(QString, next);
        QFETCH(QString, timer);
        QFETCH(int, type);
        QFETCH(int, start);
        QFETCH(int, length);
        const std::optional<FileSpan> span = SpanOfFile(name, next, timer);
        QCOMPARE(span.has_value(), type >= 0);
        if (!span)
            return;
        QCOMPARE(span->recordType, type);
        QCOMPARE(span->startSecond, start);
        QCOMPARE(span->length, length);
    }

    // Rows: one per camera, at most four, 16 px apart; two rows refilled at
    // once each get all their recordings; removing the second moves the
    // others up; the arrow follows the playing second.
    void playbackRows()
    {
        TimelineWindow w({1120, 120});
        QVERIFY(w.Show());
        for (const char* did : {"A", "B", "C", "D", "E"}) {
            QList<TimelineRecord> index;
            for (int i = 0; i < 40; ++i)
                index.append({i % 3, i * 2000, i * 2000 + 900, QString("%1-%2").arg(did).arg(i)});
            w.Camera(did).UseIndex(index);
            w.view.AddDeviceTrack(did, "20260329");
        }
        w.view.AddDeviceTrack("A", "20260329");  // twice: no second row
        w.view.AddDeviceTrack("nobody", "20260329");
        QCOMPARE(w.view.rowHeaders.size(), 4);
        QCOMPARE(w.view.rowBars.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(w.view.rowHeaders[i]->y(), 33.0 + 16 * i);
            QCOMPARE(w.view.rowBars[i]->y(), 33.0 + 16 * i);
            QCOMPARE(w.view.rowHeaders[i]->text, QString(QChar('A' + i)));
        }
        w.view.RefreshDeviceTrack("A", "20260329");
        w.view.RefreshDeviceTrack("B", "20260329");
        for (int i = 0; i < 4; ++i) {
            QVERIFY(TimelineWindow::WaitForFill(w.view.rowBars[i]));
            QCOMPARE(w.view.rowBars[i]->Segments().size(), 40);
        }
        QPointer<ScalableRectItem> second = w.view.rowBars[1];
        w.view.RemoveDeviceTrack("B");
        QCOMPARE(w.view.rowBars.size(), 3);
        QVERIFY(WaitFor([&] { return second.isNull(); }));  // deleted with its timers
        QCOMPARE(w.view.rowHeaders[1]->text, QString("C"));
        QCOMPARE(w.view.rowHeaders[1]->y(), 49.0);
        QCOMPARE(w.view.rowBars[1]->y(), 49.0);
        QCOMPARE(w.view.rowBars[2]->y(), 65.0);

        FakeCamera& c = w.Camera("C");
        c.playSecond = Seconds(18, 0);
        c.playing = true;
        ScalableRectItem* bar = w.view.rowBars[1];
        QVERIFY(WaitFor([&] { return std::abs(bar->arrow->TipX() - 18 * 42) < 0.01; }));
        QCOMPARE(bar->arrow->y(), -5.0);
    }

    // Hostile recordings: ten thousand, overlapping, a tenth of them broken;
    // the fill ends, draws every good one and logs the rest once.
    void tenThousandRecordings()
    {
        TimelineWindow w;
        QList<TimelineRecord> index;
        int good = 0;
        for (int i = 0; i < 10000; ++i) {
            const int start = (i * 37) % kDay;
            TimelineRecord r{i % 4, start, start + 60, QString::number(i)};
            if (i % 10 == 3)
                r.startSecond = kDay + i;  // outside the day
            else if (i % 10 == 7)
                r.endSecond = start - 1;  // ends before it starts
            else
                ++good;
            index.append(r);
        }
        w.Camera("A").UseIndex(index);
        LogCapture log;
        ScalableRectItem* bar = w.AddRow("A");
        QVERIFY(bar);
        QCOMPARE(bar->Segments().size(), good);
        QVERIFY(log.Contains("2000 recording(s) of 20260329 were outside the day or had no length"));
        QVERIFY(w.Show());
        Wheel(w.view, w.ViewPoint(QPointF(kBarX + 0.2, bar->y() + 5)), 10);
        QVERIFY(std::abs(double(bar->Segments().last()->width) - 60 * 3600.0 / kDay) < 1e-3);
    }

    // The Monday example: 08:00-18:30 on record_plan3 draws x 336..777 on
    // the Monday row and labels it; collecting gives the same entry back.
    void planRoundTrip()
    {
        TimelineWindow w({1120, 400});
        w.view.LoadRecordPlan(QString(), 0);
        QCOMPARE(w.view.rowHeaders.size(), 7);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(w.view.rowHeaders[i]->y(), 33.0 + 51 * i);
        FakeCamera& cam = w.Camera("P");
        const int monday = (1 << 25) | (1110 << 12) | 480;
        cam.trans = {{"record_plan_enable", "1"},
                     {"record_plan3", QString::number(monday)},
                     {"record_plan4", "-1"},
                     {"record_plan5", "0"},
                     {"motion_record_plan1", "12345"}};
        w.view.LoadRecordPlan("P", 1);
        const QList<ScalableRectItem*> s = w.view.rowBars[1]->Segments();
        QCOMPARE(s.size(), 1);
        QCOMPARE(s[0]->x(), 336.0);
        QCOMPARE(s[0]->x() + s[0]->width, 777.0);
        QVERIFY(s[0]->edgeEditing);
        QCOMPARE(w.view.rowHeaders[1]->lines, (QStringList{w.view.weekdayNames[1], "08:00-18:30"}));
        QCOMPARE(w.view.rowHeaders[2]->lines[1], QString("00:00-00:00"));
        QVERIFY(w.view.CollectRecordPlan(2));
        QCOMPARE(w.view.planMap.value("plan1"), monday);
        for (int i = 2; i <= 21; ++i)
            QCOMPARE(w.view.planMap.value(QString("plan%1").arg(i)), -1);

        // Neither switch on: the rows are emptied.
        cam.trans.insert("record_plan_enable", "0");
        w.view.LoadRecordPlan("P", 1);
        QVERIFY(w.view.rowBars[1]->Segments().isEmpty());
    }

    void planMergeAndPresets_data()
    {
        QTest::addColumn<QStringList>("entries");   // record_plan values
        QTest::addColumn<int>("preset");            // -1: none
        QTest::addColumn<QList<int>>("collected");  // the non-empty entries
        const int sunday = 1 << 24, saturday = 1 << 30, monday = 1 << 25;
        auto e = [](int day, int s, int t) { return QString::number(EncodePlanEntry(day >> 24, s, t)); };
        QTest::newRow("overlap") << QStringList{e(monday, 600, 660), e(monday, 630, 720)} << -1
                                 << QList<int>{EncodePlanEntry(2, 600, 720)};
        QTest::newRow("touching") << QStringList{e(monday, 600, 660), e(monday, 660, 720)} << -1
                                  << QList<int>{EncodePlanEntry(2, 600, 720)};
        QTest::newRow("weekend mask") << QStringList{QString::number((0x41 << 24) | (1440 << 12))} << -1
                                      << QList<int>{sunday | (1440 << 12), saturday | (1440 << 12)};
        QList<int> weekdays;
        for (int d = 1; d <= 5; ++d)
            weekdays.append((1 << (24 + d)) | (1440 << 12));
        QTest::newRow("preset Monday to Friday") << QStringList{} << 2 << weekdays;
        QTest::newRow("out of range: cut and dropped")
            << QStringList{QString::number((2 << 24) | (4000 << 12) | 1400),
                           QString::number((2 << 24) | (60 << 12) | 120), "not a number", "99999999999"}
            << -1 << QList<int>{EncodePlanEntry(2, 1400, 1440)};
    }
    void planMergeAndPresets()
    {
        QFETCH(QStringList, entries);
        QFETCH(int, preset);
        QFETCH(QList<int>, collected);
        TimelineWindow w({1120, 400});
        w.view.LoadRecordPlan(QString(), 0);
        FakeCamera& cam = w.Camera("P");
        cam.trans.insert("motion_record_enable", "1");
        for (int i = 0; i < entries.size(); ++i)
            cam.trans.insert(QString("motion_record_plan%1").arg(i + 1), entries[i]);
        LogCapture log;
        w.view.LoadRecordPlan("P", 0);
        if (QByteArray(QTest::currentDataTag()).startsWith("out of range"))
            QVERIFY(log.Contains("record plan of P: 2 entries out of range"));
        if (preset >= 0)
            w.view.FillAllDays(preset);
        QVERIFY(w.view.CollectRecordPlan(2));
        QList<int> values;
        int empty = 0;
        for (int i = 1; i <= 21; ++i) {
            const int v = w.view.planMap.value(QString("plan%1").arg(i));
            if (v == -1)
                ++empty;
            else
                values.append(v);
        }
        QCOMPARE(values, collected);
        QCOMPARE(empty, 21 - int(collected.size()));
    }

    // More periods than a camera keeps: the first 21 are collected, and the
    // collection says that the plan does not fit (it must not be saved).
    void planOverflowIsRefused()
    {
        TimelineWindow w({1120, 400});
        w.view.LoadRecordPlan(QString(), 0);
        for (int day = 0; day < 7; ++day)
            for (int k = 0; k < 4; ++k)
                ScalableRectItem::AddSegment(w.view.rowBars[day], QRectF(100 * k, 0, 50, 49), QColor(70, 188, 213));
        LogCapture log;
        QVERIFY(!w.view.CollectRecordPlan(2));
        QVERIFY(log.Contains("record plan: 28 periods, a camera keeps 21"));
        QCOMPARE(w.view.planMap.size(), 21);
        QVERIFY(!w.view.planMap.values().contains(-1));
    }

    // Hiding and showing the view keeps its scroll position; a resize keeps
    // the identity transform.
    void scrollKeptAcrossHideAndShow()
    {
        TimelineWindow w({600, 60});
        w.view.LoadRecordPlan(QString(), 0);
        QVERIFY(w.Show());
        w.view.verticalScrollBar()->setValue(80);
        const int kept = w.view.verticalScrollBar()->value();
        QVERIFY(kept > 0);
        w.view.hide();
        w.view.verticalScrollBar()->setValue(0);
        w.view.show();
        QCOMPARE(w.view.verticalScrollBar()->value(), kept);
        w.view.resize(700, 80);
        QVERIFY(w.view.transform().isIdentity());
    }

    // A day with gaps on four rows, and a week's plan, as pictures to look at.
    void screenshots()
    {
        TimelineWindow w({1120, 100});
        const char* names[] = {"Garden", "Door", "Garage", "Hall"};
        for (int row = 0; row < 4; ++row) {
            QList<TimelineRecord> index;
            for (int i = 0; i < 60; ++i) {
                const int start = Seconds(row * 2, 0) + i * 1200 + (i % 7) * 90;
                if ((i / 8) % 3 == 1)
                    continue;  // gaps
                index.append({(i + row) % 4 == 3 ? 7 : (i + row) % 3, start, start + 700 + row * 60, ""});
            }
            w.Camera(names[row]).UseIndex(index);
            QVERIFY(w.AddRow(names[row]));
        }
        w.view.rowBars[1]->SlotArrowProgressUpdate(Seconds(10, 30));
        QVERIFY(w.Show());
        testsupport::SaveSettledScreenshot(&w.view, "timeline_playback_zoom0.png", 4);
        Wheel(w.view, w.ViewPoint(QPointF(400, w.view.rowBars[1]->y() + 5)), 8);
        testsupport::SaveSettledScreenshot(&w.view, "timeline_playback_zoom80.png", 4);

        TimelineWindow plan({1120, 400});
        plan.view.LoadRecordPlan(QString(), 0);
        FakeCamera& cam = plan.Camera("P");
        cam.trans.insert("record_plan_enable", "1");
        cam.trans.insert("record_plan1", QString::number(EncodePlanEntry(0x3e, 480, 1110)));
        cam.trans.insert("record_plan2", QString::number(EncodePlanEntry(0x41, 600, 960)));
        cam.trans.insert("record_plan3", QString::number(EncodePlanEntry(0x08, 1320, 1440)));
        plan.view.LoadRecordPlan("P", 1);
        QVERIFY(plan.Show());
        testsupport::SaveSettledScreenshot(&plan.view, "timeline_record_plan.png", 4);
    }
};

QTEST_MAIN(TimelineTest)
#include "test_timeline.moc"
