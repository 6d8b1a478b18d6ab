/*
 * Computes how far a dragged box, size or angle must be adjusted to snap, and whether two segments
 * cross. Apart from reading the snapping switches from the configuration, the functions work on
 * their arguments alone and keep no state. CanvasSnap treats the two axes independently through
 * one helper.
 */
#include "views/preview/EditGeometry.h"

#include "app/GlobalConfig.h"

#include <cmath>

namespace editing {

namespace {

// Offsets smaller than this count as no snap yet (scene units).
constexpr float kNoOffset = 0.0001f;
constexpr float kShiftStep = 15.0f;   // degrees between Shift's rotation steps
constexpr float kMagnetAngle = 5.0f;  // degrees within which a rotation snaps
const float kMagnetTargets[] = {-90.0f, -45.0f, 0.0f, 45.0f, 90.0f, 135.0f, 180.0f, 225.0f, 270.0f, 315.0f};

// One axis of CanvasSnap: low and high edge of the box, canvas length.
float SnapAxis(float low, float high, float length, const SnapSettings& snap, float clampDist)
{
    float offset = 0.0f;
    const float centre = high - (high - low) / 2.0f;
    if (snap.screen && std::fabs(low) < clampDist)
        offset = -low;
    if (snap.screen && std::fabs(offset) < kNoOffset && std::fabs(length - high) < clampDist)
        offset = length - high;
    if (snap.center && std::fabs(length - (high - low)) > clampDist && std::fabs(length / 2.0f - centre) < clampDist)
        offset = length / 2.0f - centre;
    return offset;
}

float Cross(vec2 a, vec2 b, vec2 p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

bool Sides(float s1, float s2)
{
    return (s1 < 0.0f && s2 > 0.0f) || (s1 > 0.0f && s2 < 0.0f);
}

}  // namespace

SnapSettings SnapSettings::FromConfig()
{
    SnapSettings s;
    s.enabled = cfg::SnappingEnabled();
    s.screen = cfg::ScreenSnapping();
    s.center = cfg::CenterSnapping();
    s.source = cfg::SourceSnapping();
    s.distance = cfg::SnapDistance();
    return s;
}

vec2 CanvasSnap(vec2 tl, vec2 br, vec2 canvas, const SnapSettings& snap, float clampDist)
{
    vec2 offset;
    vec2_zero(&offset);
    if (!snap.enabled)
        return offset;
    offset.x = SnapAxis(tl.x, br.x, canvas.x, snap, clampDist);
    offset.y = SnapAxis(tl.y, br.y, canvas.y, snap, clampDist);
    return offset;
}

// On a corner the side that is too short for the ratio grows: with a 1920x1080 base, 800x600
// becomes 1067x600. Opposite signs mean the box is flipped on one axis, and sign keeps it flipped.
// The base height and size.y are divisors.
void KeepAspect(vec2& tl, vec2& br, vec2& size, uint32_t handle, vec2 base)
{
    const float baseAspect = base.x / base.y;
    const float aspect = size.x / size.y;
    const bool sameSign = (size.x >= 0.0f && size.y >= 0.0f) || (size.x <= 0.0f && size.y <= 0.0f);
    const uint32_t horizontal = handle & 3u;
    const uint32_t vertical = handle & 12u;
    const float sign = sameSign ? 1.0f : -1.0f;
    if (horizontal && vertical) {
        if (aspect < baseAspect)
            size.x = size.y * baseAspect * sign;
        else
            size.y = size.x / baseAspect * sign;
    } else if (vertical) {
        size.x = size.y * baseAspect * sign;
    } else if (horizontal) {
        size.y = size.x / baseAspect * sign;
    }
    size.x = std::round(size.x);
    size.y = std::round(size.y);
    if (handle & 1u)
        tl.x = br.x - size.x;
    else if (handle & 2u)
        br.x = tl.x + size.x;
    if (handle & 4u)
        tl.y = br.y - size.y;
    else if (handle & 8u)
        br.y = tl.y + size.y;
}

// The first match wins, so the starting rotation goes before the fixed angles: from 43, an angle
// of 46 returns to 43 and not to 45. With shift, 52 becomes 45, but 52.5 lies exactly between two
// steps and stays.
float SnapRotation(float angle, float startRot, bool shift, bool ctrl)
{
    if (shift) {
        for (float k = -90.0f; k <= 270.0f; k += kShiftStep)
            if (std::fabs(angle - k) < kShiftStep / 2.0f)
                return k;
        return angle;
    }
    if (ctrl)
        return angle;
    if (std::fabs(angle - startRot) < kMagnetAngle)
        return startRot;
    for (float k : kMagnetTargets)
        if (std::fabs(angle - k) < kMagnetAngle)
            return k;
    return angle;
}

// Both tests are strict, so segments that merely touch, or lie on one line, do not count as
// crossing.
bool SegmentsCross(vec2 a, vec2 b, vec2 c, vec2 d)
{
    return Sides(Cross(a, b, c), Cross(a, b, d)) && Sides(Cross(c, d, a), Cross(c, d, b));
}

}  // namespace editing
