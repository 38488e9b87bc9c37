#pragma once
// The geometry of a checklist drag: whether a drop lands above or below the item under the
// pointer, where the one-point insertion line goes, and how deep a blank line of tabs indents.
#include "foundation/NSGeometry.h"
#include "foundation/NSRange.h"
#include <memory>
#include <string_view>

class SVMacTextView;
class SVTrackedParagraph;

class SVChecklistDragUtilities {
public:
    // YES when the point (in the view) lies at or above the middle of the item's text.
    static bool shouldDropAboveForTrackedTodoParagraph(const std::shared_ptr<SVTrackedParagraph>& paragraph,
                                                       NSPoint point, SVMacTextView& textView);
    // The same for any range of characters (a line that is no item).
    static bool shouldDropAboveCharacterRange(NSRange range, NSPoint point, SVMacTextView& textView);
    // The insertion line (height 1) above or below the item; the zero rectangle unless the view
    // is dragging a checklist item over one.
    static NSRect insertionRectForTrackedTodoParagraph(const std::shared_ptr<SVTrackedParagraph>& paragraph,
                                                       bool drawAbove, SVMacTextView& textView);
    // The number of tabs of a line holding only white space (0 for any other line).
    static NSUInteger tabIndentationEqualivantForString(std::u16string_view string);
    // The checklist item holding the character, or nullptr; an index outside the text (including
    // one before its start, reached by subtracting from 0) has no item.
    static std::shared_ptr<SVTrackedParagraph> itemAtIndex(SVMacTextView& textView, NSUInteger index);
};
