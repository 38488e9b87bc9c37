// The preview of a tall table, run as the user runs it: velloe-ziravaz item on a store whose one
// note holds a table of one column of N rows (1,000 / 10,000 / 100,000 / 1,000,000), cell r
// holding "c0r<r>". Each run's wall time and the program's own peak resident size (read as it
// exits, see ChildProcessPeak.h); the largest size prints each size's time and peak against
// 1,000 rows', and each size's cost per row.
//   Goal: 100,000 rows within 3x the time and the peak of 1,000 (the window shows some 30 rows of
//   any of them). The stored form is one value of the store, read whole (about 300 bytes a row).
#include "SizeFigures.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSUUID.h"
#include "support/ChildProcessPeak.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace table_preview_bench {

namespace fs = std::filesystem;
constexpr int64_t kLargest = 1000000;

// A store folder of its own holding the note; removed with the object.
struct TallTableStore {
    fs::path root;
    std::string note;

    explicit TallTableStore(NSUInteger rows)
        : root(fs::temp_directory_path() / ("velloe-bench-tall-table-" + NSUUID().UUIDString())) {
        fs::create_directories(root);
        velloe_sharedRegisterClasses();
        SVNoteContext::standin_resetSharedContextForTesting();
        auto store = SVNoteContext::make(0, SVNoteContextConfiguration{root.string()});
        if (store->databaseOpenError())
            return;
        store->addOrDeleteLocalAccountIfNecessary();
        auto context = store->managedObjectContext();
        auto made = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
        made->setAttributedString(NSAttributedString("Tall table\n"));
        auto attachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), made);
        SVTableStoredFormWriter writer(1, rows);
        for (NSUInteger r = 0; r < rows; ++r)
            writer.setCell(0, r, NSAttributedString("c0r" + std::to_string(r)));
        SVSetTableDataOfAttachment(*attachment, std::move(writer).finish(false), "");
        made->appendAttachment(*attachment);
        if (store->save())
            note = SVSearchIndexer::searchableItemIdentifierForObject(*made).value_or("");
    }
    ~TallTableStore() {
        SVNoteContext::standin_resetSharedContextForTesting();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void BM_PreviewTallTable(benchmark::State& state) {
    const auto rows = static_cast<NSUInteger>(state.range(0));
    TallTableStore store(rows);
    if (store.note.empty()) {
        state.SkipWithError("the store was not made");
        return;
    }
    const std::string out = (store.root / "preview.out").string();
    double seconds = 0, peak = 0;
    int runs = 0;
    for (auto _ : state) {
        const ChildProcessRun run =
            runMeasuringPeak(VELLOE_ZIRAVAZ_PATH, {"--store", store.root.string(), "item", store.note}, out);
        if (run.status != 0) {
            std::ifstream in(out);
            std::string first;
            std::getline(in, first);
            state.SkipWithError(("velloe-ziravaz failed: " + first).c_str());
            return;
        }
        seconds += run.seconds;
        peak = std::max(peak, run.peakMB);
        ++runs;
    }
    const double ms = seconds * 1e3 / runs;
    state.counters["preview ms"] = ms;
    state.counters["preview peak MB"] = peak;
    noteSizeFigure("BM_PreviewTallTable time", state.range(0), kLargest, ms, "ms");
    noteSizeFigure("BM_PreviewTallTable peak", state.range(0), kLargest, peak, "MB");
    noteSizeFigure("BM_PreviewTallTable time per row", state.range(0), kLargest, ms * 1e3 / double(rows),
                   "us");
    noteSizeFigure("BM_PreviewTallTable peak per row", state.range(0), kLargest,
                   peak * 1024 * 1024 / double(rows), "bytes");
}
BENCHMARK(BM_PreviewTallTable)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kLargest)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace table_preview_bench
