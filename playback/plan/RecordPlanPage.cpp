// The page's structure, device tree, plan refresh, recording modes, sound
// and saving the weekly plan.
#include "playback/plan/RecordPlanPage.h"

#include "device/command/RecordPlanArgs.h"
#include "device/recordsettings/RecordSettings.h"
#include "playback/timeline/ScalableRectItem.h"
#include "playback/timeline/TimeViewContainer.h"

#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/CameraRequest.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "views/CustomTooltip.h"
#include "views/SourceListWidget.h"  // FilterTreeItems
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"
#include "widgets/SettingFailedPrompt.h"

#include <obs-module.h>

#include <QHeaderView>
#include <QMenu>
#include <QPalette>
#include <QTreeWidgetItem>

namespace {

// The role of a device row's column 0 that holds its device ID.
constexpr int kDeviceIdRole = Qt::UserRole;

// Waits of the plan refresh: the plan switches, then the entries. Neither
// request carries a client mark, so each wait runs to its end.
constexpr int kPlanStateWaitMs = 1200;
constexpr int kPlanEntriesWaitMs = 1500;
// Limit of the registered save reply. Unlike the two waits above, a save carries a mark, so its
// reply can be matched before the time is up.
constexpr int kSaveWaitMs = 2000;
// Handed to the tip as its show time; the plan refresh it can announce runs on for 2.7 s.
constexpr int kTipMs = 500;

constexpr char kTreeStyle[] =
    "QScrollBar:horizontal { height: 0px; }  QTreeWidget { border: none; }"
    "QScrollBar:vertical { background: #F0F0F0; width: 8px; margin: 0px 0px 0px 0px; }"
    "QScrollBar::handle:vertical{ background: #AAAAAA; min-height: 20px; border-radius: 3px; }"
    "QScrollBar::add-line:vertical{ background: none; height: 0px; subcontrol-position: bottom; "
    "subcontrol-origin: margin; }"
    "QScrollBar::sub-line:vertical{ background: none; height: 0px; subcontrol-position: top; "
    "subcontrol-origin: margin; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical{ background: none; }";

// The recording modes, in the order of their radios.
enum RecordMode { kModeAllDay, kModeSchedule, kModeMotion, kModeNone };

// What one recording mode asks of the camera: two switch texts, listed in the order they are
// handed on, and the all-day flag that goes with them.
struct ModeCommands {
    const char* first;   // command 56
    const char* second;  // command 56
    int ts;              // time_schedule_enable of the schedule template
};

// Indexed by RecordMode, so the rows and the enum must change together. In each text command=1
// goes with the motion switch and command=3 with the record plan switch. Each row names both
// switches, so a mode never leaves the other plan on: for kModeMotion (2) the first text turns the
// record plan off and the second turns motion recording on. All day and none both switch
// everything off and differ only in ts, 1 against 0.
constexpr ModeCommands kModeCommands[] = {
    {"motion_record_plan_enable=0&command=1", "record_plan_enable=0&command=3", 1},
    {"motion_record_plan_enable=0&command=1", "record_plan_enable=1&command=3", 0},
    {"command=3&record_plan_enable=0", "motion_record_plan_enable=1&command=1", 0},
    {"command=3&record_plan_enable=0", "command=1&motion_record_plan_enable=0", 0},
};

// Resolved anew for each request. The QPointer turns null when the camera object is deleted, which
// is why the delayed callbacks capture it rather than a raw pointer.
QPointer<PPCSDeviceObj> Lookup(const QString& uid)
{
    return UserInfo::instance()->GetPPCSDeviceObj(uid);
}

// Reads through the pointer unchecked, as StateIcon does; callers test the device first.
QString DeviceName(PPCSDeviceObj* device)
{
    return device->GetCGICmdParams()[CGICmdParams::kName];
}

QIcon StateIcon(PPCSDeviceObj* device)
{
    return QIcon(device->IsConnected() ? ":/imgs/cam_list_online.png" : ":/imgs/cam_list_offline.png");
}

}  // namespace

// The order counts: everything after setupUi reaches through m_ui, and the record controls are
// connected last, so that putting the group into its empty state triggers no handler.
RecordPlanPage::RecordPlanPage(QWidget* parent) : QWidget(parent)
{
    // 1, 2. the form and the page's background
    m_ui.setupUi(this);
    QPalette palette = this->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QColor(243, 245, 251));
    setPalette(palette);
    // A child widget does not paint its own palette background unless it is told to, so without
    // this the colour set above would not show.
    setAutoFillBackground(true);

    // 3, 4. the tree and its root
    m_ui.lineEdit->setClearButtonEnabled(true);
    m_ui.treeWidget->header()->hide();
    m_ui.treeWidget->setColumnCount(1);
    m_ui.treeWidget->clear();
    m_ui.treeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    m_root = new QTreeWidgetItem(m_ui.treeWidget);
    m_root->setText(0, TranslateKey("Tv.DevList"));
    m_ui.treeWidget->addTopLevelItem(m_root);
    // The editing hint stays hidden until SetPlanEditable turns custom editing on.
    m_ui.label_8->hide();

    // 5. the camera list
    connect(UserInfo::instance(), &UserInfo::sigDevObjListUpdateV2, this,
            [this](QPointer<PPCSDeviceObj> device, obs_data_t*, int kind) { UpdateDeviceTree(device, kind); });
    m_ui.treeWidget->expandAll();
    m_ui.treeWidget->setStyleSheet(kTreeStyle);

    // 6. the plan view with its seven day rows
    m_planView = new TimeViewContainer(m_ui.widget_9);
    m_planView->setObjectName("planView");
    // The view gets a lookup instead of a camera, so it finds the adapter by ID at the moment it
    // needs one. The lambda uses this page's m_adapters.
    m_planView->SetCameraLookup([this](const QString& did) { return m_adapters.Find(did); });
    m_ui.gridLayout_4->addWidget(m_planView, 0, 0, 1, 1);
    m_planView->LoadRecordPlan(QString(), 0);

    // 7. the loading tip
    m_tip = new CustomTooltip(QString(), this);
    m_tip->setObjectName("recordPlanTip");
    m_tip->hide();

    // 8. the tree's clicks and menu
    connect(m_ui.treeWidget, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { SelectDevice(item); });
    // Qt reports the first click of a double click through itemClicked too, so SelectDevice has
    // normally run before this forced reload.
    connect(m_ui.treeWidget, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (item)
            ReloadDevice(item->data(0, kDeviceIdRole).toString());
    });
    connect(m_ui.treeWidget, &QWidget::customContextMenuRequested, this, &RecordPlanPage::ShowTreeMenu);
    // Without this policy the tree would not emit customContextMenuRequested.
    m_ui.treeWidget->setContextMenuPolicy(Qt::CustomContextMenu);

    // 9. the filter
    connect(m_ui.pushButton_5, &QPushButton::clicked, this, [this] { FilterTree(m_ui.lineEdit->text()); });
    // Filters on each change of the text; the search button merely applies the current text again.
    connect(m_ui.lineEdit, &QLineEdit::textChanged, this, &RecordPlanPage::FilterTree);

    // 10. the group's empty state
    ResetRecordConfig();

    // 11. the controls
    connect(m_ui.pushButton_20, &QPushButton::clicked, this, &RecordPlanPage::FormatSDCard);
    // toggled fires for the radio that goes off as well as for the one that goes on. Only the "on"
    // side acts, so moving from radioButton to radioButton_2 fills the days once, with 2.
    connect(m_ui.radioButton, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_planView->FillAllDays(1);
    });
    connect(m_ui.radioButton_2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_planView->FillAllDays(2);
    });
    // Takes both edges, unlike the fills above: leaving the custom radio has to end editing again.
    connect(m_ui.radioButton_3, &QRadioButton::toggled, this, &RecordPlanPage::SetPlanEditable);
    const std::pair<QRadioButton*, int> resolutions[] = {
        {m_ui.radioButton_4, 0}, {m_ui.radioButton_5, 1}, {m_ui.radioButton_6, 2}};
    for (const auto& [radio, value] : resolutions) {
        // A plain copy for the lambda: a structured binding cannot be captured before C++20, and
        // the array it refers to ends with the constructor.
        const int v = value;
        connect(radio, &QRadioButton::toggled, this, [this, v](bool on) {
            if (on)
                SetRecordResolution(v);
        });
    }
    const std::pair<QRadioButton*, int> modes[] = {{m_ui.radioButton_7, kModeAllDay},
                                                   {m_ui.radioButton_8, kModeSchedule},
                                                   {m_ui.radioButton_9, kModeMotion},
                                                   {m_ui.radioButton_10, kModeNone}};
    // setChecked from code fires toggled just as a click does. Code that shows a camera's mode on
    // these radios must block their signals, or it would send the mode back as a change.
    for (const auto& [radio, mode] : modes) {
        const int m = mode;
        connect(radio, &QRadioButton::toggled, this, [this, m](bool on) {
            if (on)
                SwitchRecordMode(m);
        });
    }
    connect(m_ui.checkBox, &QCheckBox::stateChanged, this, &RecordPlanPage::SetSoundRecording);
    connect(m_ui.pushButton_3, &QPushButton::clicked, this, &RecordPlanPage::SavePlan);
}

RecordPlanPage::~RecordPlanPage()
{
    m_current = nullptr;
}

// Accepts null, so callers can pass a failed lookup straight in.
bool RecordPlanPage::Usable(PPCSDeviceObj* device)
{
    return device && device->IsConnected();
}

QTreeWidgetItem* RecordPlanPage::RowOf(const QString& uid) const
{
    // A null root ends the loop before its first pass, so the search then returns null like one
    // that finds no match.
    for (int i = 0; m_root && i < m_root->childCount(); ++i)
        if (m_root->child(i)->data(0, kDeviceIdRole).toString() == uid)
            return m_root->child(i);
    return nullptr;
}

// --- the device tree ---------------------------------------------------------------------

void RecordPlanPage::UpdateDeviceTree(QPointer<PPCSDeviceObj> device, int kind)
{
    if (!device || !m_root)
        return;
    // Kind 1 only renames. A device without a row is ignored here, not added.
    if (kind == 1) {
        if (QTreeWidgetItem* row = RowOf(device->Key()))
            row->setText(0, DeviceName(device));
        return;
    }
    if (kind != 2)
        return;
    // Building the item with m_root as parent already appends it to the tree.
    auto* row = new QTreeWidgetItem(m_root);
    row->setText(0, DeviceName(device));
    row->setData(0, kDeviceIdRole, device->Key());
    row->setToolTip(0, TranslateKey("DoubleClickedReloadData"));
    // A camera that connected before its row came shows its state at once.
    row->setIcon(0, StateIcon(device));
    // The connection ends with either the page or the device. The lambda holds the row as a raw
    // pointer, so a row must not be deleted while its device can still signal.
    connect(device, &PPCSDeviceObj::sigPPCS_Call, this, [row, device](SigPPCSCallInfo info, PPCSDeviceObj*) {
        if (!device)
            return;
        if (info.kind == kEventConnection)
            row->setIcon(0, StateIcon(device));
        else if (info.kind == kEventStatus)
            row->setText(0, DeviceName(device));
    });
}

void RecordPlanPage::FilterTree(const QString& text)
{
    // Starts at the invisible root, so the device list's own top row is part of the search. The
    // text is lowered here before it is compared.
    FilterTreeItems(m_ui.treeWidget->invisibleRootItem(), text.toLower());
}

void RecordPlanPage::ShowTip(const char* key)
{
    const QString text = TranslateKey(key);
    m_tip->setText(text);
    // The tip must take its new size before its width is used for centring. With widget_5 900 wide
    // and the tip 200, x becomes 450 - 100 = 350, at the top edge of the group.
    m_tip->adjustSize();
    const QPoint at = m_ui.widget_5->mapToGlobal(QPoint(m_ui.widget_5->width() / 2 - m_tip->width() / 2, 0));
    m_tip->ShowAt(at, text, kTipMs);
}

void RecordPlanPage::SelectDevice(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const QString uid = item->data(0, kDeviceIdRole).toString();
    const QPointer<PPCSDeviceObj> device = Lookup(uid);
    if (!device)
        return;
    // Set before the connection test, so an offline camera becomes current too; methods that send
    // must check it themselves.
    m_current = device;
    const QMap<QString, QString> params = device->GetTransCmdParams();
    // The cached plan counts only when both switches are present. Otherwise an online camera is
    // asked, while an offline one keeps the view as it is. An offline camera with a full cache
    // shows its cached plan and still gets the offline tip below.
    if (!params.isEmpty() && params.contains("record_plan_enable") && params.contains("motion_record_enable")) {
        m_planView->LoadRecordPlan(uid, 0);
    } else if (device->IsConnected()) {
        ShowTip("RecordSettingLoadTips0");
        slotRefreshPlanInfo(uid, m_ui.radioButton_3->isChecked() ? 1 : 0);
    }
    if (!device->IsConnected())
        ShowTip("RecordSettingLoadTips1");
    // The record settings have their own cache, judged apart from the plan's: one may be filled at
    // once while the other is being fetched.
    if (device->GetRecordParams().isEmpty())
        slotRefreshRecordConfig(uid);
    else
        FillRecordConfig(uid);
}

void RecordPlanPage::ReloadDevice(const QString& uid)
{
    // Skips both caches that SelectDevice would use. An unknown or offline camera leaves the
    // current one unchanged.
    const QPointer<PPCSDeviceObj> device = Lookup(uid);
    if (!Usable(device))
        return;
    m_current = device;
    ShowTip("RecordSettingLoadTips2");
    // Neither call blocks, so the plan and the settings are fetched side by side.
    slotRefreshPlanInfo(uid, m_ui.radioButton_3->isChecked() ? 1 : 0);
    slotRefreshRecordConfig(uid);
}

void RecordPlanPage::ShowTreeMenu(const QPoint& pos)
{
    QTreeWidgetItem* item = m_ui.treeWidget->itemAt(pos);
    QMenu menu;
    menu.setObjectName("recordPlanTreeMenu");
    if (item) {
        QAction* action = menu.addAction(TranslateKey("RegetConfig"));
        action->setObjectName("RegetConfig");
        action->setCheckable(false);
        // The menu action keeps the ID, not the item, because exec runs an event loop in which the
        // tree may change.
        const QString uid = item->data(0, kDeviceIdRole).toString();
        connect(action, &QAction::triggered, this, [this, uid] { ReloadDevice(uid); });
    }
    // The position arrives in viewport coordinates, so the viewport, not the tree, maps it to the
    // screen.
    menu.exec(m_ui.treeWidget->viewport()->mapToGlobal(pos));
}

// --- the plan ----------------------------------------------------------------------------

void RecordPlanPage::slotRefreshPlanInfo(const QString& uid, int enable_ctl)
{
    const QPointer<PPCSDeviceObj> device = Lookup(uid);
    if (!Usable(device))
        return;
    // Locks the whole right-hand side, settings included, so nothing can be edited that the load
    // would overwrite. Each way out of the callbacks below must enable it again.
    m_ui.widget_2->setEnabled(false);
    // Sent with mark 0, as no reply to it is awaited here.
    device->SendCmd(kCmdGetStatus, QString(), 0);
    QPointer<TimeViewContainer> view = m_planView;
    // The two requests run one after the other: 1200 ms for the plan switches, then 1500 ms for
    // the entries, so the view loads after about 2.7 s. The device is tested again in between
    // because it may have gone during the first wait.
    AskCamera(device, kCmdGetPlanType3, view, kPlanStateWaitMs, [this, device, view, uid, enable_ctl](int) {
        if (!device || !view) {
            m_ui.widget_2->setEnabled(true);
            return;
        }
        AskCamera(device, kCmdGetPlanEntries, view, kPlanEntriesWaitMs, [this, view, uid, enable_ctl](int) {
            if (view)
                view->LoadRecordPlan(uid, enable_ctl);
            m_ui.widget_2->setEnabled(true);
        });
    });
}

void RecordPlanPage::SwitchRecordMode(int mode)
{
    PPCSDeviceObj* device = m_current.data();
    if (!Usable(device)) {
        // Nothing goes out; the user learns why.
        if (device)
            ShowTip("RecordSettingLoadTips1");
        return;
    }
    m_ui.widget_6->setEnabled(false);
    // The index is not checked; mode must be one of the four RecordMode values, as the radios
    // pass.
    const ModeCommands& commands = kModeCommands[mode];
    recordsettings::RecordChange change;
    change.planSwitches = {QString::fromLatin1(commands.first), QString::fromLatin1(commands.second)};
    // For kModeSchedule this is 0 with the motion switch off and the record plan on; only
    // kModeAllDay gives 1.
    change.allDay = commands.ts;
    const QString uid = device->Key();
    // The switches the camera accepts are filed by the store; the group then
    // shows what the camera keeps, and a plan mode in force loads its plan.
    recordsettings::RecordSettings::Of(device)->Apply(change, this, [this, uid, mode](recordsettings::Outcome outcome) {
        // Runs for each outcome, before the reload. The reload also needs uid to be current still,
        // since the user may have picked another camera meanwhile.
        RecordSettingsEnded(uid, outcome);
        if (outcome == recordsettings::Outcome::Applied && (mode == kModeSchedule || mode == kModeMotion) &&
            m_current && m_current->Key() == uid)
            slotRefreshPlanInfo(uid, 0);
    });
}

void RecordPlanPage::SetSoundRecording(int state)
{
    PPCSDeviceObj* device = m_current.data();
    if (!device)
        return;
    // The timer and 24-hour recording go back as the camera keeps them.
    recordsettings::RecordChange change;
    // A Qt check state becomes a flag: 0 stays 0, checked (2) becomes 1. No other field of the
    // change is set.
    change.audio = state != 0 ? 1 : 0;
    const QString uid = device->Key();
    recordsettings::RecordSettings::Of(device)->Apply(
        change, this, [this, uid](recordsettings::Outcome outcome) { RecordSettingsEnded(uid, outcome); });
}

void RecordPlanPage::RecordSettingsEnded(const QString& uid, recordsettings::Outcome outcome)
{
    // Comes before the prompt and also after a failure, so the controls stop showing a choice the
    // camera did not take.
    ShowRecordSettingsOf(uid);
    // Reported as the camera settings dialog reports a setting that did not take.
    if (outcome != recordsettings::Outcome::Applied)
        settingfailed::Show(window(),
                            outcome == recordsettings::Outcome::Refused ? settingfailed::Failure::Refused
                                                                        : settingfailed::Failure::Unanswered,
                            3.0);
}

void RecordPlanPage::SetPlanEditable(bool on)
{
    // Entries are guarded pointers and may be null if a bar was deleted.
    for (const QPointer<ScalableRectItem>& bar : m_planView->rowBars)
        if (bar)
            bar->SetEditable(on);
    m_ui.label_8->setVisible(on);
}

void RecordPlanPage::ShowPrompt(const char* key, const char* name, int icon)
{
    BaseDialog dialog(3.0, 3.0);
    dialog.setObjectName(name);
    bool accepted = false;
    dialog.DesignedPromptUI(TranslateKey(key), &accepted, true, icon);
    // Declared after the dialog it points to, so it is destroyed first. Both live on the stack,
    // and the method returns only when the prompt is closed.
    DarkOverlay overlay(window(), &dialog);
    overlay.ExecDialog();
}

void RecordPlanPage::SavePlan()
{
    PPCSDeviceObj* device = m_current.data();
    if (!device)
        return;
    // Only the schedule and motion modes have a weekly plan to save; with another mode, or none,
    // chosen the click does nothing. The flag tells PlanSaveArgument which of the two plans is
    // meant.
    bool schedule = false;
    if (m_ui.radioButton_8->isChecked())
        schedule = true;
    else if (!m_ui.radioButton_9->isChecked())
        return;
    // An offline camera would drop the request: say so at once.
    if (!device->IsConnected()) {
        ShowPrompt("SaveFailed", "planSavePrompt", BaseDialog::kIconError);
        return;
    }
    // Stays off until the reply handler runs, so a second save cannot start meanwhile. The early
    // return below has to switch it on itself.
    m_ui.pushButton_3->setEnabled(false);
    if (!m_planView->CollectRecordPlan(2)) {
        // A camera keeps 21 periods: saving the first 21 would lose the rest.
        m_ui.pushButton_3->setEnabled(true);
        ShowPrompt("RecordPlanTooManyPeriods", "planSavePrompt", BaseDialog::kIconWarning);
        return;
    }
    // Reads planMap, so it must follow the successful CollectRecordPlan above.
    const QString argument = recordplan::PlanSaveArgument(schedule, m_planView->planMap);
    const QString uid = device->Key();
    // Registered before sending, because the command carries the mark by which the reply finds
    // this handler.
    const int mark = device->RegisterReply(UsrFuncArg(
        [this, uid](obs_data_t*, int result) {
            // Enabled before the prompt, which holds this handler until the user closes it.
            m_ui.pushButton_3->setEnabled(true);
            if (result != 0)
                blog(LOG_WARNING, "record plan of %s not saved: result %d", uid.toUtf8().constData(), result);
            if (result == 0)
                ShowPrompt("SaveSuccessed", "planSavePrompt", BaseDialog::kIconOk);
            else
                ShowPrompt("SaveFailed", "planSavePrompt", BaseDialog::kIconError);
            return true;
        },
        nullptr, QPointer<QObject>(this), kSaveWaitMs));
    device->SendCmd(kCmdSetPlan, argument, mark);
}
