// The playback page's parts under real libobs with our camera and text
// sources (Xvfb, Mesa): the pool of 16 sources (lending, giving back, the
// still picture a release names), where a source lands in its cell, the
// status labels per scene, the preview's layout, and on the page itself the
// calendar's dots (pixels of the grabbed widget), the "Saved" note's text,
// the record-type boxes and the projectors (one per monitor).
#include "playback/page/CustomCalendarWidget.h"
#include "playback/page/PlaybackSourcePool.h"
#include "playback/page/VideoPlayPreview.h"
#include "playback/page/VideoRecordedReplayPage.h"
#include "playback/timeline/TimeViewContainer.h"

#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"

#include <obs.hpp>

#include <graphics/matrix4.h>

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QTest>

#include <array>
#include <cmath>
#include <cstring>

using namespace testsupport;

namespace {

// The text is copied into a QString, so a result taken before a Take or Release keeps the old name
// after the source is renamed.
QString Name(obs_source_t* source)
{
    return QString::fromUtf8(obs_source_get_name(source));
}

// obs_source_get_settings hands out a counted reference, which the auto-release wrapper drops on
// return. A key that is not set reads as an empty string, so callers cannot tell it from a key set
// to empty.
QString Setting(obs_source_t* source, const char* key)
{
    OBSDataAutoRelease s = obs_source_get_settings(source);
    return QString::fromUtf8(obs_data_get_string(s, key));
}

// An unset key reads as 0, so comparing a flag with 0 also passes when the flag was never written.
int IntSetting(obs_source_t* source, const char* key)
{
    OBSDataAutoRelease s = obs_source_get_settings(source);
    return int(obs_data_get_int(s, key));
}

// This writes straight into the source's live settings without obs_source_update, so nothing is
// repositioned by it. Tests call Place afterwards to have the pool work with the new size.
void SetSize(obs_source_t* source, int width, int height)
{
    OBSDataAutoRelease s = obs_source_get_settings(source);
    obs_data_set_int(s, "width", width);
    obs_data_set_int(s, "height", height);
}

// A projector window stand-in: a top-level widget that knows its monitor.
class FakeProjector : public QWidget {
public:
    // Both numbers are fixed at creation; the second projector callback reads the monitor back
    // from here, which is how the page can tell two windows on one monitor apart.
    FakeProjector(int monitor, int type) : monitor(monitor), type(type) {}
    const int monitor;
    const int type;
};

}  // namespace

// All tests share one libobs session and one pool, built once in initTestCase. Before each test,
// init frees lent slots and returns to the 4-tile split, but sizes written into a source's
// settings persist, so a test that changes them must put 800x450 back.
class ReplayPagePartsTest : public QObject {
    Q_OBJECT

    ObsFixture m_obs;
    // Declared after m_obs, so it is destroyed before it; cleanupTestCase also resets it
    // explicitly while libobs is still running.
    std::unique_ptr<PlaybackSourcePool> m_pool;

    // A slot counts as free purely by its name's prefix, so the loop leaves those alone and
    // releases the rest without naming a still.
    void ReleaseAll()
    {
        for (int i = 0; i < PlaybackSourcePool::kSlots; ++i)
            if (!Name(m_pool->Source(i)).startsWith(PlaybackSourcePool::kFreePrefix))
                m_pool->Release(m_pool->Source(i), QString());
    }

private slots:
    // The order matters: program data must be in place before libobs starts, and both modules must
    // be loaded before the pool is built from their source types. The 1600x900 canvas is the base
    // of every cell position and scale expected below. If a check fails here, Qt Test runs none of
    // the tests.
    void initTestCase()
    {
        QVERIFY(CopyProgramData(BinDir()));
        QString why;
        QVERIFY2(m_obs.Start(1600, 900, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        QVERIFY(m_obs.LoadModule(OBS_TEXT_MODULE, QString()));
        m_pool = std::make_unique<PlaybackSourcePool>();
        m_pool->Build(1.0f);
    }

    // The pool has to let go of its sources and scenes before libobs stops. Deleting the UserInfo
    // instance is a no-op when none was created.
    void cleanupTestCase()
    {
        m_pool.reset();
        delete UserInfo::instanceIfAny();
        m_obs.Stop();
    }

    // Qt Test calls this before every test function and also before each data row, so a row never
    // inherits lent slots or a split mode from the one before.
    void init()
    {
        ReleaseAll();
        m_pool->SetSplitMode(2);
    }

    void poolBuildsSixteenSlotsAndFourScenes()
    {
        for (int i = 0; i < PlaybackSourcePool::kSlots; ++i) {
            QCOMPARE(Name(m_pool->Source(i)), QString("default_rppcs.%1").arg(i));
            QCOMPARE(Setting(m_pool->Source(i), "initName"), QString("default_rppcs.%1").arg(i));
            QCOMPARE(Setting(m_pool->Source(i), "currentFrame"), QString("./data/libobs/emptySource800x450.png"));
            // The plug-in read the still at creation: the empty picture's size.
            QCOMPARE(IntSetting(m_pool->Source(i), "width"), 800);
        }
        // The split mode is a code, not a tile count: 1, 2, 5 and 8 stand for 1, 4, 9 and 16
        // tiles.
        const std::pair<int, const char*> scenes[] = {
            {1, "Split1.RScene"}, {2, "Split4.RScene"}, {5, "Split9.RScene"}, {8, "Split16.RScene"}};
        for (const auto& [mode, name] : scenes) {
            // The lookup by name returns a reference that must be released, whereas
            // obs_scene_get_source below only lends its pointer.
            OBSSourceAutoRelease byName = obs_get_source_by_name(name);
            QVERIFY2(byName, name);
            QCOMPARE(obs_scene_get_source(m_pool->Scene(mode)), byName.Get());
            int items = 0, locked = 0, hiddenLabels = 0;
            std::array<int*, 3> counters{&items, &locked, &hiddenLabels};
            // libobs takes a plain C callback, so the lambda cannot capture and the counters
            // travel through the void pointer as an array: all items, locked items, hidden text
            // items. Returning true keeps the enumeration going.
            obs_scene_enum_items(
                m_pool->Scene(mode),
                [](obs_scene_t*, obs_sceneitem_t* item, void* p) {
                    auto* counts = static_cast<std::array<int*, 3>*>(p);
                    ++*(*counts)[0];
                    if (obs_sceneitem_locked(item))
                        ++*(*counts)[1];
                    if (std::strcmp(obs_source_get_id(obs_sceneitem_get_source(item)), "text_gdiplus") == 0 &&
                        !obs_sceneitem_visible(item))
                        ++*(*counts)[2];
                    return true;
                },
                &counters);
            // Each tile contributes two scene items, one of them a label that starts hidden. Mode
            // 2 therefore has 4 tiles, 8 items, 4 locked and 4 hidden labels.
            const int tiles = PlaybackSourcePool::TileCount(mode);
            QCOMPARE(items, 2 * tiles);
            QCOMPARE(locked, tiles);
            QCOMPARE(hiddenLabels, tiles);
        }
        QCOMPARE(m_pool->CurrentScene(), m_pool->Scene(2));
    }

    // Fills the pool in order, overfills it, then frees single slots to see which one comes back.
    void takeLendsTheLowestFreeSlotAndReleaseGivesItBack()
    {
        for (int i = 0; i < PlaybackSourcePool::kSlots; ++i) {
            obs_source_t* s = m_pool->Take(QString("cam_record_%1").arg(i));
            QCOMPARE(s, m_pool->Source(i));
            QCOMPARE(Name(s), QString("cam_record_%1").arg(i));
            QCOMPARE(IntSetting(s, "IsActive"), 1);
        }
        // With all 16 slots lent, a further Take yields null instead of reusing a lent slot.
        QCOMPARE(m_pool->Take("one_too_many"), nullptr);
        m_pool->Release(m_pool->Source(5), QString());
        QCOMPARE(Name(m_pool->Source(5)), QString("default_rppcs.5"));
        QCOMPARE(IntSetting(m_pool->Source(5), "IsActive"), 0);
        // Slot 5 is the only free one at this point, so it must be the one lent again.
        QCOMPARE(m_pool->Take("again"), m_pool->Source(5));

        // A release naming a still shows it; a key the settings lack leaves
        // currentFrame empty.
        m_pool->Release(m_pool->Source(3), "disconnectFrame");
        QCOMPARE(Setting(m_pool->Source(3), "currentFrame"), QString("./data/libobs/disconnectFrame.png"));
        m_pool->Release(m_pool->Source(4), "noSuchKey");
        // QString compares a null and an empty string as equal, so this accepts the empty text
        // that Setting returns.
        QCOMPARE(Setting(m_pool->Source(4), "currentFrame"), QString());

        // A name that itself starts with the free prefix still counts as free.
        ReleaseAll();
        QCOMPARE(m_pool->Take("default_rppcs.x"), m_pool->Source(0));
        // Slot 0 was just lent under a name with the free prefix, so the pool still sees it as
        // free and hands out the same source again.
        QCOMPARE(m_pool->Take("next"), m_pool->Source(0));
    }

    // The expected scale is the smaller of cell width / picture width and cell height / picture
    // height. For 640x480 in an 800x450 cell that is min(1.25, 0.9375) = 0.9375, drawn 600 wide
    // with 200 left over. Slots run row by row: slot 7 of nine is column 1, row 2, hence x 533.3
    // and y 600. Slot 15 of sixteen has a 400x225 cell at 1200,675, and a 400x900 picture gets
    // min(1, 0.25) = 0.25.
    void sourcesFitTheirCellAtItsTopLeftCorner_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("pos");
        QTest::newRow("1080p fills a quarter") << 2 << 0 << 1920 << 1080 << 800.0 / 1920 << QPointF(0, 0);
        QTest::newRow("4:3 leaves a band on the right") << 2 << 1 << 640 << 480 << 0.9375 << QPointF(800, 0);
        QTest::newRow("slot 7 of nine") << 5 << 7 << 1920 << 1080 << 1600.0 / 3 / 1920 << QPointF(1600.0 / 3, 600);
        QTest::newRow("tall picture fills the width") << 8 << 15 << 400 << 900 << 0.25 << QPointF(1200, 675);
        QTest::newRow("single tile") << 1 << 0 << 800 << 450 << 2.0 << QPointF(0, 0);
    }

    // Place acts on the scene of the current split, so the mode is set first and the item is then
    // looked up in that same scene.
    void sourcesFitTheirCellAtItsTopLeftCorner()
    {
        QFETCH(int, mode);
        QFETCH(int, slot);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, scale);
        QFETCH(QPointF, pos);
        m_pool->SetSplitMode(mode);
        obs_source_t* source = m_pool->Source(slot);
        SetSize(source, width, height);
        m_pool->Place(source);
        // The lookup returns a counted reference to the scene item, or null if the source is not
        // in the scene; the wrapper releases it.
        OBSSceneItemAutoRelease item = obs_scene_sceneitem_from_source(m_pool->CurrentScene(), source);
        QVERIFY(item);
        vec2 s, p;
        obs_sceneitem_get_scale(item, &s);
        obs_sceneitem_get_pos(item, &p);
        // libobs stores scale and position as floats, so both are compared with a tolerance
        // against the double values of the row.
        QVERIFY2(std::abs(s.x - scale) < 1e-4 && std::abs(s.y - scale) < 1e-4, qPrintable(QString::number(s.x)));
        QVERIFY2(std::abs(p.x - pos.x()) < 0.01 && std::abs(p.y - pos.y()) < 0.01,
                 qPrintable(QString("%1,%2").arg(p.x).arg(p.y)));
        // init does not restore sizes, so the picture goes back to 800x450 here and is placed
        // again, or later tests would start from this row's size.
        SetSize(source, 800, 450);
        m_pool->Place(source);
    }

    void aSlotOutsideTheSplitIsNotPlacedAndBadSizesAreLeftAlone()
    {
        m_pool->SetSplitMode(2);
        // The 4-tile scene holds slots 0 to 3 only, so slot 7 has no item in it.
        OBSSceneItemAutoRelease none = obs_scene_sceneitem_from_source(m_pool->CurrentScene(), m_pool->Source(7));
        QVERIFY(!none);
        // An empty rectangle is the answer both for a tile index past the end (mode 2 has tiles 0
        // to 3) and for a mode that does not exist, such as 3.
        QVERIFY(PlaybackSourcePool::CellRect(2, 4).isEmpty());
        QVERIFY(PlaybackSourcePool::CellRect(3, 0).isEmpty());
        obs_source_t* source = m_pool->Source(2);
        OBSSceneItemAutoRelease item = obs_scene_sceneitem_from_source(m_pool->CurrentScene(), source);
        vec2 before;
        obs_sceneitem_get_scale(item, &before);
        // A width of 0 would make the scale a division by zero; Place must leave the item's
        // previous scale as it was.
        SetSize(source, 0, 480);
        m_pool->Place(source);
        vec2 after;
        obs_sceneitem_get_scale(item, &after);
        QCOMPARE(after.x, before.x);
        SetSize(source, 800, 450);
        // An unknown mode is refused with false and the split in force stays.
        QVERIFY(!m_pool->SetSplitMode(3));
        QCOMPARE(m_pool->SplitMode(), 2);
    }

    // Label visibility belongs to the scene item, not to the text source, so one label can be
    // shown in one scene and hidden in another. The test checks this across the 16-tile and 4-tile
    // scenes.
    void labelsShowOnLentTilesOfTheCurrentSplitOnly()
    {
        obs_source_t* lent = m_pool->Take("cam_record_0");
        QVERIFY(lent);
        m_pool->SetSplitMode(8);
        m_pool->SetStatusLabel("Pause", nullptr, true);
        // The text source measures its text on libobs's next tick; once it
        // has, the label is placed by its own height.
        QVERIFY(WaitFor([&] { return obs_source_get_height(m_pool->Label(0)) > 0; }));
        // The first call came before the text had a height, so the same call is repeated to
        // position the label with the measured one.
        m_pool->SetStatusLabel("Pause", nullptr, true);
        auto labelItem = [&](int mode, int slot) {
            // Each call returns an owning wrapper; used as a temporary, it lives to the end of the
            // full expression, long enough for the libobs call it is passed to.
            return OBSSceneItemAutoRelease(obs_scene_sceneitem_from_source(m_pool->Scene(mode), m_pool->Label(slot)));
        };
        QVERIFY(obs_sceneitem_visible(labelItem(8, 0)));
        QVERIFY(!obs_sceneitem_visible(labelItem(8, 1)));  // not lent
        QVERIFY(!obs_sceneitem_visible(labelItem(2, 0)));  // the 4-tile scene's item keeps its own state
        QCOMPARE(Setting(m_pool->Label(0), "text"), QString("Pause"));
        // The label sits on the tile's bottom-left corner (libobs works the
        // items' boxes out on its next tick; the label is set again until it has).
        OBSSceneItemAutoRelease tile = obs_scene_sceneitem_from_source(m_pool->Scene(8), lent);
        // In a box transform, y.y is the height of an unrotated item's box. Label top plus label
        // height must equal tile top plus tile height: in a tile 225 high at y 0, a label 40 high
        // stands at y 185. The check for a height above 0 rejects a box that has not been worked
        // out yet.
        auto onCorner = [&] {
            m_pool->SetStatusLabel("Pause", nullptr, true);
            vec2 tilePos, labelPos;
            obs_sceneitem_get_pos(tile, &tilePos);
            obs_sceneitem_get_pos(labelItem(8, 0), &labelPos);
            matrix4 tileBox, labelBox;
            obs_sceneitem_get_box_transform(tile, &tileBox);
            obs_sceneitem_get_box_transform(labelItem(8, 0), &labelBox);
            return labelPos.x == tilePos.x && labelBox.y.y > 0 &&
                   std::abs(labelPos.y + labelBox.y.y - (tilePos.y + tileBox.y.y)) < 0.5f;
        };
        QVERIFY(WaitFor(onCorner));
        // Giving the slot back empties and hides its label.
        m_pool->Release(lent, QString());
        QVERIFY(!obs_sceneitem_visible(labelItem(8, 0)));
        QCOMPARE(Setting(m_pool->Label(0), "text"), QString());
    }

    // The expected numbers leave one pixel free on each side. For 1202x602 that gives 1200x600,
    // and min(1200/1600, 600/900) = 0.6667. The drawn width 1066.67 is cut to 1066, and the rest
    // is split evenly: (1202 - 1066) / 2 = 68. In the second row the width decides: 1000/1600 =
    // 0.625, and 562.5 is cut to 562.
    void previewLayoutFitsTheCanvas_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("drawn");
        QTest::addColumn<QPoint>("offset");
        QTest::newRow("wide") << QSize(1202, 602) << 600.0 / 900 << QSize(1066, 600) << QPoint(68, 1);
        QTest::newRow("tall") << QSize(1002, 565) << 0.625 << QSize(1000, 562) << QPoint(1, 1);
    }

    void previewLayoutFitsTheCanvas()
    {
        QFETCH(QSize, pixels);
        QFETCH(double, scale);
        QFETCH(QSize, drawn);
        QFETCH(QPoint, offset);
        const PreviewLayout l = ComputePreviewLayout(pixels.width(), pixels.height(), 1600, 900);
        // Only the scale is compared with a tolerance; drawn size and offset are whole pixels and
        // must match exactly.
        QVERIFY(std::abs(l.viewScale - scale) < 1e-5);
        QCOMPARE(QSize(l.drawnWidth, l.drawnHeight), drawn);
        QCOMPARE(QPoint(l.offsetX, l.offsetY), offset);
    }

    // Marks slots 0 and 2 of one day and leaves 1 and 3 empty, then reads pixels at all four
    // places. A dot must keep its own place even when a slot before it has no mark.
    void calendarDotsStandInTheirSlotsPlaces()
    {
        CustomCalendarWidget calendar;
        calendar.resize(300, 260);
        const QDate day = calendar.selectedDate();
        calendar.AddMark(0, day);
        calendar.AddMark(2, day);
        // Moving three days towards the middle keeps the selection in the same month: day 16 goes
        // to 13, day 15 to 18. The marked day therefore stays on the page shown.
        calendar.setSelectedDate(day.addDays(day.day() > 15 ? -3 : 3));  // the marked cell is not the selection
        calendar.show();
        // The cell rectangles and the grabbed picture are only meaningful once the window is laid
        // out and exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&calendar, int(testsupport::kPatience.count())));
        // This is the object name Qt gives the table view inside QCalendarWidget.
        auto* view = calendar.findChild<QAbstractItemView*>("qt_calendar_calendarview");
        QVERIFY(view);
        // Find the marked day's cell by its text and the month.
        QRect cell;
        // Row 0 holds the weekday names, so the search starts at row 1. The outer condition ends
        // it once a cell is found, since the break leaves only the inner loop.
        for (int r = 1; r < view->model()->rowCount() && cell.isNull(); ++r)
            for (int c = 0; c < view->model()->columnCount(); ++c) {
                const QModelIndex index = view->model()->index(r, c);
                const int text = index.data().toInt();
                // The grid also shows days of the neighbouring months, so the number alone is
                // ambiguous. Rows 1 and 2 reject 20 and above, the previous month's tail; rows
                // from 4 on reject 10 and below, the next month's head. A 30 in row 1 is thus
                // passed over for the one further down.
                if (text == day.day() && (r > 2 || text < 20) && (r < 4 || text > 10)) {
                    cell = view->visualRect(index);
                    break;
                }
            }
        QVERIFY(!cell.isNull());
        // visualRect gives viewport coordinates, so the viewport is grabbed, not the whole
        // calendar, and dot centres can be used as pixel positions.
        const QImage shot = view->viewport()->grab().toImage();
        // Each colour channel may differ by less than 40, which leaves room for blending at the
        // dot's edge.
        auto near = [&](QPoint p, QRgb want) {
            const QColor c = shot.pixelColor(p);
            return std::abs(c.red() - qRed(want)) < 40 && std::abs(c.green() - qGreen(want)) < 40 &&
                   std::abs(c.blue() - qBlue(want)) < 40;
        };
        QVERIFY(near(CustomCalendarWidget::DotCentre(cell, 0), qRgb(77, 206, 233)));
        QVERIFY(near(CustomCalendarWidget::DotCentre(cell, 2), qRgb(55, 255, 0)));
        // Slots 1 and 3 were not marked, so their colours must be absent from their places.
        QVERIFY(!near(CustomCalendarWidget::DotCentre(cell, 1), qRgb(255, 0, 0)));
        QVERIFY(!near(CustomCalendarWidget::DotCentre(cell, 3), qRgb(215, 115, 0)));
        SaveArtefact(calendar.grab().toImage(), "replay_calendar_dots.png");
    }

    // Runs as one sequence on a single page, so later checks build on the state left by earlier
    // ones: record-type boxes, split buttons, projectors, and finally the note's text.
    void pageFormProjectorsAndNotes()
    {
        VideoRecordedReplayPage page;
        page.setObjectName("replayPage");
        Ui::VideoRecordedReplayPage& ui = page.Form();
        for (QCheckBox* box : {ui.checkBox_timing, ui.checkBox_Alarm, ui.checkBox_HumanoidDetection,
                               ui.checkBox_motionDetection, ui.checkBox_other})
            QVERIFY(box->isChecked());
        // The widgets are looked up by object name, so renaming one in the form makes this fail
        // with the missing name as the message.
        for (const char* name :
             {"widget", "widget_2", "widget_4", "widget_5", "widget_6", "widget_8", "treeWidget", "lineEdit",
              "pushButton", "pushButton_2", "pushButton_3", "pushButton_4", "pushButton_6", "customCalendarWidget"})
            QVERIFY2(page.findChild<QWidget*>(name), name);
        QVERIFY(ui.pushButton->isCheckable() && ui.pushButton_2->isCheckable() && !ui.pushButton_3->isCheckable());
        // The filter holds record type numbers. Clearing the alarm box removes 1 and checking it
        // again restores it; clearing the motion box changes nothing, either at once or when 1
        // comes back.
        QCOMPARE(page.TimeLine()->recordTypeFilter, QSet<int>({0, 1, 2, 9}));
        ui.checkBox_Alarm->setChecked(false);
        QCOMPARE(page.TimeLine()->recordTypeFilter, QSet<int>({0, 2, 9}));
        ui.checkBox_motionDetection->setChecked(false);
        QCOMPARE(page.TimeLine()->recordTypeFilter, QSet<int>({0, 2, 9}));
        ui.checkBox_Alarm->setChecked(true);
        QCOMPARE(page.TimeLine()->recordTypeFilter, QSet<int>({0, 1, 2, 9}));

        // The split buttons: none checked until the first show, then 4 tiles.
        for (QAbstractButton* b : page.SplitButtons()->buttons())
            QVERIFY(!b->isChecked());
        // The second call checks that initialising twice does no harm. The button's checked state
        // may arrive later through the event loop, hence the wait.
        page.InitOnFirstShow();
        page.InitOnFirstShow();
        QVERIFY(WaitFor([&] { return page.SplitButtons()->buttons()[1]->isChecked(); }));
        QCOMPARE(page.Pool().SplitMode(), 2);
        // Button order follows the split modes, so index 1 is mode 2 and index 2 is mode 5; a
        // click must switch both the mode and the current scene.
        page.SplitButtons()->buttons()[2]->click();
        QCOMPARE(page.Pool().SplitMode(), 5);
        QCOMPARE(page.Pool().CurrentScene(), page.Pool().Scene(5));

        // Projectors: one per monitor; a second on monitor 0 replaces the first.
        VideoRecordedReplayPage::SetProjectorFactory(
            {[](obs_source_t*, int monitor, int type, ProjectorContrl*) -> QObject* {
                 return new FakeProjector(monitor, type);
             },
             [](QObject* p) { return static_cast<FakeProjector*>(p)->monitor; }});
        // QPointer turns null when its object is destroyed, which lets the test see the replaced
        // projector go without touching freed memory.
        QPointer<QObject> first = page.OpenProjector(obs_scene_get_source(page.Pool().CurrentScene()), 0, 1);
        QPointer<QObject> second = page.OpenProjector(page.Pool().Source(0), 0, 0);
        QPointer<QObject> windowed = page.OpenProjector(page.Pool().Source(1), -1, 0);
        // Three were opened, but the second took the place of the first on monitor 0. The one with
        // monitor -1 counts separately, leaving two.
        QCOMPARE(page.Projectors().size(), 2);
        // Deferred deletions normally wait for the event loop, which this test is not running
        // here, so they are delivered by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
        // The pointer is null by now, so this also covers a call with null.
        page.removeProjector(first.data());  // not in the list: nothing
        page.removeProjector(second);
        QCOMPARE(page.Projectors(), QList<QObject*>({windowed.data()}));
        // The factory is static and would outlive this page, so the fake one is taken out again.
        VideoRecordedReplayPage::SetProjectorFactory({});

        // The "Saved" note: a folder given as ./ names the file, an absolute one the folder.
        const QString folder = QString::fromStdString(cfg::ReplaySnapshot());
        // For an absolute path the file name plays no part: the note is the translated word
        // followed directly by the configured snapshot folder. For a path starting with ./ it is
        // the word, a colon and the file's path resolved against the current directory.
        QCOMPARE(VideoRecordedReplayPage::SavedNoteText("/tmp/shots/a.png"), TranslateKey("Saved") + folder);
        QCOMPARE(VideoRecordedReplayPage::SavedNoteText("./shots/a.png"),
                 TranslateKey("Saved") + ":" + QDir::current().absoluteFilePath("shots/a.png"));
    }
};

// QApplication must exist before any widget is created. The exit code is the one from qExec, which
// is 0 only when no test failed.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ReplayPagePartsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_replay_page_parts.moc"
