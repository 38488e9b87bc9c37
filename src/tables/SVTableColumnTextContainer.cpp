/*
 * Lines up a column's cells with the table's rows. Each column is one continuous text, so the
 * first line of a cell is moved to the y the table layout manager gives its row, and the cell's
 * later lines keep the place NSTextContainer gives them.
 */
#include "tables/SVTableColumnTextContainer.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableLayoutManager.h"
#include "velloe_tables/SVTableColumnTextStorage.h"

NSRect SVTableColumnTextContainer::lineFragmentRectForProposedRect(NSRect proposedRect,
                                                                   NSUInteger characterIndex,
                                                                   NSWritingDirection baseWritingDirection,
                                                                   NSRect* remainingRect) const {
    NSRect rect = NSTextContainer::lineFragmentRectForProposedRect(proposedRect, characterIndex,
                                                                   baseWritingDirection, remainingRect);
    auto layoutManager = std::dynamic_pointer_cast<SVTableColumnLayoutManager>(this->layoutManager());
    auto storage = layoutManager ? layoutManager->columnTextStorage() : nullptr;
    auto tableLayoutManager = layoutManager ? layoutManager->tableLayoutManager() : nullptr;
    if (!storage || !tableLayoutManager)
        return rect;
    NSRange rowRange;
    const NSUUID rowID = storage->rowAtIndex(characterIndex, &rowRange);
    // For a row at {12, 8}, the fragment starting at character 12 is moved, while a wrapped line
    // starting at 15 is not; moving it too would put both lines at the same y.
    if (NSRangeIsNotFound(rowRange) || rowRange.location != characterIndex)
        return rect;
    // Tests whether a position exists, not its value, so a row at y 0 is still placed.
    if (auto y = tableLayoutManager->positionOfRow(rowID))
        rect.origin.y = *y;
    return rect;
}

void SVTableColumnTextContainer::setSize(NSSize size) {
    // The requested height is dropped: a column's text may grow without limit, and only its width
    // is set.
    const NSSize kept = NSMakeSize(size.width, NSTextContainerUnboundedLength);
    // Asking for 200 by 50 when the width is already 200 changes nothing, so the base setter is
    // not called.
    if (kept.width == this->size().width && kept.height == this->size().height)
        return;
    NSTextContainer::setSize(kept);
}
