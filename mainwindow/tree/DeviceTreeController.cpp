#include "mainwindow/tree/DeviceTreeController.h"

#include "app/GlobalConfig.h"
#include "device/protocol/CommandIds.h"
#include "mainwindow/tree/DeviceTreeView.h"

#include "app/Locale.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "views/SourceListWidget.h"

#include <util/base.h>
#include <util/config-file.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItem>

#include <chrono>

using namespace std::chrono_literals;

namespace tree {

namespace {

constexpr auto kIconRefreshPeriod = 3000ms;  // the periodic state-icon correction
constexpr int kConnectModeLanSearch = 126;   // 0x7E: LAN search, then the servers

// The first requests after a camera connected: (delay, command index).
// Status (index 2) goes at once; these follow, spread out so that the
// camera answers one at a time. Not scaled in tests: a request sent before
// the camera accepted the account's authentication is parked (only one is
// kept), so the spacing must stay that of a real camera.
struct DelayedCommand {
    std::chrono::milliseconds delay;
    int index;
};
constexpr DelayedCommand kFirstRequests[] = {
    {500ms, kCmdGetParams},  {1000ms, kCmdGetCameraParams},   {1500ms, kCmdGetTipSound},
    {1900ms, kCmdGet4gInfo}, {2100ms, kCmdGetWifiScanResult},
};
// The same, asked for from the tree's menu: the last two come sooner.
constexpr DelayedCommand kRereadRequests[] = {
    {500ms, kCmdGetParams},  {1000ms, kCmdGetCameraParams},   {1500ms, kCmdGetTipSound},
    {1700ms, kCmdGet4gInfo}, {1900ms, kCmdGetWifiScanResult},
};

// Status at once, then the rest on timers that skip a camera gone by then.
template <size_t N>
void SendRequests(QObject* context, QPointer<PPCSDeviceObj> camera, const DelayedCommand (&requests)[N])
{
    camera->SendCmd(kCmdGetStatus, QString(), 0);
    for (const DelayedCommand& command : requests) {
        const int index = command.index;
        QTimer::singleShot(command.delay, context, [camera, index] {
            if (camera)
                camera->SendCmd(index, QString(), 0);
        });
    }
}

// Changed only through toggleAllVideo; read from the configuration by the
// first window of the process.
bool s_allVideoOpen = false;
bool s_allVideoRead = false;

QString DeviceName(PPCSDeviceObj* camera)
{
    return camera->GetCGICmdParams()[CGICmdParams::kName];
}

QString Text(obs_data_t* data, const char* key)
{
    const char* text = data ? obs_data_get_string(data, key) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

}  // namespace

bool DeviceTreeController::AllVideoOpen()
{
    return s_allVideoOpen;
}

DeviceTreeController::DeviceTreeController(DeviceTreeView* view, QObject* parent) : QObject(parent), m_view(view)
{
    if (!s_allVideoRead) {
        config_t* config = cfg::Application();
        s_allVideoOpen = config && cfg::AutoOpenLiveStream(config);
        s_allVideoRead = true;
    }
    m_view->SetAllVideoButton(s_allVideoOpen);

    connect(m_view->Tree(), &SourceListWidget::sigDragMoveIndex, this, &DeviceTreeController::syncManualSort);
    connect(m_view->AllVideoButton(), &QPushButton::clicked, this, &DeviceTreeController::toggleAllVideo);
    connect(m_view->SyncPositionsButton(), &QPushButton::clicked, this, &DeviceTreeController::syncLivePositions);
    if (QLineEdit* search = m_view->SearchEdit()) {
        connect(search, &QLineEdit::textChanged, this, [this](const QString& text) { m_view->Filter(text); });
        if (QPushButton* button = m_view->SearchButton())
            connect(button, &QPushButton::clicked, this, [this, search] { m_view->Filter(search->text()); });
    }

    m_iconTimer = new QTimer(this);
    connect(m_iconTimer, &QTimer::timeout, this, &DeviceTreeController::refreshDeviceIcons);
    m_iconTimer->start(ScaledMs(kIconRefreshPeriod));

    UserInfo* account = UserInfo::instance();
    connect(account, &UserInfo::sigDevObjListUpdateV2, this, &DeviceTreeController::onDevObjListUpdate);
    // A reply of the list ends with this signal, an empty one included; the
    // record count alone can't tell where a cycle ends (a record may be
    // answered by no update at all, and replies may overlap).
    connect(account, &UserInfo::sigDevListResFinishedV2, this, &DeviceTreeController::onDevListFinished);
    connect(account, &UserInfo::sigDevObjListRemoved, this, &DeviceTreeController::onDevObjRemoved);
}

void DeviceTreeController::RequestList()
{
    if (UserInfo* account = UserInfo::instance(); account->GetLoginState() == UserInfo::kLoggedIn)
        account->ReqDevListV2();
}

// ---- the device list ---------------------------------------------------------

void DeviceTreeController::onDevObjListUpdate(QPointer<PPCSDeviceObj> device, obs_data_t* record, int kind)
{
    const QString did = Text(record, "did");
    m_listedDeviceIds.insert(did);
    const QString timeText = Text(record, "time");
    // A camera that was an unknown device (its look-up failed, then worked).
    if (device && kind != UserInfo::kDevObjNone)
        m_view->TakeUnknownRow(did);

    if (kind == UserInfo::kDevObjUpdated && device) {
        QTreeWidgetItem* row = m_view->FindDeviceRow(device->Key());
        if (!row) {
            // Back in the account after its row was taken out (or never
            // shown here): the row comes back, wired to the camera.
            row = insertDeviceRow(device, timeText);
            if (!device->IsConnected()) {
                device->SetAuthGate(true);
                device->Connect(kConnectModeLanSearch, QString());
            }
        }
        DeviceTreeView::SetRowName(row, DeviceName(device));
        if (device->IsConnected())
            device->SlotDeviceStateChecked();
    } else if (kind == UserInfo::kDevObjCreated && device) {
        insertDeviceRow(device, timeText);
        device->SetAuthGate(true);  // a main-window camera: state checks and the cloud gate
        config_t* config = cfg::Application();
        device->SetAutoOpenLiveStream(config && cfg::AutoOpenLiveStream(config));
        device->Connect(kConnectModeLanSearch, QString());
    } else if (kind == UserInfo::kDevObjNone) {
        OBSDataAutoRelease info = record ? obs_data_get_obj(record, "info") : nullptr;
        m_view->AddUnknownRow(did, Text(info, "nickname"));
    }

    ++m_listUpdateCount;
}

QTreeWidgetItem* DeviceTreeController::insertDeviceRow(PPCSDeviceObj* device, const QString& timeText)
{
    bool created = false;
    QTreeWidgetItem* row = m_view->InsertDeviceRow(device->Key(), DeviceName(device), timeText, &created);
    wireRow(row, device);
    return row;
}

void DeviceTreeController::wireRow(QTreeWidgetItem* row, PPCSDeviceObj* device)
{
    // A row taken out earlier keeps its connections while its camera stays;
    // a device removed and added again comes back with a new camera object,
    // whose events the row follows from now on (the old one is stopped).
    RowWiring& wiring = m_wiring[row];
    if (wiring.camera == device)
        return;
    QObject::disconnect(wiring.calls);
    QObject::disconnect(wiring.mouse);
    QPointer<PPCSDeviceObj> camera = device;
    wiring.camera = camera;
    wiring.calls = connect(
        device, &PPCSDeviceObj::sigPPCS_Call, this,
        [this, row, camera](SigPPCSCallInfo info, PPCSDeviceObj*) { onDeviceCall(row, info, camera.data()); },
        Qt::QueuedConnection);
    // Queued: the window's menu runs its own loop, which must not run inside
    // the preview's mouse handling.
    wiring.mouse = connect(
        device, &PPCSDeviceObj::sigMouseModifiers, this,
        [this, camera](PPCSourceFrontendMouseModifiers event) { emit tileMouseEvent(camera, event); },
        Qt::QueuedConnection);
}

void DeviceTreeController::onDevListFinished(int, bool)
{
    endListCycle();
}

void DeviceTreeController::onDevObjRemoved(const QString& deviceId)
{
    if (deviceId.isEmpty())
        return;
    m_view->TakeRows(QSet<QString>{deviceId});
}

void DeviceTreeController::endListCycle()
{
    QSet<QString> gone = m_view->ListedIds();
    // What stays: the devices of the account's list as the cloud sent it last
    // (a newer reply may already have replaced the one that ends here), and
    // those this cycle announced.
    gone.subtract(m_listedDeviceIds);
    UserInfo* account = UserInfo::instance();
    QSet<QString> inAccount;
    account->ForEachDevRecord(
        [&inAccount](OBSData record, QVariant) {
            inAccount.insert(Text(record, "did"));
            return true;
        },
        QVariant());
    gone.subtract(inAccount);
    if (!gone.isEmpty())
        m_view->TakeRows(gone);
    m_listedDeviceIds.clear();

    const auto recordsLocked = account->LockDevRecords();
    QTreeWidgetItem* root = m_view->DeviceRoot();
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* row = root->child(i);
        const QString id = row->data(0, DeviceIdRole).toString();
        if (id.isEmpty())
            continue;
        QPointer<PPCSDeviceObj> camera = account->GetPPCSDeviceObj(id);
        const OBSData record = camera ? camera->DeviceRecord() : OBSData();
        if (!record)
            continue;
        UserInfo::GetPcClientConfig(record, [this, i, row, camera](OBSData config, bool created) {
            applySortNumber(i, row, camera.data(), config, created);
        });
    }

    m_view->SortBySortNumber();
    blog(LOG_INFO, "sort finished! count:%d", m_listUpdateCount);
    m_listUpdateCount = 0;
}

void DeviceTreeController::applySortNumber(int index, QTreeWidgetItem* row, PPCSDeviceObj* camera, OBSData config,
                                           bool created)
{
    if (created) {
        // The record had no client settings: they were made empty just now.
        if (config)
            obs_data_set_int(config, "manual_sorting_number", index);
        else if (camera)
            camera->SetClientConfigInt("manual_sorting_number", index);
        row->setData(0, SortNumberRole, index);
        if (camera)
            UserInfo::instance()->ReqUpdateDeviceV2(
                camera->DeviceRecord(), [](const QByteArray&, int, void*) { return true; }, nullptr);
        return;
    }
    if (config && obs_data_has_user_value(config, "manual_sorting_number"))
        row->setData(0, SortNumberRole, int(obs_data_get_int(config, "manual_sorting_number")));
    else
        row->setData(0, SortNumberRole, index);
}

// ---- camera events ---------------------------------------------------------------

void DeviceTreeController::onDeviceCall(QTreeWidgetItem* item, SigPPCSCallInfo info, PPCSDeviceObj* device)
{
    if (!device || !item)
        return;
    if (info.kind == kEventConnection) {
        if (!device->IsConnected()) {
            DeviceTreeView::ShowState(item, RowState::Offline, false);
            return;
        }
        SendRequests(this, device, kFirstRequests);
        const bool accepted = info.result != 1 && device->PasswordAccepted();
        DeviceTreeView::ShowState(item, accepted ? RowState::Online : RowState::Locked, false);
    } else if (info.kind == kEventStatus) {
        DeviceTreeView::SetRowText(item, DeviceName(device));
    }
}

void DeviceTreeController::refreshDeviceIcons()
{
    UserInfo* account = UserInfo::instanceIfAny();
    if (!account)
        return;
    QTreeWidgetItem* root = m_view->DeviceRoot();
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* row = root->child(i);
        QPointer<PPCSDeviceObj> camera = account->GetPPCSDeviceObj(row->data(0, DeviceIdRole).toString());
        if (!camera)
            continue;
        const RowState state = !camera->IsConnected()       ? RowState::Offline
                               : camera->PasswordAccepted() ? RowState::Online
                                                            : RowState::Locked;
        DeviceTreeView::ShowState(row, state, true);
    }
}

// ---- what the user does -------------------------------------------------------------

QPointer<PPCSDeviceObj> DeviceTreeController::openLive(QTreeWidgetItem* item)
{
    const QString id = item ? item->data(0, DeviceIdRole).toString() : QString();
    if (id.isEmpty())
        return nullptr;
    QPointer<PPCSDeviceObj> camera = UserInfo::instance()->GetPPCSDeviceObj(id);
    if (!camera)
        return camera;
    if (!camera->IsConnected()) {
        // The user wants this camera now: it tries at once instead of after
        // its pause, and the view opens once it is connected.
        camera->ConnectNow();
    }
    camera->StartLive();
    return camera;
}

void DeviceTreeController::onDeviceClicked(QTreeWidgetItem* item)
{
    const QString id = item ? item->data(0, DeviceIdRole).toString() : QString();
    if (id.isEmpty())
        return;
    // The PTZ panel and the preset list bind to the clicked camera once the
    // window has them; the preset list then reports through onPresetListBound
    // (an unconnected camera reports "cannot read" at once).
    QPointer<PPCSDeviceObj> camera = UserInfo::instance()->GetPPCSDeviceObj(id);
    if (camera && !camera->IsConnected())
        onPresetListBound(0);
}

void DeviceTreeController::onPresetListBound(int code)
{
    if (code != 0 && code != 2)
        return;
    m_view->ShowPresetTip(code);
}

void DeviceTreeController::syncManualSort(QTreeWidgetItem* group)
{
    if (!group)
        return;
    UserInfo* account = UserInfo::instance();
    const auto recordsLocked = account->LockDevRecords();
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* row = group->child(i);
        const QString id = row->data(0, DeviceIdRole).toString();
        if (id.isEmpty())
            continue;
        QPointer<PPCSDeviceObj> camera = account->GetPPCSDeviceObj(id);
        if (!camera || !camera->DeviceRecord())
            continue;
        if (camera->SetClientConfigInt("manual_sorting_number", i)) {
            account->ReqUpdateDeviceV2(
                camera->DeviceRecord(), [this](const QByteArray& reply, int, void*) { return onSortUploaded(reply); },
                nullptr);
            blog(LOG_INFO, "Sort synchronous was send!  now:%d", i);
        }
        row->setData(0, SortNumberRole, i);
    }
}

bool DeviceTreeController::onSortUploaded(const QByteArray& reply)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply);
    const QJsonObject object = doc.object();
    if (doc.isObject() && object.contains("device_mark"))
        return true;
    QString message = TranslateKey("SortSynchronousFaild");
    if (object.contains("msg"))
        message += "," + object.value("msg").toVariant().toString();
    m_view->ShowSortFailed(message);
    return true;
}

void DeviceTreeController::syncLivePositions()
{
    UserInfo* account = UserInfo::instance();
    const auto recordsLocked = account->LockDevRecords();
    QPushButton* button = m_view->SyncPositionsButton();
    button->setEnabled(false);
    // Every camera of the account counts, listed in the tree or not; the
    // total is known only once all were visited, so the uploads go out after.
    QList<QPointer<PPCSDeviceObj>> cameras;
    account->ForEachPPCSDeviceObj(
        [&cameras](PPCSDeviceObj* camera, void*) {
            if (camera)
                cameras << camera;
            return true;
        },
        nullptr);
    const int total = int(cameras.size());
    m_positionUploadCount = 0;
    for (const QPointer<PPCSDeviceObj>& camera : cameras) {
        if (camera && camera->SetClientConfigInt("live_preview_position", int(camera->SensorPositions())))
            account->ReqUpdateDeviceV2(
                camera->DeviceRecord(),
                [this, total](const QByteArray&, int, void*) { return onPositionUploaded(total); }, nullptr);
        else
            ++m_positionUploadCount;  // nothing to upload (or the camera went meanwhile)
    }
    // No camera, or none that needed an upload: done at once.
    if (m_positionUploadCount >= total)
        button->setEnabled(true);
}

bool DeviceTreeController::onPositionUploaded(int total)
{
    ++m_positionUploadCount;
    m_view->ShowUploadProgress(m_positionUploadCount, total);
    if (m_positionUploadCount >= total)
        m_view->SyncPositionsButton()->setEnabled(true);
    return true;
}

void DeviceTreeController::toggleAllVideo()
{
    s_allVideoOpen = !s_allVideoOpen;
    const bool open = s_allVideoOpen;
    UserInfo::instance()->ForEachPPCSDeviceObj(
        [open](PPCSDeviceObj* camera, void*) {
            if (camera) {
                if (open)
                    camera->StartLive();
                else
                    camera->StopLive(QString());
            }
            return true;
        },
        nullptr);
    m_view->SetAllVideoButton(open);
}

void DeviceTreeController::openAllVideo()
{
    s_allVideoOpen = true;
    UserInfo::instance()->ForEachPPCSDeviceObj(
        [](PPCSDeviceObj* camera, void*) {
            if (camera)
                camera->StartLive();
            return true;
        },
        nullptr);
    m_view->SetAllVideoButton(true);
}

void DeviceTreeController::connectAll(bool on)
{
    QTreeWidgetItem* root = m_view->DeviceRoot();
    UserInfo* account = UserInfo::instance();
    for (int i = 0; root && i < root->childCount(); ++i) {
        const QString id = root->child(i)->data(0, DeviceIdRole).toString();
        QPointer<PPCSDeviceObj> camera = id.isEmpty() ? nullptr : account->GetPPCSDeviceObj(id);
        if (!camera)
            continue;
        if (!on) {
            camera->Disconnect(false);
            camera->Stop(false);
        } else if (!camera->IsConnected()) {
            camera->Connect(kConnectModeLanSearch, QString());
        }
    }
}

void DeviceTreeController::rereadDeviceArgs(QPointer<PPCSDeviceObj> camera)
{
    if (camera)
        SendRequests(this, camera, kRereadRequests);
}

}  // namespace tree
