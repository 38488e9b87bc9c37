/*
 * Lays text out paragraph by paragraph into a list of containers, answers geometry questions from
 * the lines and draws them. Glyph and character indexes are the same numbers throughout. Edits and
 * geometry changes pull back _validUpTo, the count of leading paragraphs whose layout holds; a
 * query then runs layoutUntil, which goes on from there, moving clean paragraphs and typesetting
 * the others, and finishLayout closes the text. Attachment views sit in a table of slots with a
 * map and a text-ordered list beside it; drawing fills the table and edits keep its character
 * indexes right.
 */
#include "appkit/text/NSLayoutManager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSImage.h"
#include "appkit/NSView.h"
#include "appkit/text/NSTextAttachment.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSString.h"
#include <memory>
#include <optional>
#include <unicode/ubidi.h>
#include <vector>

namespace {

bool isParagraphSeparator(char16_t c) {
    return c == u'\n' || c == u'\r' || c == NSParagraphSeparatorCharacter;
}

// drawGlyphsForGlyphRange cuts a run's text at these characters, so none of them reaches
// showTextRun. The attachment character is then shown by its own path.
bool isControl(char16_t c) {
    return isParagraphSeparator(c) || c == NSLineSeparatorCharacter || c == u'\t' ||
           c == NSAttachmentCharacter || c < 0x20;
}

// Union that keeps zero-width rectangles (a glyph of no advance still has a place).
NSRect unionKeepingEmpty(const NSRect& a, const NSRect& b) {
    // A null rectangle is the start value of a union and has no usable coordinates. Two null ones
    // give null again, which the callers turn into NSZeroRect.
    if (CGRectIsNull(a))
        return b;
    if (CGRectIsNull(b))
        return a;
    CGFloat minX = std::min(NSMinX(a), NSMinX(b));
    CGFloat minY = std::min(NSMinY(a), NSMinY(b));
    CGFloat maxX = std::max(NSMaxX(a), NSMaxX(b));
    CGFloat maxY = std::max(NSMaxY(a), NSMaxY(b));
    return NSMakeRect(minX, minY, maxX - minX, maxY - minY);
}

NSRect offsetRect(NSRect rect, CGFloat dy) {
    rect.origin.y += dy;
    return rect;
}

// Lets drawing bind a reference to attributes even where no run covers the text.
const NSAttributes& noAttributes() {
    static const NSAttributes none;
    return none;
}

} // namespace

NSLayoutManager::NSLayoutManager() : _typesetter(NSTypesetter::sharedSystemTypesetter()) {
}

NSLayoutManager::~NSLayoutManager() = default;

// ---- Text storage ----

void NSLayoutManager::setTextStorage(const std::shared_ptr<NSTextStorage>& textStorage) {
    // Views placed for the old text go. By index: a detach may place a view.
    for (size_t slot = 0; slot < _providerEntries.size(); ++slot) {
        // A slot without a key is free and has no view to take away.
        if (!_providerEntries[slot].key)
            continue;
        auto view = _providerEntries[slot].placedView.lock();
        auto attachment = _providerEntries[slot].attachment.lock();
        if (view && attachment)
            attachment->detachView(view, _providerEntries[slot].parentView.lock());
    }
    // The map, the order and the free list refer to entries by slot number, so they are emptied
    // together with the table.
    _providerEntries.clear();
    _freeProviderSlots.clear();
    _providerSlots.clear();
    _providerOrder.clear();
    ++_placedAttachmentsGeneration;
    _textStorage = textStorage;
    // The paragraphs must match the new text before the views below are told, since a view may ask
    // for geometry in its callback.
    rebuildParagraphs();
    for (const auto& container : _textContainers) {
        if (auto textView = container->textView()) {
            textView->layoutManagerDidReplaceTextStorage();
            textView->setNeedsDisplay(true);
        }
    }
}

// Moves the whole group of layout managers that share the current storage, not just this one.
// Without a current storage only this manager moves, and asking for the storage already in place
// does nothing.
void NSLayoutManager::replaceTextStorage(const std::shared_ptr<NSTextStorage>& newTextStorage) {
    auto current = textStorage();
    if (current == newTextStorage)
        return;
    auto self = this->self<NSLayoutManager>();
    std::vector<std::shared_ptr<NSLayoutManager>> managers;
    if (current) {
        // A copy, so that the removals do not disturb the list being walked.
        managers = current->layoutManagers();
        for (const auto& manager : managers)
            current->removeLayoutManager(manager);
    } else if (self) {
        managers.push_back(self);
    }
    for (const auto& manager : managers) {
        if (newTextStorage) {
            newTextStorage->addLayoutManager(manager);
        } else {
            // There is no new storage to attach to, so the manager drops its text directly.
            manager->setTextStorage(nullptr);
        }
    }
}

void NSLayoutManager::processEditingForTextStorage(NSTextStorage& textStorage,
                                                   NSTextStorageEditActions editMask,
                                                   NSRange newCharacterRange, NSInteger delta,
                                                   NSRange invalidatedCharacterRange) {
    textStorageEdited(textStorage, editMask, newCharacterRange, delta, invalidatedCharacterRange);
}

// Patches the paragraph list instead of rebuilding it. The new range is given in the text after
// the edit and delta is the change in length, so the old text replaced runs from the same start to
// the new end less delta. Paragraphs the edit touches are split again, those before it stay, and
// those after it are shifted with their lines.
void NSLayoutManager::textStorageEdited(NSTextStorage& textStorage, NSTextStorageEditActions editMask,
                                        NSRange newCharacterRange, NSInteger delta,
                                        NSRange invalidatedCharacterRange) {
    (void)invalidatedCharacterRange;
    if (newCharacterRange.location == NSNotFound)
        return;
    ++_placedAttachmentsGeneration;
    const std::u16string& text = textStorage.string();
    // An attribute edit leaves the paragraph bounds alone, so marking layout dirty is enough. The
    // shift by 0 still matters: it drops entries whose attachment is no longer an attribute of the
    // edited text.
    if ((editMask & NSTextStorageEditedCharacters) == 0 && delta == 0) {
        invalidateLayoutForCharacterRange(newCharacterRange, nullptr);
        shiftProviderEntries(newCharacterRange, 0);
        return;
    }
    // With no old paragraphs to patch, or no text left to split, the list is made from nothing.
    if (_paragraphs.empty() || text.empty()) {
        rebuildParagraphs();
    } else {
        const NSUInteger oldStart = newCharacterRange.location;
        // Replacing 3 characters at 10 by 5 gives the new range 10 to 15 and a delta of 2, so the
        // old end is 13. The max keeps the end from falling before the start.
        const NSUInteger oldEnd = static_cast<NSUInteger>(std::max<NSInteger>(
            static_cast<NSInteger>(oldStart), static_cast<NSInteger>(NSMaxRange(newCharacterRange)) - delta));
        size_t first = paragraphIndexForCharacter(oldStart);
        // A CR that now meets an LF joins the paragraph before.
        if (first > 0) {
            // The paragraph before ends at or before the edit, so its last character has the same
            // index in the old and new text. With "a\r" and "b" as paragraphs, putting "\n" at 2
            // takes the region back to 0, where "\r\n" is read as one separator.
            const Paragraph& previous = _paragraphs[first - 1];
            NSUInteger lastIndex = previous.start + previous.length - 1;
            if (lastIndex < text.size() && text[lastIndex] == u'\r')
                --first;
        }
        // The old end is one past the replaced text, so when a newline is deleted this finds the
        // paragraph behind it, which the deletion joins to the one before.
        size_t last = paragraphIndexForCharacter(oldEnd);
        NSUInteger regionStart = _paragraphs[first].start;
        NSUInteger regionEndOld = _paragraphs[last].start + _paragraphs[last].length;
        std::vector<Paragraph> fresh;
        // Splits the region again in new coordinates. Deleting the first newline of "ab\ncd\n"
        // takes in the old paragraphs 0 to 3 and 3 to 6; the region's new end is 6 - 1 = 5, and
        // one paragraph of length 5 takes the place of both.
        while (true) {
            NSUInteger regionEndNew = static_cast<NSUInteger>(static_cast<NSInteger>(regionEndOld) + delta);
            fresh.clear();
            NSUInteger position = regionStart;
            regionEndNew = std::min<NSUInteger>(regionEndNew, text.size());
            while (position < regionEndNew) {
                NSUInteger end = 0;
                NSString::getParagraphStart(text, nullptr, &end, nullptr, NSMakeRange(position, 0));
                // Steps at least one character on, so the loop ends even when no end past the
                // position is reported.
                if (end <= position)
                    end = position + 1;
                Paragraph paragraph;
                paragraph.start = position;
                paragraph.length = end - position;
                fresh.push_back(paragraph);
                position = end;
            }
            // A paragraph that reaches past the region swallowed the next old one.
            if (position > regionEndNew && last + 1 < _paragraphs.size()) {
                ++last;
                regionEndOld = _paragraphs[last].start + _paragraphs[last].length;
                continue;
            }
            break;
        }
        _paragraphs.erase(_paragraphs.begin() + static_cast<std::ptrdiff_t>(first),
                          _paragraphs.begin() + static_cast<std::ptrdiff_t>(last + 1));
        _paragraphs.insert(_paragraphs.begin() + static_cast<std::ptrdiff_t>(first), fresh.begin(),
                           fresh.end());
        // Only indexes are shifted here. The y positions are put right later by layoutUntil, which
        // moves a clean paragraph by the distance it is off.
        for (size_t i = first + fresh.size(); i < _paragraphs.size(); ++i) {
            _paragraphs[i].start =
                static_cast<NSUInteger>(static_cast<NSInteger>(_paragraphs[i].start) + delta);
            // Moved lines keep their shape; their glyph ranges follow the text.
            for (auto& line : _paragraphs[i].lines) {
                line.glyphRange.location =
                    static_cast<NSUInteger>(static_cast<NSInteger>(line.glyphRange.location) + delta);
                for (auto& attachment : line.attachments) {
                    attachment.first =
                        static_cast<NSUInteger>(static_cast<NSInteger>(attachment.first) + delta);
                }
            }
        }
        // Layout goes on from the first paragraph that was split again. An edit behind the valid
        // part leaves the count as it was.
        _validUpTo = std::min(_validUpTo, first);
    }
    // Text that had run out of containers may fit after the edit, so both stops on layoutUntil are
    // lifted, and the extra line is made anew once layout completes.
    _layoutComplete = false;
    _overflowed = false;
    _extraLine.reset();
    shiftProviderEntries(newCharacterRange, delta);
    for (const auto& container : _textContainers) {
        if (auto textView = container->textView())
            textView->setNeedsDisplay(true);
    }
    if (auto delegate = _delegate.lock())
        delegate->layoutManagerDidInvalidateLayout(*this);
}

// ---- Containers ----

void NSLayoutManager::addTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    insertTextContainer(container, _textContainers.size());
}

// A container belongs to one manager and stands in its list once. An index past the end is cut to
// the end, and a container already in the list is left where it is.
void NSLayoutManager::insertTextContainer(const std::shared_ptr<NSTextContainer>& container, size_t index) {
    if (!container)
        return;
    if (std::find(_textContainers.begin(), _textContainers.end(), container) != _textContainers.end())
        return;
    // The old owner lets go first. Its removal clears the container's link to a manager, which is
    // then set to this one below.
    if (auto previous = container->layoutManager(); previous && previous.get() != this) {
        const auto& containers = previous->textContainers();
        auto it = std::find(containers.begin(), containers.end(), container);
        if (it != containers.end())
            previous->removeTextContainerAtIndex(static_cast<size_t>(it - containers.begin()));
    }
    index = std::min(index, _textContainers.size());
    _textContainers.insert(_textContainers.begin() + static_cast<std::ptrdiff_t>(index), container);
    container->setLayoutManager(self<NSLayoutManager>());
    // Paragraphs and lines hold container indexes, which an insertion before the end shifts, so
    // the whole text is laid out again.
    markAllDirty();
}

void NSLayoutManager::removeTextContainerAtIndex(size_t index) {
    if (index >= _textContainers.size())
        return;
    // Keeps the container alive through the erase, which may drop its last other owner.
    auto container = _textContainers[index];
    _textContainers.erase(_textContainers.begin() + static_cast<std::ptrdiff_t>(index));
    // Cuts the link only while it still names this manager, so a container already given to
    // another keeps its new one.
    if (container->layoutManager().get() == this)
        container->setLayoutManager(nullptr);
    markAllDirty();
}

// The whole text is marked, whichever container changed: a new width breaks lines elsewhere, and a
// new height moves text between this container and those after it.
void NSLayoutManager::textContainerChangedGeometry(const std::shared_ptr<NSTextContainer>& container) {
    (void)container;
    markAllDirty();
    for (const auto& textContainer : _textContainers) {
        if (auto textView = textContainer->textView())
            textView->setNeedsDisplay(true);
    }
    if (auto delegate = _delegate.lock())
        delegate->layoutManagerDidInvalidateLayout(*this);
}

std::shared_ptr<NSTextView> NSLayoutManager::firstTextView() const {
    for (const auto& container : _textContainers) {
        if (auto textView = container->textView())
            return textView;
    }
    return nullptr;
}

std::shared_ptr<NSTextView>
NSLayoutManager::textViewForContainer(const std::shared_ptr<NSTextContainer>& container) const {
    return container ? container->textView() : nullptr;
}

void NSLayoutManager::setTypesetter(std::shared_ptr<NSTypesetter> typesetter) {
    // A null argument brings back the shared typesetter, so the layout code can call _typesetter
    // without testing it.
    _typesetter = typesetter ? std::move(typesetter) : NSTypesetter::sharedSystemTypesetter();
    markAllDirty();
}

// ---- Glyphs and characters ----

NSUInteger NSLayoutManager::numberOfGlyphs() const {
    // One glyph stands for each character at the same index, which is why the conversions below
    // only clamp. An index equal to the count is kept: it stands for the end of the text.
    auto storage = textStorage();
    return storage ? storage->length() : 0;
}

NSUInteger NSLayoutManager::characterIndexForGlyphAtIndex(NSUInteger glyphIndex) const {
    return std::min(glyphIndex, numberOfGlyphs());
}

NSUInteger NSLayoutManager::glyphIndexForCharacterAtIndex(NSUInteger characterIndex) const {
    return std::min(characterIndex, numberOfGlyphs());
}

NSRange NSLayoutManager::glyphRangeForCharacterRange(NSRange characterRange,
                                                     NSRange* actualCharacterRange) const {
    NSRange range = NSClampRange(characterRange, numberOfGlyphs());
    if (actualCharacterRange)
        *actualCharacterRange = range;
    return range;
}

NSRange NSLayoutManager::characterRangeForGlyphRange(NSRange glyphRange, NSRange* actualGlyphRange) const {
    NSRange range = NSClampRange(glyphRange, numberOfGlyphs());
    if (actualGlyphRange)
        *actualGlyphRange = range;
    return range;
}

// ---- Paragraph bookkeeping ----

void NSLayoutManager::rebuildParagraphs() {
    // The state that describes the old lines goes with them; a leftover _validUpTo could index
    // past the end of the new list. Without a storage the list stays empty.
    _paragraphs.clear();
    _validUpTo = 0;
    _layoutComplete = false;
    _overflowed = false;
    _extraLine.reset();
    auto storage = textStorage();
    if (!storage)
        return;
    const auto ranges = NSString::paragraphRanges(storage->string());
    _paragraphs.reserve(ranges.size());
    for (NSRange range : ranges) {
        Paragraph paragraph;
        paragraph.start = range.location;
        paragraph.length = range.length;
        _paragraphs.push_back(paragraph);
    }
}

// Setting _validUpTo to 0 would not be enough by itself: layoutUntil only moves a clean paragraph,
// so the flag is what makes it break the lines again. The split into paragraphs stays, as the text
// has not changed.
void NSLayoutManager::markAllDirty() {
    for (auto& paragraph : _paragraphs)
        paragraph.dirty = true;
    _validUpTo = 0;
    _layoutComplete = false;
    _overflowed = false;
    _extraLine.reset();
}

// Answers the last paragraph that starts at or before the index. With starts 0, 5 and 9, index 7
// gives 1 and index 20 gives 2, so the end of the text belongs to the last paragraph. An empty
// list gives 0 as well, so callers test for that themselves.
size_t NSLayoutManager::paragraphIndexForCharacter(NSUInteger characterIndex) const {
    if (_paragraphs.empty())
        return 0;
    // Lookups come along the text (a drawing asks for each of its lines in turn): the paragraph
    // answered last and the one after it are tried before searching them all, which in a long
    // note touches memory far apart. Each is taken only if the starts around it hold the index.
    const size_t count = _paragraphs.size();
    const auto holds = [&](size_t index) {
        return _paragraphs[index].start <= characterIndex &&
               (index + 1 == count || characterIndex < _paragraphs[index + 1].start);
    };
    // The hint is not reset by edits and may point past the list. The min then leaves nothing to
    // try, and the search below decides.
    for (size_t index = _paragraphLookupHint; index < std::min(count, _paragraphLookupHint + 2); ++index) {
        if (holds(index)) {
            _paragraphLookupHint = index;
            return index;
        }
    }
    // Finds the first paragraph that starts after the index; the one before it is the answer.
    auto it = std::upper_bound(
        _paragraphs.begin(), _paragraphs.end(), characterIndex,
        [](NSUInteger index, const Paragraph& paragraph) { return index < paragraph.start; });
    if (it == _paragraphs.begin())
        return 0;
    _paragraphLookupHint = static_cast<size_t>(it - _paragraphs.begin()) - 1;
    return _paragraphLookupHint;
}

size_t NSLayoutManager::containerIndexOf(const std::shared_ptr<NSTextContainer>& container) const {
    auto it = std::find(_textContainers.begin(), _textContainers.end(), container);
    // NSNotFound stands for a container that is not in this manager's list. Callers must test for
    // it before using the index.
    return it == _textContainers.end() ? NSNotFound : static_cast<size_t>(it - _textContainers.begin());
}

// ---- Layout ----

void NSLayoutManager::layoutUntil(const std::function<bool(const Paragraph&)>& done) {
    // Works through paragraphs in order from _validUpTo until done answers true, so a query lays
    // out little more than it needs. done is asked after a paragraph has been handled and not
    // about those already valid. A pass does not start inside another one, nor once the text is
    // complete or has overflowed; an edit or invalidation lifts those last two stops.
    if (_inLayout || _layoutComplete || _overflowed)
        return;
    auto storage = textStorage();
    auto self = this->self<NSLayoutManager>();
    if (!storage || _textContainers.empty() || !self)
        return;
    // Geometry queries made by the typesetter or the delegate during the pass come back here. The
    // flag keeps them from starting a second pass over the paragraph being built.
    _inLayout = true;
    layoutPassWillBegin();

    size_t containerIndex = 0;
    CGFloat y = 0;
    bool firstInContainer = true;
    // Takes the pen position from the last valid paragraph: its end container and its bottom edge.
    if (_validUpTo > 0) {
        const Paragraph& previous = _paragraphs[_validUpTo - 1];
        containerIndex = previous.endContainer;
        y = previous.bottom;
        firstInContainer = false;
    }
    bool stoppedEarly = false;
    for (size_t i = _validUpTo; i < _paragraphs.size(); ++i) {
        Paragraph& paragraph = _paragraphs[i];
        if (containerIndex >= _textContainers.size()) {
            _overflowed = true;
            break;
        }
        const CGFloat containerHeight = _textContainers[containerIndex]->size().height;
        const CGFloat dy = y - paragraph.top;
        // A clean paragraph keeps its lines if it lay whole in the container now reached and still
        // fits after the move. With top 100, bottom 140 and y at 120, dy is 20 and the new bottom
        // 160: that fits a height of 160 but not one of 150, where it is typeset again. The first
        // paragraph in a container may stay even when it is taller than the container.
        const bool canMove = !paragraph.dirty && paragraph.placed && paragraph.container == containerIndex &&
                             paragraph.endContainer == containerIndex &&
                             (paragraph.bottom + dy <= containerHeight || firstInContainer);
        if (canMove) {
            // The baseline is kept as an offset from the line's top, so moving the two rectangles
            // moves the text with them.
            if (dy != 0) {
                for (auto& line : paragraph.lines) {
                    line.rect = offsetRect(line.rect, dy);
                    line.usedRect = offsetRect(line.usedRect, dy);
                }
                paragraph.top += dy;
                paragraph.bottom += dy;
            }
        } else {
            paragraph.lines.clear();
            paragraph.container = containerIndex;
            paragraph.top = y;
            // Where the typesetter starts: the paragraph's first character, then the next unplaced
            // glyph for each further container.
            NSUInteger glyph = paragraph.start;
            bool placedAll = true;
            while (true) {
                auto result = _typesetter->layoutParagraph(
                    self, _textContainers[containerIndex], containerIndex,
                    NSMakeRange(paragraph.start, paragraph.length), glyph, y, firstInContainer);
                // When not even one line fits, y and firstInContainer stay as they were and the
                // next container is tried.
                if (!result.lines.empty()) {
                    y = NSMaxY(result.lines.back().rect);
                    firstInContainer = false;
                }
                // Most paragraphs are laid out in one go: their lines are taken over whole.
                if (paragraph.lines.empty()) {
                    paragraph.lines = std::move(result.lines);
                } else {
                    for (auto& line : result.lines)
                        paragraph.lines.push_back(std::move(line));
                }
                if (result.complete)
                    break;
                // The container is full: go on in the next one.
                if (auto delegate = _delegate.lock()) {
                    // Told before the next index is tested against the list, so a container the
                    // delegate adds here takes the rest of the text.
                    delegate->layoutManager(*this, _textContainers[containerIndex], false);
                }
                ++containerIndex;
                y = 0;
                firstInContainer = true;
                glyph = result.nextGlyphIndex;
                // Out of containers in the middle of a paragraph. The lines already made stay in
                // it but are not reported, because the paragraph never enters the valid part.
                if (containerIndex >= _textContainers.size()) {
                    placedAll = false;
                    break;
                }
                // Nothing fitted in the container just left, so the paragraph really starts here,
                // at the top. Once it has a line, container and top stay with that first line.
                if (paragraph.lines.empty()) {
                    paragraph.container = containerIndex;
                    paragraph.top = 0;
                }
            }
            ++_typesetParagraphCount;
            // Left dirty, so that a later pass breaks its lines again from the start, for example
            // after a container was added.
            if (!placedAll) {
                _overflowed = true;
                paragraph.placed = false;
                paragraph.dirty = true;
                break;
            }
            paragraph.dirty = false;
            paragraph.placed = true;
            paragraph.endContainer = containerIndex;
        }
        // A paragraph without lines takes no height and leaves the pen where it was.
        paragraph.bottom = paragraph.lines.empty() ? paragraph.top : NSMaxY(paragraph.lines.back().rect);
        y = paragraph.bottom;
        if (!paragraph.lines.empty())
            firstInContainer = false;
        // Raised before done is asked, so a stop at this paragraph still leaves its lines open to
        // queries.
        _validUpTo = i + 1;
        if (done(paragraph)) {
            // Stopping at the last paragraph does not count as early: the text is then complete
            // and finishLayout must still run.
            stoppedEarly = _validUpTo < _paragraphs.size();
            break;
        }
    }
    layoutPassDidEnd();
    // Cleared before finishLayout, which sets the flag again only around its own typesetting and
    // calls out to views afterwards.
    _inLayout = false;
    if (!stoppedEarly && !_overflowed && _validUpTo == _paragraphs.size())
        finishLayout();
}

void NSLayoutManager::finishLayout() {
    // Runs when the last paragraph has been placed. Text that is empty or ends in a separator gets
    // an extra line, the place for a position after the last character. Then the delegate and the
    // text views learn that layout is complete.
    auto storage = textStorage();
    auto self = this->self<NSLayoutManager>();
    if (!storage || !self || _textContainers.empty())
        return;
    const std::u16string& text = storage->string();
    size_t containerIndex = 0;
    CGFloat y = 0;
    bool firstInContainer = true;
    if (!_paragraphs.empty()) {
        containerIndex = _paragraphs.back().endContainer;
        y = _paragraphs.back().bottom;
        firstInContainer = false;
    }
    _extraLine.reset();
    if (text.empty() || isParagraphSeparator(text.back())) {
        _inLayout = true;
        // The extra line may not fit below the last paragraph, so later containers are tried from
        // their top. If none takes it, there is no extra line.
        while (containerIndex < _textContainers.size()) {
            auto result =
                _typesetter->layoutParagraph(self, _textContainers[containerIndex], containerIndex,
                                             NSMakeRange(text.size(), 0), text.size(), y, firstInContainer);
            if (!result.lines.empty()) {
                _extraLine = result.lines.front();
                break;
            }
            ++containerIndex;
            y = 0;
            firstInContainer = true;
        }
        _inLayout = false;
    }
    // Set before the callbacks, so that geometry asked for from them is answered without another
    // pass.
    _layoutComplete = true;
    // The index runs one past the list when no container took the extra line; the min brings it
    // back to the last container.
    auto lastContainer = _textContainers[std::min(containerIndex, _textContainers.size() - 1)];
    if (auto delegate = _delegate.lock())
        delegate->layoutManager(*this, lastContainer, true);
    for (const auto& container : _textContainers) {
        if (auto textView = container->textView())
            textView->textContainerDidCompleteLayout(container == lastContainer);
    }
}

void NSLayoutManager::layoutThroughGlyph(NSUInteger glyphIndex) {
    // The end of the text has no glyph, and the extra line that may stand there is made only when
    // layout completes.
    if (glyphIndex >= numberOfGlyphs()) {
        layoutAll();
        return;
    }
    layoutUntil(
        [glyphIndex](const Paragraph& paragraph) { return paragraph.start + paragraph.length > glyphIndex; });
}

// Searches twice, first for the paragraph and then for the line in it, and looks only at the valid
// part. nullptr means the index is at or past the end, or its text is not laid out. The pointer
// looks into the paragraph's own lines, so it must not be used after a new layout or an edit.
const NSLineFragment* NSLayoutManager::lineForGlyphWithoutLayout(NSUInteger glyphIndex) const {
    if (_paragraphs.empty() || glyphIndex >= numberOfGlyphs())
        return nullptr;
    size_t index = paragraphIndexForCharacter(glyphIndex);
    if (index >= _validUpTo)
        return nullptr;
    const Paragraph& paragraph = _paragraphs[index];
    // Finds the first line that starts after the glyph; the line before it is the candidate, and
    // its end is checked below.
    auto it = std::upper_bound(
        paragraph.lines.begin(), paragraph.lines.end(), glyphIndex,
        [](NSUInteger g, const NSLineFragment& line) { return g < line.glyphRange.location; });
    if (it == paragraph.lines.begin())
        return nullptr;
    const NSLineFragment& line = *(it - 1);
    if (glyphIndex >= NSMaxRange(line.glyphRange))
        return nullptr;
    return &line;
}

const NSLineFragment* NSLayoutManager::lineForGlyph(NSUInteger glyphIndex) {
    layoutThroughGlyph(glyphIndex);
    return lineForGlyphWithoutLayout(glyphIndex);
}

// Visits the valid lines of one container from top to bottom until visit answers false. A negative
// minY or maxY leaves that side open. The bounds only skip whole paragraphs, so lines outside them
// are visited too and a visitor that cares must test each line itself.
template <class Visit>
void NSLayoutManager::forEachLine(size_t containerIndex, Visit&& visit, CGFloat minY, CGFloat maxY) {
    // Paragraphs lie in (container, y) order: find the first that reaches minY.
    auto begin = _paragraphs.begin();
    auto end = _paragraphs.begin() + static_cast<std::ptrdiff_t>(_validUpTo);
    // With bottoms at 20, 40 and 60 and a minY of 40, the walk starts at the third paragraph. One
    // that ends in a later container is not skipped, because its bottom is measured there and says
    // nothing about this container.
    auto it = std::partition_point(begin, end, [&](const Paragraph& paragraph) {
        if (paragraph.endContainer != containerIndex)
            return paragraph.endContainer < containerIndex;
        return minY >= 0 && paragraph.bottom <= minY;
    });
    for (; it != end; ++it) {
        if (it->container > containerIndex)
            break;
        // The top is measured in the container where the paragraph starts, so it is compared with
        // maxY only when that is this container.
        if (maxY >= 0 && it->container == containerIndex && it->top > maxY)
            break;
        for (const auto& line : it->lines) {
            // A paragraph split over containers holds lines of several; the others are passed
            // over.
            if (line.containerIndex != containerIndex)
                continue;
            if (!visit(line))
                return;
        }
    }
}

// ---- Invalidation ----

void NSLayoutManager::invalidateLayoutForCharacterRange(NSRange characterRange,
                                                        NSRange* actualCharacterRange) {
    // Works on whole paragraphs, since one changed character can move the line breaks around it.
    // The old lines stay in place but fall outside the valid part, so queries lay them out again
    // first.
    NSRange range = NSClampRange(characterRange, numberOfGlyphs());
    if (_paragraphs.empty()) {
        if (actualCharacterRange)
            *actualCharacterRange = range;
        return;
    }
    size_t first = paragraphIndexForCharacter(range.location);
    // Looks up the last character of the range, not the one after it. With paragraphs at 0 and 5,
    // the range 0 to 5 marks only the first. An empty range marks the paragraph at its position.
    size_t last = paragraphIndexForCharacter(range.length > 0 ? NSMaxRange(range) - 1 : range.location);
    for (size_t i = first; i <= last && i < _paragraphs.size(); ++i)
        _paragraphs[i].dirty = true;
    _validUpTo = std::min(_validUpTo, first);
    _layoutComplete = false;
    _overflowed = false;
    _extraLine.reset();
    invalidateProvidersInRange(range);
    if (actualCharacterRange) {
        // The answer is widened to whole paragraphs: with starts 0, 5 and 9, a range holding just
        // character 6 gives location 5 and length 4.
        NSUInteger start = _paragraphs[first].start;
        const Paragraph& lastParagraph = _paragraphs[std::min(last, _paragraphs.size() - 1)];
        *actualCharacterRange = NSMakeRange(start, lastParagraph.start + lastParagraph.length - start);
    }
    invalidateDisplayForCharacterRange(range);
}

void NSLayoutManager::invalidateGlyphsForCharacterRange(NSRange characterRange, NSInteger delta,
                                                        NSRange* actualCharacterRange) {
    (void)delta;
    // Glyphs are not stored apart from the lines, so new glyphs simply mean new layout.
    invalidateLayoutForCharacterRange(characterRange, actualCharacterRange);
}

void NSLayoutManager::invalidateDisplayForCharacterRange(NSRange characterRange) {
    invalidateDisplayForGlyphRange(characterRange);
}

void NSLayoutManager::invalidateDisplayForGlyphRange(NSRange glyphRange) {
    (void)glyphRange;
    // The range is not used to narrow the redraw: the text views are marked whole.
    for (const auto& container : _textContainers) {
        if (auto textView = container->textView())
            textView->setNeedsDisplay(true);
    }
}

void NSLayoutManager::ensureLayoutForCharacterRange(NSRange characterRange) {
    NSRange range = NSClampRange(characterRange, numberOfGlyphs());
    // An empty range asks for the line at its position; at the end of the text that lays out
    // everything.
    layoutThroughGlyph(range.length > 0 ? NSMaxRange(range) - 1 : range.location);
}

void NSLayoutManager::ensureLayoutForGlyphRange(NSRange glyphRange) {
    ensureLayoutForCharacterRange(glyphRange);
}

void NSLayoutManager::ensureLayoutForTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    size_t index = containerIndexOf(container);
    if (index == NSNotFound)
        return;
    // A paragraph that starts in a later container shows that this one is full. For the last
    // container there is no such paragraph, so the rest of the text is laid out.
    layoutUntil([index](const Paragraph& paragraph) { return paragraph.container > index; });
}

void NSLayoutManager::ensureLayoutForBoundingRect(NSRect bounds,
                                                  const std::shared_ptr<NSTextContainer>& container) {
    size_t index = containerIndexOf(container);
    if (index == NSNotFound)
        return;
    CGFloat maxY = NSMaxY(bounds);
    // Enough is known once a paragraph ends below the rectangle or in a later container, so a view
    // that scrolls through a long text pays for the part above its lower edge and not for the
    // rest.
    layoutUntil([index, maxY](const Paragraph& paragraph) {
        return paragraph.endContainer > index || (paragraph.endContainer == index && paragraph.bottom > maxY);
    });
}

// ---- Geometry ----

std::shared_ptr<NSTextContainer> NSLayoutManager::textContainerForGlyphAtIndex(NSUInteger glyphIndex,
                                                                               NSRange* effectiveRange) {
    const NSLineFragment* line = lineForGlyph(glyphIndex);
    std::shared_ptr<NSTextContainer> container;
    if (line) {
        container = _textContainers[line->containerIndex];
    } else if (glyphIndex == numberOfGlyphs() && _layoutComplete) {
        container = extraLineFragmentTextContainer();
        if (!container && !_paragraphs.empty())
            container = _textContainers[_paragraphs.back().endContainer];
    }
    // Finding the range may lay out more text, after which the line pointer above must not be
    // read; the container is already held.
    if (effectiveRange) {
        *effectiveRange = container ? glyphRangeForTextContainer(container) : NSNotFoundRange;
    }
    return container;
}

// Lays out as far as the glyph and answers the rectangle of its whole line. Where there is no
// line, at the end of the text or in text that found no container, the answer is NSZeroRect and
// the range NSNotFoundRange.
NSRect NSLayoutManager::lineFragmentRectForGlyphAtIndex(NSUInteger glyphIndex, NSRange* effectiveGlyphRange) {
    const NSLineFragment* line = lineForGlyph(glyphIndex);
    if (!line) {
        if (effectiveGlyphRange)
            *effectiveGlyphRange = NSNotFoundRange;
        return NSZeroRect;
    }
    if (effectiveGlyphRange)
        *effectiveGlyphRange = line->glyphRange;
    return line->rect;
}

// Differs from the method above only in answering the part of the line the text takes up.
NSRect NSLayoutManager::lineFragmentUsedRectForGlyphAtIndex(NSUInteger glyphIndex,
                                                            NSRange* effectiveGlyphRange) {
    const NSLineFragment* line = lineForGlyph(glyphIndex);
    if (!line) {
        if (effectiveGlyphRange)
            *effectiveGlyphRange = NSNotFoundRange;
        return NSZeroRect;
    }
    if (effectiveGlyphRange)
        *effectiveGlyphRange = line->glyphRange;
    return line->usedRect;
}

// The point is relative to the line's rectangle, while glyph offsets count from glyphOriginX in
// container coordinates. An origin of 15, an offset of 30 and a rectangle starting at 5 give x =
// 40; y is the baseline's distance from the line's top.
NSPoint NSLayoutManager::locationForGlyphAtIndex(NSUInteger glyphIndex) {
    const NSLineFragment* line = lineForGlyph(glyphIndex);
    if (!line)
        return NSZeroPoint;
    NSUInteger offset = glyphIndex - line->glyphRange.location;
    return NSMakePoint(line->glyphOriginX + line->glyphOffsets[offset] - line->rect.origin.x,
                       line->baselineOffset);
}

NSRect NSLayoutManager::extraLineFragmentRect() {
    // Only a complete layout tells whether the text has an extra line, so even this small question
    // lays out everything.
    layoutAll();
    return _extraLine ? _extraLine->rect : NSZeroRect;
}

NSRect NSLayoutManager::extraLineFragmentUsedRect() {
    layoutAll();
    return _extraLine ? _extraLine->usedRect : NSZeroRect;
}

std::shared_ptr<NSTextContainer> NSLayoutManager::extraLineFragmentTextContainer() {
    layoutAll();
    if (!_extraLine || _extraLine->containerIndex >= _textContainers.size())
        return nullptr;
    return _textContainers[_extraLine->containerIndex];
}

NSRect NSLayoutManager::usedRectForTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    size_t index = containerIndexOf(container);
    if (index == NSNotFound)
        return NSZeroRect;
    layoutAll();
    // Starts from null and not from a zero rectangle, which would pull the union to the
    // container's origin. Lines without width still count through unionKeepingEmpty.
    NSRect used = CGRectNull;
    forEachLine(index, [&](const NSLineFragment& line) {
        used = unionKeepingEmpty(used, line.usedRect);
        return true;
    });
    if (_extraLine && _extraLine->containerIndex == index)
        used = unionKeepingEmpty(used, _extraLine->usedRect);
    return CGRectIsNull(used) ? NSZeroRect : used;
}

NSRange NSLayoutManager::glyphRangeForTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    size_t index = containerIndexOf(container);
    if (index == NSNotFound)
        return NSNotFoundRange;
    ensureLayoutForTextContainer(container);
    // NSNotFound is larger than a real index, so the first line found replaces it through min, and
    // it is still there if no line was found.
    NSUInteger start = NSNotFound, end = 0;
    for (size_t i = 0; i < _validUpTo; ++i) {
        const Paragraph& paragraph = _paragraphs[i];
        // Paragraphs stand in container order, so earlier ones are skipped and the first that
        // starts later ends the walk. A paragraph that spans this container passes both tests, and
        // its lines are then picked one by one.
        if (paragraph.endContainer < index)
            continue;
        if (paragraph.container > index)
            break;
        for (const auto& line : paragraph.lines) {
            if (line.containerIndex != index)
                continue;
            start = std::min(start, line.glyphRange.location);
            end = std::max(end, NSMaxRange(line.glyphRange));
        }
    }
    // A container that holds only the extra line gives an empty range at the end of the text; one
    // that holds nothing gives an empty range at 0.
    if (start == NSNotFound) {
        if (_extraLine && _extraLine->containerIndex == index)
            return NSMakeRange(numberOfGlyphs(), 0);
        return NSMakeRange(0, 0);
    }
    return NSMakeRange(start, end - start);
}

NSRect NSLayoutManager::boundingRectForGlyphRange(NSRange glyphRange,
                                                  const std::shared_ptr<NSTextContainer>& container) {
    size_t index = containerIndexOf(container);
    if (index == NSNotFound)
        return NSZeroRect;
    NSRange range = NSClampRange(glyphRange, numberOfGlyphs());
    // An empty range gives a rectangle without width and as high as its line, at the leading
    // offset of the glyph there. At the end of the text only the extra line has a place, so
    // without one the answer is NSZeroRect.
    if (range.length == 0) {
        if (range.location >= numberOfGlyphs()) {
            layoutAll();
            if (_extraLine && _extraLine->containerIndex == index) {
                return NSMakeRect(_extraLine->glyphOriginX, _extraLine->rect.origin.y, 0,
                                  _extraLine->rect.size.height);
            }
            return NSZeroRect;
        }
        const NSLineFragment* line = lineForGlyph(range.location);
        if (!line || line->containerIndex != index)
            return NSZeroRect;
        CGFloat x = line->glyphOriginX + line->glyphOffsets[range.location - line->glyphRange.location];
        return NSMakeRect(x, line->rect.origin.y, 0, line->rect.size.height);
    }
    // Laid out once for the whole range; the loop then reads lines without starting further
    // layout.
    layoutThroughGlyph(NSMaxRange(range) - 1);
    NSRect result = CGRectNull;
    NSUInteger glyph = range.location;
    while (glyph < NSMaxRange(range)) {
        const NSLineFragment* line = lineForGlyphWithoutLayout(glyph);
        if (!line)
            break;
        NSUInteger lineStart = line->glyphRange.location;
        NSUInteger first = std::max(range.location, lineStart);
        NSUInteger last = std::min(NSMaxRange(range), NSMaxRange(line->glyphRange));
        if (line->containerIndex == index && last > first) {
            CGFloat x0 = line->glyphOriginX + line->glyphOffsets[first - lineStart];
            // The offsets hold one entry more than the line has glyphs, so the end of the last
            // glyph can be read too.
            CGFloat x1 = line->glyphOriginX + line->glyphOffsets[last - lineStart];
            result = unionKeepingEmpty(result,
                                       NSMakeRect(x0, line->rect.origin.y, x1 - x0, line->rect.size.height));
        }
        glyph = NSMaxRange(line->glyphRange);
    }
    return CGRectIsNull(result) ? NSZeroRect : result;
}

NSRange NSLayoutManager::glyphRangeForBoundingRect(NSRect bounds,
                                                   const std::shared_ptr<NSTextContainer>& container) {
    ensureLayoutForBoundingRect(bounds, container);
    return glyphRangeForBoundingRectWithoutAdditionalLayout(bounds, container);
}

// Answers from the lines that exist now, so the range may stop short of the rectangle. Only y is
// compared: a line that meets the rectangle counts with all its glyphs, whatever the x.
NSRange NSLayoutManager::glyphRangeForBoundingRectWithoutAdditionalLayout(
    NSRect bounds, const std::shared_ptr<NSTextContainer>& container) {
    size_t index = containerIndexOf(container);
    if (index == NSNotFound)
        return NSMakeRange(0, 0);
    const CGFloat minY = NSMinY(bounds), maxY = NSMaxY(bounds);
    NSUInteger start = NSNotFound, end = 0;
    auto meets = [&](const NSRect& rect) {
        // A rectangle without height stands for a single y. With lines from 0 to 20 and 20 to 40,
        // y = 20 meets only the second, and a rectangle from 0 to 20 meets only the first, because
        // touching an edge is not enough.
        if (bounds.size.height <= 0)
            return NSMinY(rect) <= minY && minY < NSMaxY(rect);
        return NSMinY(rect) < maxY && NSMaxY(rect) > minY;
    };
    forEachLine(
        index,
        [&](const NSLineFragment& line) {
            // Lines come from top to bottom, so the first one at or below the lower edge ends the
            // walk.
            if (NSMinY(line.rect) >= maxY && bounds.size.height > 0)
                return false;
            if (meets(line.rect)) {
                start = std::min(start, line.glyphRange.location);
                end = std::max(end, NSMaxRange(line.glyphRange));
            }
            return true;
        },
        std::max<CGFloat>(0, minY), maxY);
    if (start == NSNotFound) {
        // No line of glyphs was met, but the extra line may be: it answers an empty range at the
        // end of the text.
        if (_extraLine && _extraLine->containerIndex == index && meets(_extraLine->rect)) {
            return NSMakeRange(numberOfGlyphs(), 0);
        }
        return NSMakeRange(0, 0);
    }
    return NSMakeRange(start, end - start);
}

namespace {
// The glyphs of a line that can take a click or a caret: all but the separator that ends it.
NSUInteger clickableGlyphs(const NSLineFragment& line, const std::u16string& text) {
    // Counts back from the line's end, so a CR LF pair takes off two. A line with nothing but its
    // separator gives 0, which callers must allow for.
    NSUInteger clickable = line.glyphRange.length;
    while (clickable > 0) {
        char16_t c = text[line.glyphRange.location + clickable - 1];
        if (!isParagraphSeparator(c) && c != NSLineSeparatorCharacter)
            break;
        --clickable;
    }
    return clickable;
}

// Where the clickable glyphs of a line stand from left to right: each one's left edge from the
// line's glyph origin, and whether it belongs to a right-to-left run. Nothing when the line
// reads left to right throughout: its glyph offsets are then where its glyphs stand.
struct VisualLine {
    std::vector<CGFloat> left;
    std::vector<bool> rightToLeft;
};
// Asks ICU for the runs of the line in visual order and sets their glyph widths side by side. With
// glyphs 10 wide, two left-to-right ones followed by two right-to-left ones stand at 0, 10, 30 and
// 20. When ICU fails the answer is nothing too, and callers fall back on the plain offsets.
std::optional<VisualLine> visualOrder(const NSLineFragment& line, const std::u16string& text,
                                      NSUInteger clickable) {
    const char16_t* start = text.data() + line.glyphRange.location;
    // No character before U+0590 reads right to left.
    if (clickable == 0 ||
        (!line.rightToLeft && std::none_of(start, start + clickable, [](char16_t c) { return c >= 0x0590; })))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The pointer closes the ICU object on each of the returns below.
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(
        ubidi_openSized(static_cast<int32_t>(clickable), 0, &status), ubidi_close);
    if (U_FAILURE(status))
        return std::nullopt;
    // The direction is passed in as the base level, 1 for right to left, so that ICU uses the
    // line's own direction and does not work it out from the characters.
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(start), static_cast<int32_t>(clickable),
                  line.rightToLeft ? 1 : 0, nullptr, &status);
    const int32_t runs = U_SUCCESS(status) ? ubidi_countRuns(bidi.get(), &status) : 0;
    if (U_FAILURE(status))
        return std::nullopt;
    VisualLine visual{std::vector<CGFloat>(clickable), std::vector<bool>(clickable)};
    CGFloat x = 0;
    for (int32_t run = 0; run < runs; ++run) {
        int32_t first = 0, length = 0;
        const bool rightToLeft = ubidi_getVisualRun(bidi.get(), run, &first, &length) == UBIDI_RTL;
        for (int32_t k = 0; k < length; ++k) {
            // The last glyph of a right-to-left run stands leftmost, so such a run is walked
            // backwards: a run that starts at 3 with length 2 gives glyph 4, then 3.
            const auto glyph = static_cast<NSUInteger>(rightToLeft ? first + length - 1 - k : first + k);
            visual.left[glyph] = x;
            visual.rightToLeft[glyph] = rightToLeft;
            // Offsets run in text order, so the difference between neighbours is a glyph's width
            // wherever it stands on the line.
            x += line.glyphOffsets[glyph + 1] - line.glyphOffsets[glyph];
        }
    }
    return visual;
}
} // namespace

// Gives the x of a caret before the glyph, or after it when after is set, in container
// coordinates. A glyph without a line gives 0.
CGFloat NSLayoutManager::insertionPointXForGlyph(NSUInteger glyphIndex, bool after) {
    const NSLineFragment* line = lineForGlyph(glyphIndex);
    if (!line)
        return 0;
    const auto& text = textStorage()->string();
    const NSUInteger clickable = clickableGlyphs(*line, text);
    // Counts edges from the line's start: glyph 12 in a line that starts at 10 is position 2, or 3
    // with after. The min keeps the position inside the offsets.
    const NSUInteger position = std::min(glyphIndex - line->glyphRange.location + (after ? 1 : 0),
                                         static_cast<NSUInteger>(line->glyphOffsets.size() - 1));
    auto visual = visualOrder(*line, text, clickable);
    if (!visual)
        return line->glyphOriginX + line->glyphOffsets[position];
    // The line's start and end stand on the sides the paragraph writes from and towards; a
    // position between glyphs at the leading edge of the glyph after it.
    const CGFloat width = line->glyphOffsets[clickable];
    if (position >= clickable)
        return line->glyphOriginX + (line->rightToLeft ? 0 : width);
    if (position == 0)
        return line->glyphOriginX + (line->rightToLeft ? width : 0);
    const CGFloat glyphWidth = line->glyphOffsets[position + 1] - line->glyphOffsets[position];
    // The leading edge of a right-to-left glyph is its right side, so its width is added: left 30
    // and width 10 give 40.
    return line->glyphOriginX + visual->left[position] + (visual->rightToLeft[position] ? glyphWidth : 0);
}

// Picks the line by y and then the glyph by x. A point above the text takes the first line, one
// below it the last. fraction tells how far through the glyph the point lies in reading direction,
// from 0 to 1. A container without lines gives the end of the text, and an empty text gives 0.
NSUInteger NSLayoutManager::glyphIndexForPoint(NSPoint point,
                                               const std::shared_ptr<NSTextContainer>& container,
                                               CGFloat* fraction) {
    if (fraction)
        *fraction = 0;
    size_t index = containerIndexOf(container);
    if (index == NSNotFound || numberOfGlyphs() == 0)
        return 0;
    // A rectangle one unit high at the point's y, so that layout goes no further than the point
    // needs.
    ensureLayoutForBoundingRect(NSMakeRect(0, point.y, 1, 1), container);
    // These pointers look into the paragraphs' lines. They stay good because nothing below lays
    // out text.
    const NSLineFragment* found = nullptr;
    const NSLineFragment* lastLine = nullptr;
    forEachLine(index, [&](const NSLineFragment& line) {
        if (!found && point.y < NSMaxY(line.rect))
            found = &line;
        lastLine = &line;
        return !found;
    });
    // The point lies below the lines of this container, so the last one takes it.
    if (!found)
        found = lastLine;
    if (!found)
        return numberOfGlyphs();
    const NSLineFragment& line = *found;
    const auto& storage = textStorage()->string();
    NSUInteger lineStart = line.glyphRange.location;
    const NSUInteger clickable = clickableGlyphs(line, storage);
    // The line holds only its separator, so there is no glyph to measure and its start is the one
    // answer.
    if (clickable == 0)
        return lineStart;
    CGFloat x = point.x - line.glyphOriginX;
    if (auto visual = visualOrder(line, storage, clickable)) {
        // Beyond the text: the line's end on the side the paragraph writes towards, else its start.
        if (x <= 0 || x >= line.glyphOffsets[clickable]) {
            // Within this branch x > 0 means past the right edge. That is the start of a
            // right-to-left line, just as the left edge is the start of a left-to-right one; the
            // other two sides answer the last clickable glyph with fraction 1.
            if ((x > 0) == line.rightToLeft)
                return lineStart;
            if (fraction)
                *fraction = 1;
            return lineStart + clickable - 1;
        }
        for (NSUInteger glyph = 0; glyph < clickable; ++glyph) {
            const CGFloat width = line.glyphOffsets[glyph + 1] - line.glyphOffsets[glyph];
            const CGFloat left = visual->left[glyph];
            // A glyph without width cannot be hit, and skipping it also keeps the division below
            // from having a zero divisor.
            if (width <= 0 || x < left || x >= left + width)
                continue;
            // Measured from the glyph's leading edge. For a right-to-left glyph at 30 with width
            // 10, x = 38 gives (40 - 38) / 10 = 0.2.
            if (fraction)
                *fraction = visual->rightToLeft[glyph] ? (left + width - x) / width : (x - left) / width;
            return lineStart + glyph;
        }
    }
    // From here on glyphs stand in text order. A point that no glyph above claimed ends up here as
    // well.
    if (x <= 0)
        return lineStart;
    if (x >= line.glyphOffsets[clickable]) {
        if (fraction)
            *fraction = 1;
        return lineStart + clickable - 1;
    }
    // With offsets 0, 10 and 25 and x = 12, the first larger offset is 25, so the glyph is number
    // 1 and the fraction 2 / 15. The searched part includes the closing edge of the last clickable
    // glyph, which x is known to be below, so a larger offset is found.
    auto it = std::upper_bound(line.glyphOffsets.begin(),
                               line.glyphOffsets.begin() + static_cast<std::ptrdiff_t>(clickable) + 1, x);
    NSUInteger offset = static_cast<NSUInteger>(it - line.glyphOffsets.begin()) - 1;
    CGFloat width = line.glyphOffsets[offset + 1] - line.glyphOffsets[offset];
    if (fraction)
        *fraction = width > 0 ? (x - line.glyphOffsets[offset]) / width : 0;
    return lineStart + offset;
}

NSUInteger NSLayoutManager::characterIndexForPoint(NSPoint point,
                                                   const std::shared_ptr<NSTextContainer>& container,
                                                   CGFloat* fraction) {
    return characterIndexForGlyphAtIndex(glyphIndexForPoint(point, container, fraction));
}

void NSLayoutManager::enumerateLineFragmentsForGlyphRange(NSRange glyphRange,
                                                          const NSLineFragmentBlock& block) {
    NSRange range = NSClampRange(glyphRange, numberOfGlyphs());
    if (numberOfGlyphs() == 0)
        return;
    // An empty range still visits the line at its position. At the end of the text there is no
    // such line, and the block is not called.
    NSUInteger end = range.length > 0 ? NSMaxRange(range) : range.location + 1;
    layoutThroughGlyph(end - 1);
    NSUInteger glyph = range.location;
    bool stop = false;
    while (glyph < end && !stop) {
        const NSLineFragment* line = lineForGlyphWithoutLayout(glyph);
        if (!line)
            break;
        // The block gets the whole line, even when the range begins or ends in the middle of it.
        block(line->rect, line->usedRect, _textContainers[line->containerIndex], line->glyphRange, stop);
        glyph = NSMaxRange(line->glyphRange);
    }
}

// Calls the block with one rectangle for each line of the container that the range meets, as a
// selection or background needs it.
void NSLayoutManager::enumerateEnclosingRectsForGlyphRange(
    NSRange glyphRange, NSRange selectedGlyphRange, const std::shared_ptr<NSTextContainer>& container,
    const std::function<void(NSRect rect, bool& stop)>& block) {
    (void)selectedGlyphRange;
    size_t index = containerIndexOf(container);
    if (index == NSNotFound)
        return;
    NSRange range = NSClampRange(glyphRange, numberOfGlyphs());
    if (range.length == 0)
        return;
    layoutThroughGlyph(NSMaxRange(range) - 1);
    NSUInteger glyph = range.location;
    bool stop = false;
    while (glyph < NSMaxRange(range) && !stop) {
        const NSLineFragment* line = lineForGlyphWithoutLayout(glyph);
        if (!line)
            break;
        NSUInteger lineStart = line->glyphRange.location;
        NSUInteger first = std::max(range.location, lineStart);
        NSUInteger last = std::min(NSMaxRange(range), NSMaxRange(line->glyphRange));
        if (line->containerIndex == index && last > first) {
            CGFloat x0 = line->glyphOriginX + line->glyphOffsets[first - lineStart];
            // Where the range goes on past this line, the rectangle reaches the line's right edge
            // and not just the end of the text, so a selection over several lines looks unbroken.
            // With text ending at 120 in a line that ends at 200, it stops at 200, or at the last
            // selected glyph if the range ends here.
            CGFloat x1 = NSMaxRange(range) > NSMaxRange(line->glyphRange)
                             ? NSMaxX(line->rect)
                             : line->glyphOriginX + line->glyphOffsets[last - lineStart];
            // Glyphs may begin beyond the line's edge, such as spaces at its end; the max then
            // keeps the width from going negative.
            block(NSMakeRect(x0, line->rect.origin.y, std::max<CGFloat>(0, x1 - x0), line->rect.size.height),
                  stop);
        }
        glyph = NSMaxRange(line->glyphRange);
    }
}

NSSize NSLayoutManager::attachmentSizeForGlyphAtIndex(NSUInteger glyphIndex) {
    NSRect frame = attachmentFrameForGlyphAtIndex(glyphIndex);
    return CGRectIsNull(frame) ? NSZeroSize : frame.size;
}

// Answers the frame in container coordinates, and CGRectNull when there is no attachment at the
// index, which differs from an attachment of no size.
NSRect NSLayoutManager::attachmentFrameForGlyphAtIndex(NSUInteger glyphIndex) {
    const NSLineFragment* line = lineForGlyph(glyphIndex);
    if (!line)
        return CGRectNull;
    for (const auto& [index, bounds] : line->attachments) {
        if (index != glyphIndex)
            continue;
        CGFloat x = line->glyphOriginX + line->glyphOffsets[index - line->glyphRange.location];
        CGFloat baseline = line->rect.origin.y + line->baselineOffset;
        // The bounds count upwards from the baseline while the container's y grows downwards.
        // Bounds from -3 to 13 with the baseline at 50 give a frame from 37 to 53.
        return NSMakeRect(x + bounds.origin.x, baseline - NSMaxY(bounds), bounds.size.width,
                          bounds.size.height);
    }
    return CGRectNull;
}

CGFloat NSLayoutManager::defaultLineHeightForFont(const NSFont& font) const {
    // The descender is subtracted on the understanding that it is negative below the baseline:
    // ascender 12, descender -3 and leading 1 give 16.
    return font.ascender() - font.descender() + font.leading();
}

CGFloat NSLayoutManager::defaultBaselineOffsetForFont(const NSFont& font) const {
    return font.ascender();
}

// ---- Drawing ----

void NSLayoutManager::drawBackgroundForGlyphRange(NSRange glyphRange, NSPoint origin) {
    auto storage = textStorage();
    if (!storage)
        return;
    NSRange range = NSClampRange(glyphRange, numberOfGlyphs());
    if (range.length == 0)
        return;
    layoutThroughGlyph(NSMaxRange(range) - 1);
    const NSLineFragment* firstLine = lineForGlyphWithoutLayout(range.location);
    if (!firstLine)
        return;
    // The rectangles are asked for in the container of the first line only, so parts of the range
    // in other containers paint nothing.
    auto container = _textContainers[firstLine->containerIndex];
    // Turns a range into rectangles in the coordinates of the drawing, moving them by origin.
    auto rectsFor = [&](NSRange characterRange) {
        std::vector<NSRect> rects;
        enumerateEnclosingRectsForGlyphRange(
            characterRange, NSNotFoundRange, container,
            [&](NSRect rect, bool&) { rects.push_back(NSOffsetRect(rect, origin.x, origin.y)); });
        return rects;
    };
    // The text's own background colours go first and the selection below goes over them, so
    // selected text shows as selected even where it has a background.
    storage->enumerateAttribute(NSBackgroundColorAttributeName, range, NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange runRange, bool&) {
                                    auto color = value.object<NSColor>();
                                    if (!color)
                                        return;
                                    auto rects = rectsFor(runRange);
                                    if (!rects.empty())
                                        fillBackgroundRectArray(rects, runRange, color);
                                });
    auto textView = textViewForContainer(container);
    if (!textView || !textView->isSelectable())
        return;
    std::shared_ptr<NSColor> selectionColor;
    auto it = textView->selectedTextAttributes().find(NSBackgroundColorAttributeName);
    if (it != textView->selectedTextAttributes().end())
        selectionColor = it->second.object<NSColor>();
    // The text view's selection attributes may name no colour; the system's selection colour then
    // stands in.
    if (!selectionColor)
        selectionColor = NSColor::selectedTextBackgroundColor();
    for (NSRange selected : textView->selectedRanges()) {
        // Only the part of a selection inside the range being drawn is filled. A caret, a
        // selection without length, fills nothing.
        NSRange overlap = NSIntersectionRange(selected, range);
        if (selected.length == 0 || overlap.length == 0)
            continue;
        auto rects = rectsFor(overlap);
        if (!rects.empty())
            fillBackgroundRectArray(rects, overlap, selectionColor);
    }
}

void NSLayoutManager::fillBackgroundRectArray(const std::vector<NSRect>& rects, NSRange characterRange,
                                              const std::shared_ptr<NSColor>& color) {
    (void)characterRange;
    auto context = NSGraphicsContext::currentContext();
    if (!context || !color)
        return;
    for (const NSRect& rect : rects)
        context->fillRect(rect, *color);
}

void NSLayoutManager::showTextRun(std::u16string_view text, NSPoint baselineOrigin, const NSFont& font,
                                  const NSColor& color, NSRange glyphRange) {
    (void)glyphRange;
    if (auto context = NSGraphicsContext::currentContext())
        context->drawText(text, baselineOrigin, font, color);
}

void NSLayoutManager::drawUnderlineForGlyphRange(NSRange glyphRange, NSInteger underlineStyle,
                                                 NSRect lineRect, CGFloat baseline, NSPoint origin,
                                                 const NSColor& color) {
    (void)glyphRange;
    auto context = NSGraphicsContext::currentContext();
    if (!context || underlineStyle == 0)
        return;
    // Only the low four bits choose the thickness, so pattern flags above them do not disturb the
    // comparison.
    CGFloat thickness = (underlineStyle & 0xF) == NSUnderlineStyleThick ? 2 : 1;
    // y grows downwards, so the line lies one unit under the baseline. Of lineRect only x and
    // width are used.
    context->fillRect(
        NSMakeRect(origin.x + lineRect.origin.x, origin.y + baseline + 1, lineRect.size.width, thickness),
        color);
}

void NSLayoutManager::drawStrikethroughForGlyphRange(NSRange glyphRange, NSInteger strikethroughStyle,
                                                     NSRect lineRect, CGFloat baseline, NSPoint origin,
                                                     const NSColor& color, const NSFont& font) {
    (void)glyphRange;
    auto context = NSGraphicsContext::currentContext();
    if (!context || strikethroughStyle == 0)
        return;
    CGFloat thickness = (strikethroughStyle & 0xF) == NSUnderlineStyleThick ? 2 : 1;
    // Half the x-height above the baseline runs through the middle of the small letters: with an
    // x-height of 8 and a baseline at 50 the line is at 46.
    context->fillRect(NSMakeRect(origin.x + lineRect.origin.x, origin.y + baseline - font.xHeight() / 2,
                                 lineRect.size.width, thickness),
                      color);
}

// Works from lines to attribute runs to segments of plain text. A run's text and attachments are
// drawn first, then its underline and strikethrough across the whole run. Backgrounds are not
// drawn here, so drawBackgroundForGlyphRange has to come before.
void NSLayoutManager::drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin) {
    auto storage = textStorage();
    if (!storage)
        return;
    NSRange range = NSClampRange(glyphRange, numberOfGlyphs());
    if (range.length == 0)
        return;
    layoutThroughGlyph(NSMaxRange(range) - 1);
    const std::u16string& text = storage->string();
    auto black = NSColor::blackColor();
    NSUInteger glyph = range.location;
    // One copy of the line and one list of runs serve every line drawn. They are taken from the
    // members and given back at the end, so that each drawing reuses their storage; a drawing
    // nested in a callee finds them taken and makes its own.
    NSLineFragment line = std::exchange(_drawnLine, {});
    std::vector<NSAttributeRunTree::Run> runs = std::exchange(_runsOfDrawnLine, {});
    // Each line's runs are read on from where the last line's ended.
    NSAttributedString::RunFinger runFinger(*storage);
    while (glyph < NSMaxRange(range)) {
        const NSLineFragment* linePointer = lineForGlyphWithoutLayout(glyph);
        if (!linePointer)
            break;
        // Drawing may place views that lay text out; work on a copy of the line.
        line = *linePointer;
        const NSUInteger lineStart = line.glyphRange.location;
        const NSUInteger end = std::min(NSMaxRange(range), NSMaxRange(line.glyphRange));
        const CGFloat baseline = line.rect.origin.y + line.baselineOffset;
        NSUInteger index = std::max(range.location, lineStart);
        // The line's runs in one walk, in order; each holds its attributes, so that an edit made
        // while drawing cannot pull them away, without a copy of every run's attributes.
        runFinger.runsInRange(NSMakeRange(index, end - index), runs);
        size_t nextRun = 0;
        while (index < end) {
            std::shared_ptr<const NSAttributes> runAttributes;
            NSUInteger runEnd = index + 1; // past the text: no attributes
            // A run is taken only if it starts exactly here. Otherwise one character is drawn with
            // the default font in black, and the loop still moves on.
            if (nextRun < runs.size() && runs[nextRun].range.location == index) {
                runAttributes = std::move(runs[nextRun].attributes);
                runEnd = NSMaxRange(runs[nextRun].range);
                ++nextRun;
            }
            const NSAttributes& attributes = runAttributes ? *runAttributes : noAttributes();
            auto fontValue = attributes.find(NSFontAttributeName);
            auto font = fontValue != attributes.end() ? fontValue->second.object<NSFont>() : nullptr;
            if (!font)
                font = NSTextDefaultFont();
            auto colorValue = attributes.find(NSForegroundColorAttributeName);
            auto color = colorValue != attributes.end() ? colorValue->second.object<NSColor>() : nullptr;
            if (!color)
                color = black;
            // Text segments between control characters and attachments.
            NSUInteger segment = index;
            // Runs to runEnd inclusive, so that the end closes the last segment; the end is tested
            // first and the character there is not read. A run of "ab", a tab and "cd" is drawn as
            // segments 0 to 2 and 3 to 5.
            for (NSUInteger i = index; i <= runEnd; ++i) {
                bool boundary = i == runEnd || isControl(text[i]);
                if (!boundary)
                    continue;
                if (i > segment) {
                    // Each segment is placed by its own offset, so a tab or attachment that was
                    // left out still keeps its space.
                    NSPoint at =
                        NSMakePoint(origin.x + line.glyphOriginX + line.glyphOffsets[segment - lineStart],
                                    origin.y + baseline);
                    showTextRun(std::u16string_view(text).substr(segment, i - segment), at, *font, *color,
                                NSMakeRange(segment, i - segment));
                }
                if (i < runEnd && text[i] == NSAttachmentCharacter) {
                    auto attachmentValue = attributes.find(NSAttachmentAttributeName);
                    auto attachment = attachmentValue != attributes.end()
                                          ? attachmentValue->second.object<NSTextAttachment>()
                                          : nullptr;
                    if (attachment) {
                        NSRect frame = attachmentFrameForGlyphAtIndex(i);
                        if (!CGRectIsNull(frame))
                            showAttachment(attachment, NSOffsetRect(frame, origin.x, origin.y), i);
                    }
                }
                segment = i + 1;
            }
            // Left in container coordinates, because the two line-drawing methods add origin
            // themselves.
            CGFloat x0 = line.glyphOriginX + line.glyphOffsets[index - lineStart];
            CGFloat x1 = line.glyphOriginX + line.glyphOffsets[runEnd - lineStart];
            NSRect runRect = NSMakeRect(x0, line.rect.origin.y, x1 - x0, line.rect.size.height);
            auto underline = attributes.find(NSUnderlineStyleAttributeName);
            if (underline != attributes.end() && underline->second.integerValue() != 0) {
                drawUnderlineForGlyphRange(NSMakeRange(index, runEnd - index),
                                           underline->second.integerValue(), runRect, baseline, origin,
                                           *color);
            }
            auto strikethrough = attributes.find(NSStrikethroughStyleAttributeName);
            if (strikethrough != attributes.end() && strikethrough->second.integerValue() != 0) {
                drawStrikethroughForGlyphRange(NSMakeRange(index, runEnd - index),
                                               strikethrough->second.integerValue(), runRect, baseline,
                                               origin, *color, *font);
            }
            index = runEnd;
        }
        // Read from the copy, since the drawing above may have replaced the line that the pointer
        // named.
        glyph = NSMaxRange(line.glyphRange);
    }
    runs.clear(); // holds no attributes alive between drawings
    _runsOfDrawnLine = std::move(runs);
    _drawnLine = std::move(line);
}

// Shows an attachment as a view when its container has a text view and the attachment allows one,
// otherwise as an image. The view provider is made at the first drawing and kept in the table for
// later ones, until an edit makes it stale.
void NSLayoutManager::showAttachment(const std::shared_ptr<NSTextAttachment>& attachment, NSRect frame,
                                     NSUInteger characterIndex) {
    if (!attachment)
        return;
    auto self = this->self<NSLayoutManager>();
    const NSLineFragment* line = lineForGlyphWithoutLayout(characterIndex);
    auto container = line ? _textContainers[line->containerIndex] : nullptr;
    auto textView = textViewForContainer(container);
    if (textView && attachment->allowsTextAttachmentView()) {
        uint32_t slot = providerSlotOf(attachment.get());
        std::shared_ptr<NSView> previousView;
        // The table is keyed by address, and a new attachment may get the address of one that is
        // gone. An expired entry under this key therefore belongs to the old one and is replaced
        // like a stale one.
        if (slot == kNoProviderSlot || _providerEntries[slot].stale ||
            _providerEntries[slot].attachment.expired()) {
            if (slot != kNoProviderSlot) {
                // Held until the new provider's view is known: if that is the same view, it stays
                // in place and is not detached.
                previousView = _providerEntries[slot].placedView.lock();
                eraseProviderEntry(slot);
            }
            ProviderEntry entry;
            entry.key = attachment.get();
            entry.attachment = attachment;
            entry.provider = attachment->viewProviderForParentView(textView, characterIndex, self);
            entry.parentView = textView;
            entry.characterIndex = characterIndex;
            slot = addProviderEntry(std::move(entry));
        }
        // A kept entry may have been recorded at another character; for an entry just made this
        // changes nothing.
        moveProviderEntry(slot, characterIndex);
        if (auto provider = _providerEntries[slot].provider) {
            if (!provider->view())
                provider->loadView();
            auto view = provider->view();
            if (previousView && previousView != view)
                attachment->detachView(previousView, textView);
            if (view) {
                attachment->placeView(view, frame, textView, characterIndex, self);
                // The placement may have edited the providers; look the entry up again.
                if (const uint32_t placed = providerSlotOf(attachment.get()); placed != kNoProviderSlot)
                    _providerEntries[placed].placedView = view;
                return;
            }
        }
    }
    // Reached when there is no text view, provider or view. Without a current context nothing is
    // drawn.
    if (auto image = attachment->image()) {
        if (auto context = NSGraphicsContext::currentContext())
            context->drawImage(*image, frame);
    }
}

// ---- Attachment view providers ----

std::shared_ptr<NSTextAttachmentViewProvider>
NSLayoutManager::viewProviderForTextAttachment(const std::shared_ptr<NSTextAttachment>& attachment,
                                               NSUInteger characterIndex) const {
    (void)characterIndex;
    if (!attachment)
        return nullptr;
    const uint32_t slot = providerSlotOf(attachment.get());
    if (slot == kNoProviderSlot || _providerEntries[slot].attachment.expired())
        return nullptr;
    return _providerEntries[slot].provider;
}

// The attachment remembers the slot it was last found in and for which manager, which saves the
// map search on repeated drawing. The hint counts only if the entry's key agrees, because slots
// are used again and another manager may have written its own hint.
uint32_t NSLayoutManager::providerSlotOf(const NSTextAttachment* attachment) const {
    const uint32_t hint = attachment->_providerSlotHint;
    if (attachment->_providerOwnerHint == this && hint < _providerEntries.size() &&
        _providerEntries[hint].key == attachment)
        return hint;
    auto it = _providerSlots.find(attachment);
    if (it == _providerSlots.end())
        return kNoProviderSlot;
    attachment->_providerOwnerHint = this;
    attachment->_providerSlotHint = it->second;
    return it->second;
}

// Records an entry in the table, the map and the order, which must name the same slot;
// eraseProviderEntry takes it out of all three. Freed slots are filled before the table grows, so
// the slot numbers of other entries do not change.
uint32_t NSLayoutManager::addProviderEntry(ProviderEntry entry) {
    uint32_t slot;
    if (_freeProviderSlots.empty()) {
        slot = static_cast<uint32_t>(_providerEntries.size());
        _providerEntries.push_back(std::move(entry));
    } else {
        slot = _freeProviderSlots.back();
        _freeProviderSlots.pop_back();
        _providerEntries[slot] = std::move(entry);
    }
    const ProviderEntry& added = _providerEntries[slot];
    _providerSlots[added.key] = slot;
    added.key->_providerOwnerHint = this;
    added.key->_providerSlotHint = slot;
    const ProviderPlace place{added.characterIndex, added.key, slot};
    // Placed in text order, an entry usually goes at the end.
    _providerOrder.insert(std::upper_bound(_providerOrder.begin(), _providerOrder.end(), place), place);
    return slot;
}

// The order is sorted by character index, so the entry is searched for under its old index before
// the new one is written. The other way round the search would look in the wrong place.
void NSLayoutManager::moveProviderEntry(uint32_t slot, NSUInteger characterIndex) {
    ProviderEntry& entry = _providerEntries[slot];
    if (entry.characterIndex == characterIndex)
        return;
    const ProviderPlace from{entry.characterIndex, entry.key, slot};
    auto it = std::lower_bound(_providerOrder.begin(), _providerOrder.end(), from);
    // The search only tells where the entry would stand, so the slot is compared before anything
    // is erased.
    if (it != _providerOrder.end() && it->slot == slot)
        _providerOrder.erase(it);
    entry.characterIndex = characterIndex;
    const ProviderPlace to{characterIndex, entry.key, slot};
    _providerOrder.insert(std::upper_bound(_providerOrder.begin(), _providerOrder.end(), to), to);
}

void NSLayoutManager::appendPlaced(std::vector<PlacedAttachment>& result, const ProviderEntry& entry) {
    auto attachment = entry.attachment.lock();
    auto view = entry.placedView.lock();
    // An entry whose view was not placed yet, or whose view or attachment is gone, is left out of
    // the result.
    if (attachment && view)
        result.push_back(
            PlacedAttachment{std::move(attachment), entry.provider, std::move(view), entry.characterIndex});
}

std::vector<NSLayoutManager::PlacedAttachment> NSLayoutManager::placedAttachments() const {
    return placedAttachmentsInCharacterRange(NSMakeRange(0, NSNotFound));
}

std::vector<NSLayoutManager::PlacedAttachment>
NSLayoutManager::placedAttachmentsInCharacterRange(NSRange characterRange) const {
    std::vector<PlacedAttachment> result;
    placedAttachmentsInCharacterRange(characterRange, result);
    return result;
}

void NSLayoutManager::placedAttachmentsInCharacterRange(NSRange characterRange,
                                                        std::vector<PlacedAttachment>& result) const {
    result.clear();
    // Adding location and length could pass NSNotFound: location 5 with length NSNotFound, for
    // example. The end is then NSNotFound, which means up to the end of the text.
    const NSUInteger end = characterRange.length > NSNotFound - characterRange.location
                               ? NSNotFound
                               : NSMaxRange(characterRange);
    // The order is sorted, so the walk starts at the first entry in the range and the result comes
    // in text order.
    auto it = std::lower_bound(
        _providerOrder.begin(), _providerOrder.end(), characterRange.location,
        [](const ProviderPlace& place, NSUInteger location) { return place.characterIndex < location; });
    for (; it != _providerOrder.end() && it->characterIndex < end; ++it)
        appendPlaced(result, _providerEntries[it->slot]);
}

// The order and the map are searched with the entry's own index and key, so both must be cleared
// before the entry is reset. The slot then waits in the free list and can be filled again at once.
void NSLayoutManager::eraseProviderEntry(uint32_t slot) {
    ProviderEntry& entry = _providerEntries[slot];
    const ProviderPlace place{entry.characterIndex, entry.key, slot};
    auto it = std::lower_bound(_providerOrder.begin(), _providerOrder.end(), place);
    if (it != _providerOrder.end() && it->slot == slot)
        _providerOrder.erase(it);
    _providerSlots.erase(entry.key);
    entry = ProviderEntry{};
    _freeProviderSlots.push_back(slot);
    ++_placedAttachmentsGeneration;
}

// Sorts the order afresh after many indexes were changed in place. Moving entries one at a time
// would search a list that is no longer sorted.
void NSLayoutManager::rebuildProviderOrder() {
    _providerOrder.clear();
    for (uint32_t slot = 0; slot < _providerEntries.size(); ++slot) {
        const ProviderEntry& entry = _providerEntries[slot];
        if (entry.key)
            _providerOrder.push_back({entry.characterIndex, entry.key, slot});
    }
    std::sort(_providerOrder.begin(), _providerOrder.end());
}

// Keeps the recorded character of each attachment right after an edit. One before the edit stays,
// one behind it moves by delta, and one inside it is looked for in the new text and removed when
// it is not there.
void NSLayoutManager::shiftProviderEntries(NSRange newRange, NSInteger delta) {
    if (_providerSlots.empty())
        return;
    auto storage = textStorage();
    const NSUInteger editStart = newRange.location;
    // Replacing 3 characters at 10 by 5 gives an old end of 13: an entry at 13 moves to 15, while
    // one at 11 is looked for between 10 and 15.
    const NSUInteger oldEditEnd = static_cast<NSUInteger>(std::max<NSInteger>(
        static_cast<NSInteger>(editStart), static_cast<NSInteger>(NSMaxRange(newRange)) - delta));
    // Removals are only listed during the scan, because detaching a view calls out and may change
    // the table being walked.
    std::vector<std::pair<uint32_t, const NSTextAttachment*>> removed;
    for (uint32_t slot = 0; slot < _providerEntries.size(); ++slot) {
        ProviderEntry& entry = _providerEntries[slot];
        if (!entry.key)
            continue;
        auto attachment = entry.attachment.lock();
        if (!attachment) {
            removed.emplace_back(slot, entry.key);
            continue;
        }
        if (entry.characterIndex < editStart)
            continue;
        if (entry.characterIndex >= oldEditEnd &&
            !(delta == 0 && entry.characterIndex < NSMaxRange(newRange))) {
            entry.characterIndex =
                static_cast<NSUInteger>(static_cast<NSInteger>(entry.characterIndex) + delta);
            continue;
        }
        // The attachment's character was inside the edit: find it in the new text of the range.
        bool found = false;
        if (storage) {
            const std::u16string& text = storage->string();
            NSRange range = NSClampRange(newRange, text.size());
            for (NSUInteger i = range.location; i < NSMaxRange(range) && !found; ++i) {
                if (text[i] != NSAttachmentCharacter)
                    continue;
                // The edited text may hold several attachment characters; the object in the
                // attribute tells which one is this entry's.
                if (storage->attribute(NSAttachmentAttributeName, i).object().get() == attachment.get()) {
                    entry.characterIndex = i;
                    found = true;
                }
            }
        }
        if (!found)
            removed.emplace_back(slot, entry.key);
    }
    // Must come before the removals: eraseProviderEntry finds its place by binary search, which
    // needs the order sorted by the new indexes.
    rebuildProviderOrder();
    for (const auto& [slot, key] : removed) {
        // A detach below may have erased an entry still listed.
        if (_providerEntries[slot].key != key)
            continue;
        // A copy, because erasing resets the entry while its view and parent are still needed.
        // Erasing comes before the detach, so code called from there no longer finds the entry.
        auto entry = _providerEntries[slot];
        eraseProviderEntry(slot);
        auto view = entry.placedView.lock();
        auto attachment = entry.attachment.lock();
        if (view) {
            if (attachment) {
                attachment->detachView(view, entry.parentView.lock());
            } else {
                // With the attachment gone there is nothing left to detach through, so the view is
                // taken out of its superview directly.
                view->removeFromSuperview();
            }
        }
    }
}

// Only marks the entries: a stale one keeps its view on screen until showAttachment next draws the
// attachment and asks for a new provider.
void NSLayoutManager::invalidateProvidersInRange(NSRange characterRange) {
    for (auto& entry : _providerEntries) {
        if (entry.key && NSLocationInRange(entry.characterIndex, characterRange))
            entry.stale = true;
    }
}
