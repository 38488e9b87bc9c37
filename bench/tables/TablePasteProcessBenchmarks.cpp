// A paste of a table of N cells (250,000, 500,000 and 1,000,000, the cell limit) as the user makes
// it: velloe-editor run as a process on a store whose one note holds a table, the pasted text
// (1,000 tab-separated cells a line, N / 1,000 lines, each cell "c<n>") loaded onto its pasteboard,
// the table's first cell selected, then pasted and saved.
//   BM_PasteTableProcess/N/0: into a 1 x 1 table, which grows to 1,000 x N / 1,000: the paste fits.
//     Goal: the program's peak at most twice the stored form of the table it saves.
//   BM_PasteTableProcess/N/1: into a 5,000 x 1 table, which would grow to 5,000 x N / 1,000 (at
//     least 1,250,000 cells): refused from its shape before any cell is built. Goal: under a
//     second, and a peak that does not grow with more than the pasted text.
// Counters: "seconds", "cpu s" (the program's processor time), "peak MB", "pasted MB" (the text),
// and, for the paste that fits, "stored MB" (the table's stored form after the run) and "peak over
// stored".
#include "SizeFigures.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSUUID.h"
#include "support/ChildProcessPeak.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace table_paste_process_bench {

namespace fs = std::filesystem;
constexpr int64_t kLimit = 1000000;
constexpr size_t kColumns = 1000;

// A store folder of its own holding a note with one table of `columns` x 1; removed with the object.
struct PasteStore {
    fs::path root;
    std::string note, attachment;

    explicit PasteStore(NSUInteger columns)
        : root(fs::temp_directory_path() / ("velloe-bench-paste-" + NSUUID().UUIDString())) {
        fs::create_directories(root);
        velloe_sharedRegisterClasses();
        SVNoteContext::standin_resetSharedContextForTesting();
        auto store = SVNoteContext::make(0, SVNoteContextConfiguration{root.string()});
        if (store->databaseOpenError())
            return;
        store->addOrDeleteLocalAccountIfNecessary();
        auto context = store->managedObjectContext();
        auto made = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
        made->setAttributedString(NSAttributedString("Pasted table\n"));
        auto table = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), made);
        SVSetTableOfAttachment(*table, *SVTable::makeWithSize(columns, 1));
        made->appendAttachment(*table);
        if (store->save()) {
            note = made->identifier();
            attachment = table->identifier();
        }
        SVNoteContext::standin_resetSharedContextForTesting();
    }
    // The size of the table's stored form as the store holds it now.
    size_t storedBytes() const {
        size_t bytes = 0;
        SVNoteContext::standin_resetSharedContextForTesting();
        auto store = SVNoteContext::make(0, SVNoteContextConfiguration{root.string()});
        if (!store->databaseOpenError()) {
            auto context = store->managedObjectContext();
            if (auto found = SVAttachment::attachmentWithIdentifier(attachment, *context))
                if (auto data = found->mergeableData())
                    bytes = data->bytes.size();
        }
        SVNoteContext::standin_resetSharedContextForTesting();
        return bytes;
    }
    ~PasteStore() {
        SVNoteContext::standin_resetSharedContextForTesting();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void BM_PasteTableProcess(benchmark::State& state) {
    const auto cells = static_cast<size_t>(state.range(0));
    const bool refused = state.range(1) != 0;
    PasteStore store(refused ? 5000 : 1);
    if (store.note.empty()) {
        state.SkipWithError("the store was not made");
        return;
    }
    const std::string pasted = (store.root / "pasted.txt").string();
    size_t pastedBytes = 0;
    {
        std::string text;
        for (size_t n = 0; n < cells; ++n) {
            text += 'c';
            text += std::to_string(n);
            text += (n + 1) % kColumns ? '\t' : '\n';
        }
        pastedBytes = text.size();
        std::ofstream(pasted, std::ios::binary) << text;
    }
    const std::string out = (store.root / "paste.out").string();
    ChildProcessRun run;
    for (auto _ : state) {
        run = runMeasuringPeak(VELLOE_EDITOR_TOOL_PATH,
                               {"--store", store.root.string(), store.note, "--do",
                                "load-pasteboard " + pasted, "--do", "select-cells 0,0:0,0", "--do", "paste"},
                               out);
    }
    std::ifstream in(out);
    const std::string printed((std::istreambuf_iterator<char>(in)), {});
    const bool saidRefused = printed.find("more than the 1000000 a table may have") != std::string::npos;
    if (refused ? run.status != 1 || !saidRefused : run.status != 0) {
        state.SkipWithError(("velloe-editor: " + printed.substr(0, 300)).c_str());
        return;
    }
    state.counters["seconds"] = run.seconds;
    state.counters["cpu s"] = run.cpuSeconds;
    state.counters["peak MB"] = run.peakMB;
    state.counters["pasted MB"] = static_cast<double>(pastedBytes) / (1024.0 * 1024.0);
    if (!refused) {
        const double storedMB = static_cast<double>(store.storedBytes()) / (1024.0 * 1024.0);
        state.counters["stored MB"] = storedMB;
        state.counters["peak over stored"] = storedMB > 0 ? run.peakMB / storedMB : 0;
    }
    const std::string name = refused ? "BM_PasteTableProcess refused" : "BM_PasteTableProcess fits";
    noteSizeFigure(name + " time", state.range(0), kLimit, run.seconds, "s");
    noteSizeFigure(name + " peak", state.range(0), kLimit, run.peakMB, "MB");
}
BENCHMARK(BM_PasteTableProcess)
    ->Args({250000, 1})
    ->Args({500000, 1})
    ->Args({kLimit, 1})
    ->Args({250000, 0})
    ->Args({500000, 0})
    ->Args({kLimit, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace table_paste_process_bench
