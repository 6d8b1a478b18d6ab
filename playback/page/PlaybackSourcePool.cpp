/*
 * Build makes the sources, labels and scenes once; after that slots are lent and returned without
 * creating or destroying anything. Take marks a free source as lent by renaming it, and Release
 * gives it back the name kept in its initName setting. SetSplitMode publishes another scene and
 * places the sources again, since Place works on the current scene alone. The settings of each
 * source carry the rest of a slot's state, such as IsActive, which decides whether its status
 * label may change.
 */
#include "playback/page/PlaybackSourcePool.h"

#include "platform/obs-additions/obs-additions.h"

#include <obs.hpp>

#include <graphics/matrix4.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include <cmath>

namespace {

// The length of a matrix row (an axis of a box transform).
float AxisLength(const vec4& axis)
{
    return std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
}

// The position of a mode here is also its index in m_scenes: mode 5 is at 2, so its scene is
// m_scenes[2].
constexpr int kModes[] = {1, 2, 5, 8};

int ModeIndex(int mode)
{
    for (int i = 0; i < 4; ++i)
        if (kModes[i] == mode)
            return i;
    return -1;
}

// Carries the arguments through the void pointer of the atomic update and brings the new scene
// item back.
struct AddItem {
    obs_source_t* source;
    bool visible;
    obs_sceneitem_t* item = nullptr;
};

// Adds one source to a scene with a visibility (inside obs_scene_atomic_update).
void AddSourceToScene(void* data, obs_scene_t* scene)
{
    auto* add = static_cast<AddItem*>(data);
    add->item = obs_scene_add(scene, add->source);
    if (add->item)
        obs_sceneitem_set_visible(add->item, add->visible);
}

// Adding the item and setting its visibility happen in one atomic update, so no frame can show a
// label that should start hidden. The returned item is borrowed from the scene and is null when
// the add failed.
obs_sceneitem_t* AddToScene(obs_scene_t* scene, obs_source_t* source, bool visible)
{
    AddItem add{source, visible};
    obs_enter_graphics();
    obs_scene_atomic_update(scene, AddSourceToScene, &add);
    obs_leave_graphics();
    return add.item;
}

// obs_source_get_settings hands out a new reference, which the auto-release wrapper drops on
// return. A missing key reads as 0.
int IntSetting(obs_source_t* source, const char* key)
{
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    return int(obs_data_get_int(settings, key));
}

// Writes straight into the source's live settings object. obs_source_update is not called, so the
// source gets no update callback for the change.
void SetIntSetting(obs_source_t* source, const char* key, int value)
{
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    obs_data_set_int(settings, key, value);
}

QString StringSetting(obs_source_t* source, const char* key)
{
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    return QString::fromUtf8(obs_data_get_string(settings, key));
}

}  // namespace

obs_source_t* CreateStatusLabelSource(float scale)
{
    OBSDataAutoRelease settings = obs_data_create();
    OBSDataAutoRelease font = obs_data_create();
    obs_data_set_string(font, "face", "Arial");
    obs_data_set_int(font, "flags", 1);
    // The size is cut to a whole number: a scale of 1.5 gives 24.
    obs_data_set_int(font, "size", int(16.0f * scale));
    obs_data_set_obj(settings, "font", font);
    obs_data_set_bool(settings, "outline", true);
    obs_data_set_int(settings, "outline_color", 0xFF0000);
    obs_data_set_int(settings, "outline_size", 3);
    // The caller owns the returned reference; Build puts it into m_labels.
    return obs_source_create_private("text_gdiplus", nullptr, settings);
}

// The current scene pointer is cleared first, so later readers get null. Scenes go before labels
// and sources because their items hold references to them.
PlaybackSourcePool::~PlaybackSourcePool()
{
    m_current.store(nullptr);
    // Weak references tell when libobs has really destroyed them: its own
    // queue destroys released sources, and a frame being drawn may still hold
    // one for a moment.
    std::vector<OBSWeakSourceAutoRelease> weak;
    for (OBSSceneAutoRelease& scene : m_scenes) {
        // The weak reference has to be taken before the strong one is dropped, since the pointer
        // may be dead right after that.
        if (scene)
            weak.emplace_back(obs_source_get_weak_source(obs_scene_get_source(scene)));
        scene = nullptr;
    }
    for (auto* group : {&m_labels, &m_sources})
        for (OBSSourceAutoRelease& source : *group) {
            if (source)
                weak.emplace_back(obs_source_get_weak_source(source));
            source = nullptr;
        }
    // A pool that was not built has nothing to wait for, and once libobs is shut down its destroy
    // queue can't be waited on.
    if (!m_built || !obs_initialized())
        return;
    constexpr auto kTeardownWait = std::chrono::milliseconds(5000);
    const auto deadline = std::chrono::steady_clock::now() + kTeardownWait;
    // Each round drains the destroy queue, checks the weak references and sleeps 2 ms if one is
    // still alive. After 5 seconds it logs a warning and goes on, so a leaked reference can't hang
    // the exit.
    for (;;) {
        obs_wait_for_destroy_queue();
        const bool gone = std::all_of(weak.begin(), weak.end(),
                                      [](const OBSWeakSourceAutoRelease& w) { return obs_weak_source_expired(w); });
        if (gone)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            blog(LOG_WARNING, "playback: pool sources still referenced at exit");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    obs_wait_for_destroy_queue();  // what the last destructions queued
}

int PlaybackSourcePool::TileCount(int mode)
{
    switch (mode) {
    case 2: return 4;
    case 5: return 9;
    case 8: return 16;
    // Mode 1 and unknown modes both end here. Code that must reject a bad mode has to test
    // ModeIndex, as SetSplitMode does.
    default: return 1;
    }
}

// Cells count row by row from the top left. Mode 5 has 3 columns, so cell 4 is column 1, row 1: a
// rectangle at about (533.3, 300), sized about 533.3 x 300.
QRectF PlaybackSourcePool::CellRect(int mode, int cell)
{
    const int index = ModeIndex(mode);
    if (index < 0 || cell < 0)
        return {};
    const int side = index == 0 ? 1 : index + 1;  // 1, 2, 3, 4 columns
    if (cell >= side * side)
        return {};
    const double w = double(kCanvasWidth) / side;
    const double h = double(kCanvasHeight) / side;
    return {(cell % side) * w, (cell / side) * h, w, h};
}

void PlaybackSourcePool::PlaceItemInCell(obs_sceneitem_t* item, int cell, int mode)
{
    const QRectF rect = CellRect(mode, cell);
    if (!item || rect.isEmpty())
        return;
    obs_source_t* source = obs_sceneitem_get_source(item);
    if (!source)
        return;
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    // The size comes from the source's own settings. While either value is 0 the item keeps its
    // old place and scale.
    const uint32_t width = uint32_t(obs_data_get_int(settings, "width"));
    const uint32_t height = uint32_t(obs_data_get_int(settings, "height"));
    if (width == 0 || height == 0)
        return;
    // The smaller ratio keeps the whole picture inside the cell. A 640 x 480 picture in an 800 x
    // 450 cell gets min(1.25, 0.9375) = 0.9375, so it covers 600 x 450 and leaves 200 free on the
    // right.
    const float scale = float(std::min(rect.width() / width, rect.height() / height));
    vec2 s, pos;
    vec2_set(&s, scale, scale);
    vec2_set(&pos, float(rect.x()), float(rect.y()));
    obs_sceneitem_set_scale(item, &s);
    obs_sceneitem_set_pos(item, &pos);
}

// The mode must be 1, 2, 5 or 8, because the index is used unchecked. Scenes share sources: slot 0
// is in all four, slot 12 in the 16-tile scene alone.
void PlaybackSourcePool::BuildScene(int mode, const char* name)
{
    m_scenes[std::size_t(ModeIndex(mode))] = obs_scene_create(name);
    obs_scene_t* scene = m_scenes[std::size_t(ModeIndex(mode))];
    for (int i = 0; i < TileCount(mode); ++i) {
        obs_sceneitem_t* item = AddToScene(scene, m_sources[std::size_t(i)], true);
        PlaceItemInCell(item, i, mode);
        obs_sceneitem_set_locked(item, true);
        // The label is added after its source so that it is drawn above it, and starts hidden.
        AddToScene(scene, m_labels[std::size_t(i)], false);
    }
}

void PlaybackSourcePool::Build(float labelScale)
{
    if (m_built)
        return;
    OBSDataAutoRelease base = obs_data_create();
    obs_data_set_string(base, "loaddingFrame", "./data/libobs/loaddingFrame.png");
    obs_data_set_string(base, "emptyFrame", "./data/libobs/emptySource800x450.png");
    obs_data_set_string(base, "disconnectFrame", "./data/libobs/disconnectFrame.png");
    obs_data_set_string(base, "currentFrame", "./data/libobs/emptySource800x450.png");
    obs_data_set_string(base, "timeOutFrame", "./data/libobs/time_out.png");
    obs_data_set_string(base, "timeOutFrameLw", "./data/libobs/power_saving_off.png");
    for (int i = 0; i < kSlots; ++i) {
        const QByteArray name = (QString(kFreePrefix) + QString::number(i)).toUtf8();
        // Each source needs its own settings object, because initName differs and later writes to
        // IsActive and currentFrame go straight into it.
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_apply(settings, base);
        obs_data_set_string(settings, "initName", name.constData());
        m_sources[std::size_t(i)] = obs_source_create("ppcs_source", name.constData(), settings, nullptr);
        m_labels[std::size_t(i)] = CreateStatusLabelSource(labelScale);
    }
    BuildScene(1, "Split1.RScene");
    BuildScene(2, "Split4.RScene");
    BuildScene(5, "Split9.RScene");
    BuildScene(8, "Split16.RScene");
    // Must agree with the initial value of m_splitMode, which is 2, or Place would compute cells
    // for another scene.
    m_current.store(Scene(2), std::memory_order_release);
    m_built = true;
}

// The scene is borrowed from the pool; an unknown mode gives null, and so does a known one before
// Build.
obs_scene_t* PlaybackSourcePool::Scene(int mode) const
{
    const int index = ModeIndex(mode);
    return index < 0 ? nullptr : m_scenes[std::size_t(index)].Get();
}

// Compares pointers alone. m_sources stays the same from Build to the destructor, so Release can
// call this before it takes the lock.
int PlaybackSourcePool::SlotOf(const obs_source_t* source) const
{
    if (!source)
        return -1;
    for (int i = 0; i < kSlots; ++i)
        if (m_sources[std::size_t(i)] == source)
            return i;
    return -1;
}

int PlaybackSourcePool::LentCount() const
{
    std::lock_guard lock(m_mutex);
    int lent = 0;
    for (obs_source_t* source : m_sources)
        if (source && !QString::fromUtf8(obs_source_get_name(source)).startsWith(kFreePrefix))
            ++lent;
    return lent;
}

// Lends the lowest free slot, or returns null when none is free. The new name must not begin with
// kFreePrefix, or the slot would still count as free. The pool keeps ownership of the source.
obs_source_t* PlaybackSourcePool::Take(const QString& name)
{
    std::lock_guard lock(m_mutex);
    for (obs_source_t* source : m_sources) {
        // The test and the rename happen under one lock, so two player threads can't get the same
        // slot.
        if (!source || !QString::fromUtf8(obs_source_get_name(source)).startsWith(kFreePrefix))
            continue;
        obs_source_set_name(source, name.toUtf8().constData());
        SetIntSetting(source, "IsActive", 1);
        return source;
    }
    return nullptr;
}

void PlaybackSourcePool::Release(obs_source_t* source, const QString& frameKey)
{
    // Turns away null and foreign sources. A null would otherwise reach SetStatusLabelLocked,
    // where it means all tiles.
    if (SlotOf(source) < 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        // The label is hidden while IsActive is still 1, because SetStatusLabelLocked skips
        // inactive slots.
        SetStatusLabelLocked(QString(), source, false);
        obs_source_set_name(source, StringSetting(source, "initName").toUtf8().constData());
        {
            OBSDataAutoRelease settings = obs_source_get_settings(source);
            const char* key = frameKey.isEmpty() ? "emptyFrame" : nullptr;
            const QByteArray named = frameKey.toUtf8();
            // frameKey names another setting whose picture path is copied: "timeOutFrame" makes
            // currentFrame the time-out picture, and an empty key picks emptyFrame.
            obs_data_set_string(settings, "currentFrame", obs_data_get_string(settings, key ? key : named.constData()));
        }
        obs_source_user_func(source, nullptr, 0, nullptr, nullptr);
        SetIntSetting(source, "IsActive", 0);
    }
    // Place locks m_mutex itself and std::mutex is not recursive, so this call must stay outside
    // the block above.
    Place(source);
}

void PlaybackSourcePool::Place(obs_source_t* source)
{
    if (!source)
        return;
    std::lock_guard lock(m_mutex);
    obs_scene_t* scene = CurrentScene();
    if (!scene)
        return;
    OBSSceneItemAutoRelease item = obs_scene_sceneitem_from_source(scene, source);
    if (!item)
        return;
    // The slot number is read from initName because a lent source bears another name.
    // "default_rppcs.7" gives 7, which is placed in mode 5 or 8 but lies beyond the 4 tiles of
    // mode 2.
    const QString initName = StringSetting(source, "initName");
    if (!initName.startsWith(kFreePrefix))
        return;
    bool ok = false;
    const int n = initName.mid(int(qstrlen(kFreePrefix))).toInt(&ok);
    const int mode = m_splitMode.load();
    if (ok && n >= 0 && n < TileCount(mode))
        PlaceItemInCell(item, n, mode);
}

bool PlaybackSourcePool::SetSplitMode(int mode)
{
    if (ModeIndex(mode) < 0 || !m_built)
        return false;
    m_splitMode.store(mode);
    m_current.store(Scene(mode), std::memory_order_release);
    // All sources are gone through without holding the lock, as Place takes it for each one. Those
    // outside the new scene are left alone by Place.
    for (obs_source_t* source : m_sources) {
        obs_source_user_func(source, nullptr, 0, nullptr, nullptr);
        Place(source);
    }
    return true;
}

void PlaybackSourcePool::SetStatusLabel(const QString& text, obs_source_t* source, bool visible)
{
    std::lock_guard lock(m_mutex);
    SetStatusLabelLocked(text, source, visible);
}

// The caller must hold m_mutex. A null source addresses all active tiles of the current split.
// Text belongs to the label source, which the scenes share, while visibility and position belong
// to the current scene's item.
void PlaybackSourcePool::SetStatusLabelLocked(const QString& text, obs_source_t* source, bool visible)
{
    obs_scene_t* scene = CurrentScene();
    if (!scene)
        return;
    const int count = TileCount(m_splitMode.load());
    for (int i = 0; i < count; ++i) {
        obs_source_t* slot = m_sources[std::size_t(i)];
        if (source && source != slot)
            continue;
        if (IntSetting(slot, "IsActive") == 1) {
            obs_source_t* label = m_labels[std::size_t(i)];
            OBSSceneItemAutoRelease labelItem = obs_scene_sceneitem_from_source(scene, label);
            OBSSceneItemAutoRelease sourceItem = obs_scene_sceneitem_from_source(scene, slot);
            if (labelItem && sourceItem) {
                OBSDataAutoRelease settings = obs_source_get_settings(label);
                obs_data_set_string(settings, "text", text.toUtf8().constData());
                obs_source_update(label, settings);
                obs_sceneitem_set_visible(labelItem, visible);
                vec2 pos;
                obs_sceneitem_get_pos(sourceItem, &pos);
                matrix4 sourceBox, labelBox;
                obs_sceneitem_get_box_transform(sourceItem, &sourceBox);
                obs_sceneitem_get_box_transform(labelItem, &labelBox);
                // The length of the box's y axis is the height as drawn, after scaling. A tile at
                // y 450 with height 450 and a label 20 high puts the label at y 880, so their
                // bottom edges meet.
                const float sourceHeight = AxisLength(sourceBox.y);
                const float labelHeight = AxisLength(labelBox.y);
                vec2 labelPos;
                vec2_set(&labelPos, pos.x, pos.y + sourceHeight - labelHeight);
                obs_sceneitem_set_pos(labelItem, &labelPos);
            }
        }
        if (source)
            break;
    }
}
