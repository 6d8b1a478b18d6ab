/*
 * Hands the given configuration to cfg and keeps nothing itself.
 */
#include "device/camera/DeviceConfig.h"

#include "app/GlobalConfig.h"

void SetDeviceConfigForTesting(config_t* config)
{
    cfg::SetForTesting(config);
}
