// PortAudio for the process. PortAudio counts its initialisations but is
// not safe to initialise, open or close streams on from several threads at
// once, and cameras play and capture on their own threads: every such call
// goes through here, under one lock.
//
// The first lease initialises PortAudio, which then stays up for the
// program's life: each camera holds a lease, and taking PortAudio down and
// up again as cameras come and go makes its back ends (JACK's client
// threads among them) start and stop over and over, which they do not
// survive. PortAudio reads the device list once, at that first lease.
// Stream callbacks run on PortAudio's threads and take no lock here.
#pragma once

#include <portaudio.h>

#include <chrono>

class PortAudioLease {
public:
    PortAudioLease();
    PortAudioLease(const PortAudioLease&) = delete;
    PortAudioLease& operator=(const PortAudioLease&) = delete;

    // PortAudio's result of the initialisation (paNoError when usable).
    PaError Status() const { return m_status; }
    bool Ok() const { return m_status == paNoError; }

    // One mono 16-bit stream on the default output (output) or input device.
    // framesPerBuffer 0 leaves the size to PortAudio; the device buffers at
    // least `latency` (its default low latency when that is more). Returns paNoError and
    // the started stream, or the error (device: the default device's index,
    // negative when there is none).
    PaError OpenDefault(bool output, double rate, unsigned long framesPerBuffer, std::chrono::milliseconds latency,
                        PaStreamCallback* callback, void* user, PaStream** stream, PaDeviceIndex* device);
    // The same at the device's default low latency.
    PaError OpenDefault(bool output, double rate, unsigned long framesPerBuffer, PaStreamCallback* callback, void* user,
                        PaStream** stream, PaDeviceIndex* device)
    {
        return OpenDefault(output, rate, framesPerBuffer, std::chrono::milliseconds(0), callback, user, stream, device);
    }
    // Stops and closes a stream opened here.
    static void Close(PaStream* stream);

private:
    PaError m_status = paNotInitialized;
};
