/*
 * Looks the server up in a fixed order: the environment variable first, then each daemon's
 * configuration file, until one names a server. The parser works on text alone and knows two line
 * formats, picked by `kind`. Its empty result sends the search on to the next file.
 */
#include "platform/TimeServer.h"

#include <QFile>
#include <QRegularExpression>

namespace platform {

QString TimeServerFromConfig(const QString& text, const QString& kind)
{
    const QStringList lines = text.split('\n');
    for (QString line : lines) {
        // Cuts the comment before anything else, so a commented-out setting becomes an empty line.
        line = line.section('#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        if (kind == QLatin1String("timesyncd")) {
            if (!line.startsWith(QLatin1String("NTP=")))
                continue;
            const QStringList servers = line.mid(4).split(' ', Qt::SkipEmptyParts);
            // An empty "NTP=" names no server, and a later line may still do so.
            if (!servers.isEmpty())
                return servers.first();
            continue;
        }
        const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // "server ntp1 iburst" gives "ntp1"; a keyword without a host is passed over.
        if (words.size() >= 2 && (words[0] == QLatin1String("server") || words[0] == QLatin1String("pool")))
            return words[1];
    }
    return QString();
}

QString SystemTimeServer()
{
    const QByteArray forced = qgetenv("ORVALIS_NTP_SERVER");
    if (!forced.isEmpty())
        return QString::fromUtf8(forced);
    struct Source {
        const char* path;
        const char* kind;
    };
    static const Source sources[] = {
        {"/etc/systemd/timesyncd.conf", "timesyncd"},
        {"/etc/chrony/chrony.conf", "ntp"},
        {"/etc/chrony.conf", "ntp"},
        {"/etc/ntpsec/ntp.conf", "ntp"},
        {"/etc/ntp.conf", "ntp"},
    };
    for (const Source& source : sources) {
        QFile file(QString::fromLatin1(source.path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString server = TimeServerFromConfig(QString::fromUtf8(file.read(1 << 20)),
                                                    QString::fromLatin1(source.kind));
        if (!server.isEmpty())
            return server;
    }
    return QString();
}

}  // namespace platform
