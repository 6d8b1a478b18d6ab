/*
 * Show turns a failure into its text, builds an error prompt and runs it over the darkened owner,
 * one at a time.
 */
#include "widgets/SettingFailedPrompt.h"

#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"

#include "app/Locale.h"

namespace settingfailed {

namespace {

bool g_showing = false;

}  // namespace

const char* TextKey(Failure failure)
{
    return failure == Failure::Refused ? "UpdateDeviceArgsFaild" : "SettingNotAnswered";
}

bool Show(QWidget* owner, Failure failure, double radius)
{
    if (g_showing)
        return false;
    // Set before the modal run: its nested event loop can deliver another failure, and that call
    // must find the flag.
    g_showing = true;
    bool accepted = false;
    BaseDialog prompt(radius, radius);
    prompt.setObjectName(kPromptName);
    prompt.DesignedPromptUI(TranslateKey(TextKey(failure)), &accepted, true, BaseDialog::kIconError);
    DarkOverlay overlay(owner, &prompt);
    overlay.ExecDialog();
    g_showing = false;
    return true;
}

}  // namespace settingfailed
