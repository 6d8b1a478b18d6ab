/*
 * Turns the engine's messages into bytes and back, with free functions that share nothing but
 * constants. Builders append fields through the Put helpers and, where a block is secret, encrypt
 * it in place as the last step; parsers check the length first and then read at fixed offsets.
 * Byte order depends on the message: ident, LAN and server fields are little endian, while alive
 * probes, channel records and the channel-0 length are big endian. The path-dependent functions
 * share one split: paths 3 and 4 have one form, path 5 another, and any other value gets the plain
 * form.
 */
#include "p2p/engine/HlPackets.h"

#include <cstdio>
#include <cstring>

namespace hl {

void PutLe16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(Bytes& out, std::uint32_t v)
{
    // Lowest byte first: 0x0134FED5 goes out as D5 FE 34 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutBe16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void PutBe32(Bytes& out, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Key16 BuildIdentBlock(const Key16& identKey, const Key16& iv, std::uint32_t das, std::uint32_t aid,
                      std::uint32_t didPrefix, std::uint32_t didNumber)
{
    Bytes plain;
    PutLe32(plain, das);
    PutLe32(plain, aid);
    PutLe32(plain, didPrefix);
    PutLe32(plain, didNumber);
    Key16 block{};
    // Four 32-bit words make exactly the 16 bytes of the block, so the copy fills it and CBC needs
    // no padding. Another field would not fit.
    std::memcpy(block.data(), plain.data(), block.size());
    AesCbcEncrypt(identKey, iv, block.data(), block.size());
    return block;
}

Bytes BuildIdentPacket(std::uint8_t type, const Key16& identBlock)
{
    Bytes out(1 + identBlock.size());
    out[0] = type;
    std::memcpy(out.data() + 1, identBlock.data(), identBlock.size());
    return out;
}

Bytes BuildIdentPacketLong(std::uint8_t type, std::uint32_t didPrefix, std::uint32_t didNumber, std::uint32_t aid,
                           const Key16& identBlock)
{
    Bytes out;
    // 13 is the type byte plus three 32-bit words; the ident block follows at that offset, for 29
    // bytes in total.
    out.reserve(13 + identBlock.size());
    out.push_back(type);
    PutLe32(out, didPrefix);
    PutLe32(out, didNumber);
    PutLe32(out, aid);
    out.resize(13 + identBlock.size());
    std::memcpy(out.data() + 13, identBlock.data(), identBlock.size());
    return out;
}

Key16 BuildChannelKey(std::uint32_t sessionNonce, const Key16& identKey)
{
    char digits[16];
    // The remainder keeps the number within eight digits and %08u pads shorter ones, so the
    // eight-character view below is always filled: 42 gives "00000042" and 4294967295 gives
    // "94967295".
    std::snprintf(digits, sizeof digits, "%08u", sessionNonce % 100000000u);
    return Md5Builder().Add(std::string_view(digits, 8)).Add(identKey).Finish();
}

Bytes BuildLanProbe(const Key16& packetKey, const Key16& iv, std::uint32_t das, std::uint32_t engineNonce)
{
    Bytes out{kMsgLanProbe};
    PutLe32(out, das);
    PutLe32(out, engineNonce);
    // Nine bytes are written so far; the zeros fill the block that starts at byte 1. They must be
    // there before the encryption, which covers bytes 1 to 16 and leaves the type byte readable.
    out.resize(kLanProbeSize, 0);
    AesCbcEncrypt(packetKey, iv, out.data() + 1, kAesBlock);
    return out;
}

std::optional<LanProbe> ParseLanProbe(ByteView datagram, const Key16& packetKey, const Key16& iv)
{
    if (datagram.size() < kLanProbeSize)
        return std::nullopt;
    std::uint8_t block[kAesBlock];
    // Decryption works in place and the datagram is a read-only view, hence the copy.
    std::memcpy(block, datagram.data() + 1, kAesBlock);
    Key16 k = packetKey;
    AesCbcDecrypt(k, iv, block, kAesBlock);
    // The type byte is handed back without a test, and a block made under another key still
    // decodes, to meaningless numbers. nullopt stands only for a short datagram.
    return LanProbe{datagram[0], GetLe32(block), GetLe32(block + 4)};
}

namespace {
bool RelayPath(int path)
{
    return path == kPathDeviceRelay || path == kPathPlatformRelay;
}
}  // namespace

std::uint8_t AliveType(int path)
{
    return RelayPath(path) ? kMsgRelayAlive : path == kPathServerUdpRelay ? kMsgPath5Alive : kMsgAlive;
}

std::uint8_t AliveAckType(int path)
{
    if (RelayPath(path))
        return kMsgRelayAliveAck;
    // The value 2 is also kMsgLanConnect, so the number alone does not tell the two messages
    // apart.
    return path == kPathServerUdpRelay ? std::uint8_t(2) : std::uint8_t(kMsgAliveAck);
}

std::uint8_t SizeAnswerType(int path)
{
    return RelayPath(path) ? kMsgRelaySizeAnswer : path == kPathServerUdpRelay ? kMsgPath5SizeAnswer : kMsgMtu;
}

Bytes DataPrefix(int path)
{
    if (RelayPath(path))
        return {kRelayPrefix, kMsgData};
    if (path == kPathServerUdpRelay)
        return {kServerPrefix, kMsgData};
    return {kMsgData};
}

ByteView DataPrefixView(int path)
{
    // Static storage keeps the bytes alive after the return; a view of a local array would dangle.
    // The forms must stay equal to those of DataPrefix.
    static constexpr std::uint8_t kRelayForm[] = {kRelayPrefix, kMsgData};
    static constexpr std::uint8_t kServerForm[] = {kServerPrefix, kMsgData};
    static constexpr std::uint8_t kPlainForm[] = {kMsgData};
    if (RelayPath(path))
        return kRelayForm;
    if (path == kPathServerUdpRelay)
        return kServerForm;
    return kPlainForm;
}

Bytes CloseMessage(int path)
{
    if (RelayPath(path))
        return {kRelayPrefix, kMsgClose};
    if (path == kPathServerUdpRelay)
        return {kServerPrefix, kMsgClose};
    return {kMsgClose};
}

Bytes BuildAlive(int path, std::uint16_t nextExpected)
{
    // Braces make a vector of one byte holding the type. Parentheses would take the type as a
    // length: 11 would give eleven zero bytes.
    Bytes out{AliveType(path)};
    PutBe16(out, nextExpected);
    return out;
}

Bytes BuildLanHello(std::uint32_t didPrefix, std::uint32_t didNumber, std::uint32_t aid, std::uint32_t nonce,
                    std::uint32_t version)
{
    Bytes out{kMsgLanHello};
    PutLe32(out, didPrefix);
    PutLe32(out, didNumber);
    PutLe32(out, aid);
    PutLe32(out, nonce);
    PutLe32(out, version);
    return out;
}

Bytes BuildLanHelloDevEcho(std::uint8_t b, std::uint32_t aid, std::uint32_t nonce, std::uint32_t version)
{
    Bytes out{kMsgLanHelloDev, b};
    PutLe32(out, aid);
    PutLe32(out, nonce);
    PutLe32(out, version);
    return out;
}

std::optional<std::uint16_t> ParseLanPort(ByteView p)
{
    if (p.size() < 2)
        return std::nullopt;
    return GetLe16(p.data());
}

std::optional<std::uint16_t> ParseAlive(ByteView p)
{
    if (p.size() < 2)
        return std::nullopt;
    return GetBe16(p.data());
}

std::optional<std::uint16_t> ParseMtu(ByteView p)
{
    if (p.size() < 2)
        return std::nullopt;
    return GetLe16(p.data());
}

std::optional<LanHelloDev> ParseLanHelloDev(ByteView p)
{
    if (p.size() < 14)
        return std::nullopt;
    // The version starts at offset 10, which is not a multiple of four; GetLe32 joins single
    // bytes, so alignment does not matter.
    return LanHelloDev{GetLe32(p.data()), GetLe32(p.data() + 4), p[8], p[9], GetLe32(p.data() + 10)};
}

std::optional<LanHelloAnswer> ParseLanHelloAnswer(ByteView p)
{
    if (p.size() < 12)
        return std::nullopt;
    return LanHelloAnswer{GetLe32(p.data()), GetLe32(p.data() + 4), GetLe32(p.data() + 8)};
}

std::optional<PortAnswer> ParsePortAnswer(ByteView p)
{
    if (p.size() < 7)
        return std::nullopt;
    // The port is in bytes 0 and 1 and the opaque word in bytes 3 to 6; byte 2 is skipped.
    return PortAnswer{GetLe16(p.data()), GetLe32(p.data() + 3)};
}

std::optional<LoginAnswer> ParseLoginAnswer(ByteView p)
{
    if (p.size() < 10)
        return std::nullopt;
    std::uint8_t hi = p[1];
    // The second byte packs three fields: bits 0-1 server index, bits 2-6 path hint, bit 7 TCP
    // relay. 0x8D gives index 1, hint 3 and true.
    LoginAnswer a{p[0], static_cast<std::uint8_t>(hi & 3), static_cast<std::uint8_t>((hi >> 2) & 0x1F),
                  (hi & 0x80) != 0, 0};
    // Two bits can hold 3, but the valid indexes are 0 to 2.
    if (a.serverIndex >= 3)
        return std::nullopt;
    // Reads a little-endian 64-bit value from bytes 2 to 9, starting at the highest byte, p[9],
    // and shifting it up as lower ones join.
    for (int i = 7; i >= 0; --i)
        a.value = a.value << 8 | p[2 + i];
    return a;
}

std::optional<Notify> ParseNotify(ByteView p)
{
    if (p.empty())
        return std::nullopt;
    // Bit 2 tells whether the index counts. 0x07 is refused for index 3, but 0x03 passes with
    // serverIndex 3, so look at hasIndex before using the index.
    Notify n{(p[0] & 4) != 0, static_cast<std::uint8_t>(p[0] & 3)};
    if (n.hasIndex && n.serverIndex >= 3)
        return std::nullopt;
    return n;
}

std::vector<RelayEntry> ParseRelayList(ByteView p)
{
    std::vector<RelayEntry> out;
    // With 12 bytes, entries at 0 and 5 are read; the one at 10 would need 15, so the loop ends.
    for (std::size_t off = 0; off + 5 <= p.size() && out.size() < kMaxRelays; off += 5)
        out.push_back(RelayEntry{{p[off], p[off + 1], p[off + 2], p[off + 3]}, p[off + 4]});
    return out;
}

namespace {
// The port comes first on the wire, little endian, then the four address bytes. The caller must
// have checked that six bytes are there.
Ipv4Port AddressAt(const std::uint8_t* p)
{
    return Ipv4Port{{p[2], p[3], p[4], p[5]}, GetLe16(p)};
}
}  // namespace

std::optional<QueryAnswer> ParseQueryAnswer(ByteView p)
{
    if (p.empty())
        return std::nullopt;
    QueryAnswer q{};
    q.e = p[0];
    // For example 0x4A gives sub-type 2, server index 1 and bit6 set.
    q.subType = p[0] & 7;
    q.serverIndex = (p[0] >> 3) & 3;
    q.bit5 = (p[0] & 0x20) != 0;
    q.bit6 = (p[0] & 0x40) != 0;
    q.bit7 = (p[0] & 0x80) != 0;
    if (q.serverIndex >= 3)
        return std::nullopt;
    if (q.subType == 0 || q.subType == 2) {
        // 13 is the flag byte, the LAN address and two 32-bit versions. For sub-type 2 it also
        // keeps the subspan below in range; exactly 13 bytes give an empty relay list.
        if (p.size() < 13)
            return std::nullopt;
        q.lanIp = {p[1], p[2], p[3], p[4]};
        q.deviceVersion = GetLe32(p.data() + 5);
        q.platformVersion = GetLe32(p.data() + 9);
        if (q.subType == 2)
            q.relays = ParseRelayList(p.subspan(13));
    } else if (q.subType == 4) {
        if (p.size() < 7)
            return std::nullopt;
        q.address = AddressAt(p.data() + 1);
    }
    // Sub-types other than 0, 2 and 4 are not refused: they carry the fields of the first byte,
    // and the rest stays zero or empty.
    return q;
}

std::optional<RelayReqAnswer> ParseRelayReqAnswer(ByteView p)
{
    if (p.empty())
        return std::nullopt;
    RelayReqAnswer a{p[0], static_cast<std::uint8_t>((p[0] >> 4) & 3), (p[0] & 8) != 0};
    if (a.serverIndex >= 3)
        return std::nullopt;
    // Without bit 3 a single byte is a whole answer and the address stays zero. 0x18 means index 1
    // with an address, so seven bytes are needed.
    if (a.hasAddress) {
        if (p.size() < 7)
            return std::nullopt;
        a.address = AddressAt(p.data() + 1);
    }
    return a;
}

std::optional<StreamError> ParseStreamError(ByteView p)
{
    if (p.size() < 5 || p[0] != 0)
        return std::nullopt;
    return StreamError{GetLe32(p.data() + 1)};
}

void PutChannelHeader(Bytes& out, const ChannelHeader& h)
{
    PutBe16(out, h.seq);
    out.push_back(h.kind);
    out.push_back(h.blockedMask);
}

void PutFragmentHeader(Bytes& out, const FragmentHeader& f)
{
    PutBe16(out, f.msgId);
    PutBe16(out, f.length);
    PutBe16(out, f.index);
    PutBe16(out, f.count);
}

std::array<std::uint8_t, kAckBodySize> AckBody(std::uint16_t nextExpected, std::uint8_t ownMask, const AckRecord& ack)
{
    const auto hi = [](std::uint16_t v) { return std::uint8_t(v >> 8); };
    const auto lo = [](std::uint16_t v) { return std::uint8_t(v); };
    // The first four bytes repeat the layout of PutChannelHeader and the other six are what
    // ParseAckRecord reads; a change to one of them has to be made here too.
    return {hi(nextExpected),      lo(nextExpected),     kKindAck,    ownMask,
            hi(ack.msgId),         lo(ack.msgId),        hi(ack.seq), lo(ack.seq),
            hi(ack.payloadLength), lo(ack.payloadLength)};
}

Bytes BuildAckBody(std::uint16_t nextExpected, std::uint8_t ownMask, const AckRecord& ack)
{
    const auto body = AckBody(nextExpected, ownMask, ack);
    return Bytes(body.begin(), body.end());
}

Bytes BuildControlBody(std::uint8_t kind, std::uint16_t nextExpected, std::uint8_t ownMask)
{
    Bytes out;
    PutChannelHeader(out, {nextExpected, kind, ownMask});
    return out;
}

Bytes BuildRateBody(std::uint16_t nextExpected, std::uint8_t ownMask, std::uint32_t bytesPerSecond)
{
    Bytes out;
    PutChannelHeader(out, {nextExpected, kKindRate, ownMask});
    PutBe32(out, bytesPerSecond);
    return out;
}

std::optional<ChannelHeader> ParseChannelHeader(ByteView body)
{
    if (body.size() < kChannelHeaderSize)
        return std::nullopt;
    return ChannelHeader{GetBe16(body.data()), body[2], body[3]};
}

std::optional<FragmentHeader> ParseFragmentHeader(ByteView body)
{
    if (body.size() < kChannelHeaderSize + kFragmentHeaderSize)
        return std::nullopt;
    // The values are returned as sent: index is not compared with count, nor length with the size
    // of the body.
    const std::uint8_t* p = body.data() + kChannelHeaderSize;
    return FragmentHeader{GetBe16(p), GetBe16(p + 2), GetBe16(p + 4), GetBe16(p + 6)};
}

std::optional<AckRecord> ParseAckRecord(ByteView body)
{
    if (body.size() < kChannelHeaderSize + 6)
        return std::nullopt;
    const std::uint8_t* p = body.data() + kChannelHeaderSize;
    return AckRecord{GetBe16(p), GetBe16(p + 2), GetBe16(p + 4)};
}

std::optional<std::uint32_t> ParseRateRecord(ByteView body)
{
    if (body.size() < kChannelHeaderSize + 4)
        return std::nullopt;
    return GetBe32(body.data() + kChannelHeaderSize);
}

bool Channel0Encrypted(std::uint32_t peerVersion)
{
    // Strictly above: a peer of version 20240917 itself still gets false.
    return peerVersion > kVerChannel0Encrypted;
}

Bytes EncryptChannel0(const Key16& channelKey, const Key16& iv, ByteView data)
{
    Bytes out{kChannel0Marker};
    // The zero fill cannot be told from data that ends in zeros, so the length has to travel with
    // it.
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // There is always some fill, even when the blocks are already full: 10 data bytes make 15 and
    // get 1, while 11 make 16 and get 16 more.
    std::size_t fill = kAesBlock - out.size() % kAesBlock;  // 1..16
    out.resize(out.size() + fill, 0);
    AesCbcEncrypt(channelKey, iv, out.data(), out.size());
    return out;
}

std::optional<Bytes> DecryptChannel0(const Key16& channelKey, const Key16& iv, ByteView encrypted)
{
    // CBC works on whole blocks. Past this test there are at least 16 bytes, so reading the marker
    // and length is in range and the subtraction of 5 below cannot wrap.
    if (encrypted.empty() || encrypted.size() % kAesBlock != 0)
        return std::nullopt;
    Bytes plain(encrypted.begin(), encrypted.end());
    AesCbcDecrypt(channelKey, iv, plain.data(), plain.size());
    if (plain[0] != kChannel0Marker)
        return std::nullopt;
    std::uint32_t size = GetBe32(plain.data() + 1);
    // 32 decrypted bytes can hold at most 27 of data. The comparison also keeps the end iterator
    // below inside the buffer; bytes after the named length are dropped without a look.
    if (size > plain.size() - 5)
        return std::nullopt;
    return Bytes(plain.begin() + 5, plain.begin() + 5 + size);
}

}  // namespace hl
