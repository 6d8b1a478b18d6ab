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

// A configuration to read instead of the application's (null: back to it).
void SetDeviceConfigForTesting(config_t* config);
