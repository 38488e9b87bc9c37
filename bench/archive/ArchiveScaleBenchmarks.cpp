// Export, import and stepping through a package as the programs do them, grown in the number of
// notes (100 / 1,000 / 10,000 / 20,000 notes of 2 KB) and in the size of each note (1,000 notes of
// 2 / 20 / 200 KB). An export holds one note at a time, an import one batch (128 notes or 512 KB
// of them), and a package is listed as a small entry per object, so the time per note stays the
// same and the peak memory stays flat in the number of notes (growing only with the largest
// note); a step of `velloe-ziravaz file --next` costs the same whatever the package's size and
// however many steps came before.
//
// Each run reports the time per note (or per step), the peak resident memory, and both as a ratio
// to the smallest run of its kind ("x first"): flat is 1.
#include "../startup/ProgramRun.h"
#include "foundation/NSUUID.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using benchprogram::Environment;

const std::string kFolder = "F0000000-0000-4000-8000-000000000001";

// A store of one folder holding `notes` notes, each a title and a body of `bytes` bytes of words.
struct Store {
    fs::path root;
    std::unique_ptr<Environment> environment;
    std::string package;

    Store(int notes, size_t bytes) {
        root = fs::temp_directory_path() / ("velloe-bench-archive-scale-" + NSUUID().UUIDString());
        fs::create_directories(root / "store");
        environment = std::make_unique<Environment>(root);
        const fs::path fixture = root / "fixture.json";
        {
            std::ofstream out(fixture);
            out << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{"default": true}, )"
                << R"({"id": ")" << kFolder << R"(", "title": "Big", "notes": [)";
            std::string body;
            while (body.size() < bytes)
                body += "words of the note and some more of them ";
            body.resize(bytes);
            for (int i = 0; i < notes; ++i)
                out << (i ? ", " : "")
                    << fmt::format(R"({{"id": "E0000000-0000-4000-8000-{:012}", "paragraphs": [)"
                                   R"({{"style": "title", "text": "Note {}"}}, {{"text": "{}"}}]}})",
                                   i, i, body);
            out << "]}]}]}";
        }
        run({VELLOE_STORE_TOOL_PATH, "--store", store(), "load", fixture.string()});
        package = (root / "Big.velloearchive").string();
        run({VELLOE_ARCHIVE_TOOL_PATH, "--store", store(), "export", kFolder, "--to", package});
    }
    ~Store() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    std::string store() const { return (root / "store").string(); }
    benchprogram::Run run(const std::vector<std::string>& arguments) const {
        auto ran = benchprogram::run(arguments, environment->get());
        if (ran.status != 0)
            throw std::runtime_error("failed: " + arguments.front() + " " + arguments.back());
        return ran;
    }
    long peak(const std::vector<std::string>& arguments) const {
        return benchprogram::peakResidentKiB(arguments, environment->get(), root / "peak.txt");
    }
    // A fresh, empty store to import into.
    std::string emptyStore(const std::string& name) const {
        const fs::path made = root / name;
        fs::remove_all(made);
        run({VELLOE_STORE_TOOL_PATH, "--store", made.string(), "init"});
        return made.string();
    }
};

// The first run of each kind, for the ratios.
std::map<std::string, std::pair<double, double>>& firsts() {
    static std::map<std::string, std::pair<double, double>> values;
    return values;
}

void report(benchmark::State& state, const std::string& kind, double seconds, long peakKiB, double units) {
    const double perUnit = seconds / units;
    auto [first, inserted] = firsts().try_emplace(kind, perUnit, static_cast<double>(peakKiB));
    state.counters["ms_per_unit"] = perUnit * 1e3;
    state.counters["peak_MiB"] = peakKiB / 1024.0;
    state.counters["peak_KiB_per_unit"] = peakKiB / units;
    state.counters["time_x_first"] = perUnit / first->second.first;
    state.counters["peak_x_first"] = peakKiB / first->second.second;
}

// Export of the folder to a new place, then the same package imported into an empty store.
void BM_ArchiveExportImportAtScale(benchmark::State& state) {
    const int notes = static_cast<int>(state.range(0));
    const size_t bytes = static_cast<size_t>(state.range(1)) * 1024;
    Store store(notes, bytes);
    const std::string kind = state.range(1) == 2 ? "notes" : "size";
    const std::string to = (store.root / "Again.velloearchive").string();
    const std::vector<std::string> exporting{
        VELLOE_ARCHIVE_TOOL_PATH, "--store", store.store(), "export", kFolder, "--to", to};
    double exportSeconds = 0, importSeconds = 0;
    long exportPeak = 0, importPeak = 0;
    for (auto _ : state) {
        fs::remove_all(to);
        exportSeconds = store.run(exporting).seconds;
        const auto into = store.emptyStore("into");
        importSeconds =
            store.run({VELLOE_ARCHIVE_TOOL_PATH, "--store", into, "import", store.package}).seconds;
        state.SetIterationTime(exportSeconds + importSeconds);
    }
    fs::remove_all(to);
    exportPeak = store.peak(exporting);
    importPeak =
        store.peak({VELLOE_ARCHIVE_TOOL_PATH, "--store", store.emptyStore("peak"), "import", store.package});
    benchmark::State* s = &state;
    report(*s, "export " + kind, exportSeconds, exportPeak, notes);
    auto exportCounters = state.counters;
    report(*s, "import " + kind, importSeconds, importPeak, notes);
    for (const auto& [name, value] : exportCounters)
        state.counters["export_" + name] = value;
    for (const char* name :
         {"ms_per_unit", "peak_MiB", "peak_KiB_per_unit", "time_x_first", "peak_x_first"}) {
        state.counters[std::string("import_") + name] = state.counters[name];
        state.counters.erase(name);
    }
    state.SetLabel(fmt::format("{} notes of {} KB", notes, state.range(1)));
}
BENCHMARK(BM_ArchiveExportImportAtScale)
    ->ArgNames({"notes", "KB"})
    ->Args({100, 2})
    ->Args({1000, 2})
    ->Args({10000, 2})
    ->Args({20000, 2})
    ->Args({1000, 20})
    ->Args({1000, 200})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Stepping through the package with --next: the time and memory of `steps` steps beyond the
// first note's, per step, grown in the notes (2 KB each) and in the size of each note.
void BM_ArchiveStepping(benchmark::State& state) {
    const int notes = static_cast<int>(state.range(0));
    const int steps = static_cast<int>(std::min<int64_t>(state.range(1), notes - 1));
    // The preview of packages is behind its setting, which the programs read from the environment
    // (set before the store's environment is taken, whichever benchmarks run before this one).
    ::setenv("VELLOE_SVInternalSettingsVestrelEnabled", "1", 1);
    Store store(notes, static_cast<size_t>(state.range(2)) * 1024);
    auto preview = [&](int k) {
        std::vector<std::string> arguments{VELLOE_ZIRAVAZ_PATH, "--store", store.store(), "file",
                                           store.package};
        for (int i = 0; i < k; ++i)
            arguments.push_back("--next");
        return arguments;
    };
    double seconds = 0;
    for (auto _ : state) {
        const double first = store.run(preview(0)).seconds;
        const double stepped = store.run(preview(steps)).seconds;
        seconds = std::max(0.0, stepped - first);
        state.SetIterationTime(stepped);
    }
    const long peak = store.peak(preview(steps));
    const long firstPeak = store.peak(preview(0));
    report(state, state.range(2) == 2 ? "steps" : "steps size", seconds, peak, steps);
    state.counters["peak_MiB_of_first_note"] = firstPeak / 1024.0;
    state.counters["peak_KiB_per_step"] = static_cast<double>(peak - firstPeak) / steps;
    state.SetLabel(fmt::format("{} steps in {} notes of {} KB", steps, notes, state.range(2)));
}
BENCHMARK(BM_ArchiveStepping)
    ->ArgNames({"notes", "steps", "KB"})
    ->Args({100, 99, 2})
    ->Args({1000, 999, 2})
    ->Args({10000, 999, 2})
    ->Args({10000, 9999, 2})
    ->Args({20000, 999, 2})
    ->Args({20000, 19999, 2})
    ->Args({1000, 999, 20})
    ->Args({1000, 999, 200})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
