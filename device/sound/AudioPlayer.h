// Camera sound on the speaker: the audio frames of a live view, decoded
// (camera audio codecs), queued and played on the default output device.
// One player per live task; Play is called from that task's thread, the
// stream's callback runs on PortAudio's thread and only takes samples from
// the jitter buffer between them.
//
// Frames arrive unevenly and a busy machine calls the output callback late:
// the device is opened with a cushion of its own (kDeviceLatency), and the
// jitter buffer keeps one in front of it that grows where the sound ran dry
// and shrinks where it waited for nothing (JitterBuffer.h). The sound lags
// what arrives by at most kMaxLatency, so it stays in step with the picture.
#pragma once

#include "device/sound/JitterBuffer.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <portaudio.h>

struct AudioCodec;
class PortAudioLease;

class AudioPlayer {
public:
    // How long a missing output device is left alone before it is looked for again.
    static constexpr std::chrono::milliseconds kDeviceRetryPause{2000};
    static constexpr int kMaxBlockSamples = 4096;
    // The device's own buffer: what a late callback may be late by before
    // the device runs dry.
    static constexpr std::chrono::milliseconds kDeviceLatency{100};
    // The jitter buffer: the cushion it starts with (at least two buffers
    // and two of the largest blocks a frame decoded to), the step it grows
    // by where the sound ran dry, the most it grows to, and the most sound
    // queued at all (past it the oldest goes; a whole block of the largest
    // kind always fits beside the most cushion). The start is what a busy
    // machine delays the camera's frames by (a resend on the way, a thread
    // that waits for a core): a few hundred milliseconds; a quiet machine
    // plays it down slowly.
    static constexpr std::chrono::milliseconds kStartCushion{300};
    static constexpr std::chrono::milliseconds kCushionStep{20};
    static constexpr std::chrono::milliseconds kMaxCushion{500};
    static constexpr std::chrono::milliseconds kMaxLatency{800};
    // How often the cushion is looked at (shrunk where it waited for nothing).
    static constexpr std::chrono::milliseconds kCushionWindow{2000};

    enum class Result {
        Playing,   // queued; the stream plays
        Dropped,   // the frame was not usable (logged); the stream, if any, goes on
        NoDevice,  // decoded but no output stream could be opened (logged)
    };

    explicit AudioPlayer(QByteArray logKey);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // One audio frame of the camera: its 32-byte header (an ADPCM decoder
    // reads and writes its state there) and payload.
    Result Play(int frameType, std::uint8_t* header, const std::uint8_t* payload, int length);
    bool HasStream() const { return m_stream != nullptr; }
    // Stops and closes the stream and forgets the codec. Returns how many
    // decoded samples were never played since the last tear-down: dropped
    // to keep the sound live (past kMaxLatency, or played faster to bring
    // the cushion down), or still queued now.
    long long TearDown();
    // The rate the stream plays at: 8000 until a codec says otherwise.
    int PlayRate() const { return m_rate; }
    // Silence the speaker played since the stream opened because the sound
    // was late, and how often.
    long long SilencePlayed() const { return m_buffer ? m_buffer->SilencePlayed() : 0; }
    int RunDrys() const { return m_buffer ? m_buffer->RunDrys() : 0; }
    // How often the device itself ran dry (its callback came later than
    // the device's buffer lasts, or the device said so).
    int DeviceUnderflows() const { return m_deviceUnderflows.load(); }
    // The longest the device went without sound because its callback came
    // late: the callback's lateness past the device's buffer.
    std::chrono::milliseconds LongestDeviceStall() const { return std::chrono::milliseconds(m_longestStallMs.load()); }

private:
    static int Callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* user);
    bool OpenStream(int framesPerBuffer);
    void CloseStream();
    JitterBuffer::Limits Limits(int framesPerBuffer) const;
    // True when the kind of line may be logged now (one a kind every few seconds).
    bool MayLog(int kind);

    const QByteArray m_key;
    std::unique_ptr<PortAudioLease> m_lease;
    PaStream* m_stream = nullptr;
    AudioCodec* m_codec = nullptr;
    int m_codecType = -1;
    int m_rate = 8000;
    std::size_t m_largestBlock = 0;
    long long m_droppedSeen = 0;
    long long m_unplayed = 0;  // samples dropped from the queue or cleared from it
    std::chrono::steady_clock::time_point m_nextOpen{};
    std::vector<std::int16_t> m_pcm;  // what a frame decodes to
    // Made with the first frame of a stream, gone once the stream closed:
    // the callback reads it only while the stream is open.
    std::unique_ptr<JitterBuffer> m_buffer;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_deviceUnderflows{0};
    std::atomic<long long> m_longestStallMs{0};
    std::chrono::steady_clock::time_point m_lastCallback{};  // the callback's own once the stream opened
    std::array<std::chrono::steady_clock::time_point, 4> m_nextLog{};
};
