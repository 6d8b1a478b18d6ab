// What the preview's libobs display draws: the background box and the
// current scene (or, while a page switch runs, the page transition), fitted
// into the display, between the preview's overlays (its overflow marks
// before, its frames and guides after). It also keeps the graphics
// primitives in unit coordinates that the overlays draw with.
//
// Threads: the setters run on the GUI thread; Render runs on libobs's
// graphics thread as the display's draw callback. What both touch is atomic
// (relaxed where each value stands alone). The primitives are made and
// destroyed inside the graphics context.
#pragma once

#include "mainwindow/grid/GridLayouts.h"

#include <obs.h>
#include <obs.hpp>

class OBSBasicPreview;

#include <array>
#include <atomic>
#include <cstdint>

namespace grid {

class PreviewRenderer {
public:
    PreviewRenderer() = default;
    ~PreviewRenderer();
    PreviewRenderer(const PreviewRenderer&) = delete;
    PreviewRenderer& operator=(const PreviewRenderer&) = delete;

    // Graphics primitives (libobs running; GUI thread).
    void CreatePrimitives();
    void DestroyPrimitives();
    // The page transition (a private slide transition, kept active and showing).
    void CreateTransition();
    void ReleaseTransition();
    obs_source_t* Transition() const { return m_transition.load(); }

    // Draws into a display from now on / no longer.
    void Attach(obs_display_t* display);
    void Detach(obs_display_t* display);

    // The scene shown (not owning; the grid owns its scenes).
    // The preview whose overlays are drawn around the scene (null: none).
    void SetOverlays(OBSBasicPreview* preview) { m_overlays.store(preview); }

    // The unit square as a four-vertex triangle strip (null without libobs).
    gs_vertbuffer_t* Box() const { return m_primitives[kBox].load(); }
    // The size of the canvas as the last frame drew it (display pixels).
    int CX() const { return m_cx.load(std::memory_order_relaxed); }
    int CY() const { return m_cy.load(std::memory_order_relaxed); }

    void SetScene(obs_scene_t* scene);
    obs_scene_t* Scene() const { return m_scene.load(); }
    void SetPageSwitching(bool switching) { m_pageSwitching.store(switching); }
    bool PageSwitching() const { return m_pageSwitching.load(); }
    // Frames drawn into the display so far.
    std::uint64_t Renders() const { return m_renders.load(std::memory_order_relaxed); }

    // Where the canvas lies in the display (display pixels).
    void SetFit(const CanvasFit& fit);
    int X() const { return m_x.load(std::memory_order_relaxed); }
    int Y() const { return m_y.load(std::memory_order_relaxed); }
    float Scale() const { return m_scale.load(std::memory_order_relaxed); }
    void SetPixelRatio(float ratio) { m_pixelRatio.store(ratio, std::memory_order_relaxed); }
    float PixelRatio() const { return m_pixelRatio.load(std::memory_order_relaxed); }

private:
    static void Render(void* data, uint32_t cx, uint32_t cy);
    void DrawBackground(const obs_video_info& ovi) const;

    enum Primitive : size_t {
        kBox,
        kBoxLeft,
        kBoxTop,
        kBoxRight,
        kBoxBottom,
        kCircle,
        kActionSafeMargin,
        kGraphicsSafeMargin,
        kFourByThreeSafeMargin,
        kLeftLine,
        kTopLine,
        kRightLine,
        kPrimitiveCount
    };
    // Made and destroyed in the graphics context; read by Render.
    std::array<std::atomic<gs_vertbuffer_t*>, kPrimitiveCount> m_primitives{};

    std::atomic<int> m_x{0};
    std::atomic<int> m_y{0};
    std::atomic<float> m_scale{1.0f};
    std::atomic<float> m_pixelRatio{1.0f};
    // Written by Render only.
    std::atomic<int> m_cx{0};
    std::atomic<int> m_cy{0};
    std::atomic<bool> m_pageSwitching{false};
    std::atomic<std::uint64_t> m_renders{0};
    std::atomic<obs_scene_t*> m_scene{nullptr};
    std::atomic<OBSBasicPreview*> m_overlays{nullptr};
    // The transition: the reference is owned here, the pointer is what
    // Render reads (cleared before the reference goes).
    OBSSourceAutoRelease m_transitionRef;
    std::atomic<obs_source_t*> m_transition{nullptr};
};

}  // namespace grid
