/*
 * Relays datagrams between a loopback front socket and an upstream socket on one thread, which
 * runs Loop. A datagram read there passes through Arrive, which decides its fate, into a queue
 * ordered by due time, and Send takes it out when that time comes. m_mu guards the state shared
 * with the caller's threads and is not held during poll. The destructor sets m_stop, wakes poll
 * through the eventfd, joins the thread and then closes the descriptors.
 */
#include "support/UdpImpairProxy.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testsupport {

namespace {

// More than the largest UDP payload over IPv4 (65507 bytes), so recvfrom does not cut a datagram
// short.
constexpr std::size_t kMaxDatagram = 65536;

// Takes the address in host byte order. The port stays 0, so the kernel picks a free one, which
// FrontAddress reads back. The socket must be non-blocking, because Loop reads until recvfrom
// fails.
int BoundUdp(std::uint32_t hostIp)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostIp);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

UdpImpairProxy::UdpImpairProxy(Options options) : m_options(options), m_rng(options.seed * 0x9E3779B97F4A7C15ull + 1)
{
    m_front = BoundUdp(INADDR_LOOPBACK);
    m_upstream = BoundUdp(INADDR_ANY);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, when the descriptors it uses are set. If one is missing there is no thread,
    // and the destructor skips the join.
    if (Ok() && m_wake >= 0)
        m_thread = std::thread([this] { Loop(); });
}

UdpImpairProxy::~UdpImpairProxy()
{
    {
        // The flag is set before the wake-up: in the other order the thread could wake, find it
        // still false and go back to waiting. A write that comes just before poll is not lost, as
        // the eventfd stays readable until it is read.
        std::lock_guard g(m_mu);
        m_stop = true;
    }
    if (m_wake >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_front, m_upstream, m_wake})
        if (fd >= 0)
            close(fd);
}

sockaddr_in UdpImpairProxy::FrontAddress() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (m_front >= 0)
        getsockname(m_front, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

void UdpImpairProxy::SetTarget(const sockaddr_in& target)
{
    std::lock_guard g(m_mu);
    // Send looks the target up when a datagram is due, so those already queued go to the new
    // target too.
    m_target = target;
}

void UdpImpairProxy::SetCut(bool cut)
{
    std::lock_guard g(m_mu);
    // Arrive reads this flag, so it acts on arrivals; datagrams already queued still go out.
    m_cut = cut;
}

UdpImpairProxy::Stats UdpImpairProxy::GetStats() const
{
    std::lock_guard g(m_mu);
    return m_stats;
}

// Gives 0 to 99, so a test of the form Percent() < p does not pass for p = 0 and passes every time
// for p = 100.
int UdpImpairProxy::Percent()
{
    // splitmix64: small, seedable and the same on every platform
    std::uint64_t z = (m_rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return int(z % 100);
}

void UdpImpairProxy::Schedule(Clock::time_point at, Item item)
{
    if (m_queue.size() >= m_options.maxHeld) {
        ++m_stats.overflow;
        return;
    }
    // A multimap keeps equal keys in insertion order; Arrive relies on this to put a held-back
    // datagram behind the one that overtook it.
    m_queue.emplace(at, std::move(item));
}

void UdpImpairProxy::Arrive(Direction dir, std::vector<std::uint8_t> data, Clock::time_point now)
{
    // Three draws per datagram whatever the outcome, so one decision never
    // shifts the others.
    const bool lose = Percent() < m_options.lossPercent;
    const bool twice = Percent() < m_options.duplicatePercent;
    const bool holdBack = Percent() < m_options.reorderPercent;
    auto delay = m_options.delayMin;
    // Scales a draw of 0 to 99 onto the range, both ends included: with 10 to 30 ms, a draw of 50
    // adds 50 * 20 / 99 = 10 and gives 20 ms.
    if (m_options.delayMax > m_options.delayMin)
        delay += std::chrono::milliseconds(Percent() * (m_options.delayMax - m_options.delayMin).count() / 99);
    // Tested after the draws, so the generator advances during a cut as it would without one.
    if (lose || m_cut) {
        ++m_stats.lost;
        return;
    }
    Held& held = m_held[dir];
    // There is one slot per direction. While it is taken, a datagram drawn for holding back goes
    // on normally and releases the one in the slot.
    if (holdBack && !held.present) {
        ++m_stats.reordered;
        held.present = true;
        held.item = Item{dir, std::move(data)};
        held.limit = now + delay + m_options.reorderHoldLimit;
        return;
    }
    const auto at = now + delay;
    if (twice) {
        ++m_stats.duplicated;
        Schedule(at, Item{dir, data});
    }
    Schedule(at, Item{dir, std::move(data)});
    if (held.present) {  // the held-back one follows the datagram that overtook it
        held.present = false;
        Schedule(at, std::move(held.item));
    }
}

void UdpImpairProxy::Send(const Item& item)
{
    const sockaddr_in& to = item.dir == kToTarget ? m_target : m_client;
    const int fd = item.dir == kToTarget ? m_upstream : m_front;
    // The port is 0 until a target is set or a client has been heard; the datagram is then dropped
    // without being counted.
    if (to.sin_port == 0)
        return;
    if (sendto(fd, item.data.data(), item.data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) >= 0)
        ++m_stats.forwarded;
}

void UdpImpairProxy::Loop()
{
    std::vector<std::uint8_t> buf(kMaxDatagram);
    for (;;) {
        int timeoutMs = -1;
        {
            std::unique_lock lk(m_mu);
            if (m_stop)
                return;
            const auto now = Clock::now();
            // Datagrams held past their limit join the queue with the time now, so the loop below
            // sends them in this same pass.
            for (Held& held : m_held) {
                if (held.present && held.limit <= now) {
                    held.present = false;
                    Schedule(now, std::move(held.item));
                }
            }
            while (!m_queue.empty() && m_queue.begin()->first <= now) {
                Send(m_queue.begin()->second);
                m_queue.erase(m_queue.begin());
            }
            auto next = Clock::time_point::max();
            if (!m_queue.empty())
                next = m_queue.begin()->first;
            for (const Held& held : m_held)
                if (held.present)
                    next = std::min(next, held.limit);
            // Rounded up, with at least 1 ms: a wait of 0.3 ms cut to 0 would make poll return
            // early and the loop spin. With nothing waiting, -1 lets poll sleep until a descriptor
            // is ready.
            if (next != Clock::time_point::max())
                timeoutMs = int(
                    std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
        }
        pollfd fds[3] = {{m_front, POLLIN, 0}, {m_upstream, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // After a signal revents are still 0, so the pass reads nothing and the loop starts over.
        if (poll(fds, 3, timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[2].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] auto n = read(m_wake, &v, sizeof v);
        }
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            // Empties the socket. The lock is taken per datagram, so callers can get in between.
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(fds[i].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0)
                    break;
                std::lock_guard g(m_mu);
                ++m_stats.received;
                if (i == 0) {
                    m_client = from;
                    m_haveClient = true;
                } else if (!SameEndpoint(from, m_target) || !m_haveClient) {
                    continue;  // only the target's answers go back
                }
                Arrive(i == 0 ? kToTarget : kToClient, std::vector<std::uint8_t>(buf.begin(), buf.begin() + n),
                       Clock::now());
            }
        }
    }
}

}  // namespace testsupport
