/*
 * Computes the numbers behind the grid: cell and page counts, object names, cell rectangles, and
 * how pictures and the canvas are scaled. Counts and names come from one constant table indexed by
 * layout number minus one. CellTable works out its rectangles once, in its constructor, and
 * afterwards only hands them out; a rectangle from it can go to FitIntoCell with a picture's size.
 */
#include "mainwindow/grid/GridLayouts.h"

#include <algorithm>
#include <cstring>

namespace grid {

namespace {

struct LayoutInfo {
    int cells;
    int pages;
    const char* sceneFormat;  // %1 = page
    const char* gridFormat;   // %1 = cell (page for LayoutType 1), followed by the scene name
};

// Row order is the layout number, which is also stored as the user's choice, so rows must keep
// their places. Pages are 64 slots divided by cells, rounded up: 6 cells need 11 pages, the last
// holding 4 slots.
constexpr LayoutInfo kLayouts[kLayoutCount] = {
    {1, 64, "Split1.Scene_%1", "grid_split1_P%1"},   {4, 16, "Split4.Scene_%1", "grid_split4_P%1"},
    {6, 11, "Split6.Scene_%1", "grid_split6_P%1"},   {8, 8, "Split8.Scene_%1", "grid_split8_P%1"},
    {9, 8, "Split9.Scene_%1", "grid_split9_P%1"},    {10, 7, "Split10.Scene_%1", "grid_split10_P%1"},
    {13, 5, "Split13.Scene_%1", "grid_split13_P%1"}, {16, 4, "Split16.Scene_%1", "grid_split16_P%1"},
    {25, 3, "Split25.Scene_%1", "grid_split25_P%1"}, {36, 2, "Split36.Scene_%1", "grid_split36_P%1"},
    {49, 2, "Split49.Scene_%1", "grid_split49_P%1"}, {64, 1, "Split64.Scene_%1", "grid_split64_P%1"},
};

// Lives as long as the program because Cells returns a reference to it for a non-layout.
const std::vector<CellRect> kNoCells;

// The cells of a regular k x k grid, row by row, with the given unit sizes.
std::vector<CellRect> RegularGrid(int k, float unitW, float unitH)
{
    std::vector<CellRect> cells;
    for (int row = 0; row < k; ++row)
        for (int col = 0; col < k; ++col)
            cells.push_back({float(col) * unitW, float(row) * unitH, unitW, unitH});
    return cells;
}

// Indices count row by row from 0 (7 in a 4 x 4 grid is row 1, column 3) and are not
// range-checked.
std::vector<CellRect> Pick(const std::vector<CellRect>& from, std::initializer_list<int> indices)
{
    std::vector<CellRect> cells;
    for (int i : indices)
        cells.push_back(from[size_t(i)]);
    return cells;
}

}  // namespace

bool IsLayout(LayoutType type)
{
    return type >= 1 && type <= kLayoutCount;
}

int CellCount(LayoutType type)
{
    return IsLayout(type) ? kLayouts[type - 1].cells : 0;
}

int PageCount(LayoutType type)
{
    return IsLayout(type) ? kLayouts[type - 1].pages : 0;
}

QString PageSceneName(LayoutType type, int page)
{
    return IsLayout(type) ? QString(kLayouts[type - 1].sceneFormat).arg(page) : QString();
}

QString GridLineName(LayoutType type, int page, int cell)
{
    if (!IsLayout(type))
        return {};
    return QString(kLayouts[type - 1].gridFormat).arg(type == 1 ? page : cell) + PageSceneName(type, page);
}

QString SlotInitName(int slot)
{
    return QString("%1%2").arg(kSlotNamePrefix).arg(slot);
}

bool IsFreeSlotName(const char* name)
{
    // The length leaves out the terminating zero, so whatever follows the prefix is ignored.
    return name && std::strncmp(name, kSlotNamePrefix, kSlotNamePrefixLength) == 0;
}

CellTable::CellTable(int width, int height)
{
    const float w = float(width), h = float(height);
    const float halfW = w * 0.5f, halfH = h * 0.5f;
    const float thirdW = w / 3, thirdH = h / 3;
    const float quarterW = w * 0.25f, quarterH = h * 0.25f;

    const auto grid3 = RegularGrid(3, thirdW, thirdH);
    const auto grid4 = RegularGrid(4, quarterW, quarterH);

    m_cells[1] = {{0, 0, w, h}};
    m_cells[2] = RegularGrid(2, halfW, halfH);
    // The large cell is cell 0 and covers 2 x 2 units; the picks add the right column (2, 5) and
    // the bottom row (6 to 8).
    m_cells[3] = {{0, 0, 2 * w / 3, 2 * h / 3}};
    for (const auto& c : Pick(grid3, {2, 5, 6, 7, 8}))
        m_cells[3].push_back(c);
    m_cells[4] = {{0, 0, 3 * w * 0.25f, 3 * h * 0.25f}};
    for (const auto& c : Pick(grid4, {3, 7, 11, 12, 13, 14, 15}))
        m_cells[4].push_back(c);
    m_cells[5] = grid3;
    m_cells[6] = {{0, 0, halfW, halfH}, {halfW, 0, halfW, halfH}};
    for (const auto& c : Pick(grid4, {8, 9, 10, 11, 12, 13, 14, 15}))
        m_cells[6].push_back(c);
    m_cells[7] = Pick(grid4, {0, 1, 2, 3, 4});
    // The centre covers units 5, 6, 9 and 10 and becomes cell 5: 800 x 450 at (400, 225) on the
    // default canvas.
    m_cells[7].push_back({quarterW, quarterH, 2 * quarterW, 2 * quarterH});
    for (const auto& c : Pick(grid4, {7, 8, 11, 12, 13, 14, 15}))
        m_cells[7].push_back(c);
    m_cells[8] = grid4;
    m_cells[9] = RegularGrid(5, w / 5, h / 5);
    m_cells[10] = RegularGrid(6, w / 6, h / 6);
    m_cells[11] = RegularGrid(7, w / 7, h / 7);
    m_cells[12] = RegularGrid(8, w * 0.125f, h * 0.125f);
}

const std::vector<CellRect>& CellTable::Cells(LayoutType type) const
{
    return IsLayout(type) ? m_cells[size_t(type)] : kNoCells;
}

bool CellTable::Cell(LayoutType type, int cell, CellRect* rect) const
{
    const auto& cells = Cells(type);
    // The cell number is ignored here, so even one out of range gives the whole canvas.
    if (type == 1) {
        *rect = cells[0];
        return true;
    }
    if (cell < 0 || size_t(cell) >= cells.size())
        return false;
    *rect = cells[size_t(cell)];
    return true;
}

bool FitIntoCell(const CellRect& cell, uint32_t width, uint32_t height, Placement* placement)
{
    if (width == 0 || height == 0)
        return false;
    // The smaller ratio keeps both sides inside the cell: 640 x 480 in 800 x 450 gives min(1.25,
    // 0.9375), drawn 600 x 450.
    placement->scale = std::min(cell.width / float(width), cell.height / float(height));
    placement->x = cell.x;
    placement->y = cell.y;
    return true;
}

CanvasFit FitCanvas(int displayWidth, int displayHeight, int baseWidth, int baseHeight)
{
    constexpr int kEdge = 5;  // display pixels around the canvas
    CanvasFit fit;
    // A display narrower than the edges would give a negative scale.
    const int windowWidth = std::max(1, displayWidth - 2 * kEdge);
    const int windowHeight = std::max(1, displayHeight - 2 * kEdge);
    // Leaves scale 1 at (0, 0) and avoids dividing by zero below.
    if (baseWidth <= 0 || baseHeight <= 0)
        return fit;
    const double baseAspect = double(baseWidth) / double(baseHeight);
    int drawnWidth = 0, drawnHeight = 0;
    // A window wider than the canvas is limited by height. A 1010 x 460 display leaves 1000 x 450,
    // so a 1600 x 900 canvas gets scale 0.5, is drawn 800 wide and starts at (105, 5).
    if (double(windowWidth) / double(windowHeight) > baseAspect) {
        fit.scale = float(windowHeight) / float(baseHeight);
        drawnWidth = int(double(windowHeight) * double(baseWidth) / double(baseHeight));
        drawnHeight = windowHeight;
    } else {
        fit.scale = float(windowWidth) / float(baseWidth);
        drawnWidth = windowWidth;
        drawnHeight = int(double(windowWidth) / baseAspect);
    }
    fit.x = windowWidth / 2 - drawnWidth / 2 + kEdge;
    fit.y = windowHeight / 2 - drawnHeight / 2 + kEdge;
    return fit;
}

}  // namespace grid
