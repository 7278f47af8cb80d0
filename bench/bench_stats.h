#pragma once
// The figures the benchmarks print of a series of timings.

#include <algorithm>
#include <vector>

struct Stats {
    double median;
    double max;
};

inline Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}
