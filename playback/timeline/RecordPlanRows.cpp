// The weekly record plan on the time line: seven day rows (Sunday first),
// each bar's segments the planned periods of that day, loaded from a
// camera's plan entries and collected back into at most 21 entries.
#include "playback/timeline/TimeViewContainer.h"

#include "playback/timeline/RecordPlanEntry.h"
#include "playback/timeline/ScalableRectItem.h"
#include "playback/timeline/TimelineItem.h"
#include "playback/timeline/TrackItem.h"

#include <obs-module.h>

#include <algorithm>

namespace {

constexpr int kDays = 7;

// Minutes 510 and 1020 give "08:30-17:00"; 1440 reads as "24:00".
QString RangeLabel(int startMinute, int endMinute)
{
    return QString("%1:%2-%3:%4")
        .arg(startMinute / 60, 2, 10, QChar('0'))
        .arg(startMinute % 60, 2, 10, QChar('0'))
        .arg(endMinute / 60, 2, 10, QChar('0'))
        .arg(endMinute % 60, 2, 10, QChar('0'));
}

// Replaces the header's second line, or appends one while there are fewer than two, so that
// loading again does not pile up ranges.
void SetRangeLine(TrackItem* header, const QString& label)
{
    if (!header)
        return;
    if (header->lines.size() < 2)
        header->lines.append(label);
    else
        header->lines[1] = label;
    header->update();
}

}  // namespace

// Works in two steps: a call with an empty id builds the seven rows, and later calls with a
// camera's id fill them. Before the rows exist, a camera's id does nothing.
void TimeViewContainer::LoadRecordPlan(const QString& did, int editable)
{
    if (did.isEmpty()) {
        for (int i = 0; i < kDays; ++i) {
            auto* header = new TrackItem(weekdayNames.value(i));
            header->fillColour = QColor(240, 240, 240);
            if (i == 0 || !rowHeaders.last())
                header->setPos(firstRowPos);
            else
                header->setPos(0, rowHeaders.last()->y() + double(rowHeaders.last()->height) + 1);
            // Set before MakeBar, which takes the bar's height from the header, and before the
            // next header is placed below this one.
            header->height = kPlanRowHeight;
            header->fontPointSize = 9;
            scene.addItem(header);
            header->lines.append(RangeLabel(0, 0));
            rowHeaders.append(header);

            ScalableRectItem* bar = MakeBar(header);
            scene.addItem(bar);
            rowBars.append(bar);
        }
        UpdateSceneRect();
        scene.update();
        return;
    }
    const QPointer<TimelineCamera> device = FindCamera(did);
    if (!device || rowBars.size() < kDays)
        return;
    // A day without periods reads as the empty range, as the rows start.
    for (int i = 0; i < kDays; ++i) {
        // The rows are emptied before the plan switches are read, so a camera with both plans off
        // shows an empty week and not the previous camera's.
        if (rowBars[i])
            ClearSegments(rowBars[i]);
        SetRangeLine(rowHeaders.value(i), RangeLabel(0, 0));
    }
    const QMap<QString, QString> params = device->GetTransCmdParams();
    QString prefix;
    // If both plans are on, the record plan is the one shown.
    if (params.value("record_plan_enable").toInt() == 1)
        prefix = "record_plan";
    else if (params.value("motion_record_enable").toInt() == 1)
        prefix = "motion_record_plan";
    else
        return;

    // Each day's header shows the range of that day's own periods.
    int dayStart[kDays];
    int dayEnd[kDays];
    // The limits start at the wrong ends, so that the first period replaces both. Periods
    // 08:00-10:00 and 14:00-16:00 then give the label "08:00-16:00".
    std::fill(std::begin(dayStart), std::end(dayStart), kMinutesPerDay);
    std::fill(std::begin(dayEnd), std::end(dayEnd), 0);
    int malformed = 0;
    for (auto it = params.begin(); it != params.end(); ++it) {
        // The key record_plan_enable matches the prefix "record_plan" too; its value 1 has no day
        // bits, so it decodes to an empty entry and draws nothing.
        if (!it.key().startsWith(prefix))
            continue;
        const DecodedPlanEntry entry = DecodePlanEntry(it.value().toLongLong());
        if (entry.malformed)
            ++malformed;
        // A malformed entry may still have days: one with a minute above 1440 is drawn cut, one
        // whose end is not after its start is just counted.
        if (entry.dayMask == 0)
            continue;
        // One entry may cover several days: a mask of 62 has bits 1 to 5 set and puts a segment on
        // Monday to Friday.
        for (int i = 0; i < kDays; ++i) {
            ScalableRectItem* bar = rowBars[i];
            if (!(entry.dayMask & (1 << i)) || !bar)
                continue;
            const float x1 = bar->SecondToX(entry.startMinute * 60);
            const float x2 = bar->SecondToX(entry.endMinute * 60);
            auto* segment = ScalableRectItem::AddSegment(
                bar, QRectF(double(x1), 0, double(x2 - x1), double(bar->height)), ScalableRectItem::SegmentColour());
            segment->edgeEditing = segment->menu = editable != 0;
            dayStart[i] = std::min(dayStart[i], entry.startMinute);
            dayEnd[i] = std::max(dayEnd[i], entry.endMinute);
            SetRangeLine(rowHeaders.value(i), RangeLabel(dayStart[i], dayEnd[i]));
        }
    }
    if (malformed > 0)
        blog(LOG_WARNING, "record plan of %s: %d entr%s out of range", did.toUtf8().constData(), malformed,
             malformed == 1 ? "y" : "ies");
    scene.update();
}

// Joins the periods that overlap on a day and returns whether the rest fit a camera's slots. The
// joining changes the bars in every mode; mode 2 also writes the result to planMap.
bool TimeViewContainer::CollectRecordPlan(int mode)
{
    int periods = 0;
    for (const auto& bar : rowBars) {
        if (!bar)
            continue;
        QList<ScalableRectItem*> segments = bar->Segments();
        // Children come in the order they were added; the joining looks only to the right and
        // needs them by x.
        std::stable_sort(segments.begin(), segments.end(),
                         [](const ScalableRectItem* a, const ScalableRectItem* b) { return a->x() < b->x(); });
        for (int t = 0; t < segments.size(); ++t) {
            ScalableRectItem* grown = segments[t];
            for (int v = t + 1; v < segments.size();) {
                ScalableRectItem* next = segments[v];
                // Worked out again at each pass, as the segment may just have grown: 08:00-10:00
                // takes in 09:00-12:00 and can then reach one that starts at 11:00.
                const double rightEnd = grown->x() + double(grown->width);
                if (rightEnd < next->x()) {
                    ++v;
                    continue;
                }
                grown->SetDrawnWidth(float(std::max(rightEnd, next->x() + double(next->width)) - grown->x()));
                // The zoom-0 rectangle grows along with the drawn width, because the entries below
                // are made from it.
                QRectF r = grown->data(0).toRectF();
                const QRectF n = next->data(0).toRectF();
                r.setWidth(std::max(r.right(), n.right()) - r.x());
                grown->setData(0, r);
                // v stays as it is: the following segment has moved to this index.
                segments.removeAt(v);
                delete next;
            }
        }
        periods += int(segments.size());
    }
    const bool fits = periods <= kPlanSlots;
    if (!fits)
        blog(LOG_WARNING, "record plan: %d periods, a camera keeps %d", periods, kPlanSlots);
    if (mode != 2)
        return fits;
    // All slots are emptied first, so that fewer periods than last time leave no old ones behind.
    for (int i = 1; i <= kPlanSlots; ++i)
        planMap.insert(QString("plan%1").arg(i), kEmptyPlanEntry);
    int j = 0;
    // Periods beyond the last slot are not written; the caller learns of it from the result.
    for (int k = 0; k < rowBars.size() && j < kPlanSlots; ++k) {
        ScalableRectItem* bar = rowBars[k];
        if (!bar)
            continue;
        const double w0 = bar->zoom0Rect.width();
        for (ScalableRectItem* segment : bar->Segments()) {
            if (j >= kPlanSlots)
                break;
            const QRectF r = segment->data(0).toRectF();
            // On a bar 720 wide at zoom 0 that spans 86400 seconds, x 240 is minute 480, or 08:00.
            // Parts of a minute are dropped.
            const int start = int(r.x() / w0 * bar->secondsPerBar / 60);
            const int end = int((r.x() + r.width()) / w0 * bar->secondsPerBar / 60);
            // The row's index is the day's bit. Equal periods on different days are not combined,
            // so one that runs Monday to Friday takes five slots.
            planMap.insert(QString("plan%1").arg(j + 1), EncodePlanEntry(1 << k, start, end));
            ++j;
        }
    }
    return fits;
}

// Clears the whole week, then fills all days for 1 or Monday to Friday for 2; 0 leaves it empty.
// Other values change no periods.
void TimeViewContainer::FillAllDays(int which)
{
    if (which >= 0 && which <= 2 && rowBars.size() >= kDays) {
        for (int i = 0; i < kDays; ++i)
            if (rowBars[i])
                ClearSegments(rowBars[i]);
        for (int i = 0; which != 0 && i < kDays; ++i) {
            if (which == 2 && (i == 0 || i == kDays - 1))
                continue;
            ScalableRectItem* bar = rowBars[i];
            if (!bar)
                continue;
            const auto w = float(bar->zoom0Rect.width() / ScalableRectItem::kSecondsPerDay *
                                 ScalableRectItem::kSecondsPerDay);
            ScalableRectItem::AddSegment(bar, QRectF(0, 0, double(w), double(bar->height)),
                                         ScalableRectItem::SegmentColour());
            SetRangeLine(rowHeaders.value(i), RangeLabel(0, 23 * 60 + 59));
        }
    }
    scene.update();
}
