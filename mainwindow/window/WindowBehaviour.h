// The main window's behaviour on the desktop: showing it (through the
// unlock prompt while it is locked), hiding it into the tray (minimising it
// where the desktop has no tray), what closing does (the stored choice or
// the quit prompt, DecideClose), locking it, the maximise button, quitting,
// the tray icon and its menu, moving the frameless window by its title bar,
// and starting with the desktop session. The preview's display is off while
// the window is hidden or minimised.
//
// GUI thread.
#pragma once

#include "mainwindow/window/ScreenLock.h"
#include "mainwindow/window/TitleBarDrag.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class QMainWindow;
class QPushButton;
class QWindowStateChangeEvent;

namespace window {

class TrayIcon;

class WindowBehaviour : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The preview's libobs display and widget on or off.
        std::function<void(bool on)> setPreviewEnabled;
        // Whether the live page is the page chosen (the preview shows there only).
        std::function<bool()> livePageShown;
    };
    // window: the main window (the parent); titleBar moves it; maximiseButton
    // shows what the next click on it does. Makes the tray icon.
    WindowBehaviour(QMainWindow* window, QWidget* titleBar, QPushButton* maximiseButton, Hooks hooks);

    // Shows the window, once the unlock prompt let it (a locked window that
    // was shown meanwhile goes back out of sight).
    void Show();
    // What the close button and a close request do: the close policy.
    void Close();
    // Asks for a password and hides the window while it is locked.
    void Lock();
    void ToggleMaximized();
    void Quit();
    // Hides the window into the tray (minimises it where there is no tray).
    void HideToTray();
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // The window's state changed: the preview goes off while the window is
    // minimised or hidden and comes back when it is restored.
    void StateChanged(const QWindowStateChangeEvent* change);

    bool Locked() const { return m_lock.Locked(); }
    bool Quitting() const { return m_quitting; }
    void SetQuitting(bool quitting) { m_quitting = quitting; }
    TrayIcon* Tray() const { return m_tray; }

    // Start with the desktop session (an XDG autostart entry).
    static void SetAutoStart(bool on);
    static bool IsAutoStart();
    static void ToggleAutoStart();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMainWindow* m_window;
    QWidget* m_titleBar;
    QPushButton* m_maximiseButton;
    Hooks m_hooks;
    bool m_quitting = false;
    TitleBarDrag m_drag;
    ScreenLock m_lock;
    TrayIcon* m_tray = nullptr;  // child of the window
};

}  // namespace window
