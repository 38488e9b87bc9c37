// Notes of N inline tokens (hashtags between words, N = 1,000, 4,000 and 16,000), each note made
// once in an in-memory store (not measured).
//   BM_FindNextWithTags/N: the note is open in the editor (velloe-editor's session) with the caret
//     at its start; each iteration searches for the one word that occurs once, near the end, and
//     selects it (Find Next), then puts the caret back. The finder reads the searchable string
//     and the selection; both must cost time in proportion to the note, not to tokens × text.
//     One search before the loop lays the note out down to the match, as the first search of
//     an open note does once; the loop measures the searches after it.
//   BM_PreviewWithTags/N: a new preview controller shows the note (styled, laid out in full, the
//     first screen drawn, every token given its view), as BM_LayOutNote does.
// Both report their complexity over N: linear is the goal.
#include "VelloeEditorSession.h"
#include "appkit/NSTextFinder.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "support/PreviewBenchStore.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "ziravaz/SVMNoteQuickLookViewController.h"
#include "ziravaz/SVMNoteZiravazController.h"
#include "ziravaz/SVMacBaseTextView.h"
#include "ziravaz/SVZiravazRegistration.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

// A note of `tokens` hashtags, ten to a paragraph between words, and the word "lighthouse" once
// near the end; saved, so that its tokens are old ones.
std::shared_ptr<SVNote> noteWithTags(int tokens) {
    static std::map<int, std::shared_ptr<SVNote>> notes;
    auto& note = notes[tokens];
    if (note)
        return note;
    startPreviewBenchStore();
    auto context = SVNoteContext::sharedContext()->managedObjectContext();
    note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
    NSMutableAttributedString text;
    for (int i = 0; i < tokens; ++i) {
        auto token =
            SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIHashtag, note);
        token->setAltText("#tag" + std::to_string(i));
        text.appendAttributedString(NSAttributedString(i % 10 == 0 ? "Harbour notes " : " and "));
        text.appendAttributedString(SVNote::attributedStringForAttachment(*token));
        if (i % 10 == 9)
            text.appendAttributedString(NSAttributedString(i + 1 == tokens ? " by the lighthouse\n" : "\n"));
    }
    note->setAttributedString(NSAttributedString(text));
    if (!context->save())
        std::abort();
    return note;
}

void BM_FindNextWithTags(benchmark::State& state) {
    auto note = noteWithTags(static_cast<int>(state.range(0)));
    auto session = VelloeEditorSession::open(note->identifier(), NSMakeSize(600, 800));
    if (!session)
        std::abort();
    auto view = (*session)->view();
    auto finder = view->textFinder();
    finder->setFindString(u"lighthouse");
    if (!finder->performAction(NSTextFinderAction::NextMatch))
        std::abort();
    for (auto _ : state) {
        view->setSelectedRange(NSMakeRange(0, 0));
        if (!finder->performAction(NSTextFinderAction::NextMatch))
            state.SkipWithError("the word was not found");
        benchmark::DoNotOptimize(view->selectedRange());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FindNextWithTags)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_PreviewWithTags(benchmark::State& state) {
    auto note = noteWithTags(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto controller = SVMNoteZiravazController::make();
        controller->view()->setFrame(NSMakeRect(0, 0, 600, 800));
        controller->setNote(note);
        controller->textView()->sizeToFit();
        controller->view()->display();
        benchmark::DoNotOptimize(controller->textView()->frame());
        state.PauseTiming();
        controller.reset();
        NSRunLoop::main().standin_runUntilIdle();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PreviewWithTags)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace
