/*
 * Finds out from the kernel's status text whether a tracer is attached, and writes debug text to
 * standard error, one line per call.
 */
#include "Debugger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

bool IsDebuggerPresent()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            // The field holds the tracer's process id, 0 when there is none.
            traced = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}

void OutputDebugString(const char* utf8Text)
{
    std::fprintf(stderr, "%s\n", utf8Text);
}

}  // namespace platform
