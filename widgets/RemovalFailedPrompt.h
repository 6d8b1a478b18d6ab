// Tells the user that the cloud did not remove a device they asked to
// remove: OK only, with the error picture, over the window where they asked
// (the device management page, the main window's device tree, the batch
// dialog). Its text names the device and, below, the reason the service
// gave, when it gave one; without one our own text stands alone. The device
// stays listed: nothing else changes.
//
// Remove asks the cloud to remove a device and tells a refusal itself. The
// prompt is shown from the event loop afterwards, never inside the reply
// handler. Failures that come while one prompt is open wait their turn, one
// prompt after the other; a window that is gone by then has nobody to tell.
// GUI thread.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace removalfailed {

// Object name of the prompt.
inline constexpr char kPromptName[] = "removalFailedPrompt";
// The service's reason is cut to this many characters.
inline constexpr int kMaxReason = 200;

// Asks the cloud to remove did from the account (an owned camera is reset
// by the removal). A refusal is reported over owner; removed runs once the
// cloud agreed, while owner is still there.
void Remove(QWidget* owner, const QString& did, std::function<void()> removed = {});

}  // namespace removalfailed
