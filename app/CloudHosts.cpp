/*
 * Chooses service base addresses, preferring a validated environment override to the built-in
 * default. The first call to an address getter reads all four variables through ReadOnce, and
 * later getters reuse that result, so environment changes after that have no effect on them.
 * CloudHostOverride itself reads the environment afresh on each call and returns an empty string
 * for "no override".
 */
#include "app/CloudHosts.h"

#include <QUrl>

#include <util/base.h>

namespace {

constexpr const char* kDefaultBase = "https://api.corvan-cloud.net";
constexpr const char* kRegionBases[] = {
    "https://api-cn.corvan-cloud.net",  // 1 China
    "https://api-as.corvan-cloud.net",  // 2 Asia
    "https://api-na.corvan-cloud.net",  // 3 North America
    "https://api-eu.corvan-cloud.net",  // 4 Europe
};
constexpr const char* kDefaultLookup = "https://vuid.corvan-cloud.net";
constexpr const char* kDefaultAuth = "https://p2pauth.corvan-cloud.net";
constexpr const char* kDefaultFirmware = "http://firmware.corvan-cloud.net:808";

struct Overrides {
    QString cloud;
    QString lookup;
    QString auth;
    QString firmware;
};

const Overrides& ReadOnce()
{
    // Fields are filled by position, so this order must match Overrides; the static is initialised
    // once even if threads race here.
    static const Overrides overrides{CloudHostOverride(kCloudUrlEnv), CloudHostOverride(kLookupUrlEnv),
                                     CloudHostOverride(kAuthUrlEnv), CloudHostOverride(kFirmwareUrlEnv)};
    return overrides;
}

}  // namespace

QString CloudHostOverride(const char* variable)
{
    QString text = qEnvironmentVariable(variable).trimmed();
    if (text.isEmpty())
        return {};
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Callers append a path, which would land inside a query or fragment if either were allowed.
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty() || url.hasQuery() ||
        url.hasFragment()) {
        blog(LOG_WARNING, "%s is not an http(s) address, ignored: %s", variable, text.toUtf8().constData());
        return {};
    }
    while (text.endsWith('/'))
        text.chop(1);
    return text;
}

QString CloudBaseAddress(unsigned region)
{
    if (!ReadOnce().cloud.isEmpty())
        return ReadOnce().cloud;
    // Region 3 reads index 2; 0 and 5 fall through to the default.
    if (region >= 1 && region <= 4)
        return QString::fromLatin1(kRegionBases[region - 1]);
    return QString::fromLatin1(kDefaultBase);
}

QString LookupServiceAddress()
{
    return ReadOnce().lookup.isEmpty() ? QString::fromLatin1(kDefaultLookup) : ReadOnce().lookup;
}

QString AuthServiceAddress()
{
    return ReadOnce().auth.isEmpty() ? QString::fromLatin1(kDefaultAuth) : ReadOnce().auth;
}

QString FirmwareServiceAddress()
{
    return ReadOnce().firmware.isEmpty() ? QString::fromLatin1(kDefaultFirmware) : ReadOnce().firmware;
}
