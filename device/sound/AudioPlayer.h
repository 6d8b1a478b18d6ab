// Camera sound on the speaker: the audio frames of a live view, decoded
// (camera audio codecs), queued and played on the default output device.
// One player per live task; Play is called from that task's thread, the
// stream's callback runs on PortAudio's thread and only takes samples from
// the queue (silence when it is empty).
//
// Playing starts once a little is queued (kPrebuffer), so that frames that
// arrive unevenly play without gaps. The queue holds at most kQueueSamples:
// a camera that sends faster than the speaker plays (clocks differ, bursts
// after a stall) loses its oldest samples, so the sound stays in step with
// the picture.
#pragma once

#include "device/sound/SampleQueue.h"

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
    // Samples queued at most: a second at 8 kHz (a payload may decode to
    // 4095 samples at once, and the prebuffer must fit beside it).
    static constexpr std::size_t kQueueSamples = 8192;
    // What is queued before the speaker starts (or starts again after the
    // queue ran dry): at least this long, two buffers, and two of the
    // largest blocks a frame decoded to.
    static constexpr std::chrono::milliseconds kPrebuffer{120};
    // Each time the queue runs dry the wait grows by a step, up to the limit.
    static constexpr std::chrono::milliseconds kPrebufferStep{40};
    static constexpr std::chrono::milliseconds kPrebufferLimit{400};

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
    // from a full queue to keep the sound live, or still queued now.
    long long TearDown();
    // The rate the stream plays at: 8000 until a codec says otherwise.
    int PlayRate() const { return m_rate; }
    std::size_t Queued() const { return m_queue.Size(); }

private:
    static int Callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* user);
    bool OpenStream(int framesPerBuffer);
    void CloseStream();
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
    SampleQueue m_queue;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_prebuffer{0};
    bool m_priming = true;  // the callback's own
    // Set before the stream opens, read by the callback.
    std::size_t m_prebufferStep = 0;
    std::atomic<std::size_t> m_prebufferLimit{0};
    std::array<std::chrono::steady_clock::time_point, 4> m_nextLog{};
};
