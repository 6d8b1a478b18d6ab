/*
 * Maps the stored choice to an action and runs the prompt only for 0 or a null config; a null
 * config is never written to.
 */
#include "mainwindow/window/ClosePolicy.h"

#include "app/GlobalConfig.h"

#include <util/base.h>

namespace window {

CloseAction DecideClose(config_t* config, const std::function<QuitPromptAnswer()>& ask)
{
    switch (config ? cfg::CloseWindowModel(config) : 0) {
    case 1: return CloseAction::Quit;
    case 2: return CloseAction::HideToTray;
    case 0: break;
    default: return CloseAction::Nothing;
    }
    const QuitPromptAnswer answer = ask ? ask() : QuitPromptAnswer{};
    // Ticking "remember" without choosing stores nothing, so the prompt returns next time. If both
    // choices are set, exit wins: 1 is stored.
    if (answer.remember && (answer.exitDirectly || answer.minimizeToTray) && config) {
        cfg::SetCloseWindowModel(answer.exitDirectly ? 1 : 2, config);
        if (!SaveGlobalConfig(config))
            blog(LOG_WARNING, "Could not save the close-window choice");
    }
    if (answer.exitDirectly)
        return CloseAction::Quit;
    if (answer.minimizeToTray)
        return CloseAction::HideToTray;
    return CloseAction::Nothing;
}

}  // namespace window
