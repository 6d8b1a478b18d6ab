// The account button's menu in the title bar: start with the desktop
// session on or off (the entry says which it will do), lock the window,
// "switch user", confirmed in a prompt over a darkened window, which
// restarts the program at the login dialog, the account's password change,
// the feedback form and the about box.
//
// GUI thread only.
#pragma once

#include "widgets/DialogResult.h"

#include <QObject>

#include <functional>

class QMenu;
class QPushButton;
class QWidget;

class AccountMenu : public QObject {
    Q_OBJECT
public:
    // What the entries do, the window's.
    struct Actions {
        std::function<bool()> isAutoStart;
        std::function<void()> toggleAutoStart;
        std::function<void()> lock;
    };
    // Opens below button when it is clicked; window darkens behind the prompt.
    AccountMenu(QWidget* window, QPushButton* button, Actions actions);

    void Show();
    void ConfirmSwitchUser();
    void ChangePassword();
    void ShowFeedback();
    void ShowAbout();

    // The password form's submit: the old password must be the account's
    // (exactly), else result(1, "OldPwdError") without a request; then the
    // cloud's answer decides (PasswordChanged).
    static void SubmitPasswordChange(const QString& oldPassword, const QString& newPassword,
                                     DialogResultCallback result);
    // A body with "success" in it: result(0, "PwdModifiedSucceed") and true,
    // upon which the account keeps the new password and asks for a new
    // token; anything else: result(2, "PwdModifiedFailed") and false.
    static bool PasswordChanged(const QByteArray& reply, const DialogResultCallback& result);
    // The menu while it is open (for tests), else null.
    QMenu* OpenMenu() const { return m_open; }

private:
    QWidget* m_window;
    QPushButton* m_button;
    Actions m_actions;
    QMenu* m_open = nullptr;
};
