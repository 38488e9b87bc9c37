// A table of 50 columns by 500 rows, every cell holding a few words (a long one every seventh
// row wraps), shown through its table layout manager as the tiler lays a table out: every
// column's cells measured, each row as high as its tallest cell, every row's first line placed
// at its row's Y in every column.
//   BM_LayOutTable: the whole table is laid out from nothing.
//   BM_EditOneCell: in the laid-out table, a word is typed into one cell (column 25, row 250)
//     and the edit is followed: the row's cells are measured again and the column is laid out
//     to its end again.
//   BM_EditOneCellGrowingItsRow: the same with words that make the cell (and its row) taller,
//     so the rows below that the viewport shows are placed again.
// The counter "paragraphs typeset" tells how many cell paragraphs the text system typeset (the
// whole table has 25,000 cells; laying it out typesets each twice: measured, then placed).
#include "appkit/NSFont.h"
#include "foundation/NSClock.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableColumnTextContainer.h"
#include "tables/SVTableLayoutManager.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr NSUInteger kColumns = 50;
constexpr NSUInteger kRows = 500;

class Width : public SVAvailableTableWidthProviding {
public:
    CGFloat availableWidth() const override { return 700; }
};

struct ShownTable {
    std::shared_ptr<SVTable> table;
    std::shared_ptr<Width> width = std::make_shared<Width>();
    std::shared_ptr<SVTableLayoutManager> layout;
    std::vector<std::shared_ptr<SVTableColumnLayoutManager>> columns;
    std::vector<double> rowHeights;

    ShownTable() {
        table = SVTable::makeWithSize(kColumns, kRows, "bench");
        const NSAttributes font = {{NSFontAttributeName, NSAny(NSFont::systemFontOfSize(13))}};
        for (NSUInteger r = 0; r < kRows; ++r)
            for (NSUInteger c = 0; c < kColumns; ++c) {
                std::string text = "cell " + std::to_string(c) + "," + std::to_string(r);
                if (r % 7 == 0)
                    text += " with a longer text that wraps onto a second line of the column";
                table->setAttributedString(NSAttributedString(text, font), c, r);
            }
        layout = SVTableLayoutManager::make(table, width);
    }

    // Measures every cell and places every row, as a full tiling pass would.
    void layOut() {
        columns.clear();
        for (NSUInteger c = 0; c < kColumns; ++c)
            columns.push_back(layout->columnLayoutManagerForColumn(table->identifierForColumnAtIndex(c)));
        rowHeights.assign(kRows, 0);
        for (auto& column : columns)
            for (NSUInteger r = 0; r < kRows; ++r)
                rowHeights[r] =
                    std::max(rowHeights[r], column->heightOfCellAtRowID(table->identifierForRowAtIndex(r)));
        placeRowsFrom(0);
    }

    // Places rows [first, end) at the Ys their heights give.
    void placeRowsFrom(NSUInteger first, NSUInteger end = kRows) {
        double y = 0;
        for (NSUInteger r = 0; r < first; ++r)
            y += rowHeights[r];
        for (NSUInteger r = first; r < std::min(end, kRows); ++r) {
            layout->setYPosition(y, table->identifierForRowAtIndex(r), true);
            y += rowHeights[r];
        }
    }

    size_t paragraphsTypeset() const {
        size_t total = 0;
        for (const auto& column : columns)
            total += column->numberOfTypesetParagraphs();
        return total;
    }
};

void BM_LayOutTable(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ShownTable shown;
        state.ResumeTiming();
        shown.layOut();
        benchmark::DoNotOptimize(shown.rowHeights.data());
        state.PauseTiming();
        state.counters["paragraphs typeset"] = static_cast<double>(shown.paragraphsTypeset());
        shown = ShownTable(); // the laid-out table goes outside the timing
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LayOutTable)->Unit(benchmark::kMillisecond)->Iterations(3);

// `text` is typed at the end of the cell and taken away again on the next iteration, so that
// every other iteration starts from the same table. When the row's height changes, the rows
// below it that a 40-row viewport shows are placed again (rows outside the viewport are placed
// when they are tiled).
void editOneCell(benchmark::State& state, const std::u16string& text) {
    ShownTable shown;
    shown.layOut();
    const NSUInteger c = 25, r = 250;
    constexpr NSUInteger kViewportRows = 40;
    auto column = shown.columns[c];
    auto storage = column->columnTextStorage();
    const NSUUID rowID = shown.table->identifierForRowAtIndex(r);
    size_t typeset = 0;
    bool grow = true;
    for (auto _ : state) {
        const size_t before = shown.paragraphsTypeset();
        const NSRange cell = storage->characterRangeForRowID(rowID);
        if (grow)
            storage->replaceCharactersInRange(NSMakeRange(NSMaxRange(cell), 0), text);
        else
            storage->replaceCharactersInRange(NSMakeRange(NSMaxRange(cell) - text.size(), text.size()), u"");
        grow = !grow;
        double height = 0;
        for (auto& each : shown.columns)
            height = std::max(height, each->heightOfCellAtRowID(rowID));
        if (height != shown.rowHeights[r]) {
            shown.rowHeights[r] = height;
            shown.placeRowsFrom(r + 1, r + kViewportRows);
        }
        column->ensureLayoutForTextContainer(column->columnTextContainer());
        typeset += shown.paragraphsTypeset() - before;
    }
    state.counters["paragraphs typeset"] =
        benchmark::Counter(static_cast<double>(typeset), benchmark::Counter::kAvgIterations);
}

void BM_EditOneCell(benchmark::State& state) {
    editOneCell(state, u" more");
}
void BM_EditOneCellGrowingItsRow(benchmark::State& state) {
    editOneCell(state, u" and many more words typed here, enough to wrap the cell onto further lines");
}
BENCHMARK(BM_EditOneCell)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditOneCellGrowingItsRow)->Unit(benchmark::kMicrosecond);
} // namespace
