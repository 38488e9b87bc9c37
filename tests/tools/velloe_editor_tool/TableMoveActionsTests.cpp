// velloe-editor's drags of table columns and rows: the handle dragged with the mouse, the table
// after the drop with what was announced, undo and redo of the move, a drag far enough to scroll,
// hiding as a drag does, and bad requests.
#include "TableActionsTestSupport.h"
#include "appkit/NSViewAnimation.h"

namespace {

// Drives the editor through text actions on a small table and checks the printed report by looking
// for substrings in it. Each test opens a note from text in which tabs part the cells and newlines
// part the rows, then runs its actions in order on that one table, so a later step starts from
// what the earlier ones left. Pending animations are discarded on both sides of a test, and the
// store's worker is drained before the base fixture is torn down.
class TableMoveActionsTest : public TableActionsTest {
public:
    void SetUp() override {
        standin_discardAnimations();
        TableActionsTest::SetUp();
    }
    void TearDown() override {
        // A drop saves at once, on the worker: the save is done before the editor goes.
        if (auto worker = store.noteContext->workerManagedObjectContext())
            worker->performBlockAndWait([] {});
        standin_discardAnimations();
        TableActionsTest::TearDown();
    }
};

} // namespace

// TO is the index the column has after the drop, not a gap between columns: moving 0 to 2 shifts
// "Qty" and "Note" one place left. Actions and the "now column" line count from 0, the
// announcement from 1, hence "column 1 to position 3".
TEST_F(TableMoveActionsTest, DraggingAColumnMovesItAndUndoPutsItBack) {
    ASSERT_NO_FATAL_FAILURE(open(u"Item\tQty\tNote\nmilk\t1\tfresh"));
    auto out = run("drag-column 0 --to 2");
    EXPECT_TRUE(has(out, "dragged column 0: now column 2")) << out;
    EXPECT_TRUE(has(out, "announced: \"Moved column 1 to position 3\"")) << out;
    EXPECT_TRUE(has(out, "row 0: \"Qty\" | \"Note\" | \"Item\"")) << out;
    EXPECT_TRUE(has(out, "row 1: \"1\" | \"fresh\" | \"milk\"")) << out;
    out = run("undo");
    out = run("dump-table");
    EXPECT_TRUE(has(out, "row 0: \"Item\" | \"Qty\" | \"Note\"")) << out;
    out = run("redo");
    out = run("dump-table");
    EXPECT_TRUE(has(out, "row 0: \"Qty\" | \"Note\" | \"Item\"")) << out;
    // Saved as the table now stands.
    EXPECT_TRUE(has(out, "saved: 3 columns, 2 rows\n  row 0: \"Qty\" | \"Note\" | \"Item\"")) << out;
}

TEST_F(TableMoveActionsTest, RowsDragBothWaysAndOntoThemselves) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\nb\nc\nd"));
    struct Step {
        const char* action;
        const char* landed;
        const char* announced;
        const char* first; // row 0 afterwards
    };
    // Each drag works on the order the one before left: abcd, bcda, bacd, bacd, cbad. Dropping a
    // row on its own place still reports where it is, but announces a cancel instead of a move.
    for (const auto& step : std::vector<Step>{
             {"drag-row 0 --to 3", "now row 3", "Moved row 1 to position 4", "row 0: \"b\""},
             {"drag-row 3 --to 1", "now row 1", "Moved row 4 to position 2", "row 0: \"b\""},
             {"drag-row 2 --to 2", "now row 2", "Canceled reordering row", "row 0: \"b\""},
             {"drag-row 2 --to 0", "now row 0", "Moved row 3 to position 1", "row 0: \"c\""},
         }) {
        const auto out = run(step.action);
        EXPECT_TRUE(has(out, step.landed)) << out;
        EXPECT_TRUE(has(out, std::string("announced: \"") + step.announced + "\"")) << out;
        EXPECT_TRUE(has(out, step.first)) << out;
    }
    // Row 0 reads "b" after three of the four steps, so only the remaining rows prove where "a"
    // and "d" ended up.
    EXPECT_TRUE(has(run("dump-table"), "row 1: \"b\"\n  row 2: \"a\"\n  row 3: \"d\""));
}

TEST_F(TableMoveActionsTest, ADragPastWhatIsVisibleScrollsTheTable) {
    // Twelve columns, far wider than the editor.
    ASSERT_NO_FATAL_FAILURE(open(u"c0\tc1\tc2\tc3\tc4\tc5\tc6\tc7\tc8\tc9\tc10\tc11"));
    auto out = run("drag-column 0 --to 11");
    EXPECT_TRUE(has(out, "now column 11")) << out;
    EXPECT_TRUE(has(out, "row 0: \"c1\" | \"c2\"")) << out;
    EXPECT_TRUE(has(out, "\"c11\" | \"c0\"")) << out;
    // The way back starts at the far right end, so this drag has to reach columns to the left, and
    // it restores the first order.
    out = run("drag-column 11 --to 0");
    EXPECT_TRUE(has(out, "row 0: \"c0\" | \"c1\"")) << out;
}

TEST_F(TableMoveActionsTest, HidingLeavesTheTableAloneAndShowingShowsEverything) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\tc\nd\te\tf"));
    auto out = run("hide-column 0");
    EXPECT_TRUE(has(out, "hidden columns: 0; hidden rows: -")) << out;
    EXPECT_TRUE(has(out, "grid lines: left out in (0, 0,")) << out;
    out = run("hide-column 2");
    EXPECT_TRUE(has(out, "hidden columns: 0,2")) << out;
    // Column 0 stays in the hidden list, where the semicolon closes it and so rules out "0,2", yet
    // the grid lines are whole again.
    out = run("show-column 2");
    EXPECT_TRUE(has(out, "hidden columns: 0;")) << out;
    EXPECT_TRUE(has(out, "grid lines: whole")) << out;
    out = run("hide-row 1");
    EXPECT_TRUE(has(out, "hidden rows: 1")) << out;
    // Row 0 was never hidden; showing it clears hidden row 1 too.
    out = run("show-row 0");
    EXPECT_TRUE(has(out, "hidden rows: -")) << out;
    EXPECT_TRUE(has(run("dump-table"), "row 0: \"a\" | \"b\" | \"c\"")) << out;
}

TEST_F(TableMoveActionsTest, BadRequestsFailWithAReason) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb"));
    struct Case {
        const char* action;
        const char* message;
    };
    for (const auto& c : std::vector<Case>{
             {"drag-column 0 --to 5", "the table has 2 columns; no column 5"},
             {"drag-row 0 --to x", "drag-row takes FROM --to TO [--table N]"},
             {"drag-column 0 --table 0", "drag-column takes FROM --to TO [--table N]"},
             {"drag-column 0 --to 1 --table 3", "the note has 1 tables; there is no table 3"},
             {"hide-row 4", "the table has 1 rows; no row 4"},
         }) {
        const auto out = run(c.action, false);
        EXPECT_TRUE(has(out, c.message)) << c.action << ": " << out;
    }
}
