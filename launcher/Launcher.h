// The launcher's flow: make sure the program can run (rights, then the
// libraries it needs, offering the set-up script when they are missing),
// then start it beside the launcher with the launcher's own arguments. The
// system is reached only through platform::LauncherPlatform.
#pragma once

#include "platform/launcher/LauncherPlatform.h"

#include <string>
#include <vector>

namespace launcher {

// Exit codes. The original program ended with 0 also when the main program
// was missing or the elevation was refused; here every failure has its own
// code, so that a caller can tell.
enum ExitCode : int {
    kStarted = 0,            // the program was started (or the elevated copy was)
    kLibrariesMissing = 1,   // still missing after the set-up attempt
    kProgramNotFound = 2,    // no program file beside the launcher
    kProgramNotStarted = 3,  // it exists but could not be started
    kElevationRefused = 4,   // the user refused more rights, or they could not be asked for
};

// The console messages, in UTF-8.
namespace msg {
inline constexpr char kRequestingElevation[] = "正在请求管理员权限...";
inline constexpr char kElevationRefused[] = "用户拒绝了权限提升请求";
inline constexpr char kLibrariesMissing[] = "Libraries the program needs are missing:";
inline constexpr char kInstalling[] = "Installing them now...";
inline constexpr char kSetupNotFound[] = "Set-up script not found!";
inline constexpr char kSetupDeclined[] = "The set-up script was not run.";
inline constexpr char kInstallFailed[] = "Failed to install the libraries. Please run the set-up script manually:";
inline constexpr char kLaunching[] = "The program's libraries are in place. Launching main program...";
inline constexpr char kProgramNotFound[] = "Main program not found!";
inline constexpr char kProgramNotStarted[] = "Main program could not be started:";
}  // namespace msg

struct Layout {
    std::string program;                  // the main program's file
    std::vector<std::string> setupFiles;  // set-up scripts, the first that exists is offered
};

class Launcher {
public:
    Launcher(platform::LauncherPlatform& platform, Layout layout, std::vector<std::string> args);

    // One run, start to end; returns the exit code.
    int main();

    // Offers and runs the set-up script (waits for it to end).
    void installRuntime();
    // Starts the main program with the arguments; empty on success, else why not.
    std::string launchMainProgram();

private:
    platform::LauncherPlatform& m_platform;
    Layout m_layout;
    std::vector<std::string> m_args;
};

// The layout beside the launcher's own file: "<folder>/orvalis", and the
// set-up script "<folder>/setup.sh" or the one of the source tree it was
// built from (`sourceSetup`, may be empty).
Layout LayoutBeside(const std::string& launcherFile, const std::string& sourceSetup);

}  // namespace launcher
