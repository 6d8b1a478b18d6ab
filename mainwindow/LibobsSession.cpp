/*
 * Starts libobs on the calling thread, core, video, then plug-ins, and later holds its shutdown
 * back until the camera tiles are gone. A core or video failure is logged, shown and followed by a
 * queued exit; m_ready turns true once both are up, whatever plug-ins failed. AwaitDestroyed looks
 * at weak references, so the waiting itself keeps no tile alive.
 */
#include "mainwindow/LibobsSession.h"

#include "app/GlobalConfig.h"
#include "mainwindow/grid/GridLayouts.h"
#include "platform/Libraries.h"
#include "views/obs/ObsBootstrap.h"

#include "app/CoreApp.h"

#include <util/base.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <chrono>

bool LibobsSession::Start(config_t* config)
{
    const std::string language = config ? cfg::Language(config) : std::string();
    if (!obsboot::Startup(language.empty() ? nullptr : language.c_str())) {
        blog(LOG_ERROR, "obs core inite failed.");
        ShowErrorBox(nullptr, "%s", "obs core inite failed.");
        // Nothing of the grid works without libobs: end the program once the
        // event loop runs.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        return false;
    }
    const std::string configured = config ? cfg::GraphicsAPI(config) : std::string();
    m_videoInfo = obsboot::CanvasVideoInfo(
        obsboot::GraphicsModuleFor(configured.empty() ? nullptr : configured.c_str()), grid::kCanvasWidth,
        grid::kCanvasHeight);
    const int rc = obs_reset_video(&m_videoInfo);
    if (rc == OBS_VIDEO_CURRENTLY_ACTIVE) {
        blog(LOG_WARNING, "Tried to reset when already active");
    } else if (rc != OBS_VIDEO_SUCCESS) {
        blog(LOG_ERROR, "obs_reset_video failed: %d", rc);
        ShowErrorBox(nullptr, "Failed to initialize video: %d", rc);
        // Queued because QCoreApplication::exit has no effect before the event loop runs.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        return false;
    }

    blog(LOG_INFO, "--------------load-modules--------------");
    const QStringList failed = obsboot::LoadModules(obsboot::ProgramModules(QCoreApplication::applicationDirPath()));
    // A plug-in that does not load is logged by name and does not stop the start.
    if (!failed.isEmpty()) {
        QString joined;
        for (const QString& name : failed)
            joined += name + "\n";
        blog(LOG_INFO, "Load failed libs:%s", joined.toUtf8().constData());
    }
    m_ready = true;
    return true;
}

void LibobsSession::AwaitDestroyed(const std::vector<OBSWeakSourceAutoRelease>& tiles)
{
    constexpr auto kTeardownWait = std::chrono::milliseconds(5000);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Drained on every pass: destroying a queued scene drops its references to tiles, which
        // can queue those tiles in turn. An empty list ends the loop after one pass.
        obs_wait_for_destroy_queue();
        const bool gone = std::all_of(tiles.begin(), tiles.end(), [](const OBSWeakSourceAutoRelease& weak) {
            return obs_weak_source_expired(weak);
        });
        if (gone)
            break;
        // The limit is checked between drains, so a slow drain can stretch the wait beyond 5000
        // ms.
        if (waited.elapsed() > kTeardownWait.count()) {
            blog(LOG_WARNING, "Camera tiles still referenced at exit");
            break;
        }
        QThread::msleep(2);
    }
    obs_wait_for_destroy_queue();  // the last destructions queued by the expiries
    platform::PinGraphicsLibraries();
}
