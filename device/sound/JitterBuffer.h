// The speaker's side of camera sound: decoded samples arrive in blocks from
// the camera's thread, unevenly (network hiccups, a busy machine), and the
// output callback takes them at the device's steady pace. The buffer keeps a
// cushion between the two that it sizes from what it sees:
//
// - It starts playing once `start` samples are queued.
// - When the callback finds too little queued, it plays what there is and
//   silence for the rest, and goes on at once with whatever arrives next
//   (no wait to refill: the late samples come in a burst and the cushion is
//   back). Each such run-dry raises the target cushion by what was missing
//   and a step, up to `maxTarget`.
// - Every `window` samples played it looks at the least that was queued in
//   that window. Once enough windows went by without a run-dry (below), more
//   than the target means sound that waited for nothing,
//   and it is played a little faster (a sample in kTrimShare dropped, spread
//   evenly, so no click and no gap) until the cushion is back to the target.
//   After kCleanWindowsToShrink windows in a row without a run-dry, each
//   further one lowers the target by a quarter step, down to `start`.
// - What is queued never exceeds `maxDepth`: past it the oldest samples go,
//   so the sound lags the picture by a bounded time whatever happens.
//
// Push runs on one thread and Pull on one other; the queue has its own lock
// (held to copy), and the cushion's state belongs to the Pull side.
#pragma once

#include "device/sound/SampleQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class JitterBuffer {
public:
    // Sizes in samples.
    struct Limits {
        std::size_t start = 0;      // cushion played from, and the least target
        std::size_t step = 0;       // added to the target at a run-dry
        std::size_t maxTarget = 0;  // the most cushion waited for
        std::size_t maxDepth = 0;   // the most queued at all
        std::size_t window = 0;     // samples played between two looks at the cushion
    };
    // At most one sample in this many is dropped to bring the cushion down
    // (3 %: a pitch change no one hears on a camera's microphone).
    static constexpr std::size_t kTrimShare = 32;
    // Windows without a run-dry before the cushion is trusted to shrink: a
    // machine that was busy a moment ago is often busy again soon.
    static constexpr int kCleanWindowsToShrink = 5;

    explicit JitterBuffer(const Limits& limits);

    // Queues the samples; returns how many of the oldest went to stay within maxDepth.
    std::size_t Push(const std::int16_t* samples, std::size_t count);
    // Fills all `count` samples of out (the output callback): queued sound,
    // silence where there is none. Returns the samples of sound written.
    std::size_t Pull(std::int16_t* out, std::size_t count);
    // Raises the least cushion (blocks that each bring more sound come
    // further apart). Any thread.
    void RaiseStart(std::size_t samples);
    // Empties the queue and starts again from the least cushion, which
    // stays; returns the samples that were queued. Only while Pull is not
    // running.
    std::size_t Reset();

    std::size_t Depth() const { return m_queue.Size(); }
    std::size_t Target() const { return m_target.load(); }
    // Samples dropped to bring the cushion down, and silence played at run-drys.
    long long Trimmed() const { return m_trimmed.load(); }
    long long SilencePlayed() const { return m_silence.load(); }
    int RunDrys() const { return m_runDrys.load(); }

private:
    void LookAtWindow();

    const Limits m_limits;
    SampleQueue m_queue;
    std::atomic<std::size_t> m_start;
    std::atomic<std::size_t> m_target;
    std::atomic<long long> m_trimmed{0};
    std::atomic<long long> m_silence{0};
    std::atomic<int> m_runDrys{0};
    // -- the Pull side's own
    bool m_priming = true;
    std::size_t m_windowPlayed = 0;
    std::size_t m_windowLeast = SIZE_MAX;
    bool m_windowRanDry = false;
    int m_cleanWindows = 0;
    bool m_dry = false;  // the last pull ran dry
    std::size_t m_trimLeft = 0;
    std::vector<std::int16_t> m_scratch;
};
