/*
 * Gives tests a small older store that is already saved. The fixture has a manager create the
 * store in a temporary folder, then hangs one context on the coordinator it gets back. The
 * accounts, folders and note are inserted in that context, and one save closes the set-up. A test
 * that needs a second view of the same store can call the free helper again with the same
 * coordinator.
 */
#pragma once
// A temporary store folder and the older store's objects made in it.
#include "coredata/CoreData.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "support/TemporaryDirectory.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFAttachment.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFPersistenceManager.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

inline std::shared_ptr<NSManagedObjectContext>
makeHTMLContext(const std::shared_ptr<NSPersistentStoreCoordinator>& coordinator,
                NSManagedObjectContextConcurrencyType type = NSMainQueueConcurrencyType) {
    auto context = NSManagedObjectContext::make(type);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

// An older store with a local account (folder "Notes" holding "Groceries", and "Work" with the
// subfolder "Archive") and an IMAP account, saved.
class HTMLStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSRunLoop::main().standin_runUntilIdle();
        manager = NFPersistenceManager::make(folder.path());
        auto created = manager->createStoreIfNeeded();
        // A fatal assertion leaves SetUp at once and the test body does not run, so the
        // dereference below is reached only with a coordinator.
        ASSERT_TRUE(created.has_value());
        coordinator = *created;
        context = makeHTMLContext(coordinator);

        local = context->insertNewObject<NFLocalAccount>(NFEntityNameLocalAccount);
        local->setName("On My Mac");
        notes = NFFolder::newFolderInAccount(local, "");
        notes->setDefaultFolder(true);
        work = NFFolder::newFolderInAccount(local, "Work");
        archive = NFFolder::newFolderInParentFolder(work, "Archive");
        groceries = NFNote::newNoteInFolder(notes);
        groceries->setHtmlString("<h1>Groceries</h1><p>Apples &amp; pears</p><ul><li>Bread</li></ul>");
        imap = context->insertNewObject<NFIMAPAccount>(NFEntityNameIMAPAccount);
        imap->setName("Mail");
        imap->setParentACAccountIdentifier("SYSTEM-ACCOUNT-1");
        inbox = NFFolder::newFolderInAccount(imap, "Notes");
        ASSERT_TRUE(context->save().has_value());
    }
    void TearDown() override { NSRunLoop::main().standin_runUntilIdle(); }

    // Members are destroyed in reverse order, so the folder goes last, after the manager,
    // coordinator and contexts that work on the store inside it. Keep it first.
    TemporaryDirectory folder;
    std::shared_ptr<NFPersistenceManager> manager;
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<NFLocalAccount> local;
    std::shared_ptr<NFIMAPAccount> imap;
    std::shared_ptr<NFFolder> notes, work, archive, inbox;
    std::shared_ptr<NFNote> groceries;
};
