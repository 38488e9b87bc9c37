// The mouse over a table on the Mac: a press in a cell puts the caret there (beginning the cell's
// editing), a drag selects text and, once it leaves the cell, a range of cells; Shift-click
// selects the range from the edited cell to the clicked one; a key typed on a one-cell range
// begins editing that cell.
#include "appkit/NSEvent.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableTextViewManager.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include <algorithm>

// Converting from a null view means converting from window coordinates, which is what the event
// carries. Without a grid or an event the answer is the zero point.
NSPoint SVMacTableAttachmentViewController::gridPointOfEvent(const std::shared_ptr<NSEvent>& event) const {
    auto grid = tableContentView();
    if (!grid || !event)
        return NSPoint{};
    return grid->convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr));
}

// Finds the cell under a grid point, then the insertion index in that column's text, held inside
// the cell. The result is an index into the whole column's text, not into the cell. The two out
// parameters are optional and are written as soon as a cell is found, so they can be set even when
// NSNotFound is returned.
NSUInteger SVMacTableAttachmentViewController::characterIndexForPoint(NSPoint point, NSUUID* columnID,
                                                                      NSUUID* rowID) {
    auto manager = textViewManager();
    auto grid = tableContentView();
    NSUUID column = NSUUID::nullUUID(), row = NSUUID::nullUUID();
    if (!manager || !grid || !manager->cellContainingPoint(point, &column, &row))
        return NSNotFound;
    if (columnID)
        *columnID = column;
    if (rowID)
        *rowID = row;
    auto view = manager->textViewForColumn(column);
    auto storage = view ? view->columnTextStorage() : nullptr;
    if (!view || !storage)
        return NSNotFound;
    const NSUInteger index =
        view->characterIndexForInsertionAtPoint(view->convertPointFromView(point, grid.get()));
    const NSRange cell = storage->characterRangeForRowID(row);
    if (NSRangeIsNotFound(cell))
        return NSNotFound;
    // The text view may answer an index in a neighbouring row, for instance for a press in the
    // empty space below a short text. For a cell at {10, 5}, an index of 22 becomes 15 and one of
    // 7 becomes 10.
    return std::min(std::max(index, cell.location), NSMaxRange(cell));
}

// Puts the caret at the point and answers its index in the column's text, or NSNotFound, with
// nothing changed, when no cell or column view is there.
NSUInteger SVMacTableAttachmentViewController::beginEditingAtLocation(NSPoint point) {
    NSUUID column = NSUUID::nullUUID(), row = NSUUID::nullUUID();
    const NSUInteger index = characterIndexForPoint(point, &column, &row);
    if (index == NSNotFound)
        return NSNotFound;
    auto manager = textViewManager();
    auto view = manager ? manager->textViewForColumn(column) : nullptr;
    if (!view)
        return NSNotFound;
    // The glyph under the point decides on which side of a line break the caret stands.
    NSSelectionAffinity affinity = NSSelectionAffinityDownstream;
    if (auto layout = view->layoutManager(); layout && view->textContainer()) {
        NSPoint inView = view->convertPointFromView(point, tableContentView().get());
        const NSPoint origin = view->textContainerOrigin();
        inView.x -= origin.x;
        inView.y -= origin.y;
        // This is the character whose glyph is under the point, while index is the gap nearest to
        // it. On the right half of a wrapped line's last glyph, say character 8, index is 9:
        // greater, so the affinity is upstream and the caret stays at the end of that line instead
        // of jumping to the start of the next.
        const NSUInteger character = layout->characterIndexForPoint(inView, view->textContainer());
        affinity = index <= character ? NSSelectionAffinityDownstream : NSSelectionAffinityUpstream;
    }
    if (view == currentlyEditingTextView()) {
        view->setSelectedRanges({NSMakeRange(index, 0)}, affinity, false);
    } else {
        // The caret is set inside the callback because a returned range could not carry the
        // affinity; NSNotFoundRange is answered since the selection is already made.
        beginEditingCellWithColumnID(column, row, [index, affinity](SVTableColumnTextView& textView) {
            textView.setSelectedRanges({NSMakeRange(index, 0)}, affinity, false);
            return NSNotFoundRange;
        });
    }
    return index;
}

// ---- The mouse in a column text view ----

void SVMacTableAttachmentViewController::textView(const std::shared_ptr<SVTableColumnTextView>& view,
                                                  const std::shared_ptr<NSEvent>& mouseDown) {
    if (!view || !mouseDown)
        return;
    // The range gesture is tried first. What is decided here is kept in _mouseGesture, which
    // steers the drag and mouse-up calls that follow this press.
    const NSPoint point = gridPointOfEvent(mouseDown);
    if (shouldAttemptShiftSelectCellRange(point, mouseDown->modifierFlags())) {
        _mouseGesture = MouseGesture::ShiftRange;
        shiftSelectCellRange(NSGestureRecognizerState::Began, point);
        return;
    }
    _mouseGesture = MouseGesture::Text;
    NSUUID column = NSUUID::nullUUID(), row = NSUUID::nullUUID();
    const NSUInteger index = characterIndexForPoint(point, &column, &row);
    // The anchor is where a following drag starts its text selection. A press that hits no cell
    // leaves it alone.
    if (index != NSNotFound)
        _textSelectionAnchorIndex = index;
    if (view == currentlyEditingTextView()) {
        if (index != NSNotFound) {
            const NSRange selected = view->selectedRange();
            if ((mouseDown->modifierFlags() & NSEventModifierFlagShift) && !NSRangeIsNotFound(selected)) {
                // Shift-click extends the selection from its far end to the press.
                const NSUInteger anchor =
                    index < selected.location ? NSMaxRange(selected) : selected.location;
                // With {10, 5} selected, a press at 4 anchors at 15 and selects {4, 11}; a press
                // at 20 anchors at 10 and selects {10, 10}. The anchor is stored so that dragging
                // on continues from the same end.
                _textSelectionAnchorIndex = anchor;
                view->setSelectedRange(
                    NSMakeRange(std::min(anchor, index), std::max(anchor, index) - std::min(anchor, index)));
            } else {
                view->setSelectedRange(NSMakeRange(index, 0));
            }
            showButtonsAtColumns({column}, {row});
        }
    } else {
        (void)beginEditingAtLocation(point);
    }
}

// Called with the ranges the text view proposes while the mouse selects; the answer is what it
// should use. Once the mouse is no longer selecting, the proposal passes through untouched.
std::vector<NSRange>
SVMacTableAttachmentViewController::textView(const std::shared_ptr<SVTableColumnTextView>& view,
                                             const std::vector<NSRange>& selectedRanges, NSPoint location,
                                             bool stillSelecting) {
    if (!stillSelecting || !view)
        return selectedRanges;
    auto grid = tableContentView();
    const NSPoint point = grid ? grid->convertPointFromView(location, view.get()) : location;
    if (_mouseGesture == MouseGesture::ShiftRange) {
        shiftSelectCellRange(NSGestureRecognizerState::Changed, point);
        // Answering the present ranges keeps the text selection still while the drag extends the
        // range of cells.
        return view->selectedRanges();
    }
    // Without an anchor the press did not land in a cell's text, so the drag does not count as
    // selecting text.
    _isSelectingTextWithMouse = _textSelectionAnchorIndex != NSNotFound;
    textRangeDraggedAtLocation(point);
    return selectedRanges;
}

void SVMacTableAttachmentViewController::mouseUpOnTextView(const std::shared_ptr<SVTableColumnTextView>&) {
    // Reset at once, so the next press starts from None whichever branch is taken here.
    const MouseGesture gesture = std::exchange(_mouseGesture, MouseGesture::None);
    if (gesture == MouseGesture::ShiftRange) {
        // No event reaches this method, so the zero point is passed; with Ended the location
        // carries no position.
        shiftSelectCellRange(NSGestureRecognizerState::Ended, NSPoint{});
        return;
    }
    _textSelectionAnchorIndex = NSNotFound;
    _isSelectingTextWithMouse = false;
    textRangeDragEnded();
}

// ---- Keys on a one-cell range ----

std::shared_ptr<NSResponder>
SVMacTableAttachmentViewController::beginEditingForSelectionView(const std::shared_ptr<NSView>&) {
    auto selection = tableSelection();
    auto t = table();
    if (!selection || !t)
        return nullptr;
    SVAssert(selection->type() != SVTableAttachmentSelectionType::Cell,
             "Not expecting a call to -beginEditingForSelectionView: when editing a cell.");
    // Typing can only go to one cell, so larger ranges and whole columns or rows answer null and
    // begin nothing.
    if (selection->type() != SVTableAttachmentSelectionType::CellRange || selection->columns().size() != 1 ||
        selection->rows().size() != 1)
        return nullptr;
    const NSUUID column =
        selection->columns().empty() ? t->identifierForColumnAtIndex(0) : selection->columns().front();
    const NSUUID row = selection->rows().empty() ? t->identifierForRowAtIndex(0) : selection->rows().front();
    auto manager = textViewManager();
    auto view = manager ? manager->textViewForColumn(column) : nullptr;
    beginEditingCellWithColumnID(column, row, SVTableCellLocationAll);
    return view;
}

// ---- Shift-click ----

bool SVMacTableAttachmentViewController::shouldAttemptShiftSelectCellRange(NSPoint location,
                                                                           NSEventModifierFlags flags) {
    // Needs Shift, a cell under the point, and a selection that is an edited cell or a range of
    // cells. Selected columns or rows give no single cell to extend from, so they are refused.
    auto manager = textViewManager();
    auto selection = tableSelection();
    NSUUID column = NSUUID::nullUUID(), row = NSUUID::nullUUID();
    if (!manager || !selection || (flags & NSEventModifierFlagShift) == 0 ||
        !manager->cellContainingPoint(location, &column, &row))
        return false;
    if (selection->type() == SVTableAttachmentSelectionType::Cell && selection->columns().front() == column &&
        selection->rows().front() == row)
        return false; // Shift-click in the edited cell extends its text selection
    return selection->type() == SVTableAttachmentSelectionType::Cell ||
           selection->type() == SVTableAttachmentSelectionType::CellRange;
}

// The same test for a point in window coordinates. It only asks: the selection and the gesture are
// left as they are.
bool SVMacTableAttachmentViewController::pressSelectsCellRange(NSPoint locationInWindow,
                                                               NSEventModifierFlags flags) {
    auto grid = tableContentView();
    return grid &&
           shouldAttemptShiftSelectCellRange(
               grid->convertPointFromView(locationInWindow, static_cast<const NSView*>(nullptr)), flags);
}

// Began fixes the anchor cell and selects up to the pressed one; later states go on as an ordinary
// cell range drag from that anchor.
void SVMacTableAttachmentViewController::shiftSelectCellRange(NSGestureRecognizerState state,
                                                              NSPoint location) {
    auto selection = tableSelection();
    if (!selection || (selection->type() != SVTableAttachmentSelectionType::CellRange &&
                       selection->type() != SVTableAttachmentSelectionType::Cell))
        return;
    if (state != NSGestureRecognizerState::Began) {
        sv_makeFirstResponder(selectionHighlightView());
        dragCellRange(state, location, nullptr);
        return;
    }
    if (selection->type() == SVTableAttachmentSelectionType::Cell) {
        // The anchor is taken from the edited cell before its editing ends, since ending the
        // session may change the selection it is read from. If a range is already selected, this
        // block is skipped and the earlier anchor stays, so a second Shift-click resizes the range
        // from the same corner.
        setRangeSelectionAnchorColumn(selection->columns().front());
        setRangeSelectionAnchorRow(selection->rows().front());
        if (auto editing = currentlyEditingTextView())
            endCellEditingSessionWithTextView(editing);
        selection->selectCellRangeAtColumns({rangeSelectionAnchorColumn()}, {rangeSelectionAnchorRow()});
    }
    SVAssert(rangeSelectionAnchorColumn() != NSUUID::nullUUID(), "Expected non-nil value for '%s'",
             std::string("self.rangeSelectionAnchorColumn"));
    SVAssert(rangeSelectionAnchorRow() != NSUUID::nullUUID(), "Expected non-nil value for '%s'",
             std::string("self.rangeSelectionAnchorRow"));
    // Relies on the anchor and on the selection being a cell range by now; the one-cell selection
    // above provides both when a cell was being edited.
    cellRangeDraggedAtLocation(location);
    sv_makeFirstResponder(selectionHighlightView());
}
