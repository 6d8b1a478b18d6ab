// A round trip through the display's window manager, for the input of
// window tests.
//
// A window manager that acts on a press on a client window (openbox focuses
// and raises it) grabs the pointer buttons on its clients and holds each
// press until it has dealt with it; only then does the X server hand the
// press on to the program. A round trip on the program's own connection
// says nothing about such a press. The window manager handles its events in
// order, so once it has answered a request sent after the input, it has let
// every press before it go.
#pragma once

#include <chrono>

namespace testsupport {

// Asks the window manager for the frame extents of a window of our own and
// waits (at most `limit`) for its answer. True at once where no window
// manager runs, or one that does not answer such requests; false with a
// warning when it does not answer in time.
bool WindowManagerRoundTrip(std::chrono::milliseconds limit);

}  // namespace testsupport
