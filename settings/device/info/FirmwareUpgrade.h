// The firmware upgrade of the camera settings dialog: the confirmation, the
// upgrade command, then the progress page while the camera downloads,
// flashes and reboots. The upgrade counts as done once the camera has been
// seen offline and is connected again; a camera that has not come back so
// by the last tick ends with "UpgradeException". Ticks are a second each
// (scaled by ORVALIS_TIME_SCALE), 600 at most.
//
// GUI thread.
#pragma once

#include "settings/device/DeviceSettingsContext.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>

class QTimer;

namespace Ui {
struct SingleDeviceSettings;
}

namespace devicesettings {

class FirmwareUpgrade : public QObject {
    Q_OBJECT
public:
    static constexpr int kCommandWaitMs = 2000;
    static constexpr int kTicks = 600;
    static constexpr std::chrono::milliseconds kTickPeriod{1000};  // scaled
    // A reconnection is asked for every this many ticks while the camera is offline.
    static constexpr int kReconnectEvery = 10;
    // The camera is not taken as back before this tick.
    static constexpr int kEarliestDone = 5;
    static constexpr int kConnectModeLanSearch = 126;

    // reload: the Device-information page loads again (after a success).
    FirmwareUpgrade(DeviceSettingsContext& context, Ui::SingleDeviceSettings& ui, std::function<void()> reload,
                    QObject* parent);

    void UpgradeFirmware();
    void OnUpgradeReply(int code);
    void UpgradeTick();
    // The camera's connection state changed (from the dialog's handler).
    void NoteConnection(bool connected);

    // The running progress timer, or null.
    QTimer* Timer() const { return m_timer; }

private:
    // An OK-only prompt over the dialog.
    void Prompt(const char* key, int icon);
    void Finish(bool done);

    DeviceSettingsContext& m_context;
    Ui::SingleDeviceSettings& m_ui;
    std::function<void()> m_reload;
    QTimer* m_timer = nullptr;
    bool m_sawOffline = false;
    std::uint32_t m_startEpoch = 0;  // the camera's session count when the upgrade began
};

}  // namespace devicesettings
