// Waits of seconds to minutes (reply time-outs, reconnect pauses, countdowns)
// pass through ScaledMs, so that tests can shorten them with ORVALIS_TIME_SCALE
// (a factor such as 0.01) instead of sleeping through them.
#pragma once

#include <chrono>

// The time scale read once from ORVALIS_TIME_SCALE; 1 when unset or invalid.
double TimeScale();

// d scaled by TimeScale(), at least 1 ms when d is positive.
std::chrono::milliseconds ScaledMs(std::chrono::milliseconds d);
