/*
 * Runs the launcher as a chain of checks: elevation, the program file, whether it can run, its
 * libraries, then the start itself. A check that fails ends the run with an exit code, except
 * missing libraries, which get one set-up attempt and a second look. installRuntime reports
 * nothing back, so main judges it by asking the platform again. LayoutBeside supplies the paths
 * that all of this works on.
 */
#include "launcher/Launcher.h"

namespace launcher {

namespace {

// The separator depends on whether anything has been written yet: {"a", "b"} gives "a, b", and an
// empty list gives an empty string.
std::string Join(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

}  // namespace

Launcher::Launcher(platform::LauncherPlatform& platform, Layout layout, std::vector<std::string> args)
    : m_platform(platform), m_layout(std::move(layout)), m_args(std::move(args))
{}

int Launcher::main()
{
    if (!m_platform.IsElevated()) {
        m_platform.Print(msg::kRequestingElevation);
        switch (m_platform.RelaunchElevated()) {
        // The elevated copy takes over, so this process stops here without checking anything
        // itself.
        case platform::LauncherPlatform::RelaunchResult::Started: return kStarted;
        case platform::LauncherPlatform::RelaunchResult::Refused:
            m_platform.Print(msg::kElevationRefused);
            return kElevationRefused;
        // Shares the refusal's exit code, but prints no message here.
        case platform::LauncherPlatform::RelaunchResult::Failed: return kElevationRefused;
        }
    }

    // The libraries are the program file's: without the file there is
    // nothing to examine, and nothing to start.
    if (!m_platform.Exists(m_layout.program)) {
        m_platform.Print(msg::kProgramNotFound);
        return kProgramNotFound;
    }
    const std::string cannot = m_platform.CannotRun(m_layout.program);
    if (!cannot.empty()) {
        m_platform.Print(std::string(msg::kProgramNotStarted) + " " + cannot);
        return kProgramNotStarted;
    }
    std::vector<std::string> missing = m_platform.MissingLibraries(m_layout.program);
    if (!missing.empty()) {
        m_platform.Print(std::string(msg::kLibrariesMissing) + " " + Join(missing));
        m_platform.Print(msg::kInstalling);
        installRuntime();
        // A declined, absent or unsuccessful script all look the same here: libraries are still
        // missing.
        missing = m_platform.MissingLibraries(m_layout.program);
        if (!missing.empty()) {
            m_platform.Print(
                std::string(msg::kInstallFailed) + " " +
                (m_layout.setupFiles.empty() ? std::string("scripts/setup.sh") : m_layout.setupFiles.back()));
            m_platform.Pause();
            return kLibrariesMissing;
        }
    }
    m_platform.Print(msg::kLaunching);
    // The file may have gone since the first check, so the exit code depends on whether it exists
    // now.
    if (!launchMainProgram().empty())
        return m_platform.Exists(m_layout.program) ? kProgramNotStarted : kProgramNotFound;
    return kStarted;
}

void Launcher::installRuntime()
{
    for (const std::string& setup : m_layout.setupFiles) {
        if (!m_platform.Exists(setup))
            continue;
        if (!m_platform.Confirm("Run " + setup + " now? It installs the missing packages (through sudo)."))
            m_platform.Print(msg::kSetupDeclined);
        else
            m_platform.RunAndWait(setup, {});
        // One script is dealt with at most: declining it does not lead to an offer of the next.
        return;
    }
    m_platform.Print(msg::kSetupNotFound);
}

std::string Launcher::launchMainProgram()
{
    if (!m_platform.Exists(m_layout.program)) {
        m_platform.Print(msg::kProgramNotFound);
        return msg::kProgramNotFound;
    }
    std::string why = m_platform.Start(m_layout.program, m_args);
    if (!why.empty())
        m_platform.Print(std::string(msg::kProgramNotStarted) + " " + why);
    return why;
}

Layout LayoutBeside(const std::string& launcherFile, const std::string& sourceSetup)
{
    const size_t slash = launcherFile.rfind('/');
    // "/opt/x/launcher" gives "/opt/x", a bare "launcher" gives ".", and "/launcher" gives an
    // empty folder, so the program becomes "/orvalis".
    const std::string folder = slash == std::string::npos ? std::string(".") : launcherFile.substr(0, slash);
    Layout layout;
    layout.program = folder + "/orvalis";
    // Goes in first, so it is preferred to the source tree's script when both exist.
    layout.setupFiles.push_back(folder + "/setup.sh");
    if (!sourceSetup.empty())
        layout.setupFiles.push_back(sourceSetup);
    return layout;
}

}  // namespace launcher
