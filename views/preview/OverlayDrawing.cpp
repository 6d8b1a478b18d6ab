/*
 * Draws the lines, frames and handles of the editing overlay with libobs immediate-mode vertices,
 * and checks that scales and boxes can be used for it. Lines and frames are given in the unit box
 * of an item, so a thickness in pixels is divided by the scale to look the same at any item size.
 * The drawing functions need an active graphics context, and the caller chooses effect and colour.
 */
#include "views/preview/OverlayDrawing.h"

#include <graphics/vec3.h>

#include <cmath>
#include <initializer_list>

namespace overlay {

namespace {

constexpr float kDashPeriod = 15.0f;  // display pixels
constexpr float kDashLength = 7.5f;
constexpr float kRoundTripTolerance = 0.01f;
constexpr float kHandleSize = 8.0f;  // logical pixels

// Which way a line on the unit box's edge grows inwards: +1 on the low edge,
// -1 on the high edge, 0 along the other axis.
float Side(float a, float b)
{
    if (a != b)
        return 0.0f;
    return a < 0.5f ? 1.0f : -1.0f;
}

void DrawStrip()
{
    // Saving hands over a new vertex buffer that must be destroyed here, or each call would leak
    // one. A count of 0 draws the whole buffer.
    gs_vertbuffer_t* line = gs_render_save();
    gs_load_vertexbuffer(line);
    gs_draw(GS_TRISTRIP, 0, 0);
    gs_vertexbuffer_destroy(line);
}

}  // namespace

bool UsableScale(vec2 scale)
{
    return std::isfinite(scale.x) && std::isfinite(scale.y) && scale.x != 0.0f && scale.y != 0.0f;
}

// Sends the four corners through the box and back. The comparisons are negated so that NaN, which
// fails every comparison, is rejected as well.
bool BoxInvertible(const matrix4& box)
{
    matrix4 inverse;
    matrix4_inv(&inverse, &box);
    for (float x : {0.0f, 1.0f})
        for (float y : {0.0f, 1.0f}) {
            vec3 corner, there, back;
            vec3_set(&corner, x, y, 0.0f);
            vec3_transform(&there, &corner, &box);
            vec3_transform(&back, &there, &inverse);
            if (!(std::fabs(back.x - x) <= kRoundTripTolerance) || !(std::fabs(back.y - y) <= kRoundTripTolerance))
                return false;
        }
    return true;
}

void DrawScaledLine(float x1, float y1, float x2, float y2, float thickness, vec2 scale)
{
    if (!UsableScale(scale))
        return;
    const float ox = Side(x1, x2) * thickness / scale.x;
    const float oy = Side(y1, y2) * thickness / scale.y;
    gs_render_start(true);
    gs_vertex2f(x1, y1);
    gs_vertex2f(x1 + ox, y1 + oy);
    gs_vertex2f(x2 + ox, y2 + oy);
    gs_vertex2f(x2, y2);
    // Repeating the start gives the strip its last triangle, which fills the half of the rectangle
    // that the first one leaves open.
    gs_vertex2f(x1, y1);
    DrawStrip();
}

void DrawDashedLine(float x1, float y1, float x2, float y2, float thickness, vec2 scale)
{
    if (!UsableScale(scale))
        return;
    const float ox = Side(x1, x2) * thickness / scale.x;
    const float oy = Side(y1, y2) * thickness / scale.y;
    const float dist = std::hypot((x1 - x2) * scale.x, (y1 - y2) * scale.y);
    const float dashes = std::ceil(dist / kDashPeriod);
    // A line without length has no dashes and returns here, before the division by dist.
    if (!std::isfinite(dashes) || dashes < 1.0f)
        return;
    const float dx = (x2 - x1) / dist, dy = (y2 - y1) / dist;
    // Past the line's end in its direction of travel, a dash stops there.
    auto clamp = [](float v, float from, float to) { return from <= to ? std::fmin(v, to) : std::fmax(v, to); };
    gs_render_start(true);
    for (int i = 0; i < int(dashes); ++i) {
        const float sx = x1 + kDashPeriod * float(i) * dx, sy = y1 + kDashPeriod * float(i) * dy;
        const float ex = clamp(sx + kDashLength * dx, x1, x2), ey = clamp(sy + kDashLength * dy, y1, y2);
        gs_vertex2f(sx, sy);
        gs_vertex2f(sx + ox, sy + oy);
        gs_vertex2f(ex, ey);
        gs_vertex2f(ex + ox, ey + oy);
    }
    gs_vertbuffer_t* dashesBuffer = gs_render_save();
    gs_load_vertexbuffer(dashesBuffer);
    // Each dash is a strip of its own four vertices.
    for (int i = 0; i < int(dashes); ++i)
        gs_draw(GS_TRISTRIP, uint32_t(i) * 4, 4);
    gs_vertexbuffer_destroy(dashesBuffer);
}

void DrawBoxFrame(float thickness, vec2 scale)
{
    if (!UsableScale(scale))
        return;
    // At a scale of 200, a thickness of 4 becomes 0.02 of the box. One strip then runs along x =
    // 0, y = 1, x = 1 and back along y = 0.
    const float tx = thickness / scale.x, ty = thickness / scale.y;
    gs_render_start(true);
    gs_vertex2f(0, 0);
    gs_vertex2f(tx, 0);
    gs_vertex2f(0, 1);
    gs_vertex2f(tx, 1);
    gs_vertex2f(0, 1 - ty);
    gs_vertex2f(1, 1);
    gs_vertex2f(1, 1 - ty);
    gs_vertex2f(1 - tx, 1);
    gs_vertex2f(1, 0);
    gs_vertex2f(1 - tx, 0);
    gs_vertex2f(1, ty);
    gs_vertex2f(0, 0);
    gs_vertex2f(0, ty);
    DrawStrip();
}

// Only the position goes through the current matrix; the square is drawn from identity, so the
// item's scale and rotation do not deform it. At a pixelRatio of 2 it is 16 wide and shifted by -8
// to centre it. The vertex buffer must already be loaded and span 0 to 1.
void DrawHandleSquare(float x, float y, float pixelRatio)
{
    vec3 at;
    vec3_set(&at, x, y, 0.0f);
    matrix4 current;
    gs_matrix_get(&current);
    vec3_transform(&at, &at, &current);
    gs_matrix_push();
    gs_matrix_identity();
    gs_matrix_translate(&at);
    gs_matrix_translate3f(-kHandleSize / 2 * pixelRatio, -kHandleSize / 2 * pixelRatio, 0.0f);
    gs_matrix_scale3f(kHandleSize * pixelRatio, kHandleSize * pixelRatio, 1.0f);
    gs_draw(GS_TRISTRIP, 0, 0);
    gs_matrix_pop();
}

}  // namespace overlay
