// The global configuration "./config/global.ini": every key of the file with
// its section, type and default, declared once in a table (GlobalConfig.cpp)
// that start-up, the typed accessors below, the settings pages and the tests
// all read. Code reads and writes keys only through the accessors in `cfg`.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

struct config_data;
typedef struct config_data config_t;

enum class ConfigType { Uint, Int, Bool, Double, String };

// Where a string default comes from.
enum class ConfigOrigin {
    Literal,         // the text in the table
    ProgramFolder,   // the program folder
    SnapshotFolder,  // the program folder + "/snapshot"
};

// One key of the file.
struct ConfigKey {
    const char* section;
    const char* key;
    ConfigType type;
    int64_t number = 0;          // Uint, Int and Bool defaults
    const char* text = nullptr;  // Literal string defaults
    ConfigOrigin origin = ConfigOrigin::Literal;
    // False for keys that get no default: they read as libobs's empty text,
    // false or 0 until a value is set.
    bool hasDefault = true;
};

// The keys with a default, in the order start-up sets them (sections General,
// PPCSDevice, PreviewSet).
std::span<const ConfigKey> GlobalConfigDefaults();

// Every key of fixed name: the defaults above, then the keys without one
// (General/Language, LoginInf, BasicWindow). The section OverrideAttributes
// has one key per device ID and is read with cfg::OverrideAttribute.
std::span<const ConfigKey> GlobalConfigKeys();

// The row of a key of fixed name, or null.
const ConfigKey* FindConfigKey(std::string_view section, std::string_view key);

// The default string of a row for a program folder.
std::string ConfigDefaultText(const ConfigKey& row, const std::string& programFolder);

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
// The file behind config, kept at mode 0600 (it may name the remembered
// password's file): set now and after every save. Empty path: no longer kept.
void KeepConfigPrivate(config_t* config, const std::string& path);

// Typed accessors. Each reads or writes one key of `config`, by default the
// application's configuration (Global()). Any thread may read: libobs guards
// each configuration with its own lock. Without a configuration a read gives
// the key's default (a folder default is built on the application's program
// folder, else on ".") and a write does nothing. Writers save with
// SaveGlobalConfig themselves, when the key's Part says so.
namespace cfg {

// The configuration the accessors use by default: the one given to
// SetForTesting, else the application's; null without either.
config_t* Global();
// The application's configuration itself (what the windows read and save),
// whatever SetForTesting says; null without an application.
config_t* Application();
// Points every accessor at `config` (null: back to the application's).
void SetForTesting(config_t* config);

// Reads of one row (the accessors below are these on their own row).
uint64_t ReadUint(const ConfigKey& row, config_t* config = Global());
int64_t ReadInt(const ConfigKey& row, config_t* config = Global());
bool ReadBool(const ConfigKey& row, config_t* config = Global());
double ReadDouble(const ConfigKey& row, config_t* config = Global());
std::string ReadString(const ConfigKey& row, config_t* config = Global());

// --- General
uint64_t MaxLogs(config_t* config = Global());  // log files kept
void SetMaxLogs(uint64_t count, config_t* config = Global());
uint64_t CloseWindowModel(config_t* config = Global());  // 0 ask, 1 quit, 2 tray
void SetCloseWindowModel(uint64_t model, config_t* config = Global());
uint64_t ServerRegion(config_t* config = Global());  // 0 general area .. 4 Europe
void SetServerRegion(uint64_t region, config_t* config = Global());
std::string GraphicsAPI(config_t* config = Global());
void SetGraphicsAPI(const std::string& module, config_t* config = Global());
std::string Language(config_t* config = Global());  // locale code; no default
bool HasLanguage(config_t* config = Global());      // set as a user value
// The language of this run without storing it: reads give it, the saved file
// has no value.
void UseLanguageUnsaved(const std::string& value, config_t* config = Global());
void SetLanguage(const std::string& code, config_t* config = Global());

// --- PPCSDevice
std::string Snapshot(config_t* config = Global());  // live snapshot folder
void SetSnapshot(const std::string& folder, config_t* config = Global());
std::string ReplaySnapshot(config_t* config = Global());  // playback snapshot folder
void SetReplaySnapshot(const std::string& folder, config_t* config = Global());
int64_t RemovePlayCountdown(config_t* config = Global());  // minutes; 0 or less: off
void SetRemovePlayCountdown(int64_t minutes, config_t* config = Global());
int64_t RemovePlayCountdownLw(config_t* config = Global());  // minutes, low-power and 4G devices
void SetRemovePlayCountdownLw(int64_t minutes, config_t* config = Global());
int64_t AutomaticReconnectionNum(config_t* config = Global());
void SetAutomaticReconnectionNum(int64_t attempts, config_t* config = Global());
int64_t RecordingSegmentation(config_t* config = Global());  // minutes per recording file
void SetRecordingSegmentation(int64_t minutes, config_t* config = Global());
bool AutoOpenLiveStream(config_t* config = Global());
void SetAutoOpenLiveStream(bool on, config_t* config = Global());
std::string LiveRecordSaveDir(config_t* config = Global());
void SetLiveRecordSaveDir(const std::string& folder, config_t* config = Global());

// --- PreviewSet
uint64_t DefaultLayoutModel(config_t* config = Global());  // grid layout at start-up
void SetDefaultLayoutModel(uint64_t layout, config_t* config = Global());
bool ShowNicknameTitle(config_t* config = Global());
void SetShowNicknameTitle(bool on, config_t* config = Global());

// --- LoginInf (no defaults)
bool AutoLogin(config_t* config = Global());
void SetAutoLogin(bool on, config_t* config = Global());
bool PwdSave1(config_t* config = Global());  // remember the password
void SetPwdSave1(bool on, config_t* config = Global());
std::string User1(config_t* config = Global());  // remembered account name
void SetUser1(const std::string& account, config_t* config = Global());
std::string Pwd1(config_t* config = Global());  // name of the encrypted password file
void SetPwd1(const std::string& fileName, config_t* config = Global());

// --- OverrideAttributes: a device's password that replaces the one of its
// cloud record, keyed by device ID. True and the value when one is set.
bool OverrideAttribute(const std::string& deviceId, std::string* value, config_t* config = Global());

// --- BasicWindow (no defaults; only ever edited by hand)
bool SnappingEnabled(config_t* config = Global());
bool ScreenSnapping(config_t* config = Global());
bool CenterSnapping(config_t* config = Global());
bool SourceSnapping(config_t* config = Global());
double SnapDistance(config_t* config = Global());
int64_t MultiviewLayout(config_t* config = Global());
bool MultiviewDrawNames(config_t* config = Global());
bool MultiviewDrawAreas(config_t* config = Global());
bool MultiviewMouseSwitch(config_t* config = Global());
bool HideProjectorCursor(config_t* config = Global());
bool TransitionOnDoubleClick(config_t* config = Global());

}  // namespace cfg
