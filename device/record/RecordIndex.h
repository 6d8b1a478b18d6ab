// The camera's record index (the body of reply 0x6101, the answer to the
// record-index request): which recordings a day holds, from when to when.
// Every field is checked against the end of the body before it is read.
#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

struct RecordIndexEntry {
    QString fileName;      // "yyyyMMddHHmmss_100.mp4" (type code by record type)
    QDateTime start, end;  // UTC
    int type = 0;          // begin head >> 2
    int startSecond = 0;   // seconds from the start day's midnight (UTC)
    int endSecond = 0;     // from the same midnight: above 86400 past midnight
    qint64 duration = 0;   // seconds from start to end
    std::uint16_t itemCount = 0;
    std::uint8_t flag = 0;  // 3 when an item carried the '-' mark
    QList<QDateTime> itemTimes;
};
using RecordIndexEntryPtr = std::shared_ptr<const RecordIndexEntry>;

// Bytes in front of the entries of a record-index body.
constexpr int kRecordIndexPrefix = 12;

struct RecordIndexStep {
    RecordIndexEntryPtr entry;  // null: nothing usable here
    int consumed = 0;           // always at least 1 while bytes remain
};
// One entry at offset of body. A head that is no begin head is skipped one
// byte at a time; a wrong end head drops what was read; a truncated entry
// consumes the rest of the body.
RecordIndexStep ParseRecordIndex(QByteArrayView body, int offset);

// Every entry of a reply body; a body shorter than the prefix has none.
QList<RecordIndexEntryPtr> ParseRecordTimeLine(QByteArrayView body);
