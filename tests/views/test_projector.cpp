// The projector window on a display of two monitors side by side (1920x1080
// at 0,0 and 1280x720 at 1920,0): real libobs colour sources drawn into real
// windows and read back from the X server, the context menu and Escape
// driven with xdotool, and a fake owner that records what it is asked.
#include "views/projector/MonitorNames.h"
#include "views/projector/OBSProjector.h"
#include "views/projector/ProjectorContrl.h"

#include "app/CoreApp.h"
#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "support/LogCapture.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"

#include <util/config-file.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using testsupport::SaveArtefact;
using testsupport::WaitFor;

namespace {

const QColor kPicture(0x33, 0x99, 0xcc);  // the colour sources' colour
const QColor kBlack(0, 0, 0);

// An owner as the main window is one: takes the projector out of its list
// and deletes it later. Records each call and the thread it came on.
class FakeOwner : public ProjectorContrl {
public:
    void removeProjector(QObject* projector) override
    {
        calls.append(projector);
        threads.append(QThread::currentThread());
        projector->deleteLater();
    }
    QList<QObject*> calls;
    QList<QThread*> threads;
};

// A colour source of libobs (the image-source plug-in) of w x h in kPicture;
// a new reference.
obs_source_t* ColourSource(const char* name, int w, int h)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_int(settings, "width", w);
    obs_data_set_int(settings, "height", h);
    obs_data_set_int(settings, "color",
                     0xff000000 | uint32_t(kPicture.blue()) << 16 | uint32_t(kPicture.green()) << 8 |
                         uint32_t(kPicture.red()));
    return obs_source_create("color_source_v3", name, settings, nullptr);
}

bool Near(const QColor& a, const QColor& b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// What the X server shows of the window (its own pixels, wherever it is).
QImage Grab(QWidget* window)
{
    return QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
}

// Polls the window's pixels until every point shows its colour.
bool WaitForPixels(QWidget* window, const std::vector<std::pair<QPoint, QColor>>& expected, QString* seen)
{
    return WaitFor([&] {
        const QImage shot = Grab(window);
        seen->clear();
        bool all = !shot.isNull();
        for (const auto& [point, color] : expected) {
            const QColor got = shot.pixelColor(point);
            if (!Near(got, color)) {
                all = false;
                *seen += QString("(%1,%2) is %3 not %4; ").arg(point.x()).arg(point.y()).arg(got.name(), color.name());
            }
        }
        return all;
    });
}

// The letterbox of a 400x150 picture full screen on the 1280x720 monitor:
// scaled by 3.2 to 1280x480, bars of 120 rows above and below.
const std::vector<std::pair<QPoint, QColor>> kLetterbox = {
    {{640, 360}, kPicture}, {{4, 123}, kPicture}, {{1275, 596}, kPicture}, {{640, 60}, kBlack},
    {{640, 116}, kBlack},   {{640, 604}, kBlack}, {{5, 715}, kBlack},
};

// The visible menu holding an entry of this text where it can be clicked.
QMenu* MenuWith(const QString& text, QAction** entry = nullptr)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(top);
        if (!menu || !menu->isVisible())
            continue;
        for (QAction* action : menu->actions())
            if (action->text() == text && !menu->actionGeometry(action).isEmpty()) {
                if (entry)
                    *entry = action;
                return menu;
            }
    }
    return nullptr;
}

// One try of ClickMenu: whether the last entry of the path was triggered.
bool TryClickMenu(QPoint at, const QStringList& path, QStringList* shown)
{
    auto triggered = std::make_shared<bool>(false);
    testsupport::Script script;
    script.XdoUntil(
        [at] {
            return testsupport::MoveTo(at) + QStringList{"click", "3"};
        },
        [shown] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu && shown) {
                shown->clear();
                for (QAction* each : menu->actions())
                    *shown << each->text();
            }
            return menu != nullptr;
        },
        "right click at " + QString::number(at.x()) + "," + QString::number(at.y()));
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QString text = path[i];
        script.WhenSettled([text] { return static_cast<QWidget*>(MenuWith(text)); }, "menu with " + text);
        const bool last = i + 1 == path.size();
        const QString next = last ? QString() : path[i + 1];
        script.XdoUntil(
            [text, last, triggered] {
                QAction* entry = nullptr;
                QMenu* menu = MenuWith(text, &entry);
                if (menu && last)
                    QObject::connect(
                        entry, &QAction::triggered, entry, [triggered] { *triggered = true; },
                        Qt::SingleShotConnection);
                return menu ? testsupport::ClickEntryArgs(menu, entry) : QStringList{"sleep", "0"};
            },
            [last, next] { return last ? !QApplication::activePopupWidget() : MenuWith(next) != nullptr; }, text);
    }
    const bool done = WaitFor([&] { return script.Done() && !QApplication::activePopupWidget(); });
    if (!done)
        qWarning("the menu script stopped at: %s", qPrintable(script.Pending()));
    return done && *triggered;
}

// Clicks through a context menu as a user does: right-click at `at`
// (global), then for each text of `path` a left click on the entry of that
// text (a submenu opens on its entry's click). The menu runs its own loop
// inside the window's mouse handler, so the clicks are a script played from
// a timer inside that loop. A click is tried again until the window shows
// it: the right click until a menu is open, an entry until the next entry's
// menu is open or, for the last, until the menus have closed. Menus that
// closed without the last entry taken are opened and walked again. `shown`
// gets the texts of the first menu's entries.
bool ClickMenu(QPoint at, const QStringList& path, QStringList* shown = nullptr)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (TryClickMenu(at, path, shown))
            return true;
        qInfo("the menu closed before %s was taken: once more", qPrintable(path.join(" > ")));
    }
    return false;
}

// Client messages sent to the root window, as a window manager gets them:
// a connection of its own that listens on the root.
class RootListener {
public:
    RootListener()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~RootListener() { xcb_disconnect(m_connection); }

    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // The next client message of the given type, within the time.
    bool NextMessage(xcb_atom_t type, xcb_client_message_event_t* out)
    {
        return WaitFor([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const bool match = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                                   reinterpret_cast<xcb_client_message_event_t*>(event)->type == type;
                if (match)
                    std::memcpy(out, event, sizeof *out);
                std::free(event);
                if (match)
                    return true;
            }
            return false;
        });
    }

    // The atoms of a window's _NET_WM_STATE property.
    QList<xcb_atom_t> WindowState(xcb_window_t window)
    {
        QList<xcb_atom_t> atoms;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32),
            nullptr);
        if (reply) {
            const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
                atoms << values[i];
            std::free(reply);
        }
        return atoms;
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

// Deletes the projectors a failed test left behind, before the owner, the
// close functions' counters and the sources they refer to go.
struct LeftoverProjectors {
    ~LeftoverProjectors()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* projector = qobject_cast<OBSProjector*>(top))
                delete projector;
    }
};

// Counts the frames of a display (a draw callback added after the
// projector's, so it runs after it in every frame).
struct FrameCounter {
    std::atomic<int> frames{0};
    static void Count(void* param, uint32_t, uint32_t) { ++static_cast<FrameCounter*>(param)->frames; }
};

}  // namespace

class ProjectorTest : public QObject {
    Q_OBJECT
    testsupport::ObsFixture m_obs;

    QScreen* Screen(int i) const { return QGuiApplication::screens().value(i); }

    // Waits until the projector's window is on screen with its display.
    static bool Shown(OBSProjector* projector)
    {
        return QTest::qWaitForWindowExposed(projector, int(testsupport::kPatience.count())) &&
               WaitFor([&] { return projector->GetDisplay() != nullptr; });
    }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(640, 360, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        QCOMPARE(QGuiApplication::screens().size(), 2);
    }

    void cleanupTestCase() { m_obs.Stop(); }

    // The two monitors as Qt sees them, and the texts that name them.
    void monitorNames()
    {
        QCOMPARE(Screen(0)->geometry(), QRect(0, 0, 1920, 1080));
        QCOMPARE(Screen(1)->geometry(), QRect(1920, 0, 1280, 720));
        QCOMPARE(ListMonitorNames(), QList<QString>({"XVFB-1: 1920x1080 @ 0,0", "XVFB-2: 1280x720 @ 1920,0"}));

        // Screens Xvfb cannot make: a name to simplify or none, a monitor left
        // of the primary one, fractional scales.
        struct Case {
            int index;
            QString name;
            QRect geometry;
            qreal ratio;
            QString text;
        };
        const Case cases[] = {
            {1, "", {1920, 0, 1920, 1080}, 1.0, "Display 2: 1920x1080 @ 1920,0"},
            {0, "  \t ", {0, 0, 800, 600}, 1.0, "Display 1: 800x600 @ 0,0"},
            {2, "  DP \n 3 ", {-1280, -200, 1280, 1024}, 1.0, "DP 3: 1280x1024 @ -1280,-200"},
            {0, "eDP-1", {0, 0, 1280, 720}, 1.5, "eDP-1: 1920x1080 @ 0,0"},
            {0, "HDMI-1", {0, 0, 1366, 768}, 1.25, "HDMI-1: 1707.5x960 @ 0,0"},
            {0, "odd %4 name", {5, 6, 10, 20}, 1.0, "odd %4 name: 10x20 @ 5,6"},
        };
        for (const Case& c : cases)
            QCOMPARE(MonitorName(c.index, c.name, c.geometry, c.ratio), c.text);
    }

    // A camera picture full screen on the second monitor: the window covers
    // that monitor, is titled by its kind and the source's name, stays on top
    // and shows the picture letterboxed. Escape, pressed on it, asks the
    // owner to remove it, runs the close function once and nothing else.
    void fullScreenOnSecondMonitorAndEscape()
    {
        OBSSourceAutoRelease source = ColourSource("Front door", 400, 150);
        FakeOwner owner;
        int closed = 0;
        const LeftoverProjectors sweep;
        QPointer<OBSProjector> projector = new OBSProjector(nullptr, source, 1, int(ProjectorType::Source), &owner,
                                                            [&] { ++closed; });
        QVERIFY(Shown(projector));

        QCOMPARE(projector->GetMonitor(), 1);
        QVERIFY(projector->isFullScreen());
        QCOMPARE(projector->geometry(), QRect(1920, 0, 1280, 720));
        QCOMPARE(projector->windowTitle(), QString("Camera projector - Front door"));
        QCOMPARE(projector->windowTitle(), TranslateKey("SourceProjector") + " - Front door");
        QVERIFY(projector->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(projector->windowHandle()->property("isOBSProjectorWindow"), QVariant(true));
        QVERIFY(projector->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!projector->testAttribute(Qt::WA_QuitOnClose));
        RootListener x;
        QVERIFY(x.WindowState(xcb_window_t(projector->winId())).contains(x.Atom("_NET_WM_STATE_ABOVE")));

        QString seen;
        QVERIFY2(WaitForPixels(projector, kLetterbox, &seen), qPrintable(seen));
        SaveArtefact(Screen(1)->grabWindow(0).toImage(), "projector-second-monitor.png");
        SaveArtefact(QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 3200, 1080).toImage(),
                     "projector-whole-display.png");

        QVERIFY(WaitFor([&] { return QGuiApplication::focusWindow() == projector->windowHandle(); }));
        // Escape, again while it did not take once it had been delivered.
        testsupport::Script script;
        script.XdoUntil(
            [] {
                return QStringList{"key", "Escape"};
            },
            [&] { return projector.isNull(); }, "Escape", [&] { return closed > 0; });
        QVERIFY2(WaitFor([&] { return script.Done(); }), qPrintable(script.Pending()));
        QCOMPARE(owner.calls.size(), 1);
        QCOMPARE(closed, 1);
        QCOMPARE(owner.threads.value(0), QThread::currentThread());
        // The source lives on, shown by nobody.
        QVERIFY(!obs_source_showing(source));
        QCOMPARE(QString(obs_source_get_name(source)), QString("Front door"));
    }

    // The close path without Escape: close() (the close button's event) asks
    // the owner once and never quits; without an owner only the close
    // function runs and the window stays.
    void closeAndOwnerlessEscape()
    {
        OBSSourceAutoRelease source = ColourSource("Yard", 320, 180);
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        FakeOwner owner;
        int closed = 0;
        const LeftoverProjectors sweep;
        QPointer<OBSProjector> projector = new OBSProjector(nullptr, source, 0, 1, &owner, [&] { ++closed; });
        QVERIFY(Shown(projector));
        QCOMPARE(projector->windowTitle(), QString("Page projector - Yard"));
        QVERIFY(QMetaObject::invokeMethod(projector, "close", Qt::QueuedConnection));
        QVERIFY(WaitFor([&] { return projector.isNull(); }));
        QCOMPARE(owner.calls.size(), 1);
        QCOMPARE(closed, 1);
        QCOMPARE(lastClosed.count(), 0);

        int ownerless = 0;
        auto* alone = new OBSProjector(nullptr, source, 0, 1, nullptr, [&] { ++ownerless; });
        QVERIFY(Shown(alone));
        alone->EscapeTriggered();
        QCoreApplication::processEvents();
        QCOMPARE(ownerless, 1);
        QVERIFY(alone->isVisible());
        delete alone;
    }

    // The context menu, clicked as a user does: "Windowed" makes a normal
    // 480x270 window titled as one; "ResizeProjectorWindowToContent" takes
    // the bars off a 480x400 window of a 16:9 picture; a monitor entry goes
    // full screen there and "Windowed" then brings the earlier window back.
    // A hidden cursor over the full-screen window is an arrow again after.
    void contextMenu()
    {
        config_set_bool(CoreApp::Instance()->GlobalConfig(), "BasicWindow", "HideProjectorCursor", true);
        OBSSourceAutoRelease source = ColourSource("Garage", 320, 180);
        FakeOwner owner;
        int closed = 0;
        const LeftoverProjectors sweep;
        QPointer<OBSProjector> projector = new OBSProjector(nullptr, source, 1, 0, &owner, [&] { ++closed; });
        QVERIFY(Shown(projector));
        QCOMPARE(projector->cursor().shape(), Qt::BlankCursor);
        config_remove_value(CoreApp::Instance()->GlobalConfig(), "BasicWindow", "HideProjectorCursor");

        QStringList entries;
        QVERIFY(ClickMenu({1920 + 640, 360}, {"Window"}, &entries));
        QCOMPARE(entries, QStringList({"Full screen", "Window", "Always on top", "Close"}));
        QVERIFY(WaitFor([&] { return projector->size() == QSize(480, 270) && !projector->isFullScreen(); }));
        QCOMPARE(projector->GetMonitor(), -1);
        QCOMPARE(projector->windowTitle(), QString("Camera window - Garage"));
        QCOMPARE(projector->cursor().shape(), Qt::ArrowCursor);

        projector->setGeometry(100, 100, 480, 400);
        QVERIFY(WaitFor([&] { return projector->geometry() == QRect(100, 100, 480, 400); }));
        // 16:9 in 480x400: the picture is 480x270, 65 rows of bars each side.
        QString seen;
        QVERIFY2(WaitForPixels(projector, {{{240, 200}, kPicture}, {{240, 60}, kBlack}, {{240, 340}, kBlack}}, &seen),
                 qPrintable(seen));
        QVERIFY(ClickMenu({100 + 240, 100 + 200}, {"Fit the window to the picture"}, &entries));
        QCOMPARE(entries, QStringList({"Full screen", "Fit the window to the picture", "Always on top", "Close"}));
        QVERIFY(WaitFor([&] { return projector->size() == QSize(480, 270); }));
        QVERIFY2(WaitForPixels(projector, {{{2, 2}, kPicture}, {{477, 267}, kPicture}}, &seen), qPrintable(seen));

        // A maximized normal window offers neither.
        projector->showMaximized();
        QVERIFY(WaitFor([&] { return projector->isMaximized(); }));
        const QPoint centre = projector->geometry().center();
        QVERIFY(ClickMenu(centre, {"Always on top"}, &entries));
        QCOMPARE(entries, QStringList({"Full screen", "Always on top", "Close"}));
        projector->showNormal();
        projector->setGeometry(200, 150, 480, 270);
        QVERIFY(WaitFor([&] { return projector->geometry() == QRect(200, 150, 480, 270); }));

        // Full screen on the first monitor from the monitor submenu.
        QVERIFY(ClickMenu({200 + 240, 150 + 135}, {"Full screen", "XVFB-1: 1920x1080 @ 0,0"}));
        QVERIFY(WaitFor([&] { return projector->geometry() == QRect(0, 0, 1920, 1080); }));
        QCOMPARE(projector->GetMonitor(), 0);
        QVERIFY(projector->isFullScreen());
        QCOMPARE(projector->windowTitle(), QString("Camera projector - Garage"));
        QVERIFY(ClickMenu({960, 540}, {"Window"}));
        QVERIFY(WaitFor([&] { return projector->geometry() == QRect(200, 150, 480, 270); }));
        QCOMPARE(projector->GetMonitor(), -1);

        // "Close" takes the owner's path.
        QVERIFY(ClickMenu({200 + 240, 150 + 135}, {"Close"}));
        QVERIFY(WaitFor([&] { return projector.isNull(); }));
        QCOMPARE(owner.calls.size(), 1);
        QCOMPARE(closed, 1);
    }

    // "AlwaysOnTop" toggled from the menu asks the window manager (a client
    // message on the root window) to remove, then add, the state, without
    // making a new native window: the picture goes on being drawn.
    void alwaysOnTopAsksTheWindowManager()
    {
        OBSSourceAutoRelease source = ColourSource("Porch", 400, 150);
        FakeOwner owner;
        const LeftoverProjectors sweep;
        QPointer<OBSProjector> projector = new OBSProjector(nullptr, source, 1, 0, &owner, {});
        QVERIFY(Shown(projector));
        const WId id = projector->winId();
        obs_display_t* display = projector->GetDisplay();
        QVERIFY(projector->IsAlwaysOnTop());

        RootListener x;
        const xcb_atom_t state = x.Atom("_NET_WM_STATE");
        const xcb_atom_t above = x.Atom("_NET_WM_STATE_ABOVE");
        QStringList entries;
        xcb_client_message_event_t message;
        for (uint32_t action : {0u, 1u}) {  // remove, then add
            QVERIFY(ClickMenu({1920 + 640, 360}, {"Always on top"}, &entries));
            QVERIFY(x.NextMessage(state, &message));
            QCOMPARE(message.window, xcb_window_t(id));
            QCOMPARE(message.format, uint8_t(32));
            QCOMPARE(message.data.data32[0], action);
            QCOMPARE(message.data.data32[1], above);
            QCOMPARE(projector->IsAlwaysOnTop(), action == 1);
        }
        QCOMPARE(projector->winId(), id);
        QCOMPARE(projector->GetDisplay(), display);
        QVERIFY(projector->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        FrameCounter counter;
        obs_display_add_draw_callback(display, &FrameCounter::Count, &counter);
        QVERIFY(WaitFor([&] { return counter.frames > 3; }));
        obs_display_remove_draw_callback(display, &FrameCounter::Count, &counter);
        QString seen;
        QVERIFY2(WaitForPixels(projector, kLetterbox, &seen), qPrintable(seen));
        delete projector;
    }

    // The removal of its monitor closes a full-screen projector there
    // through the owner; a normal window and a projector on the other
    // monitor stay. (Monitors can't be unplugged from Xvfb: the application's
    // screenRemoved signal is emitted in its place.)
    void screenRemovedClosesOnlyFullScreen()
    {
        OBSSourceAutoRelease source = ColourSource("Hall", 320, 180);
        FakeOwner owner;
        int closedFull = 0;
        int closedWindow = 0;
        int closedOther = 0;
        const LeftoverProjectors sweep;
        QPointer<OBSProjector> full = new OBSProjector(nullptr, source, 1, 0, &owner, [&] { ++closedFull; });
        QPointer<OBSProjector> window = new OBSProjector(nullptr, source, 1, 0, &owner, [&] { ++closedWindow; });
        QPointer<OBSProjector> other = new OBSProjector(nullptr, source, 0, 0, &owner, [&] { ++closedOther; });
        QVERIFY(Shown(full) && Shown(window) && Shown(other));
        QVERIFY(ClickMenu({1920 + 640, 360}, {"Window"}));
        QCOMPARE(window->GetMonitor() + full->GetMonitor(), 0);  // whichever was on top is now a window
        if (full->GetMonitor() == -1)
            std::swap(full, window);

        // The application's signal, as Qt emits it while handling the
        // server's event.
        QTimer::singleShot(0, qApp, [gone = Screen(1)] { emit qApp->screenRemoved(gone); });
        QVERIFY(WaitFor([&] { return full.isNull(); }));
        QCOMPARE(owner.calls.size(), 1);
        QCOMPARE(closedFull + closedWindow, 1);
        QVERIFY(window && other);
        QCOMPARE(closedOther, 0);
        delete window;
        delete other;
    }

    // The projected source destroyed on another thread: the projector asks
    // its owner on the GUI thread, afterwards.
    void sourceDestroyedClosesTheProjector()
    {
        obs_source_t* source = ColourSource("Gate", 400, 150);
        FakeOwner owner;
        int closed = 0;
        const LeftoverProjectors sweep;
        QPointer<OBSProjector> projector = new OBSProjector(nullptr, source, 1, 0, &owner, [&] { ++closed; });
        QVERIFY(Shown(projector));
        QString seen;
        QVERIFY2(WaitForPixels(projector, kLetterbox, &seen), qPrintable(seen));

        // The only reference, let go on another thread.
        std::thread worker([source] { obs_source_release(source); });
        worker.join();
        QVERIFY(WaitFor([&] { return projector.isNull(); }));
        QCOMPARE(owner.calls.size(), 1);
        QCOMPARE(owner.threads.value(0), QThread::currentThread());
        QCOMPARE(closed, 1);
    }

    // A monitor index that is not in the screen list opens a normal
    // 480x270 window, with a log line; a later "Fullscreen" still works.
    void missingMonitorOpensAWindow_data()
    {
        QTest::addColumn<int>("monitor");
        QTest::newRow("window") << -1;
        QTest::newRow("negative") << -7;
        QTest::newRow("one past the end") << 2;
        QTest::newRow("far off") << 99;
    }
    void missingMonitorOpensAWindow()
    {
        QFETCH(int, monitor);
        testsupport::LogCapture log;
        OBSSourceAutoRelease source = ColourSource("Shed", 320, 180);
        FakeOwner owner;
        const LeftoverProjectors sweep;
        QPointer<OBSProjector> projector = new OBSProjector(nullptr, source, monitor, 0, &owner, {});
        QVERIFY(Shown(projector));
        QCOMPARE(projector->GetMonitor(), -1);
        QVERIFY(!projector->isFullScreen());
        QCOMPARE(projector->size(), QSize(480, 270));
        QCOMPARE(projector->windowTitle(), QString("Camera window - Shed"));
        QVERIFY2(log.Contains(QString("monitor %1 is not among the 2 screens").arg(monitor)),
                 qPrintable(log.Lines().join('\n')));
        QString seen;
        QVERIFY2(WaitForPixels(projector, {{{240, 135}, kPicture}, {{2, 2}, kPicture}}, &seen), qPrintable(seen));
        QCOMPARE(owner.calls.size(), 0);
        delete projector;
    }

    // A source of no size is fitted as 1x1: frames go on being drawn (black
    // only, as the source draws nothing); once it has a size, its picture
    // appears with bars above and below, or left and right when upright. Without a source, the canvas is projected.
    void zeroSizedSourceAndNoSource()
    {
        OBSSourceAutoRelease source = ColourSource("Empty", 0, 0);
        FakeOwner owner;
        const LeftoverProjectors sweep;
        QPointer<OBSProjector> projector = new OBSProjector(nullptr, source, 1, 0, &owner, {});
        QVERIFY(Shown(projector));
        FrameCounter counter;
        obs_display_add_draw_callback(projector->GetDisplay(), &FrameCounter::Count, &counter);
        QVERIFY(WaitFor([&] { return counter.frames > 5; }));
        QString seen;
        QVERIFY2(WaitForPixels(projector, {{{640, 360}, kBlack}, {{10, 10}, kBlack}}, &seen), qPrintable(seen));
        OBSDataAutoRelease sized = obs_data_create();
        obs_data_set_int(sized, "width", 400);
        obs_data_set_int(sized, "height", 150);
        obs_source_update(source, sized);
        QVERIFY2(WaitForPixels(projector, kLetterbox, &seen), qPrintable(seen));
        // Upright (9:16): scaled by 4.5 to 405x720, bars of 438 columns left.
        obs_data_set_int(sized, "width", 90);
        obs_data_set_int(sized, "height", 160);
        obs_source_update(source, sized);
        QVERIFY2(WaitForPixels(projector,
                               {{{640, 360}, kPicture},
                                {{441, 3}, kPicture},
                                {{840, 716}, kPicture},
                                {{434, 360}, kBlack},
                                {{847, 360}, kBlack}},
                               &seen),
                 qPrintable(seen));
        obs_display_remove_draw_callback(projector->GetDisplay(), &FrameCounter::Count, &counter);
        delete projector;

        // The canvas (640x360, 16:9) shows the colour source at its top
        // left: on the 1280x720 monitor it is scaled by 2.
        OBSSourceAutoRelease corner = ColourSource("Corner", 320, 180);
        obs_set_output_source(0, corner);
        QPointer<OBSProjector> canvas = new OBSProjector(nullptr, nullptr, 1, 1, &owner, {});
        QVERIFY(Shown(canvas));
        QCOMPARE(canvas->windowTitle(), QString("Page projector - "));
        QVERIFY2(WaitForPixels(canvas, {{{320, 180}, kPicture}, {{630, 350}, kPicture}, {{1000, 600}, kBlack}}, &seen),
                 qPrintable(seen));
        obs_set_output_source(0, nullptr);
        delete canvas;
    }
};

int main(int argc, char** argv)
{
    CoreApp app(argc, argv);
    // The program's texts in English, as next to the program.
    const std::unique_ptr<OBSTranslator> translator = testsupport::StartProgramTexts(app, "en-US");
    if (!translator)
        return 1;
    ProjectorTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_projector.moc"
