/*
 * Measures a column's text, limits the result and keeps it in a per-column cache that both the
 * lookup and the re-measuring fill. The lookup returns a cached width as it stands, so a change of
 * text or of the number of columns shows only after invalidation. The table and the width provider
 * are held weakly, and each has a fallback when gone.
 */
#include "velloe_tables/SVTableColumnWidthManager.h"
#include "appkit/NSFont.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_ui/SVTextStyle.h"
#include <algorithm>

namespace {
// The width the text system gives a table when nothing better is known.
constexpr CGFloat kFallbackAvailableWidth = 42.0;
} // namespace

CGFloat SVTableColumnWidthManager::singleColumnTableWidth() const {
    auto delegate = _delegate.lock();
    const CGFloat available = delegate ? delegate->availableWidth() : kFallbackAvailableWidth;
    return std::max(SVTABLE_MIN_COLUMN_WIDTH, available);
}

CGFloat SVTableColumnWidthManager::measuredTextWidthOfColumn(const NSUUID& columnID) const {
    auto table = _table.lock();
    // With the table gone, computeWidth still raises this 0 to the minimum of 60.
    if (!table)
        return 0;
    auto font = SVTextStyle::fontForStyle(SVTextStyle::noteDefaultNamedStyle());
    CGFloat widest = 0;
    for (const auto& rowID : table->rowIdentifiers()) {
        const std::u16string text = table->stringForColumnID(columnID, rowID);
        size_t start = 0;
        // Ends once the last line sets start to text.size() + 1: "ab\n" is measured from 0 and
        // from 3, the second an empty line.
        while (start <= text.size()) {
            size_t end = text.find(u'\n', start);
            if (end == std::u16string::npos)
                end = text.size();
            widest =
                std::max(widest, font->widthOfString(std::u16string_view(text).substr(start, end - start)));
            start = end + 1;
        }
    }
    return widest + 2 * SVTABLE_CELL_SIDE_PADDING;
}

CGFloat SVTableColumnWidthManager::computeWidth(const NSUUID& columnID) const {
    auto table = _table.lock();
    if (table && table->columnCount() == 1)
        return singleColumnTableWidth();
    // std::clamp needs upper to be at least the minimum: 500 available gives 320, 200 gives 200,
    // 42 gives 60.
    const CGFloat upper =
        std::max(SVTABLE_MIN_COLUMN_WIDTH, std::min(SVTABLE_MAX_COLUMN_WIDTH, singleColumnTableWidth()));
    return std::clamp(std::ceil(measuredTextWidthOfColumn(columnID)), SVTABLE_MIN_COLUMN_WIDTH, upper);
}

CGFloat SVTableColumnWidthManager::widthOfColumn(const NSUUID& columnID) {
    auto it = _widths.find(columnID);
    if (it != _widths.end())
        return it->second;
    const CGFloat width = computeWidth(columnID);
    _widths.emplace(columnID, width);
    return width;
}

std::vector<NSUUID> SVTableColumnWidthManager::invalidateWidthForColumns(const std::vector<NSUUID>& columns) {
    std::vector<NSUUID> changed;
    for (const auto& columnID : columns) {
        auto it = _widths.find(columnID);
        const CGFloat width = computeWidth(columnID);
        // A column with no cached width counts as changed, even if it measures as before.
        if (it == _widths.end() || it->second != width)
            changed.push_back(columnID);
        _widths[columnID] = width;
    }
    return changed;
}
