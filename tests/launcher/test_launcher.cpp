// The launcher: its flow over a fake platform (every path, message order,
// exit codes, the set-up awaited before the second check), and the launcher
// program itself, started beside the real program and beside broken copies.
#include "launcher/Launcher.h"
#include "platform/launcher/PosixLauncherPlatform.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <signal.h>

#include <string>
#include <vector>

using namespace testsupport;
using launcher::Launcher;
using Relaunch = platform::LauncherPlatform::RelaunchResult;

namespace {

// A system as a test describes it; records what the launcher does, in order.
struct FakePlatform : platform::LauncherPlatform {
    // The defaults describe a system where nothing is wrong, so a scenario only sets what differs;
    // left untouched they lead straight to a started program and exit code 0.
    bool elevated = true;
    Relaunch relaunch = Relaunch::Started;
    std::vector<std::string> missing;  // before the set-up
    std::vector<std::string> missingAfterSetup;
    // Set by RunAndWait() and read by MissingLibraries(): it switches the answer from `missing` to
    // `missingAfterSetup`.
    bool setupRan = false;
    std::vector<std::string> existing = {"/p/orvalis", "/p/setup.sh"};
    // Empty means the program can be run; other text is the reason, which the launcher appends to
    // its message.
    std::string cannotRun;
    bool confirm = true;
    bool setupSucceeds = true;
    // Empty means the start succeeded, as with `cannotRun`.
    std::string startError;
    std::vector<std::string> events;  // "print:...", "start:...", "run:...", "check", "pause"

    // Leaves no event, and neither do Exists() and CannotRun(), so the expected lists say nothing
    // about when or how often these three are asked.
    bool IsElevated() override { return elevated; }
    Relaunch RelaunchElevated() override
    {
        events.push_back("relaunch");
        return relaunch;
    }
    std::vector<std::string> MissingLibraries(const std::string&) override
    {
        events.push_back("check");
        // A set-up that was declined or not found leaves `setupRan` false, so the second check
        // answers from `missing` again and not from `missingAfterSetup`.
        return setupRan ? missingAfterSetup : missing;
    }
    bool Exists(const std::string& path) override
    {
        return std::find(existing.begin(), existing.end(), path) != existing.end();
    }
    std::string CannotRun(const std::string&) override { return cannotRun; }
    bool Confirm(const std::string&) override
    {
        events.push_back("confirm");
        return confirm;
    }
    bool RunAndWait(const std::string& program, const std::vector<std::string>&) override
    {
        events.push_back("run:" + program);
        // Set even when `setupSucceeds` is false: a script that reports failure has still run, and
        // the check after it decides what is missing.
        setupRan = true;
        return setupSucceeds;
    }
    std::string Start(const std::string& program, const std::vector<std::string>& args) override
    {
        // Program and arguments become one string joined by spaces, as in "start:/p/orvalis
        // --safe-mode -x"; an argument that itself holds a space would look like two.
        std::string e = "start:" + program;
        for (const std::string& a : args)
            e += " " + a;
        events.push_back(e);
        return startError;
    }
    void Print(const std::string& line) override { events.push_back("print:" + line); }
    void Pause() override { events.push_back("pause"); }
};

// As a QStringList the events can go through QCOMPARE, which reports the first entry that differs.
QStringList Events(const FakePlatform& p)
{
    QStringList out;
    for (const std::string& e : p.events)
        out << QString::fromStdString(e);
    return out;
}

// The event FakePlatform::Print() records for a message. The messages are UTF-8, so both sides of
// a comparison must be decoded as such.
QString P(const char* m)
{
    return QString("print:") + QString::fromUtf8(m);
}

launcher::Layout FakeLayout()
{
    // The order of the set-up files is their order of preference: the one beside the launcher,
    // then the source tree's.
    return {"/p/orvalis", {"/p/setup.sh", "/src/scripts/setup.sh"}};
}

// The pid of a running process whose command line holds `marker` (0: none).
qint64 FindProcess(const QString& marker)
{
    // /proc also holds folders that are not processes; only names that are wholly a number are
    // taken as pids.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 n = pid.toLongLong(&ok);
        if (!ok)
            continue;
        QFile cmdline("/proc/" + pid + "/cmdline");
        // The kernel separates the arguments with NUL bytes. Comparing whole arguments keeps a
        // marker ending in 12 from matching one ending in 123. A process that ends during the walk
        // fails to open or reads as empty, and is passed over.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(marker.toUtf8()))
            return n;
    }
    return 0;
}

struct Run {
    // Stays -1 when the launcher does not start, crashes or is still running after a minute, so it
    // cannot be mistaken for one of the exit codes expected here.
    int code = -1;
    QString out;
};

Run RunLauncher(const QString& launcherFile, const QStringList& args)
{
    QProcess p;
    p.start(launcherFile, args);
    p.closeWriteChannel();  // nobody to answer questions
    Run r;
    // Returning here destroys the QProcess, which kills a launcher that is still running.
    if (!p.waitForFinished(60000))
        return r;
    // exitCode() means something only after a normal exit; a crash is reported as -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

}  // namespace

// The flow tests run the launcher's logic inside this process over FakePlatform; the later ones
// use the real platform and start the built launcher as a process of its own.
class LauncherTest : public QObject {
    Q_OBJECT

private slots:
    // Each row's `scenario` number picks the case in flow() that prepares the platform, so the two
    // must be changed together. `events` is the complete list in order: an extra, absent or
    // swapped step fails the row.
    void flow_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("events");
        const QString launching = P(launcher::msg::kLaunching);
        const QString missing = P(launcher::msg::kLibrariesMissing) + " libobs.so.0, libQt6Core.so.6";
        const QString installing = P(launcher::msg::kInstalling);
        // The failure message names the source tree's script in all three rows that use it, also
        // where the script beside the launcher was the one offered.
        const QString failed = P(launcher::msg::kInstallFailed) + " /src/scripts/setup.sh";

        QTest::newRow("not elevated: relaunched")
            << 0 << 0 << QStringList{P(launcher::msg::kRequestingElevation), "relaunch"};
        QTest::newRow("not elevated: refused")
            << 1 << int(launcher::kElevationRefused)
            << QStringList{P(launcher::msg::kRequestingElevation), "relaunch", P(launcher::msg::kElevationRefused)};
        // Ends with the same code as a refusal, but without the refusal message.
        QTest::newRow("not elevated: relaunch failed")
            << 2 << int(launcher::kElevationRefused) << QStringList{P(launcher::msg::kRequestingElevation), "relaunch"};
        QTest::newRow("all in place") << 3 << 0 << QStringList{"check", launching, "start:/p/orvalis --safe-mode -x"};
        QTest::newRow("libraries missing, no set-up script")
            << 4 << 1
            << QStringList{"check", missing, installing, P(launcher::msg::kSetupNotFound), "check", failed, "pause"};
        QTest::newRow("libraries missing, set-up mends them")
            << 5 << 0 << QStringList{"check",           missing, installing, "confirm",
                                     "run:/p/setup.sh", "check", launching,  "start:/p/orvalis --safe-mode -x"};
        QTest::newRow("libraries missing, set-up declined")
            << 6 << 1 << QStringList{"check", missing, installing, "confirm", P(launcher::msg::kSetupDeclined),
                                     "check", failed,  "pause"};
        QTest::newRow("libraries missing, set-up does not mend them")
            << 7 << 1
            << QStringList{"check", missing, installing, "confirm", "run:/p/setup.sh", "check", failed, "pause"};
        // No "check" event here or in the next row: a program that is absent or cannot be run ends
        // the flow before its libraries are looked at.
        QTest::newRow("program missing") << 8 << int(launcher::kProgramNotFound)
                                         << QStringList{P(launcher::msg::kProgramNotFound)};
        QTest::newRow("program not executable")
            << 9 << int(launcher::kProgramNotStarted)
            << QStringList{P(launcher::msg::kProgramNotStarted) + " not executable"};
        QTest::newRow("program fails to start")
            << 10 << int(launcher::kProgramNotStarted)
            << QStringList{"check", launching, "start:/p/orvalis --safe-mode -x",
                           P(launcher::msg::kProgramNotStarted) + " Exec format error"};
    }
    void flow()
    {
        QFETCH(int, scenario);
        QFETCH(int, code);
        QFETCH(QStringList, events);
        FakePlatform p;
        // In the order the expected message lists them, joined by a comma and a space.
        const std::vector<std::string> libs = {"libobs.so.0", "libQt6Core.so.6"};
        switch (scenario) {
        case 0: p.elevated = false; break;
        case 1:
            p.elevated = false;
            p.relaunch = Relaunch::Refused;
            break;
        case 2:
            p.elevated = false;
            p.relaunch = Relaunch::Failed;
            break;
        case 3: break;
        case 4:
            // Without a script nothing runs, so the second check reads `missing` and finds the
            // same two libraries.
            p.missing = p.missingAfterSetup = libs;
            p.existing = {"/p/orvalis"};
            break;
        // `missingAfterSetup` stays empty, so the check after the script finds nothing missing and
        // the program is started.
        case 5: p.missing = libs; break;
        case 6:
            p.missing = p.missingAfterSetup = libs;
            p.confirm = false;
            break;
        case 7:
            p.missing = p.missingAfterSetup = libs;
            p.setupSucceeds = false;
            break;
        case 8: p.existing = {}; break;
        case 9: p.cannotRun = "not executable"; break;
        case 10: p.startError = "Exec format error"; break;
        }
        Launcher run(p, FakeLayout(), {"--safe-mode", "-x"});
        // The code is compared first; a mismatch leaves the test before the events are looked at.
        QCOMPARE(run.main(), code);
        QCOMPARE(Events(p), events);
    }

    // The set-up script beside the launcher is offered before the source
    // tree's; the tree's when there is none beside it.
    void setupScriptChoice()
    {
        FakePlatform p;
        p.missing = {"libobs.so.0"};
        // "/p/setup.sh" is left out, so the first choice does not exist and the second must be
        // taken.
        p.existing = {"/p/orvalis", "/src/scripts/setup.sh"};
        Launcher run(p, FakeLayout(), {});
        QCOMPARE(run.main(), 0);
        QVERIFY(Events(p).contains("run:/src/scripts/setup.sh"));

        // The program and the first set-up file are looked for in the launcher's own folder,
        // whatever the launcher file is called; the source tree's script is passed in.
        const launcher::Layout layout = launcher::LayoutBeside("/opt/orvalis/bin/launcher", "/src/scripts/setup.sh");
        QCOMPARE(QString::fromStdString(layout.program), QString("/opt/orvalis/bin/orvalis"));
        QCOMPARE(layout.setupFiles.size(), size_t(2));
        QCOMPARE(QString::fromStdString(layout.setupFiles[0]), QString("/opt/orvalis/bin/setup.sh"));
    }

    // The two Chinese messages in the console's character set: GBK bytes on
    // a GBK console, as they are on a UTF-8 one.
    void consoleEncoding()
    {
        QCOMPARE(QByteArray::fromStdString(platform::ConsoleBytes(launcher::msg::kRequestingElevation, "GBK")).toHex(),
                 QByteArray("d5fdd4dac7ebc7f3b9dcc0edd4b1c8a8cfde2e2e2e"));
        QCOMPARE(QByteArray::fromStdString(platform::ConsoleBytes(launcher::msg::kElevationRefused, "GBK")).toHex(),
                 QByteArray("d3c3bba7bedcbef8c1cbc8a8cfdecce1c9fdc7ebc7f3"));
        // With UTF-8 as the target the message must come through byte for byte.
        QCOMPARE(platform::ConsoleBytes(launcher::msg::kElevationRefused, "UTF-8"),
                 std::string(launcher::msg::kElevationRefused));
    }

    // The real platform: a folder passes the existence test as a file does,
    // but is not a program; the dynamic loader's verdict on real files.
    void posixPlatform()
    {
        platform::PosixLauncherPlatform system;
        const QString dir = TestRoot() + "/folder-named-orvalis";
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(system.Exists(dir.toStdString()));
        QCOMPARE(QString::fromStdString(system.CannotRun(dir.toStdString())), QString("not a file"));
        QVERIFY(!system.Exists((dir + "/nothing").toStdString()));
        // An empty list means the loader found every library the built program needs, so this
        // relies on the program lying in its complete build folder.
        QVERIFY(system.MissingLibraries((BinDir() + "/orvalis").toStdString()).empty());
        QVERIFY(system.CannotRun((BinDir() + "/orvalis").toStdString()).empty());
    }

    // The launcher beside the real program starts it with its arguments and
    // ends at once.
    void startsTheRealProgram()
    {
        // The test's pid makes the marker differ between runs, so a program started by another run
        // is not found, or ended, in place of this one.
        const QString marker = "--launched-by-test-" + QString::number(QCoreApplication::applicationPid());
        const Run r = RunLauncher(BinDir() + "/launcher", {marker});
        QCOMPARE(r.code, 0);
        // The whole output is compared, so any further line, such as one about elevation or
        // libraries, fails the test.
        QCOMPARE(r.out, QString::fromUtf8(launcher::msg::kLaunching) + "\n");
        qint64 pid = 0;
        // The launcher does not wait for the program, so it may take a moment to appear. The
        // launcher's own command line held the marker too, but RunLauncher() returned only after
        // it had ended.
        QVERIFY(WaitFor([&] { return (pid = FindProcess(marker)) != 0; }));
        // The exe link names the file being executed, with links resolved; hence the canonical
        // path on the other side.
        QCOMPARE(QFileInfo("/proc/" + QString::number(pid) + "/exe").symLinkTarget(),
                 QFileInfo(BinDir() + "/orvalis").canonicalFilePath());
        // It runs in a session of its own; end it (it quits on SIGTERM).
        QVERIFY(::kill(pid_t(pid), SIGTERM) == 0);
        QVERIFY(WaitFor([&] { return FindProcess(marker) == 0; }, std::chrono::seconds(60)));
    }

    // Broken program folders: a message, an exit code and no program.
    void brokenFolders_data()
    {
        // `broken` names both the test folder and the damage done in brokenFolders(). The codes
        // are written as plain numbers, which pins the values a caller of the launcher sees.
        QTest::addColumn<QString>("broken");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("libraries missing")
            << "nolib" << 1 << QString(launcher::msg::kLibrariesMissing) + " libobs-addition_.so";
        QTest::newRow("program missing") << "noprogram" << 2 << QString(launcher::msg::kProgramNotFound);
        QTest::newRow("program not executable")
            << "noexec" << 3 << QString(launcher::msg::kProgramNotStarted) + " not executable";
        QTest::newRow("folder in its place")
            << "folder" << 3 << QString(launcher::msg::kProgramNotStarted) + " not a file";
    }
    void brokenFolders()
    {
        QFETCH(QString, broken);
        QFETCH(int, code);
        QFETCH(QString, says);
        // <root>/bin/{launcher, orvalis} without <root>/lib, where the
        // program finds its own shared library.
        const QString bin = TestRoot() + "/" + broken + "/bin";
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::copy(BinDir() + "/launcher", bin + "/launcher"));
        // The "noprogram" row matches none of the conditions below and is left with the launcher
        // alone.
        if (broken == "noexec")
            QVERIFY(QFile::copy(BinDir() + "/orvalis", bin + "/orvalis"));
        if (broken == "nolib") {
            // The program as built, but needing a library that is nowhere
            // (the name of one it needs, changed in its copy).
            QByteArray program = ReadFile(BinDir() + "/orvalis");
            // Without this check a renamed library would make the replacement do nothing, and the
            // row would fail for a reason that is hard to see.
            QVERIFY(program.contains(QByteArray("libobs-additions.so\0", 20)));
            // Both names are 19 characters plus the closing NUL, 20 bytes, so nothing in the
            // binary moves. The length is given because the NUL belongs to the match: it keeps
            // longer names that merely begin the same way untouched.
            program.replace(QByteArray("libobs-additions.so\0", 20), QByteArray("libobs-addition_.so\0", 20));
            QFile copy(bin + "/orvalis");
            QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(program) == program.size());
            // Closing writes out what is buffered, so the launcher reads a complete file.
            copy.close();
            // A newly written file is not executable; without this the launcher would stop at "not
            // executable" with code 3 and not reach the library check.
            QVERIFY(copy.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // The copy takes over the original's permissions, so the right to execute has to be
        // removed. The program's own library is absent here as well, yet code 3 is expected:
        // whether it can be run is judged first.
        if (broken == "noexec")
            QVERIFY(QFile::setPermissions(bin + "/orvalis", QFile::ReadOwner | QFile::WriteOwner));
        if (broken == "folder")
            QVERIFY(QDir().mkpath(bin + "/orvalis"));

        // Passed on as an argument, so a program started by mistake could be found by it at the
        // end.
        const QString marker = "--broken-" + broken;
        const Run r = RunLauncher(bin + "/launcher", {marker});
        QCOMPARE(r.code, code);
        QVERIFY2(r.out.contains(says), qPrintable(r.out));
        // The launching message comes just before the start, so its absence shows that the
        // launcher stopped earlier.
        QVERIFY2(!r.out.contains(launcher::msg::kLaunching), qPrintable(r.out));
        // Only the "nolib" row ends with 1.
        if (code == 1) {
            // Nobody at a terminal: the set-up is offered, not run, and the
            // way to run it is said.
            QVERIFY2(r.out.contains(launcher::msg::kSetupDeclined), qPrintable(r.out));
            QVERIFY2(r.out.contains("scripts/setup.sh"), qPrintable(r.out));
        }
        QCOMPARE(FindProcess(marker), 0);
    }
};

// The tests create no windows themselves, so an application object without a display is enough.
QTEST_GUILESS_MAIN(LauncherTest)

#include "test_launcher.moc"
