#pragma once
// A store for the organizing operations: the local account ("_me") with its default folder
// "Notes", folders "Work" and "Home", a folder "Shared" that the user shares (with a subfolder
// "Plans"), and a second (cloud) account; a manual clock, the shared undo manager emptied, and
// the store notifications recorded in order.
#include "activity/SVCloudSyncingObject+Activity.h"
#include "foundation/NSClock.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "organize/SVNoteContainer+UndoSupport.h"
#include "organize/SVNoteContext+BackgroundMove.h"
#include "organize/SVNoteContext+UndoSupport.h"
#include "support/InMemoryNoteStore.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_support/SVLog.h"
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

inline constexpr double kOrganizeTestNow = 800000000.0;

class OrganizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<NSManualClock>(kOrganizeTestNow);
        NSClock::setShared(clock);
        SVNoteContext::standin_resetSharedContextForTesting();
        standin_SVResetSharedUndoManagerForTesting();
        SVCryptor::deauthenticateAllNotes();
        if (storedOnDisk()) {
            // A store file of its own, which the test can read as another process would.
            diskFolder.emplace("velloe-organize-store");
            SVNoteContextConfiguration configuration;
            configuration.storeDirectory = diskFolder->path();
            ASSERT_NO_FATAL_FAILURE(startNoteStore(0, configuration, store));
        } else {
            ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
        }
        context = store.context;
        account = store.folder->account();
        ASSERT_TRUE(account);
        account->setUserRecordName("_me");
        notes = store.folder;
        work = makeFolder(account, "Work");
        home = makeFolder(account, "Home");
        shared = makeFolder(account, "Shared");
        shared->setSharedRootObject(true);
        shared->setShareParticipants({{"_me", "Ana", "Ruiz", true, false}, {"_bo", "Bo", "", false, false}});
        plans = SVFolder::newFolderInParentFolder(shared);
        plans->setTitle("Plans");
        cloud = SVAccount::newAccountWithIdentifier("CloudAccount", SVAccountTypeCloudKit, "Cloud", *context);
        ASSERT_TRUE(cloud);
        cloud->setUserRecordName("_me");
        cloudNotes = cloud->defaultFolder();
        ASSERT_TRUE(cloudNotes);
        for (const auto& name :
             {SVNoteContainerOrderDidChangeNotification, SVNoteContextWillUndoablyDeleteOrUndeleteNotes,
              SVNoteContextDidUndoablyDeleteOrUndeleteNotes, SVNoteWillBeDeletedNotification,
              SVNoteWillBeUndeletedNotification, SVNoteWillMoveToRecentlyDeletedFolderNotification,
              SVNoteWillMoveFromRecentlyDeletedFolderNotification}) {
            observers.push_back(NSNotificationCenter::defaultCenter()->addObserverForName(
                name, NSAny(), nullptr, [this, name](const NSNotification&) { posted.push_back(name); }));
        }
    }

    void TearDown() override {
        (void)NSRunLoop::main().standin_runUntil([] { return SVOrganizingRunningTaskCount() == 0; }, 30);
        for (auto& observer : observers)
            NSNotificationCenter::defaultCenter()->removeObserver(observer);
        NSRunLoop::main().standin_removeAllPendingWork();
        standin_SVResetSharedUndoManagerForTesting();
        SVCryptor::deauthenticateAllNotes();
        store = {};
        context.reset();
        SVNoteContext::standin_resetSharedContextForTesting();
        NSClock::setShared(nullptr);
    }

    static std::shared_ptr<SVFolder> makeFolder(const std::shared_ptr<SVAccount>& account,
                                                const std::string& title) {
        auto folder = SVFolder::newFolderInAccount(account);
        folder->setTitle(title);
        return folder;
    }
    static std::shared_ptr<SVFolder> makeFolder(const std::shared_ptr<SVFolder>& parent,
                                                const std::string& title) {
        auto folder = SVFolder::newFolderInParentFolder(parent);
        folder->setTitle(title);
        return folder;
    }
    static std::shared_ptr<SVNote> makeNote(const std::shared_ptr<SVFolder>& folder,
                                            const std::string& text) {
        auto note = SVNote::newEmptyNoteInFolder(folder);
        note->setAttributedString(NSAttributedString(text));
        note->setTitle(text);
        return note;
    }

    // Whether the store is an SQLite file in a temporary folder rather than in memory.
    virtual bool storedOnDisk() const { return false; }

    NSUndoManager& undoManager() { return SVSharedUndoManager(); }
    // One user command is one undo group, as the application's event grouping makes it.
    template <class F> void command(F&& body) {
        undoManager().beginUndoGrouping();
        body();
        undoManager().endUndoGrouping();
        drain();
    }
    void undo() {
        undoManager().undo();
        drain();
    }
    void redo() {
        undoManager().redo();
        drain();
    }
    void drain() { NSRunLoop::main().standin_runUntilIdle(); }
    // Waits (on the main run loop) until no background organizing task runs.
    void waitForTasks() {
        ASSERT_TRUE(NSRunLoop::main().standin_runUntil(
            [] {
                NSRunLoop::main().standin_runUntilIdle();
                return SVOrganizingRunningTaskCount() == 0;
            },
            60));
        drain();
    }

    // Where the note is: its folder's title, with "(deleted)" for a note marked for deletion.
    static std::string where(const std::shared_ptr<SVNote>& note) {
        auto folder = note->folder();
        std::string text = folder ? folder->localizedTitle() : "(no folder)";
        if (note->markedForDeletion())
            text += " (deleted)";
        return text;
    }
    // The titles of the container's visible subfolders, in their order.
    static std::string subfolderTitles(SVNoteContainer& container) {
        std::string text;
        for (auto& folder : container.visibleSubFolders())
            text += (text.empty() ? "" : ",") + folder->localizedTitle();
        return text;
    }
    static std::vector<std::string> orderOf(SVNoteContainer& container) {
        return container.subFolderIdentifiersOrderedSet()->allObjects();
    }
    // The kinds of the object's stored activity records, oldest first.
    static std::vector<std::string> activityKinds(const SVCloudSyncingObject& object) {
        std::vector<std::string> kinds;
        for (auto& record : object.cloudSyncingObjectActivityEvents()) {
            auto event = SVPersistedActivityEventFor(record);
            kinds.push_back(event ? SVPersistedActivityEvent::Activities::rawValue(event->activity.type())
                                  : "?");
        }
        return kinds;
    }

    std::shared_ptr<NSManualClock> clock;
    std::optional<TemporaryDirectory> diskFolder;
    InMemoryNoteStore store;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVAccount> account, cloud;
    std::shared_ptr<SVFolder> notes, work, home, shared, plans, cloudNotes;
    std::vector<std::shared_ptr<NSObject>> observers;
    std::vector<std::string> posted;
};
