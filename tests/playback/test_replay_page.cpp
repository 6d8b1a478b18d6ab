// The playback page in the real main window under the test's own Xvfb,
// signed in to the simulated cloud with two simulated cameras whose SD
// cards hold three days of recordings, all in the test's own network
// namespace. Everything the user does goes through the real mouse
// (xdotool): the page button, the tree's tick boxes, the calendar's days,
// double clicks on the time line, the player and split buttons.
//
// What is checked against the cameras and the pictures: the record days
// marked per camera, both cameras playing the clicked second into the
// 4-split (their pictures, rendered and read back, carry the frame of the
// second played: the simulated recordings show pattern frame n as their
// frame n), the play head following, pause, double speed, a jump to
// another second, a snapshot PNG that matches the tile, the next file
// following by itself, and leaving the page or unticking
// a camera stopping every player and download with the pool's sources
// free again. Then the bad cases: a camera without recordings, a day
// without recordings, a camera that drops while it plays, a camera lost in
// the middle of a download (the tile says the play waits for it, and the
// play goes on by itself from the same second once it is back), fifty fast
// clicks on play.
#include "playback/page/CustomCalendarWidget.h"
#include "playback/page/PlaybackSourcePool.h"
#include "playback/page/VideoPlayPreview.h"
#include "playback/page/VideoRecordedReplayPage.h"
#include "playback/timeline/DraggablePixmapItem.h"
#include "playback/timeline/ScalableRectItem.h"
#include "playback/timeline/TimeViewContainer.h"
#include "playback/timeline/TrackItem.h"

#include "app/CoreApp.h"
#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/DeviceConfig.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/MediaFrame.h"
#include "mainwindow/Basic.h"
#include "support/LiveWindow.h"
#include "support/MediaPattern.h"
#include "support/ObsFixture.h"
#include "support/PlayScript.h"
#include "support/ShownTips.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "tools/devpeers/SimCamera.h"
#include "views/CustomTooltip.h"
#include "widgets/TxtPicBtn.h"

#include <obs.hpp>
#include <util/config-file.h>

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QDir>
#include <QHeaderView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kCameras = 3;  // the third has no recordings
// Every simulated day has these recordings. At the time line's first zoom a
// pixel is 86400 / 1008 seconds, so a click picks one of those seconds.
constexpr int kFirstFile = 8 * 3600;             // 08:00:00, 60 s
constexpr int kSecondFile = 8 * 3600 + 5 * 60;   // 08:05:00, 60 s
constexpr int kThirdFile = 12 * 3600 + 30 * 60;  // 12:30:00, 120 s
constexpr int kLongFile = 18 * 3600;             // 18:00:00, 300 s
constexpr int kLastFile = 86400 - 30;            // 23:59:30, 60 s

// Clicks the real mouse at a point of the screen, again until seen() holds
// once the click has reached the window.
bool ClickUntil(std::function<QPoint()> at, std::function<bool()> seen, const QString& what)
{
    Script script;
    script.XdoUntil([at] { return MoveTo(at()) + QStringList{"click", "1"}; }, std::move(seen), what);
    return PlayScript(script, qPrintable(what));
}

// The play seconds of the day a camera reports, as they come (from its
// player's thread).
class PlaySeconds {
public:
    explicit PlaySeconds(PPCSDeviceObj* camera)
    {
        m_connection = QObject::connect(camera, &PPCSDeviceObj::sigRecordPlayProgressTime, [this](int second) {
            std::lock_guard g(m_mu);
            m_seconds << second;
        });
    }
    ~PlaySeconds() { QObject::disconnect(m_connection); }
    QList<int> Seconds()
    {
        std::lock_guard g(m_mu);
        return m_seconds;
    }
    // Whether the play began at `second` of a file that starts at
    // fileStart: past the file's start (which a new play reports first),
    // the first second reported is that one, and none comes before it.
    bool BeganAt(int fileStart, int second, QString* why)
    {
        std::lock_guard g(m_mu);
        QList<int> played = m_seconds;
        played.removeAll(fileStart);
        const bool began = !played.isEmpty() && played.first() >= second && played.first() <= second + 2 &&
                           *std::min_element(played.begin(), played.end()) >= second;
        if (!began)
            *why = QString("asked for %1; reported:").arg(second);
        for (int s : m_seconds)
            if (!began)
                *why += " " + QString::number(s);
        return began;
    }

private:
    QMetaObject::Connection m_connection;
    std::mutex m_mu;
    QList<int> m_seconds;
};

// Whether marker x fits a frame between first and last (inclusive).
bool MarkerOfFrames(int x, int first, int last, int width, int height)
{
    for (int n = first; n <= last; ++n)
        if (std::abs(pattern::MarkerRect(n, width, height).center().x() - x) <= 6)
            return true;
    return false;
}

}  // namespace

class ReplayPageTest : public QObject {
    Q_OBJECT

    mutable LiveWindow m_live{kCameras};
    Basic* m_window = nullptr;
    VideoRecordedReplayPage* m_page = nullptr;
    ObsFixture m_obs;  // only its read-back; libobs is the window's
    QDate m_day;       // the simulated cameras' yesterday, which has a next day

    PPCSDeviceObj* Camera(int i) const { return m_live.Camera(i); }
    devpeers::SimCamera& Sim(int i) const { return m_live.Peers()->Camera(i); }
    QString Did(int i) const { return Camera(i)->Key(); }
    QTreeWidgetItem* Row(int i) const { return m_page->RowOf(Did(i)); }
    devpeers::SimCameraConfig Config(int i) const { return Sim(i).Config(); }

    QPushButton* PageButton(int index) const
    {
        auto* button = m_window->findChild<TxtPicBtn*>(QString("pageButton_%1").arg(index));
        return button ? button->pushButton : nullptr;
    }

    bool ShowReplayPage()
    {
        return ClickSeen(PageButton(2)) && WaitFor([&] { return m_page->isVisible(); });
    }

    // The tick box of a device row, on the screen.
    QPoint TickBox(QTreeWidgetItem* row) const
    {
        QTreeWidget* tree = m_page->Form().treeWidget;
        tree->scrollToItem(row);
        const QRect rowRect = tree->visualItemRect(row);
        QStyleOptionViewItem option;
        option.initFrom(tree);
        option.rect = QRect(tree->header()->sectionViewportPosition(1), rowRect.top(), tree->header()->sectionSize(1),
                            rowRect.height());
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
        return tree->viewport()->mapToGlobal(box.center());
    }

    // Clicked until the box takes it (judged once the click has reached
    // the window): a click while the tree updates a row (a camera coming or
    // going) may land beside it.
    bool Tick(int camera, bool on)
    {
        const Qt::CheckState want = on ? Qt::Checked : Qt::Unchecked;
        if (!Row(camera))
            return false;
        return ClickUntil([this, camera] { return Row(camera) ? TickBox(Row(camera)) : QPoint(); },
                          [this, camera, want] { return Row(camera) && Row(camera)->checkState(1) == want; },
                          QString("tick box of camera %1").arg(camera));
    }

    // The calendar's cell of a date (the date's month shown), on the screen.
    QPoint DayCell(const QDate& date) const
    {
        CustomCalendarWidget* calendar = m_page->Calendar();
        calendar->setCurrentPage(date.year(), date.month());
        auto* view = calendar->findChild<QAbstractItemView*>("qt_calendar_calendarview");
        const QDate first(date.year(), date.month(), 1);
        int column = (first.dayOfWeek() % 7 - calendar->firstDayOfWeek() % 7 + 7) % 7;
        if (column == 0)
            column = 7;  // a month that starts the week shows the week before it first
        const int cell = column + date.day() - 1;
        const QModelIndex index = view->model()->index(1 + cell / 7, cell % 7);
        return view->viewport()->mapToGlobal(view->visualRect(index).center());
    }

    bool PickDay(const QDate& date)
    {
        return ClickUntil([this, date] { return DayCell(date); },
                          [this, date] { return m_page->Calendar()->selectedDate() == date; },
                          "day " + date.toString(Qt::ISODate));
    }

    ScalableRectItem* Bar(int camera) const
    {
        TimeViewContainer* view = m_page->TimeLine();
        for (int i = 0; i < view->rowHeaders.size(); ++i)
            if (view->rowHeaders[i] && view->rowHeaders[i]->data(0).toString() == Did(camera))
                return view->rowBars.value(i);
        return nullptr;
    }

    // The point of a second of the day on a camera's bar, on the screen.
    QPoint SecondOnBar(int camera, int second) const
    {
        TimeViewContainer* view = m_page->TimeLine();
        ScalableRectItem* bar = Bar(camera);
        if (!bar)
            return {};
        const QRectF r = bar->sceneBoundingRect();
        double lo = r.left(), hi = r.right();
        for (int i = 0; i < 40; ++i) {
            const double mid = (lo + hi) / 2;
            (bar->SecondAtSceneX(mid) < second ? lo : hi) = mid;
        }
        const QPointF scenePoint((lo + hi) / 2, r.center().y());
        view->ensureVisible(QRectF(scenePoint - QPointF(40, 2), QSizeF(80, 4)), 0, 0);
        return view->viewport()->mapToGlobal(view->mapFromScene(scenePoint));
    }

    // Double-clicks the bar at (about) a second; the second the bar took from
    // the click, or -1.
    int PlaySecond(int camera, int second)
    {
        const QPoint at = SecondOnBar(camera, second);
        if (at.isNull())
            return -1;
        QSignalSpy clicked(Bar(camera), &ScalableRectItem::sigDoubleClicked);
        // Double-clicked again, as a user would, when the bar did not take
        // it once the clicks had reached the window (on a busy machine the
        // two clicks may come too far apart).
        Script script;
        script.XdoUntil([at] { return MoveTo(at) + QStringList{"click", "--repeat", "2", "--delay", "60", "1"}; },
                        [&clicked] { return !clicked.isEmpty(); },
                        QString("double click for second %1 of camera %2").arg(second).arg(camera));
        if (!PlayScript(script, "double click")) {
            SaveArtefact(ScreenshotOf(m_window), QString("replay_missed_click_%1.png").arg(second));
            return -1;
        }
        const int taken = clicked.last()[0].toInt();
        qInfo("camera %d: double click for second %d took %d", camera, second, taken);
        return std::abs(taken - second) <= 86400 / 1008 + 1 ? taken : -1;
    }

    obs_source_t* PlayingSource(int camera) const
    {
        obs_source_t* found = nullptr;
        Camera(camera)->ForEachRecordPlaySource(
            [&](obs_source_t* s, void*) {
                found = s;
                return false;
            },
            nullptr);
        return found;
    }

    QImage Picture(int camera)
    {
        obs_source_t* source = PlayingSource(camera);
        if (!source)
            return {};
        return m_obs.Render(source, uint32_t(Config(camera).width), uint32_t(Config(camera).height));
    }

    // The camera's tile shows a frame of the second it reports playing (its
    // play second within the file starting at fileStart).
    bool ShowsItsSecond(int camera, int fileStart, QString* why)
    {
        const int fps = Config(camera).fps;
        const int before = Camera(camera)->RecordPlaySecond() - fileStart;
        const int x = MarkerX(Picture(camera));
        const int after = Camera(camera)->RecordPlaySecond() - fileStart;
        const bool ok = x >= 0 && MarkerOfFrames(x, (before - 1) * fps, (after + 2) * fps, Config(camera).width,
                                                 Config(camera).height);
        if (!ok && why)
            *why = QString("camera %1 at second %2..%3 shows the marker at x %4")
                       .arg(camera)
                       .arg(before)
                       .arg(after)
                       .arg(x);
        return ok;
    }

    // Ticks a camera and waits for its row and index.
    bool Ready(int camera)
    {
        return Tick(camera, true) && WaitFor([&] {
                   return Bar(camera) && Bar(camera)->Segments().size() == 5 && Camera(camera)->RecordPlayReady();
               });
    }

    // Whether the camera's video player (sensor 0) is there and has the property.
    bool PlayerHas(int camera, const std::function<bool(CachePlayer*)>& has) const
    {
        CachePlayer* player = Camera(camera)->RecordPlay().Player(0);
        return player && has(player);
    }

    bool Playing(int camera)
    {
        return WaitFor([&] { return PlayingSource(camera) && MarkerX(Picture(camera)) >= 0; });
    }

    // The second of the day under a camera's play head.
    double HeadSecond(int camera) const
    {
        ScalableRectItem* bar = Bar(camera);
        if (!bar || !bar->arrow)
            return -1e9;
        return bar->SecondAtSceneX(bar->arrow->sceneBoundingRect().center().x());
    }

    // The calendar slot of a ticked camera: its place among the ticked rows.
    int SlotOf(int camera) const
    {
        int slot = 0;
        QTreeWidgetItem* root = m_page->DeviceRoot();
        for (int i = 0; i < root->childCount(); ++i) {
            if (root->child(i) == Row(camera))
                return slot;
            slot += root->child(i)->checkState(1) == Qt::Checked;
        }
        return -1;
    }

    // The camera's tile shows its moving picture (border and quadrants), not a still.
    bool ShowsPattern(int camera)
    {
        const QImage image = Picture(camera);
        if (image.isNull())
            return false;
        for (const pattern::Probe& probe : pattern::Probes(0, image.width(), image.height()))
            if (!QString(probe.what).contains("marker")) {
                const QColor c = image.pixelColor(probe.point);
                if (std::abs(c.red() - probe.color.red()) > 40 || std::abs(c.green() - probe.color.green()) > 40 ||
                    std::abs(c.blue() - probe.color.blue()) > 40)
                    return false;
            }
        return true;
    }

    bool AllSlotsFree() const
    {
        for (int i = 0; i < PlaybackSourcePool::kSlots; ++i)
            if (QString::fromUtf8(obs_source_get_name(m_page->Pool().Source(i))) != QString("default_rppcs.%1").arg(i))
                return false;
        return true;
    }

    bool Stopped(int camera) const { return !Camera(camera)->IsRecordPlaying() && !Sim(camera).RecordDownloading(); }

    void SaveShot(const QString& name)
    {
        QCoreApplication::processEvents();
        SaveArtefact(ScreenshotOf(m_window), name);
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QDir().mkpath("snapshots");
        cfg::SetReplaySnapshot("./snapshots");
        QVERIFY2(m_live.Start(), m_live.Why());
        m_window = m_live.Window();
        m_page = m_window->replayPage();
        QVERIFY(m_page);
        UserInfo::instance()->SetUserCacheDir(QDir::current().absoluteFilePath("config/userCache/replay"));
        // Every simulated day has the same recordings; the middle one has a
        // day before and after it.
        QList<QDate> days;
        for (const devpeers::SimRecord& r : Sim(0).Records())
            if (!days.contains(r.start.date()))
                days << r.start.date();
        std::sort(days.begin(), days.end());
        QCOMPARE(days.size(), 3);
        m_day = days[1];
        Sim(2).SetRecords({});
        m_window->raise();
        m_window->activateWindow();
    }

    // Each case starts on the page, on the day with a day before and after.
    void init()
    {
        if (!m_page->isVisible())
            QVERIFY(ShowReplayPage());
        QVERIFY(WaitFor([&] { return m_page->SplitButtons()->buttons()[1]->isChecked(); }));
        QVERIFY(WaitFor([&] { return Row(0) && Row(1) && Row(2); }));
        if (m_page->Calendar()->selectedDate() != m_day)
            QVERIFY(PickDay(m_day));
    }

    // Each case leaves the page as it found it: nothing ticked, nothing playing.
    void cleanup()
    {
        for (int i = 0; i < kCameras; ++i) {
            Sim(i).SetRecordPace(0);
            Sim(i).SetOnline(true);
        }
        Sim(2).SetUnansweredText("&PageIndex=2&", false);
        for (QPushButton* button : {m_page->Form().pushButton, m_page->Form().pushButton_2})
            if (button->isChecked())
                QVERIFY(ClickSeen(button) && WaitFor([&] { return !button->isChecked(); }));
        for (int i = 0; i < kCameras; ++i)
            if (Row(i) && Row(i)->checkState(1) == Qt::Checked)
                QVERIFY(Tick(i, false));
        QVERIFY(
            WaitFor([&] { return AllSlotsFree() && !Camera(0)->IsRecordPlaying() && !Camera(1)->IsRecordPlaying(); }));
    }

    void cleanupTestCase()
    {
        m_live.Stop();
        m_window = nullptr;
        m_page = nullptr;
    }

    // Must show 1: two cameras, a day, a second on the time line.
    void twoCamerasPlayTheClickedSecondInTheFourSplit()
    {
        QVERIFY(ShowReplayPage());
        // The first show lays out four tiles after 1.5 s.
        QVERIFY(WaitFor([&] { return m_page->SplitButtons()->buttons()[1]->isChecked(); }));
        QVERIFY(WaitFor([&] { return Row(0) && Row(1); }));

        Sim(0).ClearRequests();
        QVERIFY(Tick(0, true));
        QVERIFY(Camera(0)->PlaybackSelected());
        // The dates, then the day's files, then its index.
        QVERIFY(WaitFor([&] { return Sim(0).CountRequests("get_record_idx.cgi") >= 1; }));
        const QStringList asked = Sim(0).Requests().filter(QRegularExpression("get_record_(file|idx)"));
        QVERIFY2(asked.size() >= 3 && asked[0].contains("GetType=date") && asked[1].contains("GetType=file&dirname="),
                 qPrintable(asked.join('\n')));
        QVERIFY(Tick(1, true));
        for (const QDate& d : {m_day.addDays(-1), m_day, m_day.addDays(1)})
            QVERIFY(WaitFor([&] { return m_page->Calendar()->HasMark(0, d) && m_page->Calendar()->HasMark(1, d); }));
        QVERIFY(!m_page->Calendar()->HasMark(0, m_day.addDays(-2)));
        QVERIFY(!m_page->Calendar()->HasMark(2, m_day));

        QVERIFY(PickDay(m_day));
        QCOMPARE(m_page->PageDate(), m_day.toString("yyyyMMdd"));
        QVERIFY(WaitFor(
            [&] { return Bar(0) && Bar(1) && Bar(0)->Segments().size() == 5 && Bar(1)->Segments().size() == 5; }));
        QVERIFY(WaitFor([&] { return Camera(0)->RecordPlayReady() && Camera(1)->RecordPlayReady(); }));
        SaveShot("replay_page_calendar_4split_ticked.png");

        // One pixel (85 s) into the 300 s recording at 18:00 for both.
        PlaySeconds played0(Camera(0)), played1(Camera(1));
        const int second = PlaySecond(0, kLongFile + 86);
        const int second1 = PlaySecond(1, kLongFile + 86);
        QVERIFY2(second > kLongFile && second1 == second, qPrintable(QString("%1 %2").arg(second).arg(second1)));
        QVERIFY(WaitFor([&] { return PlayingSource(0) && PlayingSource(1); }));
        // Lent slots 0 and 1: the two top cells of the 4-split.
        QCOMPARE(m_page->Pool().LentCount(), 2);
        QVERIFY(WaitFor([&] { return MarkerX(Picture(0)) >= 0 && MarkerX(Picture(1)) >= 0; }));
        // Each camera's download may begin late (the other camera's goes
        // first): both have played on from their seconds before they are
        // judged.
        QVERIFY(WaitFor([&] { return Camera(0)->RecordPlaySecond() >= second; }));
        QVERIFY(WaitFor([&] { return Camera(1)->RecordPlaySecond() >= second1; }));
        QString why;
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(ShowsItsSecond(0, kLongFile, &why), qPrintable(why));
            QVERIFY2(ShowsItsSecond(1, kLongFile, &why), qPrintable(why));
            QTest::qWait(400);
        }
        // Both began at the second clicked.
        QVERIFY2(played0.BeganAt(kLongFile, second, &why), qPrintable(why));
        QVERIFY2(played1.BeganAt(kLongFile, second1, &why), qPrintable(why));
        // The play head follows the camera.
        // The play head stands at the second played (a pixel is 86 s here).
        QVERIFY(WaitFor([&] { return std::abs(HeadSecond(0) - Camera(0)->RecordPlaySecond()) < 2 * 86; }));
        QVERIFY(WaitFor([&] { return std::abs(HeadSecond(1) - Camera(1)->RecordPlaySecond()) < 2 * 86; }));
        SaveShot("replay_page_calendar_4split_playing.png");
    }

    // Must show 2: pause, double speed, a jump, a snapshot, the next file and day.
    void pauseSpeedJumpAndSnapshot()
    {
        QPushButton* play = m_page->Form().pushButton;
        QPushButton* speed = m_page->Form().pushButton_2;
        QVERIFY(Ready(0));
        QVERIFY(PlaySecond(0, kLongFile + 86) > kLongFile);
        QVERIFY(Playing(0));
        QVERIFY(ClickSeen(play));  // down: play (it plays already)
        QVERIFY(WaitFor([&] { return play->isChecked(); }));
        QVERIFY(ClickSeen(play));  // up: pause
        QVERIFY(WaitFor([&] { return !play->isChecked(); }));
        // The player stops at its next frame: once it holds, the picture it
        // handed over last is what every render shows, and it holds.
        QVERIFY(WaitFor([&] { return PlayerHas(0, [](CachePlayer* p) { return p->Holding(); }); }));
        // Pictures handed over before the hold may still wait to be drawn
        // (the tile keeps a few, and each render takes the oldest): after as
        // many renders as it keeps, the last one is what it shows.
        for (int render = 0; render < 5; ++render)
            Picture(0);
        const int x = MarkerX(Picture(0));
        QVERIFY(x >= 0);
        const int pausedAt = Camera(0)->RecordPlaySecond();
        QTest::qWait(1200);
        QCOMPARE(Camera(0)->RecordPlaySecond(), pausedAt);
        QCOMPARE(MarkerX(Picture(0)), x);
        QString why;
        QVERIFY2(ShowsItsSecond(0, kLongFile, &why), qPrintable(why));
        {
            OBSSceneItemAutoRelease label = obs_scene_sceneitem_from_source(m_page->Pool().CurrentScene(),
                                                                            m_page->Pool().Label(0));
            OBSDataAutoRelease text = obs_source_get_settings(m_page->Pool().Label(0));
            QCOMPARE(QString::fromUtf8(obs_data_get_string(text, "text")), TranslateKey("Pause"));
            QVERIFY(obs_sceneitem_visible(label));
        }

        // Normal speed, then double: the player's frames come at the
        // interval, then at half of it (the pace itself is the cache
        // player's own test, on a clock of its own), and the play goes on.
        QVERIFY(ClickSeen(play));
        QVERIFY(WaitFor([&] { return play->isChecked(); }));
        const auto goesOn = [&] {
            const int s0 = Camera(0)->RecordPlaySecond();
            return WaitFor([&] { return Camera(0)->RecordPlaySecond() > s0; });
        };
        // Away from the play head (it would take the click): 85 s into 12:30.
        const int early = PlaySecond(0, kThirdFile + 86);
        QVERIFY(early > kThirdFile && early < kThirdFile + 100);
        QVERIFY(WaitFor([&] { return std::abs(Camera(0)->RecordPlaySecond() - early) < 3; }));
        QVERIFY(goesOn());
        QVERIFY(WaitFor([&] { return PlayerHas(0, [](CachePlayer* p) { return p->Speed() == 1.0; }); }));
        QVERIFY(ClickSeen(speed));
        QVERIFY(WaitFor([&] { return speed->isChecked(); }));
        QVERIFY(WaitFor([&] { return PlayerHas(0, [](CachePlayer* p) { return p->Speed() == 0.5; }); }));
        QVERIFY(goesOn());
        QVERIFY(ClickSeen(speed));
        QVERIFY(WaitFor([&] { return !speed->isChecked(); }));
        QVERIFY(WaitFor([&] { return PlayerHas(0, [](CachePlayer* p) { return p->Speed() == 1.0; }); }));

        // A jump to another second of the same recording.
        const int later = PlaySecond(0, kLongFile + 171);
        QVERIFY(later > kLongFile + 100);
        QVERIFY(WaitFor([&] { return std::abs(Camera(0)->RecordPlaySecond() - later) < 3; }));
        QVERIFY2(ShowsItsSecond(0, kLongFile, &why), qPrintable(why));

        // A snapshot: one PNG per playing tile, matching the tile.
        QSignalSpy notes(m_page, &VideoRecordedReplayPage::savedNoteShown);
        const QStringList before = QDir("snapshots").entryList({"*.png"}, QDir::Files);
        QVERIFY(ClickSeen(m_page->Form().pushButton_3));
        QVERIFY(WaitFor([&] { return notes.size() >= 1; }));
        QVERIFY(notes[0][0].toString().startsWith(TranslateKey("Saved") + ":" + QDir::current().absolutePath()));
        const QImage tile = Picture(0);
        QStringList added = QDir("snapshots").entryList({"*.png"}, QDir::Files);
        for (const QString& old : before)
            added.removeAll(old);
        QCOMPARE(added.size(), 1);
        bool matched = false;
        QString seen;
        SaveArtefact(tile, "replay_snapshot_tile.png");
        for (const QString& file : added) {
            const QImage shot("snapshots/" + file);
            SaveArtefact(shot, "replay_snapshot_" + file);
            QCOMPARE(shot.size(), tile.size());
            const int shotX = MarkerX(shot), tileX = MarkerX(tile);
            if (shotX < 0 || tileX < 0)
                continue;
            // The same picture but for the marker's run since the snapshot.
            int same = 0, all = 0;
            for (const pattern::Probe& probe : pattern::Probes(0, tile.width(), tile.height()))
                if (!QString(probe.what).contains("marker")) {
                    ++all;
                    const QColor a = shot.pixelColor(probe.point), b = tile.pixelColor(probe.point);
                    // The PNG's colours come from the decoder's conversion, the
                    // tile's from the shader: alike within a range step.
                    const bool alike = std::abs(a.red() - b.red()) < 48 && std::abs(a.green() - b.green()) < 48 &&
                                       std::abs(a.blue() - b.blue()) < 48;
                    same += alike;
                    if (!alike)
                        seen += QString(" [%1: %2 against %3]").arg(probe.what, a.name(), b.name());
                }
            seen +=
                QString(" %1: markers %2/%3, %4 of %5 probes alike").arg(file).arg(shotX).arg(tileX).arg(same).arg(all);
            if (same == all && std::abs(shotX - tileX) <= 12 * Config(0).fps)
                matched = true;
        }
        QVERIFY2(matched, qPrintable("no snapshot matches camera 0's tile:" + seen));
    }

    void nextFileFollowsByItself()
    {
        QPushButton* speed = m_page->Form().pushButton_2;
        QVERIFY(Ready(0));
        QVERIFY(ClickSeen(speed));  // double speed, to get there sooner
        QVERIFY(WaitFor([&] { return speed->isChecked(); }));
        const int nearEnd = PlaySecond(0, kSecondFile + 42);  // 08:05:42 at this zoom
        QVERIFY2(nearEnd > kSecondFile && nearEnd < kSecondFile + 60, qPrintable(QString::number(nearEnd)));
        QVERIFY(WaitFor([&] { return Camera(0)->RecordPlaySecond() >= nearEnd - 2; }));
        QVERIFY(WaitFor([&] { return Camera(0)->RecordPlaySecond() >= kThirdFile; }));
        QString why;
        QVERIFY(WaitFor([&] { return ShowsItsSecond(0, kThirdFile, &why); }));
        // The play head went along into the next recording.
        QVERIFY2(WaitFor([&] { return std::abs(HeadSecond(0) - Camera(0)->RecordPlaySecond()) < 2 * 86; }),
                 qPrintable(QString("head at %1, playing %2").arg(HeadSecond(0)).arg(Camera(0)->RecordPlaySecond())));

        QVERIFY(ClickSeen(speed));
        QVERIFY(WaitFor([&] { return !speed->isChecked(); }));
    }

    // Played past the day's last recording (23:59:30), the camera goes on
    // with the next day's first (08:00:00), and the page goes along: the
    // calendar picks that day, the time line shows it and its play head
    // stands at the second played.
    void nextDayFollowsByItself()
    {
        QPushButton* speed = m_page->Form().pushButton_2;
        const QDate next = m_day.addDays(1);
        QVERIFY(Ready(0));
        QVERIFY(ClickSeen(speed));  // double speed, to get there sooner
        QVERIFY(WaitFor([&] { return speed->isChecked(); }));
        Sim(0).ClearRequests();
        // 20 s into the last file, as a double click there asks (a pixel of
        // the bar is 86 s, too coarse to hit a 60 s file at the day's end).
        Camera(0)->SlotDayOfSecondsPassed(kLastFile + 20, -1);
        const QString nextFirst = "filename=" + next.toString("yyyyMMdd") + "080000";
        QVERIFY(WaitFor([&] { return !Sim(0).Requests().filter(nextFirst).isEmpty(); }));
        QVERIFY(WaitFor([&] {
            return m_page->Calendar()->selectedDate() == next && m_page->PageDate() == next.toString("yyyyMMdd");
        }));
        QVERIFY(WaitFor([&] { return Bar(0) && Bar(0)->Segments().size() == 5 && Camera(0)->RecordPlayReady(); }));
        QString why;
        QVERIFY(WaitFor([&] { return PlayingSource(0) && ShowsItsSecond(0, kFirstFile, &why); }));
        QVERIFY2(WaitFor([&] { return std::abs(HeadSecond(0) - Camera(0)->RecordPlaySecond()) < 2 * 86; }),
                 qPrintable(QString("head at %1, playing %2").arg(HeadSecond(0)).arg(Camera(0)->RecordPlaySecond())));
        SaveShot("replay_page_next_day.png");

        QVERIFY(ClickSeen(speed));
        QVERIFY(WaitFor([&] { return !speed->isChecked(); }));
    }

    // Another day picked while a download runs: the time line shows that
    // day, and a click there plays it at once; the running download gives
    // way to the new one (a stop, then the new recording).
    void switchingDaysWhileADownloadRuns()
    {
        Sim(0).SetRecordPace(1.0);  // the 300 s recording takes 300 s to come
        QDir(UserInfo::instance()->UserCacheDir() + "/RecordPlayVideos").removeRecursively();  // so it downloads
        QVERIFY(Ready(0));
        QVERIFY(PlaySecond(0, kLongFile + 86) > kLongFile);
        QVERIFY(WaitFor([&] { return Sim(0).RecordDownloading(); }));
        const int started = Sim(0).RecordDownloadsStarted();

        const QDate next = m_day.addDays(1);
        QVERIFY(PickDay(next));
        QVERIFY(WaitFor([&] { return m_page->PageDate() == next.toString("yyyyMMdd"); }));
        // The day's index came (every simulated day has the same five recordings).
        QVERIFY(WaitFor([&] {
            const auto index = Camera(0)->GetRecordList();
            return Bar(0) && Bar(0)->Segments().size() == 5 && Camera(0)->RecordPlayReady() && !index.isEmpty() &&
                   index.first()->fileName.startsWith(next.toString("yyyyMMdd"));
        }));
        QVERIFY(Sim(0).RecordDownloading());  // picking a day alone leaves the play as it is

        Sim(0).SetRecordPace(0);
        Sim(0).ClearRequests();
        const int second = PlaySecond(0, kThirdFile + 86);
        QVERIFY(second > kThirdFile);
        QVERIFY(WaitFor([&] { return Sim(0).RecordDownloadsStarted() > started; }));
        const QStringList asked = Sim(0).Requests().filter(QRegularExpression("streamid=(4|17)&"));
        QVERIFY2(asked.size() >= 2 && asked[0].contains("streamid=17&") &&
                     asked[1].contains("filename=" + next.toString("yyyyMMdd") + "123000"),
                 qPrintable(asked.join('\n')));
        QVERIFY2(WaitFor([&] { return std::abs(Camera(0)->RecordPlaySecond() - second) < 3; }),
                 qPrintable(QString("at %1, playing %2; asked:\n%3")
                                .arg(Camera(0)->RecordPlaySecond())
                                .arg(Camera(0)->IsRecordPlaying())
                                .arg(Sim(0).Requests().filter(QRegularExpression("streamid=(4|17)&")).join('\n'))));
        QString why;
        QVERIFY2(WaitFor([&] { return ShowsItsSecond(0, kThirdFile, &why); }), qPrintable(why));
    }

    // Must show 3: unticking a camera, then leaving the page, stop
    // everything; the sources are free again.
    void uncheckingAndLeavingStopEverything()
    {
        QVERIFY(Ready(0));
        QVERIFY(Ready(1));
        QVERIFY(PlaySecond(0, kThirdFile + 86) > 0);
        QVERIFY(PlaySecond(1, kThirdFile + 86) > 0);
        QVERIFY(Playing(0));
        QVERIFY(Playing(1));
        const int stops = Sim(1).Requests().filter("streamid=17").size();
        QVERIFY(Tick(1, false));
        QVERIFY(WaitFor([&] { return Stopped(1); }));
        QVERIFY(WaitFor([&] { return Sim(1).Requests().filter("streamid=17").size() > stops; }));
        QVERIFY(!Bar(1));
        QVERIFY(!Camera(1)->PlaybackSelected());
        QCOMPARE(m_page->Pool().LentCount(), 1);

        QVERIFY(Camera(0)->IsRecordPlaying());
        const int stops0 = Sim(0).Requests().filter("streamid=17").size();
        QVERIFY(ClickSeen(PageButton(0)));  // the live page
        QVERIFY(WaitFor([&] { return !m_page->isVisible(); }));
        QVERIFY(WaitFor([&] { return Stopped(0); }));
        QVERIFY(WaitFor([&] { return Sim(0).Requests().filter("streamid=17").size() > stops0; }));
        QVERIFY(WaitFor([&] { return AllSlotsFree(); }));
        for (int i = 0; i < PlaybackSourcePool::kSlots; ++i) {
            OBSDataAutoRelease s = obs_source_get_settings(m_page->Pool().Source(i));
            QCOMPARE(obs_data_get_int(s, "IsActive"), 0);
        }
        QVERIFY(ShowReplayPage());
    }

    // A camera without recordings, and a day without any.
    void noRecordingsShowTheTip()
    {
        // The tip shows for a while only: recorded as it shows.
        auto tips = std::make_unique<ShownTips>();
        auto tipShown = [&](const char* key) { return tips->Seen(TranslateKey(key)); };
        QVERIFY(Tick(0, true));
        QVERIFY(WaitFor([&] { return Bar(0) && Bar(0)->Segments().size() == 5 && Camera(0)->RecordPlayReady(); }));
        tips = std::make_unique<ShownTips>();
        QVERIFY(Tick(2, true));
        QVERIFY2(WaitFor([&] { return Bar(2) && tipShown("RecordFileListTipsErr"); }),
                 qPrintable(tips->Texts().join(" | ")));
        QTest::qWait(300);
        QCOMPARE(Bar(2)->Segments().size(), 0);
        // Only camera 0's slot has dots.
        QVERIFY(WaitFor([&] { return m_page->Calendar()->HasMark(SlotOf(0), m_day); }));
        QVERIFY(!m_page->Calendar()->HasMark(SlotOf(2), m_day));
        QVERIFY(Tick(2, false));
        QVERIFY(!Bar(2));

        // A day without recordings: camera 0's row stays, empty.
        const QDate empty = m_day.addDays(-5);
        tips = std::make_unique<ShownTips>();
        QVERIFY(PickDay(empty));
        QVERIFY2(WaitFor([&] { return Bar(0) && Bar(0)->Segments().isEmpty() && tipShown("RecordFileListTipsErr"); }),
                 qPrintable(tips->Texts().join(" | ")));
        QVERIFY(PickDay(m_day));
        QVERIFY(WaitFor([&] { return Bar(0) && Bar(0)->Segments().size() == 5; }));
    }

    // A card of thousands of files whose names carry the dates: the calendar
    // asks for the whole list page after page, from page 0, and marks both
    // days, although one page is never answered; the busy day's 3000 files
    // come in six pages and all reach the time line, and a second near the
    // day's end (a file of the last page) plays.
    void aCardOfThousandsOfFiles()
    {
        constexpr int kFiles = 3000, kEvery = 28, kLength = 20;
        const QDate busy = m_day.addDays(-3);
        const QDateTime midnight(busy, QTime(0, 0), Qt::UTC);
        QList<devpeers::SimRecord> records;
        for (int i = 0; i < kFiles; ++i)
            records.append({midnight.addSecs(qint64(i) * kEvery), kLength, 0, 100000});
        records.append({midnight.addDays(1).addSecs(3600), 60, 0, 100000});
        records.append({midnight.addDays(1).addSecs(7200), 60, 0, 100000});
        Sim(2).SetRecords(records);
        Sim(2).SetRecordListing(500, true);
        Sim(2).SetUnansweredText("&PageIndex=2&", true);
        Sim(2).ClearRequests();
        auto pagesAsked = [&] {
            QStringList pages;
            for (const QString& r : Sim(2).Requests().filter("get_record_file.cgi"))
                if (r.contains("PageIndex="))
                    pages << r.section("PageIndex=", 1).section('&', 0, 0);
            return pages;
        };

        QVERIFY(Tick(2, true));
        QVERIFY(WaitFor([&] { return pagesAsked().size() == 7; }));
        QCOMPARE(pagesAsked(), QStringList({"0", "1", "2", "3", "4", "5", "6"}));
        CustomCalendarWidget* calendar = m_page->Calendar();
        QVERIFY(WaitFor(
            [&] { return calendar->HasMark(SlotOf(2), busy) && calendar->HasMark(SlotOf(2), busy.addDays(1)); }));
        QVERIFY(!calendar->HasMark(SlotOf(2), busy.addDays(-1)));
        Sim(2).SetUnansweredText("&PageIndex=2&", false);

        QVERIFY(PickDay(busy));
        QVERIFY(WaitFor([&] { return Bar(2) && Bar(2)->Segments().size() == kFiles && Camera(2)->RecordPlayReady(); }));
        SaveShot("replay_page_thousands_of_files.png");
        Sim(2).ClearRequests();
        const int taken = PlaySecond(2, 83000);
        QVERIFY(taken > 0);
        QVERIFY(Playing(2));
        // The recording downloaded holds (or, for a click between two, follows)
        // the second clicked, and the camera plays inside it.
        QStringList downloads;
        QVERIFY(WaitFor([&] { return !(downloads = Sim(2).Requests().filter("download=1")).isEmpty(); }));
        const QString name = downloads.last().section("filename=", 1).section('&', 0, 0);
        const QDateTime fileStart = QDateTime::fromString(name.left(14), "yyyyMMddHHmmss");
        QVERIFY2(fileStart.isValid() && fileStart.date() == busy, qPrintable(name));
        const int fileSecond = fileStart.time().msecsSinceStartOfDay() / 1000;
        QVERIFY2(fileSecond / kEvery >= 2500 && fileSecond > taken - kLength && fileSecond <= taken + kEvery,
                 qPrintable(QString("%1 for second %2").arg(name).arg(taken)));
        QVERIFY(WaitFor([&] {
            const int at = Camera(2)->RecordPlaySecond();
            return at >= fileSecond && at <= fileSecond + kLength;
        }));

        QVERIFY(Tick(2, false));
        Sim(2).SetRecordListing(0, false);
        Sim(2).SetRecords({});
    }

    // A camera that drops while it plays: the page stays usable and plays
    // again once the camera is back.
    void aCameraDroppingWhilePlayingRecovers()
    {
        QVERIFY(Ready(0));
        QVERIFY(PlaySecond(0, kLongFile + 86) > 0);
        QVERIFY(WaitFor([&] { return Camera(0)->IsRecordPlaying(); }));
        Sim(0).SetOnline(false);
        QVERIFY(WaitFor([&] { return !Camera(0)->IsConnected(); }));
        QVERIFY(Tick(0, false));
        QVERIFY(WaitFor([&] { return !Camera(0)->IsRecordPlaying() && AllSlotsFree(); }));
        Sim(0).SetOnline(true);
        QVERIFY(WaitFor([&] { return Camera(0)->IsConnected(); }));
        QVERIFY(Tick(0, true));
        QVERIFY(WaitFor([&] { return Bar(0) && Bar(0)->Segments().size() == 5 && Camera(0)->RecordPlayReady(); }));
        QVERIFY(PlaySecond(0, kLongFile + 215) > 0);
        QString why;
        QVERIFY(WaitFor([&] { return PlayingSource(0) && ShowsItsSecond(0, kLongFile, &why); }));
    }

    // A camera whose session goes in the middle of a download: its tile
    // says that the play waits for the camera, and once the camera is back
    // the play goes on by itself from the second it had reached. Twice:
    // the camera away for a while (offline, its session ended), then only
    // its session dropped (it is back at once). The half downloads never
    // become a complete file; the one that ends at last is the whole
    // recording.
    void aPlayThatLostItsCameraResumesByItself()
    {
        // Eight times real time: the download stays ahead of the play, and
        // the 300 s recording is still coming when the camera goes.
        Sim(0).SetRecordPace(8.0);
        const QString cacheDir = UserInfo::instance()->UserCacheDir() + "/RecordPlayVideos";
        QDir(cacheDir).removeRecursively();  // so it downloads
        QVERIFY(Ready(0));
        const int second = PlaySecond(0, kLongFile + 86);
        QVERIFY(second > kLongFile);
        QVERIFY(WaitFor([&] { return Sim(0).RecordDownloading(); }));
        QVERIFY(WaitFor([&] { return Camera(0)->RecordPlaySecond() >= second + 2; }));
        const QString recordName = Camera(0)->RecordPlay().CurrentRecordFile();
        const QString complete = cacheDir + "/" + Did(0) + "/" + RecordPlayControl::VideoFileName(recordName, 0);
        QSignalSpy waiting(Camera(0), &PPCSDeviceObj::sigRecordPlayWaiting);
        const auto label = [&](QString* text) {
            const int slot = m_page->Pool().SlotOf(PlayingSource(0));
            if (slot < 0)
                return false;
            OBSSceneItemAutoRelease item = obs_scene_sceneitem_from_source(m_page->Pool().CurrentScene(),
                                                                           m_page->Pool().Label(slot));
            OBSDataAutoRelease settings = obs_source_get_settings(m_page->Pool().Label(slot));
            *text = QString::fromUtf8(obs_data_get_string(settings, "text"));
            return item && obs_sceneitem_visible(item);
        };
        const QString waitText = TranslateKey("RecordPlayWaitCamera");
        QVERIFY(waitText != "RecordPlayWaitCamera");
        QString text;

        // Away for a while.
        Sim(0).SetOnline(false);
        QVERIFY(WaitFor([&] { return !Camera(0)->IsConnected(); }));
        QVERIFY(WaitFor([&] { return label(&text) && text == waitText; }));
        // The play first plays out what had come. The download ran ahead at
        // eight times real time, the longer the slower the play began: on a
        // loaded machine minutes of it. So it is waited for as long as the
        // play moves on; one that stands still without ending fails.
        for (bool moved = true; moved && Camera(0)->IsRecordPlaying();) {
            const int at = Camera(0)->RecordPlaySecond();
            moved = WaitFor([&] { return !Camera(0)->IsRecordPlaying() || Camera(0)->RecordPlaySecond() != at; });
        }
        QVERIFY2(!Camera(0)->IsRecordPlaying(),
                 qPrintable(QString("the play stands at %1 without ending").arg(Camera(0)->RecordPlaySecond())));
        const int lostAt = Camera(0)->RecordPlaySecond();
        QVERIFY(lostAt >= second + 2);
        QCOMPARE(waiting.size(), 1);
        QCOMPARE(waiting[0][0].toBool(), true);
        // The tile stays the camera's, on a still, with the text; the half
        // download is no complete file.
        QVERIFY(PlayingSource(0));
        // Drawn by the graphics thread a moment after the play stopped.
        QVERIFY(WaitFor([&] { return !ShowsPattern(0); }));
        QVERIFY(!QFileInfo::exists(complete));
        QVERIFY(QFileInfo::exists(complete + ".cache"));
        SaveShot("replay_page_waiting_for_camera.png");

        PlaySeconds played(Camera(0));
        Sim(0).SetOnline(true);
        QVERIFY(WaitFor([&] { return Camera(0)->IsRecordPlaying() && waiting.size() == 2; }));
        QCOMPARE(waiting[1][0].toBool(), false);
        QVERIFY(WaitFor([&] { return !label(&text); }));
        // From the second it had reached (within the second it was in), and on.
        QVERIFY(WaitFor([&] { return Camera(0)->RecordPlaySecond() >= lostAt + 2; }));
        QString why;
        QVERIFY2(played.BeganAt(kLongFile, lostAt - 1, &why), qPrintable(why));
        QVERIFY2(WaitFor([&] { return ShowsItsSecond(0, kLongFile, &why); }), qPrintable(why));
        const int x = MarkerX(Picture(0));
        QVERIFY(WaitFor([&] { return MarkerX(Picture(0)) >= 0 && MarkerX(Picture(0)) != x; }));
        SaveShot("replay_page_resumed.png");

        // Only the session dropped: the camera is back at once.
        const int reconnects = Camera(0)->ReconnectCount();
        const int droppedFrom = Camera(0)->RecordPlaySecond();
        PlaySeconds playedAgain(Camera(0));
        Sim(0).DropSessions();
        QVERIFY(WaitFor([&] { return waiting.size() >= 4; }));
        QCOMPARE(waiting[2][0].toBool(), true);
        QCOMPARE(waiting[3][0].toBool(), false);
        QVERIFY(Camera(0)->ReconnectCount() > reconnects || Camera(0)->IsConnected());
        QVERIFY(WaitFor([&] { return Camera(0)->RecordPlaySecond() >= droppedFrom + 4; }));
        {
            // Only seconds from where it was: no replay of the file's start.
            const QList<int> seconds = playedAgain.Seconds();
            QVERIFY(!seconds.isEmpty());
            const int lo = *std::min_element(seconds.begin(), seconds.end());
            QVERIFY2(lo >= droppedFrom - 1 || lo == kLongFile, qPrintable(QString("%1 %2").arg(lo).arg(droppedFrom)));
        }
        QVERIFY(WaitFor([&] { return !label(&text); }));
        QVERIFY2(WaitFor([&] { return ShowsItsSecond(0, kLongFile, &why); }), qPrintable(why));

        // Let the download end: the complete file is the whole recording,
        // frames from second 0 to its last, never going back.
        Sim(0).SetRecordPace(0);
        QVERIFY(WaitFor([&] { return QFileInfo::exists(complete) && !Sim(0).RecordDownloading(); }));
        QFile file(complete);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        qsizetype at = 0;
        std::uint32_t firstTs = ~0u, lastTs = 0;
        while (at + kMediaHeaderSize <= bytes.size()) {
            const MediaFrameHeader h = ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
            QCOMPARE(h.startCode, kMediaStartCode);
            if (firstTs == ~0u)
                firstTs = h.timestamp;
            QVERIFY2(h.timestamp >= lastTs, qPrintable(QString("%1 after %2").arg(h.timestamp).arg(lastTs)));
            lastTs = h.timestamp;
            at += kMediaHeaderSize + qsizetype(h.length);
        }
        QCOMPARE(at, bytes.size());
        QCOMPARE(firstTs, 0u);
        QVERIFY2(lastTs >= 299, qPrintable(QString::number(lastTs)));
    }

    // Fifty fast clicks on play: the button ends where fifty toggles put it,
    // the players follow it, and everything stops cleanly afterwards.
    void fiftyFastPlayClicks()
    {
        QPushButton* play = m_page->Form().pushButton;
        QVERIFY(Ready(0));
        QVERIFY(PlaySecond(0, kLongFile + 86) > 0);
        QVERIFY(Playing(0));
        const bool wasDown = play->isChecked();
        // Every click is waited for: on a busy machine the window takes them
        // well after xdotool has sent them, and the button passes its first
        // state after every second one.
        QSignalSpy toggles(play, &QPushButton::toggled);
        QVERIFY(Xdotool(MoveTo(Centre(play)) + QStringList{"click", "--repeat", "50", "--delay", "15", "1"}));
        // All fifty have reached the window once the input of the ended
        // xdotool is delivered. xdotool may merge two of the fifty into one
        // on a busy display: the button must then match the toggles it took.
        DeliverInput();
        QVERIFY2(toggles.size() >= 40, qPrintable(QString::number(toggles.size())));
        QCOMPARE(play->isChecked(), wasDown != (toggles.size() % 2 == 1));
        const bool before = play->isChecked();
        const qsizetype count = toggles.size();
        QVERIFY(ClickSeen(play));
        QVERIFY(WaitFor([&] { return toggles.size() == count + 1; }));
        QVERIFY(play->isChecked() != before);
        if (play->isChecked()) {
            const int s = Camera(0)->RecordPlaySecond();
            QVERIFY(WaitFor([&] { return Camera(0)->RecordPlaySecond() > s; }));
        }
        QVERIFY(Tick(0, false));
        QVERIFY(WaitFor([&] { return Stopped(0) && AllSlotsFree(); }));
    }

    // Screenshots of the page with the calendar in 1 and 4 tiles.
    void screenshotsInOneAndFourTiles()
    {
        QVERIFY(Ready(0));
        QVERIFY(Ready(1));
        QVERIFY(PlaySecond(0, kLongFile + 130) > 0);
        QVERIFY(PlaySecond(1, kThirdFile + 86) > 0);
        QVERIFY(WaitFor([&] { return MarkerX(Picture(0)) >= 0 && MarkerX(Picture(1)) >= 0; }));
        QVERIFY(ClickSeen(qobject_cast<QWidget*>(m_page->SplitButtons()->buttons()[0])));
        QVERIFY(WaitFor([&] { return m_page->Pool().SplitMode() == 1; }));
        QVERIFY(WaitFor([&] { return ShowsPattern(0); }));
        SaveShot("replay_page_calendar_1split.png");
        QVERIFY(ClickSeen(qobject_cast<QWidget*>(m_page->SplitButtons()->buttons()[1])));
        QVERIFY(WaitFor([&] { return m_page->Pool().SplitMode() == 2; }));
        QVERIFY(WaitFor([&] { return ShowsPattern(0) && ShowsPattern(1); }));
        SaveShot("replay_page_calendar_4split.png");
        QVERIFY(Tick(0, false));
        QVERIFY(Tick(1, false));
        QVERIFY(WaitFor([&] { return Stopped(0) && Stopped(1) && AllSlotsFree(); }));
    }
};

int main(int argc, char** argv)
{
    SignedInPeers::SetCameraEnvironment("1");
    CoreApp app(argc, argv);
    config_set_int(app.GlobalConfig(), kDeviceSection, "AutomaticReconnectionNum", 10);
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "zh-CN");
    if (!translator)
        return 1;
    ReplayPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_replay_page.moc"
