/*
 * Lets a text finder search a note as one string in which attachments are expanded into their own
 * text, and turns the finder's ranges back into work on the text view or on an attachment's view
 * controller. string() and firstSelectedRange() rebuild that string when it may be stale; the
 * selecting, drawing, scrolling and replacing calls use it as last made, so their ranges must come
 * from that same string. SVMSearchableString builds it and SVMSearchableRuns maps positions
 * between it and the text. In most calls the attachment at a range's first character decides which
 * side does the work.
 */
#include "editor/SVMTextViewFinderClient.h"
#include "appkit/NSViewController.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "editor/SVMacTextView.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include "ziravaz/SVLayoutManager.h"
#include <algorithm>

namespace {
// Walks the attachment attribute over the whole storage and stops at the first text attachment
// that wraps this very store object, compared by pointer. Null when the view has no storage or the
// text does not hold the attachment.
std::shared_ptr<SVAbstractTextAttachment>
textAttachmentFor(SVMacTextView& view, const std::shared_ptr<SVBaseAttachment>& attachment) {
    auto storage = view.textStorage();
    if (!storage || !attachment)
        return nullptr;
    std::shared_ptr<SVAbstractTextAttachment> found;
    storage->enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, storage->length()),
                                NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange, bool& stop) {
                                    auto textAttachment = value.object<SVAbstractTextAttachment>();
                                    if (textAttachment && textAttachment->baseAttachment() == attachment) {
                                        found = textAttachment;
                                        stop = true;
                                    }
                                });
    return found;
}

// An attachment whose findable text its view controller offers (and searches); an inline
// attachment is one character of the text, searched through what it shows.
bool isControllerAttachment(const std::shared_ptr<SVBaseAttachment>& attachment) {
    return attachment && !std::dynamic_pointer_cast<SVInlineAttachment>(attachment);
}

// Null at any missing step, also when the view controller does not adopt SVAttachmentFindable. The
// pointer returned owns nothing: it is good only while something else keeps the view controller
// alive, so use it at once and do not store it.
SVAttachmentFindable*
findableOfTextAttachment(SVMacTextView& textView,
                         const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
    if (!textAttachment)
        return nullptr;
    auto layout = textView.svLayoutManager();
    if (!layout)
        return nullptr;
    return dynamic_cast<SVAttachmentFindable*>(layout->viewControllerForTextAttachment(textAttachment).get());
}
} // namespace

SVAttachmentFindable*
SVMFindableViewControllerForAttachment(SVMacTextView& textView,
                                       const std::shared_ptr<SVBaseAttachment>& attachment) {
    return findableOfTextAttachment(textView, textAttachmentFor(textView, attachment));
}

// ---- Runs ----

SVMSearchableRuns::SVMSearchableRuns(const NSAttributedString& searchable)
    : _runs(SVMSearchableString::attachmentRuns(searchable)) {
    // The member starts out as {0} for the default constructor; left in, that entry would put
    // every shift one index off its run.
    _shiftBefore.clear();
    _shiftBefore.reserve(_runs.size() + 1);
    _textLocations.reserve(_runs.size());
    NSUInteger shift = 0;
    // Example: "ab", an attachment showing "hello", then "cd" gives the search string "abhellocd"
    // with the run {2, 5}. Its text location is 2 and the shifts become {0, 4}: one character in
    // the text, five in the search string.
    for (const auto& run : _runs) {
        _shiftBefore.push_back(shift);
        _textLocations.push_back(run.location - shift);
        shift += run.length - 1;
    }
    // One shift more than there are runs, so a position after the last run, whose index equals the
    // run count, still finds its total.
    _shiftBefore.push_back(shift);
}

NSUInteger SVMSearchableRuns::textPosition(NSUInteger position, bool roundUp) const {
    // The first run that does not end at or before the position.
    const auto first = std::upper_bound(_runs.begin(), _runs.end(), position,
                                        [](NSUInteger at, NSRange run) { return at < NSMaxRange(run); });
    // Also the number of runs wholly before the position, and so the index of their summed shift.
    const size_t index = static_cast<size_t>(first - _runs.begin());
    const NSUInteger shift = _shiftBefore[index];
    // Strictly inside a run. With the run {2, 5}, position 4 gives 2, or 3 when rounding up.
    // Position 2 is the run's start and gives 2 either way; position 7 is past the run and gives 7
    // - 4 = 3.
    if (first != _runs.end() && first->location < position)
        return first->location - shift + (roundUp ? 1 : 0);
    return position - shift;
}

NSRange SVMSearchableRuns::searchRangeForTextRange(NSRange textRange) const {
    // Runs whose character lies before the range move it; those inside it lengthen it.
    const auto before = [&](NSUInteger textLocation) {
        // Counts the runs whose character lies strictly before the location, so a range starting
        // at an attachment's character is not shifted by that attachment.
        return static_cast<size_t>(
            std::lower_bound(_textLocations.begin(), _textLocations.end(), textLocation) -
            _textLocations.begin());
    };
    const size_t startIndex = before(textRange.location);
    const size_t endIndex = textRange.length > 0 ? before(NSMaxRange(textRange)) : startIndex;
    // In the example, text range {1, 2} covers "b" and the attachment: no run lies before 1 and
    // one before 3, so it becomes {1, 2 + 4}, which is "bhello". The empty range {3, 0} becomes
    // {7, 0}.
    return NSMakeRange(textRange.location + _shiftBefore[startIndex],
                       textRange.length + _shiftBefore[endIndex] - _shiftBefore[startIndex]);
}

NSRange SVMSearchableRuns::textRangeForSearchRange(NSRange searchRange) const {
    // The start rounds down and the end up, so a match partly inside a run takes in the
    // attachment's whole character: {4, 2} within "hello" becomes {2, 1}. An empty range strictly
    // inside a run also becomes {2, 1}, not a caret.
    const NSUInteger start = textPosition(searchRange.location, false);
    const NSUInteger end = textPosition(NSMaxRange(searchRange), true);
    // The lengths are unsigned, so an end before the start must give 0 and not wrap around.
    return NSMakeRange(start, end >= start ? end - start : 0);
}

// ---- The searchable string ----

NSAttributedString SVMSearchableString::make(SVMacTextView& textView, bool* asksViewControllers) {
    // Copies the text in stretches: plain characters collect from plainStart until an attachment
    // with findable text turns up, then they are flushed and that attachment's text is appended in
    // place of its character.
    NSMutableAttributedString searchable;
    if (asksViewControllers)
        *asksViewControllers = false;
    auto storage = textView.textStorage();
    if (!storage)
        return NSAttributedString(searchable);
    const std::u16string text = storage->string();
    NSUInteger plainStart = 0;
    auto flushPlain = [&](NSUInteger end) {
        if (end > plainStart)
            searchable.appendAttributedString(
                storage->attributedSubstringFromRange(NSMakeRange(plainStart, end - plainStart)));
    };
    for (NSUInteger i = 0; i < text.size(); ++i) {
        if (text[i] != u'\uFFFC')
            continue;
        auto textAttachment =
            storage->attribute(NSAttachmentAttributeName, i).object<SVAbstractTextAttachment>();
        auto attachment = textAttachment ? textAttachment->baseAttachment() : nullptr;
        // Skipping here leaves plainStart where it is, so the placeholder character is copied
        // along with the surrounding plain text and still counts as one position on both sides.
        if (!attachment)
            continue;
        std::optional<std::u16string> findable;
        if (auto inlineAttachment = std::dynamic_pointer_cast<SVInlineAttachment>(attachment)) {
            findable = NSUTF16(inlineAttachment->displayText());
        } else {
            // What such an attachment's view controller offers changes without the text changing.
            if (asksViewControllers)
                *asksViewControllers = true;
            // The flag is raised even when no view controller is found, because one that turns up
            // later could offer text while the storage's change count stays the same.
            if (auto controller = findableOfTextAttachment(textView, textAttachment))
                findable = controller->findableText();
        }
        // An empty text must not become a run: the mapping takes each run to be at least one
        // character long, and length - 1 would wrap for 0.
        if (!findable || findable->empty())
            continue;
        flushPlain(i);
        NSAttributes attributes = storage->attributesAtIndex(i);
        // The expanded text keeps the character's other attributes, but the attachment attribute
        // goes, since these characters no longer stand for an attachment; the searchable key
        // carries the store object instead.
        attributes.erase(NSAttachmentAttributeName);
        attributes[kSVAttachmentSearchable] = NSAny(std::static_pointer_cast<NSObject>(attachment));
        searchable.appendAttributedString(NSAttributedString(*findable, attributes));
        plainStart = i + 1;
    }
    // Copies what follows the last expanded attachment, or the whole text when nothing was
    // expanded.
    flushPlain(text.size());
    return NSAttributedString(searchable);
}

std::vector<NSRange> SVMSearchableString::attachmentRuns(const NSAttributedString& searchable) {
    std::vector<NSRange> runs;
    searchable.enumerateAttribute(kSVAttachmentSearchable, NSMakeRange(0, searchable.length()),
                                  NSAttributedStringEnumerationOptions{},
                                  [&](const NSAny& value, NSRange range, bool&) {
                                      if (value.object<NSObject>())
                                          runs.push_back(range);
                                  });
    return runs;
}

NSRange SVMSearchableString::searchRangeForTextRange(NSRange textRange,
                                                     const NSAttributedString& searchable) {
    // Reads the runs anew at each call, which suits a single lookup; the client keeps its own
    // SVMSearchableRuns for repeated ones.
    return SVMSearchableRuns(searchable).searchRangeForTextRange(textRange);
}

NSRange SVMSearchableString::textRangeForSearchRange(NSRange searchRange,
                                                     const NSAttributedString& searchable) {
    return SVMSearchableRuns(searchable).textRangeForSearchRange(searchRange);
}

// ---- The client ----

SVMTextViewFinderClient::SVMTextViewFinderClient(const std::shared_ptr<SVMNoteEditorController>& controller,
                                                 const std::shared_ptr<SVMacTextView>& textView)
    : _controller(controller), _textView(textView) {
}

std::shared_ptr<SVNote> SVMTextViewFinderClient::note() const {
    auto controller = _controller.lock();
    return controller ? controller->note() : nullptr;
}

void SVMTextViewFinderClient::refreshSearchableString() {
    auto view = textView();
    if (!view)
        return;
    // The finder asks for the string and the selection several times at each step: while the
    // text has not changed, and no attachment's view controller could answer differently, the
    // string made last time is still the one.
    auto storage = view->textStorage();
    // Reuse needs the same storage object as well as the same change count, since another storage
    // could have reached an equal count. Once a view controller was asked, the string is made
    // again at every call.
    if (_searchableString && storage && storage == _madeFrom.storage.lock() &&
        storage->changeCount() == _madeFrom.changeCount && !_madeFrom.askedViewControllers)
        return;
    bool askedViewControllers = false;
    NSAttributedString fresh = SVMSearchableString::make(*view, &askedViewControllers);
    // Recorded even when the new string equals the old one, so that the next call can return
    // early.
    _madeFrom = {storage, storage ? storage->changeCount() : 0, askedViewControllers};
    // An equal string keeps the runs and the cached text attachments, which still hold for it.
    if (!_searchableString || !(*_searchableString == fresh)) {
        _searchableString = std::move(fresh);
        searchableStringChanged();
    }
}

void SVMTextViewFinderClient::searchableStringChanged() {
    // Everything derived from the string is renewed together. The string must already be in place,
    // because isControllerRunAt() below looks attachments up in it.
    _runs = _searchableString ? SVMSearchableRuns(*_searchableString) : SVMSearchableRuns();
    _controllerRuns.clear();
    // The keys are bare pointers that keep no attachment alive, so entries must not outlast the
    // string whose attributes hold those attachments.
    _textAttachments.clear();
    for (const auto& run : _runs.runs()) {
        if (isControllerRunAt(run.location))
            _controllerRuns.push_back(run);
    }
}

bool SVMTextViewFinderClient::checkSearchableString() const {
    const bool present = _searchableString.has_value();
    SVAssert(present, "Expected non-nil value for '%s'", "self.searchableString");
    // The result is returned besides being asserted, so callers can back out if execution goes on
    // after the assertion.
    return present;
}

std::shared_ptr<SVBaseAttachment> SVMTextViewFinderClient::attachmentAt(NSUInteger location) const {
    // The bounds check also takes care of NSNotFound and of ranges left from a longer string: they
    // count as plain text.
    if (!_searchableString || location >= _searchableString->length())
        return nullptr;
    return _searchableString->attribute(kSVAttachmentSearchable, location).object<SVBaseAttachment>();
}

SVAttachmentFindable*
SVMTextViewFinderClient::findableForAttachment(const std::shared_ptr<SVBaseAttachment>& attachment) {
    auto view = textView();
    // An inline attachment's findable text is the text it shows; no view controller offers it.
    if (!view || !attachment || std::dynamic_pointer_cast<SVInlineAttachment>(attachment))
        return nullptr;
    // Only a text attachment that is still alive is taken from the cache. An expired entry, or one
    // stored empty because the search found nothing, leads to a new walk of the text.
    auto cached = _textAttachments.find(attachment.get());
    std::shared_ptr<SVAbstractTextAttachment> textAttachment;
    if (cached != _textAttachments.end())
        textAttachment = cached->second.lock();
    if (!textAttachment) {
        textAttachment = textAttachmentFor(*view, attachment);
        _textAttachments[attachment.get()] = textAttachment;
    }
    return findableOfTextAttachment(*view, textAttachment);
}

SVAttachmentFindable* SVMTextViewFinderClient::findableAt(NSUInteger location) {
    return findableForAttachment(attachmentAt(location));
}

bool SVMTextViewFinderClient::isControllerRunAt(NSUInteger location) const {
    return isControllerAttachment(attachmentAt(location));
}

bool SVMTextViewFinderClient::rangesAreInlineAttachments(const std::vector<NSRange>& ranges) {
    // Looks only at each range's first character. An empty list gives true, so callers that mean
    // "there are some" must test for that themselves.
    return std::all_of(ranges.begin(), ranges.end(), [&](NSRange range) {
        return std::dynamic_pointer_cast<SVInlineAttachment>(attachmentAt(range.location)) != nullptr;
    });
}

std::u16string SVMTextViewFinderClient::string() {
    refreshSearchableString();
    return _searchableString ? _searchableString->string() : std::u16string();
}

bool SVMTextViewFinderClient::isEditable() {
    auto note = this->note();
    // Without a controller or a note, nothing can be edited.
    return note && note->isEditable();
}

NSRange SVMTextViewFinderClient::firstSelectedRange() {
    refreshSearchableString();
    auto view = textView();
    if (!view || !_searchableString)
        return NSMakeRange(0, 0);
    const NSRange selection = view->selectedRange();
    // A real selection in the text view wins. With just a caret there, the selection may be inside
    // an attachment, so those with view controllers are asked in text order and the first
    // non-empty answer is taken. If none has one, the caret itself is mapped.
    if (selection.length == 0) {
        for (const auto& run : _controllerRuns) {
            if (auto findable = findableAt(run.location)) {
                const NSRange inside = findable->selectedRangeWithinRange(run, *_searchableString);
                if (inside.length > 0)
                    return inside;
            }
        }
    }
    return _runs.searchRangeForTextRange(selection);
}

void SVMTextViewFinderClient::setSelectedRanges(const std::vector<NSRange>& ranges) {
    auto view = textView();
    if (ranges.empty() || !view || !_searchableString)
        return;
    // Just the first range is selected; any others are ignored.
    const NSRange first = ranges.front();
    auto attachment = attachmentAt(first.location);
    // The attachment that held the previous match has its selection collapsed to the match's end
    // before the new one is set, so two attachments do not both show one. The length test is
    // needed because the string may have become shorter since then.
    if (_selectedRangeForReplace.location != NSNotFound &&
        _selectedRangeForReplace.location < _searchableString->length()) {
        if (auto previous = findableAt(_selectedRangeForReplace.location))
            previous->setSelectedRange(NSMakeRange(NSMaxRange(_selectedRangeForReplace), 0),
                                       *_searchableString);
    }
    if (isControllerAttachment(attachment)) {
        if (auto findable = findableForAttachment(attachment))
            findable->setSelectedRange(first, *_searchableString);
        // The text view's selection is collapsed to a caret too; otherwise firstSelectedRange()
        // would return it and not ask the attachment.
        const NSRange own = view->selectedRange();
        if (own.length > 0)
            view->setSelectedRange(NSMakeRange(NSMaxRange(own), 0));
    } else {
        // An inline attachment is one character of the text: a match in what it shows selects it.
        view->setSelectedRange(_runs.textRangeForSearchRange(first));
    }
    // Kept in search coordinates for the next call, which clears this selection first.
    _selectedRangeForReplace = first;
}

std::vector<NSRange> SVMTextViewFinderClient::visibleCharacterRanges() {
    auto view = textView();
    if (!view || !_searchableString)
        return {};
    auto layout = view->layoutManager();
    // Without a layout manager or container the whole text counts as visible.
    NSRange visible = NSMakeRange(0, view->textStorage() ? view->textStorage()->length() : 0);
    if (layout && view->textContainer()) {
        NSRect rect = view->visibleRect();
        const NSPoint origin = view->textContainerOrigin();
        // The visible rectangle is in view coordinates and the layout manager works in container
        // coordinates, so the container's origin is taken off; rectsForCharacterRange() adds it
        // back for the opposite way.
        rect.origin.x -= origin.x;
        rect.origin.y -= origin.y;
        visible = layout->characterRangeForGlyphRange(
            layout->glyphRangeForBoundingRect(rect, view->textContainer()));
    }
    return {_runs.searchRangeForTextRange(visible)};
}

std::shared_ptr<NSView> SVMTextViewFinderClient::contentViewAtIndex(NSUInteger index,
                                                                    NSRange* effectiveCharacterRange) {
    (void)checkSearchableString();
    // The text view answers for plain text, inline attachments and an index past the end. In that
    // last case the caller's effective range is left untouched.
    std::shared_ptr<NSView> answer = textView();
    if (_searchableString && index < _searchableString->length()) {
        NSRange effective{};
        auto attachment = _searchableString->attribute(kSVAttachmentSearchable, index, &effective)
                              .object<SVBaseAttachment>();
        // The range is the stretch with one value of the searchable attribute: a single
        // attachment's text, or the plain text between attachments.
        if (effectiveCharacterRange)
            *effectiveCharacterRange = effective;
        if (isControllerAttachment(attachment)) {
            auto findable = findableForAttachment(attachment);
            // No view is returned for such an attachment without a findable view controller, as
            // the text view does not draw its text.
            answer = findable ? findable->viewForRange(effective, *_searchableString) : nullptr;
        }
    }
    return answer;
}

std::vector<NSRect> SVMTextViewFinderClient::rectsForCharacterRange(NSRange range) {
    if (!checkSearchableString())
        return {};
    // The range's first character decides for the whole range, here and in
    // drawCharactersInRange().
    if (isControllerRunAt(range.location)) {
        auto findable = findableAt(range.location);
        return findable ? findable->rectsForRange(range, *_searchableString) : std::vector<NSRect>{};
    }
    auto view = textView();
    auto layout = view ? view->layoutManager() : nullptr;
    if (!layout)
        return {};
    const NSRange textRange = _runs.textRangeForSearchRange(range);
    // One rectangle encloses all the glyphs, so a match that wraps onto a second line still gives
    // a single, larger rectangle.
    NSRect rect = layout->boundingRectForGlyphRange(layout->glyphRangeForCharacterRange(textRange),
                                                    view->textContainer());
    const NSPoint origin = view->textContainerOrigin();
    rect.origin.x += origin.x;
    rect.origin.y += origin.y;
    return {rect};
}

void SVMTextViewFinderClient::scrollRangeToVisible(NSRange range) {
    auto view = textView();
    if (!view || !_searchableString)
        return;
    // The text view first scrolls to the attachment's character, then the attachment scrolls to
    // the match within itself. For plain text and inline attachments findableAt() is null and the
    // first step is enough.
    view->scrollRangeToVisible(_runs.textRangeForSearchRange(range));
    if (auto findable = findableAt(range.location))
        findable->scrollToRange(range, *_searchableString);
}

void SVMTextViewFinderClient::drawCharactersInRange(NSRange range,
                                                    const std::shared_ptr<NSView>& contentView) {
    if (!checkSearchableString())
        return;
    if (isControllerRunAt(range.location)) {
        if (auto findable = findableAt(range.location))
            findable->drawCharactersInRange(range, *_searchableString, contentView);
        return;
    }
    // Every run before the match counts one character in the text, the run at 0 included; a
    // match in an inline attachment's text is drawn over that attachment's character.
    auto view = textView();
    auto layout = view ? view->svLayoutManager() : nullptr;
    // Holds for this drawing only and is switched off again below; a return added in between would
    // leave it on.
    if (layout)
        layout->setShouldIgnoreCachedOriginUpdates(true);
    // Noted even when there is no layout manager and nothing gets drawn.
    _lastDrawnTextRange = _runs.textRangeForSearchRange(range);
    if (view && layout) {
        // Layout has to be complete before characters are turned into glyphs and drawn.
        layout->ensureLayoutForTextContainer(view->textContainer());
        layout->drawGlyphsForGlyphRange(layout->glyphRangeForCharacterRange(_lastDrawnTextRange),
                                        view->textContainerOrigin());
    }
    if (layout)
        layout->setShouldIgnoreCachedOriginUpdates(false);
}

bool SVMTextViewFinderClient::shouldReplaceCharactersInRanges(const std::vector<NSRange>& ranges,
                                                              const std::vector<std::u16string>&) {
    // The empty test comes first because rangesAreInlineAttachments() is true for an empty list.
    // Inline attachments are refused since their shown text is not in the storage; a mix with
    // other ranges passes this test.
    if (ranges.empty() || rangesAreInlineAttachments(ranges))
        return false;
    // Only the first range is measured; an empty one leaves nothing to replace.
    return ranges.front().length > 0;
}

void SVMTextViewFinderClient::replaceCharactersInRange(NSRange range, const std::u16string& string) {
    if (!checkSearchableString())
        return;
    // The finder must hear of the change before it happens, while its ranges still match the
    // string.
    if (auto finder = _finder.lock())
        finder->noteClientStringWillChange();
    // Attachment text is never replaced in the storage, where it is a single character. The view
    // controller does it; for an inline attachment there is none, so the call ends without a
    // change.
    if (attachmentAt(range.location)) {
        if (auto findable = findableAt(range.location))
            findable->replaceCharactersInRange(range, string, *_searchableString);
        return;
    }
    auto view = textView();
    auto storage = view ? view->textStorage() : nullptr;
    if (!storage)
        return;
    // The string may have been made from a longer text, so the range is clamped to what the
    // storage holds now.
    const NSRange textRange = NSClampRange(_runs.textRangeForSearchRange(range), storage->length());
    // The view can refuse the edit. The order is AppKit's for edits made in code: ask the view,
    // change the storage, then report the change.
    if (!view->shouldChangeTextInRange(textRange, string))
        return;
    storage->replaceCharactersInRange(textRange, std::u16string_view(string));
    view->didChangeText();
}
