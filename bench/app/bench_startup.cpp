// How long the real program takes from its start to its login dialog on the
// screen, and the processor time it spends on the way, against a program
// that links only Qt Widgets and shows a frameless dialog of the same size.
//
// Each run starts the program (a copy in a sandbox folder, pointed at the
// development cloud started in this process; no account remembered, so it
// waits at its login dialog) and reads:
//   - mapped: from the moment before the process is started to the X
//     server's first MapNotify of a window whose _NET_WM_PID is the
//     process's (Qt sets it on every window it makes), seen on an X
//     connection of the bench's own that watches the root window's children
//     (SubstructureNotify; without a window manager the program's windows
//     are the root's children);
//   - cpu: the processor time of the process's threads at that moment (the
//     first field of /proc/<pid>/task/*/schedstat), read as the map is seen.
// Then the program is ended (SIGTERM: its own teardown) and waited for, so
// that the next start finds the single-instance lock free.
// The baseline, measured the same way in the same run:
// bench_startup_baseline (beside this bench) showing a frameless QDialog of
// the size of the program's window. It is what starting a Qt Widgets
// program and mapping a dialog costs on this machine and X server; the
// ratios say how much the program's own start-up adds to it.
// One warm-up run of each (the sandbox's first start writes its
// configuration), then five of each in turn; it prints each run, the medians
// and the ratios. Needs an X display and a private network namespace:
//   tests/support/run-isolated.sh --gui -- <tree>/bin/bench_startup
#include "bench/BenchMedian.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QSize>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace testsupport;
using benchsupport::Median;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;               // measured runs of each, after one warm-up run
constexpr QSize kLoginSize{767, 481};  // the login dialog's size, should the program's window not tell

// Nanoseconds that the threads of the process have run, the first field of
// each thread's schedstat; -1 when the process is gone.
qint64 CpuNs(qint64 pid)
{
    const QString tasks = QString("/proc/%1/task").arg(pid);
    qint64 sum = 0;
    bool any = false;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = ReadFile(tasks + "/" + tid + "/schedstat");
        bool ok = false;
        const qint64 ns = stat.left(stat.indexOf(' ')).toLongLong(&ok);
        if (ok) {
            sum += ns;
            any = true;
        }
    }
    return any ? sum : -1;
}

// Every window mapped as a child of the root window, seen on an X connection
// of its own, with its owner's pid (_NET_WM_PID) and that process's
// processor time at the moment the map was seen.
class MapWatch {
public:
    struct Map {
        Clock::time_point at;
        qint64 pid = 0;
        qint64 cpuNs = -1;
        QSize size;
    };

    MapWatch()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem)
            return;
        const xcb_window_t root = screens.data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(m_connection, root, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            std::free(error);
            return;
        }
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        if (!atom)
            return;
        m_pidAtom = atom->atom;
        std::free(atom);
        m_ready = true;
        m_thread = std::thread([this] { Watch(); });
    }
    ~MapWatch()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    bool Ready() const { return m_ready; }
    // The first map of a window of the process, once it was seen.
    std::optional<Map> FirstOf(qint64 pid) const
    {
        std::lock_guard lock(m_mutex);
        for (const Map& map : m_maps)
            if (map.pid == pid)
                return map;
        return std::nullopt;
    }

private:
    void Watch()
    {
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (!m_stop) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    const Clock::time_point at = Clock::now();
                    Seen(reinterpret_cast<xcb_map_notify_event_t*>(event)->window, at);
                }
                std::free(event);
            }
            if (xcb_connection_has_error(m_connection))
                return;
            poll(&fd, 1, 50);
        }
    }

    void Seen(xcb_window_t window, Clock::time_point at)
    {
        Map map{at, 0, -1, {}};
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (property && xcb_get_property_value_length(property) == 4)
            map.pid = *static_cast<const uint32_t*>(xcb_get_property_value(property));
        std::free(property);
        if (map.pid)
            map.cpuNs = CpuNs(map.pid);
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_connection,
                                                                    xcb_get_geometry(m_connection, window), nullptr);
        if (geometry)
            map.size = QSize(geometry->width, geometry->height);
        std::free(geometry);
        std::lock_guard lock(m_mutex);
        m_maps.push_back(map);
    }

    xcb_connection_t* m_connection = nullptr;  // -- the watch thread's once it runs
    xcb_atom_t m_pidAtom = XCB_NONE;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Map> m_maps;  // -- protected by m_mutex
    std::thread m_thread;
};

struct Run {
    double mappedMs = -1;
    double cpuMs = -1;
    QSize size;
};

// Starts the executable, waits for its first window to be mapped, and ends it.
std::optional<Run> StartAndTime(const MapWatch& watch, const QString& executable, const QStringList& args,
                                const QProcessEnvironment& env, const char* what)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(TestRoot());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const Clock::time_point started = Clock::now();
    process.start(executable, args);
    if (!process.waitForStarted(int(kPatience.count()))) {
        std::fprintf(stderr, "%s: %s did not start\n", what, qPrintable(executable));
        return std::nullopt;
    }
    const qint64 pid = process.processId();
    std::optional<MapWatch::Map> map;
    const bool seen = WaitFor([&] { return (map = watch.FirstOf(pid)).has_value(); }, kProgramStart);
    process.terminate();
    if (!process.waitForFinished(int(kPatience.count()))) {
        std::fprintf(stderr, "%s: still running %lld ms after SIGTERM\n", what,
                     static_cast<long long>(kPatience.count()));
        process.kill();
        process.waitForFinished();
    }
    if (!seen) {
        std::fprintf(stderr, "%s: no window was mapped\n", what);
        return std::nullopt;
    }
    if (map->cpuNs < 0) {
        std::fprintf(stderr, "%s: no processor time read\n", what);
        return std::nullopt;
    }
    return Run{std::chrono::duration<double, std::milli>(map->at - started).count(), map->cpuNs / 1e6, map->size};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!OnlyLoopback() || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "run it in a private network namespace: tests/support/run-isolated.sh --gui -- %s\n",
                     argv[0]);
        return 2;
    }
    const QString baseline = QCoreApplication::applicationDirPath() + "/bench_startup_baseline";
    SignedInPeers peers;  // the cloud only: the program stops at its login dialog
    if (!peers.Start({.exportEnvironment = false})) {
        std::fprintf(stderr, "the peers did not start: %s\n", peers.Why());
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(peers.ProgramEnvironment());
    env.remove("ORVALIS_TIME_SCALE");
    MapWatch watch;
    if (!watch.Ready()) {
        std::fprintf(stderr, "cannot watch the X display's windows\n");
        return 1;
    }
    ProgramSandbox sandbox("startup");

    int failures = 0;
    QSize size = kLoginSize;
    std::vector<double> mapped, cpu, baseMapped, baseCpu;
    std::printf("%-9s %6s %11s %9s %10s\n", "what", "run", "mapped ms", "cpu ms", "window");
    for (int run = 0; run <= kRuns; ++run) {
        const std::optional<Run> program = StartAndTime(watch, sandbox.Executable(), {}, env, "program");
        if (program && program->size.isValid())
            size = program->size;
        const std::optional<Run> base = StartAndTime(
            watch, baseline, {QString::number(size.width()), QString::number(size.height())}, env, "baseline");
        if (!program || !base) {
            ++failures;
            continue;
        }
        const QString label = run == 0 ? QString("warm-up") : QString::number(run);
        for (auto [what, r] : {std::pair{"program", *program}, std::pair{"baseline", *base}})
            std::printf("%-9s %6s %11.1f %9.1f %5dx%d\n", what, qPrintable(label), r.mappedMs, r.cpuMs, r.size.width(),
                        r.size.height());
        std::fflush(stdout);
        if (run == 0)
            continue;
        mapped.push_back(program->mappedMs);
        cpu.push_back(program->cpuMs);
        baseMapped.push_back(base->mappedMs);
        baseCpu.push_back(base->cpuMs);
    }
    const double m = Median(mapped), c = Median(cpu), bm = Median(baseMapped), bc = Median(baseCpu);
    std::printf("median of %zu: login dialog mapped %.1f ms after the start (baseline %.1f ms: %.2fx), "
                "processor time by then %.1f ms (baseline %.1f ms: %.2fx)\n",
                mapped.size(), m, bm, bm > 0 ? m / bm : 0.0, c, bc, bc > 0 ? c / bc : 0.0);
    return failures ? 1 : 0;
}
