// A camera's record settings as the camera keeps them, and the one road by
// which they are changed: the record timer, 24-hour recording
// (time_schedule_enable, which get_record reports as record_time_enable)
// and sound recording, which set_recordsch always sends together, and the
// plan switches sent before it.
//
// The values are those of the camera's last get_record answer; nothing is
// written into them on the program's side. A change sends only what the
// user changed and takes the rest from those values; then it reads the
// record settings back, so that the next change is built on what the camera
// really did (a refused or unanswered change leaves them as they were).
// set_recordsch and get_record carry no client mark: the read-back is
// get_record followed by the record resolution query, which carries one, so
// its answer comes after the get_record answer on the one command channel.
// Changes wait for each other, in the order they were asked for.
//
// One per camera object, its child; GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class PPCSDeviceObj;

namespace recordsettings {

// The three values of set_recordsch, read as numbers from get_record.
struct RecordValues {
    int timer = 5;   // record_timer, minutes
    int allDay = 1;  // record_time_enable (sent as time_schedule_enable)
    int audio = 1;   // record_audio
    // All three were reported as numbers; a value that was not keeps its default.
    bool complete = false;
};

// What the user changed; everything else goes back as the camera keeps it.
struct RecordChange {
    // Command-56 plan switches, sent first, in order. A switch the camera
    // accepts is also written into the trans-command map.
    QStringList planSwitches;
    std::optional<int> allDay;
    std::optional<int> audio;
};

class RecordSettings : public QObject {
    Q_OBJECT
public:
    // How long each answer is waited for.
    static constexpr int kAnswerWaitMs = 3000;

    // The camera's store, made on first use as a child of the camera object.
    static RecordSettings* Of(PPCSDeviceObj* camera);

    // The values as the camera last reported them.
    RecordValues Current() const;
    // A change is on its way or waits for one.
    bool Busy() const { return m_running || !m_queue.isEmpty(); }

    // Queues a change. done(applied) runs once the camera's values were read
    // back (applied: every switch accepted and the values are what was
    // asked for), unless context has gone by then.
    void Apply(const RecordChange& change, QObject* context, std::function<void(bool applied)> done);

signals:
    // A change ended; the values are the camera's again.
    void sigSettled(bool applied);

private:
    explicit RecordSettings(PPCSDeviceObj* camera);

    struct Pending {
        RecordChange change;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void(bool)> done;
    };

    void Next();
    // get_record, then the resolution query; step(fresh) once the latter is
    // answered or its wait ended (fresh: a get_record answer was filed).
    void ReadBack(std::function<void(bool fresh)> step);
    void Send();
    void Finish(bool fresh);
    bool Connected() const;

    PPCSDeviceObj* m_camera;  // the parent
    QList<Pending> m_queue;
    bool m_running = false;
    // The running change's plan switches: sent, answered, accepted.
    int m_switchesSent = 0, m_switchesAnswered = 0, m_switchesAccepted = 0;
};

}  // namespace recordsettings
