#include "mainwindow/window/WindowBehaviour.h"

#include "mainwindow/window/ClosePolicy.h"
#include "mainwindow/window/TrayIcon.h"

#include "app/GlobalConfig.h"
#include "platform/session/Autostart.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"

#include <util/base.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QMainWindow>
#include <QPushButton>

namespace window {

namespace {

// What the maximise button last did (it does not see other ways of
// maximising); one main window per run.
bool maximizedFlag = false;

}  // namespace

WindowBehaviour::WindowBehaviour(QMainWindow* window, QWidget* titleBar, QPushButton* maximiseButton, Hooks hooks)
    : QObject(window), m_window(window), m_titleBar(titleBar), m_maximiseButton(maximiseButton),
      m_hooks(std::move(hooks))
{
    m_titleBar->installEventFilter(this);
    // The program lives on in the tray when the window is hidden.
    m_tray = new TrayIcon(window);
    QApplication::setQuitOnLastWindowClosed(false);
    // Queued: the unlock prompt runs its own loop, which must not run inside
    // the tray icon's or its menu's mouse handling.
    connect(m_tray, &TrayIcon::showRequested, this, &WindowBehaviour::Show, Qt::QueuedConnection);
    connect(m_tray, &TrayIcon::quitRequested, this, &WindowBehaviour::Quit, Qt::QueuedConnection);
    connect(m_tray, &TrayIcon::activated, this, &WindowBehaviour::OnTrayActivated, Qt::QueuedConnection);
}

bool WindowBehaviour::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titleBar)
        m_drag.Handle(event, m_window);
    return QObject::eventFilter(watched, event);
}

void WindowBehaviour::StateChanged(const QWindowStateChangeEvent* change)
{
    if (m_window->isMinimized() || !m_window->isVisible())
        m_hooks.setPreviewEnabled(false);
    else if ((change->oldState() & Qt::WindowMinimized) && m_window->isVisible() && !m_lock.Locked())
        m_hooks.setPreviewEnabled(m_hooks.livePageShown());
}

void WindowBehaviour::Quit()
{
    m_quitting = true;
    QCoreApplication::quit();
}

void WindowBehaviour::HideToTray()
{
    m_hooks.setPreviewEnabled(false);
    if (TrayIcon::Available()) {
        m_window->hide();
        return;
    }
    // Without a tray a hidden window could only come back by starting the
    // program again.
    blog(LOG_INFO, "No system tray: the window is minimised instead of hidden");
    m_window->showMinimized();
}

void WindowBehaviour::Close()
{
    const CloseAction action = DecideClose(cfg::Application(), [this] {
        QuitPromptAnswer answer;
        BaseDialog dialog(3.0, 3.0, nullptr);
        dialog.setObjectName("quitPromptDialog");
        dialog.DesignedQuitPromptUI(&answer.remember, &answer.exitDirectly, &answer.minimizeToTray);
        DarkOverlay overlay(m_window, &dialog);
        overlay.ExecDialog();
        return answer;
    });
    switch (action) {
    case CloseAction::Quit: Quit(); break;
    case CloseAction::HideToTray: HideToTray(); break;
    case CloseAction::Nothing: break;
    }
}

void WindowBehaviour::Show()
{
    switch (m_lock.RequestUnlock()) {
    case ScreenLock::Unlock::Busy: return;
    case ScreenLock::Unlock::StillLocked:
        // A show request from outside (or the window manager's restore)
        // may have shown it meanwhile: a locked window stays out of sight.
        if (m_window->isVisible() && !m_window->isMinimized())
            HideToTray();
        return;
    case ScreenLock::Unlock::Open: break;
    }
    m_hooks.setPreviewEnabled(m_hooks.livePageShown());
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
}

void WindowBehaviour::Lock()
{
    if (!m_window->isVisible() || m_lock.Locked())
        return;
    if (m_lock.Lock(m_window))
        HideToTray();
}

void WindowBehaviour::ToggleMaximized()
{
    if (maximizedFlag) {
        m_window->showNormal();
        maximizedFlag = false;
        m_maximiseButton->setStyleSheet("QPushButton { border: none; image: url(:/imgs/maxsize.png); }");
    } else {
        m_window->showMaximized();
        maximizedFlag = true;
        m_maximiseButton->setStyleSheet("QPushButton { border: none; image: url(:/imgs/normalsize.png); }");
    }
}

void WindowBehaviour::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        Show();
}

void WindowBehaviour::SetAutoStart(bool on)
{
    QString error;
    if (!platform::SetAutostart(on, QCoreApplication::applicationFilePath(), &error))
        blog(LOG_WARNING, "Could not %s the autostart entry %s: %s", on ? "write" : "remove",
             platform::AutostartEntryPath().toUtf8().constData(), error.toUtf8().constData());
}

bool WindowBehaviour::IsAutoStart()
{
    return platform::IsAutostart();
}

void WindowBehaviour::ToggleAutoStart()
{
    SetAutoStart(!IsAutoStart());
}

}  // namespace window
