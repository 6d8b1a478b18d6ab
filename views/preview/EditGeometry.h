// Plain geometry of the preview's scene-item editing (no libobs state):
// canvas snapping, keeping an aspect ratio, rotation snapping and the
// segment test of the rubber band. Units are scene units and degrees.
#pragma once

#include <graphics/vec2.h>

#include <cstdint>

namespace editing {

// The snapping switches of the global configuration (section BasicWindow);
// an absent key reads false or 0, so nothing snaps by default.
struct SnapSettings {
    bool enabled = false;  // master switch
    bool screen = false;   // to the canvas edges
    bool center = false;   // the selection's centre to the canvas centre
    bool source = false;   // to the edges of other items while moving
    double distance = 0;   // display pixels
    static SnapSettings FromConfig();
};

// How far the box tl..br must move to snap to the edges or the centre of a
// canvas of size canvas; clampDist is the snap distance in scene units.
vec2 CanvasSnap(vec2 tl, vec2 br, vec2 canvas, const SnapSettings& snap, float clampDist);

// Changes size to base's aspect for a handle (edge bits left 1, right 2,
// top 4, bottom 8), rounds it, and moves tl or br on the handle's side so
// that br - tl is the new size.
void KeepAspect(vec2& tl, vec2& br, vec2& size, uint32_t handle, vec2 base);

// The angle (degrees) a rotation drag snaps to: with shift to 15-degree
// steps; else, unless ctrl, within 5 degrees to the starting rotation or a
// multiple of 45 degrees.
float SnapRotation(float angle, float startRot, bool shift, bool ctrl);

// Whether segments a-b and c-d cross (each pair of ends on different sides
// of the other's line).
bool SegmentsCross(vec2 a, vec2 b, vec2 c, vec2 d);

}  // namespace editing
