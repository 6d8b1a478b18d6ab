// The line and frame primitives the preview's overlays are drawn with (also
// for other video views). Coordinates are in the unit box of the item being
// drawn: the current matrix maps (0,0)-(1,1) onto the item. thickness is in
// display pixels; scale is the item's box size in display pixels, so that a
// line keeps its width whatever the item's size. Lines grow inwards from the
// box's edge.
//
// Graphics thread, inside a technique pass of the solid effect (the colour is
// the caller's). A scale with a component that is zero or not finite draws
// nothing (the offsets would not be finite).
#pragma once

#include <graphics/graphics.h>
#include <graphics/matrix4.h>
#include <graphics/vec2.h>

namespace overlay {

void DrawScaledLine(float x1, float y1, float x2, float y2, float thickness, vec2 scale);
// Dashes of 7.5 display pixels every 15 along the line.
void DrawDashedLine(float x1, float y1, float x2, float y2, float thickness, vec2 scale);
// The whole frame of the unit box as one strip.
void DrawBoxFrame(float thickness, vec2 scale);
// An 8 x 8 logical-pixel square centred on box point (x, y), drawn with the
// vertex buffer loaded now (the unit square).
void DrawHandleSquare(float x, float y, float pixelRatio);

// Whether a box scale can be drawn with (both components finite and non-zero).
bool UsableScale(vec2 scale);
// Whether the unit box's four corners mapped through box and back through its
// inverse land within 0.01 of themselves (false for a box that cannot be inverted).
bool BoxInvertible(const matrix4& box);

}  // namespace overlay
