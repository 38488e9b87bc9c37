// A table's accessibility tree as an assistive technology meets it in a note: the table, its
// columns and rows named by header cells or by number, the cells with their index ranges and
// screen frames (tiled or not, left to right and right to left, scrolled sideways), the text
// proxy of the edited cell with its ranges kept inside the cell, the actions of a cell, the
// spoken summaries, and the tree after a structure edit.
#include "TableEditingTestSupport.h"
#include "appkit/NSAccessibilityTreeDump.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "foundation/NSValue.h"
#include "support/InMemoryNoteStore.h"
#include "tables/SVMTableAccessibilityTextViewProxyElement.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableAccessibilityController.h"
#include "tables/SVTableAccessibilityElement.h"
#include "tables/SVTableAttachmentView.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableScrollView.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <gtest/gtest.h>

namespace {

NSAttributedString bold(const std::string& text) {
    return NSAttributedString(text, {{TTAttributeNameFontHints, NSAny(static_cast<int64_t>(1))}});
}

// Rows of cells; the cells of the first `headerRows` rows in bold.
std::shared_ptr<SVTable> makeTable(const std::vector<std::vector<std::string>>& rows, size_t headerRows = 0) {
    auto table = SVTable::makeWithSize(rows.empty() ? 0 : rows[0].size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].empty())
                table->setAttributedString(r < headerRows ? bold(rows[r][c]) : NSAttributedString(rows[r][c]),
                                           c, r);
    return table;
}

template <class T> std::shared_ptr<T> as(const id& object) {
    return std::dynamic_pointer_cast<T>(object);
}

std::vector<std::string> labels(const std::vector<id>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements)
        out.push_back(NSAccessibilityOf(e)->accessibilityLabel());
    return out;
}

class TableAccessibilityTest : public TableEditingTest {
protected:
    void SetUp() override {
        TableEditingTest::SetUp();
        standin_SVAccessibilityClearRecordedAnnouncements();
        NSAccessibilityClearPostedNotifications();
    }
    // The table element, reached as a client reaches it: through the attachment view.
    static std::shared_ptr<SVMTableAccessibilityElement> tableElement(SVTableAttachmentViewController& c) {
        auto children = c.view()->accessibilityChildren();
        return children.size() == 1 ? as<SVMTableAccessibilityElement>(children.front()) : nullptr;
    }
    static std::shared_ptr<SVTableCellAccessibilityElement> cell(const SVMTableAccessibilityElement& table,
                                                                 NSInteger column, NSInteger row) {
        return as<SVTableCellAccessibilityElement>(table.accessibilityCellForColumn(column, row));
    }
    static NSUUID columnID(SVTableAttachmentViewController& c, NSUInteger i) {
        return c.table()->identifierForColumnAtIndex(i);
    }
    static NSUUID rowID(SVTableAttachmentViewController& c, NSUInteger i) {
        return c.table()->identifierForRowAtIndex(i);
    }
    // Where the tiler puts the cell, on screen.
    static NSRect screenFrameOfCell(SVTableAttachmentViewController& c, NSUInteger column, NSUInteger row) {
        return NSAccessibilityFrameInView(
            c.tableContentView(), c.textViewManager()->frameOfCell(columnID(c, column), rowID(c, row)));
    }
    void edit(SVTableAttachmentViewController& c, NSUInteger column, NSUInteger row) {
        c.beginEditingCellWithColumnID(columnID(c, column), rowID(c, row), SVTableCellLocationStart);
        NSRunLoop::main().standin_runUntilIdle();
    }
};

} // namespace

TEST_F(TableAccessibilityTest, AThreeByThreeTableWithAHeaderRow) {
    TableNote note(
        tableAttachment(*makeTable({{"Day", "Boat", "Seats"}, {"Mon", "Gull", "27"}, {"Tue", "", "34"}}, 1)));
    auto c = note.controller();
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->tableAXController()) << "made on first need only";
    EXPECT_FALSE(c->view()->isAccessibilityElement());
    auto table = tableElement(*c);
    ASSERT_TRUE(table);
    ASSERT_TRUE(c->tableAXController());
    EXPECT_EQ(table, tableElement(*c));
    EXPECT_EQ(table->accessibilityRole(), NSAccessibilityTableRole);
    EXPECT_EQ(table->accessibilityParent(), std::static_pointer_cast<NSObject>(c->view()));
    EXPECT_EQ(table->accessibilityFrame(), c->view()->accessibilityFrame());
    EXPECT_EQ(table->accessibilityRowCount(), 3);
    EXPECT_EQ(table->accessibilityColumnCount(), 3);

    // Columns are named by the header row; rows by their first cell only when it is a header
    // cell (the header row itself), else by number.
    EXPECT_EQ(labels(table->accessibilityColumns()), (std::vector<std::string>{"Day", "Boat", "Seats"}));
    EXPECT_EQ(labels(table->accessibilityRows()), (std::vector<std::string>{"Day", "row 2", "row 3"}));
    const auto children = table->accessibilityChildren();
    ASSERT_EQ(children.size(), 6u);
    EXPECT_EQ(NSAccessibilityOf(children[2])->accessibilityRole(), NSAccessibilityColumnRole);
    EXPECT_EQ(NSAccessibilityOf(children[3])->accessibilityRole(), NSAccessibilityRowRole);
    EXPECT_EQ(NSAccessibilityOf(children[3])->accessibilitySubrole(), NSAccessibilityTableRowSubrole);
    EXPECT_EQ(NSAccessibilityOf(children[4])->accessibilityIndex(), 1);
    EXPECT_EQ(NSAccessibilityOf(children[4])->accessibilityParent(),
              std::static_pointer_cast<NSObject>(table));

    // Cells: text, index ranges, parent row, the same object each time; none outside the table.
    auto seats = cell(*table, 2, 1);
    ASSERT_TRUE(seats);
    EXPECT_EQ(seats->accessibilityTitle(), "27");
    EXPECT_EQ(seats->accessibilityRoleDescription(), "cell");
    EXPECT_EQ(seats->accessibilityColumnIndexRange(), NSMakeRange(2, 1));
    EXPECT_EQ(seats->accessibilityRowIndexRange(), NSMakeRange(1, 1));
    EXPECT_EQ(seats->accessibilityParent(), children[4]);
    EXPECT_EQ(cell(*table, 2, 1), seats);
    EXPECT_EQ(NSAccessibilityOf(children[2])->accessibilityChildren()[1],
              std::static_pointer_cast<NSObject>(seats));
    EXPECT_EQ(NSAccessibilityOf(children[4])->accessibilityHeader(),
              std::static_pointer_cast<NSObject>(cell(*table, 0, 1)));
    for (auto [column, row] : std::vector<std::pair<NSInteger, NSInteger>>{{-1, 0}, {0, -1}, {3, 0}, {0, 3}})
        EXPECT_EQ(table->accessibilityCellForColumn(column, row), nullptr) << column << "," << row;
    EXPECT_EQ(table->accessibilityColumnHeaderUIElements(),
              (std::vector<id>{cell(*table, 0, 0), cell(*table, 1, 0), cell(*table, 2, 0)}));
    EXPECT_EQ(table->accessibilityRowHeaderUIElements(),
              (std::vector<id>{cell(*table, 0, 0), cell(*table, 0, 1), cell(*table, 0, 2)}));

    // Frames: where the tiler puts each cell, on screen; rows and columns unite their cells and
    // the cells sit side by side inside the table's frame.
    for (NSUInteger r = 0; r < 3; ++r)
        for (NSUInteger col = 0; col < 3; ++col)
            EXPECT_EQ(cell(*table, col, r)->accessibilityFrame(), screenFrameOfCell(*c, col, r))
                << col << "," << r;
    const NSRect first = cell(*table, 0, 1)->accessibilityFrame();
    const NSRect second = cell(*table, 1, 1)->accessibilityFrame();
    EXPECT_GT(first.size.width, 0);
    EXPECT_DOUBLE_EQ(NSMaxX(first), NSMinX(second));
    EXPECT_TRUE(NSContainsRect(table->accessibilityFrame(), first));
    EXPECT_EQ(NSAccessibilityOf(children[4])->accessibilityFrame(),
              CGRectUnion(CGRectUnion(first, second), cell(*table, 2, 1)->accessibilityFrame()));
    // Rows lie above one another on screen (Y up): the header row is the highest.
    EXPECT_GT(NSMinY(cell(*table, 0, 0)->accessibilityFrame()), NSMinY(first));

    // The header containers hold the handle once per column (row), the same object each time.
    auto header =
        table->accessibilityAttributeValue(NSAccessibilityHeaderAttribute).object<NSAccessibilityElement>();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->accessibilityRole(), NSAccessibilityGroupRole);
    EXPECT_TRUE(header->accessibilityChildren().empty()) << "no handle before a cell is edited";
    edit(*c, 1, 1);
    ASSERT_TRUE(c->columnButton());
    EXPECT_EQ(
        table->accessibilityAttributeValue(NSAccessibilityHeaderAttribute).object<NSAccessibilityElement>(),
        header);
    EXPECT_EQ(header->accessibilityChildren(), (std::vector<id>(3, c->columnButton())));
    auto names = table->accessibilityAttributeNames();
    EXPECT_NE(std::ranges::find(names, SVAccessibilityRowHeaderAXAttribute), names.end());
    auto rowHeader = table->accessibilityAttributeValue(SVAccessibilityRowHeaderAXAttribute)
                         .object<NSAccessibilityElement>();
    ASSERT_TRUE(rowHeader);
    EXPECT_EQ(rowHeader, table->rowHeaderContainerElement());
    EXPECT_EQ(rowHeader->accessibilityChildren(), (std::vector<id>(3, c->rowButton())));
}

TEST_F(TableAccessibilityTest, FramesOfCellsOutsideTheTilesAndRightToLeft) {
    // Thirty columns in a note 600 wide: only the first ones are tiled. Columns as wide as the
    // estimate, and columns wider than it (whose off-tile frames are placed by the estimate).
    for (const std::string word : {"c", "a cell wider than the estimate "})
        for (bool rightToLeft : {false, true}) {
            SCOPED_TRACE(word + (rightToLeft ? ": right to left" : ": left to right"));
            std::vector<std::vector<std::string>> rows(2, std::vector<std::string>(30));
            for (size_t i = 0; i < 30; ++i)
                rows[0][i] = word + std::to_string(i);
            auto model = makeTable(rows);
            if (rightToLeft)
                model->reverseColumnDirection();
            TableNote note(tableAttachment(*model));
            auto c = note.controller();
            ASSERT_TRUE(c);
            auto table = tableElement(*c);
            ASSERT_TRUE(table);
            const auto& tiled = c->textViewManager()->columnIdentifiers();
            ASSERT_LT(tiled.size(), 30u);
            NSUInteger offTile = 0;
            for (NSUInteger i = 0; i < 30; ++i)
                if (std::ranges::find(tiled, columnID(*c, i)) == tiled.end())
                    offTile = i;
            ASSERT_GT(offTile, 0u);
            // Every cell, tiled or not, is where the tiler reckons it, and neighbours touch: in a
            // right-to-left table the next column lies to the left.
            for (NSUInteger i = 0; i + 1 < 30; ++i) {
                const NSRect a = cell(*table, i, 1)->accessibilityFrame();
                const NSRect b = cell(*table, i + 1, 1)->accessibilityFrame();
                EXPECT_EQ(a, screenFrameOfCell(*c, i, 1)) << i;
                EXPECT_GT(a.size.width, 0) << i;
                EXPECT_NEAR(rightToLeft ? NSMinX(a) : NSMaxX(a), rightToLeft ? NSMaxX(b) : NSMinX(b), 0.001)
                    << i;
            }
            // Measuring the columns off the tiles changed the grid's width; what the table shows
            // stays inside it (a right-to-left table starts scrolled to its far end).
            auto clip = c->tableScrollView()->contentView();
            EXPECT_LE(NSMaxX(clip->bounds()), NSMaxX(clip->documentView()->frame()) + 0.001);
            // Scrolling the table sideways moves the cells on screen with it (the second column from
            // the left, scrolled to 300 and then 100 further).
            const NSUInteger second = rightToLeft ? 28 : 1;
            clip->scrollToPoint(NSMakePoint(300, 0));
            const NSRect before = cell(*table, second, 1)->accessibilityFrame();
            clip->scrollToPoint(NSMakePoint(400, 0));
            ASSERT_EQ(clip->bounds().origin.x, 400);
            EXPECT_NEAR(cell(*table, second, 1)->accessibilityFrame().origin.x, before.origin.x - 100, 0.001);
            EXPECT_EQ(cell(*table, second, 1)->accessibilityFrame(), screenFrameOfCell(*c, second, 1));
        }
}

TEST_F(TableAccessibilityTest, TheTextProxyAnswersTheEditedCellAlone) {
    TableNote note(tableAttachment(*makeTable({{"ab", "x"}, {"cdef", "y"}, {"ghi", "z"}})));
    auto c = note.controller();
    auto table = tableElement(*c);
    ASSERT_TRUE(table);
    auto proxy = c->tableAXController()->textViewProxyElement();
    ASSERT_TRUE(proxy);
    // Nothing edited: every answer is empty.
    EXPECT_TRUE(cell(*table, 0, 1)->accessibilityChildren().empty());
    EXPECT_EQ(proxy->accessibilityNumberOfCharacters(), 0);
    EXPECT_EQ(proxy->accessibilityStringForRange(NSMakeRange(0, 2)), u"");
    EXPECT_EQ(proxy->accessibilitySelectedTextRange(), NSNotFoundRange);
    EXPECT_EQ(proxy->accessibilityFrame(), NSZeroRect);
    EXPECT_EQ(proxy->accessibilityFrameForRange(NSMakeRange(0, 1)), NSZeroRect);
    EXPECT_EQ(proxy->accessibilityParent(), nullptr);

    // The caret in the middle cell of the first column ("ab\ncdef\nghi": the cell at 3, 4 long).
    edit(*c, 0, 1);
    auto view = c->currentlyEditingTextView();
    ASSERT_TRUE(view);
    ASSERT_EQ(proxy->cellTextRangeInTextView(), NSMakeRange(3, 4));
    view->setSelectedRange(NSMakeRange(5, 1));
    auto edited = cell(*table, 0, 1);
    EXPECT_EQ(edited->accessibilityChildren(), std::vector<id>{proxy});
    EXPECT_EQ(edited->accessibilityFocusedUIElement(), std::static_pointer_cast<NSObject>(proxy));
    EXPECT_TRUE(cell(*table, 0, 2)->accessibilityChildren().empty());
    EXPECT_EQ(table->accessibilityFocusedUIElement(), std::static_pointer_cast<NSObject>(edited));
    EXPECT_EQ(proxy->accessibilityParent(), std::static_pointer_cast<NSObject>(edited));
    EXPECT_EQ(proxy->accessibilityFrame(), edited->accessibilityFrame());
    // The focus, asked from the note down, ends at the proxy in place of the column's text view.
    EXPECT_EQ(view->accessibilityFocusedUIElement(), std::static_pointer_cast<NSObject>(proxy));
    EXPECT_EQ(note.window->contentView()->accessibilityFocusedUIElement(),
              std::static_pointer_cast<NSObject>(proxy));

    EXPECT_EQ(proxy->accessibilityNumberOfCharacters(), 4);
    EXPECT_EQ(proxy->accessibilitySelectedTextRange(), NSMakeRange(2, 1));
    // Ranges are cut to the cell first: past its end nothing of the next cell is read.
    struct Case {
        NSRange inCell;
        NSRange inView;
        std::u16string text;
    };
    const Case cases[] = {
        {{0, 4}, {3, 4}, u"cdef"}, {{1, 2}, {4, 2}, u"de"}, {{2, 10}, {5, 2}, u"ef"},
        {{4, 3}, {7, 0}, u""},     {{9, 1}, {7, 0}, u""},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(proxy->rangeInTextViewFromRangeInSelectedCell(k.inCell), k.inView) << k.inCell.location;
        EXPECT_EQ(proxy->accessibilityStringForRange(k.inCell), k.text) << k.inCell.location;
    }
    // From the column's text: a range that begins in the previous cell starts at 0.
    EXPECT_EQ(proxy->rangeInSelectedCellFromRangeInTextView(NSMakeRange(1, 4)), NSMakeRange(0, 2));
    EXPECT_EQ(proxy->rangeInSelectedCellFromRangeInTextView(NSMakeRange(6, 5)), NSMakeRange(3, 1));
    // Index 0 is the cell's first character, not the column's.
    EXPECT_EQ(proxy->accessibilityRangeForIndex(0), NSMakeRange(0, 1));
    EXPECT_EQ(proxy->accessibilityFrameForRange(NSMakeRange(0, 1)),
              view->accessibilityFrameForRange(NSMakeRange(3, 1)));
    ASSERT_TRUE(proxy->accessibilityAttributedStringForRange(NSMakeRange(1, 9)));
    EXPECT_EQ(proxy->accessibilityAttributedStringForRange(NSMakeRange(1, 9))->utf8String(), "def");
    // Selected ranges that cross the cell's edge are left out.
    view->setSelectedRanges({NSMakeRange(3, 1), NSMakeRange(6, 3)}, NSSelectionAffinityDownstream, false);
    EXPECT_EQ(proxy->accessibilitySelectedTextRanges(), std::vector<NSRange>{NSMakeRange(0, 1)});
    view->setSelectedRange(NSMakeRange(4, 3));
    EXPECT_EQ(proxy->accessibilitySelectedTextRanges(), std::vector<NSRange>{NSMakeRange(1, 3)});

    // The older interface answers about the cell too.
    view->setSelectedRange(NSMakeRange(4, 2));
    EXPECT_EQ(proxy->accessibilityAttributeValue(NSAccessibilityValueAttribute), NSAny("cdef"));
    EXPECT_EQ(proxy->accessibilityAttributeValue(NSAccessibilityNumberOfCharactersAttribute), NSAny(4));
    EXPECT_EQ(proxy->accessibilityAttributeValue(NSAccessibilitySelectedTextAttribute), NSAny("de"));
    EXPECT_EQ(proxy->accessibilityAttributeValue(NSAccessibilityRoleAttribute), NSAny("AXTextArea"));
    EXPECT_EQ(proxy->accessibilityAttributeValue(NSAccessibilityParentAttribute),
              NSAny(std::static_pointer_cast<NSObject>(edited)));
    EXPECT_EQ(NSAnyPointValue(proxy->accessibilityAttributeValue(NSAccessibilityPositionAttribute)),
              edited->accessibilityFrame().origin);
    EXPECT_EQ(
        proxy->accessibilityAttributeValueForParameter(NSAccessibilityStringForRangeParameterizedAttribute,
                                                       NSAny(NSValue::valueWithRange(NSMakeRange(2, 9)))),
        NSAny("ef"));
    EXPECT_EQ(proxy->accessibilityAttributeNames(), view->accessibilityAttributeNames());
    // A selection set through it lands in the edited cell.
    ASSERT_TRUE(proxy->accessibilityIsAttributeSettable(NSAccessibilitySelectedTextRangeAttribute));
    proxy->accessibilitySetValue(NSAny(NSValue::valueWithRange(NSMakeRange(1, 20))),
                                 NSAccessibilitySelectedTextRangeAttribute);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(4, 3));
}

TEST_F(TableAccessibilityTest, CellActionsFollowTheSelectionAndActOnTheTable) {
    TableNote note(tableAttachment(*makeTable({{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}})));
    auto c = note.controller();
    auto table = tableElement(*c);
    ASSERT_TRUE(table);
    edit(*c, 1, 1);
    auto e = cell(*table, 1, 1);
    const std::vector<std::string> all = {
        "Add row below",     "Add column after",      "Add row above",
        "Add column before", "Select current column", "Select current row",
        "Delete rows",       "Delete columns",        "Convert table to text"};
    EXPECT_EQ(e->accessibilityActionNames(), all);
    const std::vector<std::pair<std::string, std::string>> descriptions = {
        {"Add row below", "Add Row Below"},
        {"Add column after", "Add Column After"},
        {"Add row above", "Add Row Above"},
        {"Add column before", "Add Column Before"},
        {"Select current column", "Select Column"},
        {"Select current row", "Select Row"},
        {"Delete rows", "Delete 1 Row"},
        {"Delete columns", "Delete 1 Column"},
        {"Convert table to text", "Convert Table To Text"},
        {"Shout", ""}};
    for (const auto& [name, description] : descriptions)
        EXPECT_EQ(e->accessibilityActionDescription(name), description) << name;

    // Selecting the column goes through the column handle; then nothing but columns is selected.
    e->accessibilityPerformAction("Select current column");
    EXPECT_EQ(c->tableSelection()->type(), SVTableAttachmentSelectionType::Columns);
    EXPECT_EQ(c->tableSelection()->columns(), std::vector<NSUUID>{columnID(*c, 1)});
    auto spoken = standin_SVAccessibilityRecordedAnnouncements();
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(spoken.back().announcement, "column 2 selected");
    // A name the cell does not offer does nothing.
    e->accessibilityPerformAction("Shout");
    EXPECT_EQ(c->table()->columnCount(), 3u);

    // The tree follows structure edits: a row added below, then the first column deleted.
    edit(*c, 1, 1);
    const auto oldFirstColumn = table->accessibilityColumns().front();
    cell(*table, 1, 1)->accessibilityPerformAction("Add row below");
    EXPECT_EQ(table->accessibilityRowCount(), 4);
    EXPECT_EQ(labels(table->accessibilityRows()),
              (std::vector<std::string>{"row 1", "row 2", "row 3", "row 4"}));
    EXPECT_EQ(cell(*table, 1, 2)->accessibilityTitle(), "");
    EXPECT_EQ(cell(*table, 1, 3)->accessibilityTitle(), "h");
    EXPECT_EQ(note.undo->undoActionName(), "Add Row");
    edit(*c, 0, 0);
    auto doomed = cell(*table, 0, 0);
    cell(*table, 0, 0)->accessibilityPerformAction("Delete columns");
    EXPECT_EQ(table->accessibilityColumnCount(), 2);
    EXPECT_EQ(labels(table->accessibilityColumns()), (std::vector<std::string>{"column 1", "column 2"}));
    EXPECT_EQ(cell(*table, 0, 0)->accessibilityTitle(), "b");
    EXPECT_NE(table->accessibilityColumns().front(), oldFirstColumn);
    // The removed column's elements are let go; a stale one answers nothing found.
    EXPECT_EQ(doomed->columnIndex(), NSNotFound);
    EXPECT_EQ(doomed->accessibilityFrame(), NSZeroRect);
    EXPECT_EQ(c->tableAXController()
                      ->elementProvider()
                      ->cellElementForColumnID(doomed->columnID(), doomed->rowID())
                      .get() == doomed.get(),
              false);
    // The edited cell went with its column: the neighbour is edited; one column left and the
    // deletion of columns is no longer offered.
    edit(*c, 0, 0);
    cell(*table, 0, 0)->accessibilityPerformAction("Delete columns");
    edit(*c, 0, 0);
    const auto names = cell(*table, 0, 0)->accessibilityActionNames();
    EXPECT_EQ(std::ranges::find(names, "Delete columns"), names.end());
    EXPECT_NE(std::ranges::find(names, "Delete rows"), names.end());
}

// The action reaches the table controller by its message name: the cells' text replaces the table.
TEST_F(TableAccessibilityTest, ConvertingToTextFromACellReplacesTheTable) {
    TableNote note(tableAttachment(*makeTable({{"a", "b"}, {"c", "d"}})));
    auto c = note.controller();
    auto table = tableElement(*c);
    ASSERT_TRUE(table);
    edit(*c, 0, 0);
    cell(*table, 0, 0)->accessibilityPerformAction("Convert table to text");
    EXPECT_EQ(note.storage->string(), u"<a\tb\nc\td>");
}

TEST_F(TableAccessibilityTest, AOneRowTableNeverOffersToDeleteRows) {
    TableNote note(tableAttachment(*makeTable({{"a", "b", "c"}})));
    auto c = note.controller();
    auto table = tableElement(*c);
    ASSERT_TRUE(table);
    edit(*c, 0, 0);
    c->tableSelection()->selectRows({rowID(*c, 0)});
    const auto names = cell(*table, 0, 0)->accessibilityActionNames();
    EXPECT_EQ(std::ranges::find(names, "Delete rows"), names.end());
    c->tableSelection()->selectColumns({columnID(*c, 2)});
    EXPECT_EQ(cell(*table, 0, 0)->accessibilityActionDescription("Delete columns"), "Delete 1 Column");
}

TEST_F(TableAccessibilityTest, SelectingCellsThroughTheTableEditsTheFirstCellGiven) {
    TableNote note(tableAttachment(*makeTable({{"a", "b"}, {"c", "d"}})));
    auto c = note.controller();
    auto table = tableElement(*c);
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->accessibilitySelectedCells().empty());
    // A row element first is refused, and reported.
    {
        SVAssertCapture assertions;
        table->setAccessibilitySelectedCells({table->accessibilityRows().front(), cell(*table, 1, 1)});
        EXPECT_EQ(c->tableSelection()->type(), SVTableAttachmentSelectionType::None);
        ASSERT_EQ(assertions.failures().size(), 1u);
        EXPECT_EQ(assertions.failures()[0].message, "Expected a table cell element");
    }
    table->setAccessibilitySelectedCells({cell(*table, 1, 0), cell(*table, 0, 0)});
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(c->tableSelection()->type(), SVTableAttachmentSelectionType::Cell);
    EXPECT_EQ(table->accessibilitySelectedCells(), std::vector<id>{cell(*table, 1, 0)});
    // The caret at the end of the cell's text.
    auto view = c->currentlyEditingTextView();
    ASSERT_TRUE(view);
    EXPECT_EQ(c->tableAXController()->textViewProxyElement()->accessibilitySelectedTextRange(),
              NSMakeRange(1, 0));
    // Moving to another cell tells clients that the selected cells changed.
    NSAccessibilityClearPostedNotifications();
    edit(*c, 0, 1);
    bool told = false;
    for (const auto& posted : NSAccessibilityPostedNotifications())
        told |= posted.name == NSAccessibilitySelectedCellsChangedNotification &&
                posted.element.lock() == std::static_pointer_cast<NSObject>(table);
    EXPECT_TRUE(told);
    // A cell range lists its cells column by column.
    c->tableSelection()->selectCellRangeAtColumns({columnID(*c, 0), columnID(*c, 1)},
                                                  {rowID(*c, 0), rowID(*c, 1)});
    EXPECT_EQ(table->accessibilitySelectedCells(), (std::vector<id>{cell(*table, 0, 0), cell(*table, 0, 1),
                                                                    cell(*table, 1, 0), cell(*table, 1, 1)}));
}

TEST_F(TableAccessibilityTest, CellRangesAreSpokenOnceEach) {
    TableNote note(tableAttachment(*makeTable({{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}})));
    auto c = note.controller();
    ASSERT_TRUE(c);
    struct Case {
        std::vector<NSUInteger> columns, rows;
        std::string spoken;
    };
    const Case cases[] = {
        {{1}, {2}, "Selected column 2, row 3"},
        {{0, 1}, {0}, "Selected row 1, columns 1 to 2"},
        {{2}, {0, 1, 2}, "Selected column 3, rows 1 to 3"},
        {{0, 1}, {1, 2}, "Selected column 1, row 2, to column 2, row 3"},
    };
    for (const auto& k : cases) {
        std::vector<NSUUID> columns, rows;
        for (auto i : k.columns)
            columns.push_back(columnID(*c, i));
        for (auto i : k.rows)
            rows.push_back(rowID(*c, i));
        standin_SVAccessibilityClearRecordedAnnouncements();
        c->tableSelection()->selectCellRangeAtColumns(columns, rows);
        c->announceCellRangeSelectionChangeForAccessibilityIfNecessary();
        c->announceCellRangeSelectionChangeForAccessibilityIfNecessary();
        auto spoken = standin_SVAccessibilityRecordedAnnouncements();
        ASSERT_EQ(spoken.size(), 1u) << k.spoken;
        EXPECT_EQ(spoken[0].announcement, k.spoken);
        EXPECT_TRUE(spoken[0].highPriority);
        EXPECT_EQ(spoken[0].element.lock(), std::static_pointer_cast<NSObject>(note.window));
    }
    // Whole columns say nothing.
    standin_SVAccessibilityClearRecordedAnnouncements();
    c->tableSelection()->selectColumns({columnID(*c, 0)});
    c->announceCellRangeSelectionChangeForAccessibilityIfNecessary();
    EXPECT_TRUE(standin_SVAccessibilityRecordedAnnouncements().empty());
}

TEST_F(TableAccessibilityTest, HeaderCellsAreThoseStyledAsHeadings) {
    auto heading = [](int32_t style) {
        return NSAttributedString(
            "H", {{TTAttributeNameParagraphStyle,
                   NSAny(std::static_pointer_cast<NSObject>(TTParagraphStyle::paragraphStyleNamed(style)))}});
    };
    NSMutableAttributedString partlyBold("Ab");
    partlyBold.setAttributes({{TTAttributeNameFontHints, NSAny(static_cast<int64_t>(1))}}, NSMakeRange(0, 1));
    struct Case {
        const char* what;
        NSAttributedString text;
        bool header;
    };
    const Case cases[] = {
        {"title", heading(TTParagraphStyleTitle), true},
        {"heading", heading(TTParagraphStyleHeading), true},
        {"subheading", heading(TTParagraphStyleSubheading), true},
        {"body", heading(TTParagraphStyleBody), false},
        {"bold throughout", bold("Bold"), true},
        {"italic throughout",
         NSAttributedString("It", {{TTAttributeNameFontHints, NSAny(static_cast<int64_t>(2))}}), false},
        {"partly bold", partlyBold, false},
        {"plain", NSAttributedString("plain"), false},
        {"empty", NSAttributedString(""), false},
    };
    auto model = SVTable::makeWithSize(std::size(cases), 2);
    for (size_t i = 0; i < std::size(cases); ++i)
        model->setAttributedString(cases[i].text, i, 0);
    TableNote note(tableAttachment(*model));
    auto c = note.controller();
    auto table = tableElement(*c);
    ASSERT_TRUE(table);
    auto ax = c->tableAXController();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ax->isHeaderCellAtColumnID(columnID(*c, i), rowID(*c, 0)), cases[i].header)
            << cases[i].what;
        EXPECT_EQ(ax->titleForColumnID(columnID(*c, i)),
                  cases[i].header ? cases[i].text.utf8String() : "column " + std::to_string(i + 1))
            << cases[i].what;
    }
}

TEST_F(TableAccessibilityTest, AGoneViewControllerLeavesEveryAnswerEmpty) {
    std::shared_ptr<SVTableAccessibilityController> ax;
    std::shared_ptr<SVMTableAccessibilityElement> table;
    std::shared_ptr<SVTableCellAccessibilityElement> kept;
    {
        TableNote note(tableAttachment(*makeTable({{"a", "b"}})));
        auto c = note.controller();
        table = tableElement(*c);
        ASSERT_TRUE(table);
        ax = c->tableAXController();
        kept = cell(*table, 1, 0);
        ASSERT_TRUE(kept);
    }
    ASSERT_FALSE(ax->tableAttachmentViewController());
    EXPECT_EQ(table->accessibilityRowCount(), 0);
    EXPECT_TRUE(table->accessibilityChildren().empty());
    EXPECT_EQ(table->accessibilityFrame(), NSZeroRect);
    EXPECT_EQ(kept->accessibilityTitle(), "");
    EXPECT_EQ(kept->accessibilityFrame(), NSZeroRect);
    EXPECT_EQ(kept->columnIndex(), NSNotFound);
    kept->accessibilityPerformAction("Add row below");
    EXPECT_EQ(ax->textViewProxyElement()->accessibilityNumberOfCharacters(), 0);
}

TEST_F(TableAccessibilityTest, ANoteThatMayNotChangeKeepsItsTableWhateverIsAsked) {
    auto attachment = tableAttachment(*makeTable({{"a", "b"}, {"c", "d"}}));
    store.context->performBlockAndWait([&] { attachment->note()->markForDeletion(); });
    TableNote note(attachment);
    auto c = note.controller();
    auto table = tableElement(*c);
    ASSERT_TRUE(table);
    ASSERT_FALSE(c->isNoteEditable());
    // The cell is selected, though not edited, and its actions change nothing.
    table->setAccessibilitySelectedCells({cell(*table, 0, 0)});
    EXPECT_EQ(table->accessibilitySelectedCells(), std::vector<id>{cell(*table, 0, 0)});
    for (const auto& action : cell(*table, 0, 0)->accessibilityActionNames())
        cell(*table, 0, 0)->accessibilityPerformAction(action);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(c->table()->columnCount(), 2u);
    EXPECT_EQ(c->table()->rowCount(), 2u);
    EXPECT_EQ(cell(*table, 1, 1)->accessibilityTitle(), "d");
    EXPECT_FALSE(c->tableAXController()->swapCurrentColumnOrRow(true, true));
    c->tableAXController()->moveCurrentColumnOrRow(true, 1);
    EXPECT_EQ(cells(*c->table()), "a,b/c,d");
}

TEST_F(TableAccessibilityTest, TheHandlesOfferTheSwapsTheSelectionAllows) {
    TableNote note(tableAttachment(*makeTable({{"a", "b", "c"}, {"d", "e", "f"}})));
    auto c = note.controller();
    ASSERT_TRUE(c);
    struct Case {
        NSUInteger column, row;
        std::vector<std::string> columnSwaps, rowSwaps;
    };
    const Case cases[] = {
        {0, 0, {"SVSwapColumnForwardAction"}, {"SVSwapRowForwardAction"}},
        {1, 1, {"SVSwapColumnBackwardAction", "SVSwapColumnForwardAction"}, {"SVSwapRowBackwardAction"}},
        {2, 0, {"SVSwapColumnBackwardAction"}, {"SVSwapRowForwardAction"}},
    };
    for (const auto& k : cases) {
        edit(*c, k.column, k.row);
        auto columnHandle = c->columnButton();
        auto rowHandle = c->rowButton();
        ASSERT_TRUE(columnHandle && rowHandle);
        auto ax = columnHandle->tableAXController(); // made on the first request
        ASSERT_TRUE(ax);
        EXPECT_EQ(ax, c->tableAXController());
        EXPECT_EQ(columnHandle->accessibilityActionNames(), k.columnSwaps) << k.column;
        EXPECT_EQ(rowHandle->accessibilityActionNames(), k.rowSwaps) << k.row;
    }
    EXPECT_EQ(c->columnButton()->accessibilityActionDescription("SVSwapColumnBackwardAction"),
              "Swap column with previous column");

    // Performing a swap moves the edited column past its neighbour; the table's accessibility
    // controller swaps rows the same way.
    edit(*c, 1, 0);
    c->columnButton()->accessibilityPerformAction("SVSwapColumnForwardAction");
    EXPECT_EQ(cells(*c->table()), "a,c,b/d,f,e");
    edit(*c, 0, 1);
    EXPECT_TRUE(c->tableAXController()->swapCurrentColumnOrRow(false, false));
    EXPECT_EQ(cells(*c->table()), "d,f,e/a,c,b");
    // Nothing before the first row: nothing moves.
    edit(*c, 0, 0);
    EXPECT_FALSE(c->tableAXController()->swapCurrentColumnOrRow(false, false));
    c->rowButton()->accessibilityPerformAction("SVSwapRowBackwardAction");
    EXPECT_EQ(cells(*c->table()), "d,f,e/a,c,b");
    // A handle outside a table offers nothing of its own.
    auto loose = SVTableColumnRowButton::make(true, true);
    EXPECT_FALSE(loose->tableAXController());
    EXPECT_TRUE(loose->accessibilityActionNames().empty());
}
