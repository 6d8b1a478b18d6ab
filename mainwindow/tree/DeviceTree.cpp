// The device tree of the live page: the account's cameras as rows under the
// device group (newest first while a list arrives, then in the user's order),
// records without a camera object under the unknown group, the state icons,
// and what the user does with the rows (open the live view, reorder, search,
// open or close all views, upload the tile positions).
//
// It is also where the account's camera objects are put to work: every new
// camera is wired to the window, marked as a main-window camera, given the
// automatic live-view setting and connected.
//
// A list cycle is one reply of the account's device list: it ends with the
// account's "finished" signal (an empty list too), and then the rows of
// devices no longer in the account are taken out and the rest sorted. A
// device removed from the account leaves at once; one that comes back gets
// its old row (and its connections) back.
//
// Everything here runs on the GUI thread. Camera events arrive queued from
// the cameras' worker threads. Lock order: the account's device-record
// mutex, then its device-map mutex (taken inside ForEachPPCSDeviceObj and
// GetPPCSDeviceObj).
#include "mainwindow/Basic.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "views/CustomTooltip.h"
#include "views/SourceListWidget.h"

#include <util/base.h>
#include <util/config-file.h>

#include <QDateTime>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidgetItem>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kIconRefreshPeriod = 3000ms;  // the periodic state-icon correction
constexpr auto kDevicePageDelay = 1000ms;    // a camera without a tile yet gets one meanwhile
constexpr auto kPresetTipDuration = 500ms;
constexpr int kConnectModeLanSearch = 126;  // 0x7E: LAN search, then the servers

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
    {500ms, 11},   // get_params
    {1000ms, 43},  // get_camera_params
    {1500ms, 84},  // get_tip_sound_conf
    {1900ms, 14},  // trans_cmd_string, cmd 2138
    {2100ms, 13},  // get_wifi_scan_result
};
constexpr int kGetStatus = 2;

constexpr char kOnlineIcon[] = ":/imgs/cam_list_online.png";
constexpr char kOnlineLockIcon[] = ":/imgs/cam_list_online_lock.png";
constexpr char kOfflineIcon[] = ":/imgs/cam_list_offline.png";
constexpr char kUnknownIcon[] = ":/imgs/question.png";

// Changed only through toggleAllVideo; read from the configuration by the
// first window of the process.
bool s_allVideoOpen = false;
bool s_allVideoRead = false;
// Position uploads finished (or found unnecessary) in the current synchronisation.
int s_positionUploadCount = 0;

// An empty or unparsable text gives an invalid time, earlier than every valid one.
QDateTime ParseTime(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

bool Earlier(const QDateTime& a, const QDateTime& b)
{
    if (!b.isValid())
        return false;
    return !a.isValid() || a < b;
}

QString DeviceName(PPCSDeviceObj* camera)
{
    return camera->GetCGICmdParams()[CGICmdParams::kName];
}

QString Text(obs_data_t* data, const char* key)
{
    const char* text = data ? obs_data_get_string(data, key) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

QString PasswordErrorTip(const QString& id)
{
    return id + "\n" + TranslateKey("PromptDevPwdErr");
}

// Sets a row's text without the tree hearing of it.
void SetRowText(QTreeWidgetItem* row, const QString& text)
{
    QTreeWidget* tree = row->treeWidget();
    const bool blocked = tree ? tree->blockSignals(true) : false;
    row->setText(0, text);
    if (tree)
        tree->blockSignals(blocked);
}

}  // namespace

bool Basic::allVideoOpen()
{
    return s_allVideoOpen;
}

void Basic::initDeviceTree()
{
    deviceTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceTree_->setMouseTracking(true);
    deviceTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    treeTooltip_ = new CustomTooltip(QString(), deviceTree_);
    searchEdit_ = findChild<QLineEdit*>("lineEdit");
    searchButton_ = findChild<QPushButton*>("pushButton_5");

    auto* bar = static_cast<QHBoxLayout*>(frame_4->layout());
    allVideoButton_ = new QPushButton(frame_4);
    allVideoButton_->setObjectName("pushButton_10");
    allVideoButton_->setFixedSize(32, 32);
    syncPositionsButton_ = new QPushButton(frame_4);
    syncPositionsButton_->setObjectName("pushButton_11");
    syncPositionsButton_->setFixedSize(32, 32);
    syncPositionsButton_->setStyleSheet("image:url(:/imgs/treeroot.png)");
    bar->addWidget(allVideoButton_);
    bar->addWidget(syncPositionsButton_);

    if (!s_allVideoRead) {
        CoreApp* app = CoreApp::Instance();
        config_t* config = app ? app->GlobalConfig() : nullptr;
        s_allVideoOpen = config && config_get_bool(config, "PPCSDevice", "AutoOpenLiveStream");
        s_allVideoRead = true;
    }
    setAllVideoButton(s_allVideoOpen);

    connect(deviceTree_, &QTreeWidget::itemDoubleClicked, this, &Basic::onDeviceDoubleClicked, Qt::DirectConnection);
    connect(deviceTree_, &QTreeWidget::itemClicked, this, &Basic::onDeviceClicked, Qt::DirectConnection);
    connect(deviceTree_, &SourceListWidget::sigDragMoveIndex, this, &Basic::syncManualSort);
    connect(allVideoButton_, &QPushButton::clicked, this, &Basic::toggleAllVideo);
    connect(syncPositionsButton_, &QPushButton::clicked, this, &Basic::syncLivePositions);
    if (searchEdit_)
        connect(searchEdit_, &QLineEdit::textChanged, this, &Basic::filterDevices);
    if (searchEdit_ && searchButton_)
        connect(searchButton_, &QPushButton::clicked, this, [this] { filterDevices(searchEdit_->text()); });

    deviceIconTimer_ = new QTimer(this);
    connect(deviceIconTimer_, &QTimer::timeout, this, &Basic::refreshDeviceIcons);
    deviceIconTimer_->start(ScaledMs(kIconRefreshPeriod));

    UserInfo* account = UserInfo::instance();
    connect(account, &UserInfo::sigDevObjListUpdateV2, this, &Basic::onDevObjListUpdate);
    // A reply of the list ends with this signal, an empty one included; the
    // record count alone can't tell where a cycle ends (a record may be
    // answered by no update at all, and replies may overlap).
    connect(account, &UserInfo::sigDevListResFinishedV2, this, &Basic::onDevListFinished);
    connect(account, &UserInfo::sigDevObjListRemoved, this, &Basic::onDevObjRemoved);
    // The signed-in account's cameras: the list arrives record by record.
    if (account->GetLoginState() == UserInfo::kLoggedIn)
        account->ReqDevListV2();
}

// ---- the device list ---------------------------------------------------------

void Basic::onDevObjListUpdate(QPointer<PPCSDeviceObj> device, obs_data_t* record, int kind)
{
    const QString did = Text(record, "did");
    listedDeviceIds_.insert(did);
    const QString timeText = Text(record, "time");

    if (kind == UserInfo::kDevObjUpdated && device) {
        const QString id = device->Key();
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < deviceRoot_->childCount() && !row; ++i)
            if (deviceRoot_->child(i)->data(0, DeviceIdRole).toString() == id)
                row = deviceRoot_->child(i);
        if (!row) {
            // Back in the account after its row was taken out (or never
            // shown here): the row comes back, wired to the camera.
            row = insertDeviceRow(device, timeText);
            if (!device->IsConnected()) {
                device->SetAuthGate(true);
                device->Connect(kConnectModeLanSearch, QString());
            }
        }
        const QString name = DeviceName(device);
        row->setData(0, DeviceNameRole, name);
        SetRowText(row, name);
        if (device->IsConnected())
            device->SlotDeviceStateChecked();
    } else if (kind == UserInfo::kDevObjCreated && device) {
        insertDeviceRow(device, timeText);
        device->SetAuthGate(true);  // a main-window camera: state checks and the cloud gate
        CoreApp* app = CoreApp::Instance();
        config_t* config = app ? app->GlobalConfig() : nullptr;
        device->SetAutoOpenLiveStream(config && config_get_bool(config, "PPCSDevice", "AutoOpenLiveStream"));
        device->Connect(kConnectModeLanSearch, QString());
    } else if (kind == UserInfo::kDevObjNone) {
        if (!unknownRoot_) {
            unknownRoot_ = new QTreeWidgetItem(QStringList(TranslateKey("Tv.Unknown")));
            unknownRoot_->setIcon(0, QIcon(kUnknownIcon));
            deviceTree_->addTopLevelItem(unknownRoot_);
            unknownRoot_->setExpanded(true);
        }
        OBSDataAutoRelease info = record ? obs_data_get_obj(record, "info") : nullptr;
        const QString nickname = Text(info, "nickname");
        bool listed = false;
        for (int i = 0; i < unknownRoot_->childCount() && !listed; ++i)
            listed = unknownRoot_->child(i)->data(0, DeviceIdRole).toString() == did;
        if (!listed) {
            auto* row = new QTreeWidgetItem(unknownRoot_);
            SetRowText(row, nickname);
            row->setToolTip(0, did);
            row->setData(0, DeviceIdRole, did);
            row->setIcon(0, QIcon(kOfflineIcon));
        }
    }

    ++listUpdateCount_;
}

QTreeWidgetItem* Basic::insertDeviceRow(PPCSDeviceObj* device, const QString& timeText)
{
    widget_6->show();
    const QString id = device->Key();
    const QDateTime time = ParseTime(timeText);
    int index = 0;
    for (; index < deviceRoot_->childCount(); ++index)
        if (Earlier(ParseTime(deviceRoot_->child(index)->data(0, DeviceTimeRole).toString()), time))
            break;

    // A row taken out earlier still carries the camera's connections.
    for (auto it = takenRows_.begin(); it != takenRows_.end(); ++it) {
        if ((*it)->data(0, DeviceIdRole).toString() != id)
            continue;
        QTreeWidgetItem* row = it->release();
        takenRows_.erase(it);
        row->setData(0, DeviceTimeRole, timeText);
        deviceRoot_->insertChild(index, row);
        return row;
    }

    const QString name = DeviceName(device);
    auto* row = new QTreeWidgetItem();
    deviceRoot_->insertChild(index, row);
    row->setData(0, DeviceNameRole, name);
    row->setData(0, DeviceTimeRole, timeText);
    SetRowText(row, name);
    row->setData(0, DeviceIdRole, id);
    row->setToolTip(0, id);
    if (deviceRoot_->childCount() == 1)
        deviceRoot_->setExpanded(true);

    QPointer<PPCSDeviceObj> camera = device;
    connect(device, &PPCSDeviceObj::sigPPCS_Call, this,
            [this, row, camera](SigPPCSCallInfo info, PPCSDeviceObj*) { onDeviceCall(row, info, camera.data()); },
            Qt::QueuedConnection);
    // The tile's context menu (sigMouseModifiers) is connected here once
    // the window has menus.
    return row;
}

void Basic::onDevListFinished(int, bool)
{
    endListCycle();
}

void Basic::onDevObjRemoved(const QString& deviceId)
{
    if (deviceId.isEmpty())
        return;
    const QSet<QString> ids{deviceId};
    pruneDeviceItems(deviceRoot_, ids);
    if (unknownRoot_)
        pruneDeviceItems(unknownRoot_, ids);
}

void Basic::pruneDeviceItems(QTreeWidgetItem* group, const QSet<QString>& ids)
{
    for (int i = 0; i < group->childCount();) {
        QTreeWidgetItem* row = group->child(i);
        if (ids.contains(row->data(0, DeviceIdRole).toString())) {
            takenRows_.emplace_back(group->takeChild(i));
            continue;  // the next row moved into this place
        }
        pruneDeviceItems(row, ids);
        ++i;
    }
}

void Basic::endListCycle()
{
    QSet<QString> gone;
    if (unknownRoot_)
        for (int i = 0; i < unknownRoot_->childCount(); ++i)
            gone.insert(unknownRoot_->child(i)->data(0, DeviceIdRole).toString());
    for (int i = 0; i < deviceRoot_->childCount(); ++i)
        gone.insert(deviceRoot_->child(i)->data(0, DeviceIdRole).toString());
    // What stays: the devices of the account's list as the cloud sent it last
    // (a newer reply may already have replaced the one that ends here), and
    // those this cycle announced.
    gone.subtract(listedDeviceIds_);
    UserInfo* account = UserInfo::instance();
    QSet<QString> inAccount;
    account->ForEachDevRecord(
        [&inAccount](OBSData record, QVariant) {
            inAccount.insert(Text(record, "did"));
            return true;
        },
        QVariant());
    gone.subtract(inAccount);
    if (!gone.isEmpty()) {
        pruneDeviceItems(deviceRoot_, gone);
        if (unknownRoot_)
            pruneDeviceItems(unknownRoot_, gone);
    }
    listedDeviceIds_.clear();

    const auto recordsLocked = account->LockDevRecords();
    for (int i = 0; i < deviceRoot_->childCount(); ++i) {
        QTreeWidgetItem* row = deviceRoot_->child(i);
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

    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < deviceRoot_->childCount(); ++i)
        rows << deviceRoot_->child(i);
    std::sort(rows.begin(), rows.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return a->data(0, SortNumberRole).toInt() < b->data(0, SortNumberRole).toInt();
    });
    QTreeWidgetItem* current = deviceTree_->currentItem();
    for (int i = 0; i < rows.size(); ++i) {
        deviceRoot_->removeChild(rows[i]);
        deviceRoot_->insertChild(i, rows[i]);
    }
    if (current && current->treeWidget() == deviceTree_)
        deviceTree_->setCurrentItem(current);
    deviceTree_->viewport()->update();
    blog(LOG_INFO, "sort finished! count:%d", listUpdateCount_);
    listUpdateCount_ = 0;
}

void Basic::applySortNumber(int index, QTreeWidgetItem* row, PPCSDeviceObj* camera, OBSData config, bool created)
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

void Basic::onDeviceCall(QTreeWidgetItem* item, SigPPCSCallInfo info, PPCSDeviceObj* device)
{
    if (!device || !item)
        return;
    if (info.kind == kEventConnection) {
        if (!device->IsConnected()) {
            item->setIcon(0, QIcon(kOfflineIcon));
            return;
        }
        device->SendCmd(kGetStatus, QString(), 0);
        QPointer<PPCSDeviceObj> camera = device;
        for (const DelayedCommand& command : kFirstRequests) {
            const int index = command.index;
            QTimer::singleShot(command.delay, this, [camera, index] {
                if (camera)
                    camera->SendCmd(index, QString(), 0);
            });
        }
        if (info.result != 1 && device->PasswordAccepted()) {
            item->setIcon(0, QIcon(kOnlineIcon));
        } else {
            item->setIcon(0, QIcon(kOnlineLockIcon));
            item->setToolTip(0, PasswordErrorTip(item->data(0, DeviceIdRole).toString()));
        }
    } else if (info.kind == kEventStatus) {
        SetRowText(item, DeviceName(device));
    }
}

void Basic::refreshDeviceIcons()
{
    UserInfo* account = UserInfo::instanceIfAny();
    if (!account)
        return;
    for (int i = 0; i < deviceRoot_->childCount(); ++i) {
        QTreeWidgetItem* row = deviceRoot_->child(i);
        const QString id = row->data(0, DeviceIdRole).toString();
        QPointer<PPCSDeviceObj> camera = account->GetPPCSDeviceObj(id);
        if (!camera)
            continue;
        if (!camera->IsConnected()) {
            row->setIcon(0, QIcon(kOfflineIcon));
        } else if (camera->PasswordAccepted()) {
            row->setIcon(0, QIcon(kOnlineIcon));
            row->setToolTip(0, id);
        } else {
            row->setIcon(0, QIcon(kOnlineLockIcon));
            row->setToolTip(0, PasswordErrorTip(id));
        }
    }
}

// ---- what the user does -------------------------------------------------------------

void Basic::onDeviceDoubleClicked(QTreeWidgetItem* item, int)
{
    const QString id = item ? item->data(0, DeviceIdRole).toString() : QString();
    if (id.isEmpty())
        return;
    QPointer<PPCSDeviceObj> camera = UserInfo::instance()->GetPPCSDeviceObj(id);
    if (!camera)
        return;
    if (camera->IsConnected())
        camera->StartLive();
    const int position = int(camera->SensorPositions() & 0xFF);
    if (position != 0) {
        const int cells = layoutCellCount(currentLayout());
        if (cells > 0)
            jumpToPage(position / cells);
    } else {
        // No tile yet: the live task takes one meanwhile.
        QTimer::singleShot(ScaledMs(kDevicePageDelay), this, [this, camera] { showDevicePage(camera); });
    }
}

void Basic::showDevicePage(QPointer<PPCSDeviceObj> camera)
{
    if (!camera)
        return;
    const int cells = layoutCellCount(currentLayout());
    if (cells <= 0)
        return;
    jumpToPage(int(camera->SensorPositions() & 0xFF) / cells);
}

void Basic::jumpToPage(int page)
{
    const int type = currentLayout();
    if (!grid_ || !grid::IsLayout(type) || !grid_->SetPageIndex(type, page))
        return;
    setPreviewScene(currentPageScene(type));
    updatePageControls(type);
}

void Basic::onDeviceClicked(QTreeWidgetItem* item, int)
{
    SlotUpdateSelectedItemsGridLines();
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

void Basic::onPresetListBound(int code)
{
    if (code != 0 && code != 2)
        return;
    const int h = deviceTree_->height() - treeTooltip_->height();
    const QPoint at = deviceTree_->mapToGlobal(QPoint(code == 0 ? 5 : 10, h));
    treeTooltip_->ShowAt(at, TranslateKey(code == 0 ? "listview.readerr" : "listview.devNotSupport"),
                         int(kPresetTipDuration.count()));
}

void Basic::syncManualSort(QTreeWidgetItem* group)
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
                camera->DeviceRecord(),
                [this](const QByteArray& reply, int, void*) { return onSortUploaded(reply); }, nullptr);
            blog(LOG_INFO, "Sort synchronous was send!  now:%d", i);
        }
        row->setData(0, SortNumberRole, i);
    }
}

bool Basic::onSortUploaded(const QByteArray& reply)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply);
    const QJsonObject object = doc.object();
    if (doc.isObject() && object.contains("device_mark"))
        return true;
    QString message = TranslateKey("SortSynchronousFaild");
    if (object.contains("msg"))
        message += "," + object.value("msg").toVariant().toString();
    QToolTip::showText(deviceTree_->mapToGlobal(QPoint(0, 0)), message);
    return true;
}

void Basic::syncLivePositions()
{
    UserInfo* account = UserInfo::instance();
    const auto recordsLocked = account->LockDevRecords();
    syncPositionsButton_->setEnabled(false);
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
    s_positionUploadCount = 0;
    for (const QPointer<PPCSDeviceObj>& camera : cameras) {
        if (camera && camera->SetClientConfigInt("live_preview_position", int(camera->SensorPositions())))
            account->ReqUpdateDeviceV2(
                camera->DeviceRecord(),
                [this, total](const QByteArray&, int, void*) { return onPositionUploaded(total); }, nullptr);
        else
            ++s_positionUploadCount;  // nothing to upload (or the camera went meanwhile)
    }
    // No camera, or none that needed an upload: done at once.
    if (s_positionUploadCount >= total)
        syncPositionsButton_->setEnabled(true);
}

bool Basic::onPositionUploaded(int total)
{
    ++s_positionUploadCount;
    QToolTip::showText(syncPositionsButton_->mapToGlobal(QPoint(40, 0)),
                       QString("%1/%2").arg(s_positionUploadCount).arg(total));
    if (s_positionUploadCount >= total)
        syncPositionsButton_->setEnabled(true);
    return true;
}

void Basic::filterDevices(const QString& text)
{
    FilterTreeItems(deviceTree_->invisibleRootItem(), text.toLower());
}

void Basic::toggleAllVideo()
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
    setAllVideoButton(open);
}

void Basic::setAllVideoButton(bool open)
{
    if (!allVideoButton_)
        return;
    allVideoButton_->setStyleSheet(open ? "image:url(:/imgs/playing.png)" : "image:url(:/imgs/pause_play.png)");
    allVideoButton_->setToolTip(TranslateKey(open ? "prew.closeallvideo" : "prew.openallvideo"));
}
