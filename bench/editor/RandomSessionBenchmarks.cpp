// What a step costs as one editing session goes on. A note of a few lines in an in-memory store is
// opened in a velloe-editor session (500 x 600 points) and N random steps are run in it, drawn
// from a fixed seed as a user tries the editor: typing in several scripts, keys that break, join,
// indent and select, underline and strikethrough, copy, cut and paste.
//   BM_EditorRandomSession/N: the time of the N steps (wall and this thread's processor time), and the memory
//   the session holds after
//     them beyond what it held once opened (held_bytes, read from the allocator), each also per
//     step. Undoing every step then takes the text back to what was opened, character for
//     character and attribute for attribute (checked: a run that does not is an error).
// The largest N prints each N's time and memory against the smallest's: a step is meant to cost
// the same at any depth of the session, so 20,000 steps within 2.5x of what 10,000 cost.
#include "VelloeEditorSession.h"
#include "appkit/NSPasteboard.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSManagedObjectContext.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "support/InMemoryBenchStore.h"
#include "tables/SizeFigures.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_ui/TTTextStorage.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <malloc.h>
#include <random>
#include <string>
#include <time.h>
#include <vector>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace {

constexpr int64_t kMostSteps = 20000;

std::string fewLinesNote() {
    velloe_sharedRegisterClasses();
    attachmentsRegisterClasses();
    SVNoteContext::standin_resetSharedContextForTesting();
    NSRunLoop::main().standin_removeAllPendingWork();
    auto context = startInMemoryBenchStore()->managedObjectContext();
    std::string identifier;
    context->performBlockAndWait([&] {
        auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
        note->setAttributedString(
            NSAttributedString(u"Random session\nTomatoes: two trays\nBasil and thyme\nWater at dusk\n"));
        (void)context->save();
        identifier = note->identifier();
    });
    return identifier;
}

// N steps drawn from the seed: mostly typing and keys, with formatting over a selection just
// made with keys, and the pasteboard. Selections are made with keys (never the whole text, which
// a step typed over would take back to a few characters), so that the text and its edit records
// grow with the session, and every step is valid whatever the text has become.
std::vector<std::string> randomSteps(uint32_t seed, int64_t steps) {
    std::mt19937 random(seed);
    auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    static const std::vector<std::string> typed = {
        "a",     "word ", "Hello", "e\xCC\x81", "\xF0\x9F\x99\x82", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\\t",
        "x\\ny", "1. ",   "- ",    "[ ] "};
    static const std::vector<std::string> keys = {"delete",      "forward-delete",
                                                  "return",      "shift+return",
                                                  "tab",         "shift+tab",
                                                  "left",        "right",
                                                  "up",          "down",
                                                  "shift+left",  "shift+right",
                                                  "shift+up",    "shift+down",
                                                  "option+left", "cmd+up",
                                                  "cmd+down",    "option+shift+left",
                                                  "home",        "end",
                                                  "space"};
    static const std::vector<std::string> selecting = {"key shift+left", "key option+shift+left",
                                                       "key shift+right"};
    std::vector<std::string> script;
    while (static_cast<int64_t>(script.size()) < steps) {
        const size_t kind = pick(100);
        if (kind < 40) {
            script.push_back("type \"" + typed[pick(typed.size())] + "\"");
        } else if (kind < 80) {
            script.push_back("key " + keys[pick(keys.size())]);
        } else if (kind < 94) {
            script.push_back(selecting[pick(selecting.size())]);
            script.push_back(kind < 87 ? "underline" : "strikethrough");
        } else {
            script.push_back(kind < 97 ? "copy" : kind < 99 ? "paste" : "cut");
        }
    }
    script.resize(static_cast<size_t>(steps));
    return script;
}

// This thread's processor time: on a shared machine the wall time holds others' work too.
double processorSeconds() {
    timespec now{};
    (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

size_t heldBytes() {
    (void)malloc_trim(0);
    return mallinfo2().uordblks;
}

void BM_EditorRandomSession(benchmark::State& state) {
    const int64_t steps = state.range(0);
    const std::string identifier = fewLinesNote();
    const auto script = randomSteps(91, steps);
    // Each size starts with nothing to paste, not with what the size before it copied last.
    (void)NSPasteboard::generalPasteboard()->clearContents();
    double held = 0, seconds = 0, processor = 0, characters = 0;
    for (auto _ : state) {
        auto opened = VelloeEditorSession::open(identifier, NSMakeSize(500, 600));
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            break;
        }
        auto& session = **opened;
        auto storage = session.view()->ttTextStorage();
        const NSAttributedString atOpen = storage->mergeableString()->attributedString();
        const size_t before = heldBytes();
        const auto start = std::chrono::steady_clock::now();
        const double processorAtStart = processorSeconds();
        // Under `valgrind --tool=callgrind --collect-atstart=no` only the steps are counted.
        CALLGRIND_TOGGLE_COLLECT;
        for (const auto& step : script)
            (void)session.run(step);
        CALLGRIND_TOGGLE_COLLECT;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        processor += processorSeconds() - processorAtStart;
        held = static_cast<double>(heldBytes()) - static_cast<double>(before);
        characters = static_cast<double>(storage->length());
        state.PauseTiming();
        // Undone, every step takes the text back, characters and attributes.
        for (int64_t undone = 0; session.undoManager().canUndo() && undone <= 2 * steps; ++undone)
            (void)session.run("undo");
        if (!storage->mergeableString()->attributedString().isEqualToAttributedString(atOpen))
            state.SkipWithError("undoing every step did not take the text back");
        opened->reset();
        NSRunLoop::main().standin_runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["characters_at_end"] = characters;
    state.counters["held_bytes"] = held;
    state.counters["bytes_per_step"] = held / static_cast<double>(steps);
    state.counters["us_per_step"] = seconds * 1e6 / static_cast<double>(steps);
    state.counters["processor_us_per_step"] = processor * 1e6 / static_cast<double>(steps);
    noteSizeFigure("BM_EditorRandomSession time", steps, kMostSteps, seconds * 1e3, "ms");
    noteSizeFigure("BM_EditorRandomSession processor time", steps, kMostSteps, processor * 1e3, "ms");
    noteSizeFigure("BM_EditorRandomSession held bytes", steps, kMostSteps, held, "bytes");
    NSRunLoop::main().standin_runUntilIdle();
    SVNoteContext::standin_resetSharedContextForTesting();
    NSRunLoop::main().standin_removeAllPendingWork();
}
BENCHMARK(BM_EditorRandomSession)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(kMostSteps)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
