/*
 * Brings libobs up in three steps, core, canvas video, plug-ins, and gives up when the core or the
 * video fails. Read collects what Run needs on the caller's thread; BeginEarly hands that copy to
 * a worker thread, whose findings wait in the globals below. Those have no lock: the join in
 * TakeEarly or AwaitEarly is what makes them readable, so TakeEarlyGrid comes after TakeEarly.
 */
#include "mainwindow/LibobsBoot.h"

#include "app/GlobalConfig.h"
#include "mainwindow/grid/GridLayouts.h"
#include "views/obs/ObsBootstrap.h"

#include <util/base.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <thread>
#include <utility>

namespace {

// The early start: its thread and what it found (read once the thread is joined).
std::thread g_early;
LibobsBootResult g_earlyResult;
grid::PreparedGrid g_earlyGrid;
// A joined thread is no longer joinable, and after a failed core start obs_initialized() is false
// too; this flag is then what keeps BeginEarly from running a second time.
bool g_earlyTaken = false;

}  // namespace

LibobsBoot::Settings LibobsBoot::Read(config_t* config)
{
    Settings s;
    if (config) {
        s.language = cfg::Language(config);
        s.graphics = cfg::GraphicsAPI(config);
    }
    s.programFolder = QCoreApplication::applicationDirPath();
    s.display = obsboot::QtDisplay();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        s.pixelRatio = float(screen->devicePixelRatio());
    return s;
}

LibobsBootResult LibobsBoot::Run(const Settings& settings)
{
    LibobsBootResult result;
    if (!obsboot::Startup(settings.display, settings.language.empty() ? nullptr : settings.language.c_str())) {
        result.failure = LibobsBootResult::Failure::Core;
        return result;
    }
    obs_video_info video = obsboot::CanvasVideoInfo(
        obsboot::GraphicsModuleFor(settings.graphics.empty() ? nullptr : settings.graphics.c_str()), grid::kCanvasWidth,
        grid::kCanvasHeight);
    result.videoResult = obs_reset_video(&video);
    // Not a failure: the plug-ins still load, and videoResult keeps the code for the caller.
    if (result.videoResult == OBS_VIDEO_CURRENTLY_ACTIVE) {
        blog(LOG_WARNING, "Tried to reset when already active");
    } else if (result.videoResult != OBS_VIDEO_SUCCESS) {
        result.failure = LibobsBootResult::Failure::Video;
        return result;
    }
    blog(LOG_INFO, "--------------load-modules--------------");
    const QList<obsboot::ModuleFile> modules = obsboot::ProgramModules(settings.programFolder);
    result.failedModules = obsboot::LoadModules(modules);
    blog(LOG_INFO, "libobs is up: %lld of %lld plug-ins loaded",
         static_cast<long long>(modules.size() - result.failedModules.size()), static_cast<long long>(modules.size()));
    return result;
}

void LibobsBoot::BeginEarly(config_t* config)
{
    // Once, and never beside a start the window made itself.
    if (g_early.joinable() || g_earlyTaken || obs_initialized())
        return;
    // The init-capture calls Read here, before the thread starts, so the thread works on its own
    // copy and never touches config.
    g_early = std::thread([settings = Read(config)] {
        g_earlyResult = Run(settings);
        if (g_earlyResult.failure == LibobsBootResult::Failure::None)
            g_earlyGrid = grid::PreparedGrid::Prepare(settings.pixelRatio);
    });
}

bool LibobsBoot::TakeEarly(LibobsBootResult* result)
{
    if (!g_early.joinable())
        return false;
    g_early.join();
    g_earlyTaken = true;
    *result = g_earlyResult;
    return true;
}

grid::PreparedGrid LibobsBoot::TakeEarlyGrid()
{
    // While the thread is joinable it may still be writing the grid, so the caller gets an empty
    // one. The exchange leaves an empty grid behind, which a second call then returns.
    return g_early.joinable() ? grid::PreparedGrid{} : std::exchange(g_earlyGrid, {});
}

void LibobsBoot::AwaitEarly()
{
    if (g_early.joinable())
        g_early.join();
    g_earlyGrid.Release();
}
