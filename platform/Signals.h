// SIGTERM, SIGINT and SIGHUP end the program. Once an event loop takes the
// signal up, it ends the program through the ordered teardown, so that a
// desktop session that logs out (or a supervisor that stops the program) gets
// the same as quitting from the window. A signal that no event loop takes up
// in time (a step of the start-up is stuck outside any loop) ends the process
// at once, and so does a second signal while the first waits.
#pragma once

#include <chrono>

class QObject;

namespace platform {

// First thing in main, before anything that may block. `unanswered` (may be
// null) runs on a helper thread right before the process ends itself because
// no event loop took the signal up within `grace`.
void CatchTerminationSignals(void (*unanswered)(int signal), std::chrono::milliseconds grace);

// Once the application object exists, on the GUI thread: the next event loop
// that runs (a modal dialog's or the main one) ends with exit code 0.
void QuitOnTerminationSignals(QObject* context);

}  // namespace platform
