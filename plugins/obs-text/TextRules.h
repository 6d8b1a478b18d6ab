// The text source's rules that need neither libobs nor a font: keeping the
// last lines of a chat log, the case transform and the limits of the bitmap.
#pragma once

#include <QString>

#include <cstdint>

namespace obstext {

// Largest bitmap side and area, in pixels (a 4096 x 4096 bitmap).
constexpr uint32_t kMinSide = 2;
constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxArea = 16777216;

// Case transforms of the "transform" setting.
enum class Transform : int32_t { None = 0, Upper = 1, Lower = 2, StartCase = 3 };

// The last `lines` lines of `text`; a final line break does not start a line.
// The whole text when `lines` is 0 or less or the text is empty.
QString KeepLastLines(const QString& text, int lines);

// Upper case, lower case or start case, one UTF-16 unit at a time (the
// length never changes); other values leave the text alone.
QString TransformText(const QString& text, int32_t transform);

struct BitmapSize {
    uint32_t cx = 0, cy = 0;
};
// Rounds each side up to even, then keeps it within 2..16384 per side and
// 16,777,216 pixels in area (the longer side gives way).
BitmapSize ClampTextSize(uint32_t cx, uint32_t cy);
// The bitmap width for a fixed width: within 2..16384 and within the area
// next to a bitmap `cy` high; not rounded, so that the width stays exact.
uint32_t ClampFixedWidth(int32_t fixedWidth, uint32_t cy);

}  // namespace obstext
