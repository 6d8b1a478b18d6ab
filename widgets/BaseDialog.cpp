/*
 * Builds the program's frameless dialogs: one white rounded shell, which a Designed... method then
 * fills with a prompt or a form. Input goes to functions the caller passes in, and their answers
 * return through PostToGui with a QPointer, so an answer for a deleted dialog is dropped.
 * m_closable is the shared lock: while it is false, Escape and the close button do nothing, and
 * timers of m_busyGuardMs lift it when no answer comes. Buttons end a dialog with done(0), so a
 * choice is read from out pointers or callbacks, not from the dialog's result code.
 */
#include "BaseDialog.h"

#include "DialogResult.h"
#include "IPLineEdit.h"
#include "webview/FeedbackView.h"

#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "device/protocol/FindCamRecord.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <unistd.h>

#include <util/base.h>

namespace {

constexpr int kHeaderHeight = 35;
constexpr char kProgramVersion[] = "1.1.5";
constexpr char kCloseButtonStyle[] = "QPushButton {border: none;image:url(:/imgs/close.png)}";
constexpr char kTitleStyle[] = "font-weight: bold;font-size:18px;margin-top:10px;";
constexpr char kActionButtonStyle[] =
    "QPushButton {border-radius:3px;border:1px solid #3DB3CC; background-color: #3DB3CC;color:#FFFFFF;"
    "text-align: center;}";
constexpr char kDefaultFeedbackUrl[] = "https://support.orvalis.example/feedback";
constexpr char kDefaultProductUrl[] = "https://www.orvalis.example/";

// An unknown type gives an empty style: the header's icon label then shows nothing but still takes
// up its 35 x 35 pixels.
QString IconStyle(int iconType)
{
    switch (iconType) {
    case 0: return "image:url(:/imgs/ok.png);margin-top:10px;";
    case 1: return "image:url(:/imgs/err.png);margin-top:10px;";
    case 2: return "image:url(:/imgs/warning.png);margin-top:10px;";
    default: return {};
    }
}

// A variable that is unset and one that is set to an empty text both give the fallback.
QString EnvOr(const char* name, const char* fallback)
{
    QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString(fallback) : value;
}

}  // namespace

QString FeedbackPageUrl()
{
    return EnvOr("ORVALIS_FEEDBACK_URL", kDefaultFeedbackUrl);
}

QString ProductSiteUrl()
{
    return EnvOr("ORVALIS_PRODUCT_URL", kDefaultProductUrl);
}

// Turns the compiler's __DATE__ and __TIME__ texts into a sortable form. The compiler writes
// English month names, so parsing uses an English locale whatever the user's language is. It also
// pads a one-digit day with a blank, as in "Jan  5", which is what the third pattern with its two
// blanks is for. The patterns are tried in turn and the first valid result wins; if none fits, the
// fixed text "Parse Error" is returned.
QString FormatBuildTime(const QString& date, const QString& time)
{
    const QString text = QString("%1 %2").arg(date, time);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const char* format : {"MMM d yyyy hh:mm:ss", "MMM dd yyyy hh:mm:ss", "MMM  d yyyy hh:mm:ss"}) {
        QDateTime parsed = english.toDateTime(text, format);
        if (parsed.isValid())
            return parsed.toString("yyyy-MM-dd hh:mm:ss");
    }
    return "Parse Error";
}

// The translucent background lets the corners outside the rounded rectangle of paintEvent show
// what lies behind the window. The layout's 9-pixel margins make m_content 18 pixels narrower and
// lower than the dialog, a number that the size calculations in the Designed... methods rely on.
BaseDialog::BaseDialog(double xRadius, double yRadius, QWidget* parent)
    : QDialog(parent), m_xRadius(xRadius), m_yRadius(yRadius)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_content = new QFrame(this);
    m_frameLayout = new QGridLayout(this);
    m_frameLayout->setContentsMargins(9, 9, 9, 9);
    m_frameLayout->addWidget(m_content);
}

BaseDialog::~BaseDialog() = default;

// The order of the calls is the order in which Return walks through the edits. The connection
// matters as much as the list, since focusNextLineEdit finds its position from the signal's
// sender.
void BaseDialog::AppendToLineEditChain(QLineEdit* edit)
{
    m_lineEditChain.append(edit);
    connect(edit, &QLineEdit::returnPressed, this, &BaseDialog::focusNextLineEdit);
}

void BaseDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // QDialog rejects the dialog on Escape, so the lock has to be tested here as well as in
        // closeEvent.
        if (!m_closable) {
            event->ignore();
            return;
        }
        QDialog::keyPressEvent(event);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Never the default button: Return walks the line-edit chain.
        focusNextLineEdit();
        // Accepting the key ends its journey here. Passed on to QDialog, it would press the
        // default button and could submit a half-filled form.
        event->accept();
        return;
    default: QDialog::keyPressEvent(event);
    }
}

// The window has no frame or background of its own, so the white shape is painted here.
// AbsoluteSize makes the radii pixels rather than percentages of the window's size.
void BaseDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::white);
    painter.drawRoundedRect(rect(), m_xRadius, m_yRadius, Qt::AbsoluteSize);
}

// The header's close button calls close() and so ends up here. Buttons that call done(0) do not
// pass this test and have to look at m_closable or be disabled themselves while the dialog is
// locked.
void BaseDialog::closeEvent(QCloseEvent* event)
{
    if (m_closable)
        event->accept();
    else
        event->ignore();
}

// Works when started by an edit's returnPressed signal, because sender() is then that edit.
// Without such a sender, or for an edit outside the chain, n is -1 and the focus stays put. In a
// chain of three, Return in the first (n = 0) moves to the second, and in the last (n = 2, 3 >= 3)
// nothing happens.
void BaseDialog::focusNextLineEdit()
{
    auto* edit = qobject_cast<QLineEdit*>(sender());
    const qsizetype n = edit ? m_lineEditChain.indexOf(edit) : -1;
    if (n < 0 || n + 1 >= m_lineEditChain.size())
        return;
    m_lineEditChain[n + 1]->setFocus(Qt::OtherFocusReason);
}

// Makes the row with the optional icon, the title and the close button; the caller adds it to its
// layout. The object names are part of the contract: callers look up "title" and "closeButton"
// with findChild to change the text or lock the button, so renaming them here would silently
// disable that.
QWidget* BaseDialog::MakeHeader(const char* titleKey, const QString& titleStyle, const QString& iconStyle,
                                bool withIcon, int leftMargin)
{
    auto* header = new QWidget(m_content);
    header->setObjectName("header");
    header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(leftMargin, 0, 0, 0);
    if (withIcon) {
        auto* icon = new QLabel(header);
        icon->setObjectName("icon");
        icon->setFixedSize(35, 35);
        icon->setStyleSheet(iconStyle);
        row->addWidget(icon);
    }
    auto* title = new QLabel(TranslateKey(titleKey), header);
    title->setObjectName("title");
    title->setStyleSheet(titleStyle);
    row->addWidget(title);
    // The expanding spacer takes up the spare width, which keeps the title at the left and the
    // close button at the right edge.
    row->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* close = new QPushButton(header);
    close->setObjectName("closeButton");
    close->setFixedSize(30, 30);
    close->setFlat(true);
    // Keeps the close button out of the Tab order, so the keyboard focus goes to the form's own
    // fields and buttons.
    close->setFocusPolicy(Qt::NoFocus);
    close->setStyleSheet(kCloseButtonStyle);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(close);
    return header;
}

// The key serves both as the translation key of the text and as the object name, so a button can
// be found by its key in whatever language it is shown.
QPushButton* BaseDialog::MakeActionButton(const char* key)
{
    auto* button = new QPushButton(TranslateKey(key), m_content);
    button->setObjectName(key);
    button->setFixedSize(100, 30);
    button->setStyleSheet(kActionButtonStyle);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Installs the layout on m_content. Qt refuses a second layout on a widget that already has one,
// so a dialog object can be filled by one Designed... method only.
QVBoxLayout* BaseDialog::MakeTopLayout()
{
    auto* top = new QVBoxLayout(m_content);
    top->setSpacing(20);
    top->setContentsMargins(0, 0, 0, 0);
    return top;
}

// Places the two buttons between equal stretches and returns them unconnected: the caller has to
// connect both, since what Cancel may do differs between the forms.
BaseDialog::OkCancel BaseDialog::AddCentredOkCancel(QVBoxLayout* top)
{
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(50);
    buttons->addStretch();
    const OkCancel row{MakeActionButton("OK"), MakeActionButton("Cancel")};
    buttons->addWidget(row.ok);
    buttons->addWidget(row.cancel);
    buttons->addStretch();
    top->addLayout(buttons);
    return row;
}

// Adds the line on which a form reports its outcome. It is hidden, and so takes no room in the
// layout, until ShowOutcome fills and shows it.
QLabel* BaseDialog::AddResultLine(QVBoxLayout* top)
{
    auto* result = new QLabel(m_content);
    result->setObjectName("result");
    result->hide();
    top->addWidget(result);
    return result;
}

// A yes/no or plain message prompt. The answer goes to *accepted, which may be null when the
// caller does not care. The pointer is kept for the OK button, so the variable behind it has to
// live as long as the dialog can be clicked.
void BaseDialog::DesignedPromptUI(const QString& message, bool* accepted, bool okOnly, int iconType)
{
    // Set to false before anything is shown, so Cancel, Escape and the close button all count as
    // "no" without any code of their own.
    if (accepted)
        *accepted = false;
    setFixedSize(373, 200);
    QVBoxLayout* top = MakeTopLayout();
    top->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    top->addWidget(MakeHeader("Prompt", kTitleStyle, IconStyle(iconType), true));

    auto* text = new QLabel(message, m_content);
    text->setObjectName("message");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    top->addStretch();
    top->addWidget(text);
    top->addStretch();

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 10, 10);
    buttons->addStretch();
    QPushButton* ok = MakeActionButton("OK");
    buttons->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, [this, accepted] {
        if (accepted)
            *accepted = true;
        // OK and Cancel both end with 0; *accepted is what tells them apart.
        done(0);
    });
    if (!okOnly) {
        QPushButton* cancel = MakeActionButton("Cancel");
        buttons->addWidget(cancel);
        connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
    }
    buttons->addStretch();
    top->addLayout(buttons);
}

// Asks whether to quit or go to the tray. The three pointers are used without a null test, so all
// must be valid. They are written only by the two choice buttons: after Cancel, Escape or the
// close button they hold what the caller put there, so the caller has to set them to false first.
void BaseDialog::DesignedQuitPromptUI(bool* remember, bool* exitDirectly, bool* minimizeToTray)
{
    setFixedSize(373, 190);
    QVBoxLayout* top = MakeTopLayout();
    top->setContentsMargins(10, 0, 0, 0);
    top->addWidget(MakeHeader("Prompt", kTitleStyle, IconStyle(0), true));

    auto* text = new QLabel(TranslateKey("QuitPrompt"), m_content);
    text->setObjectName("message");
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    auto* rememberBox = new QCheckBox(TranslateKey("RemenberMyChoise"), m_content);
    rememberBox->setObjectName("remember");
    top->addStretch();
    top->addWidget(text);
    top->addWidget(rememberBox, 0, Qt::AlignHCenter);
    top->addStretch();

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 10, 10);
    buttons->addStretch();
    QPushButton* exitButton = MakeActionButton("ExitDirectly");
    QPushButton* trayButton = MakeActionButton("MinimumTray");
    QPushButton* cancel = MakeActionButton("Cancel");
    buttons->addWidget(exitButton);
    buttons->addWidget(trayButton);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    exitButton->setFocus();

    // The check box is read at the moment of the choice and stored together with it, so a tick
    // followed by Cancel leaves nothing behind.
    connect(exitButton, &QPushButton::clicked, this, [=, this] {
        *exitDirectly = true;
        *remember = rememberBox->isChecked();
        done(0);
    });
    connect(trayButton, &QPushButton::clicked, this, [=, this] {
        *minimizeToTray = true;
        *remember = rememberBox->isChecked();
        done(0);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
}

void BaseDialog::DesignedAboutUI()
{
    setFixedSize(400, 200);
    QVBoxLayout* top = MakeTopLayout();
    top->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    top->addWidget(MakeHeader("About", "font-size:16px;margin-top:10px;", {}, false));

    auto* body = new QWidget(m_content);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    top->addWidget(body);

    // Labels in the body are placed by coordinates, not by a layout; the geometry is relative to
    // body.
    auto place = [body](const char* name, QRect geometry, const char* style, const QString& text) {
        auto* label = new QLabel(text, body);
        label->setObjectName(name);
        label->setGeometry(geometry);
        label->setStyleSheet(style);
        return label;
    };
    // Logo and product name on the left; the texts in a column right of them
    // that reaches to the dialog's right margin, so a long site address shows
    // whole.
    constexpr int kTextX = 136;
    // The width that is left for the texts: 400 minus the two 9-pixel frame margins, the column's
    // start at 136 and 6 pixels of air gives 240.
    const int textWidth = width() - 2 * 9 - kTextX - 6;
    place("logo_ico", {40, 10, 50, 50}, "image:url(:/imgs/logo.png)", {});
    place("logo_descrpt", {5, 60, 120, 20}, "font-size:12px;font-weight: bold;", TranslateKey("ProductNameDes"))
        ->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    place("version", {kTextX, 10, textWidth, 20}, "font-size:12px;", TranslateKey("Version") + ": v" + kProgramVersion);
    place("time", {kTextX, 35, textWidth, 20}, "font-size:12px;",
          TranslateKey("Time") + ": " + FormatBuildTime(__DATE__, __TIME__));
    // The address can come from the environment and is put into HTML twice, as the target and as
    // the visible text, so it is escaped to keep characters such as & or a quote from breaking the
    // tag.
    QLabel* link = place("officials_url", {kTextX, 60, textWidth, 20}, "font-size:12px;",
                         TranslateKey("OfficialsUrl") + ": " +
                             QString("<a href=\"%1\">%1</a>").arg(ProductSiteUrl().toHtmlEscaped()));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setOpenExternalLinks(true);
    // An address too long for one line goes on a line of its own below the
    // label text, rather than being cut off.
    link->ensurePolished();
    // The hint is the width of the text on a single line in the stylesheet's 12-pixel font, which
    // is in force only once the label has been polished.
    if (link->sizeHint().width() > textWidth) {
        // Wrapping goes on before the height is asked for, so that heightForWidth counts the
        // wrapped lines.
        link->setWordWrap(true);
        link->resize(textWidth, link->heightForWidth(textWidth));
    }
}

namespace {

// Chromium refuses to start its sandbox as root and ends the process; the
// page then runs without it, which is what root would get anyway.
void AllowWebEngineAsRoot()
{
    // Acts for the effective user 0 only. A variable that is already set, even to an empty value,
    // is the user's own decision and is left alone.
    if (geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return;
    blog(LOG_WARNING, "Running as root: the feedback page runs without Chromium's sandbox");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

}  // namespace

void BaseDialog::DesignedUserFeedbackUI()
{
    // Has to come before the view is created: the engine looks at the variable when it starts, and
    // a later change would have no effect on it.
    AllowWebEngineAsRoot();
    setFixedSize(720, 580);
    QVBoxLayout* top = MakeTopLayout();
    top->setContentsMargins(6, 6, 6, 6);
    top->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    top->addWidget(MakeHeader("UserFeedback", "font-weight: bold;font-size:16px;margin-top:10px;", {}, false));

    // The page gets the stored language, or zh-CN as long as none has been stored.
    QString language = "zh-CN";
    if (const std::string stored = cfg::Language(); !stored.empty())
        language = QString::fromStdString(stored);
    // The browser loads with the page; without it the page says so.
    QWidget* page = webview::CreateFeedbackView(m_content, FeedbackPageUrl(), language);
    // A null page means that no browser view could be made. The label then takes over the page
    // variable, so the size policy and the layout below treat both cases alike.
    if (!page) {
        auto* unavailable = new QLabel(TranslateKey("FeedbackPageUnavailable"), m_content);
        unavailable->setObjectName("feedbackUnavailable");
        unavailable->setAlignment(Qt::AlignCenter);
        unavailable->setWordWrap(true);
        page = unavailable;
    }
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    top->addWidget(page);
}

// The one dialog here without a layout inside m_content and without a header: its parts sit at
// fixed coordinates that match the fixed 550 x 250 size, so a change of size means new
// coordinates. It is closed with OK or Escape.
void BaseDialog::DesignedDevelopmentDesUI()
{
    setFixedSize(550, 250);
    auto* picture = new QLabel(m_content);
    picture->setObjectName("develop");
    picture->setGeometry(56, 59, 126, 112);
    picture->setStyleSheet("image:url(:/imgs/develop.png)");
    auto* text = new QLabel(TranslateKey("DevelopmentDes"), m_content);
    text->setObjectName("message");
    text->move(210, 110);
    // No layout sizes this label, so it has to be fitted to its translated text by hand.
    text->adjustSize();
    QPushButton* ok = MakeActionButton("OK");
    ok->setFixedSize(90, 30);
    ok->move(400, 180);
    connect(ok, &QPushButton::clicked, this, [this] { done(0); });
}

// Asks for the screen password and leaves the decision to check, where 0 means accepted. Any other
// value shows a tooltip at the field and keeps the dialog open for another try. check is called
// without a test for emptiness, so the caller has to pass a real function.
void BaseDialog::DesignedScreenPwdUI(std::function<int(const QString&)> check)
{
    setFixedSize(373, 155);
    QVBoxLayout* top = MakeTopLayout();
    top->addWidget(MakeHeader("PromptPlsEnterScreenPwd", "font-weight: bold;font-size:18px;", {}, false, 0));

    auto* password = new QLineEdit(m_content);
    password->setObjectName("password");
    password->setFixedSize(200, 30);
    password->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    top->addWidget(password, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 10, 10);
    buttons->addStretch();
    QPushButton* ok = MakeActionButton("OK");
    buttons->addWidget(ok);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this, password, check = std::move(check)] {
        if (check(password->text()) != 0) {
            QToolTip::showText(password->mapToGlobal(QPoint(0, 0)), TranslateKey("PromptPwdErr"), password);
            return;
        }
        done(0);
    });
}

namespace {

// A form row whose label is as high as its 30-pixel field, so the texts line up.
void AddFormRow(QFormLayout* form, QWidget* parent, const QString& text, QWidget* field)
{
    auto* label = new QLabel(text, parent);
    label->setFixedHeight(30);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(label, field);
}

// A device ID the cameras can carry: 1..31 printable characters, no blanks.
bool PlausibleDeviceId(const QString& id)
{
    if (id.size() > 31)
        return false;
    for (QChar c : id)
        if (c.isSpace() || !c.isPrint())
            return false;
    return true;
}

}  // namespace

// The form for adding a camera by its ID. OK gathers the fields and hands them to submit, whose
// return code says at once whether work has started; later reports arrive through the reply
// function and replace the result line. Only the width is fixed, so the height follows the
// contents. Through devUidOut the caller gets the ID box, for example to fill it with suggestions;
// the box belongs to the dialog and is gone with it.
void BaseDialog::DesignedDialogManualAddDevUI(QComboBox** devUidOut, void* context, ManualAddSubmit submit)
{
    setFixedWidth(400);
    QVBoxLayout* top = MakeTopLayout();
    top->setContentsMargins(10, 0, 10, 10);
    QWidget* header = MakeHeader("AddManual", kTitleStyle, {}, false, 0);
    header->setFixedHeight(50);
    top->addWidget(header);

    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setSpacing(12);
    auto* nickname = new QLineEdit(TranslateKey("NewCamera"), m_content);
    nickname->setObjectName("nickname");
    auto* deviceId = new QComboBox(m_content);
    deviceId->setObjectName("deviceId");
    // Editable, so an ID can be typed as well as picked from the list.
    deviceId->setEditable(true);
    auto* isNew = new QCheckBox(m_content);
    isNew->setObjectName("isNewDevice");
    auto* user = new QLineEdit("admin", m_content);
    user->setObjectName("user");
    auto* password = new QLineEdit("472915", m_content);
    password->setObjectName("password");
    // The casts give the list a single element type; the three widget classes would not deduce to
    // one by themselves.
    for (QWidget* field : {static_cast<QWidget*>(nickname), static_cast<QWidget*>(deviceId),
                           static_cast<QWidget*>(isNew), static_cast<QWidget*>(user), static_cast<QWidget*>(password)})
        field->setFixedHeight(30);
    const auto addRow = [this, form](const char* key, QWidget* field) {
        AddFormRow(form, m_content, TranslateKey(key), field);
    };
    addRow("DeviceNickName", nickname);
    addRow("DevUID", deviceId);
    addRow("IsNewDevice", isNew);
    addRow("UserName", user);
    addRow("Password", password);
    top->addLayout(form);
    // User and password are the camera's own exactly when it is not new.
    connect(isNew, &QCheckBox::stateChanged, this, [user, password](int state) {
        user->setEnabled(state == Qt::Unchecked);
        password->setEnabled(state == Qt::Unchecked);
    });

    // Starts with a blank rather than an empty text so that the line has its height from the
    // beginning.
    auto* result = new QLabel(QString(" "), m_content);
    result->setObjectName("result");
    result->setWordWrap(true);
    top->addWidget(result);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    QPushButton* ok = MakeActionButton("OK");
    QPushButton* cancel = MakeActionButton("Cancel");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    auto* close = header->findChild<QPushButton*>("closeButton");
    if (devUidOut)
        *devUidOut = deviceId;

    // While a chain runs, OK, Cancel and close are locked (a second chain for
    // the same camera would write a second ownership number); a final result
    // or the guard gives them back.
    const auto setBusy = [this, ok, cancel, close](bool busy) {
        ok->setEnabled(!busy);
        cancel->setEnabled(!busy);
        if (close)
            close->setEnabled(!busy);
        // This one also covers Escape and the window system's close request, which the disabled
        // buttons alone would let through.
        m_closable = !busy;
    };
    const auto showLine = [result](const QString& text, const QString& style) {
        result->setText(text);
        result->setStyleSheet(style);
    };

    // The reply function is handed to submit and may outlive the dialog. This pointer becomes null
    // when the dialog is deleted, which is how PostToGui can tell.
    QPointer<BaseDialog> guard(this);
    connect(ok, &QPushButton::clicked, this,
            [this, guard, context, submit, nickname, deviceId, isNew, user, password, setBusy, showLine] {
                // The order is what submit relies on: nickname, device ID, new flag, user,
                // password. The flag is Qt's check state written as a number, so a ticked box is
                // "2" and an empty one "0".
                const QList<QString> values = {nickname->text(), deviceId->currentText(),
                                               QString::number(int(isNew->checkState())), user->text(),
                                               password->text()};
                if (!PlausibleDeviceId(values[1])) {
                    // The log gets the length only, not the text that was typed.
                    blog(LOG_WARNING, "manual add refused a device ID of %d characters with blanks or controls",
                         int(values[1].size()));
                    showLine(TranslateKey("InvalidDevice"), "color:red;");
                    return;
                }
                // Reports may come on any thread, also before submit returns:
                // each is re-posted, so it lands after the return code's line,
                // and dropped once the dialog has gone.
                CloudReplyCallback reply = [guard, setBusy, showLine](const QByteArray& body, int code, void* user) {
                    // A report without its user pointer is taken as handled and shows nothing.
                    if (!user)
                        return true;
                    // Worked out before the hop to the GUI thread, because body is a reference
                    // that belongs to the caller of the reply.
                    const QString detail = feedback::ReplyDetail(body, code);
                    PostToGui(guard, [code, detail, setBusy, showLine](BaseDialog*) {
                        const feedback::ResultLine line = feedback::ManualAddLine(code, detail);
                        showLine(line.text, line.style);
                        // Progress reports leave the form locked; only a line marked with
                        // buttonsBack ends the wait.
                        if (line.buttonsBack)
                            setBusy(false);
                    });
                    return true;
                };
                // The code is the immediate verdict on the input. With 8 the work goes on and the
                // form is locked; with the others nothing is left to wait for, so the user can
                // correct the fields and press OK again. Without a submit function, -1 ends in the
                // default case.
                const int code = submit ? submit(context, values, reply, this) : -1;
                switch (code) {
                case 8:
                    showLine(TranslateKey("AddingDevice") + "...", "color:black;");
                    setBusy(true);
                    // With the dialog as its context, the timer's function is not run once the
                    // dialog has been deleted.
                    QTimer::singleShot(m_busyGuardMs, this, [setBusy] { setBusy(false); });
                    break;
                case 6: showLine(TranslateKey("InvalidDevice"), "color:red;"); break;
                case 2: showLine(TranslateKey("NicknameEmpty"), "color:red;"); break;
                case 1: showLine(TranslateKey("UIDEmpty"), "color:red;"); break;
                case 9: showLine(TranslateKey("PromptRepeatAddingDeviceErr"), "color:red;"); break;
                default: showLine(TranslateKey("InvalidDeviceArgs"), "color:red;"); break;
                }
            });
}

// Shows the lines of a running job in a log window that can be closed only when the job is over.
// The job gets a feedback function that may be called from other threads; each line is posted to
// the GUI thread, appended there, and its finished flag decides whether the window opens or stays
// locked.
void BaseDialog::DesignedDevManageExcuteProgressUI(std::function<bool(ProgressFeedback, QWidget*)> job)
{
    setFixedSize(500, 300);
    QVBoxLayout* top = MakeTopLayout();
    top->setContentsMargins(10, 0, 10, 10);
    QWidget* header = MakeHeader("OperationLog", kTitleStyle, {}, false, 0);
    top->addWidget(header);
    auto* log = new QPlainTextEdit(m_content);
    log->setObjectName("log");
    log->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    top->addWidget(log);
    auto* close = header->findChild<QPushButton*>("closeButton");

    // A chain that ends without a final line must not leave the log locked:
    // after the guard's time without any line while unfinished, it opens.
    auto* silence = new QTimer(this);
    silence->setSingleShot(true);
    silence->setInterval(m_busyGuardMs);
    // Switches between locked and open. While unfinished, start() sets the timer back to its full
    // time, so each new line buys another m_busyGuardMs and only a real silence lets it run out.
    // When finished, the timer is stopped. The close button is hidden rather than greyed out while
    // locked.
    const auto setFinished = [this, close, silence](bool finished) {
        m_closable = finished;
        if (close)
            close->setVisible(finished);
        if (finished)
            silence->stop();
        else
            silence->start();
    };
    connect(silence, &QTimer::timeout, this, [setFinished] { setFinished(true); });
    // Locks the window and starts the timer before the job runs, so a job that never reports a
    // single line is covered too.
    setFinished(false);

    QPointer<BaseDialog> guard(this);
    ProgressFeedback feedback = [guard, log, setFinished](OperateFeedbackType type, bool finished,
                                                          const QString& text) {
        // The line is put together on the reporting thread; the posted function then carries its
        // own copy of the text.
        const QString line = text + feedback::LogSuffix(int(type));
        PostToGui(guard, [log, line, finished, setFinished](BaseDialog*) {
            log->appendPlainText(line);
            setFinished(finished);
        });
    };
    // A missing job, or one that returns false because it could not start, will send no final
    // line, so the window is opened at once.
    if (!job || !job(feedback, this))
        setFinished(true);
}

namespace {

// A subnet mask: ones, then zeros.
bool IsMask(const QString& text)
{
    // Needs exactly four parts, which are packed into 32 bits with the first part on top. A part
    // that is not a number counts as 0.
    const QStringList parts = text.split('.');
    if (parts.size() != 4)
        return false;
    std::uint32_t value = 0;
    for (const QString& part : parts)
        value = (value << 8) | std::uint32_t(part.toUInt() & 0xFF);
    const std::uint32_t inverted = ~value;
    return (inverted & (inverted + 1)) == 0;
}

}  // namespace

// The form for a camera's network address. It is filled from record, and OK checks the fields,
// writes them back into the same record and calls action. record must not be null and has to
// outlive the form, because the OK handler keeps the bare pointer. On success the form is filled
// again from the record that comes back, so it shows what the camera reports and not what was
// typed.
void BaseDialog::DesignedModDevIPInfoUI(tagFindCam_Data_BcastParam* record, EditFormSubmit action)
{
    setFixedSize(400, 440);
    QVBoxLayout* top = MakeTopLayout();
    top->setContentsMargins(10, 0, 10, 10);
    QWidget* header = MakeHeader("ModifyingIP", kTitleStyle, {}, false, 0);
    if (auto* title = header->findChild<QLabel*>("title")) {
        title->setText(TranslateKey("ModifyingIP") + "-" + QString::fromStdString(findcam::FieldText(record->did)));
        // A long device ID (up to 31 characters) still shows whole.
        constexpr int kTitleRoom = 400 - 18 - 30 - 10;
        // The room for the title is 400 minus 18 for the frame margins, 30 for the close button
        // and 10 spare, 342 pixels. A wider title gets the smaller font.
        if (title->sizeHint().width() > kTitleRoom)
            title->setStyleSheet("font-weight: bold;font-size:14px;margin-top:10px;");
    }
    top->addWidget(header);
    auto* line = new QFrame(m_content);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    line->setStyleSheet("color:rgb(236,236,242);");
    top->addWidget(line);

    auto* form = new QFormLayout();
    form->setContentsMargins(10, 5, 10, 5);
    auto* type = new QComboBox(m_content);
    type->setObjectName("ipType");
    // The order of the entries is data: the index is stored as the record's dhcp value, 0 for a
    // static and 1 for a dynamic address.
    type->addItems({TranslateKey("StaticIP"), TranslateKey("DynamicIP")});
    type->setFixedHeight(30);
    AddFormRow(form, m_content, TranslateKey("IPType") + ":", type);
    // Each key is also the field's object name, which the OK handler translates again to name the
    // field it refuses. The order has to match the lists of record fields used for reading and
    // writing below.
    const char* keys[5] = {"IPAddress", "SubwebMask", "Gateway", "MainDNSserver", "SpareDNSserver"};
    IPLineEdit* fields[5] = {};
    for (int i = 0; i < 5; ++i) {
        fields[i] = new IPLineEdit(m_content);
        fields[i]->setObjectName(keys[i]);
        fields[i]->setFixedHeight(30);
        AddFormRow(form, m_content, TranslateKey(keys[i]) + ":", fields[i]);
    }
    top->addLayout(form);
    top->addStretch();
    const OkCancel buttons = AddCentredOkCancel(top);
    QPushButton* const ok = buttons.ok;
    QPushButton* const cancel = buttons.cancel;
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });

    const std::array<IPLineEdit*, 5> fieldList = {fields[0], fields[1], fields[2], fields[3], fields[4]};
    connect(type, &QComboBox::currentIndexChanged, this, [fieldList](int index) {
        // An index of -1, which a combo box reports when it has no selection, leaves the fields as
        // they are.
        if (index != 0 && index != 1)
            return;
        for (IPLineEdit* field : fieldList)
            field->setEnabled(index == 0);
    });
    const auto fill = [type, fieldList](const tagFindCam_Data_BcastParam& from) {
        // Only the value 1 counts as dynamic; anything else in the record is shown as static.
        type->setCurrentIndex(from.dhcp == 1 ? 1 : 0);
        const char* texts[5] = {from.ip, from.mask, from.gateway, from.dns1, from.dns2};
        for (int i = 0; i < 5; ++i)
            fieldList[i]->setText(QString::fromStdString(findcam::FieldText(texts[i], 16)));
    };
    fill(*record);
    // Set by hand, because a combo box signals changes only: it already stands at 0 after its
    // entries were added, so a static record triggers no signal.
    for (IPLineEdit* field : fieldList)
        field->setEnabled(type->currentIndex() == 0);

    // A tooltip vanishes by itself, so the text is also kept in m_lastFormMessage, where it can
    // still be read afterwards.
    const auto tell = [this](const QString& text) {
        m_lastFormMessage = text;
        QToolTip::showText(mapToGlobal(QPoint(0, 0)), text, this);
    };
    QPointer<BaseDialog> guard(this);
    connect(ok, &QPushButton::clicked, this, [guard, record, action, type, fieldList, ok, fill, tell] {
        // A static address with a part above 255 or a broken mask would cut
        // the camera off: refused here.
        if (type->currentIndex() == 0) {
            for (int i = 0; i < 5; ++i) {
                const bool bad = !fieldList[i]->PartsInRange() || (i == 1 && !IsMask(fieldList[i]->text())) ||
                                 (i == 0 && fieldList[i]->text() == "0.0.0.0");
                if (bad) {
                    blog(LOG_WARNING, "address form refused %s '%s'", fieldList[i]->objectName().toUtf8().constData(),
                         fieldList[i]->text().toUtf8().constData());
                    tell(TranslateKey("OperationFailed") + TranslateKey("InvalidDeviceArgs") + ": " +
                         TranslateKey(fieldList[i]->objectName().toUtf8().constData()));
                    return;
                }
            }
        }
        // Locked only after the checks, so a refused form can be corrected and sent again. The
        // answer unlocks it, which keeps a second change from starting while the first is under
        // way.
        ok->setEnabled(false);
        record->dhcp = std::uint8_t(type->currentIndex());
        char* targets[5] = {record->ip, record->mask, record->gateway, record->dns1, record->dns2};
        for (int i = 0; i < 5; ++i)
            findcam::SetFieldText(targets[i], 16, fieldList[i]->text().toUtf8().toStdString());
        if (!action)
            return;
        // The answer may come on another thread. code and text travel as copies, but result is
        // passed on as a bare pointer and read later on the GUI thread, so the record behind it
        // has to stay valid until then.
        action([guard, ok, fill, tell](int code, const QString& text, tagFindCam_Data_BcastParam* result) {
            PostToGui(guard, [code, text, result, ok, fill, tell](BaseDialog*) {
                // Code 0 without a record counts as a failure, since there would be nothing to
                // fill the form with.
                const bool succeeded = code == 0 && result;
                if (succeeded)
                    fill(*result);
                tell(feedback::OutcomeLine(succeeded, text, false));
                ok->setEnabled(true);
            });
        });
    });
}

namespace {

constexpr char kFieldStyle[] = "QLineEdit {border-radius:3px; border:1px solid #E0E0E6;}";
constexpr char kSmallTitleStyle[] = "font-weight: bold;font-size:16px;margin-top:10px;";

QLineEdit* MakeField(QWidget* parent, const char* name, const QString& text)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setFixedHeight(30);
    edit->setStyleSheet(kFieldStyle);
    return edit;
}

QFrame* MakeLine(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    line->setStyleSheet("color:rgb(236,236,242);");
    return line;
}

// Code 0 is shown in green and any other code in red. show() is needed because the line starts
// hidden and the OK handlers hide it again before each new attempt.
void ShowOutcome(QLabel* label, int code, const QString& text)
{
    label->setText(feedback::OutcomeLine(code == 0, text, true));
    label->setStyleSheet(code == 0 ? "color:green;" : "color:red;");
    label->show();
}

}  // namespace

// The form for a camera's nickname, address, port and password. record is required and item may be
// null; both are kept as bare pointers by the OK handler and have to outlive the form. OK writes
// the nickname to item and the rest to record, then calls action, and the button stays locked
// until the answer is shown.
void BaseDialog::DesignedModDevInfoUI(tagFindCam_Data_BcastParam* record, CamDevItemPC* item, EditFormSubmit action)
{
    setFixedSize(400, 600);
    QVBoxLayout* top = MakeTopLayout();
    top->setContentsMargins(10, 0, 10, 10);
    top->addWidget(MakeHeader("ModifyingDevice", kTitleStyle, {}, false, 0));
    top->addWidget(MakeLine(m_content));
    auto* form = new QFormLayout();
    form->setContentsMargins(10, 5, 10, 5);
    QLineEdit* nickname = MakeField(m_content, "nickname", {});
    AddFormRow(form, m_content, TranslateKey("DevNickname") + ":", nickname);
    auto* type = new QComboBox(m_content);
    type->setObjectName("ipType");
    type->addItems({TranslateKey("StaticIP"), TranslateKey("DynamicIP")});
    type->setFixedHeight(30);
    AddFormRow(form, m_content, TranslateKey("IPType") + ":", type);
    QLineEdit* port = MakeField(m_content, "port", {});
    // The validator limits what can be typed, but it lets 0 and an empty field through; the OK
    // handler deals with those two.
    port->setValidator(new QIntValidator(0, 65535, port));
    AddFormRow(form, m_content, TranslateKey("Port") + ":", port);
    const char* keys[5] = {"IPAddress", "SubwebMask", "Gateway", "MainDNSserver", "SpareDNSserver"};
    std::array<IPLineEdit*, 5> fields = {};
    for (int i = 0; i < 5; ++i) {
        fields[size_t(i)] = new IPLineEdit(m_content);
        fields[size_t(i)]->setObjectName(keys[i]);
        fields[size_t(i)]->setFixedHeight(30);
        AddFormRow(form, m_content, TranslateKey(keys[i]) + ":", fields[size_t(i)]);
    }
    QLineEdit* user = MakeField(m_content, "user", "admin");
    // Shown for information; the user name cannot be changed here, but it is still written to the
    // record with the other fields.
    user->setReadOnly(true);
    user->setMaxLength(16);
    AddFormRow(form, m_content, TranslateKey("UserName") + ":", user);
    // The record's field holds 31 characters: a longer stored password is
    // never cut short here (and then sent to the camera as its new one).
    QLineEdit* password = MakeField(m_content, "password", "472915");
    password->setMaxLength(31);
    password->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    AddFormRow(form, m_content, TranslateKey("Password") + ":", password);
    top->addLayout(form);
    top->addStretch();
    const OkCancel buttons = AddCentredOkCancel(top);
    QPushButton* const ok = buttons.ok;
    QPushButton* const cancel = buttons.cancel;
    QLabel* result = AddResultLine(top);
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
    connect(type, &QComboBox::currentIndexChanged, this, [fields](int index) {
        if (index != 0 && index != 1)
            return;
        for (IPLineEdit* field : fields)
            field->setEnabled(index == 0);
    });
    const auto fill = [nickname, type, port, fields, password](const tagFindCam_Data_BcastParam& from,
                                                               const CamDevItemPC* fromItem) {
        // Without an item the nickname and password fields keep their present contents. With one,
        // a successful change shows the values the item holds at that moment.
        if (fromItem) {
            nickname->setText((*fromItem)[CamDevItemPC::kNickname]);
            password->setText((*fromItem)[CamDevItemPC::kPassword]);
        }
        type->setCurrentIndex(from.dhcp == 1 ? 1 : 0);
        port->setText(QString::number(from.port));
        const char* texts[5] = {from.ip, from.mask, from.gateway, from.dns1, from.dns2};
        for (int i = 0; i < 5; ++i)
            fields[size_t(i)]->setText(QString::fromStdString(findcam::FieldText(texts[i], 16)));
    };
    fill(*record, item);
    // As in the address form, a static record causes no index change and so no signal that would
    // set the fields' state.
    for (IPLineEdit* field : fields)
        field->setEnabled(type->currentIndex() == 0);

    QPointer<BaseDialog> guard(this);
    connect(ok, &QPushButton::clicked, this,
            [guard, record, item, action, nickname, type, port, fields, user, password, ok, result, fill] {
                bool number = false;
                const uint portValue = port->text().toUInt(&number);
                // With a dynamic address the five fields are disabled, and their contents are not
                // checked.
                if (type->currentIndex() == 0) {
                    for (IPLineEdit* field : fields) {
                        if (!field->PartsInRange()) {
                            blog(LOG_WARNING, "device form refused %s '%s'", field->objectName().toUtf8().constData(),
                                 field->text().toUtf8().constData());
                            ShowOutcome(result, 1, TranslateKey("InvalidDeviceArgs"));
                            return;
                        }
                    }
                }
                // A number has to lie in 1..65535, so 0 is refused here. An empty field is not a
                // number: it passes this test and goes into the record as port 0.
                if (number && (portValue == 0 || portValue > 65535)) {
                    blog(LOG_WARNING, "device form refused port '%s'", port->text().toUtf8().constData());
                    ShowOutcome(result, 1, TranslateKey("InvalidDeviceArgs"));
                    return;
                }
                // Clears away the outcome of the previous attempt, so an old message is not taken
                // for the answer to this one.
                result->hide();
                ok->setEnabled(false);
                if (item)
                    (*item)[CamDevItemPC::kNickname] = nickname->text();
                record->dhcp = std::uint8_t(type->currentIndex());
                record->port = number ? std::uint16_t(portValue) : 0;
                char* targets[5] = {record->ip, record->mask, record->gateway, record->dns1, record->dns2};
                for (int i = 0; i < 5; ++i)
                    findcam::SetFieldText(targets[i], 16, fields[size_t(i)]->text().toUtf8().toStdString());
                findcam::SetFieldText(record->user, user->text().toUtf8().toStdString());
                findcam::SetFieldText(record->password, password->text().toUtf8().toStdString());
                if (!action)
                    return;
                action(
                    [guard, ok, result, fill, item](int code, const QString& text, tagFindCam_Data_BcastParam* back) {
                        PostToGui(guard, [code, text, back, ok, result, fill, item](BaseDialog*) {
                            const bool succeeded = code == 0 && back;
                            if (succeeded)
                                fill(*back, item);
                            // Reduced to 0 or 1, because code 0 without a record has to appear in
                            // red as well.
                            ShowOutcome(result, succeeded ? 0 : 1, text);
                            ok->setEnabled(true);
                        });
                    });
            });
}

// The form for changing a camera's password. Unlike the other edit forms it locks the whole dialog
// while the request is under way: OK is disabled and m_closable is false until the answer or the
// guard timer calls release. The user name is shown only; the old and the new password are handed
// to action, which reports back with a code and a text.
void BaseDialog::DesignedModifyUserPwdUI(const QString& userName, PasswordAction action)
{
    setFixedSize(350, 350);
    QVBoxLayout* top = MakeTopLayout();
    top->setContentsMargins(10, 0, 10, 10);
    top->addWidget(MakeHeader("ChangePassword", kSmallTitleStyle, {}, false, 10));
    top->addWidget(MakeLine(m_content));
    auto* form = new QFormLayout();
    form->setContentsMargins(10, 5, 10, 5);
    QLineEdit* user = MakeField(m_content, "user", userName);
    user->setReadOnly(true);
    QLineEdit* old = MakeField(m_content, "oldPassword", {});
    QLineEdit* neu = MakeField(m_content, "newPassword", {});
    QLineEdit* again = MakeField(m_content, "reenterPassword", {});
    for (QLineEdit* edit : {old, neu, again})
        edit->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    // Together with the length limit of 16 below, the pattern leaves 8 to 16 letters and digits.
    auto* rule = new QRegularExpressionValidator(QRegularExpression("^[a-zA-Z0-9]{8,31}$"), neu);
    neu->setValidator(rule);
    neu->setMaxLength(16);
    AddFormRow(form, m_content, TranslateKey("UserName") + ":", user);
    AddFormRow(form, m_content, TranslateKey("OldPassword") + ":", old);
    AddFormRow(form, m_content, TranslateKey("NewPassword") + ":", neu);
    AddFormRow(form, m_content, TranslateKey("ReenterPassword") + ":", again);
    top->addLayout(form);
    AppendToLineEditChain(old);
    // An edit with a validator emits returnPressed only for acceptable text, so Return moves on
    // from here only when the new password fits the pattern.
    AppendToLineEditChain(neu);
    AppendToLineEditChain(again);
    const OkCancel buttons = AddCentredOkCancel(top);
    QPushButton* const ok = buttons.ok;
    QPushButton* const cancel = buttons.cancel;
    QLabel* result = AddResultLine(top);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // done() does not go through closeEvent, so the lock has to be tested here; otherwise
        // Cancel would end the dialog in the middle of a change.
        if (m_closable)
            done(0);
    });

    // Both the length and the pattern have to hold: a text of 7 letters is within 6..16 but fails
    // the pattern's minimum of 8. The text is copied first because validate() takes it by
    // non-const reference.
    const auto ruleHolds = [neu, rule] {
        QString text = neu->text();
        int pos = 0;
        return text.size() >= 6 && text.size() <= 16 && rule->validate(text, pos) == QValidator::Acceptable;
    };
    const auto warn = [this](QLineEdit* at, const char* key) {
        m_lastFormMessage = TranslateKey(key);
        QToolTip::showText(at->mapToGlobal(QPoint(0, 0)), m_lastFormMessage, this);
    };
    connect(neu, &QLineEdit::editingFinished, this, [neu, ruleHolds, warn] {
        if (!ruleHolds())
            warn(neu, "PasswordPromptWarning");
    });
    // A change that never gets an answer must not hold the dialog for good.
    auto* guardTimer = new QTimer(this);
    guardTimer->setSingleShot(true);
    // The single way out of the lock, used by the answer and by the timer alike. An answer that
    // comes after the timer has fired runs it again, with the same end state.
    const auto release = [this, ok, guardTimer] {
        guardTimer->stop();
        m_closable = true;
        ok->setEnabled(true);
    };
    connect(guardTimer, &QTimer::timeout, this, release);
    QPointer<BaseDialog> guard(this);
    connect(ok, &QPushButton::clicked, this,
            [this, guard, action, old, neu, again, ok, result, ruleHolds, warn, guardTimer, release] {
                if (!ruleHolds()) {
                    warn(neu, "PasswordPromptWarning");
                    return;
                }
                // Compared only once the new password itself is acceptable, so the user gets one
                // warning at a time, at the field it concerns.
                if (neu->text() != again->text()) {
                    warn(again, "ReenterPasswordNotConsistent");
                    return;
                }
                result->hide();
                ok->setEnabled(false);
                if (!action)
                    return;
                // The lock and its timer are set before action is called, since action may answer
                // right away and release must then find them in place.
                m_closable = false;
                guardTimer->start(m_busyGuardMs);
                action(old->text(), neu->text(),
                       [guard, old, neu, again, result, release](int code, const QString& text) {
                           PostToGui(guard, [code, text, old, neu, again, result, release](BaseDialog*) {
                               // Unlocks first, then shows the result, so the user can close the
                               // dialog or try again as soon as the message appears.
                               release();
                               ShowOutcome(result, code, text);
                               if (code == 0) {
                                   // After a success the passwords are no longer needed on screen;
                                   // after a failure they stay, so a typing error can be
                                   // corrected.
                                   old->clear();
                                   neu->clear();
                                   again->clear();
                               }
                           });
                       });
            });
}

// Asks for a camera's user name and password and hands them to action for trying out. The dialog
// stays open after the answer, even a good one, and is ended by Cancel, Escape, the close button
// or the caller. It is not locked while waiting; an answer that comes after its deletion is
// dropped.
void BaseDialog::DesignedPwdUsrnameInputUI(QString* userOut, QString* passwordOut, CredentialAction action)
{
    setFixedSize(350, 300);
    QVBoxLayout* top = MakeTopLayout();
    top->setContentsMargins(10, 0, 10, 10);
    top->addWidget(MakeHeader("EnterDeviceAccountAndPassword", kSmallTitleStyle, {}, false, 10));
    top->addWidget(MakeLine(m_content));
    auto* form = new QFormLayout();
    form->setContentsMargins(10, 5, 10, 5);
    QLineEdit* user = MakeField(m_content, "user", "admin");
    QLineEdit* password = MakeField(m_content, "password", "472915");
    password->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    AddFormRow(form, m_content, TranslateKey("UserName") + ":", user);
    AddFormRow(form, m_content, TranslateKey("Password") + ":", password);
    top->addLayout(form);
    AppendToLineEditChain(user);
    AppendToLineEditChain(password);
    top->addStretch();
    const OkCancel buttons = AddCentredOkCancel(top);
    QPushButton* const ok = buttons.ok;
    QPushButton* const cancel = buttons.cancel;
    QLabel* result = AddResultLine(top);
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
    QPointer<BaseDialog> guard(this);
    connect(ok, &QPushButton::clicked, this, [guard, userOut, passwordOut, action, user, password, ok, result] {
        result->hide();
        // Both outputs are optional and are written on each press of OK, before action runs. They
        // hold the last values entered, whether or not these were accepted, so they have to stay
        // valid while the dialog is open.
        if (userOut)
            *userOut = user->text();
        if (passwordOut)
            *passwordOut = password->text();
        ok->setEnabled(false);
        if (!action)
            return;
        action(user->text(), password->text(), [guard, ok, result](int code, const QString& text) {
            PostToGui(guard, [code, text, ok, result](BaseDialog*) {
                // OK comes back after a failure and after a success, so another pair can be tried
                // in the same dialog.
                ok->setEnabled(true);
                ShowOutcome(result, code, text);
            });
        });
    });
}
