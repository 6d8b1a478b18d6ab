// The microphone for talk-back: the default input device at 8000 Hz, mono
// 16-bit, read by PortAudio's callback into a queue that the talk-back task
// takes whole blocks from. While paused (the camera does not take what was
// sent) the callback drops what it captures, so nothing piles up.
#pragma once

#include "device/sound/SampleQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <portaudio.h>

class PortAudioLease;

class AudioCapture {
public:
    static constexpr int kRate = 8000;
    static constexpr int kBlockSamples = 640;  // 80 ms

    AudioCapture();
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Opens and starts the stream. paNoError, or the error; device is the
    // default input device's index (negative when there is none).
    PaError Open(PaDeviceIndex* device);
    bool IsOpen() const { return m_stream != nullptr; }
    void Close();
    void SetPaused(bool paused) { m_paused.store(paused); }
    // One block of kBlockSamples once captured, waiting up to timeout.
    bool TakeBlock(std::int16_t* out, std::chrono::milliseconds timeout);

private:
    static int Callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* user);

    std::unique_ptr<PortAudioLease> m_lease;
    PaStream* m_stream = nullptr;
    SampleQueue m_queue;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_stop{false};
};
