// The table of every object by entity: a pk is never given twice, not even that of an object
// deleted since; and a file of an earlier build, which kept the objects by pk with a counter of
// the pks given, is read as it is by a reader and moved by a writer's open, every object keeping
// its pk.
#include "CoreDataTestSupport.h"
#include "coredata/detail/StoreBackend.h"
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kObjectsByPk = "SELECT entity, pk FROM objects ORDER BY pk";

std::string identifier(int i) {
    return fmt::format("0F1E2D3C-0000-4000-8000-{:012}", i);
}

std::shared_ptr<NSManagedObject> newNote(NSManagedObjectContext& context, int i) {
    auto note = context.insertNewObject("Note");
    note->setValue(NSAny(fmt::format("Note {}", i)), "title");
    note->setValue(NSAny(identifier(i)), "identifier");
    return note;
}

// The titles of the notes, by title.
std::vector<std::string> noteTitles(NSManagedObjectContext& context) {
    std::vector<std::string> titles;
    context.performBlockAndWait([&] {
        titles = titlesOf(fetchAll(context, *request("Note", nullptr, {NSSortDescriptor("title", true)})));
    });
    return titles;
}

// A store of `count` notes whose newest two were deleted; answers the highest pk it gave.
int64_t makeStoreWithItsNewestNotesDeleted(const std::shared_ptr<NSManagedObjectModel>& model,
                                           const std::string& path, int count) {
    auto context = makeContext(openSQLite(model, path));
    std::vector<std::shared_ptr<NSManagedObject>> notes;
    for (int i = 0; i < count; ++i) {
        notes.push_back(newNote(*context, i));
    }
    expectSaved(*context);
    const int64_t highest = notes.back()->objectID()->primaryKey();
    context->deleteObject(notes[count - 1]);
    context->deleteObject(notes[count - 2]);
    expectSaved(*context);
    return highest;
}

// Whether the newest object was deleted within the same store's life or before it was opened
// again, the next object gets a pk above it.
TEST(ObjectsTableTest, APkOfADeletedObjectIsNeverGivenAgain) {
    for (bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "reopened" : "same store");
        TemporaryDirectory directory;
        const std::string path = directory.file("notes.sqlite");
        auto model = makeTestModel();
        auto coordinator = openSQLite(model, path);
        auto context = makeContext(coordinator);
        auto kept = newNote(*context, 1);
        auto newest = newNote(*context, 2);
        expectSaved(*context);
        const int64_t deleted = newest->objectID()->primaryKey();
        ASSERT_GT(deleted, kept->objectID()->primaryKey());
        context->deleteObject(newest);
        expectSaved(*context);
        if (reopened) {
            context.reset();
            coordinator.reset();
            context = makeContext(openSQLite(model, path));
        }
        auto next = newNote(*context, 3);
        expectSaved(*context);
        EXPECT_GT(next->objectID()->primaryKey(), deleted);
        EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM objects"), 2);
    }
}

TEST(ObjectsTableTest, AFileWithTheOlderTableIsReadAsItIsAndMovedByAWriterKeepingEveryPk) {
    TemporaryDirectory directory;
    const std::string path = directory.file("notes.sqlite");
    auto model = makeTestModel();
    const int64_t highest = makeStoreWithItsNewestNotesDeleted(model, path, 8);
    const auto objects = queryFileLines(path, kObjectsByPk);
    ASSERT_EQ(objects.size(), 6u);
    ASSERT_EQ(objectsKey(path), kObjectsKeyedByEntity);
    makeObjectsTableOlder(path, highest);
    const auto older = queryFileLines(path, "SELECT sql FROM sqlite_master WHERE name = 'objects'");
    ASSERT_EQ(objectsKey(path), "pk");
    const std::vector<std::string> titles{"Note 0", "Note 1", "Note 2", "Note 3", "Note 4", "Note 5"};

    {
        auto reader = makeContext(openSQLiteReadOnly(model, path));
        EXPECT_EQ(noteTitles(*reader), titles);
    }
    EXPECT_EQ(queryFileLines(path, "SELECT sql FROM sqlite_master WHERE name = 'objects'"), older)
        << "a reader writes nothing";

    auto writer = makeContext(openSQLite(model, path));
    EXPECT_EQ(objectsKey(path), kObjectsKeyedByEntity);
    EXPECT_EQ(queryFileLines(path, kObjectsByPk), objects);
    EXPECT_EQ(noteTitles(*writer), titles);

    // New objects get pks the older counter never gave, and the notes' unique values hold: a
    // value held is refused, and that of a deleted note is free again.
    auto next = newNote(*writer, 10);
    expectSaved(*writer);
    EXPECT_GT(next->objectID()->primaryKey(), highest);
    newNote(*writer, 3);
    auto refused = writer->save();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), NSManagedObjectConstraintMergeError);
    writer->rollback();
    writer->performBlockAndWait([&] {
        auto third =
            fetchAll(*writer, *request("Note", NSPredicate::keyPathEquals("title", NSAny("Note 3"))));
        ASSERT_EQ(third.size(), 1u);
        writer->deleteObject(third.front());
    });
    expectSaved(*writer);
    newNote(*writer, 3);
    expectSaved(*writer);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM objects WHERE entity = 'Note'"), 7);

    // A second writer's open finds the table moved and writes nothing.
    const auto moved = queryFileLines(path, "SELECT * FROM sqlite_master");
    auto second = makeContext(openSQLite(model, path));
    EXPECT_EQ(queryFileLines(path, "SELECT * FROM sqlite_master"), moved);
    EXPECT_EQ(noteTitles(*second).size(), 7u);
}

// An earlier build's writable open of a moved file adds its index by entity to the table again
// (and then fails to save, its pk no longer given by a counter): a reader leaves it, the next
// writer drops it, as it costs every new object's save a page.
TEST(ObjectsTableTest, AnIndexByEntityAnEarlierBuildAddedIsDroppedByTheNextWriter) {
    TemporaryDirectory directory;
    const std::string path = directory.file("notes.sqlite");
    auto model = makeTestModel();
    makeStoreWithItsNewestNotesDeleted(model, path, 4);
    const char* const indexed = "SELECT count(*) FROM sqlite_master WHERE name = 'objects_by_entity'";
    execFile(path, "CREATE INDEX IF NOT EXISTS objects_by_entity ON objects (entity, pk)");
    {
        auto reader = makeContext(openSQLiteReadOnly(model, path));
        EXPECT_EQ(noteTitles(*reader), (std::vector<std::string>{"Note 0", "Note 1"}));
    }
    EXPECT_EQ(queryFileInteger(path, indexed), 1) << "a reader writes nothing";
    auto writer = makeContext(openSQLite(model, path));
    EXPECT_EQ(queryFileInteger(path, indexed), 0);
    EXPECT_EQ(objectsKey(path), kObjectsKeyedByEntity);
    EXPECT_EQ(noteTitles(*writer), (std::vector<std::string>{"Note 0", "Note 1"}));
}

// Killed with the moved table written and the older one dropped, before the commit: the file
// keeps the older table whole, and the next writer moves it.
TEST(ObjectsTableTest, AWriterKilledWhileMovingTheOlderTableLeavesItWhole) {
    TemporaryDirectory directory;
    const std::string path = directory.file("notes.sqlite");
    auto model = makeTestModel();
    const int64_t highest = makeStoreWithItsNewestNotesDeleted(model, path, 5);
    const auto objects = queryFileLines(path, kObjectsByPk);
    makeObjectsTableOlder(path, highest);

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        coredata_detail::StoreBackend::migrationTestHook() = [] { ::kill(::getpid(), SIGKILL); };
        (void)openSQLite(model, path);
        _exit(3); // the hook was not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(objectsKey(path), "pk");
    EXPECT_EQ(queryFileLines(path, kObjectsByPk), objects);
    EXPECT_EQ(queryFileInteger(path, "SELECT seq FROM sqlite_sequence WHERE name = 'objects'"), highest);
    {
        auto reader = makeContext(openSQLiteReadOnly(model, path));
        EXPECT_EQ(noteTitles(*reader).size(), 3u);
    }
    auto writer = makeContext(openSQLite(model, path));
    EXPECT_EQ(objectsKey(path), kObjectsKeyedByEntity);
    EXPECT_EQ(queryFileLines(path, kObjectsByPk), objects);
    auto next = newNote(*writer, 9);
    expectSaved(*writer);
    EXPECT_GT(next->objectID()->primaryKey(), highest);
}

} // namespace
