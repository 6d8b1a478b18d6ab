// Session handle allocation: handles 1..800, taken from a rotating counter,
// skipping every handle a listed session still holds.
#pragma once

#include <span>

namespace hl {

constexpr int kMaxSessionHandles = 800;

// The first handle from nextHandle on that is not in inUse (a full scan, so a
// long-lived session's handle is never handed out twice, also after the
// counter wrapped); advances nextHandle past it. -17 when every handle is taken.
int AllocateHandle(std::span<const int> inUse, int& nextHandle, int maxHandles = kMaxSessionHandles);

}  // namespace hl
