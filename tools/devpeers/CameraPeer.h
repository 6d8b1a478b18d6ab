// Simulated cameras for the development peers: cameras of both device
// families on one device peer of the own P2P engine (hl::HlDevicePeer) on
// this machine, each with its device ID and a "DAS-" init string of its own
// that names 127.0.0.1, each a SimCamera that speaks the camera protocol on
// the sessions the engine brings it.
//
//   own engine:   "ORVC" + eight digits + "SIMUL"  (the client's own-engine table)
//   PPCS family:  "ORVP-" + six digits + "-SIMUL"  (the client's PPCS function set,
//                 which runs over the same engine)
//
// One service thread accepts the sessions and serves every camera (commands,
// talk-back and paced live media from loops encoded once and shared), so 64
// streaming cameras cost little. RegisterWith puts the cameras into the
// simulated cloud (device list, init strings, firmware answers) and into the
// simulated wake-up service (a wake-up command wakes the camera).
//
// The engine finds cameras by broadcast. On a namespace with loopback only, a
// route for the broadcast address is needed:
//   ip route add 255.255.255.255/32 dev lo src 127.0.0.1
// With servers (Options::servers) the engine also finds them through the
// servers, without a broadcast route.
#pragma once

#include "tools/devpeers/SimCamera.h"

#include <QJsonArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hl {
class HlDevicePeer;
}

namespace devpeers {

class CloudPeer;
class WakeupPeer;

struct SimulatedCamera {
    std::string did;         // "ORVC00000001SIMUL" or "ORVP-000001-SIMUL"
    std::string initString;  // "DAS-..."
    int das = 0;
    bool ppcs = false;  // the PPCS family
    std::string vuid;   // the ID the account lists it under: "ORVV0000001SIMV", "ORVW0000001SIMV"
};

// The user id that owns none of the simulated cameras: the cloud lists every
// fourth camera as shared with the account by this user.
inline constexpr int kSharingUserId = 900001;

class CameraPeers {
public:
    static constexpr std::uint16_t kDefaultLanPort = 65530;
    static constexpr int kMaxCameras = 256;  // of each family

    struct Options {
        int ownEngine = 0;   // own-engine cameras (indices 0..ownEngine-1)
        int ppcsFamily = 0;  // PPCS-family cameras (the indices after them)
        std::uint16_t lanPort = kDefaultLanPort;
        SimCameraConfig config;
        // The engine's servers (devpeers::P2PServerPeer) the cameras use: their
        // init strings name them, the cameras log in to them and sit on
        // 127.0.0.1. Empty: the init strings name 127.0.0.1 and the cameras
        // are found on the LAN only.
        std::vector<std::string> servers;
    };
    explicit CameraPeers(Options options);
    // Own-engine cameras only; count is clamped to 0..kMaxCameras.
    explicit CameraPeers(int count, std::uint16_t lanPort = kDefaultLanPort);
    ~CameraPeers();
    CameraPeers(const CameraPeers&) = delete;
    CameraPeers& operator=(const CameraPeers&) = delete;

    // False when the LAN port could not be bound.
    bool Listening() const;
    int Count() const;
    SimCamera& Camera(int i);
    SimCamera* Find(const QString& did);
    const std::vector<SimulatedCamera>& Cameras() const { return m_cameras; }
    // The device side. Its sessions belong to the cameras: do not take them with WaitSession.
    hl::HlDevicePeer& Device() { return *m_device; }

    // Adds each camera to the account's device list, its init string to the
    // init-string table under its device ID, and a firmware answer for the
    // cameras' firmware version.
    void RegisterWith(CloudPeer& cloud) const;
    // Makes the wake-up service know every camera on a channel (0 Wi-Fi,
    // 1 mobile; status "sleep" or "activation"), and wake a camera when it
    // passes on a wake-up command.
    void RegisterWith(WakeupPeer& wakeup, int channel = 0) const;
    // Serves the cameras' switches on the cloud's control port, for tests and
    // people in other processes (the cloud's control paths must be enabled):
    //   POST <control>camera {"camera": DID, VUID or 0-based index,
    //                         "switch": "online"|"asleep"|"silent"|"talkbackReading"|"echoClientMark"
    //                                   (with "on": true/false; echoClientMark takes an optional "command"),
    //                                   "unanswered" (with "command": "get_params.cgi", "on"),
    //                                   "slowConnect" (with "ms": reaching the camera takes that long),
    //                                   "dropSessions"|"reboot",
    //                                   "recordPace" (with "pace": 0 fast, else times real time),
    //                                   "recordFault" (with "fault": "none", "cutMidFrame",
    //                                   "dropSession", "noEndMarker"),
    //                                   "hostile" (with "mode": a Hostile name such as
    //                                   "badStartCode", "mediaBadSensor" or "none", optional "count")}
    //   GET  <control>camera?camera=ID  the camera's state
    // Both answer the camera's state (did, online, asleep, connectDelayMs, openSessions,
    // sessionsAccepted, streaming, videoFramesSent, hostileMediaSent); a bad
    // request gets 400 with {"msg": what is wrong}.
    void ServeControlOn(CloudPeer& cloud) const;
    // [{"did", "family" ("own" or "ppcs"), "initString", "lanPort", "asleep"}...] for the devpeers start line.
    QJsonArray Describe() const;
    // Waits until the video loops the cameras stream are encoded (they are
    // made on first use; this makes them at once).
    bool WaitMediaReady(std::chrono::milliseconds timeout);
    // Encodes the video loop camera i would stream in another format now, so
    // that switching to it does not pause the stream while it is made.
    bool WaitVideoReady(int i, int codecId, int width, int height, int fps, std::chrono::milliseconds timeout);

    // The device IDs of camera i (0-based) of each family.
    static std::string DidFor(int index);
    static std::string PpcsDidFor(int index);
    static std::string VuidFor(int index, bool ppcs);
    // The encrypted device password of a cloud record: lower-case hexadecimal
    // AES-128-CBC (zero IV, PKCS#7) under MD5(keyText + the account's salt).
    static QString SecurityFor(const QString& password, const QString& keyText);

private:
    struct Shared;
    void Run();

    std::vector<SimulatedCamera> m_cameras;
    std::uint16_t m_lanPort;
    std::unique_ptr<MediaLibrary> m_media;
    std::unique_ptr<hl::HlDevicePeer> m_device;
    std::shared_ptr<Shared> m_shared;
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace devpeers
