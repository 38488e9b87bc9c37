// Ranges between a column's text and its edited cell: every answer stays inside the cell, both ways.
#include "tables/SVTableCellRangeTranslation.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

struct RangeCase {
    const char* name;
    NSRange cell; // the cell's range in the column text
    NSRange asked;
    NSRange expected;
};

// Each case's answer, which must also lie inside the cell whenever there is one.
void expectAnswers(NSRange (*translate)(NSRange, NSRange), const std::vector<RangeCase>& cases,
                   bool inColumnText) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NSRange answer = translate(c.cell, c.asked);
        EXPECT_EQ(answer.location, c.expected.location);
        EXPECT_EQ(answer.length, c.expected.length);
        if (c.cell.location != NSNotFound) {
            EXPECT_GE(answer.location, inColumnText ? c.cell.location : 0);
            EXPECT_LE(NSMaxRange(answer), inColumnText ? NSMaxRange(c.cell) : c.cell.length);
        }
    }
}

} // namespace

TEST(CellRangeTranslationTest, ACellRangeMapsIntoTheColumnTextWithoutLeavingTheCell) {
    // The cell "Stove and gas" at 10..23 of its column's text.
    const NSRange cell = NSMakeRange(10, 13);
    const std::vector<RangeCase> cases = {
        {"the whole cell", cell, NSMakeRange(0, 13), NSMakeRange(10, 13)},
        {"inside", cell, NSMakeRange(6, 3), NSMakeRange(16, 3)},
        {"running past the end is cut at the end", cell, NSMakeRange(6, 100), NSMakeRange(16, 7)},
        {"a caret at the end", cell, NSMakeRange(13, 0), NSMakeRange(23, 0)},
        // Starting past the cell's end must not read the next cell's characters.
        {"starting past the end", cell, NSMakeRange(20, 5), NSMakeRange(23, 0)},
        {"starting far past the end", cell, NSMakeRange(NSNotFound, 5), NSMakeRange(23, 0)},
        {"an empty cell", NSMakeRange(4, 0), NSMakeRange(1, 2), NSMakeRange(4, 0)},
        {"no edited cell", NSNotFoundRange, NSMakeRange(0, 1), NSNotFoundRange},
    };
    expectAnswers(SVTableRangeInColumnTextFromRangeInCell, cases, true);
}

TEST(CellRangeTranslationTest, AColumnTextRangeMapsToItsPartInsideTheCell) {
    const NSRange cell = NSMakeRange(10, 13);
    const std::vector<RangeCase> cases = {
        {"the whole cell", cell, NSMakeRange(10, 13), NSMakeRange(0, 13)},
        {"inside", cell, NSMakeRange(16, 3), NSMakeRange(6, 3)},
        // A selection that starts in the cell before loses the part before the cell.
        {"starting before the cell", cell, NSMakeRange(5, 8), NSMakeRange(0, 3)},
        {"covering the cell and more", cell, NSMakeRange(0, 100), NSMakeRange(0, 13)},
        {"running past the end", cell, NSMakeRange(20, 10), NSMakeRange(10, 3)},
        {"wholly before", cell, NSMakeRange(2, 3), NSMakeRange(0, 0)},
        {"wholly after", cell, NSMakeRange(30, 4), NSMakeRange(13, 0)},
        {"a length that would wrap", cell, NSMakeRange(12, NSNotFound), NSMakeRange(2, 11)},
        {"no edited cell", NSNotFoundRange, NSMakeRange(10, 1), NSNotFoundRange},
    };
    expectAnswers(SVTableRangeInCellFromRangeInColumnText, cases, false);
}
