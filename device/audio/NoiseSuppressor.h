#pragma once

// Noise suppression of 16-bit mono PCM in 10 ms frames, through WebRTC's
// legacy suppressor (Debian's webrtc-audio-processing exports it but ships
// no header for it; the few prototypes are declared in the .cpp).

#include <cstdint>

class NoiseSuppressor {
public:
    // rate: 8000 or 16000 Hz. policy: 0 (mild) to 3 (aggressive).
    NoiseSuppressor(int rate, int policy);
    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

    // False when the suppressor could not be set up (then Process copies).
    bool Ok() const { return m_handle != nullptr; }
    // Samples in one frame: 80 at 8000 Hz, 160 at 16000 Hz.
    int FrameSamples() const { return m_frame; }
    // One frame, in place.
    void Process(std::int16_t* frame);

private:
    struct Handle;
    Handle* m_handle = nullptr;
    int m_frame = 80;
};
