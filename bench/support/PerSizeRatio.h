#pragma once
// The counters of a benchmark run at growing sizes: the fastest run per item, and beside the
// next smaller size's run its size_ratio and time_ratio (about equal when the cost is linear).
#include <benchmark/benchmark.h>
#include <cstdint>
#include <map>
#include <string>

// `perSize`: the fastest run of each size seen so far (one map per benchmark, kept across sizes).
inline void reportPerSizeRatio(benchmark::State& state, std::map<int64_t, double>& perSize, int64_t size,
                               double fastest, const std::string& perItemCounter) {
    state.counters[perItemCounter] = fastest * 1e6 / static_cast<double>(size);
    if (auto smaller = perSize.lower_bound(size); smaller != perSize.begin()) {
        --smaller;
        state.counters["size_ratio"] = static_cast<double>(size) / static_cast<double>(smaller->first);
        state.counters["time_ratio"] = fastest / smaller->second;
    }
    perSize[size] = fastest;
}
