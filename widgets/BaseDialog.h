// The frame of every small modal dialog: a frameless white panel with rounded
// corners holding one content frame that exactly one builder fills.
#pragma once

#include "DialogResult.h"
#include "OperateFeedback.h"

#include "app/UserInfo.h"

#include <QDialog>
#include <QList>

#include <functional>

class QComboBox;
struct tagFindCam_Data_BcastParam;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class BaseDialog : public QDialog {
    Q_OBJECT
public:
    BaseDialog(double xRadius, double yRadius, QWidget* parent = nullptr);
    ~BaseDialog() override;

    // General dialogs. Each is called once on a fresh dialog before it runs.
    // The prompt's iconType: what the message reports.
    static constexpr int kIconOk = 0, kIconError = 1, kIconWarning = 2;
    void DesignedPromptUI(const QString& message, bool* accepted, bool okOnly, int iconType);
    void DesignedQuitPromptUI(bool* remember, bool* exitDirectly, bool* minimizeToTray);
    void DesignedAboutUI();
    void DesignedUserFeedbackUI();
    void DesignedDevelopmentDesUI();
    void DesignedScreenPwdUI(std::function<int(const QString&)> check);

    // Device dialogs. submit gets (context, [nickname, device ID, "0"/"2"
    // for the new-device box, user, password], a result callback, user) and
    // returns 8 when a chain runs, else a refusal code (6, 2, 1, 9, other).
    using ManualAddSubmit =
        std::function<int(void* context, const QList<QString>& values, CloudReplyCallback result, void* user)>;
    void DesignedDialogManualAddDevUI(QComboBox** devUidOut, void* context, ManualAddSubmit submit);
    // The LAN address form of a searched camera: edits the record's address
    // mode and five addresses, then calls action with a result callback
    // (code 0 with a record: success). A static address whose parts are not
    // 0..255, or whose mask is not a mask, is refused before action.
    using RecordResultCallback = std::function<void(int code, const QString& text, tagFindCam_Data_BcastParam* record)>;
    using EditFormSubmit = std::function<void(RecordResultCallback result)>;
    void DesignedModDevIPInfoUI(tagFindCam_Data_BcastParam* record, EditFormSubmit action);
    // The last tool tip the address form showed (for logs and tests).
    QString LastFormMessage() const { return m_lastFormMessage; }

    // The added-device form: nickname, address mode, port, the five
    // addresses, user and password, written into record and item on OK.
    void DesignedModDevInfoUI(tagFindCam_Data_BcastParam* record, CamDevItemPC* item, EditFormSubmit action);

    // Password change: old, new (8..16 ASCII letters and digits) and the new
    // one again; action(old, new, result). Not closable while it runs, at
    // most the busy guard's time.
    using PasswordAction = std::function<void(const QString& old, const QString& neu, DialogResultCallback result)>;
    void DesignedModifyUserPwdUI(const QString& userName, PasswordAction action);
    // A device's user name and password (defaults "admin", "472915"),
    // written to the out-parameters on OK, then action(user, password, result).
    using CredentialAction =
        std::function<void(const QString& user, const QString& password, DialogResultCallback result)>;
    void DesignedPwdUsrnameInputUI(QString* userOut, QString* passwordOut, CredentialAction action);

    // Runs job once with the feedback function; false: closable at once.
    void DesignedDevManageExcuteProgressUI(std::function<bool(ProgressFeedback, QWidget*)> job);
    // How long an adding or a silent operation log keeps the dialog locked.
    static constexpr int kBusyGuardMs = 30000;
    void SetBusyGuardMs(int ms) { m_busyGuardMs = ms; }

    bool IsClosable() const { return m_closable; }
    void SetClosable(bool closable) { m_closable = closable; }
    QFrame* ContentFrame() const { return m_content; }
    // Line edits through which Return moves the focus, in order.
    void AppendToLineEditChain(QLineEdit* edit);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void focusNextLineEdit();

private:
    // The 35-high header: optional icon, title from a text key, close button.
    QWidget* MakeHeader(const char* titleKey, const QString& titleStyle, const QString& iconStyle, bool withIcon,
                        int leftMargin = 10);
    QPushButton* MakeActionButton(const char* key);
    QVBoxLayout* MakeTopLayout();
    // The forms' closing row: OK and Cancel side by side, centred, 50 apart.
    // (A form whose lambdas capture the buttons names them as plain pointers:
    // clang 14 refuses lambda captures of structured bindings.)
    struct OkCancel {
        QPushButton* ok;
        QPushButton* cancel;
    };
    OkCancel AddCentredOkCancel(QVBoxLayout* top);
    // A hidden line below it for the form's result ("result").
    QLabel* AddResultLine(QVBoxLayout* top);

    QFrame* m_content = nullptr;
    QGridLayout* m_frameLayout = nullptr;
    double m_xRadius = 0;
    double m_yRadius = 0;
    bool m_closable = true;
    int m_busyGuardMs = kBusyGuardMs;
    QString m_lastFormMessage;
    QList<QLineEdit*> m_lineEditChain;
};

// The build time shown in the about box, from the compiler's date ("Nov  9
// 2025") and time ("18:22:59"): "yyyy-MM-dd hh:mm:ss", or "Parse Error".
QString FormatBuildTime(const QString& date, const QString& time);

// The service's web addresses, overridable with ORVALIS_FEEDBACK_URL and
// ORVALIS_PRODUCT_URL.
QString FeedbackPageUrl();
QString ProductSiteUrl();
