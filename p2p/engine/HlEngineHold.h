// Shared start and stop of the one engine of the process. More than one part
// of a program may use the engine at once (the two P2P function tables do):
// each takes a hold, the first hold starts the engine with that holder's init
// string, later holds share the running engine (their init strings are
// checked but not loaded), and the engine stops when the last hold is let go.
// Thread-safe; the order in which the holders come and go does not matter.
//
// An engine that was started directly with HlInitialize (a test or a tool
// with one user) is shared by the holds and left running by the last one:
// whoever started it stops it. A holder must not stop the engine directly.
#pragma once

namespace hl {

// Takes a hold on the engine, starting it when nobody holds it. 0 on success;
// -101 for an init string the engine would refuse (whether or not the engine
// already runs), else HlInitialize's failure, and then no hold is taken.
int HlAcquireEngine(const char* initString);

// Lets go of one hold. 0 on success (the engine stopped when it was the last
// hold on an engine the holds started); -1 when no hold is left to let go;
// -5 from a callback on one of the engine's own threads when it is the last
// hold (the engine cannot stop itself there), and then the hold stays.
int HlReleaseEngine();

// The number of holds, for tests and logs.
int HlEngineHolds();

}  // namespace hl
