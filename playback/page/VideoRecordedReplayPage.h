// The playback page (the main window's tab 2): the user ticks up to four
// cameras, picks a day in the calendar (days with recordings marked per
// camera), and plays their SD-card recordings from the time line into the
// page's own pool of camera sources, shown in 1, 4, 9 or 16 tiles.
//
//   Ui::VideoRecordedReplayPage  the form
//   CustomCalendarWidget         the calendar and its day marks
//   PlaybackSourcePool           16 sources, their labels, the split scenes
//   VideoPlayPreview             the display of the current split scene
//   CameraTimelineAdapters       the cameras as the time line sees them
//   TimeViewContainer            the time line (a row per ticked camera)
//
// The page keeps no camera object: every handler reads a device ID from a
// row and looks the camera up. Record players reach the pool through
// RecordPlaySourceHost (the page registers itself). The page opens
// projector windows through a factory that the program installs.
//
// GUI thread, except TakeRecordPlaySource, ReleaseRecordPlaySource and
// PlaceRecordPlaySource (any thread; the pool's mutex) and the snapshot
// callbacks (player threads; they only arm a timer on the page).
#pragma once

#include "playback/page/CameraTimelineAdapter.h"
#include "playback/page/PlaybackSourcePool.h"
#include "playback/page/ReplayPageForm.h"

#include "playback/cache/RecordCacheFile.h"  // before CachePlayer.h, which needs it complete
#include "playback/cache/CachePlayer.h"
#include "playback/cache/RecordPlaySourceHost.h"
#include "views/projector/ProjectorContrl.h"

#include <obs.h>

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CustomCalendarWidget;
class CustomTooltip;
class PPCSDeviceObj;
class QButtonGroup;
class QMenu;
class QTreeWidgetItem;
class TimeViewContainer;
class VideoPlayPreview;
struct PPCSourceFrontendMouseModifiers;
struct obs_mouse_event;

class VideoRecordedReplayPage : public QWidget, public ProjectorContrl, public RecordPlaySourceHost {
    Q_OBJECT

public:
    static constexpr int kMaxTicked = 4;

    explicit VideoRecordedReplayPage(QWidget* parent = nullptr);
    ~VideoRecordedReplayPage() override;

    // The page the program made (null before and after); static callbacks reach it so.
    static VideoRecordedReplayPage* Instance();

    // --- record queries and the device rows ---
    void UpdateCalendarMarks(const QString& deviceId, bool showTip, std::function<void()> done);
    void UpdateTimeLineInfo(const QString& deviceId, const QString& date, bool newRow);
    void BuildCalendarMarks();
    void RefreshCheckedTimeLines();
    void OnDeviceListUpdated(QPointer<PPCSDeviceObj> device, obs_data_t* record, int kind);
    void OnDeviceCheckChanged(QTreeWidgetItem* row, int column);
    void OnDeviceItemHovered(QTreeWidgetItem* row);
    // A ticked camera played on into another day: the calendar picks it.
    void FollowPlayDay(const QString& deviceId, const QString& day);
    // A camera's play lost the camera and waits for it (its tiles say so),
    // or goes on again (its tiles show the play buttons' label again).
    void ShowRecordPlayWaiting(PPCSDeviceObj* device, bool waiting);

    // --- playing ---
    void OnPlayToggled(bool on);
    void OnSpeedToggled(bool on);
    void ShowSavedAtButton(const QString& path);
    void ShowSavedAtCursor(const QString& path);
    static QString SavedNoteText(const QString& path);
    // Stops every player of every ticked camera (their sources go back to the pool).
    void StopAllPlayers();

    // --- the pool (any thread) ---
    obs_source_t* TakeRecordPlaySource(const QString& name) { return m_pool.Take(name); }
    void ReleaseRecordPlaySource(obs_source_t* source, const QString& frameKey) { m_pool.Release(source, frameKey); }
    void PlaceRecordPlaySource(obs_source_t* source) { m_pool.Place(source); }
    obs_source_t* takeRecordPlaySource(const QString& name) override { return TakeRecordPlaySource(name); }
    void releaseRecordPlaySource(obs_source_t* source, const QString& frameKey) override
    {
        ReleaseRecordPlaySource(source, frameKey);
    }
    void placeRecordPlaySource(obs_source_t* source) override { PlaceRecordPlaySource(source); }

    // --- split scenes and labels (GUI thread) ---
    void SetSplitMode(int mode);
    void SetStatusLabel(const QString& text, obs_source_t* source, bool visible)
    {
        m_pool.SetStatusLabel(text, source, visible);
    }
    void InitOnFirstShow();
    PlaybackSourcePool& Pool() { return m_pool; }

    // --- controls ---
    static void VRRMouseModifiers(void* param, obs_source_t* source, const obs_mouse_event* event, int32_t button,
                                  bool mouseUp, uint32_t clickCount);
    // The tile menu of a right click (the menu VRRMouseModifiers runs);
    // null when none is open. For the window's tests.
    static QMenu* OpenTileMenu();

    // --- preview and projectors ---
    void ComputePreviewLayout(int canvasWidth, int canvasHeight);
    QObject* OpenProjector(obs_source_t* source, int monitor, int type);
    void removeProjector(QObject* projector) override;
    // Makes a projector window (parent null, source, monitor, type, the page
    // as owner, no close function) and tells its monitor. The program
    // installs the real window; the default only logs and makes none.
    struct ProjectorFactory {
        std::function<QObject*(obs_source_t* source, int monitor, int type, ProjectorContrl* owner)> create;
        std::function<int(QObject* projector)> monitor;
    };
    static void SetProjectorFactory(ProjectorFactory factory);
    const QList<QObject*>& Projectors() const { return m_projectors; }

    // Where the window's tests and the program find things.
    Ui::VideoRecordedReplayPage& Form() { return m_ui; }
    CustomCalendarWidget* Calendar() const { return m_calendar; }
    TimeViewContainer* TimeLine() const { return m_timeLine; }
    VideoPlayPreview* Preview() const { return m_preview; }
    QTreeWidgetItem* DeviceRoot() const { return m_root; }
    QButtonGroup* SplitButtons() const { return m_splitGroup; }
    QString PageDate() const { return m_pageDate; }
    // The row of a device ID, or null.
    QTreeWidgetItem* RowOf(const QString& deviceId) const;

public slots:
    // Lays the preview out again (size, screen or window position changed).
    void RefreshPreviewLayout();

signals:
    // The "Saved" note was shown (text as shown).
    void savedNoteShown(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildSplitButtons();
    void SetUpDeviceTree();
    void ConnectControls();
    // One run through a camera's paged file list: the next page to ask for
    // and the page total the camera reported when the run began.
    struct FileListPaging {
        int next = 0;
        int total = 0;
    };
    void ExGetAllFileList(QPointer<PPCSDeviceObj> device, std::shared_ptr<FileListPaging> paging,
                          std::function<void()> done);
    void PlayAfterTick(const QString& deviceId);
    void OnRowStatus(QTreeWidgetItem* row, int kind, PPCSDeviceObj* device);
    void OnRecordTypeChanged(int type, int state);
    void OnSnapshotClicked();
    void OnSoundToggled(bool on);
    void OnProjectorClicked();
    QList<QTreeWidgetItem*> TickedRows() const;
    SnapshotDoneCallback SavedNoteCallback(bool atCursor);

    Ui::VideoRecordedReplayPage m_ui;
    PlaybackSourcePool m_pool;
    CameraTimelineAdapters m_adapters{this};
    CustomCalendarWidget* m_calendar = nullptr;
    CustomTooltip* m_pageTip = nullptr;
    CustomTooltip* m_timeLineTip = nullptr;
    TimeViewContainer* m_timeLine = nullptr;
    VideoPlayPreview* m_preview = nullptr;
    QTreeWidgetItem* m_root = nullptr;
    QButtonGroup* m_splitGroup = nullptr;
    QString m_pageDate;
    QList<QObject*> m_projectors;
    bool m_firstShowDone = false;
    QMetaObject::Connection m_screenConnection;
};
