// velloe-editor's table actions: a scripted editing session in a table of a note of an
// in-memory store, with the cells after each step, the undo names, the table saved into the
// store and a second controller that follows.
#include "TableActionsTestSupport.h"
#include "VelloeEditorTableActions.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "tables/SVTableTextViewManager.h"

namespace {

TEST_F(TableActionsTest, AScriptedSessionInATableReportsEachStepTheUndoNamesAndTheSavedTable) {
    ASSERT_NO_FATAL_FAILURE(open(u"Item\tQty\nmilk\t1"));
    auto out = run("click-table 0 --cell 0,1");
    EXPECT_TRUE(has(out, "table 0: 2 columns, 2 rows; selection cell 0,1")) << out;
    out = run("type \"eggs\"");
    EXPECT_TRUE(has(out, "row 1: \"milkeggs\" | \"1\"")) << out;
    out = run("key tab");
    EXPECT_TRUE(has(out, "selection cell 1,1")) << out;
    out = run("key return"); // the last row: a row is appended
    EXPECT_TRUE(has(out, "2 columns, 3 rows; selection cell 0,2")) << out;
    out = run("key return"); // still empty: it goes, and the caret leaves the table
    EXPECT_TRUE(has(out, "2 columns, 2 rows; selection none")) << out;
    EXPECT_TRUE(has(out, "selection {9, 0}")) << out;
    out = run("undo");
    out = run("undo");
    out = run("undo");
    EXPECT_TRUE(has(out, "undid \"Typing\"")) << out;
    EXPECT_TRUE(has(out, "row 1: \"milk\" | \"1\"")) << out;
    out = run("redo");
    out = run("dump-table");
    EXPECT_TRUE(has(out, "table 0: 2 columns, 2 rows")) << out;
    EXPECT_TRUE(has(out, "row 1: \"milkeggs\" | \"1\"")) << out;
    EXPECT_TRUE(has(out, "undo: \"Typing\"; redo: \"Add Row\"")) << out;
    EXPECT_TRUE(
        has(out, "saved: 2 columns, 2 rows\n  row 0: \"Item\" | \"Qty\"\n  row 1: \"milkeggs\" | \"1\""))
        << out;
    EXPECT_TRUE(has(out, "note text of the table: \"Item\\tQty\\nmilkeggs\\t1\"")) << out;
    EXPECT_TRUE(has(out, "second controller: 2 columns, 2 rows (in step)")) << out;
    // The note's own text is untouched by cell edits; saving the note keeps the table.
    ASSERT_TRUE(session->save().has_value());
    auto stored = SVAttachmentTableModel::make(attachment)->table();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)->stringForColumnID((*stored)->identifierForColumnAtIndex(0),
                                           (*stored)->identifierForRowAtIndex(1)),
              u"milkeggs");
}

TEST_F(TableActionsTest, AClickInALongTableTilesOnlyTheRowsInTheWindowAndScrollsToItsCell) {
    std::u16string text;
    for (int r = 0; r < 2000; ++r)
        text += u"r" + NSUTF16(std::to_string(r)) + u"\tx\n";
    ASSERT_NO_FATAL_FAILURE(open(text));
    for (const char* cell : {"0,1", "1,1500", "0,1999"}) {
        SCOPED_TRACE(cell);
        auto out = run(std::string("click-table 0 --cell ") + cell);
        EXPECT_TRUE(has(out, std::string("selection cell ") + cell)) << out;
        // The window shows some 24 rows of 25 points: the editor tiles about those, not 2000.
        auto controller = VelloeEditorTableController(*session, 0);
        ASSERT_TRUE(controller);
        const size_t tiled = controller->textViewManager()->rowIDs().size();
        EXPECT_GT(tiled, 0u);
        EXPECT_LT(tiled, 100u);
        // Nor were the rows scrolled past placed or given grid lines on the way there.
        EXPECT_LT(controller->tableLayoutManager()->rowPositions().size(), 200u);
        EXPECT_LT(controller->tableContentView()->horizontalStrokes().size(), 100u);
        // The clicked cell was scrolled into the window.
        const NSRect visible = session->view()->visibleRect();
        const NSRect cellRect = session->view()->convertRectFromView(
            controller->textViewManager()->frameOfCell(
                controller->table()->identifierForColumnAtIndex(cell[0] - '0'),
                controller->table()->identifierForRowAtIndex(std::stoul(std::string(cell).substr(2)))),
            controller->tableContentView().get());
        EXPECT_TRUE(NSContainsRect(visible, cellRect))
            << NSStringFromRect(visible) << " " << NSStringFromRect(cellRect);
    }
    run("type \"Z\"");
    EXPECT_TRUE(has(run("dump-table 0"), "row 1999: \"r1999Z\" | \"x\""));
}

TEST_F(TableActionsTest, AClickAtACellsEndStaysThereWhenAColumnBeforeItWidens) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\tc1:50\nd\te\tf"));
    run("click-table 0 --cell 0,1");
    run("type \"xxxxxxxxxxxxxxxx\""); // the first column's width follows once editing moves on
    run("click-table 0 --cell 2,0");
    auto out = run("type \"Q\"");
    EXPECT_TRUE(has(out, "row 0: \"a\" | \"b\" | \"c1:50Q\"")) << out;
}

TEST_F(TableActionsTest, BadTableActionsFailWithAClearLine) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb"));
    EXPECT_TRUE(has(run("click-table 3 --cell 0,0", false), "the note has 1 tables; there is no table 3"));
    EXPECT_TRUE(has(run("click-table 0 --cell 5,0", false), "no cell 5,0"));
    EXPECT_TRUE(has(run("click-table 0 --cell x", false), "bad cell"));
    EXPECT_TRUE(has(run("click-table 0 --row 0,0", false), "click-table takes N --cell C,R"));
    EXPECT_TRUE(has(run("dump-table 2", false), "there is no table 2"));
    EXPECT_FALSE(VelloeCheckEditorAction("click-table 0").has_value());
    EXPECT_TRUE(VelloeCheckEditorAction("dump-table").has_value());
}

} // namespace
