#include "mainwindow/menus/AccountMenu.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"

#include <QMenu>
#include <QPushButton>

namespace {

constexpr char kMenuStyle[] =
    "QMenu { background-color: white; } QMenu::item { background-color: transparent;text-align: center; } "
    "QMenu::item:selected { background-color: #46BCD5; } ";

}  // namespace

AccountMenu::AccountMenu(QWidget* window, QPushButton* button, Actions actions)
    : QObject(window), m_window(window), m_button(button), m_actions(std::move(actions))
{
    connect(m_button, &QPushButton::clicked, this, &AccountMenu::Show);
}

void AccountMenu::Show()
{
    QMenu menu(m_window);
    menu.setObjectName("accountMenu");
    menu.setStyleSheet(kMenuStyle);
    const bool autoStart = m_actions.isAutoStart && m_actions.isAutoStart();
    QAction* autoStartEntry = menu.addAction(
        TranslateKey(autoStart ? "CloseAutomaticOperation" : "OpenAutomaticOperation"));
    autoStartEntry->setObjectName("autoStartAction");
    connect(autoStartEntry, &QAction::triggered, this, [this] {
        if (m_actions.toggleAutoStart)
            m_actions.toggleAutoStart();
    });
    QAction* lock = menu.addAction(TranslateKey("Lock"));
    lock->setObjectName("lockAction");
    // The lock prompt runs after the menu has closed.
    connect(lock, &QAction::triggered, this, [this] {
        if (m_actions.lock)
            QMetaObject::invokeMethod(
                this, [this] { m_actions.lock(); }, Qt::QueuedConnection);
    });
    menu.addAction(TranslateKey("Basic.Menu.SwitchUser"), this, &AccountMenu::ConfirmSwitchUser);
    m_open = &menu;
    menu.exec(m_button->mapToGlobal(QPoint(0, m_button->height())));
    m_open = nullptr;
}

void AccountMenu::ConfirmSwitchUser()
{
    BaseDialog dialog(10.0, 10.0);
    bool accepted = false;
    dialog.DesignedPromptUI(TranslateKey("DiaQuestionSwitchingUsers"), &accepted, false, 2);
    DarkOverlay overlay(m_window, &dialog);
    overlay.ExecDialog();
    if (accepted)
        CoreApp::Instance()->SwitchLoginUser();
}
