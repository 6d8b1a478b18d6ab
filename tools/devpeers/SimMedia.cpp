/*
 * Builds the media that simulated cameras repeat: packed frame headers, encoded video loops, a
 * sine tone in several audio formats, and JPEG stills. Loops and stills live in one process-wide
 * cache with its own mutex, shared by every MediaLibrary. Video requests pass through a
 * per-library queue to a worker thread, which publishes the result and wakes the waiters; audio
 * and stills are made in the caller's thread on first request. The queue lock and the cache lock
 * are never held together.
 */
#include "tools/devpeers/SimMedia.h"

#include "device/audio/G711.h"
#include "device/audio/ImaAdpcm.h"
#include "tools/devpeers/MediaPattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <tuple>

namespace devpeers {

// --- header ---------------------------------------------------------------------

namespace {

void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v)
{
    Put16(p, std::uint16_t(v));
    Put16(p + 2, std::uint16_t(v >> 16));
}

std::uint16_t Get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t Get32(const std::uint8_t* p)
{
    return std::uint32_t(Get16(p)) | std::uint32_t(Get16(p + 2)) << 16;
}

}  // namespace

void PutMediaHeader(std::uint8_t* out, const MediaHeader& h)
{
    // Bytes not written below stay zero, for example 5 to 7 and 20 to 25.
    std::fill(out, out + kMediaHeaderSize, std::uint8_t(0));
    Put32(out, h.start);
    out[4] = std::uint8_t(std::int8_t(h.type));
    Put32(out + 8, h.timestamp);
    Put32(out + 12, h.sequence);
    Put32(out + 16, h.length);
    out[26] = std::uint8_t(std::int8_t(h.sensor));
    Put16(out + 28, std::uint16_t(h.adpcmPredicted));
    Put16(out + 30, std::uint16_t(h.adpcmStep));
}

MediaHeader ReadMediaHeader(const std::uint8_t* in)
{
    MediaHeader h;
    h.start = Get32(in);
    h.type = std::int8_t(in[4]);
    h.timestamp = Get32(in + 8);
    h.sequence = Get32(in + 12);
    h.length = Get32(in + 16);
    h.sensor = std::int8_t(in[26]);
    h.adpcmPredicted = std::int16_t(Get16(in + 28));
    h.adpcmStep = std::int16_t(Get16(in + 30));
    return h;
}

// --- video ----------------------------------------------------------------------

int VideoLoop::KeyType() const
{
    switch (key.codecId) {
    case kCodecHevc: return kFrameHevcKey;
    case kCodecMjpeg: return kFrameMjpeg;
    default: return kFrameH264Key;
    }
}

int VideoLoop::OtherType() const
{
    switch (key.codecId) {
    case kCodecHevc: return kFrameHevc;
    case kCodecMjpeg: return kFrameMjpeg;
    default: return kFrameH264;
    }
}

int VideoLoopLength(int width, int height, int fps, int keyInterval)
{
    keyInterval = std::max(1, keyInterval);
    const int wanted = std::max(1, fps) * 4;
    const int limit = std::min(wanted, pattern::MarkerPeriod(width, height));
    // Rounds down to whole key intervals: at 15 fps 60 frames are wanted, so an interval of 25
    // gives 50 if the marker period allows it. An interval above the limit would round to 0, and
    // the outer max then returns one full interval.
    return std::max(keyInterval, limit / keyInterval * keyInterval);
}

namespace {

struct Cache {
    std::mutex mu;
    std::condition_variable cv;
    std::map<VideoLoopKey, std::shared_ptr<const VideoLoop>> video;
    // Keys queued or being encoded by any library in the process; a key in here is not queued a
    // second time.
    std::set<VideoLoopKey> encoding;
    std::map<int, std::shared_ptr<const AudioLoop>> audio;
    std::map<std::tuple<int, int, int>, QByteArray> stills;
};

Cache& TheCache()
{
    static Cache cache;
    return cache;
}

// Null when stopped part-way.
template <typename StopFn> std::shared_ptr<VideoLoop> EncodeVideoLoop(const VideoLoopKey& key, StopFn stopped)
{
    auto loop = std::make_shared<VideoLoop>();
    loop->key = key;
    PatternEncoder encoder(key.codecId, key.width, key.height, key.fps, key.keyInterval);
    encoder.SetSensor(key.sensor);
    encoder.SetTexture(key.texture);
    if (!encoder.IsOpen()) {
        loop->error = encoder.Error().isEmpty() ? QStringLiteral("encoder not available") : encoder.Error();
        return loop;
    }
    const int length = VideoLoopLength(key.width, key.height, key.fps, key.keyInterval);
    for (int i = 0; i < length; ++i) {
        if (stopped())
            return nullptr;
        // With an interval of 15, frames 0, 15, 30 and so on are requested as key frames. The loop
        // length is a multiple of the interval, so the spacing holds where playback wraps.
        PatternEncoder::Packet packet = encoder.Encode(i % key.keyInterval == 0);
        if (packet.data.isEmpty()) {
            loop->error = QStringLiteral("the encoder gave no picture for frame %1").arg(i);
            loop->frames.clear();
            return loop;
        }
        // Each JPEG picture decodes by itself, so MJPEG frames count as key frames whatever the
        // packet says.
        loop->frames.push_back({packet.data, key.codecId == kCodecMjpeg || packet.key});
    }
    if (!loop->frames.front().key) {
        loop->error = QStringLiteral("the loop does not start with a key frame");
        loop->frames.clear();
    }
    return loop;
}

// --- audio ------------------------------------------------------------------------

std::vector<std::int16_t> Tone(int samples)
{
    // One period of the 1000 Hz tone is 8 samples, so a buffer whose length is a multiple of 8
    // repeats without a jump. The peak of 8000 is first reached at sample 2.
    std::vector<std::int16_t> pcm(std::size_t(std::max(0, samples)));
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = std::int16_t(std::lround(8000.0 * std::sin(2 * std::numbers::pi * kToneHz * double(i) / kAudioRate)));
    return pcm;
}

// 7-byte ADTS header of one AAC-LC mono 8 kHz frame.
QByteArray AdtsHeader(int payload)
{
    // The ADTS length counts the header too and takes 13 bits across bytes 3 to 5: a payload of
    // 200 gives 207, so byte 4 is 25 and the top bits of byte 5 hold 7.
    const int length = payload + 7;
    QByteArray h(7, '\0');
    h[0] = char(0xFF);
    h[1] = char(0xF1);                             // MPEG-4, layer 0, no CRC
    h[2] = char((1 << 6) | (11 << 2) | 0);         // profile LC (object type 2 - 1), 8000 Hz, channel config high bit 0
    h[3] = char((1 << 6) | ((length >> 11) & 3));  // channel config 1
    h[4] = char((length >> 3) & 0xFF);
    h[5] = char(((length & 7) << 5) | 0x1F);  // buffer fullness 0x7FF
    h[6] = char(0xFC);                        // ...and one raw data block
    return h;
}

std::shared_ptr<AudioLoop> EncodeAac(bool adts)
{
    auto loop = std::make_shared<AudioLoop>();
    loop->type = adts ? kFrameAacAdts : kFrameAacRaw;
    // 1024 samples at 8000 Hz last 128000 microseconds.
    loop->frameDuration = std::chrono::microseconds(1024 * 1000000LL / kAudioRate);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) {
        loop->error = QStringLiteral("no AAC encoder");
        return loop;
    }
    ctx->sample_rate = kAudioRate;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->bit_rate = 16000;
    ctx->profile = FF_PROFILE_AAC_LOW;
    av_channel_layout_default(&ctx->ch_layout, 1);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (avcodec_open2(ctx, codec, nullptr) < 0 || !frame || !packet) {
        loop->error = QStringLiteral("cannot open the AAC encoder");
    } else {
        frame->nb_samples = ctx->frame_size;
        frame->format = ctx->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        av_frame_get_buffer(frame, 0);
        const int frames = 10;
        const std::vector<std::int16_t> pcm = Tone(frames * ctx->frame_size);
        auto drain = [&] {
            // One sent frame may yield no packet or several, so packets are taken until the
            // encoder has none ready. The bytes are copied into a QByteArray before the packet is
            // released.
            while (avcodec_receive_packet(ctx, packet) == 0) {
                QByteArray data(reinterpret_cast<const char*>(packet->data), packet->size);
                loop->frames.push_back({adts ? AdtsHeader(packet->size) + data : data});
                av_packet_unref(packet);
            }
        };
        for (int f = 0; f < frames; ++f) {
            // The encoder may still hold a reference to the last buffer; this gives the frame its
            // own copy before it is overwritten.
            av_frame_make_writable(frame);
            auto* out = reinterpret_cast<float*>(frame->data[0]);
            for (int i = 0; i < ctx->frame_size; ++i)
                out[i] = float(pcm[std::size_t(f * ctx->frame_size + i)]) / 32768.0f;
            frame->pts = std::int64_t(f) * ctx->frame_size;
            if (avcodec_send_frame(ctx, frame) == 0)
                drain();
        }
        // A null frame tells the encoder that input has ended, and the second drain collects the
        // packets it held back.
        avcodec_send_frame(ctx, nullptr);
        drain();
        if (loop->frames.empty())
            loop->error = QStringLiteral("the AAC encoder gave nothing");
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return loop;
}

// 25 frames of 320 samples match AudioLoop's default frame duration of 40 ms; AAC has its own
// frame length and goes to EncodeAac.
std::shared_ptr<AudioLoop> MakeAudioLoop(int type)
{
    auto loop = std::make_shared<AudioLoop>();
    loop->type = type;
    constexpr int kFrames = 25;         // one second
    constexpr int kFrameSamples = 320;  // 40 ms
    const std::vector<std::int16_t> pcm = Tone(kFrames * kFrameSamples);
    if (type == kFrameAlaw) {
        for (int f = 0; f < kFrames; ++f) {
            QByteArray data(kFrameSamples, '\0');
            for (int i = 0; i < kFrameSamples; ++i)
                data[i] = char(AlawEncode(pcm[std::size_t(f * kFrameSamples + i)]));
            loop->frames.push_back({data});
        }
    } else if (type == kFrameAdpcm) {
        std::int16_t predicted = 0;
        int step = 0;
        for (int f = 0; f < kFrames; ++f) {
            AudioFrame frame;
            // Saved before AdpcmEncode runs, because the call moves predicted and step on to the
            // end of this frame. With the starting state, a receiver can decode from any frame.
            frame.adpcmPredicted = predicted;
            frame.adpcmStep = std::int16_t(step);
            frame.data = AdpcmEncode(pcm.data() + f * kFrameSamples, kFrameSamples, predicted, step);
            loop->frames.push_back(frame);
        }
    } else if (type == kFrameAacRaw || type == kFrameAacAdts) {
        return EncodeAac(type == kFrameAacAdts);
    } else {
        loop->error = QStringLiteral("no audio of type %1").arg(type);
    }
    return loop;
}

}  // namespace

std::uint8_t AlawEncode(std::int16_t sample)
{
    return g711::LinearToAlaw(sample);
}

QByteArray AdpcmEncode(const std::int16_t* samples, int count, std::int16_t& predicted, int& stepIndex)
{
    QByteArray out((std::max(count, 0) + 1) / 2, '\0');
    ImaAdpcmState state{predicted, std::int16_t(stepIndex)};
    ImaAdpcmEncode(state, samples, count, reinterpret_cast<std::uint8_t*>(out.data()));
    predicted = state.predicted;
    stepIndex = state.index;
    return out;
}

// --- the library ------------------------------------------------------------------

MediaLibrary::MediaLibrary() : m_thread(&MediaLibrary::Work, this)
{
    // The encoders' statistics at information level would flood the peers' output.
    if (av_log_get_level() > AV_LOG_WARNING)
        av_log_set_level(AV_LOG_WARNING);
}

MediaLibrary::~MediaLibrary()
{
    {
        // The flag is set under the lock, so the worker cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard g(m_mu);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
    // Loops this library was asked for but never started are free again.
    Cache& cache = TheCache();
    std::lock_guard g(cache.mu);
    // Without this the keys would stay marked as encoding, and Video() in another library would
    // answer null for good. m_mu is not needed, as the worker has been joined.
    for (const VideoLoopKey& key : m_queue)
        cache.encoding.erase(key);
    cache.cv.notify_all();
}

std::shared_ptr<const VideoLoop> MediaLibrary::Video(const VideoLoopKey& key)
{
    Cache& cache = TheCache();
    {
        std::lock_guard g(cache.mu);
        if (auto it = cache.video.find(key); it != cache.video.end())
            return it->second;
        // Inserting claims the key under the same lock as the lookup, so two callers cannot both
        // queue it, even from different libraries.
        if (!cache.encoding.insert(key).second)
            return nullptr;  // on its way
    }
    {
        std::lock_guard g(m_mu);
        m_queue.push_back(key);
    }
    m_cv.notify_all();
    return nullptr;
}

// Runs on m_thread, which is the last member declared, so the mutex and queue exist before it
// starts.
void MediaLibrary::Work()
{
    std::unique_lock lk(m_mu);
    while (true) {
        m_cv.wait(lk, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        const VideoLoopKey key = m_queue.front();
        m_queue.pop_front();
        // Released while encoding, so Video() can queue more keys and the destructor can set
        // m_stop; the stop check takes m_mu itself and would deadlock otherwise.
        lk.unlock();
        std::shared_ptr<VideoLoop> loop = EncodeVideoLoop(key, [this] {
            std::lock_guard g(m_mu);
            return m_stop;
        });
        if (loop && !loop->error.isEmpty())
            qWarning().noquote() << QStringLiteral("simulated camera media: video loop %1 %2x%3 sensor %4: %5")
                                        .arg(key.codecId)
                                        .arg(key.width)
                                        .arg(key.height)
                                        .arg(key.sensor)
                                        .arg(loop->error);
        Cache& cache = TheCache();
        {
            std::lock_guard g(cache.mu);
            // Removed and published under one lock, so no caller sees a finished key as unknown
            // and queues it again. A loop with an error is stored too, so a failed key is not
            // retried; a stopped one is null and can be requested anew.
            cache.encoding.erase(key);
            if (loop)
                cache.video[key] = std::move(loop);
        }
        cache.cv.notify_all();
        lk.lock();
    }
}

std::shared_ptr<const AudioLoop> MediaLibrary::Audio(int type)
{
    Cache& cache = TheCache();
    std::lock_guard g(cache.mu);
    // The loop is made with the cache locked: a second caller for the same type waits and then
    // shares it. Failed loops stay cached too.
    auto& slot = cache.audio[type];
    if (!slot)
        slot = MakeAudioLoop(type);
    return slot;
}

QByteArray MediaLibrary::Snapshot(int width, int height, int sensor)
{
    Cache& cache = TheCache();
    std::lock_guard g(cache.mu);
    const auto key = std::make_tuple(width, height, sensor);
    if (auto it = cache.stills.find(key); it != cache.stills.end())
        return it->second;
    PatternEncoder encoder(kCodecMjpeg, width, height);
    encoder.SetSensor(sensor);
    QByteArray jpeg = encoder.IsOpen() ? encoder.EncodeFrame(0).data : QByteArray();
    // An empty result is stored as well, so a still that failed is not tried again.
    cache.stills[key] = jpeg;
    return jpeg;
}

bool MediaLibrary::WaitReady(const std::vector<VideoLoopKey>& keys, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Cache& cache = TheCache();
    while (true) {
        bool ready = true;
        // Video() stands first in the condition, so every missing loop is requested in the first
        // pass, not one per round. A loop that failed is not null and counts as ready.
        for (const VideoLoopKey& key : keys)
            ready = Video(key) != nullptr && ready;  // asks again for a loop whose encoder went away
        if (ready)
            return true;
        // A loop may be published between the pass above and this lock, and its notification is
        // then missed. The 100 ms cap on each wait lets the next pass find it; only the deadline
        // itself ends in false.
        std::unique_lock lk(cache.mu);
        if (cache.cv.wait_until(
                lk, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

}  // namespace devpeers
