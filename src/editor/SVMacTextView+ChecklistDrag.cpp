// Dragging a checklist item whole: starting the drag, the drop index snapping to item
// boundaries with its insertion line, and the drop that adopts the target's indent and direction.
#include "appkit/NSApplication.h"
#include "appkit/NSColor.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "editor/SVChecklistDragUtilities.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSString.h"
#include "foundation/NSUndoManager.h"
#include "quartzcore/CALayer.h"
#include "quartzcore/CATransaction.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVTodoButton.h"
#include "velloe_ui/TTTextStorage.h"

namespace {
// Gives null when the view has no editor controller or the controller has no note. Callers compare
// the returned pointers, so two views count as showing the same note only when they share one note
// object, or when both have none.
std::shared_ptr<SVNote> editorNote(const SVMacTextView& view) {
    auto controller = view.editorController();
    return controller ? controller->note() : nullptr;
}

// An empty string counts as blank, because all_of is true on an empty range. Newline and the line
// separator are accepted too, so a line taken together with its terminator still passes.
bool isBlank(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == 0x2028; });
}

// The bounds check lets callers ask at the very end of the text, where no character carries
// attributes; they get null there and must handle it.
std::shared_ptr<TTParagraphStyle> styleAt(const NSTextStorage& storage, NSUInteger index) {
    if (index >= storage.length())
        return nullptr;
    return NSDictionaryValue(storage.attributesAtIndex(index), TTAttributeNameParagraphStyle)
        .object<TTParagraphStyle>();
}
} // namespace

// ---- Starting ----

bool SVMacTextView::canDragChecklistAtPoint(NSPoint point,
                                            std::shared_ptr<SVTrackedParagraph>* outTrackedParagraph) {
    // Hit testing takes the point in the superview's coordinates.
    auto superview = this->superview();
    // Without a superview to convert through, the frame's origin is added by hand: a point (5, 5)
    // in a view whose frame starts at (10, 20) becomes (15, 25).
    const NSPoint outside = superview ? convertPointToView(point, superview.get())
                                      : NSMakePoint(point.x + frame().origin.x, point.y + frame().origin.y);
    // The deepest view under the point may be inside the button, so the walk climbs through the
    // superviews until it meets a button or this view.
    for (auto hit = hitTest(outside); hit; hit = hit->superview()) {
        if (auto button = std::dynamic_pointer_cast<SVTodoButton>(hit)) {
            // A button that has no paragraph yet ends the walk, and the decision falls to the
            // character under the point.
            if (!button->trackedParagraph())
                break;
            if (outTrackedParagraph)
                *outTrackedParagraph = button->trackedParagraph();
            return true;
        }
        if (hit.get() == this)
            break;
    }
    auto storage = textStorage();
    if (!storage || storage->length() == 0)
        return false;
    // A press on the text counts only with a single bare caret. A press on a button has already
    // returned true above, so a selection does not stop that one.
    if (selectedRanges().size() >= 2 || selectedRange().length != 0)
        return false;
    const NSUInteger index = characterIndexForPoint(point);
    auto item = SVChecklistDragUtilities::itemAtIndex(*this, index);
    if (!item)
        return false;
    if (outTrackedParagraph)
        *outTrackedParagraph = item;
    return true;
}

// Only the Began state acts, so the later states of one press cannot start a second drag.
void SVMacTextView::didLongPressForChecklistDrag(const std::shared_ptr<NSGestureRecognizer>& recognizer) {
    if (!recognizer || recognizer->state() != NSGestureRecognizerState::Began)
        return;
    std::shared_ptr<SVTrackedParagraph> item;
    if (!canDragChecklistAtPoint(recognizer->locationInView(self()), &item) || !item)
        return;
    // The recognizer is cancelled before the drag starts, so the press is over for it by the time
    // dragSelectionWithEvent takes the event.
    recognizer->setState(NSGestureRecognizerState::Cancelled);
    beginDragForTrackedChecklistParagraph(item);
}

void SVMacTextView::beginDragForChecklistButton(const std::shared_ptr<SVTodoButton>& button) {
    if (button && button->trackedParagraph())
        beginDragForTrackedChecklistParagraph(button->trackedParagraph());
}

// Both ways of starting, the button and the long press, end here. The order matters: the item, the
// selection and the flag are set first, then the other views are told, and only then does the drag
// itself begin.
void SVMacTextView::beginDragForTrackedChecklistParagraph(
    const std::shared_ptr<SVTrackedParagraph>& paragraph) {
    if (!paragraph || !isEditable())
        return;
    _draggedChecklistTrackedParagraph = paragraph;
    const NSRange range = paragraph->characterRange();
    // The selection stops one character short of the item's end, which leaves its newline out:
    // {10, 6} becomes {10, 5}. The test for zero keeps the unsigned length from wrapping round on
    // an empty range.
    setSelectedRange(NSMakeRange(range.location, range.length > 0 ? range.length - 1 : 0));
    // writeSelectionToPasteboard looks at this flag and at the tracked paragraph to write the
    // whole item, newline included, although the selection just made leaves the newline out. Both
    // must be set before the drag asks for its data.
    _isDraggingChecklistItem = true;
    if (auto window = this->window(); window && window->firstResponder().get() != this)
        (void)window->makeFirstResponder(self());
    // Posted before the drag starts, so that a view that may receive the drop has the item and its
    // flags before the pointer gets there.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVMTextViewWillBeginChecklistDragNotification, NSAny(std::static_pointer_cast<NSObject>(self())),
        NSDictionary{{SVMTextDraggedChecklistTrackedParagraphKey,
                      NSAny(std::static_pointer_cast<NSObject>(paragraph))}});
    (void)dragSelectionWithEvent(NSApp()->currentEvent(), NSSize{}, false);
}

// Copies the drag's state from the view that started it. That view skips its own notification,
// since beginDragForTrackedChecklistParagraph has already set its fields.
void SVMacTextView::textViewWillBeginChecklistDrag(const NSNotification& notification) {
    auto sender = notification.objectAs<SVMacTextView>();
    if (!sender || sender.get() == this)
        return;
    auto item = NSDictionaryValue(notification.userInfo, SVMTextDraggedChecklistTrackedParagraphKey)
                    .object<SVTrackedParagraph>();
    if (!item)
        return;
    _isDraggingChecklistItem = true;
    _isDraggingChecklistFromDifferentNote = editorNote(*sender) != editorNote(*this);
    _draggedChecklistTrackedParagraph = item;
    // The sender is remembered only when both views show the same note. The drop then asks it, for
    // a move, to select the whole item.
    if (!_isDraggingChecklistFromDifferentNote)
        _originatingChecklistDragTextview = sender;
}

// The drag began with the item's newline outside the selection; this widens the selection to the
// full range of the paragraph.
void SVMacTextView::prepareForCrossWindowChecklistDrop() {
    if (_draggedChecklistTrackedParagraph)
        setSelectedRange(_draggedChecklistTrackedParagraph->characterRange());
}

// ---- Over items ----

NSUInteger SVMacTextView::insertionCharacterIndexForDrag(const NSDraggingInfo& info) {
    NSUInteger index = characterIndexForInsertionAtPoint(info.draggingLocation);
    if (!_isDraggingChecklistItem)
        return index;
    // Over an item the index goes to one of its two ends and not inside it: an item at {20, 8}
    // gives 20 for a drop above and 28 for one below. The fields set here are also what
    // handleChecklistDragForDraggingInfo reads after calling this method.
    if (auto item = SVChecklistDragUtilities::itemAtIndex(*this, index)) {
        const bool above = SVChecklistDragUtilities::shouldDropAboveForTrackedTodoParagraph(
            item, info.draggingLocation, *this);
        const NSRange range = item->characterRange();
        index = above ? range.location : NSMaxRange(range);
        // This must be set before the drawing call, which asserts that the drag is over an item
        // and draws nothing otherwise.
        _isDraggingOverChecklistItem = true;
        drawChecklistDragInsertionIndicatorForTrackedTodoParagraph(item, above);
        _trackedParagraphCurrentlyUnderDraggedChecklist = item;
    } else {
        _isDraggingOverChecklistItem = false;
        // The checklist line's layer is not touched here. With the flag now false,
        // drawDragInsertionIndicatorWithRect gets past its early return and removes it.
        updateDragInsertionIndicatorWithRect(NSRect{});
        _trackedParagraphCurrentlyUnderDraggedChecklist.reset();
    }
    return index;
}

void SVMacTextView::drawChecklistDragInsertionIndicatorForTrackedTodoParagraph(
    const std::shared_ptr<SVTrackedParagraph>& paragraph, bool drawAbove) {
    if (!_isDraggingChecklistItem || !_isDraggingOverChecklistItem) {
        SVAssert(false, "Trying to draw checklist drag insertion character, but is not dragging a checklist "
                        "over another checklist.");
        return;
    }
    // The layer is made on the first draw and reused for later ones.
    if (!_checklistDragInsertionLayer)
        _checklistDragInsertionLayer = CALayer::make();
    // A CGColor is a fixed value that does not follow the appearance, so the label color is
    // resolved again at each draw.
    _checklistDragInsertionLayer->setBackgroundColor(NSColor::labelColor()->cgColor());
    if (!layer())
        setWantsLayer(true);
    // Changing a layer's frame animates by default; with actions disabled the line jumps straight
    // to its new place as the pointer moves between items.
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    _checklistDragInsertionLayer->setFrame(
        SVChecklistDragUtilities::insertionRectForTrackedTodoParagraph(paragraph, drawAbove, *this));
    if (layer() && _checklistDragInsertionLayer->superlayer() != layer())
        layer()->addSublayer(_checklistDragInsertionLayer);
    CATransaction::commit();
    // The ordinary insertion indicator is cleared with an empty rectangle, so that it does not
    // show beside the checklist line.
    updateDragInsertionIndicatorWithRect(NSRect{});
}

// While the drag is over an item the checklist line stands in for the ordinary indicator, so the
// request is ignored. In other cases the line is removed before the ordinary indicator is updated.
void SVMacTextView::drawDragInsertionIndicatorWithRect(NSRect rect) {
    if (_isDraggingChecklistItem && _isDraggingOverChecklistItem)
        return;
    if (_checklistDragInsertionLayer)
        _checklistDragInsertionLayer->removeFromSuperlayer();
    updateDragInsertionIndicatorWithRect(rect);
}

// ---- The drop ----

void SVMacTextView::handleChecklistDragForDraggingInfo(const NSDraggingInfo& info, NSDragOperation operation,
                                                       bool& result, bool& handled) {
    // The drop goes in three stages: decide whether anything moves, insert the pasteboard's text
    // and remove the old item, then settle the caret, direction and indent. The result passed in
    // matters only when the item lands on itself; otherwise it is worked out afresh.
    auto storage = ttTextStorage();
    auto dragged = _draggedChecklistTrackedParagraph;
    // Every way out of the method goes through this, so the drop is reported as handled and the
    // drag state is cleared even when nothing was inserted.
    auto finish = [&] {
        handled = true;
        _isDraggingChecklistItem = false;
        _originatingChecklistDragTextview.reset();
        _trackedParagraphCurrentlyUnderDraggedChecklist.reset();
    };
    if (!storage)
        return finish();
    // This has to run before the next two lines, because it refreshes the item under the pointer
    // and the flag they copy. The copies are needed later, after the text has been edited.
    const NSUInteger index = insertionCharacterIndexForDrag(info);
    auto target = _trackedParagraphCurrentlyUnderDraggedChecklist;
    const bool overItem = _isDraggingOverChecklistItem;
    // A snapshot from before the drop. The line, its text and its style describe the place as it
    // was, and the last stage uses them to tell whether the item landed on a blank line.
    std::u16string text = storage->string();
    const NSRange line =
        NSString::lineRangeForRange(text, NSMakeRange(std::min<NSUInteger>(index, text.size()), 0));
    const std::u16string lineText = text.substr(line.location, line.length);
    auto lineStyle = styleAt(*storage, line.location);
    const NSRange draggedRange = dragged ? dragged->characterRange() : NSNotFoundRange;
    // Narrower than sameNote: two views can show one note, and then the drag's source is another
    // view although the note is the same.
    const bool sameView = info.draggingSource.get() == this;
    // A text without a final newline has no empty line at its end; a drop must not make one.
    const bool endedWithNewline = !text.empty() && text.back() == u'\n';
    const bool sameNote = !_isDraggingChecklistFromDifferentNote;

    bool dropped = result;
    // Onto itself: nothing moves. Its own end (the lower half of the item, or the top of the item
    // after it) is where it already is too, so a move there changes nothing either.
    if (dragged && sameNote && draggedRange.location <= index && index <= NSMaxRange(draggedRange) &&
        operation != NSDragOperationCopy) {
        // For a move of an item at {10, 6}, each index from 10 to 16 ends up here, while a copy
        // goes on and inserts a duplicate. If the incoming result is true, the caret and indent
        // stage below still runs.
        updateDragInsertionIndicatorWithRect(NSRect{});
        if (!dropped)
            return finish();
    } else {
        // A copy leaves the source as it is, so only a move asks the view that started the drag to
        // select the whole item.
        if (operation != NSDragOperationCopy) {
            if (auto originating = originatingChecklistDragTextview())
                originating->prepareForCrossWindowChecklistDrop();
        }
        // Registered ahead of the edits, because undo runs its actions in reverse order: this one
        // then runs after the edits have been taken back. The weak pointer keeps the undo stack
        // from holding the view alive.
        if (auto undo = storage->undoManager(); undo && dragged) {
            std::weak_ptr<SVMacTextView> weak = self();
            undo->registerUndo(self(), [weak, dragged] {
                auto view = weak.lock();
                if (!view)
                    return;
                // The item kept its identity through the move: its record follows the text put
                // back only once the text is styled again.
                auto controller = view->textController();
                if (auto text = view->ttTextStorage(); controller && text)
                    controller->styleText(*text, NSMakeRange(0, text->length()));
                view->setSelectedRangeToEndOfTodoTrackedParagraph(dragged);
            });
        }
        dropped = false;
        // The item's own style: its checklist identity and done state. Reading the pasteboard
        // gives what it reads fresh identities, and an item without a break of its own (the
        // note's last) would take the style of the paragraph it lands before.
        std::shared_ptr<TTParagraphStyle> itemStyle;
        if (dragged) {
            // Within this view the style comes from the text at the item's place, which must be
            // read before the edits below move it. For a drag from another view the tracked
            // paragraph supplies it.
            auto draggedStyle = sameView && draggedRange.location < storage->length()
                                    ? styleAt(*storage, draggedRange.location)
                                    : dragged->paragraph();
            // A move inside one note keeps the style as it is, identity included. A copy, or an
            // item from another note, gets a renewed identity so that two items do not share one.
            if (draggedStyle && draggedStyle->isChecklist())
                itemStyle = sameNote && operation != NSDragOperationCopy
                                ? draggedStyle
                                : TTParagraphIdentityRenewal().renewed(*draggedStyle)->copy();
        }
        auto pasteboard = info.draggingPasteboard;
        auto type = pasteboard ? preferredPasteboardTypeFromArray(pasteboard->types(), acceptableDragTypes(),
                                                                  *pasteboard)
                               : std::nullopt;
        if (type && isEditable()) {
            // An item from another note keeps the paragraph it lands on whole too, so the first
            // two flags are set for every checklist drop.
            storage->setIsDroppingChecklistItem(_isDraggingChecklistItem);
            storage->setIsDroppingChecklistItemInsideChecklist(_isDraggingOverChecklistItem);
            // The item counts as the last when no item is found one character past its end; for an
            // item at {10, 6} that is index 17.
            if (sameNote)
                storage->setIsDroppingLastChecklistItem(
                    dragged && !SVChecklistDragUtilities::itemAtIndex(*this, NSMaxRange(draggedRange) + 1));
            const auto drop = storage->checklistDropLocation(
                index,
                SVChecklistDragUtilities::shouldDropAboveCharacterRange(line, info.draggingLocation, *this));
            NSUInteger at = drop.location;
            // At the end of a text without a final newline the item starts a paragraph of its own.
            const bool needsLeadingNewline =
                at == storage->length() && at > 0 && storage->string()[at - 1] != u'\n';
            // For the text "abc" with a drop at 3, the newline goes in at 3 and the item at 4. The
            // test that the index is above zero leaves an empty text without a leading newline.
            if (needsLeadingNewline) {
                storage->replaceCharactersInRange(NSMakeRange(at, 0), std::u16string_view(u"\n"));
                ++at;
            }
            // Measured after the leading newline went in. The read happens at a bare caret, so the
            // growth from here on is exactly the length of the pasteboard's text.
            const NSUInteger before = storage->length();
            setSelectedRange(NSMakeRange(at, 0));
            dropped = readSelectionFromPasteboard(pasteboard, *type);
            NSRange inserted = NSMakeRange(at, storage->length() - before);
            // Without a newline at its end the inserted text would run into the paragraph that
            // follows, so one is added and counted as part of the insertion.
            if (dropped && inserted.length > 0 && NSMaxRange(inserted) < storage->length() &&
                storage->string()[NSMaxRange(inserted) - 1] != u'\n') {
                storage->replaceCharactersInRange(NSMakeRange(NSMaxRange(inserted), 0),
                                                  std::u16string_view(u"\n"));
                inserted.length += 1;
            }
            if (dropped && sameView && operation != NSDragOperationCopy && dragged) {
                // A move inside this view: the item leaves its old place.
                NSRange old = draggedRange;
                // The dragged range was taken before the insertion, so it shifts when the new text
                // went in at or above it: an item at {20, 5}, with 5 characters inserted at 8, is
                // now at {25, 5}.
                if (old.location >= at - (needsLeadingNewline ? 1 : 0))
                    old.location += inserted.length + (needsLeadingNewline ? 1 : 0);
                const std::u16string now = storage->string();
                if (NSMaxRange(old) <= now.size()) {
                    // Take "a\nb" with b, at {2, 1}, dropped at 0. The text becomes "b\na\nb" and
                    // the old range {4, 1}; widened to {3, 2}, it takes the newline before it and
                    // leaves "b\na".
                    if ((old.length == 0 || now[NSMaxRange(old) - 1] != u'\n') && old.location > 0) {
                        old.location -= 1; // the last paragraph: its newline is the one before it
                        old.length += 1;
                    }
                    storage->replaceCharactersInRange(old, std::u16string_view());
                    // Text removed above the insertion pulls it up by the same length; the steps
                    // below all rely on this range being current.
                    if (old.location < inserted.location)
                        inserted.location -= old.length;
                }
            }
            // Dropped below the last paragraph: the item's newline would be left at the very end,
            // an empty paragraph (with the item's style) below it.
            if (dropped && !endedWithNewline && inserted.length > 0 &&
                NSMaxRange(inserted) == storage->length() && storage->string().back() == u'\n') {
                // Take "a\nb" with a dropped below b. The leading newline and the inserted item
                // give "a\nb\na\n", removing the old item gives "b\na\n", and this cut leaves
                // "b\na", which again ends without a newline.
                storage->replaceCharactersInRange(NSMakeRange(NSMaxRange(inserted) - 1, 1),
                                                  std::u16string_view());
                inserted.length -= 1;
            }
            if (dropped && itemStyle && inserted.length > 0) {
                // The style goes on the whole paragraph, including a newline the inserted range
                // may no longer cover, since a paragraph style belongs to the line with its break.
                const NSRange item =
                    NSString::paragraphRangeForRange(storage->string(), NSMakeRange(inserted.location, 0));
                storage->addAttribute(TTAttributeNameParagraphStyle, NSAny(itemStyle), item);
            }
            if (dropped) {
                if (auto controller = textController())
                    controller->styleText(*storage, NSMakeRange(0, storage->length()));
                // An item put beside a line keeps its newline: it separates the item from that
                // line, so it is left out of the selection that the clean-up below trims.
                if (drop.separate && inserted.length > 0 && NSMaxRange(inserted) < storage->length() &&
                    storage->string()[NSMaxRange(inserted) - 1] == u'\n')
                    inserted.length -= 1;
                // The last stage finds the moved item through this selection, so it has to be set
                // before the method goes on.
                setSelectedRange(inserted);
                didChangeText();
            }
        }
        // The three flags hold only for this one insertion. They are cleared here even when no
        // type was found or the read failed, so that later edits are not taken for a checklist
        // drop.
        storage->setIsDroppingChecklistItem(false);
        storage->setIsDroppingChecklistItemInsideChecklist(false);
        storage->setIsDroppingLastChecklistItem(false);
    }
    result = dropped;

    if (result) {
        NSRange selection = selectedRange();
        const std::u16string now = storage->string();
        // Over an item of the same note the selection shrinks to a caret at the end of the moved
        // item. Over an item of another note neither branch applies, and the inserted text stays
        // selected.
        if (sameNote && overItem) {
            if (auto item = SVChecklistDragUtilities::itemAtIndex(*this, NSMaxRange(selection) - 1)) {
                const NSRange range = item->characterRange();
                const bool endsWithNewline = range.length > 0 && NSMaxRange(range) <= now.size() &&
                                             now[NSMaxRange(range) - 1] == u'\n';
                // The caret goes before the newline, because the position after it already belongs
                // to the next paragraph.
                setSelectedRange(NSMakeRange(endsWithNewline ? NSMaxRange(range) - 1 : NSMaxRange(range), 0));
            }
        } else if (!overItem && NSMaxRange(selection) > 0 && NSMaxRange(selection) <= now.size() &&
                   now[NSMaxRange(selection) - 1] == u'\n') {
            // Away from items, the newline that came with the dropped text is taken out again: a
            // selection of {10, 5} over "milk\n" loses character 14 and becomes {10, 4}.
            storage->replaceCharactersInRange(NSMakeRange(NSMaxRange(selection) - 1, 0 + 1),
                                              std::u16string_view());
            setSelectedRange(NSMakeRange(selection.location, selection.length - 1));
        }
        NSInteger targetIndent = 0;
        bool convert = false;
        if (target) {
            // The direction commands act on the current selection, which the steps above have
            // placed on the moved item, so it takes the direction of the item it was dropped
            // beside.
            auto targetStyle = styleAt(*storage, target->characterRange().location);
            const bool rightToLeft =
                targetStyle && targetStyle->writingDirection() == TTWritingDirectionRightToLeft;
            if (rightToLeft)
                makeBaseWritingDirectionRightToLeft(nullptr);
            else
                makeBaseWritingDirectionLeftToRight(nullptr);
            targetIndent = target->paragraph() ? static_cast<NSInteger>(target->paragraph()->indent()) : 0;
        } else if (isBlank(lineText)) {
            // A blank line passes on its own indent plus what its white space is worth: indent 1
            // with white space worth 2 gives 3. Only such white space asks for the conversion
            // below; a line with other text leaves the target indent at 0.
            const NSUInteger tabs = SVChecklistDragUtilities::tabIndentationEqualivantForString(lineText);
            targetIndent = static_cast<NSInteger>((lineStyle ? lineStyle->indent() : 0) + tabs);
            convert = tabs != 0;
        }
        auto movedStyle = styleAt(*storage, selectedRange().location);
        // Worked out in signed numbers, since the item may have to move outward: from indent 3 to
        // a target of 1 the amount is -2.
        const NSInteger delta =
            targetIndent - (movedStyle ? static_cast<NSInteger>(movedStyle->indent()) : 0);
        if (!convert) {
            indentSelectionByAmount(delta);
        } else {
            // The range is at least one character long, so that a bare caret still reaches the
            // paragraph it stands in.
            if (auto controller = textController()) {
                const NSRange selected = selectedRange();
                controller->setTextStyle(
                    TTParagraphStyleChecklist, false,
                    NSMakeRange(selected.location, std::max<NSUInteger>(selected.length, 1)), *storage,
                    self());
            }
            // The item is looked up again after the conversion. If none is found, the trimming and
            // indenting are skipped.
            auto newItem = SVChecklistDragUtilities::itemAtIndex(*this, selectedRange().location);
            SVAssertNotNil(newItem);
            if (newItem) {
                const NSRange range = newItem->characterRange();
                setSelectedRange(NSMakeRange(NSMaxRange(range) > 0 ? NSMaxRange(range) - 1 : 0, 0));
                // The blank line's white space goes, on either side of the item's text.
                const std::u16string now2 = storage->string();
                auto isSpace = [](char16_t c) { return c == u' ' || c == u'\t' || c == 0x00A0; };
                // The newline is kept out of the trimming. For "\t\tmilk \n" starting at 10, the
                // end is 17, one trailing space and two leading tabs are counted, and "milk\n"
                // remains.
                NSUInteger end = std::min<NSUInteger>(NSMaxRange(range), now2.size());
                if (end > range.location && now2[end - 1] == u'\n')
                    --end;
                NSUInteger trailing = 0;
                while (end - trailing > range.location && isSpace(now2[end - trailing - 1]))
                    ++trailing;
                if (trailing > 0)
                    storage->replaceCharactersInRange(NSMakeRange(end - trailing, trailing),
                                                      std::u16string_view());
                // Trailing space is removed first because that leaves the positions before it
                // unchanged. Stopping at the trimmed end keeps a line of nothing but white space
                // from being counted twice.
                NSUInteger leading = 0;
                while (range.location + leading < end - trailing && isSpace(now2[range.location + leading]))
                    ++leading;
                if (leading > 0)
                    storage->replaceCharactersInRange(NSMakeRange(range.location, leading),
                                                      std::u16string_view());
                setSelectedRange(NSMakeRange(range.location, 0));
                auto style = styleAt(*storage, range.location);
                // The style is read again here, because the conversion above may have given the
                // item another indent than it had.
                indentSelectionByAmount(targetIndent - (style ? static_cast<NSInteger>(style->indent()) : 0));
                const NSRange after =
                    NSString::lineRangeForRange(storage->string(), NSMakeRange(range.location, 0));
                const bool newline = after.length > 0 && storage->string()[NSMaxRange(after) - 1] == u'\n';
                setSelectedRange(NSMakeRange(NSMaxRange(after) - (newline ? 1 : 0), 0));
            }
        }
    }
    finish();
}

void SVMacTextView::setSelectedRangeToEndOfTodoTrackedParagraph(
    const std::shared_ptr<SVTrackedParagraph>& paragraph) {
    auto storage = textStorage();
    if (!paragraph || !storage)
        return;
    const std::u16string text = storage->string();
    const NSUInteger length = text.size();
    NSRange range = paragraph->characterRange();
    // Both ends are brought inside the text before any character is read, as the paragraph's range
    // may reach beyond it. A location past the end becomes an empty range at the end.
    range.location = std::min(range.location, length);
    range.length = std::min(range.length, length - range.location);
    NSUInteger end = NSMaxRange(range);
    if (range.length > 0 && text[end - 1] == u'\n')
        end -= 1;
    // The caret is kept before a final newline: in a text of two characters, "a\n", it goes no
    // further than 1.
    const NSUInteger limit = length > 0 && text.back() == u'\n' ? length - 1 : length;
    setSelectedRange(NSMakeRange(std::min(end, limit), 0));
}

// Changes the indent of each list paragraph the selection touches, even if only by a caret. An
// amount of zero, or one that changes no paragraph, returns without an edit or a change message.
void SVMacTextView::indentSelectionByAmount(NSInteger amount) {
    auto storage = ttTextStorage();
    if (!storage || amount == 0)
        return;
    const std::u16string text = storage->string();
    const NSRange selection = selectedRange();
    NSRange paragraphs = NSString::lineRangeForRange(
        text, NSMakeRange(
                  std::min<NSUInteger>(selection.location, text.size()),
                  std::min<NSUInteger>(selection.length,
                                       text.size() - std::min<NSUInteger>(selection.location, text.size()))));
    // The changes are collected first and applied together. They touch attributes only, so the
    // ranges found in the snapshot stay valid while they are applied.
    std::vector<std::pair<NSRange, std::shared_ptr<TTParagraphStyle>>> edits;
    for (NSUInteger at = paragraphs.location; at < NSMaxRange(paragraphs);) {
        const NSRange paragraph = NSString::lineRangeForRange(text, NSMakeRange(at, 0));
        // An empty range would leave the position where it is and the loop would not end.
        if (paragraph.length == 0)
            break;
        auto style = styleAt(*storage, paragraph.location);
        if (style && style->isList()) {
            // The sum is signed and held between 0 and 9: indent 8 plus 3 gives 9, and indent 1
            // minus 2 gives 0.
            const NSInteger indent =
                std::clamp<NSInteger>(static_cast<NSInteger>(style->indent()) + amount, 0, 9);
            if (static_cast<NSUInteger>(indent) != style->indent()) {
                // A style object may be shared by other text, so the new indent is set on a copy.
                auto copy = style->mutableCopy();
                copy->setIndent(static_cast<NSUInteger>(indent));
                edits.emplace_back(paragraph, copy->copy());
            }
        }
        at = NSMaxRange(paragraph);
    }
    if (edits.empty())
        return;
    // Grouping the changes lets the storage process them once, when editing ends.
    storage->beginEditing();
    for (const auto& [range, style] : edits)
        storage->addAttribute(TTAttributeNameParagraphStyle, NSAny(style), range);
    storage->endEditing();
    if (auto controller = textController())
        controller->styleText(*storage, NSMakeRange(0, storage->length()));
    didChangeText();
}
