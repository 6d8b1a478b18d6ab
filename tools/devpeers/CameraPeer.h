// Simulated cameras of the own P2P engine for the development peers: N
// cameras on one device peer on this machine, each with its device ID and a
// "DAS-" init string of its own that names 127.0.0.1. They answer the LAN
// connect on the device LAN port, accept sessions and carry the eight
// channels; RegisterWith puts them into the simulated cloud's device list and
// init-string table.
//
// The engine finds them by broadcast. On a namespace with loopback only, a
// route for the broadcast address is needed:
//   ip route add 255.255.255.255/32 dev lo src 127.0.0.1
#pragma once

#include <QJsonArray>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hl {
class HlDevicePeer;
}

namespace devpeers {

class CloudPeer;

struct SimulatedCamera {
    std::string did;        // "ORVC" + eight digits + "SIMUL"
    std::string initString; // "DAS-..."
    int das = 0;
};

class CameraPeers {
public:
    static constexpr std::uint16_t kDefaultLanPort = 65530;
    static constexpr int kMaxCameras = 256;

    // count is clamped to 0..kMaxCameras.
    explicit CameraPeers(int count, std::uint16_t lanPort = kDefaultLanPort);
    ~CameraPeers();
    CameraPeers(const CameraPeers&) = delete;
    CameraPeers& operator=(const CameraPeers&) = delete;

    // False when the LAN port could not be bound.
    bool Listening() const;
    const std::vector<SimulatedCamera>& Cameras() const { return m_cameras; }
    // The device side, for tests that talk over the sessions.
    hl::HlDevicePeer& Device() { return *m_device; }

    // Adds each camera to the account's device list and its init string to
    // the init-string table under its device ID.
    void RegisterWith(CloudPeer& cloud) const;
    // [{"did", "initString", "lanPort"}...] for the devpeers start line.
    QJsonArray Describe() const;

    // The device ID of camera i (0-based).
    static std::string DidFor(int index);

private:
    std::vector<SimulatedCamera> m_cameras;
    std::uint16_t m_lanPort;
    std::unique_ptr<hl::HlDevicePeer> m_device;
};

} // namespace devpeers
