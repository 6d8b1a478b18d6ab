#include "CoreApp.h"

#include "GlobalConfig.h"
#include "Locale.h"
#include "Log.h"
#include "PrivateFiles.h"
#include "Timing.h"

#include <util/base.h>
#include <util/config-file.h>
#include <util/platform.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSharedMemory>
#include <QThread>
#include <QTimer>

#include <cstdarg>
#include <thread>

namespace {

constexpr char kSharedMemoryKey[] = "CorvanorvalisUniqueApplicationIdentifier+2024";
constexpr char kServerName[] = "CorvanorvalisUniqueApplicationServer";
constexpr char kActivationMessage[] = "CorvanAppActiveMainWindow+2024";  // sent without terminator
constexpr int kLockSegmentSize = 512;                                    // bytes; the segment only serves as a lock
constexpr auto kHandOverConnectWait = std::chrono::milliseconds(30000);
constexpr auto kHandOverLinger = std::chrono::milliseconds(300);  // lets the first instance read
constexpr auto kSwitchUserQuitDelay = std::chrono::milliseconds(1000);

}  // namespace

void ShowErrorBox(QWidget* parent, const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    QMessageBox::critical(parent, "Error", QString::fromUtf8(text), QMessageBox::Ok);
}

CoreApp* CoreApp::Instance()
{
    return qobject_cast<CoreApp*>(QCoreApplication::instance());
}

CoreApp::CoreApp(int& argc, char** argv) : QApplication(argc, argv)
{
    if (!TakeSingleInstanceLock()) {
        HandOverToRunningInstance();
        if (!m_running)
            return;
        // Nobody answered: whatever holds the lock serves no activation (a
        // copy that hangs before it listens, or a segment of other files
        // whose System V key is the same, the key space being machine-wide).
        // This copy runs, so it is the one later starts hand over to.
        ListenForActivation();
    }

    m_args = QCoreApplication::arguments();

    const std::string configFolder = GetConfigPath("");
    if (os_mkdirs(configFolder.c_str()) == MKDIR_ERROR) {
        ShowErrorBox(nullptr, "Failed to create directory %s", configFolder.c_str());
        ShowErrorBox(nullptr, "Failed to carete path: %s", configFolder.c_str());
        m_startupError = 1;
        return;
    }
    if (!OpenGlobalConfig()) {
        m_startupError = 1;
        return;
    }

    // The executable's real path, not argv[0]: a relative argv[0] no longer
    // resolves once the working directory moved to the program folder. Qt
    // reads it once and keeps it, so a restart after the file was replaced
    // (a rebuild) still finds the program.
    m_programPath = QCoreApplication::applicationFilePath();
    m_programFolder = m_programPath.isEmpty() ? QDir::currentPath().toStdString()
                                              : QFileInfo(m_programPath).path().toStdString();

    ApplyGlobalConfigDefaults(m_globalConfig, m_programFolder,
                              [](const std::string& message) { ShowErrorBox(nullptr, "%s", message.c_str()); });

    m_settings = new QSettings("halvek", "corvanPC");
    if (m_settings->status() != QSettings::NoError) {
        delete m_settings;
        m_settings = nullptr;
    } else {
        // The accounts and the device-ID cache: the user's alone, also when
        // an older start left the store readable to others.
        privatefiles::MakePrivateStore(QFile::encodeName(m_settings->fileName()).toStdString());
    }
}

CoreApp::~CoreApp()
{
    m_args.clear();
    DestroyLocale();
    if (m_globalConfig) {
        KeepConfigPrivate(m_globalConfig, std::string());
        config_close(m_globalConfig);
    }
    m_globalConfig = nullptr;
    delete m_settings;
    m_settings = nullptr;
}

bool CoreApp::TakeSingleInstanceLock()
{
    m_singleRun = new QSharedMemory(kSharedMemoryKey, this);
    // A segment left by a crashed instance has no process attached: attaching
    // and detaching again removes it, while a live instance keeps it.
    if (m_singleRun->attach())
        m_singleRun->detach();
    if (!m_singleRun->create(kLockSegmentSize, QSharedMemory::ReadWrite))
        return false;
    ListenForActivation();
    return true;
}

void CoreApp::ListenForActivation()
{
    m_server = new QLocalServer(this);
    connect(m_server, &QLocalServer::newConnection, this, &CoreApp::OnNewConnection);
    // Either we hold the lock or nobody answered on the name: a socket file
    // still there has no listener (a crashed copy left it).
    QLocalServer::removeServer(kServerName);
    if (!m_server->listen(kServerName))
        qDebug() << "Can't running local server! err:" << m_server->errorString();
}

void CoreApp::HandOverToRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(kServerName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(static_cast<int>(ScaledMs(kHandOverConnectWait).count())))
        return;  // nobody answers: start normally
    qDebug() << "program was running...";
    socket.write(kActivationMessage, sizeof kActivationMessage - 1);
    socket.waitForBytesWritten(static_cast<int>(ScaledMs(kHandOverConnectWait).count()));
    std::this_thread::sleep_for(ScaledMs(kHandOverLinger));
    socket.disconnectFromServer();
    m_running = false;
}

void CoreApp::OnNewConnection()
{
    while (QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The message may come in pieces: it is judged once its length has
        // arrived, and anything else (other bytes, more bytes) is ignored.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray message(kActivationMessage, sizeof kActivationMessage - 1);
            QByteArray received = socket->property("received").toByteArray() + socket->readAll();
            const bool judged = socket->property("judged").toBool();
            socket->setProperty("received", received);
            if (judged || received.size() < message.size())
                return;
            socket->setProperty("judged", true);
            if (received == message)
                ActivateWindows();
        });
    }
}

void CoreApp::ActivateWindows()
{
    if (m_loginDialog && m_loginDialog->isVisible()) {
        m_loginDialog->raise();
        m_loginDialog->activateWindow();
    } else if (m_mainLink) {
        m_mainLink->Activate();
    }
}

bool CoreApp::OpenGlobalConfig()
{
    const std::string path = GetConfigPath("global.ini");
    // libobs aborts the process when asked to read a folder: something that
    // is there but is not a file can't be opened.
    const QFileInfo existing(QString::fromStdString(path));
    int rc = existing.exists() && !existing.isFile() ? CONFIG_ERROR
                                                     : config_open(&m_globalConfig, path.c_str(), CONFIG_OPEN_ALWAYS);
    if (rc != CONFIG_SUCCESS) {
        ShowErrorBox(nullptr, "Failed to open global.ini: %d", rc);
        m_globalConfig = nullptr;
        return false;
    }
    KeepConfigPrivate(m_globalConfig, path);
    return true;
}

void CoreApp::SetMainWindow(Basic* window, MainWindowLink* link)
{
    m_mainWindow = window;
    m_mainLink = link;
}

void CoreApp::UnlockSingleRun()
{
    delete m_singleRun;
    m_singleRun = nullptr;
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

void CoreApp::SwitchLoginUser()
{
    UnlockSingleRun();

    QStringList args = m_args.mid(1);
    const QString program = m_programPath.isEmpty() ? QCoreApplication::applicationFilePath() : m_programPath;
    if (!args.contains(kChangeLoginUserArg))
        args.append(kChangeLoginUserArg);
    if (!QProcess::startDetached(program, args, QString())) {
        // Nothing would take over: this instance stays, with its lock back.
        blog(LOG_ERROR, "Failed to restart %s", program.toUtf8().constData());
        if (!TakeSingleInstanceLock())
            ListenForActivation();  // the lock is held by one that answers nobody, as at the start
        return;
    }

    if (m_mainLink) {
        m_mainLink->Widget()->hide();
        m_mainLink->SetQuitting(true);
    }
    QTimer::singleShot(ScaledMs(kSwitchUserQuitDelay), this, &QCoreApplication::quit);
}
