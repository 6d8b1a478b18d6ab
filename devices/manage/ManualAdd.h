// The manual-add dialog: a device ID typed in or picked from the cameras a
// LAN search finds while the dialog is open, its password and name, then
// the cloud's add request with the result shown in the form. Used by the
// device tree's menu and by the device management page.
//
// GUI thread.
#pragma once

#include "devices/lan/FindDeviceList.h"

class QComboBox;
class QWidget;

// Offers a camera found on the LAN as a device ID in the dialog's combo
// box, once (a camera answers every probe).
void AddFoundDevToComboBox(QComboBox* box, const FINDCAM_DEV_ALLINFO& found);

// Runs the dialog over window, darkened, and returns when it is closed.
// The LAN search listens for as long as the dialog is open.
void RunManualAddDialog(QWidget* window);
