/*
 * Brings the type codes of file names and the type numbers of the record index to the same four
 * kinds, so that filter and colours work alike for both sources.
 */
#include "playback/timeline/RecordType.h"

int RecordTypeOfCode(const QString& code)
{
    if (code == QLatin1String("100"))
        return kRecordNormal;
    if (code == QLatin1String("010"))
        return kRecordAlarm;
    if (code == QLatin1String("011"))
        return kRecordOther;
    return kRecordUnknown;
}

int RecordTypeOfIndex(int type)
{
    return type == kRecordNormal || type == kRecordAlarm || type == kRecordOther ? type : kRecordUnknown;
}

QColor RecordTypeColour(int recordType)
{
    switch (recordType) {
    case kRecordNormal: return QColor(70, 188, 213);
    case kRecordAlarm: return QColor(241, 12, 12);
    case kRecordOther: return QColor(248, 183, 8);
    // kRecordUnknown takes this dark blue.
    default: return QColor(0, 73, 165);
    }
}
