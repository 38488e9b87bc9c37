// The requests whose cost should not grow with the store, run as whole programs on stores of 1,000,
// 100,000 and (when asked) 1,000,000 notes, each beside the same request on the 1,000-note store:
// the two alternate within each iteration, so that other load falls on both alike.
//
//   BM_ScaleShareSaveIntoFolder/N  velloe-share --choose "folder:Part 9" save: the destination menu
//                                  opened, Folders, the folder, New Note; the note saved.
//   BM_ScaleSearchRareWord/N       velloe-share --search quetzal show: the sheet's title search for
//                                  a word that one note in 333,331 holds.
//   BM_ScaleFolderWidget/N         velloe-widgets timeline of the folder "Big" (N/10 notes).
//   BM_ScaleNoteWidgetOptionsSearch/N
//                                  velloe-widgets options --kind SVWidgetKindNote --search quetzal:
//                                  the note widget's picker searching for the same rare word.
//   BM_ScaleNoteWidgetOptions/N    velloe-widgets --json options --kind SVWidgetKindNote: the picker
//                                  without a search term, every note of the store, so its time is
//                                  counted per note; its peak memory should not grow.
//   BM_ScaleStoreList/N            velloe-store --json list: every object, so its time is counted
//                                  per note; its peak memory should not grow.
// Counters: ms and ms_1k (mean run on this store and on the 1,000-note one), ratio (their quotient;
// for the listing, per note), peak_mib and peak_mib_1k (the largest resident set of one run, read
// through /usr/bin/time), and peak_ratio. The goal: ratio within 1.5 and peak_ratio within 2.
//
// Each store is 10 folders ("Big", "Part 1" .. "Part 9") of N/10 short notes in the local account,
// loaded by velloe-store from generated fixtures, one folder per load. Building the 1,000,000-note
// store takes a while (ten loads of 100,000 notes, some 10 minutes and 1.3 GB of disk), so
// build it once, e.g. with VELLOE_BENCH_SCALE_SIZES=1000000 and
// --benchmark_filter=BM_ScaleStoreList/1000000, and keep it: the stores are
// kept in $VELLOE_BENCH_SCALE_DIR (default: $TMPDIR/velloe-bench-scale), one folder per size, and
// used again by later runs; a store is ready once its "complete" file is there (remove the folder to
// build it again). The saves add a note to "Part 9" each, which does not change the shape.
// $VELLOE_BENCH_SCALE_SIZES names the sizes (default "1000,100000"; add 1000000 for the full run).
#include "../startup/ProgramRun.h"
#include "foundation/NSJSONValue.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using benchprogram::Environment;
using benchprogram::Run;
using benchprogram::run;

constexpr int kIterations = 10;
constexpr int kBaseSize = 1000;
constexpr int kRareEvery = 333331; // a note whose number is 7 modulo this holds "quetzal"

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "The scale benchmark cannot run: %s\n", why.c_str());
    std::exit(1);
}

fs::path scaleDirectory() {
    if (const char* dir = std::getenv("VELLOE_BENCH_SCALE_DIR"); dir && *dir)
        return dir;
    return fs::temp_directory_path() / "velloe-bench-scale";
}

std::vector<int> scaleSizes() {
    std::vector<int> sizes;
    const char* text = std::getenv("VELLOE_BENCH_SCALE_SIZES");
    std::stringstream list(text && *text ? text : "1000,100000");
    for (std::string item; std::getline(list, item, ',');)
        if (int size = std::atoi(item.c_str()); size >= 10 && size != kBaseSize)
            sizes.push_back(size);
    return sizes;
}

std::string folderTitle(int folder) {
    return folder == 0 ? "Big" : "Part " + std::to_string(folder);
}

// One folder of `count` notes, numbered from `first`, in the local account.
std::string folderFixture(int folder, int first, int count) {
    auto notes = NSJSONValue::array();
    for (int number = first; number < first + count; ++number) {
        std::string title = "Note " + std::to_string(number);
        if (number % kRareEvery == 7)
            title += " quetzal";
        char modified[40];
        std::snprintf(modified, sizeof modified, "20%02d-%02d-%02dT%02d:%02d:%02dZ",
                      10 + number / 20000000 % 10, 1 + number / 1000000 % 12, 1 + number / 36000 % 28,
                      number / 3600 % 24, number / 60 % 60, number % 60);
        notes.push_back(
            NSJSONValue{{"modified", modified},
                        {"paragraphs", NSJSONValue::array({{{"style", "title"}, {"text", title}},
                                                           {{"text", "One line of the note."}}})}});
    }
    NSJSONValue folders = NSJSONValue::array({{{"title", folderTitle(folder)}, {"notes", notes}}});
    NSJSONValue account = {{"name", "On My Mac"}, {"type", "local"}, {"folders", folders}};
    return NSJSONValue{{"accounts", NSJSONValue::array({account})}}.dump();
}

// A store of `notes` notes: kept from an earlier run, or built now.
struct ScaleStore {
    int notes = 0;
    fs::path root;
    std::unique_ptr<Environment> environment;
    std::string storeDirectory;
    std::string bigFolderURL;

    explicit ScaleStore(int count) : notes(count) {
        root = scaleDirectory() / ("notes-" + std::to_string(count));
        storeDirectory = (root / "store").string();
        environment = std::make_unique<Environment>(root);
        if (!fs::exists(root / "complete")) {
            fs::remove_all(root);
            fs::create_directories(root / "store" / "Preferences");
            std::fprintf(stderr, "Building the %d-note store in %s ...\n", count, root.c_str());
            const int perFolder = count / 10;
            for (int folder = 0; folder < 10; ++folder) {
                const std::string fixture = (root / "fixture.json").string();
                std::ofstream(fixture) << folderFixture(folder, folder * perFolder + 1, perFolder);
                if (run({VELLOE_BENCH_STORE_TOOL, "--store", storeDirectory, "load", fixture}, env())
                        .status != 0)
                    fail("velloe-store could not load " + fixture);
                fs::remove(fixture);
            }
            std::ofstream(root / "complete") << count << "\n";
        }
        // The folder widget's parameter: the URL of "Big", found in the listing once and kept.
        const fs::path urlFile = root / "big-folder-url";
        if (std::ifstream kept(urlFile); kept)
            std::getline(kept, bigFolderURL);
        if (bigFolderURL.empty()) {
            const std::string listing = (root / "listing.json").string();
            if (run({VELLOE_BENCH_STORE_TOOL, "--store", storeDirectory, "--json", "list"}, env(), listing)
                    .status != 0)
                fail("velloe-store could not list " + storeDirectory);
            // Members come sorted: an object's appURL before its title.
            std::ifstream in(listing);
            std::string line, lastURL;
            while (std::getline(in, line) && bigFolderURL.empty()) {
                if (auto at = line.find("\"appURL\": \""); at != std::string::npos)
                    lastURL = line.substr(at + 11, line.rfind('"') - at - 11);
                if (line.find("\"title\": \"Big\"") != std::string::npos)
                    bigFolderURL = lastURL;
            }
            fs::remove(listing);
            std::ofstream(urlFile) << bigFolderURL << "\n";
        }
        if (bigFolderURL.empty())
            fail("the store lacks the folder Big");
    }
    char** env() { return environment->get(); }
};

ScaleStore& scaleStore(int notes) {
    static std::map<int, std::unique_ptr<ScaleStore>> stores;
    auto& store = stores[notes];
    if (!store)
        store = std::make_unique<ScaleStore>(notes);
    return *store;
}

using Request = std::vector<std::string> (*)(ScaleStore&);

// Runs the request on the store of `notes` and on the 1,000-note store in turn.
void compareToBase(benchmark::State& state, int notes, Request request, bool perNote) {
    auto& store = scaleStore(notes);
    auto& base = scaleStore(kBaseSize);
    const auto ours = request(store), theirs = request(base);
    // The first runs, untimed, also tell each program's peak memory.
    const long peak = benchprogram::peakResidentKiB(ours, store.env(), store.root / "peak.txt");
    const long basePeak = benchprogram::peakResidentKiB(theirs, base.env(), base.root / "peak.txt");
    if (peak < 0 || basePeak < 0) {
        state.SkipWithError("the program failed");
        return;
    }
    double seconds = 0, baseSeconds = 0;
    for (auto _ : state) {
        const Run big = run(ours, store.env());
        const Run small = run(theirs, base.env());
        if (big.status != 0 || small.status != 0) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(big.seconds);
        seconds += big.seconds;
        baseSeconds += small.seconds;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ms"] = seconds / runs * 1000;
    state.counters["ms_1k"] = baseSeconds / runs * 1000;
    const double scale = perNote ? static_cast<double>(kBaseSize) / notes : 1.0;
    state.counters["ratio"] = baseSeconds > 0 ? seconds / baseSeconds * scale : 0;
    state.counters["peak_mib"] = static_cast<double>(peak) / 1024;
    state.counters["peak_mib_1k"] = static_cast<double>(basePeak) / 1024;
    state.counters["peak_ratio"] =
        basePeak > 0 ? static_cast<double>(peak) / static_cast<double>(basePeak) : 0;
}

std::vector<std::string> shareSaveIntoFolder(ScaleStore& store) {
    return {VELLOE_BENCH_SHARE,
            "--store",
            store.storeDirectory,
            "--item",
            "text=Shared from the benchmark",
            "--choose",
            "folder:Part 9",
            "save"};
}

std::vector<std::string> searchRareWord(ScaleStore& store) {
    return {VELLOE_BENCH_SHARE, "--store", store.storeDirectory, "--item", "text=x", "--search",
            "quetzal",          "show"};
}

std::vector<std::string> folderWidget(ScaleStore& store) {
    return {VELLOE_BENCH_WIDGETS,
            "--store",
            store.storeDirectory,
            "--now",
            "2024-03-05T14:00:00Z",
            "timeline",
            "--kind",
            "SVWidgetKindNotesFolder",
            "--family",
            "systemMedium",
            "--parameter",
            store.bigFolderURL};
}

std::vector<std::string> noteWidgetOptionsSearch(ScaleStore& store) {
    return {VELLOE_BENCH_WIDGETS, "--store", store.storeDirectory, "options", "--kind", "SVWidgetKindNote",
            "--search",           "quetzal"};
}

std::vector<std::string> noteWidgetOptions(ScaleStore& store) {
    return {VELLOE_BENCH_WIDGETS, "--store", store.storeDirectory, "--json", "options", "--kind",
            "SVWidgetKindNote"};
}

std::vector<std::string> storeList(ScaleStore& store) {
    return {VELLOE_BENCH_STORE_TOOL, "--store", store.storeDirectory, "--json", "list"};
}

const bool registered = [] {
    struct Kind {
        const char* name;
        Request request;
        bool perNote;
    };
    for (int notes : scaleSizes()) {
        for (const Kind& kind : {Kind{"BM_ScaleShareSaveIntoFolder", shareSaveIntoFolder, false},
                                 Kind{"BM_ScaleSearchRareWord", searchRareWord, false},
                                 Kind{"BM_ScaleFolderWidget", folderWidget, false},
                                 Kind{"BM_ScaleNoteWidgetOptionsSearch", noteWidgetOptionsSearch, false},
                                 Kind{"BM_ScaleNoteWidgetOptions", noteWidgetOptions, true},
                                 Kind{"BM_ScaleStoreList", storeList, true}}) {
            benchmark::RegisterBenchmark((std::string(kind.name) + "/" + std::to_string(notes)).c_str(),
                                         [notes, kind](benchmark::State& state) {
                                             compareToBase(state, notes, kind.request, kind.perNote);
                                         })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(kind.perNote ? 3 : kIterations);
        }
    }
    return true;
}();

} // namespace
