// What the real program costs while it shows nothing that moves: signed in
// with 64 simulated cameras (own engine) connected and no live view open,
// against the same program signed in to an account with no camera (the
// window, its timers and libobs at rest), both measured the same way.
//
// Each measurement starts the program (a copy in a sandbox folder, the demo
// account remembered with automatic sign-in, live views not opened by
// themselves), waits until every camera holds a session of the program and
// the first exchanges are over, then reads the program's CPU time and its
// threads' context switches (wake-ups) from /proc over the measured time.
// Three runs per camera count; it prints each run, the medians, the cores
// the cameras add over the empty account, and that against the target of
// 0.15 core. Run it in a private network namespace with an X display:
//   tests/support/run-isolated.sh --gui -- <tree>/bin/bench_idle [cameras...]
//   ORVALIS_BENCH_SECONDS  measured time of each run (default 10)
#include "bench/mainwindow/SignedInProgram.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace testsupport;
using benchsupport::Median;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 3;
constexpr double kTargetCores = 0.15;
// After the last camera connected: its first commands and their replies.
constexpr auto kSettle = 5s;

struct Sample {
    double cpuSeconds = 0;   // user and system
    long long switches = 0;  // voluntary and involuntary, over all threads
};

struct Run {
    double cores = 0;
    double wakeupsPerSecond = 0;
};

std::optional<Sample> Read(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The fields after the command's closing parenthesis: utime and stime
    // are the 12th and 13th of them.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    Sample s;
    s.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + "/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;  // the thread ended meanwhile
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("voluntary_ctxt_switches:") || l.startsWith("nonvoluntary_ctxt_switches:"))
                s.switches += l.mid(l.indexOf(':') + 1).trimmed().toLongLong();
    }
    return s;
}

std::optional<Run> MeasureOnce(SignedInPeers& peers, int cameras, int index, std::chrono::seconds measured)
{
    ProgramSandbox sandbox(QString("idle-%1-%2").arg(cameras).arg(index));
    if (!benchsupport::RememberSignIn(sandbox, peers.Cloud(), false))
        return std::nullopt;
    QProcessEnvironment env = peers.ProgramEnvironment();
    env.remove("ORVALIS_TIME_SCALE");
    QProcess* program = sandbox.Start({}, env);
    const bool ready = sandbox.WaitForLog("Login ok", 120s) &&
                       WaitFor([&] { return benchsupport::CamerasWithSessions(peers, cameras) == cameras; }, 120s);
    std::optional<Run> run;
    if (ready) {
        QTest::qWait(int(std::chrono::milliseconds(kSettle).count()));
        const std::optional<Sample> before = Read(program->processId());
        QTest::qWait(int(std::chrono::milliseconds(measured).count()));
        const std::optional<Sample> after = Read(program->processId());
        if (before && after && benchsupport::CamerasWithSessions(peers, cameras) == cameras) {
            const double seconds = double(measured.count());
            run = Run{(after->cpuSeconds - before->cpuSeconds) / seconds,
                      double(after->switches - before->switches) / seconds};
        }
    }
    program->terminate();
    program->waitForFinished(30000);
    if (!run)
        std::fprintf(stderr, "run %d with %d cameras: %s\n", index, cameras,
                     !ready ? "the cameras were not all connected within 120 s"
                            : "a camera went or /proc was not read");
    // Every camera's session ended with the program: the next run starts as the first did.
    WaitFor([&] { return benchsupport::CamerasWithSessions(peers, cameras) == 0; }, 30s);
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (!OnlyLoopback()) {
        std::fprintf(stderr, "run it in a private network namespace: tests/support/run-isolated.sh --gui -- %s\n",
                     argv[0]);
        return 2;
    }
    std::vector<int> counts{0};
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.size() == 1)
        counts.push_back(64);
    const std::chrono::seconds measured(qEnvironmentVariableIsSet("ORVALIS_BENCH_SECONDS")
                                            ? std::max(1, qEnvironmentVariableIntValue("ORVALIS_BENCH_SECONDS"))
                                            : 10);

    int failures = 0;
    std::printf("%8s %5s %8s %12s\n", "cameras", "run", "cores", "wake-ups/s");
    SignedInPeers peers;
    if (!peers.Start({.loopbackLan = true, .exportEnvironment = false})) {
        std::fprintf(stderr, "the peers did not start: %s\n", peers.Why());
        return 1;
    }
    double emptyCores = -1, emptyWakeups = -1;
    for (int cameras : counts) {
        peers.Cloud().ClearDevices();  // the account lists this count's cameras only
        if (cameras > 0 && !peers.StartCameras({.ownEngine = cameras, .waitMedia = true, .registerWithCloud = true})) {
            std::fprintf(stderr, "the peers did not start: %s\n", peers.Why());
            return 1;
        }
        std::vector<double> cores, wakeups;
        for (int run = 1; run <= kRuns; ++run) {
            const std::optional<Run> r = MeasureOnce(peers, cameras, run, measured);
            if (!r) {
                ++failures;
                continue;
            }
            cores.push_back(r->cores);
            wakeups.push_back(r->wakeupsPerSecond);
            std::printf("%8d %5d %8.3f %12.0f\n", cameras, run, r->cores, r->wakeupsPerSecond);
            std::fflush(stdout);
        }
        const double c = Median(cores), w = Median(wakeups);
        if (cameras == 0) {
            emptyCores = c;
            emptyWakeups = w;
            std::printf("no camera, median of %zu: %.3f cores, %.0f wake-ups/s\n", cores.size(), c, w);
        } else {
            const double added = c - emptyCores;
            std::printf("%d idle cameras, median of %zu: %.3f cores, %.0f wake-ups/s; over the empty account "
                        "%.3f cores (%.2fx the empty account's %.3f), %.0f wake-ups/s; against the target of "
                        "%.2f core: %.2fx\n",
                        cameras, cores.size(), c, w, added, emptyCores > 0 ? c / emptyCores : 0.0, emptyCores,
                        w - emptyWakeups, kTargetCores, added / kTargetCores);
            peers.StopCameras();
        }
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
