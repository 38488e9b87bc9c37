// velloe-editor run as a program on the demo store: once a cell of a table is edited, the caret
// may move into another cell of the same column (Down or Up by line, a click on another row);
// what is typed and formatted next, and where Tab leaves from, is then that cell, as the stored
// table shows.
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

class TableCaretProcess : public ToolProcessTest {
protected:
    static constexpr const char* kTides = "D0A1C0DE-0001-4000-8000-000000000010"; // "Tides and ferries"

    Run editTides(const std::vector<std::string>& actions) {
        return runDoing(VELLOE_EDITOR_TOOL_PATH, kTides, actions);
    }

    // The stored "Tide times" table (13 columns by 4 rows), read afresh from the store folder:
    // each row's cells, and whether each cell's text starts bold.
    struct StoredTable {
        std::vector<std::vector<std::u16string>> cells;
        std::vector<std::vector<bool>> bold;
    };
    // Opens the store folder as a program of its own would and hands `use` the stored "Tide
    // times" attachment and its context.
    void withTideTimes(
        const std::function<void(const std::shared_ptr<SVAttachment>&, NSManagedObjectContext&)>& use) {
        withStoredNote(kTides, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
            for (const auto& attachment : note->attachments()) {
                if (!attachment->isTable())
                    continue;
                auto table = SVAttachmentTableModel::make(attachment)->table();
                if (table && (*table)->columnCount() == 13)
                    use(attachment, context);
            }
        });
    }
    StoredTable storedTideTimes() {
        StoredTable result;
        withTideTimes([&](const std::shared_ptr<SVAttachment>& attachment, NSManagedObjectContext&) {
            auto table = SVAttachmentTableModel::make(attachment)->table();
            ASSERT_TRUE(table.has_value());
            {
                const auto& t = **table;
                for (NSUInteger r = 0; r < t.rowCount(); ++r) {
                    result.cells.emplace_back();
                    result.bold.emplace_back();
                    for (NSUInteger c = 0; c < t.columnCount(); ++c) {
                        const NSAttributedString text = t.attributedStringForColumnID(
                            t.identifierForColumnAtIndex(c), t.identifierForRowAtIndex(r));
                        result.cells.back().push_back(text.string());
                        result.bold.back().push_back(
                            text.length() > 0 &&
                            (text.attribute(TTAttributeNameFontHints, 0).integerValue() & 1));
                    }
                }
            }
        });
        return result;
    }

    struct CaretMove {
        std::string start;
        std::string move;
        NSUInteger typedRow; // where the caret went (column 7)
        NSUInteger leftRow;  // the cell edited first
        std::u16string typedCell;
    };
    // The selection the program reports follows the caret into the other cell; typing, Bold and
    // Tab then act there, and the first cell is left as it was.
    void expectEditingFollows(const CaretMove& c) {
        const StoredTable before = storedTideTimes();
        ASSERT_EQ(before.cells.size(), 4u);
        auto result = editTides({c.start, c.move, "type \"QQ\"", "format bold", "key tab", "type \"T\""});
        ASSERT_EQ(result.status, 0) << result.output;
        const size_t at = result.output.find("> " + c.move + "\n");
        ASSERT_NE(at, std::string::npos) << result.output;
        EXPECT_NE(result.output.find("selection cell 7," + std::to_string(c.typedRow), at), std::string::npos)
            << result.output;
        const StoredTable after = storedTideTimes();
        ASSERT_EQ(after.cells.size(), 4u);
        EXPECT_EQ(after.cells[c.typedRow][7], c.typedCell);
        EXPECT_TRUE(after.bold[c.typedRow][7]) << "Bold went elsewhere\n" << result.output;
        EXPECT_EQ(after.cells[c.leftRow][7], before.cells[c.leftRow][7]);
        EXPECT_EQ(after.bold[c.leftRow][7], before.bold[c.leftRow][7]) << result.output;
        // Tab leaves from the cell typed in, to the next one of its row (whose text the typing
        // replaces), and the row of the first cell keeps its next cell.
        EXPECT_EQ(after.cells[c.typedRow][8], u"T") << result.output;
        EXPECT_EQ(after.cells[c.leftRow][8], before.cells[c.leftRow][8]) << result.output;
    }
};

TEST_F(TableCaretProcess, DownIntoTheNextCellOfTheColumnEditsThatCell) {
    expectEditingFollows({"click-table 0 --cell 7,1", "key down", 2, 1, u"15:00QQ"});
}

TEST_F(TableCaretProcess, UpFromTheTopOfACellEditsTheCellAbove) {
    expectEditingFollows({"click-table 0 --cell 7,2", "key up", 1, 2, u"08:50QQ"});
}

TEST_F(TableCaretProcess, AClickOnAnotherRowOfTheEditedColumnEditsThatCell) {
    const StoredTable before = storedTideTimes();
    auto result =
        editTides({"click-table 0 --cell 7,1", "mouse-drag 7,2", "type \"MM\"", "key tab", "type \"N\""});
    ASSERT_EQ(result.status, 0) << result.output;
    const StoredTable after = storedTideTimes();
    ASSERT_EQ(after.cells.size(), 4u);
    EXPECT_NE(after.cells[2][7].find(u"MM"), std::u16string::npos) << result.output;
    EXPECT_EQ(after.cells[1][7], before.cells[1][7]);
    EXPECT_EQ(after.cells[2][8], u"N") << result.output;
    EXPECT_EQ(after.cells[1][8], before.cells[1][8]) << result.output;
}

TEST_F(TableCaretProcess, ACellKeepsTheTextSavedFirstWhenAProgramThatReadItEarlierSavesItsOwnEditLater) {
    // A program reads the table and edits cell 7,1, many times over (so its stamps are the later).
    std::optional<SVTableVersionedDocument> earlier;
    withTideTimes([&](const std::shared_ptr<SVAttachment>& attachment, NSManagedObjectContext&) {
        auto document =
            SVTableVersionedDocument::fromData(*attachment->mergeableData(), "a program still open");
        ASSERT_TRUE(document.has_value());
        auto table = SVTable::makeWithDocument(*document);
        const NSUUID column = table->identifierForColumnAtIndex(7), row = table->identifierForRowAtIndex(1);
        for (int edit = 0; edit < 50; ++edit)
            document->setCellText(column, row, NSAttributedString(u"lost"));
        earlier = std::move(*document);
    });
    ASSERT_TRUE(earlier.has_value());
    // velloe-editor edits the same cell and saves first: it says so.
    auto result = editTides({"click-table 0 --cell 7,1", "type \"QQ\""});
    ASSERT_EQ(result.status, 0) << result.output;
    ASSERT_NE(result.output.find("The note was saved."), std::string::npos) << result.output;
    const std::u16string saved = storedTideTimes().cells.at(1).at(7);
    ASSERT_NE(saved.find(u"QQ"), std::u16string::npos);
    // The earlier program saves its edit now: the cell keeps what velloe-editor saved, and the
    // saving program learns that its text of the cell was not kept.
    withTideTimes([&](const std::shared_ptr<SVAttachment>& attachment, NSManagedObjectContext& context) {
        SVTableVersionedDocument::MergeResult merged;
        ASSERT_TRUE(SVAttachmentTableModel::make(attachment)
                        ->updateAttachmentByMergingWithDocument(*earlier, &merged)
                        .has_value());
        ASSERT_TRUE(context.save().has_value());
        ASSERT_EQ(merged.replacedOwnCells.size(), 1u);
        EXPECT_EQ(merged.replacedOwnCells[0].lost.string(), u"lost");
        EXPECT_EQ(merged.replacedOwnCells[0].kept.string(), saved);
    });
    EXPECT_EQ(storedTideTimes().cells.at(1).at(7), saved);
}

// An emptied cell being edited has no character to style: a style asked there goes to what is
// typed next, as at a caret in the note's text; asked again it is taken back.
TEST_F(TableCaretProcess, AStyleAskedInAnEmptyEditedCellGoesToWhatIsTypedNext) {
    struct Case {
        size_t column; // of row 1, emptied first
        std::vector<std::string> formats;
        bool bold;
    };
    for (const auto& c :
         std::vector<Case>{{1, {"format bold"}, true}, {2, {"format bold", "format bold"}, false}}) {
        SCOPED_TRACE(c.column);
        const std::string cell = std::to_string(c.column) + ",1";
        std::vector<std::string> actions = {"select-cells " + cell + ":" + cell, "key delete",
                                            "click-table 0 --cell " + cell};
        actions.insert(actions.end(), c.formats.begin(), c.formats.end());
        actions.push_back("type \"X\"");
        auto result = editTides(actions);
        ASSERT_EQ(result.status, 0) << result.output;
        const StoredTable after = storedTideTimes();
        ASSERT_EQ(after.cells.size(), 4u);
        EXPECT_EQ(after.cells[1][c.column], u"X") << result.output;
        EXPECT_EQ(after.bold[1][c.column], c.bold) << result.output;
        // Nothing was styled, so no step of undo is named for it.
        EXPECT_EQ(result.output.find("undo: \"Styling\""), std::string::npos) << result.output;
    }
}

// In a right-to-left table a click near a cell's left edge lands after its text, as the left of a
// right-to-left line is its end: what is typed next follows the text.
TEST_F(TableCaretProcess, AClickAfterTheTextOfARightToLeftCellTypesAfterIt) {
    auto result = editTides({"reverse-table-direction", "click-table 0 --cell 1,1", "type \"X\""});
    ASSERT_EQ(result.status, 0) << result.output;
    const StoredTable after = storedTideTimes();
    ASSERT_EQ(after.cells.size(), 4u);
    EXPECT_EQ(after.cells[1][1], u"06:10X") << result.output;
}

// The arrows at a cell's edge: Right at a cell's end and Left at its start leave the cell. In a
// left-to-right table Right goes to the next cell in reading order and Left to the previous one;
// in a right-to-left table the other way round (the next cell is shown to the left), wrapping
// across rows, with hidden columns and rows entered like shown ones. Where the typed "X" lands in
// the stored table tells the cell and the caret's place in it.
TEST_F(TableCaretProcess, ArrowsAtACellsEdgeGoToTheCellOnThatSide) {
    struct Case {
        std::string name;
        bool rightToLeft;
        std::vector<std::string> actions; // after the direction is set
        NSUInteger column, row;
        std::u16string typed;
    };
    const std::vector<std::string> left6(6, "key left");
    auto with = [](std::vector<std::string> first, const std::vector<std::string>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    const std::vector<Case> cases = {
        {"left to right: right at the end",
         false,
         {"click-table 0 --cell 5,1", "key right"},
         6,
         1,
         u"X08:25"},
        {"left to right: left at the start", false, with({"click-table 0 --cell 5,1"}, left6), 4, 1,
         u"07:30X"},
        {"left to right: right at the end of a row",
         false,
         {"click-table 0 --cell 12,1", "key right"},
         0,
         2,
         u"XLow tide"},
        {"right to left: right at the end", true, {"click-table 0 --cell 5,1", "key right"}, 4, 1, u"07:30X"},
        {"right to left: right at the end of the first column",
         true,
         {"click-table 0 --cell 0,2", "key right"},
         12,
         1,
         u"11:05X"},
        {"right to left: right at the end of the last cell",
         true,
         {"click-table 0 --cell 12,3", "key right"},
         11,
         3,
         u"4.4X"},
        {"right to left: left at the start", true, with({"click-table 0 --cell 5,1"}, left6), 6, 1,
         u"X08:25"},
        {"right to left: left at the start of the last column", true,
         with({"click-table 0 --cell 12,1"}, left6), 0, 2, u"XLow tide"},
        {"right to left: into a hidden column",
         true,
         {"hide-column 4", "click-table 0 --cell 5,1", "key right"},
         4,
         1,
         u"07:30X"},
        {"right to left: into a hidden row",
         true,
         {"hide-row 1", "click-table 0 --cell 0,2", "key right"},
         12,
         1,
         u"11:05X"},
    };
    const StoredTable before = storedTideTimes();
    ASSERT_EQ(before.cells.size(), 4u);
    NSData original;
    std::string summary;
    withTideTimes([&](const std::shared_ptr<SVAttachment>& attachment, NSManagedObjectContext&) {
        auto table = SVAttachmentTableModel::make(attachment)->table();
        ASSERT_TRUE(table.has_value());
        original = (*table)->document().archivedData();
        summary = attachment->summary().value_or("");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> actions;
        if (c.rightToLeft)
            actions.push_back("reverse-table-direction 0");
        actions.insert(actions.end(), c.actions.begin(), c.actions.end());
        actions.insert(actions.end(), {"type \"X\"", "save"});
        const Run result = editTides(actions);
        ASSERT_EQ(result.status, 0) << result.output;
        const StoredTable after = storedTideTimes();
        ASSERT_EQ(after.cells.size(), 4u);
        for (NSUInteger r = 0; r < 4; ++r)
            for (NSUInteger col = 0; col < 13; ++col) {
                const bool target = r == c.row && col == c.column;
                EXPECT_EQ(after.cells[r][col], target ? c.typed : before.cells[r][col])
                    << "cell " << col << "," << r << "\n"
                    << result.output;
            }
        // The next case starts from the table as it was stored.
        withTideTimes([&](const std::shared_ptr<SVAttachment>& attachment, NSManagedObjectContext& context) {
            SVSetTableDataOfAttachment(*attachment, original, summary);
            ASSERT_TRUE(context.save().has_value());
        });
        ASSERT_EQ(storedTideTimes().cells, before.cells);
    }
}

} // namespace
