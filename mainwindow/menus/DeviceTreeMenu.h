// The device tree's context menu, built for the row under the pointer:
// on empty space the open/close-all entry, adding a device by hand and
// reading the list again; on the device root the connect/open/disconnect-
// all entries; on a camera's row what suits its state (open or close its
// view, re-read its parameters, put it on the custom scene, connect or
// disconnect); on every row re-reading the list, copying the device ID and
// removing the device.
//
// Each action's object name is its text key. Entries that act on a camera
// hold a guarded pointer and do nothing once the camera is gone.
//
// GUI thread.
#pragma once

#include "device/camera/PPCSDeviceObj.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

class DeviceTreeMenu : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<bool()> allVideoOpen;
        std::function<void()> toggleAllVideo;
        std::function<void(bool on)> connectAll;
        std::function<void()> openAll;
        std::function<void()> addManually;
        std::function<void(QPointer<PPCSDeviceObj>)> rereadArgs;
        std::function<void(QPointer<PPCSDeviceObj>)> addToCustomScene;
        // The camera's settings dialog (the nickname is edited there too);
        // without it "Rename" and "prew.DeviceSettings" show disabled.
        std::function<void(QPointer<PPCSDeviceObj>)> openSettings;
        std::function<void(const QString& deviceId)> removeDevice;
    };
    // Opens on the tree's context-menu request.
    DeviceTreeMenu(QTreeWidget* tree, QTreeWidgetItem* deviceRoot, Actions actions);

    // pos in the tree's viewport coordinates.
    void Show(const QPoint& pos);
    // The entries for row (null: empty space), in order, into menu.
    void Fill(QMenu* menu, QTreeWidgetItem* row);

    // The menu while it is open (for tests), else null.
    QMenu* OpenMenu() const { return m_open; }

private:
    QTreeWidget* m_tree;
    QTreeWidgetItem* m_deviceRoot;
    Actions m_actions;
    QMenu* m_open = nullptr;
};
