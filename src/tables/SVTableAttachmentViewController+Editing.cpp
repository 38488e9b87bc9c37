// The cell editing session of a table controller: beginning and ending the editing of a cell,
// leaving the table for the note text, and the moves between cells that Tab, Return and the
// arrows ask for.
#include "appkit/NSWindow.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <algorithm>
#include <utility>

namespace {
// For a cell at {10, 5} the start gives {10, 0}, the end {15, 0}, and every other location,
// SVTableCellLocationAll included, the whole {10, 5}.
NSRange rangeAtLocation(NSRange cell, SVTableCellLocation location) {
    switch (location) {
    case SVTableCellLocationStart:
        return NSMakeRange(cell.location, 0);
    case SVTableCellLocationEnd:
        return NSMakeRange(NSMaxRange(cell), 0);
    default:
        return cell;
    }
}
} // namespace

// ---- Beginning and ending ----

void SVTableAttachmentViewController::beginEditingCellWithColumnID(const NSUUID& columnID,
                                                                   const NSUUID& rowID,
                                                                   const SVTableTextRange& textRange) {
    auto manager = textViewManager();
    auto view = manager ? manager->textViewForColumn(columnID, true) : nullptr;
    // A column without a text view ends the attempt here, before any flag is touched.
    if (!view)
        return;
    // Stays set after this method returns: the block queued below clears it, just before it does
    // its own scroll.
    _preventScrolling = true;
    // Beginning to edit any cell forgets the row that Return appended, so moveReturnCell sets this
    // flag again only after its addRowAtIndex call has returned.
    _didRecentlyAutoAddRow = false;
    // While this is true, textViewDidChangeSelection ignores the selection set below, which would
    // otherwise look like the user moving to another cell. The old value is kept and put back, so
    // a call nested in another one does not end the outer one's protection early.
    const bool wasBeginning = std::exchange(_beginningCellEditing, true);
    willBeginEditingWithTextView(view);
    // Worked out only now, after willBeginEditingWithTextView may have changed column widths, so
    // the callback measures the view as it stands. With no callback, or an NSNotFound answer, the
    // view keeps the selection it had.
    const NSRange range = textRange ? textRange(*view) : NSNotFoundRange;
    if (range.location != NSNotFound)
        view->setSelectedRange(range);
    _beginningCellEditing = wasBeginning;
    manager->ensureCellPositionForColumn(columnID, rowID);
    // The queued block may outlive the controller and the view, so it holds both weakly and
    // carries the identifiers by value.
    std::weak_ptr<SVTableAttachmentViewController> weak = selfController();
    std::weak_ptr<SVTableColumnTextView> weakView = view;
    dispatch_async_main([weak, weakView, columnID, rowID] {
        auto me = weak.lock();
        auto textView = weakView.lock();
        if (!me)
            return;
        // Cleared even when the text view has gone in the meantime, or scrolling would stay
        // blocked for the controller.
        me->_preventScrolling = false;
        if (textView)
            me->scrollToSelectionInTextView(textView, true, [weak, columnID, rowID] {
                // This completion is handed on to the scroll, so the controller is looked up once
                // more. Tiles and buttons follow the scroll because they depend on what is then
                // visible.
                if (auto controller = weak.lock()) {
                    controller->updateTiles();
                    controller->showButtonsAtColumns({columnID}, {rowID});
                }
            });
    });
    // Rows of one column share a text view, so a move up or down within the column usually finds
    // it already first responder and skips the change. The flag marks a change made by this method
    // and covers just that call.
    if (!view->sv_isFirstResponder()) {
        _makingCellFirstResponder = true;
        sv_makeFirstResponder(view);
        _makingCellFirstResponder = false;
    }
    // Comes after the selection is set, since it finds the edited cell from the caret rather than
    // from rowID.
    didBeginEditingWithTextView(view);
}

void SVTableAttachmentViewController::beginEditingCellWithColumnID(const NSUUID& columnID,
                                                                   const NSUUID& rowID,
                                                                   SVTableCellLocation location) {
    beginEditingCellWithColumnID(columnID, rowID, [rowID, location](SVTableColumnTextView& view) {
        auto storage = view.columnTextStorage();
        // Looked up inside the callback, when the column's view is ready. A row the storage does
        // not know yields NSNotFoundRange, which leaves the selection alone.
        const NSRange cell = storage ? storage->characterRangeForRowID(rowID) : NSNotFoundRange;
        return NSRangeIsNotFound(cell) ? NSNotFoundRange : rangeAtLocation(cell, location);
    });
}

void SVTableAttachmentViewController::beginEditingCellWithColumnIDAtPoint(const NSUUID& columnID,
                                                                          const NSUUID& rowID,
                                                                          NSPoint touchPoint) {
    auto grid = tableContentView();
    // Where the tap lies in the column as the user saw it: beginning to edit may first give an
    // earlier edited column its new width, which moves the columns after it.
    auto manager = textViewManager();
    auto tapped = manager ? manager->textViewForColumn(columnID) : nullptr;
    // Filled only if the column already has a text view; otherwise the point is converted later,
    // from the view that editing brings up.
    const std::optional<NSPoint> inTapped =
        tapped && grid ? std::optional<NSPoint>(tapped->convertPointFromView(touchPoint, grid.get()))
                       : std::nullopt;
    // Kept for comparing identity alone and never dereferenced in the callback: the stored point
    // is valid only in the coordinates of this very view.
    const SVTableColumnTextView* tappedView = tapped.get();
    beginEditingCellWithColumnID(
        columnID, rowID, [grid, touchPoint, rowID, inTapped, tappedView](SVTableColumnTextView& view) {
            const NSPoint inView = inTapped && &view == tappedView
                                       ? *inTapped
                                       : view.convertPointFromView(touchPoint, grid.get());
            NSUInteger index = view.characterIndexForInsertionAtPoint(inView);
            // The caret stays inside the tapped cell.
            if (auto storage = view.columnTextStorage()) {
                // With a cell at {10, 5}, an index of 7 becomes 10 and one of 18 becomes 15; 15
                // itself is allowed, as the caret position after the last character.
                const NSRange cell = storage->characterRangeForRowID(rowID);
                if (!NSRangeIsNotFound(cell))
                    index = std::clamp<NSUInteger>(index, cell.location, NSMaxRange(cell));
            }
            return NSMakeRange(index, 0);
        });
}

void SVTableAttachmentViewController::beginEditingCellAtIndexes(NSUInteger column, NSUInteger row,
                                                                SVTableCellLocation location) {
    auto t = table();
    // Indexes outside the table are ignored. Past this check the work goes by identifiers, which
    // still name the same cell if rows or columns shift.
    if (!t || column >= t->columnCount() || row >= t->rowCount())
        return;
    beginEditingCellWithColumnID(t->identifierForColumnAtIndex(column), t->identifierForRowAtIndex(row),
                                 location);
}

void SVTableAttachmentViewController::willBeginEditingWithTextView(
    const std::shared_ptr<SVTableColumnTextView>&) {
    // Typing in the new cell must not join the undo step of the cell before it.
    breakUndoCoalescing();
    (void)updateEditedColumnWidths();
}

void SVTableAttachmentViewController::didBeginEditingWithTextView(
    const std::shared_ptr<SVTableColumnTextView>& view) {
    // A read-only view can show a selection but starts no editing session.
    if (!view || !view->isEditable())
        return;
    auto storage = view->columnTextStorage();
    if (!storage)
        return;
    NSRange cell{};
    // The row comes from the caret, which lets textViewDidChangeSelection use this method too when
    // the user moves the caret to another row without a call to beginEditingCellWithColumnID.
    const NSUUID rowID = storage->rowAtIndex(view->selectedRange().location, &cell);
    if (rowID == NSUUID::nullUUID())
        return;
    // Built apart from _tableSelection so that the two can be compared first: the delegate, undo
    // and session fields are rewired only when the cell differs.
    SVTableAttachmentSelection selection;
    selection.selectCellAtColumn(storage->columnID(), rowID);
    if (auto previous = currentlyEditingTextView())
        previous->setTextSelectionHidden(false);
    if (!(*_tableSelection == selection)) {
        auto me = selfController();
        claimProviderDelegate();
        storage->setUndoHelper(me);
        storage->setDelegate(me); // made before this controller acted on the table
        storage->setUndoManager(undoManager());
        setCurrentlyEditingTextView(view);
        _currentlyEditingTextStorage = storage;
        _tableSelection->selectCellAtColumn(storage->columnID(), rowID);
        cellFirstResponderChanged();
        showButtonsAtColumns({storage->columnID()}, {rowID});
        postAccessibilitySelectedCellsChanged();
    }
    // Needed for an unchanged cell as well, because the caret may now stand elsewhere in it,
    // beside text with other attributes.
    setTypingAttributesForTextView(view);
    updateChrome();
}

// Catches the caret crossing into another row of the same column, where the text view stays the
// same and no begin call is made. Changes during beginEditingCellWithColumnID are left to the
// didBeginEditingWithTextView call at its end.
void SVTableAttachmentViewController::textViewDidChangeSelection(const NSNotification& notification) {
    auto view = notification.object.object<SVTableColumnTextView>();
    if (!view || _beginningCellEditing || view != currentlyEditingTextView())
        return;
    auto storage = view->columnTextStorage();
    if (!storage || storage->isEditing())
        return; // a change of the column's text moves the caret with it; the cell stays
    const NSUUID rowID = storage->rowAtIndex(view->selectedRange().location, nullptr);
    if (rowID == NSUUID::nullUUID())
        return;
    const auto& columns = _tableSelection->columns();
    const auto& rows = _tableSelection->rows();
    // The size tests come before front(), which must not be called on an empty vector. A caret
    // move inside the selected cell stops here.
    if (_tableSelection->type() == SVTableAttachmentSelectionType::Cell && columns.size() == 1 &&
        rows.size() == 1 && columns.front() == storage->columnID() && rows.front() == rowID)
        return;
    // Another cell of the column: what follows (formatting, moves, undo) acts on it, as on any
    // cell whose editing began.
    _didRecentlyAutoAddRow = false;
    // This path does not pass through willBeginEditingWithTextView, so the undo step is closed
    // here.
    breakUndoCoalescing();
    didBeginEditingWithTextView(view);
}

// Accepts a null view, in which case the session state is still cleared. The table selection is
// left as it is; callers that want it gone, such as selectTable, unselect first.
void SVTableAttachmentViewController::endCellEditingSessionWithTextView(
    const std::shared_ptr<SVTableColumnTextView>& view) {
    if (view && view->sv_isFirstResponder())
        sv_resignFirstResponder(view);
    cellFirstResponderChanged();
    setCurrentlyEditingTextView(nullptr);
    _currentlyEditingTextStorage.reset();
    breakUndoCoalescing();
    if (auto provider = tableAttachmentProvider())
        provider->updateTableFromMOC();
    // A range, row or column selection still needs its buttons after cell editing ends; a single
    // cell or an empty selection does not.
    if (!_tableSelection->isRangeOrSpanningSelection())
        hideColumnRowButtons();
    if (view)
        if (auto manager = textViewManager())
            if (auto tiled = manager->textViewForColumn(view->columnID()))
                tiled->setNeedsDisplay(true);
}

void SVTableAttachmentViewController::setTypingAttributesForTextView(
    const std::shared_ptr<SVTableColumnTextView>& view) {
    auto storage = view ? view->columnTextStorage() : nullptr;
    if (!storage || storage->length() == 0)
        return;
    // Typing continues the text before the caret (or, at the cell's start, the text after it);
    // an empty cell keeps the view's typing attributes.
    const NSRange cell = view->currentCellRange();
    if (cell.length == 0)
        return;
    const NSUInteger location = view->selectedRange().location;
    // For a cell at {10, 5}, a caret at 13 reads index 12 and one at 15 reads 14, while a caret at
    // 10 reads 10, so the preceding cell's text is never consulted.
    const NSUInteger index = location > cell.location ? location - 1 : cell.location;
    // Subtracting 1 cannot wrap, because an empty storage returned above.
    NSAttributes attributes = storage->attributesAtIndex(std::min(index, storage->length() - 1));
    // Without this, text typed next to an attachment would carry the attachment's attribute.
    attributes.erase(NSAttachmentAttributeName);
    view->setTypingAttributes(attributes);
}

void SVTableAttachmentViewController::tappedTableAtLocation(NSPoint point) {
    auto manager = textViewManager();
    auto t = table();
    if (!manager || !t)
        return;
    // Three rounds are enough for a table with nothing in it: the first adds a column, the second
    // a row, and the third finds the cell. A table that lacks only one of the two is done a round
    // sooner.
    for (int attempt = 0; attempt < 3; ++attempt) {
        NSUUID columnID = NSUUID::nullUUID(), rowID = NSUUID::nullUUID();
        if (manager->cellContainingPoint(point, &columnID, &rowID)) {
            beginEditingCellWithColumnIDAtPoint(columnID, rowID, point);
            return;
        }
        // The table has cells but none at this point, so adding structure would not help.
        if (t->columnCount() > 0 && t->rowCount() > 0)
            break;
        // An empty table gets a column, then a row, and the tap lands in the new cell. The other
        // controllers of the table hear of each as of any structure change.
        if (t->columnCount() > 0) {
            (void)t->insertRowAtIndex(0);
            postChangeNotification(SVTableChangeKindRowsInserted, std::nullopt);
        } else {
            const NSUUID column = t->insertColumnAtIndex(0);
            // Gives the new column an entry in the width cache, taken from the layout manager's
            // width for it, before other controllers are notified.
            if (_columnWidthCache && _tableLayoutManager)
                _columnWidthCache->setDimension(
                    _tableLayoutManager->columnWidthManager()->widthOfColumn(column), column);
            postChangeNotification(SVTableChangeKindColumnsInserted, std::vector<NSUUID>{column});
        }
        redrawAndSave();
        // The next round asks the manager for the cell again, so the tiles must first reflect what
        // was just inserted.
        updateTiles();
    }
    SVLog::ui().error("tappedTableAtLocation: Unable to find cell for tapped location in table: %@",
                      t->description());
}

void SVTableAttachmentViewController::beginEditingInitialCell() {
    auto t = table();
    if (!t || t->columnCount() == 0 || t->rowCount() == 0)
        return;
    const NSUUID firstRow = t->identifierForRowAtIndex(0);
    const bool firstHasText = !t->stringForColumnID(t->identifierForColumnAtIndex(0), firstRow).empty();
    // With text in the first cell of a two-column table, editing starts at column 1 of row 0; with
    // that cell empty, at column 0.
    const NSUInteger column = firstHasText ? 1 : 0;
    if (column >= t->columnCount())
        return; // a one-column table whose only first cell holds text: no second cell to go to
    beginEditingCellWithColumnID(t->identifierForColumnAtIndex(column), firstRow, SVTableCellLocationEnd);
}

void SVTableAttachmentViewController::beginEditingSelectedRangeInTextView(
    const std::shared_ptr<SVTableColumnTextView>& view) {
    auto storage = view ? view->columnTextStorage() : nullptr;
    if (!storage)
        return;
    // Copied before editing begins, then set again through the callback, so a selection of several
    // characters survives. Its start decides which row is edited.
    const NSRange selection = view->selectedRange();
    const NSUUID rowID = storage->rowAtIndex(selection.location, nullptr);
    if (rowID == NSUUID::nullUUID())
        return;
    beginEditingCellWithColumnID(storage->columnID(), rowID,
                                 [selection](SVTableColumnTextView&) { return selection; });
}

void SVTableAttachmentViewController::moveIntoTableWithDirection(NSInteger direction) {
    auto t = table();
    if (!t || t->columnCount() == 0 || t->rowCount() == 0)
        return;
    // Direction 1 enters a left-to-right table at its first cell and a right-to-left one at its
    // last; direction 0 does the reverse. Any other value enters at the last cell.
    const bool first = (direction == 1 && t->isLeftToRight()) || (direction == 0 && t->isRightToLeft());
    if (first)
        beginEditingCellWithColumnID(t->identifierForColumnAtIndex(0), t->identifierForRowAtIndex(0),
                                     SVTableCellLocationStart);
    else
        beginEditingCellWithColumnID(t->identifierForColumnAtIndex(t->columnCount() - 1),
                                     t->identifierForRowAtIndex(t->rowCount() - 1), SVTableCellLocationEnd);
}

bool SVTableAttachmentViewController::containedInNoteSelection() {
    // Before the first layout, or while initial editing is still pending, the table never counts
    // as selected.
    if (!performedInitialLayout() || _shouldBeginInitialEditing)
        return false;
    auto note = noteTextView();
    const NSRange table = rangeOfTableInNote();
    if (!note || NSRangeIsNotFound(table))
        return false;
    for (NSRange range : note->selectedRanges()) {
        // Right after the note changed its selection, the earlier length stands in for the current
        // one. A range {20, 0} with a previous length of 8 is tested as {20, 8} and so covers a
        // table at {24, 1}. The loop variable is a copy, so the note's own selection is not
        // altered.
        if (note->didUpdateTextViewSelectedRange() && note->previousSelectedRangeLength() != 0)
            range.length = note->previousSelectedRangeLength();
        // A bare caret has an empty intersection and does not count. The remembered length is used
        // up only by a match; without one it stays for the next call.
        if (NSIntersectionRange(range, table).length > 0) {
            note->setDidUpdateTextViewSelectedRange(false);
            note->setPreviousSelectedRangeLength(0);
            return true;
        }
    }
    return false;
}

bool SVTableAttachmentViewController::acceptsKeystrokes() const {
    // Keys are refused while the table selection is being moved, even in an editable note.
    if (_tableSelection && _tableSelection->isMoving())
        return false;
    return isNoteEditable();
}

void SVTableAttachmentViewController::scrollToSelectionInTextView(
    const std::shared_ptr<SVTableColumnTextView>& view, bool animated, std::function<void()> completion) {
    auto manager = textViewManager();
    auto grid = tableContentView();
    // On this early return the completion is not called, so callers must not rely on it for
    // cleanup.
    if (!view || !manager || !grid)
        return;
    // Horizontal extent comes from the column and vertical extent from the selection: a column at
    // x 100, 80 wide, with a caret line at y 240, 18 high, gives {100, 240, 80, 18}. The full
    // column width is asked for, but not the full height of a long cell.
    const NSRect column = manager->frameOfColumn(view->columnID());
    const NSRect selection = view->convertRectToView(view->selectionRect(), grid.get());
    scrollToRect(NSMakeRect(column.origin.x, selection.origin.y, column.size.width, selection.size.height),
                 animated, std::move(completion));
}

// ---- Leaving the table ----

NSRange SVTableAttachmentViewController::rangeOfTableInNote() const {
    auto layout = noteLayoutManager();
    auto a = attachment();
    return layout && a ? layout->rangeForAttachment(a) : NSNotFoundRange;
}

// Offsets count from the table's attachment in the note. For a table at 30, offset 0 puts the
// caret at 30, before it, 1 at 31, just after it, 2 at 32 and -1 at 29.
void SVTableAttachmentViewController::beginEditingNoteAtOffset(NSInteger offset) {
    // Unselecting comes first so that endCellEditingSessionWithTextView sees no range selection
    // and hides the row and column buttons.
    _tableSelection->unselect();
    if (auto editing = currentlyEditingTextView())
        endCellEditingSessionWithTextView(editing);
    const NSRange table = rangeOfTableInNote();
    // A table no longer in the note text: the table selection is cleared and the note's own
    // selection stays where it is.
    if (NSRangeIsNotFound(table)) {
        updateChrome();
        return;
    }
    // Signed arithmetic, because a table at the very start of the note with offset -1 gives -1,
    // which becomes 0 below instead of wrapping to a huge location.
    const NSInteger location = static_cast<NSInteger>(table.location) + offset;
    beginEditingNoteAtRange(NSMakeRange(location > 0 ? static_cast<NSUInteger>(location) : 0, 0));
}

// Selects the table as an attachment in the note text, not its cells, so the cell selection and
// the editing session end first. If the table is not found in the note, nothing new is selected.
void SVTableAttachmentViewController::selectTable() {
    _tableSelection->unselect();
    if (auto editing = currentlyEditingTextView())
        endCellEditingSessionWithTextView(editing);
    const NSRange table = rangeOfTableInNote();
    if (!NSRangeIsNotFound(table))
        beginEditingNoteAtRange(table);
}

NSRect SVTableAttachmentViewController::frameOfCellForColumnTextView(
    const std::shared_ptr<SVTableColumnTextView>& view, const NSUUID& rowID) {
    auto manager = textViewManager();
    // The manager's frame is in the superview's coordinates, so a view outside any superview has
    // nothing to convert from and gives an empty rectangle.
    if (!view || !manager || !view->superview())
        return NSRect{};
    return view->convertRectFromView(manager->frameOfCell(view->columnID(), rowID), view->superview().get());
}

// ---- Moves between cells ----

bool SVTableAttachmentViewController::currentCellIndexes(NSUInteger& column, NSUInteger& row, bool needColumn,
                                                         const char* message) const {
    auto t = const_cast<SVTableAttachmentViewController*>(this)->table();
    // Both start as NSNotFound, so a failed lookup cannot leave a usable index behind. A true
    // result also means that the table exists, which is why callers use it without a check.
    column = row = NSNotFound;
    if (t && !_tableSelection->columns().empty())
        column = t->columnIndexForIdentifier(_tableSelection->columns().front());
    if (t && !_tableSelection->rows().empty())
        row = t->rowIndexForIdentifier(_tableSelection->rows().front());
    // With needColumn false, a true result may still leave column at NSNotFound, so such callers,
    // moveReturnCell and moveNextLineAtLocation, use the row alone.
    if (row == NSNotFound || (needColumn && column == NSNotFound)) {
        SVLog::ui().debug("%@", std::string(message));
        return false;
    }
    return true;
}

void SVTableAttachmentViewController::moveNextCell() {
    if (!currentlyEditingTextView())
        return;
    clearAutoCompletionView();
    NSUInteger c = 0, r = 0;
    if (!currentCellIndexes(c, r, true, "moveNextCell: column or row index not found"))
        return;
    auto t = table();
    const NSUInteger C = t->columnCount(), R = t->rowCount();
    // In a row that Return has just appended and that is still empty, moving on acts like a second
    // Return from whichever column: the row goes and the caret leaves the table.
    if (r + 1 == R && _didRecentlyAutoAddRow && t->rowIsEmptyAtIndex(r)) {
        moveReturnCell();
        return;
    }
    // In a table of 3 columns and 2 rows, the last cell of row 0 leads to column 0 of row 1, while
    // the last cell of row 1 goes to moveReturnCell, which normally appends a row.
    if (c + 1 >= C) {
        if (r + 1 >= R)
            moveReturnCell();
        else
            moveNextLineAtLocation(preferredNavigationSelection());
        return;
    }
    moveNextCellAtLocation(preferredNavigationSelection());
}

void SVTableAttachmentViewController::movePrevCell() {
    if (!currentlyEditingTextView())
        return;
    clearAutoCompletionView();
    // From the first cell this leaves for the note, just before the table.
    movePrevCellAtLocation(preferredNavigationSelection());
}

void SVTableAttachmentViewController::moveReturnCell() {
    if (!currentlyEditingTextView())
        return;
    clearAutoCompletionView();
    NSUInteger c = 0, r = 0;
    if (!currentCellIndexes(c, r, false, "moveReturnCell: row index not found"))
        return;
    auto t = table();
    const NSUInteger R = t->rowCount();
    if (r + 1 < R) {
        moveDownCellAtLocation(preferredNavigationSelection());
        return;
    }
    const bool lastEmpty = t->rowIsEmptyAtIndex(R - 1);
    // Here r is the last row, so lastEmpty describes the current one. The first Return appends a
    // row; a second one in that row, still empty, goes on to remove it. Any text in it makes
    // Return append another instead.
    if (!_didRecentlyAutoAddRow || !lastEmpty) {
        addRowAtIndex(R);
        // Set after the call, since beginning to edit a cell of the new row would clear it.
        _didRecentlyAutoAddRow = true;
        return;
    }
    // The row the previous Return appended is still empty: it goes, and the caret leaves.
    if (R >= 2) {
        // Read before the removal, after which index r no longer names this row.
        const NSUUID rowID = t->identifierForRowAtIndex(r);
        // Editing ends while the row still exists, so the session does not hold on to a cell that
        // is gone.
        if (auto editing = currentlyEditingTextView())
            endCellEditingSessionWithTextView(editing);
        claimProviderDelegate();
        t->removeRowAtIndex(r);
        cleanDeletedRow(rowID);
        // The other controllers of the table drop the row too.
        postChangeNotification(SVTableChangeKindRowsRemoved, std::vector<NSUUID>{rowID});
        redrawAndSave();
    }
    beginEditingNoteAtOffset(2);
}

void SVTableAttachmentViewController::moveShiftReturnCell() {
    if (!currentlyEditingTextView())
        return;
    clearAutoCompletionView();
    moveUpCellAtLocation(preferredNavigationSelection());
}

void SVTableAttachmentViewController::moveUpCell() {
    if (!currentlyEditingTextView())
        return;
    clearAutoCompletionView();
    // Arrives at the end of the cell above, as moveDownCell arrives at the start of the one below,
    // so that repeating the arrow carries on in the same direction.
    moveUpCellAtLocation(SVTableCellLocationEnd);
}

void SVTableAttachmentViewController::moveDownCell() {
    if (!currentlyEditingTextView())
        return;
    clearAutoCompletionView();
    moveDownCellAtLocation(SVTableCellLocationStart);
}

void SVTableAttachmentViewController::moveLeftCell() {
    if (!currentlyEditingTextView())
        return;
    clearAutoCompletionView();
    auto t = table();
    // In a right-to-left table the next column lies to the left, so the left arrow moves forward
    // there. A missing table also takes the second branch, where currentCellIndexes stops the
    // move.
    if (t && t->isLeftToRight())
        movePrevCellAtLocation(SVTableCellLocationEnd);
    else
        moveNextCellAtLocation(SVTableCellLocationStart);
}

void SVTableAttachmentViewController::moveRightCell() {
    if (!currentlyEditingTextView())
        return;
    clearAutoCompletionView();
    auto t = table();
    if (t && t->isLeftToRight())
        moveNextCellAtLocation(SVTableCellLocationStart);
    else
        movePrevCellAtLocation(SVTableCellLocationEnd);
}

void SVTableAttachmentViewController::moveNextCellAtLocation(SVTableCellLocation location) {
    if (!currentlyEditingTextView())
        return;
    NSUInteger c = 0, r = 0;
    if (!currentCellIndexes(c, r, true, "moveNext: column or row index not found"))
        return;
    auto t = table();
    const NSUInteger C = t->columnCount(), R = t->rowCount();
    // Unlike moveNextCell, this never appends a row: from the last cell the caret goes to the
    // note, right after the table.
    if (c + 1 >= C && r + 1 >= R) {
        beginEditingNoteAtOffset(1);
        return;
    }
    if (c + 1 < C)
        beginEditingCellAtIndexes(c + 1, r, location);
    else
        beginEditingCellAtIndexes(0, r + 1, location);
}

void SVTableAttachmentViewController::movePrevCellAtLocation(SVTableCellLocation location) {
    if (!currentlyEditingTextView())
        return;
    NSUInteger c = 0, r = 0;
    if (!currentCellIndexes(c, r, true, "movePrev: column or row index not found"))
        return;
    auto t = table();
    if (c == 0 && r == 0) {
        beginEditingNoteAtOffset(0);
        return;
    }
    // When c is 0, r is at least 1 here, so r - 1 cannot wrap. From column 0 of row 2 the caret
    // goes to the last column of row 1.
    if (c > 0)
        beginEditingCellAtIndexes(c - 1, r, location);
    else
        beginEditingCellAtIndexes(t->columnCount() - 1, r - 1, location);
}

void SVTableAttachmentViewController::moveUpCellAtLocation(SVTableCellLocation location) {
    if (!currentlyEditingTextView())
        return;
    NSUInteger c = 0, r = 0;
    if (!currentCellIndexes(c, r, true, "moveUp: column or row index not found"))
        return;
    if (r == 0) {
        // One position further back than the exit in movePrevCellAtLocation, which stops directly
        // before the table.
        beginEditingNoteAtOffset(-1);
        return;
    }
    beginEditingCellAtIndexes(c, r - 1, location);
}

void SVTableAttachmentViewController::moveDownCellAtLocation(SVTableCellLocation location) {
    if (!currentlyEditingTextView())
        return;
    NSUInteger c = 0, r = 0;
    if (!currentCellIndexes(c, r, true, "moveDown: column or row index not found"))
        return;
    // Moving down from the last row leaves the table at the same offset as the second Return does,
    // and adds no row.
    if (r + 1 >= table()->rowCount()) {
        beginEditingNoteAtOffset(2);
        return;
    }
    beginEditingCellAtIndexes(c, r + 1, location);
}

void SVTableAttachmentViewController::moveNextLineAtLocation(SVTableCellLocation location) {
    if (!currentlyEditingTextView())
        return;
    NSUInteger c = 0, r = 0;
    if (!currentCellIndexes(c, r, false, "moveNextLine: row index not found"))
        return;
    // On the last row nothing happens; moveNextCell sends that case to moveReturnCell instead.
    if (r + 1 < table()->rowCount())
        beginEditingCellAtIndexes(0, r + 1, location);
}

// ---- The selection view ----

void SVTableAttachmentViewController::selectionDidResignFirstResponder(const std::shared_ptr<NSView>&) {
    // The keyboard left a row, column or range selection (not for a cell of it).
    if (_tableSelection->isRangeOrSpanningSelection() && !_updatingChrome)
        hideColumnRowButtons();
}

std::shared_ptr<NSResponder>
SVTableAttachmentViewController::beginEditingForSelectionView(const std::shared_ptr<NSView>&) {
    if (_tableSelection->columns().empty() || _tableSelection->rows().empty())
        return nullptr;
    // Copies rather than references, because beginning to edit replaces the selection these come
    // from. When several cells are selected, the first column and first row decide.
    const NSUUID column = _tableSelection->columns().front(), row = _tableSelection->rows().front();
    // The whole cell is selected, so what is typed next replaces its text.
    beginEditingCellWithColumnID(column, row, SVTableCellLocationAll);
    return currentlyEditingTextView();
}
