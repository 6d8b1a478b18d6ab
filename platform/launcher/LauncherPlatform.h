// What the launcher needs of the system it runs on, behind one small
// interface, so that its flow runs the same over the real system and over a
// test's fake. On Linux there is no elevation to ask for and no runtime
// installer: the "runtime" is the set of shared libraries the program needs,
// and the installer is the project's set-up script.
#pragma once

#include <string>
#include <vector>

namespace platform {

class LauncherPlatform {
public:
    virtual ~LauncherPlatform() = default;

    // Whether the launcher already has the rights the program needs.
    virtual bool IsElevated() = 0;

    enum class RelaunchResult { Started, Refused, Failed };
    // Starts the launcher again with more rights, without waiting for it.
    virtual RelaunchResult RelaunchElevated() = 0;

    // The shared libraries of the program file `program` that do not load
    // (empty: all load). Only called for a program that exists.
    virtual std::vector<std::string> MissingLibraries(const std::string& program) = 0;

    // Whether an entry of that path exists (a folder counts as a file does).
    virtual bool Exists(const std::string& path) = 0;

    // Why the file cannot be run as a program (not a regular file, not
    // executable); empty when it can.
    virtual std::string CannotRun(const std::string& path) = 0;

    // Whether the user agrees to `question` (false when nobody can answer).
    virtual bool Confirm(const std::string& question) = 0;

    // Runs `program` with `args` and waits for it to end. False when it could
    // not be started or did not end with status 0.
    virtual bool RunAndWait(const std::string& program, const std::vector<std::string>& args) = 0;

    // Starts `program` with `args`, detached, without waiting for it. Empty on
    // success, else why it could not be started.
    virtual std::string Start(const std::string& program, const std::vector<std::string>& args) = 0;

    // One message line on the console (UTF-8 text; the platform writes it in
    // the console's own encoding), flushed.
    virtual void Print(const std::string& line) = 0;

    // Waits for the user to read the last message (nothing when nobody can).
    virtual void Pause() = 0;
};

// Text in the console's character set: `text` (UTF-8) converted to
// `charset` ("GBK", "UTF-8"...) through iconv. The text as it is when the
// conversion is not possible.
std::string ConsoleBytes(const std::string& text, const char* charset);

}  // namespace platform
