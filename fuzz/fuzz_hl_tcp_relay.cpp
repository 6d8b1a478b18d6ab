// libFuzzer target: the bytes a TCP relay sends to the own engine after the
// login (frames of a LE16 length and a channel body; 0 asks for an alive
// answer, 0xFFFE announces the fragment limit, 0xFFFF answers an alive), read
// by the relay link's frame reader over a socket pair, for a session that
// waits for the relay (byte 0 even) or is already connected over it (odd).
// The bytes after byte 0 are the stream; its end closes the link.
#include "p2p/engine/HlSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

using namespace hl;
using namespace hl::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool running = [] {
        E().running = true;  // the reader stops when the engine does
        return true;
    }();
    (void)running;
    if (size < 1)
        return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    const int bufferSize = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    std::size_t written = 1;
    while (written < size) {
        const ssize_t n = write(pair[1], data + written, size - written);
        if (n <= 0)
            std::abort();
        written += std::size_t(n);
    }
    shutdown(pair[1], SHUT_WR);

    auto sp = std::make_shared<Session>();
    Session& s = *sp;
    const RelayEntry relay{{10, 0, 2, 1}, 0x10};
    auto link = std::make_shared<TcpLink>();
    link->fd = pair[0];
    {
        std::lock_guard lock(s.mu);
        s.did = "FUZZ-000003-ABCDE";
        s.handle = 3;
        s.state = kStateActive;
        s.relays = {relay};
        s.tcpLink = link;
        s.tcpOpen = s.tcpConnected = s.tcpRelayFlag = true;
        s.channelKey = Md5("channel");
        if (data[0] & 1) {
            s.path = kPathServerTcpRelay;
            s.connected = true;
            ChannelConfig cc;
            cc.channelKey = s.channelKey;
            cc.iv = BuiltInInitKeys().iv;
            cc.tcp = true;
            s.core.emplace(std::move(cc), MonotonicNow());
        }
    }
    TcpRelayFrames(s, link, relay);
    {
        std::lock_guard lock(s.mu);
        s.senderStop = true;
        s.tcpLink.reset();
    }
    s.sendCv.notify_all();
    if (s.sender.joinable())
        s.sender.join();
    if (s.delivery.joinable())
        s.delivery.join();
    close(pair[1]);
    return 0;
}
