/*
 * Opens one UDP socket per adapter and runs a receive loop for each on the global thread pool. A
 * slot ties together an adapter's socket, flags and task, and its index is the socket_id that
 * callbacks receive and sendTo expects. The owner's thread fills a slot before its loop starts;
 * from then on the loop alone closes the socket, while senders use it under the slot's sendLock.
 * Shutdown clears the active flags, waits for the loops and then stops the reply table.
 */
#include "devices/lan/UdpBroadcaster.h"

#include "platform/net/Adapters.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <util/base.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Opens a UDP socket with broadcast permission and the send time-out, bound
// to address with a port of the system's choice; -1 when that fails.
int OpenBoundSocket(const std::string& address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Splits milliseconds into seconds and microseconds: 2000 gives 2 s and 0 us.
    timeval timeout{UdpBroadcaster::kSendTimeoutMs / 1000, (UdpBroadcaster::kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    blog(LOG_INFO, " UDP was listen,addr: %s ,port:%d", address.c_str(), 0);
    return fd;
}

// These errors concern a single call or datagram, not the socket, so the listener goes on; any
// other error ends it.
bool TransientReceiveError(int error)
{
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNREFUSED || error == EMSGSIZE ||
           error == ENOMEM;
}

}  // namespace

UdpBroadcaster::UdpBroadcaster() = default;

UdpBroadcaster::~UdpBroadcaster()
{
    // All flags are cleared before the first wait, so the loops wind down side by side; stopping
    // them one at a time could cost up to 10 ms for each of 16 slots.
    for (Slot& slot : m_slots)
        slot.active = 0;
    // Waiting on the futures, not only on the running flags: a listener still
    // queued in the pool has not set its flag yet and would run afterwards.
    for (Slot& slot : m_slots)
        slot.future.waitForFinished();
    // Stopped last, because a listener's callback may still complete a pending reply while it
    // finishes.
    m_replyTable.stop();
}

void UdpBroadcaster::StartListenAdapters(UdpRecvCallback callback, void* user)
{
    const std::vector<net::Adapter> adapters = net::ListUpAdapters();
    m_replyTable.StartCheck();
    for (const net::Adapter& adapter : adapters) {
        blog(LOG_INFO, "Adapter Name:%s Description:%s MAC Address::%s ", adapter.name.c_str(),
             adapter.description.c_str(), adapter.mac.c_str());
        for (const std::string& v6 : adapter.ipv6)
            blog(LOG_INFO, "IPv6 Address: %s", v6.c_str());
        blog(LOG_INFO, "IPv4 Address: %s", adapter.ipv4.c_str());
        int free = -1;
        for (int i = 0; i < kSlots && free < 0; ++i) {
            // An inactive slot is reusable only when its task has ended too, since the loop still
            // writes to the slot after clearing active.
            if (!m_slots[i].active && !m_slots[i].future.isRunning())
                free = i;
        }
        if (free < 0)
            break;
        Slot& slot = m_slots[free];
        const int fd = OpenBoundSocket(adapter.ipv4);
        if (fd < 0) {
            blog(LOG_WARNING, "listener '%s' could not bind: %d", adapter.ipv4.c_str(), errno);
            continue;
        }
        slot.address = adapter.ipv4;
        slot.socket = fd;
        // Must be set before the task is queued: a loop that starts and finds active at 0 closes
        // its socket and quits at once.
        slot.active = 1;
        slot.future = QtConcurrent::run(QThreadPool::globalInstance(),
                                        [this, free, callback, user] { ListenLoop(free, callback, user); });
        blog(LOG_INFO, "listener '%s' was start.", adapter.ipv4.c_str());
    }
}

void UdpBroadcaster::ListenLoop(int index, UdpRecvCallback callback, void* user)
{
    Slot& slot = m_slots[index];
    // Read once, as only this loop's own CloseSlot closes the descriptor.
    const int fd = slot.socket.load();
    char buffer[kBufferSize];
    while (slot.active) {
        slot.running = 1;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kWaitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // POLLERR is let through so that recvfrom collects the pending error; skipping it would
        // make poll return at once again and again.
        if (ready == 0 || !(wait.revents & (POLLIN | POLLERR)))
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_TRUNC: the datagram's real length, so an oversize one is seen.
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                     &fromLen);
        if (n < 0) {
            if (TransientReceiveError(errno))
                continue;
            break;
        }
        char addr[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
        const int port = ntohs(from.sin_port);
        // n is the datagram's full length, so exactly 1024 bytes pass and 1025 are dropped instead
        // of being handed on cut short.
        if (n > kBufferSize) {
            blog(LOG_WARNING, "listener '%s' dropped a datagram of %d bytes from %s:%d", slot.address.c_str(), int(n),
                 addr, port);
            continue;
        }
        // Runs on this pool thread. buffer and addr belong to the loop and are reused or gone
        // after the call, so a receiver must copy what it keeps; the data has no terminator.
        if (callback)
            callback(buffer, int(n), user, addr, port, index);
    }
    blog(LOG_INFO, "listener '%s' was quit.", slot.address.c_str());
    // The socket is closed before active drops, so StartListenAdapters cannot take the slot while
    // it still holds an open descriptor.
    CloseSlot(slot);
    slot.active = 0;
    slot.running = 0;
}

void UdpBroadcaster::CloseSlot(Slot& slot)
{
    // Waits for a send in progress; otherwise the descriptor could be closed, and its number
    // reused, between a sender's load and its sendto.
    std::lock_guard g(slot.sendLock);
    const int fd = slot.socket.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void UdpBroadcaster::broadcast(const char* data, int len, unsigned short port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    for (Slot& slot : m_slots) {
        if (!slot.active)
            continue;
        std::lock_guard g(slot.sendLock);
        const int fd = slot.socket.load();
        // The listener may have closed the socket between the active check and the lock. A failure
        // on one adapter is only logged, and the others still send.
        if (fd < 0)
            continue;
        const ssize_t sent = ::sendto(fd, data, std::size_t(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (sent < 0)
            blog(LOG_ERROR, "Error sending data:%d", int(sent));
    }
}

void UdpBroadcaster::sendTo(int socket_id, const char* addr, const char* data, int len, unsigned short port)
{
    if (socket_id < 0 || socket_id >= kSlots || !addr)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, addr, &to.sin_addr) != 1) {
        blog(LOG_ERROR, "Error sending data to:%s %d", addr, -1);
        return;
    }
    Slot& slot = m_slots[socket_id];
    std::lock_guard g(slot.sendLock);
    const int fd = slot.socket.load();
    // An unused or closed slot holds -1, so the request is dropped without a log line.
    if (fd < 0)
        return;
    const ssize_t sent = ::sendto(fd, data, std::size_t(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (sent < 0)
        blog(LOG_ERROR, "Error sending data to:%s %d", addr, int(sent));
}

int UdpBroadcaster::ListenerCount() const
{
    int count = 0;
    // Counts active slots, which includes a listener still waiting in the pool for a thread.
    for (const Slot& slot : m_slots)
        count += slot.active ? 1 : 0;
    return count;
}

std::string UdpBroadcaster::SlotAddress(int socket_id) const
{
    if (socket_id < 0 || socket_id >= kSlots || !m_slots[socket_id].active)
        return {};
    return m_slots[socket_id].address;
}
