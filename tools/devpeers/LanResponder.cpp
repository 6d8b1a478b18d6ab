/*
 * Plays a camera on the LAN: it answers UDP searches and address-change requests and serves a
 * factory-reset URL over HTTP. Start opens the sockets and hands them to one thread, whose poll
 * loop runs the handlers one after another, so a slow one holds up the rest. Stop wakes that
 * thread through a pipe and joins it before closing anything. The configuration, the extra ids and
 * the recorded requests are shared with callers under m_lock. An accepted change or reset alters
 * the configuration, and later answers are built from it.
 */
#include "tools/devpeers/LanResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace devpeers {

namespace {

int OpenUdp(const std::string& ip, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // SO_REUSEADDR lets the wildcard socket and the one on the camera's own address share a port.
    // IP_FREEBIND permits an address that no interface has yet, which a move to a new address may
    // need. The results are ignored, so a refused option shows up at bind, if at all.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int OpenTcpListener(const std::string& ip, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Returns the value as it stands in the query, or an empty string if the key is missing. With
// "?loginuse=a&loginpas=b HTTP/1.1" and the key loginpas, the match is at 12, the value starts at
// 21 and the space at 22 ends it, giving "b".
std::string QueryValue(const std::string& query, const std::string& key)
{
    const std::string needle = key + "=";
    std::size_t at = 0;
    while ((at = query.find(needle, at)) != std::string::npos) {
        // The key must start the query or follow a separator; otherwise it is the tail of a longer
        // name and the search goes on behind it.
        if (at == 0 || query[at - 1] == '?' || query[at - 1] == '&') {
            const std::size_t start = at + needle.size();
            const std::size_t end = query.find_first_of("& ", start);
            return query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        at += needle.size();
    }
    return {};
}

}  // namespace

LanResponder::LanResponder(LanCameraConfig config) : m_config(std::move(config)) {}

// Destroying a std::thread that is still joinable would terminate the process.
LanResponder::~LanResponder()
{
    Stop();
}

tagFindCam_Data_BcastParam LanResponder::MakeRecord(const LanCameraConfig& c)
{
    tagFindCam_Data_BcastParam r{};
    findcam::SetFieldText(r.ip, c.ip);
    findcam::SetFieldText(r.mask, c.mask);
    findcam::SetFieldText(r.gateway, c.gateway);
    findcam::SetFieldText(r.dns1, c.dns1);
    findcam::SetFieldText(r.dns2, c.dns2);
    r.port = c.httpPort;
    findcam::SetFieldText(r.did, c.did);
    findcam::SetFieldText(r.channelName, c.name);
    findcam::SetFieldText(r.sysVer, c.sysVer);
    findcam::SetFieldText(r.user, c.user);
    findcam::SetFieldText(r.password, c.password);
    r.dhcp = c.dhcp;
    r.reserved80[0] = 0x5A;  // bytes the program must carry unchanged
    r.reserved298[0] = 0xA5;
    return r;
}

tagFindCam_Data_BcastParam LanResponder::Record() const
{
    std::lock_guard g(m_lock);
    return MakeRecord(m_config);
}

std::string LanResponder::Address() const
{
    std::lock_guard g(m_lock);
    return m_config.ip;
}

// Holds each change request received on the camera's own address, including those too short or
// with a wrong login.
std::vector<std::vector<std::uint8_t>> LanResponder::ModifyRequests() const
{
    std::lock_guard g(m_lock);
    return m_modifies;
}

bool LanResponder::Start()
{
    const LanCameraConfig config = [this] {
        std::lock_guard g(m_lock);
        return m_config;
    }();
    // The wildcard socket receives broadcasts; the one on the camera's address takes unicast
    // requests and is the source of normal replies.
    m_probeSock = OpenUdp("0.0.0.0", findcam::kPort);
    m_ownSock = OpenUdp(config.ip, findcam::kPort);
    // Port 0 lets the system pick one, so replies from here differ in port even when no spare
    // address is set.
    m_spareSock = OpenUdp(config.spareIp.empty() ? config.ip : config.spareIp, 0);
    m_httpSock = OpenTcpListener(config.ip, config.httpPort);
    if (m_probeSock < 0 || m_ownSock < 0 || m_spareSock < 0 || m_httpSock < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        Stop();
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Also cleans up after a failed Start. A repeated call finds no thread to join and descriptors
// already at -1.
void LanResponder::Stop()
{
    if (m_thread.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    CloseFd(m_probeSock);
    CloseFd(m_ownSock);
    CloseFd(m_spareSock);
    CloseFd(m_httpSock);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

void LanResponder::Run()
{
    std::uint8_t buffer[2048];
    for (;;) {
        // Built anew each round because Rebind may have replaced the sockets.
        pollfd fds[4] = {
            {m_wake[0], POLLIN, 0}, {m_probeSock, POLLIN, 0}, {m_ownSock, POLLIN, 0}, {m_httpSock, POLLIN, 0}};
        if (::poll(fds, 4, -1) < 0)
            continue;
        // The wake byte is left unread, since the loop ends here.
        if (fds[0].revents)
            return;
        for (int i = 1; i <= 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                         &fromLen);
            if (n < 0)
                continue;
            const int command = findcam::CommandOf(buffer, std::size_t(n));
            if (command == findcam::kSearchRequest) {
                // Searches are answered from either socket, but change requests count only on the
                // camera's own address (i == 2).
                AnswerProbe(from);
            } else if (command == findcam::kModifyRequest && i == 2) {
                HandleModify(buffer, std::size_t(n), from);
            }
        }
        if (fds[3].revents & POLLIN) {
            const int client = ::accept4(m_httpSock, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                HandleHttp(client);
        }
    }
}

// Counts the probe even when told to stay silent. The delay runs on the poll thread, so other
// requests and Stop wait for it too.
void LanResponder::AnswerProbe(const sockaddr_in& from)
{
    ++m_probes;
    if (m_faults.silent)
        return;
    if (const int delay = m_faults.delayMs; delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    tagFindCam_Data_BcastParam record = Record();
    if (m_faults.unterminatedDid)
        std::memset(record.did, 'D', sizeof record.did);
    // The reply has exactly replyLength bytes: 2 sends only the first two header bytes, while a
    // length beyond the full packet is padded with zeros. Negative values count as 0.
    std::vector<std::uint8_t> packet(std::size_t(std::max(0, m_faults.replyLength.load())), 0);
    std::vector<std::uint8_t> full(findcam::kHeaderSize + sizeof record + 192, 0);
    full[0] = 0x44;
    full[1] = 0x48;
    full[2] = 0x01;
    full[3] = 0x08;
    if (m_faults.badMagic)
        std::swap(full[0], full[1]);
    std::memcpy(full.data() + findcam::kHeaderSize, &record, sizeof record);
    for (int i = 0; i < 192; ++i)
        full[findcam::kHeaderSize + sizeof record + std::size_t(i)] = std::uint8_t(i);
    std::memcpy(packet.data(), full.data(), std::min(packet.size(), full.size()));
    const int repeat = std::max(1, m_faults.repeat.load());
    for (int i = 0; i < repeat; ++i)
        ::sendto(m_ownSock, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    std::vector<std::string> extra;
    {
        std::lock_guard g(m_lock);
        extra = m_extraDids;
    }
    constexpr std::size_t didAt = findcam::kHeaderSize + offsetof(tagFindCam_Data_BcastParam, did);
    for (const std::string& did : extra) {
        // A shortened packet may not hold the whole id field, and writing the id would then run
        // past the buffer.
        if (packet.size() < didAt + sizeof record.did)
            break;
        // Clearing the field first removes the previous id's tail, and copying at most size - 1
        // bytes keeps a terminating zero.
        std::memset(packet.data() + didAt, 0, sizeof record.did);
        std::memcpy(packet.data() + didAt, did.data(), std::min(did.size(), sizeof record.did - 1));
        ::sendto(m_ownSock, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
}

void LanResponder::SetExtraDids(std::vector<std::string> dids)
{
    std::lock_guard g(m_lock);
    m_extraDids = std::move(dids);
}

void LanResponder::HandleModify(const std::uint8_t* data, std::size_t len, const sockaddr_in& from)
{
    {
        // Recorded before any check, so callers see malformed requests as well.
        std::lock_guard g(m_lock);
        m_modifies.emplace_back(data, data + len);
    }
    if (len < findcam::kModifyRequestSize)
        return;
    tagFindCam_Data_BcastParam request{};
    std::memcpy(&request, data + findcam::kHeaderSize, sizeof request);
    // A wrong login overrides the configured result with 0x8001. Only 0x8000 applies the request;
    // other values are just reported back.
    std::int32_t result = m_faults.modifyResult;
    std::string newIp;
    {
        std::lock_guard g(m_lock);
        if (findcam::FieldText(request.user) != m_config.user ||
            findcam::FieldText(request.password) != m_config.password) {
            result = 0x8001;
        } else if (result == 0x8000) {
            // The address is held back until Rebind succeeds, because Address() must still give
            // the old one for its fallback.
            newIp = findcam::FieldText(request.ip);
            m_config.mask = findcam::FieldText(request.mask);
            m_config.gateway = findcam::FieldText(request.gateway);
            m_config.dns1 = findcam::FieldText(request.dns1);
            m_config.dns2 = findcam::FieldText(request.dns2);
            m_config.dhcp = request.dhcp;
        }
    }
    if (m_faults.modifySilent)
        return;
    tagFindCam_Data_BcastParam echo = request;
    // The id wraps at 8 bits: 250 with a delta of 10 becomes 4.
    echo.requestId = std::uint8_t(request.requestId + m_faults.modifyIdDelta);
    const auto reply = findcam::ModifyReply(echo, result);
    // This can shorten the reply but never extend it.
    const std::size_t length = std::min<std::size_t>(reply.size(),
                                                     std::size_t(std::max(0, m_faults.modifyReplyLength.load())));
    const int sock = m_faults.modifyFromElsewhere ? m_spareSock : m_ownSock;
    ::sendto(sock, reply.data(), length, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    // The new address takes effect after the answer, as on a camera.
    std::string current = Address();
    if (!newIp.empty() && newIp != current && Rebind(newIp)) {
        std::lock_guard g(m_lock);
        m_config.ip = newIp;
    }
}

// Moves the sockets to a new address, all or none. It runs on the poll thread, so nothing is
// polling them during the swap.
bool LanResponder::Rebind(const std::string& ip)
{
    const int own = OpenUdp(ip, findcam::kPort);
    std::uint16_t httpPort = 0;
    std::string spareIp;
    {
        std::lock_guard g(m_lock);
        httpPort = m_config.httpPort;
        spareIp = m_config.spareIp.empty() ? ip : m_config.spareIp;
    }
    const int spare = OpenUdp(spareIp, 0);
    // The old listener is closed first to free its port. If any new socket fails, it is reopened
    // below on the old address, which the configuration still holds.
    CloseFd(m_httpSock);
    const int http = OpenTcpListener(ip, httpPort);
    if (own < 0 || spare < 0 || http < 0) {
        if (own >= 0)
            ::close(own);
        if (spare >= 0)
            ::close(spare);
        if (http >= 0)
            ::close(http);
        m_httpSock = OpenTcpListener(Address(), httpPort);
        return false;
    }
    CloseFd(m_ownSock);
    CloseFd(m_spareSock);
    m_ownSock = own;
    m_spareSock = spare;
    m_httpSock = http;
    return true;
}

// Takes over the client descriptor and closes it after one reply.
void LanResponder::HandleHttp(int client)
{
    // The two-second limit applies to each recv, so a client that sends nothing cannot block the
    // poll thread forever.
    timeval timeout{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request;
    char chunk[1024];
    // Reading ends at the blank line, on a close, error or time-out, or once 8192 bytes are
    // reached. The size is checked before each read, so the request can grow to 8191 + 1024 = 9215
    // bytes.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        request.append(chunk, std::size_t(n));
    }
    const std::size_t lineEnd = request.find("\r\n");
    const std::string line = request.substr(0, lineEnd);
    std::string status = "404 Not Found";
    std::string body = "not found";
    if (line.rfind("GET /restore_factory.cgi?", 0) == 0) {
        // The query keeps its leading question mark, which QueryValue accepts as a separator.
        const std::string query = line.substr(std::strlen("GET /restore_factory.cgi"));
        std::lock_guard g(m_lock);
        // A wrong login also gets status 200; only the body tells the two cases apart.
        if (QueryValue(query, "loginuse") != m_config.user || QueryValue(query, "loginpas") != m_config.password) {
            status = "200 OK";
            body = "Auth Failed";
        } else {
            status = "200 OK";
            body = "var result=\"ok\";";
            // From here on, searches announce these values and change requests must carry the new
            // password. The user and the addresses stay.
            m_config.password = "472915";
            m_config.name = "SimCamera";
            m_config.dhcp = 1;
            ++m_resets;
        }
    }
    const std::string reply = "HTTP/1.1 " + status +
                              "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    // MSG_NOSIGNAL keeps a client that has already hung up from ending the process with SIGPIPE.
    [[maybe_unused]] const ssize_t n = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
}

}  // namespace devpeers
