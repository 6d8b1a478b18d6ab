// Device-ID resolution (with its one-day cache in the settings store) and P2P
// init strings (built-in table, else the authentication service).
#include "app/account/DeviceIdLookup.h"

#include "app/CloudHosts.h"
#include "app/InitStringTable.h"
#include "app/Log.h"
#include "app/Timing.h"
#include "app/UserInfo.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QThreadPool>
#include <QUrl>

#include <util/base.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr char kSettingsOrganisation[] = "halvek";
constexpr char kSettingsApplication[] = "corvanPC";
constexpr char kCacheGroup[] = "QZRKDIDCache";
constexpr char kUserAgent[] = "10.0.1";
constexpr const char* kMapKeys[] = {"uid", "did", "address", "type", "supplier"};

std::function<int64_t()> g_clock;  // -- GUI thread; empty: the system clock

int64_t NowSeconds()
{
    return g_clock ? g_clock() : QDateTime::currentSecsSinceEpoch();
}

// A map value as text; a whole number (some services send "type" as one)
// becomes its decimal text, anything else that is not a text becomes "".
QString ValueText(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 1e15)
            return QString::number(static_cast<qint64>(number));
        return QString();
    }
    return value.toString();
}

DeviceIdMap MapFromObject(const QJsonObject& object)
{
    DeviceIdMap map;
    for (const char* key : kMapKeys)
        if (object.contains(QLatin1String(key)))
            map.insert(QString::fromLatin1(key), ValueText(object.value(QLatin1String(key))));
    return map;
}

// An answer that names keys but gives none of them a value resolves nothing.
bool AllValuesEmpty(const DeviceIdMap& map)
{
    for (const QString& value : map)
        if (!value.isEmpty())
            return false;
    return true;
}

// A look-up's transfer time-out. Scaled for tests, but never below a second:
// a time-out of milliseconds turns every reply on a busy machine into a
// failure (and a late reply into a second answer).
std::chrono::milliseconds LookupTimeout(int seconds)
{
    return std::max(ScaledMs(std::chrono::seconds(seconds)), std::chrono::milliseconds(1000));
}

}  // namespace

QThreadPool* DeviceIdLookup::Pool()
{
    // Made on first use and ended with the process (after main has waited
    // for what still runs on it).
    static QThreadPool* const pool = [] {
        static QThreadPool instance;
        instance.setMaxThreadCount(kPoolThreads);
        return &instance;
    }();
    return pool;
}

void DeviceIdLookup::SetClockForTesting(std::function<int64_t()> nowSeconds)
{
    g_clock = std::move(nowSeconds);
}

// The whole ID must match: "$" alone would also accept a final line break.
static bool WholeMatch(const QRegularExpression& pattern, const QString& id)
{
    const QRegularExpressionMatch match = pattern.match(id);
    return match.hasMatch() && match.capturedLength(0) == id.size();
}

bool DeviceIdLookup::IsVuid(const QString& id)
{
    static const QRegularExpression pattern("^([A-Z]{2,}[0-9]{7}[A-Z]{4})$");
    return WholeMatch(pattern, id);
}

bool DeviceIdLookup::IsDid(const QString& id)
{
    static const QRegularExpression pattern("^([A-Z]*[0-9]{6}[A-Z]*)$");
    return WholeMatch(pattern, id);
}

QString DeviceIdLookup::BuiltInInitString(const QString& key)
{
    for (const InitStringRow& row : InitStringTable())
        if (key.startsWith(QLatin1String(row.prefix), Qt::CaseSensitive))
            return QString::fromLatin1(row.initString);
    return QString();
}

void DeviceIdLookup::AsyReqQZRKDIDCache(const QString& id, std::function<void(const DeviceIdMap&)> callback)
{
    Resolve(id, [callback = std::move(callback)](const DeviceIdMap& map, bool) { callback(map); });
}

void DeviceIdLookup::AsyReqP2PInitString(const DeviceIdMap& map, std::function<void(const QString&)> callback)
{
    FindInitString(map, [callback = std::move(callback)](const QString& initString, bool) { callback(initString); });
}

void DeviceIdLookup::Resolve(const QString& id, std::function<void(const DeviceIdMap&, bool)> callback)
{
    const QString dataKey = id + "_data";
    const QString stampKey = id + "_timestamp";
    std::optional<DeviceIdMap> cached;
    {
        QSettings settings(kSettingsOrganisation, kSettingsApplication);
        settings.beginGroup(kCacheGroup);
        if (settings.contains(dataKey) && settings.contains(stampKey)) {
            bool numeric = false;
            const qint64 stamp = settings.value(stampKey).toLongLong(&numeric);
            // A stamp in the future (clock set back) counts as fresh; one that
            // is not a number counts as stale.
            if (!numeric || NowSeconds() - stamp > UserInfo::kIdCacheLifetimeSec) {
                settings.remove(dataKey);
                settings.remove(stampKey);
                settings.sync();
            } else {
                const QJsonDocument doc = QJsonDocument::fromJson(settings.value(dataKey).toString().toUtf8());
                if (doc.isObject()) {
                    qDebug() << "AsyReqQZRKDIDCache: Using cached data for" << id;
                    cached = MapFromObject(doc.object());
                }
                // Not an object: kept as it is, and the ID is resolved again.
            }
        }
        settings.endGroup();
    }
    if (cached) {
        callback(*cached, false);
        return;
    }

    if (!IsVuid(id)) {
        DeviceIdMap map;
        if (IsDid(id))
            map.insert("uid", id);
        callback(map, false);
        return;
    }

    UserInfo* owner = UserInfo::instance();
    auto* runner = new NetworkManager(owner);
    QObject::connect(runner, &NetworkManager::sigReplyMsg, runner, [runner, id, callback](int code, QByteArray data) {
        DeviceIdMap map;
        // An error page is no resolution, whatever it holds.
        bool failed = true;
        if (code == NetworkManager::kReportOk) {
            const QJsonDocument doc = QJsonDocument::fromJson(data);
            if (doc.isObject()) {
                map = MapFromObject(doc.object());
                // An object without any of the keys is the service saying
                // it does not know the ID; keys without values are a fault.
                failed = !map.isEmpty() && AllValuesEmpty(map);
                if (failed) {
                    blog(LOG_WARNING, "[PPCS: '%s'] the look-up answered without values; not kept",
                         LogDeviceId(id).constData());
                    map.clear();
                }
            }
        }
        if (!map.isEmpty()) {
            QSettings settings(kSettingsOrganisation, kSettingsApplication);
            settings.beginGroup(kCacheGroup);
            settings.setValue(id + "_data", QString::fromUtf8(data));
            settings.setValue(id + "_timestamp", static_cast<qint64>(NowSeconds()));
            settings.endGroup();
            settings.sync();
        }
        qDebug() << "AsyReqQZRKDIDCache:" << data;
        callback(map, failed);
        runner->ReleaseInPool();
    });
    QNetworkRequest request(QUrl(LookupServiceAddress() + "/vuid/query?vuid=" + id));
    request.setRawHeader("User-Agent", kUserAgent);
    runner->StartRequest(request, QByteArray(), true, LookupTimeout(UserInfo::kIdLookupTimeoutSec), Pool());
}

void DeviceIdLookup::FindInitString(const DeviceIdMap& map, std::function<void(const QString&, bool)> callback)
{
    const QString key = map.contains("uid") ? map.value("uid") : map.value("did");
    const QString builtIn = BuiltInInitString(key);
    if (!builtIn.isEmpty()) {
        callback(builtIn, false);
        return;
    }

    UserInfo* owner = UserInfo::instance();
    auto* runner = new NetworkManager(owner);
    QObject::connect(runner, &NetworkManager::sigReplyMsg, runner, [runner, key, callback](int code, QByteArray data) {
        QString result;
        bool failed = false;
        if (code != NetworkManager::kReportOk) {
            blog(LOG_ERROR, "AsyReqP2PInitString Get Failed.  data: %s ret:%d", LogSafe(data).constData(), code);
            failed = true;
        } else {
            // Element 0 of a JSON array, when it is a real text; an error
            // object, [null], ["null"] and [] give nothing.
            const QJsonDocument doc = QJsonDocument::fromJson(data);
            if (doc.isArray() && !doc.array().isEmpty()) {
                const QJsonValue first = doc.array().first();
                if (first.isString() && first.toString() != "null")
                    result = first.toString();
            }
            // [null] and [] say "none"; anything that is not an array is
            // no answer at all.
            failed = !doc.isArray() && !doc.isObject();
            qDebug().nospace() << "AsyReqP2PInitString:" << key << " data=" << result;
        }
        callback(result, failed);
        runner->ReleaseInPool();
    });
    QNetworkRequest request(QUrl(AuthServiceAddress() + "/getInitstring"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
    const QJsonObject body{{"uid", QJsonArray{key}}};
    runner->StartRequest(request, QJsonDocument(body).toJson(QJsonDocument::Indented), false,
                         LookupTimeout(UserInfo::kInitStringTimeoutSec), Pool());
}
