#include "mainwindow/grid/TileHighlight.h"

#include "device/camera/PPCSDeviceObj.h"

#include <obs.hpp>

namespace grid {

void TileHighlight::Fill(std::vector<obs_sceneitem_t*>& list, std::mutex& mutex, obs_scene_t* scene,
                         PPCSDeviceObj* camera)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        list.clear();
    }
    if (!camera || !scene)
        return;
    OBSScene held = scene;  // a reference of its own while the items are looked up
    camera->ForEachSource(
        [&](obs_source_t* source, void*) {
            // The lookup adds a reference; only the plain pointer is kept.
            OBSSceneItemAutoRelease item = obs_scene_sceneitem_from_source(held, source);
            std::lock_guard<std::mutex> lock(mutex);
            list.push_back(item.Get());
            return true;
        },
        nullptr);
}

}  // namespace grid
