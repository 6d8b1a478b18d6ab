// The median the benchmarks print: the machine is shared and noisy, so each
// figure is the middle one of several runs.
#pragma once

#include <algorithm>
#include <vector>

namespace benchsupport {

// The middle value of the runs (the upper one of an even count); -1 for none.
template <typename T> T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? T(-1) : values[values.size() / 2];
}

}  // namespace benchsupport
