// The colour source, in three registrations that share one implementation:
// "draw_type" 0 fills width x height with the colour; "draw_type" 1 draws a
// frame of the colour around each box of the draw list that the program hands
// to the plain (version 0) "color_source" through obs_source_user_func: the
// lines of the camera grid.
#include "plugins/image-source/sources.h"

#include "platform/obs-additions/grid-line-draw-list.h"
#include "platform/obs-additions/obs-additions.h"

#include <graphics/vec4.h>
#include <obs-module.h>
#include <util/bmem.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

enum DrawType : int32_t {
    kDrawFill = 0,
    kDrawItemFrames = 1,
};

constexpr uint32_t kMaxSide = 4096;   // the properties' range; more is clamped
constexpr int kVerticesPerItem = 24;  // four bands, two triangles each

// What update writes (libobs's thread) and render and the size queries read.
struct ColorSettings {
    vec4 color = {};   // as stored (sRGB-encoded), 0 to 1
    vec4 linear = {};  // red, green and blue in linear light, alpha as stored
    int32_t draw_type = kDrawFill;
    uint32_t width = 0, height = 0;
};

struct color_source_data {
    obs_source_t* source = nullptr;

    // -- settings: written by update, read by render and get_width/height
    std::mutex settings_lock;
    ColorSettings settings;

    // -- the draw list: replaced by user_func (GUI thread), drawn by render
    //    (graphics thread)
    pthread_mutex_t mutex;
    GridLineDrawList* list = nullptr;

    // -- graphics thread only: the frames' vertices of the current frame and
    //    the buffer they go to the GPU in (kept from frame to frame)
    std::vector<vec3> vertices;
    gs_vertbuffer_t* vb = nullptr;
    size_t vb_capacity = 0;
};

float SrgbToLinear(float u)
{
    return u <= 0.04045f ? u / 12.92f : std::pow((u + 0.055f) / 1.055f, 2.4f);
}

ColorSettings ReadSettings(obs_data_t* settings)
{
    ColorSettings out;
    const auto packed = uint32_t(obs_data_get_int(settings, "color"));
    // 0xAABBGGRR: red in the lowest byte.
    vec4_set(&out.color, float(packed & 0xFF) / 255.0f, float((packed >> 8) & 0xFF) / 255.0f,
             float((packed >> 16) & 0xFF) / 255.0f, float((packed >> 24) & 0xFF) / 255.0f);
    vec4_set(&out.linear, SrgbToLinear(out.color.x), SrgbToLinear(out.color.y), SrgbToLinear(out.color.z), out.color.w);
    out.draw_type = int32_t(obs_data_get_int(settings, "draw_type"));
    out.width = uint32_t(std::clamp<long long>(obs_data_get_int(settings, "width"), 0, kMaxSide));
    out.height = uint32_t(std::clamp<long long>(obs_data_get_int(settings, "height"), 0, kMaxSide));
    return out;
}

ColorSettings CurrentSettings(color_source_data* s)
{
    std::lock_guard lock(s->settings_lock);
    return s->settings;
}

const char* color_source_get_name(void*)
{
    return obs_module_text("ColorSource");
}

void color_source_update(void* data, obs_data_t* settings)
{
    auto* s = static_cast<color_source_data*>(data);
    const ColorSettings read = ReadSettings(settings);
    std::lock_guard lock(s->settings_lock);
    s->settings = read;
}

void* color_source_create(obs_data_t* settings, obs_source_t* source)
{
    auto* s = new color_source_data;
    s->source = source;
    if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
        blog(LOG_ERROR, "[color_source: '%s'] The draw list's mutex cannot be set up", obs_source_get_name(source));
        delete s;
        return nullptr;
    }
    color_source_update(s, settings);
    return s;
}

void color_source_destroy(void* data)
{
    auto* s = static_cast<color_source_data*>(data);
    pthread_mutex_lock(&s->mutex);
    grid_line_draw_list_free(s->list);
    s->list = nullptr;
    pthread_mutex_unlock(&s->mutex);
    pthread_mutex_destroy(&s->mutex);
    if (s->vb) {
        obs_enter_graphics();
        gs_vertexbuffer_destroy(s->vb);
        obs_leave_graphics();
    }
    delete s;
}

uint32_t color_source_get_width(void* data)
{
    return CurrentSettings(static_cast<color_source_data*>(data)).width;
}

uint32_t color_source_get_height(void* data)
{
    return CurrentSettings(static_cast<color_source_data*>(data)).height;
}

// user_func of version 0: buf is the new draw list (or null). Takes it over;
// the list it replaces is freed. size, cb and obj are not used.
int color_source_set_draw_list(int32_t* buf, int, void* data, PPCSourceMouseCallback, void*)
{
    auto* s = static_cast<color_source_data*>(data);
    auto* incoming = reinterpret_cast<GridLineDrawList*>(buf);
    pthread_mutex_lock(&s->mutex);
    GridLineDrawList* old = s->list;
    s->list = incoming;
    pthread_mutex_unlock(&s->mutex);
    grid_line_draw_list_free(old);
    return 0;
}

void DrawFill(const ColorSettings& settings)
{
    // An empty rectangle has nothing to fill (and libobs refuses it with an
    // error line every frame).
    if (settings.width == 0 || settings.height == 0)
        return;
    const bool linear = gs_get_linear_srgb() || settings.color.w < 1.0f;
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(linear);

    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), linear ? &settings.linear : &settings.color);
    gs_technique_t* tech = gs_effect_get_technique(solid, "Solid");
    gs_technique_begin(tech);
    gs_technique_begin_pass(tech, 0);
    gs_draw_sprite(nullptr, 0, settings.width, settings.height);
    gs_technique_end_pass(tech);
    gs_technique_end(tech);

    gs_enable_framebuffer_srgb(previous);
}

// The point (u, v) of the unit square through the box transform m (libobs's
// row-vector convention: x row, y row, translation in t).
vec3 MapUnit(const matrix4& m, float u, float v)
{
    vec3 p;
    vec3_set(&p, u * m.x.x + v * m.y.x + m.t.x, u * m.x.y + v * m.y.y + m.t.y, u * m.x.z + v * m.y.z + m.t.z);
    return p;
}

bool Finite(const vec3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Appends the four bands of one item's frame, in the item's unit square: left
// (x 0 to fx), right (1 - fx to 1), top (y 0 to fy) and bottom (1 - fy to 1),
// top and bottom between the side bands so that no pixel is covered twice.
// fx and fy are the band widths as fractions of the box. False (nothing
// added) when the box maps to points that are not finite.
bool AppendFrame(std::vector<vec3>& out, const matrix4& m, float fx, float fy)
{
    const float xs[4] = {0.0f, fx, 1.0f - fx, 1.0f};
    const float ys[4] = {0.0f, fy, 1.0f - fy, 1.0f};
    vec3 corner[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            corner[i][j] = MapUnit(m, xs[i], ys[j]);
            if (!Finite(corner[i][j]))
                return false;
        }
    auto band = [&](int x0, int x1, int y0, int y1) {
        const vec3 a = corner[x0][y0], b = corner[x1][y0], c = corner[x0][y1], d = corner[x1][y1];
        out.insert(out.end(), {a, b, c, b, d, c});
    };
    band(0, 1, 0, 3);  // left
    band(2, 3, 0, 3);  // right
    band(1, 2, 0, 1);  // top
    band(1, 2, 2, 3);  // bottom
    return true;
}

// Builds the frames of the list's usable entries into s->vertices. Entries
// whose box size, or a current scale, is not positive (or not finite) are
// skipped: their band widths would divide by zero.
void BuildFrames(color_source_data* s, const GridLineDrawList& list, float sx, float sy)
{
    s->vertices.clear();
    if (list.count <= 0 || !list.matrices || !list.sizes)
        return;
    if (!(sx > 0.0f) || !(sy > 0.0f) || !std::isfinite(sx) || !std::isfinite(sy))
        return;
    if (!(list.thickness > 0.0f) || !std::isfinite(list.thickness))
        return;
    for (int32_t i = 0; i < list.count; ++i) {
        const float w = list.sizes[i][0], h = list.sizes[i][1];
        if (!(w > 0.0f) || !(h > 0.0f) || !std::isfinite(w) || !std::isfinite(h))
            continue;
        // A band wider than half the box fills it.
        const float fx = std::min(list.thickness / (sx * w), 0.5f);
        const float fy = std::min(list.thickness / (sy * h), 0.5f);
        if (!(fx > 0.0f) || !(fy > 0.0f))
            continue;
        const size_t before = s->vertices.size();
        if (!AppendFrame(s->vertices, list.matrices[i], fx, fy))
            s->vertices.resize(before);
    }
}

// A dynamic vertex buffer with room for the current vertices, refilled.
bool UploadFrames(color_source_data* s)
{
    const size_t count = s->vertices.size();
    if (count > s->vb_capacity) {
        if (s->vb)
            gs_vertexbuffer_destroy(s->vb);
        s->vb = nullptr;
        s->vb_capacity = 0;
        const size_t capacity = std::max<size_t>(count, 16 * kVerticesPerItem);
        gs_vb_data* data = gs_vbdata_create();
        data->num = capacity;
        data->points = static_cast<vec3*>(bzalloc(sizeof(vec3) * capacity));
        s->vb = gs_vertexbuffer_create(data, GS_DYNAMIC);
        if (!s->vb) {
            blog(LOG_ERROR, "[color_source: '%s'] No vertex buffer for %zu vertices", obs_source_get_name(s->source),
                 capacity);
            return false;
        }
        s->vb_capacity = capacity;
    }
    gs_vb_data* data = gs_vertexbuffer_get_data(s->vb);
    memcpy(data->points, s->vertices.data(), sizeof(vec3) * count);
    gs_vertexbuffer_flush(s->vb);
    return true;
}

void DrawItemFrames(color_source_data* s, const ColorSettings& settings)
{
    matrix4 current;
    gs_matrix_get(&current);
    pthread_mutex_lock(&s->mutex);
    if (s->list)
        BuildFrames(s, *s->list, current.x.x, current.y.y);
    else
        s->vertices.clear();
    pthread_mutex_unlock(&s->mutex);
    if (s->vertices.empty() || !UploadFrames(s))
        return;

    // The sRGB-encoded colour; framebuffer sRGB is left as it is.
    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &settings.color);
    gs_technique_t* tech = gs_effect_get_technique(solid, "Solid");
    gs_technique_begin(tech);
    gs_technique_begin_pass(tech, 0);
    gs_load_vertexbuffer(s->vb);
    gs_load_indexbuffer(nullptr);
    gs_draw(GS_TRIS, 0, uint32_t(s->vertices.size()));
    gs_load_vertexbuffer(nullptr);
    gs_technique_end_pass(tech);
    gs_technique_end(tech);
}

void color_source_render(void* data, gs_effect_t*)
{
    auto* s = static_cast<color_source_data*>(data);
    const ColorSettings settings = CurrentSettings(s);
    switch (settings.draw_type) {
    case kDrawFill: DrawFill(settings); break;
    case kDrawItemFrames: DrawItemFrames(s, settings); break;
    default: break;  // any other draw type draws nothing
    }
}

obs_properties_t* color_source_properties(void*)
{
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_color_alpha(props, "color", obs_module_text("ColorSource.Color"));
    obs_properties_add_int(props, "width", obs_module_text("ColorSource.Width"), 0, int(kMaxSide), 1);
    obs_properties_add_int(props, "height", obs_module_text("ColorSource.Height"), 0, int(kMaxSide), 1);
    return props;
}

void SetDefaults(obs_data_t* settings, uint32_t color, int width, int height)
{
    obs_data_set_default_int(settings, "color", color);
    obs_data_set_default_int(settings, "width", width);
    obs_data_set_default_int(settings, "height", height);
    obs_data_set_default_int(settings, "draw_type", kDrawFill);
}

void color_source_defaults_v1(obs_data_t* settings)
{
    SetDefaults(settings, 0xFFFFFFFF, 400, 400);
}

void color_source_defaults_v2(obs_data_t* settings)
{
    SetDefaults(settings, 0xFFFFFFFF, 1920, 1080);
}

void color_source_defaults_v3(obs_data_t* settings)
{
    SetDefaults(settings, 0xFFD1D1D1, 1920, 1080);
}

const obs_source_ext_info color_source_ext = {
    color_source_set_draw_list,
    nullptr,
};

obs_source_info ColorSourceInfo(uint32_t version, uint32_t flags, void (*defaults)(obs_data_t*))
{
    obs_source_info info = {};
    info.id = "color_source";
    info.version = version;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = flags;
    info.icon_type = OBS_ICON_TYPE_COLOR;
    info.get_name = color_source_get_name;
    info.create = color_source_create;
    info.destroy = color_source_destroy;
    info.update = color_source_update;
    info.get_width = color_source_get_width;
    info.get_height = color_source_get_height;
    info.video_render = color_source_render;
    info.get_defaults = defaults;
    info.get_properties = color_source_properties;
    return info;
}

}  // namespace

void RegisterColorSource()
{
    // Version 0, the plain "color_source", is the one that takes draw lists.
    const obs_source_info v0 = ColorSourceInfo(0, OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_CAP_OBSOLETE,
                                               color_source_defaults_v1);
    obs_register_source_ext(&v0, &color_source_ext);
    const obs_source_info v2 = ColorSourceInfo(2, OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_CAP_OBSOLETE,
                                               color_source_defaults_v2);
    obs_register_source(&v2);
    const obs_source_info v3 = ColorSourceInfo(3, OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_SRGB,
                                               color_source_defaults_v3);
    obs_register_source(&v3);
}
