// The tiler: only what meets the viewport is tiled, tiles follow the viewport, measured sizes
// correct estimates by an offset, and the geometry and hit testing of tiled and untiled cells.
#include "TableLayoutTestSupport.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableTextViewManager.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVDimensionCaches.h"
#include <algorithm>

namespace {

// A shown table with its grid view, the controller's estimated caches and a tiler over them.
struct TiledTable : ShownTable {
    std::shared_ptr<SVTableContentView> grid;
    std::shared_ptr<SVDimensionSumCache> widths, heights;
    std::shared_ptr<SVTableCellHeightsMap> cellHeights = std::make_shared<SVTableCellHeightsMap>();
    std::shared_ptr<SVTableTextViewManager> tiler;

    explicit TiledTable(const std::vector<std::vector<std::string>>& rows, CGFloat columnEstimate = 100,
                        CGFloat rowEstimate = 30)
        : ShownTable(rows) {
        widths = SVDimensionSumCache::make(table->columnIdentifiers(), columnEstimate);
        heights = SVDimensionSumCache::make(table->rowIdentifiers(), rowEstimate);
        grid = SVTableContentView::make(NSMakeRect(0, 0, widths->sum(), heights->sum()));
        tiler = SVTableTextViewManager::make(layout, grid, widths, heights, cellHeights);
    }
    static std::vector<std::vector<std::string>> empty(size_t columns, size_t rows) {
        return std::vector<std::vector<std::string>>(rows, std::vector<std::string>(columns));
    }
    NSRect columnFrame(const NSUUID& c) const { return tiler->frameOfColumn(c); }
    CGFloat rowY(const NSUUID& r) const { return layout->positionOfRow(r).value_or(-1); }
    // Tiled columns are the run from the anchor place, and sit edge to edge.
    void expectContiguous() const {
        const auto& columns = tiler->columnIdentifiers();
        for (size_t i = 0; i < columns.size(); ++i) {
            const NSUInteger place = tiler->anchorColumn() + i;
            const NSUInteger index = table->isLeftToRight() ? place : table->columnCount() - 1 - place;
            EXPECT_EQ(columns[i], table->identifierForColumnAtIndex(index)) << "place " << place;
            if (i > 0) {
                EXPECT_DOUBLE_EQ(NSMinX(columnFrame(columns[i])), NSMaxX(columnFrame(columns[i - 1])));
            }
        }
        const auto& rows = tiler->rowIdentifiers();
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i], table->identifierForRowAtIndex(tiler->anchorRow() + i));
            if (i > 0) {
                EXPECT_DOUBLE_EQ(rowY(rows[i]),
                                 rowY(rows[i - 1]) + heights->dimensionForKey(rows[i - 1]).value());
            }
        }
    }
};

TEST(SVTableTextViewManager, IsMadeOnlyWithAllItsPieces) {
    TiledTable t(TiledTable::empty(2, 2));
    EXPECT_EQ(SVTableTextViewManager::make(t.layout, nullptr, t.widths, t.heights, t.cellHeights), nullptr);
    EXPECT_EQ(SVTableTextViewManager::make(t.layout, t.grid, t.widths, nullptr, t.cellHeights), nullptr);
    EXPECT_EQ(t.tiler->anchorColumn(), 0u);
    EXPECT_TRUE(NSEqualPoints(t.tiler->anchorPoint(), NSZeroPoint));
    EXPECT_TRUE(NSIsEmptyRect(t.tiler->boundingRect()));
}

// A 200 x 500 table scrolled through tiles only what meets the viewport, wherever the viewport
// goes, and the tiles always cover the viewport where the table reaches.
TEST(SVTableTextViewManager, TilesOnlyWhatMeetsTheViewportAsItMoves) {
    TiledTable t(TiledTable::empty(200, 500));
    std::vector<NSRect> viewports;
    // Down and right in steps smaller than the viewport, back up and left, then to the far
    // corner. (A jump past every tile tiles on from the old tiles: see the test below.)
    for (int i = 0; i <= 30; ++i)
        viewports.push_back(NSMakeRect(i * 130.0, i * 170.0, 700, 500));
    for (int i = 30; i >= 0; i -= 2)
        viewports.push_back(NSMakeRect(i * 130.0, i * 170.0, 700, 500));
    for (int i = 0; i <= 40; ++i)
        viewports.push_back(NSMakeRect(i * 280.0, i * 290.0, 700, 500));
    for (const NSRect& viewport : viewports) {
        SCOPED_TRACE(testing::Message() << "viewport " << viewport.origin.x << "," << viewport.origin.y);
        const NSPoint offset = t.tiler->updateTilesWithViewport(viewport, false);
        // Estimates are corrected by the offset; the viewport moves with them.
        // (The scroll view keeps the scroll point inside the table.)
        NSRect shown = NSOffsetRect(viewport, offset.x, offset.y);
        shown.origin.x = std::max<CGFloat>(0, shown.origin.x);
        shown.origin.y = std::max<CGFloat>(0, shown.origin.y);
        t.expectContiguous();
        const auto& columns = t.tiler->columnIdentifiers();
        const auto& rows = t.tiler->rowIdentifiers();
        ASSERT_FALSE(columns.empty());
        ASSERT_FALSE(rows.empty());
        for (const auto& c : columns) {
            const NSRect f = t.columnFrame(c);
            EXPECT_TRUE(NSMaxX(f) > NSMinX(shown) && NSMinX(f) < NSMaxX(shown))
                << NSMinX(f) << "-" << NSMaxX(f);
            EXPECT_EQ(t.tiler->textViewForColumn(c)->superview(), t.grid);
        }
        // Rows come in at the empty-cell height and a later column's validation may raise them
        // to the minimum row height, pushing the last few past the bottom by that much each.
        const CGFloat rise = std::max<CGFloat>(0, SVTABLE_MIN_ROW_HEIGHT - t.layout->emptyCellHeight());
        for (const auto& r : rows) {
            const CGFloat y = t.rowY(r);
            EXPECT_GT(y + t.heights->dimensionForKey(r).value(), NSMinY(shown));
            EXPECT_LT(y, NSMaxY(shown) + rise * rows.size()) << y;
        }
        const NSRect b = t.tiler->boundingRect();
        EXPECT_LE(NSMinX(b), NSMinX(shown));
        // Once the leading edge is tiled it is at the table's origin, however sizes were corrected.
        if (t.tiler->anchorColumn() == 0) {
            EXPECT_EQ(NSMinX(b), 0);
        }
        if (t.tiler->anchorRow() == 0) {
            EXPECT_EQ(NSMinY(b), 0);
        }
        EXPECT_LE(NSMinY(b), NSMinY(shown));
        const bool lastColumn = t.tiler->anchorColumn() + columns.size() == t.table->columnCount();
        const bool lastRow = t.tiler->anchorRow() + rows.size() == t.table->rowCount();
        if (!lastColumn) {
            EXPECT_GE(NSMaxX(b), NSMaxX(shown));
        }
        if (!lastRow) {
            EXPECT_GE(NSMaxY(b), NSMaxY(shown));
        }
        // Only the tiled columns are in the grid view; at most a chunk of columns was measured.
        size_t shownViews = 0;
        for (const auto& [c, view] : t.tiler->columnTextViews())
            shownViews += view->superview() ? 1 : 0;
        EXPECT_EQ(shownViews, columns.size());
        EXPECT_LE(columns.size(), 700 / SVTABLE_MIN_COLUMN_WIDTH + 2);
        EXPECT_LE(rows.size(), 500 / std::min(SVTABLE_MIN_ROW_HEIGHT, t.layout->emptyCellHeight()) + 2);
        // Column lines exist for exactly the tiled columns (the other two are the borders).
        for (const auto& c : columns)
            EXPECT_TRUE(t.grid->verticalStrokes().contains(c));
        EXPECT_EQ(t.grid->verticalStrokes().size(), columns.size() + 2);
    }
    EXPECT_GT(t.tiler->anchorColumn(), 150u);
    EXPECT_GT(t.tiler->anchorRow(), 350u);
}

// A viewport that leaves every tile behind drops them all and tiles again where it lands, not
// from the column after the old tiles.
TEST(SVTableTextViewManager, AViewportPastAllTilesDropsThemAll) {
    TiledTable t(TiledTable::empty(40, 4));
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 200, 100), false);
    const auto before = t.tiler->columnIDs();
    const NSRect far = NSMakeRect(NSMaxX(t.tiler->boundingRect()) + 500, 0, 200, 100);
    t.tiler->updateTilesWithViewport(far, false);
    EXPECT_GT(t.tiler->anchorColumn(), before.size());
    EXPECT_LE(NSMinX(t.tiler->boundingRect()), NSMinX(far));
    for (const auto& c : before)
        EXPECT_EQ(t.tiler->textViewForColumn(c)->superview(), nullptr);
    EXPECT_GE(NSMaxX(t.tiler->boundingRect()), NSMaxX(far));
    t.expectContiguous();
}

// A viewport far below or above every tiled row (a scroll to a distant cell) starts the rows
// again where the cached heights put the viewport: the rows passed over are neither tiled, nor
// placed, nor given a grid line, and the rows landed on hold their text where they are drawn.
TEST(SVTableTextViewManager, AJumpPastEveryRowTilesOnlyTheRowsItLandsOn) {
    std::vector<std::vector<std::string>> cells(3000, std::vector<std::string>(3));
    for (size_t r = 0; r < cells.size(); ++r)
        for (size_t c = 0; c < 3; ++c)
            cells[r][c] = "cell " + std::to_string(c) + "," + std::to_string(r);
    TiledTable t(cells);
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 400, 300), false);
    const auto placed = [&] {
        size_t n = 0;
        for (NSUInteger r = 0; r < t.table->rowCount(); ++r)
            n += t.layout->positionOfRow(t.row(r)) ? 1 : 0;
        return n;
    };
    struct Jump {
        const char* name;
        CGFloat y;
    };
    // Down into the middle, further down to the end, back up to the middle, home to the top.
    const Jump jumps[] = {
        {"middle", 1500 * 30.0}, {"end", 2990 * 30.0}, {"back up", 1000 * 30.0}, {"top", 0}};
    for (const auto& jump : jumps) {
        SCOPED_TRACE(jump.name);
        const NSRect viewport = NSMakeRect(0, jump.y, 400, 300);
        const size_t placedBefore = placed();
        const NSPoint offset = t.tiler->updateTilesWithViewport(viewport, false);
        const NSRect shown = NSOffsetRect(viewport, 0, offset.y);
        t.expectContiguous();
        const auto& rows = t.tiler->rowIdentifiers();
        ASSERT_FALSE(rows.empty());
        EXPECT_LE(rows.size(), 300 / std::min(SVTABLE_MIN_ROW_HEIGHT, t.layout->emptyCellHeight()) + 2);
        // The anchor row is where the cached heights of the rows above it put it.
        CGFloat above = 0;
        for (NSUInteger r = 0; r < t.tiler->anchorRow(); ++r)
            above += t.heights->dimensionForKey(t.row(r)).value();
        EXPECT_NEAR(t.tiler->anchorPoint().y, above, 0.001);
        const NSRect b = t.tiler->boundingRect();
        EXPECT_LE(NSMinY(b), std::max<CGFloat>(0, NSMinY(shown)));
        if (t.tiler->anchorRow() + rows.size() < t.table->rowCount()) {
            EXPECT_GE(NSMaxY(b), NSMaxY(shown));
        }
        // Only the rows landed on came in: a grid line each (beside the two borders), and no
        // other row was placed.
        EXPECT_EQ(t.grid->horizontalStrokes().size(), rows.size() + 2);
        for (const auto& r : rows)
            EXPECT_TRUE(t.grid->horizontalStrokes().contains(r));
        EXPECT_LE(placed(), placedBefore + rows.size());
        // Each shown row's text starts at its row in every column.
        for (const auto& r : rows)
            for (NSUInteger c = 0; c < 3; ++c)
                EXPECT_DOUBLE_EQ(t.firstLineY(c, t.table->rowIndexForIdentifier(r)), t.rowY(r))
                    << "row " << t.table->rowIndexForIdentifier(r) << " column " << c;
    }
    EXPECT_EQ(t.tiler->anchorRow(), 0u);
    EXPECT_EQ(t.tiler->anchorPoint().y, 0);
}

TEST(SVTableTextViewManager, AViewportInsideTheTilesChangesNothing) {
    TiledTable t(TiledTable::empty(20, 40));
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 400, 300), false);
    const auto columns = t.tiler->columnIDs();
    const auto rows = t.tiler->rowIDs();
    const NSPoint offset = t.tiler->updateTilesWithViewport(NSMakeRect(10, 10, 300, 200), false);
    EXPECT_TRUE(NSEqualPoints(offset, NSZeroPoint));
    EXPECT_EQ(t.tiler->columnIDs(), columns);
    EXPECT_EQ(t.tiler->rowIDs(), rows);
}

TEST(SVTableTextViewManager, ScrollingRightPastTheFirstColumnDropsIt) {
    TiledTable t(TiledTable::empty(20, 5));
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 200, 100), false);
    const NSUUID first = t.column(0);
    const CGFloat w = t.widths->dimensionForKey(first).value();
    const size_t before = t.tiler->columnIdentifiers().size();
    t.tiler->updateTilesWithViewport(NSMakeRect(w + 1, 0, 200, 100), false);
    EXPECT_EQ(t.tiler->anchorColumn(), 1u);
    EXPECT_DOUBLE_EQ(t.tiler->anchorPoint().x, w);
    EXPECT_EQ(t.tiler->columnIdentifiers().front(), t.column(1));
    EXPECT_GE(t.tiler->columnIdentifiers().size(), before - 1);
    // Its view is kept for later but leaves the grid.
    ASSERT_NE(t.tiler->textViewForColumn(first), nullptr);
    EXPECT_EQ(t.tiler->textViewForColumn(first)->superview(), nullptr);
    EXPECT_FALSE(t.grid->verticalStrokes().contains(first));
}

// Columns and rows added on the left and on top were estimated: the pass answers by how much the
// measured sizes moved everything, and the tiles moved by that much.
TEST(SVTableTextViewManager, MeasuredSizesLeftAndAboveAnswerAnOffset) {
    TiledTable t(TiledTable::empty(10, 10), 100, 50);
    // Tiles start at place 3 / row 3, where the estimates put them.
    t.tiler->setAnchorColumn(3);
    t.tiler->setAnchorRow(3);
    t.tiler->setAnchorPoint(NSMakePoint(300, 150));
    t.tiler->updateTilesWithViewport(NSMakeRect(300, 150, 200, 100), false);
    const NSUUID tiledFirst = t.tiler->columnIdentifiers().front();
    const CGFloat xBefore = NSMinX(t.columnFrame(tiledFirst));
    const NSUUID tiledTop = t.tiler->rowIdentifiers().front();
    const CGFloat yBefore = t.rowY(tiledTop);

    // One column and one row come in on the left and on top.
    const NSPoint offset = t.tiler->updateTilesWithViewport(NSMakeRect(250, 140, 200, 100), false);
    ASSERT_EQ(t.tiler->anchorRow(), 2u);
    const CGFloat measuredWidth = t.widths->dimensionForKey(t.column(2)).value();
    const CGFloat measuredHeight = t.heights->dimensionForKey(t.row(2)).value();
    ASSERT_NE(measuredWidth, 100);
    EXPECT_DOUBLE_EQ(offset.x, measuredWidth - 100);
    EXPECT_DOUBLE_EQ(offset.y, measuredHeight - 50);
    EXPECT_DOUBLE_EQ(NSMinX(t.columnFrame(tiledFirst)), xBefore + offset.x);
    EXPECT_DOUBLE_EQ(t.rowY(tiledTop), yBefore + offset.y);
    // The new leading column sits where the cache had placed it.
    EXPECT_DOUBLE_EQ(NSMinX(t.columnFrame(t.column(2))), 200);
    EXPECT_EQ(t.tiler->anchorColumn(), 2u);
    t.expectContiguous();
}

TEST(SVTableTextViewManager, RightToLeftTablesTileFromTheirLastColumn) {
    TiledTable t(TiledTable::empty(5, 3));
    t.table->reverseColumnDirection();
    ASSERT_TRUE(t.table->isRightToLeft());
    const NSPoint start = t.tiler->initialScrollPointForViewport(NSMakeRect(0, 0, 130, 100));
    // The widths of the first columns were measured until they fill the viewport; the rest are
    // estimates.
    EXPECT_DOUBLE_EQ(start.x, std::max<CGFloat>(0, t.widths->sum() - 130));
    EXPECT_EQ(start.y, 0);
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 130, 100), false);
    ASSERT_FALSE(t.tiler->columnIdentifiers().empty());
    EXPECT_EQ(t.tiler->columnIdentifiers().front(), t.column(4));
    t.expectContiguous();
    // A viewport of no width measures nothing and answers the estimated right end.
    TiledTable u(TiledTable::empty(3, 1));
    u.table->reverseColumnDirection();
    EXPECT_DOUBLE_EQ(u.tiler->initialScrollPointForViewport(NSMakeRect(0, 0, 0, 100)).x, 300);
    EXPECT_FALSE(u.widths->isMeasured(u.column(0)));
    // A left-to-right table starts at its origin.
    TiledTable v(TiledTable::empty(3, 1));
    EXPECT_TRUE(NSEqualPoints(v.tiler->initialScrollPointForViewport(NSMakeRect(0, 0, 50, 50)), NSZeroPoint));
}

// A tiling pass started while one is running (a layout it caused asks again) does nothing.
TEST(SVTableTextViewManager, AReentrantPassAnswersZero) {
    struct Reentering : SVTableTextViewManagerDelegate {
        std::weak_ptr<SVTableTextViewManager> tiler;
        std::vector<NSPoint> answers;
        void setupTableTextView(const std::shared_ptr<SVTableColumnTextView>&) override {
            auto t = tiler.lock();
            EXPECT_TRUE(t->isUpdatingTiles());
            const size_t columns = t->columnIdentifiers().size();
            answers.push_back(t->updateTilesWithViewport(NSMakeRect(5000, 5000, 100, 100), false));
            EXPECT_EQ(t->columnIdentifiers().size(), columns);
        }
        std::shared_ptr<SVMacBaseTextView> noteTextView() const override { return nullptr; }
    };
    TiledTable t(TiledTable::empty(4, 4));
    auto delegate = std::make_shared<Reentering>();
    delegate->tiler = t.tiler;
    t.tiler->setDelegate(delegate);
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 300, 100), false);
    ASSERT_FALSE(delegate->answers.empty());
    for (const NSPoint& p : delegate->answers)
        EXPECT_TRUE(NSEqualPoints(p, NSZeroPoint));
    EXPECT_FALSE(t.tiler->isUpdatingTiles());
    EXPECT_EQ(t.tiler->anchorColumn(), 0u);
}

// A full redraw keeps the anchors, measures again against the rows tiled before and forgets them.
TEST(SVTableTextViewManager, FullRedrawKeepsTheAnchors) {
    TiledTable t({{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}, {"j", "k", "l"}});
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 1000, 1000), false);
    const auto columns = t.tiler->columnIDs();
    const auto rows = t.tiler->rowIDs();
    t.table->setAttributedString(NSAttributedString("a much longer line\nand a second", tenPoint()), 0, 1);
    t.tiler->redrawAllWithViewport(NSMakeRect(0, 0, 1000, 1000));
    EXPECT_EQ(t.tiler->columnIDs(), columns);
    EXPECT_EQ(t.tiler->rowIDs(), rows);
    EXPECT_FALSE(t.tiler->previousRowIdentifiers().has_value());
    EXPECT_GT(t.heights->dimensionForKey(t.row(1)).value(), t.heights->dimensionForKey(t.row(0)).value());
    t.expectContiguous();
}

TEST(SVTableTextViewManager, DraggedColumnsStayTiled) {
    TiledTable t(TiledTable::empty(30, 3));
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 200, 90), false);
    const NSUUID dragged = t.tiler->columnIdentifiers().front();
    t.tiler->setDraggedColumns(std::unordered_set<NSUUID>{dragged});
    t.tiler->updateTilesWithViewport(NSMakeRect(900, 0, 200, 90), false);
    EXPECT_EQ(t.tiler->columnIdentifiers().front(), dragged);
    EXPECT_EQ(t.tiler->textViewForColumn(dragged)->superview(), t.grid);
}

TEST(SVTableTextViewManager, CellFramesOutsideTheTiles) {
    TiledTable t(TiledTable::empty(12, 12));
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 150, 70), false);
    const auto& columns = t.tiler->columnIdentifiers();
    const auto& rows = t.tiler->rowIdentifiers();
    const size_t tiled = columns.size();
    ASSERT_LT(tiled + 3, 12u);
    const NSRect b = t.tiler->boundingRect();
    // Three columns right of the tiles: the right edge plus the two columns between, now cached.
    const NSUUID far = t.column(tiled + 2);
    const NSRect frame = t.tiler->frameOfCell(far, rows.front());
    const CGFloat w1 = t.layout->columnWidthManager()->widthOfColumn(t.column(tiled));
    const CGFloat w2 = t.layout->columnWidthManager()->widthOfColumn(t.column(tiled + 1));
    EXPECT_DOUBLE_EQ(frame.origin.x, NSMaxX(b) + w1 + w2);
    EXPECT_TRUE(t.widths->isMeasured(t.column(tiled + 1)));
    EXPECT_DOUBLE_EQ(frame.origin.y, t.rowY(rows.front()));
    // A row below the tiles, from the cached heights.
    const size_t tiledRows = rows.size();
    const NSRect below = t.tiler->frameOfCell(columns.front(), t.row(tiledRows + 1));
    EXPECT_DOUBLE_EQ(below.origin.y, NSMaxY(b) + t.heights->dimensionForKey(t.row(tiledRows)).value());
    // Unknown column and row: at the origin.
    const NSRect unknown = t.tiler->frameOfCell(NSUUID(), NSUUID());
    EXPECT_EQ(unknown.origin.x, 0);
    EXPECT_EQ(unknown.origin.y, 0);
    // A column inside the tile range that is not tiled is reported and measured from the near edge.
    SVAssertCapture capture;
    t.tiler->setAnchorColumn(1);
    t.tiler->frameOfCell(t.column(0), rows.front());
    EXPECT_TRUE(capture.empty());
    t.tiler->clearColumn(columns.back());
    t.tiler->frameOfCell(t.column(tiled - 1), rows.front());
    EXPECT_FALSE(capture.empty());
}

// Right to left, an off-tile cell is measured by place from the tiles' visual edge, as tiles are.
TEST(SVTableTextViewManager, RightToLeftOffTileCellsAreMeasuredByPlace) {
    TiledTable t(TiledTable::empty(12, 2));
    t.table->reverseColumnDirection();
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 150, 60), false);
    const size_t tiled = t.tiler->columnIdentifiers().size();
    // Place tiled + 1 is right of the tiles by one column: that at place `tiled`.
    const NSUUID target = t.column(12 - 1 - (tiled + 1));
    const NSUUID between = t.column(12 - 1 - tiled);
    const NSRect frame = t.tiler->frameOfCell(target, t.row(0));
    EXPECT_DOUBLE_EQ(frame.origin.x, NSMaxX(t.tiler->boundingRect()) +
                                         t.layout->columnWidthManager()->widthOfColumn(between));
}

TEST(SVTableTextViewManager, HitTestingAndRowsAndColumnsUnderAPoint) {
    TiledTable t(TiledTable::empty(4, 4));
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 1000, 1000), false);
    const NSRect column1 = t.columnFrame(t.column(1));
    const CGFloat row2 = t.rowY(t.row(2));
    NSUUID c, r;
    ASSERT_TRUE(t.tiler->cellContainingPoint(NSMakePoint(NSMidX(column1), row2 + 3), &c, &r));
    EXPECT_EQ(c, t.column(1));
    EXPECT_EQ(r, t.row(2));
    // On the line between two rows: the upper row.
    ASSERT_TRUE(t.tiler->cellContainingPoint(NSMakePoint(NSMidX(column1), row2), &c, &r));
    EXPECT_EQ(r, t.row(1));
    EXPECT_EQ(t.tiler->rowContainingY(row2), t.row(1));
    EXPECT_EQ(t.tiler->columnContainingX(NSMinX(column1)), t.column(0));
    EXPECT_EQ(t.tiler->columnContainingX(NSMinX(column1) + 1), t.column(1));
    // Outside the table: no answer, out-references untouched.
    NSUUID untouched = t.column(3);
    EXPECT_FALSE(t.tiler->cellContainingPoint(NSMakePoint(-5, -5), &untouched, &r));
    EXPECT_EQ(untouched, t.column(3));
    EXPECT_FALSE(t.tiler->rowContainingY(-1).has_value());
}

TEST(SVTableTextViewManager, HeightChangesMoveTheRowsBelow) {
    TiledTable t(TiledTable::empty(2, 4));
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 500, 500), false);
    std::vector<CGFloat> before;
    for (NSUInteger i = 0; i < 4; ++i)
        before.push_back(t.rowY(t.row(i)));
    t.tiler->heightChangedForRow(t.row(1), 12);
    EXPECT_EQ(t.rowY(t.row(0)), before[0]);
    EXPECT_EQ(t.rowY(t.row(1)), before[1]);
    EXPECT_EQ(t.rowY(t.row(2)), before[2] + 12);
    EXPECT_EQ(t.rowY(t.row(3)), before[3] + 12);
    t.tiler->heightChangedForRow(t.row(3), 7);
    EXPECT_EQ(t.rowY(t.row(3)), before[3] + 12);
}

TEST(SVTableTextViewManager, MovingTileEntries) {
    TiledTable t(TiledTable::empty(4, 4));
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 1000, 1000), false);
    t.tiler->moveColumnAtIndex(0, 2);
    EXPECT_EQ(t.tiler->columnIDs(),
              (std::vector<NSUUID>{t.column(1), t.column(2), t.column(0), t.column(3)}));
    t.tiler->moveRowAtIndex(3, 0);
    EXPECT_EQ(t.tiler->rowIDs(), (std::vector<NSUUID>{t.row(3), t.row(0), t.row(1), t.row(2)}));
    t.tiler->moveRowAtIndex(9, 0);
    EXPECT_EQ(t.tiler->rowIDs().size(), 4u);
}

// Editing a cell of an untiled column shows its view at its place.
TEST(SVTableTextViewManager, UntiledColumnsShownForEditing) {
    TiledTable t(TiledTable::empty(30, 2));
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 200, 60), false);
    t.tiler->updateTilesWithViewport(NSMakeRect(1200, 0, 200, 60), false);
    // The first column of a left-to-right table goes to X 0.
    t.tiler->ensureCellPositionForColumn(t.column(0), t.row(0));
    EXPECT_EQ(NSMinX(t.columnFrame(t.column(0))), 0);
    EXPECT_EQ(t.tiler->textViewForColumn(t.column(0))->superview(), t.grid);
    EXPECT_EQ(std::ranges::count(t.tiler->columnIdentifiers(), t.column(0)), 0);
    // A middle column whose left neighbour has a view sits flush against it.
    t.tiler->ensureCellPositionForColumn(t.column(1), t.row(0));
    EXPECT_DOUBLE_EQ(NSMinX(t.columnFrame(t.column(1))), NSMaxX(t.columnFrame(t.column(0))));
    // Without neighbours: the cell frame's X.
    const NSRect expected = t.tiler->frameOfCell(t.column(10), t.row(0));
    t.tiler->ensureCellPositionForColumn(t.column(10), t.row(0));
    EXPECT_DOUBLE_EQ(NSMinX(t.columnFrame(t.column(10))), expected.origin.x);
}

// The last column of a left-to-right table shown for editing lies where its cell frame says (the
// place a click aimed at), counted from the tiles, when the columns before the tiles were passed
// over at their estimate and are wider: it used to be put at the sum of every earlier column
// measured, each of them measured for it, far right of that frame.
TEST(SVTableTextViewManager, TheLastColumnShownForEditingLiesAtItsCellFrame) {
    std::vector<std::vector<std::string>> rows(
        2, std::vector<std::string>(60, "a cell wider than the estimate"));
    TiledTable t(rows, 60);
    const NSUUID last = t.column(59);
    t.tiler->updateTilesWithViewport(NSMakeRect(0, 0, 200, 60), false);
    t.tiler->updateTilesWithViewport(NSMakeRect(1800, 0, 200, 60), false);
    ASSERT_FALSE(t.tiler->columnIdentifiers().empty());
    ASSERT_GT(t.tiler->anchorColumn(), 3u) << "the viewport jumped past columns at their estimate";
    const NSRect expected = t.tiler->frameOfCell(last, t.row(0));
    ASSERT_GT(expected.size.width, 60) << "the columns measure wider than the estimate";
    t.tiler->ensureCellPositionForColumn(last, t.row(0));
    EXPECT_DOUBLE_EQ(NSMinX(t.columnFrame(last)), expected.origin.x);
    EXPECT_DOUBLE_EQ(NSWidth(t.columnFrame(last)), expected.size.width);
    // The columns passed over before the tiles keep their estimate: none was measured for it.
    EXPECT_FALSE(t.widths->isMeasured(t.column(1)));
}

} // namespace
