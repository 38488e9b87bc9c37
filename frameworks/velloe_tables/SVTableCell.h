#pragma once
// One cell of a table as the enumeration of a cell selection hands it out: its place, its text
// and the stamp of its last write. A cell is one register of the table's document (its whole
// text is written at once), so "modified after" is decided per cell: a cell whose last write is
// later than a stamp reports its whole text as changed.
#include "foundation/NSAttributedString.h"
#include "foundation/NSTypes.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <functional>
#include <optional>

class SVTableCellObject {
public:
    SVTableCellObject(NSUInteger columnIndex, NSUInteger rowIndex, const NSAttributedString* text,
                      std::optional<SVTableStamp> timestamp)
        : _columnIndex(columnIndex), _rowIndex(rowIndex), _text(text), _timestamp(std::move(timestamp)) {}

    NSUInteger columnIndex() const { return _columnIndex; }
    NSUInteger rowIndex() const { return _rowIndex; }
    // The cell's text; nullptr for a cell never written.
    const NSAttributedString* attributedString() const { return _text; }
    // The stamp of the cell's last write; none for a cell never written.
    const std::optional<SVTableStamp>& timestamp() const { return _timestamp; }

    // Calls the block with the ranges of the cell's text written after `timestamp` (every range
    // when there is no timestamp: the cell was not known then). The whole cell counts, also when
    // only attributes changed: a write replaces the cell, so `includingAttributes` cannot narrow
    // what is reported.
    void enumerateHighlightableRangesModifiedAfter(const std::optional<SVTableStamp>& timestamp,
                                                   bool includingAttributes,
                                                   const std::function<void(NSRange range)>& block) const;

private:
    NSUInteger _columnIndex;
    NSUInteger _rowIndex;
    const NSAttributedString* _text;
    std::optional<SVTableStamp> _timestamp;
};
