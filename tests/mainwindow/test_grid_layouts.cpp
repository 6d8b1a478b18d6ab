// The grid's tables: cells and pages of every layout, the cell rectangles on
// the canvas, the names of page scenes and grid lines, the fit of a picture
// into a cell and of the canvas into the preview display.
#include "mainwindow/grid/GridLayouts.h"

#include <QTest>

using namespace grid;

Q_DECLARE_METATYPE(grid::CellRect)

class GridLayoutsTest : public QObject {
    Q_OBJECT

private slots:
    void everySlotHasExactlyOneCellPerLayout()
    {
        // Both tables are indexed by layout number minus one, as layouts count from 1. A page
        // count is 64 divided by the cell count, rounded up: 6 cells need 11 pages, since 10 pages
        // would hold only 60 slots.
        const int cells[] = {1, 4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64};
        const int pages[] = {64, 16, 11, 8, 8, 7, 5, 4, 3, 2, 2, 1};
        CellTable table;
        int scenes = 0;
        for (LayoutType t = 1; t <= kLayoutCount; ++t) {
            QCOMPARE(CellCount(t), cells[t - 1]);
            QCOMPARE(PageCount(t), pages[t - 1]);
            QCOMPARE(int(table.Cells(t).size()), cells[t - 1]);
            // The pages hold all 64 slots and no page is empty.
            QVERIFY(PageCount(t) * CellCount(t) >= kSlotCount);
            // One page fewer must fall short of the slots, which rules out an empty last page.
            // With 13 cells, 5 pages hold 65 and 4 hold 52.
            QVERIFY((PageCount(t) - 1) * CellCount(t) < kSlotCount);
            scenes += PageCount(t);
            // Cells lie inside the canvas and do not overlap.
            const auto& rects = table.Cells(t);
            for (size_t i = 0; i < rects.size(); ++i) {
                const QRectF a(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
                // The 0.01 of slack on each side absorbs rounding where 1600 or 900 is divided by
                // 3, 6 or 7, so a cell ending at the canvas edge still counts as inside.
                QVERIFY2(QRectF(0, 0, kCanvasWidth, kCanvasHeight).adjusted(-0.01, -0.01, 0.01, 0.01).contains(a),
                         qPrintable(QString("layout %1 cell %2").arg(t).arg(i)));
                for (size_t j = i + 1; j < rects.size(); ++j) {
                    const QRectF b(rects[j].x, rects[j].y, rects[j].width, rects[j].height);
                    // Neighbours share an edge, so rounding may leave a sliver in common. Cells
                    // overlap only if the intersection is at least 0.01 in both directions;
                    // disjoint cells give an empty one.
                    QVERIFY2(a.intersected(b).width() < 0.01 || a.intersected(b).height() < 0.01,
                             qPrintable(QString("layout %1 cells %2 and %3 overlap").arg(t).arg(i).arg(j)));
                }
            }
        }
        QCOMPARE(scenes, 131);
        // The values just outside 1 to 12, and a negative one, must give zero counts and empty
        // results rather than index past a table.
        for (LayoutType t : {0, 13, -1}) {
            QCOMPARE(CellCount(t), 0);
            QCOMPARE(PageCount(t), 0);
            QVERIFY(table.Cells(t).empty());
            QVERIFY(PageSceneName(t, 0).isEmpty());
        }
    }

    void cellRectangles_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("cell");
        QTest::addColumn<QRectF>("rect");
        QTest::newRow("1 whole canvas") << 1 << 0 << QRectF(0, 0, 1600, 900);
        QTest::newRow("4 cell 3") << 2 << 3 << QRectF(800, 450, 800, 450);
        // The big cell spans 2 by 2 units of a 3 by 3 grid, each 533.333 by 300. Cell 2 is in the
        // right column and cell 4 in the bottom row.
        QTest::newRow("6 big") << 3 << 0 << QRectF(0, 0, 1066.667, 600);
        QTest::newRow("6 cell 2") << 3 << 2 << QRectF(1066.667, 300, 533.333, 300);
        QTest::newRow("6 cell 4") << 3 << 4 << QRectF(533.333, 600, 533.333, 300);
        // Here the unit is a quarter of the canvas each way, 400 by 225, and the big cell takes 3
        // by 3 of them.
        QTest::newRow("8 big") << 4 << 0 << QRectF(0, 0, 1200, 675);
        QTest::newRow("8 cell 3") << 4 << 3 << QRectF(1200, 450, 400, 225);
        QTest::newRow("8 cell 7") << 4 << 7 << QRectF(1200, 675, 400, 225);
        QTest::newRow("9 cell 4") << 5 << 4 << QRectF(533.333, 300, 533.333, 300);
        QTest::newRow("10 cell 1") << 6 << 1 << QRectF(800, 0, 800, 450);
        QTest::newRow("10 cell 5") << 6 << 5 << QRectF(1200, 450, 400, 225);
        QTest::newRow("10 cell 6") << 6 << 6 << QRectF(0, 675, 400, 225);
        QTest::newRow("13 cell 4") << 7 << 4 << QRectF(0, 225, 400, 225);
        // The double-sized centre is numbered in reading order by its top left corner, so it is 5,
        // between cells 4 and 6 of the same row.
        QTest::newRow("13 centre") << 7 << 5 << QRectF(400, 225, 800, 450);
        QTest::newRow("13 cell 6") << 7 << 6 << QRectF(1200, 225, 400, 225);
        QTest::newRow("13 cell 8") << 7 << 8 << QRectF(1200, 450, 400, 225);
        QTest::newRow("13 cell 12") << 7 << 12 << QRectF(1200, 675, 400, 225);
        QTest::newRow("25 cell 24") << 9 << 24 << QRectF(1280, 720, 320, 180);
        // Even grids number row by row: with 6 columns, cell 7 is row 1, column 1.
        QTest::newRow("36 cell 7") << 10 << 7 << QRectF(266.667, 150, 266.667, 150);
        QTest::newRow("49 cell 48") << 11 << 48 << QRectF(1371.429, 771.429, 228.571, 128.571);
        QTest::newRow("64 cell 63") << 12 << 63 << QRectF(1400, 787.5, 200, 112.5);
    }

    void cellRectangles()
    {
        QFETCH(int, layout);
        QFETCH(int, cell);
        QFETCH(QRectF, rect);
        CellTable table;
        CellRect r;
        QVERIFY(table.Cell(layout, cell, &r));
        // The expected values are rounded to three decimals, so they are compared within 0.01
        // instead of exactly.
        QVERIFY2(std::abs(r.x - rect.x()) < 0.01 && std::abs(r.y - rect.y()) < 0.01 &&
                     std::abs(r.width - rect.width()) < 0.01 && std::abs(r.height - rect.height()) < 0.01,
                 qPrintable(QString("(%1,%2,%3,%4)").arg(r.x).arg(r.y).arg(r.width).arg(r.height)));
    }

    void namesFollowTheirFormats()
    {
        QCOMPARE(PageSceneName(2, 3), QString("Split4.Scene_3"));
        QCOMPARE(PageSceneName(12, 0), QString("Split64.Scene_0"));
        // The second argument ends the name and the third follows the P; different values here
        // would expose a swap.
        QCOMPARE(GridLineName(2, 5, 2), QString("grid_split4_P2Split4.Scene_5"));
        QCOMPARE(GridLineName(1, 7, 0), QString("grid_split1_P7Split1.Scene_7"));  // the page for one cell
        QCOMPARE(SlotInitName(17), QString("default_ppcs.17"));
        QVERIFY(IsFreeSlotName("default_ppcs.3"));
        // The prefix with its dot is enough, even with no number after it.
        QVERIFY(IsFreeSlotName("default_ppcs."));
        QVERIFY(!IsFreeSlotName("Default_ppcs.3"));  // case-sensitive
        QVERIFY(!IsFreeSlotName("default_ppcs"));
        QVERIFY(!IsFreeSlotName("ABCD-123456-XYZ_0"));
        QVERIFY(!IsFreeSlotName(nullptr));
    }

    void fitIntoCellKeepsAspectAtTopLeft_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<bool>("placed");
        QTest::addColumn<float>("scale");
        QTest::newRow("800x450 fills") << 800 << 450 << true << 0.5f;
        QTest::newRow("1280x720") << 1280 << 720 << true << 0.3125f;
        // The smaller of the two ratios wins: 400/640 is 0.625 and 225/480 is 0.46875, so the
        // height decides.
        QTest::newRow("4:3 limited by height") << 640 << 480 << true << 225.0f / 480;
        QTest::newRow("tall limited by height") << 100 << 1000 << true << 0.225f;
        QTest::newRow("no width yet") << 0 << 720 << false << 0.0f;
        QTest::newRow("no height yet") << 1280 << 0 << false << 0.0f;
    }

    void fitIntoCellKeepsAspectAtTopLeft()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(bool, placed);
        QFETCH(float, scale);
        const CellRect cell{400, 225, 400, 225};
        Placement p;
        // A value no placement in this cell could produce, to show that a refused fit leaves the
        // output alone.
        p.x = -7;
        QCOMPARE(FitIntoCell(cell, uint32_t(w), uint32_t(h), &p), placed);
        if (!placed) {
            QCOMPARE(p.x, -7.0f);  // untouched
            return;
        }
        QCOMPARE(p.scale, scale);
        // The picture is not centred: even the 100 by 1000 one, only 22.5 wide after scaling,
        // starts at the cell's left edge.
        QCOMPARE(p.x, 400.0f);
        QCOMPARE(p.y, 225.0f);
    }

    void canvasFitsDisplay_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<float>("scale");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        // A margin of 5 is kept on each side: 990/1600 is 0.61875, and the canvas becomes 556.875
        // high, centred at 22.
        QTest::newRow("1000x600 narrower") << 1000 << 600 << 0.61875f << 5 << 22;
        QTest::newRow("2000x600 wider") << 2000 << 600 << float(590.0 / 900.0) << 476 << 5;
        // The size is passed in physical pixels and the margin stays 5, not 10. The exact offset
        // would be 40.31; 41 comes from halving whole numbers, 600 minus 559.
        QTest::newRow("ratio 2: 1000x600 logical") << 2000 << 1200 << 1990.0f / 1600 << 5 << 41;
        // Narrower than the edges: clamped, never a negative scale.
        QTest::newRow("8x8") << 8 << 8 << 1.0f / 1600 << 5 << 5;
    }

    void canvasFitsDisplay()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(float, scale);
        QFETCH(int, x);
        QFETCH(int, y);
        const CanvasFit fit = FitCanvas(w, h, 1600, 900);
        QCOMPARE(fit.scale, scale);
        QCOMPARE(fit.x, x);
        QCOMPARE(fit.y, y);
        QVERIFY(fit.scale > 0);
    }
};

// No application object is created; the tests only compute numbers and strings.
QTEST_APPLESS_MAIN(GridLayoutsTest)
#include "test_grid_layouts.moc"
