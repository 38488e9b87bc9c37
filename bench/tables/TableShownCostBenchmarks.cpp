// What showing a table costs as it grows, each at three sizes (the largest size, and
// scripts/bench-summary, print each size's figure against the smallest's: they should grow no
// faster than the size).
//   BM_TableInsertRows/N, BM_TableInsertColumns/N: a table of N rows (columns) made as importing
//     or previewing an archived table makes it: the rows and columns inserted, then the cells set.
//   BM_ColumnGroupAccessibilityFrame/N: the accessibility frame of the first column of a shown
//     table of N rows (what an assistive client, or the preview's --json, asks of each column).
//   BM_RowGroupAccessibilityFrame/N: the accessibility frame of the middle row of the same table:
//     it unites that row's three cells, so the goal is the same cost at every N.
#include "SizeFigures.h"
#include "appkit/NSAccessibilityElement.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSRunLoop.h"
#include "support/InMemoryBenchStore.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace {

constexpr NSUInteger kOtherSide = 3;

void fill(SVTable& table) {
    for (NSUInteger r = 0; r < table.rowCount(); ++r)
        for (NSUInteger c = 0; c < table.columnCount(); ++c)
            table.setAttributedString(
                NSAttributedString("cell " + std::to_string(c) + "," + std::to_string(r)), c, r);
}

void BM_TableInsertRows(benchmark::State& state) {
    const auto rows = static_cast<NSUInteger>(state.range(0));
    SizeFigure figure(state, "BM_TableInsertRows", 8000);
    for (auto _ : state) {
        auto table = SVTable::make();
        (void)table->insertRows(rows, 0);
        (void)table->insertColumns(kOtherSide, 0);
        fill(*table);
        benchmark::DoNotOptimize(table->rowCount());
    }
}
BENCHMARK(BM_TableInsertRows)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TableInsertColumns(benchmark::State& state) {
    const auto columns = static_cast<NSUInteger>(state.range(0));
    SizeFigure figure(state, "BM_TableInsertColumns", 8000);
    for (auto _ : state) {
        auto table = SVTable::make();
        (void)table->insertRows(kOtherSide, 0);
        (void)table->insertColumns(columns, 0);
        fill(*table);
        benchmark::DoNotOptimize(table->columnCount());
    }
}
BENCHMARK(BM_TableInsertColumns)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// A note in a window showing one table of `rows` rows by three columns through its controller.
struct ShownTableNote {
    std::shared_ptr<TTTextStorage> storage = TTTextStorage::make();
    std::shared_ptr<SVLayoutManager> layout = SVLayoutManager::make();
    std::shared_ptr<NSTextContainer> container =
        NSTextContainer::make(NSMakeSize(600, NSTextContainerUnboundedLength));
    std::shared_ptr<SVMacBaseTextView> textView;
    std::shared_ptr<NSWindow> window = NSWindow::make(NSMakeRect(0, 0, 600, 800));
    std::shared_ptr<SVTableTextAttachment> text;
    std::shared_ptr<SVMacTableAttachmentViewController> controller;

    explicit ShownTableNote(NSUInteger rows) {
        attachmentsRegisterClasses();
        auto noteContext = startInMemoryBenchStore();
        auto context = noteContext->managedObjectContext();
        std::shared_ptr<SVAttachment> attachment;
        context->performBlockAndWait([&] {
            auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
            attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
            auto table = SVTable::make();
            (void)table->insertRows(rows, 0);
            (void)table->insertColumns(kOtherSide, 0);
            fill(*table);
            SVSetTableOfAttachment(*attachment, *table);
            (void)context->save();
        });
        layout->addTextContainer(container);
        storage->addLayoutManager(layout);
        textView = SVMacBaseTextView::make(NSMakeRect(0, 0, 600, 800), container);
        window->contentView()->addSubview(textView);
        text = std::dynamic_pointer_cast<SVTableTextAttachment>(
            SVTextAttachment::textAttachmentWithAttachment(attachment));
        storage->replaceCharactersInRange(NSMakeRange(0, 0), u"<\uFFFC>");
        storage->addAttribute(NSAttachmentAttributeName, NSAny(std::static_pointer_cast<NSObject>(text)),
                              NSMakeRange(1, 1));
        layout->ensureLayoutForTextContainer(container);
        controller = std::dynamic_pointer_cast<SVMacTableAttachmentViewController>(
            layout->viewControllerForTextAttachment(text));
        if (controller) {
            textView->addSubview(controller->view());
            controller->viewDidLayout();
        }
        NSRunLoop::main().standin_runUntilIdle();
    }
    ~ShownTableNote() {
        controller.reset();
        NSRunLoop::main().standin_removeAllPendingWork();
        SVNoteContext::standin_resetSharedContextForTesting();
    }
};

void BM_ColumnGroupAccessibilityFrame(benchmark::State& state) {
    ShownTableNote note(static_cast<NSUInteger>(state.range(0)));
    auto element =
        note.controller
            ? std::dynamic_pointer_cast<NSAccessibilityElement>(note.controller->tableAccessibilityElement())
            : nullptr;
    if (!element) {
        state.SkipWithError("no table element");
        return;
    }
    auto column = std::dynamic_pointer_cast<NSAccessibilityElement>(element->accessibilityChildren().front());
    SizeFigure figure(state, "BM_ColumnGroupAccessibilityFrame", 8000);
    for (auto _ : state)
        benchmark::DoNotOptimize(column->accessibilityFrame());
}
BENCHMARK(BM_ColumnGroupAccessibilityFrame)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

void BM_RowGroupAccessibilityFrame(benchmark::State& state) {
    const auto rows = static_cast<NSUInteger>(state.range(0));
    ShownTableNote note(rows);
    auto element =
        note.controller
            ? std::dynamic_pointer_cast<NSAccessibilityElement>(note.controller->tableAccessibilityElement())
            : nullptr;
    const auto rowElements = element ? element->accessibilityRows() : std::vector<id>{};
    if (rowElements.size() != rows) {
        state.SkipWithError("the table element does not answer its rows");
        return;
    }
    auto row = std::dynamic_pointer_cast<NSAccessibilityElement>(rowElements[rows / 2]);
    SizeFigure figure(state, "BM_RowGroupAccessibilityFrame", 8000, 1e6, "us");
    for (auto _ : state)
        benchmark::DoNotOptimize(row->accessibilityFrame());
}
BENCHMARK(BM_RowGroupAccessibilityFrame)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20000);

} // namespace
