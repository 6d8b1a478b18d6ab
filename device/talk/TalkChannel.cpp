#include "device/talk/TalkChannel.h"

void TalkChannel::RunTask(std::uint32_t)
{
    // Talk-back is not built yet: a request for it ends at once.
}
