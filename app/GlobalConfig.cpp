/*
 * Keeps the program's fixed settings in one compile-time table and builds their defaults, lookups
 * and typed reads and writes on it. A named accessor in cfg goes through a template bound to its
 * row, which checks the type during compilation and then calls libobs, or falls back to the row
 * itself when there is no configuration. At start-up ApplyGlobalConfigDefaults has to run on an
 * opened configuration before reads can return the table's defaults, since libobs knows nothing of
 * the table. Setters change only the configuration in memory; SaveGlobalConfig writes it out and
 * renews the file's private mode if KeepConfigPrivate registered a path. The shared state is that
 * path map, guarded by a mutex, and an atomic pointer that lets tests replace the application's
 * configuration.
 */
#include "GlobalConfig.h"

#include "CoreApp.h"
#include "PrivateFiles.h"

#include <util/config-file.h>
#include <util/platform.h>

#include <array>
#include <map>
#include <mutex>
#include <atomic>

namespace {

// The configuration files kept at mode 0600, by configuration.
std::mutex g_privateMu;
// Entries are keyed by address and stay until KeepConfigPrivate is called with an empty path. Do
// that before a configuration is closed, or a later one allocated at the same address would
// inherit the old path.
std::map<config_t*, std::string> g_privatePaths;  // -- g_privateMu

// Returns a copy made under the lock, so the caller can work on the file after the lock is
// released. An empty string means the configuration was never registered.
std::string PrivatePath(config_t* config)
{
    std::lock_guard g(g_privateMu);
    const auto it = g_privatePaths.find(config);
    return it == g_privatePaths.end() ? std::string() : it->second;
}

// Builds a row with number 0, null text and hasDefault false. Reading such a row without a
// configuration therefore gives 0, false or an empty string, the same as libobs gives for a key
// that was never set.
constexpr ConfigKey NoDefault(const char* section, const char* key, ConfigType type)
{
    return ConfigKey{section, key, type, 0, nullptr, ConfigOrigin::Literal, false};
}

// Every key, each written once. The ones with a default come first, in the
// order start-up sets them.
constexpr ConfigKey kMaxLogs{"General", "MaxLogs", ConfigType::Uint, 10};
constexpr ConfigKey kCloseWindowModel{"General", "CloseWindowModel", ConfigType::Uint, 0};  // 0 ask, 1 quit, 2 tray
constexpr ConfigKey kServerRegion{"General", "ServerRegion", ConfigType::Uint, 0};          // 0 general .. 4 Europe
// The renderer libobs has on Linux, by its module name (the Windows program
// stores "libobs-d3d11.dll"; the module is chosen by views/obs/ObsBootstrap).
constexpr ConfigKey kGraphicsAPI{"General", "GraphicsAPI", ConfigType::String, 0, "libobs-opengl"};
// The text stays null because the folder is known only at run time; ConfigDefaultText builds it
// from the origin.
constexpr ConfigKey kSnapshot{"PPCSDevice", "snapshot", ConfigType::String, 0, nullptr, ConfigOrigin::SnapshotFolder};
constexpr ConfigKey kReplaySnapshot{
    "PPCSDevice", "ReplaySnapshot", ConfigType::String, 0, nullptr, ConfigOrigin::SnapshotFolder};
constexpr ConfigKey kRemovePlayCountdown{"PPCSDevice", "RemovePlayCountdown", ConfigType::Int, 10};     // minutes
constexpr ConfigKey kRemovePlayCountdownLw{"PPCSDevice", "RemovePlayCountdownLw", ConfigType::Int, 3};  // minutes
constexpr ConfigKey kAutomaticReconnectionNum{"PPCSDevice", "AutomaticReconnectionNum", ConfigType::Int, 10};
constexpr ConfigKey kRecordingSegmentation{"PPCSDevice", "RecordingSegmentation", ConfigType::Int, 30};  // minutes
constexpr ConfigKey kAutoOpenLiveStream{"PPCSDevice", "AutoOpenLiveStream", ConfigType::Bool, 0};
constexpr ConfigKey kLiveRecordSaveDir{"PPCSDevice", "liveRecordSaveDir",        ConfigType::String, 0,
                                       nullptr,      ConfigOrigin::ProgramFolder};
constexpr ConfigKey kDefaultLayoutModel{"PreviewSet", "DefaultLayoutModel", ConfigType::Uint, 2};
constexpr ConfigKey kShowNicknameTitle{"PreviewSet", "ShowNicknameTitle", ConfigType::Bool, 0};

// Has no row default, but UseLanguageUnsaved can give it a libobs default at run time. HasLanguage
// still tells the two apart, because it looks at user values only.
constexpr ConfigKey kLanguage = NoDefault("General", "Language", ConfigType::String);
constexpr ConfigKey kAutoLogin = NoDefault("LoginInf", "AutoLogin", ConfigType::Bool);
constexpr ConfigKey kPwdSave1 = NoDefault("LoginInf", "PwdSave1", ConfigType::Bool);
constexpr ConfigKey kUser1 = NoDefault("LoginInf", "User1", ConfigType::String);
constexpr ConfigKey kPwd1 = NoDefault("LoginInf", "Pwd1", ConfigType::String);
constexpr ConfigKey kSnappingEnabled = NoDefault("BasicWindow", "SnappingEnabled", ConfigType::Bool);
constexpr ConfigKey kScreenSnapping = NoDefault("BasicWindow", "ScreenSnapping", ConfigType::Bool);
constexpr ConfigKey kCenterSnapping = NoDefault("BasicWindow", "CenterSnapping", ConfigType::Bool);
constexpr ConfigKey kSourceSnapping = NoDefault("BasicWindow", "SourceSnapping", ConfigType::Bool);
constexpr ConfigKey kSnapDistance = NoDefault("BasicWindow", "SnapDistance", ConfigType::Double);
constexpr ConfigKey kMultiviewLayout = NoDefault("BasicWindow", "MultiviewLayout", ConfigType::Int);
constexpr ConfigKey kMultiviewDrawNames = NoDefault("BasicWindow", "MultiviewDrawNames", ConfigType::Bool);
constexpr ConfigKey kMultiviewDrawAreas = NoDefault("BasicWindow", "MultiviewDrawAreas", ConfigType::Bool);
constexpr ConfigKey kMultiviewMouseSwitch = NoDefault("BasicWindow", "MultiviewMouseSwitch", ConfigType::Bool);
constexpr ConfigKey kHideProjectorCursor = NoDefault("BasicWindow", "HideProjectorCursor", ConfigType::Bool);
constexpr ConfigKey kTransitionOnDoubleClick = NoDefault("BasicWindow", "TransitionOnDoubleClick", ConfigType::Bool);

// The keys in this section are device IDs, so they can't be rows of the table: FindConfigKey
// returns null for them and OverrideAttribute reads them directly.
constexpr char kOverrideSection[] = "OverrideAttributes";

// Holds copies of the rows above, so compare rows by section and key, not by address. Order
// matters, because GlobalConfigDefaults hands out the front part of this array: a new key with a
// default goes before kLanguage, and one without goes after the defaults.
constexpr std::array kKeys = {
    kMaxLogs,
    kCloseWindowModel,
    kServerRegion,
    kGraphicsAPI,
    kSnapshot,
    kReplaySnapshot,
    kRemovePlayCountdown,
    kRemovePlayCountdownLw,
    kAutomaticReconnectionNum,
    kRecordingSegmentation,
    kAutoOpenLiveStream,
    kLiveRecordSaveDir,
    kDefaultLayoutModel,
    kShowNicknameTitle,
    kLanguage,
    kAutoLogin,
    kPwdSave1,
    kUser1,
    kPwd1,
    kSnappingEnabled,
    kScreenSnapping,
    kCenterSnapping,
    kSourceSnapping,
    kSnapDistance,
    kMultiviewLayout,
    kMultiviewDrawNames,
    kMultiviewDrawAreas,
    kMultiviewMouseSwitch,
    kHideProjectorCursor,
    kTransitionOnDoubleClick,
};

// Counts the leading rows that have a default, then scans the rest for a stray one. With the
// present table the first loop stops at kLanguage with 14 and the second finds nothing.
constexpr size_t CountDefaults()
{
    size_t count = 0;
    while (count < kKeys.size() && kKeys[count].hasDefault)
        ++count;
    // Without this scan a default placed after kLanguage would compile but never be applied.
    // Returning 0 makes the assertion below fail instead.
    for (size_t i = count; i < kKeys.size(); ++i)
        if (kKeys[i].hasDefault)
            return 0;  // a default after a key without one
    return count;
}
constexpr size_t kDefaultCount = CountDefaults();
// Adding or removing a key with a default means changing this number too.
static_assert(kDefaultCount == 14, "the keys with a default come first, in start-up order");

// Atomic because accessors on other threads may load it while a test stores it.
std::atomic<config_t*> s_testConfig{nullptr};

// Used only when a string default is needed and no configuration exists. Without an application,
// the snapshot folder then becomes "./snapshot", relative to the working directory.
std::string ProgramFolderOrDot()
{
    CoreApp* app = CoreApp::Instance();
    return app ? app->ProgramFolder() : std::string(".");
}

// Typed access to one row, checked against the row's type when compiled.
template <const ConfigKey& K> uint64_t GetUint(config_t* config)
{
    static_assert(K.type == ConfigType::Uint);
    return cfg::ReadUint(K, config);
}
template <const ConfigKey& K> int64_t GetInt(config_t* config)
{
    static_assert(K.type == ConfigType::Int);
    return cfg::ReadInt(K, config);
}
template <const ConfigKey& K> bool GetBool(config_t* config)
{
    static_assert(K.type == ConfigType::Bool);
    return cfg::ReadBool(K, config);
}
template <const ConfigKey& K> double GetDouble(config_t* config)
{
    static_assert(K.type == ConfigType::Double);
    return cfg::ReadDouble(K, config);
}
template <const ConfigKey& K> std::string GetString(config_t* config)
{
    static_assert(K.type == ConfigType::String);
    return cfg::ReadString(K, config);
}

// The setters hand the value to libobs without a range check, so keeping to a key's valid range is
// up to the caller.
template <const ConfigKey& K> void SetUint(uint64_t value, config_t* config)
{
    static_assert(K.type == ConfigType::Uint);
    if (config)
        config_set_uint(config, K.section, K.key, value);
}
template <const ConfigKey& K> void SetInt(int64_t value, config_t* config)
{
    static_assert(K.type == ConfigType::Int);
    if (config)
        config_set_int(config, K.section, K.key, value);
}
template <const ConfigKey& K> void SetBool(bool value, config_t* config)
{
    static_assert(K.type == ConfigType::Bool);
    if (config)
        config_set_bool(config, K.section, K.key, value);
}
template <const ConfigKey& K> void SetString(const std::string& value, config_t* config)
{
    static_assert(K.type == ConfigType::String);
    if (config)
        config_set_string(config, K.section, K.key, value.c_str());
}

}  // namespace

std::span<const ConfigKey> GlobalConfigDefaults()
{
    // The span points into the static table, so it stays valid for the whole run.
    return std::span<const ConfigKey>(kKeys).first(kDefaultCount);
}

std::span<const ConfigKey> GlobalConfigKeys()
{
    return kKeys;
}

// Matches section and key exactly, including case, by walking the table. The pointer refers to
// static storage and needs no release.
const ConfigKey* FindConfigKey(std::string_view section, std::string_view key)
{
    for (const ConfigKey& row : kKeys)
        if (section == row.section && key == row.key)
            return &row;
    return nullptr;
}

// For the program folder "/opt/app", a SnapshotFolder row gives "/opt/app/snapshot" and a
// ProgramFolder row gives "/opt/app". The row's text is used only for Literal rows.
std::string ConfigDefaultText(const ConfigKey& row, const std::string& programFolder)
{
    switch (row.origin) {
    case ConfigOrigin::ProgramFolder: return programFolder;
    case ConfigOrigin::SnapshotFolder: return programFolder + "/snapshot";
    case ConfigOrigin::Literal: break;
    }
    // Constructing a std::string from a null pointer is undefined, so a row without text gives an
    // empty string.
    return row.text ? row.text : "";
}

void ApplyGlobalConfigDefaults(config_t* config, const std::string& programFolder, const ErrorReporter& reportError)
{
    for (const ConfigKey& row : GlobalConfigDefaults()) {
        switch (row.type) {
        case ConfigType::Uint:
            config_set_default_uint(config, row.section, row.key, static_cast<uint64_t>(row.number));
            break;
        case ConfigType::Int: config_set_default_int(config, row.section, row.key, row.number); break;
        case ConfigType::Bool: config_set_default_bool(config, row.section, row.key, row.number != 0); break;
        case ConfigType::Double:
            config_set_default_double(config, row.section, row.key, static_cast<double>(row.number));
            break;
        case ConfigType::String:
            // The temporary string lives until the call returns, and libobs keeps its own copy of
            // the text.
            config_set_default_string(config, row.section, row.key, ConfigDefaultText(row, programFolder).c_str());
            break;
        }
    }

    // Read back through the accessor, after the defaults are set, because a value stored by the
    // user outranks the default. With "/rec" in the file, "/rec" is checked; with nothing stored,
    // it is the program folder.
    const std::string folder = cfg::LiveRecordSaveDir(config);
    // Only MKDIR_ERROR counts as failure. If the folder appears between the two calls, os_mkdirs
    // reports that it exists and the setting is kept.
    if (!os_file_exists(folder.c_str()) && os_mkdirs(folder.c_str()) == MKDIR_ERROR) {
        char message[4096];
        // snprintf cuts an overlong path to fit the buffer and still ends it with a null
        // character.
        snprintf(message, sizeof message, "Failed to create directory %s", folder.c_str());
        if (reportError)
            reportError(message);
        // Stored as a user value, so it replaces the unusable folder in the save below and later
        // starts use it as well.
        cfg::SetLiveRecordSaveDir(programFolder, config);
    }
    SaveGlobalConfig(config);
}

bool SaveGlobalConfig(config_t* config)
{
    // Defaults never reach the file; with no user value at all there is
    // nothing to write (and libobs would report the empty write as a failure).
    if (config_num_sections(config) == 0)
        return false;
    // The new file is written beside the old one with the umask's modes.
    const bool saved = config_save_safe(config, "tmp", nullptr) == CONFIG_SUCCESS;
    // The mode is set again after each successful save because the replacement is a new file that
    // doesn't inherit the old one's mode. A failed save leaves the old file in place, so there is
    // nothing to renew.
    if (saved)
        if (const std::string path = PrivatePath(config); !path.empty())
            privatefiles::MakePrivateFile(path);
    return saved;
}

void KeepConfigPrivate(config_t* config, const std::string& path)
{
    {
        // The lock covers only the map update; the inner block ends before the file is touched, so
        // other threads don't wait on the disk.
        std::lock_guard g(g_privateMu);
        if (path.empty())
            g_privatePaths.erase(config);
        else
            g_privatePaths[config] = path;
    }
    if (!path.empty())
        privatefiles::MakePrivateFile(path);
}

namespace cfg {

config_t* Global()
{
    // Loaded once into a local, so the pointer tested is the one returned even if SetForTesting
    // runs in between.
    if (config_t* config = s_testConfig.load())
        return config;
    return Application();
}

config_t* Application()
{
    CoreApp* app = CoreApp::Instance();
    return app ? app->GlobalConfig() : nullptr;
}

void SetForTesting(config_t* config)
{
    // The accessors' default argument calls Global() anew at each call, so the change takes effect
    // from the next call. Calls that pass a configuration explicitly are not affected.
    s_testConfig.store(config);
}

uint64_t ReadUint(const ConfigKey& row, config_t* config)
{
    return config ? config_get_uint(config, row.section, row.key) : static_cast<uint64_t>(row.number);
}

int64_t ReadInt(const ConfigKey& row, config_t* config)
{
    return config ? config_get_int(config, row.section, row.key) : row.number;
}

bool ReadBool(const ConfigKey& row, config_t* config)
{
    return config ? config_get_bool(config, row.section, row.key) : row.number != 0;
}

double ReadDouble(const ConfigKey& row, config_t* config)
{
    // The row stores its number as an integer, so a Double default could only be whole.
    // kSnapDistance has none and reads 0.0 here.
    return config ? config_get_double(config, row.section, row.key) : static_cast<double>(row.number);
}

std::string ReadString(const ConfigKey& row, config_t* config)
{
    if (config) {
        // libobs owns the returned text, so it is copied into a std::string and callers hold no
        // pointer into the configuration.
        const char* text = config_get_string(config, row.section, row.key);
        return text ? text : "";
    }
    // Without a configuration, GraphicsAPI gives its literal "libobs-opengl", LiveRecordSaveDir
    // gives the program folder, and User1, which has no default, gives an empty string.
    return row.hasDefault ? ConfigDefaultText(row, ProgramFolderOrDot()) : std::string();
}

// clang-format off
uint64_t MaxLogs(config_t* c) { return GetUint<kMaxLogs>(c); }
void SetMaxLogs(uint64_t v, config_t* c) { SetUint<kMaxLogs>(v, c); }
uint64_t CloseWindowModel(config_t* c) { return GetUint<kCloseWindowModel>(c); }
void SetCloseWindowModel(uint64_t v, config_t* c) { SetUint<kCloseWindowModel>(v, c); }
uint64_t ServerRegion(config_t* c) { return GetUint<kServerRegion>(c); }
void SetServerRegion(uint64_t v, config_t* c) { SetUint<kServerRegion>(v, c); }
std::string GraphicsAPI(config_t* c) { return GetString<kGraphicsAPI>(c); }
void SetGraphicsAPI(const std::string& v, config_t* c) { SetString<kGraphicsAPI>(v, c); }
std::string Language(config_t* c) { return GetString<kLanguage>(c); }
// Asks for a user value rather than a non-empty read, so a language set by UseLanguageUnsaved
// doesn't count. InitLocale relies on this to recognise a first start.
bool HasLanguage(config_t* c) { return c && config_has_user_value(c, kLanguage.section, kLanguage.key); }
void SetLanguage(const std::string& v, config_t* c) { SetString<kLanguage>(v, c); }
void UseLanguageUnsaved(const std::string& v, config_t* c)
{
    // Set as a libobs default, which reads return but a save leaves out. A later SetLanguage
    // stores a user value, and that takes precedence.
    if (c)
        config_set_default_string(c, kLanguage.section, kLanguage.key, v.c_str());
}

std::string Snapshot(config_t* c) { return GetString<kSnapshot>(c); }
void SetSnapshot(const std::string& v, config_t* c) { SetString<kSnapshot>(v, c); }
std::string ReplaySnapshot(config_t* c) { return GetString<kReplaySnapshot>(c); }
void SetReplaySnapshot(const std::string& v, config_t* c) { SetString<kReplaySnapshot>(v, c); }
int64_t RemovePlayCountdown(config_t* c) { return GetInt<kRemovePlayCountdown>(c); }
void SetRemovePlayCountdown(int64_t v, config_t* c) { SetInt<kRemovePlayCountdown>(v, c); }
int64_t RemovePlayCountdownLw(config_t* c) { return GetInt<kRemovePlayCountdownLw>(c); }
void SetRemovePlayCountdownLw(int64_t v, config_t* c) { SetInt<kRemovePlayCountdownLw>(v, c); }
int64_t AutomaticReconnectionNum(config_t* c) { return GetInt<kAutomaticReconnectionNum>(c); }
void SetAutomaticReconnectionNum(int64_t v, config_t* c) { SetInt<kAutomaticReconnectionNum>(v, c); }
int64_t RecordingSegmentation(config_t* c) { return GetInt<kRecordingSegmentation>(c); }
void SetRecordingSegmentation(int64_t v, config_t* c) { SetInt<kRecordingSegmentation>(v, c); }
bool AutoOpenLiveStream(config_t* c) { return GetBool<kAutoOpenLiveStream>(c); }
void SetAutoOpenLiveStream(bool v, config_t* c) { SetBool<kAutoOpenLiveStream>(v, c); }
std::string LiveRecordSaveDir(config_t* c) { return GetString<kLiveRecordSaveDir>(c); }
void SetLiveRecordSaveDir(const std::string& v, config_t* c) { SetString<kLiveRecordSaveDir>(v, c); }

uint64_t DefaultLayoutModel(config_t* c) { return GetUint<kDefaultLayoutModel>(c); }
void SetDefaultLayoutModel(uint64_t v, config_t* c) { SetUint<kDefaultLayoutModel>(v, c); }
bool ShowNicknameTitle(config_t* c) { return GetBool<kShowNicknameTitle>(c); }
void SetShowNicknameTitle(bool v, config_t* c) { SetBool<kShowNicknameTitle>(v, c); }

bool AutoLogin(config_t* c) { return GetBool<kAutoLogin>(c); }
void SetAutoLogin(bool v, config_t* c) { SetBool<kAutoLogin>(v, c); }
bool PwdSave1(config_t* c) { return GetBool<kPwdSave1>(c); }
void SetPwdSave1(bool v, config_t* c) { SetBool<kPwdSave1>(v, c); }
std::string User1(config_t* c) { return GetString<kUser1>(c); }
void SetUser1(const std::string& v, config_t* c) { SetString<kUser1>(v, c); }
std::string Pwd1(config_t* c) { return GetString<kPwd1>(c); }
void SetPwd1(const std::string& v, config_t* c) { SetString<kPwd1>(v, c); }

bool SnappingEnabled(config_t* c) { return GetBool<kSnappingEnabled>(c); }
bool ScreenSnapping(config_t* c) { return GetBool<kScreenSnapping>(c); }
bool CenterSnapping(config_t* c) { return GetBool<kCenterSnapping>(c); }
bool SourceSnapping(config_t* c) { return GetBool<kSourceSnapping>(c); }
double SnapDistance(config_t* c) { return GetDouble<kSnapDistance>(c); }
int64_t MultiviewLayout(config_t* c) { return GetInt<kMultiviewLayout>(c); }
bool MultiviewDrawNames(config_t* c) { return GetBool<kMultiviewDrawNames>(c); }
bool MultiviewDrawAreas(config_t* c) { return GetBool<kMultiviewDrawAreas>(c); }
bool MultiviewMouseSwitch(config_t* c) { return GetBool<kMultiviewMouseSwitch>(c); }
bool HideProjectorCursor(config_t* c) { return GetBool<kHideProjectorCursor>(c); }
bool TransitionOnDoubleClick(config_t* c) { return GetBool<kTransitionOnDoubleClick>(c); }
// clang-format on

bool OverrideAttribute(const std::string& deviceId, std::string* value, config_t* config)
{
    // An empty device ID never matches. On each false return, value is left untouched, so the
    // caller can fill it beforehand with the password to fall back on.
    if (!config || deviceId.empty() || !config_has_user_value(config, kOverrideSection, deviceId.c_str()))
        return false;
    const char* text = config_get_string(config, kOverrideSection, deviceId.c_str());
    if (!text)
        return false;
    *value = text;
    return true;
}

}  // namespace cfg
