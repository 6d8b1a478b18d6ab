// The UDP transport of LAN discovery: one socket per up adapter, bound to the
// adapter's IPv4 address (port chosen by the system), with a listener on the
// global thread pool that hands every datagram to one callback. Broadcasts go
// out through every adapter; a unicast goes out through one chosen adapter.
//
// Threads: construction, StartListenAdapters, the sends and the destructor
// run on the owner's thread; each listener runs on its own pool thread and
// calls the callback there. Datagrams longer than the 1024-byte buffer are
// dropped (logged), and transient receive errors do not end a listener.
#pragma once

#include "device/command/AsynCallbackTaskManager.h"

#include <QFuture>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

using UdpRecvCallback = std::function<void(char* data, int len, void* user, char* addr, int port, int socket_id)>;

class UdpBroadcaster {
public:
    static constexpr int kSlots = 16;
    static constexpr int kBufferSize = 1024;
    static constexpr int kWaitMs = 10;           // readiness wait per pass: a stop is seen this fast
    static constexpr int kSendTimeoutMs = 2000;  // SO_SNDTIMEO

    UdpBroadcaster();
    ~UdpBroadcaster();
    UdpBroadcaster(const UdpBroadcaster&) = delete;
    UdpBroadcaster& operator=(const UdpBroadcaster&) = delete;

    // One listener per up adapter with an IPv4 address, at most kSlots. The
    // sockets are bound before this returns, so a broadcast right after it
    // goes out.
    void StartListenAdapters(UdpRecvCallback callback, void* user);
    void broadcast(const char* data, int len, unsigned short port);
    void sendTo(int socket_id, const char* addr, const char* data, int len, unsigned short port);

    // Pending replies of requests sent through this broadcaster.
    AsynCallbackTaskManager& replyTable() { return m_replyTable; }

    // For tests and logs: listeners running, and a slot's bound address.
    int ListenerCount() const;
    std::string SlotAddress(int socket_id) const;

private:
    struct Slot {
        std::atomic<int> active{0};
        std::atomic<int> running{0};
        std::atomic<int> socket{-1};
        std::mutex sendLock;   // held to send through socket and to close it (leaf)
        QFuture<void> future;  // -- owner thread
        std::string address;   // -- written before the listener starts, then read-only
    };

    void ListenLoop(int slot, UdpRecvCallback callback, void* user);
    void CloseSlot(Slot& slot);

    AsynCallbackTaskManager m_replyTable;
    std::array<Slot, kSlots> m_slots;
};
