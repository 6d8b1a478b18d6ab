/*
 * Fits the pool's canvas into the widget, paints it with frames around the tiles, and turns right
 * clicks back into positions inside a tile's source. RefreshLayout computes scale and offsets on
 * creation and resize; DrawPlaybackPreview loads them for each frame and ToCanvas applies them in
 * reverse, so drawing and hit testing must keep to the same formula. One unit-square vertex
 * buffer, made in the constructor, is scaled for the background and kept loaded around the frame
 * passes. The draw callback is added once the display exists and removed before that buffer is
 * destroyed.
 */
#include "playback/page/VideoPlayPreview.h"

#include "playback/page/PlaybackSourcePool.h"
#include "views/preview/OverlayDrawing.h"

#include <obs.hpp>

#include <graphics/matrix4.h>
#include <graphics/vec3.h>

#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The length of a matrix row (an axis of a box transform).
float AxisLength(const vec4& axis)
{
    return std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
}

// Largest allowed drift, in canvas units, when a point is mapped into a box and back.
constexpr float kRoundTrip = 0.01f;

// Carries the click point into the scene walk and the result out. OBSSceneItem holds a reference,
// so the hit item stays alive after the walk, and assigning a later hit releases the earlier one.
struct HitSearch {
    vec3 point;
    OBSSceneItem item;  // the topmost hit
    vec3 local;         // the point in the hit item's unit box
};

// Tests for a null source first, so callers may use the item's source once this has returned true.
bool OutputsVideo(obs_sceneitem_t* item)
{
    obs_source_t* source = obs_sceneitem_get_source(item);
    return source && (obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO) != 0;
}

// The scene walker of a right click: keeps the last (topmost) item that
// outputs video and whose box holds the point.
bool FindPlaybackItemAtPos(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    auto* search = static_cast<HitSearch*>(param);
    // Returning true means "go on to the next item"; returning false here would end the walk and
    // hide tiles further up.
    if (!OutputsVideo(item))
        return true;
    matrix4 box, inverse;
    obs_sceneitem_get_box_transform(item, &box);
    matrix4_inv(&inverse, &box);
    vec3 local, back;
    vec3_transform(&local, &search->point, &inverse);
    // In the box's own space the tile is the square from 0 to 1, whatever its position, size or
    // rotation. The edges count as inside, so a point on a shared border hits both tiles and the
    // later one wins.
    if (local.x < 0.0f || local.x > 1.0f || local.y < 0.0f || local.y > 1.0f)
        return true;
    // A box squashed to a line can only map local points onto that line, so a click more than
    // kRoundTrip away from it is turned down here.
    vec3_transform(&back, &local, &box);
    if (std::fabs(back.x - search->point.x) > kRoundTrip || std::fabs(back.y - search->point.y) > kRoundTrip)
        return true;
    search->item = item;
    search->local = local;
    return true;
}

}  // namespace

// Fits the canvas by its tighter side and centres it. For 802 x 602 pixels and a 1600 x 900
// canvas, w x h is 800 x 600; 1.33 is below 1.78, so the width decides: scale 0.5, drawn size 800
// x 450, offsets 400 - 400 + 1 = 1 and 300 - 225 + 1 = 76.
PreviewLayout ComputePreviewLayout(int pixelWidth, int pixelHeight, int canvasWidth, int canvasHeight)
{
    PreviewLayout layout;
    const int w = pixelWidth - 2;
    const int h = pixelHeight - 2;
    // Also keeps the divisions below from meeting zero. The caller then gets the defaults: scale
    // 1, offsets 0 and nothing drawn.
    if (w <= 0 || h <= 0 || canvasWidth <= 0 || canvasHeight <= 0)
        return layout;
    const double aspect = double(canvasWidth) / double(canvasHeight);
    if (double(w) / double(h) > aspect) {
        layout.viewScale = float(double(h) / canvasHeight);
        layout.drawnWidth = int(double(h) * aspect);
        layout.drawnHeight = h;
    } else {
        layout.viewScale = float(double(w) / canvasWidth);
        layout.drawnWidth = w;
        layout.drawnHeight = int(double(w) / aspect);
    }
    // The + 1 restores the left and top margin that subtracting 2 took away.
    layout.offsetX = w / 2 - layout.drawnWidth / 2 + 1;
    layout.offsetY = h / 2 - layout.drawnHeight / 2 + 1;
    return layout;
}

VideoPlayPreview::VideoPlayPreview(PlaybackSourcePool* pool, QWidget* parent) : OBSQTDisplay(parent), m_pool(pool)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(true);
    // Without a running libobs there is no graphics context to enter; m_box then stays null, and
    // the draw code skips the background and the frames.
    if (obs_initialized()) {
        obs_enter_graphics();
        gs_render_start(true);
        // The corner order matters: the buffer is drawn as a triangle strip, where each further
        // vertex forms a triangle with the two before it.
        gs_vertex2f(0.0f, 0.0f);
        gs_vertex2f(0.0f, 1.0f);
        gs_vertex2f(1.0f, 0.0f);
        gs_vertex2f(1.0f, 1.0f);
        m_box.store(gs_render_save());
        obs_leave_graphics();
    }
    // The direct connection registers the draw callback while the signal is still being emitted,
    // not on a later turn of the event loop.
    connect(this, &OBSQTDisplay::DisplayCreated, this, &VideoPlayPreview::OnDisplayCreated, Qt::DirectConnection);
    connect(this, &OBSQTDisplay::DisplayResized, this, &VideoPlayPreview::RefreshLayout);
}

VideoPlayPreview::~VideoPlayPreview()
{
    // Comes first, because the callback uses both this object and m_box.
    if (obs_display_t* display = GetDisplay())
        obs_display_remove_draw_callback(display, &VideoPlayPreview::DrawPlaybackPreview, this);
    if (gs_vertbuffer_t* box = m_box.exchange(nullptr)) {
        obs_enter_graphics();
        gs_vertexbuffer_destroy(box);
        obs_leave_graphics();
    }
}

void VideoPlayPreview::OnDisplayCreated()
{
    if (obs_display_t* display = GetDisplay()) {
        obs_display_add_draw_callback(display, &VideoPlayPreview::DrawPlaybackPreview, this);
        obs_display_set_enabled(display, true);
    }
    RefreshLayout();
}

void VideoPlayPreview::RefreshLayout()
{
    // Works in device pixels, while mouse events arrive in logical ones; the ratio stored below is
    // what joins the two.
    const QSize pixels = GetPixelSize(this);
    const PreviewLayout layout = ComputePreviewLayout(pixels.width(), pixels.height(), PlaybackSourcePool::kCanvasWidth,
                                                      PlaybackSourcePool::kCanvasHeight);
    m_viewScale.store(layout.viewScale);
    m_offsetX.store(layout.offsetX);
    m_offsetY.store(layout.offsetY);
    m_displayScale.store(float(devicePixelRatioF()));
}

PreviewLayout VideoPlayPreview::Layout() const
{
    PreviewLayout layout;
    layout.viewScale = m_viewScale.load();
    layout.offsetX = m_offsetX.load();
    layout.offsetY = m_offsetY.load();
    // The drawn size is not stored but derived from the scale and cut to whole pixels, so it can
    // differ slightly from what ComputePreviewLayout returned.
    layout.drawnWidth = int(PlaybackSourcePool::kCanvasWidth * layout.viewScale);
    layout.drawnHeight = int(PlaybackSourcePool::kCanvasHeight * layout.viewScale);
    return layout;
}

void VideoPlayPreview::ClearHighlight()
{
    std::lock_guard lock(m_highlightMutex);
    m_highlighted.clear();
}

// Stores the bare pointer without taking a reference. Drawing only compares addresses, and an item
// added twice is simply listed twice until ClearHighlight.
void VideoPlayPreview::AddHighlight(obs_sceneitem_t* item)
{
    std::lock_guard lock(m_highlightMutex);
    m_highlighted.push_back(item);
}

std::vector<obs_sceneitem_t*> VideoPlayPreview::Highlighted() const
{
    std::lock_guard lock(m_highlightMutex);
    return m_highlighted;
}

bool VideoPlayPreview::IsHighlighted(obs_sceneitem_t* item) const
{
    std::lock_guard lock(m_highlightMutex);
    return std::find(m_highlighted.begin(), m_highlighted.end(), item) != m_highlighted.end();
}

// Reverses the layout. With a pixel ratio of 2, scale 0.5 and offsets 1 and 76, the position
// (200.5, 38) gives (200.5 - 0.5) * 4 = 800 and (38 - 38) * 4 = 0. The result is not clamped, so
// the bars beside the picture yield points outside the canvas.
QPointF VideoPlayPreview::ToCanvas(const QPointF& pos) const
{
    // Falling back to 1 avoids a division by zero.
    const float dpr = m_displayScale.load() > 0.0f ? m_displayScale.load() : 1.0f;
    const float scale = m_viewScale.load() > 0.0f ? m_viewScale.load() : 1.0f;
    return {(pos.x() - m_offsetX.load() / dpr) * (dpr / scale), (pos.y() - m_offsetY.load() / dpr) * (dpr / scale)};
}

void VideoPlayPreview::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        m_rightPressed = true;
    OBSQTDisplay::mousePressEvent(event);
}

void VideoPlayPreview::mouseReleaseEvent(QMouseEvent* event)
{
    obs_mouse_event mouse{};
    const Qt::KeyboardModifiers keys = event->modifiers();
    if (keys & Qt::ShiftModifier)
        mouse.modifiers |= INTERACT_SHIFT_KEY;
    if (keys & Qt::ControlModifier)
        mouse.modifiers |= INTERACT_CONTROL_KEY;
    if (keys & Qt::AltModifier)
        mouse.modifiers |= INTERACT_ALT_KEY;
    // On a release Qt leaves the released button out of buttons(), so these flags describe the
    // other buttons still held.
    const Qt::MouseButtons held = event->buttons();
    if (held & Qt::LeftButton)
        mouse.modifiers |= INTERACT_MOUSE_LEFT;
    if (held & Qt::MiddleButton)
        mouse.modifiers |= INTERACT_MOUSE_MIDDLE;
    if (held & Qt::RightButton)
        mouse.modifiers |= INTERACT_MOUSE_RIGHT;
    if (event->button() != Qt::RightButton)
        return;
    // The flag is cleared before any further exit, so one press permits one click at most, and a
    // release whose press began elsewhere is ignored.
    const bool pressedHere = m_rightPressed;
    m_rightPressed = false;
    if (!pressedHere)
        return;

    obs_scene_t* current = m_pool ? m_pool->CurrentScene() : nullptr;
    // The reference keeps the scene alive through the walk even if the pool moves on to another
    // one; it is released on every way out.
    OBSSceneAutoRelease scene = current ? obs_scene_get_ref(current) : nullptr;
    if (!scene)
        return;
    const QPointF canvas = ToCanvas(event->position());
    HitSearch search;
    vec3_set(&search.point, float(canvas.x()), float(canvas.y()), 0.0f);
    obs_scene_enum_items(scene, FindPlaybackItemAtPos, &search);
    if (!search.item)
        return;
    // The walker proved the hit on the tile, so the click lands in the
    // tile's source at the same place within its box.
    obs_source_t* source = obs_sceneitem_get_source(search.item);
    // Scales the unit-box position to source pixels: local (0.5, 0.25) in a 1920 x 1080 source
    // gives (960, 270). A source that reports no size yet counts as 1 x 1.
    const uint32_t sw = std::max<uint32_t>(1, obs_source_get_width(source));
    const uint32_t sh = std::max<uint32_t>(1, obs_source_get_height(source));
    mouse.x = int32_t(search.local.x * float(sw));
    mouse.y = int32_t(search.local.y * float(sh));
    // The true argument marks a button release, so the source receives a release without a
    // preceding press.
    obs_source_send_mouse_click(source, &mouse, MOUSE_RIGHT, true, 1);
    ++m_clicksSent;
}

// Draws in two coordinate systems: first the background and scene in canvas units, then the frames
// in device pixels, so that line thickness does not shrink with the picture.
void VideoPlayPreview::DrawPlaybackPreview(void* param, uint32_t cx, uint32_t cy)
{
    auto* preview = static_cast<VideoPlayPreview*>(param);
    const float scale = preview->m_viewScale.load();
    const int ox = preview->m_offsetX.load();
    const int oy = preview->m_offsetY.load();
    const float cw = float(PlaybackSourcePool::kCanvasWidth);
    const float ch = float(PlaybackSourcePool::kCanvasHeight);
    gs_vertbuffer_t* box = preview->m_box.load();
    obs_scene_t* scene = preview->m_pool ? preview->m_pool->CurrentScene() : nullptr;

    gs_viewport_push();
    gs_projection_push();
    // Maps the full canvas onto the fitted rectangle, which lets the scene render at its own size
    // while the viewport does the scaling.
    gs_ortho(0.0f, cw, 0.0f, ch, -100.0f, 100.0f);
    gs_set_viewport(ox, oy, int(cw * scale), int(ch * scale));

    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_eparam_t* color = gs_effect_get_param_by_name(solid, "color");
    gs_technique_t* tech = gs_effect_get_technique(solid, "Solid");
    if (box) {
        vec4 background;
        vec4_set(&background, 36.0f / 255.0f, 47.0f / 255.0f, 77.0f / 255.0f, 1.0f);
        gs_effect_set_vec4(color, &background);
        gs_technique_begin(tech);
        gs_technique_begin_pass(tech, 0);
        gs_matrix_push();
        gs_matrix_identity();
        gs_matrix_scale3f(cw, ch, 1.0f);
        gs_load_vertexbuffer(box);
        gs_draw(GS_TRISTRIP, 0, 0);
        gs_matrix_pop();
        gs_technique_end_pass(tech);
        gs_technique_end(tech);
    }
    // Rendered after the background's technique has ended, because sources begin effects of their
    // own and these cannot be nested.
    if (scene)
        obs_source_video_render(obs_scene_get_source(scene));

    // One unit is now one device pixel, with the origin at the picture's top left corner. With ox
    // = 1 and cx = 802 the range is -1 to 801, so canvas x 1600 at scale 0.5 lands on 800, one
    // pixel short of the right edge.
    gs_ortho(float(-ox), float(cx) - float(ox), float(-oy), float(cy) - float(oy), -100.0f, 100.0f);
    gs_reset_viewport();
    if (scene && box) {
        gs_technique_begin(tech);
        gs_technique_begin_pass(tech, 0);
        gs_matrix_push();
        gs_matrix_scale3f(scale, scale, 1.0f);
        gs_load_vertexbuffer(box);
        obs_scene_enum_items(scene, &VideoPlayPreview::DrawPlaybackTileFrame, preview);
        // A second walk puts the highlight frames above all the grey ones, including those of
        // neighbouring tiles that share an edge.
        obs_scene_enum_items(scene, &VideoPlayPreview::DrawPlaybackHighlightFrame, preview);
        gs_matrix_pop();
        gs_load_vertexbuffer(nullptr);
        gs_technique_end_pass(tech);
        gs_technique_end(tech);
    }
    gs_projection_pop();
    gs_viewport_pop();
}

namespace {

void DrawItemFrame(obs_sceneitem_t* item, float thickness, const vec4& colour, gs_vertbuffer_t* box)
{
    matrix4 transform;
    obs_sceneitem_get_box_transform(item, &transform);
    if (!overlay::BoxInvertible(transform))
        return;
    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &colour);
    vec2 boxScale;
    obs_sceneitem_get_box_scale(item, &boxScale);
    matrix4 current;
    gs_matrix_get(&current);
    // Multiplies the box's canvas size by the scale already on the matrix stack, giving its size
    // in device pixels: 800 units at scale 0.5 become 400. DrawBoxFrame needs this to turn a pixel
    // thickness into a share of the unit box.
    boxScale.x *= AxisLength(current.x);
    boxScale.y *= AxisLength(current.y);
    gs_matrix_push();
    gs_matrix_mul(&transform);
    overlay::DrawBoxFrame(thickness, boxScale);
    // Makes the unit square the loaded buffer again, as the frame pass set it up, whatever
    // DrawBoxFrame left loaded.
    gs_load_vertexbuffer(box);
    gs_matrix_pop();
}

}  // namespace

bool VideoPlayPreview::DrawPlaybackTileFrame(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    auto* preview = static_cast<VideoPlayPreview*>(param);
    obs_source_t* source = obs_sceneitem_get_source(item);
    // The order of the tests matters: strcmp runs only once OutputsVideo has shown that the source
    // is not null. Items of other source types get no grey frame.
    if (!OutputsVideo(item) || std::strcmp(obs_source_get_id(source), "ppcs_source") != 0)
        return true;
    vec4 grey;
    vec4_set(&grey, 127.0f / 255.0f, 127.0f / 255.0f, 127.0f / 255.0f, 1.0f);
    // Using the display scale as thickness gives a line one logical pixel wide, for example 2
    // device pixels at a ratio of 2.
    DrawItemFrame(item, preview->m_displayScale.load(), grey, preview->m_box.load());
    return true;
}

bool VideoPlayPreview::DrawPlaybackHighlightFrame(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    auto* preview = static_cast<VideoPlayPreview*>(param);
    // Unlike the grey pass, this does not look at the source type; being in the highlight list is
    // enough for an item with video. The lock is taken per item and released before drawing.
    if (!OutputsVideo(item) || !preview->IsHighlighted(item))
        return true;
    vec4 blue;
    vec4_set(&blue, 0.0f, 127.0f / 255.0f, 1.0f, 1.0f);
    DrawItemFrame(item, preview->m_displayScale.load(), blue, preview->m_box.load());
    return true;
}
