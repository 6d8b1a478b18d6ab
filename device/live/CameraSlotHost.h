// What a camera's live view needs of the grid that shows it: take a free tile
// for one sensor, give it back, and have it fitted again when the picture
// size changes. The main window implements it and registers itself at
// start-up; the camera object reaches it through Current() only, so the
// camera library needs no link to the main window's.
#pragma once

#include <obs.h>

#include <QString>

#include <atomic>

class CameraSlotHost {
public:
    virtual ~CameraSlotHost() = default;

    // The first four are safe on any thread.

    // Takes the first free tile from *position upward to 63, else from
    // *position - 1 down to 0, names it name and writes its position back.
    // Null (position unchanged) when none is free in that range.
    virtual obs_source_t* takeFreeSlot(const QString& name, int* position, const QString& caption) = 0;
    // Frees the tile again and shows the still picture named by frameKey
    // ("" = the empty tile, "loaddingFrame", "disconnectFrame", "timeOutFrame",
    // "timeOutFrameLw").
    virtual void releaseSlot(obs_source_t* source, const QString& frameKey) = 0;
    // Fits the tile into its cell in every layout after a size change.
    virtual void placeSourceInLayouts(obs_source_t* source) = 0;
    // Shows or hides the name of one tile (null: of all tiles).
    virtual void refreshNameOverlays(obs_source_t* source, bool show) = 0;

    // Whether tile names are shown (any thread).
    virtual bool namesShown() const { return false; }
    // Re-selects the tiles of the device selected in the device tree (GUI thread).
    virtual void SlotUpdateSelectedItemsGridLines() {}

    // The registered host, or null while there is none. The host registers
    // itself when constructed and unregisters before it goes.
    static CameraSlotHost* Current() { return s_current.load(std::memory_order_acquire); }
    static void Register(CameraSlotHost* host) { s_current.store(host, std::memory_order_release); }
    static void Unregister(CameraSlotHost* host)
    {
        CameraSlotHost* expected = host;
        s_current.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }

private:
    static inline std::atomic<CameraSlotHost*> s_current{nullptr};
};
