// A package whose one note holds a table of N cells (250,000, 500,000 and 1,000,000, the cell
// limit), one row of N cells or one column of N rows, each cell a short text of one run (at the
// limit its record is about 65 MB), imported by velloe-archive run as a process into a new store,
// as a user imports it. The goal: the import's peak resident size at most twice the larger of the
// table's record and the stored form it writes, and its time per cell about flat as N grows.
//   BM_ImportTableProcess/N/S (S = 0 one row, S = 1 one column): the import's wall time;
//   counters "record MB" (the table's record in the package), "stored MB" (the table's stored
//   form), "peak MB" (the program's peak resident size) and "peak over larger" (that peak over
//   the larger of the two).
#include "SizeFigures.h"
#include "support/ChildProcessPeak.h"
#include "support/TableArchivePackage.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int64_t kLimit = 1'000'000;

void BM_ImportTableProcess(benchmark::State& state) {
    const auto cells = static_cast<NSUInteger>(state.range(0));
    const bool tall = state.range(1) != 0;
    TableArchivePackage made(cells, tall);
    const double recordMB = static_cast<double>(made.recordBytes) / (1024.0 * 1024.0);
    const double storedMB = static_cast<double>(made.storedBytes) / (1024.0 * 1024.0);
    double seconds = 0, peak = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string store = (made.root / ("import-" + std::to_string(runs++))).string();
        const std::string out = (made.root / "run.out").string();
        if (runMeasuringPeak(VELLOE_STORE_TOOL_PATH, {"--store", store, "init"}, out).status != 0) {
            state.SkipWithError("velloe-store init failed");
            return;
        }
        state.ResumeTiming();
        const ChildProcessRun run = runMeasuringPeak(VELLOE_ARCHIVE_TOOL_PATH,
                                                     {"--store", store, "import", made.package.path()}, out);
        state.PauseTiming();
        std::ifstream printed(out);
        const std::string output((std::istreambuf_iterator<char>(printed)), {});
        // The table must come in whole: an import that left it out measures nothing.
        if (run.status != 0 || output.find("errors:\n  (none)") == std::string::npos) {
            state.SkipWithError(("the import failed: " + output.substr(0, 300)).c_str());
            return;
        }
        seconds += run.seconds;
        peak = std::max(peak, run.peakMB);
        std::error_code ignored;
        fs::remove_all(store, ignored);
        state.ResumeTiming();
    }
    const double larger = std::max(recordMB, storedMB);
    state.counters["record MB"] = recordMB;
    state.counters["stored MB"] = storedMB;
    state.counters["peak MB"] = peak;
    state.counters["peak over larger"] = larger > 0 ? peak / larger : 0;
    const std::string name = tall ? "BM_ImportTableProcess one column" : "BM_ImportTableProcess one row";
    noteSizeFigure(name + " per cell", state.range(0), kLimit,
                   seconds * 1e6 / std::max(runs, 1) / static_cast<double>(cells), "us");
    noteSizeFigure(name + " peak over larger", state.range(0), kLimit, larger > 0 ? peak / larger : 0, "x");
}

} // namespace

BENCHMARK(BM_ImportTableProcess)
    ->Args({250000, 0})
    ->Args({500000, 0})
    ->Args({kLimit, 0})
    ->Args({250000, 1})
    ->Args({500000, 1})
    ->Args({kLimit, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

namespace {

// The preview of a package whose note holds a table of N cells (one row), against the preview of
// the same note in the store it was exported from: velloe-ziravaz run as the user runs it, "file"
// on the package and "item" on the note. The goal: the package's preview within 1.5x the store's
// in time and in peak resident size.
//   BM_TablePreviewPackageOverStore/N: the package preview's wall time; counters "store s",
//   "package s", "time over store", the same of processor time ("store cpu s", "package cpu s",
//   "cpu over store"), "store peak MB", "package peak MB" and "peak over store".
void BM_TablePreviewPackageOverStore(benchmark::State& state) {
    const auto cells = static_cast<NSUInteger>(state.range(0));
    TableArchivePackage made(cells, false);
    const std::string store = (made.root / "store").string();
    const std::string out = (made.root / "run.out").string();
    // The package is previewed over a store of its own, as a user who received it would.
    const std::string fresh = (made.root / "fresh").string();
    if (runMeasuringPeak(VELLOE_STORE_TOOL_PATH, {"--store", fresh, "init"}, out).status != 0) {
        state.SkipWithError("velloe-store init failed");
        return;
    }
    // Packages are shown only where the setting that allows them is on.
    ::setenv("VELLOE_SVInternalSettingsVestrelEnabled", "1", 1);
    auto preview = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--store", arguments[0] == "file" ? fresh : store});
        return runMeasuringPeak(VELLOE_ZIRAVAZ_PATH, std::move(arguments), out);
    };
    auto printed = [&] {
        std::ifstream file(out);
        return std::string((std::istreambuf_iterator<char>(file)), {}).substr(0, 300);
    };
    ChildProcessRun fromStore, fromPackage;
    for (auto _ : state) {
        state.PauseTiming();
        fromStore = preview({"item", made.noteSearchIdentifier});
        if (fromStore.status != 0) {
            state.SkipWithError(("the store's preview failed: " + printed()).c_str());
            return;
        }
        state.ResumeTiming();
        fromPackage = preview({"file", made.package.path()});
    }
    if (fromPackage.status != 0) {
        state.SkipWithError(("the package's preview failed: " + printed()).c_str());
        return;
    }
    state.counters["store s"] = fromStore.seconds;
    state.counters["package s"] = fromPackage.seconds;
    state.counters["time over store"] = fromStore.seconds > 0 ? fromPackage.seconds / fromStore.seconds : 0;
    // Processor time as well: a busy machine stretches the wall times, each run by its own amount.
    state.counters["store cpu s"] = fromStore.cpuSeconds;
    state.counters["package cpu s"] = fromPackage.cpuSeconds;
    state.counters["cpu over store"] =
        fromStore.cpuSeconds > 0 ? fromPackage.cpuSeconds / fromStore.cpuSeconds : 0;
    state.counters["store peak MB"] = fromStore.peakMB;
    state.counters["package peak MB"] = fromPackage.peakMB;
    state.counters["peak over store"] = fromStore.peakMB > 0 ? fromPackage.peakMB / fromStore.peakMB : 0;
    noteSizeFigure("BM_TablePreviewPackageOverStore time over store", state.range(0), kLimit,
                   fromStore.seconds > 0 ? fromPackage.seconds / fromStore.seconds : 0, "x");
}

} // namespace

BENCHMARK(BM_TablePreviewPackageOverStore)
    ->Arg(250000)
    ->Arg(500000)
    ->Arg(kLimit)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
