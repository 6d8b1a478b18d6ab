// The scenes behind the live grid: 64 camera slots (ppcs_source sources
// named "default_ppcs.N" while free), one scene per page of each of the
// twelve layouts holding the slots in their cells, and the custom base
// scene. A slot's position never changes: slot n lies on page n div N, cell
// n mod N of a layout with N cells.
//
// Built once on the GUI thread after the plug-ins are loaded; the slot
// operations are safe on any thread. Owns every scene and slot it creates.
//
// It is what the cameras' live tasks take their tiles from (CameraSlotHost):
// it registers as the host once built and unregisters when it goes.
#pragma once

#include "device/live/CameraSlotHost.h"
#include "mainwindow/grid/GridLayouts.h"
#include "mainwindow/grid/NameOverlays.h"

#include <obs.h>
#include <obs.hpp>

#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace grid {

// Frame keys of a slot: the still pictures it can show.
inline constexpr char kLoadingFrameKey[] = "loaddingFrame";
inline constexpr char kEmptyFrameKey[] = "emptyFrame";
inline constexpr char kDisconnectFrameKey[] = "disconnectFrame";
inline constexpr char kTimeOutFrameKey[] = "timeOutFrame";
inline constexpr char kTimeOutLowPowerFrameKey[] = "timeOutFrameLw";
inline constexpr char kCurrentFrameKey[] = "currentFrame";

class CameraGrid : public CameraSlotHost {
public:
    // stillFolder: where the still pictures lie ("./data/libobs" for the program).
    explicit CameraGrid(QString stillFolder = QStringLiteral("./data/libobs"));
    ~CameraGrid() override;
    CameraGrid(const CameraGrid&) = delete;
    CameraGrid& operator=(const CameraGrid&) = delete;

    // Creates the base scene, the 64 slots and all page scenes, then
    // registers the grid as the slot host. GUI thread, once. afterCell runs
    // for each cell of each page right after the cell's camera item was
    // added and fitted (and before it is locked).
    using CellHook = std::function<void(obs_scene_t* scene, LayoutType type, int page, int cell)>;
    void Build(const CellHook& afterCell = {});

    const CellTable& Cells() const { return m_cells; }
    obs_scene_t* BaseScene() const { return m_baseScene.Get(); }
    // The page scene, or null for a page or layout that does not exist.
    obs_scene_t* PageScene(LayoutType type, int page) const;
    obs_source_t* Slot(int n) const;

    // The cameras' names over the tiles. Set once on the GUI thread before
    // Build; the grid owns them. Null: no names are drawn.
    void SetNameOverlays(std::unique_ptr<NameOverlays> overlays) { m_names = std::move(overlays); }
    NameOverlays* Names() const { return m_names.get(); }

    // Page index per layout (set on the GUI thread, read on any). SetPageIndex
    // ignores pages outside 0..P-1 and non-layouts, and then returns false.
    int PageIndex(LayoutType type) const;
    bool SetPageIndex(LayoutType type, int page);
    obs_scene_t* CurrentPageScene(LayoutType type) const { return PageScene(type, PageIndex(type)); }

    // Any thread. whileLocked runs under the slot mutex with the slot taken.
    obs_source_t* TakeFreeSlot(const QString& name, int* position,
                               const std::function<void(obs_source_t*)>& whileLocked = {});
    // Any thread. whileLocked runs under the slot mutex after the slot was freed.
    void ReleaseSlot(obs_source_t* source, const QString& frameKey,
                     const std::function<void(obs_source_t*)>& whileLocked = {});
    // Runs f under the slot mutex (for tests of a slot's state and drops).
    void WithSlotsLocked(const std::function<void()>& f);

    // Fits the slot into its cell in every page scene holding it. Any thread, no lock.
    void PlaceSourceInLayouts(obs_source_t* source);
    // Fits one item into one cell of a layout. False when the item has no
    // source or its picture size is still unknown.
    bool PlaceItemInCell(obs_sceneitem_t* item, int cell, LayoutType type) const;
    // Shows every slot's current still picture again (dropping its device
    // binding until the next packet) and re-places those whose size changed.
    void RefreshPictures();

    // CameraSlotHost (any thread). The caption is the name shown over the
    // tile while names are on.
    obs_source_t* takeFreeSlot(const QString& name, int* position, const QString& caption) override;
    void releaseSlot(obs_source_t* source, const QString& frameKey) override;
    void placeSourceInLayouts(obs_source_t* source) override;
    void refreshNameOverlays(obs_source_t* source, bool show) override;
    bool namesShown() const override;
    // The cameras call it after they bound or gave back tiles (GUI thread):
    // the tiles of the device selected in the tree are framed afresh.
    void SlotUpdateSelectedItemsGridLines() override;
    // What frames the selected device's tiles; set by the window once its
    // device tree exists (unset: nothing to frame).
    void SetSelectionFrames(std::function<void()> refresh) { m_selectionFrames = std::move(refresh); }

    // Weak references to every slot (to see them really go at the end).
    std::vector<OBSWeakSourceAutoRelease> WeakSlots() const;

    // Adds a source to a scene as one visible item; the returned item is
    // owned by the scene (no reference for the caller).
    static obs_sceneitem_t* AddSourceToScene(obs_source_t* source, obs_scene_t* scene, bool visible = true);

private:
    QString StillPath(const char* file) const;

    const QString m_stillFolder;
    const CellTable m_cells;
    // Guards the names of the slots (taking, releasing) and what the caller
    // does with a slot while it changes hands.
    std::mutex m_slotMutex;
    // The slots: the references are owned here, the pointers are what any
    // thread reads (set once by Build, cleared by the destructor).
    std::array<OBSSourceAutoRelease, kSlotCount> m_slotRefs;
    std::array<std::atomic<obs_source_t*>, kSlotCount> m_slots{};
    OBSSceneAutoRelease m_baseScene;
    std::array<std::vector<OBSSceneAutoRelease>, kLayoutCount + 1> m_pages;  // index 0 unused
    std::array<std::atomic<int>, kLayoutCount + 1> m_pageIndex{};
    std::unique_ptr<NameOverlays> m_names;
    std::function<void()> m_selectionFrames;  // -- GUI thread
};

}  // namespace grid
