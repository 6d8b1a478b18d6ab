// What the live grid of the main window costs per frame it shows, against
// FFmpeg decoding the same stream alone, with 16 and then 64 cameras.
//
// The grid run is the real window (Basic) under real libobs, signed in to the
// in-process simulated cloud, with N simulated cameras (own engine, 640x360,
// 15 frames a second, H.264) that the window connects to itself; the open-all
// action opens every live view on an N-cell layout. Once every tile has shown
// a picture the run settles, then measures for ORVALIS_BENCH_SECONDS (10):
//   - CPU time of the whole process (getrusage, user + system);
//   - CPU time of the simulated cameras' threads. The cameras run in this
//     process: the threads that appear while the peers start (the cloud's
//     server thread, the cameras' service thread, the device-side engine
//     thread, the video-loop thread) are theirs and nothing of the program
//     runs on them. Each is read through its own CPU clock and its time is
//     subtracted, so the printed figure is the program's own cost (the
//     kernel's loopback delivery of what the cameras send is charged to the
//     sending thread, so a little of the program's receive cost goes with it);
//   - frames the cameras sent (SimCamera::VideoFramesSent) and frames handed
//     over: decode calls into a tile's source that handed a picture to
//     libobs. The link wraps obs_source_user_func (--wrap) to count them per
//     camera;
//   - frames drawn: pictures a tile's render took and drew, as the tile
//     counts them ("get_frames_drawn"), per camera; a picture replaced by
//     the next one before a render took it is never drawn;
//   - libobs's own counts of its render loop (obs_get_total_frames,
//     obs_get_lagged_frames): frames rendered a second and the share of
//     frame periods that lagged, live and at idle (connected, no live view).
// Per frame drawn it prints the program's CPU time (process minus peers), the
// same above the program's own idle cost (connected, no live view), the same
// without Mesa's software rasterizer threads (under Xvfb they do what a GPU
// would), and the CPU time of Qt's pool threads, where the cameras' tasks
// receive, decode and hand pictures over; each against the baseline.
// The baseline is the same video loop the cameras send, decoded by FFmpeg
// alone (as the camera source's decoder is set up: low delay, two slice
// threads) in as many streams as cameras, each fed at 15 frames a second,
// with the process CPU time of that run per frame.
//
// Every grid run is a child process of its own (the window, the account and
// libobs live once per process); the parent runs the baseline and prints the
// summary. The program and the peers talk on the network: run it only in a
// private network namespace with an X display, e.g.
//   tests/support/run-isolated.sh --gui -- <tree>/bin/bench_grid [cameras...]
// (default: 16 64). --busy N: N threads of the bench's own (the parent
// process, so none of it counts as the program's) spin from the start of
// each grid run to its end, as other work on the machine would; the
// baseline runs without them. ORVALIS_TIME_SCALE is left as it is (1: the program's
// own timers at their real periods).
// ORVALIS_BENCH_OVERLAYS=1 adds, after the live measurement, the cost of
// what is drawn over the tiles: the program's CPU time per frame drawn with
// the overlays off (no names, grid lines hidden, nothing framed) against
// with them on (every camera's name, the grid lines, one camera's tiles
// framed as selected in the tree and another's as hovered), in four phases
// of ORVALIS_BENCH_SECONDS each, off-on-on-off, so that a drift of the
// machine falls on both alike.
// ORVALIS_BENCH_FAULT stresses the run from the opening of the live views on
// (the figures are then no measure of the normal cost): "drop" closes the
// sessions of a quarter of the cameras every 2 s in turn, "media" makes the
// cameras send damaged video (scrambled payloads, frames cut short, frames
// split a second apart, bad headers), "both" does both.
#include "mainwindow/Basic.h"

#include "app/CoreApp.h"
#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/wakeup/WakeupClient.h"
#include "platform/obs-additions/obs-additions.h"
#include "support/TestSupport.h"
#include "views/SourceListWidget.h"
#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/CloudPeer.h"
#include "tools/devpeers/SimCamera.h"
#include "tools/devpeers/SimMedia.h"
#include "tools/devpeers/WakeupPeer.h"
#include "device/account/CameraDirectory.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidgetItem>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 640, kHeight = 360, kFps = 15;
// Luma noise on the cameras' picture, so that frames carry bits as a real
// camera's do (a flat picture decodes almost for free).
constexpr int kTexture = 6;
constexpr auto kIdleMeasure = 5s;
constexpr auto kSettle = 2s;
constexpr auto kBaselineTime = 5s;

// ---- counting the frames handed to tiles ------------------------------------

std::atomic<long> g_shown{0};
std::mutex g_perCameraLock;
std::unordered_map<void*, long> g_perCamera;  // by the camera object passed along

std::unordered_map<void*, long> PerCamera()
{
    std::lock_guard g(g_perCameraLock);
    return g_perCamera;
}

// ---- counting the frames drawn ------------------------------------------------
// A tile's render takes the newest picture handed over, uploads it and draws
// it at once; a picture replaced before a render took it is never drawn. The
// tile counts the pictures its render took ("get_frames_drawn").

std::unordered_map<obs_source_t*, void*> g_sourceCamera;  // tile -> camera object, under g_perCameraLock

long FramesDrawn(obs_source_t* tile)
{
    calldata_t cd = {};
    long frames = 0;
    if (proc_handler_call(obs_source_get_proc_handler(tile), "get_frames_drawn", &cd))
        frames = long(calldata_int(&cd, "frames"));
    calldata_free(&cd);
    return frames;
}

// Frames drawn, per camera and in all, by the tiles that were handed a
// camera's picture.
std::unordered_map<void*, long> DrawnPerCamera(long* total)
{
    std::unordered_map<obs_source_t*, void*> tiles;
    {
        std::lock_guard g(g_perCameraLock);
        tiles = g_sourceCamera;
    }
    std::unordered_map<void*, long> drawn;
    *total = 0;
    for (const auto& [tile, camera] : tiles) {
        const long n = FramesDrawn(tile);
        drawn[camera] += n;
        *total += n;
    }
    return drawn;
}

}  // namespace

// Every call the program makes to obs_source_user_func lands here (the link
// wraps the symbol); a decode request that returned a shown picture counts.
extern "C" int __real_obs_source_user_func(obs_source_t* source, int32_t* buf, int size, PPCSourceMouseCallback cb,
                                           void* obj);
extern "C" int __wrap_obs_source_user_func(obs_source_t* source, int32_t* buf, int size, PPCSourceMouseCallback cb,
                                           void* obj)
{
    const bool decode = buf && size > 0 && (std::uint32_t(*buf) & PPCS_PACKET_DECODE) != 0;
    const int result = __real_obs_source_user_func(source, buf, size, cb, obj);
    if (decode && result >= 0) {
        g_shown.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard g(g_perCameraLock);
        ++g_perCamera[obj];
        g_sourceCamera[source] = obj;
    }
    return result;
}

namespace {

// ---- CPU clocks ------------------------------------------------------------------

double ProcessCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The CPU clock of another thread of this process, by its kernel thread ID
// (the encoding pthread_getcpuclockid uses: per-thread, scheduler clock).
bool ThreadCpuSeconds(pid_t tid, double* seconds)
{
    const clockid_t clock = clockid_t((~unsigned(tid)) << 3) | 4 | 2;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return false;
    *seconds = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    return true;
}

std::set<pid_t> Threads()
{
    std::set<pid_t> tids;
    for (const QString& name : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        tids.insert(pid_t(name.toInt()));
    return tids;
}

QString ThreadName(pid_t tid)
{
    QFile f(QString("/proc/self/task/%1/comm").arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    return QString::fromUtf8(f.readAll()).trimmed();
}

// A thread's group in the breakdown: its name without a trailing number.
QString GroupOf(const QString& name)
{
    QString g = name;
    while (!g.isEmpty() && (g.back().isDigit() || g.back() == '-' || g.back() == ':'))
        g.chop(1);
    return g.isEmpty() ? name : g;
}

struct Snapshot {
    std::chrono::steady_clock::time_point wall;
    double process = 0;
    std::map<pid_t, std::pair<double, QString>> threads;  // CPU seconds and name of every thread alive
    long shown = 0;
    long sent = 0;
    std::unordered_map<void*, long> perCamera;
    long drawn = 0;
    std::unordered_map<void*, long> drawnPerCamera;
    uint32_t canvasFrames = 0, canvasLagged = 0;  // libobs's own counts of its render loop
};

// The child's own lines start with "bench: " (the program writes to stdout too).
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::printf("bench: ");
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void RunEvents(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- the grid run (child process) ----------------------------------------------

class GridRun {
public:
    explicit GridRun(int cameras) : m_count(cameras) {}

    int Run(CoreApp& app)
    {
        const std::set<pid_t> before = Threads();
        // The peers, all in this process.
        if (!m_cloud.Start()) {
            Say("the simulated cloud did not start\n");
            return 1;
        }
        const auto env = m_cloud.Environment();
        for (auto it = env.begin(); it != env.end(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
        devpeers::CameraPeers::Options options;
        options.ownEngine = m_count;
        options.config.codecId = devpeers::kCodecH264;
        options.config.width = kWidth;
        options.config.height = kHeight;
        options.config.fps = kFps;
        options.config.texture = kTexture;
        m_peers = std::make_unique<devpeers::CameraPeers>(options);
        if (!m_peers->Listening() || !m_peers->WaitMediaReady(2min)) {
            Say("the simulated cameras did not start\n");
            return 1;
        }
        m_peers->RegisterWith(m_cloud);
        m_wakeup = std::make_unique<devpeers::WakeupPeer>();
        if (!m_wakeup->Start(QHostAddress::LocalHost, DeviceWakeUpServer::kWifiPort, DeviceWakeUpServer::kMobilePort)) {
            Say("the wake-up service did not start\n");
            return 1;
        }
        m_peers->RegisterWith(*m_wakeup);
        QStringList peerNames;
        for (pid_t tid : Threads())
            if (!before.count(tid) && ThreadName(tid) != "Thread (pooled)") {
                m_peerThreads.insert(tid);
                peerNames << QString("%1 %2").arg(tid).arg(ThreadName(tid));
            }
        Say("simulated peers' threads (their CPU time is subtracted): %s\n", qPrintable(peerNames.join(", ")));

        // Signed in first, as the program is when it makes the window.
        UserInfo* user = UserInfo::instance();
        user->Login(m_cloud.Account().name, m_cloud.Account().password);
        if (!testsupport::WaitFor([user] { return user->GetLoginState() == UserInfo::kLoggedIn; }, 30s)) {
            Say("sign-in failed\n");
            return 1;
        }
        for (int i = 0; i < m_count; ++i)
            m_peers->Camera(i).SetAuthentication(QString::number(user->GetUserAccount().userid),
                                                 user->GetUserAccount().token);

        const auto start = std::chrono::steady_clock::now();
        auto since = [&start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        m_window = new Basic();
        if (!m_window->obsReady()) {
            Say("libobs did not start in the window\n");
            return 1;
        }
        m_window->resize(1600, 1000);
        m_window->show();
        const grid::LayoutType layout = m_count <= 16 ? 8 : 12;  // 16 or 64 cells
        m_window->setLayout(layout);
        m_window->jumpToPage(0);

        // The window lists the account's cameras and connects to each.
        auto connected = [&] {
            int n = 0;
            for (int i = 0; i < m_count; ++i)
                if (PPCSDeviceObj* c = Camera(i); c && c->IsConnected())
                    ++n;
            return n;
        };
        if (!testsupport::WaitFor([&] { return connected() == m_count; }, 60s)) {
            Say("only %d of %d cameras connected\n", connected(), m_count);
            UserInfo::instance()->ForEachPPCSDeviceObj(
                [](PPCSDeviceObj* c, void*) {
                    Say("  %s (%s): %s, init string \"%s\"\n", qPrintable(c->Key()), qPrintable(c->Did()),
                        c->IsConnected() ? "connected" : "not connected",
                        qPrintable(c->GetCGICmdParams()[CGICmdParams::kAddress].left(24)));
                    return true;
                },
                nullptr);
            return 1;
        }
        Say("%d cameras listed and connected %.1f s after the window was made (layout of %d cells)\n", m_count, since(),
            grid::CellCount(layout));

        // Idle: connected, no live view.
        RunEvents(kSettle);
        const Snapshot idle0 = Take();
        RunEvents(kIdleMeasure);
        const Snapshot idle1 = Take();
        const double idleWall = Seconds(idle0, idle1);
        const double idlePeers = PeerCpu(idle0, idle1);
        const double idleProgram = idle1.process - idle0.process - idlePeers;
        const double idleRaster = RasterCpu(idle0, idle1);
        const Canvas idleCanvas = CanvasOver(idle0, idle1);

        // Open every live view and wait until every tile showed a picture.
        const Snapshot open = Take();
        const auto openAt = open.wall;
        if (!Basic::allVideoOpen())
            m_window->toggleAllVideo();
        StartFaults();
        const bool allShown = testsupport::WaitFor([&] { return int(PerCamera().size()) >= m_count; }, 90s);
        const double firstAll = std::chrono::duration<double>(std::chrono::steady_clock::now() - openAt).count();
        if (allShown)
            Say("all %d tiles showed frames %.1f s after the open-all action\n", m_count, firstAll);
        else
            Say("only %d of %d tiles showed frames after %.0f s; measuring anyway\n", int(PerCamera().size()), m_count,
                firstAll);

        auto runTime = std::chrono::seconds(10);
        if (const char* s = std::getenv("ORVALIS_BENCH_SECONDS"); s && std::atoi(s) > 0)
            runTime = std::chrono::seconds(std::atoi(s));
        RunEvents(kSettle);
        const Snapshot live0 = Take();
        RunEvents(runTime);
        const Snapshot live1 = Take();

        const double wall = Seconds(live0, live1);
        const double process = live1.process - live0.process;
        const double peers = PeerCpu(live0, live1);
        const double program = process - peers;
        const double raster = RasterCpu(live0, live1);
        const double pool = PoolCpu(live0, live1);
        const long shown = live1.shown - live0.shown;
        const long sent = live1.sent - live0.sent;
        const double due = double(m_count) * kFps * wall;
        const long drawn = live1.drawn - live0.drawn;
        const Canvas canvas = CanvasOver(live0, live1);
        auto count = [](const std::unordered_map<void*, long>& m, void* c) {
            const auto it = m.find(c);
            return it == m.end() ? 0L : it->second;
        };
        double minFps = 1e9, maxFps = 0, minDrawnFps = 1e9, minDrawnShare = 1e9;
        for (int i = 0; i < m_count; ++i) {
            PPCSDeviceObj* c = Camera(i);
            const long n = count(live1.perCamera, c) - count(live0.perCamera, c);
            const long d = count(live1.drawnPerCamera, c) - count(live0.drawnPerCamera, c);
            minFps = std::min(minFps, double(n) / wall);
            maxFps = std::max(maxFps, double(n) / wall);
            minDrawnFps = std::min(minDrawnFps, double(d) / wall);
            minDrawnShare = std::min(minDrawnShare, n ? double(d) / double(n) : 0.0);
        }
        const double overIdle = program - idleProgram / idleWall * wall;
        auto perFrame = [drawn](double seconds) { return drawn ? 1e3 * seconds / double(drawn) : 0.0; };

        Say("idle (connected, no live view), %.1f s: program %.1f %% of a core (software rasterizer %.1f %%), "
            "simulated peers %.1f %%\n",
            idleWall, 100 * idleProgram / idleWall, 100 * idleRaster / idleWall, 100 * idlePeers / idleWall);
        Say("live, %.1f s: process %.1f %% of a core = program %.1f %% + simulated peers %.1f %%\n", wall,
            100 * process / wall, 100 * program / wall, 100 * peers / wall);
        Say("frames: due %.0f, sent %ld (%.1f %% of due), shown %ld (%.1f %% of sent); "
            "per camera %.1f..%.1f frames/s shown\n",
            due, sent, 100 * double(sent) / due, shown, sent ? 100.0 * double(shown) / double(sent) : 0.0, minFps,
            maxFps);
        Say("canvas: %.1f frames/s rendered, %.2f %% lagged (idle: %.1f frames/s, %.2f %% lagged; ratio live/idle "
            "%.2f)\n",
            canvas.fps, 100 * canvas.lagged, idleCanvas.fps, 100 * idleCanvas.lagged,
            idleCanvas.fps > 0 ? canvas.fps / idleCanvas.fps : 0.0);
        Say("frames drawn: %ld of %ld handed to tiles (%.1f %%; the least drawn camera %.1f %%, %.1f frames/s)\n",
            drawn, shown, shown ? 100.0 * double(drawn) / double(shown) : 0.0, 100 * minDrawnShare, minDrawnFps);
        Say("program CPU per frame drawn: %.3f ms; above its idle cost %.3f ms; without the software rasterizer "
            "%.3f ms; the cameras' pool tasks (receive, decode, hand-over) %.3f ms\n",
            perFrame(program), perFrame(overIdle), perFrame(program - raster), perFrame(pool));
        // The interval's counts differ by the frames in flight at either end
        // (up to one a camera each way); counted from the opening of the views
        // there is no frame before, and the end can only count a frame as
        // sent and not yet shown.
        const long shownAll = live1.shown - open.shown, sentAll = live1.sent - open.sent;
        Say("since the views opened (%.1f s): shown %ld of %ld frames sent (%.2f %%)\n", Seconds(open, live1), shownAll,
            sentAll, sentAll ? 100.0 * double(shownAll) / double(sentAll) : 0.0);
        PrintBreakdown(live0, live1, wall);
        const Overlays overlays = qEnvironmentVariableIntValue("ORVALIS_BENCH_OVERLAYS") ? MeasureOverlays(runTime)
                                                                                         : Overlays{};
        std::printf("RESULT overlays_off=%.5f overlays_on=%.5f overlays_off_no_raster=%.5f "
                    "overlays_on_no_raster=%.5f\n",
                    overlays.off, overlays.on, overlays.offNoRaster, overlays.onNoRaster);
        std::printf("RESULT cameras=%d seconds=%.3f process=%.4f peers=%.4f program=%.4f raster=%.4f pool=%.4f "
                    "idle_program_rate=%.5f shown=%ld sent=%ld due=%.0f shown_all=%ld sent_all=%ld all_tiles=%d "
                    "drawn=%ld min_drawn_share=%.4f canvas_fps=%.2f canvas_lagged=%.5f idle_canvas_fps=%.2f "
                    "idle_canvas_lagged=%.5f\n",
                    m_count, wall, process, peers, program, raster, pool, idleProgram / idleWall, shown, sent, due,
                    shownAll, sentAll, allShown ? 1 : 0, drawn, minDrawnShare, canvas.fps, canvas.lagged,
                    idleCanvas.fps, idleCanvas.lagged);
        std::fflush(stdout);
        (void)app;
        return 0;
    }

private:
    // Program CPU milliseconds per frame drawn, with and without Mesa's
    // software rasterizer.
    struct Overlays {
        double off = 0, on = 0, offNoRaster = 0, onNoRaster = 0;
    };

    QTreeWidgetItem* Row(int camera) const
    {
        const QString id = QString::fromStdString(m_peers->Cameras()[size_t(camera)].vuid);
        QTreeWidgetItem* root = m_window->deviceRootItem();
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->data(0, Basic::DeviceIdRole).toString() == id)
                return root->child(i);
        return nullptr;
    }

    void ShowOverlays(bool on)
    {
        if (auto* names = m_window->findChild<QPushButton*>("pushButton_showTitle"))
            names->setChecked(on);
        obs_scene_enum_items(
            m_window->currentScene(),
            [](obs_scene_t*, obs_sceneitem_t* item, void* param) {
                if (std::strcmp(obs_source_get_id(obs_sceneitem_get_source(item)), "color_source") == 0)
                    obs_sceneitem_set_visible(item, *static_cast<bool*>(param));
                return true;
            },
            &on);
        SourceListWidget* tree = m_window->deviceTree();
        if (on && Row(0))
            tree->setCurrentItem(Row(0));
        else
            tree->clearSelection();
        m_window->SlotUpdateHoverItemsGridLines(on && m_count > 1 ? Row(1) : nullptr);
    }

    Overlays MeasureOverlays(std::chrono::seconds phase)
    {
        double cpu[2] = {}, noRaster[2] = {};
        long drawn[2] = {};
        for (bool on : {false, true, true, false}) {
            ShowOverlays(on);
            RunEvents(kSettle);
            const Snapshot a = Take();
            RunEvents(phase);
            const Snapshot b = Take();
            const double program = b.process - a.process - PeerCpu(a, b);
            cpu[on] += program;
            noRaster[on] += program - RasterCpu(a, b);
            drawn[on] += b.drawn - a.drawn;
            Say("overlays %s, %.1f s: program %.1f %% of a core, %ld frames drawn\n", on ? "on" : "off", Seconds(a, b),
                100 * program / Seconds(a, b), b.drawn - a.drawn);
        }
        ShowOverlays(false);
        auto ms = [](double seconds, long frames) { return frames ? 1e3 * seconds / double(frames) : 0.0; };
        Overlays o{ms(cpu[0], drawn[0]), ms(cpu[1], drawn[1]), ms(noRaster[0], drawn[0]), ms(noRaster[1], drawn[1])};
        Say("overlays: program CPU per frame drawn %.3f ms off, %.3f ms on (x%.3f); without the software "
            "rasterizer %.3f ms off, %.3f ms on (x%.3f)\n",
            o.off, o.on, o.off > 0 ? o.on / o.off : 0.0, o.offNoRaster, o.onNoRaster,
            o.offNoRaster > 0 ? o.onNoRaster / o.offNoRaster : 0.0);
        return o;
    }

    PPCSDeviceObj* Camera(int i) const
    {
        return UserInfo::instance()->GetPPCSDeviceObj(QString::fromStdString(m_peers->Cameras()[size_t(i)].vuid));
    }

    Snapshot Take() const
    {
        Snapshot s;
        s.wall = std::chrono::steady_clock::now();
        s.process = ProcessCpuSeconds();
        for (pid_t tid : Threads()) {
            double cpu = 0;
            if (ThreadCpuSeconds(tid, &cpu))
                s.threads[tid] = {cpu, ThreadName(tid)};
        }
        s.shown = g_shown.load();
        for (int i = 0; i < m_count; ++i)
            s.sent += m_peers->Camera(i).VideoFramesSent();
        s.perCamera = PerCamera();
        s.drawnPerCamera = DrawnPerCamera(&s.drawn);
        s.canvasFrames = obs_get_total_frames();
        s.canvasLagged = obs_get_lagged_frames();
        return s;
    }

    static double Seconds(const Snapshot& a, const Snapshot& b)
    {
        return std::chrono::duration<double>(b.wall - a.wall).count();
    }

    // libobs's render loop over the interval: frames rendered a second and
    // the share of them that came late (a frame lagged is one not rendered
    // in its period).
    struct Canvas {
        double fps = 0, lagged = 0;
    };
    static Canvas CanvasOver(const Snapshot& a, const Snapshot& b)
    {
        const double frames = double(b.canvasFrames - a.canvasFrames);
        const double lagged = double(b.canvasLagged - a.canvasLagged);
        Canvas c;
        c.fps = (frames - lagged) / Seconds(a, b);
        c.lagged = frames > 0 ? lagged / frames : 0;
        return c;
    }

    // CPU time over the interval of the threads alive at both ends that match.
    static double ThreadCpu(const Snapshot& a, const Snapshot& b,
                            const std::function<bool(pid_t, const QString&)>& match)
    {
        double sum = 0;
        for (const auto& [tid, end] : b.threads) {
            const auto x = a.threads.find(tid);
            if (x != a.threads.end() && match(tid, end.second))
                sum += end.first - x->second.first;
        }
        return sum;
    }
    double PeerCpu(const Snapshot& a, const Snapshot& b) const
    {
        return ThreadCpu(a, b, [this](pid_t tid, const QString&) { return m_peerThreads.count(tid) > 0; });
    }
    // Mesa's software rasterizer: under Xvfb the drawing a GPU would do runs
    // on these threads.
    static double RasterCpu(const Snapshot& a, const Snapshot& b)
    {
        return ThreadCpu(a, b, [](pid_t, const QString& name) { return name.startsWith("llvmpipe"); });
    }
    // Qt's global pool: the cameras' tasks (receive, decode, hand-over to the
    // tile, commands) run there.
    double PoolCpu(const Snapshot& a, const Snapshot& b) const
    {
        return ThreadCpu(a, b, [this](pid_t tid, const QString& name) {
            return !m_peerThreads.count(tid) && name == "Thread (pooled)";
        });
    }

    // Where the process's time went, by thread name (threads that came and
    // went within the interval are left out).
    void PrintBreakdown(const Snapshot& a, const Snapshot& b, double wall) const
    {
        std::map<QString, std::pair<double, int>> groups;
        for (const auto& [tid, end] : b.threads) {
            const auto x = a.threads.find(tid);
            if (x == a.threads.end())
                continue;
            const QString group = (m_peerThreads.count(tid) ? "[peers] " : "") + GroupOf(end.second);
            groups[group].first += end.first - x->second.first;
            groups[group].second += 1;
        }
        std::vector<std::pair<double, QString>> order;
        for (const auto& [name, v] : groups)
            order.emplace_back(v.first, QString("%1 x%2").arg(name).arg(v.second));
        std::sort(order.rbegin(), order.rend());
        QString text;
        for (size_t i = 0; i < order.size() && i < 10; ++i)
            text += QString("%1%2 %3").arg(i ? ", " : "", order[i].second).arg(100 * order[i].first / wall, 0, 'f', 1);
        Say("threads, %% of a core: %s\n", qPrintable(text));
    }

    void StartFaults()
    {
        const QByteArray fault = qgetenv("ORVALIS_BENCH_FAULT");
        if (fault.isEmpty())
            return;
        Say("fault: %s\n", fault.constData());
        if (fault == "media" || fault == "both") {
            static constexpr devpeers::Hostile kModes[] = {
                devpeers::Hostile::MediaCorruptPayload, devpeers::Hostile::MediaTruncatedFrame,
                devpeers::Hostile::MediaSlowFrame,      devpeers::Hostile::MediaBadStartCode,
                devpeers::Hostile::MediaUnknownType,    devpeers::Hostile::MediaBadSensor};
            for (int i = 0; i < m_count; ++i)
                m_peers->Camera(i).SetHostile(kModes[size_t(i) % std::size(kModes)]);
        }
        if (fault == "drop" || fault == "both") {
            auto* timer = new QTimer(m_window);
            QObject::connect(timer, &QTimer::timeout, [this, round = 0]() mutable {
                for (int i = round % 4; i < m_count; i += 4)
                    m_peers->Camera(i).DropSessions();
                ++round;
            });
            timer->start(2000);
        }
    }

    const int m_count;
    devpeers::CloudPeer m_cloud;
    std::unique_ptr<devpeers::CameraPeers> m_peers;
    std::unique_ptr<devpeers::WakeupPeer> m_wakeup;
    std::set<pid_t> m_peerThreads;
    Basic* m_window = nullptr;
};

int GridChild(int argc, char** argv, int cameras)
{
    qputenv("ORVALIS_HL_NO_SETTLE", "1");
    qputenv("ORVALIS_WAKEUP_HOST", "127.0.0.1");
    // The engine finds cameras by broadcast: on loopback it needs a route.
    if (std::system("ip route replace 255.255.255.255/32 dev lo src 127.0.0.1") != 0) {
        Say("the broadcast route could not be set\n");
        return 1;
    }
    CoreApp app(argc, argv);
    InstallCameraDirectory();
    // The program's texts and libobs data, as next to the program.
    testsupport::CopyProgramData(QCoreApplication::applicationDirPath());
    cfg::SetAutomaticReconnectionNum(10, app.GlobalConfig());
    QDir().mkpath("./config/userCache");
    if (!InitLocale(app.GlobalConfig(), {}))
        return 1;
    OBSTranslator translator;
    QCoreApplication::installTranslator(&translator);
    GridRun run(cameras);
    const int rc = run.Run(app);
    std::fflush(stdout);
    std::fflush(stderr);
    // Tearing 64 live cameras down costs time and measures nothing.
    std::_Exit(rc);
}

// ---- the baseline: FFmpeg alone ---------------------------------------------------

struct Baseline {
    double msPerFrame = 0;
    long frames = 0;
};

// The loop the cameras send, decoded in `streams` decoders round-robin, each
// fed at the cameras' frame rate; process CPU time per decoded picture.
Baseline FfmpegAlone(const devpeers::VideoLoop& loop, int streams)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    std::vector<AVCodecContext*> decoders;
    for (int i = 0; i < streams; ++i) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ctx->thread_type = FF_THREAD_SLICE;
        ctx->thread_count = 2;
        if (avcodec_open2(ctx, codec, nullptr) < 0)
            return {};
        decoders.push_back(ctx);
    }
    // In padded packets, as a demuxer hands them over.
    std::vector<AVPacket*> packets;
    for (const devpeers::VideoFrame& f : loop.frames) {
        AVPacket* p = av_packet_alloc();
        av_new_packet(p, int(f.data.size()));
        std::memcpy(p->data, f.data.constData(), size_t(f.data.size()));
        packets.push_back(p);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(1s) / (kFps * streams);
    const long rounds = long(std::chrono::duration_cast<std::chrono::seconds>(kBaselineTime).count()) * kFps;
    long frames = 0;
    auto next = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpuSeconds();
    for (long n = 0; n < rounds; ++n) {
        AVPacket* source = packets[size_t(n) % packets.size()];
        for (AVCodecContext* ctx : decoders) {
            next += step;
            std::this_thread::sleep_until(next);
            av_packet_ref(pkt, source);
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, picture) == 0) {
                ++frames;
                av_frame_unref(picture);
            }
        }
    }
    const double cpu = ProcessCpuSeconds() - cpu0;
    for (AVPacket* p : packets)
        av_packet_free(&p);
    av_packet_free(&pkt);
    av_frame_free(&picture);
    for (AVCodecContext* ctx : decoders)
        avcodec_free_context(&ctx);
    return {frames ? 1e3 * cpu / double(frames) : 0, frames};
}

// ---- the parent ------------------------------------------------------------------

struct GridResult {
    bool ok = false;
    int cameras = 0;
    double seconds = 0, process = 0, peers = 0, program = 0, raster = 0, pool = 0, idleRate = 0, due = 0;
    long shown = 0, sent = 0, shownAll = 0, sentAll = 0, drawn = 0;
    double minDrawnShare = 0, canvasFps = 0, canvasLagged = 0, idleCanvasFps = 0, idleCanvasLagged = 0;
    bool allTiles = false;
    double overlaysOff = 0, overlaysOn = 0, overlaysOffNoRaster = 0, overlaysOnNoRaster = 0;
};

GridResult RunGridChild(const QString& self, int cameras)
{
    GridResult r;
    r.cameras = cameras;
    const QString folder = QDir::current().absoluteFilePath(QString("grid-%1").arg(cameras));
    QDir().mkpath(folder);
    QProcess child;
    child.setWorkingDirectory(folder);
    child.setStandardErrorFile(folder + "/stderr.log");
    QFile log(folder + "/stdout.log");  // everything the child wrote; its own lines are shown
    log.open(QIODevice::WriteOnly);
    child.start(self, {"--grid", QString::number(cameras)});
    if (!child.waitForStarted())
        return r;
    QByteArray out;
    while (child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(1000);
        while (child.canReadLine()) {
            const QByteArray line = child.readLine();
            out += line;
            log.write(line);
            if (line.startsWith("bench: "))
                std::printf("  [%d] %s", cameras, line.constData() + 7);
            std::fflush(stdout);
        }
    }
    out += child.readAll();
    for (const QByteArray& line : out.split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        QMap<QString, QString> v;
        for (const QByteArray& field : line.mid(7).split(' ')) {
            const int eq = field.indexOf('=');
            if (eq > 0)
                v.insert(QString::fromUtf8(field.left(eq)), QString::fromUtf8(field.mid(eq + 1)));
        }
        if (v.contains("overlays_off")) {
            r.overlaysOff = v["overlays_off"].toDouble();
            r.overlaysOn = v["overlays_on"].toDouble();
            r.overlaysOffNoRaster = v["overlays_off_no_raster"].toDouble();
            r.overlaysOnNoRaster = v["overlays_on_no_raster"].toDouble();
            continue;
        }
        r.seconds = v["seconds"].toDouble();
        r.process = v["process"].toDouble();
        r.peers = v["peers"].toDouble();
        r.program = v["program"].toDouble();
        r.raster = v["raster"].toDouble();
        r.pool = v["pool"].toDouble();
        r.idleRate = v["idle_program_rate"].toDouble();
        r.shown = v["shown"].toLong();
        r.sent = v["sent"].toLong();
        r.shownAll = v["shown_all"].toLong();
        r.sentAll = v["sent_all"].toLong();
        r.due = v["due"].toDouble();
        r.allTiles = v["all_tiles"] == "1";
        r.drawn = v["drawn"].toLong();
        r.minDrawnShare = v["min_drawn_share"].toDouble();
        r.canvasFps = v["canvas_fps"].toDouble();
        r.canvasLagged = v["canvas_lagged"].toDouble();
        r.idleCanvasFps = v["idle_canvas_fps"].toDouble();
        r.idleCanvasLagged = v["idle_canvas_lagged"].toDouble();
        r.ok = r.shown > 0 && r.drawn > 0;
    }
    if (!r.ok)
        std::printf("  [%d] no result (exit code %d); the child's output: %s/stdout.log, stderr.log\n", cameras,
                    child.exitCode(), qPrintable(folder));
    return r;
}

// Threads that spin until the object goes: other work on the machine.
class BusyThreads {
public:
    explicit BusyThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyThreads()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

int Parent(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    int busy = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--busy" && i + 1 < argc)
            busy = std::clamp(std::atoi(argv[++i]), 0, 256);
        else if (std::atoi(argv[i]) > 0)
            counts.push_back(std::clamp(std::atoi(argv[i]), 1, grid::kSlotCount));
    }
    if (counts.empty())
        counts = {16, 64};

    // Baseline: the very loop the simulated cameras send.
    devpeers::MediaLibrary media;
    devpeers::VideoLoopKey key;
    key.codecId = devpeers::kCodecH264;
    key.width = kWidth;
    key.height = kHeight;
    key.fps = kFps;
    key.keyInterval = kFps;
    key.texture = kTexture;
    if (!media.WaitReady({key}, 2min) || !media.Video(key) || media.Video(key)->frames.empty()) {
        std::fprintf(stderr, "the cameras' video loop could not be made\n");
        return 1;
    }
    const auto loop = media.Video(key);
    size_t bytes = 0;
    for (const auto& f : loop->frames)
        bytes += size_t(f.data.size());
    std::printf("stream: %dx%d H.264 at %d frames/s, %zu-frame loop, key frame every %d, %.0f kbit/s\n", kWidth,
                kHeight, kFps, loop->frames.size(), kFps, double(bytes) * 8 * kFps / double(loop->frames.size()) / 1e3);

    std::map<int, Baseline> baselines;
    for (int n : counts) {
        baselines[n] = FfmpegAlone(*loop, n);
        std::printf("FFmpeg alone, %d streams at %d frames/s each: %.3f ms CPU per frame (%ld frames)\n", n, kFps,
                    baselines[n].msPerFrame, baselines[n].frames);
        std::fflush(stdout);
    }

    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    std::vector<GridResult> results;
    for (int n : counts) {
        std::printf("grid with %d cameras%s:\n", n,
                    busy ? qPrintable(QString(", %1 busy threads beside it").arg(busy)) : "");
        std::fflush(stdout);
        BusyThreads others(busy);
        results.push_back(RunGridChild(self, n));
    }

    std::printf(
        "\nsummary, CPU time per frame drawn (ms), each against FFmpeg alone on as many streams:\n"
        "  program      whole process minus the simulated peers' threads (their CPU is measured per thread)\n"
        "  above idle   program minus its own cost while connected without live view, same length\n"
        "  no raster    program minus Mesa's software rasterizer threads (llvmpipe: the GPU's work under Xvfb)\n"
        "  pool tasks   the cameras' tasks on Qt's pool threads: receive, decode, hand-over to the tile\n"
        "  shown/sent   frames handed to tiles / frames the cameras sent, from the opening of the views\n"
        "  sent/due     frames the cameras sent / frames due at 15 a second, over the measured interval\n"
        "  drawn        frames libobs drew / frames handed to tiles, over the measured interval (least drawn camera)\n"
        "  canvas fps   frames libobs rendered a second, live (against idle: connected, no live view, same run)\n"
        "  lagged       share of libobs's frame periods that were not rendered in time, live (idle)\n");
    std::printf("%7s %8s %15s %16s %16s %16s %11s %9s %17s %19s %17s\n", "cameras", "FFmpeg", "program", "above idle",
                "no raster", "pool tasks", "shown/sent", "sent/due", "drawn", "canvas fps", "lagged");
    int failed = 0;
    for (const GridResult& r : results) {
        if (!r.ok) {
            std::printf("%7d  no result\n", r.cameras);
            ++failed;
            continue;
        }
        const double base = baselines[r.cameras].msPerFrame;
        auto cell = [&](double seconds) {
            const double ms = 1e3 * seconds / double(r.drawn);
            return QString("%1 (x%2)").arg(ms, 0, 'f', 3).arg(base > 0 ? ms / base : 0.0, 0, 'f', 1);
        };
        const QString drawn = QString("%1% (%2%)")
                                  .arg(100.0 * double(r.drawn) / double(r.shown), 0, 'f', 1)
                                  .arg(100.0 * r.minDrawnShare, 0, 'f', 1);
        const QString fps = QString("%1/%2 (x%3)")
                                .arg(r.canvasFps, 0, 'f', 1)
                                .arg(r.idleCanvasFps, 0, 'f', 1)
                                .arg(r.idleCanvasFps > 0 ? r.canvasFps / r.idleCanvasFps : 0.0, 0, 'f', 2);
        const QString lagged =
            QString("%1% (%2%)").arg(100 * r.canvasLagged, 0, 'f', 2).arg(100 * r.idleCanvasLagged, 0, 'f', 2);
        std::printf("%7d %8.3f %15s %16s %16s %16s %10.2f%% %8.1f%% %17s %19s %17s%s\n", r.cameras, base,
                    qPrintable(cell(r.program)), qPrintable(cell(r.program - r.idleRate * r.seconds)),
                    qPrintable(cell(r.program - r.raster)), qPrintable(cell(r.pool)),
                    r.sentAll ? 100.0 * double(r.shownAll) / double(r.sentAll) : 0.0, 100.0 * double(r.sent) / r.due,
                    qPrintable(drawn), qPrintable(fps), qPrintable(lagged),
                    r.allTiles ? "" : "  (not every tile showed frames)");
    }
    for (const GridResult& r : results)
        if (r.ok && r.overlaysOff > 0)
            std::printf("overlays, %d cameras: program CPU per frame drawn %.3f ms with them against %.3f ms "
                        "without (x%.3f; target at most x1.15); without the software rasterizer %.3f against "
                        "%.3f ms (x%.3f)\n",
                        r.cameras, r.overlaysOn, r.overlaysOff, r.overlaysOn / r.overlaysOff, r.overlaysOnNoRaster,
                        r.overlaysOffNoRaster,
                        r.overlaysOffNoRaster > 0 ? r.overlaysOnNoRaster / r.overlaysOffNoRaster : 0.0);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Nothing here may reach another machine: only in a namespace with loopback alone.
    if (!testsupport::OnlyLoopback()) {
        std::fprintf(stderr, "run it in a private network namespace, e.g.\n"
                             "  tests/support/run-isolated.sh --gui -- <absolute path of bench_grid>\n");
        return 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--grid")
        return GridChild(argc, argv, std::clamp(std::atoi(argv[2]), 1, grid::kSlotCount));
    return Parent(argc, argv);
}
