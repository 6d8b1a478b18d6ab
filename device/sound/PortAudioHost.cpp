/*
 * Opens, starts and closes PortAudio streams for the whole process under one mutex. Constructing a
 * lease makes sure the library is initialised and keeps the result, which OpenDefault checks
 * before it touches a device. A stream it hands out is already running and goes back through
 * Close.
 */
#include "device/sound/PortAudioHost.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex& HostLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

PortAudioLease::PortAudioLease()
{
    // Initialised once, on first use, and never terminated.
    static const PaError status = [] {
        // The static runs this once, so a failed initialisation is not retried: later leases copy
        // the same error.
        std::lock_guard g(HostLock());
        return Pa_Initialize();
    }();
    m_status = status;
}

PaError PortAudioLease::OpenDefault(bool output, double rate, unsigned long framesPerBuffer,
                                    std::chrono::milliseconds latency, PaStreamCallback* callback, void* user,
                                    PaStream** stream, PaDeviceIndex* device)
{
    *stream = nullptr;
    if (!Ok()) {
        *device = paNoDevice;
        return m_status;
    }
    std::lock_guard g(HostLock());
    *device = output ? Pa_GetDefaultOutputDevice() : Pa_GetDefaultInputDevice();
    if (*device < 0)
        return paDeviceUnavailable;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(*device);
    if (!info)
        return paInvalidDevice;
    PaStreamParameters params{};
    params.device = *device;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    // Latency is in seconds here: a request of 50 ms becomes 0.05 and wins over a device default
    // of 0.01.
    params.suggestedLatency = std::max(output ? info->defaultLowOutputLatency : info->defaultLowInputLatency,
                                       std::chrono::duration<double>(latency).count());
    PaStream* opened = nullptr;
    PaError rc = Pa_OpenStream(&opened, output ? nullptr : &params, output ? &params : nullptr, rate, framesPerBuffer,
                               paClipOff, callback, user);
    if (rc != paNoError)
        return rc;
    rc = Pa_StartStream(opened);
    if (rc != paNoError) {
        // A stream that opened but did not start is closed here, since the caller gets only the
        // error and a null stream.
        Pa_CloseStream(opened);
        return rc;
    }
    *stream = opened;
    return paNoError;
}

void PortAudioLease::Close(PaStream* stream)
{
    if (!stream)
        return;
    // The lock is held while the stop waits for the callback, so a callback that opened or closed
    // a stream here would deadlock.
    std::lock_guard g(HostLock());
    // Stop waits for the callback's last buffer; an abort would cut it short.
    if (Pa_IsStreamStopped(stream) == 0)
        Pa_StopStream(stream);
    Pa_CloseStream(stream);
}
