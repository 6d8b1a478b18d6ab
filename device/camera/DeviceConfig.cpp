#include "device/camera/DeviceConfig.h"

#include "app/CoreApp.h"
#include "app/GlobalConfig.h"

#include <util/config-file.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<config_t*> s_testConfig{nullptr};

config_t* CurrentConfig()
{
    if (config_t* config = s_testConfig.load())
        return config;
    CoreApp* app = CoreApp::Instance();
    return app ? app->GlobalConfig() : nullptr;
}

const ConfigDefault* DefaultRow(const char* key)
{
    for (const ConfigDefault& row : GlobalConfigDefaults())
        if (std::strcmp(row.section, kDeviceSection) == 0 && std::strcmp(row.key, key) == 0)
            return &row;
    return nullptr;
}

}  // namespace

long long DeviceConfigInt(const char* key)
{
    if (config_t* config = CurrentConfig())
        return config_get_int(config, kDeviceSection, key);
    const ConfigDefault* row = DefaultRow(key);
    return row ? row->number : 0;
}

bool DeviceConfigBool(const char* key)
{
    if (config_t* config = CurrentConfig())
        return config_get_bool(config, kDeviceSection, key);
    const ConfigDefault* row = DefaultRow(key);
    return row && row->number != 0;
}

std::string DeviceConfigString(const char* key)
{
    if (config_t* config = CurrentConfig()) {
        const char* text = config_get_string(config, kDeviceSection, key);
        return text ? text : "";
    }
    CoreApp* app = CoreApp::Instance();
    const ConfigDefault* row = DefaultRow(key);
    return row ? ConfigDefaultText(*row, app ? app->ProgramFolder() : std::string(".")) : std::string();
}

bool DeviceOverrideAttribute(const std::string& key, std::string* value)
{
    config_t* config = CurrentConfig();
    if (!config || key.empty() || !config_has_user_value(config, "OverrideAttributes", key.c_str()))
        return false;
    const char* text = config_get_string(config, "OverrideAttributes", key.c_str());
    if (!text)
        return false;
    *value = text;
    return true;
}

void SetDeviceConfigForTesting(config_t* config)
{
    s_testConfig.store(config);
}
