// Device-ID resolution (the look-up service, with its one-day cache in the
// settings store) and P2P init strings (the account's built-in table, else
// the authentication service), for the account's camera objects. UserInfo's
// static members of the same names forward here. GUI thread.
#pragma once

#include "app/UserInfo.h"

#include <QString>

#include <cstdint>
#include <functional>

class DeviceIdLookup {
public:
    static void AsyReqQZRKDIDCache(const QString& id, std::function<void(const DeviceIdMap&)> callback);
    static void AsyReqP2PInitString(const DeviceIdMap& map, std::function<void(const QString&)> callback);
    static bool IsVuid(const QString& id);
    static bool IsDid(const QString& id);
    static QString BuiltInInitString(const QString& key);
    static void SetClockForTesting(std::function<int64_t()> nowSeconds);
};
