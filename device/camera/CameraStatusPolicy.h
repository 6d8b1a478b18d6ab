// The camera object's timer policies on the GUI thread: the status poll
// (every 3 s from Connect to Stop), which asks for the status and the
// parameters until they came and restarts or opens a wanted live view, and
// the live countdown (every 5 s), which ends the live view of cameras on
// mobile data or battery after the configured minutes. No lock of its own.
#pragma once

class CameraSession;
class LiveChannel;
class PPCSDeviceObj;

class CameraStatusPolicy {
public:
    CameraStatusPolicy(PPCSDeviceObj& camera, CameraSession& session, LiveChannel& live);
    CameraStatusPolicy(const CameraStatusPolicy&) = delete;
    CameraStatusPolicy& operator=(const CameraStatusPolicy&) = delete;

    // SlotDeviceStateChecked.
    int PollStatus();
    // The poll's last step alone: a connected camera whose live view is
    // wanted or opened automatically starts it unless it is requested.
    void OpenWantedLive();
    // SlotCheckRemovePlayCountdown.
    void CheckCountdown();

private:
    PPCSDeviceObj& m_camera;
    CameraSession& m_session;
    LiveChannel& m_live;
};
