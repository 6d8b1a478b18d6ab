/*
 * Builds the argument text of two requests and returns it without sending: one fills a fixed
 * template, the other appends a field per plan slot.
 */
#include "device/command/RecordPlanArgs.h"

namespace recordplan {

namespace {

// The marker's number picks the value ScheduleArgument passes: %1 timer, %2 ts, %3 audio.
constexpr char kScheduleTemplate[] =
    "record_cover=1&record_timer=%1&time_schedule_enable=%2&schedule_sun_0=0&schedule_sun_1=0&schedule_sun_2=0&"
    "schedule_mon_0=0&schedule_mon_1=0&schedule_mon_2=0&schedule_tue_0=0&schedule_tue_1=0&schedule_tue_2=0&"
    "schedule_wed_0=0&schedule_wed_1=0&schedule_wed_2=0&schedule_thu_0=0&schedule_thu_1=0&schedule_thu_2=0&"
    "schedule_fri_0=0&schedule_fri_1=0&schedule_fri_2=0&schedule_sat_0=0&schedule_sat_1=0&schedule_sat_2=0&"
    "record_audio=%3";

}  // namespace

int NumberOr(const QString& value, int fallback)
{
    bool ok = false;
    // "010" reads as 10; empty text, "5x" or a number too large for int clears ok.
    const int n = value.toInt(&ok, 10);
    return ok ? n : fallback;
}

QString ScheduleArgument(const QString& timer, int ts, const QString& audio)
{
    // One substitution pass: a value can never be taken for a later marker.
    return QString::fromLatin1(kScheduleTemplate)
        .arg(QString::number(NumberOr(timer, 5)), QString::number(ts), QString::number(NumberOr(audio, 1)));
}

QString PlanSaveArgument(bool schedule, const QMap<QString, int>& planMap)
{
    QString text = schedule ? QStringLiteral("record_plan_enable=1&command=3")
                            : QStringLiteral("motion_record_plan_enable=1&command=1");
    const QString prefix = schedule ? QStringLiteral("&record_") : QStringLiteral("&motion_record_");
    const int entries = int(planMap.size());
    // Counting gives numeric order, where the map's own order puts plan10 before plan2. Keys must
    // run from plan1 without gaps: plan1 and plan3 alone give size 2, so plan2=0 is written and
    // plan3 is left out.
    for (int i = 1; i <= entries; ++i) {
        const QString key = QStringLiteral("plan%1").arg(i);
        text += prefix + key + '=' + QString::number(planMap.value(key, 0));
    }
    return text;
}

}  // namespace recordplan
