// The small text labels drawn over the preview (the cameras' names, the
// spacing guides' lengths): private text sources in bold Arial, 16 logical
// pixels high, outlined 3 wide.
#pragma once

#include <obs.h>

namespace overlay {

// A private `text_gdiplus` source, its font scaled by `scale` (the device
// pixel ratio) and outlined in `outlineColor` (0xBBGGRR); `extra` settings
// (may be null) are applied on top. Null without the text plug-in.
obs_source_t* CreateTextLabel(float scale, long long outlineColor, obs_data_t* extra = nullptr);

}  // namespace overlay
