// The back channel between a simulated device (HlDevicePeer) and the
// simulated servers and relays of tools/devpeers. The engine never sends or
// reads any of this: it is how our own peers stand in for what real servers
// and cameras say to each other, which lies outside the engine's protocol.
// UDP, little-endian, type bytes from 0xD0 on (no engine message uses them):
//
//   login   device -> server UDP 65200, once a second per hosted camera
//           {D0, prefix, number, version, LAN IPv4}                          17 B
//   connect server -> device: a client asks for this camera
//           {D1, prefix, number, aid, nonce, client version, mode, n,
//            n x (IPv4, port LE16)}: the client's addresses as the server saw them
//   ready   device -> server: the session socket that waits for the client
//           {D2, aid, nonce, IPv4, port LE16}                                15 B
//   bind    relay -> device: the relay carries this session from now on
//           {D3, prefix, number, aid}                                        13 B
//   bound   device -> relay, from the session socket (the relay learns it)
//           {D4, aid}                                                         5 B
#pragma once

#include "p2p/engine/HlPackets.h"

#include <optional>
#include <vector>

namespace hl::link {

constexpr std::uint8_t kLogin = 0xD0, kConnect = 0xD1, kReady = 0xD2, kBind = 0xD3, kBound = 0xD4;
constexpr std::size_t kMaxClientAddresses = 8;

struct Login {
    std::uint32_t prefix = 0, number = 0, version = 0;
    std::array<std::uint8_t, 4> lanIp{};
};
struct Connect {
    std::uint32_t prefix = 0, number = 0, aid = 0, nonce = 0, clientVersion = 0;
    std::uint8_t mode = 0;
    std::vector<Ipv4Port> clients;
};
struct Ready {
    std::uint32_t aid = 0, nonce = 0;
    Ipv4Port address{};
};
struct Bind {
    std::uint32_t prefix = 0, number = 0, aid = 0;
};

Bytes BuildLogin(const Login& m);
Bytes BuildConnect(const Connect& m);
Bytes BuildReady(const Ready& m);
Bytes BuildBind(const Bind& m);
Bytes BuildBound(std::uint32_t aid);

// Each takes a whole datagram (type byte included) and refuses a wrong type,
// a short one, or a connect that names more addresses than it holds.
std::optional<Login> ParseLogin(ByteView d);
std::optional<Connect> ParseConnect(ByteView d);
std::optional<Ready> ParseReady(ByteView d);
std::optional<Bind> ParseBind(ByteView d);
std::optional<std::uint32_t> ParseBound(ByteView d);

}  // namespace hl::link
