/*
 * Hands out small integer session handles by scanning a table of taken numbers from a rotating
 * start.
 */
#include "p2p/engine/HlRegistry.h"

#include "p2p/engine/HlResult.h"

#include <vector>

namespace hl {

int AllocateHandle(std::span<const int> inUse, int& nextHandle, int maxHandles)
{
    std::vector<bool> used(std::size_t(maxHandles) + 1, false);
    for (int h : inUse)
        if (h >= 1 && h <= maxHandles)
            used[std::size_t(h)] = true;
    if (nextHandle < 1 || nextHandle > maxHandles)
        nextHandle = 1;
    for (int i = 0; i < maxHandles; ++i) {
        // With 800 handles and nextHandle 800, i = 0 gives 800 and i = 1 wraps to 1.
        int candidate = (nextHandle - 1 + i) % maxHandles + 1;
        if (!used[std::size_t(candidate)]) {
            nextHandle = candidate % maxHandles + 1;
            return candidate;
        }
    }
    return kHlMaxSession;
}

}  // namespace hl
