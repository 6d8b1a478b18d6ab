// The camera's frame timing turned into a recording's time stamps.
#include "device/recording/FrameClock.h"

#include <cmath>

namespace {

// Intervals outside these bounds (in ticks) are not a camera's rate.
constexpr double kShortest = double(FrameClock::kRate) / 120;
// Two seconds a frame at the slowest; kShortest is 120 frames a second.
constexpr double kLongest = double(FrameClock::kRate) * 2;

bool Sensible(double ticks)
{
    return ticks >= kShortest && ticks <= kLongest;
}

}  // namespace

// The first frame steps 0. A repeated counter, one that went back or a gap above kMaxStep counts
// as one frame.
std::uint32_t FrameClock::Step(std::optional<std::uint32_t> prev, std::uint32_t counter)
{
    if (!prev)
        return 0;
    const std::uint32_t step = counter - *prev;  // wraps as the counter does
    return step >= 1 && step <= kMaxStep ? step : 1;
}

void FrameClock::Observe(std::uint32_t counter, std::uint32_t cameraSeconds, std::int64_t arrivedMs)
{
    if (!m_lastCounter)
        m_firstArrival = arrivedMs;
    m_frames += Step(m_lastCounter, counter);
    m_lastCounter = counter;
    m_lastArrival = arrivedMs;

    if (m_lastSeconds && cameraSeconds != *m_lastSeconds) {
        // Unsigned, so a clock one second back gives 4294967295 and is caught below too.
        const std::uint32_t ahead = cameraSeconds - *m_lastSeconds;
        if (ahead > 60) {
            // The camera's clock was set (or went back): count afresh.
            m_firstSecond.reset();
            m_latestSecond.reset();
        } else if (!m_firstSecond) {
            // Counting starts at a change of second, since the first frame may fall anywhere
            // within its second. If 150 frames then pass in 10 camera seconds, the interval is
            // kRate / 15.
            m_firstSecond = cameraSeconds;
            m_firstSecondFrame = m_frames;
        } else {
            m_latestSecond = cameraSeconds;
            m_latestSecondFrame = m_frames;
        }
    }
    m_lastSeconds = cameraSeconds;
}

double FrameClock::Interval() const
{
    if (m_firstSecond && m_latestSecond && m_latestSecondFrame > m_firstSecondFrame) {
        const double seconds = double(std::uint32_t(*m_latestSecond - *m_firstSecond));
        const double ticks = seconds * double(kRate) / double(m_latestSecondFrame - m_firstSecondFrame);
        if (Sensible(ticks))
            return ticks;
    }
    // The first frame added 0 to m_frames, so it counts the intervals between the two arrivals.
    if (m_frames > 0 && m_lastArrival - m_firstArrival >= kArrivalSpanMs) {
        const double ticks = double(m_lastArrival - m_firstArrival) * double(kRate) / 1000.0 / double(m_frames);
        if (Sensible(ticks))
            return ticks;
    }
    return m_settled;
}

void FrameClock::Settle()
{
    if (Known())
        return;
    // Takes a shorter arrival span than Interval() accepts; with no interval counted, 0 fails
    // Sensible and the fallback rate is used.
    double ticks = 0;
    if (m_frames > 0)
        ticks = double(m_lastArrival - m_firstArrival) * double(kRate) / 1000.0 / double(m_frames);
    m_settled = Sensible(ticks) ? ticks : double(kRate) / double(kFallbackFps);
}

std::int64_t FrameClock::Next(std::uint32_t counter)
{
    const std::uint32_t step = Step(m_writtenCounter, counter);
    m_writtenCounter = counter;
    // The sum keeps its fractions and only the result is rounded, so rounding errors don't add up.
    // A changed interval affects later stamps only.
    m_stamp += double(step) * Interval();
    return std::llround(m_stamp);
}
