/*
 * Checks an upgrade request's file name and keeps the state of one timed download. After Start,
 * progress is computed from the caller's time points, and TakeFinished ends the run.
 */
#include "SimFirmware.h"

#include <QRegularExpression>

namespace devpeers {

std::optional<QString> UpgradeTargetVersion(const QString& server, const QString& file)
{
    // Two to six dot-separated numbers are required, so "/fw/1.2.3.bin" gives 1.2.3 while "7.bin"
    // is refused.
    static const QRegularExpression kFile(R"(^/?(?:[A-Za-z0-9_-][A-Za-z0-9_.-]*/)*([0-9]+(?:\.[0-9]+){1,5})\.bin$)");
    if (server.trimmed().isEmpty() || server.size() > 256 || file.size() > 256)
        return std::nullopt;
    const QRegularExpressionMatch m = kFile.match(file);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

void SimUpgrade::Start(Clock::time_point now, const QString& version, std::chrono::milliseconds duration)
{
    m_running = true;
    m_start = now;
    m_end = now + duration;
    m_version = version;
    ++m_started;
}

int SimUpgrade::Progress(Clock::time_point now) const
{
    if (!m_running)
        return 0;
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - m_start).count();
    const auto done = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count();
    if (total <= 0 || done >= total)
        return 100;
    // Rounds down: 1500 of 4000 ms gives 37.
    return int(done * 100 / total);
}

bool SimUpgrade::TakeFinished(Clock::time_point now)
{
    if (!m_running || now < m_end)
        return false;
    // Cleared so that each Start is reported finished at most once.
    m_running = false;
    ++m_finished;
    return true;
}

}  // namespace devpeers
