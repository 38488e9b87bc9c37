// velloe-editor's range selection and formatting actions: a range named by its corners, a mouse
// drag through cells and a knob, Shift-clicks, formatting of the selected cells with its undo,
// and the failures of bad words.
#include "TableActionsTestSupport.h"
#include "VelloeEditorTableActions.h"
#include "tables/SVMacTableAttachmentViewController.h"

namespace {

TEST_F(TableActionsTest, SelectCellsPrintsTheRangeAndItsChrome) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\tc\nd\te\tf\ng\th\ti"));
    EXPECT_TRUE(has(run("format bold", false), "nothing is selected"));
    auto out = run("select-cells 1,0:2,1");
    EXPECT_TRUE(has(out, "selection cells 1,2 by 0,1")) << out;
    EXPECT_TRUE(has(out, "outline (")) << out;
    EXPECT_TRUE(has(out, "start knob at (")) << out;
    EXPECT_TRUE(has(out, "handles: column hidden, row hidden")) << out;
    EXPECT_TRUE(has(out, "outline menu: \"Delete Cell Contents\"")) << out;
    EXPECT_TRUE(has(out, "keys go to the outline")) << out;
    // The corners in either order make the same range; the first named is the anchor.
    out = run("select-cells 2,2:0,1");
    EXPECT_TRUE(has(out, "selection cells 0,1,2 by 1,2")) << out;
    // Shift with the arrows moves the corner away from the anchor.
    out = run("key shift+left");
    EXPECT_TRUE(has(out, "selection cells 0,1,2 by 1,2")) << out;
    out = run("key shift+right");
    EXPECT_TRUE(has(out, "selection cells 1,2 by 1,2")) << out;
    for (const auto& [words, message] : std::vector<std::pair<std::string, std::string>>{
             {"select-cells 0,0", "select-cells takes C0,R0:C1,R1"},
             {"select-cells 0,0:9,0", "no cell 9,0"},
             {"select-cells x:0,0", "bad cell \"x\""},
             {"select-cells 0,0:1,1 --table 4", "there is no table 4"},
             {"format sparkly", "unknown style \"sparkly\""},
             {"mouse-drag 0,0 --start-knob --end-knob", "mouse-drag takes"}}) {
        EXPECT_TRUE(has(run(words, false), message)) << words;
    }
}

TEST_F(TableActionsTest, MouseDragsSelectRangesAndKnobsMoveTheirCorner) {
    // An editor lower than the note: the mouse still reaches every cell.
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\tc\nd\te\tf\ng\th\ti", NSMakeSize(500, 60)));
    struct Step {
        std::string action;
        std::string selection;
    };
    for (const auto& step : std::vector<Step>{
             {"mouse-drag 0,0", "selection cell 0,0"},
             {"mouse-drag 0,0 1,0 1,1", "selection cells 0,1 by 0,1"},
             {"mouse-drag 2,2 --end-knob", "selection cells 0,1,2 by 0,1,2"},
             {"mouse-drag 1,1 --start-knob", "selection cells 1,2 by 1,2"},
             {"mouse-drag 2,0", "selection cell 2,0"},
             {"mouse-drag 0,2 --shift", "selection cells 0,1,2 by 0,1,2"},
             {"mouse-drag 1,1 2,1 1,1", "selection cell 1,1"},
         }) {
        auto out = run(step.action);
        EXPECT_TRUE(has(out, step.selection)) << step.action << "\n" << out;
    }
}

TEST_F(TableActionsTest, FormatStylesTheSelectedCellsAndUndoes) {
    ASSERT_NO_FATAL_FAILURE(open(u"one\ttwo\nthree\tfour"));
    run("select-cells 0,0:1,0");
    auto out = run("format bold");
    EXPECT_TRUE(has(out, "cell 0,0 \"one\": bold; body")) << out;
    EXPECT_TRUE(has(out, "cell 1,0 \"two\": bold; body")) << out;
    EXPECT_FALSE(has(out, "cell 0,1")) << out;
    EXPECT_TRUE(has(out, "undo: \"Styling\"")) << out;
    // Some cell starts bold now: bold again turns it off.
    out = run("format bold");
    EXPECT_TRUE(has(out, "cell 0,0 \"one\": plain; body")) << out;
    out = run("format heading");
    EXPECT_TRUE(has(out, "cell 1,0 \"two\": plain; heading")) << out;
    out = run("format checklist");
    EXPECT_TRUE(has(out, "\"one\": plain; checklist")) << out;
    out = run("undo");
    EXPECT_TRUE(has(out, "undid \"Styling\"")) << out;
    out = run("dump-table");
    EXPECT_TRUE(has(out, "undo: \"Styling\", \"Styling\", \"Styling\"")) << out;
    // A whole column: every row of it.
    run("click-table 0 --cell 1,1");
    VelloeEditorTableController(*session, 0)->columnButtonPressed(nullptr);
    out = run("format underline");
    EXPECT_TRUE(has(out, "cell 1,0 \"two\": underline; heading")) << out;
    EXPECT_TRUE(has(out, "cell 1,1 \"four\": underline; body")) << out;
    EXPECT_FALSE(has(out, "cell 0,0")) << out;
}

} // namespace
