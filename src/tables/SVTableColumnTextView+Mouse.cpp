// The mouse in a column text view: a press goes to the table's controller (which places the
// caret, begins editing the cell or starts a range), a drag selects text from the caret the press
// left, kept inside that cell, and the controller sees every proposed selection so that leaving
// the cell can turn the drag into a range of cells.
#include "appkit/NSApplication.h"
#include "appkit/NSWindow.h"
#include "tables/SVTableColumnTextView.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include <algorithm>

std::shared_ptr<SVTableColumnTextViewMouseHandling> SVTableColumnTextView::mouseHandler() const {
    return std::dynamic_pointer_cast<SVTableColumnTextViewMouseHandling>(
        std::dynamic_pointer_cast<NSObject>(cellDelegate()));
}

std::vector<NSRange> SVTableColumnTextView::proposedMouseSelection(NSPoint pointInView) const {
    auto* me = const_cast<SVTableColumnTextView*>(this);
    NSUInteger index = me->characterIndexForInsertionAtPoint(pointInView);
    const NSUInteger anchor = _mouseAnchor == NSNotFound ? selectedRange().location : _mouseAnchor;
    // The text selection never leaves the cell the press was in.
    if (auto storage = columnTextStorage()) {
        NSRange cell{};
        if (storage->rowAtIndex(anchor, &cell) != NSUUID::nullUUID() && !NSRangeIsNotFound(cell))
            index = std::clamp<NSUInteger>(index, cell.location, NSMaxRange(cell));
    }
    const NSUInteger start = std::min(anchor, index), end = std::max(anchor, index);
    return {NSMakeRange(start, end - start)};
}

std::shared_ptr<NSView> SVTableColumnTextView::nextValidKeyView() const {
    return std::const_pointer_cast<SVTableColumnTextView>(
        std::static_pointer_cast<const SVTableColumnTextView>(shared_from_this()));
}

NSEventModifierFlags SVTableColumnTextView::modifierFlagAffectingSelection() const {
    const auto& ranges = selectedRanges();
    const bool caretOnly = ranges.size() <= 1 && (ranges.empty() || ranges.front().length == 0);
    const NSEventModifierFlags flags = NSEventModifierFlagControl | NSEventModifierFlagOption;
    return caretOnly ? flags : flags | NSEventModifierFlagCommand;
}

bool SVTableColumnTextView::acceptsFirstResponder() const {
    if (!isSelectable())
        return false;
    auto event = NSApplication::sharedApplication()->currentEvent();
    auto handler = mouseHandler();
    return !(event && handler && event->type() == NSEventType::LeftMouseDown &&
             handler->pressSelectsCellRange(event->locationInWindow(), event->modifierFlags()));
}

void SVTableColumnTextView::mouseDown(const std::shared_ptr<NSEvent>& event) {
    auto handler = mouseHandler();
    if (!event || !handler) {
        SVMacBaseTextView::mouseDown(event);
        return;
    }
    handler->textView(self<SVTableColumnTextView>(), event);
    // A drag goes on from the end the press did not move (a Shift-click before the selection
    // moved its start).
    const NSRange selected = selectedRange();
    _mouseAnchor = selected.location;
    if ((event->modifierFlags() & NSEventModifierFlagShift) && selected.length > 0 &&
        characterIndexForInsertionAtPoint(convertPointFromView(
            event->locationInWindow(), static_cast<const NSView*>(nullptr))) <= selected.location)
        _mouseAnchor = NSMaxRange(selected);
}

void SVTableColumnTextView::mouseDragged(const std::shared_ptr<NSEvent>& event) {
    auto handler = mouseHandler();
    if (!event || !handler) {
        SVMacBaseTextView::mouseDragged(event);
        return;
    }
    const NSPoint point =
        convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr));
    const auto ranges =
        handler->textView(self<SVTableColumnTextView>(), proposedMouseSelection(point), point, true);
    if (!ranges.empty() && ranges != selectedRanges())
        setSelectedRanges(ranges, selectionAffinity(), true);
}

void SVTableColumnTextView::mouseUp(const std::shared_ptr<NSEvent>& event) {
    auto handler = mouseHandler();
    if (!event || !handler) {
        SVMacBaseTextView::mouseUp(event);
        return;
    }
    const auto ranges = handler->textView(
        self<SVTableColumnTextView>(), selectedRanges(),
        convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr)), false);
    if (!ranges.empty() && ranges != selectedRanges())
        setSelectedRanges(ranges, selectionAffinity(), false);
    _mouseAnchor = NSNotFound;
    handler->mouseUpOnTextView(self<SVTableColumnTextView>());
}
