// The recorder's queue and its writer thread.
#include "device/recording/VideoRecordPPCS.h"

#include <obs.hpp>
#include <util/base.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QDeadlineTimer>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kMinPacketBuffer = 8192;  // what the log reports at least

}  // namespace

void VideoRecordPPCS::ParamsFree::operator()(AVCodecParameters* p) const
{
    avcodec_parameters_free(&p);
}

VideoRecordPPCS::VideoRecordPPCS(QByteArray logKey, WriteFailed failed)
    : m_logKey(std::move(logKey)), m_failed(std::move(failed))
{}

VideoRecordPPCS::~VideoRecordPPCS()
{
    Stop();
    std::lock_guard g(m_muxLock);
    FinishLocked();
}

std::int64_t VideoRecordPPCS::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString VideoRecordPPCS::Path() const
{
    std::lock_guard g(m_muxLock);
    return m_path;
}

bool VideoRecordPPCS::HasVideoStream() const
{
    std::lock_guard g(m_muxLock);
    return m_muxer.video_stream != nullptr;
}

bool VideoRecordPPCS::HasAudioStream() const
{
    std::lock_guard g(m_muxLock);
    return m_muxer.audio_stream != nullptr;
}

// ---- opening and finishing files (m_muxLock held) --------------------------------

int VideoRecordPPCS::OpenLocked(const QString& path, const AVCodecParameters* video, const AVCodecParameters* audio)
{
    m_muxer.frame_rate_num = kVideoClockRate;
    m_muxer.frame_rate_den = 1;
    m_path = path;
    const int r = ffmpeg_init_muxer(&m_muxer, path.toUtf8().constData(), video, audio);
    if (r < 0)
        ffmpeg_finish_muxer(&m_muxer);
    return r;
}

void VideoRecordPPCS::FinishLocked()
{
    if (!m_muxer.video_stream && !m_muxer.audio_stream)
        return;
    ffmpeg_finish_muxer(&m_muxer);
    blog(LOG_INFO, "'%s' was saved,max frame size :%d", m_path.toUtf8().constData(),
         int(std::max(m_largestPacket, kMinPacketBuffer)));
}

int VideoRecordPPCS::InitMuxer(obs_data_t* settings)
{
    std::lock_guard g(m_muxLock);
    if (m_muxer.video_stream)
        return 1;
    OBSDataAutoRelease videoSet = obs_data_get_obj(settings, "video_priv_set");
    const char* path = obs_data_get_string(settings, "fileSavePath");
    if (!videoSet || !path || !*path)
        return -1;
    OBSDataAutoRelease audioSet = obs_data_get_obj(settings, "audio_priv_set");
    Params video(ffmpeg_load_codec_parameters_from_obs_data(videoSet));
    Params audio(audioSet ? ffmpeg_load_codec_parameters_from_obs_data(audioSet) : nullptr);
    return OpenLocked(QString::fromUtf8(path), video.get(), audio.get());
}

// ---- the queue ---------------------------------------------------------------------

bool VideoRecordPPCS::Enqueue(Item&& item)
{
    std::lock_guard g(m_queueLock);
    if (!m_running.load())
        return false;
    const bool video = item.kind == FFMPEG_MUX_VIDEO;
    if (video && m_dropVideoUntilKey) {
        std::uint32_t flags = 0;
        std::memcpy(&flags, item.bytes.data(), sizeof flags);
        if (!(flags & PPCS_PACKET_KEY_FRAME)) {
            m_dropped.fetch_add(1);
            return false;
        }
        m_dropVideoUntilKey = false;
    }
    if (m_queuedBytes + item.bytes.size() > kMaxQueuedBytes) {
        // The file cannot keep up (a slow disk): rather a gap than memory
        // without bound. Video resumes with a key frame it can decode from.
        m_dropped.fetch_add(1);
        m_dropVideoUntilKey = m_dropVideoUntilKey || video;
        if (!m_overflowLogged)
            blog(LOG_WARNING, "[PPCS: '%s'] a recorder cannot keep up: packets dropped", m_logKey.constData());
        m_overflowLogged = true;
        return false;
    }
    m_overflowLogged = false;
    m_queuedBytes += item.bytes.size();
    m_queue.push_back(std::move(item));
    m_wake.notify_one();
    return true;
}

bool VideoRecordPPCS::Push(int kind, const std::int32_t* word, int length, std::uint32_t counter,
                           std::uint32_t cameraSeconds)
{
    if (!word || length <= 0 || !m_running.load())
        return false;
    Item item;
    item.kind = kind;
    item.arrivedMs = NowMs();
    item.counter = counter;
    item.cameraSeconds = cameraSeconds;
    item.bytes.resize(sizeof(std::int32_t) + std::size_t(length));
    std::memcpy(item.bytes.data(), word, item.bytes.size());
    return Enqueue(std::move(item));
}

void VideoRecordPPCS::PushCut(const QString& path, obs_data_t* settings, bool withAudio)
{
    Item item;
    item.kind = kCut;
    item.arrivedMs = NowMs();
    item.path = path;
    OBSDataAutoRelease videoSet = obs_data_get_obj(settings, "video_priv_set");
    OBSDataAutoRelease audioSet = withAudio ? obs_data_get_obj(settings, "audio_priv_set") : nullptr;
    item.video.reset(ffmpeg_load_codec_parameters_from_obs_data(videoSet));
    if (audioSet)
        item.audio.reset(ffmpeg_load_codec_parameters_from_obs_data(audioSet));
    Enqueue(std::move(item));
}

void VideoRecordPPCS::Begin()
{
    if (isRunning()) {
        if (m_running.load())
            return;
        wait();  // a stop on another thread is finishing the file
    }
    {
        std::lock_guard g(m_queueLock);
        m_queue.clear();
        m_queuedBytes = 0;
        m_dropVideoUntilKey = false;
        m_running.store(true);
    }
    m_writeError.store(0);
    m_clock = FrameClock();
    m_held.clear();
    m_lastPicture.reset();
    start(QThread::InheritPriority);
}

void VideoRecordPPCS::Stop()
{
    {
        std::lock_guard g(m_queueLock);
        m_running.store(false);
    }
    m_wake.notify_all();
    if (!isRunning())
        return;
    int waited = 0;
    while (!wait(QDeadlineTimer(kSlowStop))) {
        waited += int(kSlowStop.count());
        blog(LOG_WARNING, "[PPCS: '%s'] the recorder of '%s' still finishes its file after %d ms", m_logKey.constData(),
             Path().toUtf8().constData(), waited);
    }
}

// ---- the writer ----------------------------------------------------------------------

int VideoRecordPPCS::Write(Item& item)
{
    std::lock_guard g(m_muxLock);
    if (item.kind == kCut) {
        // The next segment begins with the key frame that follows.
        FinishLocked();
        const int r = OpenLocked(item.path, item.video.get(), item.audio.get());
        if (r < 0)
            blog(LOG_ERROR, "[PPCS: '%s'] the next recording file '%s' did not open: %d", m_logKey.constData(),
                 item.path.toUtf8().constData(), r);
        return 0;
    }
    const int length = int(item.bytes.size() - sizeof(std::int32_t));
    m_largestPacket = std::max(m_largestPacket, item.bytes.size());
    int r = 0;
    if (item.kind == FFMPEG_MUX_VIDEO && m_muxer.video_stream) {
        const std::int64_t stamp = m_clock.Next(item.counter);
        r = ffmpeg_write_frame2(&m_muxer, item.bytes.data(), length, stamp, FFMPEG_MUX_VIDEO);
        m_lastPicture = Picture{stamp, item.arrivedMs};
    } else if (item.kind == FFMPEG_MUX_AUDIO && m_muxer.audio_stream) {
        r = ffmpeg_write_frame2(&m_muxer, item.bytes.data(), length, SoundPlace(item.arrivedMs), FFMPEG_MUX_AUDIO);
    }
    if (r >= 0)
        return 0;
    char reason[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(r, reason, sizeof reason);
    blog(LOG_WARNING, "[PPCS: '%s'] the recording stops: '%s' cannot be written (%s); what it holds is kept",
         m_logKey.constData(), m_path.toUtf8().constData(), reason);
    return r;
}

std::int64_t VideoRecordPPCS::SoundPlace(std::int64_t arrivedMs) const
{
    // Sound and pictures come over the same channel in the order the camera
    // sent them: sound belongs about where the picture that came just before
    // it is, moved on by the time between the two (a listening paused and
    // resumed, sound lost). Less the slack, so that the usual play between
    // the two never moves it.
    if (!m_lastPicture)
        return -1;
    const std::int64_t since = std::max<std::int64_t>(0, arrivedMs - m_lastPicture->arrivedMs);
    return m_lastPicture->stamp + (since - kSoundSlack.count()) * kVideoClockRate / 1000;
}

void VideoRecordPPCS::Failed(int error)
{
    // Nothing more is queued or written; the file is finished as far as the
    // disk takes it (its earlier fragments play).
    {
        std::lock_guard g(m_queueLock);
        m_running.store(false);
        m_queue.clear();
        m_queuedBytes = 0;
    }
    m_writeError.store(error);
    if (m_failed)
        m_failed(error);
}

int VideoRecordPPCS::WriteHeld()
{
    while (!m_held.empty()) {
        Item item = std::move(m_held.front());
        m_held.pop_front();
        if (const int error = Write(item); error < 0) {
            m_held.clear();
            Failed(error);
            return error;
        }
    }
    return 0;
}

void VideoRecordPPCS::run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_queueLock);
            m_wake.wait(lock, [this] { return !m_queue.empty() || !m_running.load(); });
            // A stop writes what is queued: it is bounded, and it is the end
            // of the recording the user asked for.
            if (m_queue.empty())
                break;
            item = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= item.bytes.size();
        }
        // Until the camera's rate is known everything waits, in order (sound
        // too: it starts with the first picture).
        if (item.kind == FFMPEG_MUX_VIDEO)
            m_clock.Observe(item.counter, item.cameraSeconds, item.arrivedMs);
        m_held.push_back(std::move(item));
        // Pictures that stopped coming (sound alone) are not waited for.
        if (m_held.back().arrivedMs - m_held.front().arrivedMs > 2 * FrameClock::kArrivalSpanMs)
            m_clock.Settle();
        if (m_clock.Known() && WriteHeld() < 0)
            break;
    }
    m_clock.Settle();  // a recording shorter than the wait for the rate
    WriteHeld();
    m_held.clear();
    {
        std::lock_guard g(m_muxLock);
        if (m_muxer.video_stream || m_muxer.audio_stream)
            FinishLocked();
        else
            blog(LOG_WARNING, "No record files saved !");
    }
    std::lock_guard g(m_queueLock);
    m_queue.clear();
    m_queue.shrink_to_fit();
    m_queuedBytes = 0;
}
