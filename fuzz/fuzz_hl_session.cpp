// libFuzzer target: datagrams delivered to the dispatcher of an active
// session of the own P2P engine, from the addresses a session knows (its
// peer, its servers, its relay, the device's LAN address, a punched address)
// and from a stranger. The session is set up first in one of four states:
// connected on the P2P path, connecting (every step waiting for its answer),
// connected over the server's UDP relay, and connecting with no relay known.
//
// Input: byte 0 picks the state; then datagrams, each {selector, LE16 length,
// that many bytes (the type byte first)}. Selector bits 0-2: the sender;
// bit 3: the session socket it arrives on; bits 4-7: the 25 ms steps of the
// clock before it arrives. After each datagram the channel layer is read and
// pumped, as the session's threads would.
//
// The session's sockets are closed (-1): nothing is sent anywhere. The
// session counts as torn down for the TCP threads, so none is started.
#include "p2p/engine/HlSession.h"

#include <cstdint>
#include <cstdlib>

using namespace hl;
using namespace hl::detail;

namespace {

const std::array<std::uint8_t, 4> kPeerIp{10, 0, 0, 2};
const std::array<std::uint8_t, 4> kServerIp[3] = {{10, 0, 1, 1}, {10, 0, 1, 2}, {10, 0, 1, 3}};
const std::array<std::uint8_t, 4> kRelayIp{10, 0, 2, 1};
const std::array<std::uint8_t, 4> kLanIp{192, 168, 1, 20};
const std::array<std::uint8_t, 4> kPunchedIp{10, 0, 3, 1};
constexpr std::uint16_t kPeerPort = 30000, kRelayDataPort = 40000;

sockaddr_in Sender(int which)
{
    switch (which) {
    case 0: return MakeAddr(kPeerIp, kPeerPort);
    case 1: return MakeAddr(kServerIp[0], kServerUdpPort);
    case 2: return MakeAddr(kServerIp[2], kServerUdpPort);
    case 3: return MakeAddr(kRelayIp, kRelayUdpPort);
    case 4: return MakeAddr(kRelayIp, kRelayDataPort);
    case 5: return MakeAddr(kLanIp, kDeviceLanPorts[0]);
    case 6: return MakeAddr(kPunchedIp, 5000);
    default: return MakeAddr(std::array<std::uint8_t, 4>{10, 9, 9, 9}, 1234);
    }
}

void Setup(Session& s, int scenario, Millis now)
{
    s.did = "FUZZ-000001-ABCDE";
    s.prefix = 0x5A5A5A5A;
    s.number = 1;
    s.handle = 1;
    s.aid = 0x11223344;
    s.nonce = 0x55667788;
    s.identKey = Md5("ident");
    s.channelKey = Md5("channel");
    s.serverCount = 3;
    s.serverMask = 7;
    for (int i = 0; i < 3; ++i)
        s.servers[std::size_t(i)] = IpText(MakeAddr(kServerIp[i], 0));
    s.state = kStateActive;
    s.tornDown = true;  // no TCP relay or query thread
    s.connectStart = now;
    s.mode = 2;
    s.peerVersion = kHlApiVersion;
    s.peerLanIp = IpText(MakeAddr(kLanIp, 0));
    s.relays = {RelayEntry{kRelayIp, 0x10}};
    s.relayPort = kRelayDataPort;
    s.punchedIps = {kPunchedIp, kPeerIp};
    auto connect = [&](int path, const sockaddr_in& peer) {
        s.path = path;
        s.peer = peer;
        s.peerIp = IpText(peer);
        s.connected = true;
        s.result = 1;
        ChannelConfig cc;
        cc.channelKey = s.channelKey;
        cc.iv = BuiltInInitKeys().iv;
        cc.session = s.handle;
        s.core.emplace(std::move(cc), now);
        s.aliveProbing = true;
    };
    switch (scenario) {
    case 0: connect(kPathP2p, MakeAddr(kPeerIp, kPeerPort)); break;
    case 1:  // connecting: every step waits for its answer
        s.loginSent = s.loginStep = true;
        s.lanSearch = s.lanRequestSent = true;
        s.deviceQuery = s.punchAllowed = s.req46 = s.req47 = true;
        s.portRequest = true;
        s.punchConfirm = true;
        s.punchAddr[0] = PunchAddress{MakeAddr(kPunchedIp, 5000), 0};
        s.punchAddr[1] = PunchAddress{MakeAddr(kRelayIp, kRelayDataPort), 1};
        s.relayFallback = true;
        break;
    case 2: connect(kPathServerUdpRelay, MakeAddr(kRelayIp, kRelayDataPort)); break;
    default:  // connecting, nothing known yet
        s.relays.clear();
        s.relayPort = 0;
        s.deviceQuery = s.punchAllowed = true;
        s.mode = 5;
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    auto sp = std::make_shared<Session>();
    Session& s = *sp;
    Millis now(100000);
    std::unique_lock lock(s.mu);
    Setup(s, data[0] % 4, now);
    std::uint8_t buf[2048];
    std::size_t at = 1;
    while (at + 3 <= size && s.state == kStateActive) {
        const std::uint8_t selector = data[at];
        const std::size_t length = std::min<std::size_t>(GetLe16(data + at + 1), size - at - 3);
        at += 3;
        now += Millis(25 * (selector >> 4));
        if (length > 0) {
            // Exactly the datagram, on the heap: a read past it is a report.
            std::vector<std::uint8_t> datagram(data + at, data + at + length);
            Dispatch(sp, (selector >> 3) & 1, datagram[0], ByteView(datagram).subspan(1), Sender(selector & 7), now);
        }
        at += length;
        if (s.core) {
            for (int channel = 0; channel < kChannelCount; ++channel)
                s.core->ReadSome(channel, buf, int(sizeof buf));
            s.core->Pump(now, CoreOut(s));
        }
    }
    // A connect reported here started the transport's sender thread (it
    // ends at once: the engine does not run).
    s.senderStop = true;
    lock.unlock();
    s.sendCv.notify_all();
    if (s.sender.joinable())
        s.sender.join();
    if (s.delivery.joinable())
        s.delivery.join();
    return 0;
}
