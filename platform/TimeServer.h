// Stand-in for the time service's configured server: the NTP server the
// system's time daemon is configured with.
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The first NTP server named by the system's time daemon configuration
// (systemd-timesyncd "NTP=", chrony and ntpd "server"/"pool" lines), or an
// empty text when none is configured. ORVALIS_NTP_SERVER replaces it.
QString SystemTimeServer();

// The first server named in one configuration file's text (for tests).
// kind: "timesyncd" or "ntp" (chrony and ntpd share the syntax).
QString TimeServerFromConfig(const QString& text, const QString& kind);

}  // namespace platform
