// What the time line needs of a camera, as a small interface: the camera
// side (the camera object) implements it and installs a look-up by device ID
// on each view, so that the time line links nothing above the views. Every
// call comes on the GUI thread; the accessors hand out copies.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

// One recording of a day's record index, as the time line reads it.
struct TimelineRecord {
    int type = 0;         // the index's record type: 0, 1, 2 or another value
    int startSecond = 0;  // seconds from the day's midnight (wall clock)
    int endSecond = 0;    // from the same midnight; above 86400 past midnight
    QString name;         // "yyyyMMddHHmmss_100.mp4"
};

class TimelineCamera : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~TimelineCamera() override = default;

    // The camera's name as the user sees it (its connection parameters' string 5).
    virtual QString Name() const = 0;
    // The value of key in reply table 0 to 3; empty when missing.
    virtual QString GetParam(const QString& key, int table, bool* found) const = 0;
    // The current record index, in the camera's order.
    virtual QList<TimelineRecord> GetRecordList() const = 0;
    // The record file names of a date ("yyyyMMdd"), ascending; empty when none.
    virtual QStringList GetRecordFilesOfDate(const QString& yyyyMMdd) const = 0;
    // The record map (get_record answer) and the trans-command map.
    virtual QMap<QString, QString> GetRecordParams() const = 0;
    virtual QMap<QString, QString> GetTransCmdParams() const = 0;
    // Record play: whether a player runs, and its second of the day.
    virtual bool IsRecordPlaying() const = 0;
    virtual int RecordPlaySecond() const = 0;
    // Set by the playback page while the camera is ticked.
    virtual bool PlaybackSelected() const = 0;
    // Plays the selected date's recording from that second (sensor -1: all).
    virtual void SlotDayOfSecondsPassed(int second, int sensor) = 0;
};

// Finds a camera by device ID; null when the account has none.
using TimelineCameraLookup = std::function<QPointer<TimelineCamera>(const QString& did)>;
