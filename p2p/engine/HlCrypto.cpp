/*
 * Wraps Mbed TLS for one-shot and incremental MD5 and in-place AES-128-CBC, and converts bytes to
 * and from hex text. The text overloads view their characters as bytes and forward to the span
 * versions; both AES entry points share one routine, told apart by a direction flag. A builder's
 * constructor starts the digest, Add calls feed it in order, and Finish ends it without
 * restarting, so one builder gives one digest.
 */
#include "p2p/engine/HlCrypto.h"

#include <mbedtls/aes.h>
#include <mbedtls/md5.h>

#include <cstring>
#include <new>

namespace hl {

// The constructor builds the library's context inside the header's raw 128-byte buffer, so a
// larger context would overrun it.
static_assert(sizeof(mbedtls_md5_context) <= 128, "Md5Builder storage too small");

namespace {
mbedtls_md5_context* Ctx(std::uint8_t* storage)
{
    return std::launder(reinterpret_cast<mbedtls_md5_context*>(storage));
}
}  // namespace

Md5Builder::Md5Builder()
{
    auto* ctx = new (m_ctx) mbedtls_md5_context;
    mbedtls_md5_init(ctx);
    mbedtls_md5_starts_ret(ctx);
}

Md5Builder::~Md5Builder()
{
    mbedtls_md5_free(Ctx(m_ctx));
}

Md5Builder& Md5Builder::Add(std::span<const std::uint8_t> data)
{
    if (!data.empty())
        mbedtls_md5_update_ret(Ctx(m_ctx), data.data(), data.size());
    return *this;
}

Md5Builder& Md5Builder::Add(std::string_view text)
{
    return Add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Key16 Md5Builder::Finish()
{
    Key16 out{};
    mbedtls_md5_finish_ret(Ctx(m_ctx), out.data());
    return out;
}

Key16 Md5(std::span<const std::uint8_t> data)
{
    Key16 out{};
    mbedtls_md5_ret(data.data(), data.size(), out.data());
    return out;
}

Key16 Md5(std::string_view text)
{
    return Md5(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {
bool Cbc(const Key16& key, const Key16& iv, std::uint8_t* data, std::size_t len, bool encrypt)
{
    if (len % kAesBlock != 0)
        return false;
    if (len == 0)
        return true;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    int rc = encrypt ? mbedtls_aes_setkey_enc(&aes, key.data(), 128) : mbedtls_aes_setkey_dec(&aes, key.data(), 128);
    // The library overwrites the IV as it chains blocks, so a copy keeps the caller's intact.
    std::uint8_t ivCopy[kAesBlock];
    std::memcpy(ivCopy, iv.data(), kAesBlock);
    if (rc == 0)
        rc = mbedtls_aes_crypt_cbc(&aes, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, len, ivCopy, data, data);
    // Reached on failure too, so the key schedule is always released.
    mbedtls_aes_free(&aes);
    return rc == 0;
}
}  // namespace

bool AesCbcEncrypt(const Key16& key, const Key16& iv, std::uint8_t* data, std::size_t len)
{
    return Cbc(key, iv, data, len, true);
}

bool AesCbcDecrypt(const Key16& key, const Key16& iv, std::uint8_t* data, std::size_t len)
{
    return Cbc(key, iv, data, len, false);
}

std::string HexUpper(std::span<const std::uint8_t> data)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        // High nibble first: 0x3C gives '3', then 'C'.
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

namespace {
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> HexDecode(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = HexValue(text[2 * i]);
        int lo = HexValue(text[2 * i + 1]);
        // HexValue marks a non-digit with -1, which must be caught before the digits are combined.
        // For valid "7f", 7 << 4 | 15 gives 127.
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

}  // namespace hl
