// The list of item boxes that a colour source with "draw_type" 1 draws frames
// around (the grid lines between camera tiles). The program fills one and
// hands it over with obs_source_user_func(source, (int32_t*)list, list->count,
// NULL, NULL) on a plain "color_source"; from then on the source owns it and
// frees it when the next list arrives or the source goes. When the call gives
// OBS_USER_FUNC_UNSUPPORTED (not such a source), the list is still the
// caller's, who frees it with grid_line_draw_list_free.
// Plain C layout: allocated and freed with libobs's bmalloc and bfree.
#pragma once

#include <graphics/graphics.h>
#include <graphics/matrix4.h>
#include <util/bmem.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct GridLineDrawList {
    // count matrices (64 bytes each); matrix i maps the unit square onto
    // item i's box (obs_sceneitem_get_box_transform).
    struct matrix4* matrices;
    // count pairs: item i's box width and height (obs_sceneitem_get_box_scale).
    float (*sizes)[2];
    // Entries in both arrays (0 or more).
    int32_t count;
    // Width of each frame band in output pixels.
    float thickness;
    // The program's vertex buffer; never freed by the source.
    gs_vertbuffer_t* vb;
};

// A list with room for count entries (arrays zeroed; NULL arrays for 0), or
// NULL for a negative count.
static inline struct GridLineDrawList* grid_line_draw_list_create(int32_t count)
{
    if (count < 0)
        return NULL;
    struct GridLineDrawList* list = (struct GridLineDrawList*)bzalloc(sizeof(struct GridLineDrawList));
    if (count > 0) {
        list->matrices = (struct matrix4*)bzalloc(sizeof(struct matrix4) * (size_t)count);
        list->sizes = (float(*)[2])bzalloc(sizeof(float[2]) * (size_t)count);
    }
    list->count = count;
    return list;
}

// Frees the matrices, the sizes and the record, in that order. NULL is fine.
static inline void grid_line_draw_list_free(struct GridLineDrawList* list)
{
    if (!list)
        return;
    bfree(list->matrices);
    bfree(list->sizes);
    bfree(list);
}

#ifdef __cplusplus
}
#endif
