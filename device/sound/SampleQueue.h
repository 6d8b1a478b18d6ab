// 16-bit samples between a camera's thread and a PortAudio callback: a ring
// of a fixed number of samples under a lock that is held only to copy. A
// push that would overfill it drops the oldest samples, so that what is
// queued never lags more than the ring holds behind what arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class SampleQueue {
public:
    explicit SampleQueue(std::size_t capacity);

    // Queues the samples; returns how many older samples were dropped for them.
    std::size_t Push(const std::int16_t* samples, std::size_t count);
    // Copies up to count samples out; the number copied.
    std::size_t Pop(std::int16_t* out, std::size_t count);
    // Copies exactly count samples out once that many are queued, waiting up
    // to timeout for them; false (nothing taken) when they did not come.
    bool PopExactly(std::int16_t* out, std::size_t count, std::chrono::milliseconds timeout);
    std::size_t Size() const;
    void Clear();

private:
    std::size_t PopLocked(std::int16_t* out, std::size_t count);

    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    std::vector<std::int16_t> m_ring;
    std::size_t m_head = 0;  // oldest sample
    std::size_t m_size = 0;
};
