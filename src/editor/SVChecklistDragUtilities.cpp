/*
 * Decides where a dragged checklist item would land. The pointer's y is compared with the middle
 * of a paragraph's laid-out text to choose above or below; a separate call turns such a choice
 * into a line placed from the item's button and its neighbour's. Items are looked up by character
 * index through the layout manager, and no state is kept between calls. A smaller y is higher up.
 */
#include "editor/SVChecklistDragUtilities.h"
#include "appkit/text/NSTextContainer.h"
#include "editor/SVMacTextView.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVTodoButton.h"
#include "ziravaz/SVLayoutManager.h"

namespace {
// The characters listed each fit in one UTF-16 unit, so a string can be tested unit by unit
// without joining surrogate pairs.
bool isWhiteSpaceOrNewline(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x00A0 ||
           c == 0x000B || c == 0x000C || (c >= 0x2000 && c <= 0x200A) || c == 0x3000 || c == 0x0085 ||
           c == 0x202F || c == 0x205F;
}
} // namespace

std::shared_ptr<SVTrackedParagraph> SVChecklistDragUtilities::itemAtIndex(SVMacTextView& textView,
                                                                          NSUInteger index) {
    auto storage = textView.textStorage();
    auto layout = textView.svLayoutManager();
    if (!storage || !layout || index >= storage->length())
        return nullptr;
    return layout->trackedTodoParagraphAtIndexIfExists(index);
}

bool SVChecklistDragUtilities::shouldDropAboveForTrackedTodoParagraph(
    const std::shared_ptr<SVTrackedParagraph>& paragraph, NSPoint point, SVMacTextView& textView) {
    if (!paragraph)
        return false;
    return shouldDropAboveCharacterRange(paragraph->characterRange(), point, textView);
}

bool SVChecklistDragUtilities::shouldDropAboveCharacterRange(NSRange range, NSPoint point,
                                                             SVMacTextView& textView) {
    auto storage = textView.textStorage();
    const NSUInteger length = storage ? storage->length() : 0;
    // Clamping the location first keeps the subtraction for the length from wrapping. In a text of
    // 10 characters {8, 5} becomes {8, 2}, then {8, 1} because it reaches the end.
    range.location = std::min(range.location, length);
    range.length = std::min(range.length, length - range.location);
    if (range.length > 0 && NSMaxRange(range) >= length)
        range.length -= 1;
    NSRect rect{};
    if (auto layout = textView.layoutManager()) {
        layout->ensureLayoutForTextContainer(textView.textContainer());
        rect = layout->boundingRectForGlyphRange(layout->glyphRangeForCharacterRange(range),
                                                 textView.textContainer());
    }
    // The rectangle is in container coordinates and the point in the view's; only y is shifted
    // because only y is compared.
    rect.origin.y += textView.textContainerOrigin().y;
    return point.y <= NSMidY(rect);
}

NSRect SVChecklistDragUtilities::insertionRectForTrackedTodoParagraph(
    const std::shared_ptr<SVTrackedParagraph>& paragraph, bool drawAbove, SVMacTextView& textView) {
    if (!paragraph || !textView.isDraggingChecklistItem() || !textView.isDraggingOverChecklistItem())
        return NSRect{};
    auto layout = textView.svLayoutManager();
    if (!layout)
        return NSRect{};
    const NSRange range = paragraph->characterRange();
    auto button = layout->todoButtonForTrackedParagraphIfExists(paragraph);
    // Above the first item of the text there is no neighbour: location - 1 wraps and finds none.
    auto neighbour = itemAtIndex(textView, drawAbove ? range.location - 1 : NSMaxRange(range));
    auto neighbourButton = neighbour ? layout->todoButtonForTrackedParagraphIfExists(neighbour) : nullptr;
    // Without a button there is no x or width to copy, so the line has no width but keeps its
    // height of 1.
    if (!button)
        return NSMakeRect(0, 0, 0, 1.0);
    const NSRect image = button->frame();
    CGFloat y = 0;
    if (!neighbourButton) {
        y = drawAbove ? NSMinY(image) - 3.0 : NSMaxY(image) + 3.0;
    } else {
        const NSRect other = neighbourButton->frame();
        const bool longItem = layout->lineCountForCharacterRange(range) >= 3;
        const bool longNeighbour = layout->lineCountForCharacterRange(neighbour->characterRange()) >= 3;
        // With three or more lines in either item, the line sits 3 points above the lower item's
        // button instead of halfway between the buttons. For buttons at y 20 to 36 and 44 to 60
        // that is 41 rather than 40. Both rules give one gap the same y from either side.
        if (longItem || longNeighbour)
            y = drawAbove ? NSMinY(image) - 3.0 : NSMinY(other) - 3.0;
        else
            y = drawAbove ? (NSMaxY(other) + NSMinY(image)) / 2 : (NSMaxY(image) + NSMinY(other)) / 2;
    }
    return NSMakeRect(image.origin.x, y, image.size.width, 1.0);
}

// Spaces are allowed but not counted: "\t \t\n" gives 2 and "\tx" gives 0. A blank line without
// tabs also gives 0.
NSUInteger SVChecklistDragUtilities::tabIndentationEqualivantForString(std::u16string_view string) {
    for (char16_t c : string) {
        if (!isWhiteSpaceOrNewline(c))
            return 0;
    }
    if (!string.empty() && string.back() == u'\n')
        string.remove_suffix(1);
    return static_cast<NSUInteger>(std::count(string.begin(), string.end(), u'\t'));
}
