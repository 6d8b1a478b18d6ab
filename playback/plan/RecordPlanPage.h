// The record plan page (the main window's tab 3): a tree of the account's
// cameras on the left; on the right the record configure group (SD card
// usage and formatting, record resolution, recording mode, sound) and the
// weekly plan on a time line of seven day rows, with the all-day and
// workday fills, custom editing and Save.
//
//   Ui::RecordPlanPage      the form
//   TimeViewContainer       the weekly plan view (seven day rows)
//   CameraTimelineAdapters  the cameras as the plan view sees them
//   recordplan::            the request texts and the SD card states
//
// The page changes only its current camera (picked in the tree); refreshes
// act on the device ID they are given, looked up each time. Replies come
// back through the camera object's reply table on the GUI thread.
// GUI thread only.
#pragma once

#include "playback/page/CameraTimelineAdapter.h"
#include "playback/plan/RecordPlanPageForm.h"

#include <obs.h>

#include <QMap>
#include <QPointer>
#include <QWidget>

class CustomTooltip;
class PPCSDeviceObj;
class QTreeWidgetItem;
class TimeViewContainer;

namespace recordsettings {
enum class Outcome;
}

class RecordPlanPage : public QWidget {
    Q_OBJECT

public:
    explicit RecordPlanPage(QWidget* parent = nullptr);
    ~RecordPlanPage() override;

    // Record settings: the group filled from the camera's cached values, and
    // its empty state.
    void FillRecordConfig(const QString& uid);
    void ResetRecordConfig();

    // Where the window's tests find things.
    Ui::RecordPlanPage& Form() { return m_ui; }
    TimeViewContainer* PlanView() const { return m_planView; }
    QTreeWidgetItem* DeviceRoot() const { return m_root; }
    QPointer<PPCSDeviceObj> CurrentCamera() const { return m_current; }
    CustomTooltip* LoadTip() const { return m_tip; }
    // The first row of a device ID, or null.
    QTreeWidgetItem* RowOf(const QString& uid) const;

public slots:
    // Asks the camera for its plan state and reloads the plan view about
    // 2.7 s later; enable_ctl makes the loaded periods editable.
    void slotRefreshPlanInfo(const QString& uid, int enable_ctl);
    void slotRefreshPlanInfo(const QString& uid) { slotRefreshPlanInfo(uid, 0); }
    // Asks the camera for its record settings and fills the group 3 s later.
    void slotRefreshRecordConfig(const QString& uid);

private:
    void UpdateDeviceTree(QPointer<PPCSDeviceObj> device, int kind);
    void SelectDevice(QTreeWidgetItem* item);
    void ReloadDevice(const QString& uid);
    void ShowTreeMenu(const QPoint& pos);
    void FilterTree(const QString& text);
    void ShowTip(const char* key);
    void SwitchRecordMode(int mode);
    void SetSoundRecording(int state);
    // The mode radios and the sound box as the camera reports them, once a
    // change ended, while that camera is current.
    void ShowRecordSettingsOf(const QString& uid);
    // A mode or sound change of camera uid ended: the group shows what the
    // camera keeps; one that did not take is reported with the failure prompt.
    void RecordSettingsEnded(const QString& uid, recordsettings::Outcome outcome);
    void ShowRecordMode(const QMap<QString, QString>& rec, const QMap<QString, QString>& tc);
    void SetPlanEditable(bool on);
    void SavePlan();
    void SetRecordResolution(int value);
    void FormatSDCard();
    // An OK-only prompt; icon is BaseDialog's iconType.
    void ShowPrompt(const char* key, const char* name, int icon);
    static bool Usable(PPCSDeviceObj* device);

    Ui::RecordPlanPage m_ui;
    QTreeWidgetItem* m_root = nullptr;        // owned by the tree
    TimeViewContainer* m_planView = nullptr;  // child of widget_9
    QPointer<PPCSDeviceObj> m_current;        // null until the user picks a camera
    CustomTooltip* m_tip = nullptr;           // child of the page
    CameraTimelineAdapters m_adapters{this};
};
