// The engine's cryptographic primitives: MD5, AES-128 in CBC mode over whole
// blocks, and upper-case hexadecimal text. Thin wrappers over Mbed TLS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hl {

using Key16 = std::array<std::uint8_t, 16>;
constexpr std::size_t kAesBlock = 16;

Key16 Md5(std::span<const std::uint8_t> data);
Key16 Md5(std::string_view text);

// Incremental MD5 for digests over several pieces.
class Md5Builder {
public:
    Md5Builder();
    ~Md5Builder();
    Md5Builder(const Md5Builder&) = delete;
    Md5Builder& operator=(const Md5Builder&) = delete;
    Md5Builder& Add(std::span<const std::uint8_t> data);
    Md5Builder& Add(std::string_view text);
    Key16 Finish();

private:
    alignas(8) std::uint8_t m_ctx[128];
};

// CBC over whole blocks, in place. Returns false (and leaves the data alone)
// when the length is not a multiple of 16.
bool AesCbcEncrypt(const Key16& key, const Key16& iv, std::uint8_t* data, std::size_t len);
bool AesCbcDecrypt(const Key16& key, const Key16& iv, std::uint8_t* data, std::size_t len);

// "%02X" per byte.
std::string HexUpper(std::span<const std::uint8_t> data);
// Two digits per byte, letters in either case; nullopt for odd length or a
// character that is not a hex digit.
std::optional<std::vector<std::uint8_t>> HexDecode(std::string_view text);

}  // namespace hl
