// The layout manager of long notes: N paragraphs (1,000, 5,000, 10,000 or 50,000), of which one in
// ten holds an attachment (images, link cards and files in turn) and one in five is a checklist
// item, shown in the preview's 600 x 800 point scroll view.
//   BM_LayOutNote/N: a new preview controller shows the note: the text is styled, laid out in
//     full (the text view sizes itself to it) and the first screen is drawn. "per_unit" is the
//     time per UTF-16 unit of the note; it must not grow with N. Beside it, the engine underneath
//     (not part of the measured time): "engine_ns_per_unit" is the time per unit of the text
//     system's own layout manager and typesetter laying out the note's characters without
//     attributes in a container of the same width, and "ratio" is per_unit over it, so that a
//     regression in styling, attachments or the note typesetter shows whatever the machine.
//   BM_ScrollThrough: the 5,000-paragraph note is scrolled from top to bottom a screen at a time
//     and drawn at each stop, then back to the top: attachment views and checklist buttons are
//     made on the first pass, then hidden and shown again as their text leaves and enters the
//     visible area.
//   BM_ScrollStop/N: once every view of the note has been made and the stops run once untimed,
//     40 stops around the middle of the note: "per_stop" is the time of one stop (scroll, draw, hide and show
//     the views that left and entered); it must stay flat in N. "allocations_per_stop" counts the blocks a
//     stop takes from the heap: on a large, fragmented heap every one of them costs more, so it is what keeps
//     a stop in a long note as fast as in a short one.
//   BM_LayOutNumberedList/N: a note that is one numbered list of N items (up to 20,000) is shown
//     as in BM_LayOutNote; every line of the list is indented by the width of its number, so
//     the time must grow in proportion to N (the complexity line reports it).
// The store is in memory and made once (not measured).
#include "appkit/NSClipView.h"
#include "appkit/NSScrollView.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "support/HeapAllocationCounter.h"
#include "support/PreviewBenchStore.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMNoteQuickLookViewController.h"
#include "ziravaz/SVMNoteZiravazController.h"
#include "ziravaz/SVMacBaseTextView.h"
#include "ziravaz/SVZiravazRegistration.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kParagraphs = 5000;
constexpr int kAttachmentEvery = 10; // 500 attachments
constexpr int kChecklistEvery = 5;   // 1,000 checklist items (never on an attachment's line)
constexpr CGFloat kViewWidth = 600;
constexpr CGFloat kViewHeight = 800;

// The long note of `paragraphs` paragraphs, made once per size.
std::shared_ptr<SVNote> longNote(int paragraphs) {
    static std::map<int, std::shared_ptr<SVNote>> notes;
    auto& note = notes[paragraphs];
    if (note)
        return note;
    startPreviewBenchStore();
    auto noteContext = SVNoteContext::sharedContext();
    auto context = noteContext->managedObjectContext();
    note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));

    NSMutableAttributedString text;
    const std::string types[] = {"public.png", "public.url", "public.data"};
    int attachments = 0;
    for (int i = 0; i < paragraphs; ++i) {
        if (i % kAttachmentEvery == kAttachmentEvery - 1) {
            auto attachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), note);
            attachment->setTypeUTI(types[attachments % 3]);
            if (attachments % 3 == 0)
                attachment->setSize(NSMakeSize(1200, 800));
            if (attachments % 3 == 1)
                attachment->setUrlString("https://example.com/" + std::to_string(i));
            ++attachments;
            text.appendAttributedString(SVNote::attributedStringForAttachment(*attachment));
            text.appendAttributedString(NSAttributedString("\n"));
        } else if (i % kChecklistEvery == 0) {
            auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
            style->setTodo(TTTodo::make({}, i % 3 == 0));
            text.appendAttributedString(NSAttributedString(
                "Item " + std::to_string(i) + "\n", {{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
        } else {
            text.appendAttributedString(NSAttributedString("Paragraph " + std::to_string(i) +
                                                           " of a long note, with a line of text.\n"));
        }
    }
    note->setAttributedString(text);
    if (!noteContext->save())
        std::abort();
    return note;
}

// A note of one numbered list of `items` items, made once per size.
std::shared_ptr<SVNote> numberedListNote(int items) {
    static std::map<int, std::shared_ptr<SVNote>> notes;
    auto& note = notes[items];
    if (note)
        return note;
    startPreviewBenchStore();
    auto noteContext = SVNoteContext::sharedContext();
    note =
        SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*noteContext->managedObjectContext()));
    auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleNumberedList)->copy();
    NSMutableAttributedString text;
    std::string characters;
    for (int i = 0; i < items; ++i)
        characters += "Item " + std::to_string(i + 1) + " of a long numbered list\n";
    text.appendAttributedString(
        NSAttributedString(characters, {{TTAttributeNameParagraphStyle, NSAny(style)}}));
    note->setAttributedString(text);
    if (!noteContext->save())
        std::abort();
    return note;
}

std::shared_ptr<SVMNoteZiravazController> showNote(const std::shared_ptr<SVNote>& note) {
    auto controller = SVMNoteZiravazController::make();
    controller->view()->setFrame(NSMakeRect(0, 0, kViewWidth, kViewHeight));
    controller->setNote(note);
    controller->textView()->sizeToFit();
    controller->view()->display();
    return controller;
}

// The engine underneath a note's layout: the text system's layout manager and typesetter laying
// the plain characters out in full; answers the seconds it took.
double layOutPlainText(const NSAttributedString& text, CGFloat width) {
    auto storage = NSTextStorage::make(text);
    auto layoutManager = NSLayoutManager::make();
    auto container = NSTextContainer::make(NSMakeSize(width, NSTextContainerUnboundedLength));
    layoutManager->addTextContainer(container);
    storage->addLayoutManager(layoutManager);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(layoutManager->usedRectForTextContainer(container));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LayOutNote(benchmark::State& state) {
    auto note = longNote(static_cast<int>(state.range(0)));
    const NSAttributedString plainText(note->attributedString().string());
    const double units = static_cast<double>(plainText.length());
    double noteSeconds = 0;
    double engineSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto controller = showNote(note);
        benchmark::DoNotOptimize(controller->textView()->frame());
        noteSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        const CGFloat width = controller->textView()->textContainer()->size().width;
        controller.reset();
        NSRunLoop::main().standin_removeAllPendingWork();
        engineSeconds += layOutPlainText(plainText, width);
        state.ResumeTiming();
    }
    const double measuredUnits = units * static_cast<double>(state.iterations());
    state.counters["per_unit"] =
        benchmark::Counter(measuredUnits, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["engine_ns_per_unit"] = engineSeconds * 1e9 / measuredUnits;
    state.counters["ratio"] = engineSeconds > 0 ? noteSeconds / engineSeconds : 0;
}
BENCHMARK(BM_LayOutNote)->Arg(1000)->Arg(5000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_LayOutNumberedList(benchmark::State& state) {
    auto note = numberedListNote(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto controller = showNote(note);
        benchmark::DoNotOptimize(controller->textView()->frame());
        state.PauseTiming();
        controller.reset();
        NSRunLoop::main().standin_removeAllPendingWork();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayOutNumberedList)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_ScrollThrough(benchmark::State& state) {
    auto note = longNote(kParagraphs);
    auto controller = showNote(note);
    auto textView = controller->textView();
    auto clipView = textView->enclosingScrollView()->contentView();
    auto layoutManager = std::dynamic_pointer_cast<SVLayoutManager>(textView->layoutManager());
    const CGFloat height = textView->frame().size.height;
    size_t stops = 0;
    for (auto _ : state) {
        for (CGFloat y = 0; y < height; y += kViewHeight) {
            clipView->scrollToPoint(NSMakePoint(0, y));
            controller->view()->display();
            ++stops;
        }
        clipView->scrollToPoint(NSZeroPoint);
        controller->view()->display();
        NSRunLoop::main().standin_advance(0.2);
    }
    state.counters["stops"] = benchmark::Counter(static_cast<double>(stops), benchmark::Counter::kIsRate);
    state.counters["views"] = static_cast<double>(layoutManager->activeSupplementalViews().size() +
                                                  layoutManager->hiddenSupplementalViews().size());
    state.counters["height"] = height;
}
BENCHMARK(BM_ScrollThrough)->Unit(benchmark::kMillisecond);

constexpr int kStops = 40;

// The stops around the middle of the note, then the scroll-outs they left delivered.
void stopsAround(SVMNoteZiravazController& controller, NSClipView& clipView, CGFloat middle) {
    for (int stop = 0; stop < kStops; ++stop) {
        clipView.scrollToPoint(NSMakePoint(0, middle + (stop % 2 ? 1 : -1) * (stop / 2) * kViewHeight / 2));
        controller.view()->display();
    }
    NSRunLoop::main().standin_advance(0.2);
}

// The stops of one iteration of BM_ScrollStop, apart so that a profiler can count them alone
// (callgrind --toggle-collect='*scrollStops*').
[[gnu::noinline]] void scrollStops(SVMNoteZiravazController& controller, NSClipView& clipView,
                                   CGFloat middle) {
    stopsAround(controller, clipView, middle);
}

void BM_ScrollStop(benchmark::State& state) {
    auto note = longNote(static_cast<int>(state.range(0)));
    auto controller = showNote(note);
    auto textView = controller->textView();
    auto clipView = textView->enclosingScrollView()->contentView();
    const CGFloat height = textView->frame().size.height;
    // Every view is made first, on one pass through the note.
    for (CGFloat y = 0; y < height; y += kViewHeight) {
        clipView->scrollToPoint(NSMakePoint(0, y));
        controller->view()->display();
    }
    NSRunLoop::main().standin_advance(0.2);
    const CGFloat middle = height / 2;
    // Then the stops once, untimed: the first round around the middle still meets what the pass
    // left behind (the heap's freed blocks sorted on first use, the views last shown at the end
    // of the note); every later round meets the state the one before left.
    stopsAround(*controller, *clipView, middle);
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = heapAllocationCount();
        scrollStops(*controller, *clipView, middle);
        allocations += heapAllocationCount() - before;
    }
    const double stops = static_cast<double>(kStops) * static_cast<double>(state.iterations());
    state.counters["per_stop"] =
        benchmark::Counter(stops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_stop"] = static_cast<double>(allocations) / stops;
}
BENCHMARK(BM_ScrollStop)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace
