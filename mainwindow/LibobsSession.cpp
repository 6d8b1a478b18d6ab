#include "mainwindow/LibobsSession.h"

#include "mainwindow/LibobsBoot.h"
#include "platform/Libraries.h"

#include "app/CoreApp.h"

#include <util/base.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <chrono>

bool LibobsSession::Start(config_t* config)
{
    LibobsBootResult boot;
    if (!LibobsBoot::TakeEarly(&boot))
        boot = LibobsBoot::Run(LibobsBoot::Read(config));
    // Nothing of the grid works without libobs: a failure ends the program
    // once the event loop runs.
    auto endProgram = [] {
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    };
    if (boot.failure == LibobsBootResult::Failure::Core) {
        blog(LOG_ERROR, "obs core inite failed.");
        ShowErrorBox(nullptr, "%s", "obs core inite failed.");
        endProgram();
        return false;
    }
    if (boot.failure == LibobsBootResult::Failure::Video) {
        blog(LOG_ERROR, "obs_reset_video failed: %d", boot.videoResult);
        ShowErrorBox(nullptr, "Failed to initialize video: %d", boot.videoResult);
        endProgram();
        return false;
    }
    if (!boot.failedModules.isEmpty()) {
        QString joined;
        for (const QString& name : boot.failedModules)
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
        obs_wait_for_destroy_queue();
        const bool gone = std::all_of(tiles.begin(), tiles.end(), [](const OBSWeakSourceAutoRelease& weak) {
            return obs_weak_source_expired(weak);
        });
        if (gone)
            break;
        if (waited.elapsed() > kTeardownWait.count()) {
            blog(LOG_WARNING, "Camera tiles still referenced at exit");
            break;
        }
        QThread::msleep(2);
    }
    obs_wait_for_destroy_queue();  // the last destructions queued by the expiries
    platform::PinGraphicsLibraries();
}
