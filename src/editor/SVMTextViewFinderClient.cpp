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

namespace {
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

// Where a search position falls in the text: runs wholly before it count 1 each; inside a run
// it is the attachment's character (or just after it when `roundUp`).
NSUInteger textPosition(NSUInteger position, const std::vector<NSRange>& runs, bool roundUp) {
    NSUInteger shift = 0;
    for (const auto& run : runs) {
        if (NSMaxRange(run) <= position)
            shift += run.length - 1;
        else if (run.location < position)
            return run.location - shift + (roundUp ? 1 : 0);
        else
            break;
    }
    return position - shift;
}
} // namespace

SVAttachmentFindable*
SVMFindableViewControllerForAttachment(SVMacTextView& textView,
                                       const std::shared_ptr<SVBaseAttachment>& attachment) {
    auto textAttachment = textAttachmentFor(textView, attachment);
    if (!textAttachment)
        return nullptr;
    auto layout = textView.svLayoutManager();
    if (!layout)
        return nullptr;
    return dynamic_cast<SVAttachmentFindable*>(layout->viewControllerForTextAttachment(textAttachment).get());
}

// ---- The searchable string ----

NSAttributedString SVMSearchableString::make(SVMacTextView& textView) {
    NSMutableAttributedString searchable;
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
        if (!attachment)
            continue;
        std::optional<std::u16string> findable;
        if (auto inlineAttachment = std::dynamic_pointer_cast<SVInlineAttachment>(attachment)) {
            findable = NSUTF16(inlineAttachment->displayText());
        } else if (auto controller = SVMFindableViewControllerForAttachment(textView, attachment)) {
            findable = controller->findableText();
        }
        if (!findable || findable->empty())
            continue;
        flushPlain(i);
        NSAttributes attributes = storage->attributesAtIndex(i);
        attributes.erase(NSAttachmentAttributeName);
        attributes[kSVAttachmentSearchable] = NSAny(std::static_pointer_cast<NSObject>(attachment));
        searchable.appendAttributedString(NSAttributedString(*findable, attributes));
        plainStart = i + 1;
    }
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
    NSRange result = textRange;
    for (const auto& run : attachmentRuns(searchable)) {
        if (result.location > run.location)
            result.location += run.length - 1;
        else if (run.location < NSMaxRange(result))
            result.length += run.length - 1;
        else
            break;
    }
    return result;
}

NSRange SVMSearchableString::textRangeForSearchRange(NSRange searchRange,
                                                     const NSAttributedString& searchable) {
    const auto runs = attachmentRuns(searchable);
    const NSUInteger start = textPosition(searchRange.location, runs, false);
    const NSUInteger end = textPosition(NSMaxRange(searchRange), runs, true);
    return NSMakeRange(start, end >= start ? end - start : 0);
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
    NSAttributedString fresh = SVMSearchableString::make(*view);
    if (!_searchableString || !(*_searchableString == fresh))
        _searchableString = std::move(fresh);
}

bool SVMTextViewFinderClient::checkSearchableString() const {
    const bool present = _searchableString.has_value();
    SVAssert(present, "Expected non-nil value for '%s'", "self.searchableString");
    return present;
}

std::shared_ptr<SVBaseAttachment> SVMTextViewFinderClient::attachmentAt(NSUInteger location) const {
    if (!_searchableString || location >= _searchableString->length())
        return nullptr;
    return _searchableString->attribute(kSVAttachmentSearchable, location).object<SVBaseAttachment>();
}

SVAttachmentFindable*
SVMTextViewFinderClient::findableForAttachment(const std::shared_ptr<SVBaseAttachment>& attachment) {
    auto view = textView();
    return view && attachment ? SVMFindableViewControllerForAttachment(*view, attachment) : nullptr;
}

SVAttachmentFindable* SVMTextViewFinderClient::findableAt(NSUInteger location) {
    return findableForAttachment(attachmentAt(location));
}

bool SVMTextViewFinderClient::rangesAreInlineAttachments(const std::vector<NSRange>& ranges) {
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
    return note && note->isEditable();
}

NSRange SVMTextViewFinderClient::firstSelectedRange() {
    refreshSearchableString();
    auto view = textView();
    if (!view || !_searchableString)
        return NSMakeRange(0, 0);
    const NSRange selection = view->selectedRange();
    if (selection.length == 0) {
        for (const auto& run : SVMSearchableString::attachmentRuns(*_searchableString)) {
            if (auto findable = findableAt(run.location)) {
                const NSRange inside = findable->selectedRangeWithinRange(run, *_searchableString);
                if (inside.length > 0)
                    return inside;
            }
        }
    }
    return SVMSearchableString::searchRangeForTextRange(selection, *_searchableString);
}

void SVMTextViewFinderClient::setSelectedRanges(const std::vector<NSRange>& ranges) {
    auto view = textView();
    if (ranges.empty() || !view || !_searchableString)
        return;
    const NSRange first = ranges.front();
    auto attachment = attachmentAt(first.location);
    if (_selectedRangeForReplace.location != NSNotFound &&
        _selectedRangeForReplace.location < _searchableString->length()) {
        if (auto previous = findableAt(_selectedRangeForReplace.location))
            previous->setSelectedRange(NSMakeRange(NSMaxRange(_selectedRangeForReplace), 0),
                                       *_searchableString);
    }
    if (attachment) {
        if (auto findable = findableForAttachment(attachment))
            findable->setSelectedRange(first, *_searchableString);
        const NSRange own = view->selectedRange();
        if (own.length > 0)
            view->setSelectedRange(NSMakeRange(NSMaxRange(own), 0));
    } else {
        view->setSelectedRange(SVMSearchableString::textRangeForSearchRange(first, *_searchableString));
    }
    _selectedRangeForReplace = first;
}

std::vector<NSRange> SVMTextViewFinderClient::visibleCharacterRanges() {
    auto view = textView();
    if (!view || !_searchableString)
        return {};
    auto layout = view->layoutManager();
    NSRange visible = NSMakeRange(0, view->textStorage() ? view->textStorage()->length() : 0);
    if (layout && view->textContainer()) {
        NSRect rect = view->visibleRect();
        const NSPoint origin = view->textContainerOrigin();
        rect.origin.x -= origin.x;
        rect.origin.y -= origin.y;
        visible = layout->characterRangeForGlyphRange(
            layout->glyphRangeForBoundingRect(rect, view->textContainer()));
    }
    return {SVMSearchableString::searchRangeForTextRange(visible, *_searchableString)};
}

std::shared_ptr<NSView> SVMTextViewFinderClient::contentViewAtIndex(NSUInteger index,
                                                                    NSRange* effectiveCharacterRange) {
    (void)checkSearchableString();
    std::shared_ptr<NSView> answer = textView();
    if (_searchableString && index < _searchableString->length()) {
        NSRange effective{};
        auto attachment = _searchableString->attribute(kSVAttachmentSearchable, index, &effective)
                              .object<SVBaseAttachment>();
        if (effectiveCharacterRange)
            *effectiveCharacterRange = effective;
        if (attachment) {
            auto findable = findableForAttachment(attachment);
            answer = findable ? findable->viewForRange(effective, *_searchableString) : nullptr;
        }
    }
    return answer;
}

std::vector<NSRect> SVMTextViewFinderClient::rectsForCharacterRange(NSRange range) {
    if (!checkSearchableString())
        return {};
    if (attachmentAt(range.location)) {
        auto findable = findableAt(range.location);
        return findable ? findable->rectsForRange(range, *_searchableString) : std::vector<NSRect>{};
    }
    auto view = textView();
    auto layout = view ? view->layoutManager() : nullptr;
    if (!layout)
        return {};
    const NSRange textRange = SVMSearchableString::textRangeForSearchRange(range, *_searchableString);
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
    view->scrollRangeToVisible(SVMSearchableString::textRangeForSearchRange(range, *_searchableString));
    if (auto findable = findableAt(range.location))
        findable->scrollToRange(range, *_searchableString);
}

void SVMTextViewFinderClient::drawCharactersInRange(NSRange range,
                                                    const std::shared_ptr<NSView>& contentView) {
    if (!checkSearchableString())
        return;
    if (attachmentAt(range.location)) {
        if (auto findable = findableAt(range.location))
            findable->drawCharactersInRange(range, *_searchableString, contentView);
        return;
    }
    NSUInteger location = range.location;
    for (const auto& run : SVMSearchableString::attachmentRuns(*_searchableString)) {
        if (run.location > 0 && NSMaxRange(run) <= range.location)
            location -= run.length - 1;
    }
    auto view = textView();
    auto layout = view ? view->svLayoutManager() : nullptr;
    if (layout)
        layout->setShouldIgnoreCachedOriginUpdates(true);
    _lastDrawnTextRange = NSMakeRange(location, range.length);
    if (view && layout) {
        layout->ensureLayoutForTextContainer(view->textContainer());
        layout->drawGlyphsForGlyphRange(layout->glyphRangeForCharacterRange(_lastDrawnTextRange),
                                        view->textContainerOrigin());
    }
    if (layout)
        layout->setShouldIgnoreCachedOriginUpdates(false);
}

bool SVMTextViewFinderClient::shouldReplaceCharactersInRanges(const std::vector<NSRange>& ranges,
                                                              const std::vector<std::u16string>&) {
    if (ranges.empty() || rangesAreInlineAttachments(ranges))
        return false;
    return ranges.front().length > 0;
}

void SVMTextViewFinderClient::replaceCharactersInRange(NSRange range, const std::u16string& string) {
    if (!checkSearchableString())
        return;
    if (auto finder = _finder.lock())
        finder->noteClientStringWillChange();
    if (attachmentAt(range.location)) {
        if (auto findable = findableAt(range.location))
            findable->replaceCharactersInRange(range, string, *_searchableString);
        return;
    }
    auto view = textView();
    auto storage = view ? view->textStorage() : nullptr;
    if (!storage)
        return;
    const NSRange textRange = NSClampRange(
        SVMSearchableString::textRangeForSearchRange(range, *_searchableString), storage->length());
    if (!view->shouldChangeTextInRange(textRange, string))
        return;
    storage->replaceCharactersInRange(textRange, std::u16string_view(string));
    view->didChangeText();
}
