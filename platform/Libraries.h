// Keeping the graphics driver's libraries loaded until the process ends.
#pragma once

namespace platform {

// Marks every graphics driver library mapped into the process (Mesa's drivers,
// LLVM, libobs's OpenGL module) as never to be unloaded. Drivers keep a few
// allocations until exit; once their library is unloaded, a leak checker sees
// those as leaks of an unknown module. Called at teardown, before the last
// user of the driver (libobs, Qt's platform plug-in) lets go of it.
void PinGraphicsLibraries();

}  // namespace platform
