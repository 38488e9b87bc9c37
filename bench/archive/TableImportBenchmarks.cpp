// A package whose one note holds a table of one row by N cells (N = 25,000 to 200,000), imported
// and previewed as velloe-archive import and velloe-ziravaz do. The goal: time per cell about flat
// as N grows, and memory growing with the record, not faster.
//   BM_ImportWideTable/N: the import into an in-memory store, in this process: its wall time per
//     cell; counters "record bytes per cell" (the table's record in the package), "import peak MB"
//     (this process's resident high-water mark during the import alone: the memory the making of
//     the package freed is handed back and the mark reset before each import) and that peak over
//     the record's size.
//   BM_ImportAndPreviewWideTableProcesses/N: velloe-archive import into a new store folder and
//     velloe-ziravaz file on the package, each run as a process of its own: each one's wall time
//     per cell and its own peak resident size (read as it exits, see ChildProcessPeak.h), and
//     that peak over the record's size.
//   BM_ImportTableShapes/N/S: the import in this process of a table of N cells (250,000, 500,000
//     and 1,000,000, the cell limit) in both shapes: S = 0 one row of N cells, S = 1 one column of
//     N rows. Time per cell, the import's peak and that peak over the record's size.
//   BM_PreviewTallTableProcess/N: velloe-ziravaz item on a store whose note holds a table of one
//     column of N rows (1,000 / 10,000 / 100,000 / 1,000,000): its wall time and peak resident
//     size against the smallest size's.
// Each largest size prints every size's figure against the smallest's: time per cell should stay
// within 1.5x, peak over record should stay flat or fall (a fixed base shrinks against a larger
// record).
#include "../tables/SizeFigures.h"
#include "archive/SVArchivable.h"
#include "archive/SVArchiveExporter.h"
#include "archive/SVArchiveImporter.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSUUID.h"
#include "support/ChildProcessPeak.h"
#include "support/TableArchivePackage.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>

void velloe_sharedRegisterClasses();

namespace {

namespace fs = std::filesystem;

constexpr int64_t kLargestTable = 200000;

// A package of one note holding a table of one row by `cells` cells (or, `tall`, one column).
using WideTablePackage = TableArchivePackage;

// This process's resident high-water mark (VmHWM), in megabytes; -1 when it cannot be read.
double residentPeakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1;
}

// Hands memory freed so far back to the system and starts the high-water mark afresh from what
// is resident now (Linux: "5" to clear_refs), so that the next peak read is that of what follows.
void resetResidentPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Imports the package into a new in-memory store once an iteration, timing the import alone;
// false (the benchmark skipped) when an import fails.
bool timeImports(benchmark::State& state, const WideTablePackage& made, double& seconds, double& importPeak) {
    for (auto _ : state) {
        state.PauseTiming();
        SVNoteContextConfiguration memory;
        memory.inMemory = true;
        auto target = SVNoteContext::make(0, memory);
        auto context = target->managedObjectContext();
        std::shared_ptr<NSManagedObjectID> folderID;
        context->performBlockAndWait([&] {
            target->addOrDeleteLocalAccountIfNecessary();
            folderID = SVFolder::defaultFolderInContext(*context)->objectID();
        });
        resetResidentPeak();
        state.ResumeTiming();
        SVArchiveImporter importer(context, SVArchiveImporterConfiguration{},
                                   SVArchiveFileManager::defaultManager());
        const auto start = std::chrono::steady_clock::now();
        const bool imported = importer.importArchive(made.package, folderID).has_value();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!imported || !importer.errors().empty()) {
            state.SkipWithError("the import failed");
            return false;
        }
        state.PauseTiming();
        importPeak = std::max(importPeak, residentPeakMegabytes());
        target.reset();
        state.ResumeTiming();
    }
    return true;
}

void BM_ImportWideTable(benchmark::State& state) {
    const auto cells = static_cast<NSUInteger>(state.range(0));
    WideTablePackage made(cells);
    double seconds = 0, importPeak = 0;
    if (!timeImports(state, made, seconds, importPeak))
        return;
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double recordMegabytes = static_cast<double>(made.recordBytes) / (1024.0 * 1024.0);
    state.counters["record bytes per cell"] =
        static_cast<double>(made.recordBytes) / static_cast<double>(cells);
    state.counters["import peak MB"] = importPeak;
    noteSizeFigure("BM_ImportWideTable per cell", state.range(0), kLargestTable,
                   seconds * 1e6 / iterations / static_cast<double>(cells), "us");
    noteSizeFigure("BM_ImportWideTable import peak over record", state.range(0), kLargestTable,
                   recordMegabytes > 0 ? importPeak / recordMegabytes : 0, "x");
}

} // namespace

BENCHMARK(BM_ImportWideTable)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(kLargestTable)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

namespace {

constexpr int64_t kLargestShape = 1000000;

void BM_ImportTableShapes(benchmark::State& state) {
    const auto cells = static_cast<NSUInteger>(state.range(0));
    const bool tall = state.range(1) != 0;
    WideTablePackage made(cells, tall, true);
    double seconds = 0, importPeak = 0;
    if (!timeImports(state, made, seconds, importPeak))
        return;
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double recordMegabytes = static_cast<double>(made.recordBytes) / (1024.0 * 1024.0);
    const std::string name = tall ? "BM_ImportTableShapes one column" : "BM_ImportTableShapes one row";
    state.counters["record MB"] = recordMegabytes;
    state.counters["import peak MB"] = importPeak;
    noteSizeFigure(name + " per cell", state.range(0), kLargestShape,
                   seconds * 1e6 / iterations / static_cast<double>(cells), "us");
    noteSizeFigure(name + " peak over record", state.range(0), kLargestShape,
                   recordMegabytes > 0 ? importPeak / recordMegabytes : 0, "x");
}

} // namespace

BENCHMARK(BM_ImportTableShapes)
    ->Args({250000, 0})
    ->Args({500000, 0})
    ->Args({kLargestShape, 0})
    ->Args({250000, 1})
    ->Args({500000, 1})
    ->Args({kLargestShape, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

namespace {

// Runs a program of the build as a process; its run, with what it printed kept beside the package.
ChildProcessRun runProgram(const fs::path& root, const std::string& program,
                           std::vector<std::string> arguments, benchmark::State& state) {
    const std::string out = (root / "run.out").string();
    ChildProcessRun run = runMeasuringPeak(program, std::move(arguments), out);
    if (run.status != 0) {
        std::ifstream in(out);
        std::string first;
        std::getline(in, first);
        state.SkipWithError((program + " failed: " + first).c_str());
    }
    return run;
}

void BM_ImportAndPreviewWideTableProcesses(benchmark::State& state) {
    const auto cells = static_cast<NSUInteger>(state.range(0));
    WideTablePackage made(cells);
    // The preview of packages is behind its setting, which the programs read from the environment.
    ::setenv("VELLOE_SVInternalSettingsVestrelEnabled", "1", 1);
    const double megabytes = static_cast<double>(made.recordBytes) / (1024.0 * 1024.0);
    double importSeconds = 0, previewSeconds = 0, importPeak = 0, previewPeak = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string store = (made.root / ("import-store-" + std::to_string(runs))).string();
        if (runProgram(made.root, VELLOE_STORE_TOOL_PATH, {"--store", store, "init"}, state).status != 0)
            break;
        state.ResumeTiming();
        const auto imported = runProgram(made.root, VELLOE_ARCHIVE_TOOL_PATH,
                                         {"--store", store, "import", made.package.path()}, state);
        if (imported.status != 0)
            break;
        const auto previewed = runProgram(made.root, VELLOE_ZIRAVAZ_PATH,
                                          {"--store", store, "file", made.package.path()}, state);
        if (previewed.status != 0)
            break;
        importSeconds += imported.seconds;
        previewSeconds += previewed.seconds;
        importPeak = std::max(importPeak, imported.peakMB);
        previewPeak = std::max(previewPeak, previewed.peakMB);
        ++runs;
    }
    if (runs == 0)
        return;
    const double perCell = 1e6 / runs / static_cast<double>(cells);
    state.counters["record MB"] = megabytes;
    state.counters["import peak MB"] = importPeak;
    state.counters["preview peak MB"] = previewPeak;
    noteSizeFigure("BM_ImportAndPreviewWideTableProcesses import per cell", state.range(0), kLargestTable,
                   importSeconds * perCell, "us");
    noteSizeFigure("BM_ImportAndPreviewWideTableProcesses preview per cell", state.range(0), kLargestTable,
                   previewSeconds * perCell, "us");
    noteSizeFigure("BM_ImportAndPreviewWideTableProcesses import peak", state.range(0), kLargestTable,
                   importPeak, "MB");
    noteSizeFigure("BM_ImportAndPreviewWideTableProcesses preview peak", state.range(0), kLargestTable,
                   previewPeak, "MB");
    noteSizeFigure("BM_ImportAndPreviewWideTableProcesses import peak over record", state.range(0),
                   kLargestTable, megabytes > 0 ? importPeak / megabytes : 0, "x");
    noteSizeFigure("BM_ImportAndPreviewWideTableProcesses preview peak over record", state.range(0),
                   kLargestTable, megabytes > 0 ? previewPeak / megabytes : 0, "x");
}

} // namespace

BENCHMARK(BM_ImportAndPreviewWideTableProcesses)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(kLargestTable)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

namespace {

constexpr int64_t kLargestPreview = 1000000;

void BM_PreviewTallTableProcess(benchmark::State& state) {
    const auto rows = static_cast<NSUInteger>(state.range(0));
    WideTablePackage made(rows, true);
    double seconds = 0, peak = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto shown =
            runProgram(made.root, VELLOE_ZIRAVAZ_PATH,
                       {"--store", (made.root / "store").string(), "item", made.noteSearchIdentifier}, state);
        if (shown.status != 0)
            break;
        seconds += shown.seconds;
        peak = std::max(peak, shown.peakMB);
        ++runs;
    }
    if (runs == 0)
        return;
    state.counters["preview peak MB"] = peak;
    noteSizeFigure("BM_PreviewTallTableProcess time", state.range(0), kLargestPreview, seconds * 1e3 / runs,
                   "ms");
    noteSizeFigure("BM_PreviewTallTableProcess peak", state.range(0), kLargestPreview, peak, "MB");
}

} // namespace

BENCHMARK(BM_PreviewTallTableProcess)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kLargestPreview)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
