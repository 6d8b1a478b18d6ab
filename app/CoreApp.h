// The application object: single instance, global configuration, settings
// store, text table, and the holder of the login dialog and the main window.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <string>

class Basic;
class QLocalServer;
class QSettings;
class QSharedMemory;
struct config_data;
typedef struct config_data config_t;

// What the application object needs of the main window, which lives in a
// higher layer and registers itself through CoreApp::SetMainWindow.
class MainWindowLink {
public:
    virtual ~MainWindowLink() = default;
    virtual QWidget* Widget() = 0;
    // With the flag set, closing the window quits without the close-policy prompt.
    virtual void SetQuitting(bool quitting) = 0;
    // Brings the window up (another start of the program asked for it).
    virtual void Activate()
    {
        QWidget* window = Widget();
        window->showNormal();
        window->raise();
        window->activateWindow();
    }
};

inline constexpr char kChangeLoginUserArg[] = "ChangeLoginUser";

class CoreApp : public QApplication {
    Q_OBJECT
public:
    CoreApp(int& argc, char** argv);
    ~CoreApp() override;

    static CoreApp* Instance();

    // False when this start handed over to a running instance.
    bool IsRunning() const { return m_running; }
    // Non-zero when start-up failed before the configuration was usable.
    int StartupError() const { return m_startupError; }

    config_t* GlobalConfig() const { return m_globalConfig; }
    QSettings* Settings() const { return m_settings; }  // null when the store reported an error
    const QStringList& Arguments() const { return m_args; }
    bool HasArgument(const QString& arg) const { return m_args.contains(arg); }
    // Absolute folder of the program (the executable's real location), with forward slashes.
    const std::string& ProgramFolder() const { return m_programFolder; }

    Basic* MainWindow() const { return m_mainWindow; }
    void SetMainWindow(Basic* window, MainWindowLink* link);
    QDialog* LoginDialog() const { return m_loginDialog; }
    void SetLoginDialog(QDialog* dialog) { m_loginDialog = dialog; }

    // Releases the lock, starts a new copy with "ChangeLoginUser" and quits
    // this one after a second. When the copy cannot be started, this one
    // stays and takes the lock back.
    void SwitchLoginUser();

public slots:
    void UnlockSingleRun();

private:
    bool TakeSingleInstanceLock();
    void ListenForActivation();  // the local server that takes later starts' hand-over
    void HandOverToRunningInstance();
    void OnNewConnection();
    void ActivateWindows();
    bool OpenGlobalConfig();

    QSettings* m_settings = nullptr;
    config_t* m_globalConfig = nullptr;
    Basic* m_mainWindow = nullptr;
    MainWindowLink* m_mainLink = nullptr;
    QPointer<QDialog> m_loginDialog;
    QSharedMemory* m_singleRun = nullptr;
    QLocalServer* m_server = nullptr;
    QStringList m_args;
    QString m_programPath;  // the executable's absolute, canonical path
    std::string m_programFolder;
    bool m_running = true;
    int m_startupError = 0;
};

// A modal critical box titled "Error" with the formatted text (cut at 4095 bytes).
void ShowErrorBox(QWidget* parent, const char* format, ...) __attribute__((format(printf, 2, 3)));
