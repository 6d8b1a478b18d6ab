// The camera source: an asynchronous video source that the program feeds
// through obs_source_user_func with encoded packets (or nothing, to show the
// still picture named by "currentFrame"), and whose mouse clicks go back to
// the program through the callback of the last call.
//
// Its pictures do not go through libobs's frame queue: libobs would turn
// every YUV picture into a full-size RGB texture in a render pass of its own
// before drawing it, which at dozens of tiles costs more than everything
// else together. The decoder's planes go by reference to the render, are
// uploaded as they are, and become RGB in the pixel shader where the tile
// covers the screen.
#include "plugins/image-source/sources.h"
#include "plugins/image-source/tile/PictureDrawer.h"
#include "plugins/image-source/tile/PictureMailbox.h"

#include "platform/obs-additions/obs-additions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <obs-module.h>
#include <obs.hpp>
#include <util/bmem.h>
#include <util/platform.h>

#include <png.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>

#define PPCS_LOG(level, format, ...)                                                                                   \
    blog(level, "[ppcs_source: '%s'] " format, obs_source_get_name(s->source), ##__VA_ARGS__)

namespace {

constexpr int kMaxCropPercent = 99;

enum class Shown { Nothing, Still, Decoded };

struct ppcs_source_data {
    // -- set at create, immutable afterwards
    obs_source_t* source = nullptr;
    obs_data_t* settings = nullptr;  // libobs's own object for this source, valid for its life

    // -- protected by mutex (user_func, get_obj)
    pthread_mutex_t mutex;
    uint32_t flags = 0;    // flags word of the current call
    int32_t codec_id = 0;  // codec the decoder should have (the packet's, else "decode_id")
    PPCSourceMouseCallback cb = nullptr;
    void* obj = nullptr;
    obs_source_frame* frame = nullptr;  // reused; planes belong to the decoder or to still
    ffmpeg_decoder decoder = {};
    int32_t crop_percent = 0;      // "croped_per" read before the current packet
    AVFrame* still = nullptr;      // holder of the last still picture (shared by every tile showing it)
    Shown shown = Shown::Nothing;  // what the frame's planes belong to

    // -- written by update on libobs's video thread, read under mutex
    std::atomic<int32_t> color_range{VIDEO_RANGE_DEFAULT};

    // -- pictures to the screen: posted under mutex, taken and drawn on the
    //    graphics thread (video_render); the size is the last posted one's
    tile::PictureMailbox mailbox;
    tile::PictureDrawer drawer;  // graphics thread only
    std::atomic<uint32_t> width{0}, height{0};
    std::atomic<long long> frames_drawn{0};

    // -- copy of cb/obj for mouse_click (GUI thread). Lock order: mutex, then click_lock.
    std::mutex click_lock;
    PPCSourceMouseCallback click_cb = nullptr;
    void* click_obj = nullptr;
};

const char* ppcs_source_get_name(void*)
{
    return obs_module_text("PPCSInput");
}

// Forgets a decoded picture before the decoder that owns its planes goes.
void DestroyDecoder(ppcs_source_data* s)
{
    if (s->shown == Shown::Decoded) {
        memset(s->frame->data, 0, sizeof s->frame->data);
        memset(s->frame->linesize, 0, sizeof s->frame->linesize);
        s->frame->width = s->frame->height = 0;
        s->frame->format = VIDEO_FORMAT_NONE;
        s->shown = Shown::Nothing;
    }
    ffmpeg_destroy_decoder(&s->decoder);
}

// Writes the picture's size and format into the settings where they differ.
bool ppcs_source_frame_changed(obs_data_t* settings, const obs_source_frame* frame)
{
    bool changed = false;
    auto check = [&](const char* key, int64_t value) {
        if (obs_data_get_int(settings, key) != value) {
            obs_data_set_int(settings, key, value);
            changed = true;
        }
    };
    check("width", frame->width);
    check("height", frame->height);
    check("pixelformat", frame->format);
    return changed;
}

// Colour parameters as update last set them: "color_range" 0 keeps the
// stream's own range (JPEG pictures are full range), any other value wins.
void ApplyColour(ppcs_source_data* s)
{
    s->frame->flags |= OBS_SOURCE_FRAME_LINEAR_ALPHA;
    const auto range = video_range_type(s->color_range.load(std::memory_order_relaxed));
    if (range == VIDEO_RANGE_DEFAULT)
        return;
    s->frame->full_range = range == VIDEO_RANGE_FULL;
    video_format_get_parameters_for_format(VIDEO_CS_DEFAULT, range, s->frame->format, s->frame->color_matrix,
                                           s->frame->color_range_min, s->frame->color_range_max);
}

void Output(ppcs_source_data* s)
{
    ApplyColour(s);
    s->frame->timestamp = os_gettime_ns();
    // The picture keeps a reference on the buffers its planes lie in (the
    // decoder's, or the shared still's), so the decoder goes on at once.
    const AVFrame* owner = s->shown == Shown::Still ? s->still : ffmpeg_decoder_picture(&s->decoder);
    tile::TilePicture picture = tile::TilePicture::Of(*s->frame, owner, s->shown == Shown::Still);
    if (picture.Empty()) {
        PPCS_LOG(LOG_WARNING, "A %ux%u picture of format %d cannot be shown", s->frame->width, s->frame->height,
                 int(s->frame->format));
        return;
    }
    s->width.store(s->frame->width, std::memory_order_relaxed);
    s->height.store(s->frame->height, std::memory_order_relaxed);
    s->mailbox.Post(std::move(picture));
}

void StoreCallback(ppcs_source_data* s, PPCSourceMouseCallback cb, void* obj)
{
    s->cb = cb;
    s->obj = obj;
    std::lock_guard lock(s->click_lock);
    s->click_cb = cb;
    s->click_obj = obj;
}

int ppcs_source_write_png(const uint8_t* pixels, int width, int height, int stride, const char* path, void* user)
{
    auto* s = static_cast<ppcs_source_data*>(user);
    FILE* file = os_fopen(path, "wb");
    if (!file) {
        PPCS_LOG(LOG_ERROR, "Failed to open file for writing: %s", path);
        return -1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        PPCS_LOG(LOG_ERROR, "Failed to create png write struct");
        fclose(file);
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        PPCS_LOG(LOG_ERROR, "Failed to create png info struct");
        png_destroy_write_struct(&png, nullptr);
        fclose(file);
        return -1;
    }
    png_bytep* rows = static_cast<png_bytep*>(bmalloc(sizeof(png_bytep) * size_t(height)));
    for (int i = 0; i < height; ++i)
        rows[i] = const_cast<png_bytep>(pixels + size_t(i) * size_t(stride));
    // libpng reports errors by jumping back here; nothing between here and
    // the jump owns resources that need unwinding.
    if (setjmp(png_jmpbuf(png))) {
        PPCS_LOG(LOG_ERROR, "Error during png creation");
        png_destroy_write_struct(&png, &info);
        fclose(file);
        bfree(rows);
        return -1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    bfree(rows);
    // A full disk shows only at close.
    if (fclose(file) != 0) {
        PPCS_LOG(LOG_ERROR, "Error during png creation");
        return -1;
    }
    return 0;
}

// Loads "currentFrame" and shows it. -1 when there is nothing to show.
int ShowStill(ppcs_source_data* s)
{
    const char* path = obs_data_get_string(s->settings, "currentFrame");
    if (!path || !*path)
        return OBS_USER_FUNC_FAILED;
    if (ffmpeg_share_png_to_obs_frame(path, s->frame, &s->still) != FFMPEG_OK)
        return OBS_USER_FUNC_FAILED;
    s->shown = Shown::Still;
    const bool changed = ppcs_source_frame_changed(s->settings, s->frame);
    if (changed)
        obs_source_update(s->source, nullptr);
    Output(s);
    return changed ? OBS_USER_FUNC_CHANGED : OBS_USER_FUNC_UNCHANGED;
}

void StoreCodecParameters(ppcs_source_data* s)
{
    OBSDataAutoRelease params = obs_data_get_obj(s->settings, "video_priv_set");
    if (!params)
        params = obs_data_create();
    AVCodecParameters* copy = avcodec_parameters_alloc();
    if (!copy || avcodec_parameters_from_context(copy, s->decoder.context) < 0)
        PPCS_LOG(LOG_ERROR, "Could not copy the video stream parameters");
    else
        ffmpeg_save_codec_parameters_to_obs_data(copy, params);
    if (!obs_data_has_user_value(s->settings, "video_priv_set"))
        obs_data_set_obj(s->settings, "video_priv_set", params);
    avcodec_parameters_free(&copy);
}

int UserFuncLocked(ppcs_source_data* s, int32_t* buf, int size, PPCSourceMouseCallback cb, void* obj)
{
    const bool packet = buf && size > 0;
    // A snapshot call passes the file path as its object: the bound pair
    // stays (the path dies with the call).
    if (!packet || !(uint32_t(*buf) & PPCS_PACKET_SAVE_PNG))
        StoreCallback(s, cb, obj);
    if (!packet) {
        // A still marks a break in the stream (bound to a camera, swapped
        // with another tile, disconnected, released): what comes next is
        // shown from its first key frame, never on top of the pictures the
        // decoder held (those were another camera's, or are old).
        ffmpeg_flush_decoder(&s->decoder);
        return ShowStill(s);
    }

    s->flags = uint32_t(*buf);
    // The codec comes with the packet; a packet without one goes by "decode_id".
    const uint32_t carried = ppcs_packet_codec(s->flags);
    s->codec_id = carried != 0 ? int32_t(carried) : int32_t(obs_data_get_int(s->settings, "decode_id"));
    s->crop_percent = int32_t(std::clamp<long long>(obs_data_get_int(s->settings, "croped_per"), 0, kMaxCropPercent));

    bool setUp = false;
    bool setUpFailed = false;
    if (s->decoder.codec && s->decoder.context) {
        if (s->codec_id != 0 && s->decoder.codec->id != s->codec_id) {
            DestroyDecoder(s);
            setUp = true;
            setUpFailed = ffmpeg_init_decoder(&s->decoder, s->codec_id) != FFMPEG_OK;
        }
    } else {
        setUp = true;
        setUpFailed = s->codec_id == 0 || ffmpeg_init_decoder(&s->decoder, s->codec_id) != FFMPEG_OK;
    }
    s->decoder.crop_percent = s->crop_percent;

    if (s->flags & PPCS_PACKET_DECODE) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(buf + 1);
        if (ffmpeg_decode_frame(s->frame, bytes, size, &s->decoder) != FFMPEG_OK)
            return OBS_USER_FUNC_FAILED;
        s->shown = Shown::Decoded;
        if (s->flags & PPCS_PACKET_STORE_CODEC_PARAMS) {
            StoreCodecParameters(s);
            *buf = int32_t(uint32_t(*buf) & ~uint32_t(PPCS_PACKET_STORE_CODEC_PARAMS));
        }
        if (s->flags & PPCS_PACKET_SAVE_PNG) {
            const char* path = static_cast<const char*>(obj);
            if (path && ffmpeg_convert_and_save_frame(s->frame, path, ppcs_source_write_png, s) == FFMPEG_OK)
                *buf = int32_t(uint32_t(*buf) & ~uint32_t(PPCS_PACKET_SAVE_PNG));
        }
    } else if (setUp && setUpFailed) {
        return OBS_USER_FUNC_FAILED;
    }
    // Nothing decoded yet (or the decoder that held it is gone): nothing to show.
    if (s->shown == Shown::Nothing)
        return OBS_USER_FUNC_FAILED;

    const bool changed = ppcs_source_frame_changed(s->settings, s->frame);
    if (changed)
        obs_source_update(s->source, nullptr);
    Output(s);
    return changed ? OBS_USER_FUNC_CHANGED : OBS_USER_FUNC_UNCHANGED;
}

int ppcs_source_user_func(int32_t* buf, int size, void* data, PPCSourceMouseCallback cb, void* obj)
{
    auto* s = static_cast<ppcs_source_data*>(data);
    if (!s)
        return OBS_USER_FUNC_UNCHANGED;
    pthread_mutex_lock(&s->mutex);
    const int result = UserFuncLocked(s, buf, size, cb, obj);
    pthread_mutex_unlock(&s->mutex);
    return result;
}

void* ppcs_source_get_obj(void* data)
{
    auto* s = static_cast<ppcs_source_data*>(data);
    if (!s)
        return nullptr;
    pthread_mutex_lock(&s->mutex);
    void* obj = s->obj;
    pthread_mutex_unlock(&s->mutex);
    return obj;
}

void ppcs_source_update(void* data, obs_data_t* settings)
{
    // libobs's video thread: never wait for a decode here. The colour
    // parameters are applied by the next output, under the source's lock.
    auto* s = static_cast<ppcs_source_data*>(data);
    s->color_range.store(int32_t(obs_data_get_int(settings, "color_range")), std::memory_order_relaxed);
}

// Pictures that reached the screen: each picture posted counts once, when
// a render first draws it (a picture replaced before any render took it is
// never drawn).
void GetFramesDrawn(void* data, calldata_t* cd)
{
    auto* s = static_cast<ppcs_source_data*>(data);
    calldata_set_int(cd, "frames", s->frames_drawn.load(std::memory_order_relaxed));
}

void* ppcs_source_create(obs_data_t* settings, obs_source_t* source)
{
    auto* s = new ppcs_source_data;
    if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
        delete s;
        return nullptr;
    }
    s->source = source;
    s->settings = settings;
    s->codec_id = int32_t(obs_data_get_int(settings, "decode_id"));
    s->color_range.store(int32_t(obs_data_get_int(settings, "color_range")));
    s->frame = static_cast<obs_source_frame*>(bzalloc(sizeof(obs_source_frame)));
    proc_handler_add(obs_source_get_proc_handler(source), "void get_frames_drawn(out int frames)", GetFramesDrawn, s);

    const char* path = obs_data_get_string(settings, "currentFrame");
    if (path && *path && ffmpeg_share_png_to_obs_frame(path, s->frame, &s->still) == FFMPEG_OK) {
        s->shown = Shown::Still;
        ppcs_source_frame_changed(settings, s->frame);
        Output(s);
    }
    if (s->codec_id != 0)
        ffmpeg_init_decoder(&s->decoder, s->codec_id);
    return s;
}

// libobs's graphics thread: the newest picture posted goes up, then the
// last one uploaded is drawn (a render between two pictures draws the same
// one again).
void ppcs_source_video_render(void* data, gs_effect_t* effect)
{
    auto* s = static_cast<ppcs_source_data*>(data);
    tile::TilePicture next = s->mailbox.Take();
    if (!next.Empty() && s->drawer.Upload(next))
        s->frames_drawn.fetch_add(1, std::memory_order_relaxed);
    s->drawer.Draw(effect);
}

uint32_t ppcs_source_get_width(void* data)
{
    return static_cast<ppcs_source_data*>(data)->width.load(std::memory_order_relaxed);
}

uint32_t ppcs_source_get_height(void* data)
{
    return static_cast<ppcs_source_data*>(data)->height.load(std::memory_order_relaxed);
}

void ppcs_source_destroy(void* data)
{
    auto* s = static_cast<ppcs_source_data*>(data);
    DestroyDecoder(s);
    av_frame_free(&s->still);
    bfree(s->frame);
    pthread_mutex_destroy(&s->mutex);
    delete s;
}

void ppcs_source_defaults(obs_data_t* settings)
{
    obs_data_set_default_int(settings, "color_range", VIDEO_RANGE_DEFAULT);
    obs_data_set_default_int(settings, "width", 0);
    obs_data_set_default_int(settings, "height", 0);
}

obs_properties_t* ppcs_source_properties(void*)
{
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_bool(props, "unload", obs_module_text("UnloadWhenNotShowing"));
    obs_properties_add_bool(props, "linear_alpha", obs_module_text("LinearAlpha"));
    return props;
}

void ppcs_source_mouse_click(void* data, const obs_mouse_event* event, int32_t type, bool mouse_up,
                             uint32_t click_count)
{
    auto* s = static_cast<ppcs_source_data*>(data);
    PPCSourceMouseCallback cb;
    void* obj;
    {
        std::lock_guard lock(s->click_lock);
        cb = s->click_cb;
        obj = s->click_obj;
    }
    if (!cb || !obj) {
        PPCS_LOG(LOG_INFO, "ppcs_obj or cb is null!");
        return;
    }
    cb(obj, s->source, event, type, mouse_up, click_count);
}

const obs_source_ext_info ppcs_source_ext = {
    ppcs_source_user_func,
    ppcs_source_get_obj,
};

}  // namespace

void RegisterPpcsSource()
{
    obs_source_info info = {};
    info.id = "ppcs_source";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_ASYNC_VIDEO | OBS_SOURCE_INTERACTION | OBS_SOURCE_DO_NOT_DUPLICATE;
    info.icon_type = OBS_ICON_TYPE_CUSTOM;
    info.get_name = ppcs_source_get_name;
    info.create = ppcs_source_create;
    info.destroy = ppcs_source_destroy;
    info.get_defaults = ppcs_source_defaults;
    info.get_properties = ppcs_source_properties;
    info.update = ppcs_source_update;
    info.video_render = ppcs_source_video_render;
    info.get_width = ppcs_source_get_width;
    info.get_height = ppcs_source_get_height;
    info.mouse_click = ppcs_source_mouse_click;
    obs_register_source_ext(&info, &ppcs_source_ext);
}
