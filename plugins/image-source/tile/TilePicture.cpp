#include "plugins/image-source/tile/TilePicture.h"

#include "platform/obs-additions/obs-additions.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <utility>

namespace tile {

namespace {

// The layouts converted to planar 4:2:0 before they are drawn.
AVPixelFormat ConvertedFrom(video_format format)
{
    switch (format) {
    case VIDEO_FORMAT_NV12: return AV_PIX_FMT_NV12;
    case VIDEO_FORMAT_Y800: return AV_PIX_FMT_GRAY8;
    case VIDEO_FORMAT_YUY2: return AV_PIX_FMT_YUYV422;
    case VIDEO_FORMAT_UYVY: return AV_PIX_FMT_UYVY422;
    case VIDEO_FORMAT_YVYU: return AV_PIX_FMT_YVYU422;
    default: return AV_PIX_FMT_NONE;
    }
}

// The picture in planar 4:2:0, in a buffer of its own. Only the layout
// changes (grey gets neutral chroma): luma and chroma keep their values, so
// the frame's colour parameters stay right.
AVFrame* ToPlanar(const obs_source_frame& frame, AVPixelFormat from)
{
    AVFrame* planar = av_frame_alloc();
    if (!planar)
        return nullptr;
    planar->format = AV_PIX_FMT_YUV420P;
    planar->width = int(frame.width);
    planar->height = int(frame.height);
    SwsContext* sws = sws_getContext(int(frame.width), int(frame.height), from, int(frame.width), int(frame.height),
                                     AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws || av_frame_get_buffer(planar, 0) < 0) {
        sws_freeContext(sws);
        av_frame_free(&planar);
        return nullptr;
    }
    const uint8_t* const src[] = {frame.data[0], frame.data[1], nullptr, nullptr};
    const int srcStride[] = {int(frame.linesize[0]), int(frame.linesize[1]), 0, 0};
    sws_scale(sws, src, srcStride, 0, int(frame.height), planar->data, planar->linesize);
    sws_freeContext(sws);
    return planar;
}

}  // namespace

bool DrawnAsIs(video_format format)
{
    switch (format) {
    case VIDEO_FORMAT_I420:
    case VIDEO_FORMAT_I422:
    case VIDEO_FORMAT_I444:
    case VIDEO_FORMAT_RGBA:
    case VIDEO_FORMAT_BGRA:
    case VIDEO_FORMAT_BGRX: return true;
    default: return false;
    }
}

TilePicture::TilePicture(TilePicture&& other) noexcept
    : m_hold(std::exchange(other.m_hold, nullptr)), m_frame(std::exchange(other.m_frame, obs_source_frame{})),
      m_shared(std::exchange(other.m_shared, false))
{}

TilePicture& TilePicture::operator=(TilePicture&& other) noexcept
{
    if (this != &other) {
        av_frame_free(&m_hold);
        m_hold = std::exchange(other.m_hold, nullptr);
        m_frame = std::exchange(other.m_frame, obs_source_frame{});
        m_shared = std::exchange(other.m_shared, false);
    }
    return *this;
}

TilePicture::~TilePicture()
{
    av_frame_free(&m_hold);
}

AVBufferRef* TilePicture::FirstBuffer() const
{
    return ffmpeg_picture_pixels_ref(m_hold);
}

TilePicture TilePicture::Of(const obs_source_frame& frame, const AVFrame* owner, bool shared)
{
    TilePicture picture;
    if (!owner || !frame.data[0] || frame.width == 0 || frame.height == 0)
        return picture;
    if (const AVPixelFormat from = ConvertedFrom(frame.format); from != AV_PIX_FMT_NONE) {
        picture.m_hold = ToPlanar(frame, from);
        if (!picture.m_hold)
            return picture;
        picture.m_frame = frame;
        picture.m_frame.format = VIDEO_FORMAT_I420;
        for (int i = 0; i < MAX_AV_PLANES; ++i) {
            picture.m_frame.data[i] = i < 3 ? picture.m_hold->data[i] : nullptr;
            picture.m_frame.linesize[i] = i < 3 ? uint32_t(picture.m_hold->linesize[i]) : 0;
        }
        return picture;
    }
    // Only counted buffers can be shared; anything else would be copied and
    // the frame's plane pointers would not point into the copy.
    if (!DrawnAsIs(frame.format) || !owner->buf[0])
        return picture;
    // The reference keeps the buffers; the frame's plane pointers (which may
    // start inside them, for a cropped view) stay as they are.
    picture.m_hold = av_frame_alloc();
    if (!picture.m_hold || av_frame_ref(picture.m_hold, owner) < 0) {
        av_frame_free(&picture.m_hold);
        return picture;
    }
    picture.m_frame = frame;
    picture.m_shared = shared;
    return picture;
}

}  // namespace tile
