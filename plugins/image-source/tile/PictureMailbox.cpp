#include "plugins/image-source/tile/PictureMailbox.h"

#include <utility>

namespace tile {

void PictureMailbox::Post(TilePicture picture)
{
    TilePicture dropped;
    {
        std::lock_guard lock(m_lock);
        if (m_count == 2) {
            dropped = std::move(m_waiting[0]);
            m_waiting[0] = std::move(m_waiting[1]);
            m_count = 1;
        }
        m_waiting[m_count++] = std::move(picture);
    }
    // dropped is released here, outside the lock.
}

TilePicture PictureMailbox::Take()
{
    std::lock_guard lock(m_lock);
    if (m_count == 0)
        return {};
    TilePicture oldest = std::move(m_waiting[0]);
    m_waiting[0] = std::move(m_waiting[1]);
    --m_count;
    return oldest;
}

}  // namespace tile
