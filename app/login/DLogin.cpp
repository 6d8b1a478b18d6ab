/*
 * Runs the sign-in dialog, with a local and a cloud form on a slider, of which the cloud form does
 * the signing in. The constructor fills in the remembered account, connects the signals and may
 * start a countdown. A click, Return or the end of the countdown leads to StartLogin, and the
 * answer comes back through UserInfo's signal to OnLoginResult. m_loginPending tells an answer to
 * this dialog from later ones. After a success the password goes into a cache file, and the file
 * it replaces is removed only once global.ini is on disk.
 */
#include "DLogin.h"

#include "AccountRegistDialog.h"
#include "InputWidget.h"

#include "app/CoreApp.h"
#include "app/Crypto.h"
#include "app/PrivateFiles.h"
#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/Log.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"
#include "widgets/SliderPage.h"

#include <util/base.h>
#include <util/platform.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kCountdownTick = 1000ms;
constexpr auto kFirstSlideDelay = 10ms;
constexpr char kDefaultLocalPassword[] = "52706";
// StorePassword refuses whatever would leave no room for a closing zero byte in a buffer of this
// size: 255 bytes pass, 256 do not.
constexpr size_t kPasswordBuffer = 256;    // bytes, the remembered password's read buffer
// Must match the length in IsCacheFileName's pattern, because StorePassword copies this many
// characters of a name that passed it.
constexpr unsigned kCacheNameLength = 16;  // hexadecimal characters

// Shown as 5, 4, 3, 2, 1; counts down once per process and is never reset.
int autoLoginCountdown = 5;

// Null while there is no CoreApp, so callers check the result before use.
QSettings* Settings()
{
    CoreApp* app = CoreApp::Instance();
    return app ? app->Settings() : nullptr;
}

// Flushes a file that was just written, and its folder's entry of it, to the
// disk. False when the file's data could not be flushed.
bool SyncToDisk(const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool synced = fsync(file) == 0;
    close(file);
    // "a/b.ini" gives "a/". Without a slash, npos + 1 wraps round to 0 and the folder is empty,
    // which is opened as "." below.
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    if (int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        // A new or renamed file's entry belongs to the folder and is flushed with it. The result
        // of this step is not passed on.
        fsync(dir);
        close(dir);
    }
    return synced;
}

// A cache file name as the program writes it; anything else (a hand-edited
// value) names no file of ours.
bool IsCacheFileName(const QString& name)
{
    static const QRegularExpression pattern("^[0-9A-F]{16}$");
    return pattern.match(name).hasMatch();
}

}  // namespace

DLogin::DLogin(QWidget* parent) : QDialog(parent)
{
    // Has to come first: it creates m_rightFrame, m_title and m_logo, which are used below.
    BuildLayout();
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(767, 481);

    m_slider = new SliderPage(m_rightFrame);
    m_slider->SetupLoginUi();
    m_slider->setMinimumHeight(450);
    m_localForm = new InputWidget();
    m_cloudForm = new InputWidget();

    // Set before stateChanged is connected further down, so that showing the saved choice does not
    // count as a change and write the configuration again.
    m_cloudForm->checkBox_2->setChecked(cfg::AutoLogin());
    m_cloudForm->checkBox_2->setText(TranslateKey("AutoLogin"));
    SetTips("CloudLogin.NormalTips", nullptr);
    m_title->setText(TranslateKey("WellcomeLogin"));

    const bool english = cfg::Language() == "en-US";
    m_logo->setPixmap(QPixmap(english ? ":/imgs/login_logo_en.png" : ":/imgs/login_logo.png"));

    // Has to run before currentIndexChanged is connected at the end. Inserting the first account
    // can change the index, and the handler would then look up a password not yet in the map and
    // clear the field.
    LoadRememberedAccounts();

    m_localForm->lineEdit_2->setText(kDefaultLocalPassword);
    m_localForm->comboBox->addItems({"admin", "test"});
    m_localForm->comboBox->setCurrentIndex(0);

    // Cancel on either form ends the program (main then tears down and exits 0).
    for (InputWidget* form : {m_localForm.data(), m_cloudForm.data()}) {
        connect(form->pushButton_cancel, &QPushButton::clicked, this, [this] {
            // Set before reject(), so that the flag is already there for whoever reacts to the
            // dialog's end.
            m_cancelled = true;
            reject();
        });
    }
    connect(m_localForm->pushButton_login, &QPushButton::clicked, this, &QWidget::close);
    // A QLabel has no clicked signal, so eventFilter watches for the mouse press on it.
    m_cloudForm->label_2->installEventFilter(this);
    connect(UserInfo::instance(), &UserInfo::sigLoginRes, this, &DLogin::OnLoginResult);
    // Return in the account field goes on to the password, Return in the
    // password signs in (see eventFilter).
    m_cloudForm->comboBox->installEventFilter(this);
    m_cloudForm->lineEdit_2->installEventFilter(this);
    connect(m_cloudForm->pushButton_login, &QPushButton::clicked, this, &DLogin::ManualLogin);

    CoreApp* app = CoreApp::Instance();
    // Started with this argument, the program creates no timer, and the saved account is not
    // signed in again by itself.
    const bool switchingUser = app && app->HasArgument(kChangeLoginUserArg);
    if (m_cloudForm->checkBox_2->isChecked() && !switchingUser) {
        m_autoLoginTimer = new QTimer(this);
        m_autoLoginTimer->setInterval(ScaledMs(kCountdownTick));
        connect(m_autoLoginTimer, &QTimer::timeout, this, &DLogin::CountdownStep);
        // CountdownStep calls StartLogin without ManualLogin's check for empty fields, so the
        // countdown begins only when both are filled.
        if (!m_cloudForm->comboBox->currentText().isEmpty() && !m_cloudForm->lineEdit_2->text().isEmpty())
            m_autoLoginTimer->start();
    }
    connect(m_cloudForm->checkBox_2, &QCheckBox::stateChanged, this, &DLogin::OnAutoLoginChanged);

    m_tabs = new QButtonGroup(this);
    m_tabs->setExclusive(true);
    const QString tabStyle =
        "QPushButton { border: none; font-size:15px;height:22px;} QPushButton:checked { color: rgb(74,200,235); }";
    m_localTab = new QPushButton(TranslateKey("LocalLogin"));
    m_localTab->setObjectName("btn_localLogin");
    m_cloudTab = new QPushButton(TranslateKey("CloudLogin"));
    m_cloudTab->setObjectName("btn_cloudLogin");
    for (QPushButton* tab : {m_localTab, m_cloudTab}) {
        tab->setCheckable(true);
        tab->setStyleSheet(tabStyle);
        QFont font = tab->font();
        font.setFamily("Microsoft YaHei UI");
        tab->setFont(font);
        // Return clicks an auto-default button that has the focus. The tabs are kept out of this.
        tab->setAutoDefault(false);
        tab->setCursor(Qt::PointingHandCursor);
        m_tabs->addButton(tab);
    }
    m_localTab->setChecked(true);
    connect(m_localTab, &QPushButton::clicked, this, &DLogin::ShowLocalTabNotice);
    connect(m_cloudTab, &QPushButton::clicked, this, [this] { m_slider->SlideTo(1); });

    // The order of adding gives the page numbers SlideTo is called with: 0 for the local form, 1
    // for the cloud form.
    m_slider->AddPage(m_localForm, m_localTab);
    m_slider->AddPage(m_cloudForm, m_cloudTab);
    // Then the tab in view; the arrow keys go to the other (one button group).
    setTabOrder(m_cloudForm->pushButton_cancel, m_cloudTab);
    setTabOrder(m_cloudTab, m_localTab);
    m_rightFrame->layout()->addWidget(m_slider);

    QTimer::singleShot(kFirstSlideDelay, this, &DLogin::EnterCloudTab);

    connect(m_cloudForm->comboBox, &QComboBox::currentIndexChanged, this, [this] {
        // Accounts without a remembered password yield an empty text, so choosing one clears what
        // belonged to the account before.
        m_cloudForm->lineEdit_2->setText(m_rememberedPasswords.value(m_cloudForm->comboBox->currentText()));
    });
}

DLogin::~DLogin() = default;

// Puts the logo on the left and a framed column with the title strip on the right. The constructor
// later adds the slider to that column through m_rightFrame's layout. Each widget has a parent
// here and is deleted with the dialog.
void DLogin::BuildLayout()
{
    setObjectName("DLogin");
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 9, 0);
    m_logo = new QLabel(this);
    m_logo->setObjectName("logo");
    m_logo->setMaximumSize(383, 481);
    m_logo->setAlignment(Qt::AlignCenter);
    row->addWidget(m_logo);

    m_rightFrame = new QFrame(this);
    m_rightFrame->setObjectName("frame");
    auto* column = new QVBoxLayout(m_rightFrame);
    column->setSpacing(6);
    column->setContentsMargins(0, 9, 0, 9);
    auto* strip = new QWidget(m_rightFrame);
    strip->setObjectName("titleStrip");
    strip->setMinimumHeight(50);
    strip->setStyleSheet("background-color:white;");
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(20, 0, 0, 0);
    m_title = new QLabel(strip);
    m_title->setObjectName("title");
    m_title->setFixedHeight(60);
    QFont font = m_title->font();
    font.setFamily("Microsoft YaHei UI");
    font.setPointSize(16);
    m_title->setFont(font);
    stripLayout->addWidget(m_title);
    column->addWidget(strip);
    row->addWidget(m_rightFrame);
}

// Fills the account box in two steps: first the remembered account with its password, then the
// other names from the settings, which have none. If the cache file cannot be read, rememberedUser
// stays empty and only the second step counts.
void DLogin::LoadRememberedAccounts()
{
    QString rememberedUser;
    if (cfg::PwdSave1()) {
        m_cloudForm->checkBox->setChecked(true);
        const QString file = QString::fromStdString(cfg::Pwd1());
        if (IsCacheFileName(file)) {
            char password[kPasswordBuffer] = {};
            int length = 0;
            if (readUserCache(file.toUtf8().constData(), password, sizeof password, &length) > 0) {
                const QString text = QString::fromUtf8(password);
                rememberedUser = QString::fromStdString(cfg::User1());
                m_cloudForm->lineEdit_2->setText(text);
                m_cloudForm->comboBox->insertItem(0, rememberedUser);
                m_cloudForm->comboBox->setCurrentIndex(0);
                m_rememberedPasswords.insert(rememberedUser, text);
            }
        } else if (!file.isEmpty()) {
            blog(LOG_WARNING, "Ignoring a remembered-password file name that the program did not write");
        }
    }

    if (QSettings* settings = Settings()) {
        QStringList accounts = settings->value("accounts").toStringList();
        // The remembered account is in the box already. Left in this list it would appear twice,
        // and the loop would replace its password in the map with an empty one.
        accounts.removeAll(rememberedUser);
        for (const QString& account : accounts) {
            m_cloudForm->comboBox->addItem(account);
            m_rememberedPasswords.insert(account, QString());
        }
    }
    // OnLoginResult puts an account at the end of the list when it signs in, so the last entry is
    // the latest: of a, b and c, this selects c.
    if (rememberedUser.isEmpty() && m_cloudForm->comboBox->count() > 0)
        m_cloudForm->comboBox->setCurrentIndex(m_cloudForm->comboBox->count() - 1);
}

// Called by the constructor's timer and by showEvent. Whichever comes first does the work, and the
// flag turns later calls away, so showing the dialog again does not move the focus or the page.
void DLogin::EnterCloudTab()
{
    if (m_enteredCloudTab)
        return;
    m_enteredCloudTab = true;
    m_slider->SlideTo(1);
    m_cloudTab->setChecked(true);
    m_cloudForm->pushButton_login->setDefault(true);
    m_cloudForm->pushButton_login->setAutoDefault(true);
    FocusFirstEmptyField();
}

void DLogin::showEvent(QShowEvent* event)
{
    // Shown before the slide began: it begins now, so that the first key
    // typed already reaches the cloud form.
    EnterCloudTab();
    QDialog::showEvent(event);
}

void DLogin::FocusFirstEmptyField()
{
    // Whoever types at once types into the field that waits for it; with
    // both filled, Return (or a click) signs in.
    if (m_cloudForm->comboBox->currentText().isEmpty())
        m_cloudForm->comboBox->setFocus();
    else if (m_cloudForm->lineEdit_2->text().isEmpty())
        m_cloudForm->lineEdit_2->setFocus();
    else
        m_cloudForm->pushButton_login->setFocus();
}

// Without a style the colour of the previous message stays.
void DLogin::SetTips(const char* key, const char* style)
{
    m_cloudForm->label_tips->setText(TranslateKey(key));
    if (style)
        m_cloudForm->label_tips->setStyleSheet(style);
}

void DLogin::StartLogin()
{
    SetTips("CloudLogin.Logging", "color:black;");
    // Set before Login is called: should the answer arrive within that call, OnLoginResult would
    // otherwise take it for one that is not this dialog's.
    m_loginPending = true;
    UserInfo::instance()->Login(m_cloudForm->comboBox->currentText(), m_cloudForm->lineEdit_2->text());
}

void DLogin::ManualLogin()
{
    if (m_cloudForm->comboBox->currentText().isEmpty() || m_cloudForm->lineEdit_2->text().isEmpty()) {
        SetTips("CloudLogin.PlsInputPwdOrUsrName", "color:red;");
        return;
    }
    // A countdown left running would reach its end during this sign-in and start a second one.
    if (m_autoLoginTimer)
        m_autoLoginTimer->stop();
    StartLogin();
}

// Each tick shows the number and then lowers it. Ticks one to five show 5 to 1; the sixth finds 0,
// stops the timer and signs in, and StartLogin's message replaces the 0 at once.
void DLogin::CountdownStep()
{
    m_cloudForm->label_tips->setText(QString("%1 s ").arg(autoLoginCountdown) + TranslateKey("WillAutoLogin"));
    if (autoLoginCountdown > 0) {
        --autoLoginCountdown;
        return;
    }
    m_autoLoginTimer->stop();
    StartLogin();
}

void DLogin::OnAutoLoginChanged(int state)
{
    const bool ticked = state == Qt::Checked;
    if (ticked) {
        // Signing in automatically needs a remembered password, so this choice brings the other
        // with it. Unticking leaves the other box alone.
        m_cloudForm->checkBox->setChecked(true);
    } else if (m_autoLoginTimer) {
        SetTips("CloudLogin.NormalTips", nullptr);
        m_autoLoginTimer->stop();
    }
    // Saved at once, whether or not a sign-in follows. Ticking the box starts no countdown in this
    // dialog, as the timer is created and started only in the constructor.
    if (config_t* config = cfg::Global()) {
        cfg::SetAutoLogin(ticked, config);
        SaveGlobalConfig(config);
    }
}

void DLogin::OnLoginResult(int result)
{
    if (!m_loginPending) {
        // Not this dialog's sign-in: a token renewal, or the token that follows
        // a password change. Only the account's own current password may
        // replace the remembered one; the hidden form is never read again.
        if (result == 0)
            RefreshRememberedPassword();
        return;
    }
    switch (result) {
    case 0: {
        m_loginPending = false;
        blog(LOG_INFO, "Login ok= %d", result);
        SetTips("CloudLogin.NormalTips", "color:black;");
        const QString account = m_cloudForm->comboBox->currentText();
        // An MD5 digest is 32 hexadecimal characters, and the last byte is for the closing zero.
        char digest[33];
        md5Hex(account.toUtf8().constData(), digest);
        // Naming the folder by the digest keeps slashes and other characters of the account name
        // out of the path. A folder that cannot be made is logged, and the sign-in goes on.
        const std::string folder = std::string(kUserCacheFolder) + "/" + digest;
        if (!privatefiles::MakePrivateFolder(folder))
            blog(LOG_ERROR, "Failed to create directory %s", folder.c_str());
        UserInfo::instance()->SetUserCacheDir(QString::fromStdString(folder));
        CloudLoginProc(0);
        if (QSettings* settings = Settings()) {
            QStringList accounts = settings->value("accounts").toStringList();
            // Removing before appending keeps each name once and the latest last: with a, b, c
            // saved, a sign-in by a leaves b, c, a.
            accounts.removeAll(account);
            accounts.append(account);
            settings->setValue("accounts", accounts);
            settings->sync();
        }
        break;
    }
    case 1: {
        // Cleared before the tips open, since other results may arrive while that dialog is up.
        m_loginPending = false;
        blog(LOG_INFO, "Login faild(InvaUsr)= %d", result);
        SetTips("CloudLogin.InvalidUsrName", "color:red;");
        ShowRegistrationTips();
        break;
    }
    case 2:
        m_loginPending = false;
        blog(LOG_INFO, "Login faild(InvaPwd)= %d", result);
        SetTips("CloudLogin.InvalidPassword", "color:red;");
        break;
    case UserInfo::kLoginServiceFailed:
        // The cloud could not be reached or gave no readable answer: nothing
        // is known about the account, so no registration tips. The form is
        // as before the click, and Sign in asks again.
        m_loginPending = false;
        blog(LOG_INFO, "Login failed(service)= %d", result);
        SetTips("CloudLogin.ServiceUnavailable", "color:red;");
        break;
    // Other codes change nothing: the sign-in stays pending and its message stays in view.
    default: break;
    }
}

void DLogin::CloudLoginProc(int keepOpen)
{
    // close() hides the dialog without deleting it, as WA_DeleteOnClose is not set here, so the
    // form can still be read below.
    if (keepOpen == 0)
        close();
    config_t* config = cfg::Global();
    if (!config)
        return;
    const bool savePassword = m_cloudForm->checkBox->isChecked();
    QByteArray replaced;
    // When the password cannot be stored, the function returns before the configuration is
    // touched, and the earlier remembered account stays valid.
    if (savePassword &&
        !StorePassword(config, m_cloudForm->comboBox->currentText(), m_cloudForm->lineEdit_2->text(), &replaced))
        return;
    cfg::SetPwdSave1(savePassword, config);
    SaveAndDropReplaced(config, replaced);
}

void DLogin::SaveAndDropReplaced(config_t* config, const QByteArray& replaced)
{
    // Until global.ini naming the new file is on disk, the saved file names
    // the old one: removing it earlier would lose the remembered password to
    // a crash or a failed save.
    if (!SaveGlobalConfig(config) || !SyncToDisk(GetConfigPath("global.ini"))) {
        if (!replaced.isEmpty())
            blog(LOG_WARNING, "global.ini was not saved; the previous remembered-password file stays");
        return;
    }
    if (!replaced.isEmpty())
        removeUserCache(replaced.constData());
}

// Writes the password to a cache file and names that file in the configuration, in memory only.
// The caller then has to save the configuration and, after that, remove the file given in
// replaced, which is empty when there was none. On false the configuration still names the old
// file.
bool DLogin::StorePassword(config_t* config, const QString& account, const QString& password, QByteArray* replaced)
{
    replaced->clear();
    const QByteArray bytes = password.toUtf8();
    if (bytes.size() >= qsizetype(kPasswordBuffer)) {
        blog(LOG_WARNING, "The password is too long to be remembered");
        return false;
    }
    // Zero-filled and one longer than a name, so it stays terminated after the copy. It goes into
    // writeUserCache with the old name or empty, and what it holds afterwards is what SetPwd1
    // records.
    char name[kCacheNameLength + 1] = {};
    const QString oldName = QString::fromStdString(cfg::Pwd1(config));
    if (IsCacheFileName(oldName))
        std::memcpy(name, oldName.toLatin1().constData(), kCacheNameLength);
    int fileLength = 0;
    if (writeUserCache(name, kCacheNameLength, bytes.constData(), int(bytes.size()), &fileLength) <= 0)
        return false;
    if (IsCacheFileName(oldName))
        *replaced = oldName.toLatin1();
    cfg::SetUser1(account.toStdString(), config);
    cfg::SetPwd1(name, config);
    // These copies let RefreshRememberedPassword see whose password is stored and whether it has
    // changed, without reading the form.
    m_storedAccount = account;
    m_storedPassword = password;
    return true;
}

// Acts only if this dialog has stored a password itself, remembering is still switched on and the
// configuration still names the same account. Otherwise the new password could end up under
// another account's name.
void DLogin::RefreshRememberedPassword()
{
    config_t* config = cfg::Global();
    if (m_storedAccount.isEmpty() || !config || !cfg::PwdSave1(config) ||
        QString::fromStdString(cfg::User1(config)) != m_storedAccount)
        return;
    const QString current = UserInfo::instance()->GetUserAccount().password;
    // After a plain token renewal the password is the stored one, and no file needs to be written.
    if (current.isEmpty() || current == m_storedPassword)
        return;
    // The password was changed in the program: remember the new one, so that
    // the next automatic sign-in works.
    QByteArray replaced;
    if (StorePassword(config, m_storedAccount, current, &replaced))
        SaveAndDropReplaced(config, replaced);
}

void DLogin::ShowLocalTabNotice()
{
    m_slider->SlideTo(0);
    BaseDialog notice(10.0, 10.0);
    notice.DesignedDevelopmentDesUI();
    DarkOverlay overlay(this, &notice);
    overlay.ExecDialog();
    // Reached when the notice is closed. The click had checked the local tab, so the cloud tab has
    // to be checked again along with sliding back.
    m_slider->SlideTo(1);
    m_cloudTab->setChecked(true);
}

void DLogin::ShowRegistrationTips()
{
    AccountRegistDialog tips;
    tips.setFixedSize(485, 165);
    DarkOverlay overlay(this, &tips);
    overlay.ExecDialog();
}

// Returning true ends an event here. Whatever is not handled goes on to QDialog and then to the
// widget.
bool DLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (m_cloudForm && watched == m_cloudForm->label_2 && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        ShowRegistrationTips();
        return true;
    }
    if (m_cloudForm && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // While the list is open, Return has to choose the entry in it, so the key is left to the
        // combo box.
        if (enter && watched == m_cloudForm->comboBox && !m_cloudForm->comboBox->view()->isVisible()) {
            m_cloudForm->lineEdit_2->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (enter && watched == m_cloudForm->lineEdit_2) {
            // Goes the same way as a mouse click, with ManualLogin's check for empty fields.
            // Passed on, the key could also reach the dialog's default button, which is this same
            // one, and click it twice.
            m_cloudForm->pushButton_login->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The frameless window has no title bar to drag, so the press notes the pointer and the window's
// corner, and mouseMoveEvent moves the window until the left button is released.
void DLogin::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_pressGlobal = event->globalPosition().toPoint();
        m_pressTopLeft = frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void DLogin::mouseMoveEvent(QMouseEvent* event)
{
    // Measured from the press, not from the previous move, so rounding cannot add up. Pressed at
    // (500, 300) with the window at (100, 100), a pointer at (520, 310) puts the window at (120,
    // 110).
    if (m_dragging)
        move(m_pressTopLeft + (event->globalPosition().toPoint() - m_pressGlobal));
    QDialog::mouseMoveEvent(event);
}

void DLogin::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

// Paints the white ground that the translucent window lacks. The transparent pen leaves no
// outline, and the corners outside the radius of 12 stay see-through.
void DLogin::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::transparent);
    painter.drawRoundedRect(rect(), 12, 12);
}
