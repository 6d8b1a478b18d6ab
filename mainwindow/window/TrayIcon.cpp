/*
 * Builds the tray icon with its menu and passes their clicks on as signals; showing or quitting is
 * left to whoever connects to them.
 */
#include "mainwindow/window/TrayIcon.h"

#include "app/Locale.h"
#include "widgets/MenuStyle.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace window {

TrayIcon::TrayIcon(QWidget* window)
    : QObject(window), m_icon(new QSystemTrayIcon(QIcon(":/imgs/logo.png"), window)), m_menu(new QMenu(window))
{
    m_menu->setObjectName("trayMenu");
    m_menu->setStyleSheet(kMenuStyle);
    QAction* show = m_menu->addAction(TranslateKey("trayMenu.Show"));
    show->setObjectName("trayMenu.Show");
    QAction* quit = m_menu->addAction(TranslateKey("trayMenu.exit"));
    quit->setObjectName("trayMenu.exit");
    connect(show, &QAction::triggered, this, &TrayIcon::showRequested);
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    // setContextMenu takes no ownership; the menu is deleted with the window, its parent.
    m_icon->setContextMenu(m_menu);
    // Copied once, so later title changes don't reach the tip.
    m_icon->setToolTip(window->windowTitle());
    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
    m_icon->setVisible(true);
}

}  // namespace window
