// Start with the user's desktop session: an XDG autostart entry,
// "corvanPC.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart),
// whose presence means "on". Desktop sessions start the program named by
// the entry's Exec key after login.
#pragma once

#include <QString>

namespace platform {

// Where the entry lives (the folder may not exist yet).
QString AutostartEntryPath();

// True when the entry exists.
bool IsAutostart();

// Writes (atomically) an entry that starts program, or removes the entry.
// False with *error set when the folder or the file cannot be written or
// the entry cannot be removed; a missing entry is already "off".
bool SetAutostart(bool on, const QString& program, QString* error = nullptr);

// The Exec value that starts program with no arguments: the path quoted and
// escaped by the desktop entry rules (for tests).
QString AutostartExecValue(const QString& program);

}  // namespace platform
