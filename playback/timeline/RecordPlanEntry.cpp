/*
 * Packs a planned period into one integer and unpacks it. Encoding clamps the minutes to a day;
 * decoding cuts minutes that are too large and drops periods without length.
 */
#include "playback/timeline/RecordPlanEntry.h"

#include <algorithm>

std::int32_t EncodePlanEntry(int dayMask, int startMinute, int endMinute)
{
    const auto mask = std::uint32_t(dayMask & 0x7f);
    const auto start = std::uint32_t(std::clamp(startMinute, 0, kMinutesPerDay));
    const auto end = std::uint32_t(std::clamp(endMinute, 0, kMinutesPerDay));
    // Sunday 08:00 to 10:00 is mask 1, start 480, end 600: 16777216 + 2457600 + 480 = 19235296.
    // The seven-bit mask leaves the sign bit clear.
    return std::int32_t(mask << 24 | end << 12 | start);
}

DecodedPlanEntry DecodePlanEntry(std::int64_t value)
{
    DecodedPlanEntry d;
    if (value <= 0 || value > INT32_MAX)
        return d;
    const auto v = std::uint32_t(value);
    const int mask = int(v >> 24 & 0x7f);
    if (mask == 0)
        return d;
    int start = int(v & 0xfff);
    int end = int(v >> 12 & 0xfff);
    if (start > kMinutesPerDay || end > kMinutesPerDay) {
        d.malformed = true;
        start = std::min(start, kMinutesPerDay);
        end = std::min(end, kMinutesPerDay);
    }
    if (end <= start) {
        d.malformed = true;
        return d;
    }
    d.dayMask = mask;
    d.startMinute = start;
    d.endMinute = end;
    return d;
}
