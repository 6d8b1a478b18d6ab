// A UDP relay on loopback that impairs what it carries: loss, duplication,
// reordering and delay, decided by a seeded generator so a run can be
// repeated. It relays one conversation: datagrams that reach its front
// socket go to the target from its upstream socket, and whatever the target
// sends back to the upstream socket goes to the last sender seen on the front.
//
// Every decision is made in arrival order from the one generator, so the same
// seed and the same datagram sequence give the same losses, copies and swaps.
// Held datagrams (delayed or held back for reordering) are bounded; beyond the
// bound a datagram is dropped and counted.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class UdpImpairProxy {
public:
    struct Options {
        int lossPercent = 0;       // dropped datagrams
        int duplicatePercent = 0;  // datagrams sent twice
        int reorderPercent = 0;    // datagrams held back until the next one in their direction has gone
        std::chrono::milliseconds delayMin{0}, delayMax{0};  // uniform extra delay per datagram
        std::chrono::milliseconds reorderHoldLimit{50};      // a held-back datagram goes after this at the latest
        std::size_t maxHeld = 512;                           // datagrams waiting for their time
        std::uint64_t seed = 1;
    };
    struct Stats {
        std::uint64_t received = 0;    // datagrams read from either socket
        std::uint64_t forwarded = 0;   // datagrams sent on (copies count)
        std::uint64_t lost = 0;        // dropped by the loss rule
        std::uint64_t duplicated = 0;  // extra copies sent
        std::uint64_t reordered = 0;   // held back behind a later datagram
        std::uint64_t overflow = 0;    // dropped because too many were held
    };

    explicit UdpImpairProxy(Options options);
    ~UdpImpairProxy();
    UdpImpairProxy(const UdpImpairProxy&) = delete;
    UdpImpairProxy& operator=(const UdpImpairProxy&) = delete;

    // False when a socket could not be made.
    bool Ok() const { return m_front >= 0 && m_upstream >= 0; }
    // The front socket, on 127.0.0.1.
    sockaddr_in FrontAddress() const;
    // Where datagrams from the front go; may change while running.
    void SetTarget(const sockaddr_in& target);
    // A cut relay drops everything, both ways (counted as lost).
    void SetCut(bool cut);
    Stats GetStats() const;

private:
    enum Direction { kToTarget = 0, kToClient = 1 };
    struct Item {
        Direction dir;
        std::vector<std::uint8_t> data;
    };
    using Clock = std::chrono::steady_clock;

    void Loop();
    void Arrive(Direction dir, std::vector<std::uint8_t> data, Clock::time_point now);  // m_mu held
    void Schedule(Clock::time_point at, Item item);                                     // m_mu held
    void Send(const Item& item);                                                        // m_mu held
    int Percent();                                                                      // m_mu held

    Options m_options;
    int m_front = -1, m_upstream = -1, m_wake = -1;
    mutable std::mutex m_mu;  // everything below
    std::uint64_t m_rng;
    sockaddr_in m_target{}, m_client{};
    bool m_haveClient = false;
    bool m_cut = false;
    bool m_stop = false;
    std::multimap<Clock::time_point, Item> m_queue;
    struct Held {
        bool present = false;
        Item item;
        Clock::time_point limit;
    };
    Held m_held[2];
    Stats m_stats;
    std::thread m_thread;
};

}  // namespace testsupport
