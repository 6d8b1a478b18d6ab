/*
 * Keeps the newest samples in a fixed ring described by the index of the oldest sample and a
 * count; the write position is derived from the two. Pushing overwrites the oldest when space runs
 * out and wakes a reader waiting for a full block. Both ways of popping share one copy routine
 * that expects the lock to be held.
 */
#include "device/sound/SampleQueue.h"

#include <algorithm>
#include <cstring>

SampleQueue::SampleQueue(std::size_t capacity) : m_ring(std::max<std::size_t>(capacity, 1)) {}

std::size_t SampleQueue::Push(const std::int16_t* samples, std::size_t count)
{
    const std::size_t cap = m_ring.size();
    std::size_t dropped = 0;
    if (count > cap) {  // only the newest fit
        // Pushing 10 samples into a ring of 8 skips the first 2; any samples already queued are
        // then dropped and counted too.
        dropped = count - cap;
        samples += dropped;
        count = cap;
    }
    {
        std::lock_guard g(m_mu);
        if (m_size + count > cap) {
            // With cap 8, head 6, size 5 and count 6, old is 3: head moves to 1, size to 2, and
            // writing starts at 3 with 5 samples, then 1 at index 0.
            const std::size_t old = m_size + count - cap;
            m_head = (m_head + old) % cap;
            m_size -= old;
            dropped += old;
        }
        std::size_t tail = (m_head + m_size) % cap;
        std::size_t left = count;
        while (left > 0) {
            const std::size_t n = std::min(left, cap - tail);
            std::memcpy(m_ring.data() + tail, samples, n * sizeof(std::int16_t));
            samples += n;
            left -= n;
            tail = (tail + n) % cap;
        }
        m_size += count;
    }
    m_cv.notify_one();
    return dropped;
}

std::size_t SampleQueue::PopLocked(std::int16_t* out, std::size_t count)
{
    const std::size_t cap = m_ring.size();
    count = std::min(count, m_size);
    std::size_t left = count;
    while (left > 0) {
        const std::size_t n = std::min(left, cap - m_head);
        std::memcpy(out, m_ring.data() + m_head, n * sizeof(std::int16_t));
        out += n;
        left -= n;
        m_head = (m_head + n) % cap;
    }
    m_size -= count;
    return count;
}

std::size_t SampleQueue::Pop(std::int16_t* out, std::size_t count)
{
    std::lock_guard g(m_mu);
    return PopLocked(out, count);
}

bool SampleQueue::PopExactly(std::int16_t* out, std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock g(m_mu);
    // More than the ring holds can never be queued, so this fails at once instead of using up the
    // timeout.
    if (count > m_ring.size())
        return false;
    if (!m_cv.wait_for(g, timeout, [&] { return m_size >= count; }))
        return false;
    PopLocked(out, count);
    return true;
}

std::size_t SampleQueue::Size() const
{
    std::lock_guard g(m_mu);
    return m_size;
}

void SampleQueue::Clear()
{
    std::lock_guard g(m_mu);
    m_head = m_size = 0;
}
