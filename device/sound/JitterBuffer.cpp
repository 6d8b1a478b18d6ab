#include "device/sound/JitterBuffer.h"

#include <algorithm>

namespace {

// Raises an atomic to at least value (two threads may raise it at once).
void RaiseTo(std::atomic<std::size_t>& a, std::size_t value)
{
    std::size_t now = a.load();
    while (now < value && !a.compare_exchange_weak(now, value)) {
    }
}

}  // namespace

JitterBuffer::JitterBuffer(const Limits& limits)
    : m_limits(limits), m_queue(std::max<std::size_t>(limits.maxDepth, 1)),
      m_start(std::min(limits.start, limits.maxTarget)), m_target(m_start.load())
{}

std::size_t JitterBuffer::Push(const std::int16_t* samples, std::size_t count)
{
    return m_queue.Push(samples, count);
}

void JitterBuffer::RaiseStart(std::size_t samples)
{
    samples = std::min(samples, m_limits.maxTarget);
    RaiseTo(m_start, samples);
    RaiseTo(m_target, samples);
}

std::size_t JitterBuffer::Reset()
{
    const std::size_t queued = m_queue.Size();
    m_queue.Clear();
    m_target.store(m_start.load());
    m_priming = true;
    m_windowPlayed = 0;
    m_windowLeast = SIZE_MAX;
    m_windowRanDry = false;
    m_cleanWindows = 0;
    m_dry = false;
    m_trimLeft = 0;
    return queued;
}

std::size_t JitterBuffer::Pull(std::int16_t* out, std::size_t count)
{
    const std::size_t depth = m_queue.Size();  // only grows until the Pop below
    if (m_priming) {
        if (depth < m_target.load()) {
            std::fill(out, out + count, std::int16_t(0));
            return 0;
        }
        m_priming = false;
    }
    m_windowLeast = std::min(m_windowLeast, depth);

    std::size_t got = count;
    const std::size_t extra = depth > count ? std::min({m_trimLeft, count / kTrimShare, depth - count}) : 0;
    if (extra > 0) {
        // count + extra samples into count: every sample but `extra` evenly spread ones.
        const std::size_t taken = count + extra;
        m_scratch.resize(taken);
        m_queue.Pop(m_scratch.data(), taken);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = m_scratch[i * taken / count];
        m_trimLeft -= extra;
        m_trimmed.fetch_add(static_cast<long long>(extra));
    } else {
        got = m_queue.Pop(out, count);
        if (got < count) {
            // Ran dry: the rest is silence, and the next samples play as they come.
            std::fill(out + got, out + count, std::int16_t(0));
            m_silence.fetch_add(static_cast<long long>(count - got));
            m_windowRanDry = true;
            m_trimLeft = 0;
            // The cushion had to be as deep as the sound was late, and a
            // step more once a dry spell.
            const std::size_t more = (count - got) + (m_dry ? 0 : m_limits.step);
            if (!m_dry)
                m_runDrys.fetch_add(1);
            RaiseTo(m_target, std::min(m_target.load() + more, m_limits.maxTarget));
        }
    }
    m_dry = got < count;

    m_windowPlayed += count;
    if (m_windowPlayed >= m_limits.window)
        LookAtWindow();
    return got;
}

void JitterBuffer::LookAtWindow()
{
    m_cleanWindows = m_windowRanDry ? 0 : m_cleanWindows + 1;
    if (m_cleanWindows >= kCleanWindowsToShrink) {
        const std::size_t start = m_start.load();
        std::size_t target = m_target.load();
        const std::size_t lower = target > start + m_limits.step / 4 ? target - m_limits.step / 4 : start;
        // Lost to a raise of the least cushion from the other side: that one holds.
        m_target.compare_exchange_strong(target, std::max(lower, start));
        // The least that was queued all window long waited for nothing beyond the target.
        if (m_windowLeast != SIZE_MAX && m_windowLeast > m_target.load())
            m_trimLeft = m_windowLeast - m_target.load();
    }
    m_windowPlayed = 0;
    m_windowLeast = SIZE_MAX;
    m_windowRanDry = false;
}
