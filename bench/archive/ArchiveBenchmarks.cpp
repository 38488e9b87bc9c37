// Exporting and importing a folder of 1,000 notes, each with one 100 KB picture, against copying
// the same 1,000 media files with the archive's file manager: the export should cost little more
// than the copy it has to make anyway. Export and import report their wall time as a multiple of
// the copy's ("x copy", the copy timed again right after them, best of three).
//
// A package holds more than the media: a folder and a record file for every folder, note and
// attachment. Writing that same tree with the same file manager and nothing else (no store read,
// no record encoded) is the floor of any export in this format; the export also reports its
// time as a multiple of it ("x layout").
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
#include <algorithm>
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

// The directories and files of the fixture's package, in the order they were made: a directory,
// a small file to write from memory, or a large (media) file to copy.
struct LayoutEntry {
    fs::path relative;
    enum class Kind { directory, file, copy } kind;
    NSData contents; // of a small file
};

std::vector<LayoutEntry> packageLayout(const Fixture& f) {
    const fs::path package = f.package.path();
    std::vector<LayoutEntry> entries;
    for (auto it = fs::recursive_directory_iterator(package); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path relative = fs::relative(it->path(), package);
        if (it->is_directory()) {
            entries.push_back({relative, LayoutEntry::Kind::directory, {}});
        } else if (it->file_size() > 16 * 1024) {
            entries.push_back({relative, LayoutEntry::Kind::copy, {}});
        } else {
            auto bytes = SVArchiveFileManager::defaultManager()->contents(
                NSURL::fileURLWithPath(it->path().string()), 16 * 1024);
            entries.push_back({relative, LayoutEntry::Kind::file, bytes.value_or(NSData())});
        }
    }
    // Parents before their children, as any writer must make them.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::distance(a.relative.begin(), a.relative.end()) <
               std::distance(b.relative.begin(), b.relative.end());
    });
    return entries;
}

// Writes the package's tree again with the file manager alone; seconds taken.
double writeLayout(Fixture& f, const std::vector<LayoutEntry>& layout) {
    auto manager = SVArchiveFileManager::defaultManager();
    const fs::path source = f.package.path();
    const fs::path target = f.root / ("layout-" + NSUUID().UUIDString());
    const auto url = [](const fs::path& path) { return NSURL::fileURLWithPath(path.string()); };
    const auto start = std::chrono::steady_clock::now();
    (void)manager->createDirectory(url(target), true);
    for (const auto& entry : layout) {
        switch (entry.kind) {
        case LayoutEntry::Kind::directory:
            (void)manager->createDirectory(url(target / entry.relative), false);
            break;
        case LayoutEntry::Kind::file:
            (void)manager->createFile(url(target / entry.relative), entry.contents);
            break;
        case LayoutEntry::Kind::copy:
            (void)manager->copyItem(url(source / entry.relative), url(target / entry.relative));
            break;
        }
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

void BM_WriteThePackagesTreeWithTheFileManagerAlone(benchmark::State& state) {
    auto& f = fixture();
    const auto layout = packageLayout(f);
    for (auto _ : state)
        state.SetIterationTime(writeLayout(f, layout));
    state.counters["directories"] = static_cast<double>(std::count_if(
        layout.begin(), layout.end(), [](const auto& e) { return e.kind == LayoutEntry::Kind::directory; }));
    state.counters["files"] = static_cast<double>(layout.size()) - state.counters["directories"];
}

void BM_ExportFolderOf1000NotesWithMedia(benchmark::State& state) {
    auto& f = fixture();
    const auto layout = packageLayout(f);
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
    if (state.iterations() > 0) {
        double floor = writeLayout(f, layout);
        for (int i = 0; i < 2; ++i)
            floor = std::min(floor, writeLayout(f, layout));
        state.counters["x layout"] = seconds / static_cast<double>(state.iterations()) / floor;
    }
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
BENCHMARK(BM_WriteThePackagesTreeWithTheFileManagerAlone)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
BENCHMARK(BM_ExportFolderOf1000NotesWithMedia)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportFolderOf1000NotesWithMedia)->Unit(benchmark::kMillisecond)->Iterations(3);
