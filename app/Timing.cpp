/*
 * Shortens waits by a factor from the environment, read on the first call and kept for the life of
 * the process.
 */
#include "Timing.h"

#include <cmath>
#include <cstdlib>

double TimeScale()
{
    static const double scale = [] {
        const char* text = std::getenv("ORVALIS_TIME_SCALE");
        if (!text || !*text)
            return 1.0;
        char* end = nullptr;
        double value = std::strtod(text, &end);
        return (end && *end == '\0' && std::isfinite(value) && value > 0.0 && value <= 1.0) ? value : 1.0;
    }();
    return scale;
}

std::chrono::milliseconds ScaledMs(std::chrono::milliseconds d)
{
    if (d.count() <= 0)
        return d;
    auto scaled = static_cast<long long>(std::llround(static_cast<double>(d.count()) * TimeScale()));
    // At a scale of 0.01, 20 ms rounds to 0 and becomes 1 ms.
    return std::chrono::milliseconds(scaled < 1 ? 1 : scaled);
}
