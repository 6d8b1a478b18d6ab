// A camera's local recordings, per sensor: the user's wish to record, the
// recorder (VideoRecordPPCS), the file being written and the segment timer.
// The live task feeds it each video packet, and each A-law packet while the
// user listens; the camera object's ToggleLocalRecord switches it.
//
// Segments: when a segment's time is up the next file begins with the next
// key frame the live task queues (the recorder finishes one file and opens
// the next in its own thread), so no packet falls between two files.
// A view that ends (a reconnect) finishes the files; the wish to record is
// kept, and the sensor's next packet starts a new file with a whole segment
// of its own (the segment timer starts again).
// A file that cannot be written (a full disk) ends the sensor's recording:
// the recorder stops by itself, the wish goes, and the owner is told once.
//
// Threads: Toggle and the segment timers on the camera object's thread (the
// GUI thread); the Feed calls and ViewEnded on the live task. Lock: m_lock,
// taken inside SensorTiles::m_sourcesLock; inside it the recorders' own.
#pragma once

#include "device/camera/CameraTypes.h"

#include <obs.h>

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QTimer;
class VideoRecordPPCS;

class LocalRecording {
public:
    using PacketFlagWords = std::array<std::atomic<int>, kCameraMaxSensors>;

    // A recording that stopped because its file could not be written: the
    // sensor, the FFmpeg error and the file (which keeps what it holds).
    // On the camera object's thread.
    using Failed = std::function<void(int sensor, int error, const QString& path)>;

    // camera: the parent of the segment timers; flags: the sensors' packet-flag words.
    LocalRecording(QObject& camera, PacketFlagWords& flags, std::function<QByteArray()> logKey, Failed failed = {});
    ~LocalRecording();
    LocalRecording(const LocalRecording&) = delete;
    LocalRecording& operator=(const LocalRecording&) = delete;

    // Switches recording of a sensor; true when it records afterwards.
    bool Toggle(int sensor);
    // A new file path for the sensor in the configured folder (which falls
    // back to "." when it cannot be made).
    static QString MakeLiveRecordPath(int sensor);
    // The segment length: RecordingSegmentation minutes, at least one.
    static std::chrono::milliseconds SegmentInterval();

    // ---- the live task (inside the tiles' sources lock)
    // The camera's timing of a picture, from its media header.
    struct FrameTime {
        std::uint32_t counter;
        std::uint32_t cameraSeconds;
    };
    // A video packet of the sensor was shown: queue it when the sensor
    // records. word: its flag word (the payload follows). True when queued.
    bool FeedVideo(int sensor, obs_data_t* settings, std::int32_t* word, int length, bool keyFrame, bool listening,
                   FrameTime time = {0, 0});
    // An audio packet (camera frame type, word as above, the play rate).
    void FeedAudio(int sensor, obs_data_t* settings, int type, std::int32_t* word, int length, int sampleRate);
    // The view's task ended: the recorders finish their files; the wish to
    // record stays for the next view.
    void ViewEnded();
    // Every recording ends, wishes too (the view or the object was stopped).
    void StopAll();

    bool Wanted(int sensor) const;
    // The FFmpeg error that ended the sensor's last recording, and its file
    // in *path; 0 when it did not end so (a new start forgets it).
    int FailedWith(int sensor, QString* path) const;
    // The file the sensor's recorder writes or wrote last; empty without one.
    QString CurrentFile(int sensor) const;

private:
    void SegmentEnded(int sensor);
    // The recorder of the sensor could not write its file (camera object's thread).
    void WriteFailed(int sensor, int error);
    void StartTimer(int sensor);

    struct Sensor {
        std::unique_ptr<VideoRecordPPCS> recorder;
        bool enabled = false;     // packets go to the recorder
        bool wanted = false;      // the user's wish, kept across views
        QString path;             // the file of this segment
        QString nextPath;         // set when the segment's time is up
        QTimer* timer = nullptr;  // GUI thread only; a child of the camera
        int failedWith = 0;       // the write error that ended the last recording
        bool timerStale = false;  // a new file began; its timer is not restarted yet
    };

    QObject& m_camera;
    PacketFlagWords& m_flags;
    const std::function<QByteArray()> m_logKey;
    const Failed m_failed;

    // -- m_lock (the recorder objects live until the destructor)
    mutable std::mutex m_lock;
    std::array<Sensor, kCameraMaxSensors> m_sensors;
};
