#pragma once

#include "plugins/image-source/tile/TilePicture.h"

#include <obs.h>

#include <memory>

namespace tile {

// The textures of one tile and the drawing of its picture. The picture's
// planes are uploaded as they come from the decoder and turned into RGB by
// the pixel shader at the size the tile is drawn, so a picture costs one
// upload and the screen pixels it covers, however large it is.
//
// A still that many tiles show at once gets one texture, made once and
// shared by every drawer that shows it.
//
// Upload and Draw run on libobs's graphics thread (inside a source's
// video_render); the destructor enters the graphics context itself.
class PictureDrawer {
public:
    PictureDrawer() = default;
    PictureDrawer(const PictureDrawer&) = delete;
    PictureDrawer& operator=(const PictureDrawer&) = delete;
    ~PictureDrawer();

    // Puts the picture's planes into the textures, made again when the
    // size or the format changes (or takes the shared texture of a shared
    // still). False (and nothing to draw) when the format is not one the
    // drawer knows or a texture cannot be made.
    bool Upload(const TilePicture& picture);
    // Draws the last picture uploaded over (0, 0)-(width, height) of the
    // current space. RGB pictures go through `rgbEffect`, the effect libobs
    // made current for the source (its "image" parameter); the others
    // through the drawer's own conversion effect.
    void Draw(gs_effect_t* rgbEffect) const;

private:
    struct Plane {
        gs_texture_t* texture = nullptr;
        uint32_t width = 0, height = 0;
        gs_color_format format = GS_UNKNOWN;
    };
    bool Fit(Plane& plane, uint32_t width, uint32_t height, gs_color_format format);
    bool UploadShared(const TilePicture& picture);
    void ForgetSet(int set);
    void Forget();
    const Plane* Shown() const { return m_sets[m_shown]; }

    // Two sets of textures, written in turn: a picture goes into the set the
    // last frame did not draw, so the upload never waits for the rasteriser
    // to finish with a texture it is still reading.
    Plane m_sets[2][3];
    int m_shown = 0;                        // the set drawn
    std::shared_ptr<gs_texture_t> m_still;  // instead of the sets: a shared still
    video_format m_format = VIDEO_FORMAT_NONE;
    uint32_t m_width = 0, m_height = 0;
    float m_rows[3][4] = {};
    float m_rangeMin[3] = {0, 0, 0};
    float m_rangeMax[3] = {1, 1, 1};
    std::shared_ptr<gs_effect_t> m_effect;  // shared by every drawer alive
};

}  // namespace tile
