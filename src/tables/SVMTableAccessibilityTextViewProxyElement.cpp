/*
 * Presents the text of one selected table cell as an accessibility text element, although that
 * text is only a stretch of a column's text view. Each query looks up the view of the first
 * selected column and, where positions matter, the cell in which the view's selection starts;
 * nothing is cached here, so answers follow the selection. Ranges from a client are moved from
 * cell to column coordinates before the view is asked, and ranges the view returns are moved back.
 * When the view or cell cannot be found, queries give empty values, zero or NSNotFound.
 */
#include "tables/SVMTableAccessibilityTextViewProxyElement.h"
#include "foundation/NSString.h"
#include "foundation/NSValue.h"
#include "tables/SVTableAccessibilityController.h"
#include "tables/SVTableCellRangeTranslation.h"
#include "tables/SVTableColumnTextView.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include <algorithm>

namespace {

// Attributes whose values are about the edited cell's text: answered in the cell's coordinates
// whichever interface asks.
bool isCellTextAttribute(const std::string& attribute) {
    // An attribute added here is answered by the base class. One left out goes to the view in
    // column coordinates, unless accessibilityAttributeValue handles it earlier.
    return attribute == NSAccessibilityNumberOfCharactersAttribute ||
           attribute == NSAccessibilitySelectedTextAttribute ||
           attribute == NSAccessibilitySelectedTextRangeAttribute ||
           attribute == NSAccessibilitySelectedTextRangesAttribute ||
           attribute == NSAccessibilityVisibleCharacterRangeAttribute;
}

// These take or return positions in the text, so they must not reach the view untranslated. A new
// attribute of that kind belongs in this list, or its parameter would be read as a position in the
// column.
bool isCellTextParameterizedAttribute(const std::string& attribute) {
    return attribute == NSAccessibilityStringForRangeParameterizedAttribute ||
           attribute == NSAccessibilityAttributedStringForRangeParameterizedAttribute ||
           attribute == NSAccessibilityRTFForRangeParameterizedAttribute ||
           attribute == NSAccessibilityBoundsForRangeParameterizedAttribute ||
           attribute == NSAccessibilityRangeForPositionParameterizedAttribute ||
           attribute == NSAccessibilityRangeForIndexParameterizedAttribute ||
           attribute == NSAccessibilityStyleRangeForIndexParameterizedAttribute;
}

} // namespace

// With several columns selected, the first one decides. A missing controller or an empty selection
// gives nil, which the callers test for.
std::shared_ptr<SVTableColumnTextView>
SVMTableAccessibilityTextViewProxyElement::tableColumnTextView() const {
    auto controller = tableAXController();
    if (!controller)
        return nullptr;
    const auto columns = controller->selectedColumnIDs();
    return columns.empty() ? nullptr : controller->textViewForColumnID(columns.front());
}

// The cell is found through the view's selection, not through the controller: the storage looks up
// the row at the selection's start and fills in that row's range. A selection reaching over
// several cells therefore counts as being in the first of them. This range is the base for the
// translations in both directions.
NSRange SVMTableAccessibilityTextViewProxyElement::cellTextRangeInTextView() const {
    auto view = tableColumnTextView();
    auto storage = view ? view->columnTextStorage() : nullptr;
    if (!storage)
        return NSNotFoundRange;
    NSRange cell = NSNotFoundRange;
    const NSUUID row = storage->rowAtIndex(view->selectedRange().location, &cell);
    // The null UUID means that no row was found, and then the range the storage may have filled in
    // is not used.
    return row == NSUUID::nullUUID() ? NSNotFoundRange : cell;
}

NSRange
SVMTableAccessibilityTextViewProxyElement::rangeInTextViewFromRangeInSelectedCell(NSRange range) const {
    return SVTableRangeInColumnTextFromRangeInCell(cellTextRangeInTextView(), range);
}

NSRange
SVMTableAccessibilityTextViewProxyElement::rangeInSelectedCellFromRangeInTextView(NSRange range) const {
    return SVTableRangeInCellFromRangeInColumnText(cellTextRangeInTextView(), range);
}

std::string SVMTableAccessibilityTextViewProxyElement::accessibilityRole() const {
    auto view = tableColumnTextView();
    return view ? view->accessibilityRole() : NSAccessibilityTextAreaRole;
}

// The parent is the first selected cell. accessibilityFrame takes its rectangle from here too, so
// the element covers the cell and not the whole column.
id SVMTableAccessibilityTextViewProxyElement::accessibilityParent() const {
    auto controller = tableAXController();
    if (!controller)
        return nullptr;
    const auto cells = controller->selectedCells();
    return cells.empty() ? nullptr : cells.front();
}

NSRect SVMTableAccessibilityTextViewProxyElement::accessibilityFrame() const {
    auto parent = NSAccessibilityOf(accessibilityParent());
    return parent ? parent->accessibilityFrame() : NSZeroRect;
}

NSInteger SVMTableAccessibilityTextViewProxyElement::accessibilityNumberOfCharacters() const {
    const NSRange cell = cellTextRangeInTextView();
    // Tested before the length is used, so that a missing cell counts as empty text.
    return cell.location == NSNotFound ? 0 : static_cast<NSInteger>(cell.length);
}

std::u16string SVMTableAccessibilityTextViewProxyElement::accessibilityStringForRange(NSRange range) const {
    auto view = tableColumnTextView();
    const NSRange inView = rangeInTextViewFromRangeInSelectedCell(range);
    if (!view || inView.location == NSNotFound)
        return {};
    const std::u16string text = view->string();
    // The limit is the length of the column's text, since the range is already in column
    // coordinates. Clamping comes first because substr throws when its start lies past the end.
    const NSRange clamped = NSClampRange(inView, text.size());
    return text.substr(clamped.location, clamped.length);
}

std::shared_ptr<NSAttributedString>
SVMTableAccessibilityTextViewProxyElement::accessibilityAttributedStringForRange(NSRange range) const {
    auto view = tableColumnTextView();
    auto storage = view ? view->columnTextStorage() : nullptr;
    const NSRange inView = rangeInTextViewFromRangeInSelectedCell(range);
    if (!storage || inView.location == NSNotFound)
        return nullptr;
    return std::make_shared<NSAttributedString>(
        storage->attributedSubstringFromRange(NSClampRange(inView, storage->length())));
}

NSData SVMTableAccessibilityTextViewProxyElement::accessibilityRTFForRange(NSRange range) const {
    auto view = tableColumnTextView();
    const NSRange inView = rangeInTextViewFromRangeInSelectedCell(range);
    // The view receives the translated range and makes the RTF itself; without a view or a valid
    // range the data is empty.
    return view && inView.location != NSNotFound ? view->accessibilityRTFForRange(inView) : NSData();
}

NSRect SVMTableAccessibilityTextViewProxyElement::accessibilityFrameForRange(NSRange range) const {
    auto view = tableColumnTextView();
    const NSRange inView = rangeInTextViewFromRangeInSelectedCell(range);
    return view && inView.location != NSNotFound ? view->accessibilityFrameForRange(inView) : NSZeroRect;
}

NSRange SVMTableAccessibilityTextViewProxyElement::accessibilitySelectedTextRange() const {
    auto view = tableColumnTextView();
    return view ? rangeInSelectedCellFromRangeInTextView(view->accessibilitySelectedTextRange())
                : NSNotFoundRange;
}

// Keeps only the selections that lie wholly inside the cell, so a selection running into a
// neighbouring cell is left out, not cut short. With the cell at {10, 5}, {12, 3} becomes {2, 3},
// {12, 4} is dropped, and a caret at {15, 0} is kept as {5, 0}.
std::vector<NSRange> SVMTableAccessibilityTextViewProxyElement::accessibilitySelectedTextRanges() const {
    auto view = tableColumnTextView();
    const NSRange cell = cellTextRangeInTextView();
    std::vector<NSRange> ranges;
    if (!view || cell.location == NSNotFound)
        return ranges;
    for (NSRange range : view->accessibilitySelectedTextRanges()) {
        // The order matters: the positions are unsigned, so the subtractions would wrap if the
        // start were not first known to be at or after the cell's. Comparing with the remaining
        // length also avoids adding location and length, which could overflow.
        const bool inside = range.location >= cell.location &&
                            range.location - cell.location <= cell.length &&
                            range.length <= cell.length - (range.location - cell.location);
        if (inside)
            ranges.push_back(NSMakeRange(range.location - cell.location, range.length));
    }
    return ranges;
}

NSRange SVMTableAccessibilityTextViewProxyElement::accessibilityVisibleCharacterRange() const {
    auto view = tableColumnTextView();
    return view ? rangeInSelectedCellFromRangeInTextView(view->accessibilityVisibleCharacterRange())
                : NSNotFoundRange;
}

// The point goes to the view unchanged; only the range it answers needs translating.
NSRange SVMTableAccessibilityTextViewProxyElement::accessibilityRangeForPosition(NSPoint point) const {
    auto view = tableColumnTextView();
    return view ? rangeInSelectedCellFromRangeInTextView(view->accessibilityRangeForPosition(point))
                : NSNotFoundRange;
}

NSRange SVMTableAccessibilityTextViewProxyElement::accessibilityRangeForIndex(NSInteger index) const {
    auto view = tableColumnTextView();
    const NSRange cell = cellTextRangeInTextView();
    // A negative index is refused before the cast below, which would turn it into a huge unsigned
    // position.
    if (!view || cell.location == NSNotFound || index < 0)
        return NSNotFoundRange;
    // The index travels as an empty range so that the range translation can serve for it. In a
    // cell at {10, 5}, index 2 becomes position 12 in the column, and an answer of {12, 1} goes
    // back as {2, 1}.
    const NSRange at = rangeInTextViewFromRangeInSelectedCell(NSMakeRange(static_cast<NSUInteger>(index), 0));
    return rangeInSelectedCellFromRangeInTextView(
        view->accessibilityRangeForIndex(static_cast<NSInteger>(at.location)));
}

NSRange SVMTableAccessibilityTextViewProxyElement::accessibilityStyleRangeForIndex(NSInteger index) const {
    auto view = tableColumnTextView();
    const NSRange cell = cellTextRangeInTextView();
    if (!view || cell.location == NSNotFound || index < 0)
        return NSNotFoundRange;
    // Same round trip as in accessibilityRangeForIndex, but the view is asked for the extent of
    // the style at that position.
    const NSRange at = rangeInTextViewFromRangeInSelectedCell(NSMakeRange(static_cast<NSUInteger>(index), 0));
    return rangeInSelectedCellFromRangeInTextView(
        view->accessibilityStyleRangeForIndex(static_cast<NSInteger>(at.location)));
}

std::vector<std::string> SVMTableAccessibilityTextViewProxyElement::accessibilityAttributeNames() const {
    auto view = tableColumnTextView();
    return view ? view->accessibilityAttributeNames() : std::vector<std::string>{};
}

// Parent, position, size and value are answered here first, because the view would describe itself
// and the whole column's text. Text attributes go to the base class, and what remains is the
// view's to answer.
NSAny SVMTableAccessibilityTextViewProxyElement::accessibilityAttributeValue(
    const std::string& attribute) const {
    if (attribute == NSAccessibilityParentAttribute)
        return NSAny(accessibilityParent());
    if (attribute == NSAccessibilityPositionAttribute)
        return NSAny(NSValue::valueWithPoint(accessibilityFrame().origin));
    if (attribute == NSAccessibilitySizeAttribute)
        return NSAny(NSValue::valueWithSize(accessibilityFrame().size));
    if (attribute == NSAccessibilityValueAttribute) {
        // Without a cell the length is 0 and the range cannot be translated, so the value is an
        // empty string.
        const NSInteger length = accessibilityNumberOfCharacters();
        return NSAny(NSUTF8(accessibilityStringForRange(NSMakeRange(0, static_cast<NSUInteger>(length)))));
    }
    // The base class is named explicitly; an unqualified call would enter this override again
    // without end.
    if (isCellTextAttribute(attribute))
        return NSAccessibilityElement::accessibilityAttributeValue(attribute);
    auto view = tableColumnTextView();
    return view ? view->accessibilityAttributeValue(attribute) : NSAny();
}

bool SVMTableAccessibilityTextViewProxyElement::accessibilityIsAttributeSettable(
    const std::string& attribute) const {
    auto view = tableColumnTextView();
    return view && view->accessibilityIsAttributeSettable(attribute);
}

void SVMTableAccessibilityTextViewProxyElement::accessibilitySetValue(const NSAny& value,
                                                                      const std::string& attribute) {
    auto view = tableColumnTextView();
    if (!view)
        return;
    // A selection is given in the cell's coordinates: it must land in the edited cell.
    if (attribute == NSAccessibilitySelectedTextRangeAttribute) {
        // A value that holds no range, or a range that cannot be placed in the cell, leaves the
        // selection as it was. In a cell at {10, 5}, a request for {2, 3} reaches the view as {12,
        // 3}.
        auto range = NSAnyRangeValue(value);
        const NSRange inView = range ? rangeInTextViewFromRangeInSelectedCell(*range) : NSNotFoundRange;
        if (inView.location == NSNotFound)
            return;
        view->accessibilitySetValue(NSAny(NSValue::valueWithRange(inView)), attribute);
        return;
    }
    view->accessibilitySetValue(value, attribute);
}

std::vector<std::string>
SVMTableAccessibilityTextViewProxyElement::accessibilityParameterizedAttributeNames() const {
    auto view = tableColumnTextView();
    return view ? view->accessibilityParameterizedAttributeNames() : std::vector<std::string>{};
}

NSAny SVMTableAccessibilityTextViewProxyElement::accessibilityAttributeValueForParameter(
    const std::string& attribute, const NSAny& parameter) const {
    // The parameter is still in cell coordinates here, so it goes to the base class and not
    // straight to the view. Other attributes pass through with their parameter unchanged.
    if (isCellTextParameterizedAttribute(attribute))
        return NSAccessibilityElement::accessibilityAttributeValueForParameter(attribute, parameter);
    auto view = tableColumnTextView();
    return view ? view->accessibilityAttributeValueForParameter(attribute, parameter) : NSAny();
}
