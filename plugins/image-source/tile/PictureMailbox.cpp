/*
 * Pictures are moved through a ring under one lock, which passes on buffer ownership without
 * copying pixels.
 */
#include "plugins/image-source/tile/PictureMailbox.h"

#include <utility>

namespace tile {

void PictureMailbox::Post(TilePicture picture)
{
    TilePicture dropped;
    {
        std::lock_guard lock(m_lock);
        if (m_count == kDepth) {
            dropped = std::move(m_waiting[m_first]);
            m_first = (m_first + 1) % kDepth;
            --m_count;
        }
        // If full with m_first 3, the drop leaves m_first 0 and m_count 3, so slot 3 is refilled.
        m_waiting[(m_first + m_count) % kDepth] = std::move(picture);
        ++m_count;
    }
    // dropped is released here, outside the lock.
}

TilePicture PictureMailbox::Take()
{
    std::lock_guard lock(m_lock);
    if (m_count == 0)
        return {};
    // Moving empties the slot, so the ring keeps no buffer alive.
    TilePicture oldest = std::move(m_waiting[m_first]);
    m_first = (m_first + 1) % kDepth;
    --m_count;
    return oldest;
}

}  // namespace tile
