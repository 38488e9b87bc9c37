// What the editor's undo steps hold as a session goes on. A note of L characters (a title and
// lines of 80 characters) in an in-memory store is opened in a velloe-editor session (500 x 600
// points) and N keystrokes are typed in its middle, each a `type` action and so an undo step of
// its own.
//   BM_EditorUndoMemory/L/N: the time of the N steps, and the memory the session holds after
//     them beyond what it held once opened (held_bytes, read from the allocator), with that per
//     step (bytes_per_step). In the shorter note, undoing every step then takes the text back to
//     what was opened (checked: a run that does not is an error).
// For each L the largest N prints each N's memory against the smallest's: the goal is memory in
// proportion to the steps (x10 steps about x10 memory, and no term in L times N), so that 5,000
// steps hold within 3x of 10 times what 500 hold.
#include "VelloeEditorSession.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSManagedObjectContext.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSRunLoop.h"
#include "support/InMemoryBenchStore.h"
#include "tables/SizeFigures.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fmt/format.h>
#include <malloc.h>
#include <string>

namespace {

constexpr int64_t kMostSteps = 10000;
constexpr int64_t kCheckedLength = 10000;

std::string noteOfLength(int64_t length) {
    velloe_sharedRegisterClasses();
    attachmentsRegisterClasses();
    SVNoteContext::standin_resetSharedContextForTesting();
    NSRunLoop::main().standin_removeAllPendingWork();
    auto context = startInMemoryBenchStore()->managedObjectContext();
    std::u16string text = u"Undo memory\n";
    while (static_cast<int64_t>(text.size()) < length) {
        std::u16string line(79, u'a' + static_cast<char16_t>(text.size() % 26));
        line += u'\n';
        text += line.substr(0, static_cast<size_t>(length) - text.size());
    }
    std::string identifier;
    context->performBlockAndWait([&] {
        auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
        note->setAttributedString(NSAttributedString(text));
        (void)context->save();
        identifier = note->identifier();
    });
    return identifier;
}

size_t heldBytes() {
    (void)malloc_trim(0);
    return mallinfo2().uordblks;
}

void BM_EditorUndoMemory(benchmark::State& state) {
    const int64_t length = state.range(0);
    const int64_t steps = state.range(1);
    const std::string identifier = noteOfLength(length);
    double held = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto opened = VelloeEditorSession::open(identifier, NSMakeSize(500, 600));
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            break;
        }
        auto& session = **opened;
        const std::u16string atOpen = session.view()->textStorage()->string();
        (void)session.run(fmt::format("select {} 0", length / 2));
        const size_t before = heldBytes();
        const auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < steps; ++i)
            (void)session.run("type x");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        held = static_cast<double>(heldBytes()) - static_cast<double>(before);
        state.PauseTiming();
        // Undone, every step takes the text back (checked in the shorter note: in the longer one
        // the check would take as long as the steps).
        if (length <= kCheckedLength) {
            for (int64_t i = 0; i < steps; ++i)
                (void)session.run("undo");
            if (session.view()->textStorage()->string() != atOpen)
                state.SkipWithError("undoing every step did not take the text back");
        }
        opened->reset();
        NSRunLoop::main().standin_runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["characters"] = static_cast<double>(length);
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["held_bytes"] = held;
    state.counters["bytes_per_step"] = held / static_cast<double>(steps);
    state.counters["ms_per_step"] = seconds * 1e3 / static_cast<double>(steps);
    noteSizeFigure(fmt::format("BM_EditorUndoMemory held bytes, {} characters", length), steps, kMostSteps,
                   held, "bytes");
    NSRunLoop::main().standin_runUntilIdle();
    SVNoteContext::standin_resetSharedContextForTesting();
    NSRunLoop::main().standin_removeAllPendingWork();
}
BENCHMARK(BM_EditorUndoMemory)
    ->ArgsProduct({{10000, 1000000}, {100, 1000, kMostSteps}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
