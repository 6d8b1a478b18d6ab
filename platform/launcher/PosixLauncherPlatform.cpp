/*
 * Starts programs through posix_spawn and talks to the user over standard input and output. The
 * methods that start a program share Argv and differ in what becomes of the child:
 * MissingLibraries captures its output, RunAndWait waits for its exit status, and Start leaves it
 * running in a session of its own. Confirm and Pause check for a terminal first, so that a run
 * without one does not wait for an answer.
 */
#include "platform/launcher/PosixLauncherPlatform.h"

#include <iconv.h>
#include <langinfo.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

extern char** environ;

namespace platform {

namespace {

// The pointers lead into `program` and `args`, so both must stay alive and unchanged until the
// spawn call returns. The closing null marks the end of the array for posix_spawn.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Both ends count: the user has to see the question and be able to type the answer.
bool Interactive()
{
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

}  // namespace

std::string ConsoleBytes(const std::string& text, const char* charset)
{
    if (!charset || strcmp(charset, "UTF-8") == 0)
        return text;
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == iconv_t(-1))
        return text;
    // Four bytes of room for each input byte, plus four: iconv stops with an error when the buffer
    // is full, it does not grow it.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Malformed input makes iconv fail; the whole text then goes out unconverted rather than cut
    // off halfway.
    if (rc == size_t(-1))
        return text;
    // outLeft is the unused room. Three bytes of input get a buffer of 16; if 2 bytes were
    // written, 14 are left and the size becomes 2.
    out.resize(out.size() - outLeft);
    return out;
}

std::vector<std::string> PosixLauncherPlatform::MissingLibraries(const std::string& program)
{
    // With LD_TRACE_LOADED_OBJECTS set, the dynamic loader lists what the
    // program needs ("name => path", or "name => not found") and ends
    // before any of the program's code runs.
    int out[2];
    if (pipe(out) != 0)
        return {program + " (cannot be examined)"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    // Leaves out an inherited setting, so that the one added below is the only one.
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "LD_TRACE_LOADED_OBJECTS=", 24) != 0)
            env.emplace_back(*e);
    env.emplace_back("LD_TRACE_LOADED_OBJECTS=1");
    // Filled only once `env` is complete, because growing `env` could move its strings and leave
    // these pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = Argv(program, {});
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to close its write end, or read() below would never reach the end of the
    // file.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return {program + " (" + strerror(rc) + ")"};
    }
    // Reads everything before waiting for the child: a listing larger than the pipe holds would
    // block the child in write() while the parent waits for it to end.
    std::string listing;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0)
            listing.append(buf, size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    std::vector<std::string> missing;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        const size_t arrow = line.find(" => not found");
        if (arrow != std::string::npos) {
            // Skips the loader's indentation. In "\tlibfoo.so.1 => not found", `first` is 1 and
            // `arrow` is 12, which leaves the 11 characters of "libfoo.so.1".
            const size_t first = line.find_first_not_of(" \t");
            missing.push_back(line.substr(first, arrow - first));
        }
    }
    // A child that failed without naming a library must not look like one whose libraries all
    // load, so the program itself is reported.
    if (missing.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        missing.push_back(program + " (the dynamic loader refuses it)");
    return missing;
}

bool PosixLauncherPlatform::Exists(const std::string& path)
{
    struct stat st = {};
    // stat follows symbolic links, so a link whose target is gone does not exist here.
    return stat(path.c_str(), &st) == 0;
}

std::string PosixLauncherPlatform::CannotRun(const std::string& path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a file";
    if (access(path.c_str(), X_OK) != 0)
        return "not executable";
    return {};
}

bool PosixLauncherPlatform::Confirm(const std::string& question)
{
    if (!Interactive())
        return false;
    std::cout << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    // Anything but these exact answers is a no, an empty line included.
    return answer == "y" || answer == "Y" || answer == "yes";
}

bool PosixLauncherPlatform::RunAndWait(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv = Argv(program, args);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // An interrupted wait is simply repeated; the child is still running.
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PosixLauncherPlatform::Start(const std::string& program, const std::vector<std::string>& args)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> argv = Argv(program, args);
    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec (not executable, bad format)
    // as its result.
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno, so the text is made from
    // `rc`.
    return rc == 0 ? std::string() : std::string(strerror(rc));
}

void PosixLauncherPlatform::Print(const std::string& line)
{
    const char* charset = nl_langinfo(CODESET);
    std::cout << ConsoleBytes(line, charset) << std::endl;
}

void PosixLauncherPlatform::Pause()
{
    if (!Interactive())
        return;
    std::cout << "Press Enter to continue..." << std::flush;
    std::string ignored;
    std::getline(std::cin, ignored);
}

}  // namespace platform
