// The twelve grid layouts of the live view: how many cells and pages each
// has, where its cells lie on the canvas, and the names of its page scenes.
// Pure tables and arithmetic; no libobs objects.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace grid {

// The layout number (also the value stored in PreviewSet/DefaultLayoutModel):
// 1..12; anything else stands for the custom base scene.
using LayoutType = int;

inline constexpr int kSlotCount = 64;      // camera slots of the grid
inline constexpr int kLayoutCount = 12;    // LayoutType 1..12
inline constexpr int kCanvasWidth = 1600;  // canvas pixels
inline constexpr int kCanvasHeight = 900;
inline constexpr char kBaseSceneName[] = "Basic.Scene";
inline constexpr char kSlotNamePrefix[] = "default_ppcs.";  // a slot is free while its name starts so
inline constexpr int kSlotNamePrefixLength = 13;

struct CellRect {
    float x = 0, y = 0, width = 0, height = 0;
};

bool IsLayout(LayoutType type);
// 1, 4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64 for 1..12; 0 otherwise.
int CellCount(LayoutType type);
// 64, 16, 11, 8, 8, 7, 5, 4, 3, 2, 2, 1 for 1..12; 0 otherwise.
int PageCount(LayoutType type);
// "Split4.Scene_3" and so on; empty for a non-layout.
QString PageSceneName(LayoutType type, int page);
// Name of the grid-line source of a cell: "grid_split4_P2Split4.Scene_5"
// (for LayoutType 1 the number is the page).
QString GridLineName(LayoutType type, int page, int cell);
// Name a free slot is created with.
QString SlotInitName(int slot);
bool IsFreeSlotName(const char* name);

// The cells of every layout on a canvas of that size, row by row.
class CellTable {
public:
    CellTable(int width = kCanvasWidth, int height = kCanvasHeight);
    // Empty for a non-layout.
    const std::vector<CellRect>& Cells(LayoutType type) const;
    // The rectangle of one cell; LayoutType 1 always covers the canvas. False
    // when the cell does not exist.
    bool Cell(LayoutType type, int cell, CellRect* rect) const;

private:
    std::array<std::vector<CellRect>, kLayoutCount + 1> m_cells;  // index 0 stays empty
};

// The placement rule: a picture of w x h fitted into the cell keeps its
// aspect ratio and sits in the cell's top-left corner. False when the size is
// still unknown (either side 0).
struct Placement {
    float x = 0, y = 0, scale = 1;
};
bool FitIntoCell(const CellRect& cell, uint32_t width, uint32_t height, Placement* placement);

// The canvas fitted into a display of the given device-pixel size with a
// 5-pixel edge, centred on whole pixels.
struct CanvasFit {
    float scale = 1;
    int x = 0, y = 0;
};
CanvasFit FitCanvas(int displayWidth, int displayHeight, int baseWidth, int baseHeight);

}  // namespace grid
