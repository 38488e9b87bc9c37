// What typing costs the editor as a session goes on. A note of one line in an in-memory store is
// opened in a velloe-editor session (500 x 600 points), N characters are typed at its end with
// the editor's own `type` action (lines of 80 characters, each ending with a Return), and the
// note is saved.
//   BM_EditorTyping/N: the time of the typing and the save, and the bytes the store holds of the
//     note's text afterwards (stored_bytes) beside the bytes of the same text put in at once, as
//     a paste puts it in (pasted_bytes; the goal is a ratio within 3).
// The largest size prints each size's time and stored bytes against the smallest's: typing is
// meant to cost in proportion to what is typed.
#include "VelloeEditorSession.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSManagedObjectContext.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "support/InMemoryBenchStore.h"
#include "tables/SizeFigures.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_ui/TTTextStorage.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

namespace {

constexpr int64_t kLargest = 16000;

std::string oneLineNote() {
    velloe_sharedRegisterClasses();
    attachmentsRegisterClasses();
    SVNoteContext::standin_resetSharedContextForTesting();
    NSRunLoop::main().standin_removeAllPendingWork();
    auto context = startInMemoryBenchStore()->managedObjectContext();
    std::string identifier;
    context->performBlockAndWait([&] {
        auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
        note->setAttributedString(NSAttributedString(u"Typing\n"));
        (void)context->save();
        identifier = note->identifier();
    });
    return identifier;
}

// N characters of words, as `type` actions of one line each.
std::vector<std::string> typingActions(int64_t characters) {
    static const std::string words = "the quick brown fox jumps over a lazy dog while notes keep ";
    std::vector<std::string> actions;
    std::string line;
    for (int64_t i = 0; i < characters; ++i) {
        const bool last = i + 1 == characters;
        if (line.size() == 79 || last) {
            line += last ? "." : "\\n";
            actions.push_back("type \"" + line + "\"");
            line.clear();
        } else {
            line += words[static_cast<size_t>(i) % words.size()];
        }
    }
    return actions;
}

void BM_EditorTyping(benchmark::State& state) {
    const std::string identifier = oneLineNote();
    const auto actions = typingActions(state.range(0));
    double seconds = 0, storedBytes = 0, pastedBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto opened = VelloeEditorSession::open(identifier, NSMakeSize(500, 600));
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            break;
        }
        auto& session = **opened;
        (void)session.run("key cmd+down");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& action : actions)
            (void)session.run(action);
        auto saved = session.save();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
        storedBytes = static_cast<double>(session.note()->noteData().value_or(NSData()).length());
        auto storage = session.view()->ttTextStorage();
        auto pasted = TTMergeableAttributedString::make();
        if (storage && storage->mergeableString())
            pasted->setAttributedString(storage->mergeableString()->attributedString());
        pastedBytes = static_cast<double>(pasted->serializedData().length());
        opened->reset();
        NSRunLoop::main().standin_runUntilIdle();
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["characters"] = static_cast<double>(state.range(0));
    state.counters["stored_bytes"] = storedBytes;
    state.counters["pasted_bytes"] = pastedBytes;
    state.counters["stored_per_pasted"] = pastedBytes > 0 ? storedBytes / pastedBytes : 0;
    noteSizeFigure("BM_EditorTyping time", state.range(0), kLargest, seconds * 1e3 / iterations, "ms");
    noteSizeFigure("BM_EditorTyping stored bytes", state.range(0), kLargest, storedBytes, "bytes");
    NSRunLoop::main().standin_runUntilIdle();
    SVNoteContext::standin_resetSharedContextForTesting();
    NSRunLoop::main().standin_removeAllPendingWork();
}
BENCHMARK(BM_EditorTyping)->Arg(1000)->Arg(4000)->Arg(kLargest)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
