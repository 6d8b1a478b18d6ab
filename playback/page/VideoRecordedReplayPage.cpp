// The page's structure, device rows and record queries.
#include "playback/page/VideoRecordedReplayPage.h"

#include "playback/page/CustomCalendarWidget.h"
#include "views/SourceListWidget.h"  // FilterTreeItems
#include "playback/page/VideoPlayPreview.h"
#include "playback/timeline/TimeViewContainer.h"

#include "app/Locale.h"
#include "app/Log.h"
#include "app/UserInfo.h"
#include "device/camera/CameraRequest.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "views/CustomTooltip.h"

#include <obs.hpp>

#include <QHeaderView>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidgetItem>

#include <atomic>

namespace {

// The role of a device row's column 0 that holds its device ID.
constexpr int kDeviceIdRole = Qt::UserRole;

// Waits for the camera queries, in milliseconds. A query that runs out of time still reaches its
// callback, with the result kReplyTimedOut.
constexpr int kDateQueryMs = 3000;
constexpr int kPageQueryMs = 1000;
constexpr int kFileListQueryMs = 2000;
constexpr int kIndexQueryMs = 3000;
constexpr int kSummaryTipMs = 2000;
constexpr int kFileListTipMs = 4000;
constexpr int kFileListErrTipMs = 2000;

// Set by the constructor once the preview exists, and cleared by the destructor. Instance()
// returns null outside that span.
std::atomic<VideoRecordedReplayPage*> s_instance{nullptr};

// The QPointer turns null when the camera object is destroyed, so a caller may hold it across a
// query and test it again when the answer comes.
QPointer<PPCSDeviceObj> Lookup(const QString& deviceId)
{
    return UserInfo::instance()->GetPPCSDeviceObj(deviceId);
}

// Reads through the pointer without a test, so the caller must have checked the device first, as
// OnDeviceListUpdated and OnRowStatus do.
QString DeviceName(PPCSDeviceObj* device)
{
    return device->GetCGICmdParams()[CGICmdParams::kName];
}

}  // namespace

VideoRecordedReplayPage* VideoRecordedReplayPage::Instance()
{
    return s_instance.load();
}

VideoRecordedReplayPage::VideoRecordedReplayPage(QWidget* parent) : QWidget(parent)
{
    // 2. the form, the split buttons, the bar's filter
    m_ui.setupUi(this);
    BuildSplitButtons();
    m_ui.widget_4->installEventFilter(this);
    m_ui.lineEdit->setClearButtonEnabled(true);

    // 3. the calendar
    m_calendar = new CustomCalendarWidget(m_ui.widget);
    m_calendar->setObjectName("customCalendarWidget");
    m_ui.gridLayout_2->addWidget(m_calendar, 0, 0);
    // The page date is kept as yyyyMMdd text, the form the camera queries send and FollowPlayDay
    // compares with.
    m_pageDate = m_calendar->selectedDate().toString("yyyyMMdd");

    // 4. the page tip
    m_pageTip = new CustomTooltip(QString(), this);

    // 5. the device tree
    SetUpDeviceTree();
    m_root = new QTreeWidgetItem(m_ui.treeWidget);
    m_root->setText(0, TranslateKey("Tv.DevList"));
    connect(UserInfo::instance(), &UserInfo::sigDevObjListUpdateV2, this,
            &VideoRecordedReplayPage::OnDeviceListUpdated);
    m_ui.treeWidget->expandAll();

    // 6. the record-type boxes (checked by the form before any connection)
    const std::pair<QCheckBox*, int> boxes[] = {{m_ui.checkBox_timing, 0},
                                                {m_ui.checkBox_Alarm, 1},
                                                {m_ui.checkBox_HumanoidDetection, 2},
                                                {m_ui.checkBox_other, 9}};
    for (const auto& [box, type] : boxes) {
        box->setChecked(true);
        // A structured binding cannot be captured by a lambda before C++20, so the type is copied
        // into a plain int.
        const int t = type;
        connect(box, &QCheckBox::stateChanged, this, [this, t](int state) { OnRecordTypeChanged(t, state); });
    }

    // 7. the preview and the libobs world of the page
    m_preview = new VideoPlayPreview(&m_pool, m_ui.widget_2);
    m_preview->setObjectName("videoPlayPreview");
    m_ui.gridLayout_4->addWidget(m_preview, 0, 0);
    // Without a running libobs the page still comes up, but the pool's scenes are not built and
    // the page does not register as a source host for record players.
    if (obs_initialized()) {
        float scale = float(devicePixelRatioF());
        if (scale <= 0.0f)
            scale = 1.0f;
        m_pool.Build(scale);
        RecordPlaySourceHost::Register(this);
    }
    s_instance.store(this);

    // 8. the tree filter
    connect(m_ui.lineEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { FilterTreeItems(m_ui.treeWidget->invisibleRootItem(), text.toLower()); });
    connect(m_ui.pushButton_5, &QPushButton::clicked, this,
            [this] { FilterTreeItems(m_ui.treeWidget->invisibleRootItem(), m_ui.lineEdit->text().toLower()); });

    // 9. the time line
    m_timeLine = new TimeViewContainer(m_ui.widget_5);
    m_timeLine->setObjectName("timeViewContainer");
    // The same four types as the boxes checked in step 6, so the time line and the boxes agree
    // from the start.
    m_timeLine->recordTypeFilter = {0, 1, 2, 9};
    m_timeLine->SetCameraLookup([this](const QString& did) { return m_adapters.Find(did); });
    m_ui.gridLayout_3->addWidget(m_timeLine, 0, 0);

    // 10. ticks and the date
    connect(m_ui.treeWidget, &QTreeWidget::itemChanged, this, &VideoRecordedReplayPage::OnDeviceCheckChanged);
    // The date is stored before the refresh because RefreshCheckedTimeLines reads m_pageDate for
    // its queries.
    connect(m_calendar, &QCalendarWidget::selectionChanged, this, [this] {
        m_pageDate = m_calendar->selectedDate().toString("yyyyMMdd");
        RefreshCheckedTimeLines();
    });

    // 11. the time line tip
    m_timeLineTip = new CustomTooltip(QString(), m_timeLine);

    // 12. hover
    m_ui.treeWidget->setMouseTracking(true);
    connect(
        m_ui.treeWidget, &QTreeWidget::itemEntered, this,
        [this](QTreeWidgetItem* row, int) { OnDeviceItemHovered(row); }, Qt::DirectConnection);

    // 13. the player buttons
    ConnectControls();
}

// Unregisters first, so that record players no longer find this page as their host while it is
// taken down. The preview is deleted by hand because, as a child widget, it would otherwise live
// until the QWidget destructor, which runs after m_pool is already gone.
VideoRecordedReplayPage::~VideoRecordedReplayPage()
{
    RecordPlaySourceHost::Unregister(this);
    VideoRecordedReplayPage* self = this;
    // Clears the pointer only if it still names this page, so a page made later keeps its own
    // entry.
    s_instance.compare_exchange_strong(self, nullptr);
    for (QObject* projector : m_projectors)
        delete projector;
    m_projectors.clear();
    // The preview's draw callback goes before the pool's scenes.
    delete m_preview;
    m_preview = nullptr;
}

QTreeWidgetItem* VideoRecordedReplayPage::RowOf(const QString& deviceId) const
{
    for (int i = 0; m_root && i < m_root->childCount(); ++i)
        if (m_root->child(i)->data(0, kDeviceIdRole).toString() == deviceId)
            return m_root->child(i);
    return nullptr;
}

// Ticks sit in column 1. The rows come back in tree order as a list of their own, so a caller may
// change ticks while going through it.
QList<QTreeWidgetItem*> VideoRecordedReplayPage::TickedRows() const
{
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; m_root && i < m_root->childCount(); ++i)
        if (m_root->child(i)->checkState(1) == Qt::Checked)
            rows.append(m_root->child(i));
    return rows;
}

// Kind 1 renames the row of a known camera and kind 2 adds a row with its connections; other kinds
// are ignored.
void VideoRecordedReplayPage::OnDeviceListUpdated(QPointer<PPCSDeviceObj> device, obs_data_t*, int kind)
{
    if (!device || !m_root)
        return;
    const QString deviceId = device->Key();
    if (kind == 1) {
        if (QTreeWidgetItem* row = RowOf(deviceId))
            row->setText(0, DeviceName(device));
        return;
    }
    if (kind != 2)
        return;
    // Setting the check state emits itemChanged for column 1. Unblocked, OnDeviceCheckChanged
    // would take the new row for an untick, clear the calendar marks and query the camera.
    const QSignalBlocker block(m_ui.treeWidget);
    auto* row = new QTreeWidgetItem(m_root);
    row->setText(0, DeviceName(device));
    row->setData(0, kDeviceIdRole, deviceId);
    row->setCheckState(1, Qt::Unchecked);
    row->setIcon(0, QIcon(device->IsConnected() ? ":/imgs/cam_list_online.png" : ":/imgs/cam_list_offline.png"));
    connect(device, &PPCSDeviceObj::sigPPCS_Call, this,
            [this, row, device](SigPPCSCallInfo info, PPCSDeviceObj*) { OnRowStatus(row, info.kind, device.data()); });
    // A camera that plays on into another day takes the page to that day.
    connect(device, &PPCSDeviceObj::sigRecordPlayDayChanged, this,
            [this, deviceId](const QString& day) { FollowPlayDay(deviceId, day); });
    connect(device, &PPCSDeviceObj::sigRecordPlayWaiting, this,
            [this, device](bool waiting) { ShowRecordPlayWaiting(device.data(), waiting); });
    // A right click on a playing tile comes back as the camera's mouse
    // signal; only the pool's tiles open the playback menu.
    connect(device, &PPCSDeviceObj::sigMouseModifiers, this, [this, device](const PPCSourceFrontendMouseModifiers& m) {
        if (device && m_pool.SlotOf(m.source) >= 0) {
            obs_mouse_event event{};
            event.modifiers = m.modifiers;
            event.x = m.x;
            event.y = m.y;
            VRRMouseModifiers(device.data(), m.source, &event, m.type, m.mouse_up, m.click_count);
        }
    });
}

// A tick runs as a chain: the calendar query, then the time line queries, then PlayAfterTick, each
// started by the end of the one before. An untick takes the camera's track away, rebuilds the
// marks and stops its players.
void VideoRecordedReplayPage::OnDeviceCheckChanged(QTreeWidgetItem* row, int column)
{
    // Name and icon changes arrive here too, as changes of column 0, and must not count as ticks.
    if (column != 1 || !row || row->parent() != m_root)
        return;
    const QString deviceId = row->data(0, kDeviceIdRole).toString();
    const QPointer<PPCSDeviceObj> device = Lookup(deviceId);
    const Qt::CheckState state = row->checkState(1);
    if (state == Qt::Checked) {
        // The row just ticked is already counted, so a fifth tick gives 5 > 4 and is taken back.
        // Signals are blocked for that, or the untick branch would run for a camera that was not
        // started.
        if (TickedRows().size() > kMaxTicked) {
            const QSignalBlocker block(m_ui.treeWidget);
            row->setCheckState(1, Qt::Unchecked);
            QToolTip::showText(m_ui.treeWidget->mapToGlobal(QPoint(0, 0)), TranslateKey("最多同时观看4个设备"),
                               m_ui.treeWidget, QRect());
            return;
        }
        if (device)
            device->SetPlaybackSelected(true);
        // The time line waits for the calendar step, and m_pageDate is read when that step ends,
        // so a day picked meanwhile is the one loaded. If the camera is offline, or times out with
        // no dates known, the callback does not run and no track is added.
        UpdateCalendarMarks(deviceId, true, [this, deviceId] { UpdateTimeLineInfo(deviceId, m_pageDate, true); });
    } else if (state == Qt::Unchecked) {
        // Cleared before the track is removed: an index answer still on its way tests
        // PlaybackSelected() and then does not add the track back.
        if (device)
            device->SetPlaybackSelected(false);
        m_timeLine->RemoveDeviceTrack(deviceId);
        UpdateCalendarMarks(deviceId, false, nullptr);
        if (device)
            device->StopRecordPlay(-1, QString());
    }
}

void VideoRecordedReplayPage::FollowPlayDay(const QString& deviceId, const QString& day)
{
    QTreeWidgetItem* row = RowOf(deviceId);
    const QDate date = QDate::fromString(day, "yyyyMMdd");
    // A day equal to the page's is dropped, as are unticked cameras and text that is no valid
    // date. m_pageDate is not set here; the calendar's selectionChanged handler does that.
    if (!row || row->checkState(1) != Qt::Checked || !date.isValid() || day == m_pageDate)
        return;
    // The calendar's selection change asks every ticked camera for that day.
    m_calendar->setSelectedDate(date);
}

void VideoRecordedReplayPage::OnDeviceItemHovered(QTreeWidgetItem* row)
{
    if (!m_preview)
        return;
    // Cleared before the checks below, so moving onto a row without a camera also removes the old
    // highlight.
    m_preview->ClearHighlight();
    if (!row)
        return;
    const QPointer<PPCSDeviceObj> device = Lookup(row->data(0, kDeviceIdRole).toString());
    obs_scene_t* current = m_pool.CurrentScene();
    if (!device || !current)
        return;
    OBSSceneAutoRelease scene = obs_scene_get_ref(current);
    VideoPlayPreview* preview = m_preview;
    device->ForEachRecordPlaySource(
        [&scene, preview](obs_source_t* source, void*) {
            // Looks the source up in the split scene now shown. The result is null when the source
            // has no item there, and such a source gets no highlight. The reference taken is
            // released at the end of each call.
            OBSSceneItemAutoRelease item = obs_scene_sceneitem_from_source(scene, source);
            if (item)
                preview->AddHighlight(item);  // items of the pool's scenes live as long as the page
            return true;
        },
        nullptr);
}

// Clears all marks, asks the camera for its recording dates, then lets BuildCalendarMarks draw
// every ticked camera again. The camera is marked not ready for playing until the answer has been
// dealt with. The done callback runs after the marks are built.
void VideoRecordedReplayPage::UpdateCalendarMarks(const QString& deviceId, bool showTip, std::function<void()> done)
{
    if (m_root)
        m_calendar->ClearMarks();
    const QPointer<PPCSDeviceObj> device = Lookup(deviceId);
    if (!device || !device->IsConnected())
        return;
    device->SetRecordPlayReady(false);
    if (showTip)
        m_pageTip->ShowInParent(TranslateKey("SummaryInformationTips"), kSummaryTipMs);
    AskCamera(device, kCmdGetRecordFile, m_calendar, kDateQueryMs, [this, device, done = std::move(done)](int result) {
        if (!device)
            return;
        auto finish = [this, device, done] {
            BuildCalendarMarks();
            if (device)
                device->SetRecordPlayReady(true);
            if (done)
                done();
        };
        // Three ways on: a paged list is fetched page by page before finishing; a timeout with no
        // dates known shows the error tip and skips done; anything else finishes, including a
        // timeout when dates from an earlier answer are still held.
        if (device->RecordListPaged() == 1) {
            // A run of its own per camera: two paged cameras ticked
            // quickly one after the other each ask for all their pages.
            // The total is the one reported now: every page request sets
            // the camera's counters back to 0 until its answer comes, so
            // after a page that timed out they would end the run early.
            auto paging = std::make_shared<FileListPaging>();
            paging->total = device->RecordPageTotal();
            ExGetAllFileList(device, paging, finish);
        } else if (result == kReplyTimedOut && device->RecordDates().isEmpty()) {
            m_pageTip->ShowInParent(TranslateKey("SummaryInformationTipsErr"), kSummaryTipMs);
            device->SetRecordPlayReady(true);
        } else {
            finish();
        }
    });
}

// Asks for one page, and its answer asks for the next. With a total of 3 it requests PageIndex 0,
// 1 and 2, then stops at next = 3. The result is ignored, so a page that times out is passed over
// and not repeated. A total of 0, or a camera that is gone or offline, ends the run at once, and
// done is still called; the finish step therefore tests the device again.
void VideoRecordedReplayPage::ExGetAllFileList(QPointer<PPCSDeviceObj> device, std::shared_ptr<FileListPaging> paging,
                                               std::function<void()> done)
{
    if (device && paging->next < paging->total && device->IsConnected()) {
        AskCamera(
            device, kCmdGetRecordFile, m_calendar, kPageQueryMs,
            [this, device, paging, done](int) {
                ++paging->next;
                ExGetAllFileList(device, paging, done);
            },
            QString("PageSize=500&PageIndex=%1").arg(paging->next));
        return;
    }
    paging->next = 0;
    if (done)
        done();
}

// Gives each ticked row one mark slot, in tree order, up to kSlots. It only adds marks, so the old
// ones must have been cleared before, as UpdateCalendarMarks does.
void VideoRecordedReplayPage::BuildCalendarMarks()
{
    int slot = 0;
    for (int i = 0; m_root && i < m_root->childCount() && slot < CustomCalendarWidget::kSlots; ++i) {
        QTreeWidgetItem* row = m_root->child(i);
        if (row->checkState(1) != Qt::Checked)
            continue;
        const QPointer<PPCSDeviceObj> device = Lookup(row->data(0, kDeviceIdRole).toString());
        if (device && device->IsConnected())
            for (const QString& date : device->RecordDates())
                m_calendar->AddMark(slot, QDate::fromString(date, "yyyyMMdd"));
        // An offline camera uses up its slot as well. With the first ticked camera offline and the
        // second online, slot 0 stays empty and the second is drawn in slot 1, so its slot does
        // not shift when the first one connects.
        ++slot;
    }
    m_calendar->hide();
    m_calendar->show();
}

// Two queries in a row: the day's file list, then its record index, asked for only once the first
// has ended. Neither result code is looked at, so after a timeout the row is built from what the
// camera object holds. A tick passes newRow true to add a track and start playing; a change of day
// passes false and refreshes the track in place.
void VideoRecordedReplayPage::UpdateTimeLineInfo(const QString& deviceId, const QString& date, bool newRow)
{
    const QPointer<PPCSDeviceObj> device = Lookup(deviceId);
    if (!device || !device->IsConnected())
        return;
    device->SetRecordPlayReady(false);
    m_timeLineTip->ShowInParent(TranslateKey("RecordFileListTips"), kFileListTipMs);
    AskCamera(
        device, kCmdGetRecordFile, m_timeLine, kFileListQueryMs,
        [this, device, deviceId, date, newRow](int) {
            if (!device)
                return;
            AskCamera(
                device, kCmdGetRecordIndex, m_timeLine, kIndexQueryMs,
                [this, device, deviceId, date, newRow](int) {
                    // The camera may have been removed or unticked during the two waits; its track
                    // must not come back then.
                    if (!device || !device->PlaybackSelected())
                        return;
                    device->SelectRecordDate(m_pageDate);
                    if (newRow)
                        m_timeLine->AddDeviceTrack(deviceId, date);
                    else
                        m_timeLine->RefreshDeviceTrack(deviceId, date);
                    device->SetRecordPlayReady(true);
                    // The tip appears only when both the index and the file list have nothing for
                    // the day; either one alone is enough to keep it away.
                    if (device->GetRecordList().isEmpty() && device->GetRecordFilesOfDate(date).isEmpty())
                        m_timeLineTip->ShowInParent(TranslateKey("RecordFileListTipsErr"), kFileListErrTipMs);
                    // The play step of a tick runs once the camera can act on it.
                    if (newRow)
                        PlayAfterTick(deviceId);
                },
                date);
        },
        "dirname=" + date);
}

void VideoRecordedReplayPage::RefreshCheckedTimeLines()
{
    for (QTreeWidgetItem* row : TickedRows())
        UpdateTimeLineInfo(row->data(0, kDeviceIdRole).toString(), m_pageDate, false);
}

// Both changes touch column 0, which OnDeviceCheckChanged ignores, so no signal blocker is needed
// here.
void VideoRecordedReplayPage::OnRowStatus(QTreeWidgetItem* row, int kind, PPCSDeviceObj* device)
{
    if (!device || !row)
        return;
    if (kind == kEventConnection)
        row->setIcon(0, QIcon(device->IsConnected() ? ":/imgs/cam_list_online.png" : ":/imgs/cam_list_offline.png"));
    else if (kind == kEventStatus)
        row->setText(0, DeviceName(device));
}
