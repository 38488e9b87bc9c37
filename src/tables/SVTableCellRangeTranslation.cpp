/*
 * Maps ranges between a column's text and one of its cells by clamping to the cell, then shifting
 * by the cell's location.
 */
#include "tables/SVTableCellRangeTranslation.h"
#include <algorithm>
#include <limits>

namespace {

// location + length without wrapping past the largest index.
NSUInteger saturatedEnd(NSRange range) {
    const NSUInteger room = std::numeric_limits<NSUInteger>::max() - range.location;
    return range.location + std::min(range.length, room);
}

} // namespace

NSRange SVTableRangeInColumnTextFromRangeInCell(NSRange cellInColumn, NSRange rangeInCell) {
    if (cellInColumn.location == NSNotFound) {
        return NSNotFoundRange;
    }
    const NSUInteger location = std::min(rangeInCell.location, cellInColumn.length);
    // Measured from the clamped location, so the subtraction cannot wrap: cell (10, 5) with range
    // (3, 9) answers (13, 2).
    const NSUInteger length = std::min(rangeInCell.length, cellInColumn.length - location);
    return NSMakeRange(cellInColumn.location + location, length);
}

NSRange SVTableRangeInCellFromRangeInColumnText(NSRange cellInColumn, NSRange rangeInColumn) {
    if (cellInColumn.location == NSNotFound) {
        return NSNotFoundRange;
    }
    const NSUInteger cellEnd = saturatedEnd(cellInColumn);
    const NSUInteger start = std::clamp(rangeInColumn.location, cellInColumn.location, cellEnd);
    // Clamping from start keeps the length from going negative: cell (10, 5) with range (12, 20)
    // answers (2, 3).
    const NSUInteger end = std::clamp(saturatedEnd(rangeInColumn), start, cellEnd);
    return NSMakeRange(start - cellInColumn.location, end - start);
}
