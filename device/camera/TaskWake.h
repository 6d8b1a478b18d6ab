// A rest for a camera task that has nothing to do: it ends when somebody
// gives the task work (or changes what the task must look at) or when its
// time runs out, whichever comes first.
//
//     const auto mark = wake.Mark();  // before looking for work
//     ... nothing to do ...
//     wake.RestAfter(mark, limit);    // a Wake since the mark ends it at once
//
// Taking the mark before the look means a Wake that comes between the look
// and the rest is never missed. Any thread may Wake; the lock is a leaf.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TaskWake {
public:
    void Wake()
    {
        {
            std::lock_guard g(m_mu);
            ++m_rings;
        }
        m_cv.notify_all();
    }

    std::uint64_t Mark() const
    {
        std::lock_guard g(m_mu);
        return m_rings;
    }

    // Rests until a Wake after mark, or for at most limit.
    void RestAfter(std::uint64_t mark, std::chrono::milliseconds limit)
    {
        std::unique_lock lk(m_mu);
        m_cv.wait_for(lk, limit, [&] { return m_rings != mark; });
    }

private:
    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    std::uint64_t m_rings = 0;  // -- m_mu
};
