#pragma once
// An older HTML store in a temporary store folder, the process's main-thread context over it,
// a manual clock driving the main run loop, and a count of that context's saves.
#include "coredata/CoreData.h"
#include "foundation/NSClock.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "legacy_context/VelloeAssistantAccountManager.h"
#include "legacy_context/VelloeAssistantMainThreadContext.h"
#include "support/TemporaryDirectory.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFOfflineActionManager.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

class LegacyContextTest : public ::testing::Test {
public: // the case tables of the tests reach into the fixture
    void SetUp() override {
        SVStoreLocation::setStoreDirectory(_folder.string());
        NFPersistenceManager::standin_resetSharedManager();
        VelloeAssistantMainThreadContext::resetForTesting();
        VelloeAssistantAccountManager::sharedInstance()->setAccounts({});
        NFOfflineActionManager::sharedManager()->removeAllActions();
        SVSearchIndexer::standin_resetSharedIndexerForTesting();
        NSRunLoop::main().standin_removeAllPendingWork();
        _clock = std::make_shared<NSManualClock>(1000);
        NSClock::setShared(_clock);
    }

    void TearDown() override {
        if (_saveObserver)
            NSNotificationCenter::defaultCenter()->removeObserver(_saveObserver);
        _saveObserver.reset();
        VelloeAssistantMainThreadContext::resetForTesting();
        NSRunLoop::main().standin_removeAllPendingWork();
        NFPersistenceManager::standin_resetSharedManager();
        SVStoreLocation::setStoreDirectory(std::nullopt);
        NSClock::setShared(nullptr);
    }

    // Makes the older store's file and the shared context over it, with a local account and one
    // folder saved; from then on the shared context's saves are counted.
    void makeStoreAndContext() {
        auto made = NFPersistenceManager::sharedManager()->createStoreIfNeeded();
        ASSERT_TRUE(made) << made.error().description();
        context = VelloeAssistantMainThreadContext::sharedMainThreadContext();
        ASSERT_TRUE(context);
        account = context->insertNewObject<NFAccount>(NFEntityNameLocalAccount);
        ASSERT_TRUE(account);
        account->setName("On My Mac");
        folder = NFFolder::newFolderInAccount(account, "Notes");
        ASSERT_TRUE(context->save());
        runTurns();
        _saveObserver = NSNotificationCenter::defaultCenter()->addObserverForName(
            NSManagedObjectContextDidSaveNotification, NSAny(context), nullptr,
            [this](const NSNotification&) { ++saves; });
        saves = 0;
    }

    // A few turns of the main run loop at the current time (change notifications, delay-0 saves).
    void runTurns() {
        for (int turn = 0; turn < 3; ++turn)
            NSRunLoop::main().standin_runUntilIdle();
    }
    void standin_advance(NSTimeInterval seconds) { NSRunLoop::main().standin_advance(seconds); }

    std::shared_ptr<NFNote> newNote(const std::string& html) {
        auto note = NFNote::newNoteInFolder(folder);
        note->setHtmlString(html);
        return note;
    }

    // What another process would read from the store file now.
    size_t storedNoteCount() {
        auto manager = NFPersistenceManager::make(_folder.string());
        auto coordinator = manager->persistentStoreCoordinator();
        if (!coordinator)
            return 0;
        auto reader = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        reader->setPersistentStoreCoordinator(coordinator);
        size_t count = 0;
        reader->performBlockAndWait([&] {
            if (auto counted = reader->countForFetchRequest(NSFetchRequest(NFEntityNameNote)))
                count = *counted;
        });
        return count;
    }

    std::shared_ptr<NSManualClock> _clock;
    TemporaryDirectory _storeFolder{"velloe-legacy-test"};
    std::filesystem::path _folder{_storeFolder.path()};
    std::shared_ptr<NSObject> _saveObserver;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<NFAccount> account;
    std::shared_ptr<NFFolder> folder;
    int saves = 0;
};
