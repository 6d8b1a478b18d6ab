// The camera's SD-card file list (reply 0x6007), without I/O: the dates with
// recordings, the files per date with their sizes, paging, and whether the
// complete list changed against the previous one.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What the camera object keeps of the file lists (under its record lock).
struct RecordListState {
    QSet<QString> dates;                // "yyyyMMdd"
    bool ready = false;                 // a complete list arrived
    int pageCount = -1, pageIndex = 0;  // the reply's "pagecount", "pageindex"
    bool datesFromNames = false;
    QMap<QString, QMap<QString, qint64>> files;  // date -> name -> size
    QStringList list;                            // names of the current date
    QSet<QString> names;                         // names of the last complete list
    int totalPages = 0, curPage = 0;             // paging of a file list
};

// How a complete list compares with the one before it.
enum RecordListUpdate { kRecordListSame = 0, kRecordListNew = 1, kRecordListChanged = 2 };

struct RecordListOutcome {
    std::optional<int> updateType;          // set when a complete list arrived
    std::optional<int> oldTotal, newTotal;  // "totol_page" changed (for the log)
    std::optional<int> oldCur, newCur;      // "current_page" seen (for the log)
    int dateCount = 0;
    int fileCount = 0;  // files of the current date
};

class RecordListParser {
public:
    // A new run of the receive task: forgets the names collected so far.
    void StartRun() { m_runNames.clear(); }
    RecordListOutcome Parse(const QString& body, const QMap<QString, QString>& reply, RecordListState& state);

private:
    QSet<QString> m_runNames;
};
