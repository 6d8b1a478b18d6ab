/*
 * Ties a camera command to its answer: the step is registered first, because SendCmd needs the
 * mark and an early reply must find it waiting.
 */
#include "device/camera/CameraRequest.h"

#include "device/camera/PPCSDeviceObj.h"

#include <QPointer>

void AskCamera(PPCSDeviceObj* device, int command, QObject* receiver, int waitMs, std::function<void(int)> step,
               const QString& argument)
{
    const int mark = device->RegisterReply(UsrFuncArg(
        [step = std::move(step)](obs_data_t*, int result) {
            step(result);
            return true;
        },
        nullptr, QPointer<QObject>(receiver), waitMs));
    device->SendCmd(command, argument, mark);
}
