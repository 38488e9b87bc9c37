/*
 * Checks a table that creates views only for the rows on screen: row geometry, cell reuse,
 * selection and highlight drawing. The fixture registers a builder that makes cells, and a helper
 * puts a table in a scroll view and window, connects it to its rows and loads it. While laying
 * out, the table asks the data source for heights and the delegate for cells, and those requests
 * end in the builder when no used cell is at hand. Two counters keep these steps apart, one for
 * cells requested and one for cells built, so reuse shows as the second staying behind the first.
 */
#include "AppKitTestSupport.h"
#include "appkit/NSClipView.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSNib.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSTableView.h"
#include "appkit/NSTextField.h"
#include <algorithm>

namespace {

// The builder is registered under this name, and the table looks the nib up by it. The identifier
// below is a separate key, under which the table hands out cells made from that nib.
const std::string kCellNib = "TableTestCell";
const std::string kCellIdentifier = "TableTestCellIdentifier";

// Rows of the given heights, every fifth a group row (a section header), whose headers cannot be
// chosen. Cells come from the registered interface file and show their row number.
class Rows : public NSObject, public NSTableViewDataSource, public NSTableViewDelegate {
public:
    // The heights fix the row count as well. A test may change them later, but the table takes no
    // notice until it is reloaded.
    explicit Rows(std::vector<CGFloat> heights) : heights(std::move(heights)) {}
    NSInteger numberOfRowsInTableView(NSTableView&) override {
        return static_cast<NSInteger>(heights.size());
    }
    CGFloat tableViewHeightOfRow(NSTableView&, NSInteger row) override {
        // No bounds check, so the row must be from 0 up to one less than the count. A negative row
        // would turn into a huge index.
        return heights[static_cast<size_t>(row)];
    }
    // Rows 0, 5, 10 and so on are headers. The selection rule below is built on this one, so the
    // two cannot disagree.
    bool tableViewIsGroupRow(NSTableView&, NSInteger row) override { return row % 5 == 0; }
    bool tableViewShouldSelectRow(NSTableView& table, NSInteger row) override {
        return !tableViewIsGroupRow(table, row);
    }
    std::shared_ptr<NSView> tableView(NSTableView& table, const std::shared_ptr<NSTableColumn>&,
                                      NSInteger row) override {
        // Counts every request, whether the table answers it with a new cell or a reused one.
        ++cellsAsked;
        auto cell = std::dynamic_pointer_cast<NSTableCellView>(
            table.makeViewWithIdentifier(kCellIdentifier, nullptr));
        // A reused cell still carries the text of its former row, so the text must be set on each
        // request.
        if (cell && cell->textField())
            cell->textField()->setStringValue("row " + std::to_string(row));
        return cell;
    }
    void tableViewSelectionDidChange(NSTableView& table) override {
        // Notes the selection as it stands after the change, with -1 for none, so the list reads
        // as the history of selections.
        selections.push_back(table.selectedRow());
    }

    std::vector<CGFloat> heights;
    int cellsAsked = 0;
    std::vector<NSInteger> selections;
};

class TableView : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        // The builder captures the fixture to count the cells it makes, so it must not outlive the
        // test; tearing down unregisters it.
        NSNib::registerBuilder(kCellNib, [this](NSNibBuilderContext& context) {
            ++cellsMade;
            auto cell = context.addTopLevel(std::make_shared<NSTableCellView>(NSMakeRect(0, 0, 200, 20)));
            auto label = context.add(NSTextField::labelWithString(""));
            cell->addSubview(label);
            // Adding the label as a subview only makes it visible. This call is what lets the
            // delegate and the text helper find it through the cell.
            cell->setTextField(label);
            return true;
        });
    }
    void TearDown() override {
        NSNib::unregisterBuilder(kCellNib);
        AppKitTest::TearDown();
    }
    // The table in a scroll view of the given height, in a window.
    std::shared_ptr<NSTableView> tableIn(const std::shared_ptr<Rows>& rows, CGFloat visibleHeight) {
        // The window and scroll view are kept in the fixture, so they live on after this returns
        // and the table stays in its window for the rest of the test.
        window = NSWindow::make(NSMakeRect(0, 0, 200, visibleHeight));
        scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 200, visibleHeight));
        auto table = std::make_shared<NSTableView>(NSMakeRect(0, 0, 200, 0));
        // Without spacing, a row's position is simply the sum of the heights above it, which keeps
        // the expected numbers easy to work out.
        table->setIntercellSpacing(NSSize{0, 0});
        table->registerNib(NSNib::nibNamed(kCellNib), kCellIdentifier);
        table->setDataSource(rows);
        table->setDelegate(rows);
        scroll->setDocumentView(table);
        window->contentView()->addSubview(scroll);
        // Comes last because the rows to load depend on the data source, the delegate and the
        // visible height of the scroll view.
        table->reloadData();
        return table;
    }
    static std::string cellText(NSTableView& table, NSInteger row) {
        auto cell = std::dynamic_pointer_cast<NSTableCellView>(table.viewAtColumn(0, row, false));
        return cell && cell->textField() ? cell->textField()->stringValue() : "<none>";
    }

    int cellsMade = 0;
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSScrollView> scroll;
};

TEST_F(TableView, RowsAreMeasuredAndFoundByPoint) {
    auto rows = std::make_shared<Rows>(std::vector<CGFloat>{25, 19, 19, 6, 19, 25});
    auto table = tableIn(rows, 500);
    EXPECT_EQ(table->numberOfRows(), 6);
    // 25 + 19 + 19 + 6 + 19 + 25 = 113. Row 2 starts below the first two rows, at 25 + 19 = 44.
    EXPECT_EQ(table->contentHeight(), 113);
    EXPECT_EQ(table->fittingSize().height, 113);
    EXPECT_EQ(table->rectOfRow(2), NSMakeRect(0, 44, 200, 19));
    // The table is flipped: y grows downward from row 0.
    for (auto [y, row] : std::vector<std::pair<CGFloat, NSInteger>>{
             {0, 0}, {24.9, 0}, {25, 1}, {63, 3}, {68.9, 3}, {69, 4}, {112.9, 5}, {113, -1}, {-1, -1}})
        EXPECT_EQ(table->rowAtPoint(NSMakePoint(10, y)), row) << y;
    // The height is inside row 1, but x lies beyond the table's width of 200.
    EXPECT_EQ(table->rowAtPoint(NSMakePoint(250, 30)), -1);
    EXPECT_TRUE(table->isGroupRow(0));
    EXPECT_TRUE(table->isGroupRow(5));
    EXPECT_FALSE(table->isGroupRow(1));
    EXPECT_TRUE(table->rowViewAtRow(5, false)->isGroupRowStyle());
    EXPECT_EQ(cellText(*table, 4), "row 4");
    // Spacing between rows is part of each row.
    table->setIntercellSpacing(NSSize{3, 2});
    table->reloadData();
    // Six rows with 2 points of spacing each add 12 to the 113.
    EXPECT_EQ(table->contentHeight(), 125);
}

TEST_F(TableView, OnlyVisibleRowsHaveViewsAndCellsAreReused) {
    auto rows = std::make_shared<Rows>(std::vector<CGFloat>(100000, 20));
    auto table = tableIn(rows, 100);
    EXPECT_EQ(table->numberOfRows(), 100000);
    // A visible height of 100 holds five rows of 20, and only those five are asked for out of
    // 100000.
    EXPECT_EQ(table->visibleRowRange(), NSMakeRange(0, 5));
    EXPECT_EQ(rows->cellsAsked, 5);
    EXPECT_EQ(cellText(*table, 4), "row 4");
    EXPECT_FALSE(table->rowViewAtRow(5, false));
    // Scrolling far down: the rows that left give their cells to the rows that came.
    table->scrollRowToVisible(50000);
    EXPECT_TRUE(NSLocationInRange(50000, table->visibleRowRange()));
    EXPECT_EQ(cellText(*table, 50000), "row 50000");
    EXPECT_FALSE(table->rowViewAtRow(0, false));
    // Still five after the jump, so every cell now on screen was built for an earlier row.
    EXPECT_EQ(cellsMade, 5);
    // Scrolling by moving the clip view, as a wheel does.
    scroll->contentView()->setBoundsOrigin(NSMakePoint(0, 200));
    // An offset of 200 puts row 10 at the top, since 200 / 20 = 10.
    EXPECT_EQ(table->visibleRowRange(), NSMakeRange(10, 5));
    EXPECT_EQ(cellText(*table, 12), "row 12");
    EXPECT_LE(cellsMade, 10);
}

TEST_F(TableView, SelectionHighlightsRowsAndClicksAskTheDelegate) {
    auto rows = std::make_shared<Rows>(std::vector<CGFloat>(8, 20));
    auto table = tableIn(rows, 200);
    EXPECT_EQ(table->selectedRow(), -1);
    table->selectRowIndexes(NSIndexSet(2), false);
    EXPECT_TRUE(table->rowViewAtRow(2, false)->isSelected());
    // One row at a time unless several are allowed.
    table->selectRowIndexes(NSIndexSet{3, 4}, true);
    // Two rows were asked for, with extension of the old selection, yet only the last one stays
    // and row 2 loses its highlight.
    EXPECT_EQ(table->selectedRowIndexes(), NSIndexSet(4));
    EXPECT_FALSE(table->rowViewAtRow(2, false)->isSelected());
    // A click on a header is refused by the delegate; on a row it selects.
    auto clickRow = [&](NSInteger row) {
        const NSRect rect = table->rectOfRow(row);
        // Mouse events carry window locations, so the middle of the row is converted out of the
        // table's coordinates; a null view stands for the window.
        const NSPoint point = table->convertPointToView(NSMakePoint(NSMidX(rect), NSMidY(rect)), nullptr);
        window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, point));
        window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseUp, point));
    };
    // Row 5 is a header. The refused click leaves row 4 selected and does not clear the selection.
    clickRow(5);
    EXPECT_EQ(table->selectedRow(), 4);
    clickRow(6);
    EXPECT_EQ(table->selectedRow(), 6);
    // Fewer rows: a selection beyond them goes.
    rows->heights.resize(4);
    // Four rows remain, so the selected row 6 no longer exists.
    table->reloadData();
    EXPECT_EQ(table->selectedRow(), -1);
    table->selectRowIndexes(NSIndexSet(1), false);
    table->deselectAll(nullptr);
    // The refused click left no entry, while the reload that dropped row 6 reported -1 just as an
    // explicit deselection does. Selections made in code are reported like clicks.
    EXPECT_EQ(rows->selections, (std::vector<NSInteger>{2, 4, 6, -1, 1, -1}));
    // Selected rows draw the highlight.
    table->selectRowIndexes(NSIndexSet(1), false);
    auto fills = [&](NSInteger row) {
        auto drawn = table->rowViewAtRow(row, false)->standin_recordDrawRect();
        const auto& list = drawn->displayList();
        // Only fill operations are counted, so whatever else a row draws does not affect the
        // result.
        return std::count_if(list.begin(), list.end(),
                             [](const CGDisplayOp& op) { return op.kind == CGDisplayOpKind::Fill; });
    };
    EXPECT_EQ(fills(1), 1);
    EXPECT_EQ(fills(2), 0);
}

} // namespace
