// Notices a live stream that went silent. A camera whose stream stops
// (a broken path, a camera that hangs) leaves its tile on the last picture
// until the session is declared dead, which takes the P2P engine more than
// ten seconds; a frozen picture must not pass for a live one that long.
// Frame(), Heard() and Reset() are called by the live task, Stalled() by a
// timer on another thread.
#pragma once

#include <atomic>
#include <chrono>

class StreamStallWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Longer than the gaps of a slow camera (a few frames a second, a stream
    // that catches up after a short loss), far shorter than the engine's
    // dead-session limit.
    static constexpr std::chrono::milliseconds kSilenceLimit{3000};

    // A frame was shown.
    void Frame(Clock::time_point now)
    {
        m_lastMs.store(Ms(now));
        m_flagged.store(false);
    }
    // Bytes of the stream came in but no picture (a long frame skipped):
    // the stream is not silent. Keeps a watch that saw a frame from firing;
    // arms none.
    void Heard(Clock::time_point now)
    {
        if (m_lastMs.load() != 0)
            m_lastMs.store(Ms(now));
    }
    // The view ended: nothing to watch until its next frame.
    void Reset() { m_lastMs.store(0); }
    // True once per silence: the stream had frames and none came for
    // kSilenceLimit. The next frame re-arms it.
    bool Stalled(Clock::time_point now)
    {
        const long long last = m_lastMs.load();
        if (last == 0 || Ms(now) - last < kSilenceLimit.count())
            return false;
        return !m_flagged.exchange(true);
    }

private:
    static long long Ms(Clock::time_point t)
    {
        // +1: a clock reading of exactly zero still counts as a frame.
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() + 1;
    }

    std::atomic<long long> m_lastMs{0};  // 0: no frame in this view yet
    std::atomic<bool> m_flagged{false};
};
