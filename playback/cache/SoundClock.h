// The moment of a recording that the speaker plays right now, shared by a
// record play's audio player (which writes the sound) and its video players
// (which time their pictures by it while sound plays).
//
// The audio player marks, as it writes, the moment of the recording each
// frame of sound begins with; the output tells how many written samples
// have left the speaker. Between the two the clock names the millisecond heard,
// whatever the output's buffers hold and however late its callbacks come: a
// speaker that ran dry holds the clock where the sound stopped.
//
// Threads: Start, Mark and Stop on the audio player's thread, Played on the
// output's, Now on any; one lock (a leaf, held to copy).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

class SoundClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // A clock whose speaker has played nothing new for this long has
    // stopped (the recording's sound ended, a download that stalled): the
    // pictures go on by their own clock.
    static constexpr auto kStill = std::chrono::milliseconds(400);

    // Sound begins anew at `rate` samples a second (a start, a seek): what
    // was written before plays on, but names no moment. writtenSoFar 0: a
    // new output, nothing played yet.
    void Start(int rate, std::int64_t writtenSoFar);
    // The sample written next (`written` so far) is millisecond `ms` of the recording.
    void Mark(std::int64_t written, std::int64_t ms);
    // The speaker has played `played` of the written samples by `at`.
    void Played(std::int64_t played, TimePoint at);
    // No sound plays (stopped, paused, sound off).
    void Stop();

    // The millisecond of the recording heard at `now`; -1 when none is
    // (no sound, not yet, or still for kStill).
    std::int64_t Now(TimePoint now) const;

private:
    struct SoundMark {
        std::int64_t sample;
        std::int64_t ms;
    };
    mutable std::mutex m_mu;  // -- all below
    bool m_running = false;
    int m_rate = 0;
    std::int64_t m_from = 0;  // the first sample of the sound begun by Start
    std::deque<SoundMark> m_marks;
    std::int64_t m_played = 0;
    TimePoint m_playedAt{};
    TimePoint m_movedAt{};
};
