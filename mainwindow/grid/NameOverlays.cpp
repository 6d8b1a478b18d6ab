/*
 * Keeps a text label on top of each camera tile in step with the tile's camera, position and
 * width. Refresh, SlotTaken and SlotReleased each fetch a scene, take the mutex and then go
 * through OverlayItem, which makes the label and its scene item on demand. One label source per
 * slot serves every scene, so its text and width are shared while position and visibility belong
 * to the item in each scene.
 */
#include "mainwindow/grid/NameOverlays.h"

#include "mainwindow/grid/CameraGrid.h"
#include "views/OBSBasicPreview.h"
#include "views/preview/TextLabel.h"

#include "device/camera/PPCSDeviceObj.h"
#include "platform/obs-additions/obs-additions.h"

#include <cmath>
#include <utility>

namespace grid {

NameOverlays::NameOverlays(const CameraGrid& grid, SceneGetter pageScene, SceneGetter shownScene,
                           std::function<float()> pixelRatio)
    : m_grid(grid), m_pageScene(std::move(pageScene)), m_shownScene(std::move(shownScene)),
      m_pixelRatio(std::move(pixelRatio))
{}

NameOverlays::~NameOverlays()
{
    // Their items go with the scenes; the sources go with their last item.
    // Nothing else uses the overlays any more: the pointer is withdrawn
    // before its reference goes.
    for (size_t slot = 0; slot < m_owned.size(); ++slot) {
        m_overlays[slot].store(nullptr);
        m_owned[slot] = nullptr;
    }
}

obs_source_t* NameOverlays::CreateNameOverlaySource(float scale)
{
    OBSDataAutoRelease background = obs_data_create();
    obs_data_set_int(background, "bk_color", 0);
    obs_data_set_int(background, "bk_opacity", kBackgroundOpacity);
    return overlay::CreateTextLabel(scale, kOutlineColor, background);
}

// Reads the published pointer without the mutex and adds no reference for the caller.
obs_source_t* NameOverlays::Overlay(int slot) const
{
    return slot >= 0 && slot < kSlotCount ? m_overlays[size_t(slot)].load() : nullptr;
}

obs_sceneitem_t* NameOverlays::OverlayItem(int slot, obs_scene_t* scene)
{
    OBSSourceAutoRelease& owned = m_owned[size_t(slot)];
    if (!owned) {
        // The ratio is read only when the label is made, so a later change does not rescale it. If
        // creation fails, the reference stays null and the next call tries again.
        const float ratio = m_pixelRatio ? m_pixelRatio() : 1.0f;
        owned = CreateNameOverlaySource(ratio > 0.0f ? ratio : 1.0f);
        m_overlays[size_t(slot)].store(owned);
    }
    obs_source_t* source = owned;
    if (!source || !scene)
        return nullptr;
    obs_sceneitem_t* item = nullptr;
    {
        // The scene holds the item; the lookup's own reference is not kept.
        OBSSceneItemAutoRelease found = obs_scene_sceneitem_from_source(scene, source);
        item = found.Get();
    }
    if (!item) {
        // Added hidden, so the label cannot appear before ShowOver has set its text and position.
        item = CameraGrid::AddSourceToScene(source, scene, false);
        if (item)
            obs_sceneitem_set_locked(item, true);
    }
    return item;
}

PPCSDeviceObj* NameOverlays::BoundCamera(obs_source_t* slot)
{
    return slot ? static_cast<PPCSDeviceObj*>(obs_source_get_obj(slot)) : nullptr;
}

void NameOverlays::ShowOver(int slot, obs_scene_t* scene, const QString& name)
{
    obs_sceneitem_t* overlayItem = OverlayItem(slot, scene);
    if (!overlayItem)
        return;
    obs_sceneitem_t* slotItem = nullptr;
    {
        OBSSceneItemAutoRelease found = obs_scene_sceneitem_from_source(scene, m_grid.Slot(slot));
        slotItem = found.Get();
    }
    if (!slotItem) {
        obs_sceneitem_set_visible(overlayItem, false);
        return;
    }
    const vec2 size = OBSBasicPreview::GetSceneItemSize(slotItem);
    vec2 pos;
    obs_sceneitem_get_pos(slotItem, &pos);
    // Converting an infinite or NaN width to int is undefined, so it becomes 0; 533.33 becomes
    // 533.
    const int width = std::isfinite(size.x) ? int(size.x) : 0;
    std::string text = name.toUtf8().toStdString();
    Drawn& shown = m_drawn[size_t(slot)];
    // The cache is per slot, like the source, so showing the slot in a layout with another tile
    // width updates the label again. Width starts at -1, so an empty name at width 0 still gets
    // its first update.
    if (shown.width != width || shown.text != text) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, "fixed_width", width);
        obs_data_set_string(settings, "text", text.c_str());
        obs_source_update(m_owned[size_t(slot)], settings);
        shown.width = width;
        shown.text = std::move(text);
    }
    // Set even when the text is unchanged, because the tile may have moved or this may be another
    // scene's item.
    obs_sceneitem_set_pos(overlayItem, &pos);
    obs_sceneitem_set_visible(overlayItem, true);
}

void NameOverlays::Refresh(obs_source_t* source, bool show)
{
    obs_scene_t* scene = m_pageScene ? m_pageScene() : nullptr;
    if (!scene)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        obs_source_t* slotSource = m_grid.Slot(slot);
        if (source && slotSource != source)
            continue;
        obs_sceneitem_t* overlayItem = OverlayItem(slot, scene);
        if (!overlayItem)
            continue;
        // show counts only together with a source: a null source with show false still shows the
        // names of bound slots while names are on.
        PPCSDeviceObj* camera = source && !show ? nullptr : BoundCamera(slotSource);
        if (camera && Shown())
            ShowOver(slot, scene, camera->GetCGICmdParams()[CGICmdParams::kName]);
        else
            obs_sceneitem_set_visible(overlayItem, false);
        if (source)
            break;
    }
}

void NameOverlays::SlotTaken(int slot, const QString& caption)
{
    if (slot < 0 || slot >= kSlotCount || !Shown())
        return;
    obs_scene_t* scene = m_shownScene ? m_shownScene() : nullptr;
    if (!scene)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Uses the caption passed in and does not ask the slot for its camera, unlike Refresh.
    ShowOver(slot, scene, caption);
}

void NameOverlays::SlotReleased(int slot)
{
    if (slot < 0 || slot >= kSlotCount)
        return;
    obs_scene_t* scene = m_pageScene ? m_pageScene() : nullptr;
    if (!scene)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Hides without asking whether names are on. The cached text stays, so the same name at the
    // same width needs no update when the slot is taken again.
    if (obs_sceneitem_t* item = OverlayItem(slot, scene))
        obs_sceneitem_set_visible(item, false);
}

}  // namespace grid
