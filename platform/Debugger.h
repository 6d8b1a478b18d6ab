// Stand-ins for the debugger mirror of the log: on Linux a tracer shows in
// /proc/self/status, and the mirror goes to standard error.
#pragma once

namespace platform {

bool IsDebuggerPresent();
void OutputDebugString(const char* utf8Text);

}  // namespace platform
