// The camera part of adding a device to the account: a temporary camera
// object (child of the caller's receiver) connects with the entered password,
// reads the camera's parameters (the password is right), writes a random
// ownership number as the camera's new password (set_users pwd3), then the
// cloud gets the device (add) and the number's encrypted form ("security",
// update), and the device list is reloaded.
//
// Every chain ends with exactly one final code (2108's vocabulary) after its
// progress reports (8): a parameters time-out gives 7 and a positive answer
// 10, and the temporary object is stopped after the last step, so no late
// disconnect reports 2 after a success. Everything runs on the receiver's
// thread (the GUI thread).
#pragma once

#include "app/DeviceDirectory.h"

#include <chrono>

namespace addchain {

// The pending-reply wait of the two camera commands.
constexpr auto kCommandReplyTimeout = std::chrono::milliseconds(5000);

bool AddSingleDevice(QObject* receiver, OBSData record, DeviceDirectory::AddReport report, void* user);

}  // namespace addchain
