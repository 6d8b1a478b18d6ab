// One sensor's local recorder: a thread of its own that writes the packets
// the live task queues (video, and A-law audio while listening) into a file
// through the media library's muxer.
//
// Threads: the live task opens the file (InitMuxer) and queues items; the
// recorder's thread writes them; the GUI thread (or the live task at its
// end) starts and stops it. Locks: m_muxLock (the muxer record) before
// m_queueLock (the queue); neither is held while the other side blocks.
#pragma once

#include "device/recording/FrameClock.h"
#include "platform/obs-additions/obs-additions.h"

#include <obs.h>

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct AVCodecParameters;

class VideoRecordPPCS : public QThread {
public:
    // The queue holds at most this much; a writer that cannot keep up loses
    // packets beyond it (logged), video up to the next key frame.
    static constexpr std::size_t kMaxQueuedBytes = 32u << 20;
    // Video time stamps come from the camera's frame timing (FrameClock),
    // in ticks of this rate: the muxer counts "frames" at it.
    static constexpr int kVideoClockRate = int(FrameClock::kRate);
    // Sound is placed after a gap only when it comes more than this much
    // after where it went on from the sound before.
    static constexpr std::chrono::milliseconds kSoundSlack{250};
    // A stop that takes longer than this is logged (and waited for).
    static constexpr std::chrono::milliseconds kSlowStop{2000};

    // Told once, on the recorder's thread, when a write fails (a full disk):
    // the FFmpeg error code. The recorder has then stopped by itself.
    using WriteFailed = std::function<void(int error)>;

    explicit VideoRecordPPCS(QByteArray logKey, WriteFailed failed = {});
    ~VideoRecordPPCS() override;
    VideoRecordPPCS(const VideoRecordPPCS&) = delete;
    VideoRecordPPCS& operator=(const VideoRecordPPCS&) = delete;

    // Opens the file named by the settings' "fileSavePath" with the streams
    // of "video_priv_set" and, when present, "audio_priv_set". 1: a file is
    // open already; -1: either setting is missing; else the muxer's result
    // (below 0: failure). Live task.
    int InitMuxer(obs_data_t* settings);
    bool HasVideoStream() const;
    bool HasAudioStream() const;

    // Queues a packet (kind FFMPEG_MUX_VIDEO or FFMPEG_MUX_AUDIO): word is
    // its 32-bit flag word, which length bytes of payload follow; a picture
    // brings its media header's frame counter and seconds stamp. False when
    // it was dropped (not running, or the queue is full).
    bool Push(int kind, const std::int32_t* word, int length, std::uint32_t counter = 0,
              std::uint32_t cameraSeconds = 0);
    // The file in the queue ends here: the next item, a key frame, begins a
    // file at path with the streams the settings name now (audio only when
    // withAudio). Live task.
    void PushCut(const QString& path, obs_data_t* settings, bool withAudio);

    // Empties the queue and starts the thread, unless it runs.
    void Begin();
    // Cooperative stop: the queued packets are written, the file finished.
    // Waits for the thread (any thread but the recorder's own).
    void Stop();
    bool IsRunning() const { return m_running.load(); }
    // The file open now (or last open).
    QString Path() const;
    // The FFmpeg error of the write that stopped the recorder; 0 when none did.
    int WriteError() const { return m_writeError.load(); }
    // Packets dropped because the queue was full.
    std::uint64_t Dropped() const { return m_dropped.load(); }

protected:
    void run() override;

private:
    struct ParamsFree {
        void operator()(AVCodecParameters* p) const;
    };
    using Params = std::unique_ptr<AVCodecParameters, ParamsFree>;
    struct Item {
        int kind = 0;             // FFMPEG_MUX_VIDEO, FFMPEG_MUX_AUDIO, or kCut
        std::vector<char> bytes;  // flag word and payload
        std::int64_t arrivedMs = 0;
        std::uint32_t counter = 0, cameraSeconds = 0;  // a picture's header
        QString path;                                  // kCut: the next file
        Params video, audio;
    };
    static constexpr int kCut = 0;

    static std::int64_t NowMs();
    int OpenLocked(const QString& path, const AVCodecParameters* video, const AVCodecParameters* audio);
    void FinishLocked();
    // Below 0 (an FFmpeg error) when the file could not be written.
    int Write(Item& item);
    void Failed(int error);
    // The earliest place of sound that arrived at arrivedMs, on the
    // pictures' clock; -1 before the first picture.
    std::int64_t SoundPlace(std::int64_t arrivedMs) const;
    // Writes the held items in order; below 0 when one failed (the recorder
    // has stopped then).
    int WriteHeld();
    bool Enqueue(Item&& item);

    const QByteArray m_logKey;
    const WriteFailed m_failed;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_writeError{0};
    std::atomic<std::uint64_t> m_dropped{0};

    // -- the recorder's thread (reset by Begin before it starts): the
    // pictures' clock, and what waits for it to know the camera's rate
    FrameClock m_clock;
    std::deque<Item> m_held;
    // The last picture written: its stamp and when it arrived.
    struct Picture {
        std::int64_t stamp = 0, arrivedMs = 0;
    };
    std::optional<Picture> m_lastPicture;

    // -- m_muxLock: the muxer record and what goes with the open file
    mutable std::mutex m_muxLock;
    ffmpeg_muxer m_muxer{};
    QString m_path;
    std::size_t m_largestPacket = 0;

    // -- m_queueLock
    std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_dropVideoUntilKey = false;
    bool m_overflowLogged = false;
};
