// The one-day time line: a graphics view with a 24-hour ruler across the
// top, row headers on the left and one bar per row. The playback page shows
// up to four camera rows with their recordings; the record plan page shows
// seven day rows with the planned periods. Cameras are found through the
// look-up the camera side installs. GUI thread only.
#pragma once

#include "playback/timeline/TimelineCamera.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>

class HoverLine;
class ScalableRectItem;
class TimelineItem;
class TrackItem;

class TimeViewContainer : public QGraphicsView {
public:
    static constexpr int kMaxRows = 4;
    static constexpr int kCornerWidth = 80;
    static constexpr int kHeaderWidth = 100;
    static constexpr int kTrackHeight = 15;
    static constexpr int kPlanRowHeight = 50;
    static constexpr int kFillIntervalMs = 5;
    static constexpr int kPollIntervalMs = 1100;
    static constexpr int kProgressTipMs = 500;
    // Segments a fill tick draws at most: a day fills in about 200 ticks
    // however many recordings it holds.
    static constexpr int kFillTicksPerDay = 200;

    explicit TimeViewContainer(QWidget* parent = nullptr);
    ~TimeViewContainer() override;

    void SetCameraLookup(TimelineCameraLookup lookup) { cameraLookup = std::move(lookup); }

    // Playback rows.
    void AddDeviceTrack(const QString& did, const QString& yyyyMMdd);
    void RefreshDeviceTrack(const QString& did, const QString& yyyyMMdd);
    void RemoveDeviceTrack(const QString& did);
    void RelayoutRows();
    void StartTrackFill(QPointer<ScalableRectItem> bar, TimelineCamera* device, const QString& yyyyMMdd);

    // Record plan rows.
    void LoadRecordPlan(const QString& did, int editable);
    // Merges overlapping and touching periods; mode 2 also rewrites the plan
    // map. False when more periods remain than a camera keeps (21): the map
    // then holds only the first 21 and must not be saved.
    bool CollectRecordPlan(int mode);
    void FillAllDays(int which);

    TimelineItem* Ruler() const { return ruler; }
    HoverLine* GetHoverLine() const { return hoverLine; }
    QGraphicsScene* Scene() { return &scene; }

    // Read and changed by the host pages.
    QList<QPointer<TrackItem>> rowHeaders;
    QList<QPointer<ScalableRectItem>> rowBars;
    int maxRows = kMaxRows;
    QPointF firstRowPos;
    QSet<int> recordTypeFilter;
    QMap<QString, int> planMap;
    QStringList weekdayNames;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<TimelineCamera> FindCamera(const QString& did) const;
    int RowOf(const QString& did) const;
    ScalableRectItem* MakeBar(TrackItem* header);
    void RecordIndexTick(TimelineCamera* device, ScalableRectItem* bar);
    void FileListTick(TimelineCamera* device, ScalableRectItem* bar);
    void EndFill(ScalableRectItem* bar);
    void ClearSegments(ScalableRectItem* bar);
    // The scene shows the header column, the ruler's home and the rows: a
    // slid or zoomed bar reaching out to either side never scrolls the view.
    void UpdateSceneRect();

    TimelineItem* ruler = nullptr;
    QGraphicsScene scene;
    HoverLine* hoverLine = nullptr;
    int savedHorizontal = 0;
    int savedVertical = 0;
    TimelineCameraLookup cameraLookup;
};
