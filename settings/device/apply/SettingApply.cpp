/*
 * Carries a control's new value to the camera and settles the control by the answers. Apply files
 * the change under a fresh id and hands its commands to Send; each answer comes back to OnAnswer,
 * which keeps the worst outcome and, at the last one, passes the change to Judge. Judge keeps the
 * value, or puts the camera's value back and has Report show the prompt. The ids in m_lastSerial
 * stop an older change from overruling a newer one on the same control.
 */
#include "settings/device/apply/SettingApply.h"

#include "settings/device/DeviceSettingsContext.h"
#include "settings/device/FormFill.h"

#include "device/camera/CameraRequest.h"
#include "device/command/AsynCallbackTaskManager.h"
#include "widgets/SettingFailedPrompt.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <utility>

namespace devicesettings {

SettingApply::SettingApply(DeviceSettingsContext& context, QObject* parent) : QObject(parent), m_context(context) {}

int SettingApply::CameraValue(const QWidget* control)
{
    bool ok = false;
    // A control without the property gives an invalid variant, whose toInt leaves ok false, so an
    // unknown value reads as -1 and stays apart from a known 0.
    const int value = control ? control->property(kCameraValueProperty).toInt(&ok) : -1;
    return ok ? value : -1;
}

int SettingApply::ShownValue(const QWidget* control)
{
    if (auto* combo = qobject_cast<const QComboBox*>(control))
        return combo->currentIndex();
    if (auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->isChecked() ? 1 : 0;
    return -1;
}

void SettingApply::ShowCameraValue(QWidget* control, int value)
{
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        FillIndex(combo, value);
        return;
    }
    auto* button = qobject_cast<QAbstractButton*>(control);
    if (!button)
        return;
    QButtonGroup* group = button->group();
    if (!group || !group->exclusive() || value > 0) {
        FillChecked(button, value > 0);
        return;
    }
    // An exclusive group cannot uncheck its checked button: the camera's
    // button (if one is known) is checked instead, or none.
    QAbstractButton* cameras = nullptr;
    for (QAbstractButton* other : group->buttons())
        if (other != button && CameraValue(other) == 1)
            cameras = other;
    if (cameras) {
        FillChecked(cameras, true);
        return;
    }
    // With exclusivity lifted the checked button can be cleared; it is restored at once so that
    // the next click unchecks the others again.
    group->setExclusive(false);
    FillChecked(button, false);
    group->setExclusive(true);
}

void SettingApply::Apply(QWidget* control, QList<SetCommand> commands, std::function<void()> undone)
{
    if (!control || commands.isEmpty() || !m_context.hasDevice || !m_context.device)
        return;
    const int id = m_nextId++;
    Change change;
    change.control = control;
    change.value = ShownValue(control);
    change.serial = id;
    change.waiting = int(commands.size());
    change.undone = std::move(undone);
    // Filed with the full count before anything is sent, so an answer that arrives during Send
    // finds its change and cannot close it early.
    m_changes.insert(id, std::move(change));
    m_lastSerial.insert(control, id);
    for (const SetCommand& command : commands)
        Send(id, command, false);
}

void SettingApply::Send(int id, const SetCommand& command, bool retried)
{
    m_context.Ask(
        command.command, kSetWaitMs,
        [this, id, command, retried](int result) { OnAnswer(id, command, retried, result); }, command.argument);
}

void SettingApply::OnAnswer(int id, const SetCommand& command, bool retried, int result)
{
    auto it = m_changes.find(id);
    if (it == m_changes.end())
        return;
    if (result != 0 && PasswordRefused(result) && !retried) {
        // The connection has taken the default password by now: once more with it.
        Send(id, command, true);
        return;
    }
    // A timeout outranks a refusal in either order: of two commands, one refused and one
    // unanswered, the change ends as Unanswered.
    if (result == kReplyTimedOut)
        it->outcome = Outcome::Unanswered;
    else if (result != 0 && it->outcome != Outcome::Unanswered)
        it->outcome = Outcome::Refused;
    if (--it->waiting > 0)
        return;
    // Copied out and erased first, because Judge may run undone or open the prompt, and a new
    // Apply from there could move the entries of the hash.
    const Change change = *it;
    m_changes.erase(it);
    Judge(change);
}

void SettingApply::Judge(const Change& change)
{
    QWidget* control = change.control;
    if (!control)
        return;
    // A newer change of the same control has gone out since: its answer decides.
    const bool newest = m_lastSerial.value(control) == change.serial;
    if (newest)
        m_lastSerial.remove(control);
    if (change.outcome == Outcome::Taken) {
        if (!newest)
            return;
        // When the control shows something else by now, only the stored value is updated, so the
        // display is not pulled back.
        if (ShownValue(control) == change.value)
            ShowCameraValue(control, change.value);
        else
            control->setProperty(kCameraValueProperty, change.value);
        return;
    }
    if (!newest)
        return;
    ShowCameraValue(control, CameraValue(control));
    if (change.undone)
        change.undone();
    Report(change.outcome);
}

void SettingApply::Report(Outcome outcome)
{
    // One prompt at a time: changes that fail while it is open are undone
    // behind it.
    settingfailed::Show(m_context.dialog, outcome == Outcome::Refused ? settingfailed::Failure::Refused
                                                                      : settingfailed::Failure::Unanswered);
}

}  // namespace devicesettings
