// The time stamps of a recording's pictures, from the camera's own timing
// rather than from when the packets happened to arrive: a delivery that
// stalls and then bursts must not be frozen into the file.
//
// Each picture's media header carries the camera's frame counter and its
// clock in whole seconds. The frame interval is the camera's seconds over
// its frames between two changes of that second (exact to one frame over
// the span, so it sharpens as the recording goes on). A camera whose clock
// does not move gives the mean spacing of the arrivals over a long stretch
// instead; one whose counter does not count gives a frame per picture.
// Until one of the two is known the caller holds its pictures back.
//
// One thread (the recorder's).
#pragma once

#include <cstdint>
#include <optional>

class FrameClock {
public:
    // Ticks a second of the stamps.
    static constexpr std::int64_t kRate = 90000;
    // The arrivals' mean spacing is taken once they span this long.
    static constexpr std::int64_t kArrivalSpanMs = 3000;

    // A picture, in the order the camera sent them (before it is stamped).
    void Observe(std::uint32_t counter, std::uint32_t cameraSeconds, std::int64_t arrivedMs);
    // The frame interval in ticks is known.
    bool Known() const { return Interval() > 0; }
    // Settles the interval from what was observed (a recording shorter than
    // the wait): the arrivals' mean spacing, else kFallbackFps.
    void Settle();
    // The stamp of the next picture to be written (in the observed order):
    // the last stamp plus its frames since then at the known interval.
    std::int64_t Next(std::uint32_t counter);

private:
    static constexpr std::int64_t kFallbackFps = 25;
    // A counter step larger than this many frames is a new count (the
    // camera started its stream again), not frames lost.
    static constexpr std::uint32_t kMaxStep = 300;

    double Interval() const;
    // Frames from prev to counter: the counter's step when it counts
    // forward by a sensible amount, else one.
    static std::uint32_t Step(std::optional<std::uint32_t> prev, std::uint32_t counter);

    // -- what was observed
    std::optional<std::uint32_t> m_lastCounter;
    std::optional<std::uint32_t> m_lastSeconds;
    std::uint64_t m_frames = 0;  // frames counted (counter steps), from the first
    // The first and the latest picture that began a new camera second.
    std::optional<std::uint32_t> m_firstSecond, m_latestSecond;
    std::uint64_t m_firstSecondFrame = 0, m_latestSecondFrame = 0;
    std::int64_t m_firstArrival = 0, m_lastArrival = 0;
    double m_settled = 0;  // ticks; set by Settle

    // -- what was written
    std::optional<std::uint32_t> m_writtenCounter;
    double m_stamp = 0;
};
