#include "device/sound/AudioCapture.h"

#include "device/sound/PortAudioHost.h"

namespace {

// A second of sound: the task takes a block every 80 ms, so this only fills
// while the task is held up, and then the oldest sound goes first.
constexpr std::size_t kQueueSamples = AudioCapture::kRate;

}  // namespace

AudioCapture::AudioCapture() : m_queue(kQueueSamples) {}

AudioCapture::~AudioCapture()
{
    Close();
}

PaError AudioCapture::Open(PaDeviceIndex* device)
{
    Close();
    m_lease = std::make_unique<PortAudioLease>();
    m_stop.store(false);
    m_queue.Clear();
    const PaError rc = m_lease->OpenDefault(false, kRate, kBlockSamples, &AudioCapture::Callback, this, &m_stream,
                                            device);
    if (rc != paNoError)
        m_lease.reset();
    return rc;
}

void AudioCapture::Close()
{
    if (m_stream) {
        m_stop.store(true);
        PortAudioLease::Close(m_stream);
        m_stream = nullptr;
    }
    m_lease.reset();
    m_queue.Clear();
}

bool AudioCapture::TakeBlock(std::int16_t* out, std::chrono::milliseconds timeout)
{
    return m_queue.PopExactly(out, kBlockSamples, timeout);
}

int AudioCapture::Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                           PaStreamCallbackFlags, void* user)
{
    auto* self = static_cast<AudioCapture*>(user);
    if (input && !self->m_paused.load())
        self->m_queue.Push(static_cast<const std::int16_t*>(input), frames);
    return self->m_stop.load() ? paComplete : paContinue;
}
