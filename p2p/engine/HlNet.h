// The engine's few platform needs on Linux: a monotonic millisecond clock, a
// wake-up descriptor for blocking waits (closing a socket does not wake a
// thread blocked on it), UDP sockets and the host's IPv4 addresses.
#pragma once

#include "p2p/engine/HlPackets.h"

#include <netinet/in.h>

#include <array>
#include <chrono>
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
sockaddr_in MakeAddr(std::uint32_t ipHostOrder, std::uint16_t port);
sockaddr_in MakeAddr(const std::array<std::uint8_t, 4>& ip, std::uint16_t port);
std::string IpText(const sockaddr_in& addr);
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);

// IPv4 addresses of this host's interfaces, in interface order, without 127.0.0.1.
std::vector<std::array<std::uint8_t, 4>> LocalIpv4Addresses();

}  // namespace hl
