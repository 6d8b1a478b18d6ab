// What of the live grid needs libobs but no window: the preview's drawing
// primitives and the grid's scenes (slots, page scenes, grid lines). Making
// them is half of the main window's build, so the program makes them while
// the user signs in and the window takes them over; a window that finds
// none makes its own.
//
// Prepare: any thread, libobs up. Release: the thread that holds it, while
// libobs is still up.
#pragma once

#include "mainwindow/grid/CameraGrid.h"
#include "mainwindow/grid/PreviewRenderer.h"

#include <memory>

namespace grid {

struct PreparedGrid {
    std::unique_ptr<PreviewRenderer> renderer;
    std::unique_ptr<CameraGrid> grid;

    // pixelRatio: the screen's device pixel ratio (the grid lines' thickness
    // in output pixels). Not yet the slot host: the window registers it.
    static PreparedGrid Prepare(float pixelRatio);
    // What a window with this pixel ratio uses: `early` when it has one
    // (grid lines are drawn at the ratio they were made for), else a new one.
    static PreparedGrid ForWindow(PreparedGrid early, float pixelRatio);
    bool Empty() const { return !grid; }
    // Frees both, waiting until libobs has destroyed the slots.
    void Release();
};

}  // namespace grid
