// The launcher program: `launcher [arguments...]` checks that the program
// beside it can run and starts it with the same arguments.
#include "launcher/Launcher.h"
#include "platform/launcher/PosixLauncherPlatform.h"

#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#ifndef ORVALIS_SETUP_SCRIPT
#define ORVALIS_SETUP_SCRIPT ""
#endif

namespace {

// The launcher's own file, whatever its length (the kernel knows it).
std::string OwnFile(const char* argv0)
{
    std::string path(4096, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return argv0 ? argv0 : "";
        if (size_t(n) < path.size()) {
            path.resize(size_t(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    platform::PosixLauncherPlatform system;
    std::vector<std::string> args(argv + 1, argv + argc);
    launcher::Launcher run(system, launcher::LayoutBeside(OwnFile(argv[0]), ORVALIS_SETUP_SCRIPT), std::move(args));
    return run.main();
}
