// How long after "Login ok" the real program shows its first live picture,
// with 4 and with 64 simulated cameras (own engine) whose live views open by
// themselves.
//
// Each run starts the program (a copy in a sandbox folder, the demo account
// remembered with automatic sign-in, the program's own timers at their real
// periods) against the development peers started in this process, and reads:
//   - "Login ok": the time stamp of that line in the program's log;
//   - connected: the first moment a camera holds a session of the program;
//   - streaming: the first moment a camera sends live video to the program
//     (its live start went out and was taken);
//   - first picture: the first screenshot in which a tile of the grid's first
//     page is filled with a camera's moving picture (its frame colour).
// Five runs per camera count; it prints each run and the medians, the first
// picture against the target (1 s with up to 4 cameras, 1.5 s with more) and
// against the baseline of the same runs: the connect itself (Login ok to the
// first session), below which no picture can come. --cloud-latency MS has
// the simulated cloud answer every request that much later, as a cloud far
// away does (loopback answers at once). Run it in a private network
// namespace with an X display:
//   tests/support/run-isolated.sh --gui -- <tree>/bin/bench_first_picture [--cloud-latency MS] [cameras...]
#include "bench/mainwindow/SignedInProgram.h"
#include "support/GridShots.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/SimCamera.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

using namespace testsupport;
using benchsupport::Median;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 5;
// The first moving tile within 1 s of "Login ok" with a few cameras, 1.5 s with many.
qint64 TargetMs(int cameras)
{
    return cameras > 4 ? 1500 : 1000;
}

struct Run {
    qint64 connectMs = -1;  // Login ok to the first session
    qint64 streamMs = -1;   // Login ok to the first camera streaming
    qint64 pictureMs = -1;  // Login ok to the first picture on the screen
};

// The wall-clock time of the log line holding `text` (the log stamps each
// line with the time of day in milliseconds), today.
std::optional<QDateTime> LoggedAt(const QByteArray& log, const QByteArray& text)
{
    const qsizetype at = log.indexOf(text);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = log.lastIndexOf('\n', at) + 1;
    const QTime time = QTime::fromString(QString::fromLatin1(log.mid(start, 12)), "hh:mm:ss.zzz");
    if (!time.isValid())
        return std::nullopt;
    return QDateTime(QDate::currentDate(), time);
}

bool AnyTileLive(const QImage& shot)
{
    const QRect canvas = CanvasBounds(shot);
    if (canvas.width() < 200)
        return false;
    for (const QRect& cell : GridCells(canvas, 2))
        if (FrameShare(shot, cell) > 0.2)
            return true;
    return false;
}

std::optional<Run> MeasureOnce(SignedInPeers& peers, int cameras, int index)
{
    ProgramSandbox sandbox(QString("first-%1-%2").arg(cameras).arg(index));
    if (!benchsupport::RememberSignIn(sandbox, peers.Cloud(), true))
        return std::nullopt;
    QProcessEnvironment env = peers.ProgramEnvironment();
    env.remove("ORVALIS_TIME_SCALE");
    QProcess* program = sandbox.Start({}, env);

    std::optional<QDateTime> connected, streaming, picture;
    const bool seen = WaitFor(
        [&] {
            const QDateTime now = QDateTime::currentDateTime();
            if (!connected) {
                for (int i = 0; i < cameras && !connected; ++i)
                    if (peers->Camera(i).OpenSessions() > 0)
                        connected = now;
            }
            if (!streaming) {
                for (int i = 0; i < cameras && !streaming; ++i)
                    if (peers->Camera(i).Streaming())
                        streaming = now;
            }
            if (!picture && AnyTileLive(GrabScreen()))
                picture = QDateTime::currentDateTime();
            return connected && streaming && picture;
        },
        120s);
    const QByteArray log = sandbox.AllLogs();
    const std::optional<QDateTime> login = LoggedAt(log, "inf: Login ok= 0");
    // ORVALIS_BENCH_LOGS=<folder> keeps each run's program log there.
    if (const QString keep = qEnvironmentVariable("ORVALIS_BENCH_LOGS"); !keep.isEmpty()) {
        QFile out(QString("%1/first-%2-%3.log").arg(keep).arg(cameras).arg(index));
        if (out.open(QIODevice::WriteOnly))
            out.write(log);
    }
    program->terminate();
    program->waitForFinished(30000);
    if (!seen || !login) {
        std::fprintf(stderr, "run %d with %d cameras: %s\n", index, cameras,
                     !login ? "no \"Login ok\" in the log" : "no picture within 120 s");
        return std::nullopt;
    }
    // Every camera's session ended with the program: the next run starts as the first did.
    WaitFor([&] { return benchsupport::CamerasWithSessions(peers, cameras) == 0; }, 30s);
    return Run{login->msecsTo(*connected), login->msecsTo(*streaming), login->msecsTo(*picture)};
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
    std::vector<int> counts;
    int latencyMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cloud-latency") == 0 && i + 1 < argc)
            latencyMs = std::max(0, std::atoi(argv[++i]));
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty())
        counts = {4, 64};

    int failures = 0;
    std::printf("%8s %5s %12s %12s %14s\n", "cameras", "run", "connect ms", "stream ms", "picture ms");
    // One set of peers for every camera count: the loopback broadcast route
    // they add is there once per namespace.
    SignedInPeers peers;
    if (!peers.Start({.loopbackLan = true, .exportEnvironment = false})) {
        std::fprintf(stderr, "the peers did not start: %s\n", peers.Why());
        return 1;
    }
    if (latencyMs > 0) {
        // Every path the program asks for from its sign-in on.
        for (const char* path : {"/user/summary", "/login/token", "/user/show", "/login/check", "/device/v2/show",
                                 "/vuid/query", "/getInitstring"})
            peers.Cloud().SetFault(path, {.delay = std::chrono::milliseconds(latencyMs)});
        std::printf("the cloud answers %d ms late\n", latencyMs);
    }
    for (int cameras : counts) {
        peers.Cloud().ClearDevices();  // the account lists this count's cameras only
        if (!peers.StartCameras({.ownEngine = cameras, .waitMedia = true, .registerWithCloud = true})) {
            std::fprintf(stderr, "the peers did not start: %s\n", peers.Why());
            return 1;
        }
        std::vector<qint64> connects, streams, pictures;
        for (int run = 1; run <= kRuns; ++run) {
            const std::optional<Run> r = MeasureOnce(peers, cameras, run);
            if (!r) {
                ++failures;
                continue;
            }
            connects.push_back(r->connectMs);
            streams.push_back(r->streamMs);
            pictures.push_back(r->pictureMs);
            std::printf("%8d %5d %12lld %12lld %14lld\n", cameras, run, static_cast<long long>(r->connectMs),
                        static_cast<long long>(r->streamMs), static_cast<long long>(r->pictureMs));
            std::fflush(stdout);
        }
        const qint64 connect = Median(connects), stream = Median(streams), picture = Median(pictures);
        const qint64 target = TargetMs(cameras);
        std::printf("%d cameras, median of %zu: first picture %lld ms after Login ok (target %lld ms: %.2fx), "
                    "connect %lld ms (first picture / connect: %.2fx), first camera streaming %lld ms\n",
                    cameras, pictures.size(), static_cast<long long>(picture), static_cast<long long>(target),
                    double(picture) / double(target), static_cast<long long>(connect),
                    connect > 0 ? double(picture) / double(connect) : 0.0, static_cast<long long>(stream));
        std::fflush(stdout);
        peers.StopCameras();
    }
    return failures ? 1 : 0;
}
