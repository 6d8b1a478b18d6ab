// The playback rows of the time line: one row per ticked camera (at most
// four), its recordings of a date as coloured segments, filled a few per
// timer tick from the camera's record index or, without time line support,
// from the names of its record files; the play-position arrow follows the
// playing second.
#include "playback/timeline/TimeViewContainer.h"

#include "playback/timeline/DraggablePixmapItem.h"
#include "playback/timeline/RecordType.h"
#include "playback/timeline/ScalableRectItem.h"
#include "playback/timeline/TimelineItem.h"
#include "playback/timeline/TrackItem.h"

#include "views/CustomTooltip.h"

#include <QTimer>

#include <obs-module.h>

#include <algorithm>

// Finds a row by the camera id that AddDeviceTrack keeps in the header's data 0; -1 if no header
// has it.
int TimeViewContainer::RowOf(const QString& did) const
{
    for (int i = 0; i < rowHeaders.size(); ++i)
        if (rowHeaders[i] && rowHeaders[i]->data(0).toString() == did)
            return i;
    return -1;
}

// Makes a bar beside its header, at zoom 0. The header must have its place and height by then, as
// the bar takes both from it.
ScalableRectItem* TimeViewContainer::MakeBar(TrackItem* header)
{
    const double base = double(ruler->BaseWidth());
    auto* bar = new ScalableRectItem(double(header->width) + 1, header->y(), base, double(header->height) - 1);
    bar->maximumWidth = float(ruler->Hours() * TimelineItem::kHourWidthAtZoom100);
    bar->hoverLine = hoverLine;
    // All bars report their offset and zoom to the one ruler.
    connect(bar, &ScalableRectItem::sigChildItemChanged, ruler, &TimelineItem::slotResetTrans);
    // homeRect is the window the bar must keep covering; ScalableRectItem::itemChange clamps every
    // move of the bar against it.
    bar->homeRect = QRectF(double(header->width) + 1, header->y(), base, double(header->height));
    return bar;
}

// Adds a row below the last one and starts its fill. An unknown camera, one that already has a
// row, or a full view changes nothing.
void TimeViewContainer::AddDeviceTrack(const QString& did, const QString& yyyyMMdd)
{
    const QPointer<TimelineCamera> device = FindCamera(did);
    if (!device || RowOf(did) >= 0)
        return;
    const int n = int(rowHeaders.size());
    if (n >= maxRows)
        return;
    auto* header = new TrackItem(device->Name());
    header->setData(0, did);
    header->fillColour = QColor(240, 240, 240);
    // Rows are stacked with a gap of one pixel: below a header at y 30 with height 40 the next one
    // starts at 71.
    if (n == 0 || !rowHeaders.last())
        header->setPos(firstRowPos);
    else
        header->setPos(0, rowHeaders.last()->y() + double(rowHeaders.last()->height) + 1);
    scene.addItem(header);
    rowHeaders.append(header);

    ScalableRectItem* bar = MakeBar(header);
    bar->arrow = new DraggablePixmapItem(QPixmap(":/imgs/arrow_play_s.png"), bar);
    // Without ItemSendsGeometryChanges the arrow's itemChange would not see its moves, and the
    // arrow would be neither centred on its x nor held at its height.
    bar->arrow->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemSendsGeometryChanges);
    scene.addItem(bar);
    rowBars.append(bar);
    StartTrackFill(bar, device, yyyyMMdd);
    // The camera is the connection's context object, so the lambda is not called once the camera
    // is gone.
    connect(bar, &ScalableRectItem::sigDoubleClicked, device,
            [device](int second) { device->SlotDayOfSecondsPassed(second, -1); });
    connect(bar, &ScalableRectItem::sigDoubleClicked, bar, &ScalableRectItem::SlotArrowProgressUpdate);
    bar->StartProgressPoll(device, kPollIntervalMs);
    UpdateSceneRect();
}

// Segments() returns a list of its own, so deleting children does not disturb the loop. The arrow
// is not a segment and stays.
void TimeViewContainer::ClearSegments(ScalableRectItem* bar)
{
    for (ScalableRectItem* segment : bar->Segments())
        delete segment;
}

// Fills an existing row again for a date; the header, the bar with its zoom, and the arrow are
// kept.
void TimeViewContainer::RefreshDeviceTrack(const QString& did, const QString& yyyyMMdd)
{
    const QPointer<TimelineCamera> device = FindCamera(did);
    const int row = RowOf(did);
    if (!device || row < 0 || !rowBars.value(row))
        return;
    ScalableRectItem* bar = rowBars[row];
    // StartTrackFill leaves the timer alone when the date has no files, so a running fill has to
    // be stopped here.
    if (bar->fillTimer)
        bar->fillTimer->stop();
    ClearSegments(bar);
    StartTrackFill(bar, device, yyyyMMdd);
}

// Takes the row out of both lists at the same index, which keeps header and bar paired for the
// rows after it, then closes the gap.
void TimeViewContainer::RemoveDeviceTrack(const QString& did)
{
    const int row = RowOf(did);
    if (row >= 0) {
        QPointer<TrackItem> header = rowHeaders.takeAt(row);
        QPointer<ScalableRectItem> bar = rowBars.value(row);
        if (row < rowBars.size())
            rowBars.removeAt(row);
        // Removed rows are not used again: they go at once, with their
        // segments, arrow and timers.
        delete bar.data();
        delete header.data();
        RelayoutRows();
    }
    UpdateSceneRect();
    viewport()->update();
}

void TimeViewContainer::RelayoutRows()
{
    for (int i = 0; i < rowHeaders.size(); ++i) {
        TrackItem* header = rowHeaders[i];
        if (!header)
            continue;
        if (i == 0 || !rowHeaders[i - 1])
            header->setPos(firstRowPos);
        else
            header->setPos(0, rowHeaders[i - 1]->y() + double(rowHeaders[i - 1]->height) + 1);
        if (ScalableRectItem* bar = rowBars.value(i)) {
            // homeRect moves first: itemChange sets a bar's y to that of homeRect, so with the old
            // one setPos would leave the bar in its former row.
            bar->homeRect.moveTop(header->y());
            bar->setPos(bar->x(), header->y());
        }
    }
}

// Chooses the source of a bar's segments and starts the timer that adds them: the record index if
// the camera supports the time line and has one, else the file names of the date.
void TimeViewContainer::StartTrackFill(QPointer<ScalableRectItem> bar, TimelineCamera* device, const QString& yyyyMMdd)
{
    if (!bar || !device)
        return;
    if (!bar->progressTip)
        bar->progressTip = new CustomTooltip(QString(), this);
    // Replaces all that an earlier fill kept, so that its place in the list and its count of bad
    // entries are not carried over.
    bar->fill = TrackFill{};
    bar->fill.date = yyyyMMdd;
    const bool timeLineMode = device->GetParam("support_time_line", 0, nullptr).toInt() != 0 &&
                              !device->GetRecordList().isEmpty();
    // The lambdas hold this guarded pointer; when the camera is gone it turns null, and the next
    // tick ends the fill.
    QPointer<TimelineCamera> camera(device);
    if (timeLineMode) {
        if (!bar->fillTimer)
            bar->fillTimer = new QTimer(bar);
        // The timer is used again for later fills; with the old connection left in place, both
        // ticks would run at each timeout.
        if (bar->fillConnection)
            disconnect(bar->fillConnection);
        bar->fillConnection = connect(bar->fillTimer, &QTimer::timeout, bar,
                                      [this, camera, bar] { RecordIndexTick(camera, bar); });
        bar->fillTimer->start(kFillIntervalMs);
        return;
    }
    const QStringList files = device->GetRecordFilesOfDate(yyyyMMdd);
    if (files.isEmpty())
        return;
    if (!bar->fillTimer)
        bar->fillTimer = new QTimer(bar);
    if (bar->fillConnection)
        disconnect(bar->fillConnection);
    bar->fill.pendingName = files.first();
    bar->fillConnection = connect(bar->fillTimer, &QTimer::timeout, bar,
                                  [this, camera, bar] { FileListTick(camera, bar); });
    bar->fillTimer->start(kFillIntervalMs);
}

// Stops the timer and reports the bad entries in one log line for the whole fill instead of one
// for each.
void TimeViewContainer::EndFill(ScalableRectItem* bar)
{
    bar->fill.indexPosition = 0;
    bar->fill.filePosition = 0;
    if (bar->fillTimer)
        bar->fillTimer->stop();
    if (bar->fill.badEntries > 0)
        blog(LOG_WARNING, "time line: %d recording(s) of %s were outside the day or had no length",
             bar->fill.badEntries, bar->fill.date.toUtf8().constData());
    bar->fill.badEntries = 0;
}

// Adds one portion of the record index to the bar. The list is fetched again at each tick, and
// fill.indexPosition remembers how far it got; the fill also ends when the camera is no longer
// selected for playback.
void TimeViewContainer::RecordIndexTick(TimelineCamera* device, ScalableRectItem* bar)
{
    const QList<TimelineRecord> index = device ? device->GetRecordList() : QList<TimelineRecord>();
    TrackFill& fill = bar->fill;
    if (!device || !device->PlaybackSelected() || index.isEmpty() || fill.indexPosition >= index.size()) {
        EndFill(bar);
        return;
    }
    // An index shorter than kFillTicksPerDay would give 0 here; at least one entry is taken, so
    // that the fill moves on.
    const int perTick = std::max(1, int(index.size()) / kFillTicksPerDay);
    for (int n = 0; n < perTick && fill.indexPosition < index.size(); ++n) {
        // The position moves on before the checks, so a skipped entry is not read again.
        const TimelineRecord& entry = index[fill.indexPosition++];
        const int type = RecordTypeOfIndex(entry.type);
        // A type that is filtered out is no error and is not counted as one.
        if (!recordTypeFilter.contains(type))
            continue;
        // A recording past midnight ends at the bar's end; one that starts
        // outside the day or ends before it starts is not drawn.
        if (entry.startSecond < 0 || entry.startSecond >= ScalableRectItem::kSecondsPerDay ||
            entry.endSecond < entry.startSecond) {
            ++fill.badEntries;
            continue;
        }
        if (entry.endSecond == entry.startSecond)
            ++fill.badEntries;  // drawn, a pixel wide
        const float x1 = bar->SecondToX(entry.startSecond);
        // A recording from second 86000 to 87000 is drawn up to 86400. Both x values are for zoom
        // 0; AddSegment fits them to the present zoom.
        const float x2 = bar->SecondToX(std::min(entry.endSecond, ScalableRectItem::kSecondsPerDay));
        auto* segment = ScalableRectItem::AddSegment(bar, QRectF(double(x1), 0, double(x2 - x1), double(bar->height)),
                                                     RecordTypeColour(type));
        segment->setData(1, entry.name);
    }
}

// Does the same from file names. The name after the current one goes to SpanOfFile too, or an
// empty string for the last file.
void TimeViewContainer::FileListTick(TimelineCamera* device, ScalableRectItem* bar)
{
    TrackFill& fill = bar->fill;
    const QStringList files = device ? device->GetRecordFilesOfDate(fill.date) : QStringList();
    if (!device || !device->PlaybackSelected() || fill.filePosition >= files.size()) {
        EndFill(bar);
        return;
    }
    const QMap<QString, QString> recordParams = device->GetRecordParams();
    const QString recordTimer = recordParams.value("record_timer", "5");
    const int perTick = std::max(1, int(files.size()) / kFillTicksPerDay);
    for (int n = 0; n < perTick && fill.filePosition < files.size(); ++n) {
        const QString name = fill.pendingName;
        const std::optional<FileSpan> span = SpanOfFile(
            name, fill.filePosition + 1 < files.size() ? files[fill.filePosition + 1] : QString(), recordTimer);
        ++fill.filePosition;
        // Name and position move on together, before any skip, so that the next pass starts with
        // the following file.
        fill.pendingName = fill.filePosition < files.size() ? files[fill.filePosition] : QString();
        // A name without "_" is skipped, so that the fill still ends.
        if (!span) {
            ++fill.badEntries;
            continue;
        }
        if (!recordTypeFilter.contains(span->recordType))
            continue;
        // Unlike an entry of the index, such a file is counted but still drawn.
        if (!span->validStart || span->length <= 0)
            ++fill.badEntries;
        const int s = span->startSecond;
        // A start of 86000 with a length of 900 ends at 86400, not 86900; a negative length counts
        // as 0 and leaves a segment one pixel wide.
        const int e = std::clamp(s + std::max(span->length, 0), s, ScalableRectItem::kSecondsPerDay);
        const float x1 = bar->SecondToX(s);
        const float x2 = bar->SecondToX(e);
        auto* segment = ScalableRectItem::AddSegment(bar, QRectF(double(x1), 0, double(x2 - x1), double(bar->height)),
                                                     RecordTypeColour(span->recordType));
        segment->setData(1, name);
    }
    // The tip shows files handled and files in all, such as "12/240"; skipped files count as
    // handled.
    if (bar->progressTip && isVisible()) {
        const QPoint at = mapToGlobal(QPoint(1108, int(bar->y() - double(bar->height))));
        bar->progressTip->ShowAt(at, QString("%1/%2").arg(fill.filePosition).arg(files.size()), kProgressTipMs);
    }
}
