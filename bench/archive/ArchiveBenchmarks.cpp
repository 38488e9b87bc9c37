// Exporting and importing a folder of 1,000 notes, each with one 100 KB picture, against copying
// the same 1,000 media files with the archive's file manager: the export should cost little more
// than the copy it has to make anyway. Export and import report their wall time as a multiple of
// the copy's ("x copy", the copy timed again right after them, best of three).
#include "archive/SVArchivable.h"
#include "archive/SVArchiveExporter.h"
#include "archive/SVArchiveImporter.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

void velloe_sharedRegisterClasses();

namespace fs = std::filesystem;

namespace {

constexpr int kNotes = 1000;
constexpr size_t kMediaBytes = 100 * 1024;

struct Fixture {
    fs::path root;
    std::shared_ptr<SVNoteContext> store;
    std::shared_ptr<NSManagedObjectContext> context;
    SVStoreObjectReference folder;
    std::vector<NSURL> media;
    NSURL package;

    Fixture() {
        velloe_sharedRegisterClasses();
        root = fs::temp_directory_path() / ("velloe-bench-archive-" + NSUUID().UUIDString());
        fs::create_directories(root / "cache");
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        SVNoteContextConfiguration configuration;
        configuration.storeDirectory = (root / "store").string();
        store = SVNoteContext::make(0, configuration);
        context = store->managedObjectContext();
        std::mt19937 random(7);
        context->performBlockAndWait([&] {
            store->addOrDeleteLocalAccountIfNecessary();
            auto account = SVAccount::defaultAccountInContext(*context);
            auto made = SVFolder::newFolderInAccount(account);
            made->setTitle("Bench");
            for (int i = 0; i < kNotes; ++i) {
                auto note = SVNote::newEmptyNoteInFolder(made);
                note->setAttributedString(
                    NSAttributedString("Note " + std::to_string(i) + "\nWith one picture: "));
                std::vector<uint8_t> bytes(kMediaBytes);
                for (auto& byte : bytes)
                    byte = static_cast<uint8_t>(random());
                auto attachment = note->addAttachmentWithData(NSData(std::move(bytes)), "picture.png");
                note->appendAttachment(*attachment);
            }
            (void)context->save();
            folder = *SVStoreObjectReferenceForObject(made, true);
            for (const auto& note : made->notes())
                for (const auto& attachment : note->attachments())
                    if (auto url = attachment->mediaURL())
                        media.push_back(*url);
        });
        SVArchiveExporter exporter(std::make_shared<SVModernObjectProvider>(context),
                                   SVArchiveExporterConfiguration{}, SVArchiveFileManager::defaultManager());
        package = *exporter.createArchive({folder});
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// Copies the fixture's media into a fresh folder each (as a package holds them); seconds taken.
double copyMedia(Fixture& f) {
    auto manager = SVArchiveFileManager::defaultManager();
    const fs::path target = f.root / ("copy-" + NSUUID().UUIDString());
    fs::create_directories(target);
    const auto start = std::chrono::steady_clock::now();
    int index = 0;
    for (const auto& url : f.media) {
        const fs::path directory = target / std::to_string(index++);
        fs::create_directory(directory);
        (void)manager->copyItem(url, NSURL::fileURLWithPath((directory / "picture.png").string()));
    }
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    fs::remove_all(target);
    return taken.count();
}

// The plain copy's wall time on this machine now (the best of three), for the ratios below.
double copySeconds(Fixture& f) {
    double best = copyMedia(f);
    for (int i = 0; i < 2; ++i)
        best = std::min(best, copyMedia(f));
    return best;
}

// Reports the mean wall time of the timed work beside the plain copy's, as "x copy".
void reportBesideTheCopy(benchmark::State& state, double seconds, Fixture& f) {
    if (state.iterations() == 0)
        return;
    state.counters["x copy"] = seconds / static_cast<double>(state.iterations()) / copySeconds(f);
}

void BM_ExportFolderOf1000NotesWithMedia(benchmark::State& state) {
    auto& f = fixture();
    SVArchiveExporter exporter(std::make_shared<SVModernObjectProvider>(f.context),
                               SVArchiveExporterConfiguration{}, SVArchiveFileManager::defaultManager());
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto package = exporter.createArchive({f.folder});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!package) {
            state.SkipWithError("export failed");
            return;
        }
        state.PauseTiming();
        (void)exporter.removeArchive(*package);
        state.ResumeTiming();
    }
    reportBesideTheCopy(state, seconds, f);
}

void BM_CopySameMediaWithTheFileManager(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const double seconds = copyMedia(f);
        state.SetIterationTime(seconds);
    }
}

void BM_ImportFolderOf1000NotesWithMedia(benchmark::State& state) {
    auto& f = fixture();
    double seconds = 0;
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
        state.ResumeTiming();
        SVArchiveImporter importer(context, SVArchiveImporterConfiguration{},
                                   SVArchiveFileManager::defaultManager());
        const auto start = std::chrono::steady_clock::now();
        const bool imported = importer.importArchive(f.package, folderID).has_value();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!imported) {
            state.SkipWithError("import failed");
            return;
        }
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    reportBesideTheCopy(state, seconds, f);
}

} // namespace

BENCHMARK(BM_CopySameMediaWithTheFileManager)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_ExportFolderOf1000NotesWithMedia)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportFolderOf1000NotesWithMedia)->Unit(benchmark::kMillisecond)->Iterations(3);
