// A request to a camera whose answer matters: the step is filed with the
// camera object under a client mark, and the command goes out with that mark.
// The step gets the result (0, the camera's code, or -9 at the end of the
// wait) on the receiver's thread, and is dropped once the receiver has gone.
#pragma once

#include <QString>

#include <functional>

class PPCSDeviceObj;
class QObject;

// A result with which a camera turns down the password of a request (-1 to
// -3). The connection then falls back to the cameras' default password, so
// the same request sent again carries that one.
inline bool PasswordRefused(int result)
{
    return result >= -3 && result <= -1;
}

void AskCamera(PPCSDeviceObj* device, int command, QObject* receiver, int waitMs, std::function<void(int)> step,
               const QString& argument = QString());
