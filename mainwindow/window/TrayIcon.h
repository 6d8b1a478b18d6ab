// The main window's icon in the system tray and its menu ("show", "exit").
// A double click on the icon asks for the window; the menu opens by itself.
// Where the desktop has no tray (Available() false) the icon is never seen,
// and the window minimises where it would hide to the tray, so that it can
// always be brought back.
//
// GUI thread.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;

namespace window {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QWidget* window);

    static bool Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }
    QSystemTrayIcon* Icon() const { return m_icon; }
    QMenu* Menu() const { return m_menu; }

signals:
    void showRequested();
    void quitRequested();
    void activated(QSystemTrayIcon::ActivationReason reason);

private:
    QSystemTrayIcon* m_icon;
    QMenu* m_menu;
};

}  // namespace window
