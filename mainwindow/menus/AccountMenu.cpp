/*
 * Builds the account menu afresh on each click and runs it modally, so its labels match the state
 * at that moment. The auto-start entry acts directly, while the lock and dialog entries queue
 * their work to this object for a later turn of the event loop. Dialogs run over a dark overlay
 * and block until closed. The password form reports back through a static submit function, which
 * checks the old password, sends the request and translates the reply into a result code and text.
 */
#include "mainwindow/menus/AccountMenu.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"
#include "widgets/MenuStyle.h"

#include <QMenu>
#include <QPushButton>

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
    // A missing callback counts as off, so the entry then offers to turn auto-start on.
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
        // The callback is tested before queuing. With this object as the context, a call still
        // waiting is dropped if the object is destroyed.
        if (m_actions.lock)
            QMetaObject::invokeMethod(
                this, [this] { m_actions.lock(); }, Qt::QueuedConnection);
    });
    // Dialogs run after the menu has closed, like the lock prompt.
    auto later = [this](const char* key, void (AccountMenu::*open)()) {
        QAction* entry = m_open->addAction(TranslateKey(key));
        entry->setObjectName(key);
        connect(entry, &QAction::triggered, this,
                [this, open] { QMetaObject::invokeMethod(this, open, Qt::QueuedConnection); });
    };
    // The helper above adds its entries through m_open, so this must be set before its first call.
    m_open = &menu;
    later("SwitchingUsers", &AccountMenu::ConfirmSwitchUser);
    later("ChangePassword", &AccountMenu::ChangePassword);
    later("UserFeedback", &AccountMenu::ShowFeedback);
    later("About", &AccountMenu::ShowAbout);
    // The button sits at the window's top right: the menu opens to its left,
    // at the button's offset in its row counted once more from the button.
    menu.exec(m_button->mapToGlobal(m_button->pos()) + QPoint(-150, 10));
    // The menu lives on this stack frame, so the pointer must be cleared before the function
    // returns.
    m_open = nullptr;
}

void AccountMenu::ConfirmSwitchUser()
{
    BaseDialog dialog(10.0, 10.0);
    dialog.setObjectName("switchUserPrompt");
    // The prompt receives the address of this flag, which has to outlive ExecDialog. It starts as
    // false, so a prompt closed without an answer that sets it switches nothing.
    bool accepted = false;
    dialog.DesignedPromptUI(TranslateKey("DiaQuestionSwitchingUsers"), &accepted, false, 2);
    DarkOverlay overlay(m_window, &dialog);
    overlay.ExecDialog();
    if (accepted)
        CoreApp::Instance()->SwitchLoginUser();
}

namespace {

// Runs a fresh dialog, filled by fill, over the darkened window.
template <typename Fill> void RunDialog(QWidget* window, const char* name, Fill fill)
{
    // The dialog is declared before the overlay that points to it, so the overlay is destroyed
    // first. Filling comes before ExecDialog because that call blocks until the dialog is done.
    BaseDialog dialog(3.0, 3.0);
    dialog.setObjectName(name);
    fill(dialog);
    DarkOverlay overlay(window, &dialog);
    overlay.ExecDialog();
}

}  // namespace

void AccountMenu::ChangePassword()
{
    RunDialog(m_window, "passwordDialog", [](BaseDialog& dialog) {
        dialog.DesignedModifyUserPwdUI(UserInfo::instance()->GetUserAccount().name, &AccountMenu::SubmitPasswordChange);
    });
}

void AccountMenu::ShowFeedback()
{
    RunDialog(m_window, "feedbackDialog", [](BaseDialog& dialog) { dialog.DesignedUserFeedbackUI(); });
}

void AccountMenu::ShowAbout()
{
    RunDialog(m_window, "aboutDialog", [](BaseDialog& dialog) { dialog.DesignedAboutUI(); });
}

void AccountMenu::SubmitPasswordChange(const QString& oldPassword, const QString& newPassword,
                                       DialogResultCallback result)
{
    UserInfo* account = UserInfo::instance();
    // The comparison is made locally, so a wrong entry costs no request and reports code 1.
    if (oldPassword != account->GetUserAccount().password) {
        result(1, TranslateKey("OldPwdError"));
        return;
    }
    // The result callback is captured by value so that it remains usable after this function has
    // returned. The lambda hands the verdict of PasswordChanged back to the account as its return
    // value.
    account->ReqModifiedUserAccountPassword(
        newPassword, [result](const QByteArray& reply, int, void*) { return PasswordChanged(reply, result); }, nullptr);
}

bool AccountMenu::PasswordChanged(const QByteArray& reply, const DialogResultCallback& result)
{
    // The search is case sensitive and accepts the word anywhere in the body. An empty reply does
    // not contain it and so ends as code 2.
    if (reply.contains("success")) {
        result(0, TranslateKey("PwdModifiedSucceed"));
        return true;
    }
    result(2, TranslateKey("PwdModifiedFailed"));
    return false;
}
