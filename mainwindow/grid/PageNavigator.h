// The live page's bottom bar controls and what they choose: the twelve
// layout buttons (at most one checked; none = the custom base scene), the
// page controls (previous, page number, next, jump), the page shown per
// layout, and the stored layout choice ("PreviewSet"/"DefaultLayoutModel")
// applied shortly after the window shows.
//
// GUI thread only; the current layout is atomic because it is read while
// cameras take tiles.
#pragma once

#include "mainwindow/grid/GridLayouts.h"

#include <obs.h>

#include <QObject>

#include <array>
#include <atomic>

class QButtonGroup;
class QHBoxLayout;
class QPushButton;
class QSpinBox;
class QTimer;

namespace grid {

class CameraGrid;
class PreviewRenderer;

class PageNavigator : public QObject {
    Q_OBJECT
public:
    // Adds the layout buttons and the page controls to bar. grid and renderer
    // outlive the navigator. obsReady: whether the grid was built.
    PageNavigator(QHBoxLayout* bar, CameraGrid* grid, PreviewRenderer* renderer, bool obsReady, QObject* parent);

    int CurrentLayout() const { return m_currentLayout.load(); }
    obs_scene_t* CurrentPageScene(LayoutType type) const;
    void SetPageIndex(LayoutType type, int page);
    // Checks the layout's button only and shows its current page (a
    // non-layout: the base scene), then enables the page controls.
    void SetLayout(LayoutType type);
    // Shows page `page` of the current layout (nothing on the base scene).
    void JumpToPage(int page);
    // Applies the stored layout 100 ms from now, then shows the tiles' still
    // pictures again on six 600 ms ticks.
    void StartLayoutTimer();
    void RefreshPictures();

signals:
    // The user chose a layout with its button (after the choice was saved).
    void layoutClicked();

private:
    void AddLayoutButtons(QHBoxLayout* bar);
    void AddPageControls(QHBoxLayout* bar);
    void OnLayoutButton(int id);
    void UpdatePageControls(LayoutType type);
    void SetNavigationEnabled(bool enabled);
    void SaveLayout();

    CameraGrid* m_grid;
    PreviewRenderer* m_renderer;
    const bool m_obsReady;
    std::atomic<int> m_currentLayout{1};
    int m_layoutButtonId = 0;
    QButtonGroup* m_layoutButtons = nullptr;
    std::array<QPushButton*, kLayoutCount + 1> m_layoutButton{};  // index = LayoutType; 0 unused
    QPushButton* m_pageUpButton = nullptr;
    QPushButton* m_pageDownButton = nullptr;
    QPushButton* m_jumpToButton = nullptr;
    QSpinBox* m_pageSpin = nullptr;
    QTimer* m_layoutTimer = nullptr;
    int m_layoutTicks = 0;
};

}  // namespace grid
