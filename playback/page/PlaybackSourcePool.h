// The playback page's own small libobs world: 16 camera sources
// ("default_rppcs.0" .. "default_rppcs.15", each a playback slot lent to
// one record player at a time), a status label (private text source) per
// slot, and four split scenes showing 1, 4, 9 or 16 of them on a
// 1600 x 900 canvas. A slot is free while its source's name starts with
// "default_rppcs."; there is no other record of lent slots.
//
// Threads: Take, Release and Place come from the GUI thread and from record
// player threads; they hold m_mutex (a leaf: inside it only libobs's own
// locks) for their work on the pool. Release drops it before it re-places
// the slot. The current scene is one atomic pointer, read by libobs's
// graphics thread; the split mode is an atomic. Everything else runs on the
// GUI thread. Sources, labels and scenes live as long as the pool.
#pragma once

#include <obs.h>
#include <obs.hpp>

#include <QRectF>
#include <QString>

#include <array>
#include <atomic>
#include <mutex>

class PlaybackSourcePool {
public:
    static constexpr int kSlots = 16;
    static constexpr int kCanvasWidth = 1600;
    static constexpr int kCanvasHeight = 900;
    static constexpr const char* kFreePrefix = "default_rppcs.";

    PlaybackSourcePool() = default;
    ~PlaybackSourcePool();
    PlaybackSourcePool(const PlaybackSourcePool&) = delete;
    PlaybackSourcePool& operator=(const PlaybackSourcePool&) = delete;

    // Creates the sources, labels and scenes (libobs must run). labelScale:
    // the display scale factor the labels' font size follows.
    void Build(float labelScale);
    bool Built() const { return m_built; }

    // Any thread.
    obs_source_t* Take(const QString& name);
    void Release(obs_source_t* source, const QString& frameKey);
    void Place(obs_source_t* source);

    // GUI thread. Mode 1, 2, 5 or 8; false (nothing done) for any other.
    bool SetSplitMode(int mode);
    int SplitMode() const { return m_splitMode.load(); }
    void SetStatusLabel(const QString& text, obs_source_t* source, bool visible);

    // The cell rectangle of a split mode on the canvas; empty when out of range.
    static QRectF CellRect(int mode, int cell);
    static int TileCount(int mode);
    // Scales the item to fit the cell (aspect kept), at the cell's top-left corner.
    static void PlaceItemInCell(obs_sceneitem_t* item, int cell, int mode);

    obs_scene_t* CurrentScene() const { return m_current.load(std::memory_order_acquire); }
    obs_scene_t* Scene(int mode) const;
    obs_source_t* Source(int slot) const { return m_sources[std::size_t(slot)]; }
    obs_source_t* Label(int slot) const { return m_labels[std::size_t(slot)]; }
    // The slot of a pool source, or -1.
    int SlotOf(const obs_source_t* source) const;
    // How many slots are lent now.
    int LentCount() const;

private:
    void SetStatusLabelLocked(const QString& text, obs_source_t* source, bool visible);
    void BuildScene(int mode, const char* name);

    bool m_built = false;
    mutable std::mutex m_mutex;
    std::array<OBSSourceAutoRelease, kSlots> m_sources;
    std::array<OBSSourceAutoRelease, kSlots> m_labels;
    std::array<OBSSceneAutoRelease, 4> m_scenes;  // modes 1, 2, 5, 8
    std::atomic<obs_scene_t*> m_current{nullptr};
    std::atomic<int> m_splitMode{2};
};

// Makes one status label (a private text source) for a display scale factor.
obs_source_t* CreateStatusLabelSource(float scale);
