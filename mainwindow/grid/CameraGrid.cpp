/*
 * Owns the live grid: a fixed set of camera sources, the slots, and for each layout a row of
 * private scenes showing them page by page. Build makes both and then registers the grid as slot
 * host. From then on a camera takes a slot or gives it back by a rename and changed settings,
 * while the scene items stay where they are. The name alone tells whether a slot is free, so
 * taking and releasing run under m_slotMutex. A source that reports a change has its items fitted
 * into their cells again.
 */
#include "mainwindow/grid/CameraGrid.h"

#include "platform/obs-additions/obs-additions.h"

#include <util/base.h>

#include <utility>

namespace grid {

namespace {

constexpr char kCameraSourceId[] = "ppcs_source";

struct StillPicture {
    const char* key;
    const char* file;
};
// The order matters: Build takes entry 1, the empty frame, as the first picture of every slot.
constexpr StillPicture kStills[] = {
    {kLoadingFrameKey, "loaddingFrame.png"},
    {kEmptyFrameKey, "emptySource800x450.png"},
    {kDisconnectFrameKey, "disconnectFrame.png"},
    {kTimeOutFrameKey, "time_out.png"},
    {kTimeOutLowPowerFrameKey, "power_saving_off.png"},
};

// Carries the arguments into the scene update and the new item back out. It can live on the
// caller's stack because obs_scene_atomic_update runs the callback before it returns.
struct AddSourceData {
    obs_source_t* source = nullptr;
    bool visible = true;
    obs_sceneitem_t* item = nullptr;
};

void AddSourceToSceneLocked(void* param, obs_scene_t* scene)
{
    auto* data = static_cast<AddSourceData*>(param);
    data->item = obs_scene_add(scene, data->source);
    // Set within the same atomic update, so an item meant to be hidden is not drawn visible first.
    if (data->item)
        obs_sceneitem_set_visible(data->item, data->visible);
}

int64_t SettingInt(obs_source_t* source, const char* key)
{
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    return obs_data_get_int(settings, key);
}

}  // namespace

CameraGrid::CameraGrid(QString stillFolder) : m_stillFolder(std::move(stillFolder)) {}

// Unregistering comes first, before anything a camera could reach through the host is freed.
CameraGrid::~CameraGrid()
{
    CameraSlotHost::Unregister(this);
    m_names.reset();
    // The page scenes first, then the base scene, then the slots they hold.
    for (auto& scenes : m_pages)
        scenes.clear();
    m_baseScene = nullptr;
    for (size_t n = 0; n < m_slots.size(); ++n) {
        // The plain pointer is cleared before the reference is dropped, so Slot() gives null
        // instead of a pointer to a source that may be gone.
        m_slots[n].store(nullptr);
        m_slotRefs[n] = nullptr;
    }
}

QString CameraGrid::StillPath(const char* file) const
{
    return m_stillFolder + "/" + file;
}

// Returns null when the source or scene is null or libobs refuses the item. The item belongs to
// the scene, so callers must not release it.
obs_sceneitem_t* CameraGrid::AddSourceToScene(obs_source_t* source, obs_scene_t* scene, bool visible)
{
    if (!source || !scene)
        return nullptr;
    AddSourceData data;
    data.source = source;
    data.visible = visible;
    // The graphics context is entered before the scene is locked, the order libobs uses when it
    // renders; the reverse order could make the two threads wait for each other.
    obs_enter_graphics();
    obs_scene_atomic_update(scene, AddSourceToSceneLocked, &data);
    obs_leave_graphics();
    return data.item;
}

void CameraGrid::Build(const CellHook& afterCell)
{
    // The scenes are private: libobs gives every item of a public scene
    // show/hide hotkeys named after its source and renames them whenever the
    // source is renamed, in tables it does not lock. Slots are renamed from
    // the cameras' threads, so the grid's scenes must have no such hotkeys.
    m_baseScene = obs_scene_create_private(kBaseSceneName);

    // Without the camera source's plug-in there are no slots: libobs keeps
    // half-made sources of unknown types that it cannot free cleanly.
    const bool haveCameraSource = obs_source_get_display_name(kCameraSourceId) != nullptr;
    if (!haveCameraSource)
        blog(LOG_ERROR, "The source type %s is missing: the grid has no camera tiles", kCameraSourceId);

    // Every slot gets the paths of all stills, so ReleaseSlot can switch pictures by key alone.
    OBSDataAutoRelease stills = obs_data_create();
    for (const auto& still : kStills)
        obs_data_set_string(stills, still.key, StillPath(still.file).toUtf8().constData());
    obs_data_set_string(stills, kCurrentFrameKey, StillPath(kStills[1].file).toUtf8().constData());

    for (int n = 0; n < kSlotCount && haveCameraSource; ++n) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_apply(settings, stills);
        const QByteArray name = SlotInitName(n).toUtf8();
        // ReleaseSlot restores initName to mark the slot free again; position_id is the number
        // from which the slot's page and cell follow in each layout.
        obs_data_set_string(settings, "initName", name.constData());
        obs_data_set_int(settings, "position_id", n);
        m_slotRefs[size_t(n)] = obs_source_create(kCameraSourceId, name.constData(), settings, nullptr);
        m_slots[size_t(n)].store(m_slotRefs[size_t(n)].Get());
    }

    for (LayoutType type = 1; type <= kLayoutCount; ++type) {
        const int cells = CellCount(type);
        // Pages are added until every slot has a cell. With 64 slots and 9 cells, for example,
        // page 7 is the last, since 7 * 9 = 63 is below 64, and it holds a single tile.
        for (int page = 0; page * cells < kSlotCount; ++page) {
            OBSSceneAutoRelease created = obs_scene_create_private(PageSceneName(type, page).toUtf8().constData());
            // Taken before the move below, which leaves created empty.
            obs_scene_t* scene = created.Get();
            m_pages[size_t(type)].push_back(std::move(created));
            for (int cell = 0; cell < cells && page * cells + cell < kSlotCount; ++cell) {
                // Without the camera plug-in Slot() gives null here, so the page scenes exist but
                // stay empty.
                obs_sceneitem_t* item = AddSourceToScene(Slot(page * cells + cell), scene);
                if (!item)
                    continue;
                PlaceItemInCell(item, cell, type);
                if (afterCell)
                    afterCell(scene, type, page, cell);
                obs_sceneitem_set_locked(item, true);
            }
        }
    }
    // Last, so that no camera is given a slot before all scenes hold their items.
    CameraSlotHost::Register(this);
}

obs_scene_t* CameraGrid::PageScene(LayoutType type, int page) const
{
    if (!IsLayout(type) || page < 0 || size_t(page) >= m_pages[size_t(type)].size())
        return nullptr;
    return m_pages[size_t(type)][size_t(page)].Get();
}

obs_source_t* CameraGrid::Slot(int n) const
{
    return n >= 0 && n < kSlotCount ? m_slots[size_t(n)].load() : nullptr;
}

int CameraGrid::PageIndex(LayoutType type) const
{
    return IsLayout(type) ? m_pageIndex[size_t(type)].load() : 0;
}

bool CameraGrid::SetPageIndex(LayoutType type, int page)
{
    if (!IsLayout(type) || page < 0 || page >= PageCount(type))
        return false;
    m_pageIndex[size_t(type)] = page;
    return true;
}

// Searches upwards from *position, then downwards from just below it: from 5 it tries 5, 6 and so
// on to the last slot, then 4 down to 0. A start equal to kSlotCount goes straight to the downward
// search; a negative or larger one finds nothing. On null, *position is unchanged.
obs_source_t* CameraGrid::TakeFreeSlot(const QString& name, int* position,
                                       const std::function<void(obs_source_t*)>& whileLocked)
{
    const QByteArray newName = name.toUtf8();
    std::lock_guard<std::mutex> lock(m_slotMutex);
    // Checking the name and replacing it under one lock is what claims the slot; otherwise two
    // cameras could both see it as free.
    auto take = [&](int n) -> obs_source_t* {
        obs_source_t* slot = Slot(n);
        if (!slot || !IsFreeSlotName(obs_source_get_name(slot)))
            return nullptr;
        obs_source_set_name(slot, newName.constData());
        *position = n;
        return slot;
    };
    obs_source_t* taken = nullptr;
    const int from = *position;
    if (from >= 0 && from < kSlotCount)
        for (int n = from; n < kSlotCount && !taken; ++n)
            taken = take(n);
    if (!taken && from - 1 >= 0 && from - 1 < kSlotCount)
        for (int n = from - 1; n >= 0 && !taken; --n)
            taken = take(n);
    // The callback runs with m_slotMutex held. The mutex is not recursive, so the callback must
    // not call TakeFreeSlot, ReleaseSlot or WithSlotsLocked.
    if (taken && whileLocked)
        whileLocked(taken);
    return taken;
}

void CameraGrid::ReleaseSlot(obs_source_t* source, const QString& frameKey,
                             const std::function<void(obs_source_t*)>& whileLocked)
{
    std::lock_guard<std::mutex> lock(m_slotMutex);
    if (source) {
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        obs_source_set_name(source, obs_data_get_string(settings, "initName"));
        const QByteArray key = frameKey.isEmpty() ? QByteArray(kEmptyFrameKey) : frameKey.toUtf8();
        // A key without a value gives an empty path: the tile keeps its last picture.
        const std::string picture = obs_data_get_string(settings, key.constData());
        // obs_source_get_settings hands out the source's own settings object, not a copy, so this
        // write reaches the source without obs_source_update.
        obs_data_set_string(settings, kCurrentFrameKey, picture.c_str());
        settings = nullptr;
        if (obs_source_user_func(source, nullptr, 0, nullptr, nullptr) == OBS_USER_FUNC_CHANGED)
            PlaceSourceInLayouts(source);
    }
    // Runs for a null source too, which the callback then receives as null.
    if (whileLocked)
        whileLocked(source);
}

void CameraGrid::WithSlotsLocked(const std::function<void()>& f)
{
    std::lock_guard<std::mutex> lock(m_slotMutex);
    f();
}

// Fits the item by the width and height in its source's settings, with one scale for both axes so
// the picture is not distorted. On false the item keeps its earlier scale and position.
bool CameraGrid::PlaceItemInCell(obs_sceneitem_t* item, int cell, LayoutType type) const
{
    obs_source_t* source = item ? obs_sceneitem_get_source(item) : nullptr;
    CellRect rect;
    if (!source || !m_cells.Cell(type, cell, &rect))
        return false;
    Placement placement;
    if (!FitIntoCell(rect, uint32_t(SettingInt(source, "width")), uint32_t(SettingInt(source, "height")), &placement))
        return false;
    const vec2 scale{{{placement.scale, placement.scale}}};
    const vec2 pos{{{placement.x, placement.y}}};
    obs_sceneitem_set_scale(item, &scale);
    obs_sceneitem_set_pos(item, &pos);
    return true;
}

void CameraGrid::PlaceSourceInLayouts(obs_source_t* source)
{
    if (!source)
        return;
    const int position = int(SettingInt(source, "position_id"));
    for (LayoutType type = 1; type <= kLayoutCount; ++type) {
        const int cells = CellCount(type);
        const auto& scenes = m_pages[size_t(type)];
        for (size_t page = 0; page < scenes.size(); ++page) {
            // The lookup hands out a reference of its own.
            OBSSceneItemAutoRelease item = obs_scene_sceneitem_from_source(scenes[page], source);
            if (!item)
                continue;
            // Only the page that holds the slot gives a cell in range. Slot 13 with 9 cells gives
            // 13 on page 0, 4 on page 1 and -5 on page 2, so it is placed in cell 4 of page 1.
            const int cell = position - int(page) * cells;
            if (cell >= 0 && cell < cells)
                PlaceItemInCell(item, cell, type);
        }
    }
}

obs_source_t* CameraGrid::takeFreeSlot(const QString& name, int* position, const QString& caption)
{
    if (!m_names)
        return TakeFreeSlot(name, position);
    // TakeFreeSlot writes *position before it calls back, so the overlay gets the slot actually
    // taken, and gets it under the lock, in step with the rename.
    return TakeFreeSlot(name, position, [&](obs_source_t*) { m_names->SlotTaken(*position, caption); });
}

void CameraGrid::releaseSlot(obs_source_t* source, const QString& frameKey)
{
    // A null source has no position_id to report, so the overlays are left out.
    if (!m_names || !source) {
        ReleaseSlot(source, frameKey);
        return;
    }
    const int position = int(SettingInt(source, "position_id"));
    ReleaseSlot(source, frameKey, [&](obs_source_t*) { m_names->SlotReleased(position); });
}

void CameraGrid::placeSourceInLayouts(obs_source_t* source)
{
    PlaceSourceInLayouts(source);
}

void CameraGrid::refreshNameOverlays(obs_source_t* source, bool show)
{
    if (m_names)
        m_names->Refresh(source, show);
}

bool CameraGrid::namesShown() const
{
    return m_names && m_names->Shown();
}

void CameraGrid::SlotUpdateSelectedItemsGridLines()
{
    if (m_selectionFrames)
        m_selectionFrames();
}

// To be collected while the grid still exists. The weak references keep no source alive but can
// outlast the grid, which lets LibobsSession::AwaitDestroyed see when each tile is really gone.
std::vector<OBSWeakSourceAutoRelease> CameraGrid::WeakSlots() const
{
    std::vector<OBSWeakSourceAutoRelease> weak;
    for (int n = 0; n < kSlotCount; ++n)
        if (obs_source_t* slot = Slot(n))
            weak.emplace_back(obs_source_get_weak_source(slot));
    return weak;
}

void CameraGrid::RefreshPictures()
{
    for (int n = 0; n < kSlotCount; ++n) {
        obs_source_t* slot = Slot(n);
        // Only a slot that reports a change is fitted again, since that walks the page scenes of
        // every layout.
        if (slot && obs_source_user_func(slot, nullptr, 0, nullptr, nullptr) == OBS_USER_FUNC_CHANGED)
            PlaceSourceInLayouts(slot);
    }
}

}  // namespace grid
