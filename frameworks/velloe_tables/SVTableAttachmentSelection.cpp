/*
 * Changes what a table selection holds while keeping its type in step with its lists: columns
 * alone, rows alone, both for a cell or a range, neither for none. Each select call replaces the
 * whole selection, and an empty list ends in unselect instead. The moving and text-drag flags are
 * not touched here.
 */
#include "velloe_tables/SVTableAttachmentSelection.h"
#include <algorithm>
#include <unordered_set>

void SVTableAttachmentSelection::selectCellAtColumn(const NSUUID& column, const NSUUID& row) {
    _type = SVTableAttachmentSelectionType::Cell;
    _columns = {column};
    _rows = {row};
}

void SVTableAttachmentSelection::selectColumns(std::vector<NSUUID> columns) {
    if (columns.empty())
        return unselect();
    _type = SVTableAttachmentSelectionType::Columns;
    _columns = std::move(columns);
    _rows.clear();
}

void SVTableAttachmentSelection::selectRows(std::vector<NSUUID> rows) {
    if (rows.empty())
        return unselect();
    _type = SVTableAttachmentSelectionType::Rows;
    _rows = std::move(rows);
    _columns.clear();
}

void SVTableAttachmentSelection::selectCellRangeAtColumns(std::vector<NSUUID> columns,
                                                          std::vector<NSUUID> rows) {
    if (columns.empty() || rows.empty())
        return unselect();
    _type = SVTableAttachmentSelectionType::CellRange;
    _columns = std::move(columns);
    _rows = std::move(rows);
}

void SVTableAttachmentSelection::unselect() {
    _type = SVTableAttachmentSelectionType::None;
    _columns.clear();
    _rows.clear();
}

void SVTableAttachmentSelection::removeColumns(const std::vector<NSUUID>& columns,
                                               const std::vector<NSUUID>& rows) {
    // By a set: an undone paste takes away the thousands of columns it selected.
    auto drop = [](std::vector<NSUUID>& from, const std::vector<NSUUID>& gone) {
        if (from.empty() || gone.empty())
            return;
        const std::unordered_set<NSUUID> goneSet(gone.begin(), gone.end());
        std::erase_if(from, [&](const NSUUID& id) { return goneSet.contains(id); });
    };
    // Both lists are cut before the type is looked at, since a cell or a range depends on both.
    drop(_columns, columns);
    drop(_rows, rows);
    switch (_type) {
    case SVTableAttachmentSelectionType::None:
        break;
    case SVTableAttachmentSelectionType::Columns:
        if (_columns.empty())
            unselect();
        break;
    case SVTableAttachmentSelectionType::Rows:
        if (_rows.empty())
            unselect();
        break;
    case SVTableAttachmentSelectionType::Cell:
    case SVTableAttachmentSelectionType::CellRange:
        // A range of columns A and B in one row stays a range when B goes, even with a single cell
        // left. When the row goes no cell remains, so the columns still listed are cleared too.
        if (_columns.empty() || _rows.empty())
            unselect();
        break;
    }
}
