// Wire formats of the engine: the message catalogue, the ident and probe
// blocks, the single-byte answers, the path prefixes, the fixed-layout
// messages that the dispatcher parses, the channel records and the channel-0
// framing. No state and no I/O: every builder returns bytes, every parser takes
// the bytes after the type byte and refuses a payload shorter than its layout.
#pragma once

#include "p2p/engine/HlCrypto.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hl {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

constexpr std::uint32_t kHlApiVersion = 20250325;  // 0x0134FED5

// Peer engine version thresholds.
constexpr std::uint32_t kVerChannel0Encrypted = 20240917;  // encrypted when above
constexpr std::uint32_t kVerAnswer72Only = 20250313;       // from this version on
constexpr std::uint32_t kVerRealAckSize = 20250315;        // from this version on
constexpr std::uint32_t kVerRelayKeepAlive = 20250315;     // sent when above

// Message types (the first byte of every datagram).
enum HlMsg : std::uint8_t {
    kMsgLanProbe = 0,
    kMsgPath5Alive = 1,
    kMsgLanConnect = 2,
    kMsgRelayKeepAlive = 4,
    kMsgLanPort = 5,
    kMsgPath5SizeAnswer = 6,
    kMsgSvrPunch = 7,
    kMsgAnswer72 = 8,
    kMsgClose = 10,
    kMsgAlive = 11,
    kMsgAliveAck = 12,
    kMsgData = 13,
    kMsgPunch = 15,
    kMsgPunchReply = 16,
    kMsgLanHelloDev = 17,
    kMsgLanHello = 18,
    kMsgSvrRestart = 19,
    kMsgP2pReady = 20,
    kMsgSvrPortReq = 26,
    kMsgMtu = 28,
    kMsgSvrLogin = 29,
    kMsgSvrNotify = 37,
    kMsgSvrQuery = 40,
    kMsgReport = 44,
    kMsgRelayReqA = 46,
    kMsgRelayReqB = 47,
    kMsgRelayConfirmAck = 50,
    kMsgRelayPunchReply = 51,
    kMsgRelayConfirm = 54,
    kMsgRelayPunch = 55,
    kMsgRelaySizeAnswer = 56,
    kMsgRelayAlive = 58,
    kMsgRelayAliveAck = 59,
    kMsgSvrRelayReady = 72,
    kMsgReport2 = 74,
    kMsgSvrRelayReady2 = 75,
    kMsgRelayList = 76,
    kMsgStreamError = 86,
};

constexpr std::uint8_t kRelayPrefix = 0x39;   // paths 3 and 4
constexpr std::uint8_t kServerPrefix = 0x00;  // path 5

// Connected paths of a session.
enum HlPath : int {
    kPathNone = 0,
    kPathLan = 1,
    kPathP2p = 2,
    kPathDeviceRelay = 3,
    kPathPlatformRelay = 4,
    kPathServerUdpRelay = 5,
    kPathServerTcpRelay = 6,
};

// --- little and big endian helpers -------------------------------------------
inline std::uint16_t GetLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t GetLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint16_t GetBe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t GetBe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
void PutLe16(Bytes& out, std::uint16_t v);
void PutLe32(Bytes& out, std::uint32_t v);
void PutBe16(Bytes& out, std::uint16_t v);
void PutBe32(Bytes& out, std::uint32_t v);

// --- keys and blocks ---------------------------------------------------------
// {das, aid, DID prefix, DID number}, one CBC block under the session's ident key.
Key16 BuildIdentBlock(const Key16& identKey, const Key16& iv, std::uint32_t das, std::uint32_t aid,
                      std::uint32_t didPrefix, std::uint32_t didNumber);
// 17 bytes: {type, ident block}.
Bytes BuildIdentPacket(std::uint8_t type, const Key16& identBlock);
// 29 bytes: {type, DID prefix, DID number, aid, ident block}.
Bytes BuildIdentPacketLong(std::uint8_t type, std::uint32_t didPrefix, std::uint32_t didNumber, std::uint32_t aid,
                           const Key16& identBlock);
// The channel-0 key of a session: MD5 of the eight-digit nonce text and the ident key.
Key16 BuildChannelKey(std::uint32_t sessionNonce, const Key16& identKey);

// LAN probe, 17 bytes: {0, CBC block {das, engine nonce, 8 zero bytes} under the packet key}.
constexpr std::size_t kLanProbeSize = 17;
Bytes BuildLanProbe(const Key16& packetKey, const Key16& iv, std::uint32_t das, std::uint32_t engineNonce);
struct LanProbe {
    std::uint8_t type;
    std::uint32_t das;
    std::uint32_t nonce;
};
// Decrypts bytes 1-16 of a whole datagram (type byte included); nullopt when shorter than 17.
std::optional<LanProbe> ParseLanProbe(ByteView datagram, const Key16& packetKey, const Key16& iv);

// --- path-dependent forms ----------------------------------------------------
std::uint8_t AliveType(int path);       // 11, 58 on paths 3/4, 1 on path 5
std::uint8_t AliveAckType(int path);    // 12, 59, 2
std::uint8_t SizeAnswerType(int path);  // 28, 56, 6
Bytes DataPrefix(int path);             // {13}, {0x39, 13}, {0x00, 13}
ByteView DataPrefixView(int path);      // the same bytes, without a copy
Bytes CloseMessage(int path);           // {10}, {0x39, 10}, {0x00, 10}
// Alive probe on UDP: {type, be16 next expected sequence}.
Bytes BuildAlive(int path, std::uint16_t nextExpected);

// --- LAN hello ---------------------------------------------------------------
// 21 bytes {18, prefix, number, aid, nonce, version}.
Bytes BuildLanHello(std::uint32_t didPrefix, std::uint32_t didNumber, std::uint32_t aid, std::uint32_t nonce,
                    std::uint32_t version = kHlApiVersion);
// 14 bytes {17, b, aid, nonce, version}.
Bytes BuildLanHelloDevEcho(std::uint8_t b, std::uint32_t aid, std::uint32_t nonce,
                           std::uint32_t version = kHlApiVersion);

// --- parsers of incoming payloads (type byte excluded) ------------------------
std::optional<std::uint16_t> ParseLanPort(ByteView p);  // LE16 at 0
std::optional<std::uint16_t> ParseAlive(ByteView p);    // be16 at 0
std::optional<std::uint16_t> ParseMtu(ByteView p);      // LE16 at 0
struct LanHelloDev {
    std::uint32_t aid, nonce;
    std::uint8_t b, x;
    std::uint32_t version;
};
std::optional<LanHelloDev> ParseLanHelloDev(ByteView p);  // 14 bytes
struct LanHelloAnswer {
    std::uint32_t aid, nonce, version;
};
std::optional<LanHelloAnswer> ParseLanHelloAnswer(ByteView p);  // 12 bytes
struct PortAnswer {
    std::uint16_t port;
    std::uint32_t opaque;
};
std::optional<PortAnswer> ParsePortAnswer(ByteView p);  // 7 bytes
struct LoginAnswer {
    std::uint8_t modeHint;
    std::uint8_t serverIndex;  // < 3
    std::uint8_t pathHint;     // 0..31 as sent; callers clamp
    bool tcpRelay;
    std::uint64_t value;
};
std::optional<LoginAnswer> ParseLoginAnswer(ByteView p);  // 10 bytes, server index < 3
struct Notify {
    bool hasIndex;
    std::uint8_t serverIndex;
};
std::optional<Notify> ParseNotify(ByteView p);  // 1 byte, index < 3 when present
struct Ipv4Port {
    std::array<std::uint8_t, 4> ip;
    std::uint16_t port;
};
constexpr std::size_t kMaxRelays = 6;
struct RelayEntry {
    std::array<std::uint8_t, 4> ip;
    std::uint8_t flags;  // 0x10: accepts TCP
};
// Keeps at most six whole entries; a partial trailing entry is ignored.
std::vector<RelayEntry> ParseRelayList(ByteView p);
struct QueryAnswer {
    std::uint8_t e;
    std::uint8_t subType;      // bits 0-2
    std::uint8_t serverIndex;  // bits 3-4, < 3
    bool bit5, bit6, bit7;
    std::array<std::uint8_t, 4> lanIp{};  // sub-types 0 and 2
    std::uint32_t deviceVersion = 0, platformVersion = 0;
    std::vector<RelayEntry> relays;  // sub-type 2
    Ipv4Port address{};              // sub-type 4
};
std::optional<QueryAnswer> ParseQueryAnswer(ByteView p);
struct RelayReqAnswer {
    std::uint8_t b;
    std::uint8_t serverIndex;  // bits 4-5, < 3
    bool hasAddress;
    Ipv4Port address{};
};
std::optional<RelayReqAnswer> ParseRelayReqAnswer(ByteView p);
struct StreamError {
    std::uint32_t nonce;
};
// Requires byte 0 to be 0.
std::optional<StreamError> ParseStreamError(ByteView p);

// --- channel records (the body of a data message after the path prefix) -----
enum HlChannelKind : std::uint8_t { kKindAck = 8, kKindProbe = 9, kKindProbeAck = 10, kKindRate = 11 };
constexpr std::size_t kChannelHeaderSize = 4;
constexpr std::size_t kFragmentHeaderSize = 8;
struct ChannelHeader {
    std::uint16_t seq;
    std::uint8_t kind;
    std::uint8_t blockedMask;
};
struct FragmentHeader {
    std::uint16_t msgId;
    std::uint16_t length;  // payload + 8
    std::uint16_t index;
    std::uint16_t count;
};
struct AckRecord {
    std::uint16_t msgId, seq, payloadLength;
};
void PutChannelHeader(Bytes& out, const ChannelHeader& h);
void PutFragmentHeader(Bytes& out, const FragmentHeader& f);
Bytes BuildAckBody(std::uint16_t nextExpected, std::uint8_t ownMask, const AckRecord& ack);
// The same 10 bytes without a heap block (one goes out for every fragment).
constexpr std::size_t kAckBodySize = 10;
std::array<std::uint8_t, kAckBodySize> AckBody(std::uint16_t nextExpected, std::uint8_t ownMask, const AckRecord& ack);
Bytes BuildControlBody(std::uint8_t kind, std::uint16_t nextExpected, std::uint8_t ownMask);  // probe, probe ack
Bytes BuildRateBody(std::uint16_t nextExpected, std::uint8_t ownMask, std::uint32_t bytesPerSecond);
std::optional<ChannelHeader> ParseChannelHeader(ByteView body);
std::optional<FragmentHeader> ParseFragmentHeader(ByteView body);  // at offset 4
std::optional<AckRecord> ParseAckRecord(ByteView body);            // at offset 4
std::optional<std::uint32_t> ParseRateRecord(ByteView body);       // at offset 4

// --- channel-0 framing -------------------------------------------------------
constexpr std::uint8_t kChannel0Marker = 0xFA;
// CBC of {0xFA, be32 length, data, 1..16 zero bytes to a multiple of 16}.
Bytes EncryptChannel0(const Key16& channelKey, const Key16& iv, ByteView data);
// Decrypts a whole encrypted part; nullopt when it is empty, not whole blocks,
// lacks the marker, or names more data than it holds.
std::optional<Bytes> DecryptChannel0(const Key16& channelKey, const Key16& iv, ByteView encrypted);
bool Channel0Encrypted(std::uint32_t peerVersion);

}  // namespace hl
