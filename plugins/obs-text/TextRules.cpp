/*
 * Works on plain values and keeps no state: two functions shape the text before it is laid out,
 * and two bound the bitmap before it is allocated.
 */
#include "plugins/obs-text/TextRules.h"

#include <algorithm>

namespace obstext {

QString KeepLastLines(const QString& text, int lines)
{
    if (lines <= 0 || text.isEmpty())
        return text;
    int counted = 0;
    // A break counts only when something follows it.
    for (qsizetype i = text.size() - 2; i >= 0; --i) {
        if (text[i] != u'\n')
            continue;
        // "a\nb\nc\n" with 2 lines: the final break is skipped, the one before c counts 1, the one
        // before b counts 2, and "b\nc\n" is returned.
        if (++counted == lines)
            return text.mid(i + 1);
    }
    return text.startsWith(u'\n') ? text.mid(1) : text;
}

QString TransformText(const QString& text, int32_t transform)
{
    QString out = text;
    switch (Transform(transform)) {
    case Transform::Upper:
        for (QChar& c : out)
            c = c.toUpper();
        break;
    case Transform::Lower:
        for (QChar& c : out)
            c = c.toLower();
        break;
    case Transform::StartCase: {
        bool startOfWord = true;
        for (QChar& c : out) {
            const QChar upper = c.toUpper(), lower = c.toLower();
            // A character without case ends a word start unless it is a space, so "3RD o'neil"
            // becomes "3rd O'neil".
            if (upper != lower) {
                c = startOfWord ? upper : lower;
                startOfWord = false;
            } else {
                startOfWord = c.isSpace();
            }
        }
        break;
    }
    case Transform::None:
    default: break;
    }
    return out;
}

BitmapSize ClampTextSize(uint32_t cx, uint32_t cy)
{
    // 64 bits, so that rounding up the largest odd value cannot wrap to 0.
    uint64_t w = uint64_t(cx) + cx % 2;
    uint64_t h = uint64_t(cy) + cy % 2;
    w = std::clamp<uint64_t>(w, kMinSide, kMaxSide);
    h = std::clamp<uint64_t>(h, kMinSide, kMaxSide);
    // The area of the clamped sides: a side clamped first cannot be widened
    // again past 16384 by the area rule.
    if (w * h > kMaxArea) {
        // 16384 x 2000 exceeds the area, so the width becomes 16777216 / 2000 = 8388.
        if (w > h)
            w = kMaxArea / h;
        else
            h = kMaxArea / w;
    }
    return {uint32_t(w), uint32_t(h)};
}

uint32_t ClampFixedWidth(int32_t fixedWidth, uint32_t cy)
{
    uint64_t w = std::clamp<int64_t>(fixedWidth, kMinSide, kMaxSide);
    const uint64_t h = std::max<uint64_t>(cy, 1);
    if (w * h > kMaxArea)
        w = std::max<uint64_t>(kMaxArea / h, kMinSide);
    return uint32_t(w);
}

}  // namespace obstext
