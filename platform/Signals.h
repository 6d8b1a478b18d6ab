// SIGTERM, SIGINT and SIGHUP end the event loop, so that a desktop session
// that logs out (or a supervisor that stops the program) gets the same
// ordered teardown as quitting from the window.
#pragma once

class QObject;

namespace platform {

// Call once on the GUI thread after the application object exists.
void QuitOnTerminationSignals(QObject* context);

}  // namespace platform
