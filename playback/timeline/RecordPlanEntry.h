// A camera's weekly plan entry: a 32-bit value with the start minute in bits
// 0-11, the end minute in bits 12-23 and the day mask in bits 24-30 (bit 24
// Sunday .. bit 30 Saturday). Zero or negative is an empty slot; -1 is
// written for one.
#pragma once

#include <QList>

#include <cstdint>

constexpr int kPlanSlots = 21;        // entries a camera keeps
constexpr int kMinutesPerDay = 1440;  // the end minute of a whole day
constexpr int kEmptyPlanEntry = -1;

struct PlanPeriod {
    int day = 0;          // 0 Sunday .. 6 Saturday
    int startMinute = 0;  // 0..1440
    int endMinute = 0;    // startMinute..1440
};

std::int32_t EncodePlanEntry(int dayMask, int startMinute, int endMinute);

struct DecodedPlanEntry {
    int dayMask = 0;  // 0: nothing to draw
    int startMinute = 0;
    int endMinute = 0;
    bool malformed = false;  // days given, but a minute above 1440 (cut to 1440) or an end not after the start
};
// An entry as the plan rows draw it: empty values, a day mask of 0 and an end
// not after the start give a day mask of 0.
DecodedPlanEntry DecodePlanEntry(std::int64_t value);
