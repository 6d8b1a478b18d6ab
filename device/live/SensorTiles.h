// The grid tiles a camera's sensors are bound to: taking a free tile for a
// sensor's stream, handing it the frames, the still pictures of a broken or
// ended view, giving the tiles back, and swapping two tiles.
//
// Threads: the live task binds and delivers on a pool thread; the GUI thread
// releases and swaps. The grid (CameraSlotHost) is called only with no lock
// of the camera held; the tile's own source lock nests inside m_sourcesLock
// (obs_source_user_func), and so does LocalRecording's lock.
#pragma once

#include "device/camera/CameraTypes.h"
#include "device/live/LiveFrameSink.h"

#include <obs.hpp>

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class CameraSession;
class LocalRecording;
class PPCSDeviceObj;

class SensorTiles : public LiveFrameSink {
public:
    SensorTiles(PPCSDeviceObj& camera, const CameraSession& session);
    SensorTiles(const SensorTiles&) = delete;
    SensorTiles& operator=(const SensorTiles&) = delete;

    // ---- LiveFrameSink
    bool IsBound(int sensor) const override;
    bool BindSensor(const LiveTileRequest& request) override;
    bool DeliverVideo(const LiveVideoFrame& frame) override;
    void DeliverAudio(const LiveAudioFrame& frame) override;
    void StreamBroke() override;
    void ViewEnded() override;

    // ---- bindings
    bool HasBoundSource() const;
    // The tile of a sensor (no reference added), or null.
    obs_source_t* Source(int sensor) const;
    // The sensor the tile is bound to, or -1.
    int SensorOf(obs_source_t* tile) const;
    // The camera's P2P device ID, the stem of its tiles' names.
    QByteArray Did() const;
    // Calls fn for each bound tile until it returns false.
    void ForEach(const std::function<bool(obs_source_t*, void*)>& fn, void* data);
    // Gives every tile back to the grid, showing the picture named frameKey.
    void Release(const QString& frameKey);

    // ---- the preferred tiles of sensors 0..3, a byte each (sensor 0 lowest)
    std::uint32_t Positions() const { return m_sensorPositions.load(); }
    void SetPositions(std::uint32_t word) { m_sensorPositions.store(word); }
    void SetPosition(int sensor, int position);

    // Local recording ended with the object.
    void ClearRecordingFlags();
    // The sensors' packet-flag words, which local recording switches.
    std::array<std::atomic<int>, kCameraMaxSensors>& PacketFlags() { return m_packetFlags; }
    // Where the live task's packets of recording sensors go (set before any view).
    void SetRecording(LocalRecording* recording) { m_recording = recording; }

    // Swaps the pictures of two tiles of the grid, whichever cameras (if any)
    // show on them (GUI thread).
    static bool Swap(obs_source_t* target, obs_source_t* dragged);
    // Moves this camera's sensor onto tile: the tile takes over settings
    // (with its own initName and position) and is named name (GUI thread).
    // The caller fits the tile into the layouts afterwards.
    void MoveSensorTo(int sensor, obs_source_t* tile, obs_data_t* settings, const QString& initName, int position,
                      const QString& name);

private:
    PPCSDeviceObj& m_camera;
    const CameraSession& m_session;

    std::array<std::atomic<int>, kCameraMaxSensors> m_packetFlags{};
    std::atomic<std::uint32_t> m_sensorPositions{0};
    LocalRecording* m_recording = nullptr;  // -- set at construction of the camera

    // -- m_sourcesLock
    mutable std::mutex m_sourcesLock;
    std::array<obs_source_t*, kCameraMaxSensors> m_liveSources{};      // no reference held: the grid owns the tiles
    std::array<OBSDataAutoRelease, kCameraMaxSensors> m_liveSettings;  // each tile's settings while its view runs
    std::array<int, kCameraMaxSensors> m_settingsCodec{};              // the "decode_id" last written to those settings
    std::uint64_t m_releases = 0;                                      // counts Release calls
    QString m_lastReleaseKey;
};
