/*
 * Fixture and helpers for driving a table's editing controller from a test. Each test gets its own
 * store and a clock moved by hand, so a delayed save comes due when the test advances the clock
 * and then runs the main run loop. A test builds an attachment, shows it in a note, taps a cell to
 * begin editing, and compares the live table with the stored one.
 */
#pragma once
// Tables edited in a note: an editable note text view in a window holding one table, a store in
// memory with a table attachment, and the table's cells and selection as short texts.
#include "TableNoteTestSupport.h"
#include "appkit/NSEvent.h"
#include "appkit/NSMenu.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSClock.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "support/InMemoryNoteStore.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <gtest/gtest.h>

// An editable note text view in a window: "<" + the table + ">".
using EditedNote = TableNote;

// Gives the edited cell as "column,row", counted from zero with the column first: in a table made
// from "a\tb\nc\td", editing b gives "1,0". Selections of whole rows, whole columns or cell ranges
// give "none", just like no selection.
inline std::string edited(SVTableAttachmentViewController& c) {
    auto t = c.table();
    auto s = c.tableSelection();
    if (s->type() != SVTableAttachmentSelectionType::Cell)
        return "none";
    return std::to_string(t->columnIndexForIdentifier(s->columns().front())) + "," +
           std::to_string(t->rowIndexForIdentifier(s->rows().front()));
}

class TableEditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        attachmentsRegisterClasses();
        NSRunLoop::main().standin_removeAllPendingWork();
        NSClock::setShared(clock);
        // A fatal failure in the helper only returns from the helper; the wrapper makes SetUp stop
        // too. TearDown still runs then, hence its check for a missing context.
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
    }
    void TearDown() override {
        // Saves queued on the worker context finish before the store goes.
        if (store.noteContext)
            if (auto worker = store.noteContext->workerManagedObjectContext())
                worker->performBlockAndWait([] {});
        // Comes after the wait on the worker, and drops what is still queued so that it can't run
        // in a later test.
        NSRunLoop::main().standin_removeAllPendingWork();
        SVNoteContext::standin_resetSharedContextForTesting();
        NSClock::setShared(nullptr);
    }
    std::shared_ptr<SVAttachment> tableAttachment(const std::u16string& text) {
        return tableAttachment(*SVTable::makeWithText(text));
    }
    std::shared_ptr<SVAttachment> tableAttachment(const SVTable& table) {
        std::shared_ptr<SVAttachment> attachment;
        // The block has finished when this returns, so capturing the local by reference is sound
        // and the result is set.
        store.context->performBlockAndWait([&] {
            auto note = SVNote::newEmptyNoteInFolder(store.folder);
            attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
            SVSetTableOfAttachment(*attachment, table);
            (void)store.context->save();
        });
        return attachment;
    }
    // The stored table once the pending saves are written.
    std::string storedCells(const std::shared_ptr<SVAttachment>& attachment, std::string* summary = nullptr) {
        return storedTableCells(*store.noteContext, attachment, summary);
    }
    void tap(SVTableAttachmentViewController& c, NSUInteger column, NSUInteger row) {
        auto t = c.table();
        const NSRect frame = c.textViewManager()->frameOfCell(t->identifierForColumnAtIndex(column),
                                                              t->identifierForRowAtIndex(row));
        // One point inside the right edge, at mid height, so the caret lands after the cell's
        // text: typing x in a cell holding "a" gives "ax".
        c.tappedTableAtLocation(NSMakePoint(NSMaxX(frame) - 1, NSMidY(frame)));
        NSRunLoop::main().standin_runUntilIdle();
    }
    std::shared_ptr<NSManualClock> clock = std::make_shared<NSManualClock>(1000);
    InMemoryNoteStore store;
};
