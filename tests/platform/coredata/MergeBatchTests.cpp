// Merging another context's save: each saved object gets the values the save left, a list the
// merging context changed keeps that change on top of the store's, a list it only read shows the
// store's members, and a save merged late does not put older values over newer ones.
#include "CoreDataTestSupport.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"

namespace {

// The worker saves twice before the main context merges anything: first it moves and renames four
// of the five notes, then it deletes the fourth. Each merge therefore runs against a store that is
// already in its final state.
TEST(MergeBatchTest, ASaveOfManyObjectsMergesWithOwnListChangesAndObjectsGoneSince) {
    TemporaryDirectory directory;
    auto coordinator = openSQLite(makeTestModel(), directory.file("merge.sqlite"));
    auto main = makeContext(coordinator, NSMainQueueConcurrencyType);
    auto from = main->insertNewObject<TestFolder>("Folder");
    auto to = main->insertNewObject<TestFolder>("Folder");
    std::vector<std::shared_ptr<TestNote>> notes;
    for (int i = 0; i < 5; ++i) {
        auto note = main->insertNewObject<TestNote>("Note");
        note->setValue(NSAny("n" + std::to_string(i)), "title");
        note->setRelatedObject("folder", from);
        notes.push_back(note);
    }
    expectSaved(*main);
    // Reading both lists puts them in memory before the worker saves. The merge then has to
    // correct lists already held, where a first read afterwards would simply have fetched the new
    // members.
    ASSERT_EQ(from->relatedObjects("notes").size(), 5u); // loaded here
    ASSERT_TRUE(to->relatedObjects("notes").empty());
    // Unsaved here: a new note in the destination.
    auto mine = main->insertNewObject<TestNote>("Note");
    mine->setValue(NSAny("mine"), "title");
    mine->setRelatedObject("folder", to);

    // Made after the main context's own save and before the worker's, so the two notifications
    // counted below are the worker's, in the order of its saves.
    NotificationRecorder recorder(NSManagedObjectContextDidSaveNotification, NSAny());
    auto worker = makeContext(coordinator);
    worker->performBlockAndWait([&] {
        // An object belongs to one context, so the worker must look up its own instance by ID
        // before it changes or links anything.
        auto theirs = [&](const std::shared_ptr<NSManagedObject>& object) {
            return worker->existingObjectWithID(object->objectID()).value();
        };
        for (int i = 0; i < 4; ++i) {
            auto note = theirs(notes[i]);
            note->setRelatedObject("folder", theirs(to));
            note->setValue(NSAny("moved" + std::to_string(i)), "title");
        }
        expectSaved(*worker);
        // Gone before the merge runs.
        worker->deleteObject(theirs(notes[3]));
        expectSaved(*worker);
    });
    const auto saves = recorder.notifications();
    ASSERT_EQ(saves.size(), 2u);

    main->mergeChangesFromContextDidSaveNotification(saves[0]);
    EXPECT_EQ(notes[0]->title(), "moved0");
    EXPECT_EQ(notes[0]->relatedObject("folder"), to);
    // The second save has already removed this note's row, so "moved3" cannot come from what the
    // store holds now. The deletion itself must wait for the second notification.
    EXPECT_EQ(notes[3]->title(), "moved3") << "as the first save left it";
    EXPECT_FALSE(notes[3]->isDeleted());
    EXPECT_EQ(titlesOf(from->relatedObjects<TestNote>("notes")), (std::vector<std::string>{"n4"}));
    auto destination = titlesOf(to->relatedObjects<TestNote>("notes"));
    std::sort(destination.begin(), destination.end());
    // The fourth note was moved here but is gone from the store, so it is missing from the list
    // although its object is not yet deleted. Three stored members and the unsaved one make four.
    // Sorting keeps the check independent of list order.
    EXPECT_EQ(destination, (std::vector<std::string>{"mine", "moved0", "moved1", "moved2"}));
    EXPECT_TRUE(main->hasChanges()) << "the own insert is still to be saved";

    main->mergeChangesFromContextDidSaveNotification(saves[1]);
    EXPECT_TRUE(notes[3]->isDeleted());
    EXPECT_EQ(notes[3]->managedObjectContext(), nullptr);
    expectSaved(*main);
    EXPECT_EQ(to->relatedObjects("notes").size(), 4u);
    NSRunLoop::main().standin_runUntilIdle();
}

TEST(MergeBatchTest, ASaveMergedAfterALaterOneLeavesTheLaterValues) {
    TemporaryDirectory directory;
    auto coordinator = openSQLite(makeTestModel(), directory.file("late.sqlite"));
    auto main = makeContext(coordinator, NSMainQueueConcurrencyType);
    auto note = main->insertNewObject<TestNote>("Note");
    note->setValue(NSAny("first"), "title");
    expectSaved(*main);

    NotificationRecorder recorder(NSManagedObjectContextDidSaveNotification, NSAny());
    auto worker = makeContext(coordinator);
    worker->performBlockAndWait([&] {
        auto theirs = worker->existingObjectWithID(note->objectID()).value();
        // Saving inside the loop gives one notification per title: the first carries "second", the
        // other "third".
        for (const char* title : {"second", "third"}) {
            theirs->setValue(NSAny(title), "title");
            expectSaved(*worker);
        }
    });
    const auto saves = recorder.notifications();
    ASSERT_EQ(saves.size(), 2u);

    main->mergeChangesFromContextDidSaveNotification(saves[1]);
    EXPECT_EQ(note->title(), "third");
    // The older notification arrives last. Applying its values blindly would turn "third" back
    // into "second".
    main->mergeChangesFromContextDidSaveNotification(saves[0]);
    EXPECT_EQ(note->title(), "third");
    NSRunLoop::main().standin_runUntilIdle();
}

} // namespace
