/*
 * Draws list markers beside note text and keeps attachment views and anchored views hidden or
 * shown to match the visible glyphs. Each draw ends in a visibility update, which visits the views
 * in the previous and the current visible range, or all of them when there is no previous range or
 * the placed attachments' generation has changed. A view's state sits in a slot found by its
 * identifier; listers cache the slot number with its issue, and renumbering takes a new issue so
 * that old numbers stop matching. Callbacks may start another update, so state is written before
 * they are called.
 */
#include "velloe_ui/SVBaseLayoutManager.h"

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSView.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "appkit/text/NSTypesetter.h"
#include "foundation/NSString.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVTextStyle.h"
#include "velloe_ui/TTTextStorage.h"
#include <atomic>
#include <utility>

std::shared_ptr<TTTextStorage> SVBaseLayoutManager::ttTextStorage() const {
    return std::dynamic_pointer_cast<TTTextStorage>(textStorage());
}

std::shared_ptr<SVTextController> SVBaseLayoutManager::textController() const {
    auto storage = ttTextStorage();
    return storage ? std::dynamic_pointer_cast<SVTextController>(storage->styler()) : nullptr;
}

bool SVBaseLayoutManager::paragraphIsLeftToRight(NSUInteger characterIndex) const {
    auto storage = textStorage();
    std::shared_ptr<TTParagraphStyle> style;
    // An index at the end of the text, as in an empty last paragraph, has no attributes to read;
    // the style stays null and the text decides the direction.
    if (storage && characterIndex < storage->length())
        style = storage->attribute(TTAttributeNameParagraphStyle, characterIndex).object<TTParagraphStyle>();
    return paragraphIsLeftToRight(style.get(), storage.get(), characterIndex);
}

bool SVBaseLayoutManager::paragraphIsLeftToRight(const TTParagraphStyle* style,
                                                 const NSAttributedString* text, NSUInteger characterIndex) {
    const int32_t direction = style ? style->layoutWritingDirection() : TTWritingDirectionNatural;
    // An explicit direction in the style settles the answer without reading the text; natural and
    // unknown values go on to the paragraph's characters.
    switch (direction) {
    case TTWritingDirectionLeftToRight:
    case TTWritingDirectionLeftToRightOverride:
        return true;
    case TTWritingDirectionRightToLeft:
    case TTWritingDirectionRightToLeftOverride:
        return false;
    default:
        break;
    }
    if (!text)
        return true;
    const std::u16string& string = text->string();
    NSRange paragraph{};
    NSUInteger end = 0;
    // The index is clamped to the text's size, so an index past the end resolves to the last
    // paragraph. For index 4 in "ab\ncd" the paragraph found is {3, 2}, and its characters alone
    // decide the direction.
    NSString::getParagraphStart(string, &paragraph.location, &end, nullptr,
                                NSMakeRange(std::min<NSUInteger>(characterIndex, string.size()), 0));
    paragraph.length = end - paragraph.location;
    return !NSParagraphIsRightToLeft(NSWritingDirectionNatural, string, paragraph);
}

std::shared_ptr<NSTextContainer> SVBaseLayoutManager::textContainer() const {
    return textContainers().empty() ? nullptr : textContainers().front();
}

std::shared_ptr<NSTextView> SVBaseLayoutManager::textView() const {
    auto container = textContainer();
    return container ? container->textView() : nullptr;
}

void SVBaseLayoutManager::setTextView(const std::shared_ptr<NSTextView>& textView) {
    auto container = textContainer();
    if (container && textView)
        textView->setTextContainer(container);
}

NSAttributes SVBaseLayoutManager::defaultLinkTextAttributes() {
    return {{NSForegroundColorAttributeName, NSAny(NSColor::linkColor())},
            {NSUnderlineStyleAttributeName, NSAny(NSInteger{NSUnderlineStyleSingle})}};
}

void SVBaseLayoutManager::drawListStylesForCharacterRange(NSRange characterRange, NSPoint origin) {
    auto storage = textStorage();
    auto container = textContainer();
    if (!storage || !container)
        return;
    const std::u16string& text = storage->string();
    NSRange range = NSClampRange(characterRange, text.size());
    if (range.length == 0)
        return;
    NSUInteger position = NSString::paragraphRangeForRange(text, NSMakeRange(range.location, 0)).location;
    // A range that starts inside a paragraph skips to the next one, since a marker belongs to a
    // paragraph's first line. With "ab\ncd\n" and the range {1, 4}, the paragraph start 0 lies
    // before 1, so drawing begins at 3.
    if (position < range.location) {
        position = NSString::paragraphRangeForRange(text, NSMakeRange(range.location, 0)).location;
        NSUInteger next = 0;
        NSString::getParagraphStart(text, nullptr, &next, nullptr, NSMakeRange(position, 0));
        position = next;
    }
    const CGFloat padding = container->lineFragmentPadding();
    while (position < NSMaxRange(range)) {
        NSUInteger next = 0;
        NSString::getParagraphStart(text, nullptr, &next, nullptr, NSMakeRange(position, 0));
        // Guarantees progress: the loop ends even if a paragraph's end is reported at or before
        // its start.
        if (next <= position)
            next = position + 1;
        auto style = storage->attribute(TTAttributeNameParagraphStyle, position).object<TTParagraphStyle>();
        // Checklist items get no marker text here; their buttons are views that a subclass anchors
        // to the character.
        if (style && style->isList() && !style->isChecklist()) {
            auto marker = SVTextStyle::listMarkerForStyle(
                style->style(), SVTextController::listItemNumberAtIndex(*storage, position));
            auto font = storage->attribute(NSFontAttributeName, position).object<NSFont>();
            if (!font)
                font = SVTextStyle::fontForStyle(style->style());
            // The character index is passed as a glyph index, so the marker's place depends on the
            // two numberings agreeing at this position.
            NSRect fragment = lineFragmentRectForGlyphAtIndex(position);
            NSRect used = lineFragmentUsedRectForGlyphAtIndex(position);
            NSPoint location = locationForGlyphAtIndex(position);
            CGFloat markerWidth = font->widthOfString(marker);
            // The marker sits in the indent, on the side the typesetter put it: for a natural
            // direction the paragraph's text decides which side that is.
            const bool rightToLeft = !paragraphIsLeftToRight(position);
            // Leaves a gap of 6 between marker and text. Left to right, with a used rect at 20,
            // padding 5 and a marker 10 wide, x is 20 + 5 - 10 - 6 = 9: the marker ends at 19 and
            // the text starts at 25. Right to left, a used rect ending at 200 gives 200 - 5 + 6 =
            // 201, to the right of the text's edge at 195.
            CGFloat x = rightToLeft ? NSMaxX(used) - padding + 6 : used.origin.x + padding - markerWidth - 6;
            // The character range is empty because the marker is not part of the stored text.
            showTextRun(marker, NSMakePoint(origin.x + x, origin.y + fragment.origin.y + location.y), *font,
                        *NSColor::labelColor(), NSMakeRange(position, 0));
        }
        position = next;
    }
}

void SVBaseLayoutManager::drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin) {
    drawListStylesForCharacterRange(characterRangeForGlyphRange(glyphRange), origin);
    NSLayoutManager::drawGlyphsForGlyphRange(glyphRange, origin);
    updateSupplementalViewVisibility();
}

void SVBaseLayoutManager::hideSupplementalView(const std::shared_ptr<NSView>& view,
                                               const std::string& identifier) {
    (void)identifier;
    if (view)
        view->setHidden(true);
}

bool SVBaseLayoutManager::unhideSupplementalView(const std::shared_ptr<NSView>& view,
                                                 const std::string& identifier) {
    (void)identifier;
    // Answers true only for a real change from hidden to shown; a null view or one already shown
    // gives false.
    if (!view || !view->isHidden())
        return false;
    view->setHidden(false);
    return true;
}

SVAbstractTextAttachment::SupplementalViewRecord&
SVBaseLayoutManager::recordOfAttachment(const std::shared_ptr<NSTextAttachment>& attachment) {
    // Shared by all attachments of other kinds. Its identifier must stay empty: that is what makes
    // updateVisibilityOfView return before it uses the record's slot.
    static SVAbstractTextAttachment::SupplementalViewRecord none;
    auto* abstractAttachment = dynamic_cast<SVAbstractTextAttachment*>(attachment.get());
    return abstractAttachment ? abstractAttachment->supplementalViewRecord() : none;
}

namespace {

// Each handing out of slot numbers, in any layout manager, has its own issue: a number cached for
// another layout manager or an earlier issue never matches.
uint64_t nextSlotIssue() {
    static std::atomic<uint64_t> issue{0};
    // The first issue is 1, which leaves 0 to mean that a layout manager has not handed out any
    // numbers yet.
    return ++issue;
}

} // namespace

uint32_t SVBaseLayoutManager::slotOfIdentifier(std::string_view identifier, SupplementalSlotCache* cache) {
    if (_slotIssue == 0)
        _slotIssue = nextSlotIssue();
    // The cached number is taken only for the identifier it was given for: the lister's characters
    // may have been freed and others of a new identifier made in their place.
    if (cache && cache->issue == _slotIssue && cache->slot < _slots.size() &&
        *_slots[cache->slot].identifier == identifier)
        return cache->slot;
    auto it = _slotOfIdentifier.find(identifier);
    if (it == _slotOfIdentifier.end()) {
        // The new number is the index the state is about to get in _slots: with three slots
        // present it is 3. The insertion and the push_back must therefore stay together.
        it = _slotOfIdentifier.emplace(std::string(identifier), static_cast<uint32_t>(_slots.size())).first;
        _slots.push_back({&it->first, false});
    }
    // Also replaces a stale cached number, so the next request with this cache can skip the table.
    if (cache)
        *cache = {it->second, _slotIssue};
    return it->second;
}

void SVBaseLayoutManager::compactSlots(const std::vector<std::string_view>& present) {
    // Hidden identifiers are copied as strings because the slots only point at the table's keys,
    // which the clear below destroys.
    std::vector<std::string> hidden;
    for (const auto& slot : _slots) {
        if (slot.hidden)
            hidden.push_back(*slot.identifier);
    }
    // Copied before the table is cleared, in case a listed identifier refers to one of its keys.
    std::vector<std::string> identifiers(present.begin(), present.end());
    _slotOfIdentifier.clear();
    _slots.clear();
    _hiddenCount = 0;
    // Makes each number cached so far stale; without a new issue, an old number could only be told
    // apart by comparing identifiers.
    _slotIssue = nextSlotIssue();
    for (const auto& identifier : identifiers)
        slotOfIdentifier(identifier, nullptr);
    // Hidden state is carried over just for identifiers still listed, and the count is rebuilt
    // with it. With a and b listed and b and x hidden before, a gets 0, b gets 1 and is hidden, x
    // is dropped, and the count is 1.
    for (const auto& identifier : hidden) {
        auto it = _slotOfIdentifier.find(identifier);
        if (it != _slotOfIdentifier.end()) {
            _slots[it->second].hidden = true;
            ++_hiddenCount;
        }
    }
}

// The set holds copies of the identifiers, so it stays valid when the slots are renumbered later.
SVBaseLayoutManager::IdentifierSet SVBaseLayoutManager::hiddenSupplementalViewIdentifiers() const {
    IdentifierSet identifiers;
    for (const auto& slot : _slots) {
        if (slot.hidden)
            identifiers.insert(*slot.identifier);
    }
    return identifiers;
}

void SVBaseLayoutManager::updateVisibilityOfView(std::string_view identifier, SupplementalSlotCache* cache,
                                                 const std::shared_ptr<NSView>& view,
                                                 NSUInteger characterIndex, NSRange visibleGlyphs,
                                                 size_t* hiddenSeen) {
    if (identifier.empty() || !view)
        return;
    // The character index is tested directly against the glyph range, so the two numberings must
    // agree. The range's end is outside: {100, 50} contains 149 but not 150.
    const bool inside = NSLocationInRange(characterIndex, visibleGlyphs);
    const uint32_t slot = slotOfIdentifier(identifier, cache);
    const bool hidden = _slots[slot].hidden;
    // The identifier's characters as the slot keeps them: they stay put whatever the callee does.
    const std::string& key = *_slots[slot].identifier;
    // The flag and count change before the callback, so an update started from inside it finds the
    // view already handled and does not tell it twice. After the callback nothing here touches the
    // slot again. When hiddenSeen is given, it counts the views that are hidden once visited,
    // whether newly or from before.
    if (!inside && !hidden) {
        _slots[slot].hidden = true;
        ++_hiddenCount;
        if (hiddenSeen)
            ++*hiddenSeen;
        hideSupplementalView(view, key);
    } else if (inside && hidden) {
        _slots[slot].hidden = false;
        --_hiddenCount;
        unhideSupplementalView(view, key);
    } else if (hidden && hiddenSeen) {
        ++*hiddenSeen;
    }
}

void SVBaseLayoutManager::updateVisibilityOfEveryView(NSRange visibleGlyphs) {
    size_t hiddenSeen = 0;
    // A copy of the list, which also keeps the entries' views alive, so callbacks that change the
    // placed attachments do not disturb the loop.
    const auto placed = placedAttachments();
    for (const auto& entry : placed) {
        auto& record = recordOfAttachment(entry.attachment);
        updateVisibilityOfView(record.identifier, &record.slot, entry.view, entry.characterIndex,
                               visibleGlyphs, &hiddenSeen);
    }
    std::vector<AnchoredSupplementalView> anchored;
    appendAnchoredSupplementalViews(anchored);
    for (const auto& entry : anchored)
        updateVisibilityOfView(entry.identifier, entry.slotCache, entry.view, entry.characterIndex,
                               visibleGlyphs, &hiddenSeen);
    // A difference means that the hidden identifiers and the listed views no longer match. If five
    // are counted hidden and the pass meets four, one has gone from the lists and its flag must be
    // cleared below.
    const bool everyHiddenSeen = hiddenSeen == _hiddenCount;
    // Not while an outer update still holds a slot's characters.
    const bool compact =
        _visibilityUpdateDepth == 1 && _slots.size() > 2 * (placed.size() + anchored.size()) + 256;
    if (everyHiddenSeen && !compact)
        return;
    std::vector<std::string_view> present;
    present.reserve(placed.size() + anchored.size());
    for (const auto& entry : placed) {
        const auto& identifier = recordOfAttachment(entry.attachment).identifier;
        if (!identifier.empty())
            present.push_back(identifier);
    }
    for (const auto& entry : anchored) {
        if (!entry.identifier.empty())
            present.push_back(entry.identifier);
    }
    if (!everyHiddenSeen) {
        // Views that went away are no longer told anything; one that comes back starts afresh.
        std::vector<bool> listed(_slots.size());
        for (const auto identifier : present) {
            auto it = _slotOfIdentifier.find(identifier);
            if (it != _slotOfIdentifier.end())
                listed[it->second] = true;
        }
        // Clears the state without calling hide or unhide, since there is no listed view left to
        // tell. If the identifier returns outside the visible area, it is told hidden again.
        for (size_t slot = 0; slot < listed.size(); ++slot) {
            if (!listed[slot] && _slots[slot].hidden) {
                _slots[slot].hidden = false;
                --_hiddenCount;
            }
        }
    }
    // Comes last because the indexes in `listed` refer to the old numbers, which renumbering
    // replaces.
    if (compact)
        compactSlots(present);
}

void SVBaseLayoutManager::updateVisibilityOfViewsInRange(NSRange characters, NSRange visibleGlyphs) {
    // An empty range holds no characters, so there is nothing to list; this happens when the
    // previous or current visible range is empty.
    if (characters.length == 0)
        return;
    // The lists are taken from the members and given back emptied (their storage kept); an update
    // nested in a callee finds them taken and makes its own.
    auto placed = std::exchange(_placedInRange, {});
    placedAttachmentsInCharacterRange(characters, placed);
    for (const auto& entry : placed) {
        auto& record = recordOfAttachment(entry.attachment);
        updateVisibilityOfView(record.identifier, &record.slot, entry.view, entry.characterIndex,
                               visibleGlyphs, nullptr);
    }
    auto anchored = std::exchange(_anchoredInRange, {});
    anchored.clear();
    appendAnchoredSupplementalViewsInCharacterRange(characters, anchored);
    for (const auto& entry : anchored)
        updateVisibilityOfView(entry.identifier, entry.slotCache, entry.view, entry.characterIndex,
                               visibleGlyphs, nullptr);
    // Emptied first: a list kept between updates holds no view alive.
    placed.clear();
    anchored.clear();
    // Given back after the callbacks have run; storage that a nested update left in the members is
    // replaced by these lists.
    _placedInRange = std::move(placed);
    _anchoredInRange = std::move(anchored);
}

void SVBaseLayoutManager::updateSupplementalViewVisibility() {
    auto textView = this->textView();
    auto container = textContainer();
    if (!textView || !container)
        return;
    NSRect visible = textView->visibleRect();
    NSPoint origin = textView->textContainerOrigin();
    // With nothing visible the range stays empty and contains no index, so the views visited are
    // told hidden.
    NSRange visibleGlyphs{0, 0};
    if (!NSIsEmptyRect(visible)) {
        // The visible rect is in the text view's coordinates and the layout in the container's, so
        // the container's origin is subtracted: a rect at y 300 with an origin at y 10 is looked
        // up at 290.
        visibleGlyphs = glyphRangeForBoundingRect(NSOffsetRect(visible, -origin.x, -origin.y), container);
    }
    // Unless views went or characters moved since the last update, a view whose character lies
    // neither in the last visible range nor in this one keeps its state: only those in the two
    // ranges are visited, so a scroll costs what it shows, not the length of the note.
    ++_visibilityUpdateDepth;
    // Read before the callbacks run: if one of them changes the placed attachments, the value
    // stored below is already out of date and the next update visits all views.
    const uint64_t generation = placedAttachmentsGeneration();
    if (_visibleRangeOfLastUpdate && generation == _placedAttachmentsGenerationOfLastUpdate) {
        // Taken by value, because a callback may reset or replace the member while the ranges are
        // still in use.
        const NSRange before = *_visibleRangeOfLastUpdate;
        // Ranges that overlap or touch are joined without visiting anything between them. From {0,
        // 100} to {60, 100} the union is {0, 160}: a view at 20 is hidden and one at 130 shown.
        // From {0, 100} to {500, 100} the two are visited apart, and characters 100 to 499 are
        // skipped.
        if (NSIntersectionRange(before, visibleGlyphs).length > 0 ||
            NSMaxRange(before) == visibleGlyphs.location || NSMaxRange(visibleGlyphs) == before.location) {
            updateVisibilityOfViewsInRange(NSUnionRange(before, visibleGlyphs), visibleGlyphs);
        } else {
            // In text order, as a pass over every view tells them.
            const bool beforeFirst = before.location < visibleGlyphs.location;
            updateVisibilityOfViewsInRange(beforeFirst ? before : visibleGlyphs, visibleGlyphs);
            updateVisibilityOfViewsInRange(beforeFirst ? visibleGlyphs : before, visibleGlyphs);
        }
    } else {
        updateVisibilityOfEveryView(visibleGlyphs);
    }
    // Range and generation are stored together, as the next update may take the short way only if
    // both describe the same finished update.
    _visibleRangeOfLastUpdate = visibleGlyphs;
    _placedAttachmentsGenerationOfLastUpdate = generation;
    --_visibilityUpdateDepth;
}
