#pragma once
// Tables edited in a note: an editable note text view in a window holding one table, a store in
// memory with a table attachment, and the table's cells and selection as short texts.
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
struct EditedNote {
    std::shared_ptr<TTTextStorage> storage = TTTextStorage::make();
    std::shared_ptr<SVLayoutManager> layout = SVLayoutManager::make();
    std::shared_ptr<NSTextContainer> container;
    std::shared_ptr<SVMacBaseTextView> textView;
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<SVTableTextAttachment> text;
    std::shared_ptr<NSUndoManager> undo = NSUndoManager::make();

    explicit EditedNote(const std::shared_ptr<SVAttachment>& attachment, CGFloat width = 600) {
        container = NSTextContainer::make(NSMakeSize(width, NSTextContainerUnboundedLength));
        layout->addTextContainer(container);
        storage->addLayoutManager(layout);
        storage->setWantsUndoCommands(false);
        storage->setUndoManager(undo);
        textView = SVMacBaseTextView::make(NSMakeRect(0, 0, width, 2000), container);
        textView->setEditable(true);
        window = NSWindow::make(NSMakeRect(0, 0, width, 2000));
        window->contentView()->addSubview(textView);
        text = std::dynamic_pointer_cast<SVTableTextAttachment>(
            SVTextAttachment::textAttachmentWithAttachment(attachment));
        storage->replaceCharactersInRange(NSMakeRange(0, 0), u"<\uFFFC>");
        storage->addAttribute(NSAttachmentAttributeName, NSAny(std::static_pointer_cast<NSObject>(text)),
                              NSMakeRange(1, 1));
        layout->ensureLayoutForTextContainer(container);
        window->makeKeyAndOrderFront(nullptr);
    }
    // Another controller of the same table, laid out but not shown.
    std::shared_ptr<SVMacTableAttachmentViewController> secondController() const {
        auto second = SVMacTableAttachmentViewController::make(text, false, layout);
        (void)second->view();
        (void)second->intrinsicSize();
        return second;
    }
    std::shared_ptr<SVMacTableAttachmentViewController> controller() {
        auto c = std::dynamic_pointer_cast<SVMacTableAttachmentViewController>(
            layout->viewControllerForTextAttachment(text));
        if (c && !c->view()->superview())
            textView->addSubview(c->view());
        if (c) {
            c->viewDidAppear();
            c->viewWillLayout();
            c->viewDidLayout();
        }
        return c;
    }
    void press(char16_t key, NSEventModifierFlags flags = 0) {
        auto event = NSEvent::keyEvent(NSEventType::KeyDown, std::u16string(1, key), flags, 0, std::nullopt,
                                       false, window);
        if (auto responder = window->firstResponder())
            responder->keyDown(event);
        NSRunLoop::main().runUntilIdle();
    }
    void type(const std::u16string& characters) {
        for (char16_t c : characters)
            press(c);
    }
};

inline std::string cell(const SVTable& table, NSUInteger c, NSUInteger r) {
    return NSUTF8(
        table.stringForColumnID(table.identifierForColumnAtIndex(c), table.identifierForRowAtIndex(r)));
}

// The table's cells, rows joined by "/" and cells by ",".
inline std::string cells(const SVTable& table) {
    std::string out;
    for (NSUInteger r = 0; r < table.rowCount(); ++r) {
        if (r)
            out += "/";
        for (NSUInteger c = 0; c < table.columnCount(); ++c)
            out += (c ? "," : "") + cell(table, c, r);
    }
    return out;
}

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
        NSRunLoop::main().removeAllPendingWork();
        NSClock::setShared(clock);
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
    }
    void TearDown() override {
        // Saves queued on the worker context finish before the store goes.
        if (store.noteContext)
            if (auto worker = store.noteContext->workerManagedObjectContext())
                worker->performBlockAndWait([] {});
        NSRunLoop::main().removeAllPendingWork();
        SVNoteContext::resetSharedContextForTesting();
        NSClock::setShared(nullptr);
    }
    std::shared_ptr<SVAttachment> tableAttachment(const std::u16string& text) {
        std::shared_ptr<SVAttachment> attachment;
        store.context->performBlockAndWait([&] {
            auto note = SVNote::newEmptyNoteInFolder(store.folder);
            attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
            SVSetTableOfAttachment(*attachment, *SVTable::makeWithText(text));
            (void)store.context->save();
        });
        return attachment;
    }
    // The stored table once the pending saves are written.
    std::string storedCells(const std::shared_ptr<SVAttachment>& attachment, std::string* summary = nullptr) {
        if (auto worker = store.noteContext->workerManagedObjectContext())
            worker->performBlockAndWait([] {});
        auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        context->setPersistentStoreCoordinator(store.noteContext->persistentStoreCoordinator());
        std::string out;
        context->performBlockAndWait([&] {
            auto stored = SVAttachment::attachmentWithIdentifier(attachment->identifier(), *context);
            if (!stored)
                return;
            if (auto table = SVAttachmentTableModel::make(stored)->table())
                out = cells(**table);
            if (summary && stored)
                *summary = stored->summary().value_or("");
        });
        return out;
    }
    void tap(SVTableAttachmentViewController& c, NSUInteger column, NSUInteger row) {
        auto t = c.table();
        const NSRect frame = c.textViewManager()->frameOfCell(t->identifierForColumnAtIndex(column),
                                                              t->identifierForRowAtIndex(row));
        c.tappedTableAtLocation(NSMakePoint(NSMaxX(frame) - 1, NSMidY(frame)));
        NSRunLoop::main().runUntilIdle();
    }
    std::shared_ptr<NSManualClock> clock = std::make_shared<NSManualClock>(1000);
    InMemoryNoteStore store;
};
