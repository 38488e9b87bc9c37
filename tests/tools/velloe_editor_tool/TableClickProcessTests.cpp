// velloe-editor run as a process on the demo store, as a user runs it: after a run of pastes,
// row drags, deletions and a heading across part of a row, a click still lands in the cell
// clicked and what is typed next is in that cell in the store.
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <fstream>
#include <optional>
#include <string>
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

} // namespace
