#include "mainwindow/grid/GridLines.h"

#include "mainwindow/grid/CameraGrid.h"
#include "platform/obs-additions/grid-line-draw-list.h"
#include "platform/obs-additions/obs-additions.h"

#include <obs.hpp>

#include <graphics/matrix4.h>
#include <util/base.h>

#include <cstring>

namespace grid {

namespace {

constexpr char kColorSourceId[] = "color_source";
constexpr char kCameraSourceId[] = "ppcs_source";

// The layout with `count` cells (every layout has a count of its own).
LayoutType LayoutWithCells(int count)
{
    for (LayoutType type = 1; type <= kLayoutCount; ++type)
        if (CellCount(type) == count)
            return type;
    return 0;
}

struct Recording {
    GridLineDrawList* list;
    const CellTable* cells;
    LayoutType type;
    int next = 0;
};

bool RecordCameraItem(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    auto* r = static_cast<Recording*>(param);
    obs_source_t* source = obs_sceneitem_get_source(item);
    if (!source || std::strcmp(obs_source_get_id(source), kCameraSourceId) != 0)
        return true;
    CellRect cell;
    if (r->next >= r->list->count || !r->cells->Cell(r->type, r->next, &cell))
        return true;
    matrix4& m = r->list->matrices[r->next];
    matrix4_identity(&m);
    matrix4_scale3f(&m, &m, cell.width, cell.height, 1.0f);
    matrix4_translate3f(&m, &m, cell.x, cell.y, 0.0f);
    r->list->sizes[r->next][0] = cell.width;
    r->list->sizes[r->next][1] = cell.height;
    ++r->next;
    return true;
}

}  // namespace

bool GridLines::Create(obs_scene_t* scene, const QString& name, int count, const CellTable& cells, float thickness,
                       gs_vertbuffer_t* vb)
{
    if (!scene || count <= 0)
        return false;
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_int(settings, "width", kWidth);
    obs_data_set_int(settings, "height", kHeight);
    obs_data_set_int(settings, "color", kColor);
    obs_data_set_int(settings, "draw_type", 1);
    OBSSourceAutoRelease source = obs_source_create(kColorSourceId, name.toUtf8().constData(), settings, nullptr);
    if (!source)
        return false;

    GridLineDrawList* list = grid_line_draw_list_create(count);
    Recording recording{list, &cells, LayoutWithCells(count)};
    obs_scene_enum_items(scene, RecordCameraItem, &recording);
    // The cell's own tile is the last camera item so far. Only it is
    // framed: the sources of a page together still draw every border, and a
    // page of 64 cells draws 64 frames a render, not 2080.
    if (recording.next > 1) {
        list->matrices[0] = list->matrices[recording.next - 1];
        list->sizes[0][0] = list->sizes[recording.next - 1][0];
        list->sizes[0][1] = list->sizes[recording.next - 1][1];
    }
    list->count = recording.next > 0 ? 1 : 0;
    list->thickness = thickness;
    list->vb = vb;
    // From here on the source owns the list, unless it is not one that takes it.
    if (obs_source_user_func(source, reinterpret_cast<int32_t*>(list), list->count, nullptr, nullptr) ==
        OBS_USER_FUNC_UNSUPPORTED) {
        blog(LOG_WARNING, "%s takes no grid lines", name.toUtf8().constData());
        grid_line_draw_list_free(list);
    }

    if (obs_sceneitem_t* item = CameraGrid::AddSourceToScene(source, scene))
        obs_sceneitem_set_locked(item, true);
    return true;
}

}  // namespace grid
