// The camera object's timer policies on the GUI thread: the status poll
// (every 3 s from Connect to Stop) and the live countdown (every 5 s), which
// ends the live view of cameras on mobile data or battery after the
// configured minutes.
#include "device/camera/PPCSDeviceObj.h"

#include "app/Timing.h"
#include "device/camera/DeviceConfig.h"

#include <QTimer>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Minutes of the configuration as milliseconds (scaled in tests).
qint64 ScaledMinutes(long long minutes)
{
    return ScaledMs(std::chrono::minutes(minutes)).count();
}

}  // namespace

int PPCSDeviceObj::SlotDeviceStateChecked()
{
    if (!m_session.AuthGate())
        return 0;
    const std::uint32_t received = GetReceivedFlags();
    if (!(received & kReceivedStatus))
        SendCmd(kCgiGetStatus);
    // The parameters follow the status request; asked again only while they
    // have not come (a request still pending from an earlier tick would fetch
    // the whole map again and replace values filed since).
    if (!(received & kReceivedParams))
        QTimer::singleShot(ScaledMs(kParamsRequestDelay), this, [this] {
            if (!(GetReceivedFlags() & kReceivedParams))
                SendCmd(11);
        });

    const bool connected = m_session.IsConnected();
    if (m_live.LiveWanted() && !connected) {
        // The session of a wanted live view is gone: end the old view and
        // reconnect, within a budget of its own.
        if (m_live.RestartCount() < DeviceConfigInt("AutomaticReconnectionNum")) {
            m_live.CountRestart();
            SendCmd(4);
            m_session.Withdraw(kTaskLive);
            for (int i = 0; i < 100 && m_session.Running(kTaskLive); ++i) {
                m_session.Withdraw(kTaskLive);
                std::this_thread::sleep_for(10ms);
            }
            ReleaseSources(QString());
            Disconnect(true);
        }
        return 0;
    }
    if ((m_live.AutoOpen() || m_live.LiveWanted()) && connected && !m_session.Requested(kTaskLive))
        StartLive();
    return 0;
}

void PPCSDeviceObj::SlotCheckRemovePlayCountdown()
{
    const long long cd = DeviceConfigInt("RemovePlayCountdown");
    const long long lw = DeviceConfigInt("RemovePlayCountdownLw");
    const int is4g = GetParam(QStringLiteral("support_4g_module"), DeviceParamMaps::kStatusTable).toInt();
    bool hasLowPower = false;
    const QString lowPowerText = GetParam(QStringLiteral("support_low_power"), DeviceParamMaps::kStatusTable, &hasLowPower);
    const bool lowPower = hasLowPower && lowPowerText.toInt() != 0;
    const bool mobileCountdown = is4g > 0 && cd > 0;
    const bool batteryCountdown = lowPower && lw > 0;
    if (!mobileCountdown && !batteryCountdown)
        return;

    if (GetSensorState(-1) & kSensorFrames) {
        // The start time is only read under its lock: stopping the view takes
        // the send lock, which the live command holds while it sets the time.
        const QDateTime started = LiveStartTime();
        const QDateTime now = QDateTime::currentDateTime();
        auto passed = [&](long long minutes) {
            return started.isValid() && now >= started.addMSecs(ScaledMinutes(minutes));
        };
        // Each countdown applies only to the cameras it is for: the mobile
        // one not to a camera without the module, and an unset one never.
        if (mobileCountdown && passed(cd)) {
            StopLive(QStringLiteral("timeOutFrame"));
        } else if (batteryCountdown && passed(lw)) {
            StopLive(QStringLiteral("timeOutFrameLw"));
            Disconnect(false);
            Stop(false);
        }
    }
    // Record play ends the same way once the record players exist.
}
