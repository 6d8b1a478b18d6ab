/*
 * Builds and reads the encrypted text that configures the engine, and takes device IDs apart.
 * Parsing and generating are mirror images: both fetch their key, IV and check text from
 * BuiltInInitKeys and both compute the closing check with Check9, so a change to the field order,
 * padding or check on one side must be made on the other. The parser decrypts, splits at commas,
 * verifies, and only then derives the packet key. The device ID helpers at the end use none of the
 * keys.
 */
#include "p2p/engine/HlInitString.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace hl {

namespace {

// Key material: five pieces for the key, five for the IV, and the check salt.
// Kept as separate short texts so that no whole key sits in the binary.
constexpr std::string_view kKeyPieces[5] = {"orv", "al1s-", "lantern", "#9q", "mesa"};
constexpr std::string_view kIvPieces[5] = {"quill", "07", "-harbor", "zinc", "!t"};
constexpr std::string_view kCheckSalt = "v3Kp7";
constexpr std::size_t kCheckAOffset = 4;
constexpr std::size_t kCheckBOffset = 20;
constexpr std::size_t kCheckLength = 8;
constexpr std::size_t kCheck9Offset = 8;
constexpr std::size_t kCheck9Length = 9;
constexpr std::size_t kDasKeyBytes = 8;

// Key and IV are MD5 digests of their pieces fed in array order, so reordering the pieces changes
// both. The two check texts are characters 4 to 11 and 20 to 27 of the IV's 32 hex digits.
InitKeys BuildKeys()
{
    InitKeys k;
    Md5Builder key, iv;
    for (auto piece : kKeyPieces)
        key.Add(piece);
    for (auto piece : kIvPieces)
        iv.Add(piece);
    k.key = key.Finish();
    k.iv = iv.Finish();
    k.keyHex = HexUpper(k.key);
    k.ivHex = HexUpper(k.iv);
    k.checkA = k.ivHex.substr(kCheckAOffset, kCheckLength);
    k.checkB = k.ivHex.substr(kCheckBOffset, kCheckLength);
    return k;
}

// Gives one part more than there are separators, so empty text yields one empty part and "a,,b"
// yields three. The parts are views into the text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// Hashes the plain text's fields from "das" through the prefixes, then the salt, and keeps 9 hex
// digits. The number is written afresh from the int, so a das field with leading zeros does not
// match a check made over its own spelling.
std::string Check9(int das, std::string_view dns, std::string_view servers, std::string_view prefixes)
{
    std::string text = "das," + std::to_string(das) + "," + std::string(dns) + "," + std::string(servers) + "," +
                       std::string(prefixes);
    std::string hex = HexUpper(Md5Builder().Add(text).Add(kCheckSalt).Finish());
    return hex.substr(kCheck9Offset, kCheck9Length);
}

std::string JoinServers(const std::vector<std::string>& servers)
{
    std::string out;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i)
            out += '-';
        out += servers[i];
    }
    return out;
}

}  // namespace

const InitKeys& BuiltInInitKeys()
{
    static const InitKeys keys = BuildKeys();
    return keys;
}

// Works on the das field's text, not its value: "12" becomes two characters and six zero bytes,
// and anything past eight characters is dropped. So "7" and "07" give different keys.
Key16 PacketKeyFor(std::string_view dasField, std::string_view keySuffix)
{
    std::uint8_t das8[kDasKeyBytes] = {};
    std::memcpy(das8, dasField.data(), std::min(dasField.size(), kDasKeyBytes));
    Md5Builder md5;
    md5.Add(das8).Add(BuiltInInitKeys().checkB);
    if (keySuffix.size() > 1)
        md5.Add(keySuffix.substr(0, kMaxKeySuffix));
    return md5.Finish();
}

// Each part is one to three digits, so in "1234.1.1.1" the 4 stands where a separator must be and
// the text is refused. Bytes are gathered locally, which leaves out untouched on failure.
bool ParseIpv4(std::string_view text, std::uint8_t out[4])
{
    if (text.empty() || text.size() > 15)
        return false;
    std::uint8_t bytes[4];
    int part = 0;
    std::size_t i = 0;
    while (part < 4) {
        std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            value = value * 10 + unsigned(text[i++] - '0');
        if (i == start || value > 255)
            return false;
        bytes[part++] = static_cast<std::uint8_t>(value);
        if (part == 4)
            break;
        if (i >= text.size() || (text[i] != '.' && text[i] != '\\'))
            return false;
        ++i;
    }
    if (i != text.size())
        return false;
    std::memcpy(out, bytes, 4);
    return true;
}

int ParseInitString(std::string_view initString, InitConfig& out)
{
    if (initString.size() < kMinInitStringLength || initString.substr(0, 4) != "DAS-")
        return -101;
    std::string_view rest = initString.substr(4);
    std::string_view hex = rest, suffix;
    if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        hex = rest.substr(0, colon);
        suffix = rest.substr(colon + 1);
    }
    // Two hex digits make a byte, so whole 16-byte blocks need a multiple of 32 digits.
    if (hex.empty() || hex.size() % (2 * kAesBlock) != 0 || hex.size() > kMaxInitStringHex)
        return -101;
    auto cipher = HexDecode(hex);
    if (!cipher)
        return -101;
    const InitKeys& keys = BuiltInInitKeys();
    if (!AesCbcDecrypt(keys.key, keys.iv, cipher->data(), cipher->size()))
        return -101;
    // The text ends at its first zero byte; everything after it must be the zero fill.
    const auto* bytes = cipher->data();
    std::size_t textLen = std::find(bytes, bytes + cipher->size(), 0) - bytes;
    if (textLen == cipher->size())
        return -101;
    for (std::size_t i = textLen; i < cipher->size(); ++i)
        if (bytes[i] != 0)
            return -101;
    std::string_view plain(reinterpret_cast<const char*>(bytes), textLen);
    auto fields = Split(plain, ',');
    if (fields.size() < 7 || fields[0] != keys.checkA || fields[1].substr(0, 3) != "das")
        return -101;
    int das = 0;
    std::string_view dasText = fields[2];
    auto [end, ec] = std::from_chars(dasText.data(), dasText.data() + dasText.size(), das);
    // The end test refuses trailing characters: "12x" converts to 12 but stops at the x.
    if (dasText.empty() || ec != std::errc() || end != dasText.data() + dasText.size() || das < 0)
        return -101;
    std::vector<std::string> servers;
    if (!fields[4].empty()) {
        for (auto part : Split(fields[4], '-')) {
            std::uint8_t ip[4];
            if (!ParseIpv4(part, ip))
                return -101;
            // Addresses past the third are still checked, and a bad one refuses the whole string;
            // they are just not stored.
            if (servers.size() < kMaxServers)
                servers.emplace_back(part);
        }
    }
    if (fields[6].size() < kCheck9Length ||
        fields[6].substr(0, kCheck9Length) != Check9(das, fields[3], fields[4], fields[5]))
        return -101;
    out.das = das;
    out.packetKey = PacketKeyFor(dasText, suffix);
    out.dnsNames = std::string(fields[3]);
    out.servers = std::move(servers);
    out.prefixes = std::string(fields[5]);
    return 0;
}

// The DNS names and prefixes must hold no comma, because the parser would take it as a field
// border. Even with those and the servers empty, a one-digit das gives 27 characters, padded to 32
// bytes, hence 68 characters of output, above the parser's minimum of 60.
std::string GenerateInitString(const InitStringContent& content)
{
    const InitKeys& keys = BuiltInInitKeys();
    std::string servers = JoinServers(content.servers);
    std::string plain = keys.checkA + ",das," + std::to_string(content.das) + "," + content.dnsNames + "," + servers +
                        "," + content.prefixes + "," + Check9(content.das, content.dnsNames, servers, content.prefixes);
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    // Text that already fills its blocks gets a whole extra one (32 bytes become 48), since the
    // parser refuses plain text without a closing zero.
    bytes.resize(bytes.size() + (kAesBlock - bytes.size() % kAesBlock), 0);  // 1..16 zero bytes
    AesCbcEncrypt(keys.key, keys.iv, bytes.data(), bytes.size());
    std::string out = "DAS-" + HexUpper(bytes);
    if (!content.keySuffix.empty())
        out += ":" + content.keySuffix;
    return out;
}

// The length limit counts dashes, the four-character minimum does not. "ABCD-123456-XYZ" gives
// prefix 0x44434241 and number 123456; digits stop at the first other character, and with none the
// number is 0.
int SplitDid(std::string_view did, DidParts& out)
{
    if (did.empty() || did.size() > kMaxDidLength)
        return -4;
    std::string clean;
    for (char c : did)
        if (c != '-')
            clean += c;
    if (clean.size() < 4)
        return -4;
    DidParts parts;
    parts.prefixText = clean.substr(0, 4);
    for (int i = 3; i >= 0; --i)
        parts.prefix = parts.prefix << 8 | static_cast<std::uint8_t>(parts.prefixText[i]);
    for (std::size_t i = 4; i < clean.size() && i < 12 && clean[i] >= '0' && clean[i] <= '9'; ++i)
        parts.number = parts.number * 10 + std::uint32_t(clean[i] - '0');
    out = parts;
    return 0;
}

bool PrefixPermitted(std::string_view prefixText, std::string_view permitted)
{
    if (permitted == "all")
        return true;
    if (prefixText.size() != 4)
        return false;
    // Steps by four so that a match cannot straddle two entries: "ABCDEFGH" permits "EFGH" but not
    // "CDEF". A shorter remainder at the end is ignored.
    for (std::size_t i = 0; i + 4 <= permitted.size(); i += 4)
        if (permitted.substr(i, 4) == prefixText)
            return true;
    return false;
}

}  // namespace hl
