#include "device/camera/DeviceConfig.h"

#include "app/GlobalConfig.h"

namespace {

// The table's row of a camera key; a key the table does not know reads
// without a default.
ConfigKey Row(const char* key, ConfigType type)
{
    if (const ConfigKey* row = FindConfigKey(kDeviceSection, key))
        return *row;
    return ConfigKey{kDeviceSection, key, type, 0, nullptr, ConfigOrigin::Literal, false};
}

}  // namespace

long long DeviceConfigInt(const char* key)
{
    return cfg::ReadInt(Row(key, ConfigType::Int));
}

bool DeviceConfigBool(const char* key)
{
    return cfg::ReadBool(Row(key, ConfigType::Bool));
}

std::string DeviceConfigString(const char* key)
{
    return cfg::ReadString(Row(key, ConfigType::String));
}

bool DeviceOverrideAttribute(const std::string& key, std::string* value)
{
    return cfg::OverrideAttribute(key, value);
}

void SetDeviceConfigForTesting(config_t* config)
{
    cfg::SetForTesting(config);
}
