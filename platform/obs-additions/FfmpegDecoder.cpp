// Low-delay FFmpeg decoding of camera packets into libobs frames: the caller's
// packet is copied into a padded buffer, the picture is mapped to a libobs
// video format (converted only when libobs has no matching one) and cropped
// around its centre for the digital zoom.
#include "platform/obs-additions/obs-additions.h"
#include "platform/obs-additions/FfmpegCommon.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

struct ffmpeg_decoder_priv {
    AVPacket* packet = nullptr;    // padded copy of the caller's packet
    AVFrame* scratch = nullptr;    // receives pictures from the codec
    AVFrame* current = nullptr;    // last good picture, as decoded
    AVFrame* converted = nullptr;  // current in I420 when libobs cannot take its format
    AVFrame* shown = nullptr;      // what the caller's frame points at (cropped view)
    AVFrame* next = nullptr;       // the next shown, swapped in only when complete
    SwsContext* sws = nullptr;
    int failedInARow = 0;  // failures since the last picture (log once per run)
    bool waitKey = false;  // flushed: no picture before the next key frame
};

namespace {

// Slice threads per decoder. Camera encoders send one or a few slices per
// picture, and a grid runs dozens of decoders at once: a second thread helps
// only while there are idle cores to run it. The first decoders (up to half
// the cores) get two; the rest decode on their caller's thread alone.
constexpr int kDecoderThreads = 2;
std::atomic<int> g_openDecoders{0};

int DecoderThreads()
{
    if (obsadd::BenchUnshared())
        return kDecoderThreads;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return g_openDecoders.load(std::memory_order_relaxed) < cores / 2 ? kDecoderThreads : 1;
}

// The largest packet accepted; av_new_packet takes an int with the padding.
constexpr int64_t kMaxPacketBytes = INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE;

struct FormatMap {
    AVPixelFormat av;
    video_format obs;
};
constexpr FormatMap kFormats[] = {
    {AV_PIX_FMT_YUV420P, VIDEO_FORMAT_I420},  {AV_PIX_FMT_YUVJ420P, VIDEO_FORMAT_I420},
    {AV_PIX_FMT_NV12, VIDEO_FORMAT_NV12},     {AV_PIX_FMT_YUV422P, VIDEO_FORMAT_I422},
    {AV_PIX_FMT_YUVJ422P, VIDEO_FORMAT_I422}, {AV_PIX_FMT_YUV444P, VIDEO_FORMAT_I444},
    {AV_PIX_FMT_YUVJ444P, VIDEO_FORMAT_I444}, {AV_PIX_FMT_YUYV422, VIDEO_FORMAT_YUY2},
    {AV_PIX_FMT_UYVY422, VIDEO_FORMAT_UYVY},  {AV_PIX_FMT_YVYU422, VIDEO_FORMAT_YVYU},
    {AV_PIX_FMT_RGBA, VIDEO_FORMAT_RGBA},     {AV_PIX_FMT_BGRA, VIDEO_FORMAT_BGRA},
    {AV_PIX_FMT_BGR0, VIDEO_FORMAT_BGRX},     {AV_PIX_FMT_GRAY8, VIDEO_FORMAT_Y800},
};

video_format ObsFormatOf(int avFormat)
{
    for (const auto& f : kFormats)
        if (f.av == avFormat)
            return f.obs;
    return VIDEO_FORMAT_NONE;
}

bool IsJpegRange(int avFormat)
{
    return avFormat == AV_PIX_FMT_YUVJ420P || avFormat == AV_PIX_FMT_YUVJ422P || avFormat == AV_PIX_FMT_YUVJ444P ||
           avFormat == AV_PIX_FMT_YUVJ440P || avFormat == AV_PIX_FMT_YUVJ411P;
}

video_colorspace ColorspaceOf(const AVFrame* f, bool jpeg)
{
    switch (f->colorspace) {
    case AVCOL_SPC_BT709: return VIDEO_CS_709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return VIDEO_CS_601;
    default:
        // Unspecified: JPEG pictures are BT.601 by definition; video follows
        // the usual rule of BT.709 from 720 lines up.
        return (jpeg || f->height < 720) ? VIDEO_CS_601 : VIDEO_CS_709;
    }
}

void FreePriv(ffmpeg_decoder_priv* p)
{
    if (!p)
        return;
    av_packet_free(&p->packet);
    av_frame_free(&p->scratch);
    av_frame_free(&p->current);
    av_frame_free(&p->converted);
    av_frame_free(&p->shown);
    av_frame_free(&p->next);
    sws_freeContext(p->sws);
    delete p;
}

// Converts current into I420 (for formats libobs has no name for).
bool ConvertToI420(ffmpeg_decoder_priv* p)
{
    const AVFrame* src = p->current;
    AVFrame* dst = p->converted;
    // A buffer still shown (referenced by the shown view) is left to it: the
    // picture goes into a new one rather than a copy of the old.
    if (dst->width != src->width || dst->height != src->height || !dst->buf[0] || !av_frame_is_writable(dst)) {
        av_frame_unref(dst);
        dst->format = AV_PIX_FMT_YUV420P;
        dst->width = src->width;
        dst->height = src->height;
        if (av_frame_get_buffer(dst, 0) < 0)
            return false;
    }
    p->sws = sws_getCachedContext(p->sws, src->width, src->height, AVPixelFormat(src->format), dst->width, dst->height,
                                  AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!p->sws)
        return false;
    sws_scale(p->sws, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
    dst->color_range = AVCOL_RANGE_MPEG;
    dst->colorspace = src->colorspace;
    return true;
}

// Makes shown a centred crop of the picture (percent of width and height cut
// away, offsets and sizes even so that subsampled planes stay aligned).
bool CropInto(AVFrame* shown, const AVFrame* src, int percent)
{
    av_frame_unref(shown);
    if (av_frame_ref(shown, src) < 0)
        return false;
    if (percent <= 0)
        return true;
    if (percent > 99)
        percent = 99;
    const int w = src->width, h = src->height;
    int cw = std::max(2, (w * (100 - percent) / 100) & ~1);
    int ch = std::max(2, (h * (100 - percent) / 100) & ~1);
    cw = std::min(cw, w);
    ch = std::min(ch, h);
    const int left = ((w - cw) / 2) & ~1;
    const int top = ((h - ch) / 2) & ~1;
    shown->crop_left = size_t(left);
    shown->crop_top = size_t(top);
    shown->crop_right = size_t(w - cw - left);
    shown->crop_bottom = size_t(h - ch - top);
    return av_frame_apply_cropping(shown, AV_FRAME_CROP_UNALIGNED) >= 0;
}

void FillObsFrame(obs_source_frame* frame, const AVFrame* shown, video_format format, bool fullRange,
                  video_colorspace cs)
{
    for (int i = 0; i < MAX_AV_PLANES; ++i) {
        frame->data[i] = i < AV_NUM_DATA_POINTERS ? shown->data[i] : nullptr;
        frame->linesize[i] = i < AV_NUM_DATA_POINTERS ? uint32_t(std::max(0, shown->linesize[i])) : 0;
    }
    frame->width = uint32_t(shown->width);
    frame->height = uint32_t(shown->height);
    frame->format = format;
    frame->full_range = fullRange;
    frame->flip = false;
    frame->trc = VIDEO_TRC_DEFAULT;
    video_format_get_parameters_for_format(cs, fullRange ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL, format,
                                           frame->color_matrix, frame->color_range_min, frame->color_range_max);
}

// Cameras send H.264 and HEVC parameter sets in-band, in front of key
// frames, so the codec context has no extradata. Keeping the newest ones
// there (annex B, start codes included) lets the codec parameters copied from
// the context describe the stream on their own (the recorder's muxer writes
// its configuration from them). Scanning stops at the first picture slice.
void KeepParameterSets(AVCodecContext* ctx, const uint8_t* data, size_t size)
{
    const bool h264 = ctx->codec_id == AV_CODEC_ID_H264;
    if (!h264 && ctx->codec_id != AV_CODEC_ID_HEVC)
        return;
    std::vector<uint8_t> sets;
    auto nextStart = [&](size_t from) {
        for (size_t k = from; k + 3 <= size; ++k)
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1)
                return k;
        return size;
    };
    size_t i = nextStart(0);
    while (i < size) {
        const size_t payload = i + 3;
        if (payload >= size)
            break;
        const int type = h264 ? (data[payload] & 0x1F) : ((data[payload] >> 1) & 0x3F);
        const bool parameterSet = h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
        const bool slice = h264 ? (type >= 1 && type <= 5) : (type <= 31);
        if (slice)
            break;
        size_t end = nextStart(payload);
        const size_t next = end;
        while (end > payload && data[end - 1] == 0)  // trailing zeros, or the 4-byte start code's first
            --end;
        if (parameterSet) {
            static const uint8_t kStartCode[] = {0, 0, 0, 1};
            sets.insert(sets.end(), kStartCode, kStartCode + 4);
            sets.insert(sets.end(), data + payload, data + end);
        }
        i = next;
    }
    if (sets.empty() || sets.size() > (1u << 20))
        return;
    if (ctx->extradata && size_t(ctx->extradata_size) == sets.size() &&
        memcmp(ctx->extradata, sets.data(), sets.size()) == 0)
        return;
    auto* copy = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy)
        return;
    memcpy(copy, sets.data(), sets.size());
    av_freep(&ctx->extradata);
    ctx->extradata = copy;
    ctx->extradata_size = int(sets.size());
}

int Fail(ffmpeg_decoder* d, int64_t size, int result, int avError)
{
    ffmpeg_decoder_priv* p = d->priv;
    if (p->failedInARow++ == 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = "";
        if (avError < 0)
            av_strerror(avError, reason, sizeof reason);
        blog(LOG_WARNING, "[ffmpeg] %s packet of %lld bytes gave no picture: %s%s%s", d->codec->name,
             static_cast<long long>(size), ffmpeg_result_text(result), avError < 0 ? ": " : "", reason);
    }
    return result;
}

}  // namespace

extern "C" {

int ffmpeg_init_decoder(ffmpeg_decoder* d, int codec_id)
{
    if (!d)
        return FFMPEG_ERR_ARGUMENT;
    const int crop = d->crop_percent;
    ffmpeg_destroy_decoder(d);
    d->crop_percent = crop;
    obsadd::ForwardFfmpegLog();

    const AVCodec* codec = avcodec_find_decoder(AVCodecID(codec_id));
    if (!codec) {
        blog(LOG_WARNING, "[ffmpeg] no decoder for codec id %d", codec_id);
        return FFMPEG_ERR_NO_CODEC;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    auto* p = new ffmpeg_decoder_priv;
    p->packet = av_packet_alloc();
    p->scratch = av_frame_alloc();
    p->current = av_frame_alloc();
    p->converted = av_frame_alloc();
    p->shown = av_frame_alloc();
    p->next = av_frame_alloc();
    if (!ctx || !p->packet || !p->scratch || !p->current || !p->converted || !p->shown || !p->next) {
        avcodec_free_context(&ctx);
        FreePriv(p);
        return FFMPEG_ERR_OPEN;
    }
    // A picture per packet, at once: no frame threads (they hold pictures
    // back), slice threads where the stream has slices.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = DecoderThreads();
    const int rc = avcodec_open2(ctx, codec, nullptr);
    if (rc < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = "";
        av_strerror(rc, reason, sizeof reason);
        blog(LOG_WARNING, "[ffmpeg] cannot open the %s decoder: %s", codec->name, reason);
        avcodec_free_context(&ctx);
        FreePriv(p);
        return FFMPEG_ERR_OPEN;
    }
    d->codec = codec;
    d->context = ctx;
    d->priv = p;
    g_openDecoders.fetch_add(1, std::memory_order_relaxed);
    return FFMPEG_OK;
}

void ffmpeg_destroy_decoder(ffmpeg_decoder* d)
{
    if (!d)
        return;
    if (d->context)
        g_openDecoders.fetch_sub(1, std::memory_order_relaxed);
    avcodec_free_context(&d->context);
    FreePriv(d->priv);
    d->priv = nullptr;
    d->codec = nullptr;
}

void ffmpeg_flush_decoder(ffmpeg_decoder* d)
{
    if (!d || !d->context || !d->priv)
        return;
    avcodec_flush_buffers(d->context);
    d->priv->waitKey = true;
}

const AVFrame* ffmpeg_decoder_picture(const ffmpeg_decoder* d)
{
    if (!d || !d->priv || !d->priv->shown || !d->priv->shown->buf[0])
        return nullptr;
    return d->priv->shown;
}

int ffmpeg_decode_frame(obs_source_frame* frame, const uint8_t* packet, int64_t size, ffmpeg_decoder* d)
{
    if (!frame || !d || !d->codec || !d->context || !d->priv)
        return FFMPEG_ERR_ARGUMENT;
    ffmpeg_decoder_priv* p = d->priv;
    if (!packet || size <= 0 || size > kMaxPacketBytes)
        return Fail(d, size, FFMPEG_ERR_ARGUMENT, 0);

    // The caller's buffer ends where the packet ends; FFmpeg's bit readers
    // may read past it, so the bytes go into a buffer with zeroed padding.
    av_packet_unref(p->packet);
    if (av_new_packet(p->packet, int(size)) < 0)
        return Fail(d, size, FFMPEG_ERR_OPEN, AVERROR(ENOMEM));
    memcpy(p->packet->data, packet, size_t(size));

    int rc = avcodec_send_packet(d->context, p->packet);
    if (rc < 0 && rc != AVERROR(EAGAIN))
        return Fail(d, size, FFMPEG_ERR_DECODE, rc);

    // Take every picture the packet released; the newest one is shown.
    bool got = false;
    bool corrupt = false;
    for (;;) {
        av_frame_unref(p->scratch);
        rc = avcodec_receive_frame(d->context, p->scratch);
        if (rc < 0)
            break;
        const bool bad = (p->scratch->flags & AV_FRAME_FLAG_CORRUPT) || p->scratch->decode_error_flags;
        if (p->waitKey && (bad || !p->scratch->key_frame))
            continue;  // built on references the decoder no longer has
        if (bad) {
            corrupt = true;
            continue;
        }
        p->waitKey = false;
        av_frame_unref(p->current);
        av_frame_move_ref(p->current, p->scratch);
        got = true;
    }
    av_frame_unref(p->scratch);
    if (!got && p->waitKey)
        return FFMPEG_ERR_NO_PICTURE;  // expected until the key frame: not logged
    if (!got)
        return Fail(d, size, corrupt ? FFMPEG_ERR_CORRUPT : FFMPEG_ERR_NO_PICTURE, rc == AVERROR(EAGAIN) ? 0 : rc);
    KeepParameterSets(d->context, p->packet->data, size_t(size));

    const AVFrame* picture = p->current;
    const bool jpeg = IsJpegRange(picture->format) || d->codec->id == AV_CODEC_ID_MJPEG;
    bool fullRange = IsJpegRange(picture->format) || picture->color_range == AVCOL_RANGE_JPEG;
    const video_colorspace cs = ColorspaceOf(picture, jpeg);
    video_format format = ObsFormatOf(picture->format);
    if (format == VIDEO_FORMAT_NONE) {
        if (!ConvertToI420(p))
            return Fail(d, size, FFMPEG_ERR_CONVERT, 0);
        picture = p->converted;
        format = VIDEO_FORMAT_I420;
        fullRange = false;
    }
    // shown keeps its own reference, so the caller's planes stay valid until
    // the new view is complete.
    if (!CropInto(p->next, picture, d->crop_percent)) {
        av_frame_unref(p->next);
        return Fail(d, size, FFMPEG_ERR_CONVERT, 0);
    }
    av_frame_unref(p->shown);
    av_frame_move_ref(p->shown, p->next);

    if (p->failedInARow > 0) {
        blog(LOG_INFO, "[ffmpeg] %s decoding recovered after %d packets without a picture", d->codec->name,
             p->failedInARow);
        p->failedInARow = 0;
    }
    FillObsFrame(frame, p->shown, format, fullRange, cs);
    return FFMPEG_OK;
}

}  // extern "C"
