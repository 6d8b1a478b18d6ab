// What the preview draws over its scene, on libobs's graphics thread inside
// the window's draw callback: the overflow marks of selected items, the item
// frames with their handles, the drop target's tint, and the spacing guides
// with their length labels (private text sources). The lists are scanned
// under their mutexes, one at a time; the drag state is drawn from the
// copies the GUI thread published.
#include "views/OBSBasicPreview.h"

#include "views/preview/OverlayDrawing.h"
#include "views/preview/TextLabel.h"

#include <graphics/matrix4.h>
#include <graphics/vec3.h>
#include <graphics/vec4.h>

#include <QColor>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

using namespace overlay;

namespace {

constexpr char kOverflowPicture[] = "./data/overflow.png";
constexpr float kOverflowPeriod = 96.0f;  // canvas units per copy of the picture
constexpr float kHighlightWidth = 1.8f;   // times the line thickness

const QColor kSelectionColor(255, 0, 0);
const QColor kCropColor(0, 255, 0);
const QColor kHoverColor(0, 127, 255);
const QColor kLockedHoverColor(115, 251, 253);
const QColor kHighlightColor(255, 55, 55);
const QColor kGuideColor(250, 0, 0);
// Red, green, blue and alpha. The fill's alpha of 0.2 leaves the picture below visible, while the
// border is opaque.
constexpr float kDropFill[4] = {0.7f, 0.7f, 0.7f, 0.2f};
constexpr float kDropBorder[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// The QColor's own alpha is ignored and 1 is used, so frame and guide colours are opaque whatever
// the constant says.
vec4 Color(const QColor& c)
{
    vec4 v;
    vec4_set(&v, float(c.redF()), float(c.greenF()), float(c.blueF()), 1.0f);
    return v;
}

// Taking the array by reference keeps its length in the type, so an array without exactly four
// elements does not compile and c[3] exists. Unlike the QColor overload, this one carries the
// alpha through.
vec4 Color(const float (&c)[4])
{
    vec4 v;
    vec4_set(&v, c[0], c[1], c[2], c[3]);
    return v;
}

void SetColor(gs_eparam_t* param, const vec4& color)
{
    gs_effect_set_vec4(param, &color);
}

// An item without a source counts as having no video, and so does one whose source gives out no
// picture, such as plain audio. Neither has a box worth drawing.
bool HasVideo(obs_sceneitem_t* item)
{
    obs_source_t* source = obs_sceneitem_get_source(item);
    return source && (obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO) != 0;
}

// The list's pointers are compared, not followed. The lock lasts for the search alone and is gone
// when the caller goes on to its libobs calls.
bool Listed(std::mutex& mutex, const std::vector<obs_sceneitem_t*>& list, obs_sceneitem_t* item)
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(list.begin(), list.end(), item) != list.end();
}

// What the item walks of one frame need.
struct FrameWalk {
    OBSBasicPreview* preview;
    float pixelRatio;
    // The unit square's vertex buffer. It may be null, in which case DrawItemFrame draws frames
    // without handles or knob.
    gs_vertbuffer_t* box;
};

}  // namespace

// ---- overflow marks ---------------------------------------------------------

bool OBSBasicPreview::DrawOverflowOfItem(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    auto* preview = static_cast<OBSBasicPreview*>(param);
    // Returning true keeps the enumeration going. A locked or hidden group leaves here before its
    // children are walked, so they get no marks either.
    if (obs_sceneitem_locked(item) || !HasVideo(item) || !obs_sceneitem_visible(item))
        return true;
    if (obs_sceneitem_is_group(item)) {
        matrix4 transform;
        obs_sceneitem_get_draw_transform(item, &transform);
        // Children's box transforms are relative to their group, so the group's draw transform
        // goes on the stack while they are drawn. The pop takes it off again before the group's
        // own box is handled.
        gs_matrix_push();
        gs_matrix_mul(&transform);
        obs_sceneitem_group_enum_items(item, DrawOverflowOfItem, param);
        gs_matrix_pop();
    }
    if (!obs_sceneitem_selected(item))
        return true;
    matrix4 box;
    obs_sceneitem_get_box_transform(item, &box);
    if (!BoxInvertible(box))
        return true;
    gs_effect_t* repeat = obs_get_base_effect(OBS_EFFECT_REPEAT);
    vec2 scale;
    // Copies of the picture per box axis. For an unrotated item 960 wide and 480 high this is 10
    // by 5, so the marks keep their size on the canvas when the item is resized.
    vec2_set(&scale, box.x.x / kOverflowPeriod, box.y.y / kOverflowPeriod);
    gs_effect_set_texture(gs_effect_get_param_by_name(repeat, "image"), preview->overflowTexture);
    gs_effect_set_vec2(gs_effect_get_param_by_name(repeat, "scale"), &scale);
    gs_matrix_push();
    gs_matrix_mul(&box);
    // gs_effect_loop begins and ends the technique by itself and refuses to run while another
    // effect is active, so this walk has to happen outside any other pass. The sprite is 1 by 1
    // because the box matrix stretches it over the item.
    while (gs_effect_loop(repeat, "Draw"))
        gs_draw_sprite(preview->overflowTexture, 0, 1, 1);
    gs_matrix_pop();
    return true;
}

void OBSBasicPreview::DrawItemOverflow()
{
    if (!overflowTexture)
        overflowTexture = gs_texture_create_from_file(kOverflowPicture);  // tried again each frame while missing
    obs_scene_t* scene = m_host ? m_host->currentScene() : nullptr;
    if (!overflowTexture || !scene)
        return;
    // A scene can come from m_host alone, so the check above has also ruled out a null host.
    const float scale = m_host->previewScale();
    gs_matrix_push();
    // Turns canvas units into display pixels. The transforms multiplied on during the walk are
    // applied to a point before this scale.
    gs_matrix_scale3f(scale, scale, 1.0f);
    obs_scene_enum_items(scene, DrawOverflowOfItem, this);
    gs_matrix_pop();
    gs_load_vertexbuffer(nullptr);
}

// ---- item frames ------------------------------------------------------------

bool OBSBasicPreview::DrawItemFrame(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    auto* walk = static_cast<FrameWalk*>(param);
    OBSBasicPreview* self = walk->preview;
    if (!HasVideo(item))
        return true;
    if (obs_sceneitem_is_group(item)) {
        matrix4 transform;
        obs_sceneitem_get_draw_transform(item, &transform);
        // A child's rotation is relative to its group, so the group's angle is kept here for the
        // child's rotation knob. It is a single value, not a stack, and so covers one level of
        // grouping.
        self->groupRot = obs_sceneitem_get_rot(item);
        gs_matrix_push();
        gs_matrix_mul(&transform);
        obs_sceneitem_group_enum_items(item, DrawItemFrame, param);
        gs_matrix_pop();
        // Must be back at zero before the group's own frame is drawn below, or its knob would
        // count the group's rotation twice.
        self->groupRot = 0.0f;
    }

    const bool hovered = Listed(self->itemsMutex, self->hoverItems, item);
    const bool highlighted = Listed(self->highlightMutex, self->highlightItems, item);
    const bool selected = obs_sceneitem_selected(item);
    // Comes after the group branch, so the children of a group that is not marked itself have
    // already had their frames.
    if (!hovered && !highlighted && !selected)
        return true;

    matrix4 box;
    obs_sceneitem_get_box_transform(item, &box);
    if (!BoxInvertible(box))
        return true;
    matrix4 current;
    gs_matrix_get(&current);
    vec2 boxScale;
    obs_sceneitem_get_box_scale(item, &boxScale);
    // The box size becomes display pixels, which the line helpers need for a constant line width.
    // With just a preview scale of 0.5 on the stack, a box 400 units wide gives 200.
    boxScale.x *= current.x.x;
    boxScale.y *= current.y.y;
    // A zero-size item would give lines of infinite width.
    if (!UsableScale(boxScale))
        return true;

    const bool locked = obs_sceneitem_locked(item);
    const vec4 selection = Color(kSelectionColor);
    const vec4 crop = Color(kCropColor);
    const vec4 hover = Color(locked ? kLockedHoverColor : kHoverColor);
    const vec4 highlight = Color(kHighlightColor);
    // One logical pixel in display pixels, for example 2 on a display with a pixel ratio of 2.
    const float t = walk->pixelRatio;

    // The early returns all lie above this push, so the pop at the end of the method keeps the
    // matrix stack balanced.
    gs_matrix_push();
    gs_matrix_mul(&box);
    // Asks for the active effect, which is the solid one begun in DrawSelectionBoxes. The method
    // therefore depends on being called inside that pass.
    gs_eparam_t* color = gs_effect_get_param_by_name(gs_get_effect(), "color");
    SetColor(color, selection);

    obs_sceneitem_crop cropped;
    obs_sceneitem_get_crop(item, &cropped);
    const bool anyCrop = cropped.left > 0 || cropped.top > 0 || cropped.right > 0 || cropped.bottom > 0;
    // Crop marks are for items without a bounding box. A cropped item that has bounds falls
    // through to the plain frames below.
    if (obs_sceneitem_get_bounds_type(item) == OBS_BOUNDS_NONE && anyCrop) {
        struct Side {
            float x1, y1, x2, y2;
            int crop;
        };
        // Each side is drawn on its own so that it can have its own style. A selected item cropped
        // by 10 on the left alone gets a dashed green left side and three solid red ones.
        const Side sides[] = {{0, 0, 0, 1, cropped.left},
                              {0, 0, 1, 0, cropped.top},
                              {1, 0, 1, 1, cropped.right},
                              {0, 1, 1, 1, cropped.bottom}};
        for (const Side& side : sides) {
            if (hovered && !selected) {
                SetColor(color, hover);
                DrawScaledLine(side.x1, side.y1, side.x2, side.y2, t, boxScale);
            } else if (side.crop > 0) {
                SetColor(color, crop);
                DrawDashedLine(side.x1, side.y1, side.x2, side.y2, t, boxScale);
            } else {
                DrawScaledLine(side.x1, side.y1, side.x2, side.y2, t, boxScale);
            }
            // The uncropped case above sets no colour of its own, so the selection colour has to
            // be restored before the next side.
            SetColor(color, selection);
        }
    } else if (selected) {
        DrawBoxFrame(t, boxScale);
    } else if (highlighted) {
        SetColor(color, highlight);
        DrawBoxFrame(kHighlightWidth * t, boxScale);
    } else {
        // Reached by hovered items alone: the early return ruled out items with no mark, and
        // selection and highlight are tested first.
        SetColor(color, hover);
        DrawBoxFrame(t, boxScale);
    }

    // DrawHandleSquare draws with whatever buffer is loaded, so the unit square is loaded after
    // the frame helpers have run and before the first handle.
    gs_load_vertexbuffer(walk->box);
    SetColor(color, selection);
    if (selected && walk->box) {
        const float handles[8][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0.5f, 0}, {0, 0.5f}, {0.5f, 1}, {1, 0.5f}};
        for (const auto& h : handles)
            DrawHandleSquare(h[0], h[1], t);

        // The rotation knob: a stem and a disc above the top edge (below the
        // bottom edge for an item flipped upside down).
        if (!self->circleBuffer) {
            // Built once, on the first knob drawn, and kept for later frames.
            gs_render_start(true);
            constexpr float kRad = 0.01745329f;
            // Forty steps of 9 degrees go round the full circle of radius 0.5 about (0.5, 0.5).
            // Each step joins two neighbouring rim points to the fixed rim point (0.5, 1), and
            // together these triangles fill the disc. The extra triangles a strip forms between
            // steps have their corners on the rim too, so they stay inside it.
            for (int step = 0; step < 40; ++step) {
                const float a = (180.0f + 9.0f * float(step)) * kRad, b = a + 9.0f * kRad;
                gs_vertex2f(std::sin(a) / 2 + 0.5f, std::cos(a) / 2 + 0.5f);
                gs_vertex2f(std::sin(b) / 2 + 0.5f, std::cos(b) / 2 + 0.5f);
                gs_vertex2f(0.5f, 1.0f);
            }
            self->circleBuffer = gs_render_save();
        }
        vec2 scale;
        obs_sceneitem_get_scale(item, &scale);
        const bool invert = scale.y < 0.0f && obs_sceneitem_get_bounds_type(item) == OBS_BOUNDS_NONE;
        vec3 anchor;
        vec3_set(&anchor, 0.5f, invert ? 1.0f : 0.0f, 0.0f);
        matrix4 mapped;
        gs_matrix_get(&mapped);
        // The anchor is taken to display space while the item's matrix is still current. The knob
        // is then drawn from an identity matrix, so its size does not follow the item's.
        vec3_transform(&anchor, &anchor, &mapped);
        // Degrees to radians. A child turned by 10 degrees in a group turned by 30 has its knob at
        // 40.
        const float angle = (obs_sceneitem_get_rot(item) + self->groupRot) * 0.01745329f;

        // After the scaling by 12 and the shift by -6 below, the stem starts at the anchor, is
        // about 2 logical pixels wide and reaches 30 out. The fifth point repeats the first
        // because four points in this order would leave part of the rectangle unfilled.
        gs_render_start(true);
        gs_vertex2f(0.415f, 0.5f);
        gs_vertex2f(0.415f, -2.0f);
        gs_vertex2f(0.585f, -2.0f);
        gs_vertex2f(0.585f, 0.5f);
        gs_vertex2f(0.415f, 0.5f);
        gs_vertbuffer_t* stem = gs_render_save();

        gs_matrix_push();
        // The calls that follow apply to a point in reverse order: scale to 12 logical pixels,
        // centre on the origin, rotate, then move to the anchor.
        gs_matrix_identity();
        gs_matrix_translate(&anchor);
        gs_matrix_rotaa4f(0.0f, 0.0f, 1.0f, angle);
        gs_matrix_translate3f(-6.0f * t, -6.0f * t, 0.0f);
        gs_matrix_scale3f(12.0f * t, 12.0f * t, 1.0f);
        gs_load_vertexbuffer(stem);
        gs_draw(GS_TRISTRIP, 0, 0);
        // Measured in units of 12 logical pixels, so the disc's centre lies 32 beyond the anchor
        // and the disc overlaps the end of the stem.
        gs_matrix_translate3f(0.0f, -8.0f / 3.0f, 0.0f);
        gs_load_vertexbuffer(self->circleBuffer);
        gs_draw(GS_TRISTRIP, 0, 0);
        gs_matrix_pop();
        // The disc's buffer has replaced the stem as the loaded one by now, so the stem can be
        // destroyed. It is rebuilt for each selected item.
        gs_vertexbuffer_destroy(stem);
        gs_load_vertexbuffer(walk->box);
    }
    gs_matrix_pop();
    return true;
}

void OBSBasicPreview::DrawDropTarget(const DragView& drag, float previewScale, float pixelRatio)
{
    // Corner order for a two-triangle strip. The buffer is created on first use and kept.
    if (!quadBuffer) {
        gs_render_start(true);
        gs_vertex2f(0, 0);
        gs_vertex2f(1, 0);
        gs_vertex2f(0, 1);
        gs_vertex2f(1, 1);
        quadBuffer = gs_render_save();
    }
    matrix4 box;
    obs_sceneitem_get_box_transform(drag.dropTarget, &box);
    vec2 boxScale;
    obs_sceneitem_get_box_scale(drag.dropTarget, &boxScale);
    boxScale.x *= previewScale;
    boxScale.y *= previewScale;
    if (!quadBuffer || !UsableScale(boxScale) || !BoxInvertible(box))
        return;
    gs_eparam_t* color = gs_effect_get_param_by_name(gs_get_effect(), "color");
    gs_matrix_push();
    gs_matrix_scale3f(previewScale, previewScale, 1.0f);
    gs_matrix_push();
    gs_matrix_mul(&box);
    // Fill first, then the border, so that the tint does not cover the lines.
    SetColor(color, Color(kDropFill));
    gs_load_vertexbuffer(quadBuffer);
    gs_draw(GS_TRISTRIP, 0, 0);
    SetColor(color, Color(kDropBorder));
    DrawBoxFrame(pixelRatio, boxScale);
    gs_matrix_pop();
    gs_matrix_pop();
}

void OBSBasicPreview::DrawSelectionBoxes()
{
    if (!m_host)
        return;
    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_technique_t* tech = gs_effect_get_technique(solid, "Solid");
    const float scale = m_host->previewScale();
    FrameWalk walk{this, m_host->getDevicePixelRatio(), m_host->box()};

    // One pass stays open for the whole walk. The callbacks change the colour parameter between
    // draws, and each draw takes the value set last.
    gs_technique_begin(tech);
    gs_technique_begin_pass(tech, 0);
    if (obs_scene_t* scene = m_host->currentScene()) {
        gs_matrix_push();
        gs_matrix_scale3f(scale, scale, 1.0f);
        obs_scene_enum_items(scene, DrawItemFrame, &walk);
        gs_matrix_pop();
    }
    // Held as a copy, so the test and the drawing below work from the same state even if the drag
    // moves on meanwhile.
    const DragView drag = DragForDrawing();
    // A tile dragged over itself is no drop target and gets no tint.
    if (drag.boxSelecting && drag.leftHeld && drag.dragTile && drag.dropTarget && drag.dragTile != drag.dropTarget)
        DrawDropTarget(drag, scale, walk.pixelRatio);
    gs_load_vertexbuffer(nullptr);
    gs_technique_end_pass(tech);
    gs_technique_end(tech);
}

// ---- spacing guides ---------------------------------------------------------

void OBSBasicPreview::DrawSpacingGuides()
{
    obs_scene_t* scene = m_host ? m_host->currentScene() : nullptr;
    obs_video_info ovi;
    if (!scene || !obs_get_video_info(&ovi))
        return;
    struct Selected {
        obs_sceneitem_t* item = nullptr;
        int count = 0;
    } found;
    // Counts top-level items only, so a child selected inside a group gets no guides. The walk
    // stops at the second selected item, as guides are drawn for a single one.
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* param) {
            auto* f = static_cast<Selected*>(param);
            if (obs_sceneitem_selected(item)) {
                f->item = item;
                ++f->count;
            }
            return f->count < 2;
        },
        &found);
    obs_sceneitem_t* item = found.count == 1 ? found.item : nullptr;
    if (!item || obs_sceneitem_locked(item))
        return;
    obs_source_t* source = obs_sceneitem_get_source(item);
    // A source without a size has no edges to measure from.
    if (!source || obs_source_get_width(source) == 0 || obs_source_get_height(source) == 0)
        return;

    matrix4 box;
    obs_sceneitem_get_box_transform(item, &box);
    const bool noBounds = obs_sceneitem_get_bounds_type(item) == OBS_BOUNDS_NONE;
    vec2 itemScale;
    obs_sceneitem_get_scale(item, &itemScale);
    // The box points of the four sides, turned with the item's rotation.
    vec3 top, right, bottom, left;
    vec3_set(&left, 0.0f, 0.5f, 0.0f);
    vec3_set(&right, 1.0f, 0.5f, 0.0f);
    vec3_set(&top, 0.5f, 0.0f, 0.0f);
    vec3_set(&bottom, 0.5f, 1.0f, 0.0f);
    const float rot = obs_sceneitem_get_rot(item);
    // Every threshold passed shifts the points by a quarter turn, so that top stays the side
    // facing up. At 100 degrees 45 is passed and 135 is not, so the original left point becomes
    // top. At 350 four shifts bring back the starting order. Negative angles shift the other way.
    if (rot >= 45.0f) {
        for (float threshold = 45.0f; threshold <= 360.0f && rot >= threshold; threshold += 90.0f) {
            const vec3 t = top, r = right, b = bottom, l = left;
            top = l, right = t, bottom = r, left = b;
        }
    } else if (rot <= -45.0f) {
        for (float threshold = -45.0f; threshold >= -360.0f && rot <= threshold; threshold -= 90.0f) {
            const vec3 t = top, r = right, b = bottom, l = left;
            top = r, right = b, bottom = l, left = t;
        }
    }
    // A negative scale mirrors the item, which puts its left point on the right. With a bounding
    // box the sign is not taken into account.
    if (itemScale.x < 0.0f && noBounds)
        std::swap(left, right);
    if (itemScale.y < 0.0f && noBounds)
        std::swap(top, bottom);
    for (vec3* side : {&top, &right, &bottom, &left})
        vec3_transform(side, side, &box);
    const float W = float(ovi.base_width), H = float(ovi.base_height);
    // From here bottom.y and right.x are distances to the far canvas edges, not positions: on a
    // canvas 1080 high, a bottom edge at 880 becomes 200.
    bottom.y = H - bottom.y;
    right.x = W - right.x;
    const float cx = float(m_host->previewCX()), cy = float(m_host->previewCY());
    const float scale = m_host->previewScale();
    if (cx <= 0.0f || cy <= 0.0f || scale <= 0.0f)
        return;
    // Canvas units to display pixels to fractions of the drawn canvas. At scale 0.5 and a drawn
    // width of 960, x = 480 becomes 240 pixels and then 0.25.
    for (vec3* side : {&top, &right, &bottom, &left}) {
        side->x = side->x / cx * scale;
        side->y = side->y / cy * scale;
    }

    const float ratio = m_host->getDevicePixelRatio();
    // Labels are created the first time guides are needed, and one that is still null is tried
    // again on the next draw.
    for (GuideLabel& label : guideLabels)
        if (!label)
            label = CreateGuideLabel(ratio);
    vec2 viewport;
    vec2_set(&viewport, cx, cy);
    vec2 start, end;
    vec2_set(&start, top.x, 0.0f), vec2_set(&end, top.x, top.y);
    DrawSpacingGuide(0, start, end, viewport, ratio, scale);
    // Since bottom.y is a distance, 1 - bottom.y gives the item's lower edge back. The right guide
    // does the same with right.x.
    vec2_set(&start, bottom.x, 1.0f - bottom.y), vec2_set(&end, bottom.x, 1.0f);
    DrawSpacingGuide(1, start, end, viewport, ratio, scale);
    vec2_set(&start, 0.0f, left.y), vec2_set(&end, left.x, left.y);
    DrawSpacingGuide(2, start, end, viewport, ratio, scale);
    vec2_set(&start, 1.0f - right.x, right.y), vec2_set(&end, 1.0f, right.y);
    DrawSpacingGuide(3, start, end, viewport, ratio, scale);
}

obs_source_t* OBSBasicPreview::CreateGuideLabel(float pixelRatio)
{
    return CreateTextLabel(pixelRatio, 0);
}

void OBSBasicPreview::SetGuideLabel(int index, int px)
{
    obs_source_t* label = guideLabels[size_t(index)];
    // This runs on every frame, so the text source is updated only when the number differs from
    // the one shown last.
    if (!label || guideLabelPx[size_t(index)] == px)
        return;
    // Holds the text alone: an update is laid over the source's existing settings, so the label's
    // other settings stay.
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "text", (std::to_string(px) + " px").c_str());
    obs_source_update(label, settings);
    guideLabelPx[size_t(index)] = px;
}

void OBSBasicPreview::DrawSpacingGuide(int index, vec2 start, vec2 end, vec2 viewport, float pixelRatio,
                                       float previewScale)
{
    // Guides 2 and 3 run across, 0 and 1 down; start and end are fractions
    // of the drawn canvas. The length in canvas pixels goes back the way the
    // fractions came (display pixels over the preview's scale): the drawn
    // canvas is a whole number of display pixels wide, so its width times
    // the canvas's can be a pixel off.
    const bool horizontal = index >= 2;
    // An edge beyond the canvas puts the end before the start, and that side gets no guide.
    if (horizontal ? end.x < start.x : end.y < start.y)
        return;
    const float px = horizontal ? (end.x - start.x) * viewport.x / previewScale
                                : (end.y - start.y) * viewport.y / previewScale;
    // Written as a negation so that a NaN length leaves here as well as a zero one.
    if (!(px > 0.0f))
        return;

    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_technique_t* tech = gs_effect_get_technique(solid, "Solid");
    const vec4 guideColor = Color(kGuideColor);
    gs_technique_begin(tech);
    gs_technique_begin_pass(tech, 0);
    gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &guideColor);
    gs_matrix_push();
    gs_matrix_scale3f(viewport.x, viewport.y, 1.0f);
    // The matrix stretches the unit square over the drawn canvas, and passing the same size as the
    // scale keeps the line one logical pixel thick.
    DrawScaledLine(start.x, start.y, end.x, end.y, pixelRatio, viewport);
    gs_matrix_pop();
    gs_load_vertexbuffer(nullptr);
    gs_technique_end_pass(tech);
    // The technique has to end before the label is rendered below, because a source's rendering
    // begins effects of its own.
    gs_technique_end(tech);

    obs_source_t* label = guideLabels[size_t(index)];
    if (!label)
        return;
    // Rounded, not cut: the trip through display fractions leaves an item
    // 200 pixels down at 199.99.
    SetGuideLabel(index, int(std::lround(px)));
    // Beside the guide's middle: above a guide across, right of one down.
    const float labelWidth = float(obs_source_get_width(label)) / viewport.x;
    const float labelHeight = float(obs_source_get_height(label)) / viewport.y;
    const float marginX = 6.0f * pixelRatio / viewport.x, marginY = 6.0f * pixelRatio / viewport.y;
    // The label's top left corner, as fractions of the drawn canvas. At pixel ratio 1 a label 16
    // pixels high starts 6 + 8 + 4 = 18 pixels above a guide across, or 6 pixels to the right of a
    // guide down.
    vec2 pos;
    if (horizontal)
        vec2_set(&pos, end.x - (end.x - start.x) / 2.0f - labelWidth / 2.0f,
                 end.y - (marginY + labelHeight / 2.0f + 4.0f / viewport.y));
    else
        vec2_set(&pos, end.x + marginX, end.y - (end.y - start.y) / 2.0f - labelHeight / 2.0f);
    gs_matrix_push();
    // Back to plain display pixels, so that the text is drawn at its own size.
    gs_matrix_identity();
    gs_matrix_translate3f(pos.x * viewport.x, pos.y * viewport.y, 0.0f);
    obs_source_video_render(label);
    gs_matrix_pop();
}
