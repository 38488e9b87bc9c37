/*
 * Walks the cells of a table selection and decides, cell by cell, whether its text counts as
 * written after a given stamp. The walk hands each cell to a block as a short-lived
 * SVTableCellObject, which can be asked for its changed range.
 */
#include "velloe_tables/SVTableCell.h"
#include "velloe_tables/SVTable.h"

void SVTableCellObject::enumerateHighlightableRangesModifiedAfter(
    const std::optional<SVTableStamp>& timestamp, bool includingAttributes,
    const std::function<void(NSRange)>& block) const {
    (void)includingAttributes;
    if (!_text || _text->length() == 0 || !block)
        return;
    // Only a strictly later write counts: a cell stamped exactly `timestamp` is left out. A text
    // without a stamp is reported.
    if (timestamp && _timestamp && !(*timestamp < *_timestamp))
        return;
    block(NSMakeRange(0, _text->length()));
}

void SVTable::enumerateCellObjectsInCellSelectionContainingColumnIndices(
    const NSIndexSet* columns, const NSIndexSet* rows, bool copyItems,
    const std::function<void(const SVTableCellObject& cell, bool& stop)>& block) const {
    if (!block)
        return;
    // A null index set takes the whole axis; indexes past the table's end are passed over, as the
    // loops stop at these counts.
    const NSUInteger C = columnCount(), R = rowCount();
    std::vector<NSUInteger> cs, rs;
    for (NSUInteger c = 0; c < C; ++c)
        if (!columns || columns->containsIndex(c))
            cs.push_back(c);
    for (NSUInteger r = 0; r < R; ++r)
        if (!rows || rows->containsIndex(r))
            rs.push_back(r);
    const auto& cells = _document.cells();
    bool stop = false;
    for (NSUInteger c : cs) {
        const NSUUID columnID = identifierForColumnAtIndex(c);
        for (NSUInteger r : rs) {
            const auto found = cells.find({columnID, identifierForRowAtIndex(r)});
            const NSAttributedString* text = found == cells.end() ? nullptr : &found->second.text;
            std::optional<SVTableStamp> stamp;
            if (found != cells.end())
                stamp = found->second.stamp;
            if (copyItems && text) {
                // A copy outlives changes the block makes to the table.
                const NSAttributedString copy = *text;
                block(SVTableCellObject(c, r, &copy, stamp), stop);
            } else {
                // This points at the document's own text, so the block must not change the table
                // while it still uses it.
                block(SVTableCellObject(c, r, text, stamp), stop);
            }
            if (stop)
                return;
        }
    }
}
