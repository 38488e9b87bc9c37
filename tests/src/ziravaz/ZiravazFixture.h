/*
 * Builds the state that the ziravaz tests start from and takes it down again. SetUp clears the
 * shared objects an earlier test in the same process may have left, fills the modern store and
 * last has makeHTMLStore fill the older one. Tests reach the modern objects through pointers and
 * the older ones through identifier strings. The temporary folder is a member, so it exists before
 * SetUp and outlasts TearDown.
 */
#pragma once
// A process as the ziravaz starts it: the shared note context over an in-memory store with a few
// saved notes, an older HTML store in a temporary store folder with a note and an attachment,
// fresh search indexer and main-thread context state, and the ziravaz's classes registered.
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "legacy_context/VelloeAssistantMainThreadContext.h"
#include "support/InMemoryNoteStore.h"
#include "support/TemporaryDirectory.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFAttachment.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_support/SVInternalSettings.h"
#include "ziravaz/SVMNoteQuickLookViewController.h"
#include "ziravaz/SVZiravazRegistration.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

class ZiravazTest : public ::testing::Test {
protected:
    void SetUp() override {
        velloe_sharedRegisterClasses();
        ziravazRegisterClasses();
        // Set before the persistence manager is reset and used, so that makeHTMLStore creates the
        // older store in the temporary folder.
        SVStoreLocation::setStoreDirectory(_folder.string());
        NFPersistenceManager::standin_resetSharedManager();
        VelloeAssistantMainThreadContext::resetForTesting();
        SVSearchIndexer::standin_resetSharedIndexerForTesting();
        SVNoteContext::standin_resetSharedContextForTesting();
        SVMNoteQuickLookViewController::resetInitializationForTesting();
        // Work queued by an earlier test would otherwise run in this one, against state that has
        // been replaced.
        NSRunLoop::main().standin_removeAllPendingWork();
        // Installed before the notes are made, so that code reading the shared clock from here on
        // gets this one.
        _clock = std::make_shared<NSManualClock>(1000);
        NSClock::setShared(_clock);

        InMemoryNoteStore store;
        // A fatal assertion inside a helper only leaves the helper. The macro makes SetUp return
        // as well, so the lines below do not go on with an unfilled `store`.
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(kSVMNoteQuickLookContextOptions, store));
        noteContext = store.noteContext;
        context = store.context;
        modernFolder = store.folder;
        modernNote = SVNote::newEmptyNoteInFolder(modernFolder);
        modernNote->setAttributedString(NSAttributedString("Harbour walk\nStart at the lighthouse."));
        modernAttachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), modernNote);
        modernAttachment->setTypeUTI("public.png");
        modernNote->appendAttachment(*modernAttachment);
        // Core Data gives an object its permanent ID when it is saved; identifiers taken earlier
        // would rest on a temporary one.
        ASSERT_TRUE(noteContext->save());

        makeHTMLStore();
    }

    // GoogleTest calls this even when SetUp stopped at a fatal assertion, so no step may count on
    // the stores or the note members having been filled.
    void TearDown() override {
        VelloeAssistantMainThreadContext::resetForTesting();
        SVSearchIndexer::standin_resetSharedIndexerForTesting();
        SVNoteContext::standin_resetSharedContextForTesting();
        SVMNoteQuickLookViewController::resetInitializationForTesting();
        SVCryptor::deauthenticateAllNotes();
        NSRunLoop::main().standin_removeAllPendingWork();
        NFPersistenceManager::standin_resetSharedManager();
        // Comes after the contexts and the persistence manager have been reset, so they are let go
        // while the store directory is still the test's own.
        SVStoreLocation::setStoreDirectory(std::nullopt);
        NSClock::setShared(nullptr);
    }

    // The older store's objects are made through a context of their own, so that the process's
    // main-thread context over that store is first made by the lookup itself.
    void makeHTMLStore() {
        auto coordinator = NFPersistenceManager::sharedManager()->createStoreIfNeeded();
        // ASSERT_TRUE returns from the function, which is why this helper returns void; the error
        // is read only when there is no coordinator.
        ASSERT_TRUE(coordinator) << coordinator.error().description();
        // A private-queue context may be used only on its own queue, so all the work goes through
        // performBlockAndWait. That call returns after the block has finished, which makes
        // capturing by reference sound and has the identifiers set when the helper ends.
        auto writer = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        writer->setPersistentStoreCoordinator(*coordinator);
        writer->performBlockAndWait([&] {
            auto account = writer->insertNewObject<NFAccount>(NFEntityNameLocalAccount);
            account->setName("On My Mac");
            auto folder = NFFolder::newFolderInAccount(account, "Notes");
            auto note = NFNote::newNoteInFolder(folder);
            note->setHtmlString("<div>Old recipe</div><div>Bake for an hour.</div>");
            auto attachment = NFAttachment::newAttachmentInNote(note, "cake.jpg", "image/jpeg");
            // On failure this leaves only the lambda, and the three identifiers stay empty.
            ASSERT_TRUE(writer->save());
            // Read after the save, for the permanent IDs, and kept as strings because `writer` and
            // its objects are local to this helper. The dereference requires that each of these
            // objects has an identifier.
            htmlNoteIdentifier = *SVSearchIndexer::searchableItemIdentifierForObject(*note);
            htmlAttachmentIdentifier = *SVSearchIndexer::searchableItemIdentifierForObject(*attachment);
            htmlFolderIdentifier = *SVSearchIndexer::searchableItemIdentifierForObject(*folder);
        });
    }

    // An object without an identifier gives an empty string, so a test fails in its own comparison
    // instead of dereferencing an empty optional.
    static std::string identifierOf(const NSManagedObject& object) {
        return SVSearchIndexer::searchableItemIdentifierForObject(object).value_or("");
    }

    std::shared_ptr<NSManualClock> _clock;
    TemporaryDirectory _storeFolder{"velloe-ziravaz-test"};
    // Initialised from `_storeFolder`, so it has to stay declared after it: members are
    // initialised in the order of their declaration.
    std::filesystem::path _folder{_storeFolder.path()};
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVFolder> modernFolder;
    std::shared_ptr<SVNote> modernNote;
    std::shared_ptr<SVAttachment> modernAttachment;
    std::string htmlNoteIdentifier;
    std::string htmlAttachmentIdentifier;
    std::string htmlFolderIdentifier;
};
