// Any file content handed to the cache reader: never a read or write outside
// the caller's buffer, and a refused file leaves the buffer's guard bytes alone.
#include "app/Crypto.h"

#include <util/base.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace {
void Quiet(int, const char*, va_list, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        base_set_log_handler(Quiet, nullptr);
        mkdir("./config", 0700);
        mkdir(kUserCacheFolder, 0700);
        return true;
    }();
    (void)ready;

    if (std::FILE* file = std::fopen("./config/userCache/00000000000000AA", "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    struct {
        char before[16];
        char out[256];
        char after[16];
    } buffer;
    std::memset(&buffer, 0x5A, sizeof buffer);
    std::memset(buffer.out, 0, sizeof buffer.out);
    int length = -1;
    const int result = readUserCache("00000000000000AA", buffer.out, sizeof buffer.out, &length);
    for (char c : buffer.before)
        if (c != 0x5A)
            std::abort();
    for (char c : buffer.after)
        if (c != 0x5A)
            std::abort();
    if (result > 0 && (length < 0 || length >= int(sizeof buffer.out)))
        std::abort();
    return 0;
}
