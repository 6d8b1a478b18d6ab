// The state of one playback row's segment fill and the pure steps of the
// file-list fill. Each row keeps its own state, so that rows filled at the
// same time each walk their own list once.
#pragma once

#include <QString>

#include <optional>

struct TrackFill {
    QString date;           // "yyyyMMdd" of the fill
    int indexPosition = 0;  // next entry of the record index
    int filePosition = 0;   // next file of the date's file list
    QString pendingName;    // the file the next file-list tick draws
    int badEntries = 0;     // entries skipped or cut in this fill (logged once at its end)
};

// What the file-list fill draws for one record file.
struct FileSpan {
    int recordType = 9;
    int startSecond = 0;  // wall-clock second of the day the name gives
    int length = 0;       // seconds
    bool validStart = true;
};

constexpr int kDefaultRecordMinutes = 5;  // when the record map has no "record_timer"

// The span of the recording `name` ("yyyyMMddhhmmss_ccc...") when the next
// file of the day is `next` (empty for the last) and the camera records
// `recordTimer` (the record map's "record_timer", minutes; empty: 5; below
// zero: none), at most two days. No value for a name without "_". Names are
// read as wall-clock times, so a day with a daylight-saving change still
// places each file at the hour its name gives.
std::optional<FileSpan> SpanOfFile(const QString& name, const QString& next, const QString& recordTimer);
