// A simulated camera's firmware upgrade: the request names a server and a
// file "<path>/<version>.bin"; the camera "downloads" it for a while,
// reporting its progress, then reboots into that version. Kept apart from
// SimCamera's command handling, which calls it under the camera's lock.
#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace devpeers {

// The version an upgrade request leads to, or nothing when the server is
// empty or the file is not "<...>/<digits and dots>.bin".
std::optional<QString> UpgradeTargetVersion(const QString& server, const QString& file);

class SimUpgrade {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the download of version; it takes duration.
    void Start(Clock::time_point now, const QString& version, std::chrono::milliseconds duration);
    bool Running() const { return m_running; }
    // 0..100 while running.
    int Progress(Clock::time_point now) const;
    // True once, when the download is complete: the camera then reboots
    // into Version().
    bool TakeFinished(Clock::time_point now);
    Clock::time_point Due() const { return m_end; }
    QString Version() const { return m_version; }
    int Started() const { return m_started; }
    int Finished() const { return m_finished; }

private:
    bool m_running = false;
    Clock::time_point m_start{}, m_end{};
    QString m_version;
    int m_started = 0, m_finished = 0;
};

// One set_datetime as a camera received it.
struct SimTimeSet {
    QString tz, ntpServer;
    qint64 now = 0;         // the "now" the request carried
    qint64 receivedAt = 0;  // the host's clock when it came
};

}  // namespace devpeers
