#include "playback/timeline/TrackFill.h"

#include "playback/timeline/RecordType.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace {

constexpr qint64 kMaxSpanSeconds = 86400 * 2;

// Read in UTC: the name is the camera's wall clock, and a local reading
// would shift or drop the hour of a daylight-saving change.
QDateTime WallClock(const QString& name)
{
    const QString stamp = name.section('_', 0, 0);
    if (stamp.size() != 14)
        return {};
    const QDate date = QDate::fromString(stamp.left(8), "yyyyMMdd");
    const QTime time = QTime::fromString(stamp.mid(8), "hhmmss");
    return date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
}

}  // namespace

std::optional<FileSpan> SpanOfFile(const QString& name, const QString& next, const QString& recordTimer)
{
    const QStringList parts = name.split('_');
    if (parts.size() < 2)
        return std::nullopt;
    FileSpan span;
    const QDateTime start = WallClock(name);
    span.recordType = RecordTypeOfCode(parts[1].left(3));
    span.validStart = start.isValid();
    span.startSecond = span.validStart ? start.time().msecsSinceStartOfDay() / 1000 : 0;
    // The camera's record length is outside text: a length below zero counts
    // as none, and no span is longer than two days.
    const qint64 minutes = recordTimer.isNull() ? kDefaultRecordMinutes : recordTimer.toInt();
    int length = int(std::clamp<qint64>(minutes * 60, 0, kMaxSpanSeconds));
    if (!next.isEmpty() && span.validStart) {
        const QDateTime following = WallClock(next);
        const qint64 e = following.isValid() ? start.secsTo(following) : 0;
        if (e >= 1)
            length = length > 0 && length < e ? length : int(std::min<qint64>(e, kMaxSpanSeconds));
    }
    span.length = length;
    return span;
}
