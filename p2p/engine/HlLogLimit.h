// A bound on the rate of the engine's drop lines: every datagram the engine
// refuses leaves a log line, but a flood of them must not flood the log.
// A burst of lines goes out at once, then one line per refill period; the
// lines held back meanwhile are counted and reported with the next line that
// goes out. No clock of its own: the caller gives the time. Not thread-safe:
// each limiter belongs to one lock or one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace hl {

class LogLimiter {
public:
    static constexpr int kBurst = 10;                         // lines at once
    static constexpr std::chrono::milliseconds kRefill{200};  // then five a second

    // True when a line may go out at `now`; it then carries Suffix().
    bool Allow(std::chrono::milliseconds now)
    {
        if (!m_started) {
            m_started = true;
            m_tokens = kBurst;
            m_last = now;
        } else if (now > m_last) {
            const auto refills = (now - m_last) / kRefill;
            if (m_tokens + refills >= kBurst) {
                m_tokens = kBurst;
                m_last = now;
            } else if (refills > 0) {
                m_tokens += int(refills);
                m_last += refills * kRefill;
            }
        }
        if (m_tokens == 0) {
            ++m_heldBack;
            ++m_totalHeldBack;
            return false;
        }
        --m_tokens;
        m_report = m_heldBack;
        m_heldBack = 0;
        return true;
    }
    // For the line Allow let through: " (N more not logged)" when lines were
    // held back before it, else "".
    std::string Suffix() const
    {
        return m_report ? " (" + std::to_string(m_report) + " more not logged)" : std::string();
    }
    std::uint64_t TotalHeldBack() const { return m_totalHeldBack; }

private:
    bool m_started = false;
    int m_tokens = 0;
    std::chrono::milliseconds m_last{0};
    std::uint64_t m_heldBack = 0, m_report = 0, m_totalHeldBack = 0;
};

}  // namespace hl
