/*
 * Collects fixed font and outline values and the caller's overrides in one settings object, then
 * makes a private text source from it.
 */
#include "views/preview/TextLabel.h"

#include <obs.hpp>

namespace overlay {

obs_source_t* CreateTextLabel(float scale, long long outlineColor, obs_data_t* extra)
{
    constexpr int kFontSize = 16;
    OBSDataAutoRelease settings = obs_data_create();
    OBSDataAutoRelease font = obs_data_create();
    obs_data_set_string(font, "face", "Arial");
    obs_data_set_int(font, "flags", 1);  // bold
    // The cast drops the fraction: a scale of 1.3 gives 20.8, so size 20.
    obs_data_set_int(font, "size", int(float(kFontSize) * scale));
    obs_data_set_obj(settings, "font", font);
    obs_data_set_bool(settings, "outline", true);
    obs_data_set_int(settings, "outline_color", outlineColor);
    obs_data_set_int(settings, "outline_size", 3);
    // Applied last, so a key in `extra` replaces the value set above.
    if (extra)
        obs_data_apply(settings, extra);
    return obs_source_create_private("text_gdiplus", nullptr, settings);
}

}  // namespace overlay
