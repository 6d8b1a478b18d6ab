/*
 * Gives tests their folders, polling waits, child processes, screenshots, network set-up and a
 * runnable copy of the program. WaitFor turns the event loop, so slots and timers of the test can
 * run inside a wait, whereas RunCommand blocks its thread until the command ends or kPatience runs
 * out. ProgramSandbox builds on both: its constructor copies the executable and data, Start
 * launches processes that the sandbox then owns, WaitForLog polls the log files, and the
 * destructor kills what still runs and keeps a failed case's logs. Several helpers use paths
 * relative to the current directory, which should be the test's folder by then.
 */
#include "TestSupport.h"

#include "app/CoreApp.h"
#include "app/Crypto.h"
#include "app/Locale.h"

#include <util/config-file.h>

#include <QColor>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <dlfcn.h>

namespace testsupport {

namespace {

// Mesa's driver is loaded and unloaded behind Qt's and libobs's backs; what it
// keeps until exit would then show as leaks of an unloaded, unnamed module
// that no suppression can match. Loading it once more, never to be unloaded,
// keeps its memory reachable. Only GUI tests (with a display) use it.
const bool graphicsDriversPinned = [] {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // dlopen returns null for a library that is not installed. The result is ignored, so the list
    // may name files this machine lacks.
    for (const char* library :
         {"libEGL_mesa.so.0", "libGLX_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
          "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"})
        dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    return true;
}();

}  // namespace

QString TestRoot()
{
    QString root = qEnvironmentVariable("ORVALIS_TEST_ROOT");
    if (root.isEmpty()) {
        // Made on the first call that finds no variable, shared by later calls, and removed with
        // its contents when the process exits.
        static QTemporaryDir fallback;
        root = fallback.path();
    }
    return root;
}

QString BinDir()
{
    const QString set = qEnvironmentVariable("ORVALIS_BIN_DIR");
    if (!set.isEmpty())
        return set;
    // Run by hand rather than through CTest: every test and benchmark is built
    // into <tree>/bin, beside the programs and the data it uses.
    return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath();
}

QString SourceDir()
{
    // There is no fallback here: the text is empty when the variable is not set.
    return qEnvironmentVariable("ORVALIS_SOURCE_DIR");
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so it is tried at least once even with a zero
    // timeout, and one that comes true during the last turn still counts.
    while (!cond()) {
        if (timer.elapsed() > timeout.count())
            return false;
        // Without WaitForMoreEvents this returns at once when nothing is pending, so the sleep
        // below is what keeps the loop from spinning. The 10 ms caps how long a flood of events
        // can delay the next test of the condition.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QImage ScreenshotOf(const QWidget* widget, int margin)
{
    // The origin moves by one margin and the size grows by two: a 100x50 widget with a margin of
    // 10 gives a 120x70 grab. Window 0 means the screen itself, so whatever covers the widget is
    // in the picture too.
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0)) - QPoint(margin, margin);
    return widget->screen()
        ->grabWindow(0, origin.x(), origin.y(), widget->width() + 2 * margin, widget->height() + 2 * margin)
        .toImage();
}

namespace {

// Where the run keeps what a case leaves behind, made; empty when the run
// keeps nothing.
QString ArtefactFolder()
{
    const QString folder = qEnvironmentVariable("ORVALIS_ARTEFACT_DIR");
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

}  // namespace

void SaveArtefact(const QImage& image, const QString& name)
{
    // QImage takes the file format from the suffix of the name.
    if (const QString folder = ArtefactFolder(); !folder.isEmpty())
        image.save(folder + "/" + name);
}

void SaveSettledScreenshot(const QWidget* widget, const QString& name, int margin)
{
    constexpr auto kSettle = std::chrono::milliseconds(400);  // a slide animation and a compositor frame
    QElapsedTimer settle;
    settle.start();
    // The result is not used: if the widget does not show within kPatience, the picture is taken
    // all the same and shows what was there instead.
    WaitFor([&] { return widget->isVisible() && settle.elapsed() > kSettle.count(); });
    SaveArtefact(margin < 0 ? widget->screen()->grabWindow(0).toImage() : ScreenshotOf(widget, margin), name);
}

bool CopyProgramData(const QString& binDir)
{
    QDir().mkpath("data");
    // Success depends on this copy alone. QFile::link does not replace an existing name, so on a
    // second call in the same folder the links below just stay as they are.
    const bool copied = RunCommand("cp", {"-r", binDir + "/data/Locales", binDir + "/data/locale.ini", "data/"}) == 0;
    QFile::link(binDir + "/data/libobs", "data/libobs");
    QFile::link(binDir + "/data/overflow.png", "data/overflow.png");
    return copied;
}

// The x of the pattern's black marker on the picture's centre line (-1: none).
int MarkerX(const QImage& image)
{
    const int y = image.height() / 2;
    long sum = 0;
    int count = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Near-black counts as black, but the pixel must be fully opaque.
        if (c.red() < 50 && c.green() < 50 && c.blue() < 50 && c.alpha() == 255) {
            sum += x;
            ++count;
        }
    }
    // The mean of the dark pixels' positions, rounded down: pixels at 10, 11, 12 and 13 add up to
    // 46 and give 11. Dark pixels elsewhere on the line would pull it away from the marker.
    return count ? int(sum / count) : -1;
}

bool OnlyLoopback()
{
    QByteArray links;
    // With -o, ip prints one line per interface, so a single newline together with the name lo
    // means that loopback is alone. If ip cannot be run, the answer is false.
    return RunCommand("ip", {"-o", "link"}, &links) == 0 && links.count('\n') == 1 && links.contains(": lo:");
}

bool RouteBroadcastToLoopback()
{
    // ip refuses to add a route that exists already, so a second call in the same namespace
    // returns false.
    return RunCommand("ip", {"route", "add", "255.255.255.255/32", "dev", "lo", "src", "127.0.0.1"}) == 0;
}

bool AddVethLan(const QString& name, const QString& address)
{
    // The name "lan" gives lan0 and lan1. Linux limits interface names to 15 characters, which
    // leaves 14 for the name. The order below matters: the pair must exist before it gets an
    // address, and the route needs its device up. The chain stops at the first command that fails.
    const QString a = name + "0", b = name + "1";
    return RunCommand("ip", {"link", "add", a, "type", "veth", "peer", "name", b}) == 0 &&
           RunCommand("ip", {"addr", "add", address, "dev", a}) == 0 &&
           RunCommand("ip", {"link", "set", a, "up"}) == 0 && RunCommand("ip", {"link", "set", b, "up"}) == 0 &&
           RunCommand("ip", {"route", "add", "255.255.255.255/32", "dev", a}) == 0;
}

void ExportEnvironment(const QMap<QString, QString>& variables)
{
    // ProgramSandbox::Start copies this process's environment at the time of the call, so
    // variables exported before it reach the program.
    for (auto it = variables.begin(); it != variables.end(); ++it)
        qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
}

bool RunXdotool(const QStringList& args)
{
    QProcess xdotool;
    xdotool.start("xdotool", args);
    if (!xdotool.waitForStarted())
        return false;
    // waitForFinished would block the GUI thread, and the windows under test could not handle the
    // input being sent. If the wait runs out, the QProcess destructor kills xdotool.
    if (!WaitFor([&] { return xdotool.state() == QProcess::NotRunning; }))
        return false;
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

QString StacksOf(qint64 pid)
{
    QByteArray out;
    // -nx skips gdb's init files, so a user's own settings cannot change the output. The trace is
    // cut at 30 frames per thread.
    if (RunCommand("gdb", {"-p", QString::number(pid), "-batch", "-nx", "-ex", "thread apply all bt 30"}, &out) != 0)
        return QString("(no stacks of process %1)").arg(pid);
    // gdb's own chatter (symbol loading, the attach) before the first thread.
    const int first = out.indexOf("\nThread ");
    // The match starts at the newline, so one more character is skipped to begin at "Thread".
    // Without a match the whole output is returned.
    return QString::fromUtf8(first < 0 ? out : out.mid(first + 1));
}

// The result is -1 for a command that did not start, did not end in time or crashed. Standard
// error is kept apart, so out receives standard output alone; it is left untouched when the start
// or the wait fails.
int RunCommand(const QString& program, const QStringList& args, QByteArray* out, const QByteArray& input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    if (!process.waitForStarted(int(kPatience.count())))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    // Closing the channel gives the command end of file; one that reads its standard input to the
    // end, such as cat, would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(int(kPatience.count())))
        return -1;
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

namespace {

void CopyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(it.filePath(), target);
    }
}

}  // namespace

// The name must be new within the test root: QFile::copy refuses to overwrite, so a second sandbox
// of the same name would end the test process in qFatal. The plugins link is different: when an
// earlier sandbox has made it, QFile::link merely returns false.
ProgramSandbox::ProgramSandbox(const QString& name) : m_folder(TestRoot() + "/" + name)
{
    QDir().mkpath(m_folder);
    if (!QFile::copy(BinDir() + "/orvalis", Executable()))
        qFatal("cannot copy the program from %s", qPrintable(BinDir()));
    QFile::setPermissions(Executable(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    CopyTree(BinDir() + "/data", m_folder + "/data");
    // The program loads its libobs plug-ins from <exe>/../plugins: one tree
    // of them serves every sandbox of this test.
    QFile::link(QDir(BinDir() + "/../plugins").canonicalPath(), TestRoot() + "/plugins");
}

ProgramSandbox::~ProgramSandbox()
{
    // The processes are stopped before the logs are read below, so that the saved log holds
    // everything they wrote.
    for (auto& process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    // A failed case prints only the end of the program's log: its whole log
    // goes with the run's artefacts, named after the case, its data row and
    // this sandbox (a case may run more than one).
    if (!QTest::currentTestFailed() || LogFiles().isEmpty())
        return;
    const QString artefacts = ArtefactFolder();
    if (artefacts.isEmpty())
        return;
    // Runs of other characters become one underscore: the case "starts" with the row "a b/c" in
    // the sandbox "one" gives starts-a_b_c-one-program.log.
    const QRegularExpression unsafe("[^A-Za-z0-9]+");
    QString name = QString::fromUtf8(QTest::currentTestFunction());
    if (const char* row = QTest::currentDataTag())
        name += "-" + QString::fromUtf8(row).replace(unsafe, "_");
    name += "-" + QFileInfo(m_folder).fileName().replace(unsafe, "_");
    QFile whole(artefacts + "/" + name + "-program.log");
    if (whole.open(QIODevice::WriteOnly))
        whole.write(AllLogs());
}

QString ProgramSandbox::SavePassword(const QByteArray& password) const
{
    // The cache is written below the working directory, as by the program.
    const QString previous = QDir::currentPath();
    QDir().mkpath(ConfigFolder() + "/userCache");
    // The working directory belongs to the whole process, so no other thread may use relative
    // paths until it is put back below.
    QDir::setCurrent(m_folder);
    // One byte longer than the 16 passed on and filled with zeros, so that a name of 16 characters
    // still ends in a null for fromLatin1.
    char name[17] = {};
    int length = 0;
    const int written = writeUserCache(name, 16, password.constData(), int(password.size()), &length);
    QDir::setCurrent(previous);
    return written > 0 ? QString::fromLatin1(name) : QString();
}

QStringList ProgramSandbox::LogFiles() const
{
    // A missing logs folder gives an empty list, as before the program's first start. The order by
    // name is also the order in which AllLogs joins the files.
    return QDir(ConfigFolder() + "/logs").entryList(QDir::Files, QDir::Name);
}

// The sandbox owns the returned process, and the pointer is good until the sandbox is destroyed. A
// failed start is not reported here; the caller sees it in the process's state.
QProcess* ProgramSandbox::Start(const QStringList& args, const QProcessEnvironment& extraEnv)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces variables of the same name inherited from the test.
    env.insert(extraEnv);
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(TestRoot());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // For a sandbox named "a" the relative form is a/orvalis, which fits the working directory set
    // above.
    process->start(m_invocation == Invocation::RelativePath ? QDir(TestRoot()).relativeFilePath(Executable())
                                                            : Executable(),
                   args);
    process->waitForStarted(int(kPatience.count()));
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

QByteArray ProgramSandbox::AllLogs() const
{
    // The files are read afresh on each call, so WaitForLog sees new text at every poll.
    QByteArray all;
    for (const QString& name : LogFiles())
        all += ReadFile(ConfigFolder() + "/logs/" + name);
    return all;
}

// The logs are searched from their beginning: text that an earlier start left in this sandbox's
// logs ends the wait at once.
bool ProgramSandbox::WaitForLog(const QString& text, std::chrono::milliseconds timeout) const
{
    const QByteArray needle = text.toUtf8();
    if (WaitFor([&] { return AllLogs().contains(needle); }, timeout))
        return true;
    // What the program did instead, and where each copy still running is.
    qWarning("\"%s\" not in the program's log; its end:\n%s", qPrintable(text), AllLogs().right(3000).constData());
    for (const auto& process : m_processes)
        if (process->state() == QProcess::Running)
            qWarning("program %lld:\n%s", static_cast<long long>(process->processId()),
                     qPrintable(StacksOf(process->processId())));
    return false;
}

// The data must be in place and the language set before InitLocale is called. The caller must keep
// the returned object as long as it needs the texts, since destroying a QTranslator removes it
// from the application.
std::unique_ptr<OBSTranslator> StartProgramTexts(CoreApp& app, const char* language)
{
    if (!CopyProgramData(BinDir()))
        return nullptr;
    config_set_string(app.GlobalConfig(), "General", "Language", language);
    QDir().mkpath("./config/userCache");
    if (!InitLocale(app.GlobalConfig(), {}))
        return nullptr;
    auto translator = std::make_unique<OBSTranslator>();
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

}  // namespace testsupport
