/*
 * Draws the preview into a libobs display: background, then the current scene or the running page
 * transition, then the editing overlays. Setters leave the scene, fit and transition in atomics,
 * and Render, called by libobs for each display frame, picks them up from there without a lock.
 * The primitives have to be made before the background can appear, and a renderer is detached from
 * its display before it is destroyed, since the callback holds a bare pointer to it.
 */
#include "mainwindow/grid/PreviewRenderer.h"

#include "views/OBSBasicPreview.h"

#include <graphics/vec4.h>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace grid {

namespace {

constexpr float kBackgroundColor[4] = {0.1411f, 0.1843f, 0.3019f, 1.0f};  // rgb(36, 47, 77)

// Needs the graphics context entered. The caller owns the returned buffer; here DestroyPrimitives
// frees it.
gs_vertbuffer_t* Line(std::initializer_list<std::pair<float, float>> points)
{
    gs_render_start(true);
    for (auto [x, y] : points)
        gs_vertex2f(x, y);
    return gs_render_save();
}

}  // namespace

PreviewRenderer::~PreviewRenderer()
{
    ReleaseTransition();
}

void PreviewRenderer::CreatePrimitives()
{
    obs_enter_graphics();
    // Corner order matters: drawn as a triangle strip, the first three points and the last three
    // form two triangles that fill the unit square.
    m_primitives[kBox].store(Line({{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
    m_primitives[kBoxLeft].store(Line({{0, 0}, {0, 1}}));
    m_primitives[kBoxTop].store(Line({{0, 0}, {1, 0}}));
    m_primitives[kBoxRight].store(Line({{1, 0}, {1, 1}}));
    m_primitives[kBoxBottom].store(Line({{0, 1}, {1, 1}}));
    gs_render_start(true);
    // Steps of 18 degrees give 21 points, the last at 360 repeating the first so that the unit
    // circle closes.
    for (int degrees = 0; degrees <= 360; degrees += 18) {
        const float angle = float(degrees) * 0.01745329f;
        gs_vertex2f(std::cos(angle), std::sin(angle));
    }
    m_primitives[kCircle].store(gs_render_save());
    m_primitives[kActionSafeMargin].store(
        Line({{0.035f, 0.035f}, {0.035f, 0.965f}, {0.965f, 0.965f}, {0.965f, 0.035f}, {0.035f, 0.035f}}));
    m_primitives[kGraphicsSafeMargin].store(
        Line({{0.05f, 0.05f}, {0.05f, 0.95f}, {0.95f, 0.95f}, {0.95f, 0.05f}, {0.05f, 0.05f}}));
    // A 4:3 frame on a 16:9 canvas: 0.675 of the width by 0.9 of the height is 10.8 by 8.1.
    m_primitives[kFourByThreeSafeMargin].store(
        Line({{0.1625f, 0.05f}, {0.8375f, 0.05f}, {0.8375f, 0.95f}, {0.1625f, 0.95f}, {0.1625f, 0.05f}}));
    m_primitives[kLeftLine].store(Line({{0, 0.5f}, {0.1f, 0.5f}}));
    m_primitives[kTopLine].store(Line({{0.5f, 0}, {0.5f, 0.1f}}));
    m_primitives[kRightLine].store(Line({{1, 0.5f}, {0.9f, 0.5f}}));
    obs_leave_graphics();
}

void PreviewRenderer::DestroyPrimitives()
{
    obs_enter_graphics();
    // Exchanging in null makes a second call harmless and lets DrawBackground see that the box is
    // gone.
    for (auto& primitive : m_primitives)
        gs_vertexbuffer_destroy(primitive.exchange(nullptr));
    obs_leave_graphics();
}

void PreviewRenderer::CreateTransition()
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "direction", "down");
    OBSSourceAutoRelease transition = obs_source_create_private("slide_transition", "testTrans", settings);
    if (!transition)
        return;
    // Counted as active and showing by hand, as the display draws it directly; ReleaseTransition
    // takes both counts back.
    obs_source_inc_active(transition);
    obs_source_inc_showing(transition);
    // Render uses this bare pointer; the reference that keeps the source alive is in
    // m_transitionRef.
    m_transition.store(transition.Get());
    m_transitionRef = std::move(transition);
}

void PreviewRenderer::ReleaseTransition()
{
    // The counts are dropped while the reference is still held. A repeated call, such as the
    // destructor's, finds null and skips them.
    if (obs_source_t* transition = m_transition.exchange(nullptr)) {
        obs_source_dec_showing(transition);
        obs_source_dec_active(transition);
    }
    m_transitionRef = nullptr;
}

void PreviewRenderer::Attach(obs_display_t* display)
{
    obs_display_add_draw_callback(display, &PreviewRenderer::Render, this);
}

void PreviewRenderer::Detach(obs_display_t* display)
{
    // libobs matches callback and data together, so both must equal those given in Attach.
    obs_display_remove_draw_callback(display, &PreviewRenderer::Render, this);
}

void PreviewRenderer::SetScene(obs_scene_t* scene)
{
    if (m_scene.load() != scene)
        m_scene.exchange(scene);
}

void PreviewRenderer::SetFit(const CanvasFit& fit)
{
    m_scale.store(fit.scale, std::memory_order_relaxed);
    m_x.store(fit.x, std::memory_order_relaxed);
    m_y.store(fit.y, std::memory_order_relaxed);
}

void PreviewRenderer::DrawBackground(const obs_video_info& ovi) const
{
    gs_vertbuffer_t* box = m_primitives[kBox].load();
    if (!box)
        return;
    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_eparam_t* color = gs_effect_get_param_by_name(solid, "color");
    gs_technique_t* tech = gs_effect_get_technique(solid, "Solid");
    vec4 background;
    vec4_set(&background, kBackgroundColor[0], kBackgroundColor[1], kBackgroundColor[2], kBackgroundColor[3]);
    gs_effect_set_vec4(color, &background);
    gs_technique_begin(tech);
    gs_technique_begin_pass(tech, 0);
    gs_matrix_push();
    gs_matrix_identity();
    // Stretches the unit box to the canvas size, matching the canvas projection Render has set.
    gs_matrix_scale3f(float(ovi.base_width), float(ovi.base_height), 1.0f);
    gs_load_vertexbuffer(box);
    gs_draw(GS_TRISTRIP, 0, 0);
    gs_matrix_pop();
    gs_technique_end_pass(tech);
    gs_technique_end(tech);
    gs_load_vertexbuffer(nullptr);
}

void PreviewRenderer::Render(void* data, uint32_t displayWidth, uint32_t displayHeight)
{
    auto* self = static_cast<PreviewRenderer*>(data);
    obs_video_info ovi;
    if (!obs_get_video_info(&ovi))
        return;
    const float scale = self->m_scale.load(std::memory_order_relaxed);
    const int x = self->m_x.load(std::memory_order_relaxed);
    const int y = self->m_y.load(std::memory_order_relaxed);
    // Canvas size in display pixels, fractions cut off: scale 0.5 on 1920x1080 gives 960x540.
    const int cx = int(scale * float(ovi.base_width));
    const int cy = int(scale * float(ovi.base_height));
    self->m_cx.store(cx, std::memory_order_relaxed);
    self->m_cy.store(cy, std::memory_order_relaxed);

    OBSBasicPreview* overlays = self->m_overlays.load();

    gs_viewport_push();
    gs_projection_push();

    // The whole display, with the canvas's origin at (x, y).
    auto displayProjection = [&] {
        // Units are display pixels. With x = 100 and a 1200 pixel wide display the range is -100
        // to 1100, so 0 falls on the canvas's left edge.
        gs_ortho(float(-x), float(displayWidth) - float(x), float(-y), float(displayHeight) - float(y), -100.0f,
                 100.0f);
    };
    displayProjection();
    if (overlays)
        overlays->DrawItemOverflow();

    // From here one unit is one canvas pixel, and the viewport scales the canvas into its place on
    // the display.
    gs_ortho(0.0f, float(ovi.base_width), 0.0f, float(ovi.base_height), -100.0f, 100.0f);
    gs_set_viewport(x, y, cx, cy);

    self->DrawBackground(ovi);

    // During a page change only the transition is drawn; without one, the background alone
    // remains.
    if (!self->m_pageSwitching.load()) {
        if (obs_scene_t* scene = self->m_scene.load())
            obs_source_video_render(obs_scene_get_source(scene));
    } else if (obs_source_t* transition = self->m_transition.load()) {
        obs_source_video_render(transition);
    }

    // Back to display pixels over the whole display, so that the overlays lie on top and may reach
    // beyond the canvas.
    displayProjection();
    gs_reset_viewport();
    if (overlays) {
        overlays->DrawSelectionBoxes();
        overlays->DrawSpacingGuides();
    }

    gs_projection_pop();
    gs_viewport_pop();
    // Counted at the end, so a call that returned early for lack of video does not count as a
    // drawn frame.
    self->m_renders.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace grid
