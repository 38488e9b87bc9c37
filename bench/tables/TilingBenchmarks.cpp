// Tiling a large table while scrolling through it: a table of `columns` x `rows` cells (a few
// words each), its tiler over an 800 x 600 viewport that moves down and right by scroll-sized
// steps. Each iteration is one scroll step (one tiling pass). The cost follows what the viewport
// shows, not the table's size: the same steps through tables of 1,000 and 10,000 rows, or of
// 50 and 400 columns, should cost about the same per step.
//   BM_ScrollThroughTable/<columns>/<rows>
// The counter "tiled columns" and "tiled rows" tell how much was tiled at the end.
//   BM_GridLineInsertion/N: a row line coming in and going again in a grid that holds N lines
//     already (a row scrolled into view and out): the same cost at every N.
#include "SizeFigures.h"
#include "appkit/NSFont.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "tables/SVTableTextViewManager.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTable.h"
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace {
class Width : public SVAvailableTableWidthProviding {
public:
    CGFloat availableWidth() const override { return 800; }
};

void BM_ScrollThroughTable(benchmark::State& state) {
    const auto columns = static_cast<NSUInteger>(state.range(0));
    const auto rows = static_cast<NSUInteger>(state.range(1));
    auto table = SVTable::makeWithSize(columns, rows, "bench");
    const NSAttributes font = {{NSFontAttributeName, NSAny(NSFont::systemFontOfSize(13))}};
    // Every cell of the first 60 columns and 300 rows has text (what the steps reach); the rest
    // are empty, as large pasted tables often are at their far ends.
    for (NSUInteger r = 0; r < std::min<NSUInteger>(rows, 300); ++r)
        for (NSUInteger c = 0; c < std::min<NSUInteger>(columns, 60); ++c)
            table->setAttributedString(
                NSAttributedString("cell " + std::to_string(c) + "," + std::to_string(r), font), c, r);
    auto width = std::make_shared<Width>();
    auto layout = SVTableLayoutManager::make(table, width);
    auto widths = SVDimensionSumCache::make(table->columnIdentifiers(), 100);
    auto heights = SVDimensionSumCache::make(table->rowIdentifiers(), 44);
    auto grid = SVTableContentView::make(NSMakeRect(0, 0, widths->sum(), heights->sum()));
    auto tiler = SVTableTextViewManager::make(layout, grid, widths, heights,
                                              std::make_shared<SVTableCellHeightsMap>());
    NSRect viewport = NSMakeRect(0, 0, 800, 600);
    tiler->updateTilesWithViewport(viewport, false);
    int step = 0;
    for (auto _ : state) {
        // 200 steps down and right, then back to the start.
        const int k = step % 200;
        viewport.origin = NSMakePoint(k * 20.0, k * 45.0);
        const NSPoint offset = tiler->updateTilesWithViewport(viewport, false);
        benchmark::DoNotOptimize(offset);
        ++step;
    }
    state.counters["tiled columns"] = static_cast<double>(tiler->columnIdentifiers().size());
    state.counters["tiled rows"] = static_cast<double>(tiler->rowIdentifiers().size());
}
BENCHMARK(BM_ScrollThroughTable)
    ->Args({50, 1000})
    ->Args({50, 10000})
    ->Args({400, 1000})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400);

void BM_GridLineInsertion(benchmark::State& state) {
    const auto lines = static_cast<NSUInteger>(state.range(0));
    auto grid = SVTableContentView::make(NSMakeRect(0, 0, 800, 44.0 * static_cast<CGFloat>(lines + 1)));
    for (NSUInteger i = 0; i < lines; ++i)
        grid->setHorizontalLinePosition(44.0 * static_cast<CGFloat>(i), NSUUID());
    const NSUUID row;
    SizeFigure figure(state, "BM_GridLineInsertion", 100000, 1e6, "us");
    for (auto _ : state) {
        grid->setHorizontalLinePosition(44.0 * static_cast<CGFloat>(lines), row);
        grid->setHorizontalLinePosition(std::nullopt, row);
    }
    state.counters["lines"] = static_cast<double>(grid->horizontalStrokes().size());
}
BENCHMARK(BM_GridLineInsertion)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);
} // namespace
