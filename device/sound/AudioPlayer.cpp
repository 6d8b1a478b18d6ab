#include "device/sound/AudioPlayer.h"

#include "device/audio/AudioCodec.h"
#include "device/sound/PortAudioHost.h"

#include <util/base.h>

#include <algorithm>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLogPause = std::chrono::seconds(5);
constexpr int kPcmBytes = 8192;

enum LogKind { kLogUnknownType, kLogOversized, kLogDevice, kLogOpen };

}  // namespace

AudioPlayer::AudioPlayer(QByteArray logKey) : m_key(std::move(logKey)), m_pcm(kPcmBytes / 2), m_queue(kQueueSamples) {}

AudioPlayer::~AudioPlayer()
{
    TearDown();
}

bool AudioPlayer::MayLog(int kind)
{
    const auto now = Clock::now();
    if (now < m_nextLog[size_t(kind)])
        return false;
    m_nextLog[size_t(kind)] = now + kLogPause;
    return true;
}

AudioPlayer::Result AudioPlayer::Play(int frameType, std::uint8_t* header, const std::uint8_t* payload, int length)
{
    if (length <= 0)
        return Result::Dropped;
    if (frameType != m_codecType) {
        if (m_codec)
            freeAudioCodec(m_codec);
        m_codec = createAudioCodec(frameType, true);
        m_codecType = frameType;
        m_droppedSeen = 0;
        const int rate = m_codec ? audioCodecSampleRate(m_codec) : m_rate;
        if (rate != m_rate) {  // a stream of another rate: opened anew below
            CloseStream();
            m_rate = rate;
        }
    }
    if (!m_codec) {
        // A frame type without a decoder: playing its bytes as A-law would be noise.
        if (MayLog(kLogUnknownType))
            blog(LOG_WARNING, "[PPCS: '%s'] audio frame of type %d dropped: no decoder for it", m_key.constData(),
                 frameType);
        return Result::Dropped;
    }
    const int bytes = runAudioCodec(m_codec, header, payload, length, reinterpret_cast<std::uint8_t*>(m_pcm.data()));
    const long long dropped = audioCodecDroppedBytes(m_codec);
    if (dropped != m_droppedSeen) {
        if (MayLog(kLogOversized))
            blog(LOG_WARNING,
                 "[PPCS: '%s'] audio frame of %d bytes: %lld bytes did not fit the decoder and were dropped",
                 m_key.constData(), length, dropped - m_droppedSeen);
        m_droppedSeen = dropped;
    }
    const int samples = std::max(bytes, 0) / 2;
    if (samples > kMaxBlockSamples) {
        if (MayLog(kLogOversized))
            blog(LOG_WARNING, "Audio Play: decode input samlpe size over 4096 ,fact size:%d", samples);
        return Result::Dropped;
    }
    if (std::size_t(samples) > m_largestBlock) {
        // Frames that each bring more sound (AAC: 128 ms) come further apart.
        m_largestBlock = std::size_t(samples);
        m_prebuffer.store(std::min(std::max(m_prebuffer.load(), 2 * m_largestBlock), kQueueSamples / 2));
        m_prebufferLimit.store(std::max(m_prebufferLimit.load(), std::min(2 * m_largestBlock, kQueueSamples / 2)));
    }
    if (samples > 0) {
        m_unplayed += static_cast<long long>(m_queue.Push(m_pcm.data(), size_t(samples)));
    }
    if (!m_stream && !OpenStream(std::clamp(length, 80, kMaxBlockSamples)))
        return Result::NoDevice;
    return Result::Playing;
}

bool AudioPlayer::OpenStream(int framesPerBuffer)
{
    const auto now = Clock::now();
    if (now < m_nextOpen)
        return false;
    m_nextOpen = now + kDeviceRetryPause;
    if (!m_lease || !m_lease->Ok())
        m_lease = std::make_unique<PortAudioLease>();
    m_stop.store(false);
    m_priming = true;
    m_prebufferStep = std::size_t(m_rate) * kPrebufferStep.count() / 1000;
    m_prebufferLimit.store(
        std::min(std::max<std::size_t>(std::size_t(m_rate) * kPrebufferLimit.count() / 1000, 2 * m_largestBlock),
                 kQueueSamples / 2));
    m_prebuffer.store(
        std::min(std::max<std::size_t>(std::size_t(m_rate) * kPrebuffer.count() / 1000,
                                       2 * std::max<std::size_t>(std::size_t(framesPerBuffer), m_largestBlock)),
                 kQueueSamples / 2));
    PaDeviceIndex device = paNoDevice;
    const PaError rc = m_lease->OpenDefault(true, m_rate, unsigned(framesPerBuffer), &AudioPlayer::Callback, this,
                                            &m_stream, &device);
    if (rc == paNoError)
        return true;
    if (device < 0) {
        if (MayLog(kLogDevice))
            blog(LOG_WARNING, "[PPCS: '%s'] Pa_GetDefaultOutputDevice was error, ret:%d vuid:%s", m_key.constData(),
                 int(device), m_key.constData());
    } else if (MayLog(kLogOpen)) {
        blog(LOG_WARNING, "[PPCS: '%s'] audio output stream at %d Hz did not open: %s", m_key.constData(), m_rate,
             Pa_GetErrorText(rc));
    }
    m_lease.reset();
    return false;
}

void AudioPlayer::CloseStream()
{
    if (!m_stream)
        return;
    m_stop.store(true);
    PortAudioLease::Close(m_stream);
    m_stream = nullptr;
    m_unplayed += static_cast<long long>(m_queue.Size());
    m_queue.Clear();
}

long long AudioPlayer::TearDown()
{
    CloseStream();
    m_lease.reset();
    if (m_codec)
        freeAudioCodec(m_codec);
    m_codec = nullptr;
    m_codecType = -1;
    m_rate = 8000;
    m_largestBlock = 0;
    m_nextOpen = {};
    m_unplayed += static_cast<long long>(m_queue.Size());
    m_queue.Clear();
    return std::exchange(m_unplayed, 0);
}

int AudioPlayer::Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags, void* user)
{
    auto* self = static_cast<AudioPlayer*>(user);
    auto* out = static_cast<std::int16_t*>(output);
    // After a start, and whenever the queue ran dry, playing waits until a
    // little is queued: frames that arrive unevenly then play without gaps.
    std::size_t got = 0;
    if (self->m_priming && self->m_queue.Size() >= self->m_prebuffer.load())
        self->m_priming = false;
    if (!self->m_priming) {
        got = self->m_queue.Pop(out, frames);
        if (got < frames) {
            // Ran dry: the frames come less evenly than waited for. Wait a
            // little longer from now on (up to a limit), then start again.
            self->m_priming = true;
            const std::size_t grown = self->m_prebuffer.load() + self->m_prebufferStep;
            self->m_prebuffer.store(std::min(grown, self->m_prebufferLimit.load()));
        }
    }
    // Nothing (or too little) queued: the speaker plays silence, not noise.
    std::fill(out + got, out + frames, std::int16_t(0));
    return self->m_stop.load() ? paComplete : paContinue;
}
