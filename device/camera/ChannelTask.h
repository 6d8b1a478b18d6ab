// One worker task of a camera session. The camera object's dispatcher claims
// a requested task bit on a pool thread and runs the task that owns it; the
// task loops until its request bit is withdrawn, the session ends or the
// object is stopped. Each task keeps its state behind its own lock.
#pragma once

#include <cstdint>

class ChannelTask {
public:
    // The task bits (PPCSTaskBit) this object runs.
    virtual std::uint32_t TaskBits() const = 0;
    // Runs the task of one of those bits on the calling pool thread. The
    // dispatcher has set the bit in the running word and clears it after.
    virtual void RunTask(std::uint32_t bit) = 0;

protected:
    ~ChannelTask() = default;
};
