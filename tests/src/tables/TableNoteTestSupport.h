/*
 * Puts a table attachment into a live note editor so that tests can drive its controller with key
 * presses and read the cells back as short strings. TableNote wires storage, layout manager,
 * container, text view and window together in its constructor; controller() then fetches the
 * table's controller from that layout manager and attaches its view. press() sends keys to the
 * window's first responder, so some view must have taken focus first. cells() prints a table in
 * memory, while storedTableCells() waits for pending saves and prints what the store holds.
 */
#pragma once
// A note text view in a window holding "<" + a table + ">", with the table's controller shown
// over it, and keys pressed in the window.
#include "appkit/NSEvent.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextContainer.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSUndoManager.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <memory>
#include <string>

struct TableNote {
    std::shared_ptr<TTTextStorage> storage = TTTextStorage::make();
    std::shared_ptr<SVLayoutManager> layout = SVLayoutManager::make();
    std::shared_ptr<NSTextContainer> container;
    std::shared_ptr<SVMacBaseTextView> textView;
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<SVTableTextAttachment> text;
    std::shared_ptr<NSUndoManager> undo = NSUndoManager::make();

    explicit TableNote(const std::shared_ptr<SVAttachment>& attachment, CGFloat width = 600,
                       bool editable = true) {
        container = NSTextContainer::make(NSMakeSize(width, NSTextContainerUnboundedLength));
        layout->addTextContainer(container);
        storage->addLayoutManager(layout);
        // Tests count the actions on this undo manager (one cut must give a count of 1), so
        // filling the note below must leave none behind.
        storage->setWantsUndoCommands(false);
        storage->setUndoManager(undo);
        textView = SVMacBaseTextView::make(NSMakeRect(0, 0, width, 2000), container);
        textView->setEditable(editable);
        window = NSWindow::make(NSMakeRect(0, 0, width, 2000));
        window->contentView()->addSubview(textView);
        text = std::dynamic_pointer_cast<SVTableTextAttachment>(
            SVTextAttachment::textAttachmentWithAttachment(attachment));
        // The placeholder character has to be in the text before the attribute can go on it; index
        // 1 is the place between the brackets.
        storage->replaceCharactersInRange(NSMakeRange(0, 0), u"<\uFFFC>");
        storage->addAttribute(NSAttachmentAttributeName, NSAny(std::static_pointer_cast<NSObject>(text)),
                              NSMakeRange(1, 1));
        layout->ensureLayoutForTextContainer(container);
        window->makeKeyAndOrderFront(nullptr);
    }
    // Structure edits save at once on the store's worker: that save ends before the note's views
    // go, since the layout manager hears of what it saved.
    ~TableNote() {
        // The empty block does the waiting: a context's queue runs its blocks in order, so this
        // returns once the earlier ones are done.
        if (auto context = SVNoteContext::sharedContext())
            if (auto worker = context->workerManagedObjectContext())
                worker->performBlockAndWait([] {});
    }
    TableNote(const TableNote&) = delete;
    TableNote& operator=(const TableNote&) = delete;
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
        // The view is added just once, so a test may call this repeatedly; the appearance and
        // layout callbacks below run again each time.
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
        // Work that the key put off until later has to finish before the test looks at the result.
        NSRunLoop::main().standin_runUntilIdle();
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
    // Empty cells keep their place, so a 2 by 2 table with just its first cell filled gives
    // "a,/,". Commas and slashes inside cells are not escaped.
    std::string out;
    for (NSUInteger r = 0; r < table.rowCount(); ++r) {
        if (r)
            out += "/";
        for (NSUInteger c = 0; c < table.columnCount(); ++c)
            out += (c ? "," : "") + cell(table, c, r);
    }
    return out;
}

// The table as the store holds it once the pending saves are written, read through a context of
// its own (with the note's text of it in `summary`).
inline std::string storedTableCells(SVNoteContext& noteContext,
                                    const std::shared_ptr<SVAttachment>& attachment,
                                    std::string* summary = nullptr) {
    if (auto worker = noteContext.workerManagedObjectContext())
        worker->performBlockAndWait([] {});
    // A fresh context has no objects of its own yet, so what it returns comes from the saved store
    // rather than from unsaved changes elsewhere.
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(noteContext.persistentStoreCoordinator());
    std::string out;
    context->performBlockAndWait([&] {
        auto stored = SVAttachment::attachmentWithIdentifier(attachment->identifier(), *context);
        // An attachment missing from the store gives an empty string and leaves the summary
        // untouched.
        if (!stored)
            return;
        if (auto table = SVAttachmentTableModel::make(stored)->table())
            out = cells(**table);
        if (summary)
            *summary = stored->summary().value_or("");
    });
    return out;
}
