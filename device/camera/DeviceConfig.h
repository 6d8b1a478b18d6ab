// The camera keys of the global configuration (group "PPCSDevice"), read at
// every use: the application's configuration when it runs, else the table's
// defaults. Tests can point the readers at a configuration of their own.
#pragma once

#include <string>

struct config_data;
typedef struct config_data config_t;

inline constexpr char kDeviceSection[] = "PPCSDevice";

long long DeviceConfigInt(const char* key);
bool DeviceConfigBool(const char* key);
std::string DeviceConfigString(const char* key);

// The value of key in section "OverrideAttributes" (a device's password that
// replaces the one of its cloud record), when the configuration holds one.
bool DeviceOverrideAttribute(const std::string& key, std::string* value);

// A configuration to read instead of the application's (null: back to it).
void SetDeviceConfigForTesting(config_t* config);
