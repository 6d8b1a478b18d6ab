// The program: start-up, the event loop and the ordered teardown.
#include "CoreApp.h"
#include "Locale.h"
#include "Log.h"
#include "GlobalConfig.h"
#include "PrivateFiles.h"
#include "Timing.h"

#include "UserInfo.h"
#include "account/DeviceIdLookup.h"
#include "login/DLogin.h"

#include "device/account/CameraDirectory.h"
#include "mainwindow/Basic.h"
#include "p2p/P2PIface.h"
#include "platform/Libraries.h"
#include "platform/Signals.h"

#include <obs.h>
#include <util/base.h>
#include <util/platform.h>

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QIcon>
#include <QTimer>

#include <memory>
#include <thread>

namespace {

constexpr auto kShutdownPoolWait = std::chrono::milliseconds(10000);  // outstanding pool tasks at exit
// How long a termination signal may wait for an event loop to take it up
// before the process ends without its teardown (real time, never scaled).
// Long enough that a program only slowed down (a busy machine, the main
// window still drawing its first frames) still ends through its teardown;
// only a step stuck for good ends without it.
constexpr auto kSignalGrace = std::chrono::milliseconds(15000);

void LogUnansweredSignal(int signal)
{
    blog(LOG_ERROR, "Signal %d was not taken up within %lld ms: ending at once", signal,
         static_cast<long long>(kSignalGrace.count()));
}

// The executable's folder becomes the working directory, so that ./config and
// data/ are found next to it wherever the program is started from.
void EnterProgramFolder()
{
    if (char* folder = os_get_executable_path_ptr(nullptr)) {
        QDir::setCurrent(QFileInfo(QString::fromUtf8(folder)).path());
        bfree(folder);
    }
}

void MakeFolders(config_t* config)
{
    for (const char* name : {"logs", "crashes", "userCache"}) {
        const std::string path = GetConfigPath(name);
        if (os_mkdirs(path.c_str()) == MKDIR_ERROR) {
            ShowErrorBox(nullptr, "Failed to create directory %s", path.c_str());
            return;
        }
    }
    // The configuration folder holds the user's data (remembered passwords,
    // logs, cached pictures and recordings): the user's alone, also what an
    // older start left readable to others. The folder itself at once (then
    // nothing in it is reachable by others); what is inside in the
    // background, as a large record cache takes a while to walk. The pool is
    // waited for at the teardown.
    const std::string folder = GetConfigPath("");
    privatefiles::MakePrivateFolder(folder);
    QThreadPool::globalInstance()->start([folder] { privatefiles::RepairPrivateTree(folder); });
    const std::string snapshot = cfg::Snapshot(config);
    if (!snapshot.empty() && os_mkdirs(snapshot.c_str()) == MKDIR_ERROR)
        ShowErrorBox(nullptr, "Failed to create directory %s", snapshot.c_str());
}

// Test hook: switch the user this long after the main window shows.
void ArmSwitchUserHook(CoreApp& app)
{
    bool ok = false;
    int ms = qEnvironmentVariableIntValue("ORVALIS_TEST_SWITCH_USER_MS", &ok);
    if (ok && ms >= 0)
        QTimer::singleShot(ms, &app, [&app] { app.SwitchLoginUser(); });
}

}  // namespace

int main(int argc, char** argv)
{
    // A signal ends the program at any point of the start-up, also in a step
    // that blocks.
    platform::CatchTerminationSignals(LogUnansweredSignal, kSignalGrace);
    // Before anything is written: no file of the program is for others.
    privatefiles::KeepNewFilesPrivate();
    EnterProgramFolder();

    auto app = std::make_unique<CoreApp>(argc, argv);
    platform::QuitOnTerminationSignals(app.get());
    // Every window (login, dialogs, main window) carries the program's icon.
    QApplication::setWindowIcon(QIcon(":/imgs/app_icon.png"));
    InstallCameraDirectory();
    std::FILE* logStream = nullptr;
    std::unique_ptr<OBSTranslator> translator;
    DLogin* login = nullptr;
    Basic* mainWindow = nullptr;
    std::thread p2pStart;
    int result = 0;

    if (!app->IsRunning()) {
        result = 0;
    } else if (app->StartupError()) {
        result = app->StartupError();
    } else {
        MakeFolders(app->GlobalConfig());
        logStream = OpenLogFile(app->GlobalConfig());
        const bool localeReady = InitLocale(app->GlobalConfig(),
                                            [](const std::string& m) { ShowErrorBox(nullptr, "%s", m.c_str()); });
        // A first start chose the language: keep it even if the user leaves at once.
        SaveGlobalConfig(app->GlobalConfig());
        if (localeReady) {
            translator = std::make_unique<OBSTranslator>();
            QCoreApplication::installTranslator(translator.get());

            // The account lives from here to the teardown below.
            UserInfo::instance();
            login = new DLogin();
            app->SetLoginDialog(login);
            login->exec();

            // Only a signed-in account gets the main window. Cancel, Escape or
            // closing the dialog end the program here, through the teardown.
            if (UserInfo::instance()->GetLoginState() == UserInfo::kLoggedIn) {
                // The P2P engine waits half a second at its start (for the
                // echo of its LAN probe): started now, it has done so while
                // the main window is built, before the cameras connect.
                p2pStart = std::thread([] { hlIfaceVtable.Initialize(); });
                mainWindow = new Basic();
                app->SetMainWindow(mainWindow, mainWindow);
                mainWindow->show();
                Basic::startLayoutTimer(mainWindow);
                ArmSwitchUserHook(*app);

                blog(LOG_INFO, "CoreApp was create.");
                result = QApplication::exec();
                blog(LOG_INFO, "CoreApp was quit. ret=%d", result);
                // The user chose to leave: the window goes from the screen
                // now, not after the cameras below have closed their sessions.
                mainWindow->hide();
                QGuiApplication::sync();
            }
        }
    }

    // Teardown, in this order.
    translator.reset();
    app->SetMainWindow(nullptr, nullptr);
    // The account first: its destructor stops every camera (which may still
    // give tiles back to the window's grid) and aborts any request still in
    // flight.
    delete UserInfo::instanceIfAny();
    if (p2pStart.joinable())
        p2pStart.join();
    if (mainWindow) {
        // No camera is left to use the P2P back ends: end them, so that the
        // cameras' peers see every session closed and no engine thread
        // outlives the window (a thread still running when the process ends
        // aborts it).
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        delete mainWindow;
    }
    app->SetLoginDialog(nullptr);
    delete login;
    // Nothing may still run on the pool when the application object goes:
    // its destructor would wait for it forever.
    for (QThreadPool* pool : {QThreadPool::globalInstance(), DeviceIdLookup::Pool()})
        if (!pool->waitForDone(static_cast<int>(ScaledMs(kShutdownPoolWait).count())))
            blog(LOG_WARNING, "Tasks still running at exit");
    // Qt's platform plug-in and libobs both unload the graphics driver; what
    // the driver keeps until exit must not turn into leaks of a lost module.
    platform::PinGraphicsLibraries();
    if (obs_initialized())
        obs_shutdown();
    app.reset();
    CloseLogFile(logStream);
    return result;
}
