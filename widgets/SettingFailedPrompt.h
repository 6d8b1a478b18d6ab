// The prompt that reports a camera setting change the camera refused or
// never answered: OK only, with the error picture, under one object name
// wherever a camera setting is changed (the camera settings dialog, the
// record plan page). One shows at a time: a change that fails while one is
// open has been put back behind it, and is not reported again. GUI thread.
#pragma once

class QWidget;

namespace settingfailed {

enum class Failure { Refused, Unanswered };

// Object name of the prompt.
inline constexpr char kPromptName[] = "settingFailedPrompt";

// The text key of the prompt for a failure.
const char* TextKey(Failure failure);

// Runs the prompt modally over owner (darkened behind it), with corners of
// that radius. False when another one was open, and nothing was shown.
bool Show(QWidget* owner, Failure failure, double radius = 10);

}  // namespace settingfailed
