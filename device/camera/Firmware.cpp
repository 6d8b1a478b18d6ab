/*
 * Builds the firmware query path and turns the cloud's JSON reply into an upgrade request,
 * escaping outside values in both.
 */
#include "device/camera/Firmware.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

QString FirmwarePath(const QString& sysVer)
{
    // A slash in the version becomes %2F, so it adds no segment.
    return "/firmware/" + QString::fromLatin1(QUrl::toPercentEncoding(sysVer)) + "/cn";
}

QString CgiEscapeValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "/:"));
}

QString UpgradeRequestText(const QString& server, const QString& file)
{
    return "auto_download_file.cgi?server=" + CgiEscapeValue(server) + "&file=" + CgiEscapeValue(file) + "&";
}

std::optional<QMap<QString, QString>> ParseFirmwareReply(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    QMap<QString, QString> info;
    for (const char* key : {"name", "download_file", "download_server"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        // A missing key reads as undefined and fails here too, so no partial map gets out.
        if (!v.isString())
            return std::nullopt;
        info.insert(QString::fromLatin1(key), v.toString());
    }
    // The entries above stay unescaped; only this text carries escaped values.
    info.insert("upgreade_cgistr", UpgradeRequestText(info["download_server"], info["download_file"]));
    return info;
}
