// PNG still pictures into libobs frames, libobs frames out as RGBA for a
// writer, and FFmpeg's log lines into the libobs log.
#include "platform/obs-additions/obs-additions.h"
#include "platform/obs-additions/FfmpegCommon.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <util/platform.h>

#include <png.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Pictures larger than this are refused before any allocation (a still or a
// snapshot is at most a 4K frame; a hostile header could ask for gigabytes).
constexpr uint32_t kMaxPictureSide = 8192;
constexpr uint64_t kMaxPicturePixels = uint64_t(8192) * 4320;

void FfmpegLogToBlog(void* avcl, int level, const char* fmt, va_list args)
{
    if (level > AV_LOG_WARNING || level > av_log_get_level())
        return;
    char line[1024];
    int printPrefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    size_t len = strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        line[--len] = '\0';
    if (len == 0)
        return;
    // FFmpeg's errors describe the stream (corrupt packets), not the program.
    const int obsLevel = level <= AV_LOG_FATAL ? LOG_ERROR : level <= AV_LOG_ERROR ? LOG_WARNING : LOG_DEBUG;
    blog(obsLevel, "[ffmpeg] %s", line);
}

AVPixelFormat AvFormatOf(video_format f)
{
    switch (f) {
    case VIDEO_FORMAT_I420: return AV_PIX_FMT_YUV420P;
    case VIDEO_FORMAT_NV12: return AV_PIX_FMT_NV12;
    case VIDEO_FORMAT_I422: return AV_PIX_FMT_YUV422P;
    case VIDEO_FORMAT_I444: return AV_PIX_FMT_YUV444P;
    case VIDEO_FORMAT_YUY2: return AV_PIX_FMT_YUYV422;
    case VIDEO_FORMAT_UYVY: return AV_PIX_FMT_UYVY422;
    case VIDEO_FORMAT_YVYU: return AV_PIX_FMT_YVYU422;
    case VIDEO_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
    case VIDEO_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
    case VIDEO_FORMAT_BGRX: return AV_PIX_FMT_BGR0;
    case VIDEO_FORMAT_Y800: return AV_PIX_FMT_GRAY8;
    default: return AV_PIX_FMT_NONE;
    }
}

bool IsYuv(video_format f)
{
    return f != VIDEO_FORMAT_RGBA && f != VIDEO_FORMAT_BGRA && f != VIDEO_FORMAT_BGRX;
}

// The frame carries only its colour matrix: find which standard it is.
int SwsColorspaceOf(const obs_source_frame* frame)
{
    float matrix[16], lo[3], hi[3];
    const video_range_type range = frame->full_range ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL;
    if (video_format_get_parameters_for_format(VIDEO_CS_709, range, frame->format, matrix, lo, hi)) {
        bool same = true;
        for (int i = 0; i < 16 && same; ++i)
            same = std::fabs(matrix[i] - frame->color_matrix[i]) < 1e-4f;
        if (same)
            return SWS_CS_ITU709;
    }
    return SWS_CS_ITU601;
}

// ---- still pictures shared by every holder in the process ----------------------

// One decoded picture. Its holders' frames reference its pixels through
// buffers of their own that count them; the last one gone frees it.
struct SharedStill {
    std::string key;           // path and the file's stamp when it was read
    AVFrame* frame = nullptr;  // owns the pixels
    int holders = 0;           // -- g_stillLock
};

std::mutex g_stillLock;
std::map<std::string, SharedStill*> g_stills;  // -- g_stillLock; by key

// The file's path with its size and modification time: a file written
// again is read again (holders of the old picture keep theirs).
bool StillKey(const char* path, std::string* key)
{
    struct stat st = {};
    if (stat(path, &st) != 0)
        return false;
    *key = std::string(path) + '\n' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec);
    return true;
}

void ReleaseStillHolder(void* opaque, uint8_t*)
{
    auto* still = static_cast<SharedStill*>(opaque);
    {
        std::lock_guard g(g_stillLock);
        if (--still->holders > 0)
            return;
        const auto it = g_stills.find(still->key);
        if (it != g_stills.end() && it->second == still)
            g_stills.erase(it);
    }
    av_frame_free(&still->frame);
    delete still;
}

// A frame of the holder's own that shows the still's pixels (read-only).
AVFrame* NewHolder(SharedStill* still)
{
    AVFrame* holder = av_frame_alloc();
    if (!holder)
        return nullptr;
    const AVFrame* src = still->frame;
    holder->buf[0] = av_buffer_create(src->data[0], size_t(src->linesize[0]) * size_t(src->height), ReleaseStillHolder,
                                      still, AV_BUFFER_FLAG_READONLY);
    if (!holder->buf[0]) {
        av_frame_free(&holder);
        return nullptr;
    }
    ++still->holders;  // under g_stillLock (the caller's)
    // The still's own pixels, referenced beside the holder's buffer: what
    // ffmpeg_picture_pixels_ref hands out without counting as a holder.
    if (src->buf[0])
        holder->buf[1] = av_buffer_ref(src->buf[0]);
    holder->data[0] = src->data[0];
    holder->linesize[0] = src->linesize[0];
    holder->width = src->width;
    holder->height = src->height;
    holder->format = src->format;
    return holder;
}

}  // namespace

namespace obsadd {

bool BenchUnshared()
{
    static const bool on = getenv("ORVALIS_BENCH_UNSHARED") != nullptr;
    return on;
}

void ForwardFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(FfmpegLogToBlog); });
}

}  // namespace obsadd

extern "C" {

const char* ffmpeg_result_text(int result)
{
    switch (result) {
    case FFMPEG_OK: return "ok";
    case FFMPEG_ERR_ARGUMENT: return "no input";
    case FFMPEG_ERR_NO_CODEC: return "no decoder for the codec";
    case FFMPEG_ERR_OPEN: return "decoder could not be set up";
    case FFMPEG_ERR_DECODE: return "packet does not decode";
    case FFMPEG_ERR_NO_PICTURE: return "no picture yet";
    case FFMPEG_ERR_CORRUPT: return "picture is corrupt";
    case FFMPEG_ERR_CONVERT: return "pixel conversion failed";
    case FFMPEG_ERR_FILE: return "file cannot be read";
    case FFMPEG_ERR_FORMAT: return "not a usable picture";
    case FFMPEG_ERR_WRITE: return "writing failed";
    default: return "unknown";
    }
}

}  // extern "C"

namespace {

// Reads a PNG into a new RGBA picture; FFMPEG_OK or the reason it failed.
int DecodePng(const char* path, AVFrame** out)
{
    FILE* file = os_fopen(path, "rb");
    if (!file)
        return FFMPEG_ERR_FILE;

    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    int result = FFMPEG_ERR_FORMAT;
    AVFrame* picture = nullptr;
    if (png_image_begin_read_from_stdio(&image, file)) {
        image.format = PNG_FORMAT_RGBA;
        if (image.width == 0 || image.height == 0 || image.width > kMaxPictureSide || image.height > kMaxPictureSide ||
            uint64_t(image.width) * image.height > kMaxPicturePixels) {
            blog(LOG_WARNING, "[ffmpeg] PNG '%s' is %ux%u, too large", path, image.width, image.height);
        } else if ((picture = av_frame_alloc()) != nullptr) {
            picture->format = AV_PIX_FMT_RGBA;
            picture->width = int(image.width);
            picture->height = int(image.height);
            if (av_frame_get_buffer(picture, 0) >= 0 &&
                png_image_finish_read(&image, nullptr, picture->data[0], picture->linesize[0], nullptr))
                result = FFMPEG_OK;
        }
    }
    if (result != FFMPEG_OK && (image.warning_or_error & 2))
        blog(LOG_WARNING, "[ffmpeg] PNG '%s' cannot be read: %s", path, image.message);
    png_image_free(&image);
    fclose(file);
    if (result != FFMPEG_OK) {
        av_frame_free(&picture);
        return result;
    }
    *out = picture;
    return FFMPEG_OK;
}

// Points frame at the RGBA picture and hands the picture to *holder.
void ShowPicture(AVFrame* picture, obs_source_frame* frame, AVFrame** holder)
{
    av_frame_free(holder);
    *holder = picture;
    memset(frame->data, 0, sizeof frame->data);
    memset(frame->linesize, 0, sizeof frame->linesize);
    frame->data[0] = picture->data[0];
    frame->linesize[0] = uint32_t(picture->linesize[0]);
    frame->width = uint32_t(picture->width);
    frame->height = uint32_t(picture->height);
    frame->format = VIDEO_FORMAT_RGBA;
    frame->full_range = true;
    frame->flip = false;
    frame->trc = VIDEO_TRC_DEFAULT;
    video_format_get_parameters_for_format(VIDEO_CS_DEFAULT, VIDEO_RANGE_FULL, VIDEO_FORMAT_RGBA, frame->color_matrix,
                                           frame->color_range_min, frame->color_range_max);
}

}  // namespace

extern "C" {

int ffmpeg_read_png_to_obs_frame(const char* path, obs_source_frame* frame, AVFrame** holder)
{
    if (!path || !*path || !frame || !holder)
        return FFMPEG_ERR_ARGUMENT;
    AVFrame* picture = nullptr;
    const int result = DecodePng(path, &picture);
    if (result != FFMPEG_OK)
        return result;
    ShowPicture(picture, frame, holder);
    return FFMPEG_OK;
}

int ffmpeg_share_png_to_obs_frame(const char* path, obs_source_frame* frame, AVFrame** holder)
{
    if (!path || !*path || !frame || !holder)
        return FFMPEG_ERR_ARGUMENT;
    if (obsadd::BenchUnshared())
        return ffmpeg_read_png_to_obs_frame(path, frame, holder);
    std::string key;
    if (!StillKey(path, &key))
        return FFMPEG_ERR_FILE;
    AVFrame* picture = nullptr;
    {
        std::lock_guard g(g_stillLock);
        const auto it = g_stills.find(key);
        if (it != g_stills.end()) {
            picture = NewHolder(it->second);
            if (!picture)
                return FFMPEG_ERR_OPEN;
        }
    }
    if (!picture) {
        // Decoded outside the lock; a holder that raced here first wins and
        // this copy goes.
        AVFrame* decoded = nullptr;
        const int result = DecodePng(path, &decoded);
        if (result != FFMPEG_OK)
            return result;
        auto* still = new SharedStill;
        still->key = key;
        still->frame = decoded;
        std::lock_guard g(g_stillLock);
        auto [it, added] = g_stills.emplace(key, still);
        picture = NewHolder(it->second);
        if (!added || !picture) {
            if (added)
                g_stills.erase(it);
            av_frame_free(&still->frame);
            delete still;
            if (!picture)
                return FFMPEG_ERR_OPEN;
        }
    }
    // The old holder goes outside the lock (its release takes it).
    ShowPicture(picture, frame, holder);
    return FFMPEG_OK;
}

AVBufferRef* ffmpeg_picture_pixels_ref(const AVFrame* picture)
{
    if (!picture)
        return nullptr;
    // A holder of a shared still keeps the still's own buffer second.
    AVBufferRef* owner = picture->buf[1] && !picture->data[1] ? picture->buf[1] : picture->buf[0];
    return owner ? av_buffer_ref(owner) : nullptr;
}

int ffmpeg_shared_png_count(void)
{
    std::lock_guard g(g_stillLock);
    return int(g_stills.size());
}

int ffmpeg_shared_png_holders(const char* path)
{
    std::string key;
    if (!path || !StillKey(path, &key))
        return 0;
    std::lock_guard g(g_stillLock);
    const auto it = g_stills.find(key);
    return it == g_stills.end() ? 0 : it->second->holders;
}

int ffmpeg_convert_and_save_frame(const obs_source_frame* frame, const char* path, ffmpeg_rgba_writer writer,
                                  void* user)
{
    if (!frame || !path || !writer || !frame->data[0] || frame->width == 0 || frame->height == 0 ||
        frame->width > kMaxPictureSide || frame->height > kMaxPictureSide)
        return FFMPEG_ERR_ARGUMENT;
    const int w = int(frame->width), h = int(frame->height);
    if (frame->format == VIDEO_FORMAT_RGBA)
        return writer(frame->data[0], w, h, int(frame->linesize[0]), path, user) == 0 ? FFMPEG_OK : FFMPEG_ERR_WRITE;
    const AVPixelFormat src = AvFormatOf(frame->format);
    if (src == AV_PIX_FMT_NONE)
        return FFMPEG_ERR_CONVERT;

    SwsContext* sws = sws_getContext(w, h, src, w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                                     nullptr, nullptr);
    if (!sws)
        return FFMPEG_ERR_CONVERT;
    if (IsYuv(frame->format))
        sws_setColorspaceDetails(sws, sws_getCoefficients(SwsColorspaceOf(frame)), frame->full_range ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    uint8_t* dst[4] = {};
    int dstLines[4] = {};
    int result = FFMPEG_ERR_CONVERT;
    if (av_image_alloc(dst, dstLines, w, h, AV_PIX_FMT_RGBA, 32) >= 0) {
        const uint8_t* srcPlanes[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
        const int srcLines[4] = {int(frame->linesize[0]), int(frame->linesize[1]), int(frame->linesize[2]),
                                 int(frame->linesize[3])};
        if (sws_scale(sws, srcPlanes, srcLines, 0, h, dst, dstLines) == h)
            result = writer(dst[0], w, h, dstLines[0], path, user) == 0 ? FFMPEG_OK : FFMPEG_ERR_WRITE;
        av_freep(&dst[0]);
    }
    sws_freeContext(sws);
    return result;
}

}  // extern "C"
