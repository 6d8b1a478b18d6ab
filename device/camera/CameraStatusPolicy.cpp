// The camera object's timer policies.
#include "device/camera/CameraStatusPolicy.h"

#include "app/Timing.h"
#include "device/camera/CameraSession.h"
#include "app/GlobalConfig.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/live/LiveChannel.h"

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

CameraStatusPolicy::CameraStatusPolicy(PPCSDeviceObj& camera, CameraSession& session, LiveChannel& live)
    : m_camera(camera), m_session(session), m_live(live)
{}

int CameraStatusPolicy::PollStatus()
{
    if (!m_session.AuthGate())
        return 0;
    const std::uint32_t received = m_camera.GetReceivedFlags();
    if (!(received & kReceivedStatus))
        m_camera.SendCmd(kCmdGetStatus);
    // The parameters follow the status request; asked again only while they
    // have not come (a request still pending from an earlier tick would fetch
    // the whole map again and replace values filed since).
    if (!(received & kReceivedParams))
        QTimer::singleShot(ScaledMs(PPCSDeviceObj::kParamsRequestDelay), &m_camera, [this] {
            if (!(m_camera.GetReceivedFlags() & kReceivedParams))
                m_camera.SendCmd(kCmdGetParams);
        });

    const bool connected = m_session.IsConnected();
    if (m_live.LiveWanted() && !connected) {
        // The session of a wanted live view is gone: end the old view and
        // reconnect, within a budget of its own. While a connect of this
        // camera is under way (a relayed path, a camera being woken may take
        // many seconds) it is left to finish: breaking it would end it and,
        // as the break is process-wide, every other camera's connect too.
        const bool connecting = m_session.Connecting();
        if (connecting || m_live.RestartCount() < cfg::AutomaticReconnectionNum()) {
            m_camera.SendCmd(kCmdLiveStop);
            m_session.Withdraw(kTaskLive);
            for (int i = 0; i < 100 && m_session.Running(kTaskLive); ++i) {
                m_session.Withdraw(kTaskLive);
                std::this_thread::sleep_for(10ms);
            }
            m_camera.ReleaseSources(QString());
            // A connect may have started while the old view ended (the
            // session's own reconnect): it is left alone too.
            if (!connecting && m_session.ReconnectUnlessConnecting())
                m_live.CountRestart();
        }
        return 0;
    }
    OpenWantedLive();
    return 0;
}

void CameraStatusPolicy::OpenWantedLive()
{
    if (!m_session.AuthGate())
        return;
    if ((m_live.AutoOpen() || m_live.LiveWanted()) && m_session.IsConnected() && !m_session.Requested(kTaskLive))
        m_live.StartLive();
}

void CameraStatusPolicy::CheckCountdown()
{
    const long long cd = cfg::RemovePlayCountdown();
    const long long lw = cfg::RemovePlayCountdownLw();
    const int is4g = m_camera.GetParam(QStringLiteral("support_4g_module"), DeviceParamMaps::kStatusTable).toInt();
    bool hasLowPower = false;
    const QString lowPowerText = m_camera.GetParam(QStringLiteral("support_low_power"), DeviceParamMaps::kStatusTable,
                                                   &hasLowPower);
    const bool lowPower = hasLowPower && lowPowerText.toInt() != 0;
    const bool mobileCountdown = is4g > 0 && cd > 0;
    const bool batteryCountdown = lowPower && lw > 0;
    if (!mobileCountdown && !batteryCountdown)
        return;

    if (m_live.SensorState(-1) & kSensorFrames) {
        // The start time is only read under its lock: stopping the view takes
        // the send lock, which the live command holds while it sets the time.
        const QDateTime started = m_live.LiveStartTime();
        const QDateTime now = QDateTime::currentDateTime();
        auto passed = [&](long long minutes) {
            return started.isValid() && now >= started.addMSecs(ScaledMinutes(minutes));
        };
        // Each countdown applies only to the cameras it is for: the mobile
        // one not to a camera without the module, and an unset one never.
        if (mobileCountdown && passed(cd)) {
            m_camera.StopLive(QStringLiteral("timeOutFrame"));
        } else if (batteryCountdown && passed(lw)) {
            m_camera.StopLive(QStringLiteral("timeOutFrameLw"));
            m_session.Disconnect(false);
            m_camera.Stop(false);
        }
    }
    // Record play ends the same way once the record players exist.
}
