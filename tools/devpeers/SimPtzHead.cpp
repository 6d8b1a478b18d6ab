/*
 * Works out where a simulated pan/tilt head is from the start, time and direction or target of its
 * current move; nothing is updated while it travels. Command turns a command number into a
 * direction, a target or a preset change. Each new move first goes through Settle, which freezes
 * the position reached so far as the new starting point.
 */
#include "tools/devpeers/SimPtzHead.h"

#include <algorithm>
#include <cmath>

namespace devpeers {

namespace {

// decoder_control command numbers.
constexpr int kUp = 0, kStop = 1, kDown = 2, kLeft = 4, kRight = 6;
constexpr int kCentre = 25;
constexpr int kUpLeft = 90, kUpRight = 91, kDownLeft = 92, kDownRight = 93;
constexpr int kStoreFirst = 30;   // store preset r: 30 + 2r, call: 31 + 2r
constexpr int kDeleteFirst = 62;  // delete preset r: 62 + r

double Seconds(SimPtzHead::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// One axis moved from `from` towards `to` by at most `by`.
double Towards(double from, double to, double by)
{
    // The min and max stop the axis exactly on the target, so Moving can compare with !=.
    return from < to ? std::min(to, from + by) : std::max(to, from - by);
}

}  // namespace

PtzPosition SimPtzHead::Clamp(PtzPosition p) const
{
    p.pan = std::clamp(p.pan, -m_config.panLimit, m_config.panLimit);
    p.tilt = std::clamp(p.tilt, m_config.tiltMin, m_config.tiltMax);
    return p;
}

PtzPosition SimPtzHead::Position(Clock::time_point now) const
{
    const double travelled = m_config.speed * std::max(0.0, Seconds(now - m_since));
    // Each axis runs at full speed by itself: at 40 degrees per second, a target 80 right and 20
    // up of the start is at 40 and 20 after one second.
    if (m_target)
        return {Towards(m_from.pan, m_target->pan, travelled), Towards(m_from.tilt, m_target->tilt, travelled)};
    return Clamp({m_from.pan + m_dirPan * travelled, m_from.tilt + m_dirTilt * travelled});
}

bool SimPtzHead::Moving(Clock::time_point now) const
{
    const PtzPosition p = Position(now);
    if (m_target)
        return p.pan != m_target->pan || p.tilt != m_target->tilt;
    if (m_dirPan == 0 && m_dirTilt == 0)
        return false;
    // A move that ran into its limits on every moving axis has ended.
    const bool panFree = m_dirPan != 0 && std::abs(p.pan) < m_config.panLimit;
    const bool tiltFree = (m_dirTilt > 0 && p.tilt < m_config.tiltMax) || (m_dirTilt < 0 && p.tilt > m_config.tiltMin);
    return panFree || tiltFree;
}

void SimPtzHead::Settle(Clock::time_point now)
{
    // Must come first: Position reads the fields that the next lines overwrite.
    m_from = Position(now);
    m_since = now;
    m_dirPan = m_dirTilt = 0;
    m_target.reset();
}

void SimPtzHead::StartMove(double dPan, double dTilt, Clock::time_point now)
{
    Settle(now);
    m_dirPan = dPan;
    m_dirTilt = dTilt;
}

void SimPtzHead::StartGoto(PtzPosition target, Clock::time_point now)
{
    Settle(now);
    // Position does not clamp a move to a target, so the limits are applied here: a 5 degree step
    // right from 168 ends at the default limit of 170.
    m_target = Clamp(target);
}

int SimPtzHead::Command(int command, bool oneStep, Clock::time_point now)
{
    if (!m_config.motor)
        return kRefused;
    double dPan = 0, dTilt = 0;
    switch (command) {
    case kUp: dTilt = 1; break;
    case kDown: dTilt = -1; break;
    case kLeft: dPan = -1; break;
    case kRight: dPan = 1; break;
    case kUpLeft: dPan = -1, dTilt = 1; break;
    case kUpRight: dPan = 1, dTilt = 1; break;
    case kDownLeft: dPan = -1, dTilt = -1; break;
    case kDownRight: dPan = 1, dTilt = -1; break;
    case kStop: Settle(now); return kDone;
    case kCentre: StartGoto({}, now); return kDone;
    default:
        // Command 37 is 7 past the first: 7 / 2 = 3 with remainder 1, so it calls preset 3.
        // Storing does not stop a running move.
        if (command >= kStoreFirst && command < kStoreFirst + 2 * kPresets) {
            const int index = (command - kStoreFirst) / 2;
            if ((command - kStoreFirst) % 2 == 0) {
                m_presets[index] = Position(now);
            } else {
                if (!m_presets[index])
                    return kRefused;
                StartGoto(*m_presets[index], now);
            }
            return kDone;
        }
        if (command >= kDeleteFirst && command < kDeleteFirst + kPresets) {
            m_presets[command - kDeleteFirst].reset();
            return kDone;
        }
        return kRefused;
    }
    if (oneStep) {
        const PtzPosition p = Position(now);
        StartGoto({p.pan + dPan * m_config.step, p.tilt + dTilt * m_config.step}, now);
    } else {
        StartMove(dPan, dTilt, now);
    }
    return kDone;
}

std::uint16_t SimPtzHead::PresetMask() const
{
    // Presets 0 and 2 give 0x8000 | 0x2000 = 0xA000.
    std::uint16_t mask = 0;
    for (int r = 0; r < kPresets; ++r)
        if (m_presets[r])
            mask |= std::uint16_t(1u << (15 - r));
    return mask;
}

std::optional<PtzPosition> SimPtzHead::Preset(int index) const
{
    if (index < 0 || index >= kPresets)
        return std::nullopt;
    return m_presets[index];
}

void SimPtzHead::SetConfig(const PtzHeadConfig& config, Clock::time_point now)
{
    // Settled under the old speed and limits first, since the distance travelled so far depends on
    // them, then clamped to the new ones. Stored presets are left alone and clamped when called.
    Settle(now);
    m_config = config;
    m_from = Clamp(m_from);
}

void SimPtzHead::Reset()
{
    m_from = {};
    // With no direction and no target, the start time has no effect on the position.
    m_since = {};
    m_dirPan = m_dirTilt = 0;
    m_target.reset();
    for (auto& preset : m_presets)
        preset.reset();
}

}  // namespace devpeers
