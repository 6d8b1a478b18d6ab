// The account button's menu in the title bar: "switch user", confirmed in a
// prompt over a darkened window, restarts the program at the login dialog.
//
// GUI thread only.
#pragma once

#include <QObject>

class QPushButton;
class QWidget;

class AccountMenu : public QObject {
    Q_OBJECT
public:
    // Opens below button when it is clicked; window darkens behind the prompt.
    AccountMenu(QWidget* window, QPushButton* button);

    void Show();
    void ConfirmSwitchUser();

private:
    QWidget* m_window;
    QPushButton* m_button;
};
