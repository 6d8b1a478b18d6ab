// The window tests' user steps themselves, on the test's own display: a
// click counts once the widget got both its press and its release (a
// second click soon after the first comes as a double click and counts
// too), a click that did not take is made again once its input has reached
// the program, and a stuck xdotool ends the script with a message rather
// than holding the test.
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
        QVERIFY(QTest::qWaitForWindowExposed(&window, int(testsupport::kPatience.count())));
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
    // press): once that input has reached the program, the click is made
    // again, and the button toggles once. Both for a lone click and for a
    // script's step.
    void clickThatClosesAMenuIsMadeAgain_data()
    {
        QTest::addColumn<bool>("scripted");
        QTest::newRow("lone click") << false;
        QTest::newRow("script step") << true;
    }
    void clickThatClosesAMenuIsMadeAgain()
    {
        QFETCH(bool, scripted);
        ToggleWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window, int(testsupport::kPatience.count())));
        QPushButton* button = window.button;
        QMenu menu;
        menu.addAction("entry");
        menu.popup(window.mapToGlobal(QPoint(150, 0)));
        QVERIFY(WaitFor([&] { return menu.isVisible(); }));
        int toggles = 0;
        connect(button, &QPushButton::toggled, this, [&] { ++toggles; });
        if (scripted) {
            Script script;
            script.ClickButton([button] { return button; }, "toggle");
            QVERIFY2(WaitFor([&] { return script.Done(); }), qPrintable(script.Pending()));
        } else {
            QVERIFY(ClickSeen(button));
        }
        QVERIFY(!menu.isVisible());
        QCOMPARE(toggles, 1);
        QVERIFY(button->isChecked());
    }

    // An xdotool that waits for a pointer move that never comes (the
    // pointer is already there) ends the script once it has run longer than
    // the script's limit, with its arguments in the message; it is not run
    // again, and no later step runs.
    void stuckXdotoolEndsTheScript()
    {
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, int(testsupport::kPatience.count())));
        const QPoint here = window.mapToGlobal(QPoint(50, 50));
        QVERIFY(Xdotool(MoveTo(here)));
        QVERIFY(WaitFor([&] { return QCursor::pos() == here; }));
        Script script;
        constexpr auto kLimit = 2s;
        script.SetXdotoolLimit(kLimit);
        bool after = false;
        script.Xdo(
            [here] {
                return QStringList{"mousemove", "--sync", QString::number(here.x()), QString::number(here.y())};
            },
            "move onto the pointer");
        script.Do([&] { after = true; }, "after");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(WaitFor([&] { return script.Pending().endsWith("(stuck)"); }));
        QVERIFY2(clock.elapsed() >= kLimit.count(), qPrintable(QString::number(clock.elapsed())));
        QVERIFY(script.Pending().contains("mousemove --sync"));
        QVERIFY(!script.Done());
        QVERIFY(!after);
    }
};

QTEST_MAIN(UiScriptTest)
#include "test_ui_script.moc"
