// What a text view tells assistive technologies about its text.
#include "appkit/NSAccessibility.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSString.h"
#include "foundation/NSValue.h"
#include <fmt/format.h>

namespace {

// A plain rich-text document of the text: no styles, only the characters, escaped.
NSData plainRTF(std::u16string_view text) {
    // The space after \deff0 ends that control word and is not part of the text. Without it, a
    // text starting with "5" would be read as \deff05. The group opened here is closed after the
    // loop.
    std::string out = "{\\rtf1\\ansi\\deff0 ";
    for (char16_t c : text) {
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == u'\n' || c == u'\r' || c == u'\u2029') {
            out += "\\par\n";
        } else if (c == u'\t') {
            // The trailing space is again a delimiter: a tab followed by "le" would otherwise read
            // as the control word \table.
            out += "\\tab ";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Signed 16-bit code units, each with a "?" for readers without Unicode.
            out += fmt::format("\\u{}?", static_cast<int16_t>(c));
        }
    }
    out += "}";
    return NSData::fromString(out);
}

} // namespace

// Counts UTF-16 code units, the unit of the ranges and indexes in the other methods, so a
// surrogate pair counts as two.
NSInteger NSTextView::accessibilityNumberOfCharacters() const {
    return static_cast<NSInteger>(string().size());
}

std::u16string NSTextView::accessibilityStringForRange(NSRange range) const {
    const std::u16string text = string();
    // The range comes from the caller and may not fit the text. It has to be clamped before
    // substr, which throws when the start lies past the end.
    const NSRange clamped = NSClampRange(range, text.size());
    return text.substr(clamped.location, clamped.length);
}

std::shared_ptr<NSAttributedString> NSTextView::accessibilityAttributedStringForRange(NSRange range) const {
    auto storage = textStorage();
    // Null stands for a view without text storage; a range that does not fit is clamped instead.
    if (!storage)
        return nullptr;
    return std::make_shared<NSAttributedString>(
        storage->attributedSubstringFromRange(NSClampRange(range, storage->length())));
}

NSData NSTextView::accessibilityRTFForRange(NSRange range) const {
    return plainRTF(accessibilityStringForRange(range));
}

NSRect NSTextView::accessibilityFrameForRange(NSRange range) const {
    auto layoutManager = this->layoutManager();
    if (!layoutManager || !_textContainer)
        return NSZeroRect;
    const NSRange characters = NSClampRange(range, string().size());
    const NSRange glyphs = layoutManager->glyphRangeForCharacterRange(characters);
    NSRect rect = layoutManager->boundingRectForGlyphRange(glyphs, _textContainer);
    // The layout manager measures in the text container's coordinates, so the container's origin
    // is added to get the view's coordinates before the final conversion.
    const NSPoint origin = textContainerOrigin();
    rect.origin.x += origin.x;
    rect.origin.y += origin.y;
    return NSAccessibilityFrameInView(this, rect);
}

NSRange NSTextView::accessibilitySelectedTextRange() const {
    return selectedRange();
}

std::vector<NSRange> NSTextView::accessibilitySelectedTextRanges() const {
    return selectedRanges();
}

NSRange NSTextView::accessibilityVisibleCharacterRange() const {
    auto layoutManager = this->layoutManager();
    if (!layoutManager || !_textContainer)
        return NSMakeRange(0, 0);
    NSRect visible = visibleRect();
    const NSPoint origin = textContainerOrigin();
    // The opposite shift to accessibilityFrameForRange, from view to container coordinates: with a
    // container origin of (5, 8), a visible rectangle starting at y 100 is looked up at y 92.
    visible.origin.x -= origin.x;
    visible.origin.y -= origin.y;
    const NSRange glyphs = layoutManager->glyphRangeForBoundingRect(visible, _textContainer);
    return NSClampRange(layoutManager->characterRangeForGlyphRange(glyphs), string().size());
}

NSRange NSTextView::accessibilityRangeForPosition(NSPoint point) const {
    if (string().empty())
        return NSMakeRange(0, 0);
    auto window = this->window();
    // The point arrives in screen coordinates and passes through the window's to reach the view's.
    // Without a window it is used as if it were already in window coordinates.
    const NSPoint inWindow = window ? window->convertPointFromScreen(point) : point;
    const NSPoint inView = convertPointFromView(inWindow, static_cast<const NSView*>(nullptr));
    const NSUInteger index = const_cast<NSTextView*>(this)->characterIndexForPoint(inView);
    return accessibilityRangeForIndex(static_cast<NSInteger>(index));
}

// Widens an index to the whole character it falls in. For the units 0061 D83D DE00, index 0 gives
// {0, 1}, while 1 and 2 both give {1, 2}. A surrogate without its partner counts as one character
// of length 1.
NSRange NSTextView::accessibilityRangeForIndex(NSInteger index) const {
    const std::u16string text = string();
    // A negative index, or one at or past the end, gives an empty range at the end of the text.
    if (index < 0 || static_cast<NSUInteger>(index) >= text.size())
        return NSMakeRange(text.size(), 0);
    const NSUInteger i = static_cast<NSUInteger>(index);
    // A surrogate pair is one character.
    if (NSString::isHighSurrogate(text[i]) && i + 1 < text.size() && NSString::isLowSurrogate(text[i + 1]))
        return NSMakeRange(i, 2);
    if (NSString::isLowSurrogate(text[i]) && i > 0 && NSString::isHighSurrogate(text[i - 1]))
        return NSMakeRange(i - 1, 2);
    return NSMakeRange(i, 1);
}

NSRange NSTextView::accessibilityStyleRangeForIndex(NSInteger index) const {
    auto storage = textStorage();
    if (!storage || index < 0 || static_cast<NSUInteger>(index) >= storage->length())
        return NSMakeRange(storage ? storage->length() : 0, 0);
    // Only the range written here matters; the attributes themselves are dropped. The whole text
    // is passed as the limit of the search.
    NSRange range{};
    (void)storage->attributesAtIndex(static_cast<NSUInteger>(index), &range,
                                     NSMakeRange(0, storage->length()));
    return range;
}

bool NSTextView::accessibilityIsAttributeSettable(const std::string& attribute) const {
    return attribute == NSAccessibilitySelectedTextRangeAttribute && isSelectable();
}

void NSTextView::accessibilitySetValue(const NSAny& value, const std::string& attribute) {
    // The same test that is reported to clients guards the change, so a text view that is not
    // selectable ignores the request.
    if (!accessibilityIsAttributeSettable(attribute))
        return;
    // A value that holds no range leaves the selection as it is.
    if (auto range = NSAnyRangeValue(value))
        setSelectedRange(NSClampRange(*range, string().size()));
}

void NSTextView::accessibilityPostNotification(const std::string& name) {
    NSAccessibilityPostNotification(self<NSObject>(), name);
}
