#pragma once
// The table benchmarks run each cost at three sizes, each a fixed number of iterations (a size
// run again to find its count would print again). Each size's figure is noted here; when the
// largest size has run, every size's figure is printed against the smallest's, so that how the
// cost grows reads at a glance (scripts/bench-summary prints the same from the JSON output).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

// Notes `value` (in `unit`) for `size` of the benchmark `name`; at `largest` prints the ratios.
inline void noteSizeFigure(const std::string& name, int64_t size, int64_t largest, double value,
                           const char* unit) {
    static std::map<std::string, std::map<int64_t, double>> figures;
    auto& sizes = figures[name];
    sizes[size] = value;
    if (size != largest || sizes.size() < 2)
        return;
    const auto& [smallestSize, smallest] = *sizes.begin();
    for (const auto& [each, figure] : sizes)
        std::fprintf(stderr, "%s: size %lld costs %.2fx size %lld (%.3f %s)\n", name.c_str(),
                     static_cast<long long>(each), smallest > 0 ? figure / smallest : 0.0,
                     static_cast<long long>(smallestSize), figure, unit);
}

// Times the benchmark's loop from construction to destruction (for loops that never pause) and
// notes the time per iteration for the size of `state.range(0)`.
class SizeFigure {
public:
    SizeFigure(const benchmark::State& state, std::string name, int64_t largest, double unitsPerSecond = 1e3,
               const char* unit = "ms")
        : _state(state), _name(std::move(name)), _largest(largest), _unitsPerSecond(unitsPerSecond),
          _unit(unit), _start(std::chrono::steady_clock::now()) {}
    ~SizeFigure() {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
        const auto iterations = _state.iterations() > 0 ? _state.iterations() : 1;
        noteSizeFigure(_name, _state.range(0), _largest,
                       seconds * _unitsPerSecond / static_cast<double>(iterations), _unit);
    }
    SizeFigure(const SizeFigure&) = delete;
    SizeFigure& operator=(const SizeFigure&) = delete;

private:
    const benchmark::State& _state;
    std::string _name;
    int64_t _largest;
    double _unitsPerSecond;
    const char* _unit;
    std::chrono::steady_clock::time_point _start;
};
