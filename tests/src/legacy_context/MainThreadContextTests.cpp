/*
 * Tests when the shared main-thread context saves itself and what happens when a save fails. A
 * change is noticed on a turn of the main run loop and then leads to a delayed save, a save at
 * once or none, depending on what changed. The tests make a change, run some turns, move the
 * manual clock and compare the fixture's save count with the notes found in the store file. Others
 * cover how the context is set up, how it recovers from a failed save, and a process that opens
 * the store read-only.
 */
#include "LegacyContextFixture.h"
#include "velloe_html/NFAttachment.h"
#include "velloe_html/NFOfflineCoordinator.h"
#include "velloe_html/SVHTMLSearchIndexerDataSource.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVLog.h"
#include <set>
#include <stdexcept>

namespace {

// Counts by type, so data sources of other kinds in the shared indexer do not disturb the result.
size_t htmlDataSourceCount() {
    size_t count = 0;
    for (const auto& dataSource : SVSearchIndexer::sharedIndexer()->dataSources()) {
        if (std::dynamic_pointer_cast<SVHTMLSearchIndexerDataSource>(dataSource))
            ++count;
    }
    return count;
}

// Not derived from std::exception, so a handler for std::exception does not catch it.
struct ForeignFailure {};

} // namespace

TEST_F(LegacyContextTest, ContextIsMadeOnceAndRegistersItsDataSourceOnce) {
    // SetUp drops the shared context without making a new one, so the test can look at the state
    // before it exists; makeStoreAndContext would be too early here.
    EXPECT_FALSE(VelloeAssistantMainThreadContext::sharedContextExists());
    EXPECT_EQ(htmlDataSourceCount(), 0u);

    ASSERT_TRUE(NFPersistenceManager::sharedManager()->createStoreIfNeeded());
    auto made = VelloeAssistantMainThreadContext::sharedMainThreadContext();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->concurrencyType(), NSMainQueueConcurrencyType);
    EXPECT_EQ(made->mergePolicy(), NSMergeByPropertyObjectTrumpMergePolicy);
    EXPECT_TRUE(VelloeAssistantMainThreadContext::sharedContextExists());
    EXPECT_EQ(VelloeAssistantMainThreadContext::sharedMainThreadContext(), made);
    EXPECT_TRUE(VelloeAssistantMainThreadContext::crossProcessChangeCoordinator());
    ASSERT_TRUE(VelloeAssistantMainThreadContext::offlineCoordinator());
    EXPECT_EQ(VelloeAssistantMainThreadContext::offlineCoordinator()->accountProxyManager(),
              VelloeAssistantAccountManager::sharedInstance());
    // Whether or not making the context has already registered the source, this explicit call must
    // not add a second one.
    VelloeAssistantMainThreadContext::initializeSearchIndexerDataSource();
    EXPECT_EQ(htmlDataSourceCount(), 1u);
}

TEST_F(LegacyContextTest, OrdinaryChangesSaveOnceFiveSecondsAfterTheFirst) {
    makeStoreAndContext();
    newNote("<p>first</p>");
    runTurns();
    EXPECT_TRUE(VelloeAssistantMainThreadContext::isSavePending());
    // The first note sets the due time at 5 seconds and the second, added at 3, must not move it.
    // At 3 + 1.9 = 4.9 nothing is saved; at 5.1 one save writes both notes. A delay restarted by
    // the second note would end at 8.
    standin_advance(3);
    newNote("<p>second</p>");
    standin_advance(1.9);
    EXPECT_EQ(saves, 0);
    standin_advance(0.2);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(storedNoteCount(), 2u);
    // Long enough for a save of the second note's own to come due, had one been scheduled.
    standin_advance(20);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(VelloeAssistantMainThreadContext::isSavePending());
}

TEST_F(LegacyContextTest, StructuralChangesSaveOnTheNextTurn) {
    struct Case {
        const char* name;
        std::function<void(LegacyContextTest&)> change;
    };
    // The cases run in this order on one context. Deleting the folder has to stay last, because
    // the cases before it rename that folder or put a note into it.
    const std::vector<Case> cases = {
        {"folder updated", [](LegacyContextTest& t) { t.folder->setTitle("Renamed"); }},
        {"folder inserted", [](LegacyContextTest& t) { NFFolder::newFolderInAccount(t.account, "More"); }},
        {"note deleted",
         [](LegacyContextTest& t) {
             auto note = t.newNote("<p>gone</p>");
             // The note is stored before it is deleted, so the deletion is the only change left to
             // save. This direct save is counted too, hence the reset of the counter below.
             ASSERT_TRUE(t.context->save());
             t.runTurns();
             t.saves = 0;
             t.context->deleteObject(note);
         }},
        {"folder deleted", [](LegacyContextTest& t) { t.context->deleteObject(t.folder); }},
    };
    makeStoreAndContext();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        saves = 0;
        testCase.change(*this);
        // These turns do not move the clock, so a save counted here cannot be the five-second one.
        runTurns();
        EXPECT_EQ(saves, 1);
        EXPECT_FALSE(context->hasChanges());
        // Goes past the five-second delay, so a delayed save scheduled beside the immediate one
        // would show as a second save.
        standin_advance(10);
        EXPECT_EQ(saves, 1);
    }
}

TEST_F(LegacyContextTest, DeletingAFolderWhileADelayedSaveIsPendingSavesNowAndCancelsTheDelayedSave) {
    makeStoreAndContext();
    newNote("<p>waiting</p>");
    runTurns();
    ASSERT_TRUE(VelloeAssistantMainThreadContext::isSavePending());
    auto other = NFFolder::newFolderInAccount(account, "Other");
    // Stores the folder first, so that deleting it later is a deletion of a stored object. The
    // waiting note is written by this save as well.
    ASSERT_TRUE(context->save());
    runTurns();
    saves = 0;
    context->deleteObject(other);
    runTurns();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(storedNoteCount(), 1u);
    // Passes the time at which the save scheduled for the note was due; the count must stay at 1.
    standin_advance(10);
    EXPECT_EQ(saves, 1);
}

TEST_F(LegacyContextTest, DeletingAnAttachmentAloneSchedulesNoSave) {
    makeStoreAndContext();
    auto note = newNote("<p>with a file</p>");
    auto attachment = NFAttachment::newAttachmentInNote(note, "plan.pdf", "application/pdf");
    ASSERT_TRUE(attachment);
    ASSERT_TRUE(context->save());
    // Lets any delayed save left over from the setup run out, so the checks below concern the
    // deletion alone.
    standin_advance(10);
    saves = 0;
    context->deleteObject(attachment);
    runTurns();
    EXPECT_FALSE(VelloeAssistantMainThreadContext::isSavePending());
    standin_advance(10);
    EXPECT_EQ(saves, 0);
    // The deletion is neither lost nor written: it stays in the context until something else saves
    // it.
    EXPECT_TRUE(context->hasChanges());
}

TEST_F(LegacyContextTest, ChangesMergedFromAnotherContextsSaveScheduleNothing) {
    makeStoreAndContext();
    auto other = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    other->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
    // Only the ID goes into the block. A managed object belongs to its own context, so the other
    // context has to look up its own copy of the folder.
    auto folderID = folder->objectID();
    other->performBlockAndWait([&] {
        auto otherFolder = other->objectWithID<NFFolder>(folderID);
        ASSERT_TRUE(otherFolder);
        auto note = NFNote::newNoteInFolder(otherFolder);
        note->setHtmlString("<p>from elsewhere</p>");
        // Made in the shared context itself, a renamed folder would be saved on the next turn and
        // a new note after five seconds.
        otherFolder->setTitle("Renamed elsewhere");
        ASSERT_TRUE(other->save());
    });
    runTurns();
    // Shows that the merge did arrive. Without this check, the missing save could simply mean that
    // the shared context had noticed nothing.
    EXPECT_EQ(folder->title(), "Renamed elsewhere");
    EXPECT_FALSE(VelloeAssistantMainThreadContext::isSavePending());
    standin_advance(10);
    EXPECT_EQ(saves, 0);
}

// A delayed save that finds nothing to write posts no did-save notification; later changes must
// still be saved.
TEST_F(LegacyContextTest, ASaveWithNothingToWriteDoesNotStopLaterSaves) {
    makeStoreAndContext();
    folder->setTitle("Renamed");
    ASSERT_TRUE(context->save());
    runTurns();
    saves = 0;
    newNote("<p>short-lived</p>");
    runTurns();
    ASSERT_TRUE(VelloeAssistantMainThreadContext::isSavePending());
    // Undone before the delayed save: the save finds nothing to write.
    context->rollback();
    standin_advance(6);
    EXPECT_EQ(saves, 0);
    // No did-save notification comes to end the pending state, so the save attempt has to end it
    // itself.
    EXPECT_FALSE(VelloeAssistantMainThreadContext::isSavePending());

    newNote("<p>kept</p>");
    runTurns();
    EXPECT_TRUE(VelloeAssistantMainThreadContext::isSavePending());
    standin_advance(5.1);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(storedNoteCount(), 1u);
}

TEST_F(LegacyContextTest, AFailedSaveRollsBackAnswersNoAndSaysTheChangesWereLost) {
    makeStoreAndContext();
    // The hook fails the first save, when the counter goes from 1 to 0, and lets the later ones
    // through.
    int failures = 1;
    context->standin_setSaveTestHook([&]() -> std::expected<void, NSError> {
        if (failures-- > 0)
            return std::unexpected(NSError(NSCocoaErrorDomain, NSPersistentStoreSaveError));
        return {};
    });
    // No turn of the run loop follows this change, so the save under test is the direct call below
    // and not a scheduled one.
    newNote("<p>lost</p>");
    SVLogCapture log;
    EXPECT_FALSE(VelloeAssistantMainThreadContext::saveSharedContext());
    EXPECT_TRUE(log.contains(SVLogLevel::Error, "Error trying to save the main context:\n"));
    EXPECT_TRUE(log.contains("Error: Could not save main context, rolling back."));
    EXPECT_TRUE(log.contains("unsaved changes were lost"));
    EXPECT_FALSE(context->hasChanges());
    // Suppression has to end on the failure path too; left on, it could keep the note added below
    // from being saved.
    EXPECT_FALSE(VelloeAssistantMainThreadContext::isSuppressingSaves());
    EXPECT_FALSE(VelloeAssistantMainThreadContext::isSavePending());
    EXPECT_EQ(storedNoteCount(), 0u);

    // The context goes on saving what comes later.
    newNote("<p>kept</p>");
    runTurns();
    standin_advance(5.1);
    // One note, not two: the rollback dropped "lost" for good, and the later save writes just
    // "kept".
    EXPECT_EQ(storedNoteCount(), 1u);
}

TEST_F(LegacyContextTest, AnExceptionAtSaveIsRecoveredFromWithoutTheErrorLog) {
    makeStoreAndContext();
    int throws = 1;
    context->standin_setSaveTestHook([&]() -> std::expected<void, NSError> {
        if (throws-- > 0)
            throw std::runtime_error("store exploded");
        return {};
    });
    newNote("<p>lost</p>");
    runTurns();
    SVLogCapture log;
    standin_advance(5.1); // the scheduled save runs into the exception
    // The message that goes with a returned NSError must be absent here, while the rollback
    // messages below are the same for both kinds of failure.
    EXPECT_FALSE(log.contains("Error trying to save the main context"));
    EXPECT_TRUE(log.contains("Error: Could not save main context, rolling back."));
    EXPECT_TRUE(log.contains("unsaved changes were lost"));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(VelloeAssistantMainThreadContext::isSuppressingSaves());
    EXPECT_EQ(storedNoteCount(), 0u);
}

TEST_F(LegacyContextTest, AnUnknownExceptionPassesToTheCallerWithSavesNoLongerSuppressed) {
    makeStoreAndContext();
    context->standin_setSaveTestHook([]() -> std::expected<void, NSError> { throw ForeignFailure{}; });
    newNote("<p>unsaved</p>");
    EXPECT_THROW((void)VelloeAssistantMainThreadContext::saveSharedContext(), ForeignFailure);
    EXPECT_FALSE(VelloeAssistantMainThreadContext::isSuppressingSaves());
    // Unlike the two failures above, this one brings no rollback: the note is still in the
    // context, unsaved.
    EXPECT_TRUE(context->hasChanges());
}

// A process whose note context only reads (the widgets, the preview) opens the older store
// read-only: its context cannot save into it, and nothing is made beside the file.
TEST_F(LegacyContextTest, AReadersContextOpensTheOlderStoreReadOnlyAndLeavesNoFile) {
    makeStoreAndContext();
    newNote("<p>stored</p>");
    ASSERT_TRUE(VelloeAssistantMainThreadContext::saveSharedContext());
    // References into the first context are dropped before the resets, because an object still
    // held could keep the store open. SQLite removes its -wal and -shm files when the last
    // connection closes, and the listing below expects them gone.
    context.reset();
    account.reset();
    folder.reset();
    VelloeAssistantMainThreadContext::resetForTesting();
    NFPersistenceManager::standin_resetSharedManager();
    auto listing = [&] {
        std::set<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(_folder))
            names.insert(entry.path().filename().string());
        return names;
    };
    const auto before = listing();
    // The later comparison proves something only if the folder starts with the store file alone.
    ASSERT_EQ(before, std::set<std::string>{kNFStoreFilename});

    SVNoteContextConfiguration configuration;
    configuration.storeDirectory = _folder.string();
    SVNoteContext::startSharedContextWithOptions(0x242, configuration); // the widgets' options
    ASSERT_TRUE(SVNoteContext::sharedContext()->isReadOnly());
    // The persistence manager was reset above; the new one has to take on the read-only state of
    // the note context.
    EXPECT_TRUE(NFPersistenceManager::sharedManager()->isReadOnly());
    context = VelloeAssistantMainThreadContext::sharedMainThreadContext();
    ASSERT_TRUE(context);
    std::vector<std::shared_ptr<NFNote>> notes;
    if (auto fetched = context->executeFetchRequest(NSFetchRequest(NFEntityNameNote))) {
        for (auto& object : *fetched)
            notes.push_back(std::dynamic_pointer_cast<NFNote>(object));
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->htmlString(), "<p>stored</p>");
    // A reader may still change the object in memory; it is the save that must be refused.
    notes[0]->setHtmlString("<p>changed by a reader</p>");
    SVLogCapture log;
    EXPECT_FALSE(VelloeAssistantMainThreadContext::saveSharedContext());
    // The reader is taken down completely before the folder is listed, so the listing shows what
    // it leaves behind for good.
    notes.clear();
    context.reset();
    VelloeAssistantMainThreadContext::resetForTesting();
    NFPersistenceManager::standin_resetSharedManager();
    SVNoteContext::standin_resetSharedContextForTesting();

    EXPECT_EQ(listing(), before) << "no -wal, -shm or modern store beside the older store";
    // Reads through a new manager and context, so the text comes from the file and not from the
    // object changed in memory.
    auto manager = NFPersistenceManager::make(_folder.string(), true);
    auto reader = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
    reader->setPersistentStoreCoordinator(manager->persistentStoreCoordinator());
    auto stored = reader->executeFetchRequest(NSFetchRequest(NFEntityNameNote));
    ASSERT_TRUE(stored && stored->size() == 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<NFNote>(stored->front())->htmlString(), "<p>stored</p>");
}
