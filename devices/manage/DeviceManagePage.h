// The device management tab of the main window: the cameras found by the
// last LAN search (top table) and the cameras of the signed-in account
// (bottom table), with the buttons that add, remove, edit, re-address and
// reset them, and the batch dialog.
//
// Everything runs on the GUI thread. Search replies come from the LAN
// service's listener threads through its queued sigDevInfoUpdate; camera
// events come queued through each row's connection to sigPPCS_Call.
#pragma once

#include "device/protocol/FindCamRecord.h"
#include "devices/lan/SenderQuota.h"
#include "widgets/OperateFeedback.h"

#include <QPointer>
#include <QWidget>

#include <obs.h>

class CheckableHeader;
class DeviceEditChain;
class LanDeviceService;
class MyTableWidget;
class PPCSDeviceObj;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class DeviceManagePage : public QWidget {
    Q_OBJECT
public:
    // Searched table columns and added table columns.
    enum SearchedColumn { kSCheck = 0, kSDid = 1, kSType = 2, kSIp = 3, kSCloudId = 4, kSName = 5, kSSysVer = 6 };
    enum AddedColumn { kACheck = 0, kAName = 1, kAType = 2, kAIp = 3, kADid = 4, kAState = 5, kASysVer = 6 };
    // The factory reset's own time-out (the request has none otherwise).
    static constexpr int kRestoreTimeoutMs = 10000;

    explicit DeviceManagePage(QWidget* parent = nullptr);
    ~DeviceManagePage() override;

    void ReiniteUdpservice();
    void SearchDevices();
    void OnSearchReply(FINDCAM_DEV_ALLINFO rec, int socket_id, const QString& addr, int port);
    void UpdateAddedDevRow(QPointer<PPCSDeviceObj> dev, obs_data_t* record, int kind);
    void RemoveAddedDevRow(QString did);
    void RefreshAddedDevRow(int kind, PPCSDeviceObj* dev);
    void SyncSearchedChecks(QTableWidgetItem* item);
    void SyncAddedChecks(QTableWidgetItem* item);
    void CheckAllSearched(bool checked);
    void CheckAllAdded(bool checked);
    void UpdateBatchButton();

    // Operations behind the buttons.
    void AddSelectedDevs();
    void AddDevs(QPointer<QWidget> dialog, ProgressFeedback feedback);
    bool OnAddDevResult(const QByteArray& body, int code, void* user, const QString& vuid, ProgressFeedback feedback,
                        QPointer<QWidget> dialog);
    void AddManualDev();
    void RemoveDevs();
    void EditDev();
    void ModifyDevIP();
    void ResetDevToFactory();
    void RequestRestoreFactory(const FINDCAM_DEV_ALLINFO& rec, const QString& user, const QString& password,
                               std::function<void(int, const QString&)> result);
    void OpenBatchOperation();

    QTableWidget* SearchedTable() const;
    QTableWidget* AddedTable() const;
    LanDeviceService* broadcaster() const { return m_lan; }

    bool addAll = false;
    int addIndex = 0;

signals:
    void sigDevInfoUpdate(FINDCAM_DEV_ALLINFO dev_inf, int socket_id, QString addr, int port);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    void SetUpTables();
    void AttachDevice(int row, PPCSDeviceObj* dev);
    QPushButton* Button(const char* name) const;

    LanDeviceService* m_lan = nullptr;
    SenderQuota m_quota;  // searched rows per answering address, this search
    QWidget* m_widget = nullptr;
    QWidget* m_widget2 = nullptr;
    MyTableWidget* m_searched = nullptr;
    MyTableWidget* m_added = nullptr;
    CheckableHeader* m_searchedHeader = nullptr;
    CheckableHeader* m_addedHeader = nullptr;
    QPushButton* m_search = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_addAll = nullptr;
    QPushButton* m_modIp = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_addManual = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_batch = nullptr;
};
