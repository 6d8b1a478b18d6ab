// The account button's menu in the title bar: start with the desktop
// session on or off (the entry says which it will do), lock the window,
// and "switch user", confirmed in a prompt over a darkened window, which
// restarts the program at the login dialog.
//
// GUI thread only.
#pragma once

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
    // The menu while it is open (for tests), else null.
    QMenu* OpenMenu() const { return m_open; }

private:
    QWidget* m_window;
    QPushButton* m_button;
    Actions m_actions;
    QMenu* m_open = nullptr;
};
