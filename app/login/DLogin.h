// The login dialog: the program's first window. Signs in to the cloud
// account, remembers accounts and (when asked) the password, and can sign in
// by itself after a countdown.
#pragma once

#include "app/login/InputWidget.h"
#include "widgets/SliderPage.h"

#include <QDialog>
#include <QMap>
#include <QPoint>
#include <QPointer>

class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;

class DLogin : public QDialog {
    Q_OBJECT
public:
    explicit DLogin(QWidget* parent = nullptr);
    ~DLogin() override;

    InputWidget* CloudForm() const { return m_cloudForm; }
    InputWidget* LocalForm() const { return m_localForm; }
    SliderPage* Slider() const { return m_slider; }
    QTimer* AutoLoginTimer() const { return m_autoLoginTimer; }
    QPushButton* LocalTab() const { return m_localTab; }
    QPushButton* CloudTab() const { return m_cloudTab; }
    // True when the user chose Cancel: the program ends without a main window.
    bool Cancelled() const { return m_cancelled; }

public slots:
    void CloudLoginProc(int keepOpen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    void LoadRememberedAccounts();
    void ManualLogin();
    void CountdownStep();
    void StartLogin();
    void OnAutoLoginChanged(int state);
    void OnLoginResult(int result);
    void ShowLocalTabNotice();
    void ShowRegistrationTips();
    void SetTips(const char* key, const char* style);
    void FocusFirstEmptyField();
    void EnterCloudTab();
    // Writes the password into a new cache file and names account and file in
    // LoginInf, without saving. The file it replaces stays for now (the saved
    // global.ini still names it): its name goes to *replaced. False when
    // nothing could be written.
    bool StorePassword(struct config_data* config, const QString& account, const QString& password,
                       QByteArray* replaced);
    // Saves global.ini and, once the file naming the new cache file is on
    // disk, removes the replaced one (nothing when replaced is empty).
    void SaveAndDropReplaced(struct config_data* config, const QByteArray& replaced);
    void RefreshRememberedPassword();

    // Drag state.
    bool m_dragging = false;
    QPoint m_pressGlobal;
    QPoint m_pressTopLeft;

    QPointer<SliderPage> m_slider;
    QPointer<InputWidget> m_localForm;
    QPointer<InputWidget> m_cloudForm;
    QMap<QString, QString> m_rememberedPasswords;
    QTimer* m_autoLoginTimer = nullptr;

    QLabel* m_logo = nullptr;
    QLabel* m_title = nullptr;
    QFrame* m_rightFrame = nullptr;
    QPushButton* m_localTab = nullptr;
    QPushButton* m_cloudTab = nullptr;
    QButtonGroup* m_tabs = nullptr;
    // A sign-in that this dialog started and whose result it still waits for:
    // results of later token renewals are not this dialog's business.
    bool m_loginPending = false;
    bool m_cancelled = false;
    bool m_enteredCloudTab = false;  // the first slide to the cloud tab has begun
    // What this run's sign-in remembered (empty: nothing).
    QString m_storedAccount;
    QString m_storedPassword;
};
