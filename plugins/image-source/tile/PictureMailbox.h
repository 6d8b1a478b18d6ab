#pragma once

#include "plugins/image-source/tile/TilePicture.h"

#include <mutex>

namespace tile {

// Hands pictures from the thread that decodes to the thread that draws, in
// order, holding at most two. Pictures come over the network in bursts: two
// can arrive within one render period and still both reach the screen, one
// render after the other. A third replaces the oldest, so nothing queues up
// behind a slow render and the screen is never more than one picture late.
class PictureMailbox {
public:
    // Any thread. A replaced picture is released outside the lock.
    void Post(TilePicture picture);
    // The oldest picture waiting, or an empty one.
    TilePicture Take();

private:
    std::mutex m_lock;
    // -- protected by m_lock
    TilePicture m_waiting[2];  // [0] is the older
    int m_count = 0;
};

}  // namespace tile
