/*
 * Swaps one range of the text between a normal and a highlighted string and reports clicks on it.
 * mouseDown records whether the press hit the range and shows the highlighted string; mouseUp
 * restores the normal one, tests the release point and goes through performClick to the delegate.
 * Both swaps use showClickableString, which keeps the range's length in step with the text, so hit
 * tests and later swaps depend on it.
 */
#include "velloe_ui/SVMClickableTextView.h"
#include "appkit/NSEvent.h"
#include "appkit/NSLayoutConstraint.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include <cmath>

std::shared_ptr<SVMClickableTextView> SVMClickableTextView::make(NSRect frame) {
    auto view = std::make_shared<SVMClickableTextView>(MakeKey{}, frame);
    view->initWithTextContainer(nullptr);
    view->setEditable(false);
    view->setSelectable(false);
    view->setDrawsBackground(false);
    return view;
}

void SVMClickableTextView::showClickableString(const NSAttributedString& string, bool highlighted) {
    auto storage = textStorage();
    // An empty string or a range past the end leaves the text and the highlight flag as they were.
    if (!storage || string.length() == 0 || NSMaxRange(_clickableRange) > storage->length())
        return;
    // Keep the paragraph's alignment over the swapped characters.
    NSMutableAttributedString shown(string);
    // A range that starts at the very end of the text has no character to take a style from.
    if (_clickableRange.location < storage->length()) {
        NSAny style = NSDictionaryValue(storage->attributesAtIndex(_clickableRange.location),
                                        NSParagraphStyleAttributeName);
        if (!style.isNil())
            shown.addAttribute(NSParagraphStyleAttributeName, style, NSMakeRange(0, shown.length()));
    }
    storage->beginEditing();
    storage->replaceCharactersInRange(_clickableRange, shown);
    storage->endEditing();
    // Swapping 4 characters at 10 for 6 makes the range {10, 6}. With the old length, the next
    // swap would leave two characters behind.
    _clickableRange.length = shown.length();
    _highlightedNow = highlighted;
}

void SVMClickableTextView::resetHighlightedState() {
    _pressedOnRange = false;
    if (_nonHighlighted.length() > 0)
        showClickableString(_nonHighlighted, false);
    // Cleared here as well, because showClickableString may be skipped or return early without
    // touching the flag.
    _highlightedNow = false;
}

void SVMClickableTextView::setAlignment(NSTextAlignment alignment) {
    _alignment = alignment;
    auto storage = textStorage();
    if (!storage || storage->length() == 0)
        return;
    storage->beginEditing();
    storage->enumerateAttribute(
        NSParagraphStyleAttributeName, NSMakeRange(0, storage->length()),
        NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange range, bool&) {
            auto existing = value.object<NSParagraphStyle>();
            // Copying the existing style keeps its other settings, such as spacing; runs without a
            // style get a new one.
            auto style = existing ? existing->mutableCopy() : NSMutableParagraphStyle::make();
            style->setAlignment(alignment);
            storage->addAttribute(NSParagraphStyleAttributeName, NSAny(style->copy()), range);
        });
    storage->endEditing();
}

CGFloat SVMClickableTextView::heightToFitCurrentText() {
    auto layout = layoutManager();
    auto container = textContainer();
    if (!layout || !container)
        return 0;
    // Layout is done lazily, so the used rectangle is complete only after this call.
    layout->ensureLayoutForTextContainer(container);
    const NSRect used = layout->usedRectForTextContainer(container);
    // The inset counts at top and bottom, and rounding up keeps the last line from being cut: 33.2
    // with an inset of 4 gives 42.
    return std::ceil(used.size.height + 2 * textContainerInset().height);
}

void SVMClickableTextView::adjustHeightConstraintToFitCurrentText(
    const std::shared_ptr<NSLayoutConstraint>& constraint) {
    if (constraint)
        constraint->setConstant(heightToFitCurrentText());
}

bool SVMClickableTextView::isPointInClickableRange(NSPoint point) {
    if (_clickableRange.length == 0)
        return false;
    auto layout = layoutManager();
    auto container = textContainer();
    if (!layout || !container)
        return false;
    // The layout manager works in container coordinates, so the container's origin in the view is
    // subtracted first.
    const NSPoint origin = textContainerOrigin();
    const NSPoint inContainer = NSMakePoint(point.x - origin.x, point.y - origin.y);
    const NSRange glyphs = layout->glyphRangeForCharacterRange(_clickableRange);
    bool inside = false;
    // A range that wraps has one rectangle per line, so each is tested until one holds the point.
    layout->enumerateEnclosingRectsForGlyphRange(glyphs, NSNotFoundRange, container,
                                                 [&](NSRect rect, bool& stop) {
                                                     if (NSPointInRect(inContainer, rect))
                                                         inside = stop = true;
                                                 });
    return inside;
}

void SVMClickableTextView::performClick() {
    if (auto delegate = clickDelegate())
        delegate->clickableTextViewDidClick(self<SVMClickableTextView>());
}

void SVMClickableTextView::mouseDown(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    const NSPoint point =
        convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr));
    // Recorded even when there is no highlighted string, so such a press can still become a click.
    _pressedOnRange = isPointInClickableRange(point);
    if (_pressedOnRange && _highlighted.length() > 0)
        showClickableString(_highlighted, true);
}

void SVMClickableTextView::mouseUp(const std::shared_ptr<NSEvent>& event) {
    if (!event || !_pressedOnRange)
        return;
    const NSPoint point =
        convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr));
    // Read before the reset, which clears _highlightedNow.
    const bool onRange = _highlightedNow || isPointInClickableRange(point);
    resetHighlightedState();
    // The point is tested against the restored string, which may be wider or narrower than the
    // highlighted one. A release elsewhere only restores the text.
    if (onRange && isPointInClickableRange(point))
        performClick();
}
