// Pasting an N x N table into the one cell of a 1 x 1 table shown in an editable note (the paste
// grows the table by N - 1 columns and N - 1 rows), then undoing it, with the table's saves
// written into an in-memory store. Each iteration is one paste and its undo, each written to the
// store; a fresh note and table are made before it (not timed).
//   BM_PasteAndUndo/<N>   N = 25, 50, 100, 200
// The paste is one edit: one save, and its undo one replay and one save. So the cost grows with
// the cells pasted (N²), not with N² times the rows and columns added. The counter
// "us_per_cell" stays about flat across N when it does; at the largest N the ratio of each
// size's time per cell to the smallest's is printed (the goal: at most 2).
#include "SizeFigures.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "support/InMemoryBenchStore.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableCellPasting.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentSelection.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// A note text view in a window holding one table, over the shared in-memory store.
struct PastingNote {
    std::shared_ptr<TTTextStorage> storage = TTTextStorage::make();
    std::shared_ptr<SVLayoutManager> layout = SVLayoutManager::make();
    std::shared_ptr<NSTextContainer> container =
        NSTextContainer::make(NSMakeSize(600, NSTextContainerUnboundedLength));
    std::shared_ptr<SVMacBaseTextView> textView;
    std::shared_ptr<NSWindow> window = NSWindow::make(NSMakeRect(0, 0, 600, 2000));
    std::shared_ptr<NSUndoManager> undo = NSUndoManager::make();
    std::shared_ptr<SVMacTableAttachmentViewController> controller;

    explicit PastingNote(const std::shared_ptr<SVAttachment>& attachment) {
        layout->addTextContainer(container);
        storage->addLayoutManager(layout);
        storage->setWantsUndoCommands(false);
        storage->setUndoManager(undo);
        textView = SVMacBaseTextView::make(NSMakeRect(0, 0, 600, 2000), container);
        textView->setEditable(true);
        window->contentView()->addSubview(textView);
        auto text = std::dynamic_pointer_cast<SVTableTextAttachment>(
            SVTextAttachment::textAttachmentWithAttachment(attachment));
        storage->replaceCharactersInRange(NSMakeRange(0, 0), u"<\uFFFC>");
        storage->addAttribute(NSAttachmentAttributeName, NSAny(std::static_pointer_cast<NSObject>(text)),
                              NSMakeRange(1, 1));
        layout->ensureLayoutForTextContainer(container);
        window->makeKeyAndOrderFront(nullptr);
        controller = std::dynamic_pointer_cast<SVMacTableAttachmentViewController>(
            layout->viewControllerForTextAttachment(text));
        if (controller) {
            textView->addSubview(controller->view());
            controller->viewDidAppear();
            controller->viewWillLayout();
            controller->viewDidLayout();
        }
    }
};

void waitForSaves() {
    if (auto worker = SVNoteContext::sharedContext()->workerManagedObjectContext())
        worker->performBlockAndWait([] {});
    NSRunLoop::main().standin_runUntilIdle();
}

void BM_PasteAndUndo(benchmark::State& state) {
    const auto n = static_cast<NSUInteger>(state.range(0));
    attachmentsRegisterClasses();
    auto noteContext = startInMemoryBenchStore();
    auto context = noteContext->managedObjectContext();
    std::u16string tsv;
    for (NSUInteger r = 0; r < n; ++r) {
        for (NSUInteger c = 0; c < n; ++c)
            tsv += (c ? u"\t" : u"") + NSUTF16("r" + std::to_string(r) + "c" + std::to_string(c));
        tsv += u"\n";
    }
    const NSData pasted = SVTable::makeWithText(tsv)->document().archivedData();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<SVAttachment> attachment;
        context->performBlockAndWait([&] {
            auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
            attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
            SVSetTableOfAttachment(*attachment, *SVTable::makeWithText(u"a"));
            (void)context->save();
        });
        auto note = std::make_unique<PastingNote>(attachment);
        auto c = note->controller;
        auto t = c->table();
        c->tableSelection()->selectCellRangeAtColumns({t->identifierForColumnAtIndex(0)},
                                                      {t->identifierForRowAtIndex(0)});
        auto pasteboard = NSPasteboard::generalPasteboard();
        (void)pasteboard->clearContents();
        (void)pasteboard->setData(pasted, SVTablePasteboardUTI);
        const auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();

        c->pasteIntoSelection(nullptr);
        waitForSaves();
        note->undo->undo();
        waitForSaves();

        state.PauseTiming();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (t->columnCount() != 1 || t->rowCount() != 1)
            state.SkipWithError("the undo did not take the pasted rows and columns back");
        note.reset();
        NSRunLoop::main().standin_runUntilIdle();
        state.ResumeTiming();
    }
    const double usPerCell =
        seconds * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(n * n);
    state.counters["us_per_cell"] = usPerCell;
    // Per cell: a paste of n x n cells is n x n cells of work at best.
    noteSizeFigure("BM_PasteAndUndo per cell", state.range(0), 200, usPerCell, "us");
    SVNoteContext::standin_resetSharedContextForTesting();
}
BENCHMARK(BM_PasteAndUndo)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A paste whose source would grow the table past the cell limit is refused from the source's
// shape, before any of its cells is built: the time and memory of the refusal stay about flat
// however many cells the source holds (the goal: under a second at 1,000,000; the source's text is
// read once to find its shape, so it grows with the text, not with cells built).
//   BM_PasteRefusedFromItsShape/<cells>   a source of 2 x cells/2, plain text, pasted into the
//   first cell of a 1,000 x 1 table (it would add cells/2 - 1 rows of 1,000 cells)
void BM_PasteRefusedFromItsShape(benchmark::State& state) {
    const auto cells = static_cast<size_t>(state.range(0));
    attachmentsRegisterClasses();
    auto noteContext = startInMemoryBenchStore();
    auto context = noteContext->managedObjectContext();
    std::string tsv;
    tsv.reserve(cells * 4);
    for (size_t r = 0; r < cells / 2; ++r)
        tsv += "ab\tcd\n";
    std::shared_ptr<SVAttachment> attachment;
    context->performBlockAndWait([&] {
        auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
        attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
        SVSetTableOfAttachment(*attachment, *SVTable::makeWithSize(1000, 1));
        (void)context->save();
    });
    auto note = std::make_unique<PastingNote>(attachment);
    auto c = note->controller;
    auto t = c->table();
    if (!c || !t) {
        state.SkipWithError("no table controller");
        return;
    }
    auto pasteboard = NSPasteboard::generalPasteboard();
    (void)pasteboard->clearContents();
    (void)pasteboard->setString(tsv, NSPasteboardTypeString);
    for (auto _ : state) {
        SVLogCapture log;
        c->tableSelection()->selectCellRangeAtColumns({t->identifierForColumnAtIndex(0)},
                                                      {t->identifierForRowAtIndex(0)});
        c->pasteIntoSelection(nullptr);
        if (t->rowCount() != 1 || t->columnCount() != 1000 || !log.contains("more than the 1000000"))
            state.SkipWithError("the paste was not refused for the cell limit");
    }
    note.reset();
    NSRunLoop::main().standin_runUntilIdle();
    SVNoteContext::standin_resetSharedContextForTesting();
}
BENCHMARK(BM_PasteRefusedFromItsShape)
    ->Arg(250'000)
    ->Arg(500'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
