#include "device/record/RecordDownloadChannel.h"

void RecordDownloadChannel::RunTask(std::uint32_t)
{
    // Record download is not built yet: a request for it ends at once.
}
