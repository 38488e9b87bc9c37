// What drawing one scroll stop of a long list of views costs the drawing layer: views that fill
// and frame themselves in system colours, some clipped to their bounds, in a document scrolled
// by a clip view (which moves the document and so posts its bounds change, heard by nobody).
//   BM_DrawScrollStop/N: N rows of 20 points, a window of 400; each iteration is one stop
//     (scroll, then display). Counters: "per_stop" (time of one stop) and "allocs_per_stop", the
//     heap allocations one stop makes (operator new, support/HeapAllocationCounter.h). Both should stay the
//     same at every N, and the allocations few: a drawing pass reuses what the last one kept.
#include "appkit/NSClipView.h"
#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSView.h"
#include "support/HeapAllocationCounter.h"
#include <benchmark/benchmark.h>

namespace {
constexpr CGFloat kRowHeight = 20;
constexpr CGFloat kWindowHeight = 400;

class RowView : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
    void drawRect(NSRect) override {
        NSColor::textBackgroundColor()->setFill();
        NSRectFill(bounds());
        NSColor::separatorColor()->setStroke();
        auto context = NSGraphicsContext::currentContext();
        context->cgContext()->strokeRect(NSInsetRect(bounds(), 0.5, 0.5));
        context->fillRect(NSMakeRect(2, 2, 4, 4), *NSColor::controlAccentColor());
    }
};

class DocumentView : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

void BM_DrawScrollStop(benchmark::State& state) {
    const auto rows = state.range(0);
    auto clipView = std::make_shared<NSClipView>(NSMakeRect(0, 0, 400, kWindowHeight));
    auto document = std::make_shared<DocumentView>(NSMakeRect(0, 0, 400, kRowHeight * rows));
    for (int64_t i = 0; i < rows; ++i) {
        auto row = std::make_shared<RowView>(NSMakeRect(0, kRowHeight * i, 400, kRowHeight));
        row->setClipsToBounds(i % 2 == 0);
        document->addSubview(row);
    }
    clipView->setDocumentView(document);
    const CGFloat middle = kRowHeight * rows / 2;
    clipView->scrollToPoint(NSMakePoint(0, middle));
    clipView->display(); // the first pass makes what the next ones reuse
    int64_t stop = 0;
    uint64_t made = 0;
    for (auto _ : state) {
        const uint64_t before = heapAllocationCount();
        clipView->scrollToPoint(NSMakePoint(0, middle + (stop % 2 ? 1 : -1) * (stop % 8) * kRowHeight / 2));
        benchmark::DoNotOptimize(clipView->display());
        made += heapAllocationCount() - before;
        ++stop;
    }
    state.counters["per_stop"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_stop"] = static_cast<double>(made) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DrawScrollStop)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace
