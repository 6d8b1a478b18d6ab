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
// The plan switches and set_recordsch go out under client marks; get_record
// carries none: the read-back is get_record followed by the record
// resolution query, which carries one. On the one command channel answers
// come in order, so once the query is answered every set that will ever be
// answered has been: one still unanswered then counts as unanswered.
// A change ends applied, refused (a set answered with an error, or the
// values read back are not what was asked for) or unanswered (a set or the
// read-back went unanswered, or the camera is offline). A set refused for its
// password is sent again once, with the whole change: the connection has
// fallen back to the cameras' default password by then.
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

// How a change ended.
enum class Outcome { Applied, Refused, Unanswered };

class RecordSettings : public QObject {
    Q_OBJECT
public:
    // How long each answer is waited for. Not shortened for tests: an answer
    // takes what the camera and the machine need.
    static constexpr int kAnswerWaitMs = 3000;

    // The camera's store, made on first use as a child of the camera object.
    static RecordSettings* Of(PPCSDeviceObj* camera);

    // The values as the camera last reported them.
    RecordValues Current() const;
    // A change is on its way or waits for one.
    bool Busy() const { return m_running || !m_queue.isEmpty(); }

    // Queues a change. done(outcome) runs once the camera's values were
    // read back (applied: every set accepted and the values are what was
    // asked for), unless context has gone by then.
    void Apply(const RecordChange& change, QObject* context, std::function<void(Outcome)> done);

signals:
    // A change ended (applied or not); the values are the camera's again.
    void sigSettled(bool applied);

private:
    explicit RecordSettings(PPCSDeviceObj* camera);

    struct Pending {
        RecordChange change;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void(Outcome)> done;
        bool retried = false;  // sent again after a password refusal
    };
    // The answers to the running change's sets.
    struct Answers {
        int sent = 0, answered = 0;
        bool refused = false, unanswered = false, passwordRefused = false;
    };

    void Next();
    // get_record, then the resolution query; step(fresh) once the latter is
    // answered or its wait ended (fresh: a get_record answer was filed).
    void ReadBack(std::function<void(bool fresh)> step);
    void Send();
    // Sends one set under a client mark; accepted() runs when the camera takes it.
    void AskSet(int command, const QString& argument, std::function<void()> accepted);
    void Finish(bool fresh);
    void End(Outcome outcome);
    bool Connected() const;

    PPCSDeviceObj* m_camera;  // the parent
    QList<Pending> m_queue;
    bool m_running = false;
    Answers m_answers;
    int m_round = 0;  // counts the sends: an answer of an earlier one is not this one's
};

}  // namespace recordsettings
