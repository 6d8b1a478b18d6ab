// The grid's scenes under real libobs with our camera source: the slots and
// page scenes it builds, where tiles land in every layout (rendered and read
// back), taking and releasing slots (also from many threads at once), and a
// live camera picture fitted into its cells.
#include "mainwindow/grid/CameraGrid.h"

#include "platform/obs-additions/obs-additions.h"
#include "support/MediaPattern.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <obs.hpp>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <random>
#include <thread>

using namespace testsupport;
using namespace grid;

namespace {

// Less than half the 60 between neighbouring SlotColor channel values, so one rendered pixel
// cannot pass for two different slots (24 + 24 = 48).
constexpr int kTolerance = 24;  // per channel, after the picture's colour conversion

// Alpha is left out here; the render test checks it separately, because a filled cell has to be
// opaque and an empty one transparent.
bool Near(const QColor& a, const QColor& b, int tolerance = kTolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString Describe(const QColor& c)
{
    return QString("(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// A colour of its own for each slot; channels at least 60 apart.
QColor SlotColor(int n)
{
    // The slot number is split into base-4 digits, one per channel, so slots 0-63 get 64 distinct
    // colours. Slot 27 has digits 3, 2, 1 and becomes (220,160,100). Slot 64 would need a blue of
    // 280, outside the channel range.
    return QColor(40 + (n % 4) * 60, 40 + ((n / 4) % 4) * 60, 40 + (n / 16) * 60);
}

std::string SettingString(obs_source_t* source, const char* key)
{
    // obs_source_get_settings adds a reference, which the wrapper drops on return. The text
    // belongs to that settings object, so it is copied into a std::string while the reference is
    // still held.
    OBSDataAutoRelease s = obs_source_get_settings(source);
    return obs_data_get_string(s, key);
}

int64_t SettingInt(obs_source_t* source, const char* key)
{
    OBSDataAutoRelease s = obs_source_get_settings(source);
    return obs_data_get_int(s, key);
}

// Plain copies of an item's state, so the tests can index and compare them once the enumeration is
// over.
struct ItemInfo {
    QString name;
    vec2 pos;
    vec2 scale;
    bool locked;
    bool visible;
};

// The list keeps the scene's own item order. buildsSlotsAndPageScenes relies on it when it takes
// entry c to be the tile of cell c.
QList<ItemInfo> Items(obs_scene_t* scene)
{
    QList<ItemInfo> items;
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* param) {
            // The callback is a C function pointer, so the lambda can capture nothing and the list
            // travels through param. Returning true keeps the enumeration going.
            ItemInfo info;
            info.name = obs_source_get_name(obs_sceneitem_get_source(item));
            obs_sceneitem_get_pos(item, &info.pos);
            obs_sceneitem_get_scale(item, &info.scale);
            info.locked = obs_sceneitem_locked(item);
            info.visible = obs_sceneitem_visible(item);
            static_cast<QList<ItemInfo>*>(param)->append(info);
            return true;
        },
        &items);
    return items;
}

}  // namespace

// One libobs and one grid serve the whole run, and Qt Test runs the private slots in declaration
// order. That order matters: buildsSlotsAndPageScenes expects the original 800-wide empty picture,
// tilesRenderInTheirCells then replaces it on every slot with a 160x90 one, and the release tests
// after it expect that replacement.
class CameraGridTest : public QObject {
    Q_OBJECT
    ObsFixture m_obs;
    // Created only once libobs is running, and destroyed before it stops.
    std::unique_ptr<CameraGrid> m_grid;

    // Every slot free again, showing the empty picture.
    void ResetSlots()
    {
        for (int n = 0; n < kSlotCount; ++n) {
            obs_source_t* slot = m_grid->Slot(n);
            // The name alone tells whether a slot is free. A slot that is free already is skipped
            // and so keeps whichever still it showed last; a test that needs the empty picture
            // back has to bind the slot first.
            if (!IsFreeSlotName(obs_source_get_name(slot)))
                m_grid->ReleaseSlot(slot, QString());
        }
    }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(kCanvasWidth, kCanvasHeight, &why), qPrintable(why));
        // Source types are registered by modules, so this comes before Build creates the slots.
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        m_grid = std::make_unique<CameraGrid>(BinDir() + "/data/libobs");
        m_grid->Build();
    }

    void cleanupTestCase()
    {
        // The grid has to let go of its slots and scenes before libobs shuts down. The allocation
        // count below is the leak check for the whole run: a reference that any test forgot to
        // release shows up there.
        m_grid.reset();
        m_obs.Stop();
        QCOMPARE(bnum_allocs(), 0L);
    }

    // Qt Test calls this before each data row too, so every row starts with all slots free.
    void init() { ResetSlots(); }

    void buildsSlotsAndPageScenes()
    {
        for (int n = 0; n < kSlotCount; ++n) {
            // The lookup returns a new reference, hence the wrapper; comparing pointers proves
            // that the registered source is the very one the grid hands out.
            OBSSourceAutoRelease byName = obs_get_source_by_name(qPrintable(SlotInitName(n)));
            QVERIFY2(byName && byName.Get() == m_grid->Slot(n), qPrintable(SlotInitName(n)));
            QCOMPARE(QString(obs_source_get_id(byName)), QString("ppcs_source"));
            QCOMPARE(SettingInt(byName, "position_id"), n);
            QCOMPARE(QString::fromStdString(SettingString(byName, "initName")), SlotInitName(n));
            // A slot that has not been bound yet already shows its empty picture.
            QCOMPARE(QString::fromStdString(SettingString(byName, "currentFrame")),
                     QString::fromStdString(SettingString(byName, "emptyFrame")));
            QVERIFY(SettingString(byName, "disconnectFrame").find("disconnectFrame.png") != std::string::npos);
            // The empty picture (800x450) was loaded at creation.
            QCOMPARE(SettingInt(byName, "width"), 800);
        }
        int scenes = 0;
        for (LayoutType t = 1; t <= kLayoutCount; ++t) {
            for (int p = 0; p < PageCount(t); ++p, ++scenes) {
                QVERIFY(m_grid->PageScene(t, p));
                QCOMPARE(QString(obs_source_get_name(obs_scene_get_source(m_grid->PageScene(t, p)))),
                         PageSceneName(t, p));
                // Slot p*N + c sits in cell c, locked and visible.
                const auto items = Items(m_grid->PageScene(t, p));
                // The last page may be short: with 6 cells, page 10 starts at slot 60, so min(6,
                // 64 - 60) gives 4 items.
                const int expected = std::min(CellCount(t), kSlotCount - p * CellCount(t));
                QCOMPARE(items.size(), expected);
                for (int c = 0; c < expected; ++c) {
                    QCOMPARE(items[c].name, SlotInitName(p * CellCount(t) + c));
                    QVERIFY(items[c].locked && items[c].visible);
                }
            }
            // One page past the end gives null rather than the last page.
            QVERIFY(!m_grid->PageScene(t, PageCount(t)));
        }
        // A fixed total, so that a change in PageCount is noticed even though the loops above
        // follow it.
        QCOMPARE(scenes, 131);
        QCOMPARE(QString(obs_source_get_name(obs_scene_get_source(m_grid->BaseScene()))), QString(kBaseSceneName));
        QVERIFY(Items(m_grid->BaseScene()).isEmpty());

        // "Split4.Scene_3" holds slots 12-15 in the quarters at scale 1.
        const auto split4 = Items(m_grid->PageScene(2, 3));
        // A quarter of the canvas is 800x450, exactly the size of the empty picture, which is why
        // the expected scale is 1.
        const QPointF corners[] = {{0, 0}, {800, 0}, {0, 450}, {800, 450}};
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(split4[c].name, SlotInitName(12 + c));
            QCOMPARE(QPointF(split4[c].pos.x, split4[c].pos.y), corners[c]);
            QCOMPARE(split4[c].scale.x, 1.0f);
            QCOMPARE(split4[c].scale.y, 1.0f);
        }
        // Layout 3 (6 cells), page 10 holds only slots 60-63.
        const auto last6 = Items(m_grid->PageScene(3, 10));
        QCOMPARE(last6.size(), 4);
        QCOMPARE(last6.first().name, SlotInitName(60));
        QCOMPARE(last6.last().name, SlotInitName(63));
    }

    void pageIndexStaysInRange()
    {
        QVERIFY(m_grid->SetPageIndex(3, 10));
        QCOMPARE(m_grid->CurrentPageScene(3), m_grid->PageScene(3, 10));
        // 64 slots in pages of 6 make 11 pages, numbered 0 to 10, so 11 is the first index
        // refused.
        QVERIFY(!m_grid->SetPageIndex(3, 11));
        QVERIFY(!m_grid->SetPageIndex(12, 1));
        // Layout numbers count from 1, so 0 is refused even with a plausible page.
        QVERIFY(!m_grid->SetPageIndex(0, 0));
        QVERIFY(!m_grid->SetPageIndex(13, 0));
        QVERIFY(!m_grid->SetPageIndex(3, -1));
        // The refused calls above must leave the earlier choice untouched.
        QCOMPARE(m_grid->PageIndex(3), 10);
        // The grid is shared with the later tests, so the layout goes back to its first page.
        QVERIFY(m_grid->SetPageIndex(3, 0));
        QVERIFY(!m_grid->CurrentPageScene(0));
    }

    // Each slot shows a picture of its own colour (160x90, so every tile is
    // re-fitted); rendered pages show each slot in its own cell, and nothing
    // in cells past slot 63.
    void tilesRenderInTheirCells_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("page");
        for (LayoutType t = 1; t <= kLayoutCount; ++t) {
            QTest::addRow("%d cells, first page", CellCount(t)) << t << 0;
            // A layout with a single page would only repeat the row above.
            if (PageCount(t) > 1)
                QTest::addRow("%d cells, last page", CellCount(t)) << t << PageCount(t) - 1;
        }
        QTest::addRow("4 cells, page 3") << 2 << 3;
    }

    void tilesRenderInTheirCells()
    {
        QFETCH(int, layout);
        QFETCH(int, page);
        // Colour pictures once, then show them on every slot.
        static bool coloured = false;
        // The files and the changed settings outlive a data row, so the pictures are made in the
        // first row only.
        if (!coloured) {
            for (int n = 0; n < kSlotCount; ++n) {
                QImage picture(160, 90, QImage::Format_RGB32);
                picture.fill(SlotColor(n));
                const QString path = QDir(TestRoot()).filePath(QString("slot%1.png").arg(n));
                QVERIFY(picture.save(path));
                OBSDataAutoRelease s = obs_source_get_settings(m_grid->Slot(n));
                // The settings object is the source's own, not a copy, so the new path is there
                // when ReleaseSlot next looks up "emptyFrame".
                obs_data_set_string(s, "emptyFrame", path.toUtf8().constData());
            }
            coloured = true;
        }
        // On the output, as the preview shows it: libobs's video thread then
        // takes up each slot's new picture (a slot not shown drops it).
        obs_source_t* scene = obs_scene_get_source(m_grid->PageScene(layout, page));
        obs_set_output_source(0, scene);
        // The QVERIFY and QCOMPARE macros return from the function on failure; the guard takes the
        // scene off the output on those paths as well.
        auto cleanup = qScopeGuard([] { obs_set_output_source(0, nullptr); });
        // Frees whatever is still bound, but does not reload slots that are already free. The loop
        // below therefore gives each slot a bound name for a moment and releases it, which makes
        // it load its coloured picture.
        ResetSlots();
        for (int n = 0; n < kSlotCount; ++n) {
            // Freeing a slot shows its "emptyFrame" picture again.
            obs_source_set_name(m_grid->Slot(n), "bound_0");
            m_grid->ReleaseSlot(m_grid->Slot(n), QString());
            // Read without waiting: the new size has to be in the settings by the time ReleaseSlot
            // returns, even if the picture is not drawn yet.
            QCOMPARE(SettingInt(m_grid->Slot(n), "width"), 160);
        }

        const auto& cells = m_grid->Cells().Cells(layout);
        // Returns an empty text when each probe is right, else a list of what is wrong, so one
        // call serves both as the wait's condition and as the failure message.
        auto mismatch = [&](const QImage& image) {
            QString errors;
            for (int c = 0; c < int(cells.size()); ++c) {
                // Can run past the last slot: with 6 cells, cell 4 of page 10 would be slot 64,
                // and that cell must stay transparent.
                const int slot = page * CellCount(layout) + c;
                const CellRect& r = cells[size_t(c)];
                // Just inside the corners and at the centre of the cell.
                const QPoint probes[] = {QPoint(int(r.x) + 3, int(r.y) + 3),
                                         QPoint(int(r.x + r.width) - 4, int(r.y + r.height) - 4),
                                         QPoint(int(r.x + r.width / 2), int(r.y + r.height / 2))};
                for (const QPoint& at : probes) {
                    const QColor got = image.pixelColor(at);
                    if (slot < kSlotCount && (!Near(got, SlotColor(slot)) || got.alpha() != 255))
                        errors += QString("cell %1 at (%2,%3): %4, want slot %5 %6; ")
                                      .arg(c)
                                      .arg(at.x())
                                      .arg(at.y())
                                      .arg(Describe(got))
                                      .arg(slot)
                                      .arg(Describe(SlotColor(slot)));
                    else if (slot >= kSlotCount && got.alpha() != 0)
                        errors += QString("empty cell %1 shows %2; ").arg(c).arg(Describe(got));
                }
            }
            return errors;
        };
        QString last;
        // The pictures reach the screen through the video thread some time after the release, so
        // the page is rendered again until it matches or the wait gives up. The last mismatch is
        // kept for the message.
        const bool shown = WaitFor([&] {
            last = mismatch(m_obs.Render(scene, kCanvasWidth, kCanvasHeight));
            return last.isEmpty();
        });
        QVERIFY2(shown, qPrintable(last));
    }

    void takeFreeSlotSearchesUpThenDown_data()
    {
        QTest::addColumn<QList<int>>("free");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("taken");  // -1: none
        // Slot 3 is two away from 5 and slot 10 is five away, yet 10 wins: the direction decides,
        // not the distance.
        QTest::newRow("upward first, not the nearer") << QList<int>{3, 10} << 5 << 10;
        QTest::newRow("at the position") << QList<int>{3, 5, 10} << 5 << 5;
        QTest::newRow("downward when nothing above") << QList<int>{3, 4} << 5 << 4;
        // 64 is one past the last slot and still accepted. Nothing lies at or above it, so the
        // search goes down, passes the bound slot 63 and stops at 62.
        QTest::newRow("64 searches from 63 down") << QList<int>{0, 62} << 64 << 62;
        QTest::newRow("0 upward") << QList<int>{63} << 0 << 63;
        // From 65 on, and below 0, the request is refused although slots 3 and 10 are free.
        QTest::newRow("65 none") << QList<int>{3, 10} << 65 << -1;
        QTest::newRow("255 none") << QList<int>{3, 10} << 255 << -1;
        QTest::newRow("-1 none") << QList<int>{3, 10} << -1 << -1;
        QTest::newRow("all bound") << QList<int>{} << 30 << -1;
    }

    void takeFreeSlotSearchesUpThenDown()
    {
        QFETCH(QList<int>, free);
        QFETCH(int, position);
        QFETCH(int, taken);
        // Renaming is enough to make a slot count as taken. init() has freed them all, so just the
        // slots listed in the row stay free.
        for (int n = 0; n < kSlotCount; ++n)
            if (!free.contains(n))
                obs_source_set_name(m_grid->Slot(n), qPrintable(QString("OTHER-%1_0").arg(n)));
        // TakeFreeSlot reads the wanted position from this variable and writes the slot found back
        // to it, so the row's own value is kept for comparison.
        int pos = position;
        bool lockedCallback = false;
        obs_source_t* slot = m_grid->TakeFreeSlot("CAM-000001-ABCDE_0", &pos,
                                                  [&](obs_source_t*) { lockedCallback = true; });
        if (taken < 0) {
            QVERIFY(!slot);
            // Without a free slot the caller's position stays as it was and the callback does not
            // run.
            QCOMPARE(pos, position);
            QVERIFY(!lockedCallback);
        } else {
            QCOMPARE(slot, m_grid->Slot(taken));
            QCOMPARE(pos, taken);
            QCOMPARE(QString(obs_source_get_name(slot)), QString("CAM-000001-ABCDE_0"));
            QVERIFY(lockedCallback);
            // A bound slot is found under its new name.
            OBSSourceAutoRelease byName = obs_get_source_by_name("CAM-000001-ABCDE_0");
            QCOMPARE(byName.Get(), slot);
        }
    }

    void releaseShowsTheNamedStill_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("file");  // "" = keeps the last picture
        // The file name is the picture that tilesRenderInTheirCells stored as slot 7's
        // "emptyFrame", so that test has to run first.
        QTest::newRow("empty key") << ""
                                   << "slot7.png";
        QTest::newRow("disconnected") << "disconnectFrame"
                                      << "disconnectFrame.png";
        QTest::newRow("timed out") << "timeOutFrame"
                                   << "time_out.png";
        QTest::newRow("power saving") << "timeOutFrameLw"
                                      << "power_saving_off.png";
        QTest::newRow("loading") << "loaddingFrame"
                                 << "loaddingFrame.png";
        // For a key the slot has no setting for, the check below expects "currentFrame" to end up
        // empty.
        QTest::newRow("unknown key") << "noSuchFrame"
                                     << "";
    }

    void releaseShowsTheNamedStill()
    {
        QFETCH(QString, key);
        QFETCH(QString, file);
        obs_source_t* slot = m_grid->Slot(7);
        int pos = 7;
        QCOMPARE(m_grid->TakeFreeSlot("CAM_1", &pos), slot);
        m_grid->ReleaseSlot(slot, key);
        QCOMPARE(QString(obs_source_get_name(slot)), SlotInitName(7));
        const QString current = QString::fromStdString(SettingString(slot, "currentFrame"));
        // The slash in the comparison makes the whole file name count, not just its ending.
        if (file.isEmpty())
            QVERIFY(current.isEmpty());
        else
            QVERIFY2(current.endsWith("/" + file), qPrintable(current));
    }

    void releaseNothingIsHarmless()
    {
        bool called = false;
        // The callback still runs and is handed the null source, so a caller can rely on it in
        // either case.
        m_grid->ReleaseSlot(nullptr, QString(), [&](obs_source_t* s) { called = !s; });
        QVERIFY(called);
    }

    // A camera streams 1280x720 into a taken slot: once its size is reported,
    // every layout holds it at its cell's origin, fitted; freeing it brings
    // back the empty picture and its first name.
    void liveCameraIsFittedInEveryLayout()
    {
        constexpr int kSlot = 21;
        int pos = kSlot;
        obs_source_t* slot = m_grid->TakeFreeSlot("LIVE-000001-ABCDE_0", &pos);
        QCOMPARE(slot, m_grid->Slot(kSlot));
        {
            // The codec is set before the first packet arrives and has to match the encoder below.
            OBSDataAutoRelease s = obs_source_get_settings(slot);
            obs_data_set_int(s, "decode_id", AV_CODEC_ID_H264);
        }
        PatternEncoder enc(AV_CODEC_ID_H264, 1280, 720);
        QVERIFY2(enc.IsOpen(), qPrintable(enc.Error()));
        // Stands in for the camera object: its address is all that counts, as the owner the slot
        // must report while streaming and forget once released.
        int device = 0;
        // A key frame, because a decoder without earlier frames cannot start from anything else.
        const auto packet = enc.Encode(true);
        // The buffer is a 32-bit flag word followed by the encoded bytes. The length passed to the
        // source below counts the encoded bytes alone, without the flag word.
        QByteArray buf(int(sizeof(int32_t)) + packet.data.size(), 0);
        const int32_t flags = PPCS_PACKET_DECODE | PPCS_PACKET_KEY_FRAME;
        memcpy(buf.data(), &flags, sizeof flags);
        memcpy(buf.data() + sizeof flags, packet.data.constData(), size_t(packet.data.size()));
        const int rc = obs_source_user_func(slot, reinterpret_cast<int32_t*>(buf.data()), int(packet.data.size()),
                                            nullptr, &device);
        // This result says the picture size has changed, which is the cue to fit the tile anew in
        // the layouts.
        QCOMPARE(rc, int(OBS_USER_FUNC_CHANGED));
        QCOMPARE(obs_source_get_obj(slot), static_cast<void*>(&device));
        m_grid->PlaceSourceInLayouts(slot);

        for (LayoutType t = 1; t <= kLayoutCount; ++t) {
            // Slot 21 is cell 1 of page 5 with four cells, and cell 3 of page 3 with six.
            const int page = kSlot / CellCount(t), cell = kSlot % CellCount(t);
            CellRect r;
            QVERIFY(m_grid->Cells().Cell(t, cell, &r));
            // The smaller ratio keeps the whole picture inside the cell: 800x450 gives min(0.625,
            // 0.625) = 0.625.
            const float scale = std::min(r.width / 1280.0f, r.height / 720.0f);
            OBSSceneItemAutoRelease item = obs_scene_sceneitem_from_source(m_grid->PageScene(t, page), slot);
            QVERIFY2(item, qPrintable(PageSceneName(t, page)));
            vec2 at, s;
            obs_sceneitem_get_pos(item, &at);
            obs_sceneitem_get_scale(item, &s);
            // qFuzzyCompare is relative and does not work against 0, where many cells begin, so
            // both sides are moved up by 1.
            QVERIFY2(qFuzzyCompare(at.x + 1, r.x + 1) && qFuzzyCompare(at.y + 1, r.y + 1),
                     qPrintable(QString("layout %1: at (%2,%3)").arg(t).arg(at.x).arg(at.y)));
            QVERIFY2(qFuzzyCompare(s.x, scale) && qFuzzyCompare(s.y, scale),
                     qPrintable(QString("layout %1: scale %2 want %3").arg(t).arg(s.x).arg(scale)));
        }

        m_grid->ReleaseSlot(slot, QString());
        QCOMPARE(QString(obs_source_get_name(slot)), SlotInitName(kSlot));
        QCOMPARE(SettingInt(slot, "width"), 160);  // the (coloured) empty picture again
        QCOMPARE(obs_source_get_obj(slot), nullptr);
        // Releasing has to refit the tile by itself; PlaceSourceInLayouts is not called again
        // here.
        OBSSceneItemAutoRelease item = obs_scene_sceneitem_from_source(m_grid->PageScene(2, kSlot / 4), slot);
        vec2 s;
        obs_sceneitem_get_scale(item, &s);
        QCOMPARE(s.x, 5.0f);  // 160x90 in an 800x450 cell
    }

    // Cameras on pool threads take and give back slots at once: no slot is
    // ever bound twice and every slot ends free.
    void concurrentTakeAndReleaseNeverShareASlot()
    {
        constexpr int kThreads = 8, kRounds = 300;
        // Who holds each slot: 0 for nobody, else the thread's number plus 1, so that thread 0 is
        // not mistaken for nobody.
        std::array<std::atomic<int>, kSlotCount> owner{};
        // The worker threads just count; the checks themselves run on the main thread after the
        // join.
        std::atomic<int> doubleBound{0}, taken{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // A fixed seed per thread repeats the same choices in each run, though the
                // interleaving still varies.
                std::mt19937 random(uint32_t(t + 1));
                std::vector<std::pair<obs_source_t*, int>> held;
                for (int round = 0; round < kRounds; ++round) {
                    // Takes in about two rounds of three, and whenever nothing is held. With up to
                    // 10 slots for each of 8 threads, demand can reach 80 for 64 slots, so running
                    // out is exercised too.
                    if (held.size() < 10 && (random() % 3 != 0 || held.empty())) {
                        int pos = int(random() % 65);
                        const QString name = QString("T%1-%2_0").arg(t).arg(round);
                        if (obs_source_t* slot = m_grid->TakeFreeSlot(name, &pos)) {
                            int expected = 0;
                            // The exchange fails if another thread is still noted as the holder,
                            // which means the slot was given out twice.
                            if (!owner[size_t(pos)].compare_exchange_strong(expected, t + 1))
                                ++doubleBound;
                            if (QString(obs_source_get_name(slot)) != name)
                                ++doubleBound;
                            held.emplace_back(slot, pos);
                            ++taken;
                        }
                    } else {
                        auto [slot, pos] = held.back();
                        held.pop_back();
                        // Cleared before the release, not after: once released, the slot may go to
                        // another thread at once, which would then find the old holder and count a
                        // false double binding.
                        owner[size_t(pos)].store(0);
                        m_grid->ReleaseSlot(slot, QString());
                    }
                }
                // Gives back what is left, so that the final check can expect all slots to be
                // free.
                for (auto [slot, pos] : held) {
                    owner[size_t(pos)].store(0);
                    m_grid->ReleaseSlot(slot, QString());
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(doubleBound.load(), 0);
        // Guards against a run that proves nothing: more than 800 of the 2400 rounds must have got
        // a slot.
        QVERIFY(taken.load() > kThreads * kRounds / 3);
        for (int n = 0; n < kSlotCount; ++n)
            QVERIFY2(IsFreeSlotName(obs_source_get_name(m_grid->Slot(n))), qPrintable(QString::number(n)));
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    CameraGridTest test;
    // The result is the number of failed tests, so the process exits with 0 only if none failed.
    return QTest::qExec(&test, argc, argv);
}
#include "test_camera_grid.moc"
