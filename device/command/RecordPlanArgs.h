// The record plan requests' arguments, built from camera values that
// arrive over the network: every value that goes into a request is read as
// a number first (a value that is not one gives way to the default), so
// nothing a camera sends can add fields to a request.
#pragma once

#include <QMap>
#include <QString>

namespace recordplan {

// The set_recordsch argument (command 49): 24-hour recording (ts) with the
// record timer and the sound switch. timer and audio are the camera's
// values as text; not a number: 5 and 1.
QString ScheduleArgument(const QString& timer, int ts, const QString& audio);
// A camera value read as a decimal int, or fallback when it is not one.
int NumberOr(const QString& value, int fallback);

// The command-56 argument that saves a plan: the plan's switch, then
// record_plan1..21 (schedule) or motion_record_plan1..21 (motion) in numeric
// order, from the view's plan map (keys "plan1".."plan21"; a missing key
// reads as 0, an empty slot is -1).
QString PlanSaveArgument(bool schedule, const QMap<QString, int>& planMap);

}  // namespace recordplan
