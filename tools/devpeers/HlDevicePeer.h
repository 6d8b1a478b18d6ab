// The device side of the engine, for simulated cameras: it answers the LAN
// connect broadcast of the cameras it hosts, accepts sessions and carries
// their eight channels. One socket on the device LAN port serves every hosted
// camera; each session gets a socket of its own. One thread runs it all.
#pragma once

#include "p2p/engine/HlChannelCore.h"

#include <netinet/in.h>

#include <array>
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
        // Sessions through servers: the cameras log in to these servers
        // (IPv4 texts, UDP 65200) once a second and take the connect
        // requests they pass on; relays reach the sessions the same way
        // (HlPlatformLink.h). Empty: LAN only.
        std::vector<std::string> servers;
        // The device's own address: the control and session sockets bind to
        // it (all zero: any), and the servers hand it to clients.
        std::array<std::uint8_t, 4> address{};
        // Announced to the servers as the cameras' LAN address (zero: address).
        std::array<std::uint8_t, 4> lanAddress{};
        // A connected session whose engine sent nothing for peerSilence is
        // taken as closed by it (the engine probes every second while idle
        // and gives up after ten unanswered probes); one that did not connect
        // within pendingLimit is forgotten.
        std::chrono::milliseconds peerSilence{15000}, pendingLimit{30000};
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
    // Bytes written to the channel and not yet acknowledged (-11 when gone).
    std::int64_t Backlog(int id, int channel);
    // Reads exactly n bytes or returns what arrived before the time-out.
    int Read(int id, int channel, std::uint8_t* out, int n, std::chrono::milliseconds timeout);
    // Sends the close message (unless the engine closed it) and forgets the
    // session; its id then reads as closed. Whoever took a session from
    // WaitSession closes it, also after the engine closed it.
    void Close(int id);
    // A silent session neither answers nor sends anything.
    void SetSilent(int id, bool silent);
    // Sends one datagram as it stands from the session's socket to its peer
    // (tests: what a hostile or broken camera would send).
    void SendRaw(int id, ByteView datagram);
    // True once the engine side sent its close message, or went silent for
    // 15 s (it died without one), or the session is gone.
    bool ClosedByPeer(int id);
    // A camera that does not answer the LAN connect (asleep, offline): the
    // engine's connect finds nothing. Every hosted camera answers at first.
    // A camera that does not answer neither logs in to the servers nor takes
    // their connect requests.
    void SetCameraAnswering(const std::string& did, bool answering);
    // A slow camera (a long path, a camera that comes up late): after each
    // session of it has started, the connects that ask for it (LAN connect,
    // LAN port request, a server's connect request) go unanswered until delay
    // has passed since the first of them asked, so that reaching it takes
    // that long however often the client tries. 0: answered at once.
    void SetCameraConnectDelay(const std::string& did, std::chrono::milliseconds delay);

    // Blocked direct paths, for every hosted camera: a LAN-blocked device
    // ignores the LAN connect broadcast and the LAN port request; a
    // punch-blocked one ignores punches and direct-path confirmations (as if
    // a NAT stood in between), so only relays reach it.
    void SetLanBlocked(bool blocked);
    void SetPunchBlocked(bool blocked);
    struct Counters {
        int punches = 0;          // 1-byte punches (type 15) at session sockets
        int knocks = 0;           // 1-byte LAN knocks (type 5) at session sockets
        int logins = 0;           // logins sent to the servers
        int connectRequests = 0;  // connect requests from the servers
        int lanPortRequests = 0;  // LAN port requests answered
        int binds = 0;            // relays that took a session
    };
    Counters GetCounters();
    // Where a session's traffic goes now (the engine, or a relay).
    sockaddr_in SessionPeer(int id);

private:
    struct Camera;
    struct DevSession;
    void Loop();
    void HandleLan(ByteView d, const sockaddr_in& from);
    void HandleSession(DevSession& s, ByteView d, const sockaddr_in& from);
    void HandleControl(ByteView d, const sockaddr_in& from);
    void HandleLanPortRequest(ByteView d, const sockaddr_in& from);
    const Camera* IdentifiedCamera(ByteView d, std::uint32_t* aid) const;
    // True while a slow camera still holds back its answer to this connect.
    bool HeldBack(const Camera& cam, std::uint32_t aid);
    void SendLogins();
    DevSession* SessionFor(const Camera& cam, std::uint32_t aid);
    DevSession* NewSession(const Camera& cam, std::uint32_t aid, std::uint32_t nonce);
    void StartCore(DevSession& s, std::uint32_t clientVersion);
    // Forgets sessions that never connected and ends those whose engine
    // went quiet.
    void ForgetGoneSessions(Millis now);
    DevSession* Find(int id);
    // Applies the impairment: how many copies of this datagram to pass on.
    int Copies();

    Options m_options;
    std::uint64_t m_rng;
    std::mutex m_mu;  // everything below
    std::condition_variable m_cv;
    std::vector<Camera> m_cameras;
    std::vector<std::unique_ptr<DevSession>> m_sessions;
    int m_listen = -1;
    int m_control = -1;  // logins, connect requests and relay binds
    std::chrono::milliseconds m_nextLogin{0};
    bool m_lanBlocked = false, m_punchBlocked = false;
    Counters m_counters;
    int m_nextId = 1;
    bool m_stop = false;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace hl
