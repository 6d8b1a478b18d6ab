/*
 * Turns the back channel's structs into datagrams and back. The builders append the fields one
 * after another behind the type byte and the parsers read them at fixed offsets, so a field added
 * or moved in one half has to change in the other. A parser checks length and type before it reads
 * the fields and returns nullopt on a mismatch; bytes beyond the expected length are ignored.
 * Nothing here keeps state between calls.
 */
#include "p2p/engine/HlPlatformLink.h"

namespace hl::link {

namespace {
void PutIp(Bytes& out, const std::array<std::uint8_t, 4>& ip)
{
    out.insert(out.end(), ip.begin(), ip.end());
}
std::array<std::uint8_t, 4> IpAt(const std::uint8_t* p)
{
    return {p[0], p[1], p[2], p[3]};
}
}  // namespace

Bytes BuildLogin(const Login& m)
{
    Bytes out{kLogin};
    PutLe32(out, m.prefix);
    PutLe32(out, m.number);
    PutLe32(out, m.version);
    PutIp(out, m.lanIp);
    return out;
}

Bytes BuildConnect(const Connect& m)
{
    Bytes out{kConnect};
    PutLe32(out, m.prefix);
    PutLe32(out, m.number);
    PutLe32(out, m.aid);
    PutLe32(out, m.nonce);
    PutLe32(out, m.clientVersion);
    out.push_back(m.mode);
    // ParseConnect refuses a count above the limit, so a longer list is cut here: of 10 addresses
    // the first 8 go out and n is 8.
    const std::size_t n = std::min(m.clients.size(), kMaxClientAddresses);
    out.push_back(std::uint8_t(n));
    for (std::size_t i = 0; i < n; ++i) {
        PutIp(out, m.clients[i].ip);
        PutLe16(out, m.clients[i].port);
    }
    return out;
}

Bytes BuildReady(const Ready& m)
{
    Bytes out{kReady};
    PutLe32(out, m.aid);
    PutLe32(out, m.nonce);
    PutIp(out, m.address.ip);
    PutLe16(out, m.address.port);
    return out;
}

Bytes BuildBind(const Bind& m)
{
    Bytes out{kBind};
    PutLe32(out, m.prefix);
    PutLe32(out, m.number);
    PutLe32(out, m.aid);
    return out;
}

Bytes BuildBound(std::uint32_t aid)
{
    Bytes out{kBound};
    PutLe32(out, aid);
    return out;
}

std::optional<Login> ParseLogin(ByteView d)
{
    if (d.size() < 17 || d[0] != kLogin)
        return std::nullopt;
    return Login{GetLe32(&d[1]), GetLe32(&d[5]), GetLe32(&d[9]), IpAt(&d[13])};
}

std::optional<Connect> ParseConnect(ByteView d)
{
    // 23 is the fixed part: the type byte, five 32-bit fields, mode and count (1 + 20 + 2).
    if (d.size() < 23 || d[0] != kConnect)
        return std::nullopt;
    Connect m{GetLe32(&d[1]), GetLe32(&d[5]), GetLe32(&d[9]), GetLe32(&d[13]), GetLe32(&d[17]), d[21], {}};
    const std::size_t n = d[22];
    // An address takes 6 bytes, so n = 2 needs 23 + 12 = 35.
    if (n > kMaxClientAddresses || d.size() < 23 + 6 * n)
        return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &d[23 + 6 * i];
        m.clients.push_back(Ipv4Port{IpAt(p), GetLe16(p + 4)});
    }
    return m;
}

std::optional<Ready> ParseReady(ByteView d)
{
    if (d.size() < 15 || d[0] != kReady)
        return std::nullopt;
    return Ready{GetLe32(&d[1]), GetLe32(&d[5]), Ipv4Port{IpAt(&d[9]), GetLe16(&d[13])}};
}

std::optional<Bind> ParseBind(ByteView d)
{
    if (d.size() < 13 || d[0] != kBind)
        return std::nullopt;
    return Bind{GetLe32(&d[1]), GetLe32(&d[5]), GetLe32(&d[9])};
}

std::optional<std::uint32_t> ParseBound(ByteView d)
{
    if (d.size() < 5 || d[0] != kBound)
        return std::nullopt;
    return GetLe32(&d[1]);
}

}  // namespace hl::link
