// The device side of the engine, for simulated cameras: it answers the LAN
// connect broadcast of the cameras it hosts, accepts sessions and carries
// their eight channels. One socket on the device LAN port serves every hosted
// camera; each session gets a socket of its own. One thread runs it all.
#pragma once

#include "p2p/engine/HlChannelCore.h"

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hl {

struct HostedCamera {
    std::string did;
    std::string initString;                 // gives das and packet key
    std::uint32_t version = kHlApiVersion;  // announced in the LAN hello
};

class HlDevicePeer {
public:
    struct Options {
        std::vector<HostedCamera> cameras;
        std::uint16_t lanPort = 65530;
        // Impairment of session traffic in both directions, from a seeded
        // generator: loss and duplication in percent, and holding back one
        // datagram in reorderPercent cases so that the next overtakes it.
        int lossPercent = 0, duplicatePercent = 0, reorderPercent = 0;
        unsigned seed = 1;
        // Where a new session's traffic goes, given the engine's address:
        // tests put a relay in between this way. Unset: straight back.
        std::function<sockaddr_in(const sockaddr_in& engine)> route;
    };
    explicit HlDevicePeer(Options options);
    ~HlDevicePeer();
    HlDevicePeer(const HlDevicePeer&) = delete;
    HlDevicePeer& operator=(const HlDevicePeer&) = delete;

    bool Listening() const { return m_listen >= 0; }

    // The next session accepted since the last call, or -1 after the time-out.
    int WaitSession(std::chrono::milliseconds timeout);
    std::string SessionDid(int id);
    std::uint16_t SessionPort(int id);
    std::uint64_t EncryptedMessages(int id);
    Key16 SessionChannelKey(int id);

    // Channel operations on an accepted session.
    int Write(int id, int channel, ByteView data);  // the size, -102, -15, or -11 when gone
    // Reads exactly n bytes or returns what arrived before the time-out.
    int Read(int id, int channel, std::uint8_t* out, int n, std::chrono::milliseconds timeout);
    // Sends the close message and forgets the session.
    void Close(int id);
    // A silent session neither answers nor sends anything.
    void SetSilent(int id, bool silent);
    // True once the engine side sent its close message.
    bool ClosedByPeer(int id);
    // A camera that does not answer the LAN connect (asleep, offline): the
    // engine's connect finds nothing. Every hosted camera answers at first.
    void SetCameraAnswering(const std::string& did, bool answering);

private:
    struct Camera;
    struct DevSession;
    void Loop();
    void HandleLan(ByteView d, const sockaddr_in& from);
    void HandleSession(DevSession& s, ByteView d, const sockaddr_in& from);
    DevSession* Find(int id);
    // Applies the impairment: how many copies of this datagram to pass on.
    int Copies();

    Options m_options;
    std::uint64_t m_rng;
    std::mutex m_mu;  // everything below
    std::condition_variable m_cv;
    std::vector<Camera> m_cameras;
    std::vector<std::unique_ptr<DevSession>> m_sessions;
    std::size_t m_announced = 0;
    int m_listen = -1;
    int m_nextId = 1;
    bool m_stop = false;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace hl
