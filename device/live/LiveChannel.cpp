// The live view: the task that reads media frames from channel 1 and hands
// the video to the frame sink, and the keep-alive loop.
#include "device/live/LiveChannel.h"

#include "device/camera/CameraSession.h"
#include "device/command/CommandChannel.h"
#include "device/live/LiveFrameSink.h"
#include "device/protocol/CgiCommands.h"
#include "device/protocol/MediaFrame.h"
#include "device/sound/AudioPlayer.h"

#include <util/base.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

void SleepMs(std::chrono::milliseconds d)
{
    std::this_thread::sleep_for(d);
}

// The recorder's item header in front of each payload in the task's buffers.
constexpr int kItemHeader = 20;
constexpr int kVideoBufferSize = int(kMaxMediaPayload) + kItemHeader;
constexpr int kAudioBufferSize = 8192;
constexpr int kMaxAudioPayload = kAudioBufferSize - kItemHeader;

// Reads and drops length bytes of a channel (a frame that is skipped must
// still leave the stream at the next header), in pieces. Each piece tells
// the stall watch the stream is still coming: a long frame skipped on a
// slow path is not a silent stream.
int Discard(CameraSession& session, std::uint8_t channel, std::uint32_t length, std::uint32_t taskBit,
            std::vector<char>& scratch, StreamStallWatch& stall)
{
    while (length > 0) {
        constexpr std::uint32_t kPiece = 64 * 1024;
        const int chunk = int(std::min({length, kPiece, std::uint32_t(scratch.size())}));
        const int rc = session.ReadChannel(channel, scratch.data(), chunk, taskBit, CameraSession::ReadEnd::Finish);
        if (rc < 0) {
            if (rc == P2P_TIME_OUT)  // stopped, the rest still on its way: the next read skips it
                session.Owe(channel, std::int64_t(length) - chunk);
            return rc;
        }
        length -= std::uint32_t(chunk);
        stall.Heard(StreamStallWatch::Clock::now());
    }
    return 0;
}

}  // namespace

LiveChannel::LiveChannel(CameraSession& session, CommandChannel& commands, LiveFrameSink& sink)
    : m_session(session), m_commands(commands), m_sink(sink)
{}

void LiveChannel::RunTask(std::uint32_t bit)
{
    if (bit == kTaskLive)
        ReadLoop();
}

// ---- sensors ------------------------------------------------------------------------

void LiveChannel::SetCurrentSensor(int sensor)
{
    m_nCurSensor.exchange(std::clamp(sensor, 0, kCameraMaxSensors - 1));
}

int LiveChannel::SensorState(int sensor) const
{
    if (sensor < 0)
        sensor = m_nCurSensor.load();
    if (sensor >= kCameraMaxSensors)
        return 0;
    return m_sensorState[size_t(sensor)].load();
}

void LiveChannel::SetStateBits(int bits)
{
    for (auto& state : m_sensorState)
        state.fetch_or(bits);
}

void LiveChannel::ClearStateBits(int bits)
{
    for (auto& state : m_sensorState)
        state.fetch_and(~bits);
}

int LiveChannel::SetCropPercent(int percent)
{
    const int sensor = m_nCurSensor.load();
    m_cropPercent[size_t(sensor)].store(std::clamp(percent, 0, 99));
    return sensor;
}

// ---- the view ------------------------------------------------------------------------

void LiveChannel::StartLive()
{
    m_bLiveWanted.store(true);
    m_commands.SendCmd(kCmdLiveStart, QString(), 0);
}

void LiveChannel::DropWish()
{
    m_bLiveWanted.store(false);
    m_bAutoOpenLive.store(false);
}

void LiveChannel::MarkViewStarted()
{
    std::lock_guard g(m_liveTimeLock);
    m_liveStartTime = QDateTime::currentDateTime();
}

void LiveChannel::ClearViewStart()
{
    std::lock_guard g(m_liveTimeLock);
    m_liveStartTime = QDateTime();
}

QDateTime LiveChannel::LiveStartTime() const
{
    std::lock_guard g(m_liveTimeLock);
    return m_liveStartTime;
}

void LiveChannel::StartKeepAlive()
{
    if (m_liveRestartActions.load() <= 0) {
        m_liveRestartActions.store(1);
        m_session.StartJob([this] { RestartLive(); });
    }
}

void LiveChannel::RestartLive()
{
    for (;;) {
        m_liveRestartActions.store(0);
        int actions = 0;
        const std::uint32_t request = m_session.RequestWord(), running = m_session.RunningWord();
        if (((request & kTaskLive) && !(running & kTaskLive)) || (m_bLiveWanted.load() && m_session.IsConnected())) {
            m_bLiveWanted.store(true);
            m_commands.SendCmd(kCmdLiveStart, QString(), 0);
            ++actions;
            SleepMs(100ms);
            if (!(SensorState(-1) & kSensorAudio) && m_bAudioOn.load()) {
                m_commands.SendCmd(kCmdAudioOn, QString(), 0);
                SleepMs(100ms);
            }
        }
        if (m_session.Requested(kTaskTalk) && !m_session.Running(kTaskTalk)) {
            m_session.StartOnPool();
            ++actions;
            SleepMs(100ms);
        }
        if (actions == 0 || !m_session.IsAlive())
            break;
        m_liveRestartActions.store(actions);
        // A stopped object ends the loop at once: its destructor waits for
        // this job.
        if (!m_session.PauseWhileAlive(1000ms))
            break;
    }
    m_liveRestartActions.store(0);
}

void LiveChannel::CheckStall()
{
    if (!m_session.Running(kTaskLive) || !m_stall.Stalled(StreamStallWatch::Clock::now()))
        return;
    const QByteArray key = m_session.LogKey();
    blog(LOG_WARNING, "[PPCS: '%s'] no live frame for %lld ms", key.constData(),
         static_cast<long long>(StreamStallWatch::kSilenceLimit.count()));
    m_sink.StreamBroke();
}

// ---- the live receive task ----------------------------------------------------------

void LiveChannel::ReadLoop()
{
    using ReadEnd = CameraSession::ReadEnd;
    m_liveInstances.fetch_add(1);
    const QByteArray key = m_session.LogKey();
    const char* k = key.constData();
    const QString deviceName = m_session.Param(CGICmdParams::kName);
    const QString did = m_session.Param(CGICmdParams::kDid);
    std::vector<char> video(static_cast<size_t>(kVideoBufferSize));
    std::vector<char> audio(static_cast<size_t>(kAudioBufferSize));
    AudioPlayer player(key);
    bool failed = false;
    bool oversizedAudioLogged = false;  // once a view: a camera that sends them sends them often
    // The task follows one session: a frame never continues on the next one.
    const std::uint32_t epoch = m_session.Epoch();
    // A read cut short because the view was stopped (StopLive, the countdown,
    // Stop) fails with a time-out: that is the stop, not a broken stream, and
    // the tiles get the stop's picture, not the disconnect picture.
    auto stopped = [this] { return !m_session.Requested(kTaskLive); };
    // The video buffer is free between frames.
    auto skip = [&](std::uint32_t length) {
        return Discard(m_session, kChannelLive, length, kTaskLive, video, m_stall);
    };

    while (m_session.IsAlive() && m_session.IsConnected() && m_session.Requested(kTaskLive) &&
           m_liveInstances.load() == 1 && m_session.Epoch() == epoch) {
        m_session.MarkRunning(kTaskLive);
        std::uint8_t raw[kMediaHeaderSize];
        // A view stopped part-way through a frame reads the rest of it first
        // (it is on its way): a view started later on this session then
        // begins with a header, not with the middle of a frame.
        int rc = m_session.ReadChannel(kChannelLive, reinterpret_cast<char*>(raw), kMediaHeaderSize, kTaskLive,
                                       ReadEnd::FinishStarted);
        if (rc < 0) {
            if (stopped())
                break;
            blog(LOG_ERROR, "Tsk_Rev_VideoData_Dec read head err! ret:%d hdl:%d id:%s size:%d", rc, m_session.Session(),
                 m_session.LogDid().constData(), kMediaHeaderSize);
            failed = true;
            break;
        }
        if (m_session.Epoch() != epoch) {
            blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_VideoData_Dec: the session ended inside a frame", k);
            failed = true;
            break;
        }
        const MediaFrameHeader head = ParseMediaFrameHeader(raw);
        const LiveFrameUse use = ClassifyLiveFrame(head);
        if (use == LiveFrameUse::Invalid) {
            blog(LOG_ERROR, "%s Tsk_Rev_VideoData_Dec read data is invalid!!head.len=%d startcode:%d", k,
                 int(head.length), int(head.startCode));
            m_session.EndFailedSession(epoch);
            failed = true;
            break;
        }
        if (!m_session.Requested(kTaskLive)) {
            skip(head.length);  // the rest of the frame
            break;
        }
        if (use == LiveFrameUse::Empty)
            continue;
        if (use == LiveFrameUse::Hidden) {
            // Not shown; its payload is still read so that the next header lines up.
            if (skip(head.length) < 0) {
                failed = !stopped();
                break;
            }
            continue;
        }
        const int sensor = LiveFrameSensor(head);

        if (use == LiveFrameUse::Audio) {
            if (head.length > std::uint32_t(kMaxAudioPayload)) {
                if (!oversizedAudioLogged)
                    blog(LOG_WARNING, "[PPCS: '%s'] audio frame of %u bytes dropped", k, head.length);
                oversizedAudioLogged = true;
                rc = skip(head.length);
            } else {
                rc = m_session.ReadChannel(kChannelLive, audio.data() + kItemHeader, int(head.length), kTaskLive,
                                           ReadEnd::Finish);
            }
            if (rc < 0) {
                failed = !stopped();
                break;
            }
            // Heard, and recorded with the video, only while the user
            // listens; otherwise read and dropped.
            if (m_bAudioOn.load() && head.length <= std::uint32_t(kMaxAudioPayload)) {
                auto* payload = reinterpret_cast<std::uint8_t*>(audio.data() + kItemHeader);
                const AudioPlayer::Result played = player.Play(head.type, raw, payload, int(head.length));
                if (played == AudioPlayer::Result::Playing && !(SensorState(-1) & kSensorAudio))
                    SetStateBits(kSensorAudio);
                if (played == AudioPlayer::Result::NoDevice) {
                    // Nothing can play it: listening ends (the camera stops
                    // sending it) and the tile says why. Asking again tries
                    // the devices again.
                    m_noSpeaker.fetch_add(1);
                    m_commands.SendCmd(kCmdAudioOff, QString(), 0);
                    EndAudio(player);
                    continue;
                }
                m_sink.DeliverAudio(LiveAudioFrame{head.type,
                                                   reinterpret_cast<std::int32_t*>(audio.data() + kItemHeader - 4),
                                                   int(head.length), player.PlayRate()});
            }
            continue;
        }
        if (!m_bAudioOn.load() && player.HasStream())
            EndAudio(player);

        const int codec = CodecIdForFrameType(head.type);
        if (!m_sink.IsBound(sensor)) {
            if (codec == 0) {
                blog(LOG_ERROR, "%s Unknow decoder type.", k);
                if (skip(head.length) < 0) {
                    failed = !stopped();
                    break;
                }
                continue;
            }
            const LiveTileRequest request{sensor, codec, m_cropPercent[size_t(sensor)].load(),
                                          did + "_" + QString::number(sensor), deviceName};
            if (!m_sink.BindSensor(request)) {
                failed = true;
                break;
            }
        }

        if (use != LiveFrameUse::Video) {
            // Its length is sound: the frame is stepped over and the view
            // goes on with the next one (ending the task here would leave the
            // rest of the frame unread and the tile without pictures).
            blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_VideoData_Dec: Unkonw frame type :%d", k, int(head.type));
            if (skip(head.length) < 0) {
                failed = !stopped();
                break;
            }
            continue;
        }
        rc = m_session.ReadChannel(kChannelLive, video.data() + kItemHeader, int(head.length), kTaskLive,
                                   ReadEnd::Finish);
        if (rc < 0) {
            if (stopped())
                break;
            blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_VideoData_Dec read frame data Faild. ret=%d", k, rc);
            failed = true;
            break;
        }
        if (!m_session.Requested(kTaskLive))
            break;

        LiveVideoFrame frame;
        frame.sensor = sensor;
        frame.codec = codec;
        frame.keyFrame = IsKeyFrameType(head.type);
        frame.counter = head.counter;
        frame.cameraSeconds = head.timestamp;
        frame.cropPercent = m_cropPercent[size_t(sensor)].load();
        frame.word = reinterpret_cast<std::int32_t*>(video.data() + kItemHeader - 4);
        frame.length = int(head.length);
        frame.listening = m_bAudioOn.load();
        bool recorded = false;
        frame.recorded = &recorded;
        if (m_sink.DeliverVideo(frame)) {
            if (recorded)
                m_sensorState[size_t(sensor)].fetch_or(kSensorRecording);
            else
                m_sensorState[size_t(sensor)].fetch_and(~kSensorRecording);
            m_stall.Frame(StreamStallWatch::Clock::now());
        }
        m_sensorState[size_t(sensor)].fetch_or(kSensorFrames);
    }

    if (failed)
        m_sink.StreamBroke();
    EndAudio(player);
    EndTask();
    blog(LOG_INFO, "[PPCS: '%s'] Tsk_Rev_VideoData_Dec was quit id:%s", k, m_session.LogDid().constData());
    m_liveInstances.fetch_sub(1);
}

void LiveChannel::EndAudio(AudioPlayer& player)
{
    // Every end of listening says how much was not played, 0 included.
    const bool listened = player.HasStream();
    const long long silence = player.SilencePlayed();
    const int runDrys = player.RunDrys();
    const int underflows = player.DeviceUnderflows();
    const long long stall = player.LongestDeviceStall().count();
    if (const long long unplayed = player.TearDown(); listened || unplayed > 0) {
        const QByteArray key = m_session.LogKey();
        blog(LOG_INFO,
             "[PPCS: '%s'] listening ended; %lld samples of sound were not played (late, or still queued); "
             "the sound was late %d times, %lld samples of silence in all; the device ran dry %d times, "
             "for %lld ms at the longest",
             key.constData(), unplayed, runDrys, silence, underflows, stall);
    }
    ClearStateBits(kSensorAudio);
}

void LiveChannel::EndTask()
{
    m_stall.Reset();
    m_session.ClearRunning(kTaskLive);
    for (auto& state : m_sensorState)
        state.fetch_and(~(kSensorRecording | kSensorFrames));
    m_sink.ViewEnded();
    if (SensorState(-1) & kSensorAudio)
        m_commands.SendCmd(kCmdAudioOff, QString(), 0);
}
