// velloe-editor run as a process on the demo store, as a user runs it: a run of random table
// actions (rows and columns added and deleted, cells typed into, blocks pasted that widen and
// lengthen the table, rows and columns dragged), then every action undone and every action redone.
// The table the store holds must be the one before the actions once they are undone, and the one
// after them once they are redone, read back by the editor as it goes and from the store after
// the process ended.
#include "foundation/NSJSONValue.h"
#include "foundation/NSString.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kCoast = "D0A1C0DE-0001-4000-8000-000000000007"; // "Weekend at the coast"

using Cells = std::vector<std::vector<std::string>>;

class TableUndoRedoProcess : public ToolProcessTest, public ::testing::WithParamInterface<unsigned> {
protected:
    // `count` random table actions of one seed (each one to three editor actions) on a table of
    // `columns` by `rows` cells; the shape each leaves is followed, so that every click, selection
    // and drag lands where the table has cells.
    std::vector<std::string> randomActions(unsigned seed, size_t count, size_t columns, size_t rows) {
        std::mt19937 random(seed);
        auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
        auto word = [&] {
            static const std::string letters = "abcdefghijklmnopqrstuvwxyz";
            std::string text(1 + below(5), 'x');
            for (auto& c : text)
                c = letters[below(letters.size())];
            return text;
        };
        auto cell = [&](size_t c, size_t r) { return fmt::format("{},{}", c, r); };
        std::vector<std::string> actions;
        size_t made = 0;
        while (made < count) {
            const size_t c = below(columns), r = below(rows);
            switch (below(10)) {
            case 0:
            case 1: // typing into a cell
                actions.push_back("click-table 0 --cell " + cell(c, r));
                actions.push_back("type \"" + word() + "\"");
                break;
            case 2: // a row above or below the clicked cell
                actions.push_back("click-table 0 --cell " + cell(c, r));
                actions.push_back(below(2) ? "key cmd+option+down" : "key cmd+option+up");
                ++rows;
                break;
            case 3: // a column on either side
                actions.push_back("click-table 0 --cell " + cell(c, r));
                actions.push_back(below(2) ? "key cmd+option+right" : "key cmd+option+left");
                ++columns;
                break;
            case 4: // a whole row cleared, then deleted (never the last row: that deletes the table)
                if (rows < 2)
                    continue;
                actions.push_back("select-cells " + cell(0, r) + ":" + cell(columns - 1, r));
                actions.push_back("key delete");
                actions.push_back("key delete");
                --rows;
                break;
            case 5: // a whole column cleared, then deleted
                if (columns < 2)
                    continue;
                actions.push_back("select-cells " + cell(c, 0) + ":" + cell(c, rows - 1));
                actions.push_back("key delete");
                actions.push_back("key delete");
                --columns;
                break;
            case 6: { // a block pasted onto one cell: the table grows right and down after it
                const size_t wide = 1 + below(4), tall = 1 + below(3);
                if (wide == 1 && tall == 1)
                    continue;
                std::string block;
                for (size_t y = 0; y < tall; ++y)
                    for (size_t x = 0; x < wide; ++x)
                        block += word() + (x + 1 < wide ? "\t" : "\n");
                const std::string path = scratch.file(fmt::format("block-{}-{}.tsv", seed, actions.size()));
                std::ofstream(path, std::ios::binary) << block;
                actions.push_back("load-pasteboard " + path);
                actions.push_back("select-cells " + cell(c, r) + ":" + cell(c, r));
                actions.push_back("paste");
                columns += wide - 1;
                rows += tall - 1;
                break;
            }
            case 7: { // a word pasted into the edited cell
                const std::string path = scratch.file(fmt::format("word-{}-{}.txt", seed, actions.size()));
                std::ofstream(path, std::ios::binary) << word();
                actions.push_back("load-pasteboard " + path);
                actions.push_back("click-table 0 --cell " + cell(c, r));
                actions.push_back("paste");
                break;
            }
            case 8: // a row or a column dragged elsewhere
                if (below(2))
                    actions.push_back(fmt::format("drag-row {} --to {}", r, below(rows)));
                else
                    actions.push_back(fmt::format("drag-column {} --to {}", c, below(columns)));
                break;
            case 9: // a character deleted in a cell
                actions.push_back("click-table 0 --cell " + cell(c, r));
                actions.push_back("key delete");
                break;
            }
            ++made;
        }
        return actions;
    }

    // The cells of the note's only table, read afresh from the store.
    std::optional<Cells> storedCells() {
        std::optional<Cells> cells;
        withStoredNote(kCoast, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            for (const auto& attachment : note->attachments()) {
                if (!attachment->isTable() || attachment->markedForDeletion())
                    continue;
                auto table = SVAttachmentTableModel::make(attachment)->table();
                if (!table || !*table)
                    continue;
                cells.emplace();
                for (NSUInteger r = 0; r < (*table)->rowCount(); ++r) {
                    auto& row = cells->emplace_back();
                    for (NSUInteger c = 0; c < (*table)->columnCount(); ++c)
                        row.push_back(NSUTF8((*table)->stringForColumnID(
                            (*table)->identifierForColumnAtIndex(c), (*table)->identifierForRowAtIndex(r))));
                }
            }
        });
        return cells;
    }
};

Cells cellsOf(const NSJSONValue& rows) {
    Cells cells;
    for (const auto& row : rows) {
        auto& out = cells.emplace_back();
        for (const auto& cell : row)
            out.push_back(cell.string());
    }
    return cells;
}

std::string shown(const Cells& cells) {
    std::string text;
    for (const auto& row : cells) {
        for (size_t c = 0; c < row.size(); ++c)
            text += (c ? " | " : "") + row[c];
        text += "\n";
    }
    return text;
}

// Each seed runs on a store made afresh from the demo, whose table "Who brings what" has 3
// columns by 4 rows.
TEST_P(TableUndoRedoProcess, RandomTableActionsUndoneAndRedoneLeaveTheStoredTableAtTheStartAndTheEnd) {
    const unsigned seed = GetParam();
    const auto start = storedCells();
    ASSERT_TRUE(start.has_value());
    ASSERT_EQ(start->size(), 4u);
    const auto actions = randomActions(seed, 75, 3, 4);
    std::vector<std::string> script{"dump-table"};
    script.insert(script.end(), actions.begin(), actions.end());
    script.push_back("dump-table");
    // More undos than the actions could have registered: the rest say there is nothing to undo.
    script.insert(script.end(), actions.size() + 5, "undo");
    script.push_back("dump-table");
    script.insert(script.end(), actions.size() + 5, "redo");
    script.push_back("dump-table");
    std::vector<std::string> arguments{"--json", kCoast};
    for (const auto& action : script)
        arguments.insert(arguments.end(), {"--do", action});
    auto result = run(VELLOE_EDITOR_TOOL_PATH, arguments);
    ASSERT_EQ(result.status, 0) << result.output.substr(
        result.output.size() > 4000 ? result.output.size() - 4000 : 0);
    auto report = NSJSONValue::parse(result.output);
    ASSERT_TRUE(report.has_value());
    std::vector<const NSJSONValue*> dumps;
    for (const auto& step : (*report)["actions"])
        if (step["action"].string() == "dump-table")
            dumps.push_back(&step);
    ASSERT_EQ(dumps.size(), 4u);
    const Cells before = cellsOf((*dumps[0])["table"]["saved"]["cells"]);
    const Cells done = cellsOf((*dumps[1])["table"]["saved"]["cells"]);
    const Cells undone = cellsOf((*dumps[2])["table"]["saved"]["cells"]);
    const Cells redone = cellsOf((*dumps[3])["table"]["saved"]["cells"]);
    ASSERT_EQ(before, *start) << shown(before);
    // The actions changed the table, and what the editor shows is what it saved.
    EXPECT_NE(done, before);
    EXPECT_EQ(cellsOf((*dumps[1])["table"]["cells"]), done);
    EXPECT_EQ(undone, before) << "undone:\n" << shown(undone) << "start:\n" << shown(before);
    EXPECT_EQ(cellsOf((*dumps[2])["table"]["cells"]), before);
    EXPECT_EQ(redone, done) << "redone:\n" << shown(redone) << "after the actions:\n" << shown(done);
    EXPECT_EQ(cellsOf((*dumps[3])["table"]["cells"]), done);
    // And the store, read by this process once the editor has gone, holds the redone table.
    const auto stored = storedCells();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, done) << "stored:\n" << shown(*stored);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TableUndoRedoProcess, ::testing::Values(1u, 2u, 3u, 4u));

} // namespace
