/*
 * Gives the settings pages guarded access to the camera, the notice label and the page stack. Each
 * helper except the prompt checks its pointer first, so pages may call them before a camera is
 * bound; requests are then dropped and reads come back empty.
 */
#include "settings/device/DeviceSettingsContext.h"

#include "app/Locale.h"
#include "device/camera/CameraRequest.h"
#include "device/camera/PPCSDeviceObj.h"
#include "views/CustomTooltip.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"

#include <QTabWidget>

namespace devicesettings {

void DeviceSettingsContext::Notice(const char* key) const
{
    if (tooltip)
        tooltip->ShowInParent(TranslateKey(key), kNoticeMs);
}

void DeviceSettingsContext::Ask(int command, int waitMs, std::function<void(int)> step, const QString& argument) const
{
    if (hasDevice && device)
        AskCamera(device, command, dialog, waitMs, std::move(step), argument);
}

void DeviceSettingsContext::Send(int command, const QString& argument) const
{
    if (hasDevice && device)
        device->SendCmd(command, argument, 0);
}

QString DeviceSettingsContext::Param(const char* key, ParamTable table, bool* found) const
{
    // Cleared before the camera check, so the caller gets a defined answer even without a camera.
    if (found)
        *found = false;
    if (!device)
        return QString();
    return device->GetParam(QString::fromLatin1(key), int(table), found);
}

int DeviceSettingsContext::IntParam(const char* key, ParamTable table, bool* found) const
{
    // Surrounding blanks are tolerated: " 12 " gives 12, while "abc" gives 0.
    return Param(key, table, found).trimmed().toInt();
}

void DeviceSettingsContext::ShowPage(int index) const
{
    if (pages)
        pages->setCurrentIndex(index);
}

bool DeviceSettingsContext::Prompt(const char* key, const char* objectName, bool okOnly, int icon, double radius) const
{
    // Starts as false, so a prompt that ends without setting it counts as refused.
    bool accepted = false;
    BaseDialog prompt(radius, radius);
    prompt.setObjectName(objectName);
    prompt.DesignedPromptUI(TranslateKey(key), &accepted, okOnly, icon);
    DarkOverlay overlay(dialog, &prompt);
    overlay.ExecDialog();
    return accepted;
}

}  // namespace devicesettings
