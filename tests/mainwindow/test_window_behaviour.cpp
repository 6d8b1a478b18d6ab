// The main window as a desktop window, under a real window manager (openbox)
// and a real system tray host (trayer), driven with the real mouse and
// keyboard (xdotool): the close policy as a table (each stored choice and
// each answer of the quit prompt, by the close button and by the window
// manager's close), the tray icon's menu and double click, the screen lock
// and its unlock prompt, minimising and restoring (the preview's display
// paused and resumed), the maximise button, moving the window by its title
// bar, and starting with the desktop session from the account menu.
//
// The quit prompt and the lock prompts run their own event loops: while they
// are open the test's code waits inside them, so what a user does in them
// is scripted beforehand and played from a timer.

#include "mainwindow/Basic.h"
#include "mainwindow/window/TrayIcon.h"

#include "app/CoreApp.h"
#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "device/account/CameraDirectory.h"
#include "views/OBSQTDisplay.h"
#include "platform/session/Autostart.h"
#include "support/LogCapture.h"
#include "support/PointerWatch.h"
#include "support/ShownToolTips.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "support/WindowManagerSync.h"

#include <obs.h>
#include <util/config-file.h>

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <signal.h>

#include <deque>
#include <memory>
#include <optional>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

uint64_t StoredCloseModel()
{
    config_t* config = nullptr;
    if (config_open(&config, "./config/global.ini", CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
        return 0;  // nothing written yet: the default
    config_set_default_uint(config, "General", "CloseWindowModel", 0);
    const uint64_t value = config_get_uint(config, "General", "CloseWindowModel");
    config_close(config);
    return value;
}

// The ICCCM state the window manager gave a top-level window (0 when it
// gave none), read on a connection of our own.
constexpr std::uint32_t kNormalState = 1, kIconicState = 3;
class WmStateReader {
public:
    WmStateReader() : m_conn(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_conn))
            return;
        const char name[] = "WM_STATE";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 1, sizeof(name) - 1, name), nullptr);
        if (atom) {
            m_wmState = atom->atom;
            free(atom);
        }
    }
    ~WmStateReader() { xcb_disconnect(m_conn); }
    WmStateReader(const WmStateReader&) = delete;
    WmStateReader& operator=(const WmStateReader&) = delete;

    xcb_connection_t* Connection() const { return m_conn; }
    std::uint32_t State(xcb_window_t window) const
    {
        if (!m_wmState)
            return 0;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, m_wmState, m_wmState, 0, 2), nullptr);
        std::uint32_t state = 0;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            state = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        free(reply);
        return state;
    }

private:
    xcb_connection_t* m_conn;
    xcb_atom_t m_wmState = 0;
};

}  // namespace

class WindowBehaviourTest : public QObject {
    Q_OBJECT
    Basic* m_window = nullptr;

    bool DisplayEnabled() const
    {
        obs_display_t* display = m_window->previewDisplay()->GetDisplay();
        return display && obs_display_enabled(display) && m_window->previewDisplay()->isVisible();
    }

    // The window shown, active and not quitting, with a stored close choice.
    bool Reset(uint64_t closeModel)
    {
        m_window->SetQuitting(false);
        cfg::SetCloseWindowModel(closeModel, CoreApp::Instance()->GlobalConfig());
        if (!SaveGlobalConfig(CoreApp::Instance()->GlobalConfig()))
            return false;
        m_window->showBasic();
        if (!WaitFor([&] { return m_window->isVisible() && !m_window->isMinimized() && DisplayEnabled(); }) ||
            !Xdotool({"windowactivate", "--sync", QString::number(m_window->winId())}))
            return false;
        // The window manager may still be placing the window.
        QRect last;
        int still = 0;
        return WaitFor([&] {
            const QRect now = m_window->frameGeometry();
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 10;
        });
    }

    // The account button of the title bar (the page buttons hold buttons of
    // the same name).
    QPushButton* AccountButton() const
    {
        return LiveChild<QWidget>(m_window, "widget_2")->findChild<QPushButton*>("pushButton");
    }

    // Where the tray shows the window's icon.
    QPoint TrayIconCentre() const { return m_window->tray()->Icon()->geometry().center(); }

    // A right click on the tray icon opens its menu. The tray host may still
    // move the icon into place after it has embedded it: a click that, once
    // delivered, opened nothing is made again where the icon is now.
    bool OpenTrayMenu()
    {
        QMenu* menu = m_window->tray()->Menu();
        Script script;
        script.XdoUntil(
            [this] {
                return MoveTo(TrayIconCentre()) + QStringList{"click", "3"};
            },
            Settled([menu] { return static_cast<QWidget*>(menu); }), "right click on the tray icon",
            [menu] { return menu->isVisible(); });
        const bool done = WaitFor([&] { return script.Done(); });
        if (!done)
            qWarning("the tray menu: the script stopped at %s", qPrintable(script.Pending()));
        return done;
    }

    // Chooses an entry of the open tray menu.
    bool ChooseInTrayMenu(const QString& entry)
    {
        QMenu* menu = m_window->tray()->Menu();
        Script script;
        script.ClickEntry([menu] { return menu; }, entry);
        const bool done = WaitFor([&] { return script.Done() && !menu->isVisible(); });
        if (!done)
            qWarning("the tray menu: the script stopped at %s", qPrintable(script.Pending()));
        return done;
    }

    // The xdotool arguments of a double click on the tray icon, and whether
    // one reached it (the icon reports it as it handles it): a busy machine
    // may space the two clicks too far apart, and they are made again.
    QStringList TrayDoubleClickArgs() const
    {
        return MoveTo(TrayIconCentre()) + QStringList{"click", "--repeat", "2", "--delay", "80", "1"};
    }
    std::function<bool()> TrayDoubleClicked()
    {
        auto count = std::make_shared<int>(0);
        connect(
            m_window->tray(), &window::TrayIcon::activated, this,
            [count](QSystemTrayIcon::ActivationReason reason) { *count += reason == QSystemTrayIcon::DoubleClick; });
        return [count] { return *count > 0; };
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WaitFor([] { return window::TrayIcon::Available(); }), "no system tray on the display");
        m_window = new Basic();
        QVERIFY(m_window->obsReady());
        m_window->show();
        Basic::startLayoutTimer(m_window);
        QVERIFY(WaitFor([&] { return DisplayEnabled() && m_window->currentScene(); }));
        // The tray host has embedded the icon.
        QVERIFY(WaitFor([&] { return m_window->tray()->Icon()->geometry().isValid(); }));
    }

    // Each stored choice with each way of closing: what is stored after, whether
    // the program quits (the window's quitting flag: the test runs no event
    // loop of the application to end, so a quit leaves the window shown), and
    // whether the window stays shown.
    // The window manager's close (Alt+F4) brings a close event, which the
    // window ignores unless it quits.
    void closePolicy_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("answer");  // the prompt's button; empty: no prompt expected
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("byWindowManager");
        QTest::addColumn<int>("storedAfter");
        QTest::addColumn<bool>("quits");
        QTest::addColumn<bool>("shown");

        QTest::newRow("ask: exit, remembered") << 0 << "ExitDirectly" << true << false << 1 << true << true;
        QTest::newRow("ask: exit, once (Alt+F4)") << 0 << "ExitDirectly" << false << true << 0 << true << true;
        QTest::newRow("ask: tray, remembered (Alt+F4)") << 0 << "MinimumTray" << true << true << 2 << false << false;
        QTest::newRow("ask: tray, once") << 0 << "MinimumTray" << false << false << 0 << false << false;
        QTest::newRow("ask: cancel, box ticked") << 0 << "Cancel" << true << false << 0 << false << true;
        QTest::newRow("ask: closed, box ticked (Alt+F4)") << 0 << "closeButton" << true << true << 0 << false << true;
        QTest::newRow("quit") << 1 << "" << false << false << 1 << true << true;
        QTest::newRow("quit (Alt+F4)") << 1 << "" << false << true << 1 << true << true;
        QTest::newRow("tray") << 2 << "" << false << false << 2 << false << false;
        QTest::newRow("tray (Alt+F4)") << 2 << "" << false << true << 2 << false << false;
        QTest::newRow("unknown choice") << 7 << "" << false << false << 7 << false << true;
        QTest::newRow("unknown choice (Alt+F4)") << 7 << "" << false << true << 7 << false << true;
    }

    void closePolicy()
    {
        QFETCH(int, model);
        QFETCH(QString, answer);
        QFETCH(bool, remember);
        QFETCH(bool, byWindowManager);
        QFETCH(int, storedAfter);
        QFETCH(bool, quits);
        QFETCH(bool, shown);
        QVERIFY(Reset(uint64_t(model)));

        // The close request reaches the window: its button's click, or the
        // window manager's close event.
        int requests = 0;
        const auto clicked = connect(LiveChild<QPushButton>(m_window, "pushButton_3"), &QPushButton::clicked, this,
                                     [&] { ++requests; });
        std::optional<EventHook> closeEvents;
        closeEvents.emplace(m_window, QEvent::Close, [&requests] { ++requests; });

        ShowWatch prompts("quitPromptDialog");

        Script script;
        // The close button is clicked again while the click, once delivered,
        // did not reach it (its clicked signal may come only after the
        // prompt it opens has closed). The window manager's close is not
        // made again: a second Alt+F4 would reach the prompt.
        if (byWindowManager)
            script.Xdo([] { return QStringList{"key", "alt+F4"}; }, "Alt+F4");
        else
            script.ClickUntil([&] { return LiveChild<QPushButton>(m_window, "pushButton_3"); },
                              [&] { return requests > 0 || Shown("quitPromptDialog") != nullptr; }, "close button");
        if (!answer.isEmpty()) {
            auto prompt = [] { return Shown("quitPromptDialog"); };
            script.WhenSettled(prompt, "the quit prompt");
            if (remember) {
                script.ClickButton(
                    [&]() -> QAbstractButton* {
                        QWidget* p = prompt();
                        return p ? p->findChild<QCheckBox*>("remember") : nullptr;
                    },
                    "remember box");
                script.When(
                    [&] {
                        QWidget* p = prompt();
                        return p && p->findChild<QCheckBox*>("remember")->isChecked();
                    },
                    [] {}, "remember ticked");
            }
            script.ClickButton(
                [&, answer]() -> QAbstractButton* {
                    QWidget* p = prompt();
                    return p ? p->findChild<QPushButton*>(answer) : nullptr;
                },
                "prompt button " + answer);
        }
        const bool ended = WaitFor([&] {
            return script.Done() && requests > 0 && !Shown("quitPromptDialog") && m_window->isQuitting() == quits &&
                   m_window->isVisible() == shown;
        });
        closeEvents.reset();
        disconnect(clicked);
        QVERIFY2(ended, qPrintable(QString("waiting for %1; quitting %2, shown %3")
                                       .arg(script.Pending())
                                       .arg(m_window->isQuitting())
                                       .arg(m_window->isVisible())));
        QCOMPARE(prompts.Count(), answer.isEmpty() ? 0 : 1);
        QCOMPARE(int(StoredCloseModel()), storedAfter);
        QCOMPARE(int(cfg::CloseWindowModel(CoreApp::Instance()->GlobalConfig())), storedAfter);
        // A hidden window draws nothing.
        if (!shown)
            QVERIFY(!DisplayEnabled());
        else
            QVERIFY(DisplayEnabled());
    }

    // The tray icon under a real tray host: its menu shows the window and
    // quits; a double click shows the window.
    void trayIconAndMenu()
    {
        QVERIFY(Reset(2));
        QVERIFY(ClickSeen(LiveChild<QPushButton>(m_window, "pushButton_3")));
        QVERIFY(WaitFor([&] { return !m_window->isVisible(); }));

        QMenu* menu = m_window->tray()->Menu();
        auto entry = [&](const char* name) -> QAction* {
            for (QAction* action : menu->actions())
                if (action->objectName() == name)
                    return action;
            return nullptr;
        };
        QVERIFY(OpenTrayMenu());
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(0)->text(), TranslateKey("trayMenu.Show"));
        QCOMPARE(menu->actions().at(1)->text(), TranslateKey("trayMenu.exit"));
        QVERIFY(entry("trayMenu.Show") && entry("trayMenu.exit"));
        SaveArtefact(m_window->screen()->grabWindow(0).toImage(), "tray_menu.png");
        QVERIFY(ChooseInTrayMenu("trayMenu.Show"));
        QVERIFY(WaitFor([&] { return m_window->isVisible() && DisplayEnabled(); }));

        // Hidden again; the icon's double click brings it back.
        QVERIFY(ClickSeen(LiveChild<QPushButton>(m_window, "pushButton_3")));
        QVERIFY(WaitFor([&] { return !m_window->isVisible(); }));
        {
            Script script;
            script.XdoUntil([this] { return TrayDoubleClickArgs(); },
                            [this] { return m_window->isVisible() && DisplayEnabled(); }, "tray double click",
                            TrayDoubleClicked());
            QVERIFY2(WaitFor([&] { return script.Done(); }), qPrintable(script.Pending()));
        }

        // The menu's exit quits.
        QVERIFY(OpenTrayMenu());
        QVERIFY(ChooseInTrayMenu("trayMenu.exit"));
        QVERIFY(WaitFor([&] { return m_window->isQuitting(); }));
    }

    // Locking from the account menu with "abc": the window goes. Any show
    // request asks for the text: "abd" keeps the prompt open with its
    // wrong-password tip and the window locked; a second show request while
    // the prompt is open opens no second prompt; "abc" opens the window.
    // Locked with the empty text, only the empty text opens it. A lock
    // prompt closed without OK locks nothing.
    void lockAndUnlock()
    {
        QVERIFY(Reset(2));
        auto lockFromMenu = [&](Script& script) {
            script.XdoUntil([&] { return ClickArgs(AccountButton()); }, [] { return Shown("accountMenu") != nullptr; },
                            "account button");
            script.WhenSettled([] { return Shown("accountMenu"); }, "account menu");
            script.ClickEntry([] { return static_cast<QMenu*>(Shown("accountMenu")); }, "lockAction");
            script.WhenSettled([] { return Shown("screenLockDialog"); }, "lock prompt");
            script.ClickOn([] { return Shown("screenLockDialog")->findChild<QLineEdit*>("password"); },
                           "lock password field");
        };
        auto fieldOf = [](const char* dialog) {
            return [dialog]() -> QLineEdit* {
                QWidget* shown = Shown(dialog);
                return shown ? shown->findChild<QLineEdit*>("password") : nullptr;
            };
        };
        auto okOf = [](const char* dialog) {
            return [dialog]() -> QAbstractButton* {
                QWidget* shown = Shown(dialog);
                return shown ? shown->findChild<QPushButton*>("OK") : nullptr;
            };
        };

        {
            Script script;
            lockFromMenu(script);
            script.TypeInto(fieldOf("screenLockDialog"), "abc", "lock text");
            script.Do([] { SaveSettledScreenshot(Shown("screenLockDialog"), "lock_prompt.png", -1); }, "shot");
            script.ClickButton(okOf("screenLockDialog"), "OK");
            QVERIFY2(WaitFor([&] { return script.Done() && m_window->isLocked() && !m_window->isVisible(); }),
                     qPrintable(script.Pending()));
            QVERIFY(!DisplayEnabled());
        }
        {
            ShownToolTips tips;
            Script script;
            script.XdoUntil([this] { return TrayDoubleClickArgs(); },
                            [] { return Shown("screenUnlockDialog") != nullptr; }, "tray double click",
                            TrayDoubleClicked());
            script.WhenSettled([] { return Shown("screenUnlockDialog"); }, "unlock prompt");
            script.Do([] { SaveSettledScreenshot(Shown("screenUnlockDialog"), "locked_window.png", -1); }, "shot");
            script.TypeInto(fieldOf("screenUnlockDialog"), "abd", "wrong text");
            script.ClickButton(okOf("screenUnlockDialog"), "OK");
            bool stayedHidden = false;
            script.Do(
                [&] {
                    stayedHidden = !m_window->isVisible() && m_window->isLocked() &&
                                   Shown("screenUnlockDialog") != nullptr;
                },
                "still locked");
            // Show requests from outside while the prompt runs.
            int promptsWhileOpen = 0;
            script.Do(
                [&] {
                    m_window->showBasic();
                    m_window->Activate();
                    promptsWhileOpen = ShownCount("screenUnlockDialog");
                },
                "show requests");
            script.TypeInto(fieldOf("screenUnlockDialog"), "abc", "right text");
            script.ClickButton(okOf("screenUnlockDialog"), "OK");
            QVERIFY2(WaitFor([&] { return script.Done() && !m_window->isLocked() && m_window->isVisible(); }),
                     qPrintable(script.Pending()));
            // The wrong-password tip, as it showed.
            QVERIFY2(tips.Showed(TranslateKey("PromptPwdErr")), qPrintable(tips.Texts().join(", ")));
            QVERIFY(stayedHidden);
            QCOMPARE(promptsWhileOpen, 1);
            QVERIFY(WaitFor([&] { return DisplayEnabled(); }));
        }
        // The empty text.
        {
            Script script;
            lockFromMenu(script);
            script.ClickButton(okOf("screenLockDialog"), "OK");
            QVERIFY2(WaitFor([&] { return script.Done() && m_window->isLocked() && !m_window->isVisible(); }),
                     qPrintable(script.Pending()));
        }
        {
            Script script;
            // As a second start of the program asks; the prompt runs after
            // this step.
            script.Do([&] { QTimer::singleShot(0, m_window, [&] { m_window->Activate(); }); }, "show request");
            script.WhenSettled([] { return Shown("screenUnlockDialog"); }, "unlock prompt");
            script.TypeInto(fieldOf("screenUnlockDialog"), "x", "wrong text");
            script.ClickButton(okOf("screenUnlockDialog"), "OK");
            bool refused = false;
            script.Do([&] { refused = m_window->isLocked() && Shown("screenUnlockDialog"); }, "refused");
            script.XdoUntil(
                [field = fieldOf("screenUnlockDialog")] {
                    QLineEdit* f = field();
                    return (f ? ClickArgs(f) : QStringList{}) + QStringList{"key", "ctrl+a", "BackSpace"};
                },
                [field = fieldOf("screenUnlockDialog")] { return field() && field()->text().isEmpty(); }, "clear");
            script.ClickButton(okOf("screenUnlockDialog"), "OK");
            QVERIFY2(WaitFor([&] { return script.Done() && !m_window->isLocked() && m_window->isVisible(); }),
                     qPrintable(script.Pending()));
            QVERIFY(refused);
        }
        // A lock prompt left with Escape.
        {
            QVERIFY(Reset(2));
            Script script;
            lockFromMenu(script);
            script.Xdo([] { return QStringList{"key", "Escape"}; }, "Escape");
            QVERIFY2(WaitFor([&] { return script.Done() && !Shown("screenLockDialog"); }),
                     qPrintable(script.Pending()));
            QVERIFY(!m_window->isLocked());
            QVERIFY(m_window->isVisible());
        }
    }

    // An expose that reaches the window while the window manager has yet
    // to minimise it (a tool tip or another program's window going away as
    // the minimise button is clicked) must not bring the window back. The
    // window manager is held still so that the program takes the expose
    // first, as it does on a busy machine.
    void anExposeWhileMinimisingKeepsItMinimised()
    {
        QVERIFY(Reset(2));
        WmStateReader x;
        xcb_connection_t* c = x.Connection();
        QVERIFY(!xcb_connection_has_error(c));
        const xcb_window_t window = xcb_window_t(m_window->winId());
        QCOMPARE(x.State(window), kNormalState);
        const pid_t wm = qEnvironmentVariableIntValue("ORVALIS_WINDOW_MANAGER_PID");
        QVERIFY(wm > 0);

        // Another program's window over ours.
        const QRect area = m_window->frameGeometry();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_window_t cover = xcb_generate_id(c);
        const std::uint32_t overrideRedirect = 1;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, root, std::int16_t(area.x()), std::int16_t(area.y()),
                          std::uint16_t(area.width()), std::uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
        xcb_map_window(c, cover);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        QVERIFY(WindowManagerRoundTrip(60s));

        int exposes = 0;
        const EventHook exposed(m_window->windowHandle(), QEvent::Expose, [&exposes] { ++exposes; });
        {
            QCOMPARE(::kill(wm, SIGSTOP), 0);
            const auto resume = qScopeGuard([wm] { ::kill(wm, SIGCONT); });
            // What the minimise button does; the other window goes meanwhile.
            m_window->showMinimized();
            xcb_destroy_window(c, cover);
            xcb_flush(c);
            QVERIFY(WaitFor([&] { return exposes > 0; }));
        }
        // The window manager deals with what it was asked, in order.
        QVERIFY(WindowManagerRoundTrip(60s));
        QCOMPARE(x.State(window), kIconicState);
        QVERIFY(WaitFor([&] { return m_window->isMinimized() && !DisplayEnabled(); }));
        QVERIFY(Xdotool({"windowactivate", "--sync", QString::number(m_window->winId())}));
        QVERIFY(WaitFor([&] { return !m_window->isMinimized() && DisplayEnabled(); }));
    }

    // Minimised by its button the window's display pauses; restored by the
    // window manager it draws again. The maximise button maximises and
    // restores, its picture following. The title bar moves the window with
    // the left button only.
    void minimiseMaximiseAndMove()
    {
        QVERIFY(Reset(2));
        auto* minimise = LiveChild<QPushButton>(m_window, "pushButton_2");
        QSignalSpy minimiseClicks(minimise, &QPushButton::clicked);
        QVERIFY(ClickSeen(minimise));
        QVERIFY2(WaitFor([&] { return m_window->isMinimized() && !DisplayEnabled(); }),
                 qPrintable(QString("clicked %1 times, minimised %2, drawing %3")
                                .arg(minimiseClicks.size())
                                .arg(m_window->isMinimized())
                                .arg(DisplayEnabled())));
        QVERIFY(Xdotool({"windowactivate", "--sync", QString::number(m_window->winId())}));
        QVERIFY(WaitFor([&] { return !m_window->isMinimized() && DisplayEnabled(); }));

        auto* maximise = LiveChild<QPushButton>(m_window, "pushButton_4");
        // The geometry the window manager settled on: the same for a quarter
        // of a second and a few turns of the event loop. A click made while
        // it still moves the window is one no user makes, and the window
        // manager may finish the earlier change after it.
        auto settled = [&] {
            QRect last;
            QElapsedTimer still;
            int turns = 0;
            const bool ok = WaitFor([&] {
                if (m_window->geometry() != last || !still.isValid()) {
                    last = m_window->geometry();
                    still.start();
                    turns = 0;
                    return false;
                }
                return ++turns >= 10 && still.elapsed() >= 250;
            });
            return ok ? last : QRect();
        };
        const QRect normal = settled();
        QVERIFY(normal.isValid());
        QSignalSpy maximiseClicks(maximise, &QPushButton::clicked);
        // The button toggles: a click is made once and waited for. One made
        // again because the first was slow to arrive (the window manager may
        // hold a press) would toggle the window back.
        auto clickOnce = [&] {
            const qsizetype before = maximiseClicks.size();
            return XdotoolDelivered(ClickArgs(maximise)) && WaitFor([&] { return maximiseClicks.size() > before; });
        };
        QVERIFY(clickOnce());
        QVERIFY2(WaitFor([&] { return m_window->isMaximized(); }),
                 qPrintable(QString("clicked %1 times").arg(maximiseClicks.size())));
        QVERIFY(maximise->styleSheet().contains("normalsize.png"));
        QVERIFY(WaitFor([&] { return m_window->width() > normal.width(); }));
        QVERIFY(settled().width() > normal.width());
        QVERIFY(clickOnce());
        QVERIFY2(WaitFor([&] { return !m_window->isMaximized() && m_window->size() == normal.size(); }),
                 qPrintable(QString("%1x%2, was %3x%4, %5 clicks")
                                .arg(m_window->width())
                                .arg(m_window->height())
                                .arg(normal.width())
                                .arg(normal.height())
                                .arg(maximiseClicks.size())));
        QVERIFY(maximise->styleSheet().contains("maxsize.png"));
        // The place comes back too (it may come after the size): a drag
        // begun before it would be undone by it.
        QVERIFY(WaitFor([&] { return m_window->geometry() == normal; }));

        // Dragged by the product title (a label of the title bar) 120 px
        // right and 40 px down.
        QWidget* title = LiveChild<QWidget>(m_window, "label_2");
        const QPoint before = m_window->frameGeometry().topLeft();
        // The window manager holds a press on a window until it has raised
        // and focused it, so the press may reach the program well after
        // xdotool is done: it is waited for. A press can also be lost (run
        // 50: none came in a minute); then the button is let go and pressed
        // again. Never pressed again without the release: a second press
        // while the first was held left the window where it was. A held
        // press that comes late then comes with its release before the new
        // press (the server keeps their order): a click on the title, which
        // does nothing.
        auto pressOnTitle = [&](Qt::MouseButton button) {
            const QString name = button == Qt::RightButton ? "3" : "1";
            PressWatch watch(title, button);
            QStringList press = ClickArgs(title, qPrintable(name));
            press.replace(press.size() - 2, "mousedown");
            for (int attempt = 0; attempt < 4; ++attempt) {
                const int before = watch.Presses();
                if (!XdotoolDelivered(press))
                    return false;
                if (WaitFor([&] { return watch.Presses() > before; }, kPatience / 4))
                    return true;
                qInfo("no press on the title came; the button is let go and pressed again");
                if (!XdotoolDelivered({"mouseup", name}))
                    return false;
            }
            return false;
        };
        QVERIFY(pressOnTitle(Qt::LeftButton));
        for (int step = 1; step <= 4; ++step)
            QVERIFY(XdotoolDelivered({"mousemove_relative", "--", "30", "10"}));
        QVERIFY(XdotoolDelivered({"mouseup", "1"}));
        QVERIFY2(WaitFor([&] { return m_window->frameGeometry().topLeft() == before + QPoint(120, 40); }),
                 qPrintable(QString("at %1,%2 from %3,%4")
                                .arg(m_window->frameGeometry().x())
                                .arg(m_window->frameGeometry().y())
                                .arg(before.x())
                                .arg(before.y())));
        // The right button does not drag.
        const QPoint moved = m_window->frameGeometry().topLeft();
        QVERIFY(pressOnTitle(Qt::RightButton));
        QVERIFY(XdotoolDelivered({"mousemove_relative", "--", "60", "60"}));
        QVERIFY(XdotoolDelivered({"mouseup", "3"}));
        QVERIFY(XdotoolDelivered({"key", "Escape"}));  // a menu the window manager may have opened
        QCOMPARE(m_window->frameGeometry().topLeft(), moved);
    }

    // The account menu's entry starts the program with the desktop session
    // (an XDG autostart entry that runs this program) and stops it again;
    // its text says which it will do. A folder that cannot be written is
    // logged and leaves it off.
    void startWithTheDesktopSession()
    {
        QVERIFY(Reset(2));
        const QString entryPath = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/corvanPC.desktop";
        QCOMPARE(platform::AutostartEntryPath(), entryPath);
        QVERIFY(!QFile::exists(entryPath));

        auto chooseAutoStart = [&](const QString& expectedText) {
            Script script;
            QString text;
            script.XdoUntil([&] { return ClickArgs(AccountButton()); }, [] { return Shown("accountMenu") != nullptr; },
                            "account button");
            script.WhenSettled([] { return Shown("accountMenu"); }, "account menu");
            script.Do(
                [&] {
                    if (auto* menu = static_cast<QMenu*>(Shown("accountMenu")))
                        text = menu->findChild<QAction*>("autoStartAction")->text();
                },
                "start-up entry's text");
            script.ClickEntry([] { return static_cast<QMenu*>(Shown("accountMenu")); }, "autoStartAction");
            // Empty once the entry was chosen and read expectedText.
            if (!WaitFor([&] { return script.Done() && !Shown("accountMenu"); }))
                return QString("stopped at %1; menu %2")
                    .arg(script.Pending(), Shown("accountMenu") ? "open" : "closed");
            return text == expectedText ? QString() : QString("the entry read \"%1\"").arg(text);
        };

        QCOMPARE(chooseAutoStart(TranslateKey("OpenAutomaticOperation")), QString());
        QVERIFY(QFile::exists(entryPath));
        const QByteArray entry = ReadFile(entryPath);
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY2(entry.contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"),
                 entry.constData());
        QVERIFY(Basic::isAutoStart());

        QCOMPARE(chooseAutoStart(TranslateKey("CloseAutomaticOperation")), QString());
        QVERIFY(!QFile::exists(entryPath));
        QVERIFY(!Basic::isAutoStart());

        // The autostart folder cannot be made (a file is in its place; the
        // test runs as root in its namespace, so modes would not stop it).
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart";
        QVERIFY(QDir(folder).removeRecursively());
        {
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        {
            LogCapture log;
            QCOMPARE(chooseAutoStart(TranslateKey("OpenAutomaticOperation")), QString());
            QVERIFY(!Basic::isAutoStart());
            QVERIFY(log.Contains("Could not write the autostart entry"));
        }
        QVERIFY(QFile::remove(folder));
    }

    void cleanupTestCase()
    {
        if (!m_window)
            return;
        m_window->SetQuitting(true);
        delete m_window;
        obs_shutdown();
    }
};

int main(int argc, char** argv)
{
    qputenv("ORVALIS_TIME_SCALE", "0.2");
    CoreApp app(argc, argv);
    InstallCameraDirectory();
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "en-US");
    if (!translator)
        return 1;
    WindowBehaviourTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_behaviour.moc"
