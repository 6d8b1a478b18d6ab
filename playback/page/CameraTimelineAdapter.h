// What the time line needs of a camera (TimelineCamera), over a camera
// object found by device ID each time it is asked. The playback page
// installs a look-up on its time line view that hands out one adapter per
// device ID; the adapters are the page's children. GUI thread.
#pragma once

#include "playback/timeline/TimelineCamera.h"

#include <QHash>

class CameraTimelineAdapter : public TimelineCamera {
    Q_OBJECT

public:
    CameraTimelineAdapter(const QString& did, QObject* parent);

    QString Name() const override;
    QString GetParam(const QString& key, int table, bool* found) const override;
    QList<TimelineRecord> GetRecordList() const override;
    QStringList GetRecordFilesOfDate(const QString& yyyyMMdd) const override;
    QMap<QString, QString> GetRecordParams() const override;
    QMap<QString, QString> GetTransCmdParams() const override;
    bool IsRecordPlaying() const override;
    int RecordPlaySecond() const override;
    bool PlaybackSelected() const override;
    void SlotDayOfSecondsPassed(int second, int sensor) override;

    const QString did;
};

// One adapter per device ID, made on first use, owned by parent.
class CameraTimelineAdapters {
public:
    explicit CameraTimelineAdapters(QObject* parent) : m_parent(parent) {}
    // Null when the account has no camera of that ID.
    QPointer<TimelineCamera> Find(const QString& did);

private:
    QObject* m_parent;
    QHash<QString, QPointer<CameraTimelineAdapter>> m_adapters;
};
