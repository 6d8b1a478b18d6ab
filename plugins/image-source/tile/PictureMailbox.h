#pragma once

#include "plugins/image-source/tile/TilePicture.h"

#include <array>
#include <cstddef>
#include <mutex>

namespace tile {

// Hands pictures from the thread that decodes to the thread that draws, in
// order, a few at most. Pictures come over the network in bursts: several
// can arrive within one render period and still all reach the screen, one
// render after the other (the canvas draws twice as often as a camera
// sends, so the backlog of a burst is gone within a few renders). One more
// replaces the oldest, so nothing queues up behind a render that stalls.
class PictureMailbox {
public:
    static constexpr std::size_t kDepth = 4;

    // Any thread. A replaced picture is released outside the lock.
    void Post(TilePicture picture);
    // The oldest picture waiting, or an empty one.
    TilePicture Take();

private:
    std::mutex m_lock;
    // -- protected by m_lock: a ring of m_count pictures from m_first on
    std::array<TilePicture, kDepth> m_waiting;
    std::size_t m_first = 0;
    std::size_t m_count = 0;
};

}  // namespace tile
