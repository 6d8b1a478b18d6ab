// Cameras put on tiles by the user's hand: a device dragged from the tree
// and dropped on a free tile of a grid page is bound to it (the tile's
// position becomes the first of the camera's preferred tiles and its live
// view starts); a camera is added to the custom scene with its bound tiles.
//
// GUI thread.
#pragma once

#include <obs.h>

#include <QString>

class PPCSDeviceObj;

namespace grid {

class CameraGrid;

// Binds the account's camera deviceId to the tile of item. Returns the
// text key of the hint that says why not ("OfflineTips", "WasPlayedTips",
// "PositionWasUsedTips"), or null when it was bound or there is no grid.
const char* BindDroppedDevice(CameraGrid* grid, const QString& deviceId, obs_sceneitem_t* item);

// Adds the camera's bound live tiles to the grid's custom base scene.
void AddCameraToCustomScene(CameraGrid* grid, PPCSDeviceObj* camera);

}  // namespace grid
