/*
 * Builds the account form in code and switches its password between hidden and readable. The
 * constructor creates the widgets from the top row down, using small helpers for the rounded rows
 * and their icons, and fills the public pointers, so they can be used as soon as it returns. Qt's
 * parent-child tree owns the widgets, which is why the destructor has nothing to free. The only
 * signal connected here is the eye's click, which leads to ToggleEye; the field's echo mode and
 * the eye's picture are one state in two places and have to change together.
 */
#include "InputWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The context is fixed to "InputWidget", and translations are looked up under that name. A key
// without a translation comes back as it is, so the key must itself be readable text.
QString Tr(const char* key)
{
    return QCoreApplication::translate("InputWidget", key);
}

// %1 takes the row's object name. Without that selector the border and background would also reach
// the icon labels inside the row, because QLabel is itself a QFrame.
constexpr char kRowStyle[] = "QFrame#%1{border-radius:22px;border:1px solid #b6b6b6;background-color:#E6EFFF;}";

// The name serves both as object name and as style selector; if the two differed, the row would
// lose its frame.
QFrame* FieldRow(QWidget* parent, const char* name)
{
    auto* row = new QFrame(parent);
    row->setObjectName(name);
    row->setFixedSize(275, 46);
    row->setStyleSheet(QString(kRowStyle).arg(name));
    return row;
}

QLabel* Icon(QWidget* parent, const char* picture, QPoint at)
{
    auto* icon = new QLabel(parent);
    icon->setFixedSize(14, 14);
    icon->move(at);
    icon->setStyleSheet(QString("image:url(:/imgs/%1);border:none;background:transparent;").arg(picture));
    return icon;
}

}  // namespace

InputWidget::InputWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName("InputWidget");
    setWindowTitle(Tr("InputWidget"));
    setMaximumSize(333, 458);
    resize(333, 368);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(6);
    grid->setContentsMargins(9, 11, 4, 11);

    auto* form = new QFrame(this);
    form->setObjectName("frame");
    // At a form width of 333, the grid leaves 333 - 9 - 4 margins - 6 spacing - 20 for the
    // question mark = 294 for this frame. The column's left margin of 10 then leaves 284, enough
    // for the 280 the field area needs.
    form->setMaximumSize(300, 350);
    auto* column = new QVBoxLayout(form);
    column->setSpacing(6);
    column->setContentsMargins(10, 11, 0, 11);

    // Account and password rows.
    auto* fields = new QWidget(form);
    fields->setObjectName("widget");
    // The rows are placed by hand, not by a layout, so this minimum is what reserves their space:
    // the second row ends at 70 + 46 = 116, within 130.
    fields->setMinimumSize(280, 130);
    fields->setMaximumWidth(290);
    QFrame* accountRow = FieldRow(fields, "accountRow");
    accountRow->move(0, 0);
    Icon(accountRow, "user.png", {12, 15});
    comboBox = new QComboBox(accountRow);
    comboBox->setObjectName("comboBox");
    // Has to come before lineEdit() is used below: a combo box that is not editable returns null
    // there.
    comboBox->setEditable(true);
    // What is typed is the account to sign in with, never a new list entry.
    comboBox->setInsertPolicy(QComboBox::NoInsert);
    comboBox->lineEdit()->setPlaceholderText(Tr("请输入账号"));
    comboBox->setMinimumSize(160, 30);
    comboBox->setMaximumSize(230, 230);
    comboBox->setGeometry(30, 8, 230, 30);
    comboBox->setView(new QListView(comboBox));
    comboBox->setStyleSheet("QComboBox{border:none;background:transparent;font-size:14px;}"
                            "QComboBox::drop-down{border:none;width:20px;}"
                            "QComboBox::down-arrow{image:url(:/imgs/conbox.png);}"
                            "QComboBox QAbstractItemView{background-color:white;border:1px solid #b6b6b6;"
                            "selection-background-color:#e5e5e5;selection-color:black;outline:0px;}");

    QFrame* passwordRow = FieldRow(fields, "passwordRow");
    passwordRow->move(0, 70);
    Icon(passwordRow, "lock.png", {10, 13});
    lineEdit_2 = new QLineEdit(passwordRow);
    lineEdit_2->setObjectName("lineEdit_2");
    lineEdit_2->setMinimumHeight(30);
    // The text ends at 30 + 205 = 235, short of the eye at 243, so a long password never runs
    // under the button.
    lineEdit_2->setGeometry(30, 8, 205, 30);
    lineEdit_2->setStyleSheet("QLineEdit{border:none;background:transparent;font-size:14px;}");
    pushButton_showcode = new QPushButton(passwordRow);
    pushButton_showcode->setObjectName("pushButton_showcode");
    pushButton_showcode->setFixedSize(17, 9);
    pushButton_showcode->move(243, 18);
    pushButton_showcode->setCursor(Qt::PointingHandCursor);
    pushButton_showcode->setFocusPolicy(Qt::NoFocus);  // a mouse control; Tab goes on to the options
    // The closed eye matches the Password echo mode set at the end of the constructor.
    pushButton_showcode->setStyleSheet("border-image: url(:/imgs/eye_close.png);");
    column->addWidget(fields);

    // The two boxes.
    auto* boxes = new QFrame(form);
    boxes->setObjectName("frame_2");
    boxes->setStyleSheet("QFrame#frame_2{border:1px solid rgb(229,229,229);border-radius:5px;}");
    auto* boxRow = new QHBoxLayout(boxes);
    checkBox = new QCheckBox(Tr("SavePwd"), boxes);
    checkBox->setObjectName("checkBox");
    checkBox_2 = new QCheckBox(Tr("AutoLogin"), boxes);
    checkBox_2->setObjectName("checkBox_2");
    boxRow->addWidget(checkBox);
    boxRow->addStretch();
    boxRow->addWidget(checkBox_2);
    column->addWidget(boxes);

    QFont buttonFont = font();
    buttonFont.setPointSize(11);
    pushButton_login = new QPushButton(Tr("Login"), form);
    pushButton_login->setObjectName("pushButton_login");
    pushButton_login->setFont(buttonFont);
    pushButton_login->setMinimumHeight(44);
    pushButton_login->setCursor(Qt::PointingHandCursor);
    pushButton_login->setStyleSheet("QPushButton{border-radius:22px;background-color:#3DB3CC;color:white;border:none;}"
                                    "QPushButton:focus{border:2px solid #1F6F80;}"
                                    "QPushButton:pressed{background-color:#2F9AB2;}");
    column->addWidget(pushButton_login);
    pushButton_cancel = new QPushButton(Tr("Cancel"), form);
    pushButton_cancel->setObjectName("pushButton_cancel");
    pushButton_cancel->setFont(buttonFont);
    pushButton_cancel->setMinimumHeight(44);
    pushButton_cancel->setCursor(Qt::PointingHandCursor);
    pushButton_cancel->setStyleSheet(
        "QPushButton{border-radius:22px;border:1px solid #b6b6b6;color:#999999;background-color:white;}"
        "QPushButton:focus{border:2px solid #3DB3CC;}");
    column->addWidget(pushButton_cancel);

    label_tips = new QLabel(Tr("请输入账户信息"), form);
    label_tips->setObjectName("label_tips");
    label_tips->setMinimumHeight(20);
    label_tips->setAlignment(Qt::AlignCenter);
    // A long message wraps onto more lines instead of asking for a wider form.
    label_tips->setWordWrap(true);
    column->addWidget(label_tips);
    column->addStretch();

    grid->addWidget(form, 0, 0);
    label_2 = new QLabel(this);
    label_2->setObjectName("label_2");
    label_2->setFixedWidth(20);
    label_2->setFixedHeight(20);
    label_2->setCursor(Qt::PointingHandCursor);
    label_2->setStyleSheet("image:url(:/imgs/question.png);\n");
    grid->addWidget(label_2, 0, 1, Qt::AlignTop);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 1);

    // Tab follows the form from top to bottom.
    setTabOrder(comboBox, lineEdit_2);
    // Each call puts its second widget right after its first, so the calls must stay chained in
    // this order.
    setTabOrder(lineEdit_2, checkBox);
    setTabOrder(checkBox, checkBox_2);
    setTabOrder(checkBox_2, pushButton_login);
    setTabOrder(pushButton_login, pushButton_cancel);

    lineEdit_2->setEchoMode(QLineEdit::Password);
    connect(pushButton_showcode, &QPushButton::clicked, this, [this] { ToggleEye(); });
}

InputWidget::~InputWidget() = default;

// Decides by the field's current echo mode, not by a flag of its own, so a click is right even
// after other code has changed the mode. Such code must also set the picture, which is updated
// only here.
void InputWidget::ToggleEye()
{
    const auto mode = lineEdit_2->echoMode();
    // PasswordEchoOnEdit counts as hidden too. From the initial Password mode, one click gives
    // Normal with the open eye, and the next gives Password with the closed one.
    if (mode == QLineEdit::Password || mode == QLineEdit::PasswordEchoOnEdit) {
        lineEdit_2->setEchoMode(QLineEdit::Normal);
        pushButton_showcode->setStyleSheet("border-image: url(:/imgs/eye_open.png);");
    } else {
        lineEdit_2->setEchoMode(QLineEdit::Password);
        pushButton_showcode->setStyleSheet("border-image: url(:/imgs/eye_close.png);");
    }
}
