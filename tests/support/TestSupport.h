// Shared fixtures of the tests: the isolated test folder, the program run from
// a sandbox copy of its own, and polling waits that keep the event loop going.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QWidget;

class CoreApp;
class OBSTranslator;

namespace testsupport {

// A child of the window by name, found as QObject::findChild finds it
// (direct children first, then each child's subtree), but outside the
// playback, record plan and settings pages, whose forms reuse object names of
// the live page's.
template <class T> T* LiveChild(QObject* parent, const char* name)
{
    for (QObject* child : parent->children())
        if (child->objectName() == QLatin1String(name))
            if (T* found = qobject_cast<T*>(child))
                return found;
    for (QObject* child : parent->children())
        if (child->objectName() != QLatin1String("replayPage") &&
            child->objectName() != QLatin1String("recordPlanPage") &&
            child->objectName() != QLatin1String("settingsPage"))
            if (T* found = LiveChild<T>(child, name))
                return found;
    return nullptr;
}

// The folder run-isolated.sh made for this test process (or a temporary one).
QString TestRoot();
// The build tree's bin folder (ORVALIS_BIN_DIR, or else this executable's
// folder) and the source tree.
QString BinDir();
QString SourceDir();

// How long a wait for something that must happen may last before the test
// gives up: a safety net for a machine many times slower than a quiet one
// (a loaded CI machine, a sanitizer build), never a measure of speed. Speed
// is for the benchmarks.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);
// The same for a start of the whole program, up to its main window (the
// sanitizer build links and loads a great deal before its first window).
inline constexpr std::chrono::milliseconds kProgramStart = std::chrono::seconds(120);

// Polls cond every few milliseconds, processing events, until it holds or the
// time is up. Waits on something outside the process, never a fixed sleep.
// A wait that shows that something does not happen (!WaitFor(cond, d)) gives
// the time it watches.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = kPatience);

QByteArray ReadFile(const QString& path);

// What the screen shows over the widget right now (device pixels), with a
// margin around it.
QImage ScreenshotOf(const QWidget* widget, int margin = 0);
// Keeps a picture for a person to look at: saved in ORVALIS_ARTEFACT_DIR
// (the build's artefacts folder) when that is set.
void SaveArtefact(const QImage& image, const QString& name);
// Once the widget is on screen and has settled (animations, the compositor),
// saves a screenshot of it with a margin, or of the whole screen when the
// margin is negative.
void SaveSettledScreenshot(const QWidget* widget, const QString& name, int margin);

// Runs xdotool with the arguments, the event loop turning meanwhile (the
// windows must answer what it sends); true when it succeeded within 10 s.
bool RunXdotool(const QStringList& args);

// The stacks of every thread of a running process (gdb attached for a
// moment), for the message of a test whose program did not end or answer.
QString StacksOf(qint64 pid);

// Runs a command to completion and returns its exit code (-1 when it failed to run).
int RunCommand(const QString& program, const QStringList& args, QByteArray* out = nullptr,
               const QByteArray& input = {});

// Puts the program's runtime data into ./data as it stands next to the
// program in binDir: the locale list and texts (copied) and libobs's data (a
// link). False when the copy failed.
bool CopyProgramData(const QString& binDir);
// The x of the moving test picture's black marker on the picture's centre
// line (-1: none).
int MarkerX(const QImage& image);

// The program's texts as a window test needs them, in the test's folder: the
// data next to the program, `language` as the chosen language, the user
// cache folder, the text table and Qt's translator over it (installed). Null
// when the texts could not be loaded.
std::unique_ptr<OBSTranslator> StartProgramTexts(CoreApp& app, const char* language);

// True inside the private network namespace run-isolated.sh makes: loopback
// is its only interface. Tests that start peers or engines skip outside it.
bool OnlyLoopback();
// Makes loopback the LAN: broadcasts (the engine's LAN connect) go out on it
// from 127.0.0.1. Only inside the private namespace.
bool RouteBroadcastToLoopback();
// Makes a LAN of a veth pair <name>0/<name>1 with `address` (a.b.c.d/n) on
// <name>0, and sends broadcasts out on it. Only inside the private namespace.
bool AddVethLan(const QString& name, const QString& address);
// Puts each variable into this process's environment (the ORVALIS_* set a
// development peer hands out).
void ExportEnvironment(const QMap<QString, QString>& variables);

// A private copy of the program in a folder of its own: ./config and data/
// appear next to the copy, as they do next to the installed program.
class ProgramSandbox {
public:
    explicit ProgramSandbox(const QString& name);
    ~ProgramSandbox();

    QString Folder() const { return m_folder; }
    QString Executable() const { return m_folder + "/orvalis"; }
    QString ConfigFolder() const { return m_folder + "/config"; }
    QString GlobalIni() const { return ConfigFolder() + "/global.ini"; }
    QStringList LogFiles() const;  // names, sorted
    // Saves a password as a sign-in with "save password" leaves it: the
    // encrypted cache file in config/userCache. Returns the file's name (the
    // value of "Pwd1" in global.ini), or an empty text when it failed.
    QString SavePassword(const QByteArray& password) const;

    // Starts the program from another working directory (the test folder),
    // by its absolute path or, as a shell user often does, by a path
    // relative to that directory.
    enum class Invocation { AbsolutePath, RelativePath };
    void SetInvocation(Invocation invocation) { m_invocation = invocation; }
    QProcess* Start(const QStringList& args = {}, const QProcessEnvironment& extraEnv = {});
    // Waits until some log file of the sandbox holds the text.
    bool WaitForLog(const QString& text, std::chrono::milliseconds timeout = kProgramStart) const;
    QByteArray AllLogs() const;

private:
    QString m_folder;
    Invocation m_invocation = Invocation::AbsolutePath;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

}  // namespace testsupport
