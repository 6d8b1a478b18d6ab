// The camera firmware query against the cloud, without I/O: its path, the
// reply's reading, and the upgrade request the camera gets from it. Values
// that come from outside are escaped before they go into a path or a
// request text, so they cannot add parameters of their own.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

constexpr int kFirmwarePort = 808;
inline constexpr char kFirmwareUserAgent[] = "10.0.1";

// "/firmware/<version>/cn", the camera's version escaped as one path segment.
QString FirmwarePath(const QString& sysVer);

// A value escaped for a request text: everything but letters, digits and
// "-._~/:" is percent-encoded ('&', '=', '%', spaces, control characters).
QString CgiEscapeValue(const QString& value);

// "auto_download_file.cgi?server=<server>&file=<file>&" with escaped values.
QString UpgradeRequestText(const QString& server, const QString& file);

// The reply: a JSON object with the texts "name", "download_file" and
// "download_server". Returns the map the camera object keeps ("name",
// "download_file", "download_server", "upgreade_cgistr"), or null for
// anything else.
std::optional<QMap<QString, QString>> ParseFirmwareReply(const QByteArray& body);
