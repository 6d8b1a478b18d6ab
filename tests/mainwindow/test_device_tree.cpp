// The device tree of the main window: a real window under Xvfb with real
// libobs, signed in to the simulated cloud with simulated cameras, all inside
// the test's own network namespace. The window asks for the device list
// itself; its rows stand newest first while the list arrives and in the
// user's order once it is complete; a record without a camera is listed once
// under the unknown group; the rows show the cameras' states; a double click
// opens a camera's live view on a tile and shows its page; a camera that goes
// offline shows the empty tile until it is back; the live pictures move; a
// device dropped on a tile is bound to it (or told why not); the user's
// order reaches the cloud; the search hides rows; the open-all button opens
// every camera; a device that left the account leaves the tree, an empty
// list empties it, and a device that comes back gets its row back; quitting
// closes every camera's session and leaves no libobs allocation behind.
#include "mainwindow/Basic.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "app/GlobalConfig.h"
#include "device/camera/DeviceConfig.h"
#include "device/camera/PPCSDeviceObj.h"
#include "mainwindow/grid/CameraGrid.h"
#include "support/LogCapture.h"
#include "support/MediaPattern.h"
#include "support/ObsFixture.h"
#include "support/PointerWatch.h"
#include "support/ShownToolTips.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "views/CustomTooltip.h"
#include "views/OBSQTDisplay.h"
#include "tools/devpeers/SimCamera.h"
#include "views/SourceListWidget.h"

#include <util/base.h>
#include <util/config-file.h>

#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>
#include <QTreeWidgetItem>

#include <memory>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kOwnCameras = 3;
constexpr int kPpcsCameras = 1;
constexpr int kCameras = kOwnCameras + kPpcsCameras;
constexpr char kGhostDid[] = "ORVZ9999999NOPE";  // resolves to nothing: no camera object
constexpr char kGhostName[] = "Ghost porch";
constexpr int kTolerance = 48;  // per channel, after 4:2:0 and lossy coding

// Cloud times and client sort numbers of the cameras (-1: none). Arrival
// order newest first: 1, 2, 0, 3 (3 has no time); sorted: 2, 0, 3, 1 (3
// gets its place in the tree, 3, as number).
const char* const kTimes[kCameras] = {"2026-03-01T10:00:00.000Z", "2026-03-01T12:00:00.000Z",
                                      "2026-03-01T11:00:00.000Z", nullptr};
constexpr int kSortNumbers[kCameras] = {1, 5, 0, -1};

bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= kTolerance && std::abs(a.green() - b.green()) <= kTolerance &&
           std::abs(a.blue() - b.blue()) <= kTolerance;
}

QImage IconImage(const QIcon& icon)
{
    return icon.pixmap(QSize(20, 20)).toImage();
}

}  // namespace

class DeviceTreeTest : public QObject {
    Q_OBJECT

    SignedInPeers m_peers;
    devpeers::CloudPeer& m_cloud = m_peers.Cloud();
    Basic* m_window = nullptr;
    ObsFixture m_obs;  // only its read-back; libobs is the window's
    // Row times of the device group after every list update, in order.
    QList<QStringList> m_snapshots;
    // libobs allocations before the window started libobs (the configuration's).
    long m_allocBaseline = 0;
    // Rows as the first list made them (the connections to their cameras hang on them).
    QMap<int, QTreeWidgetItem*> m_firstRows;

    QString Vuid(int i) const { return QString::fromStdString(m_peers->Cameras()[size_t(i)].vuid); }
    QTreeWidgetItem* Root() const { return m_window->deviceRootItem(); }
    SourceListWidget* Tree() const { return m_window->deviceTree(); }

    static QStringList Ids(QTreeWidgetItem* group)
    {
        QStringList ids;
        for (int i = 0; group && i < group->childCount(); ++i)
            ids << group->child(i)->data(0, Basic::DeviceIdRole).toString();
        return ids;
    }
    QStringList VuidsOf(std::initializer_list<int> cameras) const
    {
        QStringList ids;
        for (int i : cameras)
            ids << Vuid(i);
        return ids;
    }
    QTreeWidgetItem* Row(int camera) const
    {
        for (int i = 0; i < Root()->childCount(); ++i)
            if (Root()->child(i)->data(0, Basic::DeviceIdRole).toString() == Vuid(camera))
                return Root()->child(i);
        return nullptr;
    }
    // A real double click on a row: the view needs the press before it.
    void DoubleClick(QTreeWidgetItem* row)
    {
        const QPoint at = Tree()->visualItemRect(row).center();
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(Tree()->viewport(), Qt::LeftButton, {}, at);
    }
    PPCSDeviceObj* Camera(int i) const { return UserInfo::instance()->GetPPCSDeviceObj(Vuid(i)); }

    bool RowsShow(const char* icon) const
    {
        const QImage want = IconImage(QIcon(icon));
        for (int i = 0; i < Root()->childCount(); ++i)
            if (IconImage(Root()->child(i)->icon(0)) != want)
                return false;
        return Root()->childCount() > 0;
    }

    // The account's records: the cameras with the times and sort numbers
    // above, and one record that can't become a camera.
    void SetCloudRecords(QList<int> cameras, bool ghost)
    {
        // The records as the cameras registered them (an emptied account keeps none).
        static QMap<QString, QJsonObject> byDid;
        if (byDid.isEmpty())
            for (const auto& d : m_cloud.Devices())
                byDid.insert(d.toObject().value("did").toString(), d.toObject());
        m_cloud.ClearDevices();
        for (int i : cameras) {
            QJsonObject record = byDid.value(Vuid(i));
            QJsonObject info = record.value("info").toObject();
            if (kTimes[i])
                record.insert("time", kTimes[i]);
            else
                record.remove("time");
            if (kSortNumbers[i] >= 0 && !info.contains("pc_client_config"))
                info.insert("pc_client_config", QJsonObject{{"manual_sorting_number", kSortNumbers[i]}});
            record.insert("info", info);
            m_cloud.AddDevice(record);
        }
        if (ghost)
            m_cloud.AddDevice(QJsonObject{{"did", kGhostDid},
                                          {"time", "2026-03-01T13:00:00.000Z"},
                                          {"info", QJsonObject{{"nickname", kGhostName}}}});
    }

    CustomTooltip* PreviewHint() const { return m_window->previewDisplay()->findChild<CustomTooltip*>(); }
    bool HintShows(const char* key) const
    {
        CustomTooltip* hint = PreviewHint();
        return hint && hint->isVisible() && hint->text() == TranslateKey(key);
    }
    // The scene item of a tile in a layout's page that holds it (a reference of its own).
    OBSSceneItem TileItem(int layout, int tile) const
    {
        obs_scene_t* page = m_window->Grid()->PageScene(layout, tile / grid::CellCount(layout));
        OBSSceneItemAutoRelease found = obs_scene_sceneitem_from_source(page, m_window->Grid()->Slot(tile));
        return OBSSceneItem(found.Get());
    }

    // A tile shows the still picture of a file (800x450): "" when it does.
    QString TileShowsStill(obs_source_t* tile, const QString& file)
    {
        const QImage still(BinDir() + "/data/libobs/" + file);
        if (still.isNull())
            return "no picture " + file;
        const QImage image = m_obs.Render(tile, uint32_t(still.width()), uint32_t(still.height()));
        QString errors;
        // A grid over the picture, and the centre (the "+").
        QList<QPoint> probes{QPoint(still.width() / 2, still.height() / 2)};
        for (int gx = 1; gx < 8; ++gx)
            for (int gy = 1; gy < 6; ++gy)
                probes << QPoint(still.width() * gx / 8, still.height() * gy / 6);
        for (QPoint p : probes) {
            const QColor want = still.pixelColor(p);
            const QColor got = image.pixelColor(p);
            if (std::abs(got.red() - want.red()) > 12 || std::abs(got.green() - want.green()) > 12 ||
                std::abs(got.blue() - want.blue()) > 12 || got.alpha() != 255)
                errors += QString("(%1,%2) got %3 want %4; ").arg(p.x()).arg(p.y()).arg(got.name(), want.name());
        }
        return errors;
    }

    // The whole list again; true once its last record was handled.
    bool Relist(const QString& logLine = "sort finished!")
    {
        LogCapture log;
        UserInfo::instance()->ReqDevListV2();
        return WaitFor([&] { return log.Contains(logLine); });
    }

    // The tile bound to a camera shows the camera's moving picture (its
    // four quadrants; the marker moves along the middle line).
    QString TileShowsPattern(PPCSDeviceObj* camera, int camIndex)
    {
        obs_source_t* tile = camera->LiveSource(0);
        if (!tile)
            return "no tile bound";
        const auto config = m_peers->Camera(camIndex).Config();
        const int w = config.width, h = config.height;
        const QImage image = m_obs.Render(tile, uint32_t(w), uint32_t(h));
        QString errors;
        for (QPoint p : {QPoint(w * 3 / 10, h * 3 / 10), QPoint(w * 7 / 10, h * 3 / 10), QPoint(w * 3 / 10, h * 3 / 4),
                         QPoint(w * 7 / 10, h * 3 / 4)}) {
            const QColor want = pattern::ColorAt(0, w, h, p.x(), p.y());
            const QColor got = image.pixelColor(p);
            if (!Near(got, want) || got.alpha() != 255)
                errors += QString("(%1,%2) got %3,%4,%5 want %6,%7,%8; ")
                              .arg(p.x())
                              .arg(p.y())
                              .arg(got.red())
                              .arg(got.green())
                              .arg(got.blue())
                              .arg(want.red())
                              .arg(want.green())
                              .arg(want.blue());
        }
        return errors;
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY2(m_peers.Start({.loopbackLan = true}), m_peers.Why());
        QVERIFY2(m_peers.StartCameras({.ownEngine = kOwnCameras,
                                       .ppcsFamily = kPpcsCameras,
                                       .password = "pw-%1",
                                       .registerWithCloud = true,
                                       .wakeup = true}),
                 m_peers.Why());
        SetCloudRecords({0, 1, 2, 3}, true);

        // Signed in first, as the program is when it makes the window; the
        // cameras accept the account.
        QVERIFY2(m_peers.SignIn(), m_peers.Why());
        UserInfo* user = UserInfo::instance();

        LogCapture log;
        m_allocBaseline = bnum_allocs();
        m_window = new Basic();
        QVERIFY(m_window->obsReady());
        connect(user, &UserInfo::sigDevObjListUpdateV2, this, [this](QPointer<PPCSDeviceObj>, obs_data_t*, int) {
            QStringList times;
            for (int i = 0; i < Root()->childCount(); ++i)
                times << Root()->child(i)->data(0, Basic::DeviceTimeRole).toString();
            m_snapshots << times;
        });
        m_window->show();
        m_window->setLayout(1);  // one cell per page: page = tile
        QVERIFY(WaitFor([&] { return log.Contains("sort finished! count:5"); }));
    }

    // Quitting with live cameras: every camera still connected, streaming,
    // sees the program close its session (well before a vanished peer would
    // time out, 10 s); nothing libobs allocated is left.
    void cleanupTestCase()
    {
        QList<int> connected;
        for (int i = 0; i < kCameras; ++i)
            if (PPCSDeviceObj* camera = Camera(i); camera && camera->IsConnected())
                connected << i;
        QVERIFY(!connected.isEmpty());
        for (int i : connected)
            Camera(i)->StartLive();
        for (int i : connected)
            QVERIFY2(WaitFor([&] { return m_peers->Camera(i).Streaming(); }),
                     qPrintable(QString("camera %1 does not stream").arg(i)));
        QMap<int, int> open;
        for (int i = 0; i < kCameras; ++i)
            open[i] = m_peers->Camera(i).OpenSessions();
        for (int i : connected)
            QVERIFY2(open[i] >= 1, qPrintable(QString("camera %1").arg(i)));
        delete m_window;  // takes the account and its cameras along
        m_window = nullptr;
        for (int i = 0; i < kCameras; ++i) {
            // Now and then the P2P engine leaves a second device-side session
            // (it appears without a second connect of the camera object), one
            // that no camera object holds: the program can close only the one
            // it holds.
            const int unknown = std::max(0, open[i] - 1);
            if (unknown)
                qWarning("camera %d: %d session(s) the program never held", i, unknown);
            QVERIFY2(WaitFor([&] { return m_peers->Camera(i).OpenSessions() <= unknown; }),
                     qPrintable(QString("camera %1 still has %2 of %3 sessions")
                                    .arg(i)
                                    .arg(m_peers->Camera(i).OpenSessions())
                                    .arg(open[i])));
        }
        if (obs_initialized())
            obs_shutdown();
        QCOMPARE(bnum_allocs(), m_allocBaseline);
        m_peers.StopCameras();
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
    }

    // The window asked for the list itself. While it arrived the rows stood
    // newest first (a record without time last); at its end they stand by
    // sort number, and the record without a camera sits once under the
    // unknown group. Once connected every row shows the online icon.
    void listArrivesNewestFirstThenSorted()
    {
        QCOMPARE(m_cloud.Count("/device/v2/show"), 1);
        QCOMPARE(m_snapshots.size(), kCameras + 1);
        int largest = 0;
        for (int s = 0; s < m_snapshots.size() - 1; ++s) {
            const QStringList& times = m_snapshots[s];
            largest = std::max(largest, int(times.size()));
            for (int i = 1; i < times.size(); ++i) {
                const QDateTime before = QDateTime::fromString(times[i - 1], Qt::ISODateWithMs);
                const QDateTime after = QDateTime::fromString(times[i], Qt::ISODateWithMs);
                QVERIFY2(before.isValid() && (!after.isValid() || after < before), qPrintable(times.join(" | ")));
            }
        }
        QVERIFY(largest >= kCameras - 1);
        QCOMPARE(Ids(Root()), VuidsOf({2, 0, 3, 1}));
        for (int i = 0; i < kCameras; ++i)
            m_firstRows.insert(i, Row(i));
        QList<int> numbers;
        for (int i = 0; i < Root()->childCount(); ++i)
            numbers << Root()->child(i)->data(0, Basic::SortNumberRole).toInt();
        QCOMPARE(numbers, QList<int>({0, 1, 3, 5}));
        QCOMPARE(Row(1)->text(0), QString("Simulated camera 2"));
        QCOMPARE(Row(1)->toolTip(0), Vuid(1));
        QCOMPARE(Row(1)->data(0, Basic::DeviceTimeRole).toString(), QString(kTimes[1]));
        QVERIFY(LiveChild<QWidget>(m_window, "widget_6")->isVisible());

        QTreeWidgetItem* unknown = m_window->unknownRootItem();
        QVERIFY(unknown);
        QCOMPARE(Tree()->indexOfTopLevelItem(unknown), 1);
        QCOMPARE(unknown->text(0), TranslateKey("Tv.Unknown"));
        QCOMPARE(Ids(unknown), QStringList({kGhostDid}));
        QCOMPARE(unknown->child(0)->text(0), QString(kGhostName));
        QCOMPARE(unknown->child(0)->toolTip(0), QString(kGhostDid));
        QVERIFY(IconImage(unknown->child(0)->icon(0)) == IconImage(QIcon(":/imgs/cam_list_offline.png")));

        // Every camera is connected by the window and shows it.
        QVERIFY(WaitFor([&] { return RowsShow(":/imgs/cam_list_online.png"); }));
        for (int i = 0; i < kCameras; ++i) {
            QVERIFY(Camera(i)->IsConnected());
            QVERIFY(Camera(i)->AuthGate());
            // The first requests after the connection reached the camera.
            const devpeers::SimCamera& sim = m_peers->Camera(i);
            QVERIFY2(WaitFor([&] { return sim.CountRequests("get_wifi_scan_result.cgi") >= 1; }),
                     qPrintable(sim.Requests().join(" | ").left(4000)));
            for (const char* name :
                 {"get_params.cgi", "get_camera_params.cgi", "get_tip_sound_conf.cgi", "trans_cmd_string.cgi"})
                QVERIFY2(sim.CountRequests(name) >= 1, name);
        }

        // The list again: the same rows, the unknown record still once.
        QVERIFY(Relist("sort finished! count:5"));
        QCOMPARE(Ids(Root()), VuidsOf({2, 0, 3, 1}));
        QCOMPARE(Ids(m_window->unknownRootItem()), QStringList({kGhostDid}));
        QCOMPARE(Tree()->topLevelItemCount(), 2);
    }

    void hasDeviceItem_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("listed");
        QTest::newRow("camera row") << QString("#2") << true;
        QTest::newRow("unknown row") << QString(kGhostDid) << true;
        QTest::newRow("empty ID (the group)") << QString() << true;
        QTest::newRow("other case") << QString("#2lower") << false;
        QTest::newRow("not listed") << QString("ORVV7777777NONE") << false;
    }
    void hasDeviceItem()
    {
        QFETCH(QString, id);
        QFETCH(bool, listed);
        if (id == "#2")
            id = Vuid(2);
        else if (id == "#2lower")
            id = Vuid(2).toLower();
        QCOMPARE(m_window->hasDeviceItem(id), listed);
    }

    // The search box: case is ignored; a group stays when a row of it
    // matches; a matching group still hides its other rows.
    void searchHidesRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");  // visible rows of both groups, in tree order
        QTest::addColumn<bool>("groupShown");
        QTest::addColumn<bool>("unknownShown");
        QTest::newRow("empty") << QString() << QStringList({"#2", "#0", "#3", "#1", "ghost"}) << true << true;
        QTest::newRow("capitals") << QString("CAMERA 2") << QStringList({"#1"}) << true << false;
        QTest::newRow("unknown row") << QString("porch") << QStringList({"ghost"}) << false << true;
        QTest::newRow("group name") << TranslateKey("Tv.DevList") << QStringList() << true << false;
        QTest::newRow("nothing") << QString("zzz") << QStringList() << false << false;
    }
    void searchHidesRows()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        QFETCH(bool, groupShown);
        QFETCH(bool, unknownShown);
        auto* edit = LiveChild<QLineEdit>(m_window, "lineEdit");
        QVERIFY(edit);
        edit->setText(text);
        QStringList visible;
        for (QTreeWidgetItem* group : {Root(), m_window->unknownRootItem()})
            for (int i = 0; i < group->childCount(); ++i)
                if (!group->child(i)->isHidden())
                    visible << group->child(i)->data(0, Basic::DeviceIdRole).toString();
        QStringList want;
        for (const QString& s : shown)
            want << (s == "ghost" ? QString(kGhostDid) : Vuid(s.mid(1).toInt()));
        QCOMPARE(visible, want);
        QCOMPARE(!Root()->isHidden(), groupShown);
        QCOMPARE(!m_window->unknownRootItem()->isHidden(), unknownShown);
        // The search button filters with the box's text too.
        m_window->filterDevices(QString());
        QTest::mouseClick(LiveChild<QPushButton>(m_window, "pushButton_5"), Qt::LeftButton);
        QCOMPARE(!m_window->unknownRootItem()->isHidden(), unknownShown);
        edit->clear();
    }

    // A double click opens the camera's live view on a free tile and shows
    // the page holding that tile.
    void doubleClickOpensLiveViewAndItsPage()
    {
        const QRect first = Tree()->visualItemRect(Row(2));
        QVERIFY(first.isValid());
        DoubleClick(Row(2));
        PPCSDeviceObj* camera = Camera(2);
        QVERIFY(camera->LiveWanted());
        QVERIFY(WaitFor([&] { return camera->LiveSource(0) && (camera->GetSensorState(0) & kSensorFrames); }));
        QVERIFY(m_peers->Camera(2).Streaming());
        QString last;
        QVERIFY2(WaitFor([&] { return (last = TileShowsPattern(camera, 2)).isEmpty(); }), qPrintable(last));

        // A second camera lands on another tile, on another page of the
        // one-cell layout; its double click shows that page (a moment after
        // the click, once the camera has a tile). A jump asked for while that
        // page slides in follows the slide: it is asked for as the slide
        // starts (the page controls go off), queued, so that it comes after
        // the slide's start and before its end.
        auto* spin = LiveChild<QSpinBox>(m_window, "spinBox_page_num");
        QVERIFY(WaitFor([&] { return spin->isEnabled(); }));  // camera 2's page has slid in
        PPCSDeviceObj* second = Camera(0);
        bool asked = false, jumped = false;
        int slidingTo = -1;
        {
            EventHook slideStart(spin, QEvent::EnabledChange, [&] {
                if (spin->isEnabled() || asked)
                    return;
                asked = true;
                QMetaObject::invokeMethod(
                    this,
                    [&] {
                        slidingTo = m_window->Grid()->PageIndex(1);
                        m_window->jumpToPage(0);
                        jumped = true;
                    },
                    Qt::QueuedConnection);
            });
            m_window->onDeviceDoubleClicked(Row(0), 0);
            QVERIFY(WaitFor([&] { return second->LiveSource(0) && (second->SensorPositions() & 0xFF) != 0; }));
            QVERIFY(WaitFor([&] { return jumped; }));
        }
        const int tile = int(second->SensorPositions() & 0xFF);
        QCOMPARE(m_window->Grid()->Slot(tile), second->LiveSource(0));
        QCOMPARE(slidingTo, tile);
        QVERIFY(WaitFor([&] {
            return m_window->Grid()->PageIndex(1) == 0 && m_window->currentScene() == m_window->Grid()->PageScene(1, 0);
        }));
        DoubleClick(Row(0));
        QCOMPARE(m_window->Grid()->PageIndex(1), tile);
        // The page slides in and is shown once the slide has ended.
        QVERIFY(WaitFor([&] { return m_window->currentScene() == m_window->Grid()->PageScene(1, tile); }));

        // On the base scene (no cells) a double click jumps nowhere.
        m_window->setLayout(0);
        m_window->onDeviceDoubleClicked(Row(0), 0);
        QCOMPARE(m_window->currentScene(), m_window->Grid()->BaseScene());
        m_window->setLayout(1);
    }

    // A camera that goes offline gets the offline icon, and its tile is
    // given back: free under its first name again, showing the empty tile's
    // picture. A drop of the offline camera is refused. Back online it is
    // connected and shown again, on the same tile.
    void offlineCameraShowsStillUntilBack()
    {
        PPCSDeviceObj* camera = Camera(2);
        obs_source_t* tile = camera->LiveSource(0);
        QVERIFY(tile);
        const int position = int(camera->SensorPositions() & 0xFF);
        QCOMPARE(m_window->Grid()->Slot(position), tile);
        QCOMPARE(QString(obs_source_get_name(tile)), camera->Did() + "_0");
        // The tile's page is on screen (a still reaches only a tile that is drawn).
        m_window->jumpToPage(position);
        QVERIFY(WaitFor([&] { return m_window->currentScene() == m_window->Grid()->PageScene(1, position); }));

        m_peers->Camera(2).SetOnline(false);
        const QImage offline = IconImage(QIcon(":/imgs/cam_list_offline.png"));
        QVERIFY(WaitFor([&] { return IconImage(Row(2)->icon(0)) == offline; }));
        QVERIFY(!camera->IsConnected());
        QVERIFY(WaitFor([&] { return QString(obs_source_get_name(tile)) == grid::SlotInitName(position); }));
        QVERIFY(!camera->LiveSource(0));
        QString last;
        QVERIFY2(WaitFor([&] { return (last = TileShowsStill(tile, "emptySource800x450.png")).isEmpty(); }),
                 qPrintable(last));
        QVERIFY(IconImage(Row(1)->icon(0)) != offline);  // the others stay online

        // Offline: a drop is refused, the camera's tiles stay as they were.
        const uint32_t positions = camera->SensorPositions();
        m_window->dropDeviceOnItem(Vuid(2), TileItem(1, 40));
        QVERIFY(HintShows("OfflineTips"));
        QCOMPARE(camera->SensorPositions(), positions);
        PreviewHint()->hide();

        m_peers->Camera(2).SetOnline(true);
        const QImage online = IconImage(QIcon(":/imgs/cam_list_online.png"));
        QVERIFY(WaitFor([&] { return camera->IsConnected() && IconImage(Row(2)->icon(0)) == online; }));
        QVERIFY2(WaitFor([&] { return (last = TileShowsPattern(camera, 2)).isEmpty(); }), qPrintable(last));
        QCOMPARE(camera->LiveSource(0), tile);
        QCOMPARE(QString(obs_source_get_name(tile)), camera->Did() + "_0");
    }

    // With automatic reconnection off, a camera whose session went stays
    // idle; a double click with the mouse on its row connects it at once and
    // opens its view.
    void doubleClickOnAnIdleCameraConnectsAtOnce()
    {
        config_t* config = cfg::Global();
        QVERIFY(config);
        config_set_int(config, kDeviceSection, "AutomaticReconnectionNum", 0);
        auto restore = qScopeGuard(
            [config] { config_set_int(config, kDeviceSection, "AutomaticReconnectionNum", 10); });
        PPCSDeviceObj* camera = Camera(1);
        devpeers::SimCamera& sim = m_peers->Camera(1);
        QVERIFY(WaitFor([&] { return camera->IsConnected(); }));
        sim.DropSessions();
        QVERIFY(WaitFor([&] { return !camera->IsConnected(); }));
        QTest::qWait(1000);
        QVERIFY(!camera->IsConnected());
        QVERIFY(!camera->IsConnecting());
        QVERIFY(!camera->RetryPending());
        const int accepted = sim.SessionsAccepted();

        Tree()->scrollToItem(Row(1));
        const QPoint at = Tree()->viewport()->mapToGlobal(Tree()->visualItemRect(Row(1)).center());
        // Double-clicked again only while the two clicks, once delivered,
        // did not make a double click (a busy machine may space them out).
        QVERIFY(ClickAt(at, Tree()->viewport(), Qt::LeftButton, 2));
        QVERIFY(WaitFor([&] { return camera->IsConnected() && sim.SessionsAccepted() > accepted; }));
        QVERIFY(camera->LiveWanted());
        QString last;
        QVERIFY2(WaitFor([&] { return (last = TileShowsPattern(camera, 1)).isEmpty(); }), qPrintable(last));
    }

    // The open-all button opens every camera's live view (and then reads
    // "close all"); a screenshot of the window with its live tiles is kept.
    void openAllShowsEveryCamera()
    {
        auto* button = LiveChild<QPushButton>(m_window, "pushButton_10");
        QVERIFY(button);
        QCOMPARE(button->toolTip(), TranslateKey("prew.openallvideo"));
        QCOMPARE(button->styleSheet(), QString("image:url(:/imgs/pause_play.png)"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(Basic::allVideoOpen());
        QCOMPARE(button->toolTip(), TranslateKey("prew.closeallvideo"));
        QCOMPARE(button->styleSheet(), QString("image:url(:/imgs/playing.png)"));
        for (int i = 0; i < kCameras; ++i) {
            PPCSDeviceObj* camera = Camera(i);
            QString last;
            QVERIFY2(WaitFor([&] { return (last = TileShowsPattern(camera, i)).isEmpty(); }),
                     qPrintable(QString("camera %1: %2").arg(i).arg(last)));
        }
        // The pictures move: read every tile, then again until each shows
        // its marker somewhere else.
        QMap<int, int> first;
        for (int i = 0; i < kCameras; ++i) {
            obs_source_t* tile = Camera(i)->LiveSource(0);
            QVERIFY(tile);
            const auto config = m_peers->Camera(i).Config();
            first[i] = MarkerX(m_obs.Render(tile, uint32_t(config.width), uint32_t(config.height)));
            QVERIFY2(first[i] >= 0, qPrintable(QString("camera %1 shows no marker").arg(i)));
        }
        QSet<int> moved;
        QVERIFY2(WaitFor([&] {
                     for (int i = 0; i < kCameras; ++i) {
                         const auto config = m_peers->Camera(i).Config();
                         const int x = MarkerX(
                             m_obs.Render(Camera(i)->LiveSource(0), uint32_t(config.width), uint32_t(config.height)));
                         if (x >= 0 && std::abs(x - first[i]) >= 6)
                             moved.insert(i);
                     }
                     return moved.size() == kCameras;
                 }),
                 qPrintable(QString("moved: %1 of %2").arg(moved.size()).arg(kCameras)));

        // Four cells: the page with the first tiles, on screen.
        m_window->setLayout(2);
        m_window->jumpToPage(0);
        const QString artefacts = qEnvironmentVariable("ORVALIS_ARTEFACT_DIR");
        if (!artefacts.isEmpty() && QDir().mkpath(artefacts)) {
            QTest::qWait(300);  // a few frames reach the screen
            m_window->screen()
                ->grabWindow(0, m_window->x(), m_window->y(), m_window->width(), m_window->height())
                .save(artefacts + "/device_tree_live_tiles.png");
        }

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!Basic::allVideoOpen());
        QCOMPARE(button->toolTip(), TranslateKey("prew.openallvideo"));
        for (int i = 0; i < kCameras; ++i) {
            PPCSDeviceObj* camera = Camera(i);
            QVERIFY(WaitFor([&] { return !camera->LiveWanted() && !camera->LiveSource(0); }));
        }
        m_window->setLayout(1);
    }

    // A device dropped on a free tile is bound to it: its preferred tiles
    // become the dropped-on tile and the three after it, and its live view
    // starts there (a late tile of the 4-cell layout: 62 -> 62, 63, 64, 65).
    // Refused, with a hint and no change: a device without camera, one that
    // already plays, a tile that is taken. A bound device's tiles can also go
    // into the custom scene.
    void dropBindsACameraToTheChosenTile()
    {
        constexpr int kTile = 62;  // page 15, cell 2 of the 4-cell layout
        grid::CameraGrid* grid = m_window->Grid();
        obs_source_t* tile = grid->Slot(kTile);
        QVERIFY(grid::IsFreeSlotName(obs_source_get_name(tile)));
        QVERIFY(PreviewHint());

        // No camera object for the ID: "offline".
        LogCapture log;
        OBSSceneItem item = TileItem(2, kTile);
        QVERIFY(item);
        m_window->dropDeviceOnItem(kGhostDid, item);
        QVERIFY(HintShows("OfflineTips"));
        QVERIFY2(log.Contains(QString("DragInfo svr_uid:%1 OBSSceneItem:%2")
                                  .arg(kGhostDid)
                                  .arg(QString::asprintf("%p", static_cast<void*>(item.Get())))),
                 qPrintable(log.Lines().join("\n")));
        QVERIFY(grid::IsFreeSlotName(obs_source_get_name(tile)));
        PreviewHint()->hide();

        // A connected camera that plays nothing: bound to the tile.
        PPCSDeviceObj* camera = Camera(1);
        QVERIFY(camera->IsConnected());
        QCOMPARE(camera->GetSensorState(-1), 0);
        QVERIFY(!camera->LiveWanted());
        m_window->dropDeviceOnItem(Vuid(1), item);
        QVERIFY(!PreviewHint()->isVisible());
        QCOMPARE(camera->SensorPositions(), 62u | 63u << 8 | 64u << 16 | 65u << 24);
        QVERIFY(camera->LiveWanted());
        QVERIFY(WaitFor([&] { return camera->LiveSource(0) != nullptr; }));
        QCOMPARE(camera->LiveSource(0), tile);
        QCOMPARE(QString(obs_source_get_name(tile)), camera->Did() + "_0");
        QString last;
        QVERIFY2(WaitFor([&] { return (last = TileShowsPattern(camera, 1)).isEmpty(); }), qPrintable(last));
        // Fitted into its cell of the last page: (0, 450), 640x360 in 800x450.
        vec2 pos{}, scale{};
        QVERIFY(WaitFor([&] {
            obs_sceneitem_get_pos(item, &pos);
            obs_sceneitem_get_scale(item, &scale);
            return pos.x == 0.0f && pos.y == 450.0f && scale.x == 1.25f && scale.y == 1.25f;
        }));

        // The same camera again, now playing, on another free tile.
        QVERIFY(WaitFor([&] { return (camera->GetSensorState(-1) & kSensorFrames) != 0; }));
        m_window->dropDeviceOnItem(Vuid(1), TileItem(2, 60));
        QVERIFY(HintShows("WasPlayedTips"));
        QCOMPARE(camera->SensorPositions(), 62u | 63u << 8 | 64u << 16 | 65u << 24);
        QVERIFY(grid::IsFreeSlotName(obs_source_get_name(grid->Slot(60))));
        PreviewHint()->hide();

        // Another camera on the taken tile.
        PPCSDeviceObj* other = Camera(3);
        const uint32_t otherPositions = other->SensorPositions();
        QVERIFY(other->IsConnected() && !other->LiveWanted());
        m_window->dropDeviceOnItem(Vuid(3), item);
        QVERIFY(HintShows("PositionWasUsedTips"));
        QCOMPARE(other->SensorPositions(), otherPositions);
        QVERIFY(!other->LiveWanted());
        QCOMPARE(QString(obs_source_get_name(tile)), camera->Did() + "_0");
        PreviewHint()->hide();

        // Its tile in the custom scene too: one more item, free to move.
        m_window->addDeviceToCustomScene(camera);
        OBSSceneItemAutoRelease custom = obs_scene_sceneitem_from_source(grid->BaseScene(), tile);
        QVERIFY(custom);
        QVERIFY(obs_sceneitem_visible(custom) && !obs_sceneitem_locked(custom));
        m_window->addDeviceToCustomScene(nullptr);
        obs_sceneitem_remove(custom);

        camera->StopLive(QString());
        QVERIFY(grid::IsFreeSlotName(obs_source_get_name(tile)));
    }

    // Moving a row saves the new order in the cloud; a later list keeps it.
    // A refused upload says so.
    void reorderIsSavedInTheCloud()
    {
        QCOMPARE(Ids(Root()), VuidsOf({2, 0, 3, 1}));
        const int uploads = m_cloud.Count("/device/v2/update");
        LogCapture log;
        QTreeWidgetItem* moved = Root()->takeChild(3);  // camera 1 to the top
        Root()->insertChild(0, moved);
        m_window->syncManualSort(Root());
        QCOMPARE(Ids(Root()), VuidsOf({1, 2, 0, 3}));
        // Cameras 1, 2 and 0 change their numbers (5->0, 0->1, 1->2); camera 3
        // keeps its place, 3, but its record had no number yet: all four go up.
        QVERIFY(WaitFor([&] { return m_cloud.Count("/device/v2/update") == uploads + 4; }));
        QCOMPARE(log.Lines().filter("Sort synchronous was send!  now:").size(), 4);
        for (int i : {1, 2, 0, 3}) {
            const int want = Ids(Root()).indexOf(Vuid(i));
            QCOMPARE(Root()->child(want)->data(0, Basic::SortNumberRole).toInt(), want);
            for (const auto& d : m_cloud.Devices())
                if (d.toObject().value("did").toString() == Vuid(i))
                    QCOMPARE(
                        d.toObject()["info"].toObject()["pc_client_config"].toObject()["manual_sorting_number"].toInt(),
                        want);
        }
        QVERIFY(Relist());
        QCOMPARE(Ids(Root()), VuidsOf({1, 2, 0, 3}));

        // The cloud refuses: its message follows the failure text.
        m_cloud.SetFault("/device/v2/update", devpeers::CloudFault{.body = QByteArray("{\"msg\":\"busy\"}")});
        ShownToolTips tips;
        moved = Root()->takeChild(0);
        Root()->insertChild(1, moved);
        m_window->syncManualSort(Root());
        const QString want = TranslateKey("SortSynchronousFaild") + ",busy";
        QVERIFY2(WaitFor([&] { return tips.Showed(want); }), qPrintable(tips.Texts().join(", ")));
        m_cloud.ClearFaults();
        QToolTip::hideText();
    }

    // A record that comes without client settings gets its place in the
    // tree as number, and the record is uploaded with it.
    void recordWithoutClientSettingsIsUploaded()
    {
        PPCSDeviceObj* camera = Camera(3);
        OBSData record = camera->DeviceRecord();
        OBSDataAutoRelease info = obs_data_get_obj(record, "info");
        obs_data_erase(info, "pc_client_config");
        const int place = Ids(Root()).indexOf(Vuid(3));
        const int uploads = m_cloud.Count("/device/v2/update");
        // The account announces its records again, as a list does.
        LogCapture log;
        QList<OBSData> records;
        UserInfo::instance()->ForEachDevRecord(
            [&records](OBSData r, QVariant) {
                records << r;
                return true;
            },
            QVariant());
        QCOMPARE(records.size(), kCameras + 1);
        for (const OBSData& r : records) {
            QPointer<PPCSDeviceObj> object = UserInfo::instance()->GetPPCSDeviceObj(obs_data_get_string(r, "did"));
            emit UserInfo::instance()->sigDevObjListUpdateV2(object, r,
                                                             object ? UserInfo::kDevObjUpdated : UserInfo::kDevObjNone);
        }
        QVERIFY(!log.Contains("sort finished!"));  // the list's end is its own signal
        emit UserInfo::instance()->sigDevListResFinishedV2(int(records.size()), true);
        QVERIFY(log.Contains("sort finished! count:5"));
        QCOMPARE(Ids(m_window->unknownRootItem()), QStringList({kGhostDid}));
        // The upload of camera 3's record (an upload of the case before may
        // still come in between on a busy machine).
        QJsonObject sent;
        QVERIFY(WaitFor([&] {
            const auto requests = m_cloud.Requests("/device/v2/update");
            for (qsizetype i = uploads; i < requests.size(); ++i)
                if (requests[i].JsonObject().value("did").toString() == Vuid(3))
                    sent = requests[i].JsonObject();
            return !sent.isEmpty();
        }));
        QCOMPARE(sent["info"].toObject()["pc_client_config"].toObject()["manual_sorting_number"].toInt(), place);
        QCOMPARE(Row(3)->data(0, Basic::SortNumberRole).toInt(), place);
    }

    // The positions button uploads every camera whose tiles moved since its
    // record was written, shows the progress and is disabled until all are done.
    void positionsAreUploaded()
    {
        auto* button = LiveChild<QPushButton>(m_window, "pushButton_11");
        QVERIFY(button && button->isEnabled());
        int moved = 0;
        for (int i = 0; i < kCameras; ++i) {
            OBSDataAutoRelease info = obs_data_get_obj(Camera(i)->DeviceRecord(), "info");
            OBSDataAutoRelease config = obs_data_get_obj(info, "pc_client_config");
            // (camera 3's settings were made empty above: it has no value yet)
            moved += !obs_data_has_user_value(config, "live_preview_position") ||
                     obs_data_get_int(config, "live_preview_position") != int(Camera(i)->SensorPositions());
        }
        QVERIFY(moved > 0);  // the live views above took tiles
        const int uploads = m_cloud.Count("/device/v2/update");
        ShownToolTips tips;  // the progress, as it shows
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->isEnabled());
        QVERIFY(WaitFor([&] { return button->isEnabled(); }));
        QCOMPARE(m_cloud.Count("/device/v2/update"), uploads + moved);
        const QString done = QString("%1/%1").arg(kCameras);
        QVERIFY2(WaitFor([&] { return !tips.Texts().isEmpty() && tips.Texts().last() == done; }),
                 qPrintable(tips.Texts().join(", ")));
        for (const auto& d : m_cloud.Devices()) {
            const QString did = d.toObject().value("did").toString();
            if (PPCSDeviceObj* camera = UserInfo::instance()->GetPPCSDeviceObj(did))
                QCOMPARE(
                    d.toObject()["info"].toObject()["pc_client_config"].toObject()["live_preview_position"].toInt(),
                    int(camera->SensorPositions()));
        }
        QToolTip::hideText();
    }

    // A device that left the account leaves the tree at the end of the next
    // complete list, in either group.
    void removedDeviceLeavesAtTheNextCycle()
    {
        SetCloudRecords({1, 2, 3}, false);
        QVERIFY(Relist("sort finished! count:3"));
        QVERIFY(!Row(0));
        QVERIFY(!m_window->hasDeviceItem(Vuid(0)));
        QVERIFY(!m_window->hasDeviceItem(kGhostDid));
        QCOMPARE(Ids(m_window->unknownRootItem()), QStringList());
        QCOMPARE(Root()->childCount(), 3);
        // A taken row's camera still reports, harmlessly.
        Camera(0)->SlotDeviceStateChecked();
        QTest::qWait(50);
    }

    // The account's last device goes: the list is empty, and so is the tree.
    // The positions button still comes back though the tree lists nothing
    // (the account's cameras are what it uploads).
    void emptyListEmptiesTheTree()
    {
        SetCloudRecords({1}, true);
        QVERIFY(Relist("sort finished! count:2"));
        QCOMPARE(Ids(Root()), VuidsOf({1}));
        QCOMPARE(Ids(m_window->unknownRootItem()), QStringList({kGhostDid}));

        SetCloudRecords({}, false);
        QVERIFY(Relist("sort finished! count:0"));
        QCOMPARE(Root()->childCount(), 0);
        QCOMPARE(m_window->unknownRootItem()->childCount(), 0);
        QVERIFY(!m_window->hasDeviceItem(Vuid(1)));
        QCOMPARE(UserInfo::instance()->DevRecordCount(), 0);

        auto* button = LiveChild<QPushButton>(m_window, "pushButton_11");
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return button->isEnabled(); }));
        QToolTip::hideText();
    }

    // Devices back in the account get their rows back (the cameras were kept:
    // their updates are not "new"), still wired to the cameras: the rows follow
    // the cameras' states again.
    void returningDevicesGetTheirRowsBack()
    {
        SetCloudRecords({0, 1, 2, 3}, true);
        QVERIFY(Relist("sort finished! count:5"));
        QStringList ids = Ids(Root());
        ids.sort();
        QStringList want = VuidsOf({0, 1, 2, 3});
        want.sort();
        QCOMPARE(ids, want);
        QCOMPARE(Ids(m_window->unknownRootItem()), QStringList({kGhostDid}));
        for (int i = 0; i < kCameras; ++i) {
            QCOMPARE(Row(i), m_firstRows.value(i));
            QCOMPARE(Row(i)->text(0), QString("Simulated camera %1").arg(i + 1));
        }
        // A camera event reaches its row: offline, then online again.
        const QImage offline = IconImage(QIcon(":/imgs/cam_list_offline.png"));
        const QImage online = IconImage(QIcon(":/imgs/cam_list_online.png"));
        m_peers->Camera(0).SetOnline(false);
        QVERIFY(WaitFor([&] { return IconImage(Row(0)->icon(0)) == offline; }));
        m_peers->Camera(0).SetOnline(true);
        QVERIFY(WaitFor([&] { return Camera(0)->IsConnected() && IconImage(Row(0)->icon(0)) == online; }));
    }

    // Removing a device from the account takes its row out at once, before
    // the list is read again.
    void removedDeviceLeavesAtOnce()
    {
        const QString did = Vuid(3);
        QVERIFY(Row(3));
        bool listedAtSignal = true;
        QMetaObject::Connection watch = connect(UserInfo::instance(), &UserInfo::sigDevObjListRemoved, this,
                                                [&](QString removed) {
                                                    if (removed == did)
                                                        listedAtSignal = m_window->hasDeviceItem(did);
                                                });
        LogCapture log;
        CamDev device;
        device[CamDev::kDid] = did;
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
        QVERIFY(WaitFor([&] { return status >= 0; }));
        disconnect(watch);
        QCOMPARE(status, UserInfo::kCloudOk);
        QVERIFY(!listedAtSignal);
        QVERIFY(!Row(3));
        // The list read after the removal no longer has it either.
        QVERIFY(WaitFor([&] { return log.Contains("sort finished! count:4"); }));
        QVERIFY(!m_window->hasDeviceItem(did));
        QCOMPARE(Root()->childCount(), kCameras - 1);
    }
};

int main(int argc, char** argv)
{
    SignedInPeers::SetCameraEnvironment("0.1");
    CoreApp app(argc, argv);
    config_set_int(app.GlobalConfig(), kDeviceSection, "AutomaticReconnectionNum", 10);
    // The program's texts (zh-CN) and still pictures, as next to the program.
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "zh-CN");
    if (!translator)
        return 1;
    DeviceTreeTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_device_tree.moc"
