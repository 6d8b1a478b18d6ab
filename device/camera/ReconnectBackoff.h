// The pause before each further connect try of a camera whose quick tries
// are used up (a camera away for longer: powered off, out of range, the
// servers down). The pause doubles from kFirst up to kLongest and is shortened
// by a random part of up to a quarter, so that the cameras of an account that
// all went at once do not all knock again at the same instant. kLongest is
// chosen so that a camera that comes back shows pictures again within half a
// minute, pause, connect and first picture included, while 64 cameras that
// stay away cost the servers about three connects a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

class ReconnectBackoff {
public:
    static constexpr std::chrono::milliseconds kFirst{5000};
    static constexpr std::chrono::milliseconds kLongest{20000};

    // seed spreads the jitter of different cameras (for example their device IDs).
    explicit ReconnectBackoff(std::uint64_t seed = 0) : m_rng(seed * 0x9E3779B97F4A7C15ULL + 1) {}

    // The pause before the next try, then the step grows. Thread-safe.
    std::chrono::milliseconds Next();
    // The full pause of the current step, without jitter.
    std::chrono::milliseconds Base() const;
    // A connect succeeded or the user asked for one: back to kFirst.
    void Reset() { m_step.store(0); }
    int Step() const { return m_step.load(); }

private:
    std::atomic<int> m_step{0};
    std::atomic<std::uint64_t> m_rng;
};
