// A camera's SD-card record download and record play (P2P channel 4): the
// task of bit kTaskRecord, which will write the downloaded frames into the
// record cache files.
#pragma once

#include "device/camera/CameraTypes.h"
#include "device/camera/ChannelTask.h"

#include <cstdint>

class RecordDownloadChannel : public ChannelTask {
public:
    RecordDownloadChannel() = default;
    RecordDownloadChannel(const RecordDownloadChannel&) = delete;
    RecordDownloadChannel& operator=(const RecordDownloadChannel&) = delete;

    std::uint32_t TaskBits() const override { return kTaskRecord; }
    void RunTask(std::uint32_t bit) override;
};
