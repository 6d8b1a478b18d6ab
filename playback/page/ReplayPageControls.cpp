// The page's controls: play, speed, snapshots, sound, split buttons, the
// record-type boxes, the tile menu, projectors and the layout keepers.
#include "playback/page/VideoRecordedReplayPage.h"

#include "playback/page/CustomCalendarWidget.h"
#include "views/SourceListWidget.h"  // FilterTreeItems
#include "playback/page/VideoPlayPreview.h"
#include "playback/timeline/TimeViewContainer.h"

#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/Log.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "platform/session/SessionUmask.h"

#include <obs.hpp>

#include <QButtonGroup>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidgetItem>
#include <QUrl>
#include <QWindow>

namespace {

// Column 0 of each device row keeps the device ID under this role; the controls use it to look the
// camera up afresh.
constexpr int kDeviceIdRole = Qt::UserRole;
// The order must match the pictures in BuildSplitButtons, since a button's position is turned into
// its mode through this array.
constexpr int kSplitModes[] = {1, 2, 5, 8};
constexpr auto kFirstShowDelay = std::chrono::milliseconds(1500);

// Set only while a tile menu is open; it also keeps a second one from opening.
QPointer<QMenu> s_tileMenu;

// The static is made on first use, so a factory can be installed at any time. The default one logs
// and creates nothing, and its monitor answer of -1 matches no real monitor number.
VideoRecordedReplayPage::ProjectorFactory& Factory()
{
    static VideoRecordedReplayPage::ProjectorFactory factory{
        [](obs_source_t* source, int monitor, int type, ProjectorContrl*) -> QObject* {
            blog(LOG_INFO, "playback: no projector window in this build (source '%s', monitor %d, type %d)",
                 source ? obs_source_get_name(source) : "", monitor, type);
            return nullptr;
        },
        [](QObject*) { return -1; }};
    return factory;
}

}  // namespace

void VideoRecordedReplayPage::BuildSplitButtons()
{
    auto* bar = new QWidget(m_ui.widget_4);
    bar->setObjectName("splitButtonBar");
    auto* layout = new QHBoxLayout(bar);
    layout->setSpacing(10);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitGroup = new QButtonGroup(this);
    // Each pair holds the normal picture and the checked one, in the order 1, 4, 9 and 16 tiles.
    const std::pair<const char*, const char*> pictures[] = {{":/imgs/shw1.png", ":/imgs/1split.png"},
                                                            {":/imgs/4split_grey.png", ":/imgs/4split.png"},
                                                            {":/imgs/9split_grey.png", ":/imgs/9split.png"},
                                                            {":/imgs/16split_grey.png", ":/imgs/16split.png"}};
    for (const auto& [normal, checked] : pictures) {
        auto* button = new QPushButton(bar);
        button->setCheckable(true);
        button->setMinimumHeight(26);
        button->setMaximumWidth(30);
        button->setStyleSheet(QString("QPushButton { border: none; image: url(%1); } "
                                      "QPushButton:checked { image: url(%2); }")
                                  .arg(normal, checked));
        layout->addWidget(button);
        m_splitGroup->addButton(button);
    }
    m_splitGroup->setExclusive(true);
    m_ui.horizontalLayout->addWidget(bar);
    // The ID is ignored because buttons added without one get automatic negative IDs; the checked
    // button's position counts instead. idClicked comes from clicks, so the setChecked in
    // SetSplitMode does not lead back here.
    connect(m_splitGroup, &QButtonGroup::idClicked, this, [this](int) {
        const QList<QAbstractButton*> buttons = m_splitGroup->buttons();
        for (int i = 0; i < buttons.size() && i < 4; ++i)
            if (buttons[i]->isChecked()) {
                SetSplitMode(kSplitModes[i]);
                return;
            }
    });
}

void VideoRecordedReplayPage::SetUpDeviceTree()
{
    QTreeWidget* tree = m_ui.treeWidget;
    tree->setHeaderHidden(true);
    // showEvent sets the widths of both columns, once the tree has its real size.
    tree->setColumnCount(2);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setMouseTracking(true);
    tree->setStyleSheet("QScrollBar:horizontal { height: 0px; } QScrollBar:vertical { width: 0px; } "
                        "QTreeWidget { border: none; }");
}

void VideoRecordedReplayPage::ConnectControls()
{
    // Play, speed and sound listen to toggled, which also fires when code changes the checked
    // state. Snapshot and projector are plain clicks.
    connect(m_ui.pushButton, &QPushButton::toggled, this, &VideoRecordedReplayPage::OnPlayToggled);
    connect(m_ui.pushButton_2, &QPushButton::toggled, this, &VideoRecordedReplayPage::OnSpeedToggled);
    connect(m_ui.pushButton_3, &QPushButton::clicked, this, &VideoRecordedReplayPage::OnSnapshotClicked);
    connect(m_ui.pushButton_4, &QPushButton::toggled, this, &VideoRecordedReplayPage::OnSoundToggled);
    connect(m_ui.pushButton_6, &QPushButton::clicked, this, &VideoRecordedReplayPage::OnProjectorClicked);
    m_ui.pushButton->setToolTip(TranslateKey("Play"));
    m_ui.pushButton_2->setToolTip(TranslateKey("Accelerate"));
    m_ui.pushButton_3->setToolTip(TranslateKey("SaveSnapshot"));
    m_ui.pushButton_4->setToolTip(TranslateKey("VoiceOnOff"));
    m_ui.pushButton_6->setToolTip(TranslateKey("prew.openProjectorTips"));
}

// --- playing

void VideoRecordedReplayPage::OnPlayToggled(bool on)
{
    // Rows whose camera object is gone are skipped. The label calls pass a null source, which
    // means all active tiles, so with several cameras each pass sets the same text again.
    for (QTreeWidgetItem* row : TickedRows()) {
        const QPointer<PPCSDeviceObj> device = UserInfo::instance()->GetPPCSDeviceObj(
            row->data(0, kDeviceIdRole).toString());
        if (!device)
            continue;
        device->PauseRecordPlay(!on, -1);
        // Resuming at changed speed has to bring the speed label back, because pausing replaced
        // it. At normal speed the label is hidden.
        if (on && m_ui.pushButton_2->isChecked())
            SetStatusLabel(TranslateKey("TwiceSpeed"), nullptr, true);
        else if (on)
            SetStatusLabel(TranslateKey("Playing"), nullptr, false);
        else
            SetStatusLabel(TranslateKey("Pause"), nullptr, true);
    }
}

// Picks one label for a camera by priority: waiting, then paused, then double speed, and otherwise
// an empty hidden one. It thereby also restores the right label when the waiting ends.
void VideoRecordedReplayPage::ShowRecordPlayWaiting(PPCSDeviceObj* device, bool waiting)
{
    if (!device)
        return;
    QString text;
    bool visible = false;
    if (waiting) {
        text = TranslateKey("RecordPlayWaitCamera");
        // Player 0 alone decides about the pause, for all of the camera's tiles.
        visible = true;
    } else if (CachePlayer* player = device->RecordPlay().Player(0); player && player->IsPaused()) {
        text = TranslateKey("Pause");
        visible = true;
    } else if (m_ui.pushButton->isChecked() && m_ui.pushButton_2->isChecked()) {
        text = TranslateKey("TwiceSpeed");
        visible = true;
    }
    device->ForEachRecordPlaySource(
        [&](obs_source_t* source, void*) {
            // A null source must not get through, as it would put this camera's text on the tiles
            // of the others too.
            if (source)
                SetStatusLabel(text, source, visible);
            return true;
        },
        nullptr);
}

void VideoRecordedReplayPage::OnSpeedToggled(bool on)
{
    for (QTreeWidgetItem* row : TickedRows()) {
        const QPointer<PPCSDeviceObj> device = UserInfo::instance()->GetPPCSDeviceObj(
            row->data(0, kDeviceIdRole).toString());
        if (!device)
            continue;
        // 0.5 goes with the TwiceSpeed label and 1.0 with ConstantSpeed. PlayAfterTick passes the
        // same pair, so change both together.
        device->SetPlaySpeed(on ? 0.5 : 1.0, -1);
        // While paused the Pause label stays; OnPlayToggled shows the speed label on resuming.
        if (m_ui.pushButton->isChecked()) {
            if (on)
                SetStatusLabel(TranslateKey("TwiceSpeed"), nullptr, true);
            else
                SetStatusLabel(TranslateKey("ConstantSpeed"), nullptr, false);
        }
    }
}

// Brings a newly ticked camera in line with the buttons. Nothing happens while the play button is
// up; otherwise the camera is sent to second 0 and then given the speed the button shows.
void VideoRecordedReplayPage::PlayAfterTick(const QString& deviceId)
{
    const QPointer<PPCSDeviceObj> device = UserInfo::instance()->GetPPCSDeviceObj(deviceId);
    if (!device || !m_ui.pushButton->isChecked())
        return;
    device->SlotDayOfSecondsPassed(0, -1);
    device->SetPlaySpeed(m_ui.pushButton_2->isChecked() ? 0.5 : 1.0, -1);
}

// Reaches the cameras whose rows are ticked at the time of the call, so it has to run before ticks
// are cleared.
void VideoRecordedReplayPage::StopAllPlayers()
{
    for (QTreeWidgetItem* row : TickedRows())
        if (const QPointer<PPCSDeviceObj> device = UserInfo::instance()->GetPPCSDeviceObj(
                row->data(0, kDeviceIdRole).toString()))
            device->StopRecordPlay(-1, QString());
}

// A path beginning with "./" is shown in full: with the working directory C:/app, "./snap/a.jpg"
// reads C:/app/snap/a.jpg. For other paths the note names the configured snapshot folder, not the
// file.
QString VideoRecordedReplayPage::SavedNoteText(const QString& path)
{
    if (path.startsWith("./"))
        return TranslateKey("Saved") + ":" + QDir::cleanPath(QDir::current().absoluteFilePath(path));
    return TranslateKey("Saved") + QString::fromStdString(cfg::ReplaySnapshot());
}

void VideoRecordedReplayPage::ShowSavedAtButton(const QString& path)
{
    const QString text = SavedNoteText(path);
    QToolTip::showText(m_ui.pushButton_3->mapToGlobal(QPoint(0, 0)), text, m_ui.pushButton_3, QRect());
    // Gives listeners the same text as the tool tip.
    emit savedNoteShown(text);
}

void VideoRecordedReplayPage::ShowSavedAtCursor(const QString& path)
{
    const QString text = SavedNoteText(path);
    QToolTip::showText(QCursor::pos(), text);
    emit savedNoteShown(text);
}

SnapshotDoneCallback VideoRecordedReplayPage::SavedNoteCallback(bool atCursor)
{
    // The callback may outlive the page, so it holds a guarded pointer and not this.
    QPointer<VideoRecordedReplayPage> page(this);
    // Called on a player's thread: only a timer on the page moves the note
    // to the GUI thread (and none once the page has gone).
    return [page, atCursor](int result, QString path) {
        // Any result but 0 ends here without a note to the user.
        if (result != 0)
            return;
        VideoRecordedReplayPage* target = page.data();
        if (!target)
            return;
        // The page is the timer's context object, so the lambda runs on the page's thread. The
        // path is captured by value because the player's call has returned by then.
        QTimer::singleShot(1, target, [page, atCursor, path] {
            if (!page)
                return;
            if (atCursor)
                page->ShowSavedAtCursor(path);
            else
                page->ShowSavedAtButton(path);
        });
    };
}

void VideoRecordedReplayPage::OnSnapshotClicked()
{
    // Each camera gets its own callback, so one click can lead to several notes; a later tool tip
    // replaces the one before.
    for (QTreeWidgetItem* row : TickedRows())
        if (const QPointer<PPCSDeviceObj> device = UserInfo::instance()->GetPPCSDeviceObj(
                row->data(0, kDeviceIdRole).toString()))
            device->ForEachRecordPlayer(SavedNoteCallback(false));
}

void VideoRecordedReplayPage::OnSoundToggled(bool on)
{
    for (QTreeWidgetItem* row : TickedRows())
        if (const QPointer<PPCSDeviceObj> device = UserInfo::instance()->GetPPCSDeviceObj(
                row->data(0, kDeviceIdRole).toString()))
            device->SetRecordPlayAudio(on);
}

void VideoRecordedReplayPage::OnRecordTypeChanged(int type, int state)
{
    // State 0 is an unticked box. The set is changed before the refresh, so that the refresh works
    // with the new filter.
    if (state != 0)
        m_timeLine->recordTypeFilter.insert(type);
    else
        m_timeLine->recordTypeFilter.remove(type);
    RefreshCheckedTimeLines();
}

// --- split scenes

void VideoRecordedReplayPage::SetSplitMode(int mode)
{
    // A mode outside the four does nothing. The button is checked here as well, because calls from
    // code, such as the one after the first show, have no click behind them.
    for (int i = 0; i < 4; ++i)
        if (kSplitModes[i] == mode) {
            if (QAbstractButton* button = m_splitGroup->buttons().value(i))
                button->setChecked(true);
            m_pool.SetSplitMode(mode);
            return;
        }
}

void VideoRecordedReplayPage::InitOnFirstShow()
{
    // Later shows return here, so the user's choice of split is not reset to mode 2.
    if (m_firstShowDone)
        return;
    m_firstShowDone = true;
    // The page is the context object, so the timer does nothing if the page is destroyed within
    // the 1.5 seconds.
    QTimer::singleShot(kFirstShowDelay, this, [this] { SetSplitMode(2); });
    QWidget* top = window();
    // The window's class is not known here, so the signal is looked up by name and connected by
    // string. A window without windowMoving is simply left unconnected.
    if (top && top != this && top->metaObject()->indexOfSignal("windowMoving()") >= 0)
        connect(top, SIGNAL(windowMoving()), this, SLOT(RefreshPreviewLayout()), Qt::UniqueConnection);
}

// --- the tile menu

QMenu* VideoRecordedReplayPage::OpenTileMenu()
{
    return s_tileMenu.data();
}

void VideoRecordedReplayPage::VRRMouseModifiers(void* param, obs_source_t* source, const obs_mouse_event*,
                                                int32_t button, bool mouseUp, uint32_t)
{
    // Acts on the release of the right button, and not while a menu is open. param must be the
    // tile's PPCSDeviceObj, since it is cast without a check.
    if (!param || button != MOUSE_RIGHT || !mouseUp || s_tileMenu)
        return;
    // Menu handling runs an event loop in which the camera may be deleted; the guarded pointer
    // then turns null and the snapshot action does nothing.
    QPointer<PPCSDeviceObj> device(static_cast<PPCSDeviceObj*>(param));
    QMenu menu;
    menu.setStyleSheet("QMenu { background-color: white; } QMenu::item { background-color: transparent;text-align: "
                       "center; } QMenu::item:selected { background-color: #46BCD5; } ");
    QAction* fullscreen = menu.addAction(TranslateKey("Fullscreen"));
    fullscreen->setCheckable(false);
    QAction* snapshot = menu.addAction(TranslateKey("SaveSnapshot"));
    snapshot->setCheckable(false);
    QAction* folder = menu.addAction(TranslateKey("OpenSaveSnapshotDir"));
    // Keeps the source alive while the menu is open. The fullscreen lambda takes a reference of
    // its own.
    OBSSourceAutoRelease held = obs_source_get_ref(source);
    QObject::connect(fullscreen, &QAction::triggered, [source = OBSSource(held.Get())] {
        if (VideoRecordedReplayPage* page = Instance())
            page->OpenProjector(source, 0, 0);
    });
    QObject::connect(snapshot, &QAction::triggered, [device] {
        // The page is looked up when the action fires, not when the menu is built, so a page that
        // has gone by then is noticed.
        VideoRecordedReplayPage* page = Instance();
        if (device && page)
            device->ForEachRecordPlayer(page->SavedNoteCallback(true));
    });
    QObject::connect(folder, &QAction::triggered, [] {
        platform::OpenUrlForSession(QUrl::fromLocalFile(QString::fromStdString(cfg::ReplaySnapshot())));
    });
    // exec blocks in its own event loop, where further clicks can call this function again. The
    // pointer is set just around it so that those calls return at once.
    s_tileMenu = &menu;
    menu.exec(QCursor::pos());
    s_tileMenu = nullptr;
}

// --- preview and projectors

void VideoRecordedReplayPage::ComputePreviewLayout(int, int)
{
    // The size arguments are ignored; the preview works out its layout by itself.
    if (m_preview)
        m_preview->RefreshLayout();
}

void VideoRecordedReplayPage::RefreshPreviewLayout()
{
    ComputePreviewLayout(PlaybackSourcePool::kCanvasWidth, PlaybackSourcePool::kCanvasHeight);
}

void VideoRecordedReplayPage::SetProjectorFactory(ProjectorFactory factory)
{
    // Projectors already open stay in the list and are from then on asked for their monitor
    // through the new factory, so install it before the first one opens.
    Factory() = std::move(factory);
}

QObject* VideoRecordedReplayPage::OpenProjector(obs_source_t* source, int monitor, int type)
{
    // Keeps one projector per monitor by removing the old one first; a negative monitor number
    // replaces nothing. The loop runs backwards because removeProjector shortens the list: after
    // index 2 is removed, index 1 still names the same entry. The size is tested again in case a
    // removal took out more than one.
    if (monitor >= 0)
        for (int i = int(m_projectors.size()) - 1; i >= 0; --i)
            if (i < m_projectors.size() && Factory().monitor && Factory().monitor(m_projectors[i]) == monitor)
                removeProjector(m_projectors[i]);
    // Without a create function, or when it returns null, nothing is recorded and the caller gets
    // null.
    QObject* projector = Factory().create ? Factory().create(source, monitor, type, this) : nullptr;
    if (projector)
        m_projectors.append(projector);
    return projector;
}

void VideoRecordedReplayPage::removeProjector(QObject* projector)
{
    const qsizetype index = m_projectors.indexOf(projector);
    // An unknown or already removed projector is ignored without being dereferenced, so a second
    // call does no harm.
    if (index < 0)
        return;
    m_projectors.removeAt(index);
    // Deletion waits for the event loop, so a projector can ask for its removal from its own event
    // handler.
    projector->deleteLater();
}

void VideoRecordedReplayPage::OnProjectorClicked()
{
    obs_scene_t* current = m_pool.CurrentScene();
    if (!current)
        return;
    // The extra reference keeps the scene alive while the projector is made. Monitor 0 is also
    // what the tile menu uses, so a scene projector and a tile projector replace each other.
    OBSSceneAutoRelease scene = obs_scene_get_ref(current);
    OpenProjector(obs_scene_get_source(scene), 0, 1);
}

// --- layout keepers

bool VideoRecordedReplayPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui.widget_4 && event->type() == QEvent::Resize) {
        const int width = static_cast<QResizeEvent*>(event)->size().width();
        // Gives widget_6 half of the width that widget_8 leaves free, less 20: a bar of 1000 with
        // a widget_8 of 200 makes 380. The event is still passed on.
        m_ui.widget_6->setMinimumWidth((width - m_ui.widget_8->width()) / 2 - 20);
    }
    return QWidget::eventFilter(watched, event);
}

void VideoRecordedReplayPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Waits for the next turn of the event loop, when the layout has given the tree its width. A
    // tree 300 wide gets columns of 278 and 22.
    QTimer::singleShot(0, this, [this] {
        m_ui.treeWidget->setColumnWidth(0, m_ui.treeWidget->width() - 22);
        m_ui.treeWidget->setColumnWidth(1, 22);
    });
}

void VideoRecordedReplayPage::hideEvent(QHideEvent* event)
{
    // Leaving the page (not a minimised window) stops what plays on it, and
    // with it the downloads; the sources go back to the pool.
    if (!event->spontaneous())
        StopAllPlayers();
    QWidget::hideEvent(event);
}

void VideoRecordedReplayPage::changeEvent(QEvent* event)
{
    // screenChanged belongs to the native window, which can be created late or anew, so the
    // connection is made whenever the window ID changes. UniqueConnection avoids a double one to
    // the same window.
    if (event->type() == QEvent::WinIdChange && windowHandle())
        m_screenConnection = connect(windowHandle(), &QWindow::screenChanged, this,
                                     &VideoRecordedReplayPage::RefreshPreviewLayout, Qt::UniqueConnection);
    QWidget::changeEvent(event);
}
