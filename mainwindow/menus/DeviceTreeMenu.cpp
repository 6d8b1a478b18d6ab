/*
 * Fills a fresh context menu from the row under the pointer and the state its camera has at that
 * moment, then runs it modally. Empty space gets a short list of its own and returns early; other
 * rows collect their specific entries first and then share the common ones at the end. Actions
 * supplied by the owner may be missing, in which case their entries appear disabled. The handlers
 * carry copies of the device ID or guarded camera pointers instead of the row.
 */
#include "mainwindow/menus/DeviceTreeMenu.h"

#include "mainwindow/tree/DeviceTreeView.h"

#include "app/Locale.h"
#include "app/UserInfo.h"
#include "widgets/MenuStyle.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTreeWidget>

namespace {

constexpr int kConnectModeLanSearch = 126;  // LAN search first, then the servers
constexpr int kLiveViewRunning = 0x8;       // bit of a sensor's state word

// An empty action yields a visible but disabled entry. The menu is the connection's context, so
// the handler goes away together with the menu.
QAction* AddEntry(QMenu* menu, const char* key, std::function<void()> action)
{
    QAction* entry = menu->addAction(TranslateKey(key));
    entry->setObjectName(key);
    if (action)
        QObject::connect(entry, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    else
        entry->setEnabled(false);
    return entry;
}

// Binds a camera action to a guarded camera; empty when there is no action.
std::function<void()> ForCamera(const std::function<void(QPointer<PPCSDeviceObj>)>& action,
                                QPointer<PPCSDeviceObj> camera)
{
    if (!action)
        return {};
    // The guard is tested when the entry is chosen, not when the menu is built, because the camera
    // may vanish while the menu is open. Returning an empty function above lets AddEntry disable
    // the entry.
    return [action, camera] {
        if (camera)
            action(camera);
    };
}

}  // namespace

DeviceTreeMenu::DeviceTreeMenu(QTreeWidget* tree, QTreeWidgetItem* deviceRoot, Actions actions)
    : QObject(tree), m_tree(tree), m_deviceRoot(deviceRoot), m_actions(std::move(actions))
{
    // Qt emits customContextMenuRequested only under this policy; without it Show would not be
    // called.
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, &DeviceTreeMenu::Show);
}

void DeviceTreeMenu::Show(const QPoint& pos)
{
    QMenu menu;
    menu.setObjectName("deviceTreeMenu");
    menu.setStyleSheet(kMenuStyle);
    Fill(&menu, m_tree->itemAt(pos));
    m_open = &menu;
    menu.exec(m_tree->viewport()->mapToGlobal(pos));
    m_open = nullptr;
}

void DeviceTreeMenu::Fill(QMenu* menu, QTreeWidgetItem* row)
{
    const Actions& a = m_actions;
    auto allVideoKey = [&a] { return a.allVideoOpen && a.allVideoOpen() ? "prew.closeallvideo" : "prew.openallvideo"; };
    auto refreshList = [] { UserInfo::instance()->ReqDevListV2(); };

    if (!row) {
        AddEntry(menu, allVideoKey(), a.toggleAllVideo);
        AddEntry(menu, "prew.ManuallyAddDev", a.addManually);
        AddEntry(menu, "prew.refreshDevList", refreshList);
        return;
    }
    // This branch does not return, so the root row also gets the list refresh at the end.
    if (row == m_deviceRoot) {
        auto connectAll = [&a](bool on) -> std::function<void()> {
            if (!a.connectAll)
                return {};
            // The callback is copied along with the flag, so the handler does not depend on the
            // local reference a.
            return [connect = a.connectAll, on] { connect(on); };
        };
        AddEntry(menu, "prew.connected_on_all", connectAll(true));
        AddEntry(menu, "prew.openallvideo", a.openAll);
        AddEntry(menu, "prew.connected_off_all", connectAll(false));
    }

    // Entries keep the ID, not the row: a list reply may take the row
    // out while the menu is open.
    const QString id = row->data(0, tree::DeviceIdRole).toString();
    // The lookup is skipped for a row without an ID. A null camera leaves only the entries that
    // need no device object.
    QPointer<PPCSDeviceObj> camera = id.isEmpty() ? nullptr : UserInfo::instance()->GetPPCSDeviceObj(id);
    auto stopLive = [camera] {
        if (camera)
            camera->StopLive(QString());
    };
    if (camera && camera->IsConnected()) {
        // The state is read once, so the entries below agree with each other. A nonzero value
        // offers closing, and bit 0x8 adds the custom scene entry: 0x8 gives both, 0x1 only
        // closing, and 0 only opening.
        const int state = camera->GetSensorState(-1);
        if (state != 0)
            AddEntry(menu, "prew.closevideo", stopLive);
        else
            AddEntry(menu, "prew.openvideo", [camera] {
                if (camera)
                    camera->StartLive();
            });
        AddEntry(menu, allVideoKey(), a.toggleAllVideo);
        AddEntry(menu, "Rename", ForCamera(a.openSettings, camera));
        AddEntry(menu, "prew.rereadDevargs", ForCamera(a.rereadArgs, camera));
        if (state & kLiveViewRunning)
            AddEntry(menu, "prew.addToCustomScene", ForCamera(a.addToCustomScene, camera));
        AddEntry(menu, "prew.DeviceSettings", ForCamera(a.openSettings, camera));
        AddEntry(menu, "prew.disconnectDev", [camera] {
            if (camera) {
                camera->Disconnect(false);
                camera->Stop(false);
            }
        });
    } else if (camera) {
        // A camera that is not connected can still have a bound source, so closing its view stays
        // possible here.
        if (camera->HasBoundSource())
            AddEntry(menu, "prew.closevideo", stopLive);
        AddEntry(menu, "prew.connectDev", [camera] {
            if (camera)
                camera->Connect(kConnectModeLanSearch, QString());
        });
    }

    AddEntry(menu, "prew.refreshDevList", refreshList);
    if (!id.isEmpty()) {
        AddEntry(menu, "prew.CopyDID", [id] { QGuiApplication::clipboard()->setText(id, QClipboard::Clipboard); });
        std::function<void()> remove;
        // The ID is captured by value, so removal needs neither the row nor the camera object.
        // Without a callback, remove stays empty and the entry is disabled.
        if (a.removeDevice)
            remove = [removeDevice = a.removeDevice, id] { removeDevice(id); };
        AddEntry(menu, "prew.RemoveDev", remove);
    }
}
