// The own P2P engine's platform for the development peers: rendezvous
// servers (UDP 65200, TCP 65527), relay servers (UDP 65000 and a port per
// session, TCP 65526) and a pair relay (the relay that servers hand out in
// their answers to relay requests 46 and 47), each on its own loopback
// address. Plain C++ on one thread; nothing here needs Qt.
//
// The servers know the cameras from their logins (HlDevicePeer logs its
// cameras in; HlPlatformLink.h) and pass a client's connect on to the camera,
// which answers with its session socket; relays reach a camera's session the
// same way. What the servers answer is set by a scenario (device online or
// offline, session limit, no relay, relays offered, pair relays, silent
// servers and relays) that tests change at run time. Everything the peers
// receive is checked for length and range; what does not fit is counted as
// "bad" and dropped.
#pragma once

#include "p2p/engine/HlPackets.h"

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devpeers {

class P2PServerPeer {
public:
    static constexpr std::uint16_t kServerUdpPort = 65200, kServerTcpPort = 65527;
    static constexpr std::uint16_t kRelayUdpPort = 65000, kRelayTcpPort = 65526;

    enum class TcpMode { kAnswer, kRefuse, kSilent };
    struct ServerOptions {
        std::string ip;                  // 127.0.0.2, 127.0.0.3, ...
        bool silentUdp = false;          // reads everything, answers nothing over UDP
        TcpMode tcp = TcpMode::kAnswer;  // the TCP query port: answer, not listening, or accept and stay silent
    };
    struct RelayOptions {
        std::string ip;                        // 127.0.0.10, ...
        bool tcp = true;                       // listens on TCP 65526 and is listed as TCP-capable
        bool silentUdp = false;                // never answers the port request
        bool silentTcp = false;                // accepts the TCP relay, never answers its login
        std::uint16_t tcpControlLimit = 1100;  // the control frame after the login: a fragment limit, 0: an empty frame
    };
    enum class DeviceAnswer {
        kDirect,        // the device's addresses (and, with offerRelays, relays)
        kOffline,       // sub-type 1: the device is offline
        kSessionMax,    // sub-type 5
        kNoRelay,       // sub-type 0 with bit 7: no relay for this device
        kRelayOffered,  // sub-type 7: a relay between the peers is offered
    };
    struct Scenario {
        DeviceAnswer answer = DeviceAnswer::kDirect;
        bool lanInfo = true;          // sub-type 0 with the device's LAN address, before the address answer
        bool offerRelays = false;     // sub-type 2 with the relay list, and address answers with bit 7
        bool tcpPreferred = false;    // bit 7 of the relay-list answer
        int pairRelayPath = 0;        // 3: the answer to request 46 names the pair relay, 4: the one to 47, 0: neither
        bool answerRelayList = true;  // type 76
        int tcpQueryKind = 2;         // the TCP query's answer kind (0..5)
        bool tcpQueryReady = true;    // with kind 2: the TCP relay is ready
        // Hostile answers: when set, a TCP query is answered with exactly
        // these bytes (length byte included, or not), and the connection is
        // closed after them when tcpQueryRawClose is set.
        hl::Bytes tcpQueryRaw;
        bool tcpQueryRawClose = false;
    };
    struct Options {
        std::vector<ServerOptions> servers;    // in the order of the init string's server list
        std::vector<RelayOptions> relays;      // offered in this order
        std::string pairRelayIp;               // "" : no pair relay
        std::vector<std::string> initStrings;  // das numbers and packet keys the peers check idents with
        Scenario scenario;
    };

    explicit P2PServerPeer(Options options);
    ~P2PServerPeer();
    P2PServerPeer(const P2PServerPeer&) = delete;
    P2PServerPeer& operator=(const P2PServerPeer&) = delete;

    // False when a socket could not be bound.
    bool Ok() const { return m_ok; }

    void SetScenario(const Scenario& scenario);
    void SetServerSilent(int server, bool silent);
    void SetRelaySilent(int relay, bool silentUdp, bool silentTcp);
    // On every TCP relay connection of a relay: a frame header with this
    // length (1500 and above end the client's relay), or a closed connection.
    void SendTcpRelayLength(int relay, std::uint16_t length);
    void DropTcpRelayConnections(int relay);
    // On every logged-in TCP relay connection of a relay: these bytes as
    // they stand (garbage, a cut frame, a control frame of our own), and
    // with closeAfter the connection's end once they are out.
    void SendTcpRelayRaw(int relay, const hl::Bytes& bytes, bool closeAfter);
    // The longest frame body a relay received from clients over TCP so far.
    int LargestTcpFrame(int relay);

    // A camera logged in during the last three seconds.
    bool DeviceOnline(const std::string& did);

    // What the peers received, in order: "query" (a device query at server
    // index), "query18" (its short form), "query-socket" (either form, index
    // = the client's socket it names), "relay-req-46"/"relay-req-47",
    // "relay-list", "report" (index = server; see Reports), "tcp-query",
    // "tcp-report", "port-request" / "relay-punch" / "keepalive" /
    // "prefixed-data" / "knock" / "tcp-login" / "tcp-alive-answer" (index =
    // relay), "pair-punch" / "pair-confirm" / "pair-data", "bad" (dropped:
    // too short, out of range, a failed ident).
    struct Event {
        std::chrono::steady_clock::time_point at;
        std::string what;
        int index = 0;
    };
    std::vector<Event> Events();
    int Count(const std::string& what, int index = -1);
    struct Report {
        int server = 0;         // -1 over TCP
        std::uint8_t type = 0;  // 44, 74, or 9 over TCP
        int resultByte = 0;
        std::array<std::uint8_t, 4> peerIp{};
        int relays = -1;  // the relay count of the statistics (not in type 74)
    };
    std::vector<Report> Reports();

    // One JSON object naming the endpoints, for the devpeers start line.
    std::string DescribeJson() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
    bool m_ok = false;
};

}  // namespace devpeers
