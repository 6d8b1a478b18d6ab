// The program's log: one file per run in ./config/logs, written by the libobs
// log handler installed here. Every component logs through blog().
#pragma once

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

// Installs the file handler for an already open stream (used by OpenLogFile and tests).
void InstallLogHandler(std::FILE* stream);

// Restores libobs's previous handler, then closes the stream.
void CloseLogFile(std::FILE* stream);
