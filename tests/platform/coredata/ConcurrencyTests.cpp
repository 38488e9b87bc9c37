// Context queues, notifications and merging, and writers on several threads and processes.
#include "CoreDataTestSupport.h"
#include "foundation/NSNotificationCenter.h"
#include <atomic>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Sorted, so that tests can compare against a fixed list whatever order the notification holds its
// objects in. An object without a title is listed under its entity's name.
std::vector<std::string> titlesIn(const NSDictionary& userInfo, const std::string& key) {
    std::vector<std::string> titles;
    for (auto& object : NSManagedObjectsInUserInfo(userInfo, key)) {
        titles.push_back(object->stringValueForKey("title").value_or(object->entity()->name()));
    }
    std::sort(titles.begin(), titles.end());
    return titles;
}

// Gives each test a new coordinator over an empty in-memory store. The main run loop is drained
// before and after, so that blocks left queued by one test do not run in the middle of another.
class ContextQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSRunLoop::main().standin_runUntilIdle();
        coordinator = NSPersistentStoreCoordinator::make(model);
        ASSERT_TRUE(coordinator->addPersistentStore(NSInMemoryStoreType).has_value());
    }
    void TearDown() override { NSRunLoop::main().standin_runUntilIdle(); }

    std::shared_ptr<NSManagedObjectModel> model = makeTestModel();
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
};

// `order` is a plain vector although another thread fills it: the blocks run one at a time, and
// the test reads it after the waiting block has returned.
TEST_F(ContextQueueTest, PrivateQueueBlocksRunInOrderOffTheCallerAndWaitingIsReentrant) {
    auto context = makeContext(coordinator);
    auto other = makeContext(coordinator);
    std::vector<int> order;
    std::atomic<bool> ranOffMainThread{true};
    // `i` is captured by value because the block may run after the loop has moved on.
    for (int i = 0; i < 20; ++i) {
        context->performBlock([&, i] {
            ranOffMainThread = ranOffMainThread && !NSIsMainThread();
            EXPECT_TRUE(context->isOnContextQueue());
            order.push_back(i);
        });
    }
    // A waiting block runs after the blocks queued before it.
    context->performBlockAndWait([&] { order.push_back(100); });
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) {
        expected.push_back(i);
    }
    expected.push_back(100);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(ranOffMainThread);
    // The blocks ran on the context's queue, but the test's own thread was never on it, not even
    // while it waited.
    EXPECT_FALSE(context->isOnContextQueue());

    // Nested waits, also through another context back into the first, run at once.
    int depth = 0;
    // The innermost block asks for `context` while the outer block on it has not finished. If that
    // wait were queued behind the outer block, neither could end.
    context->performBlockAndWait([&] {
        context->performBlockAndWait(
            [&] { other->performBlockAndWait([&] { context->performBlockAndWait([&] { depth = 3; }); }); });
    });
    EXPECT_EQ(depth, 3);

    // With a result, and with an exception that reaches the caller.
    auto count = context->performAndWait([&] {
        // The insertion is not saved, so it is still counted as inserted when the block returns
        // its size.
        context->insertNewObject("Note");
        return context->insertedObjects().size();
    });
    EXPECT_EQ(count, 1u);
    // The lambda states its return type because its body has no return statement. This way it goes
    // through the form of the call that carries a result.
    EXPECT_THROW(context->performAndWait([]() -> int { throw std::runtime_error("inside"); }),
                 std::runtime_error);
    EXPECT_EQ(context->performAndWait([] { return 7; }), 7) << "the queue is free again after the exception";
}

// The test itself runs on the main thread, so queued blocks get their turn only when it runs the
// main loop by hand.
TEST_F(ContextQueueTest, MainQueueContextRunsBlocksOnTheMainRunLoop) {
    auto context = makeContext(coordinator, NSMainQueueConcurrencyType);
    bool ran = false;
    context->performBlock([&] { ran = NSIsMainThread(); });
    EXPECT_FALSE(ran) << "queued, not run inline";
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_TRUE(ran);
    // The main thread counts as being on this context's queue even outside a block.
    EXPECT_TRUE(context->isOnContextQueue());

    // A background thread waits for the main thread to run its block.
    std::atomic<bool> done{false};
    bool onMain = false;
    // The worker stays blocked in performAndWait until the main loop runs its block, and then gets
    // the title back as the result on its own thread.
    std::thread worker([&] {
        auto title = context->performAndWait([&] {
            onMain = NSIsMainThread();
            auto n = context->insertNewObject("Note");
            n->setValue(NSAny("from a worker"), "title");
            return n->stringValueForKey("title").value_or("");
        });
        EXPECT_EQ(title, "from a worker");
        EXPECT_FALSE(context->isOnContextQueue());
        done = true;
    });
    // The loop has to turn before the join. Joining first would leave the main thread waiting for
    // a worker that is itself waiting for the main thread.
    EXPECT_TRUE(NSRunLoop::main().standin_runUntil([&] { return done.load(); }, 30));
    worker.join();
    EXPECT_TRUE(onMain);
}

// Makes many changes within one turn of the main loop and expects a single notification that sums
// them up, each object listed by its net change.
TEST_F(ContextQueueTest, ObjectsDidChangeIsPostedOncePerMainQueueTurn) {
    auto context = makeContext(coordinator, NSMainQueueConcurrencyType);
    auto stored = context->insertNewObject("Note");
    stored->setValue(NSAny("stored"), "title");
    auto doomed = context->insertNewObject("Note");
    doomed->setValue(NSAny("doomed"), "title");
    expectSaved(*context);
    // Lets the notification for the setup's own changes go out before the recorder starts
    // listening.
    NSRunLoop::main().standin_runUntilIdle();

    NotificationRecorder changes(NSManagedObjectContextObjectsDidChangeNotification, NSAny(context));
    auto a = context->insertNewObject("Note");
    a->setValue(NSAny("a"), "title");
    // Setting the title twice must not list the object twice, and an object inserted in this turn
    // counts as inserted although it was also changed.
    a->setValue(NSAny("a"), "title");
    stored->setValue(NSAny("stored v2"), "title");
    stored->setValue(NSAny(true), "pinned");
    context->deleteObject(doomed);
    // Inserted and deleted within the same turn, so it appears in none of the three lists checked
    // below.
    auto fleeting = context->insertNewObject("Note");
    context->deleteObject(fleeting);
    EXPECT_TRUE(changes.notifications().empty()) << "nothing before the turn ends";
    NSRunLoop::main().standin_runUntilIdle();
    auto posted = changes.notifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].objectAs<NSManagedObjectContext>(), context);
    EXPECT_EQ(titlesIn(posted[0].userInfo, NSInsertedObjectsKey), (std::vector<std::string>{"a"}));
    EXPECT_EQ(titlesIn(posted[0].userInfo, NSUpdatedObjectsKey), (std::vector<std::string>{"stored v2"}));
    EXPECT_EQ(titlesIn(posted[0].userInfo, NSDeletedObjectsKey), (std::vector<std::string>{"doomed"}));

    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(changes.notifications().size(), 1u) << "no changes, no notification";
    // `a` has still not been saved, yet it is reported as updated: the lists tell what changed
    // since the last notification, not since the last save.
    a->setValue(NSAny("a2"), "title");
    context->processPendingChanges();
    ASSERT_EQ(changes.notifications().size(), 2u) << "processPendingChanges posts at once";
    EXPECT_EQ(titlesIn(changes.notifications()[1].userInfo, NSInsertedObjectsKey), std::vector<std::string>{})
        << "an object inserted in an earlier turn counts as updated";
    EXPECT_EQ(titlesIn(changes.notifications()[1].userInfo, NSUpdatedObjectsKey),
              (std::vector<std::string>{"a2"}));

    // A private-queue context posts at the end of each outermost block.
    auto background = makeContext(coordinator);
    NotificationRecorder backgroundChanges(NSManagedObjectContextObjectsDidChangeNotification,
                                           NSAny(background));
    background->performBlockAndWait([&] {
        background->insertNewObject("Tag");
        // The inner block ends first but posts nothing, as the line after it checks. Both tags
        // arrive together in the one notification of the outer block.
        background->performBlockAndWait([&] { background->insertNewObject("Tag"); });
        EXPECT_TRUE(backgroundChanges.notifications().empty());
    });
    ASSERT_EQ(backgroundChanges.notifications().size(), 1u);
    EXPECT_EQ(NSManagedObjectsInUserInfo(backgroundChanges.notifications()[0].userInfo, NSInsertedObjectsKey)
                  .size(),
              2u);
}

// Saves one insertion, one update and one deletion, and checks both the objects and the IDs the
// notification carries. The note called "untouched" is fetched but not changed, and must be in no
// list.
TEST_F(ContextQueueTest, DidSavePostsTheSavedObjectsAndTheirIDs) {
    auto context = makeContext(coordinator);
    context->performBlockAndWait([&] {
        for (const char* title : {"updated", "deleted", "untouched"}) {
            context->insertNewObject("Note")->setValue(NSAny(title), "title");
        }
        expectSaved(*context);
    });
    // Created after the first save, so that save is not among the recorded ones.
    NotificationRecorder saves(NSManagedObjectContextDidSaveNotification, NSAny(context));
    context->performBlockAndWait([&] {
        // Ascending titles fix the positions used below: "deleted" is 0, "untouched" is 1 and
        // "updated" is 2.
        auto notes = fetchAll(*context, *request("Note", nullptr, {{"title", true}}));
        ASSERT_EQ(notes.size(), 3u);
        notes[2]->setValue(NSAny(2.0), "zoom"); // "updated"
        context->deleteObject(notes[0]);        // "deleted"
        context->insertNewObject("Note")->setValue(NSAny("inserted"), "title");
        expectSaved(*context);
        expectSaved(*context); // nothing left: no second notification
    });
    auto posted = saves.notifications();
    ASSERT_EQ(posted.size(), 1u);
    auto& info = posted[0].userInfo;
    EXPECT_EQ(titlesIn(info, NSInsertedObjectsKey), (std::vector<std::string>{"inserted"}));
    EXPECT_EQ(titlesIn(info, NSUpdatedObjectsKey), (std::vector<std::string>{"updated"}));
    EXPECT_EQ(titlesIn(info, NSDeletedObjectsKey), (std::vector<std::string>{"deleted"}));
    auto inserted = NSManagedObjectIDsInUserInfo(info, NSInsertedObjectIDsKey);
    ASSERT_EQ(inserted.size(), 1u);
    // The notification comes after the store has given the new object its permanent ID, so a
    // receiver can use that ID to find the object in another context.
    EXPECT_FALSE(inserted[0]->isTemporaryID());
    EXPECT_TRUE(inserted[0]->isEqual(*NSManagedObjectsInUserInfo(info, NSInsertedObjectsKey)[0]->objectID()));
    EXPECT_EQ(NSManagedObjectIDsInUserInfo(info, NSUpdatedObjectIDsKey).size(), 1u);
    EXPECT_EQ(NSManagedObjectIDsInUserInfo(info, NSDeletedObjectIDsKey).size(), 1u);
}

// A main-queue context and a private one start from the same saved objects. The private one saves
// an insertion, an update and a deletion, and its notification is then merged into the first,
// which has an unsaved change of its own.
TEST_F(ContextQueueTest, MergingADidSaveBringsInsertsUpdatesAndDeletes) {
    auto main = makeContext(coordinator, NSMainQueueConcurrencyType);
    auto folder = main->insertNewObject<TestFolder>("Folder");
    auto x = main->insertNewObject<TestNote>("Note");
    x->setValue(NSAny("x"), "title");
    x->setRelatedObject("folder", folder);
    auto z = main->insertNewObject<TestNote>("Note");
    z->setValue(NSAny("z"), "title");
    z->setRelatedObject("folder", folder);
    expectSaved(*main);
    x->setValue(NSAny(9.0), "zoom"); // an unsaved change of its own
    // Flushes the pending notification for the zoom, so that the recorder created later sees the
    // merge alone.
    NSRunLoop::main().standin_runUntilIdle();

    auto background = makeContext(coordinator);
    background->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
    NotificationRecorder saves(NSManagedObjectContextDidSaveNotification, NSAny(background));
    background->performBlockAndWait([&] {
        // Managed objects belong to one context, so the background looks each of them up by ID
        // instead of using the main context's instances.
        auto theirFolder = background->existingObjectWithID(folder->objectID()).value();
        auto y = background->insertNewObject("Note");
        y->setValue(NSAny("y"), "title");
        y->setRelatedObject("folder", theirFolder);
        background->existingObjectWithID(x->objectID()).value()->setValue(NSAny("x2"), "title");
        background->deleteObject(background->existingObjectWithID(z->objectID()).value());
        expectSaved(*background);
    });
    ASSERT_EQ(saves.notifications().size(), 1u);

    NotificationRecorder changes(NSManagedObjectContextObjectsDidChangeNotification, NSAny(main));
    // Called on the main thread, which is this context's queue. The notification is expected at
    // once, without a turn of the run loop.
    main->mergeChangesFromContextDidSaveNotification(saves.notifications()[0]);
    ASSERT_EQ(changes.notifications().size(), 1u) << "posted during the merge";
    auto info = changes.notifications()[0].userInfo;
    EXPECT_EQ(titlesIn(info, NSInsertedObjectsKey), (std::vector<std::string>{"y"}));
    EXPECT_EQ(titlesIn(info, NSDeletedObjectsKey), (std::vector<std::string>{"z"}));
    EXPECT_EQ(x->title(), "x2");
    EXPECT_EQ(x->valueForKey("zoom"), NSAny(9.0)) << "the own change survives the merge";
    // The relationship is ordered: "z" has left it, "x2" keeps its place and the new "y" comes
    // after it.
    EXPECT_EQ(titlesOf(folder->relatedObjects<TestNote>("notes")), (std::vector<std::string>{"x2", "y"}));
    // The test still holds `z`, but the merge has marked it deleted and detached it from its
    // context.
    EXPECT_TRUE(z->isDeleted());
    EXPECT_EQ(z->managedObjectContext(), nullptr);
}

// Nothing here calls the merge by hand: the container has to bring the background task's save into
// the view context.
TEST_F(ContextQueueTest, ContainerContextsMergeEachOthersSaves) {
    auto container = NSPersistentContainer::make("Notes", model);
    container->setPersistentStoreDescriptions({{NSInMemoryStoreType, "", {}}});
    int loaded = 0;
    container->loadPersistentStores([&](const NSPersistentStoreDescription&, std::shared_ptr<NSError> error) {
        EXPECT_EQ(error, nullptr);
        ++loaded;
    });
    // Checked without running the loop, so the handler must have been called before
    // loadPersistentStores returned.
    ASSERT_EQ(loaded, 1);
    auto view = container->viewContext();
    EXPECT_EQ(view->concurrencyType(), NSMainQueueConcurrencyType);
    EXPECT_EQ(view, container->viewContext());
    auto folder = view->insertNewObject<TestFolder>("Folder");
    folder->setValue(NSAny("shared"), "title");
    expectSaved(*view);
    // Reads the relationship while it is empty. The note that shows up later must then come from
    // the merge, not from a first read after the save.
    EXPECT_EQ(folder->relatedObjectCount("notes"), 0u);

    std::atomic<bool> saved{false};
    std::shared_ptr<NSManagedObjectID> noteID;
    // The task captures locals by reference, which holds because the test waits for `saved` before
    // it goes on.
    container->performBackgroundTask([&](std::shared_ptr<NSManagedObjectContext> context) {
        EXPECT_FALSE(NSIsMainThread());
        EXPECT_EQ(context->concurrencyType(), NSPrivateQueueConcurrencyType);
        auto n = context->insertNewObject("Note");
        n->setValue(NSAny("from the background"), "title");
        n->setRelatedObject("folder", context->objectWithID(folder->objectID()));
        auto result = context->save();
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description());
        noteID = n->objectID();
        // Set last: the main thread reads `noteID` only after seeing this flag, and the atomic
        // store makes the earlier write visible to it.
        saved = true;
    });
    ASSERT_TRUE(NSRunLoop::main().standin_runUntil([&] { return saved.load(); }, 30));
    NSRunLoop::main().standin_runUntilIdle(); // the merge runs on the view context's queue
    EXPECT_EQ(titlesOf(folder->relatedObjects<TestNote>("notes")),
              (std::vector<std::string>{"from the background"}));
    // The ID from the background context leads to the same instance that the folder's relationship
    // holds, so the view context has one object for the note.
    EXPECT_EQ(view->objectRegisteredForID(noteID), folder->relatedObjects("notes")[0]);
}

// Many small saves of new notes into one folder.
void writeNotes(const std::shared_ptr<NSManagedObjectContext>& context,
                const std::shared_ptr<NSManagedObjectID>& folderID, const std::string& prefix, int count,
                std::atomic<int>* failures) {
    // The writers all add to the same folder, so their saves can conflict on it. With this policy
    // the context's own changed properties win and the save goes on.
    context->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
    for (int i = 0; i < count; ++i) {
        // One save per note, so the writers' saves interleave often.
        context->performBlockAndWait([&] {
            auto folder = context->existingObjectWithID(folderID);
            auto n = context->insertNewObject("Note");
            n->setValue(NSAny(prefix + std::to_string(i)), "title");
            if (folder) {
                n->setRelatedObject("folder", *folder);
            }
            // If the folder was not found, no save is tried and the round counts as one failure.
            if (!folder || !context->save()) {
                ++*failures;
            }
        });
    }
}

// SetUp saves one folder in a SQLite file and keeps its ID; the context and coordinator it used
// are locals. Tests then write notes from several places at once, and expectAllNotes reads the
// file back through a new coordinator.
class ConcurrentWritersTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto context = makeContext(openSQLite(model, path));
        auto folder = context->insertNewObject("Folder");
        expectSaved(*context);
        folderID = folder->objectID();
    }
    void expectAllNotes(const std::vector<std::pair<std::string, int>>& writers) {
        auto reader = makeContext(openSQLite(model, path));
        auto notes = fetchAll<TestNote>(*reader, *request("Note"));
        // The set shows whether a title is missing but hides duplicates, so the total number of
        // notes is compared as well.
        std::set<std::string> titles;
        for (auto& n : notes) {
            titles.insert(n->title());
        }
        size_t expected = 0;
        for (auto& [prefix, count] : writers) {
            expected += static_cast<size_t>(count);
            for (int i = 0; i < count; ++i) {
                EXPECT_TRUE(titles.contains(prefix + std::to_string(i))) << prefix << i;
            }
        }
        EXPECT_EQ(notes.size(), expected);
        // The ID was made under SetUp's coordinator. Its URI form lets this reader's coordinator
        // produce its own ID for the same folder.
        auto folder = reader->existingObjectWithID(
            reader->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(
                folderID->URIRepresentation()));
        ASSERT_TRUE(folder.has_value());
        // A note could be saved and still miss its link to the folder, so the relationship is
        // counted separately.
        EXPECT_EQ((*folder)->relatedObjectCount("notes"), expected);
    }

    std::shared_ptr<NSManagedObjectModel> model = makeTestModel();
    // Declared before `path`, whose initializer uses it, since members are initialized in the
    // order of their declaration.
    TemporaryDirectory directory;
    std::string path = directory.file("shared.sqlite");
    std::shared_ptr<NSManagedObjectID> folderID;
};

// Three writers run: two contexts share one coordinator and the third has its own over the same
// file. That covers contention inside a coordinator as well as between connections, with 3 * 25 =
// 75 notes expected at the end.
TEST_F(ConcurrentWritersTest, TwoThreadsWritingAtOnceLoseNothing) {
    auto shared = openSQLite(model, path);
    auto own = openSQLite(model, path); // a second connection, as another coordinator would have
    std::atomic<int> failures{0};
    const int count = 25;
    // Each writer starts its titles with its own letter, so a lost note can be traced to its
    // thread.
    std::thread a([&] { writeNotes(makeContext(shared), folderID, "a", count, &failures); });
    std::thread b([&] { writeNotes(makeContext(shared), folderID, "b", count, &failures); });
    std::thread c([&] { writeNotes(makeContext(own), folderID, "c", count, &failures); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
    expectAllNotes({{"a", count}, {"b", count}, {"c", count}});
}

// Parent and child write 25 notes each to the same file, and the parent checks all 50 once the
// child has ended.
TEST_F(ConcurrentWritersTest, TwoProcessesWritingAtOnceLoseNothing) {
    const int count = 25;
    // Forks before this test starts any thread or opens a coordinator of its own.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The child opens its own coordinator (no connection crosses the fork) and leaves
        // without running the parent's test machinery.
        std::atomic<int> failures{0};
        writeNotes(makeContext(openSQLite(model, path)), folderID, "child", count, &failures);
        // After the fork each process has its own memory, so the child's count of failures can
        // reach the parent only as an exit status.
        _exit(failures.load() == 0 ? 0 : 1);
    }
    std::atomic<int> failures{0};
    writeNotes(makeContext(openSQLite(model, path)), folderID, "parent", count, &failures);
    int status = 0;
    // Waiting here also ensures that the child has finished writing before the file is checked.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself, not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's saves failed";
    EXPECT_EQ(failures.load(), 0);
    expectAllNotes({{"parent", count}, {"child", count}});
}

} // namespace
