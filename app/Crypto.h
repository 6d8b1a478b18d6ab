// Cryptography for the rest of the program (Mbed TLS) and the encrypted user
// cache in which the login dialog remembers a password. Plain functions, no
// shared state: each call makes its own Mbed TLS contexts.
#pragma once

#include <cstddef>

// Lower-case hexadecimal MD5 of the text's bytes; out holds 33 bytes. Returns 0.
int md5Hex(const char* text, char* out);

// AES-CBC (key length 16/24/32 selects AES-128/192/256) with PKCS#7 padding and
// a zero IV. out holds length - length % 16 + 16 bytes; *outLength gets that
// count. Returns 0, -1 for a bad key length, or the Mbed TLS error code.
int aesCbcEncrypt(const char* in, int length, const char* key, int keyLength, void* out, int* outLength);

// Decrypts length bytes (a multiple of 16) into out (length + 1 bytes) and
// cuts the PKCS#7 padding, leaving a zero-terminated text. Returns 0, -1 for a
// bad key length or padding (out[0] = 0 then), or the Mbed TLS error code.
int aesCbcDecrypt(const char* in, int length, const char* key, int keyLength, char* out);

// Folder of the cache files.
inline constexpr const char* kUserCacheFolder = "./config/userCache";

// Writes data into a new cache file with a fresh random name of nameLength
// hexadecimal characters (name: in, the old file's name or empty, which the
// new name never repeats; out, the new name). The old file is left in place:
// it is what the saved configuration still names, so the caller removes it
// with removeUserCache only once the new name is saved. On failure nothing of
// the new file remains and name is unchanged. Returns the bytes written, or -1.
int writeUserCache(char* name, unsigned nameLength, const void* data, int dataLength, int* fileLength);

// Removes a cache file that a writeUserCache before made. Only a name of the
// form the cache writes (hexadecimal characters) is deleted; any other text (a
// path, an edited value) is never deleted and logs "remove cache file
// failed,<path>", as does a removal that fails. A file already gone counts as
// removed; an empty name is nothing to do. True when no such file remains.
bool removeUserCache(const char* name);

// Reads a cache file into out, which holds capacity bytes and should be
// zero-filled; the data is copied up to its first zero byte. Data of capacity
// bytes or more is refused. Returns the file size (> 0), 0 when the content is
// unusable (also when fewer bytes could be read than the file's size), -1 when
// the file can't be opened or is empty. Each failure logs a line.
int readUserCache(const char* name, char* out, size_t capacity, int* dataLength);
