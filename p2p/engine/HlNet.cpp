#include "p2p/engine/HlNet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/udp.h>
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

void DatagramBatch::Add(int fd, const sockaddr_in& to, ByteView prefix, ByteView body)
{
    if (fd < 0)
        return;
    const std::size_t offset = m_bytes.size();
    m_bytes.insert(m_bytes.end(), prefix.begin(), prefix.end());
    m_bytes.insert(m_bytes.end(), body.begin(), body.end());
    m_entries.push_back(Entry{fd, to, offset, m_bytes.size() - offset});
}

void DatagramBatch::Send()
{
    // The headers point into the byte store, which no longer moves now.
    const std::size_t n = m_entries.size();
    m_headers.resize(n);
    m_parts.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        Entry& e = m_entries[i];
        m_parts[i] = iovec{m_bytes.data() + e.offset, e.size};
        msghdr& h = m_headers[i].msg_hdr;
        h = msghdr{};
        h.msg_name = &e.to;
        h.msg_namelen = sizeof e.to;
        h.msg_iov = &m_parts[i];
        h.msg_iovlen = 1;
        m_headers[i].msg_len = 0;
    }
    std::size_t first = 0;
    while (first < n) {
        // A group: one socket, one destination, datagrams of one size (the
        // last may be shorter), as many as one segmented send may carry.
        const Entry& head = m_entries[first];
        std::size_t end = first + 1;
        while (end < n && end - first < kMaxSegments && m_entries[end].fd == head.fd &&
               SameEndpoint(m_entries[end].to, head.to) && m_entries[end - 1].size == head.size &&
               m_entries[end].size <= head.size)
            ++end;
        if (end - first >= 2 && SendSegmented(first, end)) {
            first = end;
            continue;
        }
        while (first < end) {
            const int sent = sendmmsg(head.fd, m_headers.data() + first, unsigned(end - first), MSG_NOSIGNAL);
            // A refused datagram is dropped and the rest of the group goes on.
            first += sent > 0 ? std::size_t(sent) : 1;
        }
    }
    m_bytes.clear();
    m_entries.clear();
}

// The group as one buffer that the kernel cuts into datagrams of the first
// one's size (UDP segmentation offload): each still leaves as a datagram of
// its own, with the same bytes, but the group goes down the stack once. False
// when the socket or route cannot do it (then this batch no longer tries).
bool DatagramBatch::SendSegmented(std::size_t first, std::size_t end)
{
    if (m_noSegments)
        return false;
    const Entry& head = m_entries[first];
    const Entry& last = m_entries[end - 1];
    iovec all{m_bytes.data() + head.offset, last.offset + last.size - head.offset};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    msghdr h{};
    h.msg_name = const_cast<sockaddr_in*>(&head.to);
    h.msg_namelen = sizeof head.to;
    h.msg_iov = &all;
    h.msg_iovlen = 1;
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto segment = std::uint16_t(head.size);
    std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    if (sendmsg(head.fd, &h, MSG_NOSIGNAL) >= 0)
        return true;
    // A full socket buffer drops the group, as it would drop single sends.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
        return true;
    m_noSegments = true;
    return false;
}

ReceiveBatch::ReceiveBatch(std::size_t limit)
    : m_limit(limit), m_stride(limit + 1), m_bytes(m_stride * kCount), m_headers(kCount), m_parts(kCount),
      m_from(kCount)
{
    for (int i = 0; i < kCount; ++i) {
        const auto k = std::size_t(i);
        m_parts[k] = iovec{m_bytes.data() + k * m_stride, m_stride};
        msghdr& h = m_headers[k].msg_hdr;
        h.msg_name = &m_from[k];
        h.msg_iov = &m_parts[k];
        h.msg_iovlen = 1;
    }
}

int ReceiveBatch::Receive(int fd)
{
    for (mmsghdr& m : m_headers) {
        m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
        m.msg_len = 0;
    }
    // MSG_TRUNC: a longer datagram reports its real length.
    const int n = recvmmsg(fd, m_headers.data(), kCount, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    return n > 0 ? n : 0;
}

bool ReceiveBatch::Fits(int i) const
{
    const std::size_t length = Length(i);
    return length > 0 && length <= m_limit;
}

bool ReceiveBatch::FromIpv4(int i) const
{
    return m_headers[std::size_t(i)].msg_hdr.msg_namelen >= sizeof(sockaddr_in) &&
           m_from[std::size_t(i)].sin_family == AF_INET;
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
