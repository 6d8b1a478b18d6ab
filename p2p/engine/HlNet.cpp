#include "p2p/engine/HlNet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hl {

namespace {
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
}  // namespace

Millis MonotonicNow()
{
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

Waker::Waker() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waker::~Waker()
{
    if (m_fd >= 0)
        close(m_fd);
}

void Waker::Wake()
{
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(m_fd, &one, sizeof one);
}

void Waker::Drain()
{
    std::uint64_t value;
    [[maybe_unused]] auto n = read(m_fd, &value, sizeof value);
}

int OpenUdp(std::uint16_t port, bool reuseAddress, bool broadcast)
{
    return OpenUdpOn({}, port, reuseAddress, broadcast);
}

int OpenUdpOn(const std::array<std::uint8_t, 4>& ip, std::uint16_t port, bool reuseAddress, bool broadcast)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    if ((reuseAddress && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
        (broadcast && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    // A whole pacing slot arrives as one burst: give the socket room for it
    // (the kernel caps the request at net.core.rmem_max; failure is harmless).
    int buffer = kSocketBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in addr = MakeAddr(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

std::uint16_t LocalPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void CloseSocket(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void SendTo(int fd, ByteView data, const sockaddr_in& to)
{
    if (fd < 0)
        return;
    [[maybe_unused]] auto n = sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                                     sizeof to);
}

sockaddr_in MakeAddr(std::uint32_t ipHostOrder, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ipHostOrder);
    return a;
}

sockaddr_in MakeAddr(const std::array<std::uint8_t, 4>& ip, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    std::memcpy(&a.sin_addr.s_addr, ip.data(), 4);
    return a;
}

std::string IpText(const sockaddr_in& addr)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::vector<std::array<std::uint8_t, 4>> LocalIpv4Addresses()
{
    std::vector<std::array<std::uint8_t, 4>> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        auto* in = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
        std::array<std::uint8_t, 4> ip;
        std::memcpy(ip.data(), &in->sin_addr.s_addr, 4);
        if (ip == std::array<std::uint8_t, 4>{127, 0, 0, 1})
            continue;
        out.push_back(ip);
    }
    freeifaddrs(list);
    return out;
}

}  // namespace hl
