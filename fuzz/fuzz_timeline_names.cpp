// A camera's record file names and plan values as the time line reads them:
// three lines (the file name, the next file's name, the record length in
// minutes) through the file-list span, and the same bytes read as a plan
// value. Neither crashes, a span starts inside the day and a drawn plan
// period lies inside the day with its end after its start.
#include "playback/timeline/RecordPlanEntry.h"
#include "playback/timeline/TrackFill.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> lines = bytes.split('\n');
    const QString name = QString::fromUtf8(lines.value(0));
    const QString next = QString::fromUtf8(lines.value(1));
    const QString timer = lines.size() > 2 ? QString::fromUtf8(lines[2]) : QString("5");
    if (const auto span = SpanOfFile(name, next, timer)) {
        if (span->startSecond < 0 || span->startSecond >= 86400)
            std::abort();
        if (span->recordType != 0 && span->recordType != 1 && span->recordType != 2 && span->recordType != 9)
            std::abort();
    }
    std::int64_t value = 0;
    std::memcpy(&value, data, std::min(size, sizeof value));
    for (const std::int64_t v : {value, std::int64_t(bytes.trimmed().toLongLong())}) {
        const DecodedPlanEntry e = DecodePlanEntry(v);
        if (e.dayMask == 0)
            continue;
        if (e.dayMask > 0x7f || e.startMinute < 0 || e.endMinute > kMinutesPerDay || e.endMinute <= e.startMinute)
            std::abort();
        const std::int32_t again = EncodePlanEntry(e.dayMask, e.startMinute, e.endMinute);
        const DecodedPlanEntry back = DecodePlanEntry(again);
        if (back.dayMask != e.dayMask || back.startMinute != e.startMinute || back.endMinute != e.endMinute)
            std::abort();
    }
    return 0;
}
