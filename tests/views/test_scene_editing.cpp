// The preview's scene-item editing engine on a private libobs scene of
// colour sources (real libobs scene items, no camera): click selection with
// select-below and Ctrl, the rubber band (an edge crossing is enough; the
// Alt, Ctrl and Shift rules at the release, with the kept selection),
// handle picking, moving with canvas and source snapping from the
// configuration, resizing with and without the aspect, cropping that keeps
// two source pixels, rotation snapping, items of zero size and a crop that
// leaves nothing. The preview sees the scene through a small host standing
// in for the main window: canvas at the widget's origin, one display pixel
// per scene unit.
#include "views/OBSBasicPreview.h"

#include "app/GlobalConfig.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"

#include <util/config-file.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <cmath>
#include <memory>

using testsupport::ObsFixture;

namespace {

constexpr uint32_t kCanvasW = 1920;
constexpr uint32_t kCanvasH = 1080;

class SceneHost : public PreviewHost {
public:
    OBSSceneAutoRelease scene = obs_scene_create_private("editing");
    obs_scene_t* currentScene() const override { return scene; }
    int previewX() const override { return 0; }
    int previewY() const override { return 0; }
    float previewScale() const override { return 1.0f; }
    float getDevicePixelRatio() const override { return 1.0f; }
    int previewCX() const override { return int(kCanvasW); }
    int previewCY() const override { return int(kCanvasH); }
    gs_vertbuffer_t* box() const override { return nullptr; }
    void dropDeviceOnItem(const QString&, OBSSceneItem) override {}
    obs_scene_t* baseScene() const override { return scene; }
    void SlotUpdateSelectedItemsGridLines() override {}
};

vec2 V(float x, float y)
{
    vec2 v;
    vec2_set(&v, x, y);
    return v;
}

vec2 Pos(obs_sceneitem_t* item)
{
    vec2 p;
    obs_sceneitem_get_pos(item, &p);
    return p;
}

vec2 Scale(obs_sceneitem_t* item)
{
    vec2 s;
    obs_sceneitem_get_scale(item, &s);
    return s;
}

}  // namespace

class SceneEditingTest : public QObject {
    Q_OBJECT
    ObsFixture m_obs;
    config_t* m_config = nullptr;
    std::unique_ptr<SceneHost> m_host;
    std::unique_ptr<OBSBasicPreview> m_preview;
    std::vector<OBSSceneItem> m_items;

    // A colour source item of w x h at (x, y), unlocked, top-left aligned.
    obs_sceneitem_t* Add(float x, float y, int w, int h)
    {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, "width", w);
        obs_data_set_int(settings, "height", h);
        OBSSourceAutoRelease source = obs_source_create_private("color_source_v3", nullptr, settings);
        obs_sceneitem_t* item = obs_scene_add(m_host->scene, source);
        const vec2 at = V(x, y);
        obs_sceneitem_set_pos(item, &at);
        m_items.emplace_back(item);
        return item;
    }
    bool Selected(int i) const { return obs_sceneitem_selected(m_items[size_t(i)]); }

    // The application's keyboard state, as the engine reads it.
    void Hold(Qt::KeyboardModifiers mods)
    {
        // A key press carrying mods (its modifier keys pressed first).
        QTest::keyPress(m_preview.get(), Qt::Key_F35, mods);
        QCOMPARE(QGuiApplication::keyboardModifiers(), mods);
    }
    void SetSnapping(bool enabled, bool screen, bool center, bool source, double distance, bool present = true)
    {
        config_remove_value(m_config, "BasicWindow", "SnappingEnabled");
        config_remove_value(m_config, "BasicWindow", "ScreenSnapping");
        config_remove_value(m_config, "BasicWindow", "CenterSnapping");
        config_remove_value(m_config, "BasicWindow", "SourceSnapping");
        config_remove_value(m_config, "BasicWindow", "SnapDistance");
        if (!present)
            return;
        config_set_bool(m_config, "BasicWindow", "SnappingEnabled", enabled);
        config_set_bool(m_config, "BasicWindow", "ScreenSnapping", screen);
        config_set_bool(m_config, "BasicWindow", "CenterSnapping", center);
        config_set_bool(m_config, "BasicWindow", "SourceSnapping", source);
        config_set_double(m_config, "BasicWindow", "SnapDistance", distance);
    }
    // Picks the handle under a canvas point of the selected items, as a
    // press there does.
    PreviewHandle Pick(float x, float y)
    {
        m_preview->PickHandle(V(x, y), false);
        return m_preview->activeHandle;
    }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(kCanvasW, kCanvasH, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        QVERIFY(config_open(&m_config, qPrintable(QDir::current().filePath("global.ini")), CONFIG_OPEN_ALWAYS) ==
                CONFIG_SUCCESS);
        cfg::SetForTesting(m_config);
        m_host = std::make_unique<SceneHost>();
        m_preview = std::make_unique<OBSBasicPreview>();
        m_preview->SetHost(m_host.get());
        m_preview->resize(640, 360);
    }

    void cleanupTestCase()
    {
        m_preview.reset();
        m_items.clear();
        m_host.reset();
        cfg::SetForTesting(nullptr);
        config_close(m_config);
        m_obs.Stop();
    }

    void init()
    {
        Hold(Qt::NoModifier);
        SetSnapping(false, false, false, false, 0, false);
        m_preview->activeHandle = kHandleNone;
        m_preview->handleItem = nullptr;
    }

    void cleanup()
    {
        for (obs_sceneitem_t* item : m_items)
            obs_sceneitem_remove(item);
        m_items.clear();
    }

    // Two overlapping unlocked items and a locked one: a click selects the
    // top one, a click again the one below, again the top one; Ctrl toggles
    // the topmost; a click on the locked item deselects all and selects
    // nothing, a Ctrl-click there changes nothing; a click on empty canvas
    // deselects all.
    void clickSelection()
    {
        Add(100, 100, 200, 100);                                  // 0, below
        Add(150, 120, 200, 100);                                  // 1, above
        obs_sceneitem_set_locked(Add(600, 100, 100, 100), true);  // 2, a locked tile
        const vec2 overlap = V(200, 150);

        m_preview->HandleClick(overlap);
        QVERIFY(!Selected(0) && Selected(1));
        QVERIFY(m_preview->IsSelectedAt(overlap));
        m_preview->HandleClick(overlap);
        QVERIFY(Selected(0) && !Selected(1));
        m_preview->HandleClick(overlap);
        QVERIFY(!Selected(0) && Selected(1));

        Hold(Qt::ControlModifier);
        m_preview->HandleClick(overlap);  // the topmost toggles off
        QVERIFY(!Selected(0) && !Selected(1));
        m_preview->HandleClick(V(120, 110));  // only item 0 there: toggles on
        m_preview->HandleClick(overlap);      // the topmost toggles on
        QVERIFY(Selected(0) && Selected(1));
        m_preview->HandleClick(V(650, 150));  // Ctrl on the locked item
        QVERIFY(Selected(0) && Selected(1) && !Selected(2));

        Hold(Qt::NoModifier);
        m_preview->HandleClick(V(650, 150));
        QVERIFY(!Selected(0) && !Selected(1) && !Selected(2));
        QVERIFY(!m_preview->IsSelectedAt(V(650, 150)));
        m_preview->HandleClick(overlap);
        m_preview->HandleClick(V(1000, 800));
        QVERIFY(!Selected(0) && !Selected(1));
    }

    // Which items a band from start to pos catches: an edge crossing alone
    // is enough; locked and hidden items are never caught.
    void rubberBandCatches_data()
    {
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<QList<int>>("caught");
        // Items: 0 at 100,100 200x100; 1 at 500,100 200x100; 2 locked at
        // 100,400; 3 hidden at 500,400.
        QTest::newRow("strip across item 0's sides only") << QPointF(50, 110) << QPointF(350, 120) << QList<int>{0};
        QTest::newRow("strip across both") << QPointF(50, 110) << QPointF(750, 120) << QList<int>{0, 1};
        QTest::newRow("a corner inside") << QPointF(280, 180) << QPointF(400, 300) << QList<int>{0};
        QTest::newRow("ends inside, no corner") << QPointF(200, 50) << QPointF(210, 150) << QList<int>{0};
        QTest::newRow("beside everything") << QPointF(320, 50) << QPointF(480, 380) << QList<int>{};
        QTest::newRow("across locked and hidden") << QPointF(50, 410) << QPointF(750, 420) << QList<int>{};
    }
    void rubberBandCatches()
    {
        QFETCH(QPointF, start);
        QFETCH(QPointF, pos);
        QFETCH(QList<int>, caught);
        Add(100, 100, 200, 100);
        Add(500, 100, 200, 100);
        obs_sceneitem_set_locked(Add(100, 400, 200, 100), true);
        obs_sceneitem_set_visible(Add(500, 400, 200, 100), false);
        m_preview->CollectItemsInBox(V(float(start.x()), float(start.y())), V(float(pos.x()), float(pos.y())));
        std::vector<obs_sceneitem_t*> want;
        for (int i : caught)
            want.push_back(m_items[size_t(i)]);
        std::lock_guard<std::mutex> lock(m_preview->itemsMutex);
        QCOMPARE(m_preview->hoverItems, want);
    }

    // A band dragged with the mouse over the preview and released: the
    // caught items are selected; with Shift added to what was selected at
    // the press, with Ctrl toggled, with Alt taken out of the selection.
    // An item removed from the scene while the band holds it is left alone.
    void rubberBandRelease_data()
    {
        QTest::addColumn<int>("mods");
        QTest::addColumn<QList<bool>>("want");  // items 0, 1, 2 after the release
        // Before: item 2 selected (far away) and item 1 selected.
        QTest::newRow("plain") << int(Qt::NoModifier) << QList<bool>{true, true, false};
        QTest::newRow("shift keeps") << int(Qt::ShiftModifier) << QList<bool>{true, true, true};
        QTest::newRow("ctrl toggles") << int(Qt::ControlModifier) << QList<bool>{true, false, true};
        QTest::newRow("alt removes") << int(Qt::AltModifier) << QList<bool>{false, false, true};
    }
    void rubberBandRelease()
    {
        QFETCH(int, mods);
        QFETCH(QList<bool>, want);
        Add(100, 100, 100, 100);
        Add(250, 100, 100, 100);
        Add(900, 600, 100, 100);
        obs_sceneitem_t* goes = Add(400, 100, 100, 100);
        obs_sceneitem_select(m_items[1], true);
        obs_sceneitem_select(m_items[2], true);
        const auto keys = Qt::KeyboardModifiers(mods);
        m_preview->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_preview.get(), int(testsupport::kPatience.count())));
        QTest::mousePress(m_preview.get(), Qt::LeftButton, keys, QPoint(50, 80));
        QTest::mouseMove(m_preview.get(), QPoint(300, 150));
        QTest::mouseMove(m_preview.get(), QPoint(450, 150));
        {
            std::lock_guard<std::mutex> lock(m_preview->itemsMutex);
            QCOMPARE(m_preview->hoverItems.size(), size_t(3));
        }
        // Taken out of the scene while listed; the release must not touch it.
        obs_sceneitem_remove(goes);
        m_items.pop_back();
        QTest::mouseRelease(m_preview.get(), Qt::LeftButton, keys, QPoint(450, 150));
        m_preview->hide();
        QCOMPARE((QList<bool>{Selected(0), Selected(1), Selected(2)}), want);
        std::lock_guard<std::mutex> lock(m_preview->itemsMutex);
        QVERIFY(m_preview->keptSelection.empty());
    }

    // Handles of the selected item, 6 logical pixels around each point.
    void handlePicking()
    {
        obs_sceneitem_t* item = Add(100, 100, 200, 100);
        QCOMPARE(Pick(100, 100), kHandleNone);  // not selected yet
        obs_sceneitem_select(item, true);
        QCOMPARE(Pick(103, 104), PreviewHandle(kHandleTop | kHandleLeft));
        QCOMPARE(Pick(200, 100), kHandleTop);
        QCOMPARE(Pick(300, 100), PreviewHandle(kHandleTop | kHandleRight));
        QCOMPARE(Pick(100, 150), kHandleLeft);
        QCOMPARE(Pick(297, 153), kHandleRight);
        QCOMPARE(Pick(100, 200), PreviewHandle(kHandleBottom | kHandleLeft));
        QCOMPARE(Pick(200, 205), kHandleBottom);
        QCOMPARE(Pick(300, 200), PreviewHandle(kHandleBottom | kHandleRight));
        QCOMPARE(Pick(200, 70), kHandleRotate);  // five radii above the top edge
        QCOMPARE(Pick(307, 200), kHandleNone);
        QCOMPARE(Pick(200, 150), kHandleNone);
        QCOMPARE(m_preview->handleItem.Get(), nullptr);
    }

    // The selection's left edge dragged from x = 100 to `to`: where it lands.
    void moveSnapping_data()
    {
        QTest::addColumn<QString>("config");  // "absent", or the switches on
        QTest::addColumn<float>("to");
        QTest::addColumn<float>("lands");
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("absent: 9 stays") << "absent" << 9.0f << 9.0f << false;
        QTest::newRow("screen: 9 to 0") << "screen" << 9.0f << 0.0f << false;
        QTest::newRow("screen: 11 stays") << "screen" << 11.0f << 11.0f << false;
        QTest::newRow("screen: -9 to 0") << "screen" << -9.0f << 0.0f << false;
        QTest::newRow("screen, ctrl: 9 stays") << "screen" << 9.0f << 9.0f << true;
        QTest::newRow("master off: 9 stays") << "off" << 9.0f << 9.0f << false;
        // Right edge (200 wide) 9 short of the canvas's right edge.
        QTest::newRow("screen: right edge") << "screen" << float(kCanvasW - 209) << float(kCanvasW - 200) << false;
        // Centre 860 + 100 = 960 is the canvas's centre.
        QTest::newRow("centre: 855 to 860") << "center" << 855.0f << 860.0f << false;
        // The other item's left edge at 800: the selection's right edge
        // (to + 200) at 795 snaps to it.
        QTest::newRow("source: 595 to 600") << "source" << 595.0f << 600.0f << false;
        QTest::newRow("source: 585 stays") << "source" << 585.0f << 585.0f << false;
    }
    void moveSnapping()
    {
        QFETCH(QString, config);
        QFETCH(float, to);
        QFETCH(float, lands);
        QFETCH(bool, ctrl);
        SetSnapping(config != "off", config == "screen", config == "center", config == "source", 10.0,
                    config != "absent");
        obs_sceneitem_t* moved = Add(100, 500, 200, 100);
        Add(800, 450, 100, 200);
        obs_sceneitem_select(moved, true);
        Hold(ctrl ? Qt::ControlModifier : Qt::NoModifier);
        // A press at (150, 550), dragged in two steps.
        m_preview->startPos = V(150, 550);
        vec2_zero(&m_preview->lastMoveOffset);
        m_preview->DragSelectedItems(V(150 + (to - 100) / 2, 550));
        m_preview->DragSelectedItems(V(150 + (to - 100), 550));
        QCOMPARE(Pos(moved).x, lands);
        QCOMPARE(Pos(moved).y, 500.0f);
        QCOMPARE(Pos(m_items[1]).x, 800.0f);  // unselected: stays
    }

    // The bottom-right handle of a 200 x 100 item at (100, 100) dragged to
    // (500, 250): without Shift the source's aspect (minus crop) stays.
    void resizeKeepsAspect_data()
    {
        QTest::addColumn<bool>("shift");
        QTest::addColumn<int>("cropRight");
        QTest::addColumn<QPointF>("scale");
        QTest::newRow("aspect kept") << false << 0 << QPointF(2.0, 2.0);
        QTest::newRow("shift frees it") << true << 0 << QPointF(2.0, 1.5);
        // Cropped to 100 x 100: the 400 x 150 drag keeps it square.
        QTest::newRow("aspect of the crop") << false << 100 << QPointF(4.0, 4.0);
    }
    void resizeKeepsAspect()
    {
        QFETCH(bool, shift);
        QFETCH(int, cropRight);
        QFETCH(QPointF, scale);
        obs_sceneitem_t* item = Add(100, 100, 200, 100);
        obs_sceneitem_crop crop{0, 0, cropRight, 0};
        obs_sceneitem_set_crop(item, &crop);
        obs_sceneitem_select(item, true);
        const float right = 100.0f + 200.0f - float(cropRight);
        // The crop reaches the item's box at once (the private scene is not ticked).
        obs_sceneitem_force_update_transform(item);
        QCOMPARE(Pick(right, 200), PreviewHandle(kHandleBottom | kHandleRight));
        Hold(shift ? Qt::ShiftModifier : Qt::NoModifier);
        m_preview->ResizeFromHandle(V(500, 250));
        QCOMPARE(Scale(item).x, float(scale.x()));
        QCOMPARE(Scale(item).y, float(scale.y()));
        QCOMPARE(Pos(item).x, 100.0f);  // the top-left corner stays
        QCOMPARE(Pos(item).y, 100.0f);
    }

    // The left handle dragged from the left: the top-left corner follows it.
    void resizeFromTheLeft()
    {
        obs_sceneitem_t* item = Add(100, 100, 200, 100);
        obs_sceneitem_select(item, true);
        QCOMPARE(Pick(100, 150), kHandleLeft);
        m_preview->ResizeFromHandle(V(200, 150));  // 100 wide, so 50 high; the top edge stays
        QCOMPARE(Scale(item).x, 0.5f);
        QCOMPARE(Scale(item).y, 0.5f);
        QCOMPARE(Pos(item).x, 200.0f);
        QCOMPARE(Pos(item).y, 100.0f);
    }

    // Items whose size leaves nothing to divide by: a source of zero size,
    // and a crop (set through settings) that leaves nothing. A handle drag
    // changes nothing.
    void resizeOfNothingChangesNothing_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("cropLeft");
        QTest::newRow("zero-width source") << 0 << 0;
        QTest::newRow("crop takes it all") << 200 << 200;
        QTest::newRow("crop beyond it") << 200 << 250;
    }
    void resizeOfNothingChangesNothing()
    {
        QFETCH(int, width);
        QFETCH(int, cropLeft);
        obs_sceneitem_t* item = Add(100, 100, width, 100);
        obs_sceneitem_crop crop{cropLeft, 0, 0, 0};
        obs_sceneitem_set_crop(item, &crop);
        obs_sceneitem_select(item, true);
        // The handle of a box of no width: the right handle on its left edge.
        m_preview->PickHandle(V(100, 200), false);
        QVERIFY(m_preview->activeHandle != kHandleNone);
        m_preview->activeHandle = PreviewHandle(kHandleBottom | kHandleRight);
        for (bool shift : {false, true}) {
            Hold(shift ? Qt::ShiftModifier : Qt::NoModifier);
            m_preview->ResizeFromHandle(V(400, 300));
            QCOMPARE(Scale(item).x, 1.0f);
            QCOMPARE(Scale(item).y, 1.0f);
            QCOMPARE(Pos(item).x, 100.0f);
        }
        m_preview->IsSelectedAt(V(100, 150));  // a box of no width: no hit, no fault
        m_preview->CollectItemsInBox(V(50, 50), V(150, 250));
    }

    // A crop drag keeps at least two source pixels, from either side.
    void cropKeepsTwoPixels_data()
    {
        QTest::addColumn<int>("handle");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QList<int>>("crop");  // left, top, right, bottom
        QTest::addColumn<QPointF>("pos");
        QTest::newRow("left by 50") << int(kHandleLeft) << QPointF(150, 150) << QList<int>{50, 0, 0, 0}
                                    << QPointF(150, 100);
        QTest::newRow("left past the right edge")
            << int(kHandleLeft) << QPointF(600, 150) << QList<int>{198, 0, 0, 0} << QPointF(298, 100);
        QTest::newRow("right past the left edge")
            << int(kHandleRight) << QPointF(0, 150) << QList<int>{0, 0, 198, 0} << QPointF(100, 100);
        QTest::newRow("bottom past the top")
            << int(kHandleBottom) << QPointF(200, 20) << QList<int>{0, 0, 0, 98} << QPointF(100, 100);
        // Outwards the crop cannot go below zero.
        QTest::newRow("left outwards") << int(kHandleLeft) << QPointF(20, 150) << QList<int>{0, 0, 0, 0}
                                       << QPointF(100, 100);
    }
    void cropKeepsTwoPixels()
    {
        QFETCH(int, handle);
        QFETCH(QPointF, to);
        QFETCH(QList<int>, crop);
        QFETCH(QPointF, pos);
        obs_sceneitem_t* item = Add(100, 100, 200, 100);
        obs_sceneitem_select(item, true);
        const QPointF at = handle == kHandleLeft    ? QPointF(100, 150)
                           : handle == kHandleRight ? QPointF(300, 150)
                                                    : QPointF(200, 200);
        QCOMPARE(int(Pick(float(at.x()), float(at.y()))), handle);
        m_preview->CropFromHandle(V(float(to.x()), float(to.y())));
        obs_sceneitem_crop got;
        obs_sceneitem_get_crop(item, &got);
        QCOMPARE((QList<int>{got.left, got.top, got.right, got.bottom}), crop);
        QCOMPARE(Pos(item).x, float(pos.x()));
        QCOMPARE(Pos(item).y, float(pos.y()));
    }

    // The rotation handle dragged to `angle` degrees around the item's
    // centre, the item turned by `start` at the pick.
    void rotationSnapping_data()
    {
        QTest::addColumn<float>("start");
        QTest::addColumn<int>("mods");
        QTest::addColumn<float>("angle");
        QTest::addColumn<float>("want");
        QTest::newRow("shift 52 -> 45") << 0.0f << int(Qt::ShiftModifier) << 52.0f << 45.0f;
        QTest::newRow("shift 98 -> 105") << 0.0f << int(Qt::ShiftModifier) << 98.0f << 105.0f;
        QTest::newRow("48 -> 45") << 0.0f << int(Qt::NoModifier) << 48.0f << 45.0f;
        QTest::newRow("3 -> 0") << 0.0f << int(Qt::NoModifier) << 3.0f << 0.0f;
        QTest::newRow("52 stays") << 0.0f << int(Qt::NoModifier) << 52.0f << 52.0f;
        QTest::newRow("-88 -> -90") << 0.0f << int(Qt::NoModifier) << -88.0f << -90.0f;
        QTest::newRow("picked at 20: 23 -> 20") << 20.0f << int(Qt::NoModifier) << 23.0f << 20.0f;
        QTest::newRow("ctrl: 48 stays") << 0.0f << int(Qt::ControlModifier) << 48.0f << 48.0f;
        QTest::newRow("ctrl: 3 stays") << 0.0f << int(Qt::ControlModifier) << 3.0f << 3.0f;
    }
    void rotationSnapping()
    {
        QFETCH(float, start);
        QFETCH(int, mods);
        QFETCH(float, angle);
        QFETCH(float, want);
        obs_sceneitem_t* item = Add(100, 100, 200, 100);
        obs_sceneitem_set_rot(item, start);
        obs_sceneitem_select(item, true);
        matrix4 box;
        obs_sceneitem_get_box_transform(item, &box);
        // The knob: 30 units (five radii) out from the middle of the top
        // edge, along the box's turned "up".
        const float r = RAD(start);
        const float topX = box.t.x + box.x.x * 0.5f, topY = box.t.y + box.x.y * 0.5f;
        QCOMPARE(Pick(topX + 30.0f * std::sin(r), topY - 30.0f * std::cos(r)), kHandleRotate);
        const vec2 centre = m_preview->rotateCenter;
        QVERIFY(std::fabs(centre.x - (box.t.x + (box.x.x + box.y.x) / 2)) < 0.01f);
        Hold(Qt::KeyboardModifiers(mods));
        const float a = RAD(angle);
        m_preview->RotateFromHandle(V(centre.x + 100.0f * std::sin(a), centre.y - 100.0f * std::cos(a)));
        QVERIFY2(std::fabs(obs_sceneitem_get_rot(item) - want) < 0.01f,
                 qPrintable(QString::number(obs_sceneitem_get_rot(item))));
        // It turns about its centre.
        obs_sceneitem_get_box_transform(item, &box);
        QVERIFY(std::fabs(box.t.x + (box.x.x + box.y.x) / 2 - centre.x) < 0.01f);
        QVERIFY(std::fabs(box.t.y + (box.x.y + box.y.y) / 2 - centre.y) < 0.01f);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SceneEditingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_scene_editing.moc"
