// The cameras' names over their tiles: one private text source per camera
// slot (overlay n belongs to slot n), made on first use and kept while the
// grid lives. In each scene where it has been shown or hidden the overlay
// has an item of its own, added on top of the scene's items, locked and
// hidden until shown. A shown overlay lies at the top-left corner of its
// slot's tile and is exactly as wide as the tile: the text source cuts a
// longer name with "..." and centres a shorter one.
//
// Names are shown only while the user has switched them on. Hiding and
// showing act in one scene only; a page scene shown later is brought up to
// date by the refresh that ends each page change.
//
// Threads: every operation may run on any thread (the cameras' live tasks
// bind and release tiles on their own threads). A small mutex makes each
// operation whole, so that an overlay and its item in a scene are made once;
// it is taken under the grid's slot mutex and takes no lock of the grid's.
#pragma once

#include "mainwindow/grid/GridLayouts.h"

#include <obs.h>
#include <obs.hpp>

#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class PPCSDeviceObj;

namespace grid {

class CameraGrid;

class NameOverlays {
public:
    using SceneGetter = std::function<obs_scene_t*()>;

    // Overlay settings besides the label's (bold Arial 16 x the device
    // pixel ratio, outline 3), the text and its width.
    static constexpr long long kOutlineColor = 16757565;
    static constexpr int kBackgroundOpacity = 50;

    // pageScene: the current page scene of the current layout (null on the
    // custom scene); shownScene: the scene the preview shows now. Both are
    // called on any thread. pixelRatio gives the font scale of new overlays.
    NameOverlays(const CameraGrid& grid, SceneGetter pageScene, SceneGetter shownScene,
                 std::function<float()> pixelRatio);
    ~NameOverlays();
    NameOverlays(const NameOverlays&) = delete;
    NameOverlays& operator=(const NameOverlays&) = delete;

    // A private text source with the overlay settings, its font scaled by scale.
    static obs_source_t* CreateNameOverlaySource(float scale);

    // The user's choice (the name button).
    void SetShown(bool show) { m_showNames.store(show); }
    bool Shown() const { return m_showNames.load(); }

    // Brings the overlays of the current page scene up to date: every bound
    // slot's name is shown over its tile while names are on, every other
    // overlay hidden. With a source, only that slot's overlay, and show
    // false hides it.
    void Refresh(obs_source_t* source, bool show);
    // A slot was just taken for a camera shown under caption (called under
    // the grid's slot mutex): its name appears in the shown scene while
    // names are on.
    void SlotTaken(int slot, const QString& caption);
    // A slot was given back (under the grid's slot mutex): its name goes.
    void SlotReleased(int slot);

    // The overlay of a slot, or null before its first use (for tests).
    obs_source_t* Overlay(int slot) const;

private:
    // What an overlay's settings say now, to spare the text a new drawing
    // when a refresh changes nothing.
    struct Drawn {
        std::string text;
        int width = -1;
    };

    // The slot's overlay and its item in scene, made when missing (mutex held).
    obs_sceneitem_t* OverlayItem(int slot, obs_scene_t* scene);
    // Shows the name over the slot's item in scene, or hides the overlay
    // when the slot has no item there (mutex held).
    void ShowOver(int slot, obs_scene_t* scene, const QString& name);
    // The camera bound to a slot, or null when none is.
    static PPCSDeviceObj* BoundCamera(obs_source_t* slot);

    const CameraGrid& m_grid;
    const SceneGetter m_pageScene;
    const SceneGetter m_shownScene;
    const std::function<float()> m_pixelRatio;
    std::atomic<bool> m_showNames{false};
    std::mutex m_mutex;
    // The overlays' references, made and dropped under m_mutex; each one's
    // pointer is published in m_overlays, which any thread reads.
    std::array<OBSSourceAutoRelease, kSlotCount> m_owned;
    std::array<std::atomic<obs_source_t*>, kSlotCount> m_overlays{};
    std::array<Drawn, kSlotCount> m_drawn;  // under m_mutex
};

}  // namespace grid
