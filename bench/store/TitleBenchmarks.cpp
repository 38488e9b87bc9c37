// What a table's save costs for the note's title and snippet, in notes that hold many tables.
//   BM_TitleOfNoteWithTablesBelow/<tables>: a note that starts with a table, then a line, then
//     <tables> more tables. Each iteration asks whether the first table and the last one lie in
//     the part of the text the title and snippet come from (as every save of a table asks) and
//     makes the title and snippet again (as a save of the first table does). Only the text up to
//     the second non-empty line is read, and only the tables there are fetched: the time per
//     iteration stays flat as the tables below grow (the ratio printed against the smallest size
//     should stay within 1.5).
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "support/InMemoryBenchStore.h"
#include "tables/SizeFigures.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <memory>

namespace title_benchmarks {

constexpr int64_t kLargest = 2000;

struct NoteOfTables {
    std::shared_ptr<SVNote> note;
    std::shared_ptr<SVAttachment> first, last;
};

std::shared_ptr<SVAttachment> newTable(const std::shared_ptr<SVNote>& note, const std::u16string& text) {
    auto attachment = note->addAttachmentWithUTI(kSVUTITable);
    if (!attachment)
        std::abort();
    SVSetTableOfAttachment(*attachment, *SVTable::makeWithText(text));
    return attachment;
}

// The note with `below` tables after its first table and line, saved; made once per size.
NoteOfTables& noteWithTablesBelow(int64_t below) {
    static std::map<int64_t, NoteOfTables> made;
    if (auto found = made.find(below); found != made.end())
        return found->second;
    static auto noteContext = startInMemoryBenchStore();
    auto context = noteContext->managedObjectContext();
    auto account = SVAccount::localAccountInContext(*context);
    auto note = account ? SVNote::newEmptyNoteInFolder(account->defaultFolder()) : nullptr;
    if (!note)
        std::abort();
    NoteOfTables result{note, newTable(note, u"Budget\t2025\nRent\t900"), nullptr};
    NSMutableAttributedString text(SVNote::attributedStringForAttachment(*result.first));
    text.appendAttributedString(NSAttributedString(u"\nPaid on the first\n"));
    for (int64_t i = 0; i < below; ++i) {
        result.last = newTable(note, u"Day\tBoat\nMonday\tGull");
        text.appendAttributedString(SVNote::attributedStringForAttachment(*result.last));
        text.appendAttributedString(NSAttributedString(u"\n"));
    }
    note->setAttributedString(NSAttributedString(text));
    if (!context->save())
        std::abort();
    return made.emplace(below, std::move(result)).first->second;
}

void BM_TitleOfNoteWithTablesBelow(benchmark::State& state) {
    auto& subject = noteWithTablesBelow(state.range(0));
    SizeFigure figure(state, "BM_TitleOfNoteWithTablesBelow", kLargest, 1e6, "us");
    for (auto _ : state) {
        benchmark::DoNotOptimize(subject.first->isInNoteTitleOrSnippet());
        benchmark::DoNotOptimize(subject.last->isInNoteTitleOrSnippet());
        subject.note->regenerateTitle(true, true);
    }
    if (subject.note->title() != "Budget\t2025" || subject.note->snippet() != "Rent\t900" ||
        !subject.first->isInNoteTitleOrSnippet() || subject.last->isInNoteTitleOrSnippet())
        state.SkipWithError("the title or snippet is not the first table's");
}
BENCHMARK(BM_TitleOfNoteWithTablesBelow)->Arg(250)->Arg(500)->Arg(1000)->Arg(kLargest)->Iterations(2000);

} // namespace title_benchmarks
