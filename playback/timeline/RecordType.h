// The kind of a recording on the playback time line and its segment colour.
#pragma once

#include <QColor>
#include <QString>

enum RecordType { kRecordNormal = 0, kRecordAlarm = 1, kRecordOther = 2, kRecordUnknown = 9 };

// From a file name's three-character type code: "100" 0, "010" 1, "011" 2, else 9.
int RecordTypeOfCode(const QString& code);
// From a record index entry's type value: 0, 1 and 2 stay, anything else is 9.
int RecordTypeOfIndex(int type);
QColor RecordTypeColour(int recordType);
