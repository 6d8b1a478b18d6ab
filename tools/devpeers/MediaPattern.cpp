/*
 * Computes a moving test picture purely from frame index, size, position and sensor, and encodes
 * it with libavcodec. Encode draws every block through ColorAt, and Probes picks check points
 * whose colours agree with it, so a sender and a checker need no shared data. The encoder is set
 * up once in the constructor; a failure there leaves a message in Error() and IsOpen() false,
 * after which Encode returns empty packets.
 */
#include "tools/devpeers/MediaPattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QList>

#include <numeric>

namespace devpeers {

namespace pattern {

namespace {
const QColor kBorder(0, 200, 200);
const QColor kQuadrants[4] = {QColor(200, 30, 30), QColor(30, 180, 30), QColor(30, 30, 200), QColor(235, 235, 235)};
const QColor kMarker(0, 0, 0);
constexpr int kMarkerStep = 12;  // pixels per frame

// Rounded down to even, so the border ends on a 2x2 block boundary, because Encode takes one
// colour per block. A width of 1080 gives 135, cut to 134.
int BorderX(int width)
{
    return (width / 8) & ~1;
}
int BorderY(int height)
{
    return (height / 8) & ~1;
}
// Number of x offsets the marker runs through before it wraps. At 640x480 the border is 80 and the
// side 60, which leaves 640 - 160 - 60 = 420. The side must be computed as in MarkerRect, and the
// floor of 1 keeps the modulo there from dividing by zero on tiny pictures.
int MarkerRange(int width, int height)
{
    const int side = std::max(8, (height / 8) & ~1);
    return std::max(1, width - 2 * BorderX(width) - side);
}
const QColor& Quadrant(int q, int sensor)
{
    // The double modulo keeps the index in 0..3 for a negative sum too. Sensor 1 moves top left
    // from red to green.
    return kQuadrants[((q + sensor) % 4 + 4) % 4];
}
}  // namespace

QRect MarkerRect(int frameIndex, int width, int height)
{
    const int side = std::max(8, (height / 8) & ~1);
    const int left = BorderX(width);
    const int range = MarkerRange(width, height);
    // Probes asks for frame -1 when checking frame 0, so the remainder is made positive: with a
    // range of 420, -12 becomes 408, the last position before the wrap.
    const int x = left + ((frameIndex * kMarkerStep) % range + range) % range;
    const int y = ((height - side) / 2) & ~1;
    return QRect(x & ~1, y, side, side);
}

// The smallest n for which n * 12 is a multiple of the range: 420 / gcd(420, 12) = 35 frames at
// 640x480.
int MarkerPeriod(int width, int height)
{
    const int range = MarkerRange(width, height);
    return range / std::gcd(range, kMarkerStep);
}

QColor ColorAt(int frameIndex, int width, int height, int x, int y, int sensor)
{
    // The marker is tested first because it lies on top of the quadrants.
    if (MarkerRect(frameIndex, width, height).contains(x, y))
        return kMarker;
    const int bx = BorderX(width), by = BorderY(height);
    if (x < bx || y < by || x >= width - bx || y >= height - by)
        return kBorder;
    // Bit 0 of q is the right half and bit 1 the lower half, the order of kQuadrants and of the
    // names in Probes.
    const int q = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
    return Quadrant(q, sensor);
}

QList<Probe> Probes(int frameIndex, int width, int height, int sensor)
{
    QList<Probe> probes;
    const QRect marker = MarkerRect(frameIndex, width, height);
    probes.append({marker.center(), kMarker, "marker"});
    probes.append({QPoint(BorderX(width) / 2, height / 2), kBorder, "left border"});
    probes.append({QPoint(width / 2, BorderY(height) / 2), kBorder, "top border"});
    const int bx = BorderX(width), by = BorderY(height);
    // Quadrant probes halfway between border and the centre lines, upper
    // and lower quarter rows (the marker runs along the centre line).
    const int xs[2] = {(bx + width / 2) / 2, (width / 2 + width - bx) / 2};
    const int ys[2] = {(by + height / 2) / 2, (height / 2 + height - by) / 2};
    const char* names[4] = {"top left quadrant", "top right quadrant", "bottom left quadrant", "bottom right quadrant"};
    for (int q = 0; q < 4; ++q) {
        const QPoint p(xs[q & 1], ys[q >> 1]);
        // In a low picture the marker can reach a quadrant's probe: at height 32 it covers rows 12
        // to 19 and the upper probe is on row 10. Such a probe is left out, as lossy coding blurs
        // colours near an edge.
        if (!marker.adjusted(-4, -4, 4, 4).contains(p))
            probes.append({p, Quadrant(q, sensor), names[q]});
    }
    // Tell frame n from frame n-1 by the marker's move: a spot covered now
    // but not before, and one covered before but not now (away from edges).
    const QRect previous = MarkerRect(frameIndex - 1, width, height);
    // QRect::right() is the last column inside, so right() + 1 is the edge itself.
    auto awayFromEdges = [&](int x) {
        for (int edge : {marker.left(), marker.right() + 1, previous.left(), previous.right() + 1})
            if (std::abs(x - edge) < 4)
                return false;
        return true;
    };
    bool haveNew = false, haveOld = false;
    const int y = marker.center().y();
    // At 640x480, frame 1 covers columns 92 to 151 and frame 0 covered 80 to 139. The first spots
    // at least 4 pixels from all edges are 84 (uncovered) and 144 (newly covered). If the marker
    // did not move, neither probe is added.
    for (int x = std::min(marker.left(), previous.left()); x <= std::max(marker.right(), previous.right()); x += 2) {
        const bool inNow = marker.contains(x, y), inBefore = previous.contains(x, y);
        if (inNow == inBefore || !awayFromEdges(x))
            continue;
        if (inNow && !haveNew) {
            probes.append({QPoint(x, y), kMarker, "marker's new part"});
            haveNew = true;
        } else if (inBefore && !haveOld) {
            probes.append({QPoint(x, y), ColorAt(frameIndex, width, height, x, y, sensor), "where the marker was"});
            haveOld = true;
        }
    }
    return probes;
}

}  // namespace pattern

struct PatternEncoder::Impl {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;  // what the encoder gets
    AVFrame* drawn = nullptr;  // 8-bit 4:2:0 picture, converted into frame for other formats
    SwsContext* sws = nullptr;
    AVPacket* packet = nullptr;
    bool fullRange = false;

    // The packet is freed last because draining still needs it. After a failed open ctx is null
    // and the drain is skipped.
    ~Impl()
    {
        sws_freeContext(sws);
        av_frame_free(&drawn);
        // Drain before closing: x265 frees its frame encoders' buffers only
        // after a flush.
        if (ctx && packet && avcodec_send_frame(ctx, nullptr) == 0)
            while (avcodec_receive_packet(ctx, packet) == 0)
                av_packet_unref(packet);
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

PatternEncoder::PatternEncoder(int codecId, int width, int height, int fps, int keyInterval, int pixelFormat)
    : m_impl(std::make_unique<Impl>()), m_width(width), m_height(height)
{
    // The two video encoders are fetched by name because the options set below are theirs; a
    // lookup by ID could return another encoder for the same codec.
    const AVCodec* codec = nullptr;
    if (codecId == AV_CODEC_ID_H264)
        codec = avcodec_find_encoder_by_name("libx264");
    else if (codecId == AV_CODEC_ID_HEVC)
        codec = avcodec_find_encoder_by_name("libx265");
    else
        codec = avcodec_find_encoder(AVCodecID(codecId));
    if (!codec) {
        m_error = QString("no encoder for codec %1").arg(codecId);
        return;
    }
    Impl& d = *m_impl;
    d.ctx = avcodec_alloc_context3(codec);
    d.ctx->width = width;
    d.ctx->height = height;
    d.ctx->time_base = AVRational{1, fps};
    d.ctx->framerate = AVRational{fps, 1};
    d.ctx->gop_size = keyInterval;
    // No B-frames, one thread and the zerolatency tune keep the encoder from holding frames back,
    // so the packet Encode collects belongs to the frame it has just sent.
    d.ctx->max_b_frames = 0;
    d.ctx->thread_count = 1;
    AVDictionary* opts = nullptr;
    if (codecId == AV_CODEC_ID_MJPEG) {
        d.fullRange = true;
        d.ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
        d.ctx->color_range = AVCOL_RANGE_JPEG;
        d.ctx->colorspace = AVCOL_SPC_BT470BG;
        // Constant quantiser 3 instead of a bit rate, so the picture quality does not depend on
        // rate control.
        d.ctx->flags |= AV_CODEC_FLAG_QSCALE;
        d.ctx->global_quality = FF_QP2LAMBDA * 3;
    } else {
        d.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        d.ctx->color_range = AVCOL_RANGE_MPEG;
        d.ctx->colorspace = AVCOL_SPC_BT709;
        d.ctx->color_primaries = AVCOL_PRI_BT709;
        d.ctx->color_trc = AVCOL_TRC_BT709;
        av_dict_set(&opts, "preset", "ultrafast", 0);
        av_dict_set(&opts, "tune", "zerolatency", 0);
        av_dict_set(&opts, "crf", "18", 0);
        // Key frames are IDR pictures with their parameter sets in front, so a
        // stream can start (or loop back) at any of them.
        av_dict_set(&opts, "forced-idr", "1", 0);
        if (codecId == AV_CODEC_ID_HEVC)
            av_dict_set(&opts, "x265-params", "log-level=error:repeat-headers=1:open-gop=0", 0);
    }
    // Remembered before the override below: ToYuv's values are laid out for this format, and a
    // differing encoder format needs the conversion step.
    const AVPixelFormat drawnFormat = d.ctx->pix_fmt;
    if (pixelFormat >= 0)
        d.ctx->pix_fmt = AVPixelFormat(pixelFormat);
    const int rc = avcodec_open2(d.ctx, codec, &opts);
    // avcodec_open2 leaves the options it did not recognise in the dictionary, so it is freed
    // whether opening worked or not.
    av_dict_free(&opts);
    if (rc < 0) {
        m_error = QString("cannot open encoder %1 (%2)").arg(codec->name).arg(rc);
        avcodec_free_context(&d.ctx);
        return;
    }
    d.frame = av_frame_alloc();
    d.frame->format = d.ctx->pix_fmt;
    d.frame->width = width;
    d.frame->height = height;
    d.frame->color_range = d.ctx->color_range;
    d.frame->colorspace = d.ctx->colorspace;
    av_frame_get_buffer(d.frame, 0);
    d.packet = av_packet_alloc();
    if (d.ctx->pix_fmt != drawnFormat) {
        // Drawn in 4:2:0 as always, then resampled (same range, same matrix).
        d.drawn = av_frame_alloc();
        d.drawn->format = drawnFormat;
        d.drawn->width = width;
        d.drawn->height = height;
        av_frame_get_buffer(d.drawn, 0);
        // The size stays the same, and point sampling copies chroma samples instead of blending
        // neighbours, which keeps region edges sharp.
        d.sws = sws_getContext(width, height, drawnFormat, width, height, d.ctx->pix_fmt, SWS_POINT, nullptr, nullptr,
                               nullptr);
        if (!d.sws)
            m_error = QString("no conversion to %1").arg(av_get_pix_fmt_name(d.ctx->pix_fmt));
    }
}

PatternEncoder::~PatternEncoder() = default;

// A missing converter counts as closed too, so Encode never reaches sws_scale without one.
bool PatternEncoder::IsOpen() const
{
    return m_impl->ctx && m_impl->frame && m_impl->packet && (!m_impl->drawn || m_impl->sws);
}

namespace {

// RGB to Y'CbCr: BT.709 studio range for video, BT.601 full range for JPEG.
void ToYuv(const QColor& c, bool fullRange, uint8_t& y, uint8_t& u, uint8_t& v)
{
    // The matrix must match the colour space set on the encoder, or a decoder shows shifted
    // colours. The border colour (0, 200, 200) in studio range gives Y 151, U 148, V 40; black
    // gives Y 16 there and 0 in full range.
    const double r = c.red() / 255.0, g = c.green() / 255.0, b = c.blue() / 255.0;
    double ky, cb, cr;
    if (fullRange) {
        ky = 0.299 * r + 0.587 * g + 0.114 * b;
        cb = (b - ky) / 1.772;
        cr = (r - ky) / 1.402;
        y = uint8_t(std::clamp(std::lround(ky * 255), 0L, 255L));
        u = uint8_t(std::clamp(std::lround(128 + cb * 255), 0L, 255L));
        v = uint8_t(std::clamp(std::lround(128 + cr * 255), 0L, 255L));
    } else {
        ky = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        cb = (b - ky) / 1.8556;
        cr = (r - ky) / 1.5748;
        y = uint8_t(std::clamp(std::lround(16 + ky * 219), 0L, 255L));
        u = uint8_t(std::clamp(std::lround(128 + cb * 224), 0L, 255L));
        v = uint8_t(std::clamp(std::lround(128 + cr * 224), 0L, 255L));
    }
}

}  // namespace

// Encode uses and then advances m_next, so later Encode calls go on from frameIndex + 1.
PatternEncoder::Packet PatternEncoder::EncodeFrame(int frameIndex, bool forceKey)
{
    m_next = frameIndex;
    return Encode(forceKey);
}

PatternEncoder::Packet PatternEncoder::Encode(bool forceKey)
{
    Packet out;
    if (!IsOpen())
        return out;
    Impl& d = *m_impl;
    const int n = m_next++;
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    av_frame_make_writable(d.frame);
    AVFrame* target = d.drawn ? d.drawn : d.frame;
    for (int y = 0; y < m_height; y += 2) {
        for (int x = 0; x < m_width; x += 2) {
            // Every region starts on even coordinates: one colour per 2x2 block.
            uint8_t Y, U, V;
            ToYuv(pattern::ColorAt(n, m_width, m_height, x, y, m_sensor), d.fullRange, Y, U, V);
            for (int dy = 0; dy < 2 && y + dy < m_height; ++dy)
                for (int dx = 0; dx < 2 && x + dx < m_width; ++dx) {
                    int value = Y;
                    if (m_texture > 0) {
                        // A still scene's texture: the same in every frame.
                        uint32_t h = uint32_t(x + dx) * 73856093u ^ uint32_t(y + dy) * 19349663u;
                        h ^= h >> 13;
                        h *= 0x5bd1e995u;
                        h ^= h >> 15;
                        // An amplitude of 5 takes h % 11, which is 0..10, and shifts it to -5..5.
                        // The hash depends on the position alone, so the texture does not move.
                        value = std::clamp(value + int(h % uint32_t(2 * m_texture + 1)) - m_texture, 0, 255);
                    }
                    target->data[0][(y + dy) * target->linesize[0] + x + dx] = uint8_t(value);
                }
            target->data[1][(y / 2) * target->linesize[1] + x / 2] = U;
            target->data[2][(y / 2) * target->linesize[2] + x / 2] = V;
        }
    }
    if (d.drawn)
        sws_scale(d.sws, d.drawn->data, d.drawn->linesize, 0, m_height, d.frame->data, d.frame->linesize);
    d.frame->pts = n;
    d.frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // On failure the packet keeps frameIndex -1 and no data, though the index has been used up.
    if (avcodec_send_frame(d.ctx, d.frame) < 0)
        return out;
    while (avcodec_receive_packet(d.ctx, d.packet) == 0) {
        out.data.append(reinterpret_cast<const char*>(d.packet->data), d.packet->size);
        out.key = out.key || (d.packet->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(d.packet);
    }
    out.frameIndex = n;
    return out;
}

}  // namespace devpeers
