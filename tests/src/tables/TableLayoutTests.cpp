#include "TableLayoutTestSupport.h"
#include "appkit/text/NSTextView.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVTextController.h"
#include "ziravaz/SVMacBaseTextView.h"

TEST(SVTableLayoutManager, EmptyCellHeightIsMeasuredOnceAndZoomed) {
    // Asked before any column exists: the body font (13 points) is measured with a fresh styler.
    ShownTable shown({{"a"}});
    EXPECT_EQ(shown.layout->emptyCellHeight(), 13 + SVTABLE_CELL_TOP_PADDING + SVTABLE_CELL_BOTTOM_PADDING);
    EXPECT_EQ(shown.layout->emptyCellLineHeight(), 13);

    struct Case {
        double lineHeight, spacing, zoom, expected;
    };
    const double paddings = SVTABLE_CELL_TOP_PADDING + SVTABLE_CELL_BOTTOM_PADDING;
    const Case cases[] = {
        {17, 0, 2, 34 + paddings},   // the line is zoomed
        {17, 0, 0, 17 + paddings},   // a zero zoom counts as 1
        {17, 3, 2, 37 + paddings},   // spacing and paddings are not zoomed
        {17, 0, 1.5, 26 + paddings}, // 25.5 rounds away from zero
        {16.4, 0, 1, 16 + paddings},
    };
    auto controller = SVTextController::make();
    auto zoom = std::make_shared<SVMZoomController>();
    controller->setZoomController(zoom);
    shown.columnLayout(0)->columnTextStorage()->setStyler(controller);
    for (const auto& c : cases) {
        shown.layout->setEmptyCellLineHeight(c.lineHeight);
        shown.layout->setEmptyCellLineSpacing(c.spacing);
        zoom->setZoomFactor(c.zoom);
        EXPECT_EQ(shown.layout->emptyCellHeight(), c.expected) << c.lineHeight << " x " << c.zoom;
    }
}

TEST(SVTableLayoutManager, RowsFirstLinesGoToTheirRowPositions) {
    // Column 0 cells: one line, two paragraphs, one line; column 1 a long cell that wraps.
    ShownTable shown({{"one", "x"}, {"two\nsecond", ""}, {"three", std::string(60, 'w') + " end"}});
    auto c0 = shown.columnLayout(0);
    auto c1 = shown.columnLayout(1);
    struct Case {
        NSUInteger row;
        double y;
    };
    const Case cases[] = {{0, 0}, {1, 40}, {2, 120}};
    for (const auto& c : cases)
        shown.layout->setYPosition(c.y, shown.row(c.row), true);
    for (const auto& c : cases) {
        EXPECT_EQ(shown.firstLineY(0, c.row), c.y) << c.row;
    }
    // The second paragraph of a cell follows its first line (10-point lines).
    const NSRange row1 = c0->glyphRangeForRowID(shown.row(1));
    EXPECT_EQ(c0->lineFragmentRectForGlyphAtIndex(row1.location + 4).origin.y, 50);
    // Column 1: row 1 is not populated, so it was skipped; row 2 wraps and its second line
    // follows the first.
    EXPECT_FALSE(c1->columnTextStorage()->isRowPopulated(shown.row(1)));
    EXPECT_EQ(shown.firstLineY(1, 2), 120);
    const NSRange row2 = c1->glyphRangeForRowID(shown.row(2));
    EXPECT_EQ(c1->lineFragmentRectForGlyphAtIndex(NSMaxRange(row2) - 1).origin.y, 130);

    // The same Y again lays nothing out again.
    const size_t typeset = c0->numberOfTypesetParagraphs();
    shown.layout->setYPosition(40, shown.row(1), true);
    (void)shown.firstLineY(0, 1);
    EXPECT_EQ(c0->numberOfTypesetParagraphs(), typeset);
    // A new Y without invalidation is only recorded.
    shown.layout->setYPosition(60, shown.row(1), false);
    EXPECT_EQ(shown.layout->positionOfRow(shown.row(1)), 60);
    EXPECT_EQ(c0->numberOfTypesetParagraphs(), typeset);
    // With invalidation it moves at once.
    shown.layout->setYPosition(70, shown.row(1), true);
    EXPECT_EQ(shown.firstLineY(0, 1), 70);
}

TEST(SVTableLayoutManager, AnEmptyLastCellIsReachedThroughTheCharacterBeforeIt) {
    ShownTable shown({{"a"}, {""}});
    auto c0 = shown.columnLayout(0);
    c0->ensureCellExistsAtRowID(shown.row(1)); // "a" + separator, the empty cell at the end
    ASSERT_EQ(c0->columnTextStorage()->length(), 2u);
    shown.layout->setYPosition(0, shown.row(0), true);
    shown.layout->setYPosition(50, shown.row(1), true);
    EXPECT_EQ(c0->extraLineFragmentRect().origin.y, 50);
}

TEST(SVTableColumnTextContainer, HeightStaysUnbounded) {
    auto container = SVTableColumnTextContainer::make(NSMakeSize(80, 100));
    EXPECT_EQ(container->size().height, NSTextContainerUnboundedLength);
    container->setSize(NSMakeSize(90, 100));
    EXPECT_EQ(container->size(), NSMakeSize(90, NSTextContainerUnboundedLength));
}

TEST(SVTableColumnLayoutManager, CellHeights) {
    auto spaced = NSMutableParagraphStyle::make();
    spaced->setLineSpacing(3);
    ShownTable shown({{"ab"}, {"a\nb"}, {""}, {"last"}});
    NSAttributes lastAttributes = tenPoint();
    lastAttributes[NSParagraphStyleAttributeName] = NSAny(std::static_pointer_cast<NSObject>(spaced));
    shown.table->setAttributedString(NSAttributedString("last", lastAttributes), 0, 3);
    auto lm = shown.columnLayout(0);
    const double paddings = SVTABLE_CELL_TOP_PADDING + SVTABLE_CELL_BOTTOM_PADDING;
    EXPECT_EQ(lm->heightOfCellAtRowID(shown.row(0)), 10 + paddings);
    EXPECT_EQ(lm->heightOfCellAtRowID(shown.row(1)), 20 + paddings);
    // An empty (unpopulated) cell is the table's empty-cell height, padded once.
    EXPECT_EQ(lm->heightOfCellAtRowID(shown.row(2)), shown.layout->emptyCellHeight());
    // The last cell adds its paragraph's line spacing to its lines.
    const NSRange last = lm->glyphRangeForRowID(shown.row(3));
    const double lines = lm->boundingRectForGlyphRange(last, lm->columnTextContainer()).size.height;
    EXPECT_EQ(lm->heightOfCellAtRowID(shown.row(3)), std::round(lines + 3 + paddings));
    EXPECT_TRUE(NSRangeIsNotFound(lm->glyphRangeForRowID(NSUUID())));
}

TEST(SVTableColumnLayoutManager, DrawingLeavesOutHiddenRanges) {
    struct Case {
        const char* name;
        NSRange requested;
        std::vector<NSRange> hidden;
        std::vector<NSRange> pieces;
    };
    const Case cases[] = {
        {"no hidden range", {0, 10}, {}, {{0, 10}}},
        {"wholly inside one hidden row", {3, 2}, {{2, 5}}, {}},
        {"spanning a hidden row", {0, 10}, {{4, 2}}, {{0, 4}, {6, 4}}},
        {"two hidden rows given out of order", {0, 20}, {{12, 3}, {2, 3}}, {{0, 2}, {5, 7}, {15, 5}}},
        {"hidden row at the start", {5, 5}, {{0, 7}}, {{7, 3}}},
        {"hidden row elsewhere", {5, 5}, {{20, 2}}, {{5, 5}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SVTableGlyphRangesOutsideHiddenRanges(c.requested, c.hidden), c.pieces) << c.name;
}

TEST(SVTableColumnLayoutManager, HiddenRowsHideTheirViews) {
    ShownTable shown({{"r0"}, {"r1"}, {"r2"}, {"r3"}});
    auto lm = shown.columnLayout(0);
    auto view = SVMacBaseTextView::make(NSMakeRect(0, 0, 100, 400), lm->columnTextContainer());
    for (NSUInteger r = 0; r < 4; ++r)
        shown.layout->setYPosition(r * 100.0, shown.row(r), true);
    // Cell height 10 + paddings.
    auto inRow1 = std::make_shared<NSView>(NSMakeRect(5, 105, 10, 10));
    auto inRow2 = std::make_shared<NSView>(NSMakeRect(5, 205, 10, 10)); // between the two hidden rows
    auto inRow0 = std::make_shared<NSView>(NSMakeRect(5, 5, 10, 10));
    auto token = std::make_shared<SVInlineAttachmentView>(NSMakeRect(5, 110, 10, 10));
    auto whole = std::make_shared<NSView>(view->bounds());
    for (auto& v : std::vector<std::shared_ptr<NSView>>{inRow1, inRow2, inRow0, token, whole})
        view->addSubview(v);
    token->setHidden(true);

    lm->setHiddenRows(std::vector<NSUUID>{shown.row(1), shown.row(3)});
    EXPECT_TRUE(inRow1->isHidden());
    EXPECT_TRUE(inRow2->isHidden()); // the union runs from row 1 to row 3
    EXPECT_FALSE(inRow0->isHidden());
    EXPECT_FALSE(whole->isHidden());
    EXPECT_EQ(lm->currentlyHiddenSubviews().size(), 2u);

    lm->setHiddenRows(std::vector<NSUUID>{shown.row(1), shown.row(3)}); // the same: nothing
    EXPECT_EQ(lm->currentlyHiddenSubviews().size(), 2u);
    lm->setHiddenRows(std::nullopt);
    EXPECT_FALSE(inRow1->isHidden());
    EXPECT_FALSE(inRow2->isHidden());
    EXPECT_TRUE(token->isHidden()); // tokens are never shown or hidden here
    EXPECT_TRUE(lm->currentlyHiddenSubviews().empty());
}

TEST(SVTableColumnLayoutManager, ARowMovedAwayFromItsPlaceIsStillDrawnWhereItIs) {
    ShownTable shown({{"r0"}, {"r1"}, {"r2"}, {"r3"}});
    auto lm = shown.columnLayout(0);
    // Row 0 is dragged down (hidden, at 200); the others moved up into its place.
    const double ys[] = {200, 0, 20, 40};
    for (NSUInteger r = 0; r < 4; ++r)
        shown.layout->setYPosition(ys[r], shown.row(r), true);
    const NSRect top = NSMakeRect(0, 0, 100, 15);
    const NSRange row1 = lm->glyphRangeForRowID(shown.row(1));
    const NSRange row2 = lm->glyphRangeForRowID(shown.row(2));
    // Without hidden rows the platform's answer stops at the first line, which lies far below.
    const NSRange plain = lm->glyphRangeForBoundingRect(top, lm->columnTextContainer());
    EXPECT_LE(NSMaxRange(plain), row1.location);
    lm->setHiddenRows(std::vector<NSUUID>{shown.row(0)});
    const NSRange drawn = lm->glyphRangeForBoundingRect(top, lm->columnTextContainer());
    EXPECT_LE(drawn.location, row1.location);
    EXPECT_GE(NSMaxRange(drawn), NSMaxRange(row1));
    EXPECT_LE(NSMaxRange(drawn), row2.location); // row 2 starts below the rectangle
    // A rectangle over the bottom of row 1 and the top of row 2 draws both, not row 3.
    const NSRange lower =
        lm->glyphRangeForBoundingRect(NSMakeRect(0, 18, 100, 10), lm->columnTextContainer());
    EXPECT_LE(lower.location, row1.location);
    EXPECT_GE(NSMaxRange(lower), NSMaxRange(row2));
    EXPECT_LE(NSMaxRange(lower), lm->glyphRangeForRowID(shown.row(3)).location);
}

TEST(SVTableLayoutManager, MovedRowsAndRemovedColumns) {
    ShownTable shown({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    auto c0 = shown.columnLayout(0);
    auto c1 = shown.columnLayout(1);
    const NSUUID moved = shown.row(2);
    shown.table->moveRowAtIndex(2, 0);
    shown.layout->updateForMovedRow(moved);
    EXPECT_EQ(NSUTF8(c0->columnTextStorage()->string()), "c\u2029a\u2029b");
    EXPECT_EQ(c0->glyphRangeForRowID(moved), NSMakeRange(0, 1));
    EXPECT_EQ(NSUTF8(c1->columnTextStorage()->string()), "3\u20291\u20292");
    shown.layout->removeColumnLayoutManagerForColumn(shown.column(1));
    EXPECT_EQ(shown.layout->columnLayoutManagers().size(), 1u);
    EXPECT_NE(shown.columnLayout(1), c1); // made again on next use
    EXPECT_EQ(c0->width(), shown.layout->columnWidthManager()->widthOfColumn(shown.column(0)));
}
