// velloe-editor run as a process on the demo store, as a user runs it: after a run of pastes,
// row drags, deletions and a heading across part of a row, a click still lands in the cell
// clicked and what is typed next is in that cell in the store; a mouse action on a table that did
// not do what it was asked says so, fails the run and leaves the actions after it undone.
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr const char* kTides = "D0A1C0DE-0001-4000-8000-000000000010"; // "Tides and ferries"

class TableClickProcess : public ToolProcessTest {
protected:
    Run editor(const std::vector<std::string>& actions) {
        return runDoing(VELLOE_EDITOR_TOOL_PATH, kTides, actions);
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = scratch.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The cells of the note's table of `columns` columns, as the store holds it, read afresh.
    std::optional<std::vector<std::vector<std::u16string>>> storedTable(NSUInteger columns) {
        std::optional<std::vector<std::vector<std::u16string>>> cells;
        withStoredNote(kTides, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            for (const auto& attachment : note->attachments()) {
                if (!attachment->isTable())
                    continue;
                auto table = SVAttachmentTableModel::make(attachment)->table();
                if (!table || !*table || (*table)->columnCount() != columns)
                    continue;
                cells.emplace();
                for (NSUInteger r = 0; r < (*table)->rowCount(); ++r) {
                    auto& row = cells->emplace_back();
                    for (NSUInteger c = 0; c < columns; ++c)
                        row.push_back((*table)->stringForColumnID((*table)->identifierForColumnAtIndex(c),
                                                                  (*table)->identifierForRowAtIndex(r)));
                }
            }
        });
        return cells;
    }
};

TEST_F(TableClickProcess, AClickAfterRowAndColumnEditsLandsInTheCellAndTakesTyping) {
    const std::string threeByThree = file("p3x3.tsv", "P00\tP10\tP20\nP01\tP11\tP21\nP02\tP12\tP22\n");
    const std::string threeByTwo = file("p3x2.tsv", "P00\tP10\tP20\nP01\tP11\tP21\n");
    // Rows cleared and deleted, pastes that widen the table to 19 columns, rows dragged and a
    // heading over part of the last row; then a range cleared, and a click into the last row.
    std::vector<std::string> actions{"select-cells 0,0:12,0",           "key delete",           "key delete",
                                     "load-pasteboard " + threeByThree, "select-cells 9,0:9,0", "paste",
                                     "load-pasteboard " + threeByTwo,   "select-cells 3,3:3,3", "paste"};
    for (int i = 0; i < 3; ++i)
        actions.insert(actions.end(), {"select-cells 0,1:16,1", "key delete", "key delete"});
    actions.insert(actions.end(),
                   {"click-table 0 --cell 9,2", "type \"w73\"", "load-pasteboard " + threeByThree,
                    "select-cells 0,2:0,2", "paste", "drag-row 2 --to 3", "select-cells 0,0:18,0",
                    "key delete", "key delete", "select-cells 0,1:18,1", "key delete", "key delete",
                    "drag-row 2 --to 1", "select-cells 10,2:16,2", "format heading", "select-cells 16,0:17,1",
                    "key delete"});
    actions.insert(actions.end(), {"click-table 0 --cell 7,2", "type \"QQ\""});
    auto result = editor(actions);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("selection cell 7,2"), std::string::npos) << result.output;
    auto stored = storedTable(19);
    ASSERT_TRUE(stored) << result.output;
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_TRUE((*stored)[2][7].ends_with(u"QQ")) << result.output;
}

// A mouse action on the "Tide times" table, what the run says, its exit status and the stored
// cells after it (row by row: the cell the test names and the text it holds then).
struct MouseOutcome {
    const char* name;
    std::vector<std::string> actions;
    int status;
    std::string said;
    std::vector<std::tuple<size_t, size_t, std::u16string>> stored;
};

void PrintTo(const MouseOutcome& outcome, std::ostream* out) {
    *out << outcome.name;
}

class TableMouseOutcomeProcess : public TableClickProcess,
                                 public ::testing::WithParamInterface<MouseOutcome> {};

TEST_P(TableMouseOutcomeProcess, TheRunSaysWhatTheMouseDidAndTheStoreHoldsIt) {
    const MouseOutcome& outcome = GetParam();
    auto result = editor(outcome.actions);
    EXPECT_EQ(result.status, outcome.status) << result.output;
    EXPECT_NE(result.output.find(outcome.said), std::string::npos) << result.output;
    auto stored = storedTable(13);
    ASSERT_TRUE(stored) << result.output;
    ASSERT_EQ(stored->size(), 4u);
    for (const auto& [column, row, text] : outcome.stored)
        EXPECT_EQ((*stored)[row][column], text) << column << "," << row << "\n" << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Actions, TableMouseOutcomeProcess,
    ::testing::Values(
        // Released over columns the 600-point window does not show: nothing is selected, and
        // the key after it does not clear what was selected before.
        MouseOutcome{"ADragOutsideTheWindowSelectsNothingAndFails",
                     {"select-cells 3,3:3,3", "mouse-drag 11,1 12,1 12,2", "key delete"},
                     1,
                     "velloe-editor: mouse-drag 11,1 12,1 12,2: the drag selected nothing at 12,2, where it "
                     "was released",
                     {{3, 3, u"4.6"}, {11, 1, u"10:40"}, {12, 2, u"17:15"}}},
        // A drag straight from one corner to the other passes the cells between.
        MouseOutcome{
            "ADiagonalDragSelectsTheCellsItCrosses",
            {"mouse-drag 1,1 2,2", "key delete"},
            0,
            "selection cells 1,2 by 1,2",
            {{1, 1, u""}, {2, 1, u""}, {1, 2, u""}, {2, 2, u""}, {3, 1, u"07:05"}, {0, 2, u"Low tide"}}},
        // Cells emptied first have nothing to make bold: the run stops before the typing.
        MouseOutcome{
            "FormattingEmptiedCellsFails",
            {"select-cells 1,1:2,1", "key delete", "format bold", "click-table 0 --cell 1,1", "type \"X\""},
            1,
            "velloe-editor: format bold: \"format bold\" changed none of the selected cells",
            {{1, 1, u""}, {2, 1, u""}, {3, 1, u"07:05"}}},
        // A column the window does not show is brought into view to be hidden, as a drag does.
        MouseOutcome{"HidingAColumnPastTheWindowHidesIt",
                     {"hide-column 12"},
                     0,
                     "hidden columns: 12;",
                     {{12, 0, u"Dec"}, {12, 3, u"4.2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
