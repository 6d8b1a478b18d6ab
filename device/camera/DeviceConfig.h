// The camera keys of the global configuration (group "PPCSDevice"), read at
// every use through the typed accessors of app/GlobalConfig.h (cfg::...): the
// application's configuration when it runs, else the table's defaults. The
// by-name readers below are those accessors looked up by key name.
#pragma once

#include <string>

struct config_data;
typedef struct config_data config_t;

inline constexpr char kDeviceSection[] = "PPCSDevice";

long long DeviceConfigInt(const char* key);
bool DeviceConfigBool(const char* key);
std::string DeviceConfigString(const char* key);

// The value of key in section "OverrideAttributes" (a device's password that
// replaces the one of its cloud record), when the configuration holds one
// (cfg::OverrideAttribute).
bool DeviceOverrideAttribute(const std::string& key, std::string* value);

// A configuration to read instead of the application's (null: back to it);
// it applies to every cfg accessor (cfg::SetForTesting).
void SetDeviceConfigForTesting(config_t* config);
