// The grey lines around the camera tiles of a page: for each cell of each
// page scene a colour source in its frame-drawing mode (draw type 1) that
// frames that cell's camera item (the last the page holds at that moment).
//
// Each camera item's box is recorded as its cell's rectangle (the k-th camera
// item of the scene is cell k of the layout with `count` cells), not as the
// box libobs reports: when the lists are made the tiles have no picture yet,
// and their boxes are empty.
//
// GUI thread, inside the grid's construction (libobs running).
#pragma once

#include "mainwindow/grid/GridLayouts.h"

#include <obs.h>

#include <QString>

namespace grid {

class GridLines {
public:
    // Source settings.
    static constexpr int kWidth = kCanvasWidth;
    static constexpr int kHeight = kCanvasHeight;
    static constexpr uint32_t kColor = 0xff7f7f7f;  // opaque grey 127, 127, 127

    // Creates the public colour source `name`, hands it a list holding the
    // scene's last camera item (the cell's) framed at `thickness` output
    // pixels with the window's unit-square vertex buffer, and adds it to the
    // scene as a
    // locked item. False when the source could not be made (nothing added).
    static bool Create(obs_scene_t* scene, const QString& name, int count, const CellTable& cells, float thickness,
                       gs_vertbuffer_t* vb);
};

}  // namespace grid
