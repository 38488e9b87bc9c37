/*
 * Checks where a table's grid lines and borders land, how an exclusion rectangle cuts them, and
 * which view takes a click. The grid tests build a Grid, set line positions under NSUUID keys and
 * read the strokes back through the same keys, or the borders through their own accessors. Frames
 * are compared exactly, so the expected numbers depend on the 200 by 100 view and on the scale
 * given to the constructor. Cuts show up as sublayers of a stroke's layer. The last test hit-tests
 * an SVTableClipView on its own.
 */
#include "appkit/NSColor.h"
#include "appkit/NSWindow.h"
#include "tables/SVTableClipView.h"
#include "tables/SVTableContentView.h"
#include "velloe_tables/SVTableConstants.h"
#include <gtest/gtest.h>

namespace {
struct Grid {
    std::shared_ptr<NSWindow> window = NSWindow::make(NSMakeRect(0, 0, 400, 300));
    std::shared_ptr<SVTableContentView> view = SVTableContentView::make(NSMakeRect(0, 0, 200, 100));
    explicit Grid(CGFloat scale = 1) {
        window->setBackingScaleFactor(scale);
        window->contentView()->addSubview(view);
        view->updateLayout();
    }
    static bool isSplit(const std::shared_ptr<NSView>& stroke) {
        return !stroke->layer()->sublayers().empty();
    }
    // An uncut stroke gives an empty list rather than one whole piece. Sublayer frames are
    // relative to the stroke, so they are converted to compare with line positions directly.
    static std::vector<NSRect> pieces(const std::shared_ptr<NSView>& stroke, const NSView& grid) {
        std::vector<NSRect> rects;
        for (const auto& l : stroke->layer()->sublayers())
            rects.push_back(stroke->convertRectToView(l->frame(), &grid));
        return rects;
    }
};
} // namespace

TEST(SVTableContentView, LinesSitOnThePixelGrid) {
    struct Case {
        CGFloat scale, position, expected;
    };
    // The position is rounded to a whole device pixel, halves upwards, and divided back into
    // points: 10.25 at scale 2 is 20.5 pixels, so 21, which is 10.5 points; 10.5 at scale 3 is
    // 31.5, so 32, which is 10 2/3.
    const Case cases[] = {
        {2, 10.3, 10.5}, {1, 10.3, 10}, {2, 10.25, 10.5}, {1, 10.5, 11}, {3, 10.5, 10.0 + 2.0 / 3}};
    for (const auto& c : cases) {
        Grid grid(c.scale);
        const NSUUID column, row;
        grid.view->setVerticalLinePosition(c.position, column);
        grid.view->setHorizontalLinePosition(c.position, row);
        EXPECT_EQ(grid.view->verticalStrokes().at(column)->frame(), NSMakeRect(c.expected, 0, 1, 100))
            << c.scale;
        EXPECT_EQ(grid.view->horizontalStrokes().at(row)->frame(), NSMakeRect(0, c.expected, 200, 1))
            << c.scale;
    }
}

TEST(SVTableContentView, LinesAreMovedAndRemovedByKey) {
    Grid grid;
    const NSUUID column;
    // Held by reference so the size checks below see the live list; a copy would stay at four.
    const auto& lines = grid.view->linesView()->subviews();
    const size_t borders = lines.size();
    EXPECT_EQ(borders, 4u);
    grid.view->setVerticalLinePosition(20, column);
    grid.view->setVerticalLinePosition(60, column);
    EXPECT_EQ(lines.size(), borders + 1);
    EXPECT_EQ(grid.view->verticalStrokes().at(column)->frame().origin.x, 60);
    grid.view->setVerticalLinePosition(std::nullopt, NSUUID()); // unknown: nothing
    EXPECT_EQ(lines.size(), borders + 1);
    // A missing position is the request to remove: both the subview and the map entry go.
    grid.view->setVerticalLinePosition(std::nullopt, column);
    EXPECT_EQ(lines.size(), borders);
    EXPECT_FALSE(grid.view->verticalStrokes().contains(column));
}

// Lines lie below every other view of the grid, at the grid's coordinates however the grid is
// sized, and a click on one reaches what is under it.
TEST(SVTableContentView, LinesLieBelowTheRestInTheGridsCoordinates) {
    Grid grid;
    const NSUUID column, row;
    auto cellView = std::make_shared<NSView>(NSMakeRect(0, 0, 200, 100));
    grid.view->addSubview(cellView);
    grid.view->setVerticalLinePosition(60, column);
    grid.view->setHorizontalLinePosition(30, row);
    // Subviews draw from first to last, so the front of the list is the bottom. The cell view
    // joined before the lines were set and must still end up above them.
    ASSERT_EQ(grid.view->subviews().front(), grid.view->linesView());
    EXPECT_EQ(grid.view->subviews().back(), cellView);
    for (const auto& [key, stroke] : grid.view->verticalStrokes())
        EXPECT_EQ(stroke->superview(), grid.view->linesView());
    // The grid grows without its lines being set again, so layout has to stretch them: the column
    // line to 180 high, the row line to 300 wide, and the bottom border down to 180 - 1 = 179.
    grid.view->setFrame(NSMakeRect(0, 0, 300, 180));
    grid.view->updateLayout();
    auto vertical = grid.view->verticalStrokes().at(column);
    auto horizontal = grid.view->horizontalStrokes().at(row);
    EXPECT_EQ(vertical->convertRectToView(vertical->bounds(), grid.view.get()), NSMakeRect(60, 0, 1, 180));
    EXPECT_EQ(horizontal->convertRectToView(horizontal->bounds(), grid.view.get()),
              NSMakeRect(0, 30, 300, 1));
    EXPECT_EQ(
        grid.view->bottomBorder()->convertRectToView(grid.view->bottomBorder()->bounds(), grid.view.get()),
        NSMakeRect(0, 179, 300, 1));
    cellView->removeFromSuperview();
    // x 60.5 is inside the column line, which covers 60 to 61, so a null answer means the stroke
    // itself let the click go.
    EXPECT_EQ(grid.view->linesView()->hitTest(NSMakePoint(60.5, 10)), nullptr);
}

TEST(SVTableContentView, BordersFollowTheHighlightColour) {
    Grid grid(2);
    EXPECT_EQ(grid.view->topBorder()->frame(), NSMakeRect(0, 0, 200, 1));
    EXPECT_EQ(grid.view->bottomBorder()->frame(), NSMakeRect(0, 99, 200, 1));
    EXPECT_EQ(grid.view->rightBorder()->frame(), NSMakeRect(199, 0, 1, 100));
    const CGColor inner = SVTableContentView::innerBorderColor()->cgColor();
    EXPECT_EQ(*grid.view->topBorder()->layer()->backgroundColor(), inner);

    grid.view->setHighlightColor(NSColor::colorWithRed(1, 0, 0, 1));
    grid.view->updateLayout();
    const CGFloat w = SVAuthorHighlightsControllerHighlightedBorderWidth;
    EXPECT_EQ(grid.view->leftBorder()->frame(), NSMakeRect(0, 0, w, 100));
    EXPECT_EQ(grid.view->rightBorder()->frame(), NSMakeRect(200 - w, 0, w, 100));
    // The literal 97 ties the highlighted width to 3 points, as 100 - 3 is 97; the checks above
    // follow the constant instead.
    EXPECT_EQ(grid.view->bottomBorder()->frame().origin.y, 97);
    const CGColor outer = grid.view->outerBorderColor()->cgColor();
    EXPECT_NE(outer, inner);
    for (const auto& border : {grid.view->topBorder(), grid.view->bottomBorder(), grid.view->leftBorder(),
                               grid.view->rightBorder()})
        EXPECT_EQ(*border->layer()->backgroundColor(), outer);
    // A half-transparent highlight gives a border between the two widths.
    grid.view->setHighlightColor(NSColor::colorWithRed(1, 0, 0, 0.5));
    // Alpha weighs the highlighted width against the plain 1 point: with w at 3, 0.5 * 3 + 0.5 * 1
    // gives 2.
    EXPECT_EQ(grid.view->outerBorderWidth(), 0.5 * w + 0.5);
}

TEST(SVTableContentView, ExclusionSplitsCrossingLines) {
    struct Case {
        const char* name;
        NSRect exclusion;
        bool columnSplit, rowSplit, leftBorderSplit, topBorderSplit;
        std::vector<NSRect> rowPieces; // of the row line at y 40
    };
    // The column line is at x 50 and the row line at y 40. A rectangle starting 1.5 points from
    // the left reaches the edge once snapped: it cuts the left border and leaves no stub of the
    // row line there, just the piece from 31.5 with width 200 - 31.5 = 168.5. A line that lies
    // exactly on the rectangle's edge, like y 40 in the touching case, stays whole.
    const Case cases[] = {
        {"inside",
         NSMakeRect(30, 30, 40, 30),
         true,
         true,
         false,
         false,
         {NSMakeRect(0, 40, 30, 1), NSMakeRect(70, 40, 130, 1)}},
        {"near the left edge: the left border is split too",
         NSMakeRect(1.5, 20, 30, 30),
         false,
         true,
         true,
         false,
         {NSMakeRect(31.5, 40, 168.5, 1)}},
        {"only touching the row line", NSMakeRect(30, 40, 40, 20), true, false, false, false, {}},
        {"near the top edge",
         NSMakeRect(45, 1, 10, 60),
         true,
         true,
         false,
         true,
         {NSMakeRect(0, 40, 45, 1), NSMakeRect(55, 40, 145, 1)}},
        {"elsewhere", NSMakeRect(100, 60, 20, 20), false, false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Grid grid;
        const NSUUID column, row;
        grid.view->setVerticalLinePosition(50, column);
        grid.view->setHorizontalLinePosition(40, row);
        grid.view->setExclusionRect(c.exclusion);
        EXPECT_EQ(grid.view->exclusionRect(), c.exclusion); // stored before snapping
        EXPECT_EQ(Grid::isSplit(grid.view->verticalStrokes().at(column)), c.columnSplit);
        EXPECT_EQ(Grid::isSplit(grid.view->horizontalStrokes().at(row)), c.rowSplit);
        EXPECT_EQ(Grid::isSplit(grid.view->leftBorder()), c.leftBorderSplit);
        EXPECT_EQ(Grid::isSplit(grid.view->topBorder()), c.topBorderSplit);
        EXPECT_EQ(Grid::pieces(grid.view->horizontalStrokes().at(row), *grid.view), c.rowPieces);
        if (c.rowSplit) {
            // The pieces do the drawing now; a stroke still coloured itself would paint over the
            // gap.
            EXPECT_EQ(grid.view->horizontalStrokes().at(row)->layer()->backgroundColor()->alpha, 0);
        }
        grid.view->setExclusionRect(NSRect{});
        EXPECT_FALSE(Grid::isSplit(grid.view->horizontalStrokes().at(row)));
        EXPECT_FALSE(Grid::isSplit(grid.view->leftBorder()));
    }
}

TEST(SVTableContentView, AColourUpdateShowsSplitLinesWhole) {
    Grid grid;
    const NSUUID row;
    grid.view->setHorizontalLinePosition(40, row);
    grid.view->setExclusionRect(NSMakeRect(30, 30, 40, 30));
    auto stroke = grid.view->horizontalStrokes().at(row);
    // Without this the colour check could pass on a line that was never cut.
    ASSERT_TRUE(Grid::isSplit(stroke));
    grid.view->updateColors();
    const CGColor inner = SVTableContentView::innerBorderColor()->cgColor();
    EXPECT_EQ(*stroke->layer()->backgroundColor(), inner);
}

TEST(SVTableClipView, EmptyPartsLetClicksThrough) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 400, 300));
    auto header = SVTableClipView::make(NSMakeRect(10, 10, 200, 20));
    window->contentView()->addSubview(header);
    auto handle = std::make_shared<NSView>(NSMakeRect(50, 0, 20, 20));
    header->addSubview(handle);
    // Points are in the superview's coordinates: (65, 15) is (55, 5) inside the header, within the
    // handle's 50 to 70. (20, 15) falls beside it, where the header must answer null so that the
    // content view gets the click.
    EXPECT_EQ(header->hitTest(NSMakePoint(65, 15)), handle);
    EXPECT_EQ(header->hitTest(NSMakePoint(20, 15)), nullptr);
    EXPECT_EQ(window->contentView()->hitTest(NSMakePoint(20, 15)), window->contentView());
}
