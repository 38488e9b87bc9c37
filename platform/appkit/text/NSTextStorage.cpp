/*
 * Turns changes to an attributed string into editing rounds that keep layout managers up to date.
 * Each mutator changes the text first and then reports to edited(), which merges the change into
 * one pending range, mask and length delta. Outside a beginEditing/endEditing group the round runs
 * at once; inside one it waits for the outermost endEditing. processEditing then tells the
 * delegate, the notification observers and finally the layout managers. The _nesting and
 * _processing members keep rounds from starting too early or inside one another.
 */
#include "appkit/text/NSTextStorage.h"
#include "foundation/ConstantInitialization.h"

#include <algorithm>

#include "appkit/text/NSLayoutManager.h"
#include "foundation/NSString.h"

void NSTextStorage::replaceCharactersInRange(NSRange range, std::u16string_view text) {
    // Clamped first so that the base class and the delta below use the same range. Replacing 3
    // UTF-16 units with 5 gives a delta of +2.
    range = NSClampRange(range, length());
    NSMutableAttributedString::replaceCharactersInRange(range, text);
    ++_changeCount;
    NSInteger delta = static_cast<NSInteger>(text.size()) - static_cast<NSInteger>(range.length);
    edited(NSTextStorageEditedCharacters | NSTextStorageEditedAttributes, range, delta);
}

void NSTextStorage::setAttributes(const NSAttributes& attributes, NSRange range) {
    range = NSClampRange(range, length());
    NSMutableAttributedString::setAttributes(attributes, range);
    ++_changeCount;
    // An empty range still raises the change count but reports no edit.
    if (range.length > 0)
        edited(NSTextStorageEditedAttributes, range, 0);
}

void NSTextStorage::setAttributeRuns(const AttributeRuns& runs) {
    if (!usesBaseStore()) {
        NSMutableAttributedString::setAttributeRuns(runs);
        return;
    }
    // Three outcomes: no value means the runs must go through the base class instead; a location
    // of NSNotFound means there is no range to report; otherwise the covered range is reported as
    // one attribute edit.
    auto covered = replaceAttributeRunsOfBaseStore(runs);
    if (!covered) {
        NSMutableAttributedString::setAttributeRuns(runs);
        return;
    }
    ++_changeCount;
    if (covered->location != NSNotFound)
        edited(NSTextStorageEditedAttributes, *covered, 0);
}

void NSTextStorage::beginEditing() {
    ++_nesting;
}

void NSTextStorage::endEditing() {
    // An endEditing without a matching beginEditing is ignored, so the unsigned counter cannot
    // wrap.
    if (_nesting == 0)
        return;
    if (--_nesting == 0 && _editedMask != 0 && !_processing)
        processEditing();
}

// Expects `range` in coordinates from before the change, `delta` as the growth in length, and the
// text already changed, since the result is clamped to the new length.
void NSTextStorage::edited(NSTextStorageEditActions editedMask, NSRange range, NSInteger delta) {
    NSUInteger changeStart = range.location;
    NSUInteger changeEndAfter = static_cast<NSUInteger>(static_cast<NSInteger>(NSMaxRange(range)) + delta);
    if (_editedRange.location == NSNotFound) {
        _editedRange = NSMakeRange(changeStart, changeEndAfter - changeStart);
    } else {
        // Carry the gathered range over this change, then take the union with it.
        NSUInteger oldStart = _editedRange.location;
        NSUInteger oldEnd = NSMaxRange(_editedRange);
        NSUInteger mappedEnd;
        // The old range reaches past the change, so its end shifts by delta. Gathered 10 to 15,
        // then a change of 12 to 14 with delta +3: the old end maps to 18, the change ends at 17,
        // and the result is 10 to 18.
        if (oldEnd >= NSMaxRange(range)) {
            mappedEnd = static_cast<NSUInteger>(static_cast<NSInteger>(oldEnd) + delta);
        } else if (oldEnd > changeStart) {
            // The old end fell inside the replaced text, so it moves to the end of the
            // replacement.
            mappedEnd = changeEndAfter;
        } else {
            mappedEnd = oldEnd;
        }
        NSUInteger start = std::min(oldStart, changeStart);
        NSUInteger end = std::max(mappedEnd, changeEndAfter);
        _editedRange = NSMakeRange(start, end - start);
    }
    _editedRange = NSClampRange(_editedRange, length());
    _editedMask |= editedMask;
    _changeInLength += delta;
    // During a round, changes are only gathered here; processEditing picks them up itself.
    if (_nesting == 0 && !_processing)
        processEditing();
}

NSRange NSTextStorage::invalidatedRangeForEditedRange(NSRange editedRange) const {
    if (editedRange.location == NSNotFound)
        return editedRange;
    // Widened to whole paragraphs, so a change to one character invalidates the paragraph around
    // it.
    return NSString::paragraphRangeForRange(string(), NSClampRange(editedRange, length()));
}

void NSTextStorage::processEditing() {
    auto self = std::dynamic_pointer_cast<NSTextStorage>(weak_from_this().lock());
    _processing = true;
    // Keep the delegate and the layout managers alive while they are told.
    auto delegate = _delegate.lock();
    if (delegate)
        delegate->textStorageWillProcessEditing(*this, _editedMask, _editedRange, _changeInLength);
    NSNotificationCenter::defaultCenter()->postNotificationName(NSTextStorageWillProcessEditingNotification,
                                                                self);

    // Read after the "will" callbacks, so that edits made there are included in what the delegate
    // is told next.
    NSTextStorageEditActions mask = _editedMask;
    NSRange range = _editedRange;
    NSInteger delta = _changeInLength;
    if (delegate)
        delegate->textStorageDidProcessEditing(*this, mask, range, delta);
    NSNotificationCenter::defaultCenter()->postNotificationName(NSTextStorageDidProcessEditingNotification,
                                                                self);

    // Read again because the "did" callbacks may have edited too. The pending state is then
    // cleared before the layout managers run, so edits they cause are gathered as a new change.
    mask = _editedMask;
    range = _editedRange;
    delta = _changeInLength;
    _editedMask = 0;
    _editedRange = NSNotFoundRange;
    _changeInLength = 0;

    NSRange invalidated = invalidatedRangeForEditedRange(range);
    // Iterates over a copy, since a layout manager may be added or removed during these calls.
    auto layoutManagers = _layoutManagers;
    for (const auto& layoutManager : layoutManagers) {
        layoutManager->processEditingForTextStorage(*this, mask, range, delta, invalidated);
    }
    // Cleared only after the loop; otherwise an edit made by one layout manager would start a new
    // round before the others had heard of this one.
    _processing = false;
    // Changes made while the layout managers were told are processed in a round of their own.
    if (_editedMask != 0 && _nesting == 0)
        processEditing();
}

void NSTextStorage::addLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager) {
    if (!layoutManager)
        return;
    if (std::find(_layoutManagers.begin(), _layoutManagers.end(), layoutManager) != _layoutManagers.end())
        return;
    auto self = std::dynamic_pointer_cast<NSTextStorage>(weak_from_this().lock());
    // A layout manager belongs to one text storage at a time.
    if (auto previous = layoutManager->textStorage(); previous && previous.get() != this) {
        // Must come before setTextStorage below, because removal sets the manager's storage to
        // null and would undo the new link.
        previous->removeLayoutManager(layoutManager);
    }
    _layoutManagers.push_back(layoutManager);
    layoutManager->setTextStorage(self);
}

void NSTextStorage::removeLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager) {
    auto it = std::find(_layoutManagers.begin(), _layoutManagers.end(), layoutManager);
    if (it == _layoutManagers.end())
        return;
    // Holds the manager past the erase, which may drop the last other reference or alter the very
    // element the parameter refers to.
    auto keep = *it;
    _layoutManagers.erase(it);
    keep->setTextStorage(nullptr);
}

// The constants NSTextStorage.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSNotificationName NSTextStorageWillProcessEditingNotification =
    "NSTextStorageWillProcessEditingNotification";
VELLOE_CONSTANT_INIT const NSNotificationName NSTextStorageDidProcessEditingNotification =
    "NSTextStorageDidProcessEditingNotification";
