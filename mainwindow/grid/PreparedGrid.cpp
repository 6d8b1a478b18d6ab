/*
 * Pairs a renderer with the scenes built against it and keeps the two together until they are
 * freed. Prepare makes both, ForWindow keeps or rebuilds an earlier pair, and Release frees the
 * grid before the renderer.
 */
#include "mainwindow/grid/PreparedGrid.h"

#include "mainwindow/LibobsSession.h"
#include "mainwindow/grid/GridLines.h"

#include <util/base.h>

namespace grid {

PreparedGrid PreparedGrid::Prepare(float pixelRatio)
{
    PreparedGrid prepared;
    prepared.renderer = std::make_unique<PreviewRenderer>();
    prepared.renderer->CreatePrimitives();
    prepared.renderer->SetPixelRatio(pixelRatio);
    prepared.grid = std::make_unique<CameraGrid>();
    const PreviewRenderer* renderer = prepared.renderer.get();
    const CameraGrid* grid = prepared.grid.get();
    // The callback reads the pixel ratio and the box from the renderer, so both are set up before
    // the scenes are built.
    prepared.grid->BuildScenes([renderer, grid](obs_scene_t* scene, LayoutType type, int page, int cell) {
        // The grid-line source of the cell, right after its camera item.
        GridLines::Create(scene, GridLineName(type, page, cell), CellCount(type), grid->Cells(), renderer->PixelRatio(),
                          renderer->Box());
    });
    blog(LOG_INFO, "The live grid is made: %d page scenes", grid->PageSceneCount());
    return prepared;
}

PreparedGrid PreparedGrid::ForWindow(PreparedGrid early, float pixelRatio)
{
    if (!early.Empty() && early.renderer->PixelRatio() == pixelRatio)
        return early;
    early.Release();
    return Prepare(pixelRatio);
}

void PreparedGrid::Release()
{
    if (!grid && !renderer)
        return;
    // Collected while the grid still exists, to wait on after it is gone.
    std::vector<OBSWeakSourceAutoRelease> tiles;
    if (grid)
        tiles = grid->WeakSlots();
    grid.reset();
    // The renderer's destructor releases only its transition, so the vertex buffers are destroyed
    // here.
    if (renderer)
        renderer->DestroyPrimitives();
    renderer.reset();
    LibobsSession::AwaitDestroyed(tiles);
}

}  // namespace grid
