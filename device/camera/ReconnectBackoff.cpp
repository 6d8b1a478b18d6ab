/*
 * Derives each pause from a doubling step and a random state, both atomic, so no lock is needed.
 */
#include "device/camera/ReconnectBackoff.h"

#include <algorithm>

std::chrono::milliseconds ReconnectBackoff::Base() const
{
    // Steps 0, 1 and 2 give 5000, 10000 and 20000 ms.
    const int step = std::min(m_step.load(), 8);
    return std::min(std::chrono::milliseconds(kFirst.count() << step), kLongest);
}

std::chrono::milliseconds ReconnectBackoff::Next()
{
    const std::chrono::milliseconds base = Base();
    // One step of a 64-bit linear congruential generator; its high bits pick
    // the shortening.
    std::uint64_t x = m_rng.load();
    std::uint64_t next;
    do
        next = x * 6364136223846793005ULL + 1442695040888963407ULL;
    while (!m_rng.compare_exchange_weak(x, next));
    const long long quarter = base.count() / 4;
    // The + 1 lets the full quarter occur: 5000 ms becomes 3750 to 5000.
    const long long cut = quarter > 0 ? (long long)((next >> 33) % std::uint64_t(quarter + 1)) : 0;
    if (Base() < kLongest)
        m_step.fetch_add(1);
    return std::chrono::milliseconds(base.count() - cut);
}
