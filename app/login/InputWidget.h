// The account form of each tab of the login dialog: account box, password
// field with a show/hide eye, remember-password and automatic-login boxes,
// Login and Cancel, a tips line and a question mark. The login dialog reaches
// the widgets directly; the form itself only toggles the eye.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class InputWidget : public QWidget {
    Q_OBJECT
public:
    explicit InputWidget(QWidget* parent = nullptr);
    ~InputWidget() override;

    QLabel* label_2 = nullptr;  // question mark
    QComboBox* comboBox = nullptr;
    QLineEdit* lineEdit_2 = nullptr;
    QPushButton* pushButton_showcode = nullptr;
    QCheckBox* checkBox = nullptr;    // remember password
    QCheckBox* checkBox_2 = nullptr;  // automatic login
    QPushButton* pushButton_login = nullptr;
    QPushButton* pushButton_cancel = nullptr;
    QLabel* label_tips = nullptr;

private:
    void ToggleEye();
};
