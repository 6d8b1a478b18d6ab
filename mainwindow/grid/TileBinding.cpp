/*
 * Checks a dropped device and the tile it landed on, then turns the tile's position into one
 * preferred position for each of four sensors and starts the live view. The checks run from camera
 * to grid to tile, and the first that fails decides the result. The tile is examined and claimed
 * inside the grid's slot lock. A second function copies a camera's bound sources into the base
 * scene.
 */
#include "mainwindow/grid/TileBinding.h"

#include "mainwindow/grid/CameraGrid.h"

#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"

#include <obs.hpp>

#include <util/base.h>

namespace grid {

const char* BindDroppedDevice(CameraGrid* grid, const QString& deviceId, obs_sceneitem_t* item)
{
    blog(LOG_DEBUG, "DragInfo svr_uid:%s OBSSceneItem:%p", deviceId.toUtf8().constData(), static_cast<void*>(item));
    QPointer<PPCSDeviceObj> camera = UserInfo::instance()->GetPPCSDeviceObj(deviceId);
    if (!camera || !camera->IsConnected())
        return "OfflineTips";
    // Recording, listening, talking or live video on its current sensor.
    if (camera->GetSensorState(-1) != 0)
        return "WasPlayedTips";
    if (!grid)
        return nullptr;
    // Stays true unless the locked block runs to its end, so an empty item or an occupied tile
    // gives the hint.
    bool taken = true;
    grid->WithSlotsLocked([&] {
        obs_source_t* source = item ? obs_sceneitem_get_source(item) : nullptr;
        if (!source || !IsFreeSlotName(obs_source_get_name(source)))
            return;
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        const auto first = uint32_t(obs_data_get_int(settings, "position_id")) & 0xFFu;
        // Sensor s prefers tile first + s (a byte each, wrapping past 255):
        // sensor 0's search then starts at the dropped-on tile.
        uint32_t word = 0;
        // With first = 254 the bytes are 254, 255, 0 and 1, lowest sensor in the lowest byte,
        // which makes word 0x0100FFFE.
        for (uint32_t sensor = 0; sensor < 4; ++sensor)
            word |= ((first + sensor) & 0xFFu) << (8 * sensor);
        camera->SetSensorPositions(word);
        camera->StartLive();
        taken = false;
    });
    return taken ? "PositionWasUsedTips" : nullptr;
}

void AddCameraToCustomScene(CameraGrid* grid, PPCSDeviceObj* camera)
{
    if (!camera || !grid)
        return;
    obs_scene_t* base = grid->BaseScene();
    camera->ForEachSource(
        [base](obs_source_t* source, void*) {
            CameraGrid::AddSourceToScene(source, base);
            return true;
        },
        nullptr);
}

}  // namespace grid
