#pragma once
// A table in an editable note text view of a window ("<" + the table + ">"), its controller, key
// presses to the window's first responder, and the table's cells as text; a fixture with an
// in-memory store and a manual clock that makes table attachments.
#include "appkit/NSEvent.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSUndoManager.h"
#include "support/InMemoryNoteStore.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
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

class TableNoteTest : public ::testing::Test {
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
    // A table attachment of a new note, saved.
    std::shared_ptr<SVAttachment> tableAttachment(const std::shared_ptr<SVTable>& table) {
        std::shared_ptr<SVAttachment> attachment;
        store.context->performBlockAndWait([&] {
            auto note = SVNote::newEmptyNoteInFolder(store.folder);
            attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
            SVSetTableOfAttachment(*attachment, *table);
            (void)store.context->save();
        });
        return attachment;
    }
    // Lines are rows, tabs separate cells.
    std::shared_ptr<SVAttachment> tableAttachment(const std::u16string& text) {
        return tableAttachment(SVTable::makeWithText(text));
    }
    std::shared_ptr<NSManualClock> clock = std::make_shared<NSManualClock>(1000);
    InMemoryNoteStore store;
};
