/*
 * Each table row carries its own working state in cell payloads: the tick cell holds the camera
 * pointer, the IP cell the device ID and the state cell the connected flag. The constructor builds
 * the widgets first and then adds the rows. An operation takes its cameras from Selected(), which
 * reads ticks, flags and pointers, and sends its command to them. Replies and events come back
 * with a camera or its ID, and those that change a row find it again through RowOf().
 */
#include "devices/batch/BatchOperation.h"

#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/command/DeviceParams.h"
#include "device/protocol/CommandIds.h"
#include "device/protocol/FindCamRecord.h"
#include "devices/tables/DeviceTables.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"
#include "widgets/RemovalFailedPrompt.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Width shares of the columns in the order of Column, so a new column needs an entry here too.
// They add up to 0.96, which leaves 4% of the width unassigned.
const std::vector<double> kShares = {0.06, 0.2, 0.15, 0.09, 0.13, 0.15, 0.18};

// A null key gives a button without text, as the close button needs, since it shows only an icon.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* key, int minW, int minH)
{
    auto* button = new QPushButton(key ? TranslateKey(key) : QString(), parent);
    button->setObjectName(name);
    button->setMinimumSize(minW, minH);
    return button;
}

// The log pane reads its lines as rich text, so device IDs and version strings pass through here
// first; a '<' in one of them would otherwise be taken as the start of a tag.
QString Esc(const QString& text)
{
    return text.toHtmlEscaped();
}

}  // namespace

// BuildForm() has to run first, since everything after it uses the widgets it creates. The table
// gets its columns before the first row goes in. Rows start unticked, so the buttons that act on a
// selection start disabled.
BatchOperation::BatchOperation(QDialog* parent) : QDialog(parent)
{
    BuildForm();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::close);
    m_upgrade->setEnabled(false);

    m_table->installEventFilter(this);
    m_header = SetUpDeviceTable(m_table, {"", "DevNickname", "IP", "DevType", "ConnectState", "SysVer", "DevUID"}, 15,
                                15,
                                "QHeaderView::section { border: none; background-color:rgb(248, 249, 252);height:45px; "
                                "font-size:14px;font-weight:bold;}");
    connect(m_header, &CheckableHeader::checkBoxClicked, this, &BatchOperation::CheckAll);
    connect(m_table, &QTableWidget::itemClicked, this, &BatchOperation::OnItemClicked);
    m_reboot->setEnabled(false);
    m_reset->setEnabled(false);
    m_syncTime->setEnabled(false);

    // Without an account instance the table stays empty and the dialog still opens.
    if (UserInfo* account = UserInfo::instanceIfAny())
        account->ForEachPPCSDeviceObj([this](PPCSDeviceObj* dev, void* user) { return AddDeviceRow(dev, user); }, this);

    connect(m_reboot, &QPushButton::clicked, this, &BatchOperation::RebootSelected);
    connect(m_reset, &QPushButton::clicked, this, &BatchOperation::ResetSelected);
    connect(m_syncTime, &QPushButton::clicked, this, &BatchOperation::SyncTimeSelected);
    connect(m_checkVersion, &QPushButton::clicked, this, &BatchOperation::CheckVersionSelected);
    connect(m_upgrade, &QPushButton::clicked, this, &BatchOperation::UpgradeSelected);
}

BatchOperation::~BatchOperation() = default;

void BatchOperation::BuildForm()
{
    // The QWidget#BatchOperation rule of the style sheet below matches this object name, so the
    // two must change together.
    setObjectName("BatchOperation");
    resize(910, 790);
    setWindowTitle(TranslateKey("BatchOperation"));
    setStyleSheet("QWidget#BatchOperation{background-color:white;};"
                  "QPushButton {border-radius:15px;border:1px solid #C2C6CE;background-color:#FFFFFF;color:#1C1C28;}"
                  "QPushButton::pressed {border:1px solid #3DB3CC;background-color:#3DB3CC;color:#FFFFFF;}"
                  "QPushButton::disabled {color:#C2C6CE;}");
    auto* top = new QVBoxLayout(this);
    top->setSpacing(10);
    top->setContentsMargins(11, 0, 11, 11);

    auto* title = new QHBoxLayout();
    auto* label8 = new QLabel(TranslateKey("BatchOperation"), this);
    label8->setObjectName("label_8");
    label8->setMinimumWidth(170);
    title->addWidget(label8);
    title->addStretch();
    m_close = MakeButton(this, "pushButton_close", nullptr, 30, 30);
    m_close->setFixedSize(30, 30);
    m_close->setIcon(QIcon(":/imgs/close.png"));
    m_close->setStyleSheet("border:none;");
    title->addWidget(m_close);
    top->addLayout(title);

    m_frame7 = new QFrame(this);
    m_frame7->setObjectName("frame_7");
    m_frame7->setMinimumHeight(200);
    auto* f7 = new QVBoxLayout(m_frame7);
    // Without margins the frame is as wide as the table in it, which is why eventFilter() can take
    // the frame's width for the columns.
    f7->setContentsMargins(0, 0, 0, 0);
    m_table = new QTableWidget(m_frame7);
    m_table->setObjectName("tableWidget");
    f7->addWidget(m_table);
    top->addWidget(m_frame7, 1);

    auto* upgradeRow = new QHBoxLayout();
    auto* label2 = new QLabel(TranslateKey("UpgradeDevice"), this);
    label2->setObjectName("label_2");
    label2->setMinimumWidth(130);
    upgradeRow->addWidget(label2);
    m_checkVersion = MakeButton(this, "pushButton_checkversion", "CheckUpgrade", 110, 30);
    m_upgrade = MakeButton(this, "pushButton_autoUpgrade", "Upgrade", 110, 30);
    upgradeRow->addWidget(m_checkVersion);
    upgradeRow->addWidget(m_upgrade);
    upgradeRow->addStretch();
    top->addLayout(upgradeRow);
    m_log = new QTextBrowser(this);
    m_log->setObjectName("textBrowser");
    m_log->setStyleSheet("QScrollBar:vertical { background: #F0F0F0; width: 8px; }"
                         "QScrollBar::handle:vertical{ background: #AAAAAA; min-height: 20px; border-radius: 3px; }"
                         "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{ height: 0px; }");
    // The same stretch factor as the table's, so the two share the spare height equally and the
    // button rows get none of it.
    top->addWidget(m_log, 1);

    auto* frame4 = new QFrame(this);
    frame4->setObjectName("frame_4");
    frame4->setMaximumHeight(60);
    auto* f4 = new QHBoxLayout(frame4);
    m_reboot = MakeButton(frame4, "pushButton_reboot", "Reboot", 100, 30);
    m_reset = MakeButton(frame4, "pushButton_recoverFactory", "ResetRecover", 110, 30);
    m_syncTime = MakeButton(frame4, "pushButton_SynchronousSystemTime", "SynchronousSystemTime", 160, 30);
    f4->addWidget(m_reboot);
    f4->addWidget(m_reset);
    f4->addWidget(m_syncTime);
    f4->addStretch();
    top->addWidget(frame4);
    auto* detail = new QLabel(TranslateKey("BatchOperationDetailedDescription"), this);
    detail->setObjectName("label_detailDescript");
    detail->setMaximumHeight(30);
    top->addWidget(detail);
    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    m_cancel = MakeButton(this, "pushButton_cancel", "Cancel", 100, 30);
    m_cancel->setStyleSheet("QPushButton {border-radius:3px;}");
    bottom->addWidget(m_cancel);
    top->addLayout(bottom);
}

// A null camera adds no row and still returns true, just as an added row does.
bool BatchOperation::AddDeviceRow(PPCSDeviceObj* dev, void*)
{
    if (!dev)
        return true;
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    const QString did = dev->GetCGICmdParams()[CGICmdParams::kKey];
    QTableWidgetItem* check = MakeCell(QString());
    check->setCheckState(Qt::Unchecked);
    // The QPointer turns null when the camera object is deleted, so a row can outlive its camera
    // and Selected() passes over it.
    check->setData(kPayloadRole, QVariant::fromValue(QPointer<PPCSDeviceObj>(dev)));
    m_table->setItem(row, kCheck, check);
    m_table->setItem(row, kName, MakeCell(dev->GetCGICmdParams()[CGICmdParams::kName]));
    const QString ip = dev->GetParam("ip", DeviceParamMaps::kParamsTable);
    QTableWidgetItem* ipItem = MakeCell(ip.isEmpty() ? "0.0.0.0" : ip);
    ipItem->setData(kPayloadRole, did);
    m_table->setItem(row, kIp, ipItem);
    const QString ver = dev->GetParam("sys_ver", DeviceParamMaps::kStatusTable);
    m_table->setItem(row, kType, MakeCell(DevClassToTypeText(GetDevClassBySysVer(ver.toUtf8().constData()))));
    const bool connected = dev->IsConnected();
    QTableWidgetItem* state = MakeColouredCell(TranslateKey(connected ? "ConnectionSucceeded" : "ConnectionFailed"),
                                               connected ? kConnectedColour : kDisconnectedColour);
    // Kept apart from the text, because a time synchronisation replaces the text with its result
    // while the row must still count as connected.
    state->setData(kPayloadRole, connected);
    m_table->setItem(row, kState, state);
    m_table->setItem(row, kSysVer, MakeCell(ver.isEmpty() ? "null" : ver));
    m_table->setItem(row, kDid, MakeCell(did));
    connect(dev, &PPCSDeviceObj::sigPPCS_Call, this,
            [this](SigPPCSCallInfo info, PPCSDeviceObj* p) { OnDeviceEvent(info.kind, p); });
    return true;
}

// Looks the row up afresh each time instead of keeping an index, because removing a row moves up
// those below it. Gives -1 when no row carries the ID.
int BatchOperation::RowOf(const QString& did) const
{
    int row = -1;
    return FindTableRowByText(m_table, kIp, did, &row, false, kPayloadRole) ? row : -1;
}

// Events of a camera whose row is gone, for example after a reset, are dropped. A connection event
// rewrites text, colour and flag together, so it also replaces a time synchronisation result still
// on show.
void BatchOperation::OnDeviceEvent(int kind, PPCSDeviceObj* dev)
{
    if (!dev)
        return;
    const int row = RowOf(dev->GetCGICmdParams()[CGICmdParams::kKey]);
    if (row < 0)
        return;
    if (kind == kEventConnection) {
        const bool connected = dev->IsConnected();
        QTableWidgetItem* state = m_table->item(row, kState);
        SetCellColour(state, TranslateKey(connected ? "ConnectionSucceeded" : "ConnectionFailed"),
                      connected ? kConnectedColour : kDisconnectedColour);
        state->setData(kPayloadRole, connected);
        // The IP cell is refreshed by a later kEventParams event, so a new connection asks for the
        // parameters. Commands sent here without a registered reply pass 0 as their mark.
        if (connected)
            dev->SendCmd(kCmdGetParams, QString(), 0);
    } else if (kind == kEventParams) {
        m_table->item(row, kIp)->setText(dev->GetParam("ip", DeviceParamMaps::kParamsTable));
    } else if (kind == kEventStatus) {
        const QString v = dev->GetParam("sys_ver", DeviceParamMaps::kStatusTable);
        m_table->item(row, kSysVer)->setText(v);
        m_table->item(row, kType)->setText(DevClassToTypeText(GetDevClassBySysVer(v.toUtf8().constData())));
    }
}

// Of four ticked rows, one offline and one with a deleted camera, two are returned, in table
// order. The list is a snapshot of weak pointers, so callers test each one again before use.
QList<QPointer<PPCSDeviceObj>> BatchOperation::Selected() const
{
    QList<QPointer<PPCSDeviceObj>> out;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QTableWidgetItem* check = m_table->item(r, kCheck);
        QTableWidgetItem* state = m_table->item(r, kState);
        if (!check || !state || check->checkState() != Qt::Checked || !state->data(kPayloadRole).toBool())
            continue;
        auto dev = check->data(kPayloadRole).value<QPointer<PPCSDeviceObj>>();
        if (dev)
            out << dev;
    }
    return out;
}

// The prompt writes its answer through the pointer, so the variable is declared before the dialog
// and outlives it. It starts as false: a prompt that sets nothing counts as a refusal.
bool BatchOperation::Confirm(const char* key)
{
    bool accepted = false;
    BaseDialog dialog(10, 10);
    dialog.setObjectName("batchConfirm");
    dialog.DesignedPromptUI(TranslateKey(key), &accepted, false, 0);
    DarkOverlay overlay(this, &dialog);
    overlay.ExecDialog();
    return accepted;
}

void BatchOperation::RebootSelected()
{
    if (!Confirm("ConfirmRestart"))
        return;
    // The selection is read after the prompt has closed, so a camera marked as disconnected in the
    // meantime is left out.
    for (const auto& dev : Selected())
        if (dev)
            dev->SendCmd(kCmdReboot, QString(), 0);
}

void BatchOperation::ResetSelected()
{
    if (!Confirm("ConfirmResetFactorySettings"))
        return;
    // A removal may finish after the dialog has gone, so its callback holds the table weakly and
    // doesn't capture this.
    QPointer<QTableWidget> table(m_table);
    for (const auto& dev : Selected()) {
        if (!dev)
            continue;
        const QString did = dev->GetCGICmdParams()[CGICmdParams::kKey];
        removalfailed::Remove(this, did, [table, did] {
            int row = -1;
            // The row is searched by ID at the moment of removal. With two cameras at rows 1 and
            // 3, removing row 1 moves the other to row 2, and an index taken before that would
            // delete the wrong row.
            if (table && FindTableRowByText(table, kIp, did, &row, false, kPayloadRole))
                table->removeRow(row);
        });
    }
}

void BatchOperation::SyncTimeSelected()
{
    if (m_table->rowCount() == 0)
        return;
    // An earlier run's results are not this run's: every row shows its
    // connection again until this run's answer (or its failure) comes.
    for (int r = 0; r < m_table->rowCount(); ++r)
        ShowConnection(r);
    for (const auto& dev : Selected()) {
        if (!dev)
            continue;
        const QString did = dev->GetCGICmdParams()[CGICmdParams::kKey];
        // The handler is registered before the command goes out, so that even a quick answer finds
        // it in place. The mark returned here is what links the command to the handler.
        const int mark = dev->RegisterReply(
            UsrFuncArg([this, did](obs_data_t*, int result) { return OnTimeSyncResult(did, result); }, nullptr,
                       QPointer<QObject>(this), kReplyTimeoutMs));
        QPointer<PPCSDeviceObj> guard(dev);
        connect(
            dev.data(), &PPCSDeviceObj::sigPPCS_Call, this,
            [guard, mark](SigPPCSCallInfo info, PPCSDeviceObj*) {
                if (info.kind == kEventDateTime && guard)
                    guard->replyTable().complete(mark, info.result);
            },
            Qt::SingleShotConnection);
        dev->SendCmd(kCmdSetDateTime, QString(), mark);
    }
}

// The row may have been removed while the answer was pending; then there is nothing to update. The
// timeout is tested before the sign, so a negative timeout code can't pass for an ordinary
// failure, and a result of 0 or more is a success.
bool BatchOperation::OnTimeSyncResult(const QString& did, int result)
{
    const int row = RowOf(did);
    if (row < 0)
        return true;
    QTableWidgetItem* state = m_table->item(row, kState);
    // A camera that did not answer may not have the time: it is told as a
    // failure of its own, never left looking done.
    const char* key = result == kReplyTimedOut ? "SynchronousSystemTimeNoAnswer"
                      : result < 0             ? "SynchronousSystemTimeFailed"
                                               : "SynchronousSystemTimeSucceed";
    // Saved and written back around the recolouring, so the flag survives whatever SetCellColour()
    // does to the cell. Selected() would skip the row if the flag were lost.
    const QVariant connected = state->data(kPayloadRole);
    SetCellColour(state, TranslateKey(key), result < 0 ? 0xFFFF0000 : 0xFF0000FF);
    state->setData(kPayloadRole, connected);
    return true;
}

// Works from the flag alone, since the text may still be a synchronisation result. The flag is
// unchanged afterwards, so Selected() picks the same rows before and after.
void BatchOperation::ShowConnection(int row)
{
    QTableWidgetItem* state = m_table->item(row, kState);
    if (!state)
        return;
    const bool connected = state->data(kPayloadRole).toBool();
    SetCellColour(state, TranslateKey(connected ? "ConnectionSucceeded" : "ConnectionFailed"),
                  connected ? kConnectedColour : kDisconnectedColour);
    state->setData(kPayloadRole, connected);
}

// Takes rich text, so callers must escape foreign strings first. The automatic connection type
// appends at once on the pane's own thread and queues the call from another one.
void BatchOperation::AppendLine(const QString& line)
{
    QPointer<QTextBrowser> pane(m_log);
    if (pane)
        QMetaObject::invokeMethod(pane, "append", Qt::AutoConnection, Q_ARG(QString, line));
}

void BatchOperation::CheckVersionSelected()
{
    m_log->clear();
    for (const auto& dev : Selected()) {
        if (!dev)
            continue;
        // Both ends are held weakly because the answer can outlive either: a closed dialog is
        // skipped in the callback, and a deleted camera is skipped in OnVersionResult().
        QPointer<PPCSDeviceObj> guard(dev);
        QPointer<BatchOperation> self(this);
        dev->CheckFirmwareUpgrade(
            [guard, self](QMap<QString, QString> upgrade, int result, void*) {
                if (self)
                    self->OnVersionResult(guard, upgrade, result);
                return true;
            },
            this);
    }
    m_upgrade->setEnabled(HasUpgradeAvailable());
}

// Any result other than 0 is reported as a failed query, and the version map is then not read.
bool BatchOperation::OnVersionResult(QPointer<PPCSDeviceObj> dev, QMap<QString, QString> upgrade, int result)
{
    if (!dev)
        return true;
    QString line = Esc(dev->GetCGICmdParams()[CGICmdParams::kKey]) + " ";
    if (result != 0) {
        line += "<font color=\"red\">" + TranslateKey("GetVersionFaild") + "</font> ";
    } else {
        const QString current = dev->GetParam("sys_ver", DeviceParamMaps::kStatusTable);
        const QString latest = upgrade.value("name");
        // Blue means the same version and green a different one. The test is for equality, not
        // order: with 1.2 installed, both 1.3 and 1.1 would be green.
        const QString colour = latest == current ? "blue" : "green";
        // The arg() call binds only to the literal in front of it, so a percent sign in a version
        // string is never taken for a placeholder.
        line += TranslateKey("CurrentVersion") + ":<font color=\"blue\">" + Esc(current) + "</font> " +
                TranslateKey("NewVersion") + QString(":<font color=\"%1\">").arg(colour) + Esc(latest) + "</font>";
    }
    AppendLine(line);
    return true;
}

void BatchOperation::UpgradeSelected()
{
    for (const auto& dev : Selected()) {
        if (!dev)
            continue;
        const QString current = dev->GetParam("sys_ver", DeviceParamMaps::kStatusTable);
        const QString latest = dev->GetUpgradeInfo("name");
        // A camera is skipped when either version is unknown or both are equal.
        // HasUpgradeAvailable() applies the same test to enable the button, so a change here
        // belongs there as well.
        if (current.isEmpty() || latest.isEmpty() || current == latest)
            continue;
        const QString did = dev->GetCGICmdParams()[CGICmdParams::kKey];
        // As with the time, the handler comes before the command, and its mark travels with it.
        // The ID is captured by value, so the result can be logged even if the camera object is
        // gone by then.
        const int mark = dev->RegisterReply(
            UsrFuncArg([this, did](obs_data_t*, int result) { return OnUpgradeResult(did, result); }, nullptr,
                       QPointer<QObject>(this), kReplyTimeoutMs));
        dev->SendCmd(kCmdFirmwareUpgrade, QString(), mark);
        AppendLine(QString("<font color=\"blue\">%1</font>").arg(Esc(did)) + TranslateKey("UpgradeCommandWasSend") +
                   "...");
    }
}

// Without an answer the outcome is unknown, so it gets its own orange line instead of the red one.
// A result of 0 or more only says that the upgrade is starting, not that it is done. The
// two-argument arg() fills both places in one pass, so text in the ID can't be mistaken for the
// second placeholder.
bool BatchOperation::OnUpgradeResult(const QString& did, int result)
{
    QString line;
    if (result == kReplyTimedOut)
        line = QString("<font color=\"blue\">%1</font><font color=\"orange\">%2</font>!")
                   .arg(Esc(did), TranslateKey("UpgradeCommandWasSendUnknown"));
    else if (result < 0)
        line = QString("<font color=\"blue\">%1</font><font color=\"red\">%2</font>!")
                   .arg(Esc(did), TranslateKey("UpgradeCommandWasSendErr"));
    else
        line = QString("<font color=\"blue\">%1</font> <font color=\"green\">%2</font>...")
                   .arg(Esc(did), TranslateKey("StartingUpgrade"));
    AppendLine(line);
    return true;
}

// Stops at the first selected camera with two known, different versions. An empty version counts
// as unknown and never as a difference.
bool BatchOperation::HasUpgradeAvailable()
{
    for (const auto& dev : Selected()) {
        if (!dev)
            continue;
        const QString current = dev->GetParam("sys_ver", DeviceParamMaps::kStatusTable);
        const QString latest = dev->GetUpgradeInfo("name");
        if (!current.isEmpty() && !latest.isEmpty() && current != latest)
            return true;
    }
    return false;
}

// Expects the number of ticked rows that are connected, not of all ticked rows. At 0 the version
// test is skipped.
void BatchOperation::UpdateButtons(int selected)
{
    m_reboot->setEnabled(selected > 0);
    m_reset->setEnabled(selected > 0);
    m_syncTime->setEnabled(selected > 0);
    m_upgrade->setEnabled(selected > 0 && HasUpgradeAvailable());
}

// Ticks offline rows too but counts only connected ones: with five rows, three of them connected,
// ticking all passes 3 and clearing all passes 0. Setting a check state from code raises no
// itemClicked signal, so the buttons have to be updated here.
void BatchOperation::CheckAll(bool on)
{
    int connected = 0;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        if (!m_table->item(r, kCheck))
            m_table->setItem(r, kCheck, MakeCell(QString()));
        m_table->item(r, kCheck)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        QTableWidgetItem* state = m_table->item(r, kState);
        connected += state && state->data(kPayloadRole).toBool() ? 1 : 0;
    }
    UpdateButtons(on ? connected : 0);
}

// Qt toggles the box before it sends the click, so Selected() already sees the new tick. Ticking
// only an offline row leaves the count at 0 and the buttons disabled.
void BatchOperation::OnItemClicked(QTableWidgetItem* item)
{
    if (!item || item->column() != kCheck)
        return;
    UpdateButtons(int(Selected().size()));
}

// Returns false so that the table still handles the resize itself. A frame 905 wide leaves 900 to
// share out, and a share of 0.2 of that is 180.
bool BatchOperation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::Resize)
        SetColumnShares(m_table, double(m_frame7->width() - 5), kShares);
    return false;
}

// QDialog's own handling stays in force, so Escape still closes the dialog.
void BatchOperation::keyPressEvent(QKeyEvent* event)
{
    QDialog::keyPressEvent(event);
}

// The window background is translucent, so the white surface has to be painted here; what lies
// outside the rounded corners stays transparent.
void BatchOperation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::white);
    painter.drawRoundedRect(rect(), 5, 5, Qt::AbsoluteSize);
}

// Accepts at once, even with replies pending. Their handlers are registered with the dialog as a
// weak receiver.
void BatchOperation::closeEvent(QCloseEvent* event)
{
    event->accept();
}
