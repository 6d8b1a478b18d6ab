/*
 * Carries queued changes of a camera's record settings through one at a time: the sets go out, the
 * values are read back, and the outcome is judged from both. The running change stays at the head
 * of m_queue until End takes it off, so the steps in between find it there. They are chained by
 * callbacks, and m_round tells which send an answer belongs to. However a change ends, it passes
 * through End, which also starts the next one.
 */
#include "device/recordsettings/RecordSettings.h"

#include "device/camera/CameraRequest.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/command/AsynCallbackTaskManager.h"
#include "device/command/RecordPlanArgs.h"
#include "device/protocol/CommandIds.h"

#include <obs-module.h>

#include <QUrlQuery>

#include <chrono>

namespace recordsettings {

namespace {

constexpr char kStoreName[] = "recordSettings";

// A plan switch as the trans-command map names it: requests switch the
// motion plan as motion_record_plan_enable, answers report motion_record_enable.
void FileSwitch(PPCSDeviceObj* camera, const QString& argument)
{
    const QUrlQuery fields(argument);
    for (const auto& [key, value] : fields.queryItems()) {
        if (key == QLatin1String("record_plan_enable"))
            camera->SetTransCmdParam(key, value);
        else if (key == QLatin1String("motion_record_plan_enable"))
            camera->SetTransCmdParam(QStringLiteral("motion_record_enable"), value);
    }
}

}  // namespace

RecordSettings::RecordSettings(PPCSDeviceObj* camera) : QObject(camera), m_camera(camera)
{
    setObjectName(kStoreName);
}

RecordSettings* RecordSettings::Of(PPCSDeviceObj* camera)
{
    if (!camera)
        return nullptr;
    // The name given in the constructor is the key of this lookup; without it a second store, with
    // a queue of its own, would be made for the same camera.
    if (auto* store = camera->findChild<RecordSettings*>(kStoreName, Qt::FindDirectChildrenOnly))
        return store;
    return new RecordSettings(camera);
}

RecordValues RecordSettings::Current() const
{
    const QMap<QString, QString> record = m_camera->GetRecordParams();
    RecordValues v;
    bool complete = true;
    // A key that is missing or not a number leaves out at its default, since toInt returns 0 on
    // failure and 0 would pass for a setting. With record_audio missing, audio stays 1 and
    // complete ends false.
    auto read = [&](const char* key, int& out) {
        bool ok = false;
        const int n = record.value(QLatin1String(key)).trimmed().toInt(&ok, 10);
        if (ok)
            out = n;
        complete = complete && ok;
    };
    read("record_timer", v.timer);
    read("record_time_enable", v.allDay);
    read("record_audio", v.audio);
    v.complete = complete;
    return v;
}

bool RecordSettings::Connected() const
{
    return m_camera->IsConnected();
}

void RecordSettings::Apply(const RecordChange& change, QObject* context, std::function<void(Outcome)> done)
{
    // Whether a context was given is kept apart, since a QPointer whose object has gone is as null
    // as one that was never set.
    m_queue.append(Pending{change, QPointer<QObject>(context), context != nullptr, std::move(done)});
    Next();
}

void RecordSettings::Next()
{
    if (m_running || m_queue.isEmpty())
        return;
    m_running = true;
    if (!Connected()) {
        End(Outcome::Unanswered);
        return;
    }
    // Values the camera never reported are asked for before anything is
    // built on them: a default would overwrite what the camera keeps.
    if (!Current().complete) {
        ReadBack([this](bool) {
            if (!Current().complete)
                blog(LOG_WARNING, "record settings of %s incomplete: the missing ones go out as defaults",
                     m_camera->Key().toUtf8().constData());
            Send();
        });
        return;
    }
    Send();
}

void RecordSettings::ReadBack(std::function<void(bool)> step)
{
    // Taken before get_record goes out, so that a difference once the query's wait is over means a
    // new answer was filed.
    const int filedBefore = m_camera->RecordSettingsAnswers();
    m_camera->SendCmd(kCmdGetRecord, QString(), 0);
    AskCamera(m_camera, kCmdGetRecordResolution, this, kAnswerWaitMs, [this, filedBefore, step = std::move(step)](int) {
        step(m_camera->RecordSettingsAnswers() != filedBefore);
    });
}

void RecordSettings::AskSet(int command, const QString& argument, std::function<void()> accepted)
{
    ++m_answers.sent;
    const int round = m_round;
    AskCamera(
        m_camera, command, this, kAnswerWaitMs,
        [this, round, accepted = std::move(accepted)](int result) {
            // An answer to an earlier send must leave m_answers alone, which by now counts for
            // another one.
            if (round != m_round)
                return;
            ++m_answers.answered;
            if (result == 0) {
                if (accepted)
                    accepted();
            } else if (result == kReplyTimedOut) {
                // A timeout was counted into answered as well, so this flag is what tells it from
                // a real reply.
                m_answers.unanswered = true;
            } else {
                m_answers.refused = true;
                m_answers.passwordRefused = m_answers.passwordRefused || PasswordRefused(result);
            }
        },
        argument);
}

void RecordSettings::Send()
{
    if (!Connected()) {
        End(Outcome::Unanswered);
        return;
    }
    ++m_round;
    m_answers = Answers{};
    const RecordChange& change = m_queue.first().change;
    for (const QString& argument : change.planSwitches)
        AskSet(kCmdSetPlan, argument, [this, argument] { FileSwitch(m_camera, argument); });
    // The reported values fill in what the change leaves out: with timer 5, allDay 1 and audio 1
    // reported, a change of audio to 0 sends 5, 1 and 0.
    const RecordValues now = Current();
    AskSet(kCmdSetRecordSchedule,
           recordplan::ScheduleArgument(QString::number(now.timer), change.allDay.value_or(now.allDay),
                                        QString::number(change.audio.value_or(now.audio))),
           {});
    ReadBack([this](bool fresh) { Finish(fresh); });
}

void RecordSettings::Finish(bool fresh)
{
    Pending& job = m_queue.first();
    const Answers answers = m_answers;
    // job refers to the queued entry, so the flag outlives this call and a second password refusal
    // goes on to the outcome below.
    if (answers.passwordRefused && !job.retried) {
        job.retried = true;
        Send();
        return;
    }
    const RecordValues now = Current();
    // The sets are answered before the read-back's query on the one
    // channel; one still unanswered was not taken.
    Outcome outcome = Outcome::Applied;
    // Looked at before refusals, as values that were not read back prove nothing. Two plan
    // switches and the schedule make sent 3; with answered 2 the change is Unanswered even if one
    // was refused.
    if (!fresh || answers.unanswered || answers.answered < answers.sent)
        outcome = Outcome::Unanswered;
    else if (answers.refused || (job.change.allDay && *job.change.allDay != now.allDay) ||
             (job.change.audio && *job.change.audio != now.audio))
        outcome = Outcome::Refused;
    End(outcome);
}

void RecordSettings::End(Outcome outcome)
{
    const Pending job = m_queue.takeFirst();
    ++m_round;
    m_answers = Answers{};
    m_running = false;
    if (outcome != Outcome::Applied)
        blog(LOG_WARNING, "record settings of %s not applied: %s", m_camera->Key().toUtf8().constData(),
             outcome == Outcome::Refused ? "refused" : "unanswered");
    // m_running is already false, so done may call Apply and start the next change at once; the
    // Next below then finds it running and returns.
    if (job.done && (!job.hasContext || job.context))
        job.done(outcome);
    emit sigSettled(outcome == Outcome::Applied);
    Next();
}

}  // namespace recordsettings
