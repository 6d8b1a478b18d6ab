#include "device/recordsettings/RecordSettings.h"

#include "device/camera/CameraRequest.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/command/RecordPlanArgs.h"
#include "device/protocol/CommandIds.h"

#include <obs-module.h>

#include <QUrlQuery>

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
    if (auto* store = camera->findChild<RecordSettings*>(kStoreName, Qt::FindDirectChildrenOnly))
        return store;
    return new RecordSettings(camera);
}

RecordValues RecordSettings::Current() const
{
    const QMap<QString, QString> record = m_camera->GetRecordParams();
    RecordValues v;
    bool complete = true;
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

void RecordSettings::Apply(const RecordChange& change, QObject* context, std::function<void(bool)> done)
{
    m_queue.append(Pending{change, QPointer<QObject>(context), context != nullptr, std::move(done)});
    Next();
}

void RecordSettings::Next()
{
    if (m_running || m_queue.isEmpty())
        return;
    m_running = true;
    if (!Connected()) {
        Finish(false);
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
    const int filedBefore = m_camera->RecordSettingsAnswers();
    m_camera->SendCmd(kCmdGetRecord, QString(), 0);
    AskCamera(m_camera, kCmdGetRecordResolution, this, kAnswerWaitMs, [this, filedBefore, step = std::move(step)](int) {
        step(m_camera->RecordSettingsAnswers() != filedBefore);
    });
}

void RecordSettings::Send()
{
    if (!Connected()) {
        Finish(false);
        return;
    }
    const RecordChange& change = m_queue.first().change;
    m_switchesSent = int(change.planSwitches.size());
    m_switchesAnswered = m_switchesAccepted = 0;
    for (const QString& argument : change.planSwitches) {
        AskCamera(
            m_camera, kCmdSetPlan, this, kAnswerWaitMs,
            [this, argument](int result) {
                ++m_switchesAnswered;
                if (result == 0) {
                    ++m_switchesAccepted;
                    FileSwitch(m_camera, argument);
                }
            },
            argument);
    }
    const RecordValues now = Current();
    m_camera->SendCmd(kCmdSetRecordSchedule,
                      recordplan::ScheduleArgument(QString::number(now.timer), change.allDay.value_or(now.allDay),
                                                   QString::number(change.audio.value_or(now.audio))),
                      0);
    ReadBack([this](bool fresh) { Finish(fresh); });
}

void RecordSettings::Finish(bool fresh)
{
    const Pending job = m_queue.takeFirst();
    const RecordValues now = Current();
    // The switches are answered before the read-back's query on the one
    // channel; one still unanswered was not taken.
    const bool switched = m_switchesAnswered == m_switchesSent && m_switchesAccepted == m_switchesSent;
    const bool applied = fresh && switched && (!job.change.allDay || *job.change.allDay == now.allDay) &&
                         (!job.change.audio || *job.change.audio == now.audio);
    m_switchesSent = m_switchesAnswered = m_switchesAccepted = 0;
    m_running = false;
    if (!applied)
        blog(LOG_WARNING, "record settings of %s not applied", m_camera->Key().toUtf8().constData());
    if (job.done && (!job.hasContext || job.context))
        job.done(applied);
    emit sigSettled(applied);
    Next();
}

}  // namespace recordsettings
