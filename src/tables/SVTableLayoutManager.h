#pragma once
// The shared layout state of one shown table: the column width manager, one column layout
// manager per column (made on first use), the top Y of every row, the empty-cell height and the
// search pattern every column shows. Every column is laid out against the same row positions, so
// a row's cells line up although each column is a text system of its own.
#include "foundation/NSObject.h"
#include "foundation/NSUUID.h"
#include "velloe_tables/SVTableColumnWidthManager.h"
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

class NSRegularExpression;
class SVTable;
class SVTableColumnLayoutManager;
class SVTextController;

// Makes the text controller that styles one column's text as the note's text is styled (the
// note's body font and named styles, its hashtags and mentions, its highlights and zoom).
using SVTableColumnStylerFactory = std::function<std::shared_ptr<SVTextController>()>;
// The first and the last of the rows the tiles show (nothing while no row is tiled).
using SVTableShownRows = std::function<std::optional<std::pair<NSUUID, NSUUID>>()>;

class SVTableLayoutManager : public NSObject, public SVAvailableTableWidthProviding {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // initWithTable:delegate: both kept weakly.
    static std::shared_ptr<SVTableLayoutManager>
    make(const std::shared_ptr<SVTable>& table,
         const std::shared_ptr<SVAvailableTableWidthProviding>& delegate);
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit SVTableLayoutManager(MakeKey, Args&&... args)
        : SVTableLayoutManager(std::forward<Args>(args)...) {}

private:
    SVTableLayoutManager(const std::shared_ptr<SVTable>& table,
                         const std::shared_ptr<SVAvailableTableWidthProviding>& delegate);

public:
    std::shared_ptr<SVTable> table() const { return _table.lock(); }
    std::shared_ptr<SVAvailableTableWidthProviding> delegate() const { return _delegate.lock(); }
    std::shared_ptr<SVTableColumnWidthManager> columnWidthManager() const { return _columnWidthManager; }
    // Row identifier -> top Y in table content coordinates.
    const std::unordered_map<NSUUID, double>& rowPositions() const { return _rowPositions; }
    // Forgets a deleted row's position.
    void removeRowPosition(const NSUUID& rowID) { _rowPositions.erase(rowID); }
    std::optional<double> positionOfRow(const NSUUID& rowID) const;
    const std::map<NSUUID, std::shared_ptr<SVTableColumnLayoutManager>>& columnLayoutManagers() const {
        return _columnLayoutManagers;
    }
    std::shared_ptr<NSRegularExpression> highlightPatternRegex() const { return _highlightPatternRegex; }
    void setHighlightPatternRegex(const std::shared_ptr<NSRegularExpression>& regex);

    double emptyCellLineHeight() const { return _emptyCellLineHeight; }
    void setEmptyCellLineHeight(double height) { _emptyCellLineHeight = height; }
    double emptyCellLineSpacing() const { return _emptyCellLineSpacing; }
    void setEmptyCellLineSpacing(double spacing) { _emptyCellLineSpacing = spacing; }
    // Height of a cell without text: the body line (measured once) times the zoom, its line
    // spacing and the paddings, rounded half away from zero.
    double emptyCellHeight();

    // Every column layout manager made from now on styles its column storage with a controller
    // of this factory (unless the storage already has a styler, which it then keeps alive).
    void setColumnStylerFactory(SVTableColumnStylerFactory factory) {
        _columnStylerFactory = std::move(factory);
    }
    std::shared_ptr<SVTableColumnLayoutManager> columnLayoutManagerForColumn(const NSUUID& columnID);
    // Set by the tiler. Only the shown rows are drawn: a row outside the tiles has no position of
    // its own, and its text would flow into the rows above it. Without a tiler every row is drawn.
    void setShownRows(SVTableShownRows shownRows) { _shownRows = std::move(shownRows); }
    const SVTableShownRows& shownRows() const { return _shownRows; }
    void removeColumnLayoutManagerForColumn(const NSUUID& columnID);
    // After the table moved a row: its text moves in every column storage and the text it left
    // and reached is laid out again.
    void updateForMovedRow(const NSUUID& rowID);
    // Records the row's Y; with `shouldInvalidate`, the row's first line is laid out again at once
    // in every column. The same Y again does nothing.
    void setYPosition(double y, const NSUUID& rowID, bool shouldInvalidate);
    // The row's first line laid out again at once in every column, at the row's recorded Y.
    void invalidateLayoutOfRow(const NSUUID& rowID);

    CGFloat availableWidth() const override;

private:
    std::weak_ptr<SVTable> _table;
    std::weak_ptr<SVAvailableTableWidthProviding> _delegate;
    std::shared_ptr<SVTableColumnWidthManager> _columnWidthManager;
    std::unordered_map<NSUUID, double> _rowPositions;
    std::shared_ptr<NSRegularExpression> _highlightPatternRegex;
    std::map<NSUUID, std::shared_ptr<SVTableColumnLayoutManager>> _columnLayoutManagers;
    double _emptyCellLineHeight = 0;
    double _emptyCellLineSpacing = 0;
    SVTableColumnStylerFactory _columnStylerFactory;
    SVTableShownRows _shownRows;
};

// Whole points, halves away from zero (cell heights).
inline double SVTableRoundedHeight(double height) {
    return std::round(height);
}
