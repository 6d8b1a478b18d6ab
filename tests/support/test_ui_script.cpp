// The window tests' user steps themselves, on the test's own display: a
// click counts once the widget got both its press and its release (a
// second click soon after the first comes as a double click and counts
// too), and a stuck xdotool is run again and then ends the script with a
// message rather than holding the test.
#include "support/TestSupport.h"
#include "support/UiScript.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// A shown window with one toggle button filling it.
struct ToggleWindow : QWidget {
    QPushButton* button = new QPushButton("toggle");
    ToggleWindow()
    {
        button->setCheckable(true);
        (new QVBoxLayout(this))->addWidget(button);
        resize(200, 100);
        show();
    }
};

}  // namespace

class UiScriptTest : public QObject {
    Q_OBJECT

private slots:
    // Two clicks in quick succession on a toggle button: each is seen once, so
    // none is made again, and the button is back where it started.
    void clicksCountOnce()
    {
        ToggleWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton* button = window.button;
        int toggles = 0;
        connect(button, &QPushButton::toggled, this, [&] { ++toggles; });
        QVERIFY(ClickSeen(button));
        QCOMPARE(toggles, 1);
        QVERIFY(ClickSeen(button));
        QCOMPARE(toggles, 2);
        QVERIFY(!button->isChecked());
    }

    // A click while a menu is open only closes the menu (the menu takes the
    // press): the click is made again, and the button toggles once.
    void clickThatClosesAMenuIsMadeAgain()
    {
        ToggleWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton* button = window.button;
        QMenu menu;
        menu.addAction("entry");
        menu.popup(window.mapToGlobal(QPoint(150, 0)));
        QVERIFY(WaitFor([&] { return menu.isVisible(); }, 5s));
        int toggles = 0;
        connect(button, &QPushButton::toggled, this, [&] { ++toggles; });
        QVERIFY(ClickSeen(button));
        QVERIFY(!menu.isVisible());
        QCOMPARE(toggles, 1);
        QVERIFY(button->isChecked());
    }

    // An xdotool that waits for a pointer move that never comes (the
    // pointer is already there) is stopped after seconds, run twice more,
    // and then ends the script with its arguments in the message.
    void stuckXdotoolEndsTheScript()
    {
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint here = window.mapToGlobal(QPoint(50, 50));
        QVERIFY(Xdotool(MoveTo(here)));
        QVERIFY(WaitFor([&] { return QCursor::pos() == here; }, 5s));
        Script script;
        bool after = false;
        script.Xdo(
            [here] {
                return QStringList{"mousemove", "--sync", QString::number(here.x()), QString::number(here.y())};
            },
            "move onto the pointer");
        script.Do([&] { after = true; }, "after");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(WaitFor([&] { return script.Pending().endsWith("(stuck)"); }, 40s));
        QVERIFY2(clock.elapsed() >= 18000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(script.Pending().contains("mousemove --sync"));
        QVERIFY(!script.Done());
        QVERIFY(!after);
    }
};

QTEST_MAIN(UiScriptTest)
#include "test_ui_script.moc"
