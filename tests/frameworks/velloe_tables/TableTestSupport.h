#pragma once
// Helpers of the table model tests: the check that a table's column storages say exactly what
// its document says, a delegate that records inverse commands, and a table made from a grid of
// cell texts.
#include "foundation/NSString.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableConstants.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

using Grid = std::vector<std::vector<std::string>>; // rows of cells

inline std::shared_ptr<SVTable> tableWithGrid(const Grid& grid, std::string replica = {}) {
    auto table = SVTable::makeWithSize(grid.empty() ? 0 : grid[0].size(), grid.size(), std::move(replica));
    for (size_t r = 0; r < grid.size(); ++r)
        for (size_t c = 0; c < grid[r].size(); ++c)
            if (!grid[r][c].empty())
                table->setAttributedString(NSAttributedString(grid[r][c]), c, r);
    return table;
}

inline Grid gridOf(const SVTable& table) {
    Grid grid;
    for (const auto& rowID : table.rowIdentifiers()) {
        std::vector<std::string> row;
        for (const auto& columnID : table.columnIdentifiers())
            row.push_back(NSUTF8(table.stringForColumnID(columnID, rowID)));
        grid.push_back(std::move(row));
    }
    return grid;
}

// Fails the test when a column storage disagrees with the table: its text must be the texts of
// its populated rows, in table order, joined by separators; every row with text must be
// populated; and row lookups by index and by identifier must agree.
inline void expectStoragesInStep(SVTable& table) {
    for (const auto& columnID : table.columnIdentifiers()) {
        auto storage = table.existingTextStorageForColumn(columnID);
        if (!storage)
            continue;
        std::u16string expected;
        NSUInteger lastIndex = 0;
        bool first = true;
        for (const auto& rowID : storage->populatedRows()) {
            const NSUInteger index = table.rowIndexForIdentifier(rowID);
            ASSERT_NE(index, NSNotFound) << "populated row not in the table";
            if (!first) {
                EXPECT_GT(index, lastIndex) << "populated rows out of table order";
                expected.push_back(SVTableCellSeparator);
            }
            const NSRange range = storage->existingCharacterRangeForRowID(rowID);
            EXPECT_EQ(range.location, expected.size());
            EXPECT_EQ(storage->rowAtIndex(range.location, nullptr), rowID);
            EXPECT_EQ(storage->rowAtIndex(NSMaxRange(range), nullptr), rowID);
            expected += table.stringForColumnID(columnID, rowID);
            lastIndex = index;
            first = false;
        }
        EXPECT_EQ(NSUTF8(storage->string()), NSUTF8(expected));
        for (const auto& rowID : table.rowIdentifiers()) {
            if (!table.stringForColumnID(columnID, rowID).empty()) {
                EXPECT_TRUE(storage->isRowPopulated(rowID)) << "a cell with text is missing from its column";
            }
        }
    }
}

// Records the inverse commands a table reports and plays them back, newest first.
class RecordingUndoDelegate : public SVTableDelegate {
public:
    void addUndoCommandsForObject(const std::shared_ptr<NSObject>&,
                                  std::function<void(SVTable&)> block) override {
        commands.push_back(std::move(block));
    }
    void tableDidInsertColumnID(const NSUUID& columnID) override { inserted.push_back(columnID); }
    void tableWillRemoveColumnID(const NSUUID& columnID) override { removed.push_back(columnID); }
    void tableDidPopulateCellAtColumnIndex(NSUInteger c, NSUInteger r) override {
        populated.emplace_back(c, r);
    }
    // Runs the recorded commands backwards; answers the commands they reported in turn (the redo).
    std::vector<std::function<void(SVTable&)>> undoAll(SVTable& table) {
        auto toRun = std::move(commands);
        commands.clear();
        for (auto it = toRun.rbegin(); it != toRun.rend(); ++it)
            (*it)(table);
        auto redo = std::move(commands);
        commands.clear();
        return redo;
    }
    std::vector<std::function<void(SVTable&)>> commands;
    std::vector<NSUUID> inserted, removed;
    std::vector<std::pair<NSUInteger, NSUInteger>> populated;
};
