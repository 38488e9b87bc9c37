// The older store's coordinators: changes saved elsewhere reach the main context, and saves of
// notes of server accounts queue offline actions that run once the account is online.
#include "HTMLTestSupport.h"
#include "foundation/NSClock.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSOperationQueue.h"
#include "velloe_html/NFAccountProxy.h"
#include "velloe_html/NFCrossProcessChangeCoordinator.h"
#include "velloe_html/NFOfflineActionManager.h"
#include "velloe_html/NFOfflineCoordinator.h"
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Watches what follows from a save: a change coordinator brings saves made through other
// coordinators or processes into the test's context, and an offline coordinator turns saves of
// server notes into queued actions. CountingObserver counts the posts of one notification, which
// shows that a merge happened once and not twice. Merges are looked for after the main run loop
// has been run by hand, so a save, then the run loop, then the checks is the order the tests keep.
class CountingObserver {
public:
    explicit CountingObserver(const std::string& name) {
        // The block holds a bare pointer to this object, so the object must stay in place for as
        // long as it is registered.
        _token = NSNotificationCenter::defaultCenter()->addObserverForName(
            name, NSAny(), nullptr, [this](const NSNotification&) { ++count; });
    }
    // Ends the registration before the counter goes away; a later post would otherwise write to a
    // dead object.
    ~CountingObserver() { NSNotificationCenter::defaultCenter()->removeObserver(_token); }
    int count = 0;

private:
    std::shared_ptr<NSObject> _token;
};

TEST_F(HTMLStoreTest, SavesThroughAnotherCoordinatorOfTheStoreAreMergedIntoTheDestination) {
    CountingObserver merged(NFCrossProcessChangeCoordinatorDidMergeChangesNotification);
    auto changes = NFCrossProcessChangeCoordinator::make(nullptr, context);

    // A second manager over the same folder has a coordinator of its own, so the two contexts
    // share nothing but the store's files.
    auto otherCoordinator = NFPersistenceManager::make(folder.path())->persistentStoreCoordinator();
    auto other = makeHTMLContext(otherCoordinator, NSPrivateQueueConcurrencyType);
    // The identifier crosses between the contexts as a plain string, since a managed object
    // belongs to the context it came from.
    std::string noteID = groceries->identifier();
    // A context with a private queue may be used only from its own queue. The call waits, so the
    // save is done when the run loop is run below.
    other->performBlockAndWait([&] {
        auto note = NFNote::noteWithIdentifier(noteID, *other);
        note->setTitle("Groceries for Sunday");
        ASSERT_TRUE(other->save().has_value());
    });
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(groceries->title(), "Groceries for Sunday");
    EXPECT_EQ(merged.count, 1);
    // Nothing else changed the files since: the poll finds nothing.
    EXPECT_FALSE(changes->checkForChangesFromOtherProcesses());

    // Saves of the destination's own coordinator are not merged a second time.
    groceries->setTitle("Mine");
    ASSERT_TRUE(context->save().has_value());
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(merged.count, 1);
    EXPECT_FALSE(changes->checkForChangesFromOtherProcesses());
}

TEST_F(HTMLStoreTest, ChangesOfAnotherProcessAreNoticedByThePoll) {
    // With a clock moved by hand, the poll interval can pass without waiting for it.
    auto clock = std::make_shared<NSManualClock>(NSDate::now().timeIntervalSinceReferenceDate);
    NSClock::setShared(clock);
    CountingObserver merged(NFCrossProcessChangeCoordinatorDidMergeChangesNotification);
    auto changes = NFCrossProcessChangeCoordinator::make(nullptr, context);
    std::string noteID = groceries->identifier();
    work->setTitle("Work (unsaved)"); // a change of this context that must survive the refresh

    // The child opens the store again for itself, because an SQLite connection must not be carried
    // across a fork.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto childContext =
            makeHTMLContext(NFPersistenceManager::make(folder.path())->persistentStoreCoordinator(),
                            NSPrivateQueueConcurrencyType);
        bool saved = false;
        childContext->performBlockAndWait([&] {
            auto note = NFNote::noteWithIdentifier(noteID, *childContext);
            if (note)
                note->setHtmlString("<h1>Groceries</h1><p>changed by the other process</p>");
            saved = note && childContext->save().has_value();
        });
        // _exit leaves at once, without running the exit handlers and static destructors copied
        // from the parent, and keeps the child out of the remaining tests. The exit status is how
        // the parent learns whether the save worked.
        _exit(saved ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child makes sure its save is complete before the poll looks at the files.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Moves time on by exactly one interval, enough for one poll to come due.
    NSRunLoop::main().standin_advance(NFCrossProcessChangeCoordinator::kNFCrossProcessPollInterval);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(merged.count, 1);
    EXPECT_EQ(groceries->plainText(), "Groceries\nchanged by the other process");
    EXPECT_EQ(work->title(), "Work (unsaved)");
    // The coordinator is let go and the run loop emptied while the manual clock is still in place;
    // only then is that clock taken out, so that later tests do not run on it.
    changes.reset();
    NSRunLoop::main().standin_runUntilIdle();
    NSClock::setShared(nullptr);
}

// Makes a new proxy at each call and remembers none. State set on one proxy, such as being online,
// is not seen on the next, so the test asks once and keeps the result.
class TestProxyManager : public SVNFMCAccountProxyManager {
public:
    std::shared_ptr<NFAccountProxy>
    accountProxyForAccount(const std::shared_ptr<NFAccount>& account) override {
        return NFAccountProxy::initWithManagedObject<NFIMAPAccountProxy>(account);
    }
};

TEST_F(HTMLStoreTest, SavedChangesToServerNotesQueueOfflineActionsThatRunOnlyOnline) {
    auto actions = std::make_shared<NFOfflineActionManager>();
    auto offline = NFOfflineCoordinator::make(context, std::make_shared<TestProxyManager>(), actions);

    // One note goes into a folder of the server account and one into a local folder; only the
    // first may be queued.
    auto mail = NFNote::newNoteInFolder(inbox);
    mail->setHtmlString("<p>to the server</p>");
    auto localNote = NFNote::newNoteInFolder(notes);
    localNote->setHtmlString("<p>stays here</p>");
    ASSERT_TRUE(context->save().has_value());
    // Copied now because the note is deleted further down and the expected action still has to
    // name it.
    std::string mailID = mail->identifier();
    EXPECT_EQ(actions->pendingActionsForAccountIdentifier(imap->identifier()),
              (std::vector<NFOfflineAction>{{imap->identifier(), mailID, NFOfflineActionKind::SaveNote}}));
    EXPECT_TRUE(actions->pendingActionsForAccountIdentifier(local->identifier()).empty());

    // A second save of the same note is queued once; a deletion replaces the queued save.
    mail->setTitle("again");
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(actions->pendingActionsForAccountIdentifier(imap->identifier()).size(), 1u);
    context->deleteObject(mail);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(actions->pendingActionsForAccountIdentifier(imap->identifier()),
              (std::vector<NFOfflineAction>{{imap->identifier(), mailID, NFOfflineActionKind::DeleteNote}}));

    auto proxy = offline->accountProxyManager()->accountProxyForAccount(imap);
    ASSERT_TRUE(proxy);
    // An account that is not online runs nothing and returns 0, and the action stays in the queue
    // for later.
    EXPECT_EQ(actions->executeOfflineActionsForAccount(proxy), 0u); // not online
    EXPECT_EQ(actions->pendingActionsForAccountIdentifier(imap->identifier()).size(), 1u);
    proxy->updateMailboxListFromServer();
    // The request returns nothing, so its failure is read from the proxy's last error.
    ASSERT_TRUE(proxy->lastServerError());
    EXPECT_EQ(proxy->lastServerError()->code(), NFMailErrorNotConnected);

    proxy->setAccountState(NFAccountStateOnline);
    EXPECT_EQ(actions->executeOfflineActionsForAccount(proxy), 1u);
    EXPECT_TRUE(actions->pendingActionsForAccountIdentifier(imap->identifier()).empty());
    proxy->defaultHighPriorityMailbox()->updateFromServer();
    // The requests are listed in the order in which they were made. There is no save among them,
    // because the deletion took its place in the queue.
    EXPECT_EQ(proxy->serverRequests(),
              (std::vector<std::string>{"updateMailboxListFromServer", "deleteNote:" + mailID,
                                        "Inbox:updateFromServer"}));
    // The earlier error is gone once requests succeed.
    EXPECT_FALSE(proxy->lastServerError());
}

TEST_F(HTMLStoreTest, ProxiesNeedASavedAccount) {
    EXPECT_FALSE(NFAccountProxy::initWithManagedObject<NFEWSAccountProxy>(nullptr));
    // This account is inserted but not saved, which is not enough to get a proxy.
    auto unsaved = context->insertNewObject<NFEWSAccount>(NFEntityNameEWSAccount);
    EXPECT_FALSE(NFAccountProxy::initWithManagedObject<NFEWSAccountProxy>(unsaved));
    auto proxy = NFAccountProxy::initWithManagedObject<NFBryImapAccountProxy>(imap);
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(NSManagedObjectIDsEqual(proxy->accountObjectID(), imap->objectID()));
    // One operation at a time keeps the account's remote tasks from overlapping.
    EXPECT_EQ(proxy->remoteTaskQueue()->maxConcurrentOperationCount(), 1);
}

} // namespace
