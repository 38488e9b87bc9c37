#pragma once
// Column widths of a shown table, worked out from the cells' text alone so that the same table
// at the same available width always gets the same widths: the widest line of the column's cells
// in the body font plus the side paddings, kept between SVTABLE_MIN_COLUMN_WIDTH and the smaller
// of SVTABLE_MAX_COLUMN_WIDTH and the available width. A table of one column fills the
// available width. Widths are cached per column until invalidated.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include "foundation/NSUUID.h"
#include <memory>
#include <unordered_map>
#include <vector>

class SVTable;

// Supplies the width a table may take (the table controller, the table layout manager).
class SVAvailableTableWidthProviding {
public:
    virtual ~SVAvailableTableWidthProviding() = default;
    virtual CGFloat availableWidth() const = 0;
};

class SVTableColumnWidthManager : public NSObject {
public:
    // initWithTable:delegate: both held weakly.
    SVTableColumnWidthManager(const std::shared_ptr<SVTable>& table,
                              const std::shared_ptr<SVAvailableTableWidthProviding>& delegate)
        : _table(table), _delegate(delegate) {}

    // The width of a table with one column: the available width, at least the minimum.
    CGFloat singleColumnTableWidth() const;
    CGFloat widthOfColumn(const NSUUID& columnID);
    // Measures the columns again; answers those whose width changed, in the order given.
    std::vector<NSUUID> invalidateWidthForColumns(const std::vector<NSUUID>& columns);
    // The available width changed: every width is measured again on next request.
    void invalidateAvailableWidth() { _widths.clear(); }

    // The width the column's text asks for, before the limits (for tests and tools).
    CGFloat measuredTextWidthOfColumn(const NSUUID& columnID) const;

private:
    CGFloat computeWidth(const NSUUID& columnID) const;

    std::weak_ptr<SVTable> _table;
    std::weak_ptr<SVAvailableTableWidthProviding> _delegate;
    std::unordered_map<NSUUID, CGFloat> _widths;
};
