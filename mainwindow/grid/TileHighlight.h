// The tiles of one camera in a scene, for the preview's hover and highlight
// frames: the scene items of the camera's bound live sources. A source
// without an item in the scene (its tile lies on another page) gives a null
// entry, which frames nothing.
//
// The lists hold plain pointers that the preview only compares with the
// items it draws; the lookup's own reference is let go at once.
//
// GUI thread (the device objects live there).
#pragma once

#include <obs.h>

#include <mutex>
#include <vector>

class PPCSDeviceObj;

namespace grid {

class TileHighlight {
public:
    // Empties list under mutex, then appends the camera's items in scene one
    // by one, each under mutex. A null camera or scene leaves it empty.
    static void Fill(std::vector<obs_sceneitem_t*>& list, std::mutex& mutex, obs_scene_t* scene, PPCSDeviceObj* camera);
};

}  // namespace grid
