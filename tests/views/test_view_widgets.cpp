// The small shared widgets as real windows on the test's X display: the
// fading tool tip (timing, placement, size, painting), the progress ring (the
// arc on screen for a table of values) and the device tree (reordering by
// drop, the red insertion line, the drag payload, and one drag made with the
// real mouse through the X server). Waits of seconds are shortened with
// ORVALIS_TIME_SCALE (set by the test registration).
#include "views/CircularProgressBar.h"
#include "views/CustomTooltip.h"
#include "views/SourceListWidget.h"

#include "app/Timing.h"
#include "platform/window/Compositing.h"
#include "support/TestSupport.h"

#include <QAnimationDriver>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <numbers>

using namespace std::chrono_literals;
using testsupport::SaveArtefact;
using testsupport::ScreenshotOf;
using testsupport::WaitFor;

namespace {

bool Near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Scaled time in milliseconds, as the widgets see it.
qint64 Scaled(std::chrono::milliseconds d)
{
    return ScaledMs(d).count();
}

// The animations' clock, moved by the test alone: however slow the machine,
// an animation goes on only when the test says how far (Advance). QTimers
// keep the real clock. Installed for its lifetime.
class AnimationClock : public QAnimationDriver {
public:
    AnimationClock() { install(); }
    ~AnimationClock() override { uninstall(); }
    AnimationClock(const AnimationClock&) = delete;
    AnimationClock& operator=(const AnimationClock&) = delete;

    qint64 elapsed() const override { return m_ms; }
    // Moves the running animations on by ms.
    void Advance(qint64 ms)
    {
        m_ms += ms;
        if (isRunning())
            advanceAnimation();
    }

protected:
    // Qt counts the time from the driver's start.
    void start() override
    {
        m_ms = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_ms = 0;
};

// A device tree that records what reached it. Qt hands drag events only to
// the target of a running drag, so the tests call the handlers themselves,
// and one test makes a whole drag with the real mouse.
class ProbeTree : public SourceListWidget {
public:
    using SourceListWidget::startDrag;
    void DeliverMove(QDragMoveEvent* event) { dragMoveEvent(event); }
    void DeliverDrop(QDropEvent* event) { dropEvent(event); }
    void DeliverLeave(QDragLeaveEvent* event) { dragLeaveEvent(event); }

    QFrame* Line() const { return viewport()->findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly); }

    int drops = 0;
    QStringList dropFormats;
    QByteArray dropPayload;
    QString dropText;
    QSize dragPixmap;
    QPoint dragHotSpot;

protected:
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        SourceListWidget::dragMoveEvent(event);
        const QList<QDrag*> drags = findChildren<QDrag*>();
        if (!drags.isEmpty()) {
            dragPixmap = drags.last()->pixmap().size();
            dragHotSpot = drags.last()->hotSpot();
        }
    }
    void dropEvent(QDropEvent* event) override
    {
        ++drops;
        dropFormats = event->mimeData()->formats();
        dropPayload = event->mimeData()->data(kDeviceMimeType);
        dropText = event->mimeData()->text();
        SourceListWidget::dropEvent(event);
    }
};

// A window with the device tree: "Devices" holding A, B, C, D (device IDs
// DID-A ... on Qt::UserRole, a 44x64 icon each), and "Unknown" holding X.
// Rows are 20 pixels high.
struct TreeScene {
    QWidget window;
    ProbeTree* tree;
    QTreeWidgetItem* root;
    QTreeWidgetItem* unknown;

    TreeScene()
    {
        window.setGeometry(100, 100, 260, 240);
        tree = new ProbeTree;
        tree->setParent(&window);
        tree->setGeometry(0, 0, 260, 240);
        tree->setHeaderHidden(true);
        tree->setStyleSheet("QTreeView::item { height: 20px; }");
        QPixmap icon(44, 64);
        icon.fill(Qt::darkCyan);
        root = new QTreeWidgetItem(tree, {"Devices"});
        for (const char* name : {"A", "B", "C", "D"}) {
            auto* item = new QTreeWidgetItem(root, {name});
            item->setData(0, Qt::UserRole, QString("DID-%1").arg(name));
            item->setIcon(0, QIcon(icon));
        }
        unknown = new QTreeWidgetItem(tree, {"Unknown"});
        new QTreeWidgetItem(unknown, {"X"});
        tree->SetRootItem(root);
        tree->expandAll();
    }

    QTreeWidgetItem* Child(const QString& name) const
    {
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == name)
                return root->child(i);
        return nullptr;
    }
    QString Order() const
    {
        QString order;
        for (int i = 0; i < root->childCount(); ++i)
            order += root->child(i)->text(0);
        return order;
    }
    // A point in the named row, dy pixels below the row's top.
    QPoint InRow(QTreeWidgetItem* item, int dy) const
    {
        const QRect row = tree->visualItemRect(item);
        return QPoint(row.left() + 30, row.top() + dy);
    }

    void DragMove(QPoint pos, QMimeData* data, bool* accepted)
    {
        QDragMoveEvent move(pos, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        move.accept();
        tree->DeliverMove(&move);
        *accepted = move.isAccepted();
    }
    bool Drop(QPoint pos, QMimeData* data)
    {
        QDropEvent drop(QPointF(pos), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        drop.accept();
        tree->DeliverDrop(&drop);
        return drop.isAccepted();
    }
};

}  // namespace

class ViewWidgetsTest : public QObject {
    Q_OBJECT

private slots:
    // ---- CustomTooltip -------------------------------------------------

    // Opaque for the caller's time, then a fade, then hidden; a show during
    // the fade makes it opaque at once and the label then stays up for the
    // full time plus the fade after that last show. The wait runs on the real
    // clock (a lower bound is all a busy machine allows); the fade on the
    // test's animation clock, step by step.
    void tooltipFadesAndHidesAfterLastShow()
    {
        AnimationClock clock;
        QWidget parent;
        parent.setGeometry(200, 200, 400, 200);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent, int(testsupport::kPatience.count())));
        CustomTooltip tip("", &parent);
        const qint64 opaqueFor = Scaled(1000ms);
        const double fadeMs = double(Scaled(CustomTooltip::kFadeDuration));

        QElapsedTimer sinceLastShow;
        tip.ShowInParent("Camera offline", 1000);
        QVERIFY(tip.isVisible());
        QCOMPARE(tip.Opacity(), 1.0);
        // Shown twice within the second: still opaque, the wait starts anew.
        tip.ShowInParent("Camera offline", 1000);
        sinceLastShow.start();
        QCOMPARE(tip.Opacity(), 1.0);
        QVERIFY(QTest::qWaitForWindowExposed(&tip, int(testsupport::kPatience.count())));

        // The fade starts on its own, never before the wait is over (coarse
        // timers may fire up to 5% early): the first step of the animation
        // clock that lowers the opacity is seen at once.
        const auto fadeBegins = [&] {
            bool early = false;
            const bool began = WaitFor([&] {
                clock.Advance(1);
                early = early || (tip.Opacity() < 1.0 && sinceLastShow.elapsed() < opaqueFor * 95 / 100);
                return tip.Opacity() < 1.0;
            });
            if (early)
                qWarning("faded %lld ms after the show", qlonglong(sinceLastShow.elapsed()));
            return began && !early;
        };
        QVERIFY(fadeBegins());
        QVERIFY(tip.isVisible());
        // It goes down gradually, in step with its own time.
        const double start = tip.Opacity();
        QVERIFY(start > 0.0);
        clock.Advance(qint64(fadeMs / 2));
        QVERIFY(tip.isVisible());
        QVERIFY2(std::abs(tip.Opacity() - (start - 0.5)) < 0.01, qPrintable(QString::number(tip.Opacity())));

        tip.ShowAt(QPoint(250, 260), "Position in use", 1000);
        sinceLastShow.start();
        QCOMPARE(tip.Opacity(), 1.0);
        QVERIFY(tip.isVisible());
        QVERIFY(fadeBegins());
        // The whole fade from there: up until its last moment, then hidden.
        const qint64 left = qint64(std::lround(tip.Opacity() * fadeMs));
        clock.Advance(left - 2);
        QVERIFY(tip.isVisible());
        QVERIFY(tip.Opacity() > 0.0);
        clock.Advance(4);
        QVERIFY(!tip.isVisible());
        QCOMPARE(tip.Opacity(), 0.0);
    }

    // ShowInParent centres the label on the parent by the text's own width,
    // 5 pixels below the parent's top; ShowAt puts it at the global point;
    // the label is sized to its text wrapped at 300 pixels plus 20 each way.
    void tooltipPlacementAndSize()
    {
        // The label stays up for the whole case: its fade never moves on.
        AnimationClock clock;
        QWidget parent;
        parent.setGeometry(300, 150, 420, 200);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent, int(testsupport::kPatience.count())));
        CustomTooltip tip("", &parent);
        QCOMPARE(tip.windowType(), Qt::ToolTip);
        QVERIFY(tip.windowFlags().testFlag(Qt::FramelessWindowHint));

        const QString shortText = "Offline";
        tip.ShowInParent(shortText, 1000);
        QVERIFY(QTest::qWaitForWindowExposed(&tip, int(testsupport::kPatience.count())));
        QCOMPARE(tip.font().pixelSize(), 12);  // from the style sheet
        const QFontMetrics metrics = tip.fontMetrics();
        const int advance = metrics.horizontalAdvance(shortText);
        const QPoint parentTopLeft = parent.mapToGlobal(QPoint(0, 0));
        QCOMPARE(tip.pos().y(), parentTopLeft.y() + 5);
        QVERIFY(std::abs(tip.pos().x() + advance / 2 - (parentTopLeft.x() + 210)) <= 1);
        QCOMPARE(tip.size(), tip.sizeHint());
        QVERIFY(std::abs(tip.width() - (advance + 20)) <= 2);
        QCOMPARE(tip.height(), metrics.height() + 20);

        const QString longText = QString("The camera is already shown on another tile of this page. ").repeated(4);
        tip.ShowAt(QPoint(120, 640), longText, 1000);
        QVERIFY(WaitFor([&] { return tip.pos() == QPoint(120, 640); }));
        QVERIFY(tip.width() <= 320);
        QVERIFY(tip.width() > 300 - 60);
        QVERIFY(tip.height() >= 3 * metrics.height() + 20);
        QCOMPARE(tip.size(), tip.sizeHint());
    }

    // The label paints a light-blue rounded box with black text, at its
    // opacity.
    void tooltipPaintsAtItsOpacity()
    {
        QWidget parent;
        parent.setGeometry(100, 100, 300, 100);
        CustomTooltip tip("Snapshot saved", &parent);
        tip.setOpacity(1.0);
        QImage image = tip.grab().toImage();
        const QPoint fill(5, image.height() / 2);
        QCOMPARE(image.pixelColor(fill), QColor(170, 245, 255));
        bool text = false;
        for (int x = 0; x < image.width() && !text; ++x)
            text = image.pixelColor(x, image.height() / 2).lightness() < 60;
        QVERIFY(text);

        QVERIFY(tip.setProperty("opacity", 0.5));
        QCOMPARE(tip.Opacity(), 0.5);
        image = tip.grab().toImage();
        QVERIFY2(std::abs(image.pixelColor(fill).alpha() - 128) <= 3,
                 qPrintable(QString::number(image.pixelColor(fill).alpha())));
        QVERIFY(Near(image.pixelColor(fill), QColor(170, 245, 255), 3));

        tip.setOpacity(0.0);
        image = tip.grab().toImage();
        QCOMPARE(image.pixelColor(fill).alpha(), 0);
    }

    // On a screen that does not composite (this test's display has no
    // compositing manager), a see-through label would show black: the
    // label on the screen is its light-blue box to the corners, with its
    // text, at full strength even half way through its fade.
    void tooltipOpaqueWithoutCompositor()
    {
        QVERIFY(!ScreenCompositing::Active());
        AnimationClock clock;  // the fade moves only when the case says
        QWidget parent;
        parent.setGeometry(200, 200, 400, 200);
        parent.setStyleSheet("background: rgb(200, 40, 40);");
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent, int(testsupport::kPatience.count())));
        CustomTooltip tip("", &parent);
        tip.ShowAt(QPoint(260, 260), "Snapshot saved", 1000);
        QVERIFY(QTest::qWaitForWindowExposed(&tip, int(testsupport::kPatience.count())));
        tip.setOpacity(0.5);
        const QColor fill(170, 245, 255);
        const auto onScreen = [&] {
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, tip.x(), tip.y(), tip.width(), tip.height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        QImage shot;
        const bool drawn = WaitFor([&] {
            shot = onScreen();
            return !shot.isNull() && Near(shot.pixelColor(0, 0), fill, 3) &&
                   Near(shot.pixelColor(shot.width() - 1, shot.height() - 1), fill, 3) &&
                   Near(shot.pixelColor(5, shot.height() / 2), fill, 3);
        });
        QVERIFY2(drawn, qPrintable(shot.isNull() ? QString("no screenshot")
                                                 : shot.pixelColor(0, 0).name() + " " +
                                                       shot.pixelColor(5, shot.height() / 2).name()));
        bool text = false;
        for (int x = 0; x < shot.width() && !text; ++x)
            text = shot.pixelColor(x, shot.height() / 2).lightness() < 60;
        QVERIFY(text);
    }

    // ---- CircularProgressBar -------------------------------------------

    void ringShowsTheLevel_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QList<int>>("arcAngles");   // clockwise from 12 o'clock, in the coloured arc
        QTest::addColumn<QList<int>>("greyAngles");  // on the bare ring
        QTest::newRow("empty") << 100 << 0 << QList<int>{} << QList<int>{20, 90, 180, 270, 340};
        QTest::newRow("quarter") << 100 << 25 << QList<int>{10, 45, 80} << QList<int>{100, 180, 270, 340};
        QTest::newRow("quarter of 200") << 200 << 50 << QList<int>{10, 45, 80} << QList<int>{100, 180, 270, 340};
        QTest::newRow("three quarters") << 100 << 75 << QList<int>{10, 100, 180, 260} << QList<int>{280, 340};
        QTest::newRow("over the top") << 100 << 150 << QList<int>{10, 100, 180, 260, 350} << QList<int>{};
    }

    // The arc grows clockwise from 12 o'clock in proportion to value/maximum,
    // on a light-grey ring, with the percentage in the middle.
    void ringShowsTheLevel()
    {
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(QList<int>, arcAngles);
        QFETCH(QList<int>, greyAngles);

        CircularProgressBar ring;
        ring.setGeometry(120, 120, 114, 114);  // ring of radius 50 round (57, 57)
        ring.SetMaximum(maximum);
        ring.SetValue(value);
        ring.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ring, int(testsupport::kPatience.count())));

        auto onRing = [](int degrees) {
            const double a = degrees * std::numbers::pi / 180.0;
            return QPoint(int(std::lround(57 + 50 * std::sin(a))), int(std::lround(57 - 50 * std::cos(a))));
        };
        const QColor arc(70, 188, 213);
        const QColor grey(Qt::lightGray);
        QString seen;
        const bool drawn = WaitFor([&] {
            const QImage shot = ScreenshotOf(&ring);
            seen.clear();
            for (int a : arcAngles)
                if (!Near(shot.pixelColor(onRing(a)), arc))
                    seen += QString("%1 deg is %2; ").arg(a).arg(shot.pixelColor(onRing(a)).name());
            for (int a : greyAngles)
                if (!Near(shot.pixelColor(onRing(a)), grey))
                    seen += QString("%1 deg is %2; ").arg(a).arg(shot.pixelColor(onRing(a)).name());
            return seen.isEmpty();
        });
        QVERIFY2(drawn, qPrintable(seen));

        // Text in the middle: dark pixels inside the ring.
        const QImage shot = ScreenshotOf(&ring);
        int dark = 0;
        for (int y = 35; y < 80; ++y)
            for (int x = 25; x < 90; ++x)
                dark += shot.pixelColor(x, y).lightness() < 80;
        QVERIFY(dark > 10);
        if (value == 25 && maximum == 100)
            SaveArtefact(shot, "progress-ring-25.png");
    }

    // A maximum of 0 or below and a negative value are ignored; a real
    // change repaints.
    void ringIgnoresInvalidLevels()
    {
        CircularProgressBar ring;
        ring.resize(114, 114);
        ring.SetValue(25);
        const QImage before = ring.grab().toImage();
        ring.SetMaximum(0);
        ring.SetMaximum(-5);
        ring.SetValue(-1);
        QCOMPARE(ring.Maximum(), 100);
        QCOMPARE(ring.Value(), 25);
        QCOMPARE(ring.grab().toImage(), before);
        ring.SetValue(60);
        QVERIFY(ring.grab().toImage() != before);
        ring.SetValue(std::numeric_limits<int>::max());  // absurd, but painted without overflow
        QVERIFY(!ring.grab().toImage().isNull());
    }

    // ---- SourceListWidget ----------------------------------------------

    void dropReorders_data()
    {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("onto");
        QTest::addColumn<int>("dy");  // pixels below the top of that row
        QTest::addColumn<QString>("order");
        QTest::newRow("A to upper half of C") << "A"
                                              << "C" << 5 << "BACD";
        QTest::newRow("A to lower half of C") << "A"
                                              << "C" << 15 << "BCAD";
        QTest::newRow("D to upper half of A") << "D"
                                              << "A" << 5 << "DABC";
        QTest::newRow("C to lower half of A") << "C"
                                              << "A" << 15 << "ACBD";
        QTest::newRow("B past the last row") << "B"
                                             << "D" << 30 << "ACDB";
        QTest::newRow("A onto B upper half") << "A"
                                             << "B" << 2 << "ABCD";
        QTest::newRow("B onto its own row") << "B"
                                            << "B" << 2 << "ABCD";
    }

    // A drop puts the current row where the pointer is, keeps it current and
    // reports the new order once.
    void dropReorders()
    {
        QFETCH(QString, dragged);
        QFETCH(QString, onto);
        QFETCH(int, dy);
        QFETCH(QString, order);

        TreeScene scene;
        scene.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window, int(testsupport::kPatience.count())));
        QSignalSpy moved(scene.tree, &SourceListWidget::sigDragMoveIndex);
        QTreeWidgetItem* item = scene.Child(dragged);
        scene.tree->setCurrentItem(item);
        std::unique_ptr<QMimeData> data(scene.tree->model()->mimeData({scene.tree->currentIndex()}));

        const QPoint pos = scene.InRow(scene.Child(onto), dy);
        bool accepted = false;
        scene.DragMove(pos, data.get(), &accepted);
        // Over its own row the move is refused and no line is shown.
        QCOMPARE(scene.tree->Line()->isVisible(), dragged != onto);
        QCOMPARE(accepted, dragged != onto && dy < 30);
        QVERIFY(scene.Drop(pos, data.get()));
        QVERIFY(!scene.tree->Line()->isVisible());

        QCOMPARE(scene.Order(), order);
        QCOMPARE(scene.tree->currentItem(), item);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.at(0).at(0).value<QTreeWidgetItem*>(), scene.root);
    }

    void insertIndexAt_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("dy");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("before");
        QTest::addColumn<QString>("item");  // "-" when left untouched
        QTest::newRow("upper half of A") << "A" << 3 << 0 << true << "A";
        QTest::newRow("centre of B") << "B" << 10 << 1 << false << "B";
        QTest::newRow("lower half of C") << "C" << 18 << 2 << false << "C";
        QTest::newRow("bottom edge of D") << "D" << 20 << 3 << false << "D";
        QTest::newRow("below D") << "D" << 40 << 4 << true << "-";
        QTest::newRow("on the Devices row") << "Devices" << 5 << 0 << true << "A";
    }

    // Where a drop lands among the device rows, by the pointer's height.
    void insertIndexAt()
    {
        QFETCH(QString, row);
        QFETCH(int, dy);
        QFETCH(int, index);
        QFETCH(bool, before);
        QFETCH(QString, item);

        TreeScene scene;
        scene.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window, int(testsupport::kPatience.count())));
        QTreeWidgetItem* rowItem = row == "Devices" ? scene.root : scene.Child(row);
        bool gotBefore = true;  // the "below" case leaves these untouched
        QTreeWidgetItem* gotItem = nullptr;
        QCOMPARE(scene.tree->insertIndexAt(scene.InRow(rowItem, dy), &gotBefore, &gotItem), index);
        QCOMPARE(gotBefore, before);
        QCOMPARE(gotItem ? gotItem->text(0) : QString("-"), item);

        // Without device rows there is one place to go.
        qDeleteAll(scene.root->takeChildren());
        QCOMPARE(scene.tree->insertIndexAt(QPoint(10, 5), nullptr, nullptr), 0);
    }

    // Over a row of another list the drop is refused, yet the red line
    // follows the pointer; over the dragged row itself the line stays put;
    // leaving the tree hides it.
    void insertionLineFollowsThePointer()
    {
        TreeScene scene;
        scene.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window, int(testsupport::kPatience.count())));
        QTreeWidgetItem* a = scene.Child("A");
        QTreeWidgetItem* c = scene.Child("C");
        QTreeWidgetItem* d = scene.Child("D");
        scene.tree->setCurrentItem(a);
        std::unique_ptr<QMimeData> data(scene.tree->model()->mimeData({scene.tree->currentIndex()}));
        QFrame* line = scene.tree->Line();
        QVERIFY(line);

        bool accepted = false;
        scene.DragMove(scene.InRow(c, 4), data.get(), &accepted);
        QVERIFY(accepted);
        QVERIFY(line->isVisible());
        QCOMPARE(line->geometry(), QRect(0, scene.tree->visualItemRect(c).top(), scene.tree->viewport()->width(), 2));
        // The line is drawn in red on screen.
        const QRect rowC = scene.tree->visualItemRect(c);
        QVERIFY(WaitFor([&] {
            const QImage shot = ScreenshotOf(scene.tree->viewport());
            return Near(shot.pixelColor(60, rowC.top()), Qt::red, 40);
        }));
        SaveArtefact(ScreenshotOf(&scene.window), "device-tree-drop-line.png");

        scene.DragMove(scene.InRow(scene.unknown->child(0), 4), data.get(), &accepted);
        QVERIFY(!accepted);
        QVERIFY(line->isVisible());
        const QRect rowD = scene.tree->visualItemRect(d);
        QCOMPARE(line->geometry().top(), rowD.top() + rowD.height());

        scene.DragMove(scene.InRow(c, 16), data.get(), &accepted);
        QCOMPARE(line->geometry().top(), rowC.top() + rowC.height());
        scene.DragMove(scene.InRow(a, 4), data.get(), &accepted);
        QVERIFY(!accepted);
        QCOMPARE(line->geometry().top(), rowC.top() + rowC.height());

        QDragLeaveEvent leave;
        scene.tree->DeliverLeave(&leave);
        QVERIFY(!line->isVisible());

        // A drop of a row of another list changes nothing.
        scene.tree->setCurrentItem(scene.unknown->child(0));
        QSignalSpy moved(scene.tree, &SourceListWidget::sigDragMoveIndex);
        QVERIFY(!scene.Drop(scene.InRow(c, 4), data.get()));
        QCOMPARE(scene.Order(), QString("ABCD"));
        QCOMPARE(moved.count(), 0);
    }

    void dragStartsOnlyForDevices_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("starts");
        QTest::newRow("device row") << "A" << true;
        QTest::newRow("the list's own row") << "Devices" << false;
        QTest::newRow("a row of another list") << "X" << false;
        QTest::newRow("a row below a device") << "A/sub" << false;
        QTest::newRow("no current row") << "" << false;
    }

    // Only device rows start a drag; it carries the device ID, the row's
    // text and the tree's own format, with the icon at 22x32 held in its
    // middle.
    void dragStartsOnlyForDevices()
    {
        QFETCH(QString, current);
        QFETCH(bool, starts);

        TreeScene scene;
        auto* sub = new QTreeWidgetItem(scene.Child("A"), {"sub"});
        scene.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window, int(testsupport::kPatience.count())));
        QTreeWidgetItem* item = nullptr;
        if (current == "A")
            item = scene.Child("A");
        else if (current == "Devices")
            item = scene.root;
        else if (current == "X")
            item = scene.unknown->child(0);
        else if (current == "A/sub")
            item = sub;
        scene.tree->setCurrentItem(item);
        if (!item)
            scene.tree->setCurrentIndex(QModelIndex());

        // Inside a drag's own event loop: note what it carries, then end it.
        bool started = false;
        QStringList formats;
        QByteArray payload;
        QString text;
        QSize pixmap;
        QPoint hotSpot;
        QTimer probe;
        probe.setInterval(10);
        connect(&probe, &QTimer::timeout, this, [&] {
            const QList<QDrag*> drags = scene.tree->findChildren<QDrag*>();
            if (drags.isEmpty() || started)
                return;
            started = true;
            QDrag* drag = drags.last();
            formats = drag->mimeData()->formats();
            payload = drag->mimeData()->data(SourceListWidget::kDeviceMimeType);
            text = drag->mimeData()->text();
            pixmap = drag->pixmap().size();
            hotSpot = drag->hotSpot();
            QDrag::cancel();
        });
        probe.start();
        // Returns at once when no drag starts, or when the probe ended it.
        scene.tree->startDrag(Qt::MoveAction);
        probe.stop();

        QCOMPARE(started, starts);
        QCOMPARE(scene.Order(), QString("ABCD"));
        if (!starts)
            return;
        QCOMPARE(payload, QByteArray("DID-A"));
        QCOMPARE(text, QString("A"));
        QVERIFY(formats.contains("application/x-qabstractitemmodeldatalist"));
        QCOMPARE(pixmap, QSize(22, 32));
        QCOMPARE(hotSpot, QPoint(11, 16));
    }

    // A drag with the real mouse, through the X server: press on A, move to
    // the lower half of C, release. The drop carries the device and puts A
    // after C.
    void realMouseDragReorders()
    {
        TreeScene scene;
        scene.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window, int(testsupport::kPatience.count())));
        scene.window.activateWindow();
        QSignalSpy moved(scene.tree, &SourceListWidget::sigDragMoveIndex);

        const QPoint from = scene.tree->viewport()->mapToGlobal(scene.InRow(scene.Child("A"), 10));
        const QPoint to = scene.tree->viewport()->mapToGlobal(scene.InRow(scene.Child("C"), 15));
        auto xy = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
        QStringList args = QStringList{"mousemove"} + xy(from) + QStringList{"mousedown", "1"};
        for (int step = 1; step <= 4; ++step)
            args += QStringList{"mousemove"} + xy(from + QPoint(0, step * 5)) + QStringList{"sleep", "0.05"};
        args += QStringList{"mousemove"} + xy(to) + QStringList{"sleep", "0.2"};
        args += QStringList{"mousemove"} + xy(to + QPoint(1, 0)) + QStringList{"sleep", "0.2"};
        args += QStringList{"mouseup", "1"};
        QProcess xdotool;
        xdotool.start("xdotool", args);
        QVERIFY(xdotool.waitForStarted());
        QVERIFY(WaitFor([&] { return moved.count() == 1 && xdotool.state() == QProcess::NotRunning; }));
        QCOMPARE(xdotool.exitCode(), 0);

        QCOMPARE(scene.Order(), QString("BCAD"));
        QCOMPARE(scene.tree->drops, 1);
        QCOMPARE(scene.tree->dropPayload, QByteArray("DID-A"));
        QCOMPARE(scene.tree->dropText, QString("A"));
        QVERIFY(scene.tree->dropFormats.contains(SourceListWidget::kDeviceMimeType));
        QCOMPARE(scene.tree->dragPixmap, QSize(22, 32));
        QCOMPARE(scene.tree->dragHotSpot, QPoint(11, 16));
        QVERIFY(!scene.tree->Line()->isVisible());
    }
};

QTEST_MAIN(ViewWidgetsTest)
#include "test_view_widgets.moc"
