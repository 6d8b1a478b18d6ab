#include "playback/cache/CachePlayer.h"

#include "app/GlobalConfig.h"
#include "device/audio/AudioCodec.h"
#include "device/protocol/MediaFrame.h"
#include "playback/cache/RecordCacheFile.h"
#include "playback/cache/RecordPlaySourceHost.h"

#include <obs.hpp>
#include <util/base.h>
#include <util/platform.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint32_t U32At(const char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class SteadyPlayerClock final : public PlayerClock {
public:
    TimePoint Now() override { return Clock::now(); }
    void SleepUntil(TimePoint until, const std::function<bool()>& keepSleeping) override
    {
        while (keepSleeping()) {
            const auto now = Clock::now();
            if (now >= until)
                return;
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, 10ms));
        }
    }
};

}  // namespace

int FrameTypeToCodecId(int type)
{
    switch (type) {
    case 0:
    case 1: return 27;
    case 16:
    case 17: return 173;
    case 3: return 7;
    default: blog(LOG_ERROR, "Unknow decoder type:AV_CODEC_ID_NONE"); return 0;
    }
}

CachePlayer::CachePlayer(RecordCacheFile* file, int sensorIndex, QObject* device)
    : QThread(device), m_file(file), m_sensorIndex(sensorIndex), m_device(device)
{}

CachePlayer::~CachePlayer()
{
    // Only a stopped player is destroyed; make sure of it all the same.
    m_run.store(false);
    wait();
}

void CachePlayer::StartPlay(obs_source_t* source, int intervalMs, int type)
{
    if (isRunning())
        return;
    m_type.store(type);
    if (type == kVideo) {
        if (!m_source.load())
            m_source.store(source);
        if (!m_source.load())
            return;
    }
    m_interval.store(std::max(1, intervalMs));
    m_releaseAtEnd.store(false);
    m_ended.store(false);
    m_run.store(true);
    start();
}

void CachePlayer::StopPlay(const QString& frameKey)
{
    if (QThread::currentThread() == this) {
        // A player cannot wait for itself: the loop ends and then gives the source back.
        m_releaseKey = frameKey;
        m_releaseAtEnd.store(true);
        m_run.store(false);
        return;
    }
    const auto begin = Clock::now();
    bool logged = false;
    while (isRunning()) {
        if (RecordCacheFile* f = m_file.data())
            f->SetSeekWait(false);
        m_run.store(false);
        wait(5);
        if (!logged && Clock::now() - begin > 2500ms) {
            blog(LOG_WARNING, "CachePlayer of sensor %d takes long to stop", m_sensorIndex);
            logged = true;
        }
    }
    ReleaseSource(frameKey);
}

void CachePlayer::ReleaseSource(const QString& frameKey)
{
    obs_source_t* source = m_source.exchange(nullptr);
    if (!source)
        return;
    if (RecordPlaySourceHost* host = RecordPlaySourceHost::Current())
        host->releaseRecordPlaySource(source, frameKey);
}

void CachePlayer::SetSeekSecond(int second)
{
    m_seekSecond.store(second);
    m_seekRequests.fetch_add(1);
    if (RecordCacheFile* f = m_file.data())
        f->SetSeekWait(false);
}

QString CachePlayer::EndedPath() const
{
    std::lock_guard g(m_mu);
    return m_endedPath;
}

void CachePlayer::RequestSnapshot(SnapshotDoneCallback done)
{
    std::lock_guard g(m_mu);
    m_flags |= PPCS_PACKET_SAVE_PNG;
    m_snapshotDone = std::move(done);
}

void CachePlayer::Nap(PlayerClock& clock, Clock::duration d)
{
    clock.SleepUntil(clock.Now() + d, [this] { return m_run.load(); });
}

void CachePlayer::PushStill(const char* frameKey)
{
    obs_source_t* source = m_source.load();
    if (!source)
        return;
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    obs_data_set_string(settings, "currentFrame", obs_data_get_string(settings, frameKey));
    if (obs_source_user_func(source, nullptr, 0, nullptr, this) == OBS_USER_FUNC_CHANGED)
        if (RecordPlaySourceHost* host = RecordPlaySourceHost::Current())
            host->placeRecordPlaySource(source);
}

QString CachePlayer::SnapshotPath(const QString& filePath) const
{
    QString folder = QString::fromStdString(cfg::ReplaySnapshot());
    const qsizetype slash = filePath.lastIndexOf('/');
    const QString record = filePath.mid(slash, 19);
    QString path = folder + record + "_s" + QString::number(m_sensorIndex) + "_" +
                   QDateTime::currentDateTime().toString("mm.ss.zzz");
    // Two requests in the same millisecond (or an hour apart) do not overwrite each other.
    QString candidate = path + ".png";
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = path + "-" + QString::number(n) + ".png";
    return candidate;
}

void CachePlayer::run()
{
    SteadyPlayerClock steady;
    PlayerClock& clock = m_clock ? *m_clock : steady;
    const bool video = m_type.load() == kVideo;
    std::vector<char> buffer(static_cast<std::size_t>(kFrameBufferSize), 0);
    std::vector<std::uint8_t> pcm(static_cast<std::size_t>(kAudioCodecOutputBytes), 0);
    {
        std::lock_guard g(m_mu);
        m_flags |= PPCS_PACKET_DECODE;
    }
    obs_source_t* const source = video ? m_source.load() : nullptr;
    OBSDataAutoRelease settings = source ? obs_source_get_settings(source) : nullptr;
    std::int64_t lastShown = -1;  // header value at byte 12 of the frame shown last
    int lastSecond = 0;
    int lastDecoder = 0, lastAudioType = -1;
    auto endReportAt = clock.Now() + kEndReportPeriod;
    AudioCodec* codec = nullptr;
    bool audioOpen = false;
    QString rememberedPath;
    PlayerClock::TimePoint due{};  // when the next frame is to be shown
    bool haveDue = false;
    m_soundSecond.store(-1);
    // Sound: samples written since the output opened, and where the frame
    // written next begins within its second (frames of a second follow
    // each other without a gap).
    std::int64_t written = 0;
    int rate = 0;
    std::int64_t soundSecond = -1, intoSecond = 0;
    // Pictures: the second shown last and how many frames of it were shown.
    std::int64_t shownSecond = -1, framesInSecond = 0;
    int retriedFor = -1;  // the second a seek was last tried again for

    while (m_run.load()) {
        RecordCacheFile* file = m_file.data();
        if (!file)
            break;
        if (m_pause.load()) {
            m_holding.store(true);
            Nap(clock, kPausedStep);
            haveDue = false;
            continue;
        }
        m_holding.store(false);
        const unsigned asked = m_seekRequests.load();
        const int target = m_seekSecond.load();
        if (target >= 0) {
            if (video)
                PushStill("loaddingFrame");
            int first = -1;
            const std::int64_t r = file->SeekSecond(target, &first, true);
            if (r == RecordCacheFile::kSeekBadData) {
                file->Remove();
                m_ended.store(true);
                emit sigPlayEnd(file->IsComplete());
                break;
            }
            // Asked again while this seek waited (another second, or the
            // same second of another file): seek that one.
            if (m_seekRequests.load() != asked)
                continue;
            // The download paused before the second came. Playing on from
            // where the file is read would show the recording from its
            // start; the loading picture stays until the second is there,
            // the file is whole, or another second or a stop is asked for.
            if (r == RecordCacheFile::kSeekNotFound && m_run.load() && file->IsOpen() && !file->IsComplete() &&
                !file->HasSecond(target)) {
                m_seekRetries.fetch_add(1);
                if (retriedFor != target)
                    blog(LOG_INFO, "Record play waits on for second %d: its download paused before it came", target);
                retriedFor = target;
                std::this_thread::sleep_for(RecordCacheFile::kSeekWaitStep);
                continue;
            }
            retriedFor = -1;
            int expected = target;
            m_seekSecond.compare_exchange_strong(expected, -1);
            lastShown = -1;
            haveDue = false;
            m_soundSecond.store(-1);
            shownSecond = soundSecond = -1;
            if (audioOpen)
                m_sound->Start(rate, written);
        }

        MediaFrameHeader head = ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(buffer.data()));
        int err = 0;
        bool soundWritten = false;
        int rc;
        const QString path = file->Path();
        const std::int32_t readFrom = file->ReadPosition();
        if (video && IsVideoFrameType(head.type))
            rc = file->ReadFrame(buffer.data(), kFrameBufferSize, &err, path != rememberedPath);
        else
            rc = file->ReadFrame(buffer.data(), kFrameBufferSize, &err, false);
        rememberedPath = path;
        head = ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(buffer.data()));

        if (rc == RecordCacheFile::kReadOk) {
            if (IsVideoFrameType(head.type)) {
                const int id = FrameTypeToCodecId(head.type);
                if (id != lastDecoder && settings) {
                    obs_data_set_int(settings, "decode_id", id);
                    lastDecoder = id;
                }
            } else if (!video && IsAudioFrameType(head.type) && file->ReadPosition() != readFrom) {
                // A frame taken just now (a read that brought nothing leaves
                // the last one in the buffer): every one is played, however
                // many share a second.
                if (head.type != lastAudioType) {
                    lastAudioType = head.type;
                    freeAudioCodec(codec);
                    codec = createAudioCodec(head.type, true);
                    if (!codec)
                        break;
                    if (m_audioOut) {
                        if (audioOpen)
                            m_audioOut->Close();
                        rate = audioCodecSampleRate(codec);
                        m_audioOut->SetSoundClock(m_sound.get());
                        audioOpen = m_audioOut->Open(rate);
                        written = 0;
                        soundSecond = -1;
                        if (audioOpen)
                            m_sound->Start(rate, 0);
                    }
                }
                if (codec && audioOpen) {
                    const int bytes = runAudioCodec(codec, reinterpret_cast<std::uint8_t*>(buffer.data()),
                                                    reinterpret_cast<const std::uint8_t*>(buffer.data() + 32),
                                                    int(head.length), pcm.data());
                    if (bytes > 0) {
                        if (std::int64_t(head.timestamp) != soundSecond) {
                            soundSecond = head.timestamp;
                            intoSecond = 0;
                        }
                        m_sound->Mark(written, soundSecond * 1000 + intoSecond * 1000 / rate);
                        m_audioOut->Write(reinterpret_cast<const std::int16_t*>(pcm.data()), bytes / 2);
                        written += bytes / 2;
                        intoSecond += bytes / 2;
                        soundWritten = true;
                    }
                }
                m_soundSecond.store(int(std::min<std::uint32_t>(head.timestamp, INT32_MAX)));
                m_soundFrames.fetch_add(1);
            }
            m_ended.store(false);
        } else if (rc == RecordCacheFile::kReadEnd) {
            {
                std::lock_guard g(m_mu);
                m_endedPath = path;
            }
            m_ended.store(true);
            if (clock.Now() >= endReportAt) {
                endReportAt = clock.Now() + kEndReportPeriod;
                emit sigPlayEnd(file->IsComplete());
            }
        } else if (rc == RecordCacheFile::kReadNoFile) {
            break;
        } else if (rc == RecordCacheFile::kReadBadData) {
            blog(LOG_ERROR, "Record cache bad data (errno %d), removed: %s", err, path.toUtf8().constData());
            file->Remove();
            m_ended.store(true);
            emit sigPlayEnd(file->IsComplete());
            break;
        } else {
            if (!file->IsComplete())
                Nap(clock, kWaitForDataStep);
            continue;
        }

        // Delivery.
        if (!video || !IsVideoFrameType(head.type) || head.startCode != kMediaStartCode) {
            // The blocking write has kept the pace; without one, wait a little.
            if (!soundWritten)
                Nap(clock, kAudioPassPause);
            continue;
        }
        const std::int64_t counter = std::int64_t(U32At(buffer.data() + 12));
        auto* word = reinterpret_cast<std::int32_t*>(buffer.data() + 28);
        bool shown = false;
        {
            std::unique_lock g(m_mu);
            *word = m_flags;
        }
        if (*word & PPCS_PACKET_SAVE_PNG) {
            const QString png = SnapshotPath(path);
            QDir().mkpath(QFileInfo(png).absolutePath());
            const QByteArray pngUtf8 = png.toUtf8();
            if (obs_source_user_func(source, word, int(head.length), nullptr, const_cast<char*>(pngUtf8.constData())) ==
                OBS_USER_FUNC_CHANGED)
                if (RecordPlaySourceHost* host = RecordPlaySourceHost::Current())
                    host->placeRecordPlaySource(source);
            const int saved = *word & PPCS_PACKET_SAVE_PNG;
            std::lock_guard g(m_mu);
            // Reported once, saved or not: a folder that cannot be written
            // is not tried again with every frame.
            m_flags &= ~PPCS_PACKET_SAVE_PNG;
            if (m_snapshotDone) {
                m_snapshotDone(saved, png);
                m_snapshotDone = nullptr;
            }
            if (saved)
                blog(LOG_WARNING, "Record play snapshot not saved: %s", pngUtf8.constData());
            lastShown = counter;
            shown = true;
        } else if (counter != lastShown) {
            if (obs_source_user_func(source, word, int(head.length), m_mouseCallback, m_device) ==
                OBS_USER_FUNC_CHANGED)
                if (RecordPlaySourceHost* host = RecordPlaySourceHost::Current())
                    host->placeRecordPlaySource(source);
            lastShown = counter;
            shown = true;
        }
        if (lastSecond == 0 || lastSecond != int(head.timestamp)) {
            emit sigPlayProgressChanged(lastSecond, m_sensorIndex);
            lastSecond = int(head.timestamp);
        }
        const double fps = m_frameRate.load();
        const double periodUs = fps > 0 ? 1e6 / fps : m_interval.load() * 1000.0;
        const auto step = std::chrono::microseconds(std::max<long long>(1000, std::llround(periodUs * m_speed.load())));
        if (!shown) {
            // Nothing new: at the end of the file look again a frame later;
            // while a download runs, look often, so that a frame that comes
            // late is shown when it comes, and keep the clock.
            Nap(clock, rc == RecordCacheFile::kReadEnd ? Clock::duration(step) : Clock::duration(kNewFrameLook));
            continue;
        }
        m_framesShown.fetch_add(1);
        if (std::int64_t(head.timestamp) != shownSecond) {
            shownSecond = head.timestamp;
            framesInSecond = 0;
        }
        ++framesInSecond;
        // Each frame is due one step after the one before: a frame that came
        // late is shown at once and the ones after it catch up, so the play
        // stays at the frames' times; only a stall of more than a second
        // (a download that stopped) starts the clock again from here.
        const auto now = clock.Now();
        if (!haveDue || now > due + kCatchUpLimit)
            due = now;
        due += step;
        haveDue = true;
        // While sound plays at normal speed the next frame is due when the
        // speaker reaches its moment: at once when the sound is ahead, at
        // most two steps on when it trails (the pictures slow down until it
        // is back with them, rather than stand still).
        const std::int64_t heard = m_picturesBy && m_speed.load() == 1.0
                                       ? m_picturesBy->Now(std::chrono::steady_clock::now())
                                       : -1;
        if (heard >= 0) {
            const auto next = std::chrono::microseconds(std::llround(
                (double(shownSecond) * 1000.0 + double(framesInSecond) * periodUs / 1000.0 - double(heard)) * 1000.0));
            due = now + std::clamp<Clock::duration>(next, Clock::duration::zero(), 2 * step);
        }
        Nap(clock, due - now);
    }

    m_run.store(false);
    m_holding.store(false);
    m_ended.store(true);
    m_sound->Stop();
    if (audioOpen)
        m_audioOut->Close();
    freeAudioCodec(codec);
    if (video)
        PushStill("disconnectFrame");
    if (m_releaseAtEnd.exchange(false))
        ReleaseSource(m_releaseKey);
}
