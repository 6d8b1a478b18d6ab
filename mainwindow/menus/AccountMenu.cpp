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

AccountMenu::AccountMenu(QWidget* window, QPushButton* button) : QObject(window), m_window(window), m_button(button)
{
    connect(m_button, &QPushButton::clicked, this, &AccountMenu::Show);
}

void AccountMenu::Show()
{
    QMenu menu(m_window);
    menu.setStyleSheet(kMenuStyle);
    menu.addAction(TranslateKey("Basic.Menu.SwitchUser"), this, &AccountMenu::ConfirmSwitchUser);
    menu.exec(m_button->mapToGlobal(QPoint(0, m_button->height())));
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
