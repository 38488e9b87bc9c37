#pragma once
// What assistive technologies see of the edited cell's text. A column text view holds the text
// of every cell of its column one after the other; this element stands in for it as the only
// child of the edited cell, and answers the text of that cell alone: ranges are translated
// between the column's text and the cell's, and never reach past the cell.
//
// Everything is looked up on each call: the column text view of the first selected column and
// the cell (row) that holds that view's selection. Without them the text answers are empty, the
// ranges {NSNotFound, 0} and the frames zero.
#include "appkit/NSAccessibilityElement.h"
#include <memory>

class SVTableAccessibilityController;
class SVTableColumnTextView;

class SVMTableAccessibilityTextViewProxyElement : public NSAccessibilityElement {
public:
    explicit SVMTableAccessibilityTextViewProxyElement(
        const std::shared_ptr<SVTableAccessibilityController>& controller)
        : _tableAXController(controller) {}

    std::shared_ptr<SVTableAccessibilityController> tableAXController() const {
        return _tableAXController.lock();
    }
    std::shared_ptr<SVTableColumnTextView> tableColumnTextView() const;
    // The edited cell's range in the column's text ({NSNotFound, 0} without one).
    NSRange cellTextRangeInTextView() const;
    NSRange rangeInTextViewFromRangeInSelectedCell(NSRange range) const;
    NSRange rangeInSelectedCellFromRangeInTextView(NSRange range) const;

    bool isAccessibilityElement() const override { return true; }
    // The column text view's role.
    std::string accessibilityRole() const override;
    // The edited cell's element.
    id accessibilityParent() const override;
    NSRect accessibilityFrame() const override;

    NSInteger accessibilityNumberOfCharacters() const override;
    std::u16string accessibilityStringForRange(NSRange range) const override;
    std::shared_ptr<NSAttributedString> accessibilityAttributedStringForRange(NSRange range) const override;
    NSData accessibilityRTFForRange(NSRange range) const override;
    NSRect accessibilityFrameForRange(NSRange range) const override;
    NSRange accessibilitySelectedTextRange() const override;
    // The text view's selected ranges that lie wholly inside the cell, in the cell's coordinates.
    std::vector<NSRange> accessibilitySelectedTextRanges() const override;
    NSRange accessibilityVisibleCharacterRange() const override;
    NSRange accessibilityRangeForPosition(NSPoint point) const override;
    NSRange accessibilityRangeForIndex(NSInteger index) const override;
    NSRange accessibilityStyleRangeForIndex(NSInteger index) const override;

    // The older interface goes to the column text view, except what is about the cell: its
    // parent, position, size and value, and the text attributes (selection, character count,
    // visible range and the ranged queries), which are answered in the cell's coordinates.
    std::vector<std::string> accessibilityAttributeNames() const override;
    NSAny accessibilityAttributeValue(const std::string& attribute) const override;
    bool accessibilityIsAttributeSettable(const std::string& attribute) const override;
    void accessibilitySetValue(const NSAny& value, const std::string& attribute) override;
    std::vector<std::string> accessibilityParameterizedAttributeNames() const override;
    NSAny accessibilityAttributeValueForParameter(const std::string& attribute,
                                                  const NSAny& parameter) const override;

private:
    std::weak_ptr<SVTableAccessibilityController> _tableAXController;
};
