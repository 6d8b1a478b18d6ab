// A simulated camera's LAN side: it answers the discovery probe on UDP 8600
// with its record, applies address changes sent to it, and serves a factory
// reset over HTTP (GET /restore_factory.cgi). Plain sockets and one thread of
// its own; no Qt event loop.
//
// Sockets: one bound to 0.0.0.0:8600 (SO_REUSEADDR, shared with every other
// responder on the host, each getting a copy of a broadcast), one bound to
// its own address:8600, from which it answers, so that the source of a reply
// names the camera and unicast requests land there alone; and the HTTP
// listener on its own address and HTTP port. Sockets are made in the network
// namespace of the thread that calls Start, so a test can place responders in
// namespaces of its own.
#pragma once

#include "device/protocol/FindCamRecord.h"

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devpeers {

struct LanCameraConfig {
    std::string ip = "127.0.0.11";
    std::string mask = "255.0.0.0";
    std::string gateway = "127.0.0.1";
    std::string dns1 = "127.0.0.1";
    std::string dns2 = "0.0.0.0";
    std::uint16_t httpPort = 8081;
    std::string did = "SIMLAN-000001-ABCDE";
    std::string name = "SimCamera";
    std::string sysVer = "48.2.57.12";
    std::string user = "admin";
    std::string password = "472915";
    std::uint8_t dhcp = 0;
    std::string spareIp;  // where "answer from elsewhere" comes from; "" = ip
};

// Fault switches, readable by the responder's thread at any time.
struct LanFaults {
    std::atomic<int> replyLength{524};             // bytes of a search reply (2000: oversize)
    std::atomic<bool> badMagic{false};             // replies start 48 44
    std::atomic<bool> unterminatedDid{false};      // the DID field filled without a NUL
    std::atomic<bool> silent{false};               // no search replies
    std::atomic<int> repeat{1};                    // replies per probe (2: a duplicate; 100: a flood)
    std::atomic<int> delayMs{0};                   // before answering a probe
    std::atomic<int> modifyResult{0x8000};         // result of an address change
    std::atomic<bool> modifySilent{false};         // no answer to an address change
    std::atomic<bool> modifyFromElsewhere{false};  // answer from spareIp
    std::atomic<int> modifyIdDelta{0};             // added to the echoed request id
    std::atomic<int> modifyReplyLength{328};       // bytes of an address-change answer
};

class LanResponder {
public:
    explicit LanResponder(LanCameraConfig config);
    ~LanResponder();
    LanResponder(const LanResponder&) = delete;
    LanResponder& operator=(const LanResponder&) = delete;

    // Opens the sockets in the calling thread's network namespace and starts
    // the thread. False when a socket could not be opened.
    bool Start();
    void Stop();

    LanFaults& Faults() { return m_faults; }
    // Further answers to every probe, sent after the camera's own: its
    // record with each of these device IDs in turn (raw bytes, cut to 31, so
    // an ID may be empty or hold control bytes). Empty list: none.
    void SetExtraDids(std::vector<std::string> dids);
    tagFindCam_Data_BcastParam Record() const;
    std::string Address() const;
    int ProbesSeen() const { return m_probes; }
    int FactoryResets() const { return m_resets; }
    // Every address-change request received, whole, in order.
    std::vector<std::vector<std::uint8_t>> ModifyRequests() const;

    // The record a camera with this configuration sends.
    static tagFindCam_Data_BcastParam MakeRecord(const LanCameraConfig& config);

private:
    void Run();
    void AnswerProbe(const sockaddr_in& from);
    void HandleModify(const std::uint8_t* data, std::size_t len, const sockaddr_in& from);
    void HandleHttp(int client);
    bool Rebind(const std::string& ip);

    mutable std::mutex m_lock;                          // the configuration and the requests (leaf)
    LanCameraConfig m_config;                           // -- m_lock
    std::vector<std::vector<std::uint8_t>> m_modifies;  // -- m_lock
    std::vector<std::string> m_extraDids;               // -- m_lock
    LanFaults m_faults;
    std::atomic<int> m_probes{0};
    std::atomic<int> m_resets{0};
    int m_probeSock = -1;  // -- responder thread after Start
    int m_ownSock = -1;    // -- responder thread after Start
    int m_spareSock = -1;  // -- responder thread after Start (answers "from elsewhere")
    int m_httpSock = -1;   // -- responder thread after Start
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace devpeers
