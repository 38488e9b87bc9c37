#pragma once
// The tiler of a shown table. A table may be far larger than what is on screen, so only a
// rectangular window of it, the tiles, is shown: a contiguous run of columns (each shown by one
// column text view in the grid view) and a contiguous run of rows (each with a Y position and a
// horizontal grid line). When the viewport moves, tiles that left it are dropped and tiles that
// entered it are added one at a time, replacing the estimated widths and heights of the shared
// size caches by measured ones. Measured sizes left of or above the tiles move where the tiles
// belong, so a pass answers the offset it moved everything by and the controller scrolls by it.
//
// Columns are counted by their place from the table's left edge: in a right-to-left table the
// column at place p is the column of index count - 1 - p. Rows are counted by table index.
// Content coordinates: the grid view's, origin at the table's top-left, Y down.
//
// Main thread only; a pass is never re-entered.
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSUUID.h"
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class SVDimensionMaxCache;
class SVDimensionSumCache;
class SVMacBaseTextView;
class SVTable;
class SVTableColumnLayoutManager;
class SVTableColumnTextStorage;
class SVTableColumnTextView;
class SVTableContentView;
class SVTableLayoutManager;

using SVTableCellHeightsMap = std::unordered_map<NSUUID, std::shared_ptr<SVDimensionMaxCache>>;

class SVTableTextViewManagerDelegate {
public:
    virtual ~SVTableTextViewManagerDelegate() = default;
    // A column text view was made: prepare it for cell editing.
    virtual void setupTableTextView(const std::shared_ptr<SVTableColumnTextView>& view) = 0;
    // The note's text view, whose editor controller the column text views share.
    virtual std::shared_ptr<SVMacBaseTextView> noteTextView() const = 0;
};

class SVTableTextViewManager : public NSObject {
public:
    // initWithTableLayoutManager:view:cachedWidths:cachedRowHeights:cachedCellHeights: nullptr
    // for any piece gives no tiler. The caches are shared with the controller.
    static std::shared_ptr<SVTableTextViewManager>
    make(const std::shared_ptr<SVTableLayoutManager>& layoutManager,
         const std::shared_ptr<SVTableContentView>& view,
         const std::shared_ptr<SVDimensionSumCache>& cachedWidths,
         const std::shared_ptr<SVDimensionSumCache>& cachedRowHeights,
         const std::shared_ptr<SVTableCellHeightsMap>& cachedCellHeights);
    SVTableTextViewManager(const std::shared_ptr<SVTableLayoutManager>& layoutManager,
                           const std::shared_ptr<SVTableContentView>& view,
                           const std::shared_ptr<SVDimensionSumCache>& cachedWidths,
                           const std::shared_ptr<SVDimensionSumCache>& cachedRowHeights,
                           const std::shared_ptr<SVTableCellHeightsMap>& cachedCellHeights);
    // Every column text view leaves the grid view.
    ~SVTableTextViewManager() override;

    // ---- Fields ----
    bool isUpdatingTiles() const { return _updatingTiles; }
    std::shared_ptr<SVTableTextViewManagerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVTableTextViewManagerDelegate>& delegate) {
        _delegate = delegate;
    }
    const std::vector<NSUUID>& columnIdentifiers() const { return _columnIdentifiers; }
    const std::vector<NSUUID>& rowIdentifiers() const { return _rowIdentifiers; }
    const std::unordered_set<NSUUID>& prepopulatedColumns() const { return _prepopulatedColumns; }
    const std::unordered_map<NSUUID, std::shared_ptr<SVTableColumnTextView>>& columnTextViews() const {
        return _columnTextViews;
    }
    std::shared_ptr<SVTableLayoutManager> tableLayoutManager() const { return _tableLayoutManager; }
    std::shared_ptr<SVTableContentView> contentView() const { return _contentView.lock(); }
    std::shared_ptr<SVDimensionSumCache> cachedColumnWidths() const { return _cachedColumnWidths; }
    std::shared_ptr<SVDimensionSumCache> cachedRowHeights() const { return _cachedRowHeights; }
    std::shared_ptr<SVTableCellHeightsMap> cachedCellHeights() const { return _cachedCellHeights; }
    const std::optional<std::vector<NSUUID>>& previousRowIdentifiers() const {
        return _previousRowIdentifiers;
    }
    void setPreviousRowIdentifiers(std::optional<std::vector<NSUUID>> rows) {
        _previousRowIdentifiers = std::move(rows);
    }
    const std::optional<std::unordered_set<NSUUID>>& columnsNeedingRestyle() const {
        return _columnsNeedingRestyle;
    }
    NSUInteger anchorColumn() const { return _anchorColumn; }
    void setAnchorColumn(NSUInteger place) { _anchorColumn = place; }
    NSUInteger anchorRow() const { return _anchorRow; }
    void setAnchorRow(NSUInteger index) { _anchorRow = index; }
    const std::optional<std::unordered_set<NSUUID>>& draggedColumns() const { return _draggedColumns; }
    void setDraggedColumns(std::optional<std::unordered_set<NSUUID>> columns) {
        _draggedColumns = std::move(columns);
    }
    const std::optional<std::unordered_set<NSUUID>>& draggedRows() const { return _draggedRows; }
    void setDraggedRows(std::optional<std::unordered_set<NSUUID>> rows) { _draggedRows = std::move(rows); }
    NSPoint anchorPoint() const { return _anchorPoint; }
    void setAnchorPoint(NSPoint point) { _anchorPoint = point; }

    // The tiles' rectangle: from the anchor point to the right edge of the last tiled column's
    // view and the bottom of the last tiled row (0 for an edge without tiles), never negative.
    NSRect boundingRect() const;
    std::vector<NSUUID> columnIDs() const { return _columnIdentifiers; }
    std::vector<NSUUID> rowIDs() const { return _rowIdentifiers; }

    // ---- Tiling ----
    // One pass: drops the tiles outside the viewport and adds those it reaches; answers the
    // offset that every tile moved by. A re-entrant pass answers (0, 0) and does nothing.
    NSPoint updateTilesWithViewport(NSRect viewport, bool redrawAll);
    // Drops every tile (anchors stay) and tiles again, measuring against the rows tiled before.
    NSPoint redrawAllWithViewport(NSRect viewport);
    // Where the table starts scrolled to: (0, 0), or for a right-to-left table its right end.
    NSPoint initialScrollPointForViewport(NSRect viewport);
    void enumerateTextViews(
        const std::function<void(const std::shared_ptr<SVTableColumnTextView>&, bool& stop)>& block);
    void adjustOnscreenPositions();
    void validateRowHeightsForColumn(const NSUUID& columnID);
    CGFloat addColumn(const NSUUID& columnID, bool atEnd);
    CGFloat ensureChunkOfPopulatedColumnsForColumn(const NSUUID& columnID);
    CGFloat preAddColumn(const NSUUID& columnID);
    CGFloat addRow(const NSUUID& rowID, bool atEnd);
    CGFloat ensureChunkOfPopulatedRowsForRow(const NSUUID& rowID, bool shouldForce);
    CGFloat preAddRow(const NSUUID& rowID, CGFloat y);
    void clearColumn(const NSUUID& columnID);
    void clearRow(const NSUUID& rowID);
    void clearColumnsOutsideFrame(NSRect frame);
    void clearRowsOutsideFrame(NSRect frame);
    // With no row tiled: the row anchor moves to the row at `top`, by the rows' cached heights.
    void moveRowAnchorToY(CGFloat top);
    // With no column tiled: the column anchor moves to the place at `left`, by the columns'
    // cached widths.
    void moveColumnAnchorToX(CGFloat left);

    // ---- Geometry, hit testing and structure ----
    std::shared_ptr<SVTableColumnTextView> textViewForColumn(const NSUUID& columnID) {
        return textViewForColumn(columnID, false);
    }
    std::shared_ptr<SVTableColumnTextView> textViewForColumn(const NSUUID& columnID, bool createIfNeeded);
    void parentViewDidChange();
    // Shows an untiled column's text view at the column's place (for editing one of its cells).
    void ensureCellPositionForColumn(const NSUUID& columnID, const NSUUID& rowID);
    // The cell's frame, also outside the tiles (measured from the near edge of the tiles).
    NSRect frameOfCell(const NSUUID& columnID, const NSUUID& rowID);
    NSRect frameOfColumn(const NSUUID& columnID) const;
    NSRect frameOfRow(const NSUUID& rowID) const;
    // The tiled cell under a point of the grid view; the out-references are written only on YES.
    bool cellContainingPoint(NSPoint point, NSUUID* columnID, NSUUID* rowID) const;
    std::optional<NSUUID> columnContainingX(CGFloat x) const;
    std::optional<NSUUID> rowContainingY(CGFloat y) const;
    void heightChangedForRow(const NSUUID& rowID, CGFloat delta);
    void removeColumn(const NSUUID& columnID);
    void moveColumnAtIndex(NSUInteger from, NSUInteger to);
    void moveRowAtIndex(NSUInteger from, NSUInteger to);
    void restyleCells();
    void restyleTextView(const std::shared_ptr<SVTableColumnTextView>& view);
    void updateAuthorHighlights();

private:
    std::shared_ptr<SVTable> table() const;
    // The column at a place from the left edge (the null UUID past the end).
    NSUUID columnAtPlace(NSUInteger place) const;
    bool isColumnTiled(const NSUUID& columnID) const;
    bool isRowTiled(const NSUUID& rowID) const;
    // Whether the row's cell is in the column's storage, or has text that a table only shown
    // brings in when the row is tiled.
    bool isCellPopulated(const SVTableColumnTextStorage& storage, const NSUUID& rowID) const;
    void populateShownCell(SVTableColumnTextStorage* storage, const NSUUID& rowID);
    const std::vector<NSUUID>& rowsForMeasuring() const;
    std::shared_ptr<SVDimensionMaxCache> cellHeightsForRow(const NSUUID& rowID, bool create);
    CGFloat cachedWidth(const NSUUID& columnID) const;
    CGFloat cachedHeight(const NSUUID& rowID) const;
    // The cached heights of the rows of index from `from` up to `to` (excluded), summed.
    CGFloat heightOfRows(NSUInteger from, NSUInteger to) const;
    // (index, cached height) of the rows in that run whose height is not the estimate, by index.
    std::vector<std::pair<NSUInteger, CGFloat>> rowsOffEstimate(NSUInteger from, NSUInteger to) const;
    CGFloat gridHeight() const;
    // Records the row's Y with its first line laid out there in every column; `before` is the
    // Y the row had before its cells were measured.
    void placeRow(const NSUUID& rowID, CGFloat y, std::optional<double> before);
    void setVerticalLine(std::optional<CGFloat> x, const NSUUID& key);
    void setHorizontalLine(std::optional<CGFloat> y, const NSUUID& key);

    bool _updatingTiles = false;
    std::weak_ptr<SVTableTextViewManagerDelegate> _delegate;
    std::vector<NSUUID> _columnIdentifiers;
    std::vector<NSUUID> _rowIdentifiers;
    std::unordered_set<NSUUID> _prepopulatedColumns;
    std::unordered_map<NSUUID, std::shared_ptr<SVTableColumnTextView>> _columnTextViews;
    std::shared_ptr<SVTableLayoutManager> _tableLayoutManager;
    std::weak_ptr<SVTableContentView> _contentView;
    std::shared_ptr<SVDimensionSumCache> _cachedColumnWidths;
    std::shared_ptr<SVDimensionSumCache> _cachedRowHeights;
    std::shared_ptr<SVTableCellHeightsMap> _cachedCellHeights;
    std::optional<std::vector<NSUUID>> _previousRowIdentifiers;
    std::optional<std::unordered_set<NSUUID>> _columnsNeedingRestyle;
    NSUInteger _anchorColumn = 0;
    NSUInteger _anchorRow = 0;
    std::optional<std::unordered_set<NSUUID>> _draggedColumns;
    std::optional<std::unordered_set<NSUUID>> _draggedRows;
    NSPoint _anchorPoint{};
};
