#include "plugins/image-source/tile/PictureDrawer.h"

#include <graphics/vec3.h>
#include <graphics/vec4.h>
#include <util/base.h>
#include <util/bmem.h>

extern "C" {
#include <libavutil/buffer.h>
}

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace tile {

namespace {

// Samples the picture's planes where the screen pixel falls and converts to
// RGB there. The rows are those of the frame's colour matrix (R, G and B as
// dot products with Y, U, V plus an offset), after the values are held to
// the frame's nominal range.
constexpr char kConversionEffect[] = R"(
uniform float4x4 ViewProj;
uniform texture2d plane0;
uniform texture2d plane1;
uniform texture2d plane2;
uniform float4 row0;
uniform float4 row1;
uniform float4 row2;
uniform float3 range_min;
uniform float3 range_max;

sampler_state linear_clamp {
	Filter   = Linear;
	AddressU = Clamp;
	AddressV = Clamp;
};

struct VertexData {
	float4 pos : POSITION;
	float2 uv  : TEXCOORD0;
};

VertexData VSTile(VertexData v_in)
{
	VertexData v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	v_out.uv  = v_in.uv;
	return v_out;
}

float4 ToRgb(float3 yuv)
{
	float3 c = clamp(yuv, range_min, range_max);
	float3 rgb = float3(dot(row0.xyz, c) + row0.w, dot(row1.xyz, c) + row1.w, dot(row2.xyz, c) + row2.w);
	return float4(saturate(rgb), 1.0);
}

float4 PSPlanar(VertexData v_in) : TARGET
{
	float y = plane0.Sample(linear_clamp, v_in.uv).x;
	float u = plane1.Sample(linear_clamp, v_in.uv).x;
	float v = plane2.Sample(linear_clamp, v_in.uv).x;
	return ToRgb(float3(y, u, v));
}

technique Planar
{
	pass
	{
		vertex_shader = VSTile(v_in);
		pixel_shader  = PSPlanar(v_in);
	}
}

)";

std::mutex g_effectLock;
std::weak_ptr<gs_effect_t> g_effect;  // -- protected by g_effectLock
bool g_effectFailed = false;          // -- protected by g_effectLock; logged once

// The conversion effect, made on first use (graphics thread) and destroyed
// with its last holder.
std::shared_ptr<gs_effect_t> SharedEffect()
{
    std::lock_guard lock(g_effectLock);
    if (auto effect = g_effect.lock())
        return effect;
    if (g_effectFailed)
        return nullptr;
    char* errors = nullptr;
    gs_effect_t* made = gs_effect_create(kConversionEffect, "ppcs_tile.effect", &errors);
    if (!made) {
        blog(LOG_ERROR, "[ppcs_source] The tile's conversion effect does not compile: %s",
             errors ? errors : "(no message)");
        bfree(errors);
        g_effectFailed = true;
        return nullptr;
    }
    bfree(errors);
    std::shared_ptr<gs_effect_t> effect(made, [](gs_effect_t* e) {
        obs_enter_graphics();
        gs_effect_destroy(e);
        obs_leave_graphics();
    });
    g_effect = effect;
    return effect;
}

const char* TechniqueFor(video_format format)
{
    switch (format) {
    case VIDEO_FORMAT_I420:
    case VIDEO_FORMAT_I422:
    case VIDEO_FORMAT_I444: return "Planar";
    default: return nullptr;
    }
}

uint32_t Half(uint32_t n)
{
    return (n + 1) / 2;
}

gs_color_format RgbTextureFormat(video_format format)
{
    switch (format) {
    case VIDEO_FORMAT_RGBA: return GS_RGBA;
    case VIDEO_FORMAT_BGRA: return GS_BGRA;
    case VIDEO_FORMAT_BGRX: return GS_BGRX;
    default: return GS_UNKNOWN;
    }
}

// The textures of shared stills, by the address of their pixels. Each
// texture holds a reference on the still's buffer, so the address cannot
// come back for other pixels while its entry lives.
std::mutex g_stillLock;
std::map<const uint8_t*, std::weak_ptr<gs_texture_t>> g_stillTextures;  // -- protected by g_stillLock

// Graphics thread. A texture of the still's own (static: no staging buffer
// beside it), or the one another drawer made for it.
std::shared_ptr<gs_texture_t> StillTexture(const TilePicture& picture)
{
    const obs_source_frame& frame = picture.Frame();
    const uint8_t* key = frame.data[0];
    std::lock_guard lock(g_stillLock);
    if (const auto it = g_stillTextures.find(key); it != g_stillTextures.end())
        if (auto texture = it->second.lock())
            return texture;
    const uint32_t rowBytes = frame.width * 4;
    std::vector<uint8_t> packed;
    const uint8_t* pixels = frame.data[0];
    if (frame.linesize[0] != rowBytes) {
        // Textures are made from rows without padding.
        packed.resize(size_t(rowBytes) * frame.height);
        for (uint32_t y = 0; y < frame.height; ++y)
            std::memcpy(packed.data() + size_t(y) * rowBytes, frame.data[0] + size_t(y) * frame.linesize[0], rowBytes);
        pixels = packed.data();
    }
    gs_texture_t* made = gs_texture_create(frame.width, frame.height, RgbTextureFormat(frame.format), 1, &pixels, 0);
    AVBufferRef* keep = picture.FirstBuffer();
    if (!made || !keep) {
        gs_texture_destroy(made);
        av_buffer_unref(&keep);
        return nullptr;
    }
    std::shared_ptr<gs_texture_t> texture(made, [key, keep](gs_texture_t* t) mutable {
        {
            std::lock_guard lock(g_stillLock);
            if (const auto it = g_stillTextures.find(key); it != g_stillTextures.end() && it->second.expired())
                g_stillTextures.erase(it);
        }
        obs_enter_graphics();
        gs_texture_destroy(t);
        obs_leave_graphics();
        av_buffer_unref(&keep);
    });
    g_stillTextures[key] = texture;
    return texture;
}

}  // namespace

PictureDrawer::~PictureDrawer()
{
    obs_enter_graphics();
    Forget();
    obs_leave_graphics();
    m_effect.reset();
}

void PictureDrawer::ForgetSet(int set)
{
    for (Plane& plane : m_sets[set]) {
        gs_texture_destroy(plane.texture);
        plane = Plane{};
    }
}

void PictureDrawer::Forget()
{
    ForgetSet(0);
    ForgetSet(1);
    m_still.reset();
    m_format = VIDEO_FORMAT_NONE;
    m_width = m_height = 0;
}

bool PictureDrawer::UploadShared(const TilePicture& picture)
{
    std::shared_ptr<gs_texture_t> texture = StillTexture(picture);
    Forget();
    if (!texture)
        return false;
    m_still = std::move(texture);
    m_format = picture.Frame().format;
    m_width = picture.Frame().width;
    m_height = picture.Frame().height;
    return true;
}

bool PictureDrawer::Fit(Plane& plane, uint32_t width, uint32_t height, gs_color_format format)
{
    if (plane.texture && plane.width == width && plane.height == height && plane.format == format)
        return true;
    gs_texture_destroy(plane.texture);
    plane.texture = gs_texture_create(width, height, format, 1, nullptr, GS_DYNAMIC);
    plane.width = plane.texture ? width : 0;
    plane.height = plane.texture ? height : 0;
    plane.format = plane.texture ? format : GS_UNKNOWN;
    return plane.texture != nullptr;
}

bool PictureDrawer::Upload(const TilePicture& picture)
{
    const obs_source_frame& frame = picture.Frame();
    if (picture.Shared() && RgbTextureFormat(frame.format) != GS_UNKNOWN && frame.width > 0 && frame.height > 0)
        return UploadShared(picture);
    m_still.reset();
    const uint32_t w = frame.width, h = frame.height;
    struct Layout {
        int planes;
        uint32_t width[3], height[3];
        gs_color_format format[3];
    } layout{};
    switch (frame.format) {
    case VIDEO_FORMAT_I420: layout = {3, {w, Half(w), Half(w)}, {h, Half(h), Half(h)}, {GS_R8, GS_R8, GS_R8}}; break;
    case VIDEO_FORMAT_I422: layout = {3, {w, Half(w), Half(w)}, {h, h, h}, {GS_R8, GS_R8, GS_R8}}; break;
    case VIDEO_FORMAT_I444: layout = {3, {w, w, w}, {h, h, h}, {GS_R8, GS_R8, GS_R8}}; break;
    case VIDEO_FORMAT_RGBA:
    case VIDEO_FORMAT_BGRA:
    case VIDEO_FORMAT_BGRX: layout = {1, {w}, {h}, {RgbTextureFormat(frame.format)}}; break;
    default: Forget(); return false;
    }
    if (w == 0 || h == 0) {
        Forget();
        return false;
    }
    if (TechniqueFor(frame.format) && !m_effect)
        m_effect = SharedEffect();
    const int next = 1 - m_shown;
    Plane* set = m_sets[next];
    for (int i = 0; i < 3; ++i) {
        if (i >= layout.planes) {
            gs_texture_destroy(set[i].texture);
            set[i] = Plane{};
            continue;
        }
        if (!frame.data[i] || !Fit(set[i], layout.width[i], layout.height[i], layout.format[i])) {
            Forget();
            return false;
        }
        gs_texture_set_image(set[i].texture, frame.data[i], frame.linesize[i], false);
    }
    // The other set is kept only while it fits pictures like this one (a
    // size or format left behind would hold its memory for nothing).
    for (int i = 0; i < 3; ++i) {
        const Plane& a = set[i];
        const Plane& b = m_sets[m_shown][i];
        if (a.width != b.width || a.height != b.height || a.format != b.format) {
            ForgetSet(m_shown);
            break;
        }
    }
    m_shown = next;
    m_format = frame.format;
    m_width = w;
    m_height = h;
    for (int r = 0; r < 3; ++r)
        std::memcpy(m_rows[r], frame.color_matrix + 4 * r, sizeof m_rows[r]);
    std::memcpy(m_rangeMin, frame.color_range_min, sizeof m_rangeMin);
    std::memcpy(m_rangeMax, frame.color_range_max, sizeof m_rangeMax);
    return true;
}

void PictureDrawer::Draw(gs_effect_t* rgbEffect) const
{
    const Plane* planes = Shown();
    gs_texture_t* first = m_still ? m_still.get() : planes[0].texture;
    if (!first || m_format == VIDEO_FORMAT_NONE)
        return;
    const char* technique = TechniqueFor(m_format);
    if (!technique) {
        // RGB: the effect libobs has current for the source draws it.
        gs_effect_t* effect = rgbEffect ? rgbEffect : obs_get_base_effect(OBS_EFFECT_DEFAULT);
        gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), first);
        if (rgbEffect) {
            gs_draw_sprite(first, 0, m_width, m_height);
        } else {
            while (gs_effect_loop(effect, "Draw"))
                gs_draw_sprite(first, 0, m_width, m_height);
        }
        return;
    }
    gs_effect_t* effect = m_effect.get();
    if (!effect)
        return;
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "plane0"), first);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "plane1"), planes[1].texture);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "plane2"), planes[2].texture);
    const char* rowNames[] = {"row0", "row1", "row2"};
    for (int r = 0; r < 3; ++r) {
        vec4 row;
        vec4_set(&row, m_rows[r][0], m_rows[r][1], m_rows[r][2], m_rows[r][3]);
        gs_effect_set_vec4(gs_effect_get_param_by_name(effect, rowNames[r]), &row);
    }
    vec3 low, high;
    vec3_set(&low, m_rangeMin[0], m_rangeMin[1], m_rangeMin[2]);
    vec3_set(&high, m_rangeMax[0], m_rangeMax[1], m_rangeMax[2]);
    gs_effect_set_vec3(gs_effect_get_param_by_name(effect, "range_min"), &low);
    gs_effect_set_vec3(gs_effect_get_param_by_name(effect, "range_max"), &high);
    // Drawn inside the pass libobs began for the source with its default
    // effect (gs_effect_loop refuses to start there): this effect's own
    // technique runs for the one sprite and ends before libobs ends its pass.
    gs_technique_t* tech = gs_effect_get_technique(effect, technique);
    const size_t passes = gs_technique_begin(tech);
    for (size_t i = 0; i < passes; ++i) {
        if (gs_technique_begin_pass(tech, i)) {
            gs_draw_sprite(first, 0, m_width, m_height);
            gs_technique_end_pass(tech);
        }
    }
    gs_technique_end(tech);
}

}  // namespace tile
