#pragma once

#include <algorithm>
#include <vector>

// How the benchmarks sum up their runs.
namespace benchfigures {

// The middle value of the runs (the upper one of an even count).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace benchfigures
