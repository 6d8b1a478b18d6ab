// The main window's menus and what their entries do that no other part of
// the window does: the account button's menu, the device tree's, a camera
// tile's picture menu and the custom scene's item menu are made here; a
// device is removed from the account after a prompt, a camera's settings
// dialog opens modally over the window, a device is added by hand. The
// tree's camera entries go to the tree's controller.
//
// GUI thread.
#pragma once

#include "device/camera/PPCSDeviceObj.h"

#include <obs.h>

#include <QObject>
#include <QPointer>

#include <functional>

class AccountMenu;
class DeviceTreeMenu;
class ItemMenu;
class PictureMenu;
class QWidget;
struct BasicForm;

namespace tree {
class DeviceTreeController;
}  // namespace tree

class WindowMenus : public QObject {
    Q_OBJECT
public:
    // What the entries need of the rest of the window.
    struct Hooks {
        // Whether the preview shows the custom scene (no picture menu there,
        // the item menu only there).
        std::function<bool()> customSceneShown;
        std::function<void(QPointer<PPCSDeviceObj>, obs_source_t*, int monitor)> openFullscreen;
        std::function<void(QPointer<PPCSDeviceObj>)> addToCustomScene;
        std::function<void()> lockWindow;
    };
    // window: the parent, the dialogs' backdrop; the menus open from the form's
    // widgets.
    WindowMenus(QWidget* window, const BasicForm& form, tree::DeviceTreeController* tree, Hooks hooks);

    AccountMenu* Account() const { return m_account; }
    PictureMenu* Picture() const { return m_picture; }
    ItemMenu* Item() const { return m_item; }
    DeviceTreeMenu* Tree() const { return m_tree; }

    // After a prompt: the device leaves the account (its row goes when the
    // account hears the cloud's answer).
    void RemoveDevice(const QString& deviceId);
    // The camera's settings dialog, modal over the window (null: an inert dialog).
    void OpenDeviceSettings(QPointer<PPCSDeviceObj> camera);

private:
    QWidget* m_window;
    AccountMenu* m_account;  // child of the window
    PictureMenu* m_picture;  // child of the preview
    ItemMenu* m_item;        // child of the preview
    DeviceTreeMenu* m_tree;  // child of the tree
};
