// Importing a package whose one note holds a table of one row by N cells (N = 25,000 to 200,000),
// into an in-memory store, as velloe-archive import and the archive preview do. The goal: time
// per cell about flat as N grows, and memory growing with the record, not faster.
//   BM_ImportWideTable/N: the import's wall time per cell; counters "record bytes per cell" (the
//     table's record in the package) and "peak MB" (the process's high-water mark after the
//     size ran; sizes run smallest first, so each size's figure is its own peak).
// The largest size prints each size's time per cell against the smallest's.
#include "../tables/SizeFigures.h"
#include "archive/SVArchivable.h"
#include "archive/SVArchiveExporter.h"
#include "archive/SVArchiveImporter.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

void velloe_sharedRegisterClasses();

namespace {

namespace fs = std::filesystem;

constexpr int64_t kLargestTable = 200000;

// A package of one note holding a table of one row by `cells` cells.
struct WideTablePackage {
    fs::path root;
    NSURL package;
    uintmax_t recordBytes = 0;

    explicit WideTablePackage(NSUInteger cells) {
        velloe_sharedRegisterClasses();
        root = fs::temp_directory_path() / ("velloe-bench-table-import-" + NSUUID().UUIDString());
        fs::create_directories(root / "cache");
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        SVNoteContextConfiguration configuration;
        configuration.storeDirectory = (root / "store").string();
        auto store = SVNoteContext::make(0, configuration);
        auto context = store->managedObjectContext();
        SVStoreObjectReference note;
        context->performBlockAndWait([&] {
            store->addOrDeleteLocalAccountIfNecessary();
            auto made = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
            auto attachment = made->addAttachmentWithUTI(kSVUTITable);
            auto table = SVTable::make();
            (void)table->insertRows(1, 0);
            (void)table->insertColumns(cells, 0);
            for (NSUInteger c = 0; c < cells; ++c)
                table->setAttributedString(NSAttributedString("r." + std::to_string(c)), c, 0);
            SVSetTableOfAttachment(*attachment, *table);
            NSMutableAttributedString text(NSAttributedString("Wide\n"));
            text.appendAttributedString(SVNote::attributedStringForAttachment(*attachment, {}));
            made->setAttributedString(NSAttributedString(text));
            (void)context->save();
            note = *SVStoreObjectReferenceForObject(made, true);
        });
        SVArchiveExporter exporter(std::make_shared<SVModernObjectProvider>(context),
                                   SVArchiveExporterConfiguration{}, SVArchiveFileManager::defaultManager());
        package = *exporter.createArchive({note});
        for (const auto& entry : fs::recursive_directory_iterator(package.path()))
            if (entry.is_regular_file() && entry.path().filename() == "info.json")
                recordBytes = std::max(recordBytes, entry.file_size());
    }
    ~WideTablePackage() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ImportWideTable(benchmark::State& state) {
    const auto cells = static_cast<NSUInteger>(state.range(0));
    WideTablePackage made(cells);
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
        const bool imported = importer.importArchive(made.package, folderID).has_value();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!imported || !importer.errors().empty()) {
            state.SkipWithError("the import failed");
            return;
        }
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["record bytes per cell"] =
        static_cast<double>(made.recordBytes) / static_cast<double>(cells);
    state.counters["peak MB"] = peakMegabytes();
    noteSizeFigure("BM_ImportWideTable per cell", state.range(0), kLargestTable,
                   seconds * 1e6 / iterations / static_cast<double>(cells), "us");
}

} // namespace

BENCHMARK(BM_ImportWideTable)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(kLargestTable)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
