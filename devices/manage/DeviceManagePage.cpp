/*
 * Search replies become rows of the upper table, whose cells carry in kPayloadRole the socket,
 * address, port and record that address changes and factory resets read back later. Signals from
 * UserInfo create, rename and remove rows of the lower table, and each attached device then
 * refreshes its own row through its events. Rows are looked up by device id, because their numbers
 * shift as rows go. Adding walks the upper table with addAll and addIndex, one camera at a time,
 * each final result starting the next. BuildForm must run before SetUpTables and the connections,
 * since it makes the widgets they use.
 */
#include "devices/manage/DeviceManagePage.h"

#include "app/Locale.h"
#include "app/Log.h"
#include "app/NetworkManager.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/command/DeviceParams.h"
#include "device/protocol/CommandIds.h"
#include "devices/batch/BatchOperation.h"
#include "devices/lan/FindDeviceList.h"
#include "devices/lan/LanDeviceService.h"
#include "devices/manage/DeviceEditChain.h"
#include "devices/manage/ManualAdd.h"
#include "devices/tables/DeviceTables.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"
#include "widgets/RemovalFailedPrompt.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char* const kDefaultPassword = "472915";
// One share per column, in column order and for both tables. They add up to 0.97, so they do not
// cover the whole width that eventFilter passes on.
const std::vector<double> kShares = {0.03, 0.18, 0.10, 0.17, 0.14, 0.11, 0.24};
const QString kHeaderStyle =
    "QHeaderView::section { border: none; background-color:rgb(248, 249, 252);font-size:14px;font-weight:bold;}";

QPushButton* MakeButton(QWidget* parent, const char* name, const char* key)
{
    auto* button = new QPushButton(TranslateKey(key), parent);
    button->setObjectName(name);
    return button;
}

// Column 0 holds the tick in both tables (kSCheck and kACheck), so one helper serves both. A
// missing cell counts as unticked.
bool IsChecked(QTableWidget* table, int row)
{
    QTableWidgetItem* item = table->item(row, 0);
    return item && item->checkState() == Qt::Checked;
}

int CountChecked(QTableWidget* table)
{
    int n = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        n += IsChecked(table, r) ? 1 : 0;
    return n;
}

// Null in three cases: the row has no tick cell, the row was made from an account record alone and
// carries no payload, or the device has been destroyed since AttachDevice stored its pointer.
QPointer<PPCSDeviceObj> RowDevice(QTableWidget* table, int row)
{
    QTableWidgetItem* item = table->item(row, 0);
    return item ? item->data(kPayloadRole).value<QPointer<PPCSDeviceObj>>() : QPointer<PPCSDeviceObj>();
}

// Reads the flag that SetConnectCell stores, not the translated text. A cell without the flag, as
// in a row made from a record alone, gives false.
bool RowConnected(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    return item && item->data(kPayloadRole).toBool();
}

// Text, colour and flag are set together so that what the user sees and what RowConnected reads
// stay in step. The cell must already exist.
void SetConnectCell(QTableWidgetItem* item, bool connected)
{
    SetCellColour(item, TranslateKey(connected ? "ConnectionSucceeded" : "ConnectionFailed"),
                  connected ? kConnectedColour : kDisconnectedColour);
    item->setData(kPayloadRole, connected);
}

// Returns only when the dialog has closed. Callers depend on this, because they lend local
// variables to the dialog. A null owner gives an overlay without a window.
void RunInOverlay(QWidget* owner, QDialog* dialog)
{
    DarkOverlay overlay(owner ? owner->window() : nullptr, dialog);
    overlay.ExecDialog();
}

}  // namespace

DeviceManagePage::DeviceManagePage(QWidget* parent) : QWidget(parent)
{
    BuildForm();
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QColor("#F3F5FB"));
    setPalette(pal);
    // Without this a child widget does not paint the window colour set in its palette above.
    setAutoFillBackground(true);
    // Search records travel in a queued signal, and Qt can store a queued argument only when its
    // type is registered, so this has to come before the first search.
    qRegisterMetaType<FINDCAM_DEV_ALLINFO>("FINDCAM_DEV_ALLINFO");
    SetUpTables();
    // The LAN listeners hold a thread of the global pool each for as long as
    // they run: they start with the first search (no reply matters before
    // one) and end when the event loop does, so that the program's teardown
    // and anything else that waits for the pool does not wait for them.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // The pointer is cleared as well, so that the destructor does not delete the service a
        // second time.
        delete m_lan;
        m_lan = nullptr;
    });

    connect(m_search, &QPushButton::clicked, this, &DeviceManagePage::SearchDevices);
    // These three act on ticked rows and there are none yet. SyncSearchedChecks and
    // CheckAllSearched turn them on.
    m_add->setEnabled(false);
    m_modIp->setEnabled(false);
    m_reset->setEnabled(false);
    connect(m_searched, &QTableWidget::itemClicked, this, &DeviceManagePage::SyncSearchedChecks);
    connect(m_add, &QPushButton::clicked, this, [this] {
        // Set before the call, because AddDevs reads it to decide whether the ticks count.
        addAll = false;
        AddSelectedDevs();
    });
    connect(m_addAll, &QPushButton::clicked, this, [this] {
        addAll = true;
        AddSelectedDevs();
    });
    connect(m_modIp, &QPushButton::clicked, this, &DeviceManagePage::ModifyDevIP);
    connect(m_reset, &QPushButton::clicked, this, &DeviceManagePage::ResetDevToFactory);

    connect(m_addedHeader, &CheckableHeader::checkBoxClicked, this, &DeviceManagePage::CheckAllAdded);
    // cellChanged also fires when a cell is filled, so the first row inserted turns the batch
    // button on.
    connect(m_added, &QTableWidget::cellChanged, this, &DeviceManagePage::UpdateBatchButton);
    m_remove->setEnabled(false);
    m_edit->setEnabled(false);
    // itemClicked comes from the user's clicks only, so ticks that CheckAllAdded sets in code do
    // not come back through SyncAddedChecks.
    connect(m_added, &QTableWidget::itemClicked, this, &DeviceManagePage::SyncAddedChecks);
    // The program makes the account before the window; a window made
    // without one (some tests) has no account to follow.
    if (UserInfo* account = UserInfo::instanceIfAny()) {
        connect(account, &UserInfo::sigDevObjListUpdateV2, this, &DeviceManagePage::UpdateAddedDevRow);
        connect(account, &UserInfo::sigDevObjListRemoved, this, &DeviceManagePage::RemoveAddedDevRow);
    }
    connect(m_addManual, &QPushButton::clicked, this, &DeviceManagePage::AddManualDev);
    connect(m_remove, &QPushButton::clicked, this, &DeviceManagePage::RemoveDevs);
    connect(m_edit, &QPushButton::clicked, this, &DeviceManagePage::EditDev);
    connect(m_batch, &QPushButton::clicked, this, &DeviceManagePage::OpenBatchOperation);
    // LAN replies are relayed through the page's own signal, so this single connection keeps
    // working when ReiniteUdpservice replaces the service.
    connect(this, &DeviceManagePage::sigDevInfoUpdate, this, &DeviceManagePage::OnSearchReply);

    setStyleSheet("QPushButton {border-radius:3px;border:1px solid #C2C6CE; background-color: #FFFFFF;color:#1C1C28;"
                  "text-align: center;width:105px;height:30px;}         QPushButton::pressed { border-radius:3px; "
                  "border:1px solid #3DB3CC; background-color: #3DB3CC; color:#FFFFFF; text-align: center;width:105px;"
                  "height:30px;}         QPushButton::disabled  { border-radius:3px; border:1px solid #C2C6CE; "
                  "background-color: #FFFFFF; color:#C2C6CE; text-align: center;width:105px;height:30px;}         "
                  "background-color: rgb(243, 245, 251); ");
}

DeviceManagePage::~DeviceManagePage()
{
    // This covers a page destroyed while the event loop still runs. After aboutToQuit the pointer
    // is null and the delete does nothing.
    delete m_lan;
    m_lan = nullptr;
}

void DeviceManagePage::BuildForm()
{
    if (objectName().isEmpty())
        setObjectName("DeviceManagePage");
    resize(1048, 597);
    setWindowTitle(TranslateKey("DeviceManagePage"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName("gridLayout");
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    QFont titleFont;
    titleFont.setPointSize(10);
    titleFont.setWeight(QFont::Bold);

    m_widget = new QWidget(this);
    m_widget->setObjectName("widget");
    auto* v1 = new QVBoxLayout(m_widget);
    v1->setObjectName("verticalLayout");
    v1->setSpacing(6);
    v1->setContentsMargins(11, 11, 11, 11);
    auto* label = new QLabel(TranslateKey("searchedDevice"), m_widget);
    label->setObjectName("label");
    label->setFont(titleFont);
    v1->addWidget(label);
    auto* h1 = new QHBoxLayout();
    h1->setObjectName("horizontalLayout");
    h1->setSpacing(6);
    m_search = MakeButton(m_widget, "pushButton_search", "search");
    m_add = MakeButton(m_widget, "pushButton_add_dev", "addDev");
    m_addAll = MakeButton(m_widget, "pushButton_add_all", "AddAll");
    m_modIp = MakeButton(m_widget, "pushButton_mod_IP", "ModIP");
    m_reset = MakeButton(m_widget, "pushButton_reset_all_settings", "ResetAll");
    for (QPushButton* b : {m_search, m_add, m_addAll, m_modIp, m_reset})
        h1->addWidget(b);
    // The expanding spacer takes the spare width, so the buttons stay together at the left.
    h1->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    v1->addLayout(h1);
    m_searched = new MyTableWidget(m_widget);
    v1->addWidget(m_searched);
    grid->addWidget(m_widget, 0, 0);

    m_widget2 = new QWidget(this);
    m_widget2->setObjectName("widget_2");
    auto* v2 = new QVBoxLayout(m_widget2);
    v2->setObjectName("verticalLayout_2");
    v2->setSpacing(6);
    v2->setContentsMargins(11, 11, 11, 11);
    auto* label2 = new QLabel(TranslateKey("AddedDev"), m_widget2);
    label2->setObjectName("label_2");
    label2->setFont(titleFont);
    v2->addWidget(label2);
    auto* h2 = new QHBoxLayout();
    h2->setObjectName("horizontalLayout_2");
    h2->setSpacing(6);
    m_addManual = MakeButton(m_widget2, "pushButton_add_manual", "AddManual");
    m_addManual->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_addManual->setMinimumWidth(140);
    m_remove = MakeButton(m_widget2, "pushButton_del_dev", "Remove");
    m_edit = MakeButton(m_widget2, "pushButton_edit", "Edit");
    m_batch = MakeButton(m_widget2, "pushButton_edit_lots", "BatchOperation");
    for (QPushButton* b : {m_addManual, m_remove, m_edit, m_batch})
        h2->addWidget(b);
    h2->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    v2->addLayout(h2);
    m_added = new MyTableWidget(m_widget2);
    v2->addWidget(m_added);
    grid->addWidget(m_widget2, 1, 0);
}

void DeviceManagePage::SetUpTables()
{
    m_searched->installEventFilter(this);
    m_searched->setObjectName("tableWidget_searched");
    // The titles follow the order of SearchedColumn. Cells are written and read by those numbers,
    // so the enum and this list have to change together.
    m_searchedHeader = SetUpDeviceTable(m_searched, {"", "DevUID", "DevType", "IP", "CloudID", "ChannelName", "SysVer"},
                                        15, 5, kHeaderStyle);
    connect(m_searchedHeader, &CheckableHeader::checkBoxClicked, this, &DeviceManagePage::CheckAllSearched);
    m_added->installEventFilter(this);
    m_added->setObjectName("tableWidget_added");
    // The order is that of AddedColumn. The id is column 4 here but column 1 in the searched
    // table, so lookups need kADid here and kSDid there.
    m_addedHeader = SetUpDeviceTable(m_added, {"", "DevNickname", "DevType", "IP", "DevUID", "ConnectState", "SysVer"},
                                     15, 5, kHeaderStyle);
}

QTableWidget* DeviceManagePage::SearchedTable() const
{
    return m_searched;
}

QTableWidget* DeviceManagePage::AddedTable() const
{
    return m_added;
}

void DeviceManagePage::ReiniteUdpservice()
{
    // The old service goes before the new one is made. A QPointer still held to it, as in
    // ModifyDevIP, turns null.
    delete m_lan;
    m_lan = new LanDeviceService();
    connect(m_lan, &LanDeviceService::sigDevInfoUpdate, this, &DeviceManagePage::sigDevInfoUpdate);
}

// ---- search -----------------------------------------------------------------------

void DeviceManagePage::SearchDevices()
{
    // The old rows have to go first: OnSearchReply ignores an id that is already in the table, so
    // a camera found again would keep its old data.
    m_searched->clearContents();
    m_searched->setRowCount(0);
    m_add->setEnabled(false);
    m_modIp->setEnabled(false);
    m_reset->setEnabled(false);
    // The quota counts within one search, so an address that used up its share last time can be
    // admitted again.
    m_quota.Reset();
    // The first search makes the service, and later ones reuse it for as long as it exists.
    if (!m_lan)
        ReiniteUdpservice();
    m_lan->StartSearch();
}

// Turns one LAN reply into a row of the searched table. A camera may answer more than once, so an
// id already listed is dropped, and so is one that the account already has.
void DeviceManagePage::OnSearchReply(FINDCAM_DEV_ALLINFO rec, int socket_id, const QString& addr, int port)
{
    const QString did = QString::fromStdString(findcam::FieldText(rec.params.did));
    if (m_searched->rowCount() > 0 && FindTableRowByText(m_searched, kSDid, did))
        return;
    if (FindTableRowByText(m_added, kADid, did)) {
        blog(LOG_INFO, "DeviceManagePage sigDevInfoUpdate Did Was Added:%s", LogSafe(did.toUtf8()).constData());
        return;
    }
    // Asked last, so that only a reply about to make a new row reaches the quota. Repeats and
    // cameras already added do not use it up.
    if (!m_quota.Admit(addr))
        return;
    const int row = m_searched->rowCount();
    m_searched->insertRow(row);
    QTableWidgetItem* check = MakeCell(QString());
    check->setCheckState(Qt::Unchecked);
    // The payloads keep the way back to this camera: the socket in the tick cell, the sender's
    // address in the id cell and its port in the type cell. ModifyDevIP reads them from the same
    // cells.
    check->setData(kPayloadRole, socket_id);
    m_searched->setItem(row, kSCheck, check);
    QTableWidgetItem* didItem = MakeCell(did);
    didItem->setData(kPayloadRole, addr);
    m_searched->setItem(row, kSDid, didItem);
    QTableWidgetItem* type = MakeCell(DevClassToTypeText(rec.devClass));
    type->setData(kPayloadRole, port);
    m_searched->setItem(row, kSType, type);
    m_searched->setItem(row, kSIp,
                        MakeColouredCell(QString::fromStdString(findcam::FieldText(rec.params.ip)), kIpColour));
    m_searched->setItem(row, kSCloudId, MakeCell("NULL"));
    m_searched->setItem(row, kSName, MakeCell(QString::fromStdString(findcam::FieldText(rec.params.channelName))));
    QTableWidgetItem* ver = MakeCell(QString::fromStdString(findcam::FieldText(rec.params.sysVer)));
    // The whole record is kept on the last cell. As this cell is filled last, finding it tells the
    // later readers that the rest of the row is there too.
    ver->setData(kPayloadRole, QVariant::fromValue(rec));
    m_searched->setItem(row, kSSysVer, ver);
}

// ---- the added table ----------------------------------------------------------------

void DeviceManagePage::AttachDevice(int row, PPCSDeviceObj* dev)
{
    // Ties a row to a live device: the tick cell keeps a guarded pointer for RowDevice, and the
    // device's events refresh the row from now on. The tick and state cells must exist before the
    // call. The row number is used only here, as it can change later.
    QPointer<PPCSDeviceObj> guard(dev);
    m_added->item(row, kACheck)->setData(kPayloadRole, QVariant::fromValue(guard));
    SetConnectCell(m_added->item(row, kAState), dev->IsConnected());
    // The page is the context object, so the connection ends with the page. An event delivered
    // after the device has been destroyed finds the guard null and is dropped before p is used.
    connect(dev, &PPCSDeviceObj::sigPPCS_Call, this, [this, guard](SigPPCSCallInfo info, PPCSDeviceObj* p) {
        if (guard && guard.data() == p)
            RefreshAddedDevRow(info.kind, p);
    });
}

// Serves two sources. Updates and creations bring a live device: a known id gets its new name, and
// only a creation may add a row. A kDevObjNone call brings just the account record and adds a row
// without a device, shown as disconnected until a creation attaches one. Both ways fill all seven
// cells, which RefreshAddedDevRow counts on.
void DeviceManagePage::UpdateAddedDevRow(QPointer<PPCSDeviceObj> dev, obs_data_t* record, int kind)
{
    if (kind == UserInfo::kDevObjUpdated || kind == UserInfo::kDevObjCreated) {
        if (!dev)
            return;
        const CGICmdParams params = dev->GetCGICmdParams();
        const QString did = params[CGICmdParams::kKey];
        const QString name = params[CGICmdParams::kName];
        int row = -1;
        if (FindTableRowByText(m_added, kADid, did, &row)) {
            m_added->item(row, kAName)->setText(name);
            // A row made from a record alone gets the device once it exists,
            // so that it follows the device's state and can be edited.
            if (kind == UserInfo::kDevObjCreated && !RowDevice(m_added, row))
                AttachDevice(row, dev.data());
            return;
        }
        if (kind != UserInfo::kDevObjCreated)
            return;
        row = m_added->rowCount();
        m_added->insertRow(row);
        QTableWidgetItem* check = MakeCell(QString());
        check->setCheckState(Qt::Unchecked);
        m_added->setItem(row, kACheck, check);
        m_added->setItem(row, kAName, MakeCell(name));
        // The type comes from the account record when there is one. A status event later replaces
        // it with the type worked out from the firmware version.
        m_added->setItem(row, kAType, MakeCell(record ? QString::fromUtf8(obs_data_get_string(record, "type")) : ""));
        m_added->setItem(row, kAIp, MakeColouredCell("0.0.0.0", kIpColour));
        m_added->setItem(row, kADid, MakeCell(did));
        // Left empty, because AttachDevice writes the state into this cell and needs it to exist.
        m_added->setItem(row, kAState, MakeCell(QString()));
        m_added->setItem(row, kASysVer, MakeCell(dev->GetParam("sys_ver", DeviceParamMaps::kStatusTable)));
        AttachDevice(row, dev.data());
        return;
    }
    if (kind != UserInfo::kDevObjNone || !record)
        return;
    const QString did = QString::fromUtf8(obs_data_get_string(record, "did"));
    // obs_data_get_obj hands over a new reference, which the wrapper releases. Without an info
    // object the nickname is empty.
    OBSDataAutoRelease info = obs_data_get_obj(record, "info");
    const QString nickname = info ? QString::fromUtf8(obs_data_get_string(info, "nickname")) : QString();
    int row = -1;
    if (FindTableRowByText(m_added, kADid, did, &row)) {
        m_added->item(row, kAName)->setText(nickname);
        return;
    }
    row = m_added->rowCount();
    m_added->insertRow(row);
    QTableWidgetItem* check = MakeCell(QString());
    check->setCheckState(Qt::Unchecked);
    m_added->setItem(row, kACheck, check);
    m_added->setItem(row, kAName, MakeCell(nickname));
    m_added->setItem(row, kAType, MakeCell(QString::fromUtf8(obs_data_get_string(record, "type"))));
    m_added->setItem(row, kAIp, MakeColouredCell("0.0.0.0", kIpColour));
    m_added->setItem(row, kADid, MakeCell(did));
    // No connection flag is stored here, so RowConnected gives false and ticking this row alone
    // does not enable Edit.
    m_added->setItem(row, kAState, MakeColouredCell(TranslateKey("ConnectionFailed"), kDisconnectedColour));
    m_added->setItem(row, kASysVer, MakeCell("0"));
}

// Only the row goes, and an unknown id changes nothing. The buttons keep their state, so
// RemoveDevs and EditDev look at the ticks again when pressed.
void DeviceManagePage::RemoveAddedDevRow(QString did)
{
    int row = -1;
    if (FindTableRowByText(m_added, kADid, did, &row))
        m_added->removeRow(row);
}

// Applies one camera event to its row. A new connection asks for the parameters, and their arrival
// comes back here as kEventParams and fills the address. A status event fills the version and the
// type. An event for an id that is no longer in the table is ignored.
void DeviceManagePage::RefreshAddedDevRow(int kind, PPCSDeviceObj* dev)
{
    if (!dev)
        return;
    int row = -1;
    if (!FindTableRowByText(m_added, kADid, dev->GetCGICmdParams()[CGICmdParams::kKey], &row))
        return;
    if (kind == kEventConnection) {
        const bool connected = dev->IsConnected();
        SetConnectCell(m_added->item(row, kAState), connected);
        if (connected)
            dev->SendCmd(kCmdGetParams, QString(), 0);
    } else if (kind == kEventParams) {
        const QString ip = dev->GetParam("ip", DeviceParamMaps::kParamsTable);
        // An empty value is shown as a failure text, so this cell does not always hold an address.
        // EditDev therefore asks the device for it and not the cell.
        m_added->item(row, kAIp)->setText(ip.isEmpty() ? TranslateKey("获取失败") : ip);
    } else if (kind == kEventStatus) {
        const QString ver = dev->GetParam("sys_ver", DeviceParamMaps::kStatusTable);
        m_added->item(row, kASysVer)->setText(ver.isEmpty() ? TranslateKey("获取失败") : ver);
        m_added->item(row, kAType)->setText(DevClassToTypeText(GetDevClassBySysVer(ver.toUtf8().constData())));
    }
}

// ---- ticks and buttons --------------------------------------------------------------

void DeviceManagePage::SyncSearchedChecks(QTableWidgetItem* item)
{
    // Only a click in the tick column can change a tick.
    if (!item || item->column() != 0 || !item->tableWidget())
        return;
    // With 2 of 3 rows ticked, the three buttons are on and the header box is off. Ticking the
    // third row makes n equal to the row count and turns the header box on.
    const int n = CountChecked(m_searched);
    for (QPushButton* b : {m_add, m_modIp, m_reset})
        b->setEnabled(n > 0);
    if (n == m_searched->rowCount()) {
        m_searchedHeader->checkBox->setChecked(true);
    } else {
        // The header must stay silent here: its checkBoxClicked signal would run
        // CheckAllSearched(false) and clear the ticks that the user has left.
        const QSignalBlocker block(m_searchedHeader);
        m_searchedHeader->checkBox->setChecked(false);
    }
}

// Works like SyncSearchedChecks, but Edit needs more than a tick: at least one ticked row has to
// be connected. With row 0 ticked and disconnected, Remove is on and Edit is off; ticking a
// connected row 2 as well turns Edit on.
void DeviceManagePage::SyncAddedChecks(QTableWidgetItem* item)
{
    if (!item || item->column() != 0 || !item->tableWidget())
        return;
    int n = 0;
    bool connected = false;
    for (int r = 0; r < m_added->rowCount(); ++r) {
        if (IsChecked(m_added, r)) {
            ++n;
            connected = connected || RowConnected(m_added, r, kAState);
        }
    }
    m_remove->setEnabled(n > 0);
    m_edit->setEnabled(connected);
    if (n == m_added->rowCount()) {
        m_addedHeader->checkBox->setChecked(true);
    } else {
        // Blocked because CheckAllAdded(false) would clear the remaining ticks.
        const QSignalBlocker block(m_addedHeader);
        m_addedHeader->checkBox->setChecked(false);
    }
}

void DeviceManagePage::CheckAllSearched(bool checked)
{
    for (int r = 0; r < m_searched->rowCount(); ++r) {
        // A row without a tick cell gets one first, since setCheckState needs an item to work on.
        if (!m_searched->item(r, 0))
            m_searched->setItem(r, 0, MakeCell(QString()));
        m_searched->item(r, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    // Ticking the header of an empty table leaves the buttons off.
    const bool on = checked && m_searched->rowCount() > 0;
    for (QPushButton* b : {m_add, m_modIp, m_reset})
        b->setEnabled(on);
}

void DeviceManagePage::CheckAllAdded(bool checked)
{
    bool connected = false;
    for (int r = 0; r < m_added->rowCount(); ++r) {
        if (!m_added->item(r, 0))
            m_added->setItem(r, 0, MakeCell(QString()));
        m_added->item(r, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        connected = connected || RowConnected(m_added, r, kAState);
    }
    m_remove->setEnabled(checked && m_added->rowCount() > 0);
    // The loop gathers the connection state of all rows, which is right only when the header has
    // ticked them all. For an unticked header the result is not used.
    m_edit->setEnabled(checked && connected);
}

void DeviceManagePage::UpdateBatchButton()
{
    if (m_added->rowCount() > 0)
        m_batch->setEnabled(true);
    else
        m_batch->setEnabled(false);
}

// Shares out the columns when a table is resized, from the width of the surrounding frame less 20:
// a frame 1020 wide gives 1000 to divide. Returning false lets the table handle the event as well.
bool DeviceManagePage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == m_searched)
            SetColumnShares(m_searched, double(m_widget->width() - 20), kShares);
        else if (watched == m_added)
            SetColumnShares(m_added, double(m_widget2->width() - 20), kShares);
    }
    return false;
}

// ---- add and add all ----------------------------------------------------------------

void DeviceManagePage::AddSelectedDevs()
{
    // Add all needs no tick and its button is not switched off with the others, so an empty table
    // is caught here.
    if (m_searched->rowCount() == 0)
        return;
    BaseDialog dialog(3.0, 3.0);
    dialog.setObjectName("addProgressDialog");
    dialog.DesignedDevManageExcuteProgressUI([this](ProgressFeedback feedback, QWidget* dlg) {
        // Each run starts again at the first row, wherever the last one stopped.
        addIndex = 0;
        AddDevs(QPointer<QWidget>(dlg), std::move(feedback));
        return true;
    });
    RunInOverlay(this, &dialog);
}

// Starts the add of one camera; OnAddDevResult then moves addIndex on and calls this again, so
// cameras are added one after another. With rows 1 and 3 of four ticked, addIndex goes from 0 to
// 1, adds, becomes 2, skips to 3, adds, becomes 4 and the run ends. With addAll set the ticks are
// not looked at.
void DeviceManagePage::AddDevs(QPointer<QWidget> dialog, ProgressFeedback feedback)
{
    while (addIndex < m_searched->rowCount() && !addAll && !IsChecked(m_searched, addIndex))
        ++addIndex;
    if (addIndex >= m_searched->rowCount())
        return;
    QTableWidgetItem* item = m_searched->item(addIndex, kSSysVer);
    if (!item) {
        // The step has to come before the call, or the same row would be tried for ever.
        ++addIndex;
        AddDevs(dialog, std::move(feedback));
        return;
    }
    const auto rec = item->data(kPayloadRole).value<FINDCAM_DEV_ALLINFO>();
    const QString did = QString::fromStdString(findcam::FieldText(rec.params.did));
    const QString ip = QString::fromStdString(findcam::FieldText(rec.params.ip));
    OBSDataAutoRelease record = obs_data_create();
    obs_data_set_string(record, "uid", did.toUtf8().constData());
    obs_data_set_string(record, "vuid", did.toUtf8().constData());
    // The camera's address serves as its first nickname.
    obs_data_set_string(record, "nickname", ip.toUtf8().constData());
    obs_data_set_string(record, "password", kDefaultPassword);
    // The page may be gone when a result arrives. The pointer is tested on the GUI thread, where
    // the page is also destroyed, so the page cannot vanish between the test and the call.
    QPointer<DeviceManagePage> self(this);
    // OBSData takes a reference of its own, so the record stays valid after this function's
    // wrapper has released the first one.
    UserInfo::AddDevAndCheckDID(
        dialog.data(), OBSData(record.Get()),
        [self, did, feedback, dialog](const QByteArray& body, int code, void* user) {
            // Results may come from another thread: the table is touched only here.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, did, feedback, dialog, body, code, user] {
                    if (self)
                        self->OnAddDevResult(body, code, user, did, feedback, dialog);
                },
                Qt::AutoConnection);
            return false;
        },
        nullptr);
}

// Can run several times for one camera. A Progressing code only passes its text on and leaves
// addIndex alone; code 0 and the remaining codes are final. A failure ends the add of this camera
// only, and the next one is started all the same.
bool DeviceManagePage::OnAddDevResult(const QByteArray& body, int code, void*, const QString& vuid,
                                      ProgressFeedback feedback, QPointer<QWidget> dialog)
{
    QString text;
    bool done = true;
    if (code == 0) {
        text = vuid + TranslateKey("AddDeviceSucced");
    } else if (code == int(OperateFeedbackType::Progressing)) {
        text = vuid + QString::fromUtf8(body);
        done = false;
    } else {
        text = QString::fromUtf8(body) + "\n" + vuid + TranslateKey("AddDeviceFaild");
    }
    blog(LOG_INFO, "DeviceManagePage add %s: code %d, row %d of %d", LogSafe(vuid.toUtf8()).constData(), code, addIndex,
         int(m_searched->rowCount()));
    // Reported before the next add starts, because feedback is moved into AddDevs below and cannot
    // be used after that.
    if (feedback)
        feedback(OperateFeedbackType(code), done, text);
    if (!done)
        return false;
    ++addIndex;
    if (addIndex < m_searched->rowCount())
        AddDevs(dialog, std::move(feedback));
    return false;
}

void DeviceManagePage::AddManualDev()
{
    RunManualAddDialog(window());
}

// ---- remove ---------------------------------------------------------------------------

void DeviceManagePage::RemoveDevs()
{
    // The ids are copied as text before the question opens, because rows can go or shift while it
    // is open and while the removals run.
    QStringList dids;
    for (int r = 0; r < m_added->rowCount(); ++r)
        if (IsChecked(m_added, r) && m_added->item(r, kADid))
            dids << m_added->item(r, kADid)->text();
    if (dids.isEmpty())
        return;
    // Stays false unless the dialog writes to it, and then nothing is removed.
    bool accepted = false;
    {
        // The inner block destroys the question before the removals start, as a refusal can bring
        // up a prompt of its own.
        BaseDialog dialog(3.0, 3.0);
        dialog.setObjectName("removePrompt");
        // One text with the count in it, so that each language words it whole.
        dialog.DesignedPromptUI(TranslateKey("DiaQuestionRemoveSelected").arg(dids.size()), &accepted, false, 0);
        RunInOverlay(this, &dialog);
    }
    if (!accepted)
        return;
    // A refusal is told here; the row stays (it goes only with sigDevObjListRemoved).
    for (const QString& did : dids)
        removalfailed::Remove(this, did);
}

// ---- edit -----------------------------------------------------------------------------

void DeviceManagePage::EditDev()
{
    // Edits one camera, the first from the top that is both ticked and connected. With rows 0 and
    // 2 ticked and only row 2 connected, row becomes 2.
    int row = -1;
    for (int r = 0; r < m_added->rowCount() && row < 0; ++r)
        if (IsChecked(m_added, r) && RowConnected(m_added, r, kAState))
            row = r;
    const QPoint at = m_edit->mapToGlobal(QPoint(0, 0));
    // The connection may have dropped since Edit was enabled: a state change updates the cell but
    // not the button.
    if (row < 0) {
        QToolTip::showText(at, TranslateKey("设备连接已断开"), m_edit);
        return;
    }
    QPointer<PPCSDeviceObj> dev = RowDevice(m_added, row);
    if (!m_added->item(row, kADid) || !dev)
        return;
    const QString ip = dev->GetParam("ip", DeviceParamMaps::kParamsTable);
    // An empty address means the parameters have not been read either.
    if (ip.isEmpty() || ip == "0.0.0.0") {
        QToolTip::showText(at, TranslateKey("正在重新读取网络配置,请稍后重试"), m_edit);
        // The answer comes back as a parameters event, so a later press can find the address.
        dev->SendCmd(kCmdGetParams, QString(), 0);
        return;
    }
    DeviceEditChain::Run(this, dev);
}

// ---- the LAN side: address change and factory reset ------------------------------------

void DeviceManagePage::ModifyDevIP()
{
    // Only the first ticked row is used. What the request needs is copied out of the row before
    // the dialog opens, because the table can change while it is open.
    int row = -1;
    for (int r = 0; r < m_searched->rowCount() && row < 0; ++r)
        if (IsChecked(m_searched, r))
            row = r;
    if (row < 0 || !m_searched->item(row, kSSysVer))
        return;
    const int socketId = m_searched->item(row, kSCheck)->data(kPayloadRole).toInt();
    const QString addr = m_searched->item(row, kSDid)->data(kPayloadRole).toString();
    const int port = m_searched->item(row, kSType)->data(kPayloadRole).toInt();
    // The dialog gets a pointer into this copy and the request is sent from the same copy, so
    // changes made in the dialog are part of it.
    FINDCAM_DEV_ALLINFO rec = m_searched->item(row, kSSysVer)->data(kPayloadRole).value<FINDCAM_DEV_ALLINFO>();
    BaseDialog dialog(3.0, 3.0);
    dialog.setObjectName("modifyIpDialog");
    // The service is deleted when the program quits, which can happen while the dialog is open.
    // The pointer is then null and nothing is sent.
    QPointer<LanDeviceService> lan(m_lan);
    // The callback may hold references to rec and dialog because RunInOverlay does not return
    // before the dialog has closed.
    dialog.DesignedModDevIPInfoUI(
        &rec.params, [&rec, &dialog, lan, socketId, addr, port](BaseDialog::RecordResultCallback result) {
            if (lan)
                lan->SendModifyRequest(&rec.params, &dialog, socketId, addr, port, std::move(result));
        });
    RunInOverlay(this, &dialog);
}

void DeviceManagePage::ResetDevToFactory()
{
    int row = -1;
    for (int r = 0; r < m_searched->rowCount() && row < 0; ++r)
        if (IsChecked(m_searched, r))
            row = r;
    if (row < 0 || !m_searched->item(row, kSSysVer))
        return;
    const auto rec = m_searched->item(row, kSSysVer)->data(kPayloadRole).value<FINDCAM_DEV_ALLINFO>();
    // Declared before the dialog, which holds their addresses, so that they outlive it.
    QString user, password;
    BaseDialog dialog(3.0, 3.0);
    dialog.setObjectName("resetDialog");
    dialog.DesignedPwdUsrnameInputUI(&user, &password,
                                     [this, rec](const QString& u, const QString& p, DialogResultCallback result) {
                                         RequestRestoreFactory(rec, u, p, std::move(result));
                                     });
    RunInOverlay(this, &dialog);
}

void DeviceManagePage::RequestRestoreFactory(const FINDCAM_DEV_ALLINFO& rec, const QString& user,
                                             const QString& password, std::function<void(int, const QString&)> result)
{
    // The runner is a child of the page, so it goes with the page if no reply comes first.
    // Otherwise it is given back at the end of the reply handler.
    auto* runner = new NetworkManager(this);
    QPointer<NetworkManager> guard(runner);
    connect(runner, &NetworkManager::sigReplyMsg, this, [result, guard](int code, QByteArray body) {
        blog(LOG_INFO, "restore_factory replay:%s ret=%d", LogSafe(body).constData(), code);
        QString text = QString::fromUtf8(body);
        // The body is looked at before the code. A reply with code 0 that contains "Auth Failed"
        // is reported as code 1 with the login text, and the else keeps the refused-connection
        // text from replacing it.
        if (body.contains("Auth Failed")) {
            text = TranslateKey("账号或密码错误");
            code = 1;
        } else if (code == 1) {
            text = TranslateKey("连接请求被拒绝或错误");
        }
        if (result)
            result(code, text);
        // The result callback runs first, so the runner is checked again before it is released.
        if (guard)
            guard->ReleaseInPool();
    });
    const QString query =
        QString("restore_factory.cgi?loginuse=%1&loginpas=%2&user=admin&pwd=472915").arg(user, password);
    // The port comes from the camera's own record. It is not the port the search reply came from,
    // which ModifyDevIP uses.
    const QString host = QString::fromStdString(findcam::FieldText(rec.params.ip)) + ":" +
                         QString::number(rec.params.port);
    const QUrl url(QString("http://%1/%2").arg(host, query), QUrl::TolerantMode);
    blog(LOG_INFO, "requese url:%s", LogSafe(url.toString().toUtf8()).constData());
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, "10.0.1");
    request.setRawHeader("Connection", "Close");
    // Started last, when the reply signal is already connected, so that a quick reply is not
    // missed. The wait ends after 10000 ms, which is ten seconds.
    runner->StartRequest(request, QByteArray(), true, std::chrono::milliseconds(kRestoreTimeoutMs));
}

void DeviceManagePage::OpenBatchOperation()
{
    // The overlay is declared second and is therefore destroyed before the dialog it refers to.
    BatchOperation batch(nullptr);
    DarkOverlay overlay(window(), &batch);
    overlay.ExecDialog();
}
