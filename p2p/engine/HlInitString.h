// The "DAS-" init string: its built-in key material, its parser with every
// check, a generator for our own servers, and the device ID split.
//
// Layout: "DAS-" HEX(AES-128-CBC(init key, init IV, plain)) [":" key suffix]
// plain = "<check A>,das,<das number>,<dns names +>,<ip-ip-ip>,<prefixes|all>,<check9>"
// followed by 1..16 zero bytes up to whole blocks.
#pragma once

#include "p2p/engine/HlCrypto.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hl {

struct InitKeys {
    Key16 key{};
    Key16 iv{};
    std::string keyHex, ivHex;
    std::string checkA, checkB;  // 8 characters each, from the IV's hex form
};
// Built at run time from pieces; the same for every call.
const InitKeys& BuiltInInitKeys();

constexpr std::size_t kMinInitStringLength = 60;
constexpr std::size_t kMaxInitStringHex = 4096;  // plain text at most 2 KiB
constexpr std::size_t kMaxServers = 3;
constexpr std::size_t kMaxKeySuffix = 16;

struct InitConfig {
    int das = 0;
    Key16 packetKey{};
    std::string dnsNames;              // '+'-separated
    std::vector<std::string> servers;  // at most three IPv4 texts
    std::string prefixes;              // four-letter prefixes run together, or "all"
};

// Parses and checks a whole init string. Returns 0, -101 (malformed or failed
// check) and fills out; out is left alone on failure.
int ParseInitString(std::string_view initString, InitConfig& out);

struct InitStringContent {
    int das = 0;
    std::string dnsNames;
    std::vector<std::string> servers;
    std::string prefixes = "all";
    std::string keySuffix;  // optional; used in the packet key when longer than 1 character
};
// Makes an init string that ParseInitString accepts.
std::string GenerateInitString(const InitStringContent& content);

// The packet key of a das field and key suffix.
Key16 PacketKeyFor(std::string_view dasField, std::string_view keySuffix);

// Dotted IPv4 text to 4 bytes; '.' and '\' both separate the parts.
bool ParseIpv4(std::string_view text, std::uint8_t out[4]);

constexpr std::size_t kMaxDidLength = 21;
struct DidParts {
    std::uint32_t prefix = 0;  // first four characters, little-endian
    std::uint32_t number = 0;  // decimal value of the next eight characters
    std::string prefixText;
};
// -4 for a DID that is empty, too long or shorter than a prefix; 0 otherwise.
int SplitDid(std::string_view did, DidParts& out);
// The prefix must match one of the four-character prefixes of the permitted
// text (at four-character boundaries), or the text is "all".
bool PrefixPermitted(std::string_view prefixText, std::string_view permitted);

}  // namespace hl
