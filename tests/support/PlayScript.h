// Plays a user script to its end: the wait lasts as long as the script goes
// on from step to step, each step within the safety net (a long script on a
// slow machine may take minutes in all). A script that gave up ends the wait
// one safety net later at most, with the step it stopped at in the log.
#pragma once

#include "support/TestSupport.h"
#include "support/UiScript.h"

namespace testsupport {

inline bool PlayScript(Script& script, const char* what = "script")
{
    QString pending = script.Pending();
    while (!script.Done()) {
        if (!WaitFor([&] { return script.Done() || script.Pending() != pending; })) {
            qWarning("%s stopped at: %s", what, qPrintable(script.Pending()));
            return false;
        }
        pending = script.Pending();
    }
    return true;
}

}  // namespace testsupport
