/*
 * Wires the menus to the rest of the window through callables. Entries that act on the tree's
 * cameras go to the tree's controller, while settings and removal come back to this class. Both of
 * those run their dialog from a DarkOverlay's ExecDialog, and removal goes on to the account only
 * after that has returned with a yes.
 */
#include "mainwindow/menus/WindowMenus.h"

#include "mainwindow/BasicForm.h"
#include "mainwindow/menus/AccountMenu.h"
#include "mainwindow/menus/DeviceTreeMenu.h"
#include "mainwindow/menus/ItemMenu.h"
#include "mainwindow/menus/PictureMenu.h"
#include "mainwindow/tree/DeviceTreeController.h"
#include "mainwindow/window/WindowBehaviour.h"
#include "settings/device/SingleDeviceSettings.h"

#include "app/Locale.h"
#include "devices/manage/ManualAdd.h"
#include "views/OBSBasicPreview.h"
#include "views/SourceListWidget.h"
#include "views/projector/MonitorNames.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"
#include "widgets/RemovalFailedPrompt.h"

#include <QPushButton>

// The lambdas keep window, tree and this as plain pointers, so all three must outlive any use of
// the menus.
WindowMenus::WindowMenus(QWidget* window, const BasicForm& form, tree::DeviceTreeController* tree, Hooks hooks)
    : QObject(window), m_window(window)
{
    m_account = new AccountMenu(
        window, form.accountButton,
        {&window::WindowBehaviour::IsAutoStart, &window::WindowBehaviour::ToggleAutoStart, hooks.lockWindow});
    // customSceneShown is copied, not moved, because the item menu takes it too.
    m_picture = new PictureMenu(form.preview, {hooks.customSceneShown, &ListMonitorNames, hooks.openFullscreen});
    m_item = new ItemMenu(form.preview, hooks.customSceneShown);
    // The callables are matched by position: their order must follow the fields they fill.
    m_tree = new DeviceTreeMenu(form.deviceTree, form.deviceRoot,
                                {&tree::DeviceTreeController::AllVideoOpen, [tree] { tree->toggleAllVideo(); },
                                 [tree](bool on) { tree->connectAll(on); }, [tree] { tree->openAllVideo(); },
                                 [window] { RunManualAddDialog(window); },
                                 [tree](QPointer<PPCSDeviceObj> camera) { tree->rereadDeviceArgs(camera); },
                                 hooks.addToCustomScene,
                                 [this](QPointer<PPCSDeviceObj> camera) { OpenDeviceSettings(camera); },
                                 [this](const QString& deviceId) { RemoveDevice(deviceId); }});
    // A right release on a camera's tile opens its picture menu.
    connect(tree, &tree::DeviceTreeController::tileMouseEvent, m_picture, &PictureMenu::Show);
}

void WindowMenus::OpenDeviceSettings(QPointer<PPCSDeviceObj> camera)
{
    // The overlay is declared after the dialog it points to, so it is destroyed first.
    SingleDeviceSettings dialog(10, 10, nullptr);
    DarkOverlay overlay(m_window, &dialog);
    dialog.SetPPCSObj(camera.data());
    overlay.ExecDialog();
}

void WindowMenus::RemoveDevice(const QString& deviceId)
{
    // Starts false, so a dialog that ends without writing it counts as a no.
    bool accepted = false;
    {
        // The inner scope takes the prompt and its overlay down before the removal starts.
        BaseDialog dialog(3.0, 3.0);
        dialog.setObjectName("removePrompt");
        dialog.DesignedPromptUI(TranslateKey("DiaQuestionRemove"), &accepted, false, 0);
        DarkOverlay overlay(m_window, &dialog);
        overlay.ExecDialog();
    }
    if (!accepted || deviceId.isEmpty())
        return;
    // A refusal is told over the window; the device stays in the tree.
    removalfailed::Remove(m_window, deviceId);
}
