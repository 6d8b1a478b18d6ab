// The prompts' dark backdrop on the real main window, under a window
// manager, with and without a compositing manager: the about prompt is
// opened from the account menu with the real mouse, and the screen around
// it must show the window darkened by the backdrop's stated darkness (its
// shade over the window's own pixels, read before the prompt opened), never
// black. Without a compositor at the start, one is started while the
// program runs and stopped again: the next prompt follows what the screen
// does at the time it opens.

#include "mainwindow/Basic.h"
#include "mainwindow/menus/AccountMenu.h"

#include "platform/window/Compositing.h"
#include "support/GridShots.h"
#include "support/LiveWindow.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "widgets/DarkOverlay.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <cstdlib>

using namespace testsupport;

namespace {

// How far a read pixel may lie from the expected one, per channel (the
// compositor's and the painter's rounding, the shade as the style draws it).
constexpr int kTolerance = 6;
// The share of the window's steady pixels that must match: a button under
// the pointer changes its look as the menu is used.
constexpr double kShareNeeded = 0.9;
constexpr int kStep = 7;  // sampling grid, pixels

DarkOverlay* ShownOverlay()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* overlay = dynamic_cast<DarkOverlay*>(window); overlay && overlay->isVisible())
            return overlay;
    return nullptr;
}

int Expected(int behind)
{
    return int(std::lround(behind * (1.0 - DarkOverlay::kOpacity) + DarkOverlay::kShade * DarkOverlay::kOpacity));
}

// Whether `now` is `was` under the backdrop.
bool DarkenedFrom(const QColor& was, const QColor& now)
{
    return std::abs(now.red() - Expected(was.red())) <= kTolerance &&
           std::abs(now.green() - Expected(was.green())) <= kTolerance &&
           std::abs(now.blue() - Expected(was.blue())) <= kTolerance;
}

bool NearBlack(const QColor& c)
{
    return c.red() + c.green() + c.blue() < 3 * 16;
}

// The share of the area's pixels (sampled) that are near black.
double NearBlackShare(const QImage& shot, const QRect& area)
{
    int black = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); y += kStep)
        for (int x = area.left(); x <= area.right(); x += kStep, ++all)
            black += NearBlack(shot.pixelColor(x, y));
    return all ? double(black) / all : 1.0;
}

}  // namespace

class BackdropTest : public QObject {
    Q_OBJECT
    LiveWindow m_live{1};
    Basic* m_window = nullptr;

    QPushButton* AccountButton() const
    {
        return LiveChild<QWidget>(m_window, "widget_2")->findChild<QPushButton*>("pushButton");
    }

    // Empty when the screen shows, around the prompt, the window's steady
    // pixels of `before` darkened as the backdrop darkens; else what it shows.
    static QString Darkened(const QImage& before, const QImage& steady, QRect* sampled)
    {
        const DarkOverlay* overlay = ShownOverlay();
        QWidget* prompt = Shown("aboutDialog");
        if (!overlay || !prompt)
            return "no backdrop or prompt shown";
        const QRect area = overlay->geometry() & before.rect();
        const QRect skip = prompt->geometry().adjusted(-4, -4, 4, 4);
        *sampled = area;
        const QImage shot = GrabScreen();
        int total = 0, matched = 0, bright = 0, black = 0;
        QString example;
        for (int y = area.top(); y <= area.bottom(); y += kStep)
            for (int x = area.left(); x <= area.right(); x += kStep) {
                if (skip.contains(x, y) || !steady.pixelColor(x, y).alpha())
                    continue;
                const QColor was = before.pixelColor(x, y);
                const QColor now = shot.pixelColor(x, y);
                ++total;
                if (DarkenedFrom(was, now)) {
                    ++matched;
                    if (was.red() + was.green() + was.blue() > 3 * 150)
                        ++bright;
                } else if (example.isEmpty()) {
                    example = QString("at %1,%2 was %3 now %4").arg(x).arg(y).arg(was.name(), now.name());
                }
                if (NearBlack(now))
                    ++black;
            }
        // Bright window pixels must read as a darkened bright colour: an
        // all-black backdrop matches only the window's dark parts.
        if (total == 0 || matched < kShareNeeded * total || bright < total / 10)
            return QString("%1 of %2 steady pixels darkened (%3 of them bright), %4 near black; first miss %5")
                .arg(matched)
                .arg(total)
                .arg(bright)
                .arg(black)
                .arg(example);
        // Where nothing blends, the prompt's rounded corners (radius 3) show
        // the backdrop, not black. (A compositor blends their edge.)
        const QRect box = prompt->geometry();
        for (const QPoint corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
            if (ScreenCompositing::Active() || !shot.rect().contains(corner) || !steady.pixelColor(corner).alpha())
                continue;
            const QColor was = before.pixelColor(corner);
            const QColor now = shot.pixelColor(corner);
            if (!DarkenedFrom(was, now))
                return QString("the prompt's corner at %1,%2 was %3, now %4")
                    .arg(corner.x())
                    .arg(corner.y())
                    .arg(was.name(), now.name());
        }
        return {};
    }

    // Opens the about prompt from the account menu, checks the backdrop
    // and closes the prompt with its close button.
    void AboutDarkensTheWindow()
    {
        // The window's own pixels; those that stay the same over three
        // screenshots are steady (the live tile moves).
        const QImage before = GrabScreen();
        QImage steady(before.size(), QImage::Format_ARGB32);
        steady.fill(Qt::white);
        for (int shot = 0; shot < 2; ++shot) {
            QTest::qWait(100);
            const QImage again = GrabScreen();
            for (int y = 0; y < before.height(); ++y)
                for (int x = 0; x < before.width(); ++x)
                    if (again.pixel(x, y) != before.pixel(x, y))
                        steady.setPixel(x, y, 0);
        }

        QString seen = "not looked at";
        QRect sampled;
        Script script;
        script.OpenMenu([this] { return ClickArgs(AccountButton()); },
                        [this] { return m_window->accountMenu()->OpenMenu(); }, "account button");
        script.ClickEntry([this] { return m_window->accountMenu()->OpenMenu(); }, "About");
        script.WhenSettled([] { return Shown("aboutDialog"); }, "about prompt");
        script.When([&] { return (seen = Darkened(before, steady, &sampled)).isEmpty(); }, [] {},
                    "the window darkened behind the prompt");
        script.ClickButton([] { return Shown("aboutDialog")->findChild<QPushButton*>("closeButton"); }, "close");
        const bool done = WaitFor([&] { return script.Done() && !Shown("aboutDialog") && !ShownOverlay(); });
        if (!done)
            SaveArtefact(before, "backdrop-window-before.png");
        QVERIFY2(done, qPrintable(script.Pending() + ": " + seen));
        QVERIFY(sampled.width() >= m_window->width() / 2);
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY(CopyProgramData(BinDir()));
        QVERIFY2(m_live.Start(), m_live.Why());
        m_window = m_live.Window();
        QCOMPARE(ScreenCompositing::Active(), bool(ORVALIS_COMPOSITED));
        // The tile turns from black to the live picture some time after the
        // start; the window read before a prompt must be the one it covers.
        const QRect tile = m_live.CellOnScreen(m_window->currentLayout(), 0);
        QVERIFY(!tile.isEmpty());
        QVERIFY2(WaitFor([&] { return NearBlackShare(GrabScreen(), tile) < 0.5; }), "the tile shows no picture");
    }

    void cleanupTestCase()
    {
        m_live.Stop();
        m_window = nullptr;
    }

    void aboutOverTheWindow() { AboutDarkensTheWindow(); }

    // A compositor that starts while the program runs is seen by the next
    // prompt, and so is one that stops.
    void compositorStartedAndStopped()
    {
        if (ORVALIS_COMPOSITED)
            QSKIP("the desktop composites from the start");
        QProcess compositor;
        compositor.start("xcompmgr", {});
        QVERIFY2(compositor.waitForStarted(), qPrintable(compositor.errorString()));
        const bool composites = WaitFor([] { return ScreenCompositing::Active(); });
        if (!composites) {
            compositor.kill();
            compositor.waitForFinished();
        }
        QVERIFY(composites);
        AboutDarkensTheWindow();

        compositor.terminate();
        QVERIFY(compositor.waitForFinished(int(kPatience.count())));
        QVERIFY(WaitFor([] { return !ScreenCompositing::Active(); }));
        AboutDarkensTheWindow();
    }
};

QTEST_MAIN(BackdropTest)
#include "test_backdrop.moc"
