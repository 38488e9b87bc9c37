// The SQLite store: what one coordinator saves another reads, object ID URIs, refusing files
// that are not stores, atomic saves, merge conflicts, an in-memory store beside the file, and a
// reader's open finished by its first use.
#include "CoreDataTestSupport.h"
#include "coredata/detail/StoreBackend.h"
#include "foundation/NSNotificationCenter.h"
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

class SQLiteStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<NSManagedObjectModel> model = makeTestModel();
    TemporaryDirectory directory;
    std::string path = directory.file("notes.sqlite");
};

TEST_F(SQLiteStoreTest, ObjectsRoundTripThroughTheFileAcrossCoordinators) {
    std::string uri;
    {
        auto writer = makeContext(openSQLite(model, path));
        auto folder = writer->insertNewObject("Folder");
        folder->setValue(NSAny("Inbox"), "title");
        folder->setValue(NSAny("0F1E2D3C-0000-4000-8000-000000000001"), "identifier");
        auto n = writer->insertNewObject("Note");
        n->setValue(NSAny("Groceries ☕"), "title");
        n->setValue(NSAny(NSDate(7.25)), "modificationDate");
        n->setValue(NSAny(true), "pinned");
        n->setValue(NSAny(int64_t{-3}), "viewType");
        n->setValue(NSAny(1.5), "zoom");
        n->setValue(NSAny(NSData::fromString(std::string("a\0b", 3))), "document");
        n->setRelatedObject("folder", folder);
        auto attachment = writer->insertNewObject("InlineAttachment");
        attachment->setValue(NSAny("#tag"), "displayText");
        attachment->setRelatedObject("note", n);
        expectSaved(*writer);
        uri = n->objectID()->URIRepresentation();
    }
    auto coordinator = openSQLite(model, path);
    auto reader = makeContext(coordinator);
    auto objectID = coordinator->managedObjectIDForURIRepresentation(uri);
    ASSERT_NE(objectID, nullptr);
    auto n = reader->existingObjectWithID(objectID);
    ASSERT_TRUE(n.has_value());
    auto& note = **n;
    EXPECT_EQ(note.stringValueForKey("title"), "Groceries ☕");
    EXPECT_EQ(note.dateValueForKey("modificationDate"), NSDate(7.25));
    EXPECT_EQ(note.valueForKey("pinned"), NSAny(true));
    EXPECT_EQ(note.valueForKey("viewType"), NSAny(int64_t{-3}));
    EXPECT_EQ(note.valueForKey("zoom"), NSAny(1.5));
    EXPECT_EQ(note.dataValueForKey("document")->toString(), std::string("a\0b", 3));
    auto folder = note.relatedObject<TestFolder>("folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->title(), "Inbox");
    EXPECT_EQ(folder->relatedObjects("notes").size(), 1u);
    auto attachments = note.relatedObjects<TestInlineAttachment>("attachments");
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0]->stringValueForKey("displayText"), "#tag");
    EXPECT_EQ(queryFileInteger(path, "PRAGMA user_version"), NSSQLiteStoreSchemaVersion);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"),
              1);
}

TEST_F(SQLiteStoreTest, URIStringsRoundTripAndAnythingElseNamesNothing) {
    auto coordinator = openSQLite(model, path);
    auto context = makeContext(coordinator);
    auto n = context->insertNewObject("Note");
    const std::string temporaryURI = n->objectID()->URIRepresentation();
    expectSaved(*context);
    const std::string uri = n->objectID()->URIRepresentation();
    const std::string uuid = coordinator->persistentStores()[0]->identifier();
    EXPECT_EQ(uri, "x-coredata://" + uuid + "/Note/p" + std::to_string(n->objectID()->primaryKey()));
    auto back = coordinator->managedObjectIDForURIRepresentation(uri);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEqual(*n->objectID()));
    EXPECT_EQ(back->hash(), n->objectID()->hash());
    EXPECT_EQ(back->URIRepresentation(), uri);

    // The same URI means the same object to a second coordinator of the file.
    auto second = openSQLite(model, path);
    auto again = second->managedObjectIDForURIRepresentation(uri);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(makeContext(second)->existingObjectWithID(again).value()->objectID()->URIRepresentation(), uri);

    const std::string pk = std::to_string(n->objectID()->primaryKey());
    for (const std::string& bad : std::vector<std::string>{
             temporaryURI,
             "x-coredata://00000000-0000-4000-8000-000000000000/Note/p" + pk, // another store
             "x-coredata://" + uuid + "/Unknown/p" + pk,                      // unknown entity
             "x-coredata://" + uuid + "/Note/t" + pk,
             "x-coredata://" + uuid + "/Note/p",
             "x-coredata://" + uuid + "/Note/p0",
             "x-coredata://" + uuid + "/Note/p01",
             "x-coredata://" + uuid + "/Note/p12x",
             "x-coredata://" + uuid + "/Note/p-1",
             "x-coredata://" + uuid + "/Note/p99999999999999999999999",
             "x-coredata://" + uuid + "/Note",
             "x-coredata://" + uuid + "//p1",
             "x-coredata:///Note/p1",
             "https://" + uuid + "/Note/p" + pk,
             "",
             "not a uri",
         }) {
        EXPECT_EQ(coordinator->managedObjectIDForURIRepresentation(bad), nullptr) << bad;
    }
    // Well-formed but gone: the ID exists, the object does not.
    auto missing = coordinator->managedObjectIDForURIRepresentation("x-coredata://" + uuid + "/Note/p4242");
    ASSERT_NE(missing, nullptr);
    auto lookup = context->existingObjectWithID(missing);
    ASSERT_FALSE(lookup.has_value());
    EXPECT_EQ(lookup.error().code(), NSManagedObjectReferentialIntegrityError);
    // The right number with the wrong entity is not the object.
    auto wrongEntity =
        coordinator->managedObjectIDForURIRepresentation("x-coredata://" + uuid + "/Folder/p" + pk);
    ASSERT_NE(wrongEntity, nullptr);
    EXPECT_FALSE(context->existingObjectWithID(wrongEntity).has_value());
}

TEST_F(SQLiteStoreTest, FilesThatAreNotStoresAreRefusedWithAnError) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        int64_t code;
    };
    auto writeText = [](const std::string& text) {
        return [text](const std::string& file) { std::ofstream(file, std::ios::binary) << text; };
    };
    auto runSQL = [](const char* sql) {
        return [sql](const std::string& file) {
            sqlite3* db = nullptr;
            sqlite3_open(file.c_str(), &db);
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
            sqlite3_close(db);
        };
    };
    std::vector<Case> cases = {
        {"text file", writeText("These are my notes, not a database.\n"), NSPersistentStoreOpenError},
        {"garbage after a SQLite header",
         writeText(std::string("SQLite format 3\0", 16) + std::string(2000, 'x')),
         NSPersistentStoreOpenError},
        {"another program's database", runSQL("CREATE TABLE mail (id INTEGER)"), NSPersistentStoreOpenError},
        {"a newer schema",
         runSQL("CREATE TABLE store_metadata (key TEXT PRIMARY KEY, value); PRAGMA user_version = 99"),
         NSPersistentStoreIncompatibleVersionHashError},
        {"our version without our tables", runSQL("PRAGMA user_version = 1"), NSPersistentStoreOpenError},
        {"a directory", [](const std::string& file) { std::filesystem::create_directory(file); },
         NSPersistentStoreOpenError},
        {"a folder that does not exist", [](const std::string&) {}, NSPersistentStoreOpenError},
    };
    int n = 0;
    for (auto& c : cases) {
        std::string file = directory.file(fmt::format("case{}.sqlite", n++));
        if (std::string(c.name) == "a folder that does not exist") {
            file = directory.file("missing/folder/notes.sqlite");
        }
        c.make(file);
        auto coordinator = NSPersistentStoreCoordinator::make(model);
        auto store = coordinator->addPersistentStore(NSSQLiteStoreType, file);
        ASSERT_FALSE(store.has_value()) << c.name;
        EXPECT_EQ(store.error().domain(), NSCocoaErrorDomain) << c.name;
        EXPECT_EQ(store.error().code(), c.code) << c.name << ": " << store.error().description();
        EXPECT_TRUE(coordinator->persistentStores().empty());
    }
    auto coordinator = NSPersistentStoreCoordinator::make(model);
    EXPECT_EQ(coordinator->addPersistentStore("XML", path).error().code(), NSPersistentStoreInvalidTypeError);
    EXPECT_EQ(coordinator->addPersistentStore(NSSQLiteStoreType, "").error().code(),
              NSPersistentStoreOpenError);
}

TEST_F(SQLiteStoreTest, AFailedSaveLeavesTheStoreAsItWas) {
    auto coordinator = openSQLite(model, path);
    auto context = makeContext(coordinator);
    auto folder = context->insertNewObject("Folder");
    auto kept = context->insertNewObject("Note");
    kept->setValue(NSAny("kept"), "title");
    kept->setRelatedObject("folder", folder);
    expectSaved(*context);
    const int64_t rowsBefore = queryFileInteger(path, "SELECT count(*) FROM objects");

    auto change = [&] {
        kept->setValue(NSAny("changed"), "title");
        auto added = context->insertNewObject("Note");
        added->setRelatedObject("folder", folder);
        context->deleteObject(kept);
        context->insertNewObject("Tag");
    };
    change();
    context->standin_setSaveTestHook([]() -> std::expected<void, NSError> {
        return std::unexpected(
            NSError::withDescription(NSCocoaErrorDomain, NSPersistentStoreSaveError, "disk full"));
    });
    auto failed = context->save();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().localizedDescription(), "disk full");
    EXPECT_TRUE(context->hasChanges()) << "the context keeps what it could not save";
    EXPECT_TRUE(kept->isDeleted());

    // An exception from the hook passes out of save, after the same rollback.
    context->standin_setSaveTestHook(
        []() -> std::expected<void, NSError> { throw std::runtime_error("simulated crash"); });
    EXPECT_THROW((void)context->save(), std::runtime_error);
    EXPECT_TRUE(context->hasChanges());

    auto check = [&] {
        auto reader = makeContext(openSQLite(model, path));
        auto notes = fetchAll<TestNote>(*reader, *request("Note"));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0]->title(), "kept");
        EXPECT_EQ(*reader->countForFetchRequest(*request("Tag")), 0u);
        EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM objects"), rowsBefore);
    };
    check();

    // Without the hook the same changes save.
    context->standin_setSaveTestHook(nullptr);
    expectSaved(*context);
    auto reader = makeContext(openSQLite(model, path));
    auto notes = fetchAll<TestNote>(*reader, *request("Note"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0]->title().empty());
    EXPECT_EQ(*reader->countForFetchRequest(*request("Tag")), 1u);
}

TEST_F(SQLiteStoreTest, ConflictingSavesFollowTheMergePolicy) {
    auto coordinator = openSQLite(model, path);
    auto setup = makeContext(coordinator);
    auto n = setup->insertNewObject("Note");
    n->setValue(NSAny("v1"), "title");
    n->setValue(NSAny(1.0), "zoom");
    expectSaved(*setup);
    const auto id = n->objectID();

    auto first = makeContext(coordinator);
    auto second = makeContext(openSQLite(model, path)); // as another process
    auto mine = first->existingObjectWithID(id).value();
    auto theirs = second->existingObjectWithID(id).value();
    theirs->setValue(NSAny("theirs"), "title");
    expectSaved(*second);

    mine->setValue(NSAny(2.0), "zoom");
    auto conflict = first->save();
    ASSERT_FALSE(conflict.has_value()) << "the default policy refuses to overwrite";
    EXPECT_EQ(conflict.error().code(), NSManagedObjectMergeError);
    auto conflicts =
        NSManagedObjectIDsInUserInfo(conflict.error().userInfo(), NSPersistentStoreSaveConflictsErrorKey);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_TRUE(conflicts[0]->isEqual(*id));

    first->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
    expectSaved(*first);
    EXPECT_EQ(mine->stringValueForKey("title"), "theirs")
        << "properties the context did not change keep the store's value";
    auto reader = makeContext(openSQLite(model, path));
    auto stored = reader->existingObjectWithID(id).value();
    EXPECT_EQ(stored->stringValueForKey("title"), "theirs");
    EXPECT_EQ(stored->valueForKey("zoom"), NSAny(2.0));

    // Store trump: a property both changed keeps the stored value.
    theirs = second->existingObjectWithID(id).value();
    second->refreshObject(theirs, false);
    theirs->setValue(NSAny(3.0), "zoom");
    expectSaved(*second);
    mine->setValue(NSAny(4.0), "zoom");
    mine->setValue(NSAny("mine"), "title");
    first->setMergePolicy(NSMergeByPropertyStoreTrumpMergePolicy);
    expectSaved(*first);
    reader->refreshObject(stored, false);
    EXPECT_EQ(stored->valueForKey("zoom"), NSAny(3.0));
    EXPECT_EQ(stored->stringValueForKey("title"), "mine");
}

TEST_F(SQLiteStoreTest, AnInMemoryStoreBesideTheFileKeepsItsOwnObjects) {
    auto coordinator = openSQLite(model, path);
    auto memory = coordinator->addPersistentStore(NSInMemoryStoreType);
    ASSERT_TRUE(memory.has_value());
    auto context = makeContext(coordinator);

    auto onDisk = context->insertNewObject("Folder");
    onDisk->setValue(NSAny("disk"), "title");
    auto inMemory = context->insertNewObject("Account");
    context->assignObject(inMemory, *memory);
    auto memoryFolder = context->insertNewObject("Folder");
    memoryFolder->setValue(NSAny("memory"), "title");
    memoryFolder->setRelatedObject("account", inMemory); // follows its account into memory
    auto memoryNote = context->insertNewObject("Note");
    memoryNote->setRelatedObject("folder", memoryFolder);
    expectSaved(*context);

    EXPECT_EQ(inMemory->objectID()->persistentStore(), *memory);
    EXPECT_EQ(memoryFolder->objectID()->persistentStore(), *memory);
    EXPECT_EQ(memoryNote->objectID()->persistentStore(), *memory);
    EXPECT_EQ(onDisk->objectID()->persistentStore(), coordinator->persistentStores()[0]);
    EXPECT_NE((*memory)->identifier(), coordinator->persistentStores()[0]->identifier());

    auto other = makeContext(coordinator);
    EXPECT_EQ(titlesOf(fetchAll(*other, *request("Folder", nullptr, {{"title", true}}))),
              (std::vector<std::string>{"disk", "memory"}));
    auto memoryOnly = request("Folder");
    memoryOnly->setAffectedStores({*memory});
    EXPECT_EQ(titlesOf(fetchAll(*other, *memoryOnly)), (std::vector<std::string>{"memory"}));
    EXPECT_NE(coordinator->managedObjectIDForURIRepresentation(memoryNote->objectID()->URIRepresentation()),
              nullptr);

    // The file never saw the in-memory objects.
    auto fileOnly = makeContext(openSQLite(model, path));
    EXPECT_EQ(titlesOf(fetchAll(*fileOnly, *request("Folder"))), (std::vector<std::string>{"disk"}));
    EXPECT_EQ(fileOnly->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(
                  memoryNote->objectID()->URIRepresentation()),
              nullptr);

    // A relationship across the two stores is refused.
    auto stray = context->insertNewObject("Note");
    context->assignObject(stray, coordinator->persistentStores()[0]);
    stray->setRelatedObject("folder", memoryFolder);
    auto refused = context->save();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), NSManagedObjectExternalRelationshipError);
}

TEST_F(SQLiteStoreTest, AUniqueValueIsHeldByOneObjectWhoeverSavesIt) {
    const NSAny shared("0F1E2D3C-0000-4000-8000-0000000000AA");
    auto newNote = [&](NSManagedObjectContext& context, const char* title, const NSAny& identifier) {
        auto note = context.insertNewObject("Note");
        note->setValue(NSAny(title), "title");
        note->setValue(identifier, "identifier");
        return note;
    };
    auto first = makeContext(openSQLite(model, path));
    auto original = newNote(*first, "first", shared);
    newNote(*first, "no identifier", NSAny());
    newNote(*first, "no identifier either", NSAny());
    expectSaved(*first);

    // Another coordinator (as another process) that did not see the first note.
    auto second = makeContext(openSQLite(model, path));
    newNote(*second, "second", shared);
    auto refused = second->save();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), NSManagedObjectConstraintMergeError);
    second->rollback();

    // Two new objects of one save, and an existing object changed to the value, are refused too.
    auto other = NSAny("0F1E2D3C-0000-4000-8000-0000000000BB");
    newNote(*second, "third", other);
    newNote(*second, "fourth", other);
    EXPECT_FALSE(second->save().has_value());
    second->rollback();
    auto plain =
        fetchAll(*second, *request("Note", NSPredicate::keyPathEquals("title", NSAny("no identifier"))));
    ASSERT_EQ(plain.size(), 1u);
    plain[0]->setValue(shared, "identifier");
    EXPECT_FALSE(second->save().has_value());
    second->rollback();

    // A deleted object gives its value up in the same save; a changed one gives up its old value.
    first->deleteObject(original);
    newNote(*first, "replacement", shared);
    expectSaved(*first);
    auto renamed =
        fetchAll(*second, *request("Note", NSPredicate::keyPathEquals("title", NSAny("no identifier"))));
    ASSERT_EQ(renamed.size(), 1u);
    renamed[0]->setValue(other, "identifier");
    expectSaved(*second);
    renamed[0]->setValue(NSAny("0F1E2D3C-0000-4000-8000-0000000000CC"), "identifier");
    expectSaved(*second);
    newNote(*second, "takes the freed value", other);
    expectSaved(*second);

    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM e_Note WHERE a_identifier = "
                                     "'0F1E2D3C-0000-4000-8000-0000000000AA'"),
              1);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM e_Note WHERE entity = 'Note' AND saved = 1"), 4);
}

TEST_F(SQLiteStoreTest, AValueReplacedWithinASaveIsFreedAndOnlyTheLastOneStaysHeld) {
    auto id = [](char last) { return NSAny(std::string("0F1E2D3C-0000-4000-8000-00000000001") + last); };
    // Each object's claims must match its row: no claim left for a value it no longer holds.
    const std::string strayClaims = "SELECT count(*) FROM unique_values u WHERE NOT EXISTS (SELECT 1 FROM "
                                    "e_Note n WHERE n.pk = u.pk AND n.a_identifier = u.value)";
    auto context = makeContext(openSQLite(model, path));
    // A new note whose identifier changes before its first save.
    auto fresh = context->insertNewObject("Note");
    fresh->setValue(NSAny("fresh"), "title");
    fresh->setValue(id('0'), "identifier");
    fresh->setValue(id('1'), "identifier");
    expectSaved(*context);
    auto kept = context->insertNewObject("Note");
    kept->setValue(NSAny("kept"), "title");
    kept->setValue(id('2'), "identifier");
    expectSaved(*context);

    // Saves of several changes to one note's identifier (the last one counts), one set back to the
    // value held, and a deletion beside a change: each save leaves free what no note holds.
    struct Step {
        const char* what;
        std::vector<char> fresh; // the identifiers set on "fresh", in order, in one save
        bool deleteKept = false;
    };
    const std::vector<Step> steps{
        {"changed three times", {'3', '4', '5'}},
        {"changed and set back", {'6', '5'}},
        {"changed, kept deleted", {'7'}, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        for (char last : step.fresh)
            fresh->setValue(id(last), "identifier");
        if (step.deleteKept)
            context->deleteObject(kept);
        expectSaved(*context);
        EXPECT_EQ(queryFileInteger(path, strayClaims), 0);
    }
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM unique_values"), 1);

    // Another coordinator takes every value given up; the one still held is refused.
    auto other = makeContext(openSQLite(model, path));
    for (char last : {'0', '1', '2', '3', '4', '5', '6'}) {
        auto note = other->insertNewObject("Note");
        note->setValue(id(last), "identifier");
    }
    expectSaved(*other);
    other->insertNewObject("Note")->setValue(id('7'), "identifier");
    auto refused = other->save();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), NSManagedObjectConstraintMergeError);
    EXPECT_EQ(queryFileInteger(path, strayClaims), 0);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM unique_values"), 8);
}

TEST_F(SQLiteStoreTest, AfterASaveEachObjectItChangedHoldsWhatTheStoreHoldsWhoeverWroteItLast) {
    auto bytes = [](const char* text) { return NSAny(NSData::fromString(text)); };
    auto context = makeContext(openSQLite(model, path));
    context->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy); // as the programs' contexts
    auto folder = context->insertNewObject("Folder");
    folder->setValue(NSAny("Inbox"), "title");
    auto kept = context->insertNewObject("Note");
    kept->setValue(NSAny("kept"), "title");
    kept->setValue(bytes("first draft"), "document");
    kept->setRelatedObject("folder", folder);
    expectSaved(*context);
    ASSERT_EQ(kept->valueForKey("document"), bytes("first draft")); // read, so held here

    // Another process renames the folder; this one has not seen it when it adds a note to the
    // folder (the folder's version goes up) and changes the kept note's values.
    {
        auto other = makeContext(openSQLite(model, path));
        auto theirs = fetchAll(*other, *request("Folder"));
        ASSERT_EQ(theirs.size(), 1u);
        theirs[0]->setValue(NSAny("Renamed elsewhere"), "title");
        expectSaved(*other);
    }
    // A context of this coordinator that holds the kept note as it was, and merges the save.
    auto watcher = makeContext(context->persistentStoreCoordinator());
    auto watched = watcher->existingObjectWithID(kept->objectID()).value();
    ASSERT_EQ(watched->valueForKey("document"), bytes("first draft"));
    NotificationRecorder recorder(NSManagedObjectContextDidSaveNotification, NSAny());
    auto added = context->insertNewObject("Note");
    added->setValue(NSAny("added"), "title");
    added->setRelatedObject("folder", folder);
    kept->setValue(bytes("second draft"), "document");
    kept->setValue(NSAny(2.5), "zoom");
    expectSaved(*context);

    // The folder shows the other writer's title and can be changed again without a conflict;
    // the note shows this save's values, here and in the context that merged the save.
    EXPECT_EQ(folder->stringValueForKey("title"), "Renamed elsewhere");
    EXPECT_EQ(kept->valueForKey("document"), bytes("second draft"));
    ASSERT_EQ(recorder.notifications().size(), 1u);
    watcher->mergeChangesFromContextDidSaveNotification(recorder.notifications()[0]);
    EXPECT_EQ(watched->valueForKey("document"), bytes("second draft"));
    EXPECT_EQ(watched->valueForKey("zoom"), NSAny(2.5));
    folder->setValue(NSAny("Renamed here"), "title");
    kept->setValue(NSAny("kept, renamed"), "title");
    expectSaved(*context);

    auto reader = makeContext(openSQLite(model, path));
    auto folders = fetchAll(*reader, *request("Folder"));
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->stringValueForKey("title"), "Renamed here");
    auto notes = fetchAll(*reader, *request("Note", nullptr, {{"title", true}}));
    EXPECT_EQ(titlesOf(notes), (std::vector<std::string>{"added", "kept, renamed"}));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1]->valueForKey("document"), bytes("second draft"));
    EXPECT_EQ(notes[1]->valueForKey("zoom"), NSAny(2.5));
}

TEST_F(SQLiteStoreTest, ObjectsNewInASaveGetExactlyTheLinksAndValuesTheSaveGivesThem) {
    // However a new note's folder is reached before the save, the file holds one link for it; a
    // save refused and tried again writes each new object's rows once.
    auto context = makeContext(openSQLite(model, path));
    auto folder = [&](const char* title) {
        auto made = context->insertNewObject("Folder");
        made->setValue(NSAny(title), "title");
        return made;
    };
    auto note = [&](const char* title) {
        auto made = context->insertNewObject("Note");
        made->setValue(NSAny(title), "title");
        return made;
    };
    auto first = folder("first"), second = folder("second");
    auto moved = note("moved");
    moved->setRelatedObject("folder", first);
    moved->setRelatedObject("folder", second);
    auto added = note("added");
    first->addRelatedObject("notes", added);
    auto both = note("both");
    second->addRelatedObject("notes", both);
    both->setRelatedObject("folder", first);
    note("none");
    auto taken = note("taken");
    taken->setValue(NSAny("0F1E2D3C-0000-4000-8000-0000000000DD"), "identifier");
    auto twin = note("twin");
    twin->setValue(NSAny("0F1E2D3C-0000-4000-8000-0000000000DD"), "identifier");
    twin->setRelatedObject("folder", first);
    EXPECT_FALSE(context->save().has_value());
    twin->setValue(NSAny("0F1E2D3C-0000-4000-8000-0000000000EE"), "identifier");
    expectSaved(*context);

    auto reader = makeContext(openSQLite(model, path));
    const std::map<std::string, std::string> expected{{"moved", "second"}, {"added", "first"},
                                                      {"both", "first"},   {"none", ""},
                                                      {"taken", ""},       {"twin", "first"}};
    for (const auto& [title, folderTitle] : expected) {
        auto found = fetchAll(*reader, *request("Note", NSPredicate::keyPathEquals("title", NSAny(title))));
        ASSERT_EQ(found.size(), 1u) << title;
        auto linked = found[0]->relatedObject("folder");
        EXPECT_EQ(linked ? linked->stringValueForKey("title") : std::string(), folderTitle) << title;
    }
    // A note's folder is one column of its row; no link row is left beside it.
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM e_Note WHERE r_Note_folder IS NOT NULL"), 4);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM links WHERE rel = 'Note.folder'"), 0);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM unique_values"), 2);
}

TEST_F(SQLiteStoreTest, ANewObjectsRowIsWrittenOnceWithEveryValueTheSaveGivesIt) {
    // The save reads the folder it also changes (its version, its row afterwards): those reads
    // must not write the new note's row early as a row of nils that the commit then updates,
    // which touches every index of the table twice.
    auto context = makeContext(openSQLite(model, path));
    auto folder = context->insertNewObject("Folder");
    folder->setValue(NSAny("Inbox"), "title");
    expectSaved(*context);

    std::vector<std::string> noteWrites;
    coredata_detail::StoreBackend::preparedTestHook() = [&](sqlite3*, const std::string& sql) {
        if (sql.starts_with("INSERT INTO \"e_Note\"") || sql.starts_with("UPDATE \"e_Note\"")) {
            noteWrites.push_back(sql);
        }
    };
    auto note = context->insertNewObject("Note");
    note->setValue(NSAny("Groceries"), "title");
    note->setValue(NSAny(NSDate(42.0)), "modificationDate");
    note->setRelatedObject("folder", folder);
    const bool saved = context->save().has_value();
    coredata_detail::StoreBackend::preparedTestHook() = nullptr;
    ASSERT_TRUE(saved);
    ASSERT_EQ(noteWrites.size(), 1u) << fmt::format("{}", fmt::join(noteWrites, "\n"));
    EXPECT_TRUE(noteWrites[0].starts_with("INSERT")) << noteWrites[0];
    EXPECT_NE(noteWrites[0].find("\"a_title\""), std::string::npos) << noteWrites[0];

    auto reader = makeContext(openSQLite(model, path));
    auto found = fetchAll(*reader, *request("Note", NSPredicate::keyPathEquals("title", NSAny("Groceries"))));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->dateValueForKey("modificationDate"), NSDate(42.0));
    auto linked = found[0]->relatedObject("folder");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->stringValueForKey("title"), "Inbox");
}

TEST_F(SQLiteStoreTest, AReadOnlyStoreReadsAndNeverWrites) {
    const NSDictionary readOnly{{NSReadOnlyPersistentStoreOption, NSAny(true)}};
    {
        // No file: an error, and still no file.
        auto coordinator = NSPersistentStoreCoordinator::make(model);
        EXPECT_FALSE(coordinator->addPersistentStore(NSSQLiteStoreType, path, readOnly).has_value());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        auto writer = makeContext(openSQLite(model, path));
        writer->insertNewObject("Note")->setValue(NSAny("kept"), "title");
        expectSaved(*writer);
    }
    auto bytesOf = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto before = bytesOf(path);
    auto coordinator = NSPersistentStoreCoordinator::make(model);
    auto store = coordinator->addPersistentStore(NSSQLiteStoreType, path, readOnly);
    ASSERT_TRUE(store.has_value()) << store.error().description();
    auto reader = makeContext(coordinator);
    auto notes = fetchAll(*reader, *request("Note"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(titlesOf(notes), std::vector<std::string>{"kept"});
    notes[0]->setValue(NSAny("changed"), "title");
    reader->insertNewObject("Note");
    EXPECT_FALSE(reader->save().has_value());
    reader.reset();
    coordinator.reset();
    EXPECT_EQ(bytesOf(path), before);
}

// A reader makes no file beside the store (SQLite's "-wal" and "-shm" of a connection that cannot
// remove them again), and still sees what writers save while it is open: after a writer closed
// the file again, and while one keeps it open.
TEST_F(SQLiteStoreTest, AReaderLeavesNoFileAndSeesWhatWritersSaveMeanwhile) {
    const NSDictionary readOnly{{NSReadOnlyPersistentStoreOption, NSAny(true)}};
    auto filesInDirectory = [&] {
        std::set<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(directory.path()))
            names.insert(entry.path().filename().string());
        return names;
    };
    auto save = [&](const std::string& title) {
        auto writer = makeContext(openSQLite(model, path));
        writer->insertNewObject("Note")->setValue(NSAny(title), "title");
        expectSaved(*writer);
    };
    save("one");
    const std::set<std::string> onlyTheStore{"notes.sqlite"};
    ASSERT_EQ(filesInDirectory(), onlyTheStore);

    auto readerCoordinator = NSPersistentStoreCoordinator::make(model);
    ASSERT_TRUE(readerCoordinator->addPersistentStore(NSSQLiteStoreType, path, readOnly).has_value());
    auto reader = makeContext(readerCoordinator);
    auto titles = [&] {
        auto fetched = titlesOf(fetchAll(*reader, *request("Note")));
        std::sort(fetched.begin(), fetched.end());
        return fetched;
    };
    EXPECT_EQ(titles(), std::vector<std::string>{"one"});
    EXPECT_EQ(filesInDirectory(), onlyTheStore) << "reading makes no file";

    save("two"); // a writer opens, saves and closes while the reader stays open
    EXPECT_EQ(titles(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(filesInDirectory(), onlyTheStore);

    {
        // A writer that keeps the file open: the reader follows its log.
        auto writerCoordinator = openSQLite(model, path);
        auto writer = makeContext(writerCoordinator);
        writer->insertNewObject("Note")->setValue(NSAny("three"), "title");
        expectSaved(*writer);
        EXPECT_EQ(titles(), (std::vector<std::string>{"one", "three", "two"}));
        writer->insertNewObject("Note")->setValue(NSAny("four"), "title");
        expectSaved(*writer);
        EXPECT_EQ(titles(), (std::vector<std::string>{"four", "one", "three", "two"}));
        reader.reset();
        readerCoordinator.reset();
    }
    EXPECT_EQ(filesInDirectory(), onlyTheStore) << "the last connection, a writer's, removes its files";
}

// A note looked up by its identifier comes with its document when that is small: the reader's
// note is one state of the store (a writer that saves between the lookup and the document's use
// does not mix its document into the older title), and the next lookup sees what that writer
// saved. A large document is read when used, and then as stored at that moment.
TEST_F(SQLiteStoreTest, AReaderGetsASmallDocumentWithItsNoteAndTheNextLookupSeesLaterSaves) {
    const NSDictionary readOnly{{NSReadOnlyPersistentStoreOption, NSAny(true)}};
    const std::string large(6000, 'x');
    auto save = [&](const std::string& identifier, const std::string& title, const std::string& document) {
        auto writer = makeContext(openSQLite(model, path));
        auto notes =
            fetchAll(*writer, *request("Note", NSPredicate::keyPathEquals("identifier", NSAny(identifier))));
        auto note = notes.empty() ? writer->insertNewObject("Note") : notes.front();
        note->setValue(NSAny(identifier), "identifier");
        note->setValue(NSAny(title), "title");
        note->setValue(NSAny(NSData::fromString(document)), "document");
        expectSaved(*writer);
    };
    const std::string small = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const std::string big = "9B2F0D34-5A8E-4C1B-8E2F-3D6A7C1B9E04";
    save(small, "first", "first document");
    save(big, "big", large);

    auto coordinator = NSPersistentStoreCoordinator::make(model);
    ASSERT_TRUE(coordinator->addPersistentStore(NSSQLiteStoreType, path, readOnly).has_value());
    auto lookUp = [&](NSManagedObjectContext& context, const std::string& identifier) {
        auto fetch = request("Note", NSPredicate::keyPathEquals("identifier", NSAny(identifier)));
        fetch->setFetchLimit(1);
        auto notes = fetchAll(context, *fetch);
        return notes.empty() ? nullptr : notes.front();
    };
    auto documentOf = [](NSManagedObject& note) {
        auto data = note.dataValueForKey("document");
        return data ? data->toString() : std::string("(nil)");
    };

    auto before = makeContext(coordinator);
    auto note = lookUp(*before, small);
    auto bigNote = lookUp(*before, big);
    ASSERT_TRUE(note && bigNote);
    save(small, "second", "second document");
    save(big, "big, later", large + "y");
    EXPECT_EQ(note->stringValueForKey("title"), "first");
    EXPECT_EQ(documentOf(*note), "first document");
    EXPECT_EQ(bigNote->stringValueForKey("title"), "big");
    EXPECT_EQ(documentOf(*bigNote), large + "y");

    auto after = makeContext(coordinator);
    auto later = lookUp(*after, small);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->stringValueForKey("title"), "second");
    EXPECT_EQ(documentOf(*later), "second document");
}

// A write in place that leaves the file's size and modification time as they were (two writes
// within one tick of the file system's clock) is still seen by a reader's next read.
TEST_F(SQLiteStoreTest, AReaderSeesAWriteThatLeftTheFilesSizeAndTimeAsTheyWere) {
    const NSDictionary readOnly{{NSReadOnlyPersistentStoreOption, NSAny(true)}};
    {
        auto writer = makeContext(openSQLite(model, path));
        writer->insertNewObject("Note")->setValue(NSAny("aaaa"), "title");
        expectSaved(*writer);
    }
    auto coordinator = NSPersistentStoreCoordinator::make(model);
    ASSERT_TRUE(coordinator->addPersistentStore(NSSQLiteStoreType, path, readOnly).has_value());
    EXPECT_EQ(titlesOf(fetchAll(*makeContext(coordinator), *request("Note"))),
              std::vector<std::string>{"aaaa"});

    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &outside), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(outside, "UPDATE e_Note SET a_title = 'bbbb'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(outside);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_FALSE(std::filesystem::exists(path + "-wal"));

    EXPECT_EQ(titlesOf(fetchAll(*makeContext(coordinator), *request("Note"))),
              std::vector<std::string>{"bbbb"});
}

// Metadata set on a store is written by the next save into it, in the same transaction, and can
// be read from the file without a model.
// A save that replaces or removes content empties the write-ahead log, so the old content is in
// neither file afterwards; a save that only adds rows to a log holding nothing replaced leaves the
// log as it is (no checkpoint), and so does the next such save of the same connection. A log that
// another connection changed meanwhile is emptied.
TEST_F(SQLiteStoreTest, OnlyASaveThatReplacedSomethingOrFindsTheLogChangedEmptiesTheLog) {
    const std::string log = path + "-wal";
    auto logSize = [&] {
        std::error_code error;
        auto size = std::filesystem::file_size(log, error);
        return error ? uint64_t(0) : static_cast<uint64_t>(size);
    };
    auto fileHolds = [](const std::string& file, const std::string& text) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes.find(text) != std::string::npos;
    };
    auto coordinator = openSQLite(model, path);
    auto context = makeContext(coordinator);
    auto first = context->insertNewObject("Note");
    first->setValue(NSAny(std::string("the-first-title")), "title");
    expectSaved(*context);
    const auto afterInsert = logSize();
    EXPECT_GT(afterInsert, 0u);
    context->insertNewObject("Note")->setValue(NSAny(std::string("second")), "title");
    expectSaved(*context);
    EXPECT_GT(logSize(), afterInsert);

    first->setValue(NSAny(std::string("replaced")), "title");
    expectSaved(*context);
    EXPECT_EQ(logSize(), 0u);
    EXPECT_FALSE(fileHolds(path, "the-first-title"));
    EXPECT_FALSE(fileHolds(log, "the-first-title"));

    // Another connection finds a log it did not leave: it empties it after its own insert.
    context->insertNewObject("Note");
    expectSaved(*context);
    EXPECT_GT(logSize(), 0u);
    auto other = openSQLite(model, path);
    auto otherContext = makeContext(other);
    otherContext->insertNewObject("Note");
    expectSaved(*otherContext);
    EXPECT_EQ(logSize(), 0u);

    // A deletion empties it too.
    context->insertNewObject("Note");
    expectSaved(*context);
    EXPECT_GT(logSize(), 0u);
    context->deleteObject(first);
    expectSaved(*context);
    EXPECT_EQ(logSize(), 0u);
    EXPECT_EQ(fetchAll(*makeContext(other), *request("Note")).size(), 4u);
}

TEST_F(SQLiteStoreTest, MetadataHoldsOrFailsWithTheNextSave) {
    auto coordinator = openSQLite(model, path);
    auto store = coordinator->persistentStores().front();
    auto context = makeContext(coordinator);
    coordinator->setMetadata(NSDictionary{{"Marker", NSAny("first")}}, store);
    EXPECT_EQ(store->metadata()["Marker"].string(), "first") << "visible before it is saved";
    auto stored = [&] {
        auto metadata =
            NSPersistentStoreCoordinator::metadataForPersistentStoreOfType(NSSQLiteStoreType, path);
        EXPECT_TRUE(metadata.has_value());
        return metadata ? (*metadata)["Marker"].string().value_or("") : std::string("unreadable");
    };
    EXPECT_EQ(stored(), "");

    context->standin_setSaveTestHook([]() -> std::expected<void, NSError> {
        return std::unexpected(NSError(NSCocoaErrorDomain, NSPersistentStoreSaveError));
    });
    context->insertNewObject("Note");
    EXPECT_FALSE(context->save().has_value());
    EXPECT_EQ(stored(), "") << "a failed save writes no metadata";
    context->standin_setSaveTestHook(nullptr);
    expectSaved(*context);
    EXPECT_EQ(stored(), "first");
    auto metadata = NSPersistentStoreCoordinator::metadataForPersistentStoreOfType(NSSQLiteStoreType, path);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ((*metadata)[NSStoreUUIDKey].string(), store->identifier());

    coordinator->setMetadata(NSDictionary{}, store);
    context->insertNewObject("Note");
    expectSaved(*context);
    EXPECT_EQ(stored(), "") << "a key left out is removed";
    EXPECT_FALSE(NSPersistentStoreCoordinator::metadataForPersistentStoreOfType(NSSQLiteStoreType,
                                                                                directory.file("none.sqlite"))
                     .has_value());
}

// A file from before the store kept unique values, an index or a column the model asks for gets
// them on its next writable open, as the objects it holds already need them.
TEST_F(SQLiteStoreTest, AStoreFromAnEarlierBuildIsCompletedWhenAWriterOpensIt) {
    const NSAny identifier("0F1E2D3C-0000-4000-8000-0000000000DD");
    {
        auto context = makeContext(openSQLite(model, path));
        auto folder = context->insertNewObject("Folder");
        folder->setValue(NSAny("0F1E2D3C-0000-4000-8000-0000000000EE"), "identifier");
        auto note = context->insertNewObject("Note");
        note->setValue(NSAny("kept"), "title");
        note->setValue(identifier, "identifier");
        note->setRelatedObject("folder", folder);
        expectSaved(*context);
    }
    auto runSQL = [&](const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    };
    const int64_t indexes = queryFileInteger(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index'");
    runSQL("DROP TABLE unique_values; DELETE FROM store_metadata WHERE key LIKE 'unique:%';"
           " DROP INDEX i_e_Folder_a_identifier_pk; DROP INDEX i_e_Note_r_Note_folder_a_modificationDate_pk;"
           " ALTER TABLE e_Tag DROP COLUMN a_name;");
    auto context = makeContext(openSQLite(model, path));
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM unique_values"), 1);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index'"), indexes);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM pragma_table_info('e_Tag') WHERE name = 'a_name'"),
              1);
    auto duplicate = context->insertNewObject("Note");
    duplicate->setValue(identifier, "identifier");
    auto refused = context->save();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), NSManagedObjectConstraintMergeError);
    context->rollback();
    auto folders = fetchAll(
        *context, *request("Folder", NSPredicate::keyPathEquals(
                                         "identifier", NSAny("0F1E2D3C-0000-4000-8000-0000000000EE"))));
    ASSERT_EQ(folders.size(), 1u);
    auto notes = fetchAll(*context, *request("Note", NSPredicate::keyPathEquals("folder", NSAny(folders[0])),
                                             {NSSortDescriptor("title", true)}, 1));
    EXPECT_EQ(titlesOf(notes), std::vector<std::string>{"kept"});
}

// A reader whose connection stays open (another connection holds the file, so the reader follows
// its log) while a writer gives the file a column the model asks for reads the values saved there
// from then on; before, the attribute reads as nil. Its view of the tables' columns is the file's
// as it is now, not as its connection first parsed the schema.
TEST_F(SQLiteStoreTest, AReaderReadsAColumnAWriterAddsWhileItIsOpen) {
    {
        auto writer = makeContext(openSQLite(model, path));
        writer->insertNewObject("Tag")->setValue(NSAny("before"), "name");
        expectSaved(*writer);
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    // The file as a build that stored no tag names left it.
    ASSERT_EQ(sqlite3_exec(holder, "ALTER TABLE e_Tag DROP COLUMN a_name", nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto readerCoordinator = openSQLiteReadOnly(model, path);
    auto tagNames = [&] {
        std::vector<std::string> names;
        for (auto& tag : fetchAll(*makeContext(readerCoordinator), *request("Tag")))
            names.push_back(tag->stringValueForKey("name").value_or("<nil>"));
        return names;
    };
    EXPECT_EQ(tagNames(), std::vector<std::string>{"<nil>"});
    {
        auto writer = makeContext(openSQLite(model, path)); // adds the column
        auto tags = fetchAll(*writer, *request("Tag"));
        ASSERT_EQ(tags.size(), 1u);
        tags[0]->setValue(NSAny("after"), "name");
        expectSaved(*writer);
    }
    EXPECT_EQ(tagNames(), std::vector<std::string>{"after"});
    sqlite3_close(holder);
}

// A reader's open reads no more than the file's header; the rest waits for its first use. Whatever
// that first use is, the store answers as an open that read everything at once would; and a file
// of our version that is not a store fails every read instead of the open.
TEST_F(SQLiteStoreTest, AReaderFinishesItsOpenOnFirstUseWhateverThatUseIs) {
    std::string uuid;
    std::string noteURI;
    {
        auto coordinator = openSQLite(model, path);
        auto store = coordinator->persistentStores().front();
        uuid = store->identifier();
        coordinator->setMetadata(NSDictionary{{"Marker", NSAny("kept")}}, store);
        auto writer = makeContext(coordinator);
        auto note = writer->insertNewObject("Note");
        note->setValue(NSAny("the note"), "title");
        writer->insertNewObject("Note")->setValue(NSAny("another"), "title");
        expectSaved(*writer);
        noteURI = note->objectID()->URIRepresentation();
    }
    const NSDictionary readOnly{{NSReadOnlyPersistentStoreOption, NSAny(true)}};
    struct FirstUse {
        const char* name;
        std::function<void(NSPersistentStoreCoordinator&, NSPersistentStore&, NSManagedObjectContext&)> use;
    };
    const std::vector<FirstUse> firstUses = {
        {"identifier", [](auto&, auto& store, auto&) { (void)store.identifier(); }},
        {"metadata", [](auto&, auto& store, auto&) { (void)store.metadata(); }},
        {"object ID from a URI",
         [&](auto& coordinator, auto&, auto&) {
             (void)coordinator.managedObjectIDForURIRepresentation(noteURI);
         }},
        {"fetch", [](auto&, auto&, auto& context) { (void)fetchAll(context, *request("Note")); }},
        {"count", [](auto&, auto&, auto& context) { (void)context.countForFetchRequest(*request("Note")); }},
    };
    for (auto& first : firstUses) {
        SCOPED_TRACE(first.name);
        auto coordinator = NSPersistentStoreCoordinator::make(model);
        auto added = coordinator->addPersistentStore(NSSQLiteStoreType, path, readOnly);
        ASSERT_TRUE(added.has_value()) << added.error().description();
        auto& store = **added;
        auto context = makeContext(coordinator);
        context->performBlockAndWait([&] {
            first.use(*coordinator, store, *context);
            EXPECT_EQ(store.identifier(), uuid);
            EXPECT_EQ(store.metadata()["Marker"], NSAny("kept"));
            auto noteID = coordinator->managedObjectIDForURIRepresentation(noteURI);
            ASSERT_NE(noteID, nullptr);
            auto note = context->existingObjectWithID(noteID);
            ASSERT_TRUE(note.has_value());
            EXPECT_EQ((*note)->valueForKey("title"), NSAny("the note"));
            auto count = context->countForFetchRequest(*request("Note"));
            ASSERT_TRUE(count.has_value());
            EXPECT_EQ(*count, 2u);
            EXPECT_EQ(
                titlesOf(fetchAll(*context, *request("Note", nullptr, {NSSortDescriptor("title", true)}))),
                (std::vector<std::string>{"another", "the note"}));
        });
    }

    // Our version, not our tables: another program's database is refused where it is opened,
    // with the cause named, and left as it was found.
    const std::string foreign = directory.file("foreign.sqlite");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE mail (id INTEGER); PRAGMA user_version = 1", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const auto sizeBefore = std::filesystem::file_size(foreign);
    auto coordinator = NSPersistentStoreCoordinator::make(model);
    auto added = coordinator->addPersistentStore(NSSQLiteStoreType, foreign, readOnly);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().code(), NSPersistentStoreOpenError) << added.error().description();
    EXPECT_NE(added.error().description().find("a database but not a store"), std::string::npos)
        << added.error().description();
    EXPECT_EQ(std::filesystem::file_size(foreign), sizeBefore);
    EXPECT_FALSE(std::filesystem::exists(foreign + "-wal"));
}

// A store file removed or replaced since the writer opened it takes no save: the connection would
// write a file no one reads again, so the save fails, says why, and the file at the path keeps
// what it held.
TEST_F(SQLiteStoreTest, ASaveIntoAStoreFileRemovedOrReplacedSinceItsOpenFailsAndSaysSo) {
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"removed", [&] { std::filesystem::rename(path, path + ".gone"); },
         "is no longer where this program opened it"},
        {"replaced by a copy",
         [&] {
             std::filesystem::copy_file(path, path + ".copy");
             std::filesystem::rename(path + ".copy", path);
         },
         "was replaced by another file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(directory.path());
        std::filesystem::create_directories(directory.path());
        auto writer = makeContext(openSQLite(model, path));
        writer->insertNewObject("Folder")->setValue(NSAny("Kept"), "title");
        expectSaved(*writer);
        c.change();
        writer->insertNewObject("Folder")->setValue(NSAny("Lost"), "title");
        auto saved = writer->save();
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().code(), NSPersistentStoreSaveError);
        EXPECT_NE(saved.error().localizedDescription().find(c.says), std::string::npos)
            << saved.error().description();
        if (std::filesystem::exists(path)) {
            auto reader = makeContext(openSQLiteReadOnly(model, path));
            auto folders = reader->executeFetchRequest(*request("Folder"));
            ASSERT_TRUE(folders.has_value());
            ASSERT_EQ(folders->size(), 1u);
            EXPECT_EQ((*folders)[0]->stringValueForKey("title"), "Kept");
        }
    }
}

// A save that gave up waiting for a lock another connection held says the store was busy and for
// how long it waited, whichever lock it was: the store's own or SQLite's.
TEST_F(SQLiteStoreTest, ASaveThatGaveUpOnALockSaysTheStoreWasBusyAndHowLongItWaited) {
    makeContext(openSQLite(model, path)); // makes the file
    const NSDictionary shortWait{{NSPersistentStoreTimeoutOption, NSAny(0.3)}};
    auto coordinator = NSPersistentStoreCoordinator::make(model);
    ASSERT_TRUE(coordinator->addPersistentStore(NSSQLiteStoreType, path, shortWait).has_value());
    auto writer = makeContext(coordinator);
    struct Holder {
        const char* name;
        std::function<std::function<void()>()> hold; // answers the release
    };
    const std::vector<Holder> holders = {
        {"the store's lock",
         [&]() -> std::function<void()> {
             const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
             EXPECT_EQ(::flock(fd, LOCK_EX), 0);
             return [fd] { ::close(fd); };
         }},
        {"SQLite's write lock",
         [&]() -> std::function<void()> {
             sqlite3* db = nullptr;
             sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
             EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
             return [db] {
                 sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                 sqlite3_close_v2(db);
             };
         }},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.name);
        auto release = holder.hold();
        writer->insertNewObject("Folder")->setValue(NSAny("Waiting"), "title");
        auto saved = writer->save();
        release();
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().code(), NSPersistentStoreTimeoutError);
        std::smatch said;
        const std::string text = saved.error().localizedDescription();
        ASSERT_TRUE(std::regex_search(
            text, said,
            std::regex(
                R"(^The store is busy: another process kept it locked for all of the ([0-9.]+) seconds this program waited)")))
            << text;
        // At least as long as the store waits, and not the whole of some other timeout.
        EXPECT_GE(std::stod(said[1]), 0.3) << text;
        EXPECT_LT(std::stod(said[1]), 5.0) << text;
        // Once the lock is free the same changes save.
        expectSaved(*writer);
    }
}

} // namespace
