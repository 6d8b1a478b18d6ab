#include "GlobalConfig.h"

#include <util/config-file.h>
#include <util/platform.h>

#include <array>

namespace {

constexpr std::array kDefaults = {
    ConfigDefault{"General", "MaxLogs", ConfigType::Uint, 10},
    ConfigDefault{"General", "CloseWindowModel", ConfigType::Uint, 0},  // 0 ask, 1 quit, 2 tray
    ConfigDefault{"General", "ServerRegion", ConfigType::Uint, 0},      // 0 general .. 4 Europe
    ConfigDefault{"General", "GraphicsAPI", ConfigType::String, 0, "libobs-d3d11.dll"},
    ConfigDefault{"PPCSDevice", "snapshot", ConfigType::String, 0, nullptr, ConfigOrigin::SnapshotFolder},
    ConfigDefault{"PPCSDevice", "ReplaySnapshot", ConfigType::String, 0, nullptr, ConfigOrigin::SnapshotFolder},
    ConfigDefault{"PPCSDevice", "RemovePlayCountdown", ConfigType::Int, 10},    // minutes
    ConfigDefault{"PPCSDevice", "RemovePlayCountdownLw", ConfigType::Int, 3},   // minutes
    ConfigDefault{"PPCSDevice", "AutomaticReconnectionNum", ConfigType::Int, 10},
    ConfigDefault{"PPCSDevice", "RecordingSegmentation", ConfigType::Int, 30},  // minutes
    ConfigDefault{"PPCSDevice", "AutoOpenLiveStream", ConfigType::Bool, 0},
    ConfigDefault{"PPCSDevice", "liveRecordSaveDir", ConfigType::String, 0, nullptr, ConfigOrigin::ProgramFolder},
    ConfigDefault{"PreviewSet", "DefaultLayoutModel", ConfigType::Uint, 2},
    ConfigDefault{"PreviewSet", "ShowNicknameTitle", ConfigType::Bool, 0},
};

}  // namespace

std::span<const ConfigDefault> GlobalConfigDefaults()
{
    return kDefaults;
}

std::string ConfigDefaultText(const ConfigDefault& row, const std::string& programFolder)
{
    switch (row.origin) {
    case ConfigOrigin::ProgramFolder: return programFolder;
    case ConfigOrigin::SnapshotFolder: return programFolder + "/snapshot";
    case ConfigOrigin::Literal: break;
    }
    return row.text ? row.text : "";
}

void ApplyGlobalConfigDefaults(config_t* config, const std::string& programFolder, const ErrorReporter& reportError)
{
    for (const ConfigDefault& row : kDefaults) {
        switch (row.type) {
        case ConfigType::Uint:
            config_set_default_uint(config, row.section, row.key, static_cast<uint64_t>(row.number));
            break;
        case ConfigType::Int: config_set_default_int(config, row.section, row.key, row.number); break;
        case ConfigType::Bool: config_set_default_bool(config, row.section, row.key, row.number != 0); break;
        case ConfigType::String:
            config_set_default_string(config, row.section, row.key, ConfigDefaultText(row, programFolder).c_str());
            break;
        }
    }

    const char* recordDir = config_get_string(config, "PPCSDevice", "liveRecordSaveDir");
    std::string folder = recordDir ? recordDir : "";
    if (!os_file_exists(folder.c_str()) && os_mkdirs(folder.c_str()) == MKDIR_ERROR) {
        char message[4096];
        snprintf(message, sizeof message, "Failed to create directory %s", folder.c_str());
        if (reportError)
            reportError(message);
        config_set_string(config, "PPCSDevice", "liveRecordSaveDir", programFolder.c_str());
    }
    SaveGlobalConfig(config);
}

bool SaveGlobalConfig(config_t* config)
{
    // Defaults never reach the file; with no user value at all there is
    // nothing to write (and libobs would report the empty write as a failure).
    if (config_num_sections(config) == 0)
        return false;
    return config_save_safe(config, "tmp", nullptr) == CONFIG_SUCCESS;
}
