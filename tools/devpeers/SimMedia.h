// What the simulated cameras stream: the media frame header of channels 1, 3
// and 4, loops of pre-encoded video frames of the moving test picture (one
// per codec, size, rate and sensor, encoded once per process and shared by
// every camera that streams them), loops of audio frames, and JPEG stills.
//
// Encoding a video loop takes a moment (x265 most of all), so it runs on the
// library's own thread: Video() answers null until the loop is there.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace devpeers {

// --- media frame header (32 bytes, little-endian) ---------------------------
constexpr std::uint32_t kMediaStartCode = 0xA815AA55;
constexpr int kMediaHeaderSize = 32;
constexpr std::uint32_t kMaxMediaPayload = 0x100000;

enum MediaFrameType : int {
    kFrameH264Key = 0,
    kFrameH264 = 1,
    kFrameMjpeg = 3,
    kFrameAdpcm = 6,
    kFrameAlaw = 7,
    kFrameAacRaw = 9,
    kFrameAacAdts = 10,
    kFrameHevcKey = 16,
    kFrameHevc = 17,
};

// FFmpeg codec IDs as the camera object names them.
constexpr int kCodecH264 = 27, kCodecHevc = 173, kCodecMjpeg = 7;

struct MediaHeader {
    std::uint32_t start = kMediaStartCode;
    int type = 0;                                    // signed byte at 4
    std::uint32_t timestamp = 0;                     // seconds, at 8
    std::uint32_t sequence = 0;                      // at 12: differs frame to frame
    std::uint32_t length = 0;                        // payload bytes, at 16
    int sensor = 0;                                  // signed byte at 26
    std::int16_t adpcmPredicted = 0, adpcmStep = 0;  // at 28 and 30 (IMA ADPCM only)
};
void PutMediaHeader(std::uint8_t* out, const MediaHeader& header);
MediaHeader ReadMediaHeader(const std::uint8_t* in);

// --- video loops --------------------------------------------------------------
struct VideoLoopKey {
    int codecId = kCodecH264;
    int width = 640, height = 360, fps = 15;
    int keyInterval = 15;  // frames from one key frame to the next
    int sensor = 0;
    int texture = 0;  // luma noise amplitude (0: a flat picture)
    auto operator<=>(const VideoLoopKey&) const = default;
};

struct VideoFrame {
    QByteArray data;  // annex B with parameter sets on key frames, or one JPEG picture
    bool key = false;
};

struct VideoLoop {
    VideoLoopKey key;
    std::vector<VideoFrame> frames;  // frame i shows the pattern's frame index i; frame 0 is a key frame
    QString error;                   // set when the loop could not be made (frames empty)
    // The frame types of the loop's codec.
    int KeyType() const;
    int OtherType() const;
};

// Frames in a loop: four seconds, a whole number of key intervals, and no
// more than the marker's period, so that every frame of a loop looks different.
int VideoLoopLength(int width, int height, int fps, int keyInterval);

// --- audio --------------------------------------------------------------------
struct AudioFrame {
    QByteArray data;
    std::int16_t adpcmPredicted = 0, adpcmStep = 0;  // IMA ADPCM state at the frame's start
};

struct AudioLoop {
    int type = kFrameAlaw;
    std::chrono::microseconds frameDuration{40000};
    std::vector<AudioFrame> frames;
    QString error;
};

// The sine tone every camera sends (Hz), at 8000 samples per second.
constexpr int kToneHz = 1000;
constexpr int kAudioRate = 8000;

// G.711 A-law of one 16-bit sample.
std::uint8_t AlawEncode(std::int16_t sample);
// IMA ADPCM, two samples per byte (high nibble first); state in and out.
QByteArray AdpcmEncode(const std::int16_t* samples, int count, std::int16_t& predicted, int& stepIndex);

// --- the library ----------------------------------------------------------------
class MediaLibrary {
public:
    MediaLibrary();
    ~MediaLibrary();
    MediaLibrary(const MediaLibrary&) = delete;
    MediaLibrary& operator=(const MediaLibrary&) = delete;

    // The loop, or null while it is being encoded (the first ask starts it).
    std::shared_ptr<const VideoLoop> Video(const VideoLoopKey& key);
    // The loop of an audio frame type (7, 6, 9 or 10; others give an empty loop with an error).
    std::shared_ptr<const AudioLoop> Audio(int type);
    // A JPEG still of the picture's frame 0 for a sensor; empty when it could not be made.
    QByteArray Snapshot(int width, int height, int sensor);

    // Waits until every loop is there; false after the time-out.
    bool WaitReady(const std::vector<VideoLoopKey>& keys, std::chrono::milliseconds timeout);

private:
    void Work();

    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<VideoLoopKey> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace devpeers
