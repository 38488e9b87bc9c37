/*
 * Decides, for one table column's text, which keys, commands, pastes and drags act on the text and
 * which become moves or edits of the table. keyDown offers a key to handleKey first and hands what
 * that declines to the base view; named commands come in through performAction, which has its own
 * cases before the base view's. Both paths measure the selection against currentCellRange, worked
 * out afresh from the selection's start, to tell a move inside a cell from one that leaves it. The
 * cell delegate is held weakly, so methods lock it when they run; handleKey relies on keyDown
 * having checked it.
 */
#include "tables/SVTableColumnTextView.h"
#include "appkit/NSEvent.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentViewController.h"
#include "coredata/NSManagedObjectContext.h"
#include "editor/SVMacTextView+Host.h"
#include "editor/SVMacTextView.h"
#include "tables/SVTableCellPasting.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVTextAttachment.h"
#include <algorithm>
#include <cmath>

namespace {
constexpr NSEventModifierFlags kShift = NSEventModifierFlagShift;
constexpr NSEventModifierFlags kOption = NSEventModifierFlagOption;
constexpr NSEventModifierFlags kCommand = NSEventModifierFlagCommand;
// The find menu's and find bar's command.
const std::string kTextFinderAction = "performTextFinderAction:";
} // namespace

// Setup runs in steps on an object that a shared_ptr already owns: the text container goes in
// first, then the common setup, then the column's own settings, which therefore have the last
// word. The vertical inset is what makes textContainerOrigin matter below: layout rectangles need
// it added before they are view coordinates.
std::shared_ptr<SVTableColumnTextView>
SVTableColumnTextView::make(NSRect frame, const std::shared_ptr<NSTextContainer>& container) {
    auto view = std::make_shared<SVTableColumnTextView>(MakeKey{}, frame);
    view->initWithTextContainer(container);
    view->commonInit();
    view->setBackgroundColor(nullptr);
    view->setEditable(true);
    view->setTextContainerInset(NSMakeSize(0, SVTABLE_CELL_TOP_PADDING));
    return view;
}

// The new view gets an empty frame and no container, and neither the column ID nor the delegates
// are copied, so a caller that needs them sets them itself.
std::shared_ptr<SVMacBaseTextView> SVTableColumnTextView::makeTextViewOfSameClass() const {
    return make(NSRect{}, nullptr);
}

// The cast gives nullptr both when there is no storage and when the storage is of another class,
// so callers check the result before asking for rows.
std::shared_ptr<SVTableColumnTextStorage> SVTableColumnTextView::columnTextStorage() const {
    return std::dynamic_pointer_cast<SVTableColumnTextStorage>(textStorage());
}

bool SVTableColumnTextView::sv_isFirstResponder() const {
    auto window = this->window();
    if (!window)
        return false;
    auto responder = window->firstResponder();
    // The cast brings this view to its NSResponder base before the addresses are compared, so both
    // sides point at the same kind of subobject.
    return responder && responder.get() == static_cast<const NSResponder*>(this);
}

// ---- Cells ----

NSRange SVTableColumnTextView::currentCellRange() const {
    auto storage = columnTextStorage();
    if (!storage)
        return NSMakeRange(0, 0);
    NSRange range{};
    // The start of the selection alone picks the row, so a selection reaching over several cells
    // counts as being in its first. The fallback {0, 0} looks the same as an empty cell at the top
    // of the column, and callers treat the two alike.
    const NSUUID row = storage->rowAtIndex(selectedRange().location, &range);
    return row == NSUUID::nullUUID() || NSRangeIsNotFound(range) ? NSMakeRange(0, 0) : range;
}

// A column without a table yet counts as left to right.
bool SVTableColumnTextView::isRightToLeftTable() const {
    auto storage = columnTextStorage();
    auto table = storage ? storage->table() : nullptr;
    return table && table->isRightToLeft();
}

// Right tests the selection's end and any other direction its start. With the cell {10, 5}, a
// selection {12, 3} ends at 15 and is at the boundary for Right, but not for Left, because 12 is
// past 10. A caret in an empty cell is at both boundaries at once.
bool SVTableColumnTextView::atCellBoundaryForDirection(NSUInteger direction) const {
    const NSRange selection = selectedRange();
    const NSRange cell = currentCellRange();
    // The caret goes through a cell's text in the text's own order whatever the table's
    // direction (Right moves it on, Left back), so Right leaves a cell at its end and Left at its
    // start; which cell comes next on that side is the table's direction (moveRightCell).
    if (direction == SVTableCellDirectionRight)
        return NSMaxRange(selection) >= NSMaxRange(cell);
    return selection.location <= cell.location;
}

// Without extend the caret jumps to the edge. With extend the selection grows to it: in the cell
// {10, 5}, a selection {12, 1} becomes {12, 3} towards the end and {10, 3} towards the start,
// where the old end at 13 is kept.
void SVTableColumnTextView::moveToCellEdge(bool end, bool extend) {
    const NSRange cell = currentCellRange();
    const NSRange selection = selectedRange();
    const NSUInteger target = end ? NSMaxRange(cell) : cell.location;
    if (!extend) {
        setSelectedRange(NSMakeRange(target, 0));
        return;
    }
    const NSUInteger start = std::min(target, selection.location);
    const NSUInteger stop = std::max(target, NSMaxRange(selection));
    setSelectedRange(end ? NSMakeRange(selection.location, target - selection.location)
                         : NSMakeRange(start, stop - start));
}

// Answers false wherever the ordinary move up should run instead. The first cell of the column is
// refused here because nothing lies above it in this text; performAction sends a caret at index 0
// to the delegate before it gets here.
bool SVTableColumnTextView::moveUpFromFirstLineOfCell() {
    auto layout = layoutManager();
    auto storage = textStorage();
    const NSRange cell = currentCellRange();
    if (!layout || !storage || cell.location == 0 || storage->length() == 0)
        return false;
    const NSUInteger length = storage->length();
    // A caret may stand at the text's length, where there is no character to ask a glyph for, so
    // the last character stands in. With length 3 and an empty last cell at 3, character 2 is
    // looked up; its line starts at 2 or before, which is not past 3, so the caret still counts as
    // being on the cell's first line.
    const NSUInteger caret = std::min(selectedRange().location, length - 1);
    NSRange lineGlyphs{};
    layout->lineFragmentRectForGlyphAtIndex(layout->glyphIndexForCharacterAtIndex(caret), &lineGlyphs);
    if (lineGlyphs.location == NSNotFound ||
        layout->characterRangeForGlyphRange(lineGlyphs).location > cell.location)
        return false; // a later line of the cell: the ordinary move by line stays inside it
    // A cell's first line reaches up over the cell's top padding, so the ordinary move, which
    // looks just above the caret, would find the same line: look in the cell above's last line.
    const NSRect above = layout->lineFragmentRectForGlyphAtIndex(
        layout->glyphIndexForCharacterAtIndex(cell.location - 1), nullptr);
    const NSPoint origin = textContainerOrigin();
    // The caret keeps its horizontal place: its own x is paired with the middle height of the line
    // above, moved from container to view coordinates by the origin.
    const NSUInteger index = characterIndexForInsertionAtPoint(
        NSMakePoint(insertionPointRect().origin.x, NSMidY(above) + origin.y));
    // The character just before this cell is the furthest the caret may go; a hit test that lands
    // beyond it would leave the caret in the cell it came from.
    setSelectedRange(NSMakeRange(std::min(index, cell.location - 1), 0));
    return true;
}

// In an empty cell the caret already equals the cell's range, so there the first Select All
// selects the table. Without a delegate a repeated Select All changes nothing.
void SVTableColumnTextView::selectAll(const id&) {
    const NSRange cell = currentCellRange();
    const NSRange selection = selectedRange();
    // A first Select All selects the cell, the next one the table; never the whole column,
    // whose next key would replace every cell.
    if (selection.location == cell.location && selection.length == cell.length) {
        if (auto delegate = cellDelegate())
            delegate->selectTable();
        return;
    }
    setSelectedRange(cell);
}

// Rows unknown to this column and empty cells add no range. If none is left the present selection
// stays, since an empty list of ranges is not a selection to set.
void SVTableColumnTextView::selectRangesForRows(const std::vector<NSUUID>& rows) {
    auto storage = columnTextStorage();
    if (!storage)
        return;
    std::vector<NSRange> ranges;
    for (const auto& row : rows) {
        const NSRange range = storage->existingCharacterRangeForRowID(row);
        if (!NSRangeIsNotFound(range) && range.length > 0)
            ranges.push_back(range);
    }
    if (!ranges.empty())
        setSelectedRanges(ranges, NSSelectionAffinityDownstream, false);
}

NSRect SVTableColumnTextView::selectionRect() {
    auto layout = layoutManager();
    auto container = textContainer();
    if (!layout || !container)
        return NSRect{};
    const NSRange selected = selectedRange();
    if (selected.length == 0) {
        // A caret stands where the text view draws it: in an empty cell at the column's end that
        // is the line after the last separator, which the column places at the cell's row like
        // every other row, not at the end of the line before it.
        NSRect caret = caretRectAtIndex(selected.location);
        caret.size.width = 0;
        return caret;
    }
    // The layout manager answers in container coordinates, so the container's origin is added
    // before the rectangle is handed out in the view's.
    NSRect rect =
        layout->boundingRectForGlyphRange(layout->glyphRangeForCharacterRange(selected, nullptr), container);
    const NSPoint origin = textContainerOrigin();
    rect.origin.x += origin.x;
    rect.origin.y += origin.y;
    return rect;
}

// ---- Responder ----

bool SVTableColumnTextView::resignFirstResponder() {
    // The flag and the scrolling lock cover the whole base call, so code that runs while the focus
    // leaves can read both. The delegate is kept in a local, so the object that was locked is the
    // one unlocked, even if the view's delegate changes in between. Scrolling is set back to
    // allowed, not to whatever it was before.
    _isResigningFirstResponder = true;
    auto delegate = cellDelegate();
    if (delegate)
        delegate->setPreventScrolling(true);
    const bool resigned = SVMacBaseTextView::resignFirstResponder();
    if (delegate)
        delegate->setPreventScrolling(false);
    _isResigningFirstResponder = false;
    return resigned;
}

void SVTableColumnTextView::setFrame(NSRect frame) {
    // Rounded outward to whole points; a frame without height keeps its place.
    const CGFloat minX = std::floor(NSMinX(frame)), minY = std::floor(NSMinY(frame));
    // The edges are rounded, not the size, so the result still covers the frame asked for. With x
    // 10.4 and width 20.2 the right edge is 30.6, which becomes 31; the frame then runs from 10 to
    // 31 and is 21 wide, where rounding the width alone would stop at 31 only by luck of the
    // fraction.
    SVMacBaseTextView::setFrame(
        NSMakeRect(minX, minY, std::ceil(NSMaxX(frame)) - minX, std::ceil(NSMaxY(frame)) - minY));
}

namespace {
// Carries a bare action name into validateUserInterfaceItem, so that paste can ask the same
// question a menu does without having a menu item.
struct ActionItem final : NSValidatedUserInterfaceItem {
    explicit ActionItem(std::string name) : name(std::move(name)) {}
    std::string action() const override { return name; }
    std::string name;
};
} // namespace

// The three paste commands get extra conditions here, but a yes still has to come from the base
// view. Without a delegate they are refused, since nothing can then tell whether the note may
// change.
bool SVTableColumnTextView::validateUserInterfaceItem(const NSValidatedUserInterfaceItem& item) {
    const std::string action = item.action();
    if (action != "paste:" && action != "pasteAsPlainText:" && action != "pasteAsRichText:")
        return SVMacBaseTextView::validateUserInterfaceItem(item);
    auto delegate = cellDelegate();
    if (!delegate || !delegate->isNoteEditable())
        return false;
    auto pasteboard = NSPasteboard::generalPasteboard();
    // Note data is read with its attachments, which the paste then filters.
    if (action == "paste:" && pasteboard->dataForType(SVNotePasteboardUTI))
        return SVMacBaseTextView::validateUserInterfaceItem(item);
    // The test is made in UTF-16, where an attachment character is one unit that can be erased
    // directly. A string that was empty from the start is refused as well. A pasteboard with no
    // string at all is left to the base view, which may know its other types.
    if (auto string = pasteboard->stringForType(NSPasteboardTypeString)) {
        std::u16string text = NSUTF16(*string);
        std::erase(text, NSAttachmentCharacter);
        if (text.empty())
            return false;
    }
    return SVMacBaseTextView::validateUserInterfaceItem(item);
}

// Validation is repeated here because a paste can be called directly, without a menu having
// checked it. A paste of cells has the first try; when pasteCellRange answers false the pasteboard
// goes on as ordinary text.
void SVTableColumnTextView::paste(const id& sender) {
    if (!validateUserInterfaceItem(ActionItem("paste:")))
        return;
    auto delegate = cellDelegate();
    if (auto pasting = std::dynamic_pointer_cast<SVTableCellPasting>(delegate);
        pasting && delegate->isNoteEditable() && pasting->pasteCellRange())
        return;
    SVMacBaseTextView::paste(sender);
}

// The order matters: the delegate starts editing the selected range before the base view changes
// the text, and the column's width is updated afterwards from the new text. The width is updated
// even when the read fails.
bool SVTableColumnTextView::readSelectionFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                        const NSPasteboardType& type) {
    auto delegate = cellDelegate();
    if (delegate)
        delegate->beginEditingSelectedRangeInTextView(self<SVTableColumnTextView>());
    // Plain text carries no attachment: an object replacement character in it would land in the
    // cell as a token of nothing. The text is read without them, from a pasteboard of its own.
    std::shared_ptr<NSPasteboard> source = pasteboard;
    if (pasteboard && (type == NSPasteboardTypeString || type == NSStringPboardType))
        if (auto text = pasteboard->stringForType(type);
            text && text->find("\xEF\xBF\xBC") != std::string::npos) {
            std::string kept;
            // Copies the stretches between attachment characters, each of which takes three bytes
            // in UTF-8. For an a, one such character and a b, five bytes in all, the first pass
            // keeps byte 0 and goes on at 4; the second finds no more, keeps byte 4 and sets the
            // position to 8, which ends the loop.
            for (size_t at = 0, next; at < text->size(); at = next + 3) {
                next = std::min(text->find("\xEF\xBF\xBC", at), text->size());
                kept.append(*text, at, next - at);
            }
            // A separate pasteboard leaves the caller's contents as they were; it holds the same
            // type, so the base view reads it in the same way.
            source = std::make_shared<NSPasteboard>("table cell plain text");
            (void)source->clearContents();
            (void)source->setString(kept, type);
        }
    const bool read = SVMacBaseTextView::readSelectionFromPasteboard(source, type);
    if (delegate)
        delegate->updateColumnWidthForColumn(_columnID);
    return read;
}

// The delegate's interface has no tie to this optional one, so the cast goes by way of NSObject.
// The result is nullptr when the delegate does not offer structure edits, and the Option-Command
// arrows then fall to the base view.
std::shared_ptr<SVTableStructureKeyHandling> SVTableColumnTextView::structureKeys() const {
    return std::dynamic_pointer_cast<SVTableStructureKeyHandling>(
        std::dynamic_pointer_cast<NSObject>(cellDelegate()));
}

// While an input method has marked text, keys such as Return and the arrows belong to the
// composition, so they go past handleKey to the base view. The same happens to events with no or
// several characters, and when the delegate is gone or takes no keystrokes.
void SVTableColumnTextView::keyDown(const std::shared_ptr<NSEvent>& event) {
    if (event) {
        const std::u16string& characters = event->charactersIgnoringModifiers();
        auto delegate = cellDelegate();
        if (characters.size() == 1 && !hasMarkedText() && delegate && delegate->acceptsKeystrokes() &&
            handleKey(characters[0], event->modifierFlags()))
            return;
    }
    SVMacBaseTextView::keyDown(event);
}

// Answers true when the key is used up; false sends the event on to the base view. The delegate is
// used without a check, so call this only once it is known to exist, as keyDown does.
bool SVTableColumnTextView::handleKey(char16_t key, NSEventModifierFlags flags) {
    auto delegate = cellDelegate();
    const bool shift = (flags & kShift) != 0, option = (flags & kOption) != 0,
               command = (flags & kCommand) != 0;
    const NSRange selection = selectedRange();
    const NSRange cell = currentCellRange();
    const id sender = self<NSObject>();
    switch (key) {
    case u'\t':
        // Tab alone moves between cells, so Option-Tab is the way to type a tab character; the
        // not-found range means that it replaces the current selection.
        if (option) {
            insertText(std::u16string_view(u"\t"), NSNotFoundRange);
        } else if (shift) {
            delegate->movePrevCell();
        } else {
            delegate->moveTabCell();
        }
        return true;
    case NSBackTabCharacter:
        delegate->movePrevCell();
        return true;
    case u'\r':
    case NSEnterCharacter:
        // A visible completion list takes Return before any modifier is looked at. After that
        // Shift wins over Option, and Option over Command.
        if (delegate->isAutoCompletionViewVisible()) {
            delegate->currentRowSelected();
        } else if (shift) {
            delegate->moveShiftReturnCell();
        } else if (option) {
            return false; // a line break inside the cell
        } else if (command) {
            // The key counts as used even when the editor delegate is not such a host, so
            // Command-Return never puts a line break in the cell.
            auto host = std::dynamic_pointer_cast<SVMacTextViewEditorDelegate>(_editorDelegate);
            auto note = std::dynamic_pointer_cast<SVMacTextView>(delegate->noteTextView());
            if (host)
                host->returnToNoteBrowserIfPossible(note);
        } else {
            delegate->moveReturnCell();
        }
        return true;
    case NSDeleteCharacter:
        if (cell.length == 0) {
            delegate->moveLeftCell(); // an empty cell: nothing to delete, go to the cell on the left
            return true;
        }
        // At the cell's start with nothing selected there is nothing of this cell to delete.
        return selection.location <= cell.location && selection.length == 0;
    // Answering true swallows the key, which keeps the base view from deleting the character
    // before the cell and so joining it to the row above. In the cell {10, 5} a caret at 10 is
    // swallowed, while a caret at 12 or a selection {10, 3} goes to the base view and deletes
    // text.
    case NSUpArrowFunctionKey:
        if (delegate->isAutoCompletionViewVisible()) {
            delegate->performArrowUp();
            return true;
        }
        if (option && command) {
            if (auto adding = structureKeys()) {
                adding->addRowAbove(sender);
                return true;
            }
            return false;
        }
        // Shift-Up first extends the text selection through the base view; once the selection
        // starts at the cell's start it turns into a range of cells. Command asks for the range to
        // run to the end in that direction.
        if (shift && selection.location == cell.location) {
            delegate->extendCellRangeSelectionInDirection(SVTableCellDirectionUp, command);
            return true;
        }
        return false;
    case NSDownArrowFunctionKey:
        if (delegate->isAutoCompletionViewVisible()) {
            delegate->performArrowDown();
            return true;
        }
        if (option && command) {
            if (auto adding = structureKeys()) {
                adding->addRowBelow(sender);
                return true;
            }
            return false;
        }
        // The mirror of Shift-Up: here the selection's end must have reached the cell's end.
        if (shift && NSMaxRange(selection) == NSMaxRange(cell)) {
            delegate->extendCellRangeSelectionInDirection(SVTableCellDirectionDown, command);
            return true;
        }
        return false;
    case NSLeftArrowFunctionKey:
    case NSRightArrowFunctionKey: {
        const bool left = key == NSLeftArrowFunctionKey;
        const NSUInteger direction = left ? SVTableCellDirectionLeft : SVTableCellDirectionRight;
        if (option && command) {
            if (auto adding = structureKeys()) {
                left ? adding->addColumnToLeft(sender) : adding->addColumnToRight(sender);
                return true;
            }
            return false;
        }
        // Arrows without Option or Shift are declined here; the commands moveLeft: and moveRight:
        // have their own edge test in performAction.
        if (option && atCellBoundaryForDirection(direction)) {
            left ? delegate->moveLeftCell() : delegate->moveRightCell();
            return true;
        }
        if (shift && atCellBoundaryForDirection(direction)) {
            delegate->extendCellRangeSelectionInDirection(direction, command);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// The cases are tried in order, and the order carries meaning: those above the delegate check work
// without a delegate, while the cell moves below it use one unchecked.
bool SVTableColumnTextView::performAction(const std::string& selector, const id& sender) {
    auto delegate = cellDelegate();
    if (selector == kTextFinderAction) {
        // Find works on the whole note, the table's cells included: the note's text view runs it.
        auto note = delegate ? delegate->noteTextView() : nullptr;
        return note && note->tryToPerform(selector, sender);
    }
    if (selector == "selectAll:") {
        selectAll(sender);
        return true;
    }
    // The command is used up even when there is no completion list to close, so it goes no further
    // than this view.
    if (selector == "cancelOperation:") {
        if (delegate && delegate->isAutoCompletionViewVisible())
            delegate->clearAutoCompletionView();
        return true;
    }
    if (selector == "moveToBeginningOfDocument:" || selector == "moveToEndOfDocument:" ||
        selector == "moveToBeginningOfDocumentAndModifySelection:" ||
        selector == "moveToEndOfDocumentAndModifySelection:") {
        // Both flags are read from the selector's own text:
        // moveToBeginningOfDocumentAndModifySelection: gives end false and extend true.
        moveToCellEdge(selector.starts_with("moveToEnd"), selector.ends_with("ModifySelection:"));
        return true;
    }
    if (!delegate)
        return SVMacBaseTextView::performAction(selector, sender);
    const NSRange selection = selectedRange();
    // Index 0 is the top of the column, with no line above for the text to move to, so the
    // delegate decides. From other first lines moveUpFromFirstLineOfCell moves the caret, and from
    // later lines the base view does.
    if (selector == "moveUp:" && selection.location == 0 && selection.length == 0) {
        delegate->moveUpCell();
        return true;
    }
    if (selector == "moveUp:" && moveUpFromFirstLineOfCell())
        return true;
    // The counterpart at the bottom: the delegate is asked only when the caret stands at the very
    // end of the column's text. Elsewhere the base view moves down by line.
    if (selector == "moveDown:" && selection.length == 0 && textStorage() &&
        selection.location >= textStorage()->length()) {
        delegate->moveDownCell();
        return true;
    }
    const bool left = selector == "moveLeft:" || selector == "moveWordLeft:";
    const bool right = selector == "moveRight:" || selector == "moveWordRight:";
    // This needs a bare caret; with text selected the base view handles the arrow, even when the
    // selection touches the cell's edge.
    if ((left || right) && selection.length == 0 &&
        atCellBoundaryForDirection(left ? SVTableCellDirectionLeft : SVTableCellDirectionRight)) {
        // The caret leaves the cell: the move goes to the neighbouring cell, and the caret is
        // placed there by the move (not moved once more here).
        left ? delegate->moveLeftCell() : delegate->moveRightCell();
        return true;
    }
    if (selector == "moveWordLeft:" || selector == "moveWordRight:") {
        const NSUInteger before = selection.location;
        const NSRange cellBefore = currentCellRange();
        const bool performed = SVMacBaseTextView::performAction(selector, sender);
        // A cell is recognised by where it starts. With cells {0, 4} and {5, 3}, a word move from
        // 2 to 6 changes the start from 0 to 5, so the caret returns to 2 and the delegate makes
        // the move; a move from 0 to 2 keeps the start and stands.
        if (currentCellRange().location != cellBefore.location) {
            // The word move crossed into another cell: put the caret back and move by cell.
            setSelectedRange(NSMakeRange(before, 0));
            selector == "moveWordLeft:" ? delegate->moveLeftCell() : delegate->moveRightCell();
        }
        return performed;
    }
    if (selector == "moveToBeginningOfLine:" || selector == "moveToEndOfLine:") {
        const auto before = selectedRanges();
        const bool performed = SVMacBaseTextView::performAction(selector, sender);
        // An unchanged selection is the sign that the line move had nowhere to go. Several
        // selected ranges are left out, since they have no single caret to carry over.
        if (before.size() == 1 && selectedRanges() == before) {
            // Already at the line's end: the next cell in that direction.
            const bool towardsLeft = (selector == "moveToBeginningOfLine:") != isRightToLeftTable();
            // The start of a line lies on the left in a left-to-right table and on the right in
            // the other kind, so the comparison flips the side: the beginning command gives left
            // when the table is left to right and right when it is not, and the end command the
            // reverse.
            towardsLeft ? delegate->moveLeftCell() : delegate->moveRightCell();
        }
        return performed;
    }
    return SVMacBaseTextView::performAction(selector, sender);
}

// ---- Pasting and dropping ----

NSAttributedString
SVTableColumnTextView::attributedStringByRemovingUnsupportedAttachments(const NSAttributedString& text) {
    NSMutableAttributedString result(text);
    // The attachments are gathered first and replaced afterwards, so the text is not changed while
    // it is being enumerated.
    std::vector<std::pair<NSRange, NSAny>> attachments;
    text.enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, text.length()),
                            NSAttributedStringEnumerationOptions{},
                            [&](const NSAny& value, NSRange range, bool&) {
                                if (value)
                                    attachments.emplace_back(range, value);
                            });
    std::shared_ptr<NSManagedObjectContext> context, tokenContext;
    // From the end, so that replacements leave the ranges still to visit in place.
    for (auto it = attachments.rbegin(); it != attachments.rend(); ++it) {
        const auto& [range, value] = *it;
        if (value.object<SVInlineTextAttachment>())
            continue;
        // A token as pasted note text brings it, made in the table's note; one standing for no
        // object there goes, as a bare attachment character would.
        if (auto model = value.object<TTAttachment>(); model && TTAttachment::isInlineAttachment(*model)) {
            // The context is fetched when the first token needs it and then kept for the others. A
            // token whose note, context or object cannot be found falls through to the replacement
            // below.
            if (!tokenContext)
                if (auto note = noteOfPastedAttachments())
                    tokenContext = note->managedObjectContext();
            if (tokenContext && model->inlineAttachmentInContext(*tokenContext))
                continue;
        }
        // The replacement starts as empty text, so an attachment is dropped unless it turns out to
        // be a table that can be read.
        std::optional<NSAttributedString> replacement = NSAttributedString();
        if (auto textAttachment = value.object<SVBaseTextAttachment>();
            textAttachment && textAttachment->attachment()) {
            if (!context)
                if (auto shared = SVNoteContext::sharedContext())
                    context = shared->managedObjectContext();
            auto identifier = textAttachment->attachment()->identifier();
            // With a shared context the attachment is looked up again by its identifier, and the
            // whole read runs in that context's own block, as Core Data requires. The block is
            // waited for, which is why it may capture locals by reference. Without a context the
            // attachment object at hand is read directly.
            auto read = [&] {
                auto attachment = context ? SVAttachment::attachmentWithIdentifier(identifier, *context)
                                          : textAttachment->attachment();
                if (!attachment || !attachment->isTable())
                    return;
                if (auto table = SVAttachmentTableModel::make(attachment)->table())
                    replacement = (*table)->joinedAttributedString();
            };
            if (context)
                context->performBlockAndWait(read);
            else
                read();
        }
        result.replaceCharactersInRange(range, *replacement);
    }
    // The loop above visits characters that carry an attachment attribute; one without it is not
    // seen there, so the finished text goes through this last filter.
    return SVTableTextWithoutBareAttachmentCharacters(NSAttributedString(result));
}

// Goes from the delegate to the table's attachment and on to its note, and gives nullptr as soon
// as one of them is missing; the attachment filter then drops pasted tokens.
std::shared_ptr<SVNote> SVTableColumnTextView::noteOfPastedAttachments() const {
    auto controller = std::dynamic_pointer_cast<SVAttachmentViewController>(cellDelegate());
    auto table = controller ? controller->attachment() : nullptr;
    return table ? table->note() : nullptr;
}

// With no acceptable types the view is no target for drops while the whole table is selected as
// part of the note.
std::vector<NSPasteboardType> SVTableColumnTextView::acceptableDragTypes() const {
    if (auto delegate = cellDelegate(); delegate && delegate->containedInNoteSelection())
        return {};
    return SVMacBaseTextView::acceptableDragTypes();
}

namespace {
// Looks at the types the pasteboard offers and reads none of its contents, so it is cheap enough
// to ask on each update of a drag.
bool holdsFiles(const NSDraggingInfo& info) {
    if (!info.draggingPasteboard)
        return false;
    const auto types = info.draggingPasteboard->types();
    return std::find(types.begin(), types.end(), NSFilenamesPboardType) != types.end();
}
} // namespace

NSDragOperation SVTableColumnTextView::draggingEntered(const NSDraggingInfo& info) {
    return holdsFiles(info) ? NSDragOperationNone : SVMacBaseTextView::draggingEntered(info);
}

// The refusal is repeated here because the answer to each update replaces the one given on entry.
NSDragOperation SVTableColumnTextView::draggingUpdated(const NSDraggingInfo& info) {
    return holdsFiles(info) ? NSDragOperationNone : SVMacBaseTextView::draggingUpdated(info);
}

// Answering false for the checking toggles lets the search for a target go on past this view. The
// find command is claimed outright, since performAction passes it to the note's text view.
bool SVTableColumnTextView::respondsToAction(const std::string& selector) const {
    static const std::vector<std::string> noteOnly = {
        "toggleContinuousSpellChecking:",     "toggleGrammarChecking:",
        "toggleAutomaticSpellingCorrection:", "toggleSmartInsertDelete:",
        "toggleAutomaticQuoteSubstitution:",  "toggleAutomaticDashSubstitution:",
        "toggleAutomaticLinkDetection:",      "toggleAutomaticDataDetection:",
        "toggleAutomaticTextReplacement:"};
    if (std::find(noteOnly.begin(), noteOnly.end(), selector) != noteOnly.end())
        return false;
    if (selector == kTextFinderAction)
        return true;
    return SVMacBaseTextView::respondsToAction(selector);
}
