// The pan/tilt head of a simulated camera and its sixteen presets, driven by
// decoder_control commands. A direction command starts a move at a set speed
// that runs until stop (command 1) or a limit; with onestep=1 it moves one
// step instead. Presets store the position; a call moves the head back there
// at the same speed. The head keeps no clock: every member takes `now`, and
// the position is worked out from when the current move began. Not locked:
// the owning camera holds its own mutex around every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace devpeers {

struct PtzPosition {
    double pan = 0;   // degrees, positive to the right
    double tilt = 0;  // degrees, positive up
};

struct PtzHeadConfig {
    bool motor = true;        // false: status "havemotor" 0, every command refused
    double speed = 40.0;      // degrees per second on each moving axis
    double step = 5.0;        // degrees of a one-step move
    double panLimit = 170.0;  // pan stays within [-panLimit, panLimit]
    double tiltMin = -45.0, tiltMax = 45.0;
};

class SimPtzHead {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPresets = 16;

    // The reply results of a decoder_control command.
    static constexpr int kDone = 0;
    static constexpr int kRefused = -1;  // no motor, or a command the head does not know

    explicit SimPtzHead(PtzHeadConfig config = {}) : m_config(config) {}

    // Runs decoder_control command `command` (oneStep: onestep=1); the reply's result.
    int Command(int command, bool oneStep, Clock::time_point now);

    PtzPosition Position(Clock::time_point now) const;
    bool Moving(Clock::time_point now) const;
    // Bit 15 - r set when preset r is stored (the status reply's "preset_value").
    std::uint16_t PresetMask() const;
    std::optional<PtzPosition> Preset(int index) const;
    bool HasMotor() const { return m_config.motor; }
    const PtzHeadConfig& Config() const { return m_config; }
    // A new configuration; the head stops where it is.
    void SetConfig(const PtzHeadConfig& config, Clock::time_point now);
    // Back to the centre with no presets (a factory reset).
    void Reset();

private:
    PtzPosition Clamp(PtzPosition p) const;
    void Settle(Clock::time_point now);  // the position so far becomes the start of a new move
    void StartMove(double dPan, double dTilt, Clock::time_point now);  // a direction, unit steps
    void StartGoto(PtzPosition target, Clock::time_point now);

    PtzHeadConfig m_config;
    PtzPosition m_from;                   // where the current move began
    Clock::time_point m_since{};          // when it began
    double m_dirPan = 0, m_dirTilt = 0;   // continuous move: -1, 0 or 1 per axis
    std::optional<PtzPosition> m_target;  // a move to a point (a step, a preset, the centre)
    std::optional<PtzPosition> m_presets[kPresets];
};

}  // namespace devpeers
