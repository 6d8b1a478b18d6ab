// A camera with plain values behind the time line's camera interface: what
// the tests and the benchmark give the time line in place of a camera object.
#pragma once

#include "playback/timeline/TimelineCamera.h"

#include <QMap>
#include <QPair>

// Answers come straight from public fields, which a test may set at any moment, while play
// requests only pile up in a list for the test to read back.
class FakeCamera : public TimelineCamera {
public:
    QString Name() const override { return name; }
    // Only table 0 is backed by status: any other table gives an empty string and sets found to
    // false, even for a key that status holds.
    QString GetParam(const QString& key, int table, bool* found) const override
    {
        if (found)
            *found = table == 0 && status.contains(key);
        return table == 0 ? status.value(key) : QString();
    }
    QList<TimelineRecord> GetRecordList() const override { return index; }
    QStringList GetRecordFilesOfDate(const QString& date) const override { return files.value(date); }
    QMap<QString, QString> GetRecordParams() const override { return recordParams; }
    QMap<QString, QString> GetTransCmdParams() const override { return trans; }
    bool IsRecordPlaying() const override { return playing; }
    int RecordPlaySecond() const override { return playSecond; }
    bool PlaybackSelected() const override { return selected; }
    // Leaves playing and playSecond untouched, so a test that wants playback to follow the request
    // sets them itself.
    void SlotDayOfSecondsPassed(int second, int sensor) override { playRequests.append({second, sensor}); }

    void UseIndex(QList<TimelineRecord> records)
    {
        // Filling index alone would leave this key absent from GetParam.
        status.insert("support_time_line", "1");
        index = std::move(records);
    }

    QString name = "Cam";
    QMap<QString, QString> status;
    QList<TimelineRecord> index;
    QMap<QString, QStringList> files;
    QMap<QString, QString> recordParams;
    QMap<QString, QString> trans;
    bool playing = false;
    int playSecond = 0;
    bool selected = true;
    QList<QPair<int, int>> playRequests;
};
