// The camera keys of the global configuration live in group "PPCSDevice" and
// are read at every use through the typed accessors of app/GlobalConfig.h
// (cfg::AutomaticReconnectionNum and the like): the application's
// configuration when it runs, else the table's defaults.
#pragma once

struct config_data;
typedef struct config_data config_t;

inline constexpr char kDeviceSection[] = "PPCSDevice";

// A configuration to read instead of the application's (null: back to it);
// it applies to every cfg accessor (cfg::SetForTesting).
void SetDeviceConfigForTesting(config_t* config);
