// A camera's SD-card record download (P2P channel 4), the task of bit
// kTaskRecord: reads the media frames the camera sends after command 20 and
// appends them to the record players' cache files, sound included whether
// it is on or not. The 'c' marker starts a download (the next frame's time
// stamp becomes the base that every time stamp, of pictures and of sound,
// is counted from), the 'd' marker ends it and gives the
// files their final names. A download that ends otherwise (command 21, a
// dropped session, a read error) leaves them under ".cache": never played as
// complete, downloaded again the next time. A session that goes in the
// middle of a download leaves the play waiting for the camera
// (RecordPlayControl::DownloadLost), and the next session resumes it.
#pragma once

#include "device/camera/CameraTypes.h"
#include "device/camera/ChannelTask.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class CameraSession;
class DeviceParamMaps;
class PPCSDeviceObj;
class RecordPlayControl;

class RecordDownloadChannel : public ChannelTask {
public:
    // The frame buffer holds the largest payload and its header.
    static constexpr int kFrameBufferSize = 0x100000 + 32;
    // After a bad start code the channel is drained until it stays empty
    // this many checks this far apart.
    static constexpr int kDrainEmptyChecks = 5;
    static constexpr auto kDrainCheckPause = std::chrono::milliseconds(5);

    RecordDownloadChannel(PPCSDeviceObj& camera, CameraSession& session, RecordPlayControl& play,
                          const DeviceParamMaps& params);
    RecordDownloadChannel(const RecordDownloadChannel&) = delete;
    RecordDownloadChannel& operator=(const RecordDownloadChannel&) = delete;

    std::uint32_t TaskBits() const override { return kTaskRecord; }
    void RunTask(std::uint32_t bit) override;

    // Frames stored and downloads finished since the object was made (tests, benchmarks).
    long long FramesStored() const { return m_framesStored.load(); }
    long long BytesStored() const { return m_bytesStored.load(); }
    int DownloadsFinished() const { return m_downloadsFinished.load(); }

private:
    void ReadLoop();
    void Drain();

    PPCSDeviceObj& m_camera;
    CameraSession& m_session;
    RecordPlayControl& m_play;
    const DeviceParamMaps& m_params;
    std::atomic<int> m_instances{0};
    std::atomic<long long> m_framesStored{0}, m_bytesStored{0};
    std::atomic<int> m_downloadsFinished{0};
};
