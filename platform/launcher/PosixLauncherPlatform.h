// The launcher's platform on Linux.
#pragma once

#include "platform/launcher/LauncherPlatform.h"

namespace platform {

class PosixLauncherPlatform : public LauncherPlatform {
public:
    // Needs no elevation: the program runs as the user who starts it.
    bool IsElevated() override { return true; }
    // Never needed (see IsElevated); there is nothing to ask for.
    RelaunchResult RelaunchElevated() override { return RelaunchResult::Failed; }
    // The dynamic loader resolves the program's libraries, without running
    // the program, and reports those it cannot find.
    std::vector<std::string> MissingLibraries(const std::string& program) override;
    bool Exists(const std::string& path) override;
    std::string CannotRun(const std::string& path) override;
    // Asks on the terminal; false without one.
    bool Confirm(const std::string& question) override;
    bool RunAndWait(const std::string& program, const std::vector<std::string>& args) override;
    // In a session of its own, so that it outlives the launcher's terminal.
    std::string Start(const std::string& program, const std::vector<std::string>& args) override;
    void Print(const std::string& line) override;
    void Pause() override;
};

}  // namespace platform
