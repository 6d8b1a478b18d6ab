/*
 * Decodes audio frames into a jitter buffer and feeds the output stream from it. Play works on the
 * caller's thread: it picks the codec, decodes into m_pcm, pushes the samples and opens a stream
 * where there is none. Callback takes them out on PortAudio's thread and reads m_buffer without a
 * check, so the buffer has to exist before the stream opens and outlast its closing.
 */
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

// The values index m_nextLog, which has four slots; a fifth kind needs a larger array.
enum LogKind { kLogUnknownType, kLogOversized, kLogDevice, kLogOpen };

std::size_t Samples(int rate, std::chrono::milliseconds time)
{
    return std::size_t(rate) * std::size_t(time.count()) / 1000;
}

}  // namespace

AudioPlayer::AudioPlayer(QByteArray logKey) : m_key(std::move(logKey)), m_pcm(kPcmBytes / 2) {}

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
        // Noted even when no decoder was made, so later frames of the same unknown type do not try
        // to create one again.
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
    // The codec keeps a running total, so the difference to the last total seen is what this frame
    // lost.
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
    // A-law carries one sample a byte, so 320 bytes ask for device buffers of 320 frames, while 40
    // bytes are raised to 80.
    const int framesPerBuffer = std::clamp(length, 80, kMaxBlockSamples);
    if (!m_buffer)
        m_buffer = std::make_unique<JitterBuffer>(Limits(framesPerBuffer));
    // A block of 1024 samples at 8000 Hz lasts 128 ms, so a start of 2048 samples, 256 ms, is
    // asked for.
    if (std::size_t(samples) > m_largestBlock) {
        // Frames that each bring more sound (AAC: 128 ms) come further apart.
        m_largestBlock = std::size_t(samples);
        m_buffer->RaiseStart(2 * m_largestBlock);
    }
    if (samples > 0)
        m_unplayed += static_cast<long long>(m_buffer->Push(m_pcm.data(), size_t(samples)));
    if (!m_stream && !OpenStream(framesPerBuffer))
        return Result::NoDevice;
    return Result::Playing;
}

JitterBuffer::Limits AudioPlayer::Limits(int framesPerBuffer) const
{
    JitterBuffer::Limits limits;
    limits.maxTarget = Samples(m_rate, kMaxCushion);
    // At 8000 Hz with 320 frames a buffer and blocks of 320, the start is max(2400, 640, 640) =
    // 2400 samples. A largest block of 4096 would ask for 8192 and is held to maxTarget, 4000.
    limits.start = std::min(
        std::max({Samples(m_rate, kStartCushion), 2 * std::size_t(framesPerBuffer), 2 * m_largestBlock}),
        limits.maxTarget);
    limits.step = Samples(m_rate, kCushionStep);
    // A whole block of the largest kind fits beside the most cushion.
    limits.maxDepth = std::max(Samples(m_rate, kMaxLatency), limits.maxTarget + std::size_t(kMaxBlockSamples));
    limits.window = Samples(m_rate, kCushionWindow);
    return limits;
}

bool AudioPlayer::OpenStream(int framesPerBuffer)
{
    const auto now = Clock::now();
    if (now < m_nextOpen)
        return false;
    // Set before the attempt, whatever comes of it: Play gets here with every usable frame while
    // there is no stream, and would otherwise try the device each time.
    m_nextOpen = now + kDeviceRetryPause;
    if (!m_lease || !m_lease->Ok())
        m_lease = std::make_unique<PortAudioLease>();
    m_stop.store(false);
    // Cleared while no callback runs; a time left from the previous stream would make the pause
    // between the two count as a stall.
    m_lastCallback = {};
    PaDeviceIndex device = paNoDevice;
    const PaError rc = m_lease->OpenDefault(true, m_rate, unsigned(framesPerBuffer), kDeviceLatency,
                                            &AudioPlayer::Callback, this, &m_stream, &device);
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
    if (m_stream) {
        m_stop.store(true);
        PortAudioLease::Close(m_stream);
        m_stream = nullptr;
    }
    if (m_buffer) {
        // What is still queued and what the buffer trimmed are added up before the reset, which
        // loses both.
        m_unplayed += static_cast<long long>(m_buffer->Depth()) + m_buffer->Trimmed();
        m_buffer.reset();
    }
}

long long AudioPlayer::TearDown()
{
    // Comes first because it adds the unplayed samples to m_unplayed, which the last line returns
    // and zeroes, and because a running callback could still write the counters cleared below.
    CloseStream();
    m_lease.reset();
    if (m_codec)
        freeAudioCodec(m_codec);
    m_codec = nullptr;
    m_codecType = -1;
    m_rate = 8000;
    m_largestBlock = 0;
    m_nextOpen = {};
    m_deviceUnderflows.store(0);
    m_longestStallMs.store(0);
    return std::exchange(m_unplayed, 0);
}

int AudioPlayer::Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags flags, void* user)
{
    auto* self = static_cast<AudioPlayer*>(user);
    // A callback later than the device's buffer lasts: the device played
    // silence meanwhile (not every device says so in the flags).
    const auto now = Clock::now();
    // The zero time marks a stream's first callback, which has nothing to be late against. A gap
    // of 130 ms is 30 ms past the device's 100 ms, so the stall is 30.
    const bool late = self->m_lastCallback != Clock::time_point{} && now - self->m_lastCallback > kDeviceLatency;
    if (late) {
        const long long stall =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - self->m_lastCallback - kDeviceLatency).count();
        if (stall > self->m_longestStallMs.load())
            self->m_longestStallMs.store(stall);  // only this thread writes it
    }
    self->m_lastCallback = now;
    // A late callback that the device also flags is counted once.
    if ((flags & paOutputUnderflow) || late)
        self->m_deviceUnderflows.fetch_add(1);
    self->m_buffer->Pull(static_cast<std::int16_t*>(output), frames);
    return self->m_stop.load() ? paComplete : paContinue;
}
