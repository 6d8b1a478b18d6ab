// The global configuration "./config/global.ini": its keys with their
// defaults, declared once in a table that start-up, the settings pages and the
// tests all read.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

struct config_data;
typedef struct config_data config_t;

enum class ConfigType { Uint, Int, Bool, String };

// Where a string default comes from.
enum class ConfigOrigin {
    Literal,         // the text in the table
    ProgramFolder,   // the program folder
    SnapshotFolder,  // the program folder + "/snapshot"
};

struct ConfigDefault {
    const char* section;
    const char* key;
    ConfigType type;
    int64_t number;  // Uint, Int and Bool defaults
    const char* text = nullptr;  // Literal string defaults
    ConfigOrigin origin = ConfigOrigin::Literal;
};

// The defaults, in the order they are set (sections General, PPCSDevice, PreviewSet).
std::span<const ConfigDefault> GlobalConfigDefaults();

// The default string of a row for a program folder.
std::string ConfigDefaultText(const ConfigDefault& row, const std::string& programFolder);

using ErrorReporter = std::function<void(const std::string& message)>;

// Sets every default, makes sure the local-recording folder exists (when it
// can't be made, the key becomes the program folder as a user value and one
// error is reported), then saves the file safely.
void ApplyGlobalConfigDefaults(config_t* config, const std::string& programFolder, const ErrorReporter& reportError);

// The safe save every writer uses: the whole file goes to "global.ini.tmp" and
// replaces "global.ini" only once written. A failing save is silent; the
// result tells a caller whose next step depends on it (true: the file was
// replaced; false: it failed, or there was nothing to write).
bool SaveGlobalConfig(config_t* config);
