// The engine's few platform needs on Linux: a monotonic millisecond clock, a
// wake-up descriptor for blocking waits (closing a socket does not wake a
// thread blocked on it), UDP sockets and the host's IPv4 addresses.
#pragma once

#include "p2p/engine/HlPackets.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace hl {

using Millis = std::chrono::milliseconds;

// Milliseconds on a monotonic clock (never steps, 64-bit).
Millis MonotonicNow();

// An eventfd that poll() watches next to the sockets.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    void Wake();
    void Drain();
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// A UDP socket bound to port (0: any); -1 and errno on failure.
int OpenUdp(std::uint16_t port, bool reuseAddress, bool broadcast);
// The same, bound to one local address (all zero: any).
int OpenUdpOn(const std::array<std::uint8_t, 4>& ip, std::uint16_t port, bool reuseAddress, bool broadcast);
std::uint16_t LocalPort(int fd);
void CloseSocket(int& fd);
void SendTo(int fd, ByteView data, const sockaddr_in& to);
// Datagrams gathered while one burst is handled and sent together, each
// exactly as SendTo would send it: a run of equal datagrams to one address as
// one segmented send where the kernel offers it, the rest with sendmmsg. The
// memory stays for the next burst, so a warm batch allocates nothing.
class DatagramBatch {
public:
    // prefix and body become one datagram; nothing for a closed socket.
    void Add(int fd, const sockaddr_in& to, ByteView prefix, ByteView body);
    bool Empty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }
    // Sends everything in the order added, then empties; a datagram the
    // socket refuses is skipped, as SendTo ignores a failed send.
    void Send();

private:
    static constexpr std::size_t kMaxSegments = 64;  // the kernel's limit for one segmented send
    struct Entry {
        int fd;
        sockaddr_in to;
        std::size_t offset, size;
    };
    bool SendSegmented(std::size_t first, std::size_t end);
    bool m_noSegments = false;  // segmented sends failed once: one datagram per header from then on
    Bytes m_bytes;
    std::vector<Entry> m_entries;
    std::vector<mmsghdr> m_headers;
    std::vector<iovec> m_parts;
};

// Up to kCount datagrams of one socket in one recvmmsg, into buffers
// allocated once. A datagram longer than the buffer limit is reported with
// its real length (and no bytes), so that the caller can refuse it.
class ReceiveBatch {
public:
    static constexpr int kCount = 32;
    explicit ReceiveBatch(std::size_t limit);
    // The number of datagrams read without waiting (0 when none was there).
    int Receive(int fd);
    // The real length of datagram i (it may be above the limit).
    std::size_t Length(int i) const { return m_headers[std::size_t(i)].msg_len; }
    bool Fits(int i) const;
    // The bytes of datagram i (no more than the limit).
    ByteView Datagram(int i) const
    {
        return {m_bytes.data() + std::size_t(i) * m_stride, std::min(Length(i), m_limit)};
    }
    const sockaddr_in& From(int i) const { return m_from[std::size_t(i)]; }
    bool FromIpv4(int i) const;

private:
    std::size_t m_limit, m_stride;
    Bytes m_bytes;
    std::vector<mmsghdr> m_headers;
    std::vector<iovec> m_parts;
    std::vector<sockaddr_in> m_from;
};

sockaddr_in MakeAddr(std::uint32_t ipHostOrder, std::uint16_t port);
sockaddr_in MakeAddr(const std::array<std::uint8_t, 4>& ip, std::uint16_t port);
std::string IpText(const sockaddr_in& addr);
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);

// IPv4 addresses of this host's interfaces, in interface order, without 127.0.0.1.
std::vector<std::array<std::uint8_t, 4>> LocalIpv4Addresses();

}  // namespace hl
