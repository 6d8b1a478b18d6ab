// A camera's talk-back (P2P channel 3): the task of bit kTaskTalk captures
// the default microphone at 8000 Hz and sends it to the camera as G.711
// A-law, 640 samples a frame. While the camera leaves 32 KiB or more of it
// unread, capture pauses (and drops), so a camera that stops reading costs
// no memory.
//
// Threads: the task runs on a pool thread while its request bit stays set
// and the session it started on lasts; the capture callback on PortAudio's.
#pragma once

#include "device/camera/CameraTypes.h"
#include "device/camera/ChannelTask.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class CameraSession;
class LiveChannel;

class TalkChannel : public ChannelTask {
public:
    // Capture pauses while this much is unsent on the channel.
    static constexpr std::uint32_t kMaxUnsentBytes = 0x8000;

    TalkChannel(CameraSession& session, LiveChannel& live);
    TalkChannel(const TalkChannel&) = delete;
    TalkChannel& operator=(const TalkChannel&) = delete;

    std::uint32_t TaskBits() const override { return kTaskTalk; }
    void RunTask(std::uint32_t bit) override;

    // Talk-back wanted: off -> on starts the task; on -> off ends it. Returns
    // whether the task ran at the call (it starts a moment later).
    bool Toggle();
    // Frames written to the channel since the object was made.
    long long FramesSent() const { return m_framesSent.load(); }

private:
    void SendLoop();

    CameraSession& m_session;
    LiveChannel& m_live;
    std::atomic<long long> m_framesSent{0};
};
