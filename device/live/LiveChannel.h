// A camera's live view (P2P channel 1): the task that reads the media frames
// and hands each sensor's video to a frame sink, the sensors' state words,
// the wish for a view and the keep-alive loop that restarts it.
//
// Threads: the live task and the keep-alive loop run on pool threads; the
// rest is called from any thread. Lock: m_liveTimeLock (leaf; taken inside
// the command channel's send lock when a view starts).
#pragma once

#include "device/camera/CameraTypes.h"
#include "device/camera/ChannelTask.h"
#include "device/live/StreamStallWatch.h"

#include <QDateTime>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class CameraSession;
class CommandChannel;
class AudioPlayer;
class LiveFrameSink;

class LiveChannel : public ChannelTask {
public:
    LiveChannel(CameraSession& session, CommandChannel& commands, LiveFrameSink& sink);
    LiveChannel(const LiveChannel&) = delete;
    LiveChannel& operator=(const LiveChannel&) = delete;

    std::uint32_t TaskBits() const override { return kTaskLive; }
    void RunTask(std::uint32_t bit) override;

    // ---- the view
    void StartLive();
    // The view is no longer wanted (StopLive); the caller ends the task.
    void DropWish();
    // Once a session is open: the keep-alive loop on the pool unless it runs.
    void StartKeepAlive();
    void RestartLive();
    // A running view whose stream went silent shows the disconnect picture
    // (once a silence); its next frame shows live again. Any thread.
    void CheckStall();
    bool LiveWanted() const { return m_bLiveWanted.load(); }
    void SetAutoOpen(bool on) { m_bAutoOpenLive.store(on); }
    bool AutoOpen() const { return m_bAutoOpenLive.load(); }
    // Commands 5 and 6 were queued.
    void SetAudioOn(bool on) { m_bAudioOn.store(on); }
    // The user listens (command 5 was the last of the two sent).
    bool AudioOn() const { return m_bAudioOn.load(); }
    // How often listening ended because no output device could play it.
    int NoSpeakerCount() const { return m_noSpeaker.load(); }
    // The live command of a view not yet requested was queued: the countdown starts.
    void MarkViewStarted();
    void ClearViewStart();
    QDateTime LiveStartTime() const;
    // The status poll's budget of restarts of a view whose session went.
    int RestartCount() const { return m_nLiveRestartCount.load(); }
    void CountRestart() { m_nLiveRestartCount.fetch_add(1); }
    void ResetRestartCount() { m_nLiveRestartCount.store(0); }

    // ---- sensors
    void SetCurrentSensor(int sensor);
    int CurrentSensor() const { return m_nCurSensor.load(); }
    void SetSensorCount(int count) { m_nSensorCount.store(count); }
    int SensorCount() const { return m_nSensorCount.load(); }
    // sensor < 0: the current one.
    int SensorState(int sensor) const;
    // Sets or clears state bits of every sensor.
    void SetStateBits(int bits);
    void ClearStateBits(int bits);
    // Sets the current sensor's crop and returns that sensor.
    int SetCropPercent(int percent);

private:
    void ReadLoop();
    void EndAudio(AudioPlayer& player);
    void EndTask();

    CameraSession& m_session;
    CommandChannel& m_commands;
    LiveFrameSink& m_sink;

    std::atomic<int> m_liveInstances{0};
    std::atomic<bool> m_bLiveWanted{false};
    std::atomic<bool> m_bAutoOpenLive{false};
    std::atomic<bool> m_bAudioOn{false};
    std::atomic<int> m_noSpeaker{0};
    std::atomic<int> m_liveRestartActions{0};  // work counter of the keep-alive loop; 0: not running
    std::atomic<int> m_nLiveRestartCount{0};
    std::atomic<int> m_nCurSensor{0};
    std::atomic<int> m_nSensorCount{1};
    std::array<std::atomic<int>, kCameraMaxSensors> m_sensorState{};
    std::array<std::atomic<int>, kCameraMaxSensors> m_cropPercent{};
    StreamStallWatch m_stall;

    // -- m_liveTimeLock (leaf; the countdown only read-copies it)
    mutable std::mutex m_liveTimeLock;
    QDateTime m_liveStartTime;
};
