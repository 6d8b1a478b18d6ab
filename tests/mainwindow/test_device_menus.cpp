// The main window's menus and side panel against the simulated cloud and
// cameras, used with the real mouse: the side panel bound to the camera
// clicked in the tree, its tabs, its fold button and the PTZ pad moving the
// simulated head while held; the device tree's menu per row
// (empty space, the device group, a record without a camera, connected and
// disconnected cameras with and without a live view) and what its entries
// do (the cameras' command logs and the cloud's request log are the
// oracle); the custom scene's item menu (lock, remove) and its absence on
// the grid pages; the account menu's password change (the old password
// checked first, then the cloud's answer), feedback and about dialogs.

#include "mainwindow/Basic.h"
#include "mainwindow/grid/CameraGrid.h"
#include "mainwindow/menus/AccountMenu.h"
#include "mainwindow/menus/DeviceTreeMenu.h"
#include "mainwindow/menus/ItemMenu.h"
#include "mainwindow/menus/PictureMenu.h"

#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "support/LiveWindow.h"
#include "support/PointerWatch.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "tools/devpeers/SimCamera.h"
#include "mainwindow/panel/SidePanel.h"
#include "views/OBSBasicPreview.h"
#include "views/SourceListWidget.h"
#include "views/ptz/CircularWidget.h"
#include "views/ptz/PtzControl.h"
#include "widgets/SliderPage.h"

#include <obs.hpp>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The close button of a shown dialog, or null.
QAbstractButton* CloseButtonOf(const QString& dialog)
{
    QWidget* shown = Shown(dialog);
    return shown ? shown->findChild<QPushButton*>("closeButton") : nullptr;
}

// Whether a dialog is drawn on the screen: its white margins, above and
// below what it holds, show white where the X server shows the dialog (a
// window that was never drawn shows what was under it).
bool MarginsShownWhite(QWidget* dialog)
{
    const int w = dialog->width(), h = dialog->height();
    for (const QPoint& inside :
         {QPoint(w * 3 / 10, 6), QPoint(w / 2, 6), QPoint(w * 3 / 10, h - 5), QPoint(w * 7 / 10, h - 5)}) {
        const QPoint at = dialog->mapToGlobal(inside);
        const QColor seen = dialog->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
        if (seen != QColor(Qt::white))
            return false;
    }
    return true;
}

constexpr int kCameras = 3;
constexpr char kGhostDid[] = "ORVZ9999999NOPE";  // resolves to nothing: no camera object

// An entry as the menu showed it: its key, and "(off)" when disabled.
QStringList Entries(const QMenu* menu)
{
    QStringList entries;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            entries << action->objectName() + (action->isEnabled() ? "" : "(off)");
    return entries;
}

// The names of the cgi requests a camera received, in order.
QStringList Cgis(const devpeers::SimCamera& camera)
{
    QStringList names;
    for (const QString& request : camera.Requests()) {  // "GET /name.cgi?..."
        const int from = request.indexOf('/') + 1;
        names << request.mid(from, request.indexOf('?') - from);
    }
    return names;
}

// The decoder_control command numbers a camera received, in order.
QList<int> DecoderCommands(const devpeers::SimCamera& camera)
{
    static const QRegularExpression command("decoder_control\\.cgi\\?command=(\\d+)&");
    QList<int> out;
    for (const QString& request : camera.Requests())
        if (const auto m = command.match(request); m.hasMatch())
            out << m.captured(1).toInt();
    return out;
}

}  // namespace

class DeviceMenusTest : public QObject {
    Q_OBJECT
    LiveWindow m_live{kCameras};
    Basic* m_window = nullptr;
    QTimer m_watchdog;

    PPCSDeviceObj* Camera(int i) const { return m_live.Camera(i); }
    devpeers::SimCamera& Sim(int i) { return m_live.Peers()->Camera(i); }
    devpeers::CloudPeer& Cloud() { return m_live.Peers().Cloud(); }
    SourceListWidget* Tree() const { return m_window->deviceTree(); }
    QMenu* TreeMenu() const { return m_window->deviceTreeMenu()->OpenMenu(); }
    QPushButton* AccountButton() const
    {
        return LiveChild<QWidget>(m_window, "widget_2")->findChild<QPushButton*>("pushButton");
    }

    // Where a row sits on the screen (its text's middle).
    QPoint RowOnScreen(QTreeWidgetItem* row) const
    {
        Tree()->scrollToItem(row);
        const QRect r = Tree()->visualItemRect(row);
        return Tree()->viewport()->mapToGlobal(QPoint(r.left() + 40, r.center().y()));
    }
    // Empty space below the last row.
    QPoint BelowTheRows() const
    {
        QWidget* viewport = Tree()->viewport();
        return viewport->mapToGlobal(QPoint(40, viewport->height() - 10));
    }

    // Right-clicks at `at` and returns the entries of the menu that opened,
    // closing it with Escape.
    QStringList TreeMenuAt(QPoint at, const std::function<void()>& whenOpen = {})
    {
        QStringList seen;
        Script script;
        script.XdoUntil(
            [at] {
                return MoveTo(at) + QStringList{"click", "3"};
            },
            Settled([this] { return static_cast<QWidget*>(TreeMenu()); }), "right click");
        script.Do(
            [&] {
                seen = Entries(TreeMenu());
                if (whenOpen)
                    whenOpen();
            },
            "read");
        script.Xdo([] { return QStringList{"key", "Escape"}; }, "Escape");
        const bool done = WaitFor([&] { return script.Done() && !TreeMenu(); });
        if (!done)
            qWarning("tree menu at %d,%d: the script stopped at %s", at.x(), at.y(), qPrintable(script.Pending()));
        return done ? seen : QStringList{"failed: " + script.Pending()};
    }

    // Right-clicks at `at` and chooses entry (the script goes on with
    // more steps when given).
    bool ChooseInTreeMenu(QPoint at, const QString& entry, const std::function<void(Script&)>& more = {})
    {
        Script script;
        script.XdoUntil(
            [at] {
                return MoveTo(at) + QStringList{"click", "3"};
            },
            Settled([this] { return static_cast<QWidget*>(TreeMenu()); }), "right click");
        script.ClickEntry([this] { return TreeMenu(); }, entry);
        if (more)
            more(script);
        const bool done = WaitFor([&] { return script.Done() && !TreeMenu(); });
        if (!done)
            qWarning("script stopped at: %s", qPrintable(script.Pending()));
        return done;
    }

    bool AllConnected(bool on)
    {
        return WaitFor([&] {
            for (int i = 0; i < kCameras; ++i)
                if (!Camera(i) || Camera(i)->IsConnected() != on)
                    return false;
            return true;
        });
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        // The still pictures and the overflow marks, as next to the program
        // (the texts stay keys: the entries are told apart by them).
        QVERIFY(CopyProgramData(BinDir()));
        QVERIFY2(m_live.Start(), m_live.Why());
        m_window = m_live.Window();
        QVERIFY(m_live.ShowPage(4, 0));
        // A record of the account that no camera answers for.
        Cloud().AddDevice(QJsonObject{{"did", kGhostDid},
                                      {"time", "2026-03-01T13:00:00.000Z"},
                                      {"info", QJsonObject{{"nickname", "Ghost porch"}}}});
        UserInfo::instance()->ReqDevListV2();
        QVERIFY(WaitFor([&] { return m_window->unknownRootItem() && m_window->unknownRootItem()->childCount() == 1; }));
    }

    // A menu or dialog left open by a lost click would hold the case
    // inside its loop for good: the watchdog closes it, and the case's own
    // waits then fail.
    void init()
    {
        m_watchdog.setSingleShot(true);
        m_watchdog.callOnTimeout([] {
            for (QWidget* open : {QApplication::activePopupWidget(), QApplication::activeModalWidget()})
                if (open) {
                    qWarning("closing %s, still open", qPrintable(open->objectName()));
                    open->close();
                }
        });
        m_watchdog.start(4 * kPatience);
    }

    void cleanup()
    {
        m_watchdog.stop();
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        // A case that failed half way leaves no camera off line for the next.
        for (int i = 0; i < kCameras; ++i)
            Sim(i).SetOnline(true);
    }

    void cleanupTestCase()
    {
        m_live.Stop();
        m_window = nullptr;
    }

    // A click on a camera's row binds the side panel to it; the tabs slide
    // between the pad and the presets; the fold button opens the panel to
    // 400 px and folds it to its tab row. Holding the pad's right sector
    // pans the simulated head until the release, which stops it.
    void sidePanelFollowsTheClickedCamera()
    {
        SidePanel* panel = m_window->sidePanel();
        QWidget* container = LiveChild<QWidget>(m_window, "widget_6");
        // Clicked again while the click, once delivered, did not make the
        // row the tree's current one: a click while the window still lays
        // itself out may land beside the row.
        Tree()->setCurrentItem(nullptr);
        for (int attempt = 0; attempt < 5 && Tree()->currentItem() != m_live.Row(0); ++attempt)
            QVERIFY(XdotoolDelivered(MoveTo(RowOnScreen(m_live.Row(0))) + QStringList{"click", "1"}));
        QCOMPARE(Tree()->currentItem(), m_live.Row(0));
        QVERIFY(WaitFor([&] { return panel->Ptz()->CurrentPObj() == Camera(0) && container->isVisible(); }));

        // Clicked until the button hears it (a click during the window's
        // first layout may land beside it).
        auto click = [&](const char* name) {
            Script script;
            script.ClickButton([container, name] { return container->findChild<QPushButton*>(name); }, name);
            const bool done = WaitFor([&] { return script.Done(); });
            if (!done)
                qWarning("script stopped at: %s", qPrintable(script.Pending()));
            return done;
        };
        QVERIFY(click("btn_slider_switch"));
        QVERIFY(WaitFor([&] { return panel->Unfolded() && container->height() >= 400; }));
        QVERIFY(click("btn_PreViewPos"));
        QVERIFY(WaitFor([&] { return panel->Pages()->CurrentIndex() == 1; }));
        QVERIFY(click("btn_PtzCtl"));
        QVERIFY(WaitFor([&] { return panel->Pages()->CurrentIndex() == 0; }));
        SaveSettledScreenshot(container, "side_panel_ptz.png", 10);

        // The right sector (3 o'clock) at two thirds of the radius, once the
        // pad stays where it is (the panel slides its pages).
        CircularWidget* wheel = panel->Ptz()->Wheel();
        QVERIFY(WaitFor(Settled([wheel] { return static_cast<QWidget*>(wheel); })));
        const int radius = (std::min(wheel->width(), wheel->height()) - 2) / 2;
        const QPoint right = wheel->mapToGlobal(wheel->rect().center() + QPoint(radius * 2 / 3, 0));
        QCOMPARE(wheel->HitTest(wheel->mapFromGlobal(right)), 0);
        auto release = qScopeGuard([] { Xdotool({"mouseup", "1"}); });
        // Pressed again (after letting go) only while the press, once
        // delivered, did not reach the pad; one that did starts the head.
        Sim(0).ClearRequests();
        const double start = Sim(0).HeadPosition().pan;
        PressWatch pad(wheel);
        QVERIFY(PressAt(right, wheel));
        QCOMPARE(wheel->HitTest(wheel->mapFromGlobal(pad.LastPress())), 0);
        QVERIFY2(WaitFor([&] { return Sim(0).HeadPosition().pan > start + 4; }),
                 qPrintable(
                     QString("pan %1; the camera got %2").arg(Sim(0).HeadPosition().pan).arg(Cgis(Sim(0)).join(' '))));
        release.dismiss();
        QVERIFY(Xdotool({"mouseup", "1"}));
        // One start since the last press, then the stop (a stop of an
        // earlier press may come first).
        QVERIFY(WaitFor([&] {
            const QList<int> commands = DecoderCommands(Sim(0));
            return commands.count(6) == 1 && commands.size() >= 2 &&
                   commands.mid(commands.size() - 2) == QList<int>({6, 1});
        }));
        QVERIFY(WaitFor([&] { return !Sim(0).HeadMoving(); }));

        QVERIFY(click("btn_slider_switch"));
        QVERIFY(WaitFor([&] { return !panel->Unfolded() && container->height() <= 60; }));
    }

    // What the tree's menu offers, row by row: the entries' order, and
    // the settings entries open the camera's settings dialog.
    void treeMenuOffersWhatEachRowAllows()
    {
        const QStringList common{"prew.refreshDevList", "prew.CopyDID", "prew.RemoveDev"};
        const QStringList connected{"prew.openallvideo", "Rename", "prew.rereadDevargs"};
        const QStringList connectedEnd{"prew.DeviceSettings", "prew.disconnectDev"};

        QCOMPARE(TreeMenuAt(BelowTheRows()),
                 QStringList({"prew.openallvideo", "prew.ManuallyAddDev", "prew.refreshDevList"}));
        QCOMPARE(TreeMenuAt(RowOnScreen(m_window->deviceRootItem())),
                 QStringList(
                     {"prew.connected_on_all", "prew.openallvideo", "prew.connected_off_all", "prew.refreshDevList"}));
        QCOMPARE(TreeMenuAt(RowOnScreen(m_window->unknownRootItem()->child(0))), common);

        // Camera 0 connected without a live view; camera 1 playing.
        QCOMPARE(TreeMenuAt(RowOnScreen(m_live.Row(0))),
                 QStringList{"prew.openvideo"} + connected + connectedEnd + common);
        Camera(1)->StartLive();
        QVERIFY(WaitFor([&] { return Camera(1)->GetSensorState(-1) & 0x8; }));
        QCOMPARE(TreeMenuAt(RowOnScreen(m_live.Row(1))), QStringList{"prew.closevideo"} + connected +
                                                             QStringList{"prew.addToCustomScene"} + connectedEnd +
                                                             common);

        // Camera 2 disconnected and stopped as the menu does it: no tile.
        Camera(2)->Disconnect(false);
        Camera(2)->Stop(false);
        QVERIFY(WaitFor([&] { return !Camera(2)->IsConnected(); }));
        QCOMPARE(TreeMenuAt(RowOnScreen(m_live.Row(2))), QStringList{"prew.connectDev"} + common);

        // Camera 1 gone off line while playing: disconnected, its tile kept
        // for its return until the next status check ends the view (on a
        // busy machine that may come before the menu opens).
        Sim(1).SetOnline(false);
        QVERIFY(WaitFor([&] { return !Camera(1)->IsConnected(); }));
        QVERIFY(Camera(1)->HasBoundSource());
        const QStringList offline = TreeMenuAt(RowOnScreen(m_live.Row(1)));
        if (offline.contains("prew.closevideo")) {
            QCOMPARE(offline, QStringList({"prew.closevideo", "prew.connectDev"}) + common);
        } else {
            QVERIFY(!Camera(1)->HasBoundSource());
            QCOMPARE(offline, QStringList({"prew.connectDev"}) + common);
        }
        Sim(1).SetOnline(true);

        // Back as before: connected, nothing playing.
        Camera(1)->StopLive(QString());
        QVERIFY(WaitFor([&] { return !Camera(1)->HasBoundSource(); }));
        for (int i : {1, 2})
            if (!Camera(i)->IsConnected())
                Camera(i)->Connect(126, QString());
        QVERIFY(AllConnected(true));
    }

    // The camera entries reach the camera: open and close its view,
    // re-read its parameters (status at once, five more spread over about
    // two seconds), disconnect and connect; the ID goes to the clipboard.
    void cameraEntriesReachTheCamera()
    {
        const QPoint row0 = RowOnScreen(m_live.Row(0));
        QVERIFY(ChooseInTreeMenu(row0, "prew.openvideo"));
        QVERIFY(WaitFor([&] { return Camera(0)->LiveSource(0) != nullptr; }));
        QVERIFY(ChooseInTreeMenu(row0, "prew.closevideo"));
        QVERIFY(WaitFor([&] { return !Camera(0)->HasBoundSource(); }));

        Sim(0).ClearRequests();
        QElapsedTimer since;
        since.start();
        QVERIFY(ChooseInTreeMenu(row0, "prew.rereadDevargs"));
        // In this order (the requests that follow a fresh connection may
        // come in between), the last at least 1.9 s after the choice.
        const QStringList expected{"get_status.cgi",         "get_params.cgi",       "get_camera_params.cgi",
                                   "get_tip_sound_conf.cgi", "trans_cmd_string.cgi", "get_wifi_scan_result.cgi"};
        auto matched = [&] {
            int next = 0;
            for (const QString& request : Sim(0).Requests()) {
                const int from = request.indexOf('/') + 1;
                const QString cgi = request.mid(from, request.indexOf('?') - from);
                if (next < expected.size() && cgi == expected[next] &&
                    (cgi != "trans_cmd_string.cgi" || request.contains("cmd=2138")))
                    ++next;
            }
            return next;
        };
        QVERIFY2(WaitFor([&] { return matched() == expected.size(); }), qPrintable(Cgis(Sim(0)).join(' ')));
        QVERIFY2(since.elapsed() >= 1900, qPrintable(QString::number(since.elapsed())));

        QVERIFY(ChooseInTreeMenu(row0, "prew.CopyDID"));
        QCOMPARE(QGuiApplication::clipboard()->text(), m_live.Vuid(0));

        QVERIFY(ChooseInTreeMenu(row0, "prew.disconnectDev"));
        QVERIFY(WaitFor([&] { return !Camera(0)->IsConnected(); }));
        QVERIFY(ChooseInTreeMenu(RowOnScreen(m_live.Row(0)), "prew.connectDev"));
        QVERIFY(WaitFor([&] { return Camera(0)->IsConnected(); }));
    }

    // The device group's entries act on every camera: all off, all on,
    // every live view open (and the button says "close all").
    void groupEntriesActOnEveryCamera()
    {
        const QPoint root = RowOnScreen(m_window->deviceRootItem());
        QVERIFY(ChooseInTreeMenu(root, "prew.connected_off_all"));
        QVERIFY(AllConnected(false));
        QVERIFY(ChooseInTreeMenu(root, "prew.connected_on_all"));
        QVERIFY(AllConnected(true));

        QVERIFY(ChooseInTreeMenu(root, "prew.openallvideo"));
        QVERIFY(WaitFor([&] {
            for (int i = 0; i < kCameras; ++i)
                if (!Camera(i)->LiveSource(0))
                    return false;
            return true;
        }));
        QVERIFY(Basic::allVideoOpen());
        auto* button = LiveChild<QPushButton>(m_window, "pushButton_10");
        QVERIFY(button);
        QCOMPARE(button->toolTip(), TranslateKey("prew.closeallvideo"));
        // Empty space now offers to close them all, which it does.
        QCOMPARE(TreeMenuAt(BelowTheRows()).first(), QString("prew.closeallvideo"));
        QVERIFY(ChooseInTreeMenu(BelowTheRows(), "prew.closeallvideo"));
        QVERIFY(WaitFor([&] {
            for (int i = 0; i < kCameras; ++i)
                if (Camera(i)->HasBoundSource())
                    return false;
            return true;
        }));
        QVERIFY(!Basic::allVideoOpen());
    }

    // On empty space, "add by hand" opens the manual-add dialog.
    void manualAddOpensTheDialog()
    {
        QVERIFY(ChooseInTreeMenu(BelowTheRows(), "prew.ManuallyAddDev", [](Script& script) {
            script.WhenSettled([] { return Shown("manualAddDialog"); }, "manual-add dialog");
            script.ClickButton([] { return CloseButtonOf("manualAddDialog"); }, "close");
        }));
        QVERIFY(WaitFor([] { return !Shown("manualAddDialog"); }));
    }

    // The custom scene's items have the item menu: Lock checks and locks,
    // Remove takes the item out. A grid page's tile has no item menu.
    void itemMenuOnTheCustomScene()
    {
        Camera(2)->StartLive();
        QVERIFY(WaitFor([&] { return Camera(2)->GetSensorState(-1) & 0x8; }));
        QVERIFY(m_live.ShowPage(0, 0));
        m_window->addDeviceToCustomScene(Camera(2));
        obs_scene_t* custom = m_window->Grid()->BaseScene();
        // Camera 2's item there (the scene may hold other cameras' items).
        OBSSceneItem item;
        QVERIFY(WaitFor([&] {
            item = OBSSceneItemAutoRelease(obs_scene_sceneitem_from_source(custom, Camera(2)->LiveSource(0))).Get();
            return item != nullptr;
        }));
        obs_sceneitem_set_order(item, OBS_ORDER_MOVE_TOP);
        obs_sceneitem_set_locked(item, false);
        // The item's middle on the screen, where it is at the click (the
        // window may still lay its scenes out after the item was added).
        auto at = [&] {
            vec2 pos{};
            obs_sceneitem_get_pos(item, &pos);
            const vec2 size = OBSBasicPreview::GetSceneItemSize(item);
            return m_live.SceneRectOnScreen(pos.x, pos.y, size.x, size.y).center();
        };
        auto itemMenu = [this] { return m_window->itemMenu()->OpenMenu(); };

        // The entries shown, with "Lock" marked "(checked)" when it is.
        auto choose = [&](const char* entry, QStringList* shown) {
            // The preview finds the item under that point (its layout and
            // scene are current), as it will for the right click.
            OBSBasicPreview* preview = m_window->previewDisplay();
            if (!WaitFor([&] {
                    return preview->GetCameraItemAtPos(QPointF(preview->mapFromGlobal(at()))).Get() == item.Get();
                }))
                return false;
            Script script;
            script.XdoUntil(
                [&] {
                    return MoveTo(at()) + QStringList{"click", "3"};
                },
                Settled([&] { return static_cast<QWidget*>(itemMenu()); }), "right click");
            script.Do(
                [&] {
                    *shown = Entries(itemMenu());
                    if (itemMenu()->findChild<QAction*>("Lock")->isChecked())
                        *shown << "(checked)";
                },
                "read");
            script.ClickEntry(itemMenu, entry);
            return WaitFor([&] { return script.Done() && !itemMenu(); });
        };
        QStringList shown;
        QVERIFY(choose("Lock", &shown));
        QCOMPARE(shown, QStringList({"Remove", "Lock"}));
        QVERIFY(obs_sceneitem_locked(item));
        QVERIFY(choose("Lock", &shown));
        QCOMPARE(shown, QStringList({"Remove", "Lock", "(checked)"}));
        QVERIFY(!obs_sceneitem_locked(item));
        const int64_t id = obs_sceneitem_get_id(item);
        QVERIFY(choose("Remove", &shown));
        QVERIFY(WaitFor([&] { return obs_scene_find_sceneitem_by_id(custom, id) == nullptr; }));

        // A grid page: the right click opens the tile's picture menu, never
        // the item menu.
        QVERIFY(m_live.ShowPage(4, 0));
        QPoint tile;
        QVERIFY(WaitFor([&] {
            OBSSceneItemAutoRelease onPage = obs_scene_sceneitem_from_source(m_window->currentScene(),
                                                                             Camera(2)->LiveSource(0));
            if (!onPage)
                return false;
            vec2 at{};
            obs_sceneitem_get_pos(onPage, &at);
            const vec2 extent = OBSBasicPreview::GetSceneItemSize(onPage);
            tile = m_live.SceneRectOnScreen(at.x, at.y, extent.x, extent.y).center();
            return true;
        }));
        Script script;
        bool itemMenuSeen = false;
        // Right-clicked again while the menu does not come (the page may
        // still be sliding in, when the tiles take no clicks).
        script.XdoUntil(
            [tile] {
                return MoveTo(tile) + QStringList{"click", "3"};
            },
            Settled([this] { return static_cast<QWidget*>(m_window->pictureMenu()->OpenMenu()); }), "picture menu");
        script.Do([&] { itemMenuSeen = itemMenu() != nullptr; }, "read");
        script.Xdo([] { return QStringList{"key", "Escape"}; }, "Escape");
        QVERIFY2(WaitFor([&] { return script.Done() && !m_window->pictureMenu()->OpenMenu(); }),
                 qPrintable(script.Pending()));
        QVERIFY(!itemMenuSeen);
        Camera(2)->StopLive(QString());
        QVERIFY(WaitFor([&] { return !Camera(2)->HasBoundSource(); }));
    }

    // The password change: a wrong old password is refused at once without
    // a request; the right one changes it in the cloud and signs in again
    // with it; an answer without "success" leaves the password as it was.
    void accountPasswordChange()
    {
        auto change = [&](const QString& old, const QString& neu, QString* shown) {
            Script script;
            script.OpenMenu([this] { return ClickArgs(AccountButton()); },
                            [this] { return m_window->accountMenu()->OpenMenu(); }, "account button");
            script.ClickEntry([this] { return m_window->accountMenu()->OpenMenu(); }, "ChangePassword");
            script.WhenSettled([] { return Shown("passwordDialog"); }, "password dialog");
            for (auto [field, text] : {std::pair{"oldPassword", old}, {"newPassword", neu}, {"reenterPassword", neu}})
                script.TypeInto([field = field] { return Shown("passwordDialog")->findChild<QLineEdit*>(field); }, text,
                                field);
            script.ClickButton([] { return Shown("passwordDialog")->findChild<QPushButton*>("OK"); }, "OK");
            script.When(
                [] {
                    auto* result = Shown("passwordDialog")->findChild<QLabel*>("result");
                    return result && result->isVisible();
                },
                [shown] { *shown = Shown("passwordDialog")->findChild<QLabel*>("result")->text(); }, "result");
            script.ClickButton([] { return CloseButtonOf("passwordDialog"); }, "close");
            const bool done = WaitFor([&] { return script.Done() && !Shown("passwordDialog"); });
            if (!done)
                qWarning("script stopped at: %s", qPrintable(script.Pending()));
            return done;
        };
        const QString before = UserInfo::instance()->GetUserAccount().password;
        QString shown;
        QVERIFY(change("wrong-old", "NewPass99", &shown));
        QVERIFY2(shown.contains(TranslateKey("OldPwdError")), qPrintable(shown));
        QCOMPARE(Cloud().Count("/user/password/update"), 0);

        Cloud().SetFault("/user/password/update", devpeers::CloudFault{.body = QByteArray(R"({"msg":"busy"})")});
        QVERIFY(change(before, "NewPass99", &shown));
        Cloud().ClearFault("/user/password/update");
        QVERIFY2(shown.contains(TranslateKey("PwdModifiedFailed")), qPrintable(shown));
        QCOMPARE(Cloud().Count("/user/password/update"), 1);
        QCOMPARE(UserInfo::instance()->GetUserAccount().password, before);

        const int tokens = Cloud().Count("/login/token");
        QVERIFY(change(before, "NewPass99", &shown));
        QVERIFY2(shown.contains(TranslateKey("PwdModifiedSucceed")), qPrintable(shown));
        QCOMPARE(UserInfo::instance()->GetUserAccount().password, QString("NewPass99"));
        QVERIFY(WaitFor([&] { return Cloud().Count("/login/token") == tokens + 1; }));
        Cloud().ResetPassword();
    }

    // Feedback and about open their dialogs over the window; switching
    // the user asks first (cancelled here: accepted, the program starts
    // again at its login dialog, which the start-up tests show).
    void accountFeedbackAboutAndSwitch()
    {
        {
            Script script;
            script.OpenMenu([this] { return ClickArgs(AccountButton()); },
                            [this] { return m_window->accountMenu()->OpenMenu(); }, "account button");
            script.ClickEntry([this] { return m_window->accountMenu()->OpenMenu(); }, "SwitchingUsers");
            script.WhenSettled([] { return Shown("switchUserPrompt"); }, "prompt");
            script.ClickButton([] { return Shown("switchUserPrompt")->findChild<QPushButton*>("Cancel"); }, "Cancel");
            QVERIFY2(WaitFor([&] { return script.Done() && !Shown("switchUserPrompt"); }),
                     qPrintable(script.Pending()));
            QVERIFY(m_window->isVisible());
        }
        for (auto [entry, dialog] : {std::pair{"UserFeedback", "feedbackDialog"}, {"About", "aboutDialog"}}) {
            Script script;
            script.OpenMenu([this] { return ClickArgs(AccountButton()); },
                            [this] { return m_window->accountMenu()->OpenMenu(); }, "account button");
            script.ClickEntry([this] { return m_window->accountMenu()->OpenMenu(); }, entry);
            script.WhenSettled([dialog = dialog] { return Shown(dialog); }, dialog);
            // Drawn, the feedback page's browser (a module loaded with the
            // page, drawing through OpenGL beside libobs) included.
            script.WhenSettled(
                [dialog = dialog] {
                    QWidget* shown = Shown(dialog);
                    return shown && MarginsShownWhite(shown) ? shown : nullptr;
                },
                QString(dialog) + " drawn");
            script.ClickButton([dialog = dialog] { return CloseButtonOf(dialog); }, "close");
            // The feedback page starts a browser: as long as a program start.
            QVERIFY2(WaitFor([&] { return script.Done() && !Shown(dialog); }, kProgramStart),
                     qPrintable(script.Pending()));
        }
    }

    // Removing a camera, confirmed: the cloud is asked to delete it and its
    // row leaves the tree. Last: the camera is gone afterwards.
    void removeAskedThenDone()
    {
        const QString did = m_live.Vuid(2);
        // Cancelled: nothing asked.
        QVERIFY(ChooseInTreeMenu(RowOnScreen(m_live.Row(2)), "prew.RemoveDev", [](Script& script) {
            script.WhenSettled([] { return Shown("removePrompt"); }, "prompt");
            script.ClickButton([] { return Shown("removePrompt")->findChild<QPushButton*>("Cancel"); }, "Cancel");
        }));
        QVERIFY(WaitFor([] { return !Shown("removePrompt"); }));
        QCOMPARE(Cloud().Count("/device/v2/delete"), 0);

        QVERIFY(ChooseInTreeMenu(RowOnScreen(m_live.Row(2)), "prew.RemoveDev", [](Script& script) {
            script.WhenSettled([] { return Shown("removePrompt"); }, "prompt");
            script.ClickButton([] { return Shown("removePrompt")->findChild<QPushButton*>("OK"); }, "OK");
        }));
        QVERIFY(WaitFor([&] { return Cloud().Count("/device/v2/delete") == 1; }));
        QCOMPARE(Cloud().Requests("/device/v2/delete").first().JsonObject().value("did").toString(), did);
        QVERIFY(WaitFor([&] { return !m_window->hasDeviceItem(did); }));
    }
};

QTEST_MAIN(DeviceMenusTest)
#include "test_device_menus.moc"
