// velloe-editor's table actions: a scripted editing session in a table of a note of an
// in-memory store, with the cells after each step, the undo names, the table saved into the
// store and a second controller that follows.
#include "EditorToolTestSupport.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "editor/SVEditorAttachmentText.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"

namespace {

class TableActionsTest : public EditorToolTest {
public:
    void SetUp() override {
        attachmentsRegisterClasses();
        EditorToolTest::SetUp();
    }
    void TearDown() override {
        session.reset();
        if (auto worker = store.noteContext->workerManagedObjectContext())
            worker->performBlockAndWait([] {});
        EditorToolTest::TearDown();
    }
    // A note "Before", a table of the text (tabs between cells, lines between rows), "After".
    void open(const std::u16string& tableText) {
        auto made = SVNote::newEmptyNoteInFolder(store.folder);
        attachment = SVAttachment::newAttachmentWithIdentifier({}, made);
        SVSetTableOfAttachment(*attachment, *SVTable::makeWithText(tableText));
        NSMutableAttributedString text(NSAttributedString(u"Before\n"));
        text.appendAttributedString(SVEditorAttachmentString(attachment));
        text.appendAttributedString(NSAttributedString(u"\nAfter"));
        made->setAttributedString(NSAttributedString(text));
        (void)store.context->save();
        openNote(made, NSMakeSize(500, 600));
    }
    std::shared_ptr<SVAttachment> attachment;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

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
