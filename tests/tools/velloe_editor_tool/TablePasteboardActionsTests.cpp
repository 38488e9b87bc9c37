// velloe-editor's table pasteboard: a range copied from a table lists six representations with
// its plain text, pastes back into the table (growing it), pastes from a file, and the whole-table
// actions: copy, convert to text and reversing the column direction.
#include "TableActionsTestSupport.h"
#include <fstream>
#include <sys/stat.h>

namespace {

class TablePasteboardActionsTest : public TableActionsTest {
public:
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = folder.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// The position of each part in the text, in order; npos for a part missing or out of order.
bool inOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const auto& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos)
            return false;
    }
    return true;
}

TEST_F(TablePasteboardActionsTest, ACopiedRangeListsSixRepresentationsAndPastesBackGrowingTheTable) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\nc\td"));
    run("click-table 0 --cell 0,0");
    auto out = run("key shift+right");
    EXPECT_TRUE(has(out, "selection cells 0,1 by 0")) << out;
    run("copy");
    out = run("pasteboard");
    EXPECT_TRUE(
        inOrder(out, {"item 1: public.web-archive (", "item 1: public.html (", "item 1: public.flat-rtfd (",
                      "item 1: public.utf8-plain-text (3 bytes)", "item 1: com.corvane.velloe.table (",
                      "item 1: com.corvane.velloe.note-pasteboard-data (", "plain text: \"a\\tb\""}))
        << out;
    // The copied row of two cells pasted into the one cell at the end of the second row: a
    // column is added after it.
    run("click-table 0 --cell 1,1");
    run("key shift+down"); // nothing below: the range is the one cell
    out = run("paste");
    EXPECT_TRUE(has(out, "table 0: 3 columns, 2 rows; selection cells 1,2 by 1")) << out;
    out = run("dump-table");
    EXPECT_TRUE(has(out, "row 1: \"c\" | \"a\" | \"b\"")) << out;
    EXPECT_TRUE(has(out, "undo: \"Paste\"")) << out;
}

TEST_F(TablePasteboardActionsTest, PastingAFileIntoAnEditedCellAndTheWholeTableActions) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\n\t"));
    // A table of text from a file pasted into the empty row: it takes the empty cells and the
    // table grows at its end.
    auto out = run("load-pasteboard " + file("cells.txt", "1\t2\n3\t4\n"));
    EXPECT_TRUE(has(out, "the pasteboard holds 8 bytes")) << out;
    run("click-table 0 --cell 0,1");
    out = run("paste");
    EXPECT_TRUE(has(out, "table 0: 2 columns, 3 rows; selection cell 1,2")) << out;
    out = run("dump-table");
    EXPECT_TRUE(has(out, "row 1: \"1\" | \"2\"") && has(out, "row 2: \"3\" | \"4\"")) << out;
    // Bad files are refused with a clear error.
    EXPECT_TRUE(has(run("load-pasteboard " + folder.path() + "/missing.txt", false), "cannot be read"));
    // A named pipe is refused for what it is, at once: nothing waits for a writer.
    const std::string pipe = folder.path() + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_TRUE(has(run("load-pasteboard " + pipe, false), "cannot be read: a named pipe"));
    EXPECT_TRUE(has(run("load-pasteboard " + file("bad.txt", "\xff\xfe"), false), "is not UTF-8 text"));
    // Reversing the direction, copying the whole table, then turning it into text.
    out = run("reverse-table-direction");
    EXPECT_TRUE(has(out, "table columns now run right to left")) << out;
    EXPECT_TRUE(has(run("dump-table"), "right to left")) << out;
    run("copy-table");
    out = run("pasteboard");
    EXPECT_TRUE(has(out, "plain text: \"b\\ta\\n2\\t1\\n4\\t3\"")) << out;
    out = run("convert-to-text");
    EXPECT_TRUE(has(out, "the table is now text at {7, 11}")) << out;
    EXPECT_TRUE(has(run("dump-table", false), "there is no table 0"));
}

} // namespace
