// velloe-editor run as a process on the demo store, as a user runs it, on tables larger than its
// default window: a row handle dragged in a note scrolled far down moves the row the user sees,
// and a row or column dragged toward what is not visible scrolls the note (or the table) until it
// gets there, in both writing directions; in a right-to-left table whose far columns are wider
// than the table estimates, a click on any cell edits that cell and the frames told to assistive
// technologies lie inside the table. The store is read afterwards.
#include "foundation/NSString.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kTides = "D0A1C0DE-0001-4000-8000-000000000010"; // "Tides and ferries"

class TableDragProcess : public ToolProcessTest {
protected:
    // The note's 13-column table replaced by one of `columns` x `rows` cells "c<column>r<row>"
    // (with `wide` text in the columns it names), right to left when asked. From row `filled` on
    // only the first column has text, as in a table whose rows were added under a few full ones.
    void storeTable(NSUInteger columns, NSUInteger rows, bool rightToLeft,
                    const std::vector<NSUInteger>& wide = {}, NSUInteger filled = NSNotFound) {
        std::u16string text;
        for (NSUInteger r = 0; r < rows; ++r) {
            for (NSUInteger c = 0; c < columns; ++c) {
                const bool isWide = std::find(wide.begin(), wide.end(), c) != wide.end();
                const std::string cell =
                    c > 0 && r >= filled
                        ? std::string()
                        : fmt::format("c{}r{}{}", c, r, isWide ? " wide cell text here" : "");
                text += (c ? u"\t" : u"") + std::u16string(cell.begin(), cell.end());
            }
            text += u"\n";
        }
        text.pop_back();
        auto table = SVTable::makeWithText(text);
        if (rightToLeft)
            table->reverseColumnDirection();
        withStoredNote(kTides, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
            for (const auto& attachment : note->attachments()) {
                if (!attachment->isTable())
                    continue;
                auto stored = SVAttachmentTableModel::make(attachment)->table();
                if (!stored || !*stored || (*stored)->columnCount() != 13)
                    continue;
                tableID = attachment->identifier();
                SVSetTableOfAttachment(*attachment, *table);
                EXPECT_TRUE(context.save());
            }
        });
        ASSERT_FALSE(tableID.empty());
    }
    // The stored table's first row (`byColumn`) or first column, read afresh: each cell names the
    // column and row it was made in.
    std::vector<std::string> storedOrder(bool byColumn) {
        const auto cells = storedCells();
        std::vector<std::string> order;
        const size_t count = byColumn ? (cells.empty() ? 0 : cells[0].size()) : cells.size();
        for (size_t i = 0; i < count; ++i) {
            const std::string& cell = byColumn ? cells[0][i] : cells[i][0];
            order.push_back(cell.substr(0, cell.find(' ')));
        }
        return order;
    }
    static std::vector<std::string> initialOrder(NSUInteger count, bool byColumn) {
        std::vector<std::string> order;
        for (NSUInteger i = 0; i < count; ++i)
            order.push_back(byColumn ? fmt::format("c{}r0", i) : fmt::format("c0r{}", i));
        return order;
    }
    static void move(std::vector<std::string>& order, size_t from, size_t to) {
        const std::string item = order[from];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), item);
    }
    struct Drag {
        std::vector<std::string> before; // actions that scroll the note first
        size_t from, to;
    };
    // Each drag in a run of its own; the store must hold the order the drags asked for.
    void expectDrags(bool byColumn, NSUInteger count, const std::vector<Drag>& drags,
                     std::optional<std::vector<std::string>> start = std::nullopt) {
        auto expected = start ? *start : initialOrder(count, byColumn);
        for (const auto& drag : drags) {
            const std::string action =
                fmt::format("drag-{} {} --to {}", byColumn ? "column" : "row", drag.from, drag.to);
            SCOPED_TRACE(action);
            auto actions = drag.before;
            actions.push_back(action);
            const auto result = runDoing(VELLOE_EDITOR_TOOL_PATH, kTides, actions);
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_NE(
                result.output.find(fmt::format("Moved {} {} to position {}", byColumn ? "column" : "row",
                                               drag.from + 1, drag.to + 1)),
                std::string::npos)
                << result.output;
            move(expected, drag.from, drag.to);
            EXPECT_EQ(storedOrder(byColumn), expected) << result.output;
        }
    }
    // The stored table's cells, read afresh.
    std::vector<std::vector<std::string>> storedCells() {
        std::vector<std::vector<std::string>> cells;
        withStoredNote(kTides, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            for (const auto& attachment : note->attachments()) {
                if (attachment->identifier() != tableID)
                    continue;
                auto table = SVAttachmentTableModel::make(attachment)->table();
                ASSERT_TRUE(table && *table);
                const auto& t = **table;
                for (NSUInteger r = 0; r < t.rowCount(); ++r) {
                    auto& row = cells.emplace_back();
                    for (NSUInteger c = 0; c < t.columnCount(); ++c)
                        row.push_back(NSUTF8(t.stringForColumnID(t.identifierForColumnAtIndex(c),
                                                                 t.identifierForRowAtIndex(r))));
                }
            }
        });
        return cells;
    }
    std::string tableID;
};

// Two programs that each add a row and a column at the end of the same table at once give them
// equal position keys; both are kept, in one order every reader sees. A row or column dragged
// between the two lands there, and the stored table keeps it there.
TEST_F(TableDragProcess, DragsBetweenItemsTwoProgramsAddedAtOnceLandWhereDropped) {
    storeTable(4, 4, false);
    withStoredNote(kTides, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
        for (const auto& attachment : note->attachments()) {
            if (attachment->identifier() != tableID)
                continue;
            auto stored = SVAttachmentTableModel::make(attachment)->table();
            ASSERT_TRUE(stored && *stored);
            const NSData data = (*stored)->document().archivedData();
            std::vector<std::shared_ptr<SVTable>> programs;
            for (const char* replica : {"first program", "second program"}) {
                auto document = SVTableVersionedDocument::fromData(data, replica);
                ASSERT_TRUE(document);
                auto table = SVTable::makeWithDocument(std::move(*document));
                const NSUInteger added = 4 + programs.size();
                (void)table->insertRowAtIndex(4);
                (void)table->insertColumnAtIndex(4);
                // Each cell named after the column and row it was made in, as storeTable names them.
                for (NSUInteger i = 0; i < 5; ++i) {
                    const NSUInteger other = i < 4 ? i : added;
                    table->setAttributedString(NSAttributedString(fmt::format("c{}r{}", other, added)), i, 4);
                    table->setAttributedString(NSAttributedString(fmt::format("c{}r{}", added, other)), 4, i);
                }
                programs.push_back(std::move(table));
            }
            (void)programs[0]->mergeWithDocument(programs[1]->document());
            SVSetTableOfAttachment(*attachment, *programs[0]);
            EXPECT_TRUE(context.save());
        }
    });
    for (const bool byColumn : {false, true}) {
        SCOPED_TRACE(byColumn ? "columns" : "rows");
        const auto start = storedOrder(byColumn);
        ASSERT_EQ(start.size(), 6u);
        // Row (column) 0 between the two added ones, then the last one before its tied neighbour.
        expectDrags(byColumn, 6, {{{}, 0, 4}, {{}, 5, 3}}, start);
    }
}

TEST_F(TableDragProcess, RowDragsInALongTableMoveTheRowShownAndScrollTheNote) {
    // 40 rows: the default window shows about the first twenty. The caret of a click in an
    // empty cell of the last column stands where the column lays that cell out.
    ASSERT_NO_FATAL_FAILURE(storeTable(13, 40, false, {}, 4));
    expectDrags(false, 40,
                {
                    // The note scrolled to row 35 by a click in its empty cell: its handle drags
                    // row 35.
                    {{"click-table 0 --cell 5,35"}, 35, 33},
                    // From the top of the note toward a row far below what is shown.
                    {{}, 5, 39},
                    // From the far end back toward the top.
                    {{"click-table 0 --cell 5,39"}, 39, 2},
                });
}

TEST_F(TableDragProcess, ColumnDragsInAWideRightToLeftTableScrollTheTable) {
    // 40 columns right to left: the table opens at its right end, column 0. The columns at its
    // left end are wider than the table estimates before it shows them.
    ASSERT_NO_FATAL_FAILURE(storeTable(40, 3, true, {34, 35, 36, 37, 38, 39}));
    expectDrags(true, 40,
                {
                    {{}, 0, 39},
                    {{"click-table 0 --cell 20,1"}, 20, 2},
                    {{}, 39, 0},
                });
}

TEST_F(TableDragProcess, EveryCellOfARightToLeftTableWithWideFarColumnsIsClickedWhereItIsShown) {
    // 20 columns right to left, opened at their right end (column 0); columns 10 to 19, at the
    // left end, are wider than the estimate the table is laid out with until they are shown.
    std::vector<NSUInteger> wide;
    for (NSUInteger c = 10; c < 20; ++c)
        wide.push_back(c);
    ASSERT_NO_FATAL_FAILURE(storeTable(20, 2, true, wide));
    const auto before = storedCells();
    ASSERT_EQ(before.size(), 2u);
    // The frames as first shown, then a click and a letter typed in every cell from the far
    // left, then the frames again.
    std::vector<std::string> actions{"dump-table"};
    for (NSUInteger c = 20; c-- > 0;)
        for (NSUInteger r = 0; r < 2; ++r) {
            actions.push_back(fmt::format("click-table 0 --cell {},{}", c, r));
            actions.push_back("type \"+\"");
        }
    actions.push_back("dump-table");
    const auto result = runDoing(VELLOE_EDITOR_TOOL_PATH, kTides, actions);
    EXPECT_EQ(result.status, 0) << result.output;
    size_t inside = 0;
    for (size_t at = result.output.find("every cell inside it"); at != std::string::npos;
         at = result.output.find("every cell inside it", at + 1))
        ++inside;
    EXPECT_EQ(inside, 2u) << result.output;
    // Each letter is in the cell clicked, once (where in its text the click put the caret is
    // not asked here).
    const auto after = storedCells();
    ASSERT_EQ(after.size(), 2u) << result.output;
    for (NSUInteger r = 0; r < 2; ++r)
        for (NSUInteger c = 0; c < 20; ++c) {
            std::string text = after[r][c];
            const size_t plus = text.find('+');
            ASSERT_NE(plus, std::string::npos) << "cell " << c << "," << r << "\n" << result.output;
            text.erase(plus, 1);
            EXPECT_EQ(text, before[r][c]) << "cell " << c << "," << r << "\n" << result.output;
        }
}

} // namespace
