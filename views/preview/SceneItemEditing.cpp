// The preview's scene-item editing engine: hit tests of selected items and
// their handles, click and rubber-band selection, moving the selection with
// snapping, and resizing, cropping and rotating an item by its handles.
// GUI thread. Only unlocked items are edited; the item lists are touched
// under itemsMutex for the list operation alone, never across a scene walk
// or a call that changes an item.
#include "views/OBSBasicPreview.h"

#include "views/preview/EditGeometry.h"

#include <graphics/matrix4.h>
#include <graphics/vec3.h>

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using editing::SnapSettings;

namespace {

// Limits the error of mapping a point into a box and back, not the reach of a click.
constexpr float kRoundTripTolerance = 0.01f;  // scene units, as for the item hit test
constexpr float kHandleRadius = 6.0f;         // logical pixels
// With a radius of 6 this puts the knob's grab point 30 logical pixels from the edge. The knob
// drawn by DrawItemFrame has to move along if it changes.
constexpr float kRotateKnobDistance = 5.0f;   // handle radii above the top edge
// A snap offset smaller than this counts as no snap on that axis.
constexpr float kNoOffset = 0.0001f;

bool HasVideo(obs_sceneitem_t* item)
{
    obs_source_t* source = obs_sceneitem_get_source(item);
    return source && (obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO) != 0;
}

vec2 Vec2(float x, float y)
{
    vec2 v;
    vec2_set(&v, x, y);
    return v;
}

// Maps a position, so the matrix's translation applies. The depth goes in as 0, and callers read x
// and y.
vec3 Through(const matrix4& m, float x, float y)
{
    vec3 in, out;
    vec3_set(&in, x, y, 0.0f);
    vec3_transform(&out, &in, &m);
    return out;
}

vec2 Through2(const matrix4& m, vec2 p)
{
    const vec3 out = Through(m, p.x, p.y);
    return Vec2(out.x, out.y);
}

// pos in the item's unit box: mapped there and back it lands where it
// started, and inside the unit square.
bool InUnitBox(const matrix4& box, vec2 pos)
{
    matrix4 inverse;
    matrix4_inv(&inverse, &box);
    const vec3 local = Through(inverse, pos.x, pos.y);
    const vec3 back = Through(box, local.x, local.y);
    // A box squashed to zero width or height has no usable inverse and fails this round trip. The
    // comparisons are negated so that NaN fails too.
    if (!(std::fabs(back.x - pos.x) <= kRoundTripTolerance) || !(std::fabs(back.y - pos.y) <= kRoundTripTolerance))
        return false;
    return local.x >= 0.0f && local.x <= 1.0f && local.y >= 0.0f && local.y <= 1.0f;
}

bool Held(Qt::KeyboardModifier key)
{
    // Reads the modifiers at the moment of the call, so pressing or letting go of a key during a
    // drag takes effect on the next move.
    return QGuiApplication::keyboardModifiers().testFlag(key);
}

// The corners of the items a walk finds, per axis minimum and maximum.
struct Bounds {
    // The limits start inside out, so the first corner added replaces both. Until then they mean
    // nothing, and any has to be checked first.
    vec2 tl{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    vec2 br{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    bool any = false;
    void Add(const matrix4& box)
    {
        // All four corners are needed, since in a rotated box any of them can be the outermost.
        for (float x : {0.0f, 1.0f})
            for (float y : {0.0f, 1.0f}) {
                const vec3 c = Through(box, x, y);
                vec2_set(&tl, std::min(tl.x, c.x), std::min(tl.y, c.y));
                vec2_set(&br, std::max(br.x, c.x), std::max(br.y, c.y));
                any = true;
            }
    }
};

// Adds the boxes of the selected items under a parent transform, going
// into groups.
void AddSelectedBoxes(obs_scene_t* scene, const matrix4& parent, Bounds* bounds)
{
    struct Walk {
        const matrix4* parent;
        Bounds* bounds;
    } walk{&parent, bounds};
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* param) {
            auto* w = static_cast<Walk*>(param);
            if (obs_sceneitem_is_group(item)) {
                matrix4 draw, combined;
                obs_sceneitem_get_draw_transform(item, &draw);
                // The left factor applies first: from the child's space through the group's
                // transform, then through the parent's.
                matrix4_mul(&combined, &draw, w->parent);
                AddSelectedBoxes(obs_sceneitem_group_get_scene(item), combined, w->bounds);
            }
            // Not an alternative to the group branch: a selected group adds its own box as well as
            // those of its selected children.
            if (obs_sceneitem_selected(item)) {
                matrix4 box, combined;
                obs_sceneitem_get_box_transform(item, &box);
                matrix4_mul(&combined, &box, w->parent);
                w->bounds->Add(combined);
            }
            return true;
        },
        &walk);
}

// The items of a scene (groups' children too) whose pointers are listed,
// each with a reference of its own: what is left of the list's items.
std::vector<OBSSceneItem> LiveItems(obs_scene_t* scene, const std::vector<obs_sceneitem_t*>& listed)
{
    struct Walk {
        const std::vector<obs_sceneitem_t*>* listed;
        // Each entry holds a reference, so the items found outlive the walk and any change to the
        // scene.
        std::vector<OBSSceneItem> found;
        static bool Visit(obs_scene_t*, obs_sceneitem_t* item, void* param)
        {
            auto* w = static_cast<Walk*>(param);
            // The listed pointers are compared, not followed. What is kept is the pointer the
            // scene itself reports, so an entry for an item that has gone does no harm by being in
            // the list.
            if (std::find(w->listed->begin(), w->listed->end(), item) != w->listed->end())
                w->found.emplace_back(item);
            if (obs_sceneitem_is_group(item))
                obs_sceneitem_group_enum_items(item, Visit, param);
            return true;
        }
    } walk{&listed, {}};
    if (!listed.empty())
        obs_scene_enum_items(scene, Walk::Visit, &walk);
    // found is a member of a local, which a plain return would copy. The move avoids that.
    return std::move(walk.found);
}

}  // namespace

OBSScene OBSBasicPreview::EditedScene() const
{
    // The returned object holds a reference, so the scene stays alive while the caller walks it.
    // It is null without a host or a current scene, and callers take a non-null scene to mean that
    // m_host is set.
    return m_host ? OBSScene(m_host->currentScene()) : OBSScene();
}

// ---- hit tests and selection ------------------------------------------------

bool OBSBasicPreview::IsSelectedAt(vec2 pos) const
{
    OBSScene scene = EditedScene();
    if (!scene)
        return false;
    struct Walk {
        vec2 pos;
        matrix4 parent;
        bool found = false;
        static bool Visit(obs_scene_t*, obs_sceneitem_t* item, void* param)
        {
            auto* w = static_cast<Walk*>(param);
            if (!HasVideo(item))
                return true;
            // Children are searched before the group itself, in a walk of their own whose parent
            // matrix includes the group's transform. A hit is copied outwards, and returning false
            // ends each level's enumeration.
            if (obs_sceneitem_is_group(item)) {
                Walk inner{w->pos, {}};
                matrix4 draw;
                obs_sceneitem_get_draw_transform(item, &draw);
                matrix4_mul(&inner.parent, &draw, &w->parent);
                obs_sceneitem_group_enum_items(item, Visit, &inner);
                if (inner.found) {
                    w->found = true;
                    return false;
                }
            }
            matrix4 box, combined, inverse;
            obs_sceneitem_get_box_transform(item, &box);
            matrix4_mul(&combined, &box, &w->parent);
            matrix4_inv(&inverse, &combined);
            const vec3 local = Through(inverse, w->pos.x, w->pos.y);
            // In the item's own space the box is the unit square, whatever its rotation or scale.
            // For an unrotated box from 100 to 300, x = 150 becomes 0.25.
            const bool hit = local.x >= 0.0f && local.x <= 1.0f && local.y >= 0.0f && local.y <= 1.0f;
            if (hit && obs_sceneitem_selected(item)) {
                w->found = true;
                return false;
            }
            return true;
        }
    } walk{pos, {}};
    // Top-level items have no parent, so the chain of transforms starts from the identity.
    matrix4_identity(&walk.parent);
    obs_scene_enum_items(scene, Walk::Visit, &walk);
    return walk.found;
}

void OBSBasicPreview::SelectOnlyAt(vec2 pos)
{
    OBSScene scene = EditedScene();
    if (!scene)
        return;
    const OBSSceneItem target = ItemAtScenePos(pos, true);
    // Group children first, then the group; a miss deselects everything.
    struct Walk {
        obs_sceneitem_t* target;
        static bool Visit(obs_scene_t*, obs_sceneitem_t* item, void* param)
        {
            auto* w = static_cast<Walk*>(param);
            if (obs_sceneitem_is_group(item))
                obs_sceneitem_group_enum_items(item, Visit, param);
            // Selects the target and deselects everything else in the one walk. Locked items are
            // not exempt, and a null target equals no item.
            obs_sceneitem_select(item, item == w->target);
            return true;
        }
    } walk{target.Get()};
    obs_scene_enum_items(scene, Walk::Visit, &walk);
}

void OBSBasicPreview::HandleClick(vec2 pos)
{
    // A plain click replaces the selection. With Ctrl the item under the pointer is toggled, the
    // others stay as they are, and a click on nothing changes nothing.
    if (!Held(Qt::ControlModifier)) {
        SelectOnlyAt(pos);
        return;
    }
    if (OBSSceneItem item = ItemAtScenePos(pos, false))
        obs_sceneitem_select(item, !obs_sceneitem_selected(item));
}

void OBSBasicPreview::CollectItemsInBox(vec2 start, vec2 pos)
{
    if (!leftHeld && cursor().shape() != Qt::CrossCursor)
        setCursor(Qt::CrossCursor);
    OBSScene scene = EditedScene();
    if (!scene)
        return;
    struct Walk {
        vec2 start, pos;
        // Plain pointers without references. They end up in hoverItems, which is why EditRelease
        // looks them up in the scene again before using them.
        std::vector<obs_sceneitem_t*> caught;
    } walk{start, pos, {}};
    // Top-level items only: a group is caught as a whole, by its own box.
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* param) {
            auto* w = static_cast<Walk*>(param);
            if (!HasVideo(item) || obs_sceneitem_locked(item) || !obs_sceneitem_visible(item))
                return true;
            matrix4 box;
            obs_sceneitem_get_box_transform(item, &box);
            // The band can be dragged in any direction, so its corners are put in order first.
            const float x1 = std::min(w->start.x, w->pos.x), x2 = std::max(w->start.x, w->pos.x);
            const float y1 = std::min(w->start.y, w->pos.y), y2 = std::max(w->start.y, w->pos.y);
            auto inBand = [&](float x, float y) { return x > x1 && x < x2 && y > y1 && y < y2; };
            // Three tests, and one is enough: the pointer lies in the item, a corner or the centre
            // lies in the band, or an edge of the item crosses one of the band's. The last is for
            // a thin band laid right across a large item, which holds none of its points.
            bool caught = InUnitBox(box, w->pos);
            // The box's corners and its centre.
            for (auto [u, v] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}}) {
                if (caught)
                    break;
                const vec3 p = Through(box, u, v);
                caught = inBand(p.x, p.y);
            }
            if (!caught) {
                const vec3 c00 = Through(box, 0, 0), c10 = Through(box, 1, 0), c11 = Through(box, 1, 1),
                           c01 = Through(box, 0, 1);
                const vec2 edges[4][2] = {{Vec2(c00.x, c00.y), Vec2(c10.x, c10.y)},
                                          {Vec2(c10.x, c10.y), Vec2(c11.x, c11.y)},
                                          {Vec2(c11.x, c11.y), Vec2(c01.x, c01.y)},
                                          {Vec2(c01.x, c01.y), Vec2(c00.x, c00.y)}};
                const vec2 band[4][2] = {{Vec2(x1, y1), Vec2(x2, y1)},
                                         {Vec2(x2, y1), Vec2(x2, y2)},
                                         {Vec2(x2, y2), Vec2(x1, y2)},
                                         {Vec2(x1, y2), Vec2(x1, y1)}};
                // Four edges against four band sides. Once caught is true, the remaining crossing
                // tests are skipped.
                for (const auto& e : edges)
                    for (const auto& b : band)
                        caught = caught || editing::SegmentsCross(e[0], e[1], b[0], b[1]);
            }
            if (caught)
                w->caught.push_back(item);
            return true;
        },
        &walk);
    std::lock_guard<std::mutex> lock(itemsMutex);
    // The whole list is replaced, so items the band no longer touches drop out.
    hoverItems = std::move(walk.caught);
}

// ---- handles ----------------------------------------------------------------

void OBSBasicPreview::PickHandle(vec2 pos, bool ignoreGroup)
{
    OBSScene scene = EditedScene();
    const float ratio = m_host ? m_host->getDevicePixelRatio() : 0.0f;
    // Logical pixels per canvas unit. A preview scale of 1 on a display with a pixel ratio of 2
    // gives 0.5.
    const float scale = m_host && ratio > 0.0f ? m_host->previewScale() / ratio : 0.0f;
    if (!scene || !(scale > 0.0f)) {
        handleItem = nullptr;
        activeHandle = kHandleNone;
        return;
    }
    // Results of the handle search. The point, the radius and the handle positions are in scene
    // units, so the reach on screen is the same at any zoom: 6 logical pixels at 0.5 per unit are
    // a radius of 12. An inner Pick carries a group's transform and angle down to its children.
    struct Pick {
        vec2 point;
        float radius;
        matrix4 parent;
        float angleOffset = 0.0f;  // degrees
        OBSSceneItem item;
        PreviewHandle handle = kHandleNone;
        float startRot = 0.0f;
        // In the space the item's position is given in, which for a child is its group's space,
        // not the scene's.
        vec2 center{}, offset{};

        static bool Visit(obs_scene_t*, obs_sceneitem_t* item, void* param)
        {
            auto* p = static_cast<Pick*>(param);
            // Only selected items offer handles. An unselected group is searched for selected
            // children, while the children of a selected group are not looked at.
            if (!obs_sceneitem_selected(item)) {
                if (obs_sceneitem_is_group(item)) {
                    Pick inner{p->point, p->radius, {}};
                    matrix4 draw;
                    obs_sceneitem_get_draw_transform(item, &draw);
                    matrix4_mul(&inner.parent, &draw, &p->parent);
                    inner.angleOffset = p->angleOffset + obs_sceneitem_get_rot(item);
                    obs_sceneitem_group_enum_items(item, Visit, &inner);
                    // Copied only when the group's walk found something, so that an earlier find
                    // is not wiped out.
                    if (inner.item) {
                        p->item = inner.item;
                        p->handle = inner.handle;
                        p->startRot = inner.startRot;
                        p->center = inner.center;
                        p->offset = inner.offset;
                    }
                }
                return true;
            }
            matrix4 box, combined;
            obs_sceneitem_get_box_transform(item, &box);
            matrix4_mul(&combined, &box, &p->parent);
            // Starts afresh for each item. Within one item the nearest handle wins, but between
            // items the one visited last with a handle in reach does.
            float closest = p->radius;
            auto tryPoint = [&](vec3 at, PreviewHandle handle) {
                const float d = std::hypot(at.x - p->point.x, at.y - p->point.y);
                if (d < p->radius && d < closest) {
                    closest = d;
                    p->item = item;
                    p->handle = handle;
                    return true;
                }
                return false;
            };
            const struct {
                float u, v;
                PreviewHandle handle;
            } boxHandles[] = {{0.0f, 0.0f, PreviewHandle(kHandleTop | kHandleLeft)},
                              {0.5f, 0.0f, kHandleTop},
                              {1.0f, 0.0f, PreviewHandle(kHandleTop | kHandleRight)},
                              {0.0f, 0.5f, kHandleLeft},
                              {1.0f, 0.5f, kHandleRight},
                              {0.0f, 1.0f, PreviewHandle(kHandleBottom | kHandleLeft)},
                              {0.5f, 1.0f, kHandleBottom},
                              {1.0f, 1.0f, PreviewHandle(kHandleBottom | kHandleRight)}};
            for (const auto& h : boxHandles)
                tryPoint(Through(combined, h.u, h.v), h.handle);

            // The rotation knob, above the top edge (below when flipped).
            vec2 itemScale;
            obs_sceneitem_get_scale(item, &itemScale);
            const bool noBounds = obs_sceneitem_get_bounds_type(item) == OBS_BOUNDS_NONE;
            const vec3 edge = Through(combined, 0.5f, itemScale.y < 0.0f && noBounds ? 1.0f : 0.0f);
            // The direction of the box's x axis gives the item's angle. A horizontal flip reverses
            // that axis and would turn the angle by 180 degrees, so it is undone first. The box is
            // relative to the group, hence the group's angle is added.
            float ax = box.x.x, ay = box.x.y;
            if (itemScale.x < 0.0f && noBounds) {
                ax = -ax;
                ay = -ay;
            }
            const float angle = std::atan2(ay, ax) + RAD(p->angleOffset);
            const float lift = kRotateKnobDistance * p->radius;
            // (0, lift) turned by angle, taken off the edge point.
            vec3 knob = edge;
            // At angle 0 the knob lies straight above the edge point. At 90 degrees sine is 1 and
            // cosine 0, so it lies to the right of it.
            knob.x += lift * std::sin(angle);
            knob.y -= lift * std::cos(angle);
            // Tried last, so the knob has to be nearer than any box handle already found. The
            // rotation's starting values are stored only when it is.
            if (tryPoint(knob, kHandleRotate)) {
                p->startRot = obs_sceneitem_get_rot(item);
                const vec3 c = Through(box, 0.5f, 0.5f);
                p->center = Vec2(c.x, c.y);
                vec2 itemPos;
                obs_sceneitem_get_pos(item, &itemPos);
                // Turns the offset from the centre to the item's position back to zero rotation,
                // so that RotateFromHandle can apply any new angle to it. A 200 by 100 item
                // aligned top left gives (-100, -50), however it is turned now.
                const float back = -RAD(p->startRot);
                const float dx = itemPos.x - c.x, dy = itemPos.y - c.y;
                p->offset = Vec2(dx * std::cos(back) - dy * std::sin(back), dx * std::sin(back) + dy * std::cos(back));
            }
            return true;
        }
    } pick{Vec2(pos.x / scale, pos.y / scale), kHandleRadius / scale, {}};
    matrix4_identity(&pick.parent);
    obs_scene_enum_items(scene, Pick::Visit, &pick);

    // Replaced on each call, with null when no handle is in reach, so a miss also ends the
    // previous pick.
    handleItem = pick.item;
    activeHandle = pick.item ? pick.handle : kHandleNone;
    handleGroup = nullptr;
    if (!handleItem)
        return;
    if (activeHandle == kHandleRotate) {
        handleStartRot = pick.startRot;
        rotateCenter = pick.center;
        rotateOffset = pick.offset;
    }
    handleItemSize = GetSceneItemSize(handleItem);
    matrix4 box;
    obs_sceneitem_get_box_transform(handleItem, &box);
    const float rot = obs_sceneitem_get_rot(handleItem);
    // Rotation and translation without scale: item space starts at the box's origin corner, runs
    // along its sides and keeps scene lengths. With the origin at (100, 50) and no rotation, scene
    // point (150, 70) becomes (50, 20).
    matrix4_identity(&itemToScene);
    matrix4_rotate_aa4f(&itemToScene, &itemToScene, 0.0f, 0.0f, 1.0f, RAD(rot));
    matrix4_translate3f(&itemToScene, &itemToScene, box.t.x, box.t.y, 0.0f);
    // The exact reverse, in the opposite order: the origin is moved away first, then the rotation
    // undone. Both matrices stay as they were at the pick, so a drag is measured against the
    // item's starting box.
    matrix4_identity(&sceneToItem);
    matrix4_translate3f(&sceneToItem, &sceneToItem, -box.t.x, -box.t.y, 0.0f);
    matrix4_rotate_aa4f(&sceneToItem, &sceneToItem, 0.0f, 0.0f, 1.0f, RAD(-rot));
    // CropFromHandle adds to this starting crop, not to the current one, so that successive moves
    // do not pile up.
    obs_sceneitem_get_crop(handleItem, &handleStartCrop);

    OBSSceneItem group = obs_sceneitem_get_group(scene, handleItem);
    // Hovering passes ignoreGroup and leaves the group alone. A press begins a deferred resize
    // here, which EditRelease has to end through handleGroup.
    if (group && !ignoreGroup) {
        handleGroup = group;
        matrix4 draw;
        obs_sceneitem_get_draw_transform(group, &draw);
        // Takes pointer positions from the scene into the group's space, where the child's box and
        // position are given.
        matrix4_inv(&invGroupTransform, &draw);
        obs_sceneitem_defer_group_resize_begin(group);
    }
}

void OBSBasicPreview::UpdateHandleCursor(PreviewHandle handle)
{
    if (handleItem && obs_sceneitem_locked(handleItem)) {
        unsetCursor();
        return;
    }
    if (handle == kHandleNone)
        unsetCursor();
    // A shape is set only over the plain arrow. Once a resize shape is showing it stays until the
    // pointer is off all handles and the cursor is unset above.
    if (cursor().shape() != Qt::ArrowCursor)
        return;
    const bool left = handle & kHandleLeft, right = handle & kHandleRight;
    const bool top = handle & kHandleTop, bottom = handle & kHandleBottom;
    // Opposite corners share a diagonal. The corners come first, because their flags would also
    // pass the single-side tests further down.
    if ((left && top) || (right && bottom))
        setCursor(Qt::SizeFDiagCursor);
    else if ((left && bottom) || (right && top))
        setCursor(Qt::SizeBDiagCursor);
    else if (left || right)
        setCursor(Qt::SizeHorCursor);
    else if (top || bottom)
        setCursor(Qt::SizeVerCursor);
    else if (handle == kHandleRotate)
        setCursor(Qt::OpenHandCursor);
}

// ---- moving -----------------------------------------------------------------

vec2 OBSBasicPreview::CanvasSnapOffset(vec2 tl, vec2 br) const
{
    obs_video_info ovi{};
    vec2 canvas;
    vec2_zero(&canvas);
    if (obs_get_video_info(&ovi))
        vec2_set(&canvas, float(ovi.base_width), float(ovi.base_height));
    const float previewScale = m_host ? m_host->previewScale() : 0.0f;
    const SnapSettings snap = SnapSettings::FromConfig();
    // The snap distance is set in display pixels, so it is divided by the preview scale: 10 pixels
    // at scale 0.5 reach 20 canvas units.
    const float clampDist = previewScale > 0.0f ? float(snap.distance) / previewScale : 0.0f;
    return editing::CanvasSnap(tl, br, canvas, snap, clampDist);
}

void OBSBasicPreview::DragSelectedItems(vec2 pos)
{
    OBSScene scene = EditedScene();
    if (!scene)
        return;
    // The part of the total movement not applied yet. With the drag begun at 100, the pointer at
    // 130 and 20 already applied, 10 remain.
    vec2 move = Vec2(pos.x - startPos.x - lastMoveOffset.x, pos.y - startPos.y - lastMoveOffset.y);

    // Holding Ctrl turns snapping off for the move.
    if (!Held(Qt::ControlModifier)) {
        Bounds selection;
        matrix4 identity;
        matrix4_identity(&identity);
        AddSelectedBoxes(scene, identity, &selection);
        if (selection.any) {
            // The bounds were taken before the move, so they are shifted by it first. Snapping is
            // judged by where the selection is about to land.
            const vec2 tl = Vec2(selection.tl.x + move.x, selection.tl.y + move.y);
            const vec2 br = Vec2(selection.br.x + move.x, selection.br.y + move.y);
            const vec2 canvasSnap = CanvasSnapOffset(tl, br);
            const SnapSettings snap = SnapSettings::FromConfig();
            const float previewScale = m_host->previewScale();
            if (snap.enabled && !snap.source) {
                vec2_add(&move, &move, &canvasSnap);
            } else if (snap.enabled) {
                struct Walk {
                    vec2 tl, br;
                    float clampDist;
                    // Starts from the canvas snap, so on each axis the canvas comes first and
                    // other items count only where it gave no offset.
                    vec2 offset;
                } walk{tl, br, previewScale > 0.0f ? float(snap.distance) / previewScale : 0.0f, canvasSnap};
                obs_scene_enum_items(
                    scene,
                    [](obs_scene_t*, obs_sceneitem_t* item, void* param) {
                        auto* w = static_cast<Walk*>(param);
                        // Selected items are part of what is moving and cannot serve as something
                        // to snap to.
                        if (obs_sceneitem_selected(item))
                            return true;
                        matrix4 box;
                        obs_sceneitem_get_box_transform(item, &box);
                        Bounds other;
                        other.Add(box);
                        const vec2 itl = other.tl, ibr = other.br;
                        // An edge attracts only an item that passes beside it: snapping along x
                        // needs an overlap in y, and the other way round.
                        const bool overlapY = itl.y < w->br.y && ibr.y > w->tl.y;
                        const bool overlapX = itl.x < w->br.x && ibr.x > w->tl.x;
                        // One edge of the item against the facing edge of the selection.
                        auto snapAxis = [&](float& offset, float edge, float selEdge, bool overlap) {
                            const float d = std::fabs(edge - selEdge);
                            // The first edge in reach fixes the axis, and later items do not
                            // replace it, even nearer ones. With the item's left edge at 500, the
                            // selection's right edge at 495 and a reach of 10, the offset becomes
                            // 5.
                            if (d < w->clampDist && std::fabs(offset) < kNoOffset && overlap &&
                                (std::fabs(offset) > d || offset < kNoOffset))
                                offset = edge - selEdge;
                        };
                        snapAxis(w->offset.x, itl.x, w->br.x, overlapY);
                        snapAxis(w->offset.y, itl.y, w->br.y, overlapX);
                        snapAxis(w->offset.x, ibr.x, w->tl.x, overlapY);
                        snapAxis(w->offset.y, ibr.y, w->tl.y, overlapX);
                        return true;
                    },
                    &walk);
                if (std::fabs(walk.offset.x) > kNoOffset || std::fabs(walk.offset.y) > kNoOffset)
                    vec2_add(&move, &move, &walk.offset);
                else
                    vec2_add(&move, &move, &canvasSnap);
            }
        }
    }
    // The snap is counted in, so the next move starts from where the items really are. After a
    // pointer movement of 95 snapped to 100, a pointer at 96 gives a move of -4, and snapping is
    // judged afresh from there.
    vec2_add(&lastMoveOffset, &lastMoveOffset, &move);

    struct Walk {
        vec2 move;
        static bool Visit(obs_scene_t*, obs_sceneitem_t* item, void* param)
        {
            auto* w = static_cast<Walk*>(param);
            // A locked group stops here as well, so its children stay put.
            if (obs_sceneitem_locked(item))
                return true;
            if (obs_sceneitem_selected(item)) {
                vec2 at;
                obs_sceneitem_get_pos(item, &at);
                vec2_add(&at, &at, &w->move);
                // A selected group moves as a whole. Its children are not visited, as they would
                // otherwise move twice.
                obs_sceneitem_set_pos(item, &at);
            } else if (obs_sceneitem_is_group(item)) {
                // The move in the group's own space.
                matrix4 draw, inverse;
                obs_sceneitem_get_draw_transform(item, &draw);
                matrix4_inv(&inverse, &draw);
                // The move is a distance, not a point, so the inverse's translation is cleared and
                // only rotation and scale act on it. In a group scaled by 2, a move of 10 becomes
                // 5.
                vec4_set(&inverse.t, 0.0f, 0.0f, 0.0f, 1.0f);
                Walk inner{Through2(inverse, w->move)};
                obs_sceneitem_group_enum_items(item, Visit, &inner);
            }
            return true;
        }
    } walk{move};
    obs_scene_enum_items(scene, Walk::Visit, &walk);
}

// ---- resizing, cropping, rotating -------------------------------------------

void OBSBasicPreview::KeepAspect(vec2& tl, vec2& br, vec2& size, PreviewHandle handle, vec2 base)
{
    editing::KeepAspect(tl, br, size, handle, base);
}

void OBSBasicPreview::SnapResizeToCanvas(vec2& tl, vec2& br)
{
    // The resized rectangle may be rotated, so the snap is worked out on its upright bounds in the
    // space itemToScene leads to.
    Bounds corners;
    for (float x : {tl.x, br.x})
        for (float y : {tl.y, br.y}) {
            const vec3 c = Through(itemToScene, x, y);
            vec2_set(&corners.tl, std::min(corners.tl.x, c.x), std::min(corners.tl.y, c.y));
            vec2_set(&corners.br, std::max(corners.br.x, c.x), std::max(corners.br.y, c.y));
        }
    const vec2 offset = CanvasSnapOffset(corners.tl, corners.br);
    // The offset is added to the top left corner in that space and taken back to item space. The
    // difference is the same shift expressed along the item's own sides.
    const vec3 topLeft = Through(itemToScene, tl.x, tl.y);
    const vec3 snapped = Through(sceneToItem, topLeft.x + offset.x, topLeft.y + offset.y);
    const vec2 correction = Vec2(snapped.x - tl.x, snapped.y - tl.y);
    // Only the sides being dragged are corrected, so the opposite ones stay where they are.
    if (activeHandle & kHandleLeft)
        tl.x += correction.x;
    else if (activeHandle & kHandleRight)
        br.x += correction.x;
    if (activeHandle & kHandleTop)
        tl.y += correction.y;
    else if (activeHandle & kHandleBottom)
        br.y += correction.y;
}

void OBSBasicPreview::ResizeFromHandle(vec2 pos)
{
    if (!handleItem)
        return;
    const bool shift = Held(Qt::ShiftModifier);
    // The rectangle starts as the item was when picked, from zero to its size in item space, and
    // the dragged sides then follow the pointer.
    vec2 tl;
    vec2_zero(&tl);
    vec2 br = handleItemSize;
    const vec2 p = Through2(sceneToItem, pos);
    if (activeHandle & kHandleLeft)
        tl.x = p.x;
    else if (activeHandle & kHandleRight)
        br.x = p.x;
    if (activeHandle & kHandleTop)
        tl.y = p.y;
    else if (activeHandle & kHandleBottom)
        br.y = p.y;
    if (!Held(Qt::ControlModifier))
        SnapResizeToCanvas(tl, br);

    obs_source_t* source = obs_sceneitem_get_source(handleItem);
    vec2 base = Vec2(float(obs_source_get_width(source)), float(obs_source_get_height(source)));
    // The size is divided by the base below, so a source without a size ends the resize here.
    if (base.x == 0.0f || base.y == 0.0f)
        return;
    // Stays signed: a side dragged past the opposite one gives a negative size, which becomes a
    // negative scale and flips an item without bounds.
    vec2 size = Vec2(br.x - tl.x, br.y - tl.y);
    if (obs_sceneitem_get_bounds_type(handleItem) != OBS_BOUNDS_NONE) {
        // Shift works in opposite ways: a bounding box is resized freely unless it is held, while
        // an item without bounds keeps its aspect unless it is held.
        if (shift)
            KeepAspect(tl, br, size, activeHandle, base);
        // Bounds take a positive size, so the sides are put back in order for the position worked
        // out below.
        if (tl.x > br.x)
            std::swap(tl.x, br.x);
        if (tl.y > br.y)
            std::swap(tl.y, br.y);
        const vec2 bounds = Vec2(std::fabs(size.x), std::fabs(size.y));
        obs_sceneitem_set_bounds(handleItem, &bounds);
    } else {
        obs_sceneitem_crop crop;
        obs_sceneitem_get_crop(handleItem, &crop);
        // The scale applies to what the crop leaves. A source 1920 wide with 120 cropped away
        // counts as 1800, so a new width of 900 gives a scale of 0.5.
        base.x -= float(crop.left + crop.right);
        base.y -= float(crop.top + crop.bottom);
        // A crop that leaves nothing would give an infinite scale.
        if (base.x <= 0.0f || base.y <= 0.0f)
            return;
        if (!shift)
            KeepAspect(tl, br, size, activeHandle, base);
        const vec2 scale = Vec2(size.x / base.x, size.y / base.y);
        obs_sceneitem_set_scale(handleItem, &scale);
    }

    // An item's position is that of its alignment point, so it has to be set again when the sides
    // move. An axis with neither alignment bit uses the centre.
    const uint32_t align = obs_sceneitem_get_alignment(handleItem);
    vec2 at;
    at.x = (align & OBS_ALIGN_LEFT) ? tl.x : (align & OBS_ALIGN_RIGHT) ? br.x : tl.x + (br.x - tl.x) / 2.0f;
    at.y = (align & OBS_ALIGN_TOP) ? tl.y : (align & OBS_ALIGN_BOTTOM) ? br.y : tl.y + (br.y - tl.y) / 2.0f;
    at = Through2(itemToScene, at);
    // Rounded after leaving item space, so the position lands on whole units for rotated items
    // too.
    vec2_set(&at, std::round(at.x), std::round(at.y));
    obs_sceneitem_set_pos(handleItem, &at);
}

void OBSBasicPreview::CropFromHandle(vec2 pos)
{
    if (!handleItem)
        return;
    const bool bounded = obs_sceneitem_get_bounds_type(handleItem) != OBS_BOUNDS_NONE;
    vec2 scale;
    obs_sceneitem_get_scale(handleItem, &scale);
    // With a bounding box the sign of the scale is dropped, in line with the bounded test in the
    // two helpers below.
    if (bounded)
        vec2_set(&scale, std::fabs(scale.x), std::fabs(scale.y));
    if (scale.x == 0.0f || scale.y == 0.0f)
        return;
    vec2 p = Through2(sceneToItem, pos);
    const obs_sceneitem_crop& crop0 = handleStartCrop;
    // Minimum and maximum trade places on a flipped axis.
    auto lower = [&](float a, float b, float s) { return (s < 0.0f && !bounded) ? std::max(a, b) : std::min(a, b); };
    auto upper = [&](float a, float b, float s) { return (s < 0.0f && !bounded) ? std::min(a, b) : std::max(a, b); };
    // The pointer cannot go beyond the uncropped source. With 100 cropped from the left at scale
    // 0.5, the left side can be dragged out to -50, where that crop is gone.
    p.x = lower(upper(p.x, -float(crop0.left) * scale.x, scale.x), handleItemSize.x + float(crop0.right) * scale.x,
                scale.x);
    p.y = lower(upper(p.y, -float(crop0.top) * scale.y, scale.y), handleItemSize.y + float(crop0.bottom) * scale.y,
                scale.y);

    // Begins with the uncut box and moves the dragged sides. The clamped value also goes back into
    // p, because the position below is taken from it.
    vec2 tl, br;
    vec2_zero(&tl);
    br = handleItemSize;
    // At least two source pixels stay.
    if (activeHandle & kHandleLeft)
        p.x = tl.x = lower(p.x, handleItemSize.x - 2.0f * scale.x, scale.x);
    else if (activeHandle & kHandleRight)
        p.x = br.x = upper(p.x, 2.0f * scale.x, scale.x);
    if (activeHandle & kHandleTop)
        p.y = tl.y = lower(p.y, handleItemSize.y - 2.0f * scale.y, scale.y);
    else if (activeHandle & kHandleBottom)
        p.y = br.y = upper(p.y, 2.0f * scale.y, scale.y);

    const uint32_t align = obs_sceneitem_get_alignment(handleItem);
    // Picks the alignment point along one axis: the dragged side's new place when the item is
    // aligned to that side, otherwise the far side, the middle or zero. Comparing the two sets of
    // bits relies on the handle flags having the same values as the alignment flags.
    auto axisPos = [](uint32_t alignBits, uint32_t handleBits, uint32_t farBit, float clamped, float extent) {
        if (alignBits == handleBits && alignBits != 0)
            return clamped;
        if (alignBits & farBit)
            return extent;
        if (alignBits == 0)
            return extent / 2.0f;
        return 0.0f;
    };
    vec2 at = Vec2(axisPos(align & (OBS_ALIGN_LEFT | OBS_ALIGN_RIGHT), activeHandle & (kHandleLeft | kHandleRight),
                           OBS_ALIGN_RIGHT, p.x, handleItemSize.x),
                   axisPos(align & (OBS_ALIGN_TOP | OBS_ALIGN_BOTTOM), activeHandle & (kHandleTop | kHandleBottom),
                           OBS_ALIGN_BOTTOM, p.y, handleItemSize.y));

    // Box lengths go back to source pixels through the scale. A left side dragged in by 30 at
    // scale 0.5 adds 60 to the crop, and one dragged out to -50 takes 100 away.
    obs_sceneitem_crop crop = crop0;
    if (activeHandle & kHandleLeft)
        crop.left += int(std::round(tl.x / scale.x));
    else if (activeHandle & kHandleRight)
        crop.right += int(std::round((handleItemSize.x - br.x) / scale.x));
    if (activeHandle & kHandleTop)
        crop.top += int(std::round(tl.y / scale.y));
    else if (activeHandle & kHandleBottom)
        crop.bottom += int(std::round((handleItemSize.y - br.y) / scale.y));

    at = Through2(itemToScene, at);
    vec2_set(&at, std::round(at.x), std::round(at.y));
    // Groups the new crop and position into one update, so the item is not shown with one and
    // without the other. An item with bounds keeps its position.
    obs_sceneitem_defer_update_begin(handleItem);
    obs_sceneitem_set_crop(handleItem, &crop);
    if (!bounded)
        obs_sceneitem_set_pos(handleItem, &at);
    obs_sceneitem_defer_update_end(handleItem);
}

void OBSBasicPreview::RotateFromHandle(vec2 pos)
{
    if (!handleItem)
        return;
    // Upwards from the centre atan2 gives -90 degrees, because y grows downwards. Adding 90 makes
    // that 0, the angle at which the knob points up.
    float angle = DEG(std::atan2(pos.y - rotateCenter.y, pos.x - rotateCenter.x)) + 90.0f;
    angle = editing::SnapRotation(angle, handleStartRot, Held(Qt::ShiftModifier), Held(Qt::ControlModifier));
    const float r = RAD(angle);
    // Turning the stored offset by the new angle keeps the centre in place, whatever the
    // alignment. An offset of (-100, -50) at 90 degrees becomes (50, -100).
    const vec2 at = Vec2(rotateCenter.x + rotateOffset.x * std::cos(r) - rotateOffset.y * std::sin(r),
                         rotateCenter.y + rotateOffset.x * std::sin(r) + rotateOffset.y * std::cos(r));
    obs_sceneitem_set_rot(handleItem, angle);
    obs_sceneitem_set_pos(handleItem, &at);
}

// ---- the event handlers' parts ----------------------------------------------

void OBSBasicPreview::EditPress(QMouseEvent* event)
{
    const Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
    if (event->button() == Qt::LeftButton)
        mouseDown = true;
    {
        std::lock_guard<std::mutex> lock(itemsMutex);
        // Emptied on every press, so that a press without modifiers leaves nothing of an older
        // selection for EditRelease to restore.
        keptSelection.clear();
    }
    // Decided at the press and kept until the release: letting go of Alt during the drag does not
    // turn a crop into a resize.
    if (mods & Qt::AltModifier)
        cropping = true;
    // The band clears the selection when it starts, so with a modifier held the present one is
    // kept with references. It is gathered without the mutex, which is taken just to store it.
    if (mods & (Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier)) {
        std::vector<OBSSceneItem> kept;
        if (OBSScene scene = EditedScene())
            obs_scene_enum_items(
                scene,
                [](obs_scene_t*, obs_sceneitem_t* item, void* param) {
                    if (obs_sceneitem_selected(item))
                        static_cast<std::vector<OBSSceneItem>*>(param)->emplace_back(item);
                    return true;
                },
                &kept);
        std::lock_guard<std::mutex> lock(itemsMutex);
        keptSelection = std::move(kept);
    }
    const float ratio = m_host ? m_host->getDevicePixelRatio() : 1.0f;
    const float previewScale = m_host ? m_host->previewScale() : 0.0f;
    const QPointF at = event->position();
    // Logical pixels from the drawn canvas's corner at first, which is what PickHandle expects.
    // With the pointer at 300, a preview x of 100 and a ratio of 2, this gives 250.
    if (m_host && ratio > 0.0f)
        startPos = Vec2(float(at.x()) - float(m_host->previewX()) / ratio,
                        float(at.y()) - float(m_host->previewY()) / ratio);
    PickHandle(startPos, false);
    const float scale = ratio > 0.0f ? previewScale / ratio : 0.0f;
    // Converted to whole canvas units only after PickHandle, which does its own division by the
    // scale. The hit test below and the drag itself use this form.
    if (scale > 0.0f)
        vec2_set(&startPos, std::round(startPos.x / scale), std::round(startPos.y / scale));
    mouseOverSelection = IsSelectedAt(startPos);
    // A new drag has applied nothing yet. A value left from the last one would throw off the first
    // move.
    vec2_zero(&lastMoveOffset);
}

OBSBasicPreview::EditStep OBSBasicPreview::EditDrag(vec2& pos)
{
    // The first movement after pressing on an unselected item counts as a click, so one gesture
    // both selects and moves it.
    if (!mouseMoved && !mouseOverSelection && activeHandle == kHandleNone) {
        HandleClick(startPos);
        mouseOverSelection = IsSelectedAt(startPos);
    }
    // Rounded in place, so the caller goes on with the rounded position too.
    vec2_set(&pos, std::round(pos.x), std::round(pos.y));
    if (activeHandle != kHandleNone) {
        // The item was picked at the press and may have been locked since.
        if (!handleItem || obs_sceneitem_locked(handleItem))
            return EditStep::Blocked;
        boxSelecting = false;
        vec2 p = pos;
        // For a child, the stored matrices, centre and offset are in its group's space, so the
        // pointer is taken there first.
        if (handleGroup)
            p = Through2(invGroupTransform, p);
        // Tested before cropping, so Alt on the knob still rotates.
        if (activeHandle == kHandleRotate) {
            RotateFromHandle(p);
            setCursor(Qt::ClosedHandCursor);
        } else if (cropping) {
            CropFromHandle(p);
        } else {
            ResizeFromHandle(p);
        }
        return EditStep::Edited;
    }
    if (mouseOverSelection) {
        if (cursor().shape() != Qt::SizeAllCursor)
            setCursor(Qt::SizeAllCursor);
        boxSelecting = false;
        DragSelectedItems(pos);
        return EditStep::Edited;
    }
    // Neither a handle nor a selected item was grabbed, which leaves the drag to the band.
    return EditStep::RubberBand;
}

void OBSBasicPreview::EditRubberBand(vec2 pos)
{
    // The band's first movement reduces the selection to what lies under its start, or to nothing.
    // The earlier selection survives in keptSelection when a modifier was held at the press.
    if (!mouseMoved)
        SelectOnlyAt(startPos);
    CollectItemsInBox(startPos, pos);
}

void OBSBasicPreview::EditRelease(vec2 pos)
{
    // A release without any movement is the click itself, and the selection changes here.
    if (!mouseMoved)
        HandleClick(pos);
    if (boxSelecting) {
        const Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
        std::vector<OBSSceneItem> kept;
        std::vector<obs_sceneitem_t*> listed;
        {
            std::lock_guard<std::mutex> lock(itemsMutex);
            // Both lists are copied, so the mutex is free again before the scene walk and the
            // selection changes.
            kept = keptSelection;
            listed = hoverItems;
        }
        // Only items still in the scene are touched: a listed item may have
        // left it since the band caught it.
        OBSScene scene = EditedScene();
        const std::vector<OBSSceneItem> caught = scene ? LiveItems(scene, listed) : std::vector<OBSSceneItem>();
        const bool alt = mods & Qt::AltModifier, ctrl = mods & Qt::ControlModifier;
        // The kept items are selected first, so that the band's result builds on them. With A and
        // B kept and B and C caught, Shift gives A, B and C, Ctrl gives A and C, and Alt leaves A.
        // Alt wins when it is held together with Ctrl.
        if (mods & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier))
            for (const OBSSceneItem& item : kept)
                obs_sceneitem_select(item, true);
        for (const OBSSceneItem& item : caught)
            obs_sceneitem_select(item, alt ? false : ctrl ? !obs_sceneitem_selected(item) : true);
    }
    // Ends what PickHandle began at the press, and has to come before handleGroup is cleared or
    // the group's resize would stay deferred.
    if (handleGroup)
        obs_sceneitem_defer_group_resize_end(handleGroup);
    handleItem = nullptr;
    handleGroup = nullptr;
    cropping = false;
    // Looked up before the lock is taken, so that the mutex is not held during the hit test.
    const OBSSceneItem under = ItemAtScenePos(pos, true);
    std::lock_guard<std::mutex> lock(itemsMutex);
    // With nothing under the pointer the list holds a single null, which matches no item when the
    // frames are drawn.
    hoverItems.assign(1, under.Get());
    keptSelection.clear();
}

void OBSBasicPreview::EditHover(QPointF point, obs_sceneitem_t* item)
{
    bool picked = false;
    {
        std::lock_guard<std::mutex> lock(itemsMutex);
        hoverItems.assign(1, item);
        // Once a drag is moving, startPos is its origin and must stay. Until then it follows the
        // pointer in logical pixels, and EditPress sets it anew.
        if (!mouseMoved && m_host && m_host->getDevicePixelRatio() > 0.0f) {
            const float ratio = m_host->getDevicePixelRatio();
            startPos = Vec2(float(point.x()) - float(m_host->previewX()) / ratio,
                            float(point.y()) - float(m_host->previewY()) / ratio);
            picked = true;
        }
    }
    if (picked) {
        // Called without the mutex because it walks the scene. Groups are ignored since hovering
        // has no release to end a deferred group resize.
        PickHandle(startPos, true);
        UpdateHandleCursor(activeHandle);
    }
}

void OBSBasicPreview::keyReleaseEvent(QKeyEvent* event)
{
    // Holding a key down sends repeated release events, and the cursor should change only on the
    // real one. The event still goes on to the base class in either case.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat())
        setCursor(Qt::ArrowCursor);
    OBSQTDisplay::keyReleaseEvent(event);
}
