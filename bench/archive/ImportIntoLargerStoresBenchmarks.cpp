// velloe-archive import of one package of 100 notes into stores of 0, 2,000 and 20,000 notes: the
// cost should follow the package, not the store. Each run imports into a fresh copy of a store of
// that size (the copy is not timed) through the tool's own import, and reports its time as a
// multiple of the import into the empty store ("x empty store"; the goal is at most 1.2).
#include "VelloeArchiveTool.h"
#include "VelloeStoreStores.h"
#include "archive/SVArchivable.h"
#include "archive/SVArchiveExporter.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

// Measures how the time of one archive import changes with the number of notes already in the
// store. A fixture built on first use writes a source store, exports its titled folder as one
// package and keeps a base store per size, made when that size is first asked for. The benchmark
// copies a base into a work folder, opens the copy and times the import of the shared package into
// it. Sizes are linked by one global, the mean for the empty store, so that size has to run before
// the others for their ratio to exist.
void velloe_sharedRegisterClasses();

namespace {

namespace fs = std::filesystem;

constexpr int kPackageNotes = 100;

// Aborts instead of skipping, since setup has no benchmark state to report to; abort runs no
// destructors, so the temporary folder stays behind.
[[noreturn]] void failToMakeImportBench(const std::string& why) {
    std::fprintf(stderr, "The import benchmark cannot be set up: %s\n", why.c_str());
    std::abort();
}

// A store of `count` notes in its default folder (each with a line of text), saved in batches.
void makeStoreOfNotes(const fs::path& folder, int count, const std::string& title) {
    auto stores = VelloeOpenStores(folder.string(), VelloeStoreOpening::Create);
    if (!stores)
        failToMakeImportBench(stores.error());
    auto context = stores->modern->managedObjectContext();
    context->performBlockAndWait([&] {
        stores->modern->addOrDeleteLocalAccountIfNecessary();
        auto account = SVAccount::defaultAccountInContext(*context);
        std::shared_ptr<SVFolder> target = account->defaultFolder();
        // An empty title keeps the default folder; a title puts the notes in a new folder, which
        // the fixture later finds by that title to export it alone.
        if (!title.empty()) {
            target = SVFolder::newFolderInAccount(account);
            target->setTitle(title);
        }
        // Kept as a string because it must outlive the context's reset, after which the folder is
        // looked up again.
        const std::string folderID = target->identifier();
        for (int i = 0; i < count; ++i) {
            auto note = SVNote::newEmptyNoteInFolder(target);
            note->setAttributedString(
                NSAttributedString(title + " note " + std::to_string(i) + "\nA line of text to carry."));
            // Saves at every 2,000th note and at the last: 20,000 notes make ten saves, 100 notes
            // make one, at i = 99. Resetting after each save keeps the context from holding every
            // note made so far.
            if ((i + 1) % 2000 == 0 || i + 1 == count) {
                if (auto saved = context->save(); !saved)
                    failToMakeImportBench(saved.error().description());
                context->reset();
                target = SVFolder::folderWithIdentifier(folderID, *context);
            }
        }
        // With a count of 0 the loop never runs, so this save is the one that writes the account.
        if (auto saved = context->save(); !saved)
            failToMakeImportBench(saved.error().description());
    });
}

struct ImportFixture {
    fs::path root;
    std::string package;
    std::map<int, fs::path> stores; // the store of each size, copied before each import

    ImportFixture() {
        velloe_sharedRegisterClasses();
        root = fs::temp_directory_path() / ("velloe-bench-import-" + NSUUID().UUIDString());
        fs::create_directories(root / "cache");
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        makeStoreOfNotes(root / "source", kPackageNotes, "Imported");
        auto source = VelloeOpenStores((root / "source").string(), VelloeStoreOpening::Existing);
        if (!source)
            failToMakeImportBench(source.error());
        auto context = source->modern->managedObjectContext();
        std::vector<SVStoreObjectReference> references;
        context->performBlockAndWait([&] {
            for (const auto& folder : SVAccount::defaultAccountInContext(*context)->folders())
                if (folder->title() == "Imported")
                    if (auto reference = SVStoreObjectReferenceForObject(folder, true))
                        references.push_back(std::move(*reference));
        });
        package = (root / "Hundred.velloearchive").string();
        SVArchiveExporter exporter(std::make_shared<SVModernObjectProvider>(context),
                                   SVArchiveExporterConfiguration{}, SVArchiveFileManager::defaultManager());
        if (auto made = exporter.createArchive(references, NSURL::fileURLWithPath(package, true)); !made)
            failToMakeImportBench(made.error().description());
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    ~ImportFixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Makes the store on the first request for a size. The returned reference stays valid as sizes
    // are added, because a std::map does not move its elements.
    const fs::path& storeOf(int notes) {
        auto found = stores.find(notes);
        if (found == stores.end()) {
            const fs::path folder = root / ("store-" + std::to_string(notes));
            makeStoreOfNotes(folder, notes, "");
            found = stores.emplace(notes, folder).first;
        }
        return found->second;
    }
};

ImportFixture& importFixture() {
    static ImportFixture shared;
    return shared;
}

// Stays 0 if the empty store's run is filtered out or fails, and the ratio is then left out.
double gEmptyStoreSeconds = 0; // the mean import into the empty store, run first

void BM_ImportHundredNotesIntoStoreOfSize(benchmark::State& state) {
    auto& f = importFixture();
    const int size = static_cast<int>(state.range(0));
    const fs::path& base = f.storeOf(size);
    const fs::path work = f.root / "work";
    double seconds = 0;
    std::optional<VelloeStores> stores; // opened and closed outside the timed part
    for (auto _ : state) {
        state.PauseTiming();
        // Closes the previous run's stores before their folder is deleted.
        stores.reset();
        // The copy below does not overwrite, so files left here would make it throw; on the first
        // run there is nothing to remove, which is no error.
        fs::remove_all(work);
        fs::copy(base, work, fs::copy_options::recursive);
        auto opened = VelloeOpenStores(work.string(), VelloeStoreOpening::Existing);
        if (!opened) {
            state.SkipWithError("the store copy cannot be opened");
            return;
        }
        stores = std::move(*opened);
        state.ResumeTiming();
        // Timed by hand as well, because the ratio needs the mean inside this function.
        const auto start = std::chrono::steady_clock::now();
        auto imported = VelloeArchiveImport(*stores, f.package, std::nullopt, false);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!imported) {
            state.SkipWithError(imported.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(imported->size());
    }
    stores.reset(); // after the loop: timing has ended
    if (state.iterations() == 0)
        return;
    const double mean = seconds / static_cast<double>(state.iterations());
    // Set before the ratio is taken, so the empty store reports 1. If its mean is 50 ms, a mean of
    // 60 ms for a larger store gives 1.2.
    if (size == 0)
        gEmptyStoreSeconds = mean;
    state.counters["store notes"] = size;
    if (gEmptyStoreSeconds > 0)
        state.counters["x empty store"] = mean / gEmptyStoreSeconds;
}

} // namespace

// The order of sizes matters: 0 comes first to supply the baseline. The fixed count makes each
// mean one of five imports, each into a fresh copy.
BENCHMARK(BM_ImportHundredNotesIntoStoreOfSize)
    ->Arg(0)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
