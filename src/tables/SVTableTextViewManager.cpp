#include "tables/SVTableTextViewManager.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableColumnTextContainer.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_ui/SVAuthorHighlightsController.h"
#include "velloe_ui/SVTextController.h"
#include <algorithm>
#include <cmath>

namespace {
// Clears a flag on every path out of a scope.
struct FlagGuard {
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

bool contains(const std::vector<NSUUID>& list, const NSUUID& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}
} // namespace

std::shared_ptr<SVTableTextViewManager>
SVTableTextViewManager::make(const std::shared_ptr<SVTableLayoutManager>& layoutManager,
                             const std::shared_ptr<SVTableContentView>& view,
                             const std::shared_ptr<SVDimensionSumCache>& cachedWidths,
                             const std::shared_ptr<SVDimensionSumCache>& cachedRowHeights,
                             const std::shared_ptr<SVTableCellHeightsMap>& cachedCellHeights) {
    if (!layoutManager || !view || !cachedWidths || !cachedRowHeights || !cachedCellHeights)
        return nullptr;
    auto tiler = std::make_shared<SVTableTextViewManager>(layoutManager, view, cachedWidths, cachedRowHeights,
                                                          cachedCellHeights);
    std::weak_ptr<SVTableTextViewManager> weak = tiler;
    layoutManager->setShownRows([weak]() -> std::optional<std::pair<NSUUID, NSUUID>> {
        auto me = weak.lock();
        if (!me || me->_rowIdentifiers.empty())
            return std::nullopt;
        return std::pair{me->_rowIdentifiers.front(), me->_rowIdentifiers.back()};
    });
    return tiler;
}

SVTableTextViewManager::SVTableTextViewManager(
    const std::shared_ptr<SVTableLayoutManager>& layoutManager,
    const std::shared_ptr<SVTableContentView>& view, const std::shared_ptr<SVDimensionSumCache>& cachedWidths,
    const std::shared_ptr<SVDimensionSumCache>& cachedRowHeights,
    const std::shared_ptr<SVTableCellHeightsMap>& cachedCellHeights)
    : _tableLayoutManager(layoutManager), _contentView(view), _cachedColumnWidths(cachedWidths),
      _cachedRowHeights(cachedRowHeights), _cachedCellHeights(cachedCellHeights) {
}

SVTableTextViewManager::~SVTableTextViewManager() {
    for (auto& [id, view] : _columnTextViews)
        view->removeFromSuperview();
}

std::shared_ptr<SVTable> SVTableTextViewManager::table() const {
    return _tableLayoutManager->table();
}

NSUUID SVTableTextViewManager::columnAtPlace(NSUInteger place) const {
    auto t = table();
    if (!t || place >= t->columnCount())
        return NSUUID::nullUUID();
    return t->identifierForColumnAtIndex(t->isLeftToRight() ? place : t->columnCount() - 1 - place);
}

bool SVTableTextViewManager::isColumnTiled(const NSUUID& columnID) const {
    return contains(_columnIdentifiers, columnID);
}
bool SVTableTextViewManager::isRowTiled(const NSUUID& rowID) const {
    return contains(_rowIdentifiers, rowID);
}

const std::vector<NSUUID>& SVTableTextViewManager::rowsForMeasuring() const {
    static const std::vector<NSUUID> none;
    if (!_rowIdentifiers.empty())
        return _rowIdentifiers;
    return _previousRowIdentifiers ? *_previousRowIdentifiers : none;
}

std::shared_ptr<SVDimensionMaxCache> SVTableTextViewManager::cellHeightsForRow(const NSUUID& rowID,
                                                                               bool create) {
    auto it = _cachedCellHeights->find(rowID);
    if (it != _cachedCellHeights->end())
        return it->second;
    if (!create)
        return nullptr;
    auto cache = SVDimensionMaxCache::make([](CGFloat a, CGFloat b) { return a < b; });
    (*_cachedCellHeights)[rowID] = cache;
    return cache;
}

CGFloat SVTableTextViewManager::cachedWidth(const NSUUID& columnID) const {
    return _cachedColumnWidths->dimensionForKey(columnID).value_or(_cachedColumnWidths->estimateDimension());
}
CGFloat SVTableTextViewManager::cachedHeight(const NSUUID& rowID) const {
    return _cachedRowHeights->dimensionForKey(rowID).value_or(_cachedRowHeights->estimateDimension());
}

CGFloat SVTableTextViewManager::gridHeight() const {
    auto view = contentView();
    return view ? view->bounds().size.height : 0;
}

void SVTableTextViewManager::setVerticalLine(std::optional<CGFloat> x, const NSUUID& key) {
    if (auto view = contentView())
        view->setVerticalLinePosition(x, key);
}
void SVTableTextViewManager::setHorizontalLine(std::optional<CGFloat> y, const NSUUID& key) {
    if (auto view = contentView())
        view->setHorizontalLinePosition(y, key);
}

NSRect SVTableTextViewManager::boundingRect() const {
    CGFloat right = 0;
    if (!_columnIdentifiers.empty()) {
        auto it = _columnTextViews.find(_columnIdentifiers.back());
        if (it != _columnTextViews.end())
            right = NSMaxX(it->second->frame());
    }
    CGFloat bottom = 0;
    if (!_rowIdentifiers.empty()) {
        const NSUUID& last = _rowIdentifiers.back();
        bottom = _tableLayoutManager->positionOfRow(last).value_or(0) + cachedHeight(last);
    }
    return NSMakeRect(_anchorPoint.x, _anchorPoint.y, std::max<CGFloat>(0, right - _anchorPoint.x),
                      std::max<CGFloat>(0, bottom - _anchorPoint.y));
}

// ---- Tiling ----

NSPoint SVTableTextViewManager::updateTilesWithViewport(NSRect viewport, bool redrawAll) {
    if (_updatingTiles)
        return {0, 0};
    FlagGuard guard(_updatingTiles);
    auto t = table();
    if (!t)
        return {0, 0};
    CGFloat dx = 0, dy = 0;
    // Both extension steps work from the tiles as they were when the pass began.
    const NSRect B = boundingRect();
    if (!NSIsEmptyRect(B) && NSContainsRect(B, viewport))
        return {0, 0};

    clearColumnsOutsideFrame(viewport);
    clearRowsOutsideFrame(viewport);
    // With every column or every row gone the tiles start again at the viewport's leading edge,
    // wherever it went: a right-to-left table opening at its far end, or a jump to a distant
    // cell, tiles what it lands on and not the columns or rows on the way there.
    const bool columnsStartAgain = _columnIdentifiers.empty();
    if (columnsStartAgain)
        moveColumnAnchorToX(NSMinX(viewport));
    const bool rowsStartAgain = _rowIdentifiers.empty();
    if (rowsStartAgain)
        moveRowAnchorToY(NSMinY(viewport));

    NSUInteger kc = 0, kr = 0;
    if (_draggedColumns)
        for (const auto& c : _columnIdentifiers)
            kc += _draggedColumns->contains(c) ? 1 : 0;
    if (_draggedRows)
        for (const auto& r : _rowIdentifiers)
            kr += _draggedRows->contains(r) ? 1 : 0;

    // Left.
    {
        CGFloat x = _anchorPoint.x;
        NSUInteger k = _anchorColumn + kc;
        if (x > NSMinX(viewport) && k > 0) {
            do {
                const NSUUID column = columnAtPlace(--k);
                if (!column.isNull() && !isColumnTiled(column)) {
                    const CGFloat w0 = cachedWidth(column);
                    const CGFloat w = addColumn(column, false);
                    x -= w;
                    dx += w - w0;
                }
            } while (x > NSMinX(viewport) && k > 0);
        }
    }
    // Right.
    {
        CGFloat x = columnsStartAgain ? _anchorPoint.x : std::max(_anchorPoint.x, NSMaxX(B));
        NSInteger k = NSInteger(_anchorColumn) - NSInteger(kc) + NSInteger(_columnIdentifiers.size());
        while (NSMaxX(viewport) > x) {
            if (k < 0)
                k = 0;
            if (NSUInteger(k) >= t->columnCount())
                break;
            const NSUUID column = columnAtPlace(NSUInteger(k++));
            if (!isColumnTiled(column))
                x += ensureChunkOfPopulatedColumnsForColumn(column);
        }
    }
    // Top.
    {
        CGFloat y = _anchorPoint.y;
        NSUInteger k = _anchorRow + kr;
        if (y > NSMinY(viewport) && k > 0) {
            do {
                const NSUUID row = t->identifierForRowAtIndex(--k);
                if (!row.isNull() && !isRowTiled(row)) {
                    const CGFloat h0 = cachedHeight(row);
                    const CGFloat h = addRow(row, false);
                    y -= h;
                    dy += h - h0;
                }
            } while (y > NSMinY(viewport) && k > 0);
        }
    }
    // Bottom.
    {
        CGFloat y = rowsStartAgain ? _anchorPoint.y : std::max(_anchorPoint.y, NSMaxY(B));
        NSInteger k = NSInteger(_anchorRow) - NSInteger(kr) + NSInteger(_rowIdentifiers.size());
        while (NSMaxY(viewport) > y) {
            if (k < 0)
                k = 0;
            if (NSUInteger(k) >= t->rowCount())
                break;
            const NSUUID row = t->identifierForRowAtIndex(NSUInteger(k));
            if (!isRowTiled(row))
                y += ensureChunkOfPopulatedRowsForRow(row, redrawAll);
            ++k;
        }
    }

    // The table's first column and row start at 0. Rows come in at the empty-cell height and are
    // raised to the minimum row height by a later validation, so the sizes met coming back up can
    // differ from those met going down; once the leading edge is tiled, the offset puts it back
    // at 0 rather than letting the table drift past its own origin.
    if (_anchorColumn == 0 && !_columnIdentifiers.empty())
        dx = -_anchorPoint.x;
    if (_anchorRow == 0 && !_rowIdentifiers.empty())
        dy = -_anchorPoint.y;

    if (dx != 0 || dy != 0) {
        if (dx != 0)
            for (const auto& column : _columnIdentifiers) {
                auto it = _columnTextViews.find(column);
                if (it == _columnTextViews.end())
                    continue;
                NSRect frame = it->second->frame();
                frame.origin.x += dx;
                it->second->setFrame(frame);
                setVerticalLine(frame.origin.x, column);
            }
        if (dy != 0)
            for (const auto& row : _rowIdentifiers) {
                const CGFloat y = _tableLayoutManager->positionOfRow(row).value_or(0) + dy;
                _tableLayoutManager->setYPosition(y, row, true);
                setHorizontalLine(y, row);
            }
        _anchorPoint.x += dx;
        _anchorPoint.y += dy;
    }
    return {dx, dy};
}

NSPoint SVTableTextViewManager::redrawAllWithViewport(NSRect viewport) {
    auto t = table();
    std::vector<NSUUID> previous;
    if (t)
        for (const auto& row : _rowIdentifiers)
            if (t->containsRow(row))
                previous.push_back(row);
    _previousRowIdentifiers = std::move(previous);
    for (const auto& row : std::vector<NSUUID>(_rowIdentifiers))
        clearRow(row);
    for (const auto& column : std::vector<NSUUID>(_columnIdentifiers))
        clearColumn(column);
    const NSPoint offset = updateTilesWithViewport(viewport, true);
    _previousRowIdentifiers.reset();
    return offset;
}

NSPoint SVTableTextViewManager::initialScrollPointForViewport(NSRect viewport) {
    auto t = table();
    if (!t || t->isLeftToRight())
        return {0, 0};
    const CGFloat viewportWidth = viewport.size.width;
    if (viewportWidth > 0 && t->columnCount() > 0) {
        auto widths = _tableLayoutManager->columnWidthManager();
        CGFloat total = 0;
        for (NSUInteger i = 0; i < t->columnCount(); ++i) {
            const NSUUID column = t->identifierForColumnAtIndex(i);
            const CGFloat w = widths->widthOfColumn(column);
            _cachedColumnWidths->setDimension(w, column);
            total += w;
            if (total >= viewportWidth)
                break;
        }
    }
    return {std::max<CGFloat>(0, _cachedColumnWidths->sum() - viewportWidth), 0};
}

void SVTableTextViewManager::enumerateTextViews(
    const std::function<void(const std::shared_ptr<SVTableColumnTextView>&, bool& stop)>& block) {
    bool stop = false;
    for (const auto& column : std::vector<NSUUID>(_columnIdentifiers)) {
        auto it = _columnTextViews.find(column);
        if (it == _columnTextViews.end())
            continue;
        block(it->second, stop);
        if (stop)
            break;
    }
}

void SVTableTextViewManager::adjustOnscreenPositions() {
    const NSRect B = boundingRect();
    CGFloat x = NSMinX(B);
    for (const auto& column : _columnIdentifiers) {
        auto it = _columnTextViews.find(column);
        auto columnTextView = it == _columnTextViews.end() ? nullptr : it->second;
        SVAssertNotNil(columnTextView);
        const CGFloat w = cachedWidth(column);
        if (columnTextView) {
            NSRect frame = columnTextView->frame();
            frame.origin.x = x;
            frame.size.width = w;
            columnTextView->setFrame(frame);
        }
        setVerticalLine(x, column);
        x += w;
    }
    CGFloat y = NSMinY(B);
    for (const auto& row : std::vector<NSUUID>(rowsForMeasuring())) {
        setHorizontalLine(y, row);
        _tableLayoutManager->setYPosition(y, row, true);
        y += cachedHeight(row);
    }
}

void SVTableTextViewManager::validateRowHeightsForColumn(const NSUUID& columnID) {
    auto t = table();
    if (!t)
        return;
    auto storage = t->textStorageForColumn(columnID);
    if (!storage)
        return;
    const std::vector<NSUUID> rows = rowsForMeasuring();
    for (const auto& row : rows)
        storage->characterRangeForRowID(row);
    auto layout = _tableLayoutManager->columnLayoutManagerForColumn(columnID);
    if (!rows.empty()) {
        const NSRange first = storage->existingCharacterRangeForRowID(rows.front());
        const NSRange last = storage->existingCharacterRangeForRowID(rows.back());
        if (first.location != NSNotFound && last.location != NSNotFound)
            layout->ensureLayoutForCharacterRange(NSUnionRange(first, last));
    }
    bool changed = false;
    for (const auto& row : rows) {
        auto cellHeightsForRow = this->cellHeightsForRow(row, false);
        SVAssertNotNil(cellHeightsForRow);
        if (!cellHeightsForRow)
            continue;
        cellHeightsForRow->setDimension(layout->heightOfCellAtRowID(row), columnID);
        const CGFloat height = std::max(SVTABLE_MIN_ROW_HEIGHT, cellHeightsForRow->max());
        const bool differs = _cachedRowHeights->dimensionForKey(row) != height;
        if (differs || !_cachedRowHeights->isMeasured(row))
            _cachedRowHeights->setDimension(height, row);
        changed = changed || differs;
    }
    if (changed)
        adjustOnscreenPositions();
}

CGFloat SVTableTextViewManager::addColumn(const NSUUID& columnID, bool atEnd) {
    validateRowHeightsForColumn(columnID);
    const NSRect B = boundingRect();
    if (atEnd)
        _columnIdentifiers.push_back(columnID);
    else
        _columnIdentifiers.insert(_columnIdentifiers.begin(), columnID);
    _prepopulatedColumns.erase(columnID);
    const CGFloat w = _tableLayoutManager->columnWidthManager()->widthOfColumn(columnID);
    const CGFloat x = atEnd ? std::max(_anchorPoint.x, NSMaxX(B)) : _anchorPoint.x - w;
    if (auto view = textViewForColumn(columnID, true)) {
        view->setFrame(NSMakeRect(x, 0, w, gridHeight()));
        if (auto grid = contentView(); grid && view->superview() != grid)
            grid->addSubview(view);
        if (_columnsNeedingRestyle && _columnsNeedingRestyle->contains(columnID))
            restyleTextView(view);
    }
    updateAuthorHighlights();
    setVerticalLine(x, columnID);
    if (!atEnd) {
        if (_anchorColumn > 0)
            --_anchorColumn;
        _anchorPoint.x -= w;
    }
    _cachedColumnWidths->setDimension(w, columnID);
    validateRowHeightsForColumn(columnID);
    return w;
}

CGFloat SVTableTextViewManager::ensureChunkOfPopulatedColumnsForColumn(const NSUUID& columnID) {
    auto t = table();
    auto layout = _tableLayoutManager->columnLayoutManagerForColumn(columnID);
    auto storage = layout ? layout->columnTextStorage() : nullptr;
    // A column with text has populated rows, unless its table is only shown (its rows come in as
    // they are tiled): it counts as populated then too.
    const bool hasText = t && t->document().isShownOnly() && t->document().columnHasCellText(columnID);
    if (t && storage && storage->populatedRows().empty() && !hasText) {
        // Table order in both writing directions.
        const NSUInteger i = t->columnIndexForIdentifier(columnID);
        if (i != NSNotFound) {
            const NSUInteger end = std::min<NSUInteger>(i + SVTABLE_COLUMN_CHUNK_SIZE, t->columnCount());
            for (NSUInteger j = i; j < end; ++j)
                preAddColumn(t->identifierForColumnAtIndex(j));
        }
    }
    return addColumn(columnID, true);
}

CGFloat SVTableTextViewManager::preAddColumn(const NSUUID& columnID) {
    validateRowHeightsForColumn(columnID);
    const CGFloat w = _tableLayoutManager->columnWidthManager()->widthOfColumn(columnID);
    if (!isColumnTiled(columnID))
        _prepopulatedColumns.insert(columnID);
    _cachedColumnWidths->setDimension(w, columnID);
    return w;
}

bool SVTableTextViewManager::isCellPopulated(const SVTableColumnTextStorage& storage,
                                             const NSUUID& rowID) const {
    if (storage.isRowPopulated(rowID))
        return true;
    // A cell with text counts as populated in a table only shown too, which populates its cells
    // only as their rows are tiled.
    auto t = table();
    return t && t->document().isShownOnly() && t->document().hasCellText(storage.columnID(), rowID);
}

void SVTableTextViewManager::populateShownCell(SVTableColumnTextStorage* storage, const NSUUID& rowID) {
    // A column of a table only shown holds the rows tiled so far: a cell with text comes in as
    // its row is tiled (an empty one only when asked for, as in a table being edited). Elsewhere
    // a row with text is populated already.
    if (storage && !storage->isRowPopulated(rowID))
        if (auto t = table();
            t && t->document().isShownOnly() && t->document().hasCellText(storage->columnID(), rowID))
            (void)storage->characterRangeForRowID(rowID);
}

CGFloat SVTableTextViewManager::addRow(const NSUUID& rowID, bool atEnd) {
    const NSRect B = boundingRect();
    if (atEnd)
        _rowIdentifiers.push_back(rowID);
    else
        _rowIdentifiers.insert(_rowIdentifiers.begin(), rowID);
    auto heights = cellHeightsForRow(rowID, true);
    const CGFloat endY = std::max(_anchorPoint.y, NSMaxY(B));
    const auto before = _tableLayoutManager->positionOfRow(rowID);
    for (const auto& column : _columnIdentifiers) {
        auto layout = _tableLayoutManager->columnLayoutManagerForColumn(column);
        if (!layout)
            continue;
        auto storage = layout->columnTextStorage();
        // A cell made now is laid out at once: it has to start where the row will be.
        if (atEnd && storage && !storage->isRowPopulated(rowID))
            _tableLayoutManager->setYPosition(endY, rowID, false);
        populateShownCell(storage.get(), rowID);
        heights->setDimension(layout->heightOfCellAtRowID(rowID), column);
    }
    const CGFloat h = std::max(_tableLayoutManager->emptyCellHeight(), heights->max());
    const CGFloat y = atEnd ? endY : _anchorPoint.y - h;
    placeRow(rowID, y, before);
    setHorizontalLine(y, rowID);
    if (!atEnd) {
        if (_anchorRow > 0)
            --_anchorRow;
        _anchorPoint.y -= h;
    }
    _cachedRowHeights->setDimension(h, rowID);
    return h;
}

CGFloat SVTableTextViewManager::ensureChunkOfPopulatedRowsForRow(const NSUUID& rowID, bool shouldForce) {
    bool populatedEverywhere = true;
    if (!shouldForce)
        for (const auto& column : _columnIdentifiers) {
            auto layout = _tableLayoutManager->columnLayoutManagerForColumn(column);
            auto storage = layout ? layout->columnTextStorage() : nullptr;
            if (storage && !isCellPopulated(*storage, rowID)) {
                populatedEverywhere = false;
                break;
            }
        }
    auto t = table();
    if ((shouldForce || !populatedEverywhere) && t) {
        const NSUInteger i = t->rowIndexForIdentifier(rowID);
        if (i != NSNotFound) {
            CGFloat y = std::max(_anchorPoint.y, NSMaxY(boundingRect()));
            const NSUInteger end = std::min<NSUInteger>(i + SVTABLE_ROW_CHUNK_SIZE, t->rowCount());
            for (NSUInteger j = i; j < end; ++j)
                y += preAddRow(t->identifierForRowAtIndex(j), y);
        }
    }
    return addRow(rowID, true);
}

CGFloat SVTableTextViewManager::preAddRow(const NSUUID& rowID, CGFloat y) {
    auto heights = cellHeightsForRow(rowID, true);
    const auto before = _tableLayoutManager->positionOfRow(rowID);
    std::vector<NSUUID> columns = _columnIdentifiers;
    columns.insert(columns.end(), _prepopulatedColumns.begin(), _prepopulatedColumns.end());
    for (const auto& column : columns) {
        auto layout = _tableLayoutManager->columnLayoutManagerForColumn(column);
        if (!layout)
            continue;
        auto storage = layout->columnTextStorage();
        if (storage && !storage->isRowPopulated(rowID)) {
            const auto old = _tableLayoutManager->positionOfRow(rowID);
            _tableLayoutManager->setYPosition(y, rowID, old.has_value() && *old != y);
        }
        populateShownCell(storage.get(), rowID);
        heights->setDimension(layout->heightOfCellAtRowID(rowID), column);
    }
    placeRow(rowID, y, before);
    setHorizontalLine(y, rowID);
    const CGFloat h = std::max(_tableLayoutManager->emptyCellHeight(), heights->max());
    _cachedRowHeights->setDimension(h, rowID);
    return h;
}

void SVTableTextViewManager::placeRow(const NSUUID& rowID, CGFloat y, std::optional<double> before) {
    // A column that made the row's cell recorded the Y without laying anything out again, while
    // columns measured before it laid the row out where the Y was then (or where its text would
    // flow without one). Recording the same Y again would do nothing, so the row's first line is
    // laid out again in every column whenever its Y is not the one it had when measuring began.
    if (_tableLayoutManager->positionOfRow(rowID) == y && before != y)
        _tableLayoutManager->invalidateLayoutOfRow(rowID);
    else
        _tableLayoutManager->setYPosition(y, rowID, true);
}

void SVTableTextViewManager::clearColumn(const NSUUID& columnIDRef) {
    const NSUUID columnID = columnIDRef; // may name an entry of the list it leaves
    auto it = _columnTextViews.find(columnID);
    if (it != _columnTextViews.end() && !it->second->sv_isFirstResponder())
        it->second->removeFromSuperview();
    setVerticalLine(std::nullopt, columnID);
    std::erase(_columnIdentifiers, columnID);
}

void SVTableTextViewManager::clearRow(const NSUUID& rowIDRef) {
    const NSUUID rowID = rowIDRef; // may name an entry of the list it leaves
    if (!isRowTiled(rowID))
        return;
    setHorizontalLine(std::nullopt, rowID);
    std::erase(_rowIdentifiers, rowID);
}

std::vector<std::pair<NSUInteger, CGFloat>> SVTableTextViewManager::rowsOffEstimate(NSUInteger from,
                                                                                    NSUInteger to) const {
    std::vector<std::pair<NSUInteger, CGFloat>> rows;
    auto t = table();
    if (!t)
        return rows;
    for (const auto& row : _cachedRowHeights->keysOffEstimate()) {
        const NSUInteger i = t->rowIndexForIdentifier(row);
        if (i != NSNotFound && i >= from && i < to)
            rows.emplace_back(i, cachedHeight(row));
    }
    std::ranges::sort(rows);
    return rows;
}

CGFloat SVTableTextViewManager::heightOfRows(NSUInteger from, NSUInteger to) const {
    if (to <= from)
        return 0;
    // Rows never measured (most of a long table) are all as high as the estimate: only the
    // others are visited, not every row of the run.
    const CGFloat estimate = _cachedRowHeights->estimateDimension();
    CGFloat height = static_cast<CGFloat>(to - from) * estimate;
    for (const auto& [index, h] : rowsOffEstimate(from, to))
        height += h - estimate;
    return height;
}

void SVTableTextViewManager::moveRowAnchorToY(CGFloat top) {
    auto t = table();
    if (!t)
        return;
    // The rows passed over keep their estimated (or last measured) heights and are neither
    // measured nor placed: a jump costs what the rows it lands on cost, not the rows between.
    const NSUInteger count = t->rowCount();
    NSUInteger k = std::min(_anchorRow, count);
    CGFloat y = _anchorPoint.y;
    if (y > top) {
        // Above the anchor: searched for from the table's first row.
        y -= heightOfRows(0, k);
        k = 0;
    }
    const CGFloat estimate = _cachedRowHeights->estimateDimension();
    if (estimate <= 0) {
        // No height to divide by: row by row.
        for (; k < count; ++k) {
            const CGFloat h = cachedHeight(t->identifierForRowAtIndex(k));
            if (y + h > top)
                break;
            y += h;
        }
        _anchorRow = k;
        _anchorPoint.y = y;
        return;
    }
    // Of `n` rows of the estimated height from `y`, those that end at or above `top`.
    const auto estimatedRowsAbove = [&](NSUInteger n) -> NSUInteger {
        if (top < y)
            return 0;
        const double fit = std::floor((top - y) / estimate);
        return fit >= static_cast<double>(n) ? n : static_cast<NSUInteger>(fit);
    };
    for (const auto& [index, h] : rowsOffEstimate(k, count)) {
        const NSUInteger run = index - k;
        const NSUInteger passed = estimatedRowsAbove(run);
        k += passed;
        y += static_cast<CGFloat>(passed) * estimate;
        if (passed < run || y + h > top) {
            _anchorRow = k;
            _anchorPoint.y = y;
            return;
        }
        y += h;
        k = index + 1;
    }
    const NSUInteger passed = estimatedRowsAbove(count - k);
    _anchorRow = k + passed;
    _anchorPoint.y = y + static_cast<CGFloat>(passed) * estimate;
}

void SVTableTextViewManager::moveColumnAnchorToX(CGFloat left) {
    auto t = table();
    if (!t)
        return;
    // The columns passed over keep their cached (or estimated) widths: none of them is measured,
    // given a text view or filled, so a jump costs what the columns it lands on cost. Widths are
    // only read here, a few lookups a column.
    const NSUInteger count = t->columnCount();
    NSUInteger k = std::min(_anchorColumn, count);
    CGFloat x = _anchorPoint.x;
    if (x > left) {
        while (k > 0 && x > left)
            x -= cachedWidth(columnAtPlace(--k));
    } else {
        for (; k < count; ++k) {
            const CGFloat w = cachedWidth(columnAtPlace(k));
            if (x + w > left)
                break;
            x += w;
        }
    }
    _anchorColumn = k;
    _anchorPoint.x = x;
}

void SVTableTextViewManager::clearColumnsOutsideFrame(NSRect frame) {
    const auto isKept = [&](const NSUUID& column) {
        if (_draggedColumns && _draggedColumns->contains(column))
            return true;
        auto it = _columnTextViews.find(column);
        if (it == _columnTextViews.end())
            return false;
        const NSRect f = it->second->frame();
        return NSIntersectsRect(NSMakeRect(f.origin.x, frame.origin.y, f.size.width, frame.size.height),
                                frame);
    };
    for (const auto& column : std::vector<NSUUID>(_columnIdentifiers)) {
        if (isKept(column))
            break;
        const CGFloat w = cachedWidth(column);
        clearColumn(column);
        ++_anchorColumn;
        _anchorPoint.x += w;
    }
    const std::vector<NSUUID> remaining(_columnIdentifiers.rbegin(), _columnIdentifiers.rend());
    for (const auto& column : remaining) {
        if (isKept(column))
            break;
        clearColumn(column);
    }
}

void SVTableTextViewManager::clearRowsOutsideFrame(NSRect frame) {
    if (_columnIdentifiers.empty())
        return;
    const auto isKept = [&](const NSUUID& row) {
        if (_draggedRows && _draggedRows->contains(row))
            return true;
        const CGFloat y = _tableLayoutManager->positionOfRow(row).value_or(0);
        return NSIntersectsRect(NSMakeRect(frame.origin.x, y, frame.size.width, cachedHeight(row)), frame);
    };
    for (const auto& row : std::vector<NSUUID>(_rowIdentifiers)) {
        if (isKept(row))
            break;
        const CGFloat h = cachedHeight(row);
        clearRow(row);
        ++_anchorRow;
        _anchorPoint.y += h;
    }
    const std::vector<NSUUID> remaining(_rowIdentifiers.rbegin(), _rowIdentifiers.rend());
    for (const auto& row : remaining) {
        if (isKept(row))
            break;
        clearRow(row);
    }
}

// ---- Geometry, hit testing and structure ----

std::shared_ptr<SVTableColumnTextView> SVTableTextViewManager::textViewForColumn(const NSUUID& columnID,
                                                                                 bool createIfNeeded) {
    if (auto it = _columnTextViews.find(columnID); it != _columnTextViews.end())
        return it->second;
    if (!createIfNeeded)
        return nullptr;
    auto layout = _tableLayoutManager->columnLayoutManagerForColumn(columnID);
    if (!layout)
        return nullptr;
    auto container = layout->columnTextContainer();
    auto view = SVTableColumnTextView::make(NSRect{}, container);
    view->setAutoresizingMask(NSViewHeightSizable | NSViewMaxXMargin);
    // The tiles set the view's frame: as wide as its column and as high as the grid. A view that
    // sized itself to its text would end where its column's text ends, above a taller cell of
    // another column in the last row, and a click below that end would find no cell.
    view->setVerticallyResizable(false);
    view->setHorizontallyResizable(false);
    auto delegate = this->delegate();
    if (delegate)
        if (auto note = delegate->noteTextView())
            view->setEditorController(note->editorController());
    if (container) {
        container->setWidthTracksTextView(true);
        container->setHeightTracksTextView(false);
    }
    view->setSelectable(false);
    view->setColumnID(columnID);
    if (container)
        container->replaceLayoutManager(layout);
    _columnTextViews[columnID] = view;
    if (delegate)
        delegate->setupTableTextView(view);
    return view;
}

void SVTableTextViewManager::parentViewDidChange() {
    auto delegate = this->delegate();
    if (!delegate)
        return;
    auto note = delegate->noteTextView();
    auto editor = note ? note->editorController() : nullptr;
    enumerateTextViews([&](const std::shared_ptr<SVTableColumnTextView>& view, bool&) {
        view->setEditorController(editor);
    });
}

void SVTableTextViewManager::ensureCellPositionForColumn(const NSUUID& columnID, const NSUUID& rowID) {
    auto view = textViewForColumn(columnID, true);
    auto t = table();
    auto grid = contentView();
    if (!view || view->superview() || !t)
        return;
    if (grid)
        grid->addSubview(view);
    const NSUInteger i = t->columnIndexForIdentifier(columnID);
    const NSUInteger n = t->columnCount();
    if (i == NSNotFound)
        return;
    auto widths = _tableLayoutManager->columnWidthManager();
    const CGFloat w = widths->widthOfColumn(columnID);
    const bool ltr = t->isLeftToRight();
    const auto neighbour = [&](NSUInteger index) -> std::shared_ptr<SVTableColumnTextView> {
        auto it = _columnTextViews.find(t->identifierForColumnAtIndex(index));
        return it == _columnTextViews.end() ? nullptr : it->second;
    };
    // A column away from both ends and from shown neighbours is placed by frameOfCell, which walks
    // from the tiles' near edge: it measures the columns between, never every column before it.
    CGFloat x = 0;
    if ((ltr && i == 0) || (!ltr && i == n - 1)) {
        x = 0;
    } else if (!ltr && i == 0) {
        x = _cachedColumnWidths->sum() - w;
    } else if (auto before = i > 0 ? neighbour(i - 1) : nullptr) {
        x = ltr ? NSMaxX(before->frame()) : NSMinX(before->frame()) - w;
    } else if (auto after = i + 1 < n ? neighbour(i + 1) : nullptr) {
        x = ltr ? NSMinX(after->frame()) - w : NSMaxX(after->frame());
    } else {
        x = frameOfCell(columnID, rowID).origin.x;
    }
    view->setFrame(NSMakeRect(x, 0, w, gridHeight()));
}

NSRect SVTableTextViewManager::frameOfCell(const NSUUID& columnID, const NSUUID& rowID) {
    auto t = table();
    const NSRect B = boundingRect();
    const NSUInteger a = _anchorColumn, b = _anchorRow;
    auto widths = _tableLayoutManager->columnWidthManager();
    CGFloat x = 0, y = 0;
    std::optional<CGFloat> width;
    auto view = isColumnTiled(columnID) ? textViewForColumn(columnID) : nullptr;
    if (view) {
        x = view->frame().origin.x;
    } else if (t && t->containsColumn(columnID)) {
        // Walk by place from the near edge of the tiles; in a right-to-left table a column's
        // place is count - 1 - index, so both directions measure from the same visual edge.
        const NSUInteger n = t->columnCount();
        const NSUInteger index = t->columnIndexForIdentifier(columnID);
        const NSUInteger i = t->isLeftToRight() ? index : n - 1 - index;
        const NSUInteger tiled = _columnIdentifiers.size();
        if (i < tiled + a) {
            SVAssert(i < a, "Expected column to be outside current cells");
            // The tiles' leading edge was placed by the cached widths of the columns before
            // them (estimates for those never measured, as in a right-to-left table opened at
            // its far end): walking back by the same widths gives the place the column has in the
            // table as it stands, inside it. Tiling the column later measures it and moves the
            // tiles and the scroll position together, so it is shown where this frame says.
            // Nothing is measured or cached here: measuring alone would widen the table without
            // moving the tiles, and every later frame left of them would fall short.
            x = NSMinX(B);
            for (NSInteger j = NSInteger(a) - 1; j >= NSInteger(i); --j)
                x -= cachedWidth(columnAtPlace(NSUInteger(j)));
            // As wide as the room the walk gave it, so that the frames of neighbours outside the
            // tiles meet without overlapping.
            width = cachedWidth(columnID);
        } else {
            x = NSMaxX(B);
            for (NSUInteger j = tiled + a; j < i; ++j) {
                const NSUUID column = columnAtPlace(j);
                const CGFloat w = widths->widthOfColumn(column);
                _cachedColumnWidths->setDimension(w, column);
                x += w;
            }
        }
    }
    if (isRowTiled(rowID)) {
        y = _tableLayoutManager->positionOfRow(rowID).value_or(0);
    } else if (t && t->containsRow(rowID)) {
        const NSUInteger i = t->rowIndexForIdentifier(rowID);
        const NSUInteger tiled = _rowIdentifiers.size();
        if (i < tiled + b) {
            SVAssert(i < b, "Expected row to be outside current cells");
            y = NSMinY(B) - heightOfRows(i, b);
        } else {
            y = NSMaxY(B) + heightOfRows(tiled + b, i);
        }
    }
    return NSMakeRect(x, y, width ? *width : widths->widthOfColumn(columnID), cachedHeight(rowID));
}

NSRect SVTableTextViewManager::frameOfColumn(const NSUUID& columnID) const {
    auto it = _columnTextViews.find(columnID);
    return it == _columnTextViews.end() ? NSRect{} : it->second->frame();
}

NSRect SVTableTextViewManager::frameOfRow(const NSUUID& rowID) const {
    auto grid = contentView();
    return NSMakeRect(0, _tableLayoutManager->positionOfRow(rowID).value_or(0),
                      grid ? grid->bounds().size.width : 0, cachedHeight(rowID));
}

bool SVTableTextViewManager::cellContainingPoint(NSPoint point, NSUUID* columnID, NSUUID* rowID) const {
    auto grid = contentView();
    if (!grid)
        return false;
    // The grid's own hit test, from the point in the grid's coordinates: its subviews, front first.
    std::shared_ptr<NSView> hit;
    const auto& subviews = grid->subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend() && !hit; ++it)
        hit = (*it)->hitTest(point);
    auto view = std::dynamic_pointer_cast<SVTableColumnTextView>(hit);
    if (!view || view->columnID().isNull())
        return false;
    for (const auto& row : _rowIdentifiers) {
        const CGFloat y = _tableLayoutManager->positionOfRow(row).value_or(0);
        if (y <= point.y && point.y <= y + cachedHeight(row)) {
            if (columnID)
                *columnID = view->columnID();
            if (rowID)
                *rowID = row;
            return true;
        }
    }
    return false;
}

std::optional<NSUUID> SVTableTextViewManager::columnContainingX(CGFloat x) const {
    for (const auto& column : _columnIdentifiers) {
        const NSRect f = frameOfColumn(column);
        if (NSMinX(f) <= x && x <= NSMaxX(f))
            return column;
    }
    return std::nullopt;
}

std::optional<NSUUID> SVTableTextViewManager::rowContainingY(CGFloat y) const {
    for (const auto& row : _rowIdentifiers) {
        const CGFloat top = _tableLayoutManager->positionOfRow(row).value_or(0);
        if (top <= y && y <= top + cachedHeight(row))
            return row;
    }
    return std::nullopt;
}

void SVTableTextViewManager::heightChangedForRow(const NSUUID& rowID, CGFloat delta) {
    if (delta == 0)
        return;
    auto it = std::find(_rowIdentifiers.begin(), _rowIdentifiers.end(), rowID);
    if (it == _rowIdentifiers.end())
        return;
    for (++it; it != _rowIdentifiers.end(); ++it) {
        const CGFloat y = _tableLayoutManager->positionOfRow(*it).value_or(0) + delta;
        _tableLayoutManager->setYPosition(y, *it, true);
        setHorizontalLine(y, *it);
    }
}

void SVTableTextViewManager::removeColumn(const NSUUID& columnID) {
    auto it = _columnTextViews.find(columnID);
    if (it == _columnTextViews.end())
        return;
    it->second->removeFromSuperview();
    _columnTextViews.erase(it);
}

namespace {
void moveEntry(std::vector<NSUUID>& list, NSUInteger from, NSUInteger to) {
    if (from >= list.size())
        return;
    const NSUUID id = list[from];
    list.erase(list.begin() + NSInteger(from));
    list.insert(list.begin() + NSInteger(std::min<NSUInteger>(to, list.size())), id);
}
} // namespace

void SVTableTextViewManager::moveColumnAtIndex(NSUInteger from, NSUInteger to) {
    moveEntry(_columnIdentifiers, from, to);
}
void SVTableTextViewManager::moveRowAtIndex(NSUInteger from, NSUInteger to) {
    moveEntry(_rowIdentifiers, from, to);
}

void SVTableTextViewManager::restyleCells() {
    if (!_columnsNeedingRestyle) {
        _columnsNeedingRestyle.emplace();
        _columnsNeedingRestyle->reserve(_columnTextViews.size());
    }
    _columnsNeedingRestyle->insert(_prepopulatedColumns.begin(), _prepopulatedColumns.end());
    for (const auto& [column, view] : _columnTextViews)
        _columnsNeedingRestyle->insert(column);
    enumerateTextViews(
        [&](const std::shared_ptr<SVTableColumnTextView>& view, bool&) { restyleTextView(view); });
}

void SVTableTextViewManager::restyleTextView(const std::shared_ptr<SVTableColumnTextView>& view) {
    if (!view)
        return;
    if (auto storage = view->columnTextStorage()) {
        if (auto styler = storage->styler()) {
            // Styling is presentation only: no undo and no editing updates come of it.
            storage->beginStyling();
            styler->styleText(*storage, NSMakeRange(0, storage->length()));
            storage->endStyling();
        }
    }
    if (_columnsNeedingRestyle)
        _columnsNeedingRestyle->erase(view->columnID());
}

void SVTableTextViewManager::updateAuthorHighlights() {
    enumerateTextViews([](const std::shared_ptr<SVTableColumnTextView>& view, bool&) {
        auto storage = view->columnTextStorage();
        if (!storage)
            return;
        auto controller = std::dynamic_pointer_cast<SVTextController>(storage->styler());
        if (!controller)
            return;
        if (auto highlights = controller->authorHighlightsController())
            highlights->performHighlightUpdatesForRange(NSMakeRange(0, storage->length()), *storage, {});
    });
}
