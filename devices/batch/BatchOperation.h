// The batch dialog of the device management page: one row per camera object
// of the account, kept current from the cameras' events while it is open,
// and one operation at a time over the ticked rows whose camera is
// connected: reboot, reset (removal from the account), time
// synchronisation, firmware version check and upgrade. Results appear in
// the rows (time synchronisation) or as coloured lines in the log pane. A
// time synchronisation first writes every row's connection back over the
// last run's result, and a camera that leaves it unanswered shows so.
//
// GUI thread only; camera events and pending replies arrive queued with the
// dialog as context or receiver, so nothing reaches it once it has gone.
#pragma once

#include <QDialog>
#include <QMap>
#include <QPointer>

class CheckableHeader;
class PPCSDeviceObj;
class QCheckBox;
class QFrame;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTextBrowser;
class QTabWidget;
class QLabel;

class BatchOperation : public QDialog {
    Q_OBJECT
public:
    enum Column { kCheck = 0, kName = 1, kIp = 2, kType = 3, kState = 4, kSysVer = 5, kDid = 6 };
    static constexpr int kReplyTimeoutMs = 4000;

    explicit BatchOperation(QDialog* parent = nullptr);
    ~BatchOperation() override;

    bool AddDeviceRow(PPCSDeviceObj* dev, void* user);
    void OnDeviceEvent(int kind, PPCSDeviceObj* dev);
    void RebootSelected();
    void ResetSelected();
    void SyncTimeSelected();
    void CheckVersionSelected();
    void UpgradeSelected();
    bool OnTimeSyncResult(const QString& did, int result);
    bool OnVersionResult(QPointer<PPCSDeviceObj> dev, QMap<QString, QString> upgrade, int result);
    bool OnUpgradeResult(const QString& did, int result);
    void CheckAll(bool on);
    void OnItemClicked(QTableWidgetItem* item);
    bool HasUpgradeAvailable();

    QTableWidget* Table() const { return m_table; }
    QTextBrowser* Log() const { return m_log; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildForm();
    bool Confirm(const char* key);
    // The selected rows' cameras (ticked and connected, object alive).
    QList<QPointer<PPCSDeviceObj>> Selected() const;
    int RowOf(const QString& did) const;
    // Writes a row's connection text back into its state cell (the
    // connected flag it keeps).
    void ShowConnection(int row);
    void UpdateButtons(int selected);
    void AppendLine(const QString& line);

    QFrame* m_frame7 = nullptr;
    QTableWidget* m_table = nullptr;
    CheckableHeader* m_header = nullptr;
    QTextBrowser* m_log = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_checkVersion = nullptr;
    QPushButton* m_upgrade = nullptr;
    QPushButton* m_reboot = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_syncTime = nullptr;
};
