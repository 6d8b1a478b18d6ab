// The main window's projector windows on a display of two monitors side by
// side (1920x1080 at 0,0 and 1280x720 at 1920,0), signed in to the
// simulated cloud with simulated cameras: the projector button shows the
// page full screen on the first monitor; a camera's picture full screen on
// each monitor asks the camera for its main stream and, once the last of
// them has closed, for the stream the user chose (the camera's command log
// is the oracle); a projector opened on a monitor that shows one replaces
// it; Escape and the owner close them; a projected camera that leaves the
// account leaves the projector showing its tile, and nothing is sent.

#include "mainwindow/Basic.h"
#include "mainwindow/grid/CameraGrid.h"
#include "mainwindow/menus/PictureMenu.h"

#include "app/CoreApp.h"
#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/DeviceConfig.h"
#include "device/camera/PPCSDeviceObj.h"
#include "support/LiveWindow.h"
#include "support/PointerWatch.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "tools/devpeers/MediaPattern.h"
#include "tools/devpeers/SimCamera.h"
#include "views/projector/OBSProjector.h"

#include <util/config-file.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kCameras = 2;

// Runs f from the event loop, as the window's menus do (what it deletes
// later is deleted only when control comes back to a loop).
void FromEventLoop(std::function<void()> f)
{
    bool ran = false;
    QTimer::singleShot(0, [&] {
        f();
        ran = true;
    });
    WaitFor([&] { return ran; });
}

// Escape pressed on a projector once it has the keyboard, again while the
// key, once delivered, did not reach it.
bool EscapeOn(QWidget* projector)
{
    if (!WaitFor([&] { return projector->isActiveWindow(); })) {
        QProcess ask;
        ask.start("xdotool", {"getwindowfocus"});
        const QString xFocus = ask.waitForFinished(5000) ? QString::fromLatin1(ask.readAllStandardOutput()).trimmed()
                                                         : "?";
        QWidget* active = QApplication::activeWindow();
        qWarning("the projector (window %llu, %s, %s) never became active; active: %s; X focus window %s",
                 static_cast<unsigned long long>(projector->internalWinId()),
                 projector->isVisible() ? "visible" : "hidden",
                 projector->windowHandle() && projector->windowHandle()->isExposed() ? "exposed" : "not exposed",
                 active ? qPrintable(active->metaObject()->className() + (" " + active->windowTitle())) : "-",
                 qPrintable(xFocus));
        return false;
    }
    const QPointer<QWidget> target(projector);
    KeyWatch escape(projector, Qt::Key_Escape);
    for (int attempt = 0; attempt < 5 && target; ++attempt) {
        if (!XdotoolDelivered({"key", "Escape"}))
            return false;
        if (escape.Presses() > 0)
            return true;
        qInfo("Escape did not reach the projector; pressing it again");
    }
    return !target;
}

// The stream values a camera was asked for, in order (camera_control param 16).
QStringList StreamRequests(const devpeers::SimCamera& camera)
{
    QStringList values;
    for (const QString& request : camera.Requests()) {
        if (!request.contains("camera_control.cgi?param=16&"))
            continue;
        const int at = request.indexOf("&value=");
        values.append(request.mid(at + 7, request.indexOf('&', at + 7) - at - 7));
    }
    return values;
}

}  // namespace

class ProjectorsTest : public QObject {
    Q_OBJECT
    LiveWindow m_live{kCameras};
    Basic* m_window = nullptr;

    PPCSDeviceObj* Camera(int i) const { return m_live.Camera(i); }
    devpeers::SimCamera& Sim(int i) { return m_live.Peers()->Camera(i); }

    // The camera's first live tile (a new reference), once it plays.
    OBSSourceAutoRelease LiveTile(int i)
    {
        obs_source_t* tile = nullptr;
        WaitFor([&] {
            Camera(i)->ForEachSource(
                [&](obs_source_t* source, void*) {
                    tile = obs_source_get_ref(source);
                    return false;
                },
                nullptr);
            return tile != nullptr;
        });
        return OBSSourceAutoRelease(tile);
    }

    OBSProjector* ProjectorOn(int monitor) const
    {
        for (QObject* p : m_window->projectorWindows())
            if (static_cast<OBSProjector*>(p)->GetMonitor() == monitor)
                return static_cast<OBSProjector*>(p);
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QVERIFY2(m_live.Start(), m_live.Why());
        m_window = m_live.Window();
        QVERIFY(m_live.ShowPage(2, 0));
        for (int i = 0; i < kCameras; ++i)
            Camera(i)->StartLive();
    }

    // A case that failed leaves no projector or menu open for the next.
    void cleanup()
    {
        if (!m_window)
            return;
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        std::vector<QPointer<QObject>> open;
        for (QObject* p : m_window->projectorWindows())
            open.emplace_back(p);
        FromEventLoop([&] {
            for (const QPointer<QObject>& p : open)
                if (p)
                    static_cast<OBSProjector*>(p.data())->EscapeTriggered();
        });
        QVERIFY(WaitFor([&] { return m_window->projectorWindows().empty(); }));
    }

    void cleanupTestCase()
    {
        m_live.Stop();
        m_window = nullptr;
    }

    // The bar's projector button: the page shown now, full screen on the
    // first monitor; Escape closes it through the window.
    void projectorButtonShowsThePage()
    {
        QVERIFY(ClickSeen(LiveChild<QPushButton>(m_window, "pushButton_9")));
        QVERIFY(WaitFor([&] { return m_window->projectorWindows().size() == 1; }));
        auto* projector = static_cast<OBSProjector*>(m_window->projectorWindows().front());
        QCOMPARE(projector->GetMonitor(), 0);
        const QString page = obs_source_get_name(obs_scene_get_source(m_window->currentScene()));
        QCOMPARE(projector->windowTitle(), TranslateKey("SceneProjector") + " - " + page);
        QVERIFY(WaitFor([&] { return projector->geometry() == QGuiApplication::screens().at(0)->geometry(); }));

        QPointer<OBSProjector> gone(projector);
        QVERIFY(EscapeOn(projector));
        QVERIFY(WaitFor([&] { return !gone && m_window->projectorWindows().empty(); }));
    }

    // A camera full screen on each monitor: its main stream while any is
    // open; a second one on a monitor replaces the first there; the stream
    // the user chose once the last has closed.
    void cameraFullScreenOnEachMonitor()
    {
        OBSSourceAutoRelease tile = LiveTile(0);
        QVERIFY(tile);
        QPointer<PPCSDeviceObj> camera = Camera(0);
        camera->SetPreferredStream("1");  // as chosen in the picture menu
        Sim(0).ClearRequests();

        FromEventLoop([&] { m_window->openCameraFullscreen(camera, tile, 1); });
        QVERIFY(WaitFor([&] { return StreamRequests(Sim(0)) == QStringList({"2"}); }));
        QCOMPARE(camera->FullscreenCount(), 1);
        QPointer<OBSProjector> second = ProjectorOn(1);
        QVERIFY(second);
        QCOMPARE(second->windowTitle(), TranslateKey("SourceProjector") + " - " + QString(obs_source_get_name(tile)));
        QVERIFY(WaitFor([&] { return second->geometry() == QGuiApplication::screens().at(1)->geometry(); }));
        // The camera's picture fills the second monitor (16:9 on 16:9), as its
        // tile shows it in the grid.
        const QRect tileRect = m_live.CellOnScreen(2, 0);
        QScreen* one = QGuiApplication::screens().at(1);
        QString last;
        const bool drawn = WaitFor([&] {
            const QImage grid = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            // The screen's own grab takes coordinates within the screen.
            const QImage shown = one->grabWindow(0, 0, 0, one->geometry().width(), one->geometry().height()).toImage();
            last.clear();
            for (const QPointF f :
                 {QPointF(0.05, 0.5), QPointF(0.3, 0.3), QPointF(0.7, 0.3), QPointF(0.3, 0.7), QPointF(0.7, 0.7)}) {
                const QColor want = grid.pixelColor(tileRect.x() + int(f.x() * tileRect.width()),
                                                    tileRect.y() + int(f.y() * tileRect.height()));
                const QColor got = shown.pixelColor(int(f.x() * shown.width()), int(f.y() * shown.height()));
                if (std::abs(want.red() - got.red()) > 24 || std::abs(want.green() - got.green()) > 24 ||
                    std::abs(want.blue() - got.blue()) > 24)
                    last += QString("at %1,%2: %3 want %4; ").arg(f.x()).arg(f.y()).arg(got.name()).arg(want.name());
            }
            return last.isEmpty();
        });
        SaveArtefact(one->grabWindow(0, 0, 0, one->geometry().width(), one->geometry().height()).toImage(),
                     "projector_second_monitor.png");
        QVERIFY2(drawn, qPrintable(QString("%1(the projector %2 a display, its window %3 exposed)")
                                       .arg(last, second && second->GetDisplay() ? "has" : "has no",
                                            second && second->windowHandle() && second->windowHandle()->isExposed()
                                                ? "is"
                                                : "is not")));

        // The picture's border colour, as the simulated camera draws it (a
        // sample of the grid may catch the tile's frame or a passing overlay).
        const QColor border = devpeers::pattern::ColorAt(0, 64, 36, 0, 0);
        FromEventLoop([&] { m_window->openCameraFullscreen(camera, tile, 0); });
        QVERIFY(WaitFor([&] { return StreamRequests(Sim(0)) == QStringList({"2", "2"}); }));
        QCOMPARE(camera->FullscreenCount(), 2);
        // On the first monitor it covers the main window: its corner shows
        // the picture's border colour, where the window has its white frame.
        QColor corner;
        const bool covers = WaitFor([&] {
            corner = QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(20, 20);
            return std::abs(corner.red() - border.red()) < 24 && std::abs(corner.green() - border.green()) < 24 &&
                   std::abs(corner.blue() - border.blue()) < 24;
        });
        SaveArtefact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "projector_first_monitor.png");
        QPointer<OBSProjector> first = ProjectorOn(0);
        QVERIFY2(covers,
                 qPrintable(
                     QString("corner %1, border %2; the projector %3, at %4,%5 %6x%7, %8 a display, "
                             "its window %9 exposed")
                         .arg(corner.name(), border.name(), first ? "is open" : "is not open")
                         .arg(first ? first->x() : 0)
                         .arg(first ? first->y() : 0)
                         .arg(first ? first->width() : 0)
                         .arg(first ? first->height() : 0)
                         .arg(first && first->GetDisplay() ? "has" : "has no")
                         .arg(first && first->windowHandle() && first->windowHandle()->isExposed() ? "is" : "is not")));

        // Replaced on monitor 1: the old one closes (its close function runs),
        // the new one takes its place; the camera keeps its main stream.
        FromEventLoop([&] { m_window->openCameraFullscreen(camera, tile, 1); });
        QVERIFY(WaitFor([&] { return !second; }));
        QCOMPARE(m_window->projectorWindows().size(), size_t(2));
        QCOMPARE(camera->FullscreenCount(), 2);
        QVERIFY(WaitFor([&] { return StreamRequests(Sim(0)).size() == 3; }));
        QCOMPARE(StreamRequests(Sim(0)), QStringList({"2", "2", "2"}));

        // Escape on monitor 1: one left, still the main stream.
        QPointer<OBSProjector> onOne = ProjectorOn(1);
        onOne->activateWindow();
        QVERIFY(EscapeOn(onOne));
        QVERIFY(WaitFor([&] { return !onOne; }));
        QCOMPARE(camera->FullscreenCount(), 1);
        // The last one closes (its own close button's way): the chosen stream.
        QPointer<OBSProjector> onZero = ProjectorOn(0);
        QVERIFY(onZero);
        QTimer::singleShot(0, onZero, [onZero] { onZero->close(); });
        QVERIFY(WaitFor([&] { return !onZero && m_window->projectorWindows().empty(); }));
        QCOMPARE(camera->FullscreenCount(), 0);
        QVERIFY(WaitFor([&] { return StreamRequests(Sim(0)).size() == 4; }));
        QCOMPARE(StreamRequests(Sim(0)), QStringList({"2", "2", "2", "1"}));
    }

    // The picture menu, as a user opens it with a right click on a camera's
    // tile: the stream the camera sends now is checked; choosing "UHD" asks the
    // camera for it (and a second choice of the checked entry sends
    // nothing); "Full screen" offers both monitors by name, and the second
    // one shows the camera there.
    void pictureMenuOnATile()
    {
        OBSSourceAutoRelease tile = LiveTile(0);
        QVERIFY(tile);
        QPointer<PPCSDeviceObj> camera = Camera(0);
        int cell = -1;
        for (int n = 0; n < 4; ++n)
            if (m_window->Grid()->Slot(n) == tile.Get())
                cell = n;
        QVERIFY(cell >= 0);
        const QPoint at = m_live.CellOnScreen(2, cell).center();
        PictureMenu* menu = m_window->pictureMenu();
        QMenu* stream = menu->StreamMenu();
        auto named = [](const QString& name) {
            return [name](QMenu* m) -> QAction* {
                for (QAction* a : m->actions())
                    if (a->objectName() == name)
                        return a;
                return nullptr;
            };
        };
        // A right click on the tile, made again until the menu is open and
        // has settled (one that closes again by itself, as the focus of a
        // projector closed just before comes back, is opened anew); then the
        // entries: the menu runs its own loop, in which the script's steps
        // go on.
        auto choose = [&](const std::function<void(Script&)>& entries) {
            Script script;
            script.OpenMenu(
                [at] {
                    return MoveTo(at) + QStringList{"click", "3"};
                },
                [stream] { return stream; }, "right click on the tile");
            entries(script);
            const bool done = WaitFor([&] { return script.Done() && !menu->OpenMenu(); });
            if (!done)
                qWarning("the picture menu's script stopped at %s", qPrintable(script.Pending()));
            return done;
        };
        bool sdChecked = false, hdChecked = false;
        int shown = 0;
        connect(
            stream, &QMenu::aboutToShow, this,
            [&] {
                ++shown;
                sdChecked = named("SD")(stream)->isChecked();
                hdChecked = named("HD")(stream)->isChecked();
            },
            Qt::SingleShotConnection);
        Sim(0).ClearRequests();
        const QString before = camera->CurrentStream();

        QVERIFY(before != "100");
        QVERIFY(choose([&](Script& script) {
            ClickEntryFound(
                script, [stream] { return stream; }, named("UHD"), "UHD");
        }));
        QVERIFY2(
            WaitFor([&] { return StreamRequests(Sim(0)) == QStringList({"100"}); }),
            qPrintable(QString("menu shown %1 times; requests %2").arg(shown).arg(StreamRequests(Sim(0)).join(","))));
        QCOMPARE(sdChecked, before == "2");
        QCOMPARE(hdChecked, before == "1");
        QCOMPARE(camera->PreferredStream(), QString("100"));
        QVERIFY(WaitFor([&] { return !menu->OpenMenu(); }));

        // UHD is checked now; choosing it again sends nothing.
        bool uhdChecked = false;
        connect(
            stream, &QMenu::aboutToShow, this, [&] { uhdChecked = named("UHD")(stream)->isChecked(); },
            Qt::SingleShotConnection);
        QVERIFY(choose([&](Script& script) {
            ClickEntryFound(
                script, [stream] { return stream; }, named("UHD"), "UHD");
        }));
        QVERIFY(uhdChecked);
        QCOMPARE(StreamRequests(Sim(0)), QStringList({"100"}));

        // Full screen on the second monitor, through the submenu of monitors.
        const QList<QString> names = Basic::listMonitorNames();
        QCOMPARE(names.size(), 2);
        QMenu* monitors = nullptr;
        for (QAction* a : stream->actions())
            if (a->menu())
                monitors = a->menu();
        QVERIFY(monitors);
        QVERIFY(choose([&](Script& script) {
            ClickEntryFound(
                script, [stream] { return stream; },
                [monitors](QMenu* m) -> QAction* {
                    for (QAction* a : m->actions())
                        if (a->menu() == monitors)
                            return a;
                    return nullptr;
                },
                "full screen");
            ClickEntryFound(
                script, [monitors] { return monitors; },
                [names](QMenu* m) -> QAction* {
                    return m->actions().size() == 2 && m->actions().at(1)->text() == names.at(1) ? m->actions().at(1)
                                                                                                 : nullptr;
                },
                "the second monitor");
        }));
        QVERIFY(WaitFor([&] { return ProjectorOn(1) != nullptr; }));
        QVERIFY(WaitFor([&] { return StreamRequests(Sim(0)) == QStringList({"100", "2"}); }));
        QPointer<OBSProjector> projector = ProjectorOn(1);
        QTimer::singleShot(0, projector, [projector] { projector->close(); });
        QVERIFY(WaitFor([&] { return !projector && StreamRequests(Sim(0)) == QStringList({"100", "2", "100"}); }));
    }

    // A projected camera leaves the account: its tile stays on the screen
    // as a free tile, the projector stays usable, and closing it sends
    // nothing to anyone.
    void projectedCameraLeavesTheAccount()
    {
        OBSSourceAutoRelease tile = LiveTile(1);
        QVERIFY(tile);
        QPointer<PPCSDeviceObj> camera = Camera(1);
        FromEventLoop([&] { m_window->openCameraFullscreen(camera, tile, 1); });
        QPointer<OBSProjector> projector = ProjectorOn(1);
        QVERIFY(projector);

        CamDev device;
        device[CamDev::kDid] = m_live.Vuid(1);
        device[CamDev::kDefaultPassword] = "472915";
        device[CamDev::kState] = "0";
        int status = -1;
        QCOMPARE(UserInfo::RemoveDevByDID(
                     nullptr, &device,
                     [&status](const QByteArray&, int code, void*) {
                         status = code;
                         return true;
                     },
                     nullptr),
                 0);
        QVERIFY(WaitFor([&] { return status >= 0 && !m_window->hasDeviceItem(m_live.Vuid(1)); }));
        QVERIFY(projector);
        QVERIFY(projector->isVisible());
        QTimer::singleShot(0, projector, [projector] { projector->close(); });
        QVERIFY(WaitFor([&] { return !projector && m_window->projectorWindows().empty(); }));
    }
};

int main(int argc, char** argv)
{
    SignedInPeers::SetCameraEnvironment("1");
    CoreApp app(argc, argv);
    config_set_int(app.GlobalConfig(), kDeviceSection, "AutomaticReconnectionNum", 10);
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "en-US");
    if (!translator)
        return 1;
    ProjectorsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_projectors.moc"
