// How long the real program takes to close with 64 simulated cameras live
// (own engine), closed as a user closes it: the window manager's close
// (Alt+F4, a real keystroke through xdotool) on the real window, with "quit"
// as the stored close choice.
//
// Each run starts the program (a copy in a sandbox folder, the demo account
// remembered with automatic sign-in, every camera's live view opened by
// itself) against the development peers started in this process, waits until
// the tiles of the grid's first page move, presses Alt+F4 on the window and
// reads, from the moment xdotool was started to press the keys (the same
// start-up of xdotool is in the baseline):
//   - unmapped: the X server reports the main window unmapped (hidden or
//     destroyed), read from an X connection of the bench's own;
//   - ended: the process has ended;
//   - and the cameras that still held a session of the program when it ended
//     (each must see its session closed).
// The baseline, measured in the same run the same way: a minimal Qt Widgets
// program (this bench started again with --baseline-window) showing one
// window of the main window's size that closes on the window manager's
// close. It is what closing a window and ending a Qt process costs on this X
// server and window manager, below which no program can go; the ratios say
// how much the program's own closing adds to it.
// Three runs each; it prints each run and the medians. Needs a window
// manager, an X display and a private network namespace:
//   tests/support/run-isolated.sh --gui --desktop -- <tree>/bin/bench_close [cameras]
#include "bench/mainwindow/SignedInProgram.h"
#include "support/GridShots.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/SimCamera.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QFile>
#include <QWidget>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using namespace testsupport;
using benchsupport::Median;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 3;
constexpr const char* kBaselineTitle = "CloseBaseline";

struct Run {
    double unmappedMs = -1;
    double endedMs = -1;
    int sessionsAtEnd = -1;  // cameras still holding a session when the process ended
};

// Watches one window on an X connection of its own: the first moment it is
// unmapped or destroyed.
class UnmapWatch {
public:
    explicit UnmapWatch(uint32_t window)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(m_connection, window, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            std::free(error);
            return;
        }
        m_ready = true;
        m_thread = std::thread([this] { Watch(); });
    }
    ~UnmapWatch()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }
    UnmapWatch(const UnmapWatch&) = delete;
    UnmapWatch& operator=(const UnmapWatch&) = delete;

    bool Ready() const { return m_ready; }
    // Waits (at most `within`) for the window to go; when it went, or nothing.
    std::optional<Clock::time_point> Gone(std::chrono::milliseconds within)
    {
        const Clock::time_point until = Clock::now() + within;
        while (!m_seen && Clock::now() < until)
            std::this_thread::sleep_for(5ms);
        if (!m_seen)
            return std::nullopt;
        return m_at;
    }

private:
    void Watch()
    {
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (!m_stop && !m_seen) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const uint8_t type = event->response_type & 0x7f;
                std::free(event);
                if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
                    m_at = Clock::now();
                    m_seen = true;
                    return;
                }
            }
            if (xcb_connection_has_error(m_connection))
                return;
            poll(&fd, 1, 50);
        }
    }

    xcb_connection_t* m_connection = nullptr;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_seen{false};
    Clock::time_point m_at;
    std::thread m_thread;
};

// The one visible window titled `title`, or 0.
uint32_t FindWindow(const QString& title)
{
    uint32_t found = 0;
    WaitFor([&] {
        QByteArray out;
        if (RunCommand("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, &out) != 0)
            return false;
        const QList<QByteArray> ids = out.trimmed().split('\n');
        found = ids.size() == 1 ? ids[0].toUInt() : 0;
        return found != 0;
    });
    return found;
}

QSize WindowSize(uint32_t window)
{
    QByteArray out;
    RunCommand("xdotool", {"getwindowgeometry", QString::number(window)}, &out);
    const qsizetype at = out.indexOf("Geometry: ");
    if (at < 0)
        return {};
    const QList<QByteArray> wh = out.mid(at + 10).trimmed().split('x');
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

// Activates the window, presses Alt+F4 and times the window's unmap and the
// process's end from the keystroke.
std::optional<Run> CloseAndTime(QProcess* process, uint32_t window, const char* what)
{
    UnmapWatch watch(window);
    if (!watch.Ready()) {
        std::fprintf(stderr, "%s: cannot watch window %u\n", what, window);
        return std::nullopt;
    }
    if (RunCommand("xdotool", {"windowactivate", "--sync", QString::number(window)}) != 0) {
        std::fprintf(stderr, "%s: cannot activate window %u\n", what, window);
        return std::nullopt;
    }
    // From the start of the xdotool that presses the keys: the window may be
    // gone before that process has ended.
    const Clock::time_point pressed = Clock::now();
    if (RunCommand("xdotool", {"key", "alt+F4"}) != 0)
        return std::nullopt;
    if (!process->waitForFinished(int(kPatience.count()))) {
        std::fprintf(stderr, "%s: still running %lld ms after Alt+F4\n", what,
                     static_cast<long long>(kPatience.count()));
        return std::nullopt;
    }
    const Clock::time_point ended = Clock::now();
    const std::optional<Clock::time_point> gone = watch.Gone(kPatience);
    if (!gone) {
        std::fprintf(stderr, "%s: the window was never unmapped\n", what);
        return std::nullopt;
    }
    auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - pressed).count(); };
    return Run{ms(*gone), ms(ended), 0};
}

std::optional<Run> MeasureProgram(SignedInPeers& peers, int cameras, int index, QSize* size)
{
    ProgramSandbox sandbox(QString("close-%1-%2").arg(cameras).arg(index));
    if (!benchsupport::RememberSignIn(sandbox, peers.Cloud(), true, "CloseWindowModel=1\n"))
        return std::nullopt;
    QProcessEnvironment env = peers.ProgramEnvironment();
    env.remove("ORVALIS_TIME_SCALE");
    QProcess* program = sandbox.Start({}, env);
    if (!sandbox.WaitForLog("inf: CoreApp was create.")) {
        std::fprintf(stderr, "program run %d: no main window\n", index);
        return std::nullopt;
    }
    const QString moving = TilesMoving(2, std::min(cameras, 4));
    if (!moving.isEmpty()) {
        std::fprintf(stderr, "program run %d: the tiles do not move: %s\n", index, qPrintable(moving));
        return std::nullopt;
    }
    WaitFor([&] { return benchsupport::CamerasWithSessions(peers, cameras) == cameras; });
    const int connected = benchsupport::CamerasWithSessions(peers, cameras);
    const uint32_t window = FindWindow("CorvanPC");
    if (!window)
        return std::nullopt;
    *size = WindowSize(window);
    std::optional<Run> run = CloseAndTime(program, window, "program");
    const QByteArray log = sandbox.AllLogs();
    // ORVALIS_BENCH_LOGS=<folder> keeps each run's program log there.
    if (const QString keep = qEnvironmentVariable("ORVALIS_BENCH_LOGS"); !keep.isEmpty()) {
        QFile out(QString("%1/close-%2-%3.log").arg(keep).arg(cameras).arg(index));
        if (out.open(QIODevice::WriteOnly))
            out.write(log);
    }
    if (!run)
        return std::nullopt;
    run->sessionsAtEnd = benchsupport::CamerasWithSessions(peers, cameras);
    if (connected != cameras)
        std::fprintf(stderr, "program run %d: only %d of %d cameras were connected at the close\n", index, connected,
                     cameras);
    if (!log.contains("inf: CoreApp was quit. ret=0"))
        std::fprintf(stderr, "program run %d: no clean quit in the log\n", index);
    // The next run starts as the first did: no session left.
    if (!WaitFor([&] { return benchsupport::CamerasWithSessions(peers, cameras) == 0; }))
        std::fprintf(stderr, "program run %d: %d cameras kept a session\n", index,
                     benchsupport::CamerasWithSessions(peers, cameras));
    return run;
}

std::optional<Run> MeasureBaseline(const QString& self, QSize size)
{
    QProcess baseline;
    baseline.setProcessChannelMode(QProcess::ForwardedChannels);
    baseline.start(self, {"--baseline-window", QString::number(size.width()), QString::number(size.height())});
    if (!baseline.waitForStarted(int(kPatience.count())))
        return std::nullopt;
    const uint32_t window = FindWindow(kBaselineTitle);
    if (!window)
        return std::nullopt;
    return CloseAndTime(&baseline, window, "baseline");
}

// The baseline program: one plain window of the given size; closing it ends
// the program (the last window closed quits).
int BaselineWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(kBaselineTitle);
    window.resize(argc > 3 ? std::atoi(argv[2]) : 1280, argc > 3 ? std::atoi(argv[3]) : 720);
    window.show();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--baseline-window") == 0)
        return BaselineWindow(argc, argv);
    QApplication app(argc, argv);
    if (!OnlyLoopback()) {
        std::fprintf(stderr,
                     "run it in a private network namespace: tests/support/run-isolated.sh --gui --desktop -- %s\n",
                     argv[0]);
        return 2;
    }
    const int cameras = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;

    SignedInPeers peers;
    if (!peers.Start({.loopbackLan = true, .exportEnvironment = false})) {
        std::fprintf(stderr, "the peers did not start: %s\n", peers.Why());
        return 1;
    }
    if (!peers.StartCameras({.ownEngine = cameras, .waitMedia = true, .registerWithCloud = true})) {
        std::fprintf(stderr, "the cameras did not start: %s\n", peers.Why());
        return 1;
    }

    int failures = 0;
    std::vector<double> unmapped, ended, baseUnmapped, baseEnded;
    std::printf("%-9s %4s %14s %11s %17s\n", "what", "run", "unmapped ms", "ended ms", "sessions at end");
    for (int run = 1; run <= kRuns; ++run) {
        QSize size;
        const std::optional<Run> program = MeasureProgram(peers, cameras, run, &size);
        const std::optional<Run> baseline = MeasureBaseline(QCoreApplication::applicationFilePath(),
                                                            size.isValid() ? size : QSize(1280, 720));
        if (!program || !baseline) {
            ++failures;
            continue;
        }
        unmapped.push_back(program->unmappedMs);
        ended.push_back(program->endedMs);
        baseUnmapped.push_back(baseline->unmappedMs);
        baseEnded.push_back(baseline->endedMs);
        std::printf("%-9s %4d %14.1f %11.1f %14d/%d\n", "program", run, program->unmappedMs, program->endedMs,
                    program->sessionsAtEnd, cameras);
        std::printf("%-9s %4d %14.1f %11.1f %17s\n", "baseline", run, baseline->unmappedMs, baseline->endedMs, "-");
        std::printf("%-9s %4d %13.2fx %10.2fx\n", "ratio", run, program->unmappedMs / baseline->unmappedMs,
                    program->endedMs / baseline->endedMs);
        std::fflush(stdout);
    }
    const double u = Median(unmapped), e = Median(ended), bu = Median(baseUnmapped), be = Median(baseEnded);
    std::printf("%d cameras, median of %zu: window unmapped %.1f ms after Alt+F4 (baseline %.1f ms: %.2fx; "
                "target 500 ms), process ended %.1f ms (baseline %.1f ms: %.2fx; target 2000 ms)\n",
                cameras, unmapped.size(), u, bu, bu > 0 ? u / bu : 0.0, e, be, be > 0 ? e / be : 0.0);
    peers.StopCameras();
    return failures ? 1 : 0;
}
