// Addresses of the cloud services. Each has a compiled-in HTTPS default and an
// override read once, at the first use, from the environment:
//   ORVALIS_CLOUD_URL   the account service (replaces every regional base)
//   ORVALIS_LOOKUP_URL  the device-ID look-up service
//   ORVALIS_AUTH_URL    the P2P init-string (authentication) service
//   ORVALIS_FIRMWARE_URL the camera firmware service
// An override must be an absolute http or https URL; anything else is logged
// and ignored. Addresses carry no trailing slash; request paths start with one.
#pragma once

#include <QString>

inline constexpr char kCloudUrlEnv[] = "ORVALIS_CLOUD_URL";
inline constexpr char kLookupUrlEnv[] = "ORVALIS_LOOKUP_URL";
inline constexpr char kAuthUrlEnv[] = "ORVALIS_AUTH_URL";
inline constexpr char kFirmwareUrlEnv[] = "ORVALIS_FIRMWARE_URL";

// The account service base for a General/ServerRegion value: 1 China, 2 Asia,
// 3 North America, 4 Europe, anything else the general area.
QString CloudBaseAddress(unsigned region);
QString LookupServiceAddress();
QString AuthServiceAddress();
// The camera firmware service (ORVALIS_FIRMWARE_URL overrides it).
QString FirmwareServiceAddress();

// The override of one variable as it would be read ("" when unset or unusable).
QString CloudHostOverride(const char* variable);
