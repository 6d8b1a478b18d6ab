// The program's log: one file per run in ./config/logs, written by the libobs
// log handler installed here. Every component logs through blog().
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Level tags of the file, e.g. " inf: " for level 300.
const char* LogLevelTag(int level);

// "./config/<name>", the path of a file or folder in the configuration folder.
std::string GetConfigPath(std::string_view name);

// The number formed by the six digit runs of a log file name
// ("2025-03-07 14-05-09.txt" -> 20250307140509); 0 when the name is not a log name.
uint64_t LogNameValue(const char* name);

// The log file name for a local time, "2025-03-07 14-05-09.txt".
std::string LogFileName(const struct tm& local);

// Deletes at most one file of the folder: the one with the oldest log name,
// when the folder holds more than maxLogs log files. The file named `keep`
// (the current run's) is counted but never deleted. Returns the deleted name
// or an empty string.
std::string PruneLogFolder(const std::string& folder, uint64_t maxLogs, const std::string& keep);

// Opens a new log file in ./config/logs named after the local time, prunes the
// folder (General/MaxLogs) and installs the handler. On failure logs
// "Failed to open log file" through the previous handler and installs nothing.
// The caller owns the stream and must call CloseLogFile() at the very end.
struct config_data;
std::FILE* OpenLogFile(struct config_data* globalConfig);

// Bytes received from outside (a reply body, a name a peer sent) made safe to
// print inside one log line, so that they can neither start a line of their
// own nor pass control codes to whoever reads the file:
// - bytes below 0x20 other than the tab, and 0x7f, become "\xNN" (two
//   lower-case hexadecimal digits): a line feed, a carriage return, escape,
//   NUL;
// - the tab stays: it cannot break a line;
// - printable UTF-8 stays as it is; bytes that are not part of a well-formed
//   UTF-8 sequence, and the encoded C1 controls (U+0080..U+009F) and line and
//   paragraph separators (U+2028, U+2029), become "\xNN" byte by byte;
// - the backslash stays as it is, so a reply's own "\x0a" text reads the same
//   as an escaped line feed: the escaping keeps lines apart, it is not a
//   reversible encoding.
QByteArray LogSafe(QByteArrayView bytes);
// A device ID from outside for a log line: its first 64 characters, made safe.
QByteArray LogDeviceId(const QString& id);

// Installs the file handler for an already open stream (used by OpenLogFile
// and tests), and routes Qt's messages (qDebug, qInfo, qWarning, qCritical,
// qFatal) into it: debug at level 400 (never in the file), info 300, warning
// 200, critical and fatal 100; a message of a named category is written as
// "category: message".
void InstallLogHandler(std::FILE* stream);

// Restores libobs's and Qt's previous handlers, then closes the stream.
void CloseLogFile(std::FILE* stream);
