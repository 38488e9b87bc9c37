// Range selections of a table: a text drag that leaves its cell becomes a range of cells and
// follows the pointer, the knobs re-anchor a range, column or row selection, and Shift with the
// arrows grows or shrinks a range one column or row at a time (or to the table's edge).
#include "appkit/NSAccessibility.h"
#include "appkit/NSWindow.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableContentView.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVTableConstants.h"
#include <algorithm>

namespace {

// The identifiers from index `from` to index `to` (either order), ascending.
std::vector<NSUUID> span(NSUInteger from, NSUInteger to,
                         const std::function<NSUUID(NSUInteger)>& identifier) {
    // Both ends are included and the order of the arguments does not matter: indexes 3 and 1 give
    // the identifiers at 1, 2 and 3. Equal indexes give a single identifier, so the result is
    // never empty.
    std::vector<NSUUID> out;
    for (NSUInteger i = std::min(from, to); i <= std::max(from, to); ++i)
        out.push_back(identifier(i));
    return out;
}
// The indexes of a range's fixed corner; a missing (or removed) anchor counts as index 0.
std::pair<NSUInteger, NSUInteger> anchorIndexes(const SVTable& table, const NSUUID& column,
                                                const NSUUID& row) {
    // Column and row are resolved independently, so a selection of whole columns can leave its row
    // anchor null and still get a usable column index.
    const NSUInteger c = column == NSUUID::nullUUID() ? NSNotFound : table.columnIndexForIdentifier(column);
    const NSUInteger r = row == NSUUID::nullUUID() ? NSNotFound : table.rowIndexForIdentifier(row);
    return {c == NSNotFound ? 0 : c, r == NSNotFound ? 0 : r};
}
} // namespace

// Makes a range of one cell and anchors it on that same cell, so that later calls to
// cellRangeDraggedAtLocation grow the range from here.
void SVTableAttachmentViewController::selectOneCellRange(const NSUUID& column, const NSUUID& row) {
    _tableSelection->selectCellRangeAtColumns({column}, {row});
    _rangeSelectionAnchorColumn = column;
    _rangeSelectionAnchorRow = row;
}

// ---- Text drag into a range ----

void SVTableAttachmentViewController::textRangeDraggedAtLocation(NSPoint location) {
    auto manager = textViewManager();
    // The handles name the starting cell by their first identifiers, so both buttons must exist
    // and have at least one before front() may be called.
    if (!manager || !_columnButton || !_rowButton || _columnButton->columnOrRowIdentifiers().empty() ||
        _rowButton->columnOrRowIdentifiers().empty())
        return;
    // The cell the handles stand for: the one the drag started in.
    const NSUUID column = _columnButton->columnOrRowIdentifiers().front();
    const NSUUID row = _rowButton->columnOrRowIdentifiers().front();
    const NSRect cell = manager->frameOfCell(column, row);
    // Stays set for the whole drag; textRangeDragEnded clears it.
    _tableSelection->setDraggingText(true);
    switch (_tableSelection->type()) {
    case SVTableAttachmentSelectionType::Cell: {
        // A negative inset enlarges the rectangle, so the pointer has to go past the cell's edge
        // by more than the threshold before the text drag turns into a range. Small overshoots
        // while selecting text keep the selection inside the cell.
        const NSRect bound =
            NSInsetRect(cell, -SVTABLE_CELL_RANGE_BOUND_THRESHOLD, -SVTABLE_CELL_RANGE_BOUND_THRESHOLD);
        if (NSPointInRect(location, bound))
            return;
        // The text selection is only hidden and the editing session stays open, because the
        // pointer may still come back into the cell. The session is ended in textRangeDragEnded,
        // once the range is final.
        if (auto editing = currentlyEditingTextView())
            editing->setTextSelectionHidden(true);
        selectOneCellRange(column, row);
        updateChrome();
        break;
    }
    case SVTableAttachmentSelectionType::CellRange:
        // The return trip tests the plain cell frame, not the enlarged one. Between the two
        // rectangles the current state is kept, which stops the selection from flickering between
        // text and range at the border.
        if (NSPointInRect(location, cell)) {
            _tableSelection->selectCellAtColumn(column, row);
            postAccessibilitySelectedCellsChanged();
            if (auto editing = currentlyEditingTextView())
                editing->setTextSelectionHidden(false);
            updateChrome();
        } else {
            // The anchor was set by selectOneCellRange when the drag left the cell, so the range
            // spans from the starting cell to the pointer.
            cellRangeDraggedAtLocation(location);
        }
        break;
    default:
        break;
    }
}

// Settles the drag. If it ended as a range, cell editing is closed and the highlight view takes
// the keyboard focus; if it ended inside the cell, the text selection is shown again and editing
// goes on.
void SVTableAttachmentViewController::textRangeDragEnded() {
    auto editing = currentlyEditingTextView();
    if (editing)
        editing->setTextSelectionHidden(false);
    if (_tableSelection->type() == SVTableAttachmentSelectionType::CellRange) {
        // Plain auto copies both lists, so they no longer depend on the selection object while the
        // editing session is torn down, and the same range can be selected again afterwards.
        const auto columns = _tableSelection->columns();
        const auto rows = _tableSelection->rows();
        if (_selectionHighlightView)
            _selectionHighlightView->removeFromSuperview();
        if (editing)
            endCellEditingSessionWithTextView(editing);
        _tableSelection->selectCellRangeAtColumns(columns, rows);
        updateChrome();
        sv_makeFirstResponder(_selectionHighlightView);
    }
    _tableSelection->setDraggingText(false);
}

// ---- Knob drags ----

void SVTableAttachmentViewController::cellRangeDragBeganOnView(const std::shared_ptr<NSView>& view) {
    // The check for a null view matters: without it a null view would compare equal to a knob that
    // does not exist.
    const bool start = view && view == _startKnob;
    const bool end = view && view == _endKnob;
    if (!start && !end)
        return;
    const auto& columns = _tableSelection->columns();
    const auto& rows = _tableSelection->rows();
    // The corner opposite the dragged knob stays.
    auto opposite = [&](const std::vector<NSUUID>& list) {
        if (list.empty())
            return NSUUID::nullUUID();
        // The lists run in ascending order, so the start knob sits at the front and the end knob
        // at the back. With columns 1 to 3 selected, dragging the start knob fixes column 3 and
        // dragging the end knob fixes column 1.
        return start ? list.back() : list.front();
    };
    switch (_tableSelection->type()) {
    case SVTableAttachmentSelectionType::CellRange:
        _rangeSelectionAnchorColumn = opposite(columns);
        _rangeSelectionAnchorRow = opposite(rows);
        break;
    case SVTableAttachmentSelectionType::Columns:
        _rangeSelectionAnchorColumn = opposite(columns);
        _rangeSelectionAnchorRow = NSUUID::nullUUID();
        break;
    case SVTableAttachmentSelectionType::Rows:
        _rangeSelectionAnchorRow = opposite(rows);
        _rangeSelectionAnchorColumn = NSUUID::nullUUID();
        break;
    default:
        break;
    }
}

// Rebuilds the selection from the anchor to the cell under the pointer on each call instead of
// adjusting the previous one. The pointer can therefore cross the anchor and the selection simply
// flips to its other side.
void SVTableAttachmentViewController::cellRangeDraggedAtLocation(NSPoint location) {
    auto manager = textViewManager();
    auto grid = tableContentView();
    auto t = table();
    if (!manager || !grid || !t)
        return;
    const NSRect bounds = grid->bounds();
    // Keeps the point inside the grid, so a pointer far outside still picks an edge cell: with a
    // width of 300, an x of 350 becomes 299. The inner max keeps the upper limit at 0 or more,
    // since std::clamp needs limits in order.
    location.x = std::clamp<CGFloat>(location.x, 0, std::max<CGFloat>(0, bounds.size.width - 1));
    location.y = std::clamp<CGFloat>(location.y, 0, std::max<CGFloat>(0, bounds.size.height - 1));
    NSUUID columnID = NSUUID::nullUUID(), rowID = NSUUID::nullUUID();
    if (!manager->cellContainingPoint(location, &columnID, &rowID)) {
        // Past the tiles: the table scrolls toward the point, which tiles the cells there.
        scrollToRect(NSMakeRect(location.x, location.y, 1, 1), false, nullptr);
        // The tiles must be updated before the second lookup, which would otherwise search the
        // same cells as the first.
        updateTiles();
        if (!manager->cellContainingPoint(location, &columnID, &rowID)) {
            updateChrome();
            return;
        }
    }
    const auto [anchorColumn, anchorRow] =
        anchorIndexes(*t, _rangeSelectionAnchorColumn, _rangeSelectionAnchorRow);
    const NSUInteger pc = t->columnIndexForIdentifier(columnID), pr = t->rowIndexForIdentifier(rowID);
    auto columnAt = [&](NSUInteger i) { return t->identifierForColumnAtIndex(i); };
    auto rowAt = [&](NSUInteger i) { return t->identifierForRowAtIndex(i); };
    switch (_tableSelection->type()) {
    case SVTableAttachmentSelectionType::CellRange:
        // With the anchor at column 2 and the pointer over column 0, the range covers columns 0 to
        // 2; rows are worked out the same way.
        _tableSelection->selectCellRangeAtColumns(span(anchorColumn, pc, columnAt),
                                                  span(anchorRow, pr, rowAt));
        announceCellRangeSelectionChangeForAccessibilityIfNecessary();
        break;
    case SVTableAttachmentSelectionType::Columns:
        _tableSelection->selectColumns(span(anchorColumn, pc, columnAt));
        break;
    case SVTableAttachmentSelectionType::Rows:
        _tableSelection->selectRows(span(anchorRow, pr, rowAt));
        break;
    default:
        break;
    }
    // The corner under the pointer stays in view: a drag past the visible edge scrolls.
    scrollToRect(manager->frameOfCell(columnID, rowID), false, nullptr);
    updateChrome();
}

void SVTableAttachmentViewController::dragCellRange(NSGestureRecognizerState state, NSPoint location,
                                                    const std::shared_ptr<NSView>& view) {
    switch (state) {
    case NSGestureRecognizerState::Began:
        cellRangeDragBeganOnView(view);
        break;
    case NSGestureRecognizerState::Changed:
        cellRangeDraggedAtLocation(location);
        break;
    // All three endings are handled alike: a cancelled drag keeps the selection from its last
    // change and is not rolled back.
    case NSGestureRecognizerState::Ended:
    case NSGestureRecognizerState::Cancelled:
    case NSGestureRecognizerState::Failed:
        updateTableTouchBarControllerIfNecessary();
        break;
    default:
        break;
    }
}

// ---- Shift with the arrows ----

void SVTableAttachmentViewController::extendCellRangeSelectionInDirection(NSUInteger direction, bool toEnd) {
    auto t = table();
    if (!t)
        return;
    // This snapshot is taken before anything changes. It supplies the lists to extend, the anchors
    // for single columns or rows, and the state to compare with at the end.
    const auto old = _tableSelection->copy();
    if (_tableSelection->type() != SVTableAttachmentSelectionType::CellRange) {
        if (old->columns().empty() || old->rows().empty()) {
            SVAssert(false, "We tried to extend an invalid selection");
            return;
        }
        const NSUUID column = old->columns().front(), row = old->rows().front();
        if (_selectionHighlightView)
            _selectionHighlightView->removeFromSuperview();
        if (auto editing = currentlyEditingTextView())
            endCellEditingSessionWithTextView(editing);
        _tableSelection->selectCellRangeAtColumns({column}, {row});
    }
    // A dimension that is one wide can only pivot on that column or row, so the anchor is renewed
    // here. Wider selections keep the anchor they already had.
    if (old->columns().size() == 1)
        _rangeSelectionAnchorColumn = old->columns().front();
    if (old->rows().size() == 1)
        _rangeSelectionAnchorRow = old->rows().front();
    const auto [anchorColumn, anchorRow] =
        anchorIndexes(*t, _rangeSelectionAnchorColumn, _rangeSelectionAnchorRow);
    enum class Side { LowerColumns, HigherColumns, Up, Down, None } side = Side::None;
    if (direction == SVTableCellDirectionUp)
        side = Side::Up;
    else if (direction == SVTableCellDirectionDown)
        side = Side::Down;
    else if (direction == SVTableCellDirectionLeft || direction == SVTableCellDirectionRight) {
        // Left means lower column indexes in a left-to-right table and higher ones in a
        // right-to-left table.
        const bool left = direction == SVTableCellDirectionLeft;
        if (t->isLeftToRight())
            side = left ? Side::LowerColumns : Side::HigherColumns;
        else if (t->isRightToLeft())
            side = left ? Side::HigherColumns : Side::LowerColumns;
    }
    std::vector<NSUUID> columns = old->columns();
    std::vector<NSUUID> rows = old->rows();
    const NSUInteger C = t->columnCount(), R = t->rowCount();
    auto columnAt = [&](NSUInteger i) { return t->identifierForColumnAtIndex(i); };
    auto rowAt = [&](NSUInteger i) { return t->identifierForRowAtIndex(i); };
    // Moves one end of the list by one, shrinking toward the anchor before growing beyond it. With
    // anchor 2 and columns 2 to 4, steps toward lower indexes give 2 to 3, then 2 alone, then 1 to
    // 2.
    auto step = [&](std::vector<NSUUID>& list, bool lower, NSUInteger anchor, NSUInteger count,
                    const std::function<NSUInteger(const NSUUID&)>& indexOf,
                    const std::function<NSUUID(NSUInteger)>& at) {
        if (list.empty())
            return;
        const NSUInteger first = indexOf(list.front()), last = indexOf(list.back());
        if (first == NSNotFound || last == NSNotFound)
            return;
        if (lower) {
            if (last > anchor)
                list.pop_back();
            else if (first > 0)
                list.insert(list.begin(), at(first - 1));
        } else {
            // Mirror case: a list reaching below the anchor loses its first entry, otherwise it
            // gains one at the back. The indexes are unsigned, so count is tested before 1 is
            // subtracted from it.
            if (first < anchor)
                list.erase(list.begin());
            else if (count > 0 && last < count - 1)
                list.push_back(at(last + 1));
        }
    };
    // One step, or to the table's edge, on the side's dimension.
    auto extend = [&](std::vector<NSUUID>& list, bool lower, NSUInteger anchor, NSUInteger count,
                      const std::function<NSUInteger(const NSUUID&)>& indexOf,
                      const std::function<NSUUID(NSUInteger)>& at) {
        // Going to the edge rebuilds the list from the anchor, which drops whatever lay on its
        // other side. In five columns with anchor 2 and 2 to 4 selected, extending toward lower
        // indexes gives 0 to 2.
        if (!toEnd)
            step(list, lower, anchor, count, indexOf, at);
        else if (count > 0)
            list = lower ? span(0, anchor, at) : span(anchor, count - 1, at);
    };
    if (side == Side::LowerColumns || side == Side::HigherColumns)
        extend(
            columns, side == Side::LowerColumns, anchorColumn, C,
            [&](const NSUUID& c) { return t->columnIndexForIdentifier(c); }, columnAt);
    else if (side == Side::Up || side == Side::Down)
        extend(
            rows, side == Side::Up, anchorRow, R,
            [&](const NSUUID& r) { return t->rowIndexForIdentifier(r); }, rowAt);
    _tableSelection->selectCellRangeAtColumns(std::move(columns), std::move(rows));
    // At the table's edge a step leaves the lists as they were, and an unchanged selection is
    // neither announced nor redrawn.
    if (!(*_tableSelection == *old)) {
        announceCellRangeSelectionChangeForAccessibilityIfNecessary();
        updateChrome();
        if (_selectionHighlightView && view() && view()->window() &&
            view()->window()->firstResponder() != _selectionHighlightView)
            sv_makeFirstResponder(_selectionHighlightView);
    }
}
