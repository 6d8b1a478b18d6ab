// The live page's bottom bar controls and what they choose: the twelve
// layout buttons (at most one checked; none = the custom base scene), the
// page controls (previous, page number, next, jump), the page shown per
// layout, and the stored layout choice ("PreviewSet"/"DefaultLayoutModel")
// applied shortly after the window shows. A page change slides the new page
// in with the preview's page transition (900 ms); page navigation is off
// until the transition has ended.
//
// GUI thread only, except the transition's end, which libobs reports on its
// own thread and which is handed to the GUI thread. The current layout is
// atomic because it is read while cameras take tiles.
#pragma once

#include "mainwindow/grid/GridLayouts.h"

#include "device/camera/PPCSDeviceObj.h"

#include <obs.h>

#include <QObject>
#include <QPointer>

#include <array>
#include <atomic>

#include <chrono>

class QButtonGroup;
class QPushButton;
class QSpinBox;
class QTimer;
class QWidget;

namespace grid {

class CameraGrid;
class PreviewRenderer;

class PageNavigator : public QObject {
    Q_OBJECT
public:
    // Puts the page controls into pageControls and the layout buttons into
    // layoutBar (which has a horizontal layout). grid and renderer outlive
    // the navigator. obsReady: whether the grid was built.
    PageNavigator(QWidget* pageControls, QWidget* layoutBar, CameraGrid* grid, PreviewRenderer* renderer, bool obsReady,
                  QObject* parent);
    ~PageNavigator() override;

    // How long a page slides in (before the time scale).
    static constexpr std::chrono::milliseconds kPageTransitionDuration{900};

    // Listens for the end of the renderer's page transition / no longer
    // (before the transition goes). A slide whose end is not heard is ended
    // by a watchdog shortly after its length.
    void AttachTransition();
    void DetachTransition();

    int CurrentLayout() const { return m_currentLayout.load(); }
    obs_scene_t* CurrentPageScene(LayoutType type) const;
    void SetPageIndex(LayoutType type, int page);
    // Checks the layout's button only and shows its current page (a
    // non-layout: the base scene), then enables the page controls.
    void SetLayout(LayoutType type);
    // Slides page `page` of the current layout in (nothing on the base scene
    // or when that page is shown already). Asked while a page slides in, it
    // follows when that slide has ended (the last such request).
    void JumpToPage(int page);
    // Shows the page of the current layout that holds the camera's first tile.
    void ShowCameraPage(QPointer<PPCSDeviceObj> camera);
    // True from the start of a page change to the end of its transition.
    bool PageSwitching() const { return m_switching; }
    // Applies the stored layout 100 ms from now, then shows the tiles' still
    // pictures again on six 600 ms ticks.
    void StartLayoutTimer();
    void RefreshPictures();

signals:
    // The user chose a layout with its button (after the choice was saved).
    void layoutClicked();
    // Another page (or the custom scene) is shown now: after a layout choice
    // (the user's or the stored one) and at the end of a page change.
    void pageShown();

private:
    void AddLayoutButtons(QWidget* layoutBar);
    void AddPageControls(QWidget* pageControls);
    void OnLayoutButton(int id);
    void UpdatePageControls(LayoutType type);
    void SetNavigationEnabled(bool enabled);
    void SaveLayout();
    // The common tail of the page buttons and the jumps: page index, then the
    // transition towards the new page (direction as the slide names it).
    void SwitchPage(int page, const char* direction);
    static void OnTransitionVideoStop(void* data, calldata_t* params);
    void OnPageTransitionEnded();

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
    bool m_switching = false;
    int m_pendingJump = -1;  // asked for while a page slid in
    QTimer* m_switchWatchdog = nullptr;
    obs_source_t* m_attachedTransition = nullptr;  // whose end is listened to
};

}  // namespace grid
