// Tells the user that the cloud did not remove a device they asked to
// remove: OK only, with the error picture, over the window where they asked
// (the device management page, the main window's device tree, the batch
// dialog). Its text names the device and, below, the reason the service
// gave, when it gave one; without one our own text stands alone. The device
// stays listed: nothing else changes.
//
// Report is called from a removal's reply callback: the prompt is shown from
// the event loop afterwards, never inside the reply handler. Failures that
// come while one prompt is open wait their turn, one prompt after the other;
// a window that is gone by then has nobody to tell. GUI thread.
#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

namespace removalfailed {

// Object name of the prompt.
inline constexpr char kPromptName[] = "removalFailedPrompt";
// The service's reason is cut to this many characters.
inline constexpr int kMaxReason = 200;

// The prompt's text: our line with the device ID, then the service's reason
// (UTF-8, controls made blanks, cut) when it is not blank.
QString Message(const QString& did, const QByteArray& reason);

// Shows the prompt for did over owner once the event loop runs again.
void Report(QWidget* owner, const QString& did, const QByteArray& reason);

}  // namespace removalfailed
