// What a click in a table costs the editor as the table grows (three sizes; scripts/bench-summary
// prints each size's figure against the smallest's). The note is "Before", a table of 4 columns
// and N rows, "After", in a velloe-editor session of 500 x 600 points over an in-memory store.
//   BM_EditorOpenTable/N: the editor opens the note and lays it out (the table's document is read
//     once: this grows with N).
//   BM_EditorClickInTable/N: in the open editor, a click in a cell near the top and then one in
//     the middle of the table (scrolled into view as a user scrolls to it). The editor tiles only
//     the rows its window shows, so this stays about flat as N grows.
#include "VelloeEditorSession.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSManagedObjectContext.h"
#include "editor/SVEditorAttachmentText.h"
#include "foundation/NSRunLoop.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr NSUInteger kColumns = 4;

// A note holding one table of N rows in a fresh in-memory store; its identifier.
std::string tableNote(NSUInteger rows) {
    attachmentsRegisterClasses();
    SVNoteContext::resetSharedContextForTesting();
    SVNoteContextConfiguration configuration;
    configuration.inMemory = true;
    SVNoteContext::startSharedContextWithOptions(0, configuration);
    auto noteContext = SVNoteContext::sharedContext();
    noteContext->addOrDeleteLocalAccountIfNecessary();
    auto context = noteContext->managedObjectContext();
    std::string identifier;
    context->performBlockAndWait([&] {
        auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
        auto attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
        auto table = SVTable::makeWithSize(kColumns, rows, "bench");
        for (NSUInteger r = 0; r < rows; ++r)
            for (NSUInteger c = 0; c < kColumns; ++c)
                table->setAttributedString(
                    NSAttributedString("cell " + std::to_string(c) + "," + std::to_string(r)), c, r);
        SVSetTableOfAttachment(*attachment, *table);
        NSMutableAttributedString text(NSAttributedString(u"Before\n"));
        text.appendAttributedString(SVEditorAttachmentString(attachment));
        text.appendAttributedString(NSAttributedString(u"\nAfter"));
        note->setAttributedString(NSAttributedString(text));
        (void)context->save();
        identifier = note->identifier();
    });
    return identifier;
}

std::unique_ptr<VelloeEditorSession> openEditor(const std::string& identifier, benchmark::State& state) {
    auto session = VelloeEditorSession::open(identifier, NSMakeSize(500, 600));
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return nullptr;
    }
    return std::move(*session);
}

void BM_EditorOpenTable(benchmark::State& state) {
    const std::string identifier = tableNote(static_cast<NSUInteger>(state.range(0)));
    for (auto _ : state) {
        auto session = openEditor(identifier, state);
        if (!session)
            break;
        state.PauseTiming();
        session.reset();
        NSRunLoop::main().runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(state.range(0));
    SVNoteContext::resetSharedContextForTesting();
}
BENCHMARK(BM_EditorOpenTable)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_EditorClickInTable(benchmark::State& state) {
    const auto rows = static_cast<NSUInteger>(state.range(0));
    const std::string identifier = tableNote(rows);
    auto session = openEditor(identifier, state);
    if (!session)
        return;
    const std::string top = "click-table 0 --cell 1,2";
    const std::string middle = "click-table 0 --cell 2," + std::to_string(rows / 2);
    for (auto _ : state) {
        auto first = session->run(top);
        auto second = session->run(middle);
        if (!first.ok || !second.ok) {
            state.SkipWithError("a click in the table failed");
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    session.reset();
    NSRunLoop::main().runUntilIdle();
    SVNoteContext::resetSharedContextForTesting();
}
BENCHMARK(BM_EditorClickInTable)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
