// Device-ID resolution (the look-up service, with its one-day cache in the
// settings store) and P2P init strings (the account's built-in table, else
// the authentication service), for the account's camera objects. UserInfo's
// static members of the same names forward here. GUI thread.
//
// Both requests run on a pool of their own with a fixed number of threads, so
// that a long device list queues its look-ups instead of starting a thread
// (and an access manager's thread) for each.
#pragma once

#include "app/UserInfo.h"

#include <QString>

#include <cstdint>
#include <functional>

class QThreadPool;

class DeviceIdLookup {
public:
    // Look-ups and init-string requests in flight at once.
    static constexpr int kPoolThreads = 4;
    static QThreadPool* Pool();

    static void AsyReqQZRKDIDCache(const QString& id, std::function<void(const DeviceIdMap&)> callback);
    static void AsyReqP2PInitString(const DeviceIdMap& map, std::function<void(const QString&)> callback);
    // The same, also telling whether the service failed (unreachable, an
    // error status, a time-out, an unreadable or empty-valued answer), as
    // opposed to answering that it knows nothing: only a failure is worth
    // asking again.
    static void Resolve(const QString& id, std::function<void(const DeviceIdMap& map, bool failed)> callback);
    static void FindInitString(const DeviceIdMap& map,
                               std::function<void(const QString& initString, bool failed)> callback);
    static bool IsVuid(const QString& id);
    static bool IsDid(const QString& id);
    static QString BuiltInInitString(const QString& key);
    static void SetClockForTesting(std::function<int64_t()> nowSeconds);
};
