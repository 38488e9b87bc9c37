// What a post costs the notification centre as observers of other names pile up (a store's
// contexts, every open view and controller each hold a few registrations).
//   BM_PostWithUnrelatedObservers/N: one post heard by one observer, while N observers wait for
//     other names and a handful for every name. The post visits only its own name's observers
//     and those of every name, so it should cost about the same at every N; scripts/bench-summary
//     prints each size's time beside the smallest's, and the largest size prints the ratios too.
#include "foundation/NSNotificationCenter.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kEveryNameObservers = 4;

// Nanoseconds per post of each size run so far, for the ratios printed at the largest.
std::map<int64_t, double>& perPost() {
    static std::map<int64_t, double> values;
    return values;
}

void BM_PostWithUnrelatedObservers(benchmark::State& state) {
    const auto unrelated = state.range(0);
    auto center = std::make_shared<NSNotificationCenter>();
    std::vector<std::shared_ptr<NSObject>> tokens;
    int64_t heard = 0, heardByAll = 0;
    for (int64_t i = 0; i < unrelated; ++i)
        tokens.push_back(center->addObserverForName("Unrelated" + std::to_string(i), {}, nullptr,
                                                    [](const NSNotification&) {}));
    for (int i = 0; i < kEveryNameObservers; ++i)
        tokens.push_back(
            center->addObserverForName({}, {}, nullptr, [&](const NSNotification&) { ++heardByAll; }));
    tokens.push_back(
        center->addObserverForName("Posted", {}, nullptr, [&](const NSNotification&) { ++heard; }));
    const NSNotification posted{"Posted", {}, {}};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        center->postNotification(posted);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (heard != static_cast<int64_t>(state.iterations()) ||
        heardByAll != kEveryNameObservers * static_cast<int64_t>(state.iterations()))
        state.SkipWithError("the post did not reach its observers");
    for (const auto& token : tokens)
        center->removeObserver(token);
    state.counters["observers"] = static_cast<double>(unrelated);
    perPost()[unrelated] =
        seconds * 1e9 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    if (unrelated == 100000 && perPost().size() > 1) {
        const auto& [smallestSize, smallest] = *perPost().begin();
        for (const auto& [size, value] : perPost())
            std::fprintf(
                stderr,
                "BM_PostWithUnrelatedObservers: with %lld observers a post costs %.2fx its cost with %lld\n",
                static_cast<long long>(size), smallest > 0 ? value / smallest : 0.0,
                static_cast<long long>(smallestSize));
    }
}

BENCHMARK(BM_PostWithUnrelatedObservers)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2000)
    ->Unit(benchmark::kNanosecond);

} // namespace
