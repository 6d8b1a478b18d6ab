// The whole program, started as a user starts it: first start, a second
// start handing over to the first, a crashed instance, switching the user,
// and a broken installation.
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"

#include "app/Crypto.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSharedMemory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <sys/stat.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <set>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

QString Xdotool(const QStringList& args)
{
    QByteArray out;
    RunCommand("xdotool", args, &out);
    return QString::fromUtf8(out).trimmed();
}

// Top-level windows of the display, bottom-most first (xwininfo lists the top-most first).
QList<quint64> StackingOrder()
{
    QByteArray out;
    RunCommand("xwininfo", {"-root", "-children"}, &out);
    QList<quint64> ids;
    static const QRegularExpression child(R"(^\s+(0x[0-9a-f]+) )");
    for (const QString& line : QString::fromUtf8(out).split('\n')) {
        if (auto m = child.match(line); m.hasMatch())
            ids.prepend(m.captured(1).toULongLong(nullptr, 16));
    }
    return ids;
}

bool IsAbove(quint64 upper, quint64 lower)
{
    const QList<quint64> order = StackingOrder();
    return order.contains(upper) && order.contains(lower) && order.indexOf(upper) > order.indexOf(lower);
}

// Pids of the running processes whose executable is the sandbox's copy
// (also after the file was removed).
std::set<qint64> ProgramPids(const ProgramSandbox& sandbox)
{
    std::set<qint64> pids;
    const QFileInfo file(sandbox.Executable());
    const QString exe = QFileInfo(file.absolutePath()).canonicalFilePath() + "/" + file.fileName();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        qint64 pid = entry.toLongLong(&isPid);
        const QString target = isPid ? QFileInfo("/proc/" + entry + "/exe").symLinkTarget() : QString();
        if (isPid && pid != QCoreApplication::applicationPid() && (target == exe || target == exe + " (deleted)")) {
            // A process that has ended but was not reaped yet is not running.
            if (!ReadFile("/proc/" + entry + "/stat").contains(") Z "))
                pids.insert(pid);
        }
    }
    return pids;
}

QStringList CommandLine(qint64 pid)
{
    QStringList args;
    for (const QByteArray& arg : ReadFile(QString("/proc/%1/cmdline").arg(pid)).split('\0'))
        if (!arg.isEmpty())
            args << QString::fromUtf8(arg);
    return args;
}

qint64 ParentPid(qint64 pid)
{
    static const QRegularExpression ppid(R"(\nPPid:\s*(\d+))");
    const auto m = ppid.match(QString::fromUtf8(ReadFile(QString("/proc/%1/status").arg(pid))));
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

// The program's processes started anew by a user switch. A process that a
// program process forked (the first step of a detached start, or a helper
// about to run another program) shows its parent's executable and command
// line until it runs its own: it is no new start.
std::set<qint64> RestartedCopies(const ProgramSandbox& sandbox)
{
    const std::set<qint64> all = ProgramPids(sandbox);
    std::set<qint64> restarted;
    for (qint64 pid : all)
        if (!all.count(ParentPid(pid)) && CommandLine(pid).contains("ChangeLoginUser"))
            restarted.insert(pid);
    return restarted;
}

// The command line of a process just started: the kernel fills it in a
// moment after the program replaced the starting process.
QStringList StartedCommandLine(qint64 pid)
{
    QStringList args;
    WaitFor([&] { return !(args = CommandLine(pid)).isEmpty(); });
    return args;
}

// Waits until the program has ended (its teardown takes seconds in a
// sanitizer build on a busy machine; the limit only catches a hang, and the
// stacks of a hung program go into the message).
bool Ended(QProcess* program)
{
    const qint64 pid = program->processId();
    if (program->waitForFinished(int(kProgramStart.count())))
        return true;
    qWarning("the program (pid %lld) did not end:\n%s", static_cast<long long>(pid), qPrintable(StacksOf(pid)));
    return false;
}

void KillAll(const ProgramSandbox& sandbox)
{
    for (qint64 pid : ProgramPids(sandbox))
        ::kill(pid_t(pid), SIGKILL);
    WaitFor([&] { return ProgramPids(sandbox).empty(); });
}

// Processes attached to the single-instance lock segment of this test's
// TMPDIR (-1 when there is no such segment). Qt keys the System V segment
// with ftok() of a file in the temporary folder.
int LockSegmentAttachments()
{
    const QStringList keyFiles = QDir::temp().entryList({"qipc_sharedmemory_CorvanorvalisUniqueApplicationIdentifier*"},
                                                        QDir::Files);
    if (keyFiles.size() != 1)
        return -1;
    const key_t key = ftok(QFile::encodeName(QDir::temp().filePath(keyFiles.first())).constData(), 'Q');
    const int id = shmget(key, 0, 0);
    shmid_ds info{};
    if (id < 0 || shmctl(id, IPC_STAT, &info) != 0)
        return -1;
    return int(info.shm_nattch);
}

const QString kMainTitle = "CorvanPC";  // the main window's title

// The first visible window of a process (the login dialog or the main window).
quint64 VisibleWindowOf(qint64 pid)
{
    return Xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).section('\n', 0, 0).toULongLong();
}

// Shows a window over the whole screen, on top. Qt sends a raise when its
// event loop next turns: it is sent (and done) here, or it could reach the
// X server after a raise the program makes in reply to the test.
void ShowOnTop(QWidget& cover)
{
    cover.setGeometry(0, 0, 1920, 1080);
    cover.show();
    cover.raise();
    QGuiApplication::sync();
}

// Focuses the window and types keys into it (real key events through XTEST).
void PressKeys(quint64 window, const QStringList& keys)
{
    Xdotool({"windowfocus", "--sync", QString::number(window)});
    Xdotool(QStringList{"key", "--clearmodifiers"} + keys);
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT
    SignedInPeers m_peers;  // the cloud only: the program signs in
    devpeers::CloudPeer& m_cloud = m_peers.Cloud();
    QProcessEnvironment m_env;

    // The demo account remembered in the sandbox, as a previous sign-in with
    // "save password" and "sign in automatically" leaves it.
    void Remember(const ProgramSandbox& sandbox, bool autoLogin)
    {
        const QString name = sandbox.SavePassword(m_cloud.Account().password.toUtf8());
        QVERIFY(!name.isEmpty());
        QFile ini(sandbox.GlobalIni());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[General]\nLanguage=zh-CN\n\n[LoginInf]\nAutoLogin=%1\nPwdSave1=true\nUser1=%2\nPwd1=%3\n")
                      .arg(autoLogin ? "true" : "false", m_cloud.Account().name, name)
                      .toUtf8());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_peers.Start({.exportEnvironment = false}), m_peers.Why());
        m_env = m_peers.ProgramEnvironment();
        m_env.insert("ORVALIS_TIME_SCALE", "0.05");
    }

    // No copy of the program from an earlier case may still hold the
    // single-instance lock (one being killed may take a moment on a busy
    // machine): a new start would hand over to it, or find nobody answering.
    void init()
    {
        QVERIFY2(WaitFor([] { return LockSegmentAttachments() <= 0; }),
                 "a program of an earlier case still holds the single-instance lock");
    }

    void firstStartFromAnotherFolder()
    {
        ProgramSandbox sandbox("fresh");
        QProcess* program = sandbox.Start({}, m_env);
        QVERIFY(WaitFor([&] { return VisibleWindowOf(program->processId()) != 0; }, kProgramStart));

        const QString folder = sandbox.Folder();
        for (const char* sub : {"config", "config/logs", "config/crashes", "config/userCache", "snapshot"})
            QVERIFY2(QFileInfo(folder + "/" + sub).isDir(), qPrintable(sub));
        QVERIFY(!QFileInfo(TestRoot() + "/config").exists());  // nothing in the working directory
        // The tests run with LANG=C.UTF-8: the base language, and none stored.
        QVERIFY(QFileInfo::exists(sandbox.GlobalIni()));
        QVERIFY(!ReadFile(sandbox.GlobalIni()).contains("Language="));

        const QStringList logs = sandbox.LogFiles();
        QCOMPARE(logs.size(), 1);
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.txt$)").match(logs[0]).hasMatch());

        // Closing the login dialog (Escape) ends the program cleanly, without a main window.
        PressKeys(VisibleWindowOf(program->processId()), {"Escape"});
        QVERIFY(Ended(program));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        QVERIFY(!sandbox.AllLogs().contains("CoreApp was"));

        // SIGTERM while the login dialog shows ends the program cleanly too.
        QProcess* again = sandbox.Start({}, m_env);
        QVERIFY(WaitFor([&] { return VisibleWindowOf(again->processId()) != 0; }, kProgramStart));
        again->terminate();
        QVERIFY(Ended(again));
        QCOMPARE(again->exitStatus(), QProcess::NormalExit);
        QCOMPARE(again->exitCode(), 0);
    }

    void typedSignInOpensTheMainWindow()
    {
        ProgramSandbox sandbox("typed");
        QProcess* program = sandbox.Start({}, m_env);
        quint64 login = 0;
        QVERIFY(WaitFor([&] { return (login = VisibleWindowOf(program->processId())) != 0; }, kProgramStart));
        // The login dialog comes without the feedback page's browser (Qt
        // WebEngine, Qt Quick, the module) and without the graphics driver
        // (Mesa's driver, LLVM): they load with the page.
        const QByteArray maps = ReadFile(QString("/proc/%1/maps").arg(program->processId()));
        QVERIFY(!maps.isEmpty());
        for (const char* library : {"libQt6WebEngine", "libQt6Quick", "feedback-view.so", "_dri.so", "libLLVM"})
            QVERIFY2(!maps.contains(library), library);
        const QString id = QString::number(login);
        // Types into the account and password fields of the cloud form, as a
        // user clicks them, and presses Return; true once `expect` shows in
        // the log one more time. The form slides to the cloud tab right after
        // it shows, which nothing outside can observe: a try that went
        // astray while it moved is repeated.
        auto signIn = [&](const QString& password, const QByteArray& expect) {
            for (int attempt = 0; attempt < 4; ++attempt) {
                const int before = int(sandbox.AllLogs().count(expect));
                Xdotool({"windowfocus", "--sync", id});
                for (auto [field, text] :
                     {std::pair{QPoint(450, 187), m_cloud.Account().name}, std::pair{QPoint(450, 257), password}}) {
                    Xdotool({"mousemove", "--window", id, QString::number(field.x()), QString::number(field.y())});
                    Xdotool({"click", "1"});
                    Xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
                    Xdotool({"type", "--delay", "20", text});
                }
                // Each sign-in ends in one "Login" line, whatever its outcome:
                // a try whose keys went astray ends in another outcome, or in
                // none at all.
                const int outcomes = int(sandbox.AllLogs().count("inf: Login "));
                Xdotool({"key", "Return"});
                WaitFor([&] { return sandbox.AllLogs().count("inf: Login ") > outcomes; });
                if (sandbox.AllLogs().count(expect) > before)
                    return true;
            }
            return false;
        };
        QVERIFY(signIn("wrong-password", "inf: Login faild(InvaPwd)= 2"));
        QCOMPARE(VisibleWindowOf(program->processId()), login);
        QVERIFY(signIn(m_cloud.Account().password, "inf: Login ok= 0"));
        QVERIFY(sandbox.WaitForLog("inf: CoreApp was create."));
        QVERIFY(WaitFor(
            [] {
                return !Xdotool({"search", "--onlyvisible", "--name", "^" + kMainTitle + "$"}).isEmpty();
            },
            kProgramStart));
        program->terminate();
        QVERIFY(Ended(program));
        QCOMPARE(program->exitCode(), 0);
    }

    void rememberedAccountSignsInAndOpensTheMainWindow_data()
    {
        QTest::addColumn<bool>("switching");
        QTest::newRow("next start: signs in by itself") << false;
        QTest::newRow("after a user switch: waits for the user") << true;
    }
    void rememberedAccountSignsInAndOpensTheMainWindow()
    {
        QFETCH(bool, switching);
        ProgramSandbox sandbox(switching ? "remembered-switching" : "remembered");
        Remember(sandbox, true);
        const int summaries = m_cloud.Count("/user/summary");
        QProcess* program = sandbox.Start(switching ? QStringList{"ChangeLoginUser"} : QStringList{}, m_env);
        if (switching) {
            quint64 login = 0;
            QVERIFY(WaitFor([&] { return (login = VisibleWindowOf(program->processId())) != 0; }, kProgramStart));
            // Many times the (scaled) countdown: nothing reaches the cloud.
            QVERIFY(!WaitFor([&] { return m_cloud.Count("/user/summary") > summaries; }, 3s));
            QVERIFY(!sandbox.AllLogs().contains("Login ok"));
            // The remembered account and password are filled in: Return signs in.
            PressKeys(login, {"Return"});
        }
        QVERIFY(sandbox.WaitForLog("inf: Login ok= 0"));
        QVERIFY(sandbox.WaitForLog("inf: CoreApp was create."));
        QVERIFY(WaitFor(
            [] {
                return !Xdotool({"search", "--onlyvisible", "--name", "^" + kMainTitle + "$"}).isEmpty();
            },
            kProgramStart));
        QCOMPARE(m_cloud.Count("/user/summary"), summaries + 1);

        // SIGTERM runs the ordered teardown.
        program->terminate();
        QVERIFY(Ended(program));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        // The event loop's end is logged; only libobs's own shutdown lines follow it.
        const QString log = QString::fromUtf8(sandbox.AllLogs());
        const auto quit = QRegularExpression(R"(\d\d:\d\d:\d\d\.\d{3} inf: CoreApp was quit\. ret=0\n)").match(log);
        QVERIFY(quit.hasMatch());
        for (const QString& line : log.mid(quit.capturedEnd()).split('\n', Qt::SkipEmptyParts))
            QVERIFY2(line.contains("Freeing OBS context data"), qPrintable(line));
        QVERIFY(!log.contains("Load failed"));
    }

    void secondStartHandsOver()
    {
        ProgramSandbox sandbox("second");
        QProcess* first = sandbox.Start({}, m_env);
        // The first instance shows its login dialog.
        quint64 mainWindow = 0;
        QVERIFY(WaitFor([&] { return (mainWindow = VisibleWindowOf(first->processId())) != 0; }, kProgramStart));
        // Another window covers the first instance's main window.
        QWidget cover;
        cover.setWindowTitle("cover");
        ShowOnTop(cover);
        QVERIFY(WaitFor([&] { return IsAbove(cover.winId(), mainWindow); }));

        const QByteArray iniBefore = ReadFile(sandbox.GlobalIni());
        const QDateTime iniTime = QFileInfo(sandbox.GlobalIni()).lastModified();
        const QStringList logsBefore = sandbox.LogFiles();
        const QByteArray firstLog = sandbox.AllLogs();

        // The second start at its real pace (its 300 ms wait after the message included).
        QProcessEnvironment unscaled = m_env;
        unscaled.remove("ORVALIS_TIME_SCALE");
        QElapsedTimer timer;
        timer.start();
        QProcess* second = sandbox.Start({}, unscaled);
        QVERIFY(Ended(second));
        const qint64 took = timer.elapsed();
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        qInfo() << "second start ended after" << took << "ms";
        QVERIFY2(took >= 300, "the second start waits 300 ms after its message");

        QCOMPARE(sandbox.LogFiles(), logsBefore);
        QCOMPARE(sandbox.AllLogs(), firstLog);
        QCOMPARE(ReadFile(sandbox.GlobalIni()), iniBefore);
        QCOMPARE(QFileInfo(sandbox.GlobalIni()).lastModified(), iniTime);

        // The first instance brought its login dialog forward. (Without a window
        // manager the X server keeps the input focus where it was, so the
        // stacking order is what shows it.)
        QVERIFY(WaitFor([&] { return IsAbove(mainWindow, cover.winId()); }));
        QCOMPARE(first->state(), QProcess::Running);
    }

    void activationNeedsTheExactMessage()
    {
        ProgramSandbox sandbox("activation");
        QProcess* first = sandbox.Start({}, m_env);
        quint64 login = 0;
        QVERIFY(WaitFor([&] { return (login = VisibleWindowOf(first->processId())) != 0; }, kProgramStart));
        QWidget cover;
        ShowOnTop(cover);
        QVERIFY(WaitFor([&] { return IsAbove(cover.winId(), login); }));

        // The program's server lives in the same TMPDIR as this test's.
        auto send = [](const QList<QByteArray>& pieces) {
            QLocalSocket socket;
            socket.connectToServer("CorvanorvalisUniqueApplicationServer");
            QVERIFY(socket.waitForConnected(int(kPatience.count())));
            for (const QByteArray& piece : pieces) {
                socket.write(piece);
                QVERIFY(socket.waitForBytesWritten(int(kPatience.count())));
                QElapsedTimer gap;  // let each piece arrive on its own
                gap.start();
                WaitFor([&] { return gap.elapsed() > 150; });
            }
            socket.disconnectFromServer();
        };
        const QByteArray message = "CorvanAppActiveMainWindow+2024";
        send({message + "!"});
        send({"CorvanAppActiveMainWindow+2025"});
        // Nothing to wait for but time: the window must stay covered.
        QVERIFY(!WaitFor([&] { return IsAbove(login, cover.winId()); }, 1s));

        send({message.left(10), message.mid(10)});
        QVERIFY(WaitFor([&] { return IsAbove(login, cover.winId()); }));
    }

    // The lock is held by something that answers no activation (a copy that
    // hangs before it listens, or a segment of other files whose System V key
    // happens to be the same: the key space is machine-wide): the start finds
    // nobody to hand over to and runs. Running, it answers the activation
    // message and takes the hand-over of a later start.
    void lockHeldByAnUnansweringCopy()
    {
        QSharedMemory holder("CorvanorvalisUniqueApplicationIdentifier+2024");
        if (holder.attach())  // the segment a killed copy of an earlier case left: it goes
            holder.detach();
        QVERIFY2(holder.create(512), qPrintable(holder.errorString()));
        {
            QLocalSocket probe;  // nobody answers on the name (a killed copy's socket file may be there)
            probe.connectToServer("CorvanorvalisUniqueApplicationServer");
            QVERIFY(!probe.waitForConnected(1000));
        }

        ProgramSandbox sandbox("unanswered");
        QProcess* first = sandbox.Start({}, m_env);
        quint64 login = 0;
        QVERIFY(WaitFor([&] { return (login = VisibleWindowOf(first->processId())) != 0; }, kProgramStart));
        QWidget cover;
        ShowOnTop(cover);
        QVERIFY(WaitFor([&] { return IsAbove(cover.winId(), login); }));

        QLocalSocket socket;
        socket.connectToServer("CorvanorvalisUniqueApplicationServer");
        QVERIFY2(socket.waitForConnected(int(kPatience.count())), qPrintable(socket.errorString()));
        socket.write("CorvanAppActiveMainWindow+2024");
        QVERIFY(socket.waitForBytesWritten(int(kPatience.count())));
        QVERIFY2(WaitFor([&] { return IsAbove(login, cover.winId()); }),
                 qPrintable(QString("windows of the program: %1; log: %2")
                                .arg(Xdotool({"search", "--pid", QString::number(first->processId())}),
                                     QString::fromUtf8(sandbox.AllLogs()))));
        socket.disconnectFromServer();

        QProcess* second = sandbox.Start({}, m_env);
        QVERIFY(Ended(second));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(sandbox.LogFiles().size(), 1);
        QCOMPARE(first->state(), QProcess::Running);
    }

    void crashedInstanceDoesNotBlock()
    {
        ProgramSandbox sandbox("crashed");
        Remember(sandbox, true);
        QProcess* first = sandbox.Start({}, m_env);
        QVERIFY(sandbox.WaitForLog("CoreApp was create."));
        first->kill();  // SIGKILL: the lock segment and the socket file stay behind
        QVERIFY(Ended(first));
        // They really are there, with nobody attached to the segment.
        QVERIFY(QFileInfo(QDir::tempPath() + "/CorvanorvalisUniqueApplicationServer").exists());
        QCOMPARE(LockSegmentAttachments(), 0);

        // Log files are named to the second: make sure the next start gets a new one.
        const QStringList before = sandbox.LogFiles();
        QVERIFY(WaitFor(
            [&] { return QDateTime::currentDateTime().toString("yyyy-MM-dd hh-mm-ss") + ".txt" != before.last(); }));

        QProcess* next = sandbox.Start({}, m_env);
        QVERIFY(WaitFor([&] { return sandbox.LogFiles().size() == 2; }));
        // In the new copy's own log (the first copy's has the line too), as
        // long as a program may take to start.
        QVERIFY(WaitFor(
            [&] {
                return ReadFile(sandbox.ConfigFolder() + "/logs/" + sandbox.LogFiles().last())
                    .contains("CoreApp was create.");
            },
            kProgramStart));
        QCOMPARE(next->state(), QProcess::Running);
        QCOMPARE(LockSegmentAttachments(), 1);

        // The new instance holds the lock and serves activation: a third start hands over.
        QProcess* third = sandbox.Start({}, m_env);
        QVERIFY(Ended(third));
        QCOMPARE(third->exitStatus(), QProcess::NormalExit);
        QCOMPARE(third->exitCode(), 0);
        QCOMPARE(sandbox.LogFiles().size(), 2);
        QCOMPARE(next->state(), QProcess::Running);
    }

    void exitsPromptlyWithASignInInFlight()
    {
        ProgramSandbox sandbox("inflight");
        Remember(sandbox, true);
        // The cloud takes the account-summary request and never answers.
        m_cloud.SetFault("/user/summary", devpeers::CloudFault{.stall = true, .count = 1});
        const int summaries = m_cloud.Count("/user/summary");
        QProcess* program = sandbox.Start({}, m_env);
        QVERIFY(WaitFor([&] { return m_cloud.Count("/user/summary") > summaries; }));
        program->terminate();
        QVERIFY(Ended(program));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        // An exit that waits for the request shows in the log (the bounded
        // waits for aborted requests and for the pool) or never ends.
        QVERIFY(!sandbox.AllLogs().contains("still running at exit"));
        QVERIFY(!sandbox.AllLogs().contains("still in flight at exit"));
        m_cloud.ClearFaults();
    }

    void switchingUserRestartsWithMarkerOnce()
    {
        ProgramSandbox sandbox("switch");
        Remember(sandbox, true);
        QProcessEnvironment env = m_env;
        env.insert("ORVALIS_TEST_SWITCH_USER_MS", "300");
        QProcess* first = sandbox.Start({}, env);
        const qint64 firstPid = first->processId();

        // Each process that reaches its main window switches again. After a
        // switch nothing signs in by itself: the user signs in (Return on the
        // filled-in form), and the chain goes on.
        std::vector<qint64> chain{firstPid};
        std::map<qint64, QStringList> commandLines;
        std::set<qint64> signedIn;
        commandLines[firstPid] = StartedCommandLine(firstPid);
        const bool followed = WaitFor(
            [&] {
                for (qint64 pid : RestartedCopies(sandbox)) {
                    if (std::count(chain.begin(), chain.end(), pid))
                        continue;
                    chain.push_back(pid);
                }
                // A copy's command line is read once it shows a window: just
                // after its fork, before its exec, it still shows its
                // parent's (seen on a busy machine).
                for (size_t i = 1; i < chain.size(); ++i)
                    if (!commandLines.count(chain[i]) && VisibleWindowOf(chain[i]))
                        commandLines[chain[i]] = CommandLine(chain[i]);
                const qint64 newest = chain.back();
                if (newest != firstPid && !signedIn.count(newest) && chain.size() < 3) {
                    if (quint64 window = VisibleWindowOf(newest)) {
                        // No countdown: nothing reaches the cloud until the user acts.
                        const int summaries = m_cloud.Count("/user/summary");
                        if (WaitFor([&] { return m_cloud.Count("/user/summary") > summaries; }, 1500ms)) {
                            qWarning("a restarted program signed in by itself");
                            return true;
                        }
                        signedIn.insert(newest);
                        PressKeys(window, {"Return"});
                    }
                }
                return chain.size() >= 3 && commandLines.size() == chain.size();
            },
            3 * kProgramStart);  // three starts up to the main window
        KillAll(sandbox);
        QVERIFY2(followed, qPrintable(QString("processes seen: %1").arg(chain.size())));

        QCOMPARE(commandLines[firstPid].count("ChangeLoginUser"), 0);
        for (size_t i = 1; i < chain.size(); ++i) {
            const QStringList& args = commandLines[chain[i]];
            QCOMPARE(args.count("ChangeLoginUser"), 1);
            QCOMPARE(QFileInfo(args.first()).canonicalFilePath(), QFileInfo(sandbox.Executable()).canonicalFilePath());
        }
        QCOMPARE(first->exitCode(), 0);
        QCOMPARE(signedIn.size(), size_t(1));
    }

    // Started as run.sh starts it: by a path relative to another working
    // directory, which no longer resolves once the program moved into its own
    // folder. The folders still go next to the executable, and a user switch
    // still starts the program again.
    void startedByARelativePath()
    {
        ProgramSandbox sandbox("relative");
        sandbox.SetInvocation(ProgramSandbox::Invocation::RelativePath);
        Remember(sandbox, true);
        QProcessEnvironment env = m_env;
        env.insert("ORVALIS_TEST_SWITCH_USER_MS", "300");
        QProcess* first = sandbox.Start({}, env);
        // Restarted copies are not children of this test: none may outlive it.
        auto cleanup = qScopeGuard([&] { KillAll(sandbox); });
        const qint64 firstPid = first->processId();
        QCOMPARE(StartedCommandLine(firstPid).value(0), QString("relative/orvalis"));
        QVERIFY(sandbox.WaitForLog("CoreApp was create."));

        const QString folder = sandbox.Folder();
        QVERIFY(QFileInfo(folder + "/snapshot").isDir());
        // Nothing was made along the relative path taken from the program folder.
        QVERIFY(!QFileInfo(folder + "/relative").exists());

        qint64 restarted = 0;
        QVERIFY(WaitFor([&] {
            const std::set<qint64> copies = RestartedCopies(sandbox);
            restarted = copies.empty() ? 0 : *copies.begin();
            return restarted != 0;
        }));
        const QStringList args = CommandLine(restarted);
        QCOMPARE(QFileInfo(args.first()).canonicalFilePath(), QFileInfo(sandbox.Executable()).canonicalFilePath());
        QCOMPARE(args.count("ChangeLoginUser"), 1);
        // Its way out (libobs and every camera shut down) takes seconds in a
        // sanitizer build on a busy machine; the bound only catches a hang.
        QVERIFY(Ended(first));
        QCOMPARE(first->exitCode(), 0);
        // The new copy runs and waits for the user at its login dialog.
        QVERIFY(WaitFor([&] { return VisibleWindowOf(restarted) != 0; }, kProgramStart));
    }

    // A switch whose new copy cannot start (the program file is gone) must
    // not leave the user with nothing: this instance stays and serves a later
    // start as the running one.
    void switchThatCannotRestartKeepsTheProgram()
    {
        ProgramSandbox sandbox("norestart");
        Remember(sandbox, true);
        QProcessEnvironment env = m_env;
        env.insert("ORVALIS_TEST_SWITCH_USER_MS", "1000");
        QProcess* first = sandbox.Start({}, env);
        auto cleanup = qScopeGuard([&] { KillAll(sandbox); });
        // The program knows its path once its log exists; then the file goes.
        QVERIFY(WaitFor([&] { return !sandbox.LogFiles().isEmpty(); }));
        QVERIFY(QFile::remove(sandbox.Executable()));
        QVERIFY(sandbox.WaitForLog("err: Failed to restart " + QFileInfo(sandbox.Executable()).absoluteFilePath()));
        // The line comes before the lock is taken back; a start in between
        // would find no lock and run on its own. Listening again is last.
        QVERIFY(WaitFor([] { return QFileInfo::exists(QDir::tempPath() + "/CorvanorvalisUniqueApplicationServer"); }));
        QVERIFY(!sandbox.AllLogs().contains("CoreApp was quit"));
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(!Xdotool({"search", "--onlyvisible", "--name", "^" + kMainTitle + "$"}).isEmpty());

        // It holds the lock again: a new start hands over to it.
        QVERIFY(QFile::copy(BinDir() + "/orvalis", sandbox.Executable()));
        QFile::setPermissions(sandbox.Executable(), QFile::ReadOwner | QFile::ExeOwner);
        QProcess* second = sandbox.Start({}, m_env);
        QVERIFY(Ended(second));
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(sandbox.LogFiles().size(), 1);
        QCOMPARE(first->state(), QProcess::Running);
    }

    // A first start on a system without a usable locale shows the base
    // language and stores none; the first start whose system language has a
    // file stores that one.
    void firstStartStoresOnlyAMatchedLanguage_data()
    {
        QTest::addColumn<QString>("lang");  // "-": unset
        QTest::addColumn<QString>("stored");
        QTest::newRow("no locale") << "-"
                                   << "";
        QTest::newRow("C") << "C"
                           << "";
        QTest::newRow("C.UTF-8") << "C.UTF-8"
                                 << "";
        QTest::newRow("a language without a file") << "sv_SE.UTF-8"
                                                   << "";
        QTest::newRow("English") << "en_GB.UTF-8"
                                 << "en-US";
        QTest::newRow("Chinese") << "zh_CN.UTF-8"
                                 << "zh-CN";
    }
    void firstStartStoresOnlyAMatchedLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(QString, stored);
        ProgramSandbox sandbox("lang-" + QString(QTest::currentDataTag()).replace(QChar(' '), QChar('-')));
        auto start = [&](const QString& value) {
            QProcessEnvironment env = m_env;
            for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
                env.remove(name);
            if (value != "-")
                env.insert("LANG", value);
            QProcess* program = sandbox.Start({}, env);
            if (!WaitFor([&] { return VisibleWindowOf(program->processId()) != 0; }, kProgramStart))
                return false;
            program->terminate();
            return Ended(program) && program->exitCode() == 0;
        };
        QVERIFY(start(lang));
        const QRegularExpression language(R"(\nLanguage=([^\n]*))");
        QCOMPARE(language.match("\n" + ReadFile(sandbox.GlobalIni())).captured(1), stored);
        // Nothing stored: the next start follows a system that now has a language.
        if (stored.isEmpty()) {
            QVERIFY(start("en_US.UTF-8"));
            QCOMPARE(language.match("\n" + ReadFile(sandbox.GlobalIni())).captured(1), QString("en-US"));
        }
    }

    // A user types the account, Return, the password, Tab to "Save
    // password", Space, Return: signed in. Whatever the umask, and also where
    // an older version left the configuration, its logs and the settings
    // store open to others, nothing the program keeps can be read or written
    // by the group or others once it ran, nothing stored is lost, and the
    // account's e-mail, phone and real name are in no log file.
    void savedSignInLeavesPrivateFiles_data()
    {
        QTest::addColumn<bool>("leftOpen");
        QTest::newRow("first start") << false;
        QTest::newRow("left open by an older version") << true;
    }
    void savedSignInLeavesPrivateFiles()
    {
        QFETCH(bool, leftOpen);
        ProgramSandbox sandbox(leftOpen ? "private-open" : "private");
        // A settings store of its own: no account remembered by an earlier start.
        QProcessEnvironment env = m_env;
        const QString storeFolder = sandbox.Folder() + "/settings/halvek";
        const QString store = storeFolder + "/corvanPC.conf";
        env.insert("XDG_CONFIG_HOME", sandbox.Folder() + "/settings");
        const QString config = sandbox.ConfigFolder();
        const QString oldLog = config + "/logs/2020-01-01 00-00-00.txt";
        if (leftOpen) {
            const auto make = [](const QString& path, mode_t mode, const QByteArray& content = {}) {
                const QByteArray name = QFile::encodeName(path);
                if (content.isNull()) {
                    if (::mkdir(name.constData(), mode) != 0)
                        return false;
                } else {
                    QFile file(path);
                    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                        return false;
                }
                return ::chmod(name.constData(), mode) == 0;
            };
            QVERIFY(make(sandbox.Folder() + "/settings", 0755));
            QVERIFY(make(storeFolder, 0755));
            QVERIFY(make(store, 0644, "[QZRKDIDCache]\nOLDER0000000_timestamp=1\n"));
            QVERIFY(make(config, 0755));
            QVERIFY(make(config + "/logs", 0755));
            QVERIFY(make(oldLog, 0644, "00:00:00.000 inf: an older run\n"));
            QVERIFY(make(config + "/crashes", 0755));
            QVERIFY(make(config + "/crashes/report.txt", 0644, "an older crash\n"));
        }
        const mode_t umaskBefore = ::umask(0);  // the program inherits it: the loosest there is
        QProcess* program = sandbox.Start({}, env);
        ::umask(umaskBefore);
        quint64 login = 0;
        QVERIFY(WaitFor([&] { return (login = VisibleWindowOf(program->processId())) != 0; }, kProgramStart));
        Xdotool({"windowfocus", "--sync", QString::number(login)});
        Xdotool({"type", "--delay", "20", m_cloud.Account().name});
        Xdotool({"key", "Return"});
        Xdotool({"type", "--delay", "20", m_cloud.Account().password});
        Xdotool({"key", "Tab", "space", "Return"});
        QVERIFY(sandbox.WaitForLog("inf: CoreApp was create."));
        // The user information (e-mail, phone, real name) has reached the log.
        QVERIFY(sandbox.WaitForLog("JSON  contains values(ReqUsrInf)."));
        // The teardown writes the settings store.
        program->terminate();
        QVERIFY(Ended(program));
        QCOMPARE(program->exitCode(), 0);

        const auto modeOf = [](const QString& path) {
            struct stat info {};
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                return QString("missing");
            return QString::number(info.st_mode & 07777, 8);
        };
        char digest[33];
        md5Hex(m_cloud.Account().name.toUtf8().constData(), digest);
        const QString cache = config + "/userCache";
        const QString ini = ReadFile(sandbox.GlobalIni());
        const QRegularExpressionMatch pwd = QRegularExpression(R"(\nPwd1=([0-9A-F]{16})\n)").match(ini);
        QVERIFY2(pwd.hasMatch(), qPrintable(ini));
        QList<std::pair<QString, QString>> expected{{config, "700"},
                                                    {config + "/logs", "700"},
                                                    {config + "/crashes", "700"},
                                                    {cache, "700"},
                                                    {cache + "/" + digest, "700"},
                                                    {cache + "/" + pwd.captured(1), "600"},
                                                    {sandbox.GlobalIni(), "600"},
                                                    {storeFolder, "700"},
                                                    {store, "600"}};
        for (const QString& log : sandbox.LogFiles())
            expected.append({config + "/logs/" + log, "600"});
        if (leftOpen)
            expected.append({{oldLog, "600"}, {config + "/crashes/report.txt", "600"}});
        for (const auto& [path, mode] : expected)
            QVERIFY2(modeOf(path) == mode, qPrintable(path + ": " + modeOf(path)));
        // Also whatever else is there: no entry is for the group or others.
        for (const QString& top : {config, storeFolder}) {
            QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                struct stat info {};
                QVERIFY(::lstat(QFile::encodeName(path).constData(), &info) == 0);
                QVERIFY2((info.st_mode & 077) == 0, qPrintable(path + ": " + modeOf(path)));
            }
        }
        // The store keeps what an older start put there, beside this sign-in.
        const QByteArray stored = ReadFile(store);
        QVERIFY2(stored.contains(m_cloud.Account().name.toUtf8()), stored.constData());
        if (leftOpen)
            QVERIFY2(stored.contains("OLDER0000000_timestamp=1"), stored.constData());

        const QByteArray logs = sandbox.AllLogs();
        QVERIFY(logs.contains("\"email\":\"***\""));  // the reply is logged, its personal fields masked
        for (const QString& personal : {m_cloud.Account().email, m_cloud.Account().bindtel, m_cloud.Account().realname})
            QVERIFY2(!logs.contains(personal.toUtf8()), qPrintable(personal));
    }

    // A FIFO where the remembered password should be: refused at once, the
    // login dialog shows without the password.
    void plantedFifoAtTheRememberedPathIsRefused()
    {
        ProgramSandbox sandbox("fifo");
        Remember(sandbox, true);
        const QRegularExpressionMatch pwd =
            QRegularExpression(R"(\nPwd1=([0-9A-F]{16})\n)").match(ReadFile(sandbox.GlobalIni()));
        QVERIFY(pwd.hasMatch());
        const QByteArray file = QFile::encodeName(sandbox.ConfigFolder() + "/userCache/" + pwd.captured(1));
        QVERIFY(QFile::remove(QString::fromLocal8Bit(file)));
        QCOMPARE(::mkfifo(file.constData(), 0600), 0);

        // A read that waited for a writer would keep the dialog from ever showing.
        QProcess* program = sandbox.Start({}, m_env);
        QVERIFY(WaitFor([&] { return VisibleWindowOf(program->processId()) != 0; }, kProgramStart));
        QVERIFY(sandbox.WaitForLog("ReadDecryptFile failed!"));
        QVERIFY(!sandbox.AllLogs().contains("Login ok"));  // nothing to sign in with automatically
        program->terminate();
        QVERIFY(Ended(program));
        QCOMPARE(program->exitCode(), 0);
    }

    // SIGTERM ends the program wherever the start-up is: at once, at the
    // login dialog (through the teardown), and in a step stuck outside any
    // event loop (an X server that takes the connection and never answers:
    // the program waits in its first step for good).
    void terminationEndsTheStartUpAtAnyStep_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("right after the start") << "start";
        QTest::newRow("at the login dialog") << "login";
        QTest::newRow("stuck waiting for the display") << "stuck";
    }
    void terminationEndsTheStartUpAtAnyStep()
    {
        QFETCH(QString, step);
        ProgramSandbox sandbox("term-" + step);
        QProcessEnvironment env = m_env;
        QTcpServer silentDisplay;
        QList<QTcpSocket*> held;  // answered never
        if (step == "stuck") {
            for (int display = 50; display < 100 && !silentDisplay.isListening(); ++display)
                silentDisplay.listen(QHostAddress::LocalHost, quint16(6000 + display));
            QVERIFY(silentDisplay.isListening());
            connect(&silentDisplay, &QTcpServer::newConnection, this,
                    [&] { held << silentDisplay.nextPendingConnection(); });
            env.insert("DISPLAY", QString("127.0.0.1:%1").arg(silentDisplay.serverPort() - 6000));
        }
        QProcess* program = sandbox.Start({}, env);
        QVERIFY(program->waitForStarted());
        if (step == "login")
            QVERIFY(WaitFor([&] { return VisibleWindowOf(program->processId()) != 0; }, kProgramStart));
        if (step == "stuck")  // the program has asked the display and waits for its answer
            QVERIFY(WaitFor([&] { return !held.isEmpty() && held.first()->bytesAvailable() > 0; }));
        QElapsedTimer clock;
        clock.start();
        program->terminate();
        QVERIFY(WaitFor([&] { return program->state() == QProcess::NotRunning; }));
        qInfo() << step << "ended" << clock.elapsed() << "ms after SIGTERM, exit" << program->exitStatus()
                << program->exitCode();
        if (step == "login") {
            QCOMPARE(program->exitStatus(), QProcess::NormalExit);
            QCOMPARE(program->exitCode(), 0);
        } else if (step == "stuck") {
            // No event loop took the signal up: after its grace the process ended itself.
            QCOMPARE(program->exitStatus(), QProcess::NormalExit);
            QCOMPARE(program->exitCode(), 128 + SIGTERM);
            QVERIFY(clock.elapsed() >= 14500);  // its grace is 15 s
        }
        // Whatever ended it, the next start is not handed over to a ghost.
        QProcess* next = sandbox.Start({}, m_env);
        QVERIFY(WaitFor([&] { return VisibleWindowOf(next->processId()) != 0; }, kProgramStart));
        next->terminate();
        QVERIFY(Ended(next));
        QCOMPARE(next->exitCode(), 0);
    }

    void brokenInstallationShowsErrorAndExits_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("logged");  // empty: the log is not open yet
        QTest::newRow("base locale file missing") << "no-locale" << 0 << "err: Failed to find locale/zh-CN.ini";
        QTest::newRow("a folder in place of the base locale file")
            << "locale-folder" << 0 << "err: Failed to find locale/zh-CN.ini";
        QTest::newRow("an empty base locale file")
            << "locale-empty" << 0 << "err: Failed to create locale from file 'data/Locales/zh-CN.ini'";
        QTest::newRow("a folder in place of global.ini") << "ini-folder" << 1 << "";
    }
    void brokenInstallationShowsErrorAndExits()
    {
        QFETCH(QString, breakage);
        QFETCH(int, exitCode);
        QFETCH(QString, logged);
        ProgramSandbox sandbox("broken-" + breakage);
        const QString baseLocale = sandbox.Folder() + "/data/Locales/zh-CN.ini";
        if (breakage != "ini-folder")
            QVERIFY(QFile::remove(baseLocale));
        if (breakage == "locale-folder")
            QVERIFY(QDir().mkpath(baseLocale));
        if (breakage == "locale-empty") {
            QFile empty(baseLocale);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        if (breakage == "ini-folder")
            QVERIFY(QDir().mkpath(sandbox.GlobalIni()));
        QProcess* program = sandbox.Start({}, m_env);

        QString box;
        QVERIFY(WaitFor([&] {
            // Only once it is mapped: the title is set before that, and an
            // unmapped window cannot take the focus the key goes to.
            box = Xdotool({"search", "--onlyvisible", "--name", "^Error$"}).section('\n', 0, 0);
            return !box.isEmpty();
        }));
        PressKeys(box.toULongLong(), {"Return"});
        QVERIFY(Ended(program));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), exitCode);
        const QByteArray log = sandbox.AllLogs();
        QVERIFY(!log.contains("CoreApp was create."));
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged.toUtf8()), log.constData());
    }
};

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
