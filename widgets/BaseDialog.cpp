#include "BaseDialog.h"

#include "LanguageInterceptor.h"

#include "app/GlobalConfig.h"
#include "app/Locale.h"

#include <QCheckBox>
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
#include <QWebEngineProfile>
#include <QWebEngineView>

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

QString IconStyle(int iconType)
{
    switch (iconType) {
    case 0: return "image:url(:/imgs/ok.png);margin-top:10px;";
    case 1: return "image:url(:/imgs/err.png);margin-top:10px;";
    case 2: return "image:url(:/imgs/warning.png);margin-top:10px;";
    default: return {};
    }
}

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

void BaseDialog::AppendToLineEditChain(QLineEdit* edit)
{
    m_lineEditChain.append(edit);
    connect(edit, &QLineEdit::returnPressed, this, &BaseDialog::focusNextLineEdit);
}

void BaseDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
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
        event->accept();
        return;
    default: QDialog::keyPressEvent(event);
    }
}

void BaseDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::white);
    painter.drawRoundedRect(rect(), m_xRadius, m_yRadius, Qt::AbsoluteSize);
}

void BaseDialog::closeEvent(QCloseEvent* event)
{
    if (m_closable)
        event->accept();
    else
        event->ignore();
}

void BaseDialog::focusNextLineEdit()
{
    auto* edit = qobject_cast<QLineEdit*>(sender());
    const qsizetype n = edit ? m_lineEditChain.indexOf(edit) : -1;
    if (n < 0 || n + 1 >= m_lineEditChain.size())
        return;
    m_lineEditChain[n + 1]->setFocus(Qt::OtherFocusReason);
}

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
    row->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* close = new QPushButton(header);
    close->setObjectName("closeButton");
    close->setFixedSize(30, 30);
    close->setFlat(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setStyleSheet(kCloseButtonStyle);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(close);
    return header;
}

QPushButton* BaseDialog::MakeActionButton(const char* key)
{
    auto* button = new QPushButton(TranslateKey(key), m_content);
    button->setObjectName(key);
    button->setFixedSize(100, 30);
    button->setStyleSheet(kActionButtonStyle);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QVBoxLayout* BaseDialog::MakeTopLayout()
{
    auto* top = new QVBoxLayout(m_content);
    top->setSpacing(20);
    top->setContentsMargins(0, 0, 0, 0);
    return top;
}

void BaseDialog::DesignedPromptUI(const QString& message, bool* accepted, bool okOnly, int iconType)
{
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
    const int textWidth = width() - 2 * 9 - kTextX - 6;
    place("logo_ico", {40, 10, 50, 50}, "image:url(:/imgs/logo.png)", {});
    place("logo_descrpt", {5, 60, 120, 20}, "font-size:12px;font-weight: bold;", TranslateKey("ProductNameDes"))
        ->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    place("version", {kTextX, 10, textWidth, 20}, "font-size:12px;", TranslateKey("Version") + ": v" + kProgramVersion);
    place("time", {kTextX, 35, textWidth, 20}, "font-size:12px;",
          TranslateKey("Time") + ": " + FormatBuildTime(__DATE__, __TIME__));
    QLabel* link = place("officials_url", {kTextX, 60, textWidth, 20}, "font-size:12px;",
                         TranslateKey("OfficialsUrl") + ": " +
                             QString("<a href=\"%1\">%1</a>").arg(ProductSiteUrl().toHtmlEscaped()));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setOpenExternalLinks(true);
    // An address too long for one line goes on a line of its own below the
    // label text, rather than being cut off.
    link->ensurePolished();
    if (link->sizeHint().width() > textWidth) {
        link->setWordWrap(true);
        link->resize(textWidth, link->heightForWidth(textWidth));
    }
}

void BaseDialog::DesignedUserFeedbackUI()
{
    setFixedSize(720, 580);
    QVBoxLayout* top = MakeTopLayout();
    top->setContentsMargins(6, 6, 6, 6);
    top->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    top->addWidget(MakeHeader("UserFeedback", "font-weight: bold;font-size:16px;margin-top:10px;", {}, false));

    auto* view = new QWebEngineView(m_content);
    view->setObjectName("feedbackView");
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    top->addWidget(view);

    QString language = "zh-CN";
    if (const std::string stored = cfg::Language(); !stored.empty())
        language = QString::fromStdString(stored);
    LanguageInterceptor::InstallOn(QWebEngineProfile::defaultProfile(), language);
    view->load(QUrl(FeedbackPageUrl()));
}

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
    text->adjustSize();
    QPushButton* ok = MakeActionButton("OK");
    ok->setFixedSize(90, 30);
    ok->move(400, 180);
    connect(ok, &QPushButton::clicked, this, [this] { done(0); });
}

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
