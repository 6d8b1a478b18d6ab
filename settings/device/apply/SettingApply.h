// A change the user makes on a control of the camera settings dialog, sent
// to the camera and held to the camera's answer.
//
// One change goes out as one or more set commands, in order, each under a
// client mark of its own with a reply wait; once every answer is in (or its
// wait has passed) the change is judged as a whole:
// - every command answered 0: the change took, and the control's value is
//   now the camera's value;
// - a command refused (any other result) or unanswered: the control shows
//   the camera's value again and the failure prompt
//   (widgets/SettingFailedPrompt) says that the setting failed.
// A refusal of the password (-1 to -3) is tried once more: on such a refusal
// the camera connection falls back to the cameras' default password, so the
// second try carries it. A setting the camera still refuses is reported.
//
// The camera's value of a control (a combo's index, a switch's state) is
// kept on the control itself: FillIndex and FillChecked record it when a
// page shows what the camera reported, and an accepted change records the
// new one. A control that was never filled has no known value; undoing a
// change there clears the control (no item, not checked).
//
// The TF-card page's sound and recording mode are the exception: they go
// through the camera's record settings (recordsettings::RecordSettings),
// which report a failure for the same prompt.
//
// The reply wait passes through ScaledMs, so tests shorten it with the time
// scale rather than sit through it. GUI thread.
#pragma once

#include "widgets/SettingFailedPrompt.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace devicesettings {

struct DeviceSettingsContext;

// One set command of a change: its index and argument.
struct SetCommand {
    int command = 0;
    QString argument;
};

class SettingApply : public QObject {
    Q_OBJECT
public:
    // How long a set command may go unanswered before the change counts as
    // failed (as the pages' other answer waits, not shortened for tests).
    static constexpr int kSetWaitMs = 8000;
    // Object name of the failure prompt (widgets/SettingFailedPrompt).
    static constexpr const char* kPromptName = settingfailed::kPromptName;

    SettingApply(DeviceSettingsContext& context, QObject* parent);

    // Sends the commands of one change of control (its value now is the one
    // asked for). undone, when given, runs after a failed change has put
    // the control back, for what the page shows along with it. Nothing is
    // sent without a camera.
    void Apply(QWidget* control, QList<SetCommand> commands, std::function<void()> undone = {});

    // The camera's value of a control as last known, or -1 when none is known.
    static int CameraValue(const QWidget* control);
    // The value a control shows: a combo's index, a button's state (1 checked).
    static int ShownValue(const QWidget* control);
    // Shows value on the control without running its change handler, and
    // keeps it as the camera's value (for a button of an exclusive group,
    // the other buttons' value becomes 0).
    static void ShowCameraValue(QWidget* control, int value);

    // Changes still waiting for their answers.
    int Pending() const { return int(m_changes.size()); }

private:
    enum class Outcome { Taken, Refused, Unanswered };
    struct Change {
        QPointer<QWidget> control;
        int value = 0;  // what the change asked for
        int serial = 0;
        int waiting = 0;
        Outcome outcome = Outcome::Taken;
        std::function<void()> undone;
    };

    void Send(int id, const SetCommand& command, bool retried);
    void OnAnswer(int id, const SetCommand& command, bool retried, int result);
    void Judge(const Change& change);
    void Report(Outcome outcome);

    DeviceSettingsContext& m_context;
    QHash<int, Change> m_changes;             // by change id
    QHash<const QWidget*, int> m_lastSerial;  // the newest change of each control
    int m_nextId = 1;
};

}  // namespace devicesettings
