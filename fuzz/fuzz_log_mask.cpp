// Any text on its way into the log file: the personal-data mask never reads
// outside the text, and what it leaves has nothing more to mask (a masked
// value or address never makes a new one).
#include "app/privacy/PersonalDataMask.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> masked = personaldata::Mask(text);
    const std::string once = masked ? *masked : std::string(text);
    const std::optional<std::string> again = personaldata::Mask(once);
    if (again && *again != once)
        std::abort();
    return 0;
}
