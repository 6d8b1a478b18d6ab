// The playback page's preview: a libobs display that draws the current
// split scene of the page's source pool on the 1600 x 900 canvas, fitted
// into the widget with a one-pixel margin, the tiles framed in grey and the
// tiles of the device hovered in the page's tree framed in blue. A right
// click released on a tile goes to that tile's camera source as a libobs
// mouse click (the source hands it to its player's callback).
//
// Threads: the draw callback runs on libobs's graphics thread. It reads the
// layout values (atomics, written on the GUI thread), the pool's current
// scene (an atomic pointer) and the highlighted items under m_highlightMutex
// (a leaf, held only to copy, clear, append or scan). Everything else is GUI
// thread.
#pragma once

#include "views/OBSQTDisplay.h"

#include <obs.h>

#include <QPointF>

#include <atomic>
#include <mutex>
#include <vector>

class PlaybackSourcePool;

// The preview's layout on its widget, in device pixels.
struct PreviewLayout {
    float viewScale = 1.0f;
    int offsetX = 0;
    int offsetY = 0;
    int drawnWidth = 0;
    int drawnHeight = 0;
};
// The layout of a canvas in a widget of pixelWidth x pixelHeight device pixels.
PreviewLayout ComputePreviewLayout(int pixelWidth, int pixelHeight, int canvasWidth, int canvasHeight);

class VideoPlayPreview : public OBSQTDisplay {
public:
    VideoPlayPreview(PlaybackSourcePool* pool, QWidget* parent);
    ~VideoPlayPreview() override;

    // Recomputes the layout for the widget's size and re-reads the scale factor.
    void RefreshLayout();
    PreviewLayout Layout() const;
    float DisplayScale() const { return m_displayScale.load(); }

    // The tiles framed as hovered (GUI thread).
    void ClearHighlight();
    void AddHighlight(obs_sceneitem_t* item);
    std::vector<obs_sceneitem_t*> Highlighted() const;

    // Widget position to canvas position, by the current layout.
    QPointF ToCanvas(const QPointF& widgetPos) const;

    // The number of clicks handed to sources (for the window's tests).
    int ClicksSent() const { return m_clicksSent; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static void DrawPlaybackPreview(void* param, uint32_t cx, uint32_t cy);
    static bool DrawPlaybackTileFrame(obs_scene_t* scene, obs_sceneitem_t* item, void* param);
    static bool DrawPlaybackHighlightFrame(obs_scene_t* scene, obs_sceneitem_t* item, void* param);
    void OnDisplayCreated();
    bool IsHighlighted(obs_sceneitem_t* item) const;

    PlaybackSourcePool* m_pool;                    // the page's; outlives the preview
    std::atomic<gs_vertbuffer_t*> m_box{nullptr};  // unit square; made and destroyed in the graphics context
    std::atomic<float> m_displayScale{1.0f};
    std::atomic<float> m_viewScale{1.0f};
    std::atomic<int> m_offsetX{0};
    std::atomic<int> m_offsetY{0};
    mutable std::mutex m_highlightMutex;
    std::vector<obs_sceneitem_t*> m_highlighted;  // under m_highlightMutex; items of the pool's scenes
    bool m_rightPressed = false;
    int m_clicksSent = 0;
};
