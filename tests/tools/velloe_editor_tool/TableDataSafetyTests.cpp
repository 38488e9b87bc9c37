// velloe-editor keeps every table edit: typed text is in the store once the note is saved (or the
// editor goes) with no other action, a stored table that cannot be read is left as it is and
// every table action says why, an undo while no controller shows the table still changes it,
// and columns brought back by undo and redo take typing.
#include "TableActionsTestSupport.h"
#include "VelloeEditorTableActions.h"
#include "foundation/NSNotificationCenter.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include <atomic>
#include <fstream>

namespace {

class TableDataSafetyTest : public TableActionsTest {
public:
    // The table's stored bytes, read through a context of its own (as another program would).
    std::optional<NSData> storedBytes() {
        if (auto worker = store.noteContext->workerManagedObjectContext())
            worker->performBlockAndWait([] {});
        auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        context->setPersistentStoreCoordinator(store.noteContext->persistentStoreCoordinator());
        std::optional<NSData> data;
        const std::string identifier = attachment->identifier();
        context->performBlockAndWait([&] {
            if (auto found = SVAttachment::attachmentWithIdentifier(identifier, *context))
                data = found->mergeableData();
        });
        return data;
    }
    // The stored table's cell, or nothing when the stored table cannot be read.
    std::optional<std::u16string> storedCell(NSUInteger column, NSUInteger row) {
        auto bytes = storedBytes();
        if (!bytes)
            return std::nullopt;
        auto document = SVTableVersionedDocument::fromData(*bytes);
        if (!document)
            return std::nullopt;
        auto table = SVTable::makeWithDocument(std::move(*document));
        return table->stringForColumnID(table->identifierForColumnAtIndex(column),
                                        table->identifierForRowAtIndex(row));
    }
    // Writes bytes over the stored table, as a damaged file or a newer program would leave it.
    void storeBytes(const NSData& bytes) {
        attachment->setMergeableData(bytes);
        ASSERT_TRUE(store.context->save().has_value());
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = folder.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(TableDataSafetyTest, TextTypedInACellIsStoredWhenTheNoteIsSavedWithNoOtherAction) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\nc\td"));
    run("click-table 0 --cell 1,1");
    run("type \"ZZ\"");
    ASSERT_TRUE(session->save().has_value());
    EXPECT_EQ(storedCell(1, 1), u"dZZ");
}

TEST_F(TableDataSafetyTest, TextTypedInACellIsStoredWhenTheEditorGoesWithoutSaving) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\nc\td"));
    run("click-table 0 --cell 0,0");
    run("type \"Q\"");
    session.reset(); // the editor closes; its table controllers go with it
    EXPECT_EQ(storedCell(0, 0), u"aQ");
}

TEST_F(TableDataSafetyTest, ADropThatSavesTheNoteWritesTheTypedCellFirst) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\nc\td"));
    run("click-table 0 --cell 1,0");
    run("type \"W\"");
    ASSERT_TRUE(has(run("drop-url https://example.org/x Example"), "dropped"));
    // The drop saved the note at once; the table's edit is in the store with it, though its own
    // delayed save has not come.
    EXPECT_EQ(storedCell(1, 0), u"bW");
}

TEST_F(TableDataSafetyTest, ASaveThatCannotWriteTheTableIsNotReportedAsDone) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb"));
    run("click-table 0 --cell 0,0");
    run("type \"Q\"");
    // Meanwhile another program left bytes that are no table in the store: the pending edit
    // cannot be merged into them, and they are not written over.
    const NSData garbage = NSData::fromString("SVTD garbage");
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(store.noteContext->persistentStoreCoordinator());
    const std::string identifier = attachment->identifier();
    context->performBlockAndWait([&] {
        auto found = SVAttachment::attachmentWithIdentifier(identifier, *context);
        ASSERT_TRUE(found);
        found->setMergeableData(garbage);
        ASSERT_TRUE(context->save().has_value());
    });
    auto saved = session->save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(has(saved.error(), "a table of the note was not saved")) << saved.error();
    EXPECT_EQ(storedBytes(), garbage);
}

TEST_F(TableDataSafetyTest, ACellEditThatAnotherProgramSavedFirstKeepsItsTextAndThisOneIsReportedAsNotSaved) {
    // However many edits either side made (and so whichever stamp is later), the text saved first
    // stays: its program already said it was saved.
    for (const int theirEdits : {1, 20}) {
        SCOPED_TRACE(theirEdits);
        ASSERT_NO_FATAL_FAILURE(open(u"a\tb\nc\td"));
        run("click-table 0 --cell 1,1");
        run("type \"mine\"");
        run("click-table 0 --cell 0,0");
        run("type \"kept\"");
        // Meanwhile another program saved its own edit of cell 1,1.
        auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        context->setPersistentStoreCoordinator(store.noteContext->persistentStoreCoordinator());
        const std::string identifier = attachment->identifier();
        context->performBlockAndWait([&] {
            auto found = SVAttachment::attachmentWithIdentifier(identifier, *context);
            ASSERT_TRUE(found && found->mergeableData());
            auto document = SVTableVersionedDocument::fromData(*found->mergeableData(), "another program");
            ASSERT_TRUE(document.has_value());
            const NSUUID column = document->columns().order()[1], row = document->rows().order()[1];
            for (int edit = 0; edit < theirEdits; ++edit)
                document->setCellText(column, row, NSAttributedString(u"theirs"));
            found->setMergeableData(document->archivedData());
            ASSERT_TRUE(context->save().has_value());
        });
        auto saved = session->save();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(storedCell(1, 1), u"theirs");
        EXPECT_EQ(storedCell(0, 0), u"akept");
        const auto replaced = VelloeEditorReplacedTableEdits(*session);
        ASSERT_FALSE(replaced.empty());
        EXPECT_TRUE(
            has(replaced.back(), "table 0, cell 1,1: \"dmine\" typed here was replaced by \"theirs\""))
            << replaced.back();
        // The table shown holds what was kept, and saving again keeps it.
        EXPECT_TRUE(has(run("dump-table 0"), "\"theirs\"")) << run("dump-table 0");
        ASSERT_TRUE(session->save().has_value());
        EXPECT_EQ(storedCell(1, 1), u"theirs");
    }
}

TEST_F(TableDataSafetyTest, AnAttachmentDeletedFromACellIsMarkedDeletedAndComesBackWithUndo) {
    // "Before", a table whose first cell holds "a", a tag and "b", "After".
    auto made = SVNote::newEmptyNoteInFolder(store.folder);
    auto tag = SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIHashtag, made);
    tag->setAltText("#pier");
    attachment = SVAttachment::newAttachmentWithIdentifier({}, made);
    auto table = SVTable::makeWithText(u"x\ty\nz\tw");
    NSMutableAttributedString cell(NSAttributedString(u"a"));
    cell.appendAttributedString(SVNote::attributedStringForAttachment(*tag, {}));
    cell.appendAttributedString(NSAttributedString(u"b"));
    table->setAttributedString(NSAttributedString(cell), 0, 0);
    SVSetTableOfAttachment(*attachment, *table);
    NSMutableAttributedString text(NSAttributedString(u"Before\n"));
    text.appendAttributedString(SVEditorAttachmentString(attachment));
    text.appendAttributedString(NSAttributedString(u"\nAfter"));
    made->setAttributedString(NSAttributedString(text));
    ASSERT_TRUE(store.context->save().has_value());
    openNote(made, NSMakeSize(500, 600));
    ASSERT_FALSE(tag->markedForDeletion());

    // Two deletes from where the click put the caret take the tag with a letter.
    run("click-table 0 --cell 0,0");
    run("key backspace");
    run("key backspace");
    ASSERT_TRUE(session->save().has_value());
    const auto left = storedCell(0, 0);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->size(), 1u);
    EXPECT_EQ(left->find(NSAttachmentCharacter), std::u16string::npos);
    EXPECT_TRUE(tag->markedForDeletion()) << "a tag no cell holds any more stays a live tag";
    run("undo");
    ASSERT_TRUE(session->save().has_value());
    EXPECT_EQ(storedCell(0, 0), u"a\uFFFCb");
    EXPECT_FALSE(tag->markedForDeletion()) << "the tag back in its cell stays deleted";
}

TEST_F(TableDataSafetyTest, AStoredTableThatCannotBeReadIsLeftAsItIsAndEveryActionSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\nc\td"));
    const NSData whole = *attachment->mergeableData();
    NSData truncated = whole;
    truncated.bytes.resize(whole.bytes.size() / 2);
    NSData newer = whole;
    newer.bytes[4] = 2; // the document version, after the "SVTD" signature
    for (const auto& [name, bytes] :
         {std::pair{"truncated", truncated}, std::pair{"of a newer version", newer}}) {
        SCOPED_TRACE(name);
        session.reset();
        ASSERT_NO_FATAL_FAILURE(storeBytes(bytes));
        ASSERT_NO_FATAL_FAILURE(openNote(note, NSMakeSize(500, 600)));
        run("load-pasteboard " + file("cells.txt", "1\t2\n3\t4\n"));
        for (const char* action :
             {"click-table 0 --cell 0,0", "dump-table 0", "copy-table 0", "convert-to-text 0",
              "reverse-table-direction 0", "drag-column 0 --to 1", "drag-row 0 --to 1", "hide-column 0",
              "show-row 0", "select-cells 0,0:1,1", "mouse-drag 0,0 1,1", "format bold"}) {
            SCOPED_TRACE(action);
            EXPECT_TRUE(has(run(action, false), "table 0 cannot be read ("));
        }
        // Nothing the editor did replaced the stored table, and the note itself still saves.
        run("paste");
        ASSERT_TRUE(session->save().has_value());
        EXPECT_EQ(storedBytes(), bytes);
    }
}

TEST_F(TableDataSafetyTest, AnUndoWhileNoControllerShowsTheTableChangesItAndKeepsItsPlace) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\nc\td"));
    run("select-cells 0,0:1,1");
    run("key delete"); // clears the cells
    run("key delete"); // deletes the table: its controller goes
    run("undo");       // the table is back in the note, not laid out yet
    run("undo");       // the cells come back although no controller shows the table
    auto out = run("dump-table 0");
    EXPECT_TRUE(has(out, "row 0: \"a\" | \"b\"\n  row 1: \"c\" | \"d\"")) << out;
    EXPECT_TRUE(has(out, "saved: 2 columns, 2 rows\n  row 0: \"a\" | \"b\"")) << out;
    EXPECT_EQ(session->undoManager().redoActionNames().size(), 2u) << out;
    // Both steps redo again from the stacks.
    run("redo");
    run("redo");
    EXPECT_EQ(session->undoManager().redoActionNames().size(), 0u);
    ASSERT_TRUE(session->save().has_value());
}

TEST_F(TableDataSafetyTest, ATypedCellUndoneWhileNoControllerShowsTheTableIsPutBack) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb"));
    run("click-table 0 --cell 0,0");
    run("type \"Q\"");
    run("key shift+tab");      // leaves the table before it
    run("key forward-delete"); // deletes the table from the note
    run("undo");
    run("undo");
    auto out = run("dump-table 0");
    EXPECT_TRUE(has(out, "row 0: \"a\" | \"b\"")) << out;
    EXPECT_TRUE(has(out, "saved: 2 columns, 1 rows\n  row 0: \"a\" | \"b\"")) << out;
    EXPECT_FALSE(session->undoManager().redoActionNames().empty()) << out;
    run("redo"); // the typing again (the next redo would delete the table again)
    EXPECT_TRUE(has(run("dump-table 0"), "row 0: \"aQ\" | \"b\""));
}

TEST_F(TableDataSafetyTest, ColumnsBroughtBackByUndoAndRedoTakeTyping) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\nc\td"));
    run("load-pasteboard " + file("grow.txt", "p\tq\tr\ns\tt\tu\n"));
    run("select-cells 1,1:1,1");
    run("paste"); // grows the table by two columns and a row
    run("undo");
    run("redo");
    auto out = run("click-table 0 --cell 3,1");
    EXPECT_TRUE(has(out, "selection cell 3,1")) << out;
    run("type \"again\"");
    EXPECT_TRUE(has(run("dump-table 0"), "\"ragain\"")) << out;
}

TEST_F(TableDataSafetyTest, APasteboardOfOnlyAttachmentCharactersIsNotPastedIntoACell) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb"));
    run("load-pasteboard " + file("marks.txt", "\xef\xbf\xbc\xef\xbf\xbc"));
    run("click-table 0 --cell 0,0");
    auto out = run("paste", false);
    EXPECT_TRUE(has(out, "\"paste\" changed nothing in table 0")) << out;
    EXPECT_TRUE(has(out, "row 0: \"a\" | \"b\"")) << out;
    // Text around them is pasted as ever.
    run("load-pasteboard " + file("text.txt", "xy"));
    out = run("paste");
    EXPECT_TRUE(has(out, "row 0: \"axy\" | \"b\"")) << out;
}

TEST_F(TableDataSafetyTest, APasteThatGrowsTheTableSavesOnceAndItsUndoReplaysOnce) {
    ASSERT_NO_FATAL_FAILURE(open(u"a\tb\nc\td"));
    run("load-pasteboard " + file("grow.txt", "1\t2\t3\n4\t5\t6\n7\t8\t9\n"));
    run("select-cells 1,1:1,1");
    auto worker = store.noteContext->workerManagedObjectContext();
    ASSERT_TRUE(worker);
    std::atomic<int> saves = 0;
    NSNotificationCenter::defaultCenter()->addObserver(&saves, NSManagedObjectContextDidSaveNotification,
                                                       NSAny(std::static_pointer_cast<NSObject>(worker)),
                                                       [&](const NSNotification&) { ++saves; });
    auto savesOf = [&](const std::string& action) {
        saves = 0;
        auto out = run(action);
        worker->performBlockAndWait([] {});
        return std::pair{saves.load(), out};
    };
    auto [pasteSaves, pasted] = savesOf("paste");
    EXPECT_EQ(pasteSaves, 1) << pasted;
    auto [undoSaves, undone] = savesOf("undo");
    EXPECT_EQ(undoSaves, 1) << undone;
    NSNotificationCenter::defaultCenter()->removeObserver(&saves);
    auto out = run("dump-table 0");
    EXPECT_TRUE(has(out, "table 0: 2 columns, 2 rows")) << out;
    EXPECT_TRUE(has(out, "undo: -; redo: \"Paste\"")) << out;
    EXPECT_TRUE(has(out, "saved: 2 columns, 2 rows\n  row 0: \"a\" | \"b\"\n  row 1: \"c\" | \"d\"")) << out;
}

TEST_F(TableDataSafetyTest, TextSavedAfterAnotherProgramRetitledTheNoteThroughItsTableKeepsBoth) {
    // The table stands at the top of the note, so its first row is the note's title.
    auto made = SVNote::newEmptyNoteInFolder(store.folder);
    attachment = SVAttachment::newAttachmentWithIdentifier({}, made);
    SVSetTableOfAttachment(*attachment, *SVTable::makeWithText(u"Budget\t2025\nRent\t900"));
    ASSERT_TRUE(store.context->save().has_value());
    // The note's text refers to the table as a stored note does.
    NSMutableAttributedString text(NSAttributedString(
        u"\uFFFC", NSAttributes{{TTNSAttachmentAttributeName,
                                 NSAny(std::static_pointer_cast<NSObject>(TTAttachment::make(
                                     attachment->identifier(), attachment->typeUTI())))}}));
    text.appendAttributedString(NSAttributedString(u"\nPaid on the first"));
    made->setAttributedString(NSAttributedString(text));
    ASSERT_TRUE(made->saveNoteDataIfNeeded());
    ASSERT_TRUE(store.context->save().has_value());
    ASSERT_EQ(made->title(), "Budget 2025");
    openNote(made);
    run("key cmd+down");
    run("type \" today\"");
    // Meanwhile another program edits the table's first cell: its write gives the note a new title.
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(store.noteContext->persistentStoreCoordinator());
    const std::string identifier = attachment->identifier(), noteID = made->identifier();
    context->performBlockAndWait([&] {
        auto found = SVAttachment::attachmentWithIdentifier(identifier, *context);
        ASSERT_TRUE(found);
        SVSetTableOfAttachment(*found, *SVTable::makeWithText(u"Budget plan\t2025\nRent\t900"));
        auto theirs = SVNote::noteWithIdentifier(noteID, *context);
        ASSERT_TRUE(theirs && found->isInNoteTitleOrSnippet());
        theirs->regenerateTitle(true, true);
        ASSERT_TRUE(context->save().has_value());
    });
    // The text typed here did not touch what they changed: both are kept, the title read from both.
    auto saved = session->save();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(*saved);
    auto reader = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    reader->setPersistentStoreCoordinator(store.noteContext->persistentStoreCoordinator());
    reader->performBlockAndWait([&] {
        auto stored = SVNote::noteWithIdentifier(noteID, *reader);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->plainText().substr(stored->plainText().find('\n') + 1), "Paid on the first today");
        EXPECT_EQ(stored->title(), "Budget plan 2025");
        EXPECT_EQ(stored->snippet(), "Rent 900");
    });
}

} // namespace
