// Plays one RecordCacheFile at playback pace on a thread of its own. A video
// player (type 1) hands each frame to a pooled camera source (ppcs_source),
// which decodes and shows it; the audio player (type 2) decodes the sound
// itself and writes it to a blocking output (CacheAudioOut).
//
// Sound: every audio frame of the file is played once, in the file's order;
// the output's blocking write keeps the pace (a frame is told from a read
// that brought nothing by the file's read position). Its time stamps count
// the same seconds as the pictures', so a seek to a second brings sound and
// picture together.
//
// Pacing: each shown frame is due one interval x speed after the one before,
// measured on a clock, so decoding time does not add up to a drift; a player
// that had to wait for data starts its clock again. While the recording's
// sound plays at normal speed, a frame is due when the speaker plays its
// moment (SoundClock), so the pictures keep to what is heard.
//
// Threads: StartPlay, StopPlay, SetPause, SetSeekSecond, SetSpeed and
// RequestSnapshot come from the camera object's threads; run() on the
// player's thread, which also emits both signals (the camera object connects
// them directly). Every wait of the loop is cut short by StopPlay, so a stop
// never has to kill the thread. The flags word and the snapshot callback are
// guarded by m_mu (a leaf; the callback is called with it held).
#pragma once

#include "platform/obs-additions/obs-additions.h"
#include "playback/cache/SoundClock.h"

#include <obs.h>

#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class RecordCacheFile;

// (0 saved | 0x40 not saved, PNG path)
using SnapshotDoneCallback = std::function<void(int, QString)>;

// The FFmpeg decoder of a video frame type: 27 H.264, 173 HEVC, 7 MJPEG;
// 0 with an error log for any other type.
int FrameTypeToCodecId(int type);

// A blocking mono 16-bit audio output.
class CacheAudioOut {
public:
    virtual ~CacheAudioOut() = default;
    // The clock told how many of the samples written since Open the
    // speaker has played (not taken over; before Open; null: none).
    virtual void SetSoundClock(SoundClock* clock) = 0;
    virtual bool Open(int sampleRate) = 0;
    // Blocks until the samples are queued.
    virtual void Write(const std::int16_t* samples, int count) = 0;
    virtual void Close() = 0;
};

// The time a player paces its frames by: the steady clock, or in tests one
// that moves only when the test moves it.
class PlayerClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~PlayerClock() = default;
    virtual TimePoint Now() = 0;
    // Returns once Now() has reached until, or soon after keepSleeping()
    // turns false (looked at every few milliseconds).
    virtual void SleepUntil(TimePoint until, const std::function<bool()>& keepSleeping) = 0;
};

class CachePlayer : public QThread {
    Q_OBJECT
public:
    enum Type { kVideo = 1, kAudio = 2 };
    static constexpr int kFrameBufferSize = 0x100000 + 32;  // the largest frame and its header
    static constexpr auto kPausedStep = std::chrono::milliseconds(300);
    static constexpr auto kEndReportPeriod = std::chrono::milliseconds(200);
    static constexpr auto kWaitForDataStep = std::chrono::milliseconds(100);
    static constexpr auto kAudioPassPause = std::chrono::milliseconds(15);
    // How often a player waiting for the download looks for the next frame.
    static constexpr auto kNewFrameLook = std::chrono::milliseconds(5);
    // A player this far behind its frames' times starts its clock again
    // instead of catching up.
    static constexpr auto kCatchUpLimit = std::chrono::seconds(1);

    CachePlayer(RecordCacheFile* file, int sensorIndex, QObject* device);
    ~CachePlayer() override;

    // Starts the thread (nothing while it runs). A video player needs a
    // source: its own, or the given one.
    void StartPlay(obs_source_t* source, int intervalMs, int type);
    // Stops the thread and hands the source back showing frameKey's still.
    // On the player's own thread it only asks the loop to end; the source
    // goes back when it has.
    void StopPlay(const QString& frameKey);
    void SetPause(bool pause) { m_pause.store(pause); }
    bool IsPaused() const { return m_pause.load(); }
    // True while a paused player waits to play on: every frame it handed to
    // the source before has been handed over, and none comes until then.
    bool Holding() const { return m_holding.load(); }
    // The next frame shown is the one of this second; a seek still waiting
    // for the download gives way to it.
    void SetSeekSecond(int second);
    void SetSpeed(double factor) { m_speed.store(factor > 0 ? factor : 1.0); }
    // The camera's frame rate, when known: frames are then paced by its
    // exact period (1000 / 15 ms), not by StartPlay's whole milliseconds,
    // whose rounding would let the pictures run ahead of the sound.
    void SetFrameRate(double fps) { m_frameRate.store(fps > 0 ? fps : 0.0); }
    double Speed() const { return m_speed.load(); }
    void RequestSnapshot(SnapshotDoneCallback done);
    // The camera object's mouse callback for the source (with the device as object).
    void SetMouseCallback(PPCSourceMouseCallback callback) { m_mouseCallback = callback; }
    // The audio player's output (taken over; before StartPlay).
    void SetAudioOut(std::unique_ptr<CacheAudioOut> out) { m_audioOut = std::move(out); }
    // The clock the player paces by (not taken over; before StartPlay);
    // null: the steady clock.
    void SetClock(PlayerClock* clock) { m_clock = clock; }
    // The audio player's: what its speaker plays now.
    std::shared_ptr<SoundClock> Sound() const { return m_sound; }
    // A video player shows its pictures when the speaker plays their moment
    // while this clock runs at normal speed (before StartPlay): the sound's
    // buffers and a busy machine's late output then cannot part the two.
    void SetPicturesBySound(std::shared_ptr<SoundClock> clock) { m_picturesBy = std::move(clock); }

    RecordCacheFile* File() const { return m_file.data(); }
    obs_source_t* Source() const { return m_source.load(); }
    int SensorIndex() const { return m_sensorIndex; }
    int PlayType() const { return m_type.load(); }
    bool Ended() const { return m_ended.load(); }
    // The file path the player last reached the end of (empty: none yet).
    QString EndedPath() const;
    int Interval() const { return m_interval.load(); }
    // Frames handed to the source so far (for tests and benchmarks).
    long long FramesShown() const { return m_framesShown.load(); }
    // Seeks tried again because the download paused before their second came.
    long long SeekRetries() const { return m_seekRetries.load(); }
    // The audio player: frames written to the output so far, and the
    // second (time stamp) of the last one; -1 until one is played after a
    // start or a seek.
    long long SoundFramesPlayed() const { return m_soundFrames.load(); }
    int SoundSecond() const { return m_soundSecond.load(); }

signals:
    void sigPlayEnd(bool isFullFile);
    void sigPlayProgressChanged(int sec, int sensor_id);

protected:
    void run() override;

private:
    void PushStill(const char* frameKey);
    void ReleaseSource(const QString& frameKey);
    // Sleeps for d on the player's clock while the run flag stays set.
    void Nap(PlayerClock& clock, std::chrono::steady_clock::duration d);
    QString SnapshotPath(const QString& filePath) const;

    QPointer<RecordCacheFile> m_file;
    std::atomic<obs_source_t*> m_source{nullptr};
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_interval{60};
    std::atomic<double> m_speed{1.0};
    std::atomic<double> m_frameRate{0.0};  // 0: pace by m_interval
    std::atomic<bool> m_run{false};
    std::atomic<bool> m_pause{false};
    std::atomic<bool> m_holding{false};
    const int m_sensorIndex;
    std::atomic<int> m_seekSecond{-1};
    std::atomic<unsigned> m_seekRequests{0};  // counts SetSeekSecond calls
    std::atomic<int> m_type{kVideo};
    QObject* const m_device;
    PPCSourceMouseCallback m_mouseCallback = nullptr;
    std::unique_ptr<CacheAudioOut> m_audioOut;
    const std::shared_ptr<SoundClock> m_sound = std::make_shared<SoundClock>();
    std::shared_ptr<SoundClock> m_picturesBy;
    PlayerClock* m_clock = nullptr;
    std::atomic<long long> m_framesShown{0};
    std::atomic<long long> m_seekRetries{0};
    std::atomic<long long> m_soundFrames{0};
    std::atomic<int> m_soundSecond{-1};

    mutable std::mutex m_mu;  // -- the three below
    std::int32_t m_flags = PPCS_PACKET_DECODE;
    SnapshotDoneCallback m_snapshotDone;
    QString m_endedPath;

    // -- set by StopPlay on the player's own thread, read when the loop ends
    std::atomic<bool> m_releaseAtEnd{false};
    QString m_releaseKey;
};
