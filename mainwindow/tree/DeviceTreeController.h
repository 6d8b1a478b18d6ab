// What the live page's device tree does with the account's cameras: every
// new camera is marked as a main-window camera (state checks and the cloud
// gate), given the automatic live-view setting and connected; a connected
// camera is asked for its status and then its first parameters; the user's
// actions on rows (open the live view, reorder, open or close all views,
// upload the tile positions) reach the cameras and the cloud. The rows
// themselves are the view's (DeviceTreeView).
//
// A list cycle is one reply of the account's device list: it ends with the
// account's "finished" signal (an empty list too), and then the rows of
// devices no longer in the account are taken out and the rest sorted. A
// device removed from the account leaves at once; one that comes back gets
// its old row back, under the name its record now carries, following the
// camera object it now has.
//
// Everything here runs on the GUI thread. Camera events arrive queued from
// the cameras' worker threads. Lock order: the account's device-record
// mutex, then its device-map mutex (taken inside ForEachPPCSDeviceObj and
// GetPPCSDeviceObj).
#pragma once

#include "device/camera/PPCSDeviceObj.h"

#include <obs.h>
#include <obs.hpp>

#include <QObject>
#include <QHash>
#include <QPointer>
#include <QSet>

class QTimer;
class QTreeWidgetItem;

namespace tree {

class DeviceTreeView;

class DeviceTreeController : public QObject {
    Q_OBJECT
public:
    // Wires the view's widgets and the account's list signals.
    DeviceTreeController(DeviceTreeView* view, QObject* parent);

    // Asks for the signed-in account's device list. The window does so
    // before it builds anything: the cloud answers while it is built, and
    // the reply, taken once the event loop runs again, finds the tree and
    // the pages listening. Its records arrive one by one.
    static void RequestList();

    // The state of the open/close-all button (process-wide; read from the
    // configuration by the first controller of the process).
    static bool AllVideoOpen();

    void onDevObjListUpdate(QPointer<PPCSDeviceObj> device, obs_data_t* record, int kind);
    void onDevListFinished(int count, bool success);
    void onDevObjRemoved(const QString& deviceId);
    void onDeviceCall(QTreeWidgetItem* item, SigPPCSCallInfo info, PPCSDeviceObj* device);
    void refreshDeviceIcons();
    // Starts the live view of a row's camera when it is connected; the
    // camera (null for rows without one).
    QPointer<PPCSDeviceObj> openLive(QTreeWidgetItem* item);
    void onDeviceClicked(QTreeWidgetItem* item);
    void onPresetListBound(int code);
    void syncManualSort(QTreeWidgetItem* group);
    void syncLivePositions();
    void toggleAllVideo();
    // Starts every camera's live view and sets the button to "close all".
    void openAllVideo();
    // Connects the cameras under the device root that are not connected
    // (on), or disconnects and stops them all (off).
    void connectAll(bool on);
    // Asks the camera for its status and parameters again, spread out as
    // after a connection.
    void rereadDeviceArgs(QPointer<PPCSDeviceObj> camera);

signals:
    // A mouse event on one of a listed camera's tiles (GUI thread, after
    // the event's own handling).
    void tileMouseEvent(QPointer<PPCSDeviceObj> camera, PPCSourceFrontendMouseModifiers event);

private:
    QTreeWidgetItem* insertDeviceRow(PPCSDeviceObj* device, const QString& timeText);
    // Connects a row to its camera's events, once per camera object.
    void wireRow(QTreeWidgetItem* row, PPCSDeviceObj* device);
    void endListCycle();
    void applySortNumber(int index, QTreeWidgetItem* row, PPCSDeviceObj* camera, OBSData config, bool created);
    bool onSortUploaded(const QByteArray& reply);
    bool onPositionUploaded(int total);

    DeviceTreeView* m_view;
    QSet<QString> m_listedDeviceIds;  // "did"s handled since the last end of a list cycle
    int m_listUpdateCount = 0;        // list updates handled since the last end of a list cycle
    int m_positionUploadCount = 0;    // uploads finished (or found unnecessary) in the current synchronisation
    QTimer* m_iconTimer = nullptr;
    // The camera object each row follows and the connections to it. Rows
    // live as long as the window (taken rows too), so they are fit keys.
    struct RowWiring {
        QPointer<PPCSDeviceObj> camera;
        QMetaObject::Connection calls;
        QMetaObject::Connection mouse;
    };
    QHash<QTreeWidgetItem*, RowWiring> m_wiring;
};

}  // namespace tree
