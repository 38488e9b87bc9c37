// velloe-editor run as a process on the demo store, as a user runs it: a copied cell pasted into
// another cell is in that cell in the store; a block of cells pasted onto one cell, and one cell
// pasted onto a range, land where a user expects; a paste into a table that changes nothing is
// reported as failed, with the stored table left as it was.
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kPasteNote = "D0A1C0DE-0001-4000-8000-000000000010"; // "Tides and ferries"
constexpr NSUInteger kPasteNoteColumns = 13;

using PastedCells = std::vector<std::vector<std::u16string>>;

class TablePasteProcess : public ToolProcessTest {
protected:
    Run editor(const std::vector<std::string>& actions) {
        return runDoing(VELLOE_EDITOR_TOOL_PATH, kPasteNote, actions);
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = scratch.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The cells of the note's first table, as the store holds it, read afresh.
    std::optional<PastedCells> storedTable() {
        std::optional<PastedCells> cells;
        withStoredNote(kPasteNote, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            for (const auto& attachment : note->attachments()) {
                if (!attachment->isTable())
                    continue;
                auto table = SVAttachmentTableModel::make(attachment)->table();
                if (!table || !*table || (*table)->columnCount() < kPasteNoteColumns)
                    continue;
                cells.emplace();
                for (NSUInteger r = 0; r < (*table)->rowCount(); ++r) {
                    auto& row = cells->emplace_back();
                    for (NSUInteger c = 0; c < (*table)->columnCount(); ++c)
                        row.push_back((*table)->stringForColumnID((*table)->identifierForColumnAtIndex(c),
                                                                  (*table)->identifierForRowAtIndex(r)));
                }
            }
        });
        return cells;
    }
};

TEST_F(TablePasteProcess, CopiedCellsArePastedWhereTheUserPastesThem) {
    struct Case {
        std::string name;
        std::vector<std::string> actions;
        // The stored table the paste leaves, made from the stored table before it.
        std::function<PastedCells(PastedCells)> expected;
        std::string selection; // the selection after the paste, as velloe-editor prints it
    };
    const std::vector<Case> cases = {
        {"one cell into another",
         {"select-cells 1,1:1,1", "copy", "select-cells 2,2:2,2", "paste"},
         [](PastedCells cells) {
             cells[2][2] = cells[1][1];
             return cells;
         },
         "selection cells 2 by 2"},
        // Only the range's first cell takes the one copied; the rest keep their text.
        {"one cell onto a range",
         {"select-cells 1,1:1,1", "copy", "select-cells 3,1:4,2", "paste"},
         [](PastedCells cells) {
             cells[1][3] = cells[1][1];
             return cells;
         },
         "selection cells 3 by 1"},
        // A block of two by two onto one cell: a column and a row are added after it, so that
        // the cells beyond move aside rather than being overwritten.
        {"a block onto one cell",
         {"select-cells 0,0:1,1", "copy", "select-cells 5,2:5,2", "paste"},
         [](PastedCells cells) {
             const PastedCells before = cells;
             for (auto& row : cells)
                 row.insert(row.begin() + 6, u"");
             cells.insert(cells.begin() + 3, std::vector<std::u16string>(kPasteNoteColumns + 1));
             cells[2][5] = before[0][0], cells[2][6] = before[0][1];
             cells[3][5] = before[1][0], cells[3][6] = before[1][1];
             return cells;
         },
         "selection cells 5,6 by 2,3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = storedTable();
        ASSERT_TRUE(before);
        ASSERT_EQ(before->size(), 4u);
        const PastedCells expected = c.expected(*before);
        ASSERT_NE(expected, *before); // the paste has something to change
        auto result = editor(c.actions);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find(c.selection), std::string::npos) << result.output;
        auto stored = storedTable();
        ASSERT_TRUE(stored) << result.output;
        EXPECT_EQ(*stored, expected) << result.output;
    }
}

TEST_F(TablePasteProcess, APasteThatChangesNothingInTheTableFailsAndLeavesItStored) {
    auto start = storedTable();
    ASSERT_TRUE(start);
    // Bytes that are no text, no table and no note: nothing in the editor can paste them.
    const std::string image = file("dot.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\0", 12));
    // Into a selected cell, and into a cell being edited.
    for (const std::string select : {"select-cells 2,2:2,2", "click-table 0 --cell 2,2"}) {
        SCOPED_TRACE(select);
        auto result = editor({"load-pasteboard " + image + " public.png", select, "paste"});
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("changed nothing in table 0"), std::string::npos) << result.output;
        auto stored = storedTable();
        ASSERT_TRUE(stored) << result.output;
        EXPECT_EQ(*stored, *start) << result.output;
    }
}

} // namespace
