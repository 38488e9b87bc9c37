// The text view's editing commands beyond typing: cut and the deletes, line breaks and tabs,
// moves by character, word, line and document, the text checking switches, the drag
// destination's session and the pagination hooks.
#include "appkit/NSEvent.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSString.h"
#include <algorithm>
#include <map>

namespace {
using EditingAction = void (NSTextView::*)(const id&);
// The table is built on the first call and then shared, since a function-local static is
// initialised once and safely even with several threads. Both isEditingAction and
// performEditingAction read it, so one new entry makes a command known and runnable at the same
// time.
const std::map<std::string, EditingAction>& editingActions() {
    static const std::map<std::string, EditingAction> actions = {
        {"cut:", &NSTextView::cut},
        {"delete:", &NSTextView::delete_},
        {"deleteWordBackward:", &NSTextView::deleteWordBackward},
        {"deleteWordForward:", &NSTextView::deleteWordForward},
        {"insertLineBreak:", &NSTextView::insertLineBreak},
        {"insertTab:", &NSTextView::insertTab},
        {"insertBacktab:", &NSTextView::insertBacktab},
        {"insertTabIgnoringFieldEditor:", &NSTextView::insertTabIgnoringFieldEditor},
        {"moveLeft:", &NSTextView::moveLeft},
        {"moveRight:", &NSTextView::moveRight},
        {"moveWordLeft:", &NSTextView::moveWordLeft},
        {"moveWordRight:", &NSTextView::moveWordRight},
        {"moveUp:", &NSTextView::moveUp},
        {"moveDown:", &NSTextView::moveDown},
        {"moveToBeginningOfLine:", &NSTextView::moveToBeginningOfLine},
        {"moveToEndOfLine:", &NSTextView::moveToEndOfLine},
        {"moveToBeginningOfDocument:", &NSTextView::moveToBeginningOfDocument},
        {"moveToEndOfDocument:", &NSTextView::moveToEndOfDocument},
        {"moveLeftAndModifySelection:", &NSTextView::moveLeftAndModifySelection},
        {"moveRightAndModifySelection:", &NSTextView::moveRightAndModifySelection},
        {"moveWordLeftAndModifySelection:", &NSTextView::moveWordLeftAndModifySelection},
        {"moveWordRightAndModifySelection:", &NSTextView::moveWordRightAndModifySelection},
        {"moveUpAndModifySelection:", &NSTextView::moveUpAndModifySelection},
        {"moveDownAndModifySelection:", &NSTextView::moveDownAndModifySelection},
        {"scrollToBeginningOfDocument:", &NSTextView::scrollToBeginningOfDocument},
        {"scrollToEndOfDocument:", &NSTextView::scrollToEndOfDocument},
        {"scrollPageUp:", &NSTextView::scrollPageUp},
        {"scrollPageDown:", &NSTextView::scrollPageDown},
        {"toggleContinuousSpellChecking:", &NSTextView::toggleContinuousSpellChecking},
        {"toggleGrammarChecking:", &NSTextView::toggleGrammarChecking},
        {"toggleAutomaticSpellingCorrection:", &NSTextView::toggleAutomaticSpellingCorrection},
        {"toggleSmartInsertDelete:", &NSTextView::toggleSmartInsertDelete},
        {"toggleAutomaticQuoteSubstitution:", &NSTextView::toggleAutomaticQuoteSubstitution},
        {"toggleAutomaticDashSubstitution:", &NSTextView::toggleAutomaticDashSubstitution},
        {"toggleAutomaticLinkDetection:", &NSTextView::toggleAutomaticLinkDetection},
        {"toggleAutomaticDataDetection:", &NSTextView::toggleAutomaticDataDetection},
        {"toggleAutomaticTextReplacement:", &NSTextView::toggleAutomaticTextReplacement},
    };
    return actions;
}

// Tests one UTF-16 unit. The apostrophe counts as part of a word, so "don't" is crossed in one
// step, and so does the underscore, so "my_name" is too; a hyphen does not, so "well-known" is two
// words to the word moves and word deletes.
bool isWordCharacter(char16_t c) {
    return NSCharacterSet::alphanumericCharacterSet().characterIsMember(c) || c == u'\'' || c == u'_';
}
} // namespace

bool NSTextView::isEditingAction(const std::string& selector) {
    return editingActions().count(selector) > 0;
}

// The result says whether the selector is in the table, not whether anything changed: "cut:" with
// nothing selected still returns true, and the caller must not look for another handler.
bool NSTextView::performEditingAction(const std::string& selector, const id& sender) {
    auto action = editingActions().find(selector);
    if (action == editingActions().end())
        return false;
    (this->*(action->second))(sender);
    return true;
}

// A single key held with Option or Command is turned into a command here; whatever matches no case
// goes to interpretKeyEvents. Command is tested before Option, so with both held the left arrow
// goes to the beginning of the line rather than back one word.
void NSTextView::keyDown(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    const auto flags = event->modifierFlags();
    const std::u16string& chars = event->charactersIgnoringModifiers();
    const bool option = (flags & NSEventModifierFlagOption) != 0;
    const bool command = (flags & NSEventModifierFlagCommand) != 0;
    const bool shift = (flags & NSEventModifierFlagShift) != 0;
    // The size test makes chars[0] valid and keeps events that carry no character, or several, on
    // the ordinary path.
    if (chars.size() == 1 && (option || command)) {
        std::string selector;
        switch (chars[0]) {
        case NSLeftArrowFunctionKey:
            selector = command ? "moveToBeginningOfLine:"
                               : (shift ? "moveWordLeftAndModifySelection:" : "moveWordLeft:");
            break;
        case NSRightArrowFunctionKey:
            selector = command ? "moveToEndOfLine:"
                               : (shift ? "moveWordRightAndModifySelection:" : "moveWordRight:");
            break;
        case NSUpArrowFunctionKey:
            selector = "moveToBeginningOfDocument:";
            break;
        case NSDownArrowFunctionKey:
            selector = "moveToEndOfDocument:";
            break;
        case NSDeleteCharacter:
        case NSBackspaceCharacter:
            selector = option ? "deleteWordBackward:" : "";
            break;
        default:
            break;
        }
        // A key without a case leaves the selector empty, and the event then falls through to
        // interpretKeyEvents instead of being swallowed.
        if (!selector.empty()) {
            doCommandBySelector(selector);
            return;
        }
    }
    interpretKeyEvents({event});
}

// ---- Deleting ----

void NSTextView::cut(const id& sender) {
    if (selectedRange().length == 0 && selectedRanges().size() < 2)
        return;
    // The copy has to come first, because it reads the selected text from the storage and delete_
    // removes that text.
    copy(sender);
    delete_(sender);
}

// Removes all selected ranges as one user edit: the ranges are collected, the delegate is asked
// once for the whole set, the text goes in one editing group, and the caret and the change notice
// follow when the storage is final.
void NSTextView::delete_(const id&) {
    auto storage = textStorage();
    if (!storage || !isEditable())
        return;
    std::vector<NSRange> ranges;
    // Empty ranges are dropped here, so a bare caret leaves the list empty and the method returns
    // before the delegate is asked.
    for (const auto& range : selectedRanges()) {
        if (range.length > 0)
            ranges.push_back(NSClampRange(range, storage->length()));
    }
    if (ranges.empty())
        return;
    std::sort(ranges.begin(), ranges.end(), [](NSRange a, NSRange b) { return a.location < b.location; });
    // The delegate gets one replacement string for each range, all of them empty because the text
    // is deleted. A refusal leaves the storage and the selection as they were.
    if (!shouldChangeTextInRanges(ranges, std::vector<std::u16string>(ranges.size())))
        return;
    // The group makes the storage process the deletions once, at endEditing, rather than after
    // each range.
    storage->beginEditing();
    // The ranges go from last to first so that the ones still to be deleted keep their locations.
    // With {2,3} and {8,2}, deleting {2,3} first would move the other text to 5, and {8,2} would
    // then hit the wrong characters.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        storage->replaceCharactersInRange(*it, std::u16string_view());
    storage->endEditing();
    // Nothing before the first range was removed, so its location is still right and is where the
    // remaining text closes up.
    setSelectedRange(NSMakeRange(ranges.front().location, 0));
    didChangeText();
}

// Walks back over separators and then over one word, and returns where that word starts. In "foo,
// bar" index 8 gives 5; index 5 skips the space and the comma and gives 0. With only separators
// before the index the result is 0.
NSUInteger NSTextView::wordBoundaryBefore(NSUInteger index) const {
    const std::u16string text = string();
    // An index beyond the text is pulled back to its end, which keeps text[index - 1] in range.
    index = std::min<NSUInteger>(index, text.size());
    while (index > 0 && !isWordCharacter(text[index - 1]))
        --index;
    while (index > 0 && isWordCharacter(text[index - 1]))
        --index;
    return index;
}

// The mirror image of wordBoundaryBefore: it skips separators first and stops at the end of the
// next word, not at its start. In "foo, bar" index 0 gives 3, and index 3 gives 8.
NSUInteger NSTextView::wordBoundaryAfter(NSUInteger index) const {
    const std::u16string text = string();
    index = std::min<NSUInteger>(index, text.size());
    while (index < text.size() && !isWordCharacter(text[index]))
        ++index;
    while (index < text.size() && isWordCharacter(text[index]))
        ++index;
    return index;
}

// A real selection, or several ranges, is deleted as it stands; the word search applies to a bare
// caret. The caret ends at the start of the removed word, because replaceRangeAsUserEdit puts it
// after the empty replacement.
void NSTextView::deleteWordBackward(const id& sender) {
    NSRange range = selectedRange();
    if (range.length > 0 || selectedRanges().size() > 1)
        return delete_(sender);
    NSUInteger start = wordBoundaryBefore(range.location);
    // With nothing before the caret there is no edit, so the delegate is not asked and no change
    // notice goes out.
    if (start == range.location)
        return;
    (void)replaceRangeAsUserEdit(NSMakeRange(start, range.location - start), NSAttributedString());
}

// Deletes from the caret to the end of the next word, including the separators on the way: in
// "foo, bar" with the caret at 3, the range is {3,5} and "foo" is left.
void NSTextView::deleteWordForward(const id& sender) {
    NSRange range = selectedRange();
    if (range.length > 0 || selectedRanges().size() > 1)
        return delete_(sender);
    NSUInteger end = wordBoundaryAfter(range.location);
    if (end == range.location)
        return;
    if (replaceRangeAsUserEdit(NSMakeRange(range.location, end - range.location), NSAttributedString()))
        setSelectedRange(NSMakeRange(range.location, 0));
}

// Works out which neighbouring space should go with a deleted word, and changes no text itself.
// Deleting "two" {4,3} from "one two three" gives {3,4}, which leaves "one three"; without the
// widening two spaces would remain.
NSRange NSTextView::smartDeleteRangeForProposedRange(NSRange proposed) {
    const std::u16string text = string();
    proposed = NSClampRange(proposed, text.size());
    if (!smartInsertDeleteEnabled() || proposed.length == 0)
        return proposed;
    const NSUInteger end = NSMaxRange(proposed);
    const bool spaceBefore = proposed.location > 0 && text[proposed.location - 1] == u' ';
    const bool spaceAfter = end < text.size() && text[end] == u' ';
    // The end test stands first because text[end] would be out of range when the proposed range
    // reaches the end of the text. A line feed or punctuation after the word counts as an edge:
    // "two" in "one two." also becomes {3,4}, leaving "one.".
    const bool edgeAfter = end >= text.size() || text[end] == u'\n' ||
                           NSCharacterSet::punctuationCharacterSet().characterIsMember(text[end]);
    if (spaceBefore && (spaceAfter || edgeAfter))
        return NSMakeRange(proposed.location - 1, proposed.length + 1);
    // At the start of the text there is no space before the word, so the one after it goes: "one"
    // in "one two" becomes {0,4} and leaves "two".
    if (spaceAfter && proposed.location == 0)
        return NSMakeRange(proposed.location, proposed.length + 1);
    return proposed;
}

// ---- Line breaks and tabs ----

void NSTextView::insertLineBreak(const id&) {
    // U+2028 is Unicode's line separator: it breaks the line but keeps the text in the same
    // paragraph, so paragraph styles go on applying to both lines.
    insertText(std::u16string_view(u"\u2028"), NSNotFoundRange);
}
void NSTextView::insertTab(const id&) {
    // NSNotFoundRange lets insertText choose the place: the marked text if there is some,
    // otherwise the selection.
    insertText(std::u16string_view(u"\t"), NSNotFoundRange);
}
void NSTextView::insertBacktab(const id&) {
}
void NSTextView::insertTabIgnoringFieldEditor(const id&) {
    insertText(std::u16string_view(u"\t"), NSNotFoundRange);
}

// ---- Moves ----

void NSTextView::moveCaret(NSUInteger location, bool extend) {
    // All the move commands end here. Without `extend` the selection becomes a caret; with it, the
    // selection stretches between a fixed anchor and the new location. The anchor lives in
    // _selectionAnchor across calls, with NSNotFound meaning that there is none.
    auto storage = textStorage();
    const NSUInteger length = storage ? storage->length() : 0;
    // This clamp lets callers pass NSNotFound, which is larger than a real text length, to mean
    // the end of the text.
    location = std::min(location, length);
    if (!extend) {
        // Forgetting the anchor makes the next extending move start from this caret.
        _selectionAnchor = NSNotFound;
        setSelectedRange(NSMakeRange(location, 0));
        return;
    }
    NSRange current = selectedRange();
    // An anchor outside the current selection is left over from an earlier one, so the extension
    // starts afresh from the selection's start.
    if (_selectionAnchor == NSNotFound || _selectionAnchor < current.location ||
        _selectionAnchor > NSMaxRange(current))
        _selectionAnchor = current.location;
    NSUInteger anchor = std::min(_selectionAnchor, length);
    NSUInteger anchorKeep = _selectionAnchor;
    // The anchor may end up on either side. From a caret at 5, extending to 8 gives {5,3};
    // extending from there to 3 keeps the anchor 5 and gives {3,2}.
    setSelectedRange(location < anchor ? NSMakeRange(location, anchor - location)
                                       : NSMakeRange(anchor, location - anchor));
    // The anchor is written back after the selection has been set, so the next extension measures
    // from the same place whatever that call did to the field.
    _selectionAnchor = anchorKeep;
}

// With text selected, the move collapses the selection to its start and goes no further: {4,3}
// gives a caret at 4, where moveRight gives 7.
void NSTextView::moveLeft(const id&) {
    NSRange range = selectedRange();
    if (range.length > 0)
        return moveCaret(range.location, false);
    // Moving by grapheme boundary keeps the caret out of surrogate pairs and combining sequences,
    // which take several UTF-16 units for one visible character.
    moveCaret(range.location > 0 ? NSString::previousGraphemeBoundary(string(), range.location) : 0, false);
}

void NSTextView::moveRight(const id&) {
    NSRange range = selectedRange();
    if (range.length > 0)
        return moveCaret(NSMaxRange(range), false);
    moveCaret(NSString::nextGraphemeBoundary(string(), range.location), false);
}

// The word moves start from the side they head for: with {4,3} selected this one searches back
// from 4 and moveWordRight searches on from 7.
void NSTextView::moveWordLeft(const id&) {
    moveCaret(wordBoundaryBefore(selectedRange().location), false);
}
void NSTextView::moveWordRight(const id&) {
    moveCaret(wordBoundaryAfter(NSMaxRange(selectedRange())), false);
}

// Returns the end that extending moves shift, the one opposite the anchor. {3,2} with anchor 5
// gives 3, and {5,3} with anchor 5 gives 8. Without an anchor the start counts as fixed, so the
// far end moves.
NSUInteger NSTextView::selectionMovingEnd() const {
    NSRange range = selectedRange();
    NSUInteger anchor = _selectionAnchor == NSNotFound ? range.location : _selectionAnchor;
    return anchor == range.location ? NSMaxRange(range) : range.location;
}

void NSTextView::moveLeftAndModifySelection(const id&) {
    NSUInteger end = selectionMovingEnd();
    moveCaret(end > 0 ? NSString::previousGraphemeBoundary(string(), end) : 0, true);
}
void NSTextView::moveRightAndModifySelection(const id&) {
    moveCaret(NSString::nextGraphemeBoundary(string(), selectionMovingEnd()), true);
}
void NSTextView::moveWordLeftAndModifySelection(const id&) {
    moveCaret(wordBoundaryBefore(selectionMovingEnd()), true);
}
void NSTextView::moveWordRightAndModifySelection(const id&) {
    moveCaret(wordBoundaryAfter(selectionMovingEnd()), true);
}

void NSTextView::moveToBeginningOfDocument(const id&) {
    moveCaret(0, false);
}
void NSTextView::moveToEndOfDocument(const id&) {
    // moveCaret cuts NSNotFound down to the length of the text.
    moveCaret(NSNotFound, false);
}

// Finds the visual line through the layout: character to glyph, glyph to the line's glyph range,
// and that range back to characters. A wrapped paragraph therefore has a beginning for each of its
// lines.
void NSTextView::moveToBeginningOfLine(const id&) {
    auto layout = layoutManager();
    const std::u16string text = string();
    NSUInteger location = selectedRange().location;
    if (!layout || text.empty())
        return moveCaret(0, false);
    // A caret at the end of the text has no character of its own, so the last character stands for
    // its line. The text is not empty here, so the subtraction cannot wrap.
    NSUInteger character = std::min<NSUInteger>(location, text.size() - 1);
    // After a final newline the caret is on an empty last line. The last character belongs to the
    // line above, so going on would move the caret up; it is already at its line's start.
    if (location == text.size() && location > 0 && text[location - 1] == u'\n')
        return moveCaret(location, false);
    NSRange lineGlyphs{};
    layout->lineFragmentRectForGlyphAtIndex(layout->glyphIndexForCharacterAtIndex(character), &lineGlyphs);
    moveCaret(layout->characterRangeForGlyphRange(lineGlyphs).location, false);
}

// Searches from the end of the selection, so a selection over several lines goes to the end of its
// last line.
void NSTextView::moveToEndOfLine(const id&) {
    auto layout = layoutManager();
    const std::u16string text = string();
    NSUInteger location = NSMaxRange(selectedRange());
    if (!layout || location >= text.size())
        return moveCaret(text.size(), false);
    NSRange lineGlyphs{};
    layout->lineFragmentRectForGlyphAtIndex(layout->glyphIndexForCharacterAtIndex(location), &lineGlyphs);
    NSUInteger end = NSMaxRange(layout->characterRangeForGlyphRange(lineGlyphs));
    // The break character belongs to the line it ends, and a caret after it would show on the next
    // line. In "ab\ncd" with the caret at 1, the line covers {0,3}, and the end steps back from 3
    // to 2.
    if (end > location && end > 0 && (text[end - 1] == u'\n' || text[end - 1] == u'\u2028'))
        --end;
    moveCaret(end, false);
}

void NSTextView::moveUp(const id&) {
    moveCaret(indexOneLineFrom(selectedRange().location, true), false);
}

void NSTextView::moveDown(const id&) {
    moveCaret(indexOneLineFrom(selectedRange().location, false), false);
}

// Finds the line above or below by geometry: it takes the caret's rectangle and asks which index
// lies one point above its top or below its bottom, at the same x.
NSUInteger NSTextView::indexOneLineFrom(NSUInteger index, bool up) {
    NSRect caret = caretRectAtIndex(index);
    if (up) {
        // A caret whose top is within half a point of the text's origin is on the first line, and
        // moving up from there goes to the start of the text.
        if (caret.origin.y <= textContainerOrigin().y + 0.5)
            return 0;
        return characterIndexForInsertionAtPoint(NSMakePoint(caret.origin.x, caret.origin.y - 1));
    }
    NSUInteger below = characterIndexForInsertionAtPoint(NSMakePoint(caret.origin.x, NSMaxY(caret) + 1));
    // An index that does not advance means there is no line below. NSNotFound then becomes the end
    // of the text in moveCaret.
    return below <= index ? NSNotFound : below;
}

void NSTextView::scrollToBeginningOfDocument(const id&) {
    scrollRectToVisible(NSMakeRect(0, 0, 1, 1));
}
void NSTextView::scrollToEndOfDocument(const id&) {
    scrollRectToVisible(NSMakeRect(0, std::max<CGFloat>(0, NSMaxY(bounds()) - 1), 1, 1));
}
void NSTextView::scrollPageUp(const id&) {
    NSRect visible = visibleRect();
    // The target is a one-point square on the first row of the previous page: with the visible
    // part at y 300 and 200 high, that is y 100. The selection does not change.
    scrollRectToVisible(
        NSMakeRect(visible.origin.x, std::max<CGFloat>(0, visible.origin.y - visible.size.height), 1, 1));
}
void NSTextView::scrollPageDown(const id&) {
    // The target is the last row of the next page, held inside the bounds. With the visible part
    // from 300 to 500 and bounds ending at 1000, it is y 699, the smaller of 999 and 699.
    NSRect visible = visibleRect();
    scrollRectToVisible(NSMakeRect(
        visible.origin.x, std::min(NSMaxY(bounds()) - 1, NSMaxY(visible) + visible.size.height - 1), 1, 1));
}

// The extending forms move the selection's moving end a line, as the plain moves move the caret.
void NSTextView::moveUpAndModifySelection(const id&) {
    moveCaret(indexOneLineFrom(selectionMovingEnd(), true), true);
}

void NSTextView::moveDownAndModifySelection(const id&) {
    moveCaret(indexOneLineFrom(selectionMovingEnd(), false), true);
}

// ---- Checking switches ----

namespace {
// Ties a key to the getter and setter of one switch, so that valueForKey and setValueForKey can
// work from the key alone.
struct CheckingKey {
    const char* key;
    bool (NSTextView::*get)() const;
    void (NSTextView::*set)(bool);
};
// valueForKey, setValueForKey and exposedBindings all read this table, so an entry added here is
// readable, settable and bindable together.
const std::vector<CheckingKey>& checkingKeys() {
    static const std::vector<CheckingKey> keys = {
        {"continuousSpellCheckingEnabled", &NSTextView::isContinuousSpellCheckingEnabled,
         &NSTextView::setContinuousSpellCheckingEnabled},
        {"grammarCheckingEnabled", &NSTextView::isGrammarCheckingEnabled,
         &NSTextView::setGrammarCheckingEnabled},
        {"automaticSpellingCorrectionEnabled", &NSTextView::isAutomaticSpellingCorrectionEnabled,
         &NSTextView::setAutomaticSpellingCorrectionEnabled},
        {"smartInsertDeleteEnabled", &NSTextView::smartInsertDeleteEnabled,
         &NSTextView::setSmartInsertDeleteEnabled},
        {"automaticQuoteSubstitutionEnabled", &NSTextView::isAutomaticQuoteSubstitutionEnabled,
         &NSTextView::setAutomaticQuoteSubstitutionEnabled},
        {"automaticDashSubstitutionEnabled", &NSTextView::isAutomaticDashSubstitutionEnabled,
         &NSTextView::setAutomaticDashSubstitutionEnabled},
        {"automaticLinkDetectionEnabled", &NSTextView::isAutomaticLinkDetectionEnabled,
         &NSTextView::setAutomaticLinkDetectionEnabled},
        {"automaticDataDetectionEnabled", &NSTextView::isAutomaticDataDetectionEnabled,
         &NSTextView::setAutomaticDataDetectionEnabled},
        {"automaticTextReplacementEnabled", &NSTextView::isAutomaticTextReplacementEnabled,
         &NSTextView::setAutomaticTextReplacementEnabled},
    };
    return keys;
}
// Returns null for a key that is not a checking switch, which tells the callers to ask NSView. The
// pointer stays valid because the table is static and does not change.
const CheckingKey* checkingKey(const std::string& key) {
    for (const auto& entry : checkingKeys())
        if (key == entry.key)
            return &entry;
    return nullptr;
}
} // namespace

// Setting a switch to the value it already has tells observers nothing. On a real change the field
// is written first, so an observer that reads it back sees the new value.
void NSTextView::setCheckingSwitch(bool& field, bool flag, const char* key) {
    if (field == flag)
        return;
    field = flag;
    // The field differed from the flag, so for a bool the old value must be its opposite.
    didChangeValueForKey(key, NSAny(!flag), NSAny(flag));
}

NSAny NSTextView::valueForKey(const std::string& key) const {
    if (auto entry = checkingKey(key))
        return NSAny((this->*entry->get)());
    return NSView::valueForKey(key);
}

bool NSTextView::setValueForKey(const NSAny& value, const std::string& key) {
    if (auto entry = checkingKey(key)) {
        (this->*entry->set)(value.boolValue());
        return true;
    }
    return NSView::setValueForKey(value, key);
}

std::vector<std::string> NSTextView::exposedBindings() const {
    auto bindings = NSView::exposedBindings();
    // The switches are added to the bindings NSView exposes and do not replace them.
    for (const auto& entry : checkingKeys())
        bindings.emplace_back(entry.key);
    return bindings;
}

void NSTextView::toggleContinuousSpellChecking(const id&) {
    // The toggles go through the setter instead of flipping a field, so whatever the setter does
    // on a change happens here as well.
    setContinuousSpellCheckingEnabled(!isContinuousSpellCheckingEnabled());
}
void NSTextView::toggleGrammarChecking(const id&) {
    setGrammarCheckingEnabled(!isGrammarCheckingEnabled());
}
void NSTextView::toggleAutomaticSpellingCorrection(const id&) {
    setAutomaticSpellingCorrectionEnabled(!isAutomaticSpellingCorrectionEnabled());
}
void NSTextView::toggleSmartInsertDelete(const id&) {
    setSmartInsertDeleteEnabled(!smartInsertDeleteEnabled());
}
void NSTextView::toggleAutomaticQuoteSubstitution(const id&) {
    setAutomaticQuoteSubstitutionEnabled(!isAutomaticQuoteSubstitutionEnabled());
}
void NSTextView::toggleAutomaticDashSubstitution(const id&) {
    setAutomaticDashSubstitutionEnabled(!isAutomaticDashSubstitutionEnabled());
}
void NSTextView::toggleAutomaticLinkDetection(const id&) {
    setAutomaticLinkDetectionEnabled(!isAutomaticLinkDetectionEnabled());
}
void NSTextView::toggleAutomaticDataDetection(const id&) {
    setAutomaticDataDetectionEnabled(!isAutomaticDataDetectionEnabled());
}
void NSTextView::toggleAutomaticTextReplacement(const id&) {
    setAutomaticTextReplacementEnabled(!isAutomaticTextReplacementEnabled());
}

// ---- Drag destination ----

NSDragOperation NSTextView::dragOperationForDraggingInfo(const NSDraggingInfo& sender,
                                                         const NSPasteboardType&) {
    if (!isEditable())
        return NSDragOperationNone;
    // A drag that began in this same view is offered as a generic operation, one from anywhere
    // else as a copy. A view that is not editable accepts neither.
    return sender.draggingSource.get() == this ? NSDragOperationGeneric : NSDragOperationCopy;
}

NSDragOperation NSTextView::draggingEntered(const NSDraggingInfo& sender) {
    // Entering is handled as the first update, so the indicator appears without waiting for the
    // pointer to move.
    return draggingUpdated(sender);
}

NSDragOperation NSTextView::draggingUpdated(const NSDraggingInfo& sender) {
    if (!sender.draggingPasteboard)
        return NSDragOperationNone;
    // The type is chosen by this view's order of preference, with the same call that
    // performDragOperation makes, so what is promised here is what the drop will read.
    auto type = preferredPasteboardTypeFromArray(sender.draggingPasteboard->types(), acceptableDragTypes());
    NSDragOperation operation = type ? dragOperationForDraggingInfo(sender, *type) : NSDragOperationNone;
    if (operation == NSDragOperationNone) {
        updateDragInsertionIndicatorWithRect(NSRect{});
        return operation;
    }
    NSRange saved = selectedRange();
    NSUInteger index = characterIndexForInsertionAtPoint(sender.draggingLocation);
    // The drop index is written straight into the field because insertionPointRect measures at the
    // selection. Going through setSelectedRanges would post selection notices and change the
    // typing attributes while the pointer is only passing over.
    _selectedRanges = {NSMakeRange(index, 0)};
    NSRect caret = insertionPointRect();
    _selectedRanges = {saved};
    updateDragInsertionIndicatorWithRect(caret);
    return operation;
}

void NSTextView::draggingEnded(const NSDraggingInfo&) {
    updateDragInsertionIndicatorWithRect(NSRect{});
}

// ---- Pagination ----

bool NSTextView::knowsPageRange(NSRange*) {
    // False tells the printing code that the view does not lay out its own pages, and the range
    // argument is left untouched.
    return false;
}

// Accepts the proposed page bottom unchanged; a null pointer is tolerated and nothing is written.
void NSTextView::adjustPageHeightNew(CGFloat* newBottom, CGFloat, CGFloat proposedBottom, CGFloat) {
    if (newBottom)
        *newBottom = proposedBottom;
}
