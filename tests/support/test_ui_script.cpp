// The window tests' user steps themselves, on the test's own display: a
// click counts once the widget got both its press and its release (a
// second click soon after the first comes as a double click and counts
// too), a click that did not take is made again once its input has reached
// the program, a press the window manager holds has reached the program
// once the input is delivered, and a stuck xdotool ends the script with a
// message rather than holding the test.
#include "support/PointerWatch.h"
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

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// A window manager of the least kind, on a connection and thread of its
// own: it says it answers frame extent requests (and answers them), and it
// holds every left press on one window for a while before it lets the
// press go on to the program, as a window manager that raises a window on a
// press does when it is slow. It handles its events in order.
class HoldingWindowManager {
public:
    HoldingWindowManager(WId window, std::chrono::milliseconds hold) : m_hold(hold)
    {
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn))
            return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
        m_request = Atom("_NET_REQUEST_FRAME_EXTENTS");
        m_extents = Atom("_NET_FRAME_EXTENTS");
        const std::uint32_t notify = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, root, XCB_CW_EVENT_MASK, &notify);
        const xcb_window_t self = xcb_generate_id(m_conn);
        xcb_create_window(m_conn, 0, self, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                          nullptr);
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, self, check, XCB_ATOM_WINDOW, 32, 1, &self);
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, root, check, XCB_ATOM_WINDOW, 32, 1, &self);
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, root, Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 1,
                            &m_request);
        xcb_grab_button(m_conn, 1, xcb_window_t(window), XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                        XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, 1, XCB_MOD_MASK_ANY);
        // Set up once the server has done all of it.
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        m_thread = std::thread([this] { Run(); });
    }
    ~HoldingWindowManager()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_conn);  // its check window goes with it
    }
    bool Ready() const { return m_thread.joinable(); }
    int Held() const { return m_held.load(); }

private:
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    void Run()
    {
        while (!m_stop.load()) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_conn);
            if (!event) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const int type = event->response_type & 0x7f;
            if (type == XCB_BUTTON_PRESS) {
                std::this_thread::sleep_for(m_hold);
                m_held.fetch_add(1);
                xcb_allow_events(m_conn, XCB_ALLOW_REPLAY_POINTER,
                                 reinterpret_cast<xcb_button_press_event_t*>(event)->time);
                xcb_flush(m_conn);
            } else if (type == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == m_request) {
                    const std::uint32_t none[4] = {0, 0, 0, 0};
                    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, message->window, m_extents, XCB_ATOM_CARDINAL,
                                        32, 4, none);
                    xcb_flush(m_conn);
                }
            }
            std::free(event);
        }
    }

    const std::chrono::milliseconds m_hold;
    xcb_connection_t* m_conn = nullptr;
    xcb_atom_t m_request = XCB_ATOM_NONE;
    xcb_atom_t m_extents = XCB_ATOM_NONE;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_held{0};
    std::thread m_thread;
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

    // A press the window manager holds for a second reaches the button by
    // the time the click's input counts as delivered: the click is not made
    // again, and the button toggles once.
    void pressHeldByTheWindowManagerIsDelivered()
    {
        ToggleWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window, int(testsupport::kPatience.count())));
        QPushButton* button = window.button;
        int presses = 0, toggles = 0;
        connect(button, &QPushButton::pressed, this, [&] { ++presses; });
        connect(button, &QPushButton::toggled, this, [&] { ++toggles; });
        HoldingWindowManager manager(window.winId(), 1s);
        QVERIFY(manager.Ready());
        QVERIFY(XdotoolDelivered(ClickArgs(button)));
        QCOMPARE(manager.Held(), 1);
        // Delivered is through the window manager and the X server; on a busy
        // machine the program may read the events a moment later.
        QVERIFY(WaitFor([&] { return toggles >= 1; }));
        QCOMPARE(presses, 1);
        QCOMPARE(toggles, 1);
        // And through a lone click, which judges by the same delivery.
        QVERIFY(ClickSeen(button));
        QCOMPARE(manager.Held(), 2);
        QCOMPARE(toggles, 2);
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
