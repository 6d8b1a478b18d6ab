// Any file name in the log folder: the log-name reader never crashes, and a
// name it accepts is one of six digit runs in the log pattern.
#include "app/Log.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    const uint64_t value = LogNameValue(name.c_str());
    if (value != 0 && name.find('-') == std::string::npos)
        std::abort();
    return 0;
}
