// Per-sensor local recording: the user's switch, the segments, and the live
// task's packets on their way to the recorders.
#include "device/recording/LocalRecording.h"

#include "app/GlobalConfig.h"
#include "app/Timing.h"
#include "device/protocol/MediaFrame.h"
#include "device/recording/VideoRecordPPCS.h"
#include "platform/obs-additions/obs-additions.h"

#include <obs.hpp>
#include <util/base.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

constexpr int kAlawFrameType = 7;
// What the A-law stream's codec parameters say (FFmpeg's PCM A-law, audio,
// signed 16-bit samples, one front-centre channel).
constexpr int kAlawCodecId = 65543;
constexpr int kAudioMediaType = 1;
constexpr int kSampleFormatS16 = 1;
constexpr int kFrontCenterLayout = 4;

// Clears and sets bits in one atomic step, so a reader of the flag word never sees RECORDING and
// RECORDING_ENDED both off halfway through a switch. Bits in neither mask keep whatever other
// threads gave them.
void ClearAndSet(std::atomic<int>& word, int clear, int set)
{
    int old = word.load();
    // A failed exchange reloads old with the word's present value, so the next round computes from
    // that and no concurrent change is lost.
    while (!word.compare_exchange_weak(old, (old & ~clear) | set)) {
    }
}

}  // namespace

LocalRecording::LocalRecording(QObject& camera, PacketFlagWords& flags, std::function<QByteArray()> logKey,
                               Failed failed)
    : m_camera(camera), m_flags(flags), m_logKey(std::move(logKey)), m_failed(std::move(failed))
{}

LocalRecording::~LocalRecording()
{
    // Runs before m_lock is taken: StopAll locks the same non-recursive mutex, and its wait for
    // the writer threads must be over before the recorders are destroyed below.
    StopAll();
    std::lock_guard g(m_lock);
    for (Sensor& s : m_sensors) {
        // The timers are children of the camera and are not deleted here. Their time-out lambdas
        // hold this, so the connections must go with the object.
        if (s.timer)
            QObject::disconnect(s.timer, nullptr, nullptr, nullptr);
        s.recorder.reset();
    }
}

// ---- paths and segments ------------------------------------------------------------

QString LocalRecording::MakeLiveRecordPath(int sensor)
{
    QString folder = QString::fromStdString(cfg::LiveRecordSaveDir());
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        // The fallback is written back to the configuration, so later recordings go to "." as
        // well, until the setting is changed.
        cfg::SetLiveRecordSaveDir(".");
        folder = ".";
        blog(LOG_WARNING, "Create liveRecordSaveDir dir failed,use default dir path.");
    }
    // Milliseconds keep the names of quickly repeated starts apart; dots stand in the time because
    // Windows allows no colon in file names.
    return folder + "/" + QStringLiteral("sensor%1_").arg(sensor) +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss.zzz")) + ".mov";
}

std::chrono::milliseconds LocalRecording::SegmentInterval()
{
    // A setting of 0 or less counts as 1 minute; an interval of 0 would make the timer fire
    // without pause.
    const long long minutes = std::max<long long>(1, cfg::RecordingSegmentation());
    return ScaledMs(std::chrono::minutes(minutes));
}

// Takes m_lock itself, so callers must not hold it. The timer repeats: one start serves all
// segments until it is stopped or restarted.
void LocalRecording::StartTimer(int sensor)
{
    std::lock_guard g(m_lock);
    Sensor& s = m_sensors[size_t(sensor)];
    s.timerStale = false;
    if (s.timer) {
        s.timer->stop();
        // Without this a reused timer would gain one more connection at each start and call
        // SegmentEnded several times per time-out.
        QObject::disconnect(s.timer, nullptr, nullptr, nullptr);
    } else {
        s.timer = new QTimer(&m_camera);
    }
    QObject::connect(s.timer, &QTimer::timeout, &m_camera, [this, sensor] { SegmentEnded(sensor); });
    s.timer->start(SegmentInterval());
}

void LocalRecording::SegmentEnded(int sensor)
{
    const QString next = MakeLiveRecordPath(sensor);
    {
        std::lock_guard g(m_lock);
        Sensor& s = m_sensors[size_t(sensor)];
        // Between views (a reconnect) the next file gets a timer of its own.
        if (!s.enabled || s.timerStale || !s.recorder || !s.recorder->IsRunning())
            return;
        // This only announces the next file. FeedVideo makes the change when a key frame comes;
        // until then packets still go to the old file, and another time-out just replaces the
        // path.
        s.nextPath = next;
        // Reads the setting again, so a changed segment length applies from the next segment on,
        // without a new start of the recording.
        if (s.timer)
            s.timer->setInterval(SegmentInterval());
    }
    const QByteArray key = m_logKey();
    blog(LOG_INFO, "[PPCS: '%s'] sensor %d: the segment is over, '%s' begins with the next key frame", key.constData(),
         sensor, next.toUtf8().constData());
}

// ---- the user's switch ---------------------------------------------------------------

bool LocalRecording::Toggle(int sensor)
{
    sensor = std::clamp(sensor, 0, kCameraMaxSensors - 1);
    std::atomic<int>& flags = m_flags[size_t(sensor)];
    // The flag word decides the direction, not wanted. After a failed write has cleared the flag,
    // the next Toggle therefore starts a new recording.
    if (flags.load() & PPCS_PACKET_RECORDING) {
        ClearAndSet(flags, PPCS_PACKET_RECORDING, PPCS_PACKET_RECORDING_ENDED);
        VideoRecordPPCS* recorder;
        {
            std::lock_guard g(m_lock);
            Sensor& s = m_sensors[size_t(sensor)];
            if (s.timer)
                s.timer->stop();
            s.enabled = false;
            s.wanted = false;
            s.nextPath.clear();
            // The pointer stays valid outside the lock because recorders live until the
            // destructor. Stop waits until the writer has written its queue; under m_lock that
            // wait would block the feeding task too.
            recorder = s.recorder.get();
        }
        if (recorder)
            recorder->Stop();
    } else {
        const QString path = MakeLiveRecordPath(sensor);
        // The flag goes up before the recorder is ready. A packet that arrives in between is
        // turned away by FeedVideo's second test, under m_lock.
        ClearAndSet(flags, PPCS_PACKET_RECORDING_ENDED, PPCS_PACKET_STORE_CODEC_PARAMS | PPCS_PACKET_RECORDING);
        {
            std::lock_guard g(m_lock);
            Sensor& s = m_sensors[size_t(sensor)];
            s.path = path;
            s.nextPath.clear();
            s.failedWith = 0;
            s.enabled = true;
            s.wanted = true;
            if (!s.recorder) {
                // The recorder's thread tells of a failed write; the camera
                // object's thread ends the recording.
                auto failed = [this, sensor](int error) {
                    QMetaObject::invokeMethod(
                        &m_camera, [this, sensor, error] { WriteFailed(sensor, error); }, Qt::QueuedConnection);
                };
                s.recorder = std::make_unique<VideoRecordPPCS>(m_logKey(), failed);
            }
            // Begin starts the writer thread and resets the write error, but opens no file;
            // FeedVideo does that once the stream's parameters are there. If an earlier stop is
            // still finishing, Begin waits for it.
            s.recorder->Begin();
        }
        StartTimer(sensor);
    }
    return flags.load() & PPCS_PACKET_RECORDING;
}

void LocalRecording::WriteFailed(int sensor, int error)
{
    QString path;
    {
        std::lock_guard g(m_lock);
        Sensor& s = m_sensors[size_t(sensor)];
        // Switched off (or on again, with a new start) meanwhile: nothing to end.
        if (!s.wanted || !s.recorder || s.recorder->WriteError() != error)
            return;
        // The recorder needs no Stop here: its writer has already cleared its queue and leaves its
        // loop by itself.
        ClearAndSet(m_flags[size_t(sensor)], PPCS_PACKET_RECORDING, PPCS_PACKET_RECORDING_ENDED);
        s.enabled = false;
        s.wanted = false;
        s.nextPath.clear();
        if (s.timer)
            s.timer->stop();
        path = s.recorder->Path();
        s.failedWith = error;
    }
    // Called after m_lock is released, with the path copied, so the owner may call Toggle or
    // FailedWith from its handler without a deadlock.
    if (m_failed)
        m_failed(sensor, error, path);
}

int LocalRecording::FailedWith(int sensor, QString* path) const
{
    std::lock_guard g(m_lock);
    const Sensor& s = m_sensors[size_t(std::clamp(sensor, 0, kCameraMaxSensors - 1))];
    // Without an error *path is left as the caller had it.
    if (path && s.failedWith != 0 && s.recorder)
        *path = s.recorder->Path();
    return s.failedWith;
}

bool LocalRecording::Wanted(int sensor) const
{
    std::lock_guard g(m_lock);
    return m_sensors[size_t(std::clamp(sensor, 0, kCameraMaxSensors - 1))].wanted;
}

QString LocalRecording::CurrentFile(int sensor) const
{
    std::lock_guard g(m_lock);
    const Sensor& s = m_sensors[size_t(std::clamp(sensor, 0, kCameraMaxSensors - 1))];
    // Asks the recorder rather than returning s.path: s.path already names the next file when a
    // cut is queued, while the writer may still be busy with the old one.
    return s.recorder ? s.recorder->Path() : QString();
}

// ---- the live task's packets -----------------------------------------------------------

bool LocalRecording::FeedVideo(int sensor, obs_data_t* settings, std::int32_t* word, int length, bool keyFrame,
                               bool listening, FrameTime time)
{
    std::atomic<int>& flags = m_flags[size_t(sensor)];
    // A test without the lock, so packets of sensors that do not record cost little. It is no
    // guarantee: recorder and enabled are tested again under m_lock.
    if (!(flags.load() & PPCS_PACKET_RECORDING) || !settings)
        return false;
    std::lock_guard g(m_lock);
    Sensor& s = m_sensors[size_t(sensor)];
    if (!s.recorder || !s.enabled)
        return false;
    VideoRecordPPCS& recorder = *s.recorder;
    const QByteArray key = m_logKey();
    if (!recorder.IsRunning()) {
        // A recorder that could not write its file stays stopped.
        if (!s.wanted || recorder.WriteError() != 0)
            return false;
        // The view ended while recording (a reconnect) and its stream is back.
        s.path = MakeLiveRecordPath(sensor);
        s.nextPath.clear();
        recorder.Begin();
        // The parameters are requested again for the new file, since the returning stream need not
        // match the earlier one.
        flags.fetch_or(PPCS_PACKET_STORE_CODEC_PARAMS);
        blog(LOG_INFO, "[PPCS: '%s'] sensor %d: the stream is back, recording goes on in '%s'", key.constData(), sensor,
             s.path.toUtf8().constData());
        // The new file gets a whole segment: its timer starts again with it
        // (until then a time-out of the old one is not the new file's end).
        s.timerStale = true;
        QMetaObject::invokeMethod(
            &m_camera,
            [this, sensor] {
                // The wish may have been withdrawn before this queued call runs; a timer started
                // then would run for a stopped recording.
                if (Wanted(sensor))
                    StartTimer(sensor);
            },
            Qt::QueuedConnection);
    }

    if (!recorder.HasVideoStream()) {
        // The segment ran out before its file was opened, so the new path is simply used and no
        // cut is needed.
        if (!s.nextPath.isEmpty()) {
            s.path = s.nextPath;
            s.nextPath.clear();
        }
        obs_data_set_string(settings, "fileSavePath", s.path.toUtf8().constData());
        if (listening) {
            // The file gets the audio stream: it waits for the first A-law frame.
            if (!obs_data_has_user_value(settings, "audio_priv_set") || recorder.HasAudioStream())
                return false;
        } else {
            // Parameters of an earlier listening would give the file a
            // stream that never gets a packet.
            obs_data_erase(settings, "audio_priv_set");
        }
        QElapsedTimer spent;
        spent.start();
        const int r = recorder.InitMuxer(settings);
        if (r == -1)
            return false;  // the source has not stored the stream's parameters yet
        blog(LOG_ERROR, "[PPCS: '%s'] InitVideoStream delay:%d ret:%d", key.constData(), int(spent.elapsed()), r);
        // Opening failed: switching off here keeps the following packets from trying again one by
        // one.
        if (r < 0) {
            ClearAndSet(flags, PPCS_PACKET_RECORDING, PPCS_PACKET_RECORDING_ENDED);
            s.enabled = false;
            s.wanted = false;
            return false;
        }
    } else if (!s.nextPath.isEmpty() && keyFrame) {
        s.path = s.nextPath;
        s.nextPath.clear();
        obs_data_set_string(settings, "fileSavePath", s.path.toUtf8().constData());
        recorder.PushCut(s.path, settings, listening && recorder.HasAudioStream());
    }
    // Push copies the flag word and then length bytes of payload, so length must not include the
    // word, and the buffer is free for reuse afterwards.
    return recorder.Push(FFMPEG_MUX_VIDEO, word, length, time.counter, time.cameraSeconds);
}

void LocalRecording::FeedAudio(int sensor, obs_data_t* settings, int type, std::int32_t* word, int length,
                               int sampleRate)
{
    if (type != kAlawFrameType || !settings)
        return;
    const int flags = m_flags[size_t(sensor)].load();
    if (!(flags & PPCS_PACKET_RECORDING))
        return;
    std::lock_guard g(m_lock);
    Sensor& s = m_sensors[size_t(sensor)];
    if (!s.recorder || !s.enabled)
        return;
    VideoRecordPPCS& recorder = *s.recorder;
    // The first A-law frame supplies the parameters FeedVideo waits for while listening. That
    // frame itself is not recorded unless the file already has an audio stream.
    if (!recorder.HasAudioStream() && !obs_data_has_user_value(settings, "audio_priv_set")) {
        OBSDataAutoRelease params = obs_data_create();
        obs_data_set_int(params, "frame_size", length);
        obs_data_set_int(params, "codec_id", kAlawCodecId);
        obs_data_set_int(params, "codec_type", kAudioMediaType);
        obs_data_set_int(params, "format", kSampleFormatS16);
        obs_data_set_int(params, "channel_layout", kFrontCenterLayout);
        obs_data_set_int(params, "channels", 1);
        obs_data_set_int(params, "sample_rate", sampleRate);
        obs_data_set_obj(settings, "audio_priv_set", params);
        const QByteArray key = m_logKey();
        blog(LOG_INFO, "%s InitAudioStream channel=%d", key.constData(), sensor);
    }
    // The word is rewritten before Push copies it: bits 1 to 7 of the flags stay, bit 0 and all
    // above bit 7 go, and bit 1 is set. Flags of 0x105 give 0x04 | 0x02 = 0x06.
    if (recorder.HasAudioStream()) {
        *word = (flags & 0xFE) | 0x02;
        recorder.Push(FFMPEG_MUX_AUDIO, word, length);
    }
}

// ---- endings -----------------------------------------------------------------------------

void LocalRecording::ViewEnded()
{
    // Collected under the lock but stopped outside it, since each Stop waits for a writer. Flag,
    // enabled and wanted stay as they are; that is how FeedVideo knows to begin again.
    std::vector<std::pair<int, VideoRecordPPCS*>> running;
    {
        std::lock_guard g(m_lock);
        for (int sensor = 0; sensor < kCameraMaxSensors; ++sensor) {
            Sensor& s = m_sensors[size_t(sensor)];
            if (s.recorder && s.recorder->IsRunning())
                running.emplace_back(sensor, s.recorder.get());
        }
    }
    const QByteArray key = m_logKey();
    for (auto [sensor, recorder] : running) {
        // Comes before the log line: a cut still in the queue changes the recorder's path, so Path
        // names the last file only once the writer is done.
        recorder->Stop();
        blog(LOG_INFO,
             "[PPCS: '%s'] sensor %d: the view ended, '%s' is finished; recording goes on in a new file "
             "when the stream is back",
             key.constData(), sensor, recorder->Path().toUtf8().constData());
    }
}

void LocalRecording::StopAll()
{
    std::vector<VideoRecordPPCS*> recorders;
    {
        std::lock_guard g(m_lock);
        for (int sensor = 0; sensor < kCameraMaxSensors; ++sensor) {
            Sensor& s = m_sensors[size_t(sensor)];
            // Sensors that were not recording keep their flag word, so they are not marked as
            // ended.
            if (s.enabled || s.wanted)
                ClearAndSet(m_flags[size_t(sensor)], PPCS_PACKET_RECORDING, PPCS_PACKET_RECORDING_ENDED);
            s.enabled = false;
            s.wanted = false;
            s.nextPath.clear();
            if (s.timer) {
                // A QTimer may be stopped only from its own thread. If a time-out comes before the
                // queued stop, SegmentEnded finds enabled false and returns.
                if (QThread::currentThread() == s.timer->thread())
                    s.timer->stop();
                else
                    QMetaObject::invokeMethod(s.timer, &QTimer::stop, Qt::QueuedConnection);
            }
            if (s.recorder)
                recorders.push_back(s.recorder.get());
        }
    }
    // By now every sensor is switched off, so none goes on queueing packets while another's file
    // is being finished.
    for (VideoRecordPPCS* recorder : recorders)
        recorder->Stop();
}
