// A camera's talk-back (P2P channel 3): the task of bit kTaskTalk, which will
// encode the microphone's sound and send it to the camera.
#pragma once

#include "device/camera/CameraTypes.h"
#include "device/camera/ChannelTask.h"

#include <cstdint>

class TalkChannel : public ChannelTask {
public:
    TalkChannel() = default;
    TalkChannel(const TalkChannel&) = delete;
    TalkChannel& operator=(const TalkChannel&) = delete;

    std::uint32_t TaskBits() const override { return kTaskTalk; }
    void RunTask(std::uint32_t bit) override;
};
