// What closing the main window does: the stored choice
// ("General"/"CloseWindowModel": 0 ask, 1 quit, 2 hide to the tray; other
// values do nothing), and for 0 the quit prompt, whose answer is stored when
// the user ticks "remember my choice".
//
// GUI thread.
#pragma once

#include <util/config-file.h>

#include <functional>

namespace window {

// The quit prompt's three flags.
struct QuitPromptAnswer {
    bool remember = false;
    bool exitDirectly = false;
    bool minimizeToTray = false;
};

enum class CloseAction { Nothing, Quit, HideToTray };

// Reads the choice from config at each call; ask runs the prompt (value 0
// only). A remembered answer is written to config and saved; a failed save
// is logged and the answer still applies to this close.
CloseAction DecideClose(config_t* config, const std::function<QuitPromptAnswer()>& ask);

}  // namespace window
