// Datagrams as the tests of the P2P engine's peers take them off a socket.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace testsupport {

// Waits up to timeout for one datagram on fd; empty when none came. The
// sender's address in *from when asked.
inline std::vector<std::uint8_t> ReceiveDatagram(int fd, std::chrono::milliseconds timeout, sockaddr_in* from = nullptr)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(timeout.count())) <= 0)
        return {};
    std::uint8_t buf[2048];
    sockaddr_in src{};
    socklen_t len = sizeof src;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
    if (n <= 0)
        return {};
    if (from)
        *from = src;
    return std::vector<std::uint8_t>(buf, buf + n);
}

}  // namespace testsupport
