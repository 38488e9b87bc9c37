// The layout manager of a long note: 5,000 paragraphs, of which 500 hold an attachment (images,
// link cards and files in turn) and 1,000 are checklist items, shown in the preview's 600 x 800
// point scroll view.
//   BM_LayOutNote: a new preview controller shows the note: the text is styled, laid out in
//     full (the text view sizes itself to it) and the first screen is drawn.
//   BM_ScrollThrough: the shown note is scrolled from top to bottom a screen at a time and drawn
//     at each stop, then back to the top: attachment views and checklist buttons are made on the
//     first pass, then hidden and shown again as their text leaves and enters the visible area.
//   BM_LayOutNumberedList/N: a note that is one numbered list of N items (up to 20,000) is shown
//     as in BM_LayOutNote; every line of the list is indented by the width of its number, so
//     the time must grow in proportion to N (the complexity line reports it).
// The store is in memory and made once (not measured).
#include "appkit/NSClipView.h"
#include "appkit/NSScrollView.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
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

struct BenchmarkNote {
    std::shared_ptr<SVNote> note;

    BenchmarkNote() {
        velloe_sharedRegisterClasses();
        attachmentsRegisterClasses();
        ziravazRegisterClasses();
        NSClock::setShared(std::make_shared<NSManualClock>(1000));
        SVNoteContextConfiguration configuration;
        configuration.inMemory = true;
        SVNoteContext::startSharedContextWithOptions(kSVMNoteQuickLookContextOptions, configuration);
        auto noteContext = SVNoteContext::sharedContext();
        if (!noteContext)
            std::abort();
        auto context = noteContext->managedObjectContext();
        noteContext->addOrDeleteLocalAccountIfNecessary();
        note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));

        NSMutableAttributedString text;
        const std::string types[] = {"public.png", "public.url", "public.data"};
        int attachments = 0;
        for (int i = 0; i < kParagraphs; ++i) {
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
                text.appendAttributedString(
                    NSAttributedString("Item " + std::to_string(i) + "\n",
                                       {{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
            } else {
                text.appendAttributedString(NSAttributedString("Paragraph " + std::to_string(i) +
                                                               " of a long note, with a line of text.\n"));
            }
        }
        note->setAttributedString(text);
        if (!noteContext->save())
            std::abort();
    }
};

// A note of one numbered list of `items` items, made once per size.
std::shared_ptr<SVNote> numberedListNote(int items) {
    static std::map<int, std::shared_ptr<SVNote>> notes;
    auto& note = notes[items];
    if (note)
        return note;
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

BenchmarkNote& benchmarkNote() {
    static BenchmarkNote note;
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

void BM_LayOutNote(benchmark::State& state) {
    auto note = benchmarkNote().note;
    for (auto _ : state) {
        auto controller = showNote(note);
        benchmark::DoNotOptimize(controller->textView()->frame());
        state.PauseTiming();
        controller.reset();
        NSRunLoop::main().removeAllPendingWork();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LayOutNote)->Unit(benchmark::kMillisecond);

void BM_LayOutNumberedList(benchmark::State& state) {
    benchmarkNote(); // the store
    auto note = numberedListNote(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto controller = showNote(note);
        benchmark::DoNotOptimize(controller->textView()->frame());
        state.PauseTiming();
        controller.reset();
        NSRunLoop::main().removeAllPendingWork();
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
    auto note = benchmarkNote().note;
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
        NSRunLoop::main().advance(0.2);
    }
    state.counters["stops"] = benchmark::Counter(static_cast<double>(stops), benchmark::Counter::kIsRate);
    state.counters["views"] = static_cast<double>(layoutManager->activeSupplementalViews().size() +
                                                  layoutManager->hiddenSupplementalViews().size());
    state.counters["height"] = height;
}
BENCHMARK(BM_ScrollThrough)->Unit(benchmark::kMillisecond);

} // namespace
