#include "Crypto.h"

#include "app/PrivateFiles.h"

#include <mbedtls/aes.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md5.h>
#include <mbedtls/platform_util.h>

#include <util/base.h>
#include <util/platform.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kBlock = 16;  // bytes, the AES block
constexpr unsigned char kCacheKey[32] = {'p', 'e', 'l', 't', '_', 'h', 'a', 'r', 'b', 'o', 'r', '-', 'l', 'a', 'm', 'p',
                                         '+', '7', 'i', 'v', 'o', 'r', 'y', '-', 'm', 'e', 's', 'a', '-', 'q', 0,   0};
constexpr unsigned char kCacheIv[16] = {'c', 'o', 'b', 'a', 'l', 't', '7', 'w', 'i', 'n', 'd', 'o', 'w', 's', '.', 0};
constexpr char kPersonalisation[] = "harbor_lantern_wo9dmill";
constexpr unsigned kMaxNameLength = 255;

bool ValidKeyLength(int keyLength)
{
    return keyLength == 16 || keyLength == 24 || keyLength == 32;
}

std::string CachePath(const char* name)
{
    char path[512];
    snprintf(path, sizeof path, "%s/%s", kUserCacheFolder, name);
    return path;
}

// Cache file size for L data bytes: the smallest multiple of 16 holding the
// 4-byte length field and the data.
size_t CacheFileSize(size_t dataLength)
{
    return (dataLength + 19) & ~size_t(15);
}

// One AES-CBC pass over whole blocks with a fresh context. The IV is updated
// in place, as Mbed TLS does.
int AesCbc(int mode, const unsigned char* key, unsigned keyBits, unsigned char* iv, const unsigned char* in,
           size_t length, unsigned char* out)
{
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    int rc = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&aes, key, keyBits)
                                         : mbedtls_aes_setkey_dec(&aes, key, keyBits);
    if (rc == 0)
        rc = mbedtls_aes_crypt_cbc(&aes, mode, length, iv, in, out);
    mbedtls_aes_free(&aes);
    return rc;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Fills name with nameLength upper-case hexadecimal characters from a freshly seeded CTR-DRBG.
bool RandomHexName(char* name, unsigned nameLength)
{
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    unsigned char bytes[kMaxNameLength / 2 + 1] = {};
    bool ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                    reinterpret_cast<const unsigned char*>(kPersonalisation),
                                    sizeof kPersonalisation - 1) == 0 &&
              mbedtls_ctr_drbg_random(&drbg, bytes, nameLength / 2) == 0;
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    if (!ok)
        return false;
    for (unsigned i = 0; i < nameLength / 2; ++i)
        snprintf(name + 2 * i, 3, "%02X", bytes[i]);
    name[nameLength / 2 * 2] = '\0';
    return true;
}

}  // namespace

int md5Hex(const char* text, char* out)
{
    unsigned char digest[16];
    mbedtls_md5_context ctx;
    mbedtls_md5_init(&ctx);
    mbedtls_md5_starts_ret(&ctx);
    mbedtls_md5_update_ret(&ctx, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    mbedtls_md5_finish_ret(&ctx, digest);
    mbedtls_md5_free(&ctx);
    for (int i = 0; i < 16; ++i)
        snprintf(out + 2 * i, 3, "%02x", digest[i]);
    out[32] = '\0';
    return 0;
}

int aesCbcEncrypt(const char* in, int length, const char* key, int keyLength, void* out, int* outLength)
{
    if (!ValidKeyLength(keyLength) || length < 0)
        return -1;
    const int padded = length - length % kBlock + kBlock;
    std::vector<unsigned char> plain(static_cast<size_t>(padded));
    if (length > 0)
        std::memcpy(plain.data(), in, static_cast<size_t>(length));
    std::memset(plain.data() + length, padded - length, static_cast<size_t>(padded - length));

    unsigned char iv[kBlock] = {};
    const int rc = AesCbc(MBEDTLS_AES_ENCRYPT, reinterpret_cast<const unsigned char*>(key),
                          static_cast<unsigned>(keyLength) * 8, iv, plain.data(), plain.size(),
                          static_cast<unsigned char*>(out));
    mbedtls_platform_zeroize(plain.data(), plain.size());
    if (rc == 0)
        *outLength = padded;
    return rc;
}

int aesCbcDecrypt(const char* in, int length, const char* key, int keyLength, char* out)
{
    if (!ValidKeyLength(keyLength))
        return -1;
    if (length <= 0) {
        out[0] = '\0';
        return -1;
    }
    unsigned char iv[kBlock] = {};
    const int rc = AesCbc(MBEDTLS_AES_DECRYPT, reinterpret_cast<const unsigned char*>(key),
                          static_cast<unsigned>(keyLength) * 8, iv, reinterpret_cast<const unsigned char*>(in),
                          static_cast<size_t>(length), reinterpret_cast<unsigned char*>(out));
    if (rc != 0) {
        out[0] = '\0';
        return rc;
    }
    // PKCS#7 counts are 1..16; a zero count would return the padding as data.
    const int pad = static_cast<unsigned char>(out[length - 1]);
    if (pad == 0 || pad > kBlock || pad > length) {
        out[0] = '\0';
        return -1;
    }
    out[length - pad] = '\0';
    return 0;
}

int writeUserCache(char* name, unsigned nameLength, const void* data, int dataLength, int* fileLength)
{
    if (!name || nameLength < 2 || nameLength > kMaxNameLength || dataLength < 0 || (dataLength > 0 && !data))
        return -1;

    const std::string oldName = name;
    char newName[kMaxNameLength + 1];
    do {
        if (!RandomHexName(newName, nameLength))
            return -1;
    } while (oldName == newName);

    const size_t size = CacheFileSize(static_cast<size_t>(dataLength));
    std::vector<unsigned char> plain(size, 0);
    const uint32_t lengthField = static_cast<uint32_t>(dataLength);
    for (int i = 0; i < 4; ++i)
        plain[i] = static_cast<unsigned char>(lengthField >> (8 * i));
    if (dataLength > 0)
        std::memcpy(plain.data() + 4, data, static_cast<size_t>(dataLength));

    std::vector<unsigned char> cipher(size);
    unsigned char iv[kBlock];
    std::memcpy(iv, kCacheIv, sizeof iv);
    const int rc = AesCbc(MBEDTLS_AES_ENCRYPT, kCacheKey, 256, iv, plain.data(), size, cipher.data());
    mbedtls_platform_zeroize(plain.data(), plain.size());
    if (rc != 0) {
        blog(LOG_ERROR, "Encryption failed!");
        return -1;
    }

    const std::string newPath = CachePath(newName);
    // The user's alone from the start, whatever the umask; never through a link.
    const int fd = open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    File file(fd >= 0 ? fdopen(fd, "wb") : nullptr);
    if (fd >= 0 && !file)
        close(fd);
    if (!file) {
        blog(LOG_ERROR, "CreateEncryptFile failed!");
        return -1;
    }
    size_t written = std::fwrite(cipher.data(), 1, size, file.get());
    bool durable = written == size && std::fflush(file.get()) == 0 && fsync(fileno(file.get())) == 0;
    durable = (std::fclose(file.release()) == 0) && durable;
    if (!durable) {
        // Keep the old file: it is still what LoginInf/Pwd1 names.
        std::remove(newPath.c_str());
        blog(LOG_ERROR, "CreateEncryptFile failed!");
        return -1;
    }

    // The folder's entry of the new name, too, must outlast a power cut: the
    // configuration is about to name it.
    if (int folder = open(kUserCacheFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        fsync(folder);
        close(folder);
    }
    std::memcpy(name, newName, nameLength + 1);
    *fileLength = static_cast<int>(size);
    return static_cast<int>(written);
}

bool removeUserCache(const char* name)
{
    if (!name || !*name)
        return true;
    const std::string oldName = name;
    const std::string path = CachePath(name);
    // Only a name of our own form names a file of the cache folder: any other
    // text (a path, an edited value) is never deleted.
    const bool ours = oldName.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
    if (!ours || (std::remove(path.c_str()) != 0 && errno != ENOENT)) {
        blog(LOG_ERROR, "remove cache file failed,%s", path.c_str());
        return false;
    }
    return true;
}

int readUserCache(const char* name, char* out, size_t capacity, int* dataLength)
{
    const std::string path = CachePath(name);
    // Only a regular file: what else stands there (a FIFO would block the
    // start for good) is refused.
    const int fd = privatefiles::OpenRegularFileForReading(path);
    File file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
    if (fd >= 0 && !file)
        close(fd);
    if (!file) {
        blog(LOG_ERROR, "ReadDecryptFile failed!");
        return -1;
    }
    const int64_t size = os_fgetsize(file.get());
    if (size <= 0) {
        blog(LOG_ERROR, "ReadDecryptFile failed!");
        return -1;
    }
    if (size % kBlock != 0) {
        blog(LOG_ERROR, "Decryption failed!");
        return 0;
    }
    // A file longer than the largest one whose data fits is refused unread.
    if (capacity == 0 || static_cast<uint64_t>(size) > CacheFileSize(capacity - 1)) {
        blog(LOG_ERROR, "Decrypted data size is invalid!");
        return 0;
    }

    std::vector<unsigned char> cipher(static_cast<size_t>(size));
    if (std::fread(cipher.data(), 1, cipher.size(), file.get()) != cipher.size()) {
        // Shorter than it said it was (a file cut while we read it, a file of
        // the kernel's): nothing we could decrypt.
        blog(LOG_ERROR, "ReadDecryptFile failed!");
        return 0;
    }

    std::vector<unsigned char> plain(cipher.size());
    unsigned char iv[kBlock];
    std::memcpy(iv, kCacheIv, sizeof iv);
    if (AesCbc(MBEDTLS_AES_DECRYPT, kCacheKey, 256, iv, cipher.data(), cipher.size(), plain.data()) != 0) {
        blog(LOG_ERROR, "Decryption failed!");
        return 0;
    }

    const int32_t length = static_cast<int32_t>(uint32_t(plain[0]) | uint32_t(plain[1]) << 8 |
                                                uint32_t(plain[2]) << 16 | uint32_t(plain[3]) << 24);
    if (length < 0 || length > size - 4 || static_cast<size_t>(length) >= capacity) {
        blog(LOG_ERROR, "Decrypted data size is invalid!");
        mbedtls_platform_zeroize(plain.data(), plain.size());
        return 0;
    }
    *dataLength = length;
    std::strncpy(out, reinterpret_cast<const char*>(plain.data() + 4), static_cast<size_t>(length));
    mbedtls_platform_zeroize(plain.data(), plain.size());
    return static_cast<int>(size);
}
