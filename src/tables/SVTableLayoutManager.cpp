/*
 * Keeps what the columns of one table share and passes changes on to each column's layout manager.
 * columnLayoutManagerForColumn makes these managers on demand and hands them the current search
 * pattern and a styler. Row positions come in through setYPosition, which can have the row laid
 * out again in the existing columns; updateForMovedRow invalidates layout after moving a row's
 * text. Both relayouts pass over columns without a text storage.
 */
#include "tables/SVTableLayoutManager.h"
#include "appkit/NSFont.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVTextStyle.h"
#include <algorithm>

std::shared_ptr<SVTableLayoutManager>
SVTableLayoutManager::make(const std::shared_ptr<SVTable>& table,
                           const std::shared_ptr<SVAvailableTableWidthProviding>& delegate) {
    // The width manager takes a shared pointer to the layout manager, which is not available
    // inside the constructor, so it is attached in a second step.
    auto layoutManager = std::make_shared<SVTableLayoutManager>(MakeKey{}, table, delegate);
    layoutManager->_columnWidthManager = std::make_shared<SVTableColumnWidthManager>(table, layoutManager);
    return layoutManager;
}

SVTableLayoutManager::SVTableLayoutManager(const std::shared_ptr<SVTable>& table,
                                           const std::shared_ptr<SVAvailableTableWidthProviding>& delegate)
    : _table(table), _delegate(delegate) {
}

std::optional<double> SVTableLayoutManager::positionOfRow(const NSUUID& rowID) const {
    auto it = _rowPositions.find(rowID);
    if (it == _rowPositions.end())
        return std::nullopt;
    return it->second;
}

CGFloat SVTableLayoutManager::availableWidth() const {
    auto delegate = _delegate.lock();
    return delegate ? delegate->availableWidth() : 0;
}

double SVTableLayoutManager::emptyCellHeight() {
    std::shared_ptr<SVTextController> styler;
    std::shared_ptr<NSLayoutManager> measuring;
    if (!_columnLayoutManagers.empty()) {
        auto first = _columnLayoutManagers.begin()->second;
        auto storage = first->columnTextStorage();
        // A missing styler, or one of another type, leaves this null, and a default controller is
        // made below.
        styler = storage ? std::dynamic_pointer_cast<SVTextController>(storage->styler()) : nullptr;
        measuring = first;
    }
    if (!styler)
        styler = SVTextController::make();
    if (!measuring)
        measuring = SVLayoutManager::makeForTemporaryProcessing(true);
    // Zero means not yet measured; a nonzero height set from outside is kept. The zoom is
    // multiplied in afterwards, so a zoom change needs no new measuring.
    if (_emptyCellLineHeight == 0) {
        // The body style's line; its paragraph style adds no line spacing.
        auto body = SVTextStyle::fontForStyle(SVTextStyle::noteDefaultNamedStyle());
        _emptyCellLineHeight = measuring->defaultLineHeightForFont(*body);
        _emptyCellLineSpacing = 0;
    }
    double zoom = 1.0;
    if (auto zoomController = styler->zoomController())
        zoom = zoomController->zoomFactor();
    if (zoom == 0)
        zoom = 1.0;
    // Only the line height is zoomed: 17 points at zoom 1.5 count as 25.5, then spacing and
    // paddings are added unscaled.
    return SVTableRoundedHeight(_emptyCellLineHeight * zoom + _emptyCellLineSpacing +
                                SVTABLE_CELL_TOP_PADDING + SVTABLE_CELL_BOTTOM_PADDING);
}

std::shared_ptr<SVTableColumnLayoutManager>
SVTableLayoutManager::columnLayoutManagerForColumn(const NSUUID& columnID) {
    auto it = _columnLayoutManagers.find(columnID);
    if (it != _columnLayoutManagers.end())
        return it->second;
    // shared_from_this needs an object already owned by a shared_ptr, which make() ensures.
    auto layoutManager = SVTableColumnLayoutManager::make(
        std::static_pointer_cast<SVTableLayoutManager>(shared_from_this()), columnID);
    layoutManager->setHighlightPatternRegex(_highlightPatternRegex);
    layoutManager->setColumnStyler(_columnStylerFactory ? _columnStylerFactory() : nullptr);
    _columnLayoutManagers.emplace(columnID, layoutManager);
    return layoutManager;
}

void SVTableLayoutManager::removeColumnLayoutManagerForColumn(const NSUUID& columnID) {
    _columnLayoutManagers.erase(columnID);
}

void SVTableLayoutManager::setHighlightPatternRegex(const std::shared_ptr<NSRegularExpression>& regex) {
    _highlightPatternRegex = regex;
    for (auto& [columnID, layoutManager] : _columnLayoutManagers)
        layoutManager->setHighlightPatternRegex(regex);
}

void SVTableLayoutManager::updateForMovedRow(const NSUUID& rowID) {
    for (auto& [columnID, layoutManager] : _columnLayoutManagers) {
        auto storage = layoutManager->columnTextStorage();
        if (!storage)
            continue;
        // Must be read before the storage moves the text. For 5 characters moved from 10 to 30,
        // the union runs from 10 to 35 and so takes in the text shifted in between.
        const NSRange before = storage->existingCharacterRangeForRowID(rowID);
        storage->updateStorageForMovedRow(rowID);
        const NSRange after = storage->existingCharacterRangeForRowID(rowID);
        if (!NSRangeIsNotFound(before) && !NSRangeIsNotFound(after))
            layoutManager->invalidateLayoutForCharacterRange(
                NSClampRange(NSUnionRange(before, after), storage->length()));
        layoutManager->setHighlightPatternRegex(_highlightPatternRegex);
    }
}

void SVTableLayoutManager::setYPosition(double y, const NSUUID& rowID, bool shouldInvalidate) {
    auto it = _rowPositions.find(rowID);
    // An unchanged Y returns even with shouldInvalidate set; invalidateLayoutOfRow forces the
    // layout. A new Y is stored before the relayout, which uses it.
    if (it != _rowPositions.end() && it->second == y)
        return;
    _rowPositions[rowID] = y;
    if (shouldInvalidate)
        invalidateLayoutOfRow(rowID);
}

void SVTableLayoutManager::invalidateLayoutOfRow(const NSUUID& rowID) {
    for (auto& [columnID, layoutManager] : _columnLayoutManagers) {
        auto storage = layoutManager->columnTextStorage();
        if (!storage)
            continue;
        const NSUInteger location = storage->existingCharacterRangeForRowID(rowID).location;
        const NSUInteger length = storage->length();
        NSRange range;
        if (location == NSNotFound || location > length)
            continue;
        // One character is enough to reach the row's first line. In a storage of 20 characters, a
        // row at 8 gives character 8 and an empty last row at 20 borrows character 19; an empty
        // storage gives an empty range at 0.
        if (location < length) {
            range = NSMakeRange(location, 1);
        } else if (location > 0) {
            range = NSMakeRange(location - 1, 1);
        } else {
            range = NSMakeRange(0, 0);
        }
        layoutManager->invalidateLayoutForCharacterRange(range);
        // Invalidating only marks the layout as stale; asking for a glyph's location makes the
        // layout manager lay it out now.
        const NSRange glyphs = layoutManager->glyphRangeForCharacterRange(range);
        (void)layoutManager->locationForGlyphAtIndex(glyphs.location);
    }
}
