// The image source: one image file (still, or an animated GIF) loaded with
// libobs's own image loader, reloaded when the file's modification time
// changes, optionally released while the source is not showing. The
// slideshow shows each of its files through a private one of these.
#include "plugins/image-source/sources.h"

#include <graphics/image-file.h>
#include <obs-module.h>
#include <obs.hpp>
#include <util/bmem.h>
#include <util/platform.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

// Needs a variable s in scope whose source is already set, because the source's name goes into the
// message.
#define IMAGE_LOG(level, format, ...)                                                                                  \
    blog(level, "[image_source: '%s'] " format, obs_source_get_name(s->source), ##__VA_ARGS__)

namespace {

constexpr float kPollSeconds = 1.0f;  // how often a showing source looks at its file's time
// Also the starting value of file_timestamp. A file that stays missing compares equal at the next
// poll and is not reloaded, while one that appears later differs and is loaded.
constexpr int64_t kNoTimestamp = -1;  // the file could not be examined

// A single decoded picture above this many bytes is not loaded: it would take
// the process's memory (libobs decodes the whole picture, and a GIF's every
// frame, before it knows better). The slideshow's load limit, 400 MiB.
constexpr uint64_t kMaxImageBytes = 419430400;

// All fields belong to libobs's threads, which call the callbacks one at a
// time (update, tick and render never overlap for one source); the image's
// texture is touched only inside obs_enter_graphics.
struct image_source_data {
    obs_source_t* source = nullptr;
    std::string file;  // empty: no image
    bool persistent = true;
    bool linear_alpha = false;
    int64_t file_timestamp = kNoTimestamp;
    float poll_time = 0.0f;
    // Video frame time, in nanoseconds, of the last tick that found the source showing; 0 before
    // the first one.
    uint64_t last_time = 0;
    // Whether the previous tick found the source showing, so that image_source_tick can act once
    // on each change between shown and hidden.
    bool active = false;
    bool restart = false;
    gs_image_file4_t image = {};
};

int64_t ModificationTime(const std::string& path)
{
    struct stat st = {};
    if (os_stat(path.c_str(), &st) != 0)
        return kNoTimestamp;
    // Seconds and fraction become one nanosecond count: 2 s and 5 ns give 2000000005. The fraction
    // tells apart two writes within the same second where the file system records it.
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

gs_image_file_t& Picture(image_source_data* s)
{
    return s->image.image3.image2.image;
}

void ReleaseImage(image_source_data* s)
{
    obs_enter_graphics();
    gs_image_file4_free(&s->image);
    obs_leave_graphics();
}

// The picture's decoded size as libobs keeps it (all frames of a GIF).
uint64_t DecodedBytes(image_source_data* s)
{
    const gs_image_file_t& p = Picture(s);
    const uint64_t frames = p.is_animated_gif ? std::max<uint64_t>(p.gif.frame_count, 1) : 1;
    // Four bytes per pixel. A 1920x1080 still takes 8294400 bytes; a GIF of that size with 100
    // frames takes 829440000, which is over kMaxImageBytes. Widening cx first keeps the product
    // from wrapping at 32 bits.
    return uint64_t(p.cx) * p.cy * 4 * frames;
}

void image_source_reload(image_source_data* s)
{
    // The old picture goes before the path is looked at, so clearing the file setting also clears
    // the screen.
    ReleaseImage(s);
    if (s->file.empty())
        return;
    IMAGE_LOG(LOG_DEBUG, "loading texture '%s'", s->file.c_str());
    // Read before the file is decoded: if the file is written during the load, its time differs at
    // the next poll and it is loaded again. Read afterwards, that write would go unnoticed.
    s->file_timestamp = ModificationTime(s->file);
    // Both modes premultiply colour by alpha, which the blend function in image_source_render
    // depends on; linear_alpha chooses how the multiplication treats sRGB values.
    gs_image_file4_init(&s->image, s->file.c_str(),
                        s->linear_alpha ? GS_IMAGE_ALPHA_PREMULTIPLY_SRGB : GS_IMAGE_ALPHA_PREMULTIPLY);
    s->poll_time = 0.0f;
    // Tested before the texture is created, so an oversized picture takes no GPU memory and can be
    // freed here without entering graphics.
    if (Picture(s).loaded && DecodedBytes(s) > kMaxImageBytes) {
        IMAGE_LOG(LOG_WARNING, "'%s' is too large (%ux%u, %llu bytes decoded); not shown", s->file.c_str(),
                  Picture(s).cx, Picture(s).cy, static_cast<unsigned long long>(DecodedBytes(s)));
        gs_image_file4_free(&s->image);
    }
    // The graphics context is held just for creating the texture; the slower decoding above runs
    // without it and does not hold up rendering.
    obs_enter_graphics();
    gs_image_file4_init_texture(&s->image);
    obs_leave_graphics();
    if (!Picture(s).loaded)
        IMAGE_LOG(LOG_WARNING, "failed to load texture '%s'", s->file.c_str());
}

const char* image_source_get_name(void*)
{
    return obs_module_text("ImageInput");
}

void image_source_update(void* data, obs_data_t* settings)
{
    auto* s = static_cast<image_source_data*>(data);
    const char* file = obs_data_get_string(settings, "file");
    s->file = file ? file : "";
    s->linear_alpha = obs_data_get_bool(settings, "linear_alpha");
    s->persistent = !obs_data_get_bool(settings, "unload");
    // A hidden source with "unload" set just drops its picture; image_source_show loads the newly
    // stored path later.
    if (s->persistent || obs_source_showing(s->source))
        image_source_reload(s);
    else
        ReleaseImage(s);
}

void image_source_defaults(obs_data_t* settings)
{
    obs_data_set_default_bool(settings, "unload", false);
    obs_data_set_default_bool(settings, "linear_alpha", false);
}

void* image_source_create(obs_data_t* settings, obs_source_t* source)
{
    auto* s = new image_source_data;
    // Set before the update, which already asks whether the source is showing and uses its name in
    // log messages.
    s->source = source;
    image_source_update(s, settings);
    return s;
}

void image_source_destroy(void* data)
{
    auto* s = static_cast<image_source_data*>(data);
    ReleaseImage(s);
    delete s;
}

uint32_t image_source_get_width(void* data)
{
    return Picture(static_cast<image_source_data*>(data)).cx;
}

uint32_t image_source_get_height(void* data)
{
    return Picture(static_cast<image_source_data*>(data)).cy;
}

void image_source_show(void* data)
{
    auto* s = static_cast<image_source_data*>(data);
    if (!s->persistent)
        image_source_reload(s);
}

void image_source_hide(void* data)
{
    auto* s = static_cast<image_source_data*>(data);
    if (!s->persistent)
        ReleaseImage(s);
}

void image_source_activate(void* data)
{
    // Just a request: the next showing tick with an animated GIF does the rewind and clears it.
    // With a still picture it stays pending.
    static_cast<image_source_data*>(data)->restart = true;
}

void RewindAnimation(image_source_data* s)
{
    gs_image_file_t& p = Picture(s);
    p.cur_frame = 0;
    p.cur_loop = 0;
    p.cur_time = 0;
    obs_enter_graphics();
    // Resetting the counters leaves the texture on the old frame, so the first frame has to be
    // uploaded as well.
    gs_image_file4_update_texture(&s->image);
    obs_leave_graphics();
}

void image_source_tick(void* data, float seconds)
{
    auto* s = static_cast<image_source_data*>(data);
    const uint64_t frame_time = obs_get_video_frame_time();
    // Counts while hidden too, so a kept picture that was hidden for a second or more has its file
    // checked on the first showing tick.
    s->poll_time += seconds;

    const bool showing = obs_source_showing(s->source);
    if (showing && s->poll_time >= kPollSeconds) {
        const int64_t t = ModificationTime(s->file);
        s->poll_time = 0.0f;
        // Any difference counts, including an older time. A file that vanishes yields
        // kNoTimestamp, so it is reloaded too, and once more when it returns.
        if (t != s->file_timestamp)
            image_source_reload(s);
    }

    gs_image_file_t& p = Picture(s);
    if (showing) {
        if (!s->active) {
            // Starting from the current frame makes the elapsed time below 0 on this tick, so the
            // animation does not jump ahead by the time spent hidden.
            if (p.is_animated_gif)
                s->last_time = frame_time;
            s->active = true;
        }
        if (s->restart && p.is_animated_gif) {
            RewindAnimation(s);
            s->restart = false;
        }
        if (s->last_time && p.is_animated_gif) {
            const uint64_t elapsed = frame_time - s->last_time;
            // The texture is uploaded again just when the tick reports a new frame; at 60 frames a
            // second a tick covers about 16.7 million nanoseconds, often less than a GIF frame
            // lasts.
            if (gs_image_file4_tick(&s->image, elapsed)) {
                obs_enter_graphics();
                gs_image_file4_update_texture(&s->image);
                obs_leave_graphics();
            }
        }
        // Kept for stills as well, so that a GIF replacing one while showing starts from a recent
        // time.
        s->last_time = frame_time;
    } else if (s->active) {
        // On the first hidden tick a GIF that is still loaded goes back to its first frame, ready
        // for the next show. That also fulfils a pending restart.
        if (p.is_animated_gif) {
            RewindAnimation(s);
            s->restart = false;
        }
        s->active = false;
    }
}

void image_source_render(void* data, gs_effect_t* effect)
{
    auto* s = static_cast<image_source_data*>(data);
    gs_texture_t* texture = Picture(s).texture;
    if (!texture)
        return;
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(true);
    gs_blend_state_push();
    // The colours are already multiplied by alpha, so the source factor is one. White at alpha 0.5
    // is stored as 0.5 and gives 0.5 over black; multiplying by alpha again would give 0.25.
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
    gs_eparam_t* param = gs_effect_get_param_by_name(effect, "image");
    gs_effect_set_texture_srgb(param, texture);
    gs_draw_sprite(texture, 0, Picture(s).cx, Picture(s).cy);
    gs_blend_state_pop();
    gs_enable_framebuffer_srgb(previous);
}

// The starting folder of the file picker: the current file's folder.
std::string FolderOf(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // The slash stays on the result: "C:\pics\a.png" gives "C:/pics/". A bare file name gives an
    // empty string, which the properties pass on as null.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

obs_properties_t* image_source_properties(void* data)
{
    auto* s = static_cast<image_source_data*>(data);
    // libobs can ask for the properties of the source type without an instance, and data is then
    // null.
    const std::string folder = s ? FolderOf(s->file) : std::string();
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_path(props, "file", obs_module_text("File"), OBS_PATH_FILE,
                            "All formats (*.bmp *.tga *.png *.jpeg *.jpg *.jxr *.gif *.psd *.webp);;"
                            "BMP Files (*.bmp);;Targa Files (*.tga);;PNG Files (*.png);;"
                            "JPEG Files (*.jpeg *.jpg);;JXR Files (*.jxr);;GIF Files (*.gif);;"
                            "PSD Files (*.psd);;WebP Files (*.webp);;All Files (*.*)",
                            folder.empty() ? nullptr : folder.c_str());
    obs_properties_add_bool(props, "unload", obs_module_text("UnloadWhenNotShowing"));
    obs_properties_add_bool(props, "linear_alpha", obs_module_text("LinearAlpha"));
    return props;
}

// The fix-up of a missing file (libobs hands it the source's private data):
// the new path becomes "file".
void MissingFileFixed(void* data, const char* new_path, void*)
{
    // Going through the settings, not s->file, keeps the stored path in step and lets
    // image_source_update do the loading.
    obs_source_t* source = static_cast<image_source_data*>(data)->source;
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    obs_data_set_string(settings, "file", new_path);
    obs_source_update(source, settings);
}

obs_missing_files_t* image_source_missing_files(void* data)
{
    auto* s = static_cast<image_source_data*>(data);
    obs_missing_files_t* files = obs_missing_files_create();
    // An empty path means that no image was chosen, which is not reported as missing.
    if (!s->file.empty() && !os_file_exists(s->file.c_str())) {
        obs_missing_file_t* file = obs_missing_file_create(s->file.c_str(), MissingFileFixed, OBS_MISSING_FILE_SOURCE,
                                                           s->source, nullptr);
        obs_missing_files_add_file(files, file);
    }
    return files;
}

gs_color_space image_source_color_space(void* data, size_t, const gs_color_space*)
{
    auto* s = static_cast<image_source_data*>(data);
    // The image's own colour space counts just while there is a texture to draw; otherwise plain
    // sRGB is reported.
    return Picture(s).texture ? s->image.space : GS_CS_SRGB;
}

}  // namespace

uint64_t image_source_memory_use(obs_source_t* source)
{
    // The id check must come before the cast below, because another source type's private data has
    // a different layout. A null source or another type counts as 0 bytes.
    if (!source || strcmp(obs_source_get_id(source), "image_source") != 0)
        return 0;
    auto* s = static_cast<image_source_data*>(obs_obj_get_data(source));
    return s ? s->image.image3.image2.mem_usage : 0;
}

void RegisterImageSource()
{
    obs_source_info info = {};
    info.id = "image_source";
    info.type = OBS_SOURCE_TYPE_INPUT;
    // Without OBS_SOURCE_CUSTOM_DRAW libobs supplies the effect that image_source_render fills in;
    // OBS_SOURCE_SRGB declares that the render handles sRGB itself.
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_SRGB;
    info.icon_type = OBS_ICON_TYPE_IMAGE;
    info.get_name = image_source_get_name;
    info.create = image_source_create;
    info.destroy = image_source_destroy;
    info.get_width = image_source_get_width;
    info.get_height = image_source_get_height;
    info.get_defaults = image_source_defaults;
    info.get_properties = image_source_properties;
    info.update = image_source_update;
    info.activate = image_source_activate;
    info.show = image_source_show;
    info.hide = image_source_hide;
    info.video_tick = image_source_tick;
    info.video_render = image_source_render;
    info.missing_files = image_source_missing_files;
    info.video_get_color_space = image_source_color_space;
    obs_register_source(&info);
}
