// A store file kept as the store wrote it when each attribute value was a row of its own
// (fixtures/layout1.store, with the test model and a case- and diacritic-insensitive index of the
// notes' titles), and the listing of every object in it that the store of that day gave
// (fixtures/layout1-objects.txt). Whatever the store's file layout becomes, such a file must
// open, read and save with every object, value and link as the listing says.
//
// To make the two files again (only ever with the store of that layout):
//   VELLOE_FIXTURE_OUT=DIR test_coredata --gtest_also_run_disabled_tests
//       --gtest_filter='*DISABLED_MakeFixture*'
#include "CoreDataTestSupport.h"
#include "coredata/detail/StoreBackend.h"
#include "foundation/NSString.h"
#include "support/FixturePath.h"
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint64_t kTitleIndexOptions = NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch;

std::filesystem::path fixtureDirectory() {
    return std::filesystem::path(testSourceDirectory()) / "tests/platform/coredata/fixtures";
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string objectName(const NSManagedObject& object) {
    return fmt::format("{} {}", object.entity()->name(), object.objectID()->primaryKey());
}

std::string valueText(const NSAttributeDescription& attribute, const NSAny& value) {
    if (value.isNil()) {
        return "nil";
    }
    switch (attribute.type) {
    case NSAttributeType::String:
    case NSAttributeType::UUID:
        return fmt::format("{:?}", value.string().value_or("<not text>"));
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
        return std::to_string(value.integerValue());
    case NSAttributeType::Boolean:
        return value.boolValue() ? "YES" : "NO";
    case NSAttributeType::Double:
    case NSAttributeType::Float:
        return fmt::format("{}", value.doubleValue());
    case NSAttributeType::Date:
        return fmt::format("@{}", value.date() ? value.date()->timeIntervalSinceReferenceDate : NAN);
    case NSAttributeType::Binary: {
        const NSData* data = value.data();
        if (!data) {
            return "<not data>";
        }
        std::string hex = "<";
        for (size_t i = 0; i < data->length(); ++i) {
            hex += fmt::format("{:02x}", data->data()[i]);
        }
        return hex + ">";
    }
    }
    return "?";
}

// One line per object, by entity and primary key: every attribute, every relationship (ordered
// ones in their order, the others by primary key).
std::string listEveryObject(NSManagedObjectContext& context, const NSManagedObjectModel& model) {
    std::string listing;
    auto entities = model.entities();
    std::sort(entities.begin(), entities.end(), [](auto& a, auto& b) { return a->name() < b->name(); });
    for (auto& entity : entities) {
        if (entity->isAbstract()) {
            continue;
        }
        auto fetch = request(entity->name());
        fetch->setIncludesSubentities(false);
        auto objects = fetchAll(context, *fetch);
        std::sort(objects.begin(), objects.end(),
                  [](auto& a, auto& b) { return a->objectID()->primaryKey() < b->objectID()->primaryKey(); });
        for (auto& object : objects) {
            std::string line = objectName(*object);
            for (auto* attribute : entity->attributes()) {
                line += fmt::format(" {}={}", attribute->name,
                                    valueText(*attribute, object->valueForKey(attribute->name)));
            }
            for (auto* relationship : entity->relationships()) {
                if (!relationship->toMany) {
                    auto related = object->relatedObject(relationship->name);
                    line +=
                        fmt::format(" {}->{}", relationship->name, related ? objectName(*related) : "nil");
                    continue;
                }
                auto related = object->relatedObjects(relationship->name);
                if (!relationship->ordered) {
                    std::sort(related.begin(), related.end(), [](auto& a, auto& b) {
                        return a->objectID()->primaryKey() < b->objectID()->primaryKey();
                    });
                }
                std::vector<std::string> names;
                for (auto& other : related) {
                    names.push_back(objectName(*other));
                }
                line += fmt::format(" {}->[{}]", relationship->name, fmt::join(names, ", "));
            }
            listing += line + '\n';
        }
    }
    return listing;
}

class StoreLayoutFixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(fixtureDirectory() / "layout1.store", storeFile);
        expected = readFile(fixtureDirectory() / "layout1-objects.txt");
        ASSERT_FALSE(expected.empty()) << "the fixture's listing is missing";
    }

    std::shared_ptr<NSManagedObjectModel> model = makeTestModel(kTitleIndexOptions);
    TemporaryDirectory directory;
    std::string storeFile = directory.file("Notes.store");
    std::string expected;
};

TEST_F(StoreLayoutFixtureTest, EveryObjectReadsAsStoredWhetherOpenedToWriteOrOnlyToRead) {
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        const std::string before = readFile(storeFile);
        auto coordinator = NSPersistentStoreCoordinator::make(model);
        NSDictionary options;
        if (readOnly) {
            options[NSReadOnlyPersistentStoreOption] = NSAny(true);
        }
        auto store = coordinator->addPersistentStore(NSSQLiteStoreType, storeFile, options);
        ASSERT_TRUE(store.has_value()) << store.error().description();
        auto context = makeContext(coordinator);
        context->performBlockAndWait([&] { EXPECT_EQ(listEveryObject(*context, *model), expected); });
        if (readOnly) {
            // A reader of the old file leaves it as it was, and nothing beside it.
            EXPECT_EQ(readFile(storeFile), before);
            EXPECT_FALSE(std::filesystem::exists(storeFile + "-wal"));
        }
    }
}

TEST_F(StoreLayoutFixtureTest, AfterAWritableOpenSavesSearchesAndOrdersKeepWorking) {
    auto coordinator = openSQLite(model, storeFile);
    auto context = makeContext(coordinator);
    context->performBlockAndWait([&] {
        auto folders =
            fetchAll(*context, *request("Folder", NSPredicate::keyPathEquals("title", NSAny("Work"))));
        ASSERT_EQ(folders.size(), 1u);
        auto notes = folders[0]->relatedObjects("notes");
        ASSERT_GE(notes.size(), 2u);
        const std::string taken = notes[0]->stringValueForKey("identifier").value_or("");

        // The stored unique identifiers still refuse a second note with one of them.
        auto twin = context->insertNewObject("Note");
        twin->setValue(NSAny(taken), "identifier");
        EXPECT_FALSE(context->save().has_value());
        context->deleteObject(twin);

        // A new note goes first in the folder's stored order.
        auto added = context->insertNewObject("Note");
        added->setValue(NSAny(std::string("Café added")), "title");
        added->setValue(NSAny(NSUUID().UUIDString()), "identifier");
        folders[0]->insertRelatedObject("notes", added, 0);
        expectSaved(*context);
    });

    // A second coordinator sees the old objects and the new one, searched and ordered.
    auto reader = makeContext(openSQLite(model, storeFile));
    reader->performBlockAndWait([&] {
        auto found = fetchAll(*reader, *request("Note", NSPredicate::keyPathContainsString(
                                                            "title", "CAFE", kTitleIndexOptions)));
        auto titles = titlesOf(found);
        std::sort(titles.begin(), titles.end());
        EXPECT_EQ(titles, (std::vector<std::string>{"Café added", "Café plans", "Groceries (cafe)",
                                                    "Old cafe list"}));
        auto folders =
            fetchAll(*reader, *request("Folder", NSPredicate::keyPathEquals("title", NSAny("Work"))));
        ASSERT_EQ(folders.size(), 1u);
        auto inFolder = titlesOf(folders[0]->relatedObjects("notes"));
        ASSERT_FALSE(inFolder.empty());
        EXPECT_EQ(inFolder.front(), "Café added");
    });
}

std::string listStore(const std::shared_ptr<NSManagedObjectModel>& model, const std::string& file,
                      bool readOnly) {
    auto coordinator = NSPersistentStoreCoordinator::make(model);
    NSDictionary options;
    if (readOnly) {
        options[NSReadOnlyPersistentStoreOption] = NSAny(true);
    }
    auto store = coordinator->addPersistentStore(NSSQLiteStoreType, file, options);
    if (!store) {
        return "not opened: " + store.error().description();
    }
    auto context = makeContext(coordinator);
    std::string listing;
    context->performBlockAndWait([&] { listing = listEveryObject(*context, *model); });
    return listing;
}

TEST_F(StoreLayoutFixtureTest, AWriterKilledWhileMovingTheFileToTheNewLayoutLeavesTheOldOneWhole) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Killed with every row of the new layout written and the old tables dropped, before
        // the commit.
        coredata_detail::StoreBackend::migrationTestHook() = [] { ::kill(::getpid(), SIGKILL); };
        auto coordinator = NSPersistentStoreCoordinator::make(model);
        (void)coordinator->addPersistentStore(NSSQLiteStoreType, storeFile, {});
        _exit(3); // the hook was not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(queryFileInteger(storeFile, "PRAGMA user_version"), 1);
    EXPECT_EQ(queryFileInteger(storeFile, "SELECT count(*) FROM sqlite_master WHERE name = 'attributes'"), 1);
    EXPECT_EQ(listStore(model, storeFile, true), expected) << "read-only, after the kill";

    // The next writer moves it, with every object.
    EXPECT_EQ(listStore(model, storeFile, false), expected) << "writable";
    EXPECT_EQ(queryFileInteger(storeFile, "PRAGMA user_version"), NSSQLiteStoreSchemaVersion);
    EXPECT_EQ(
        queryFileInteger(storeFile,
                         "SELECT count(*) FROM sqlite_master WHERE name IN ('attributes', 'indexed_values',"
                         " 'link_values', 'ordered_links') OR type = 'trigger'"),
        0);
    EXPECT_EQ(queryFileInteger(storeFile,
                               "SELECT count(*) FROM links WHERE rel IN ('Note.folder', 'Folder.account')"),
              0);
    EXPECT_EQ(listStore(model, storeFile, true), expected) << "read-only, moved";
}

// A fetch of an entity's objects finds them in `objects`, keyed by entity: the table of their root
// holds the other entities too. The move makes it so, and a writer moves a file of the new layout
// that has the older table of objects (by pk, with an index by entity); a reader of such a file
// reads it whole all the same.
TEST_F(StoreLayoutFixtureTest, TheObjectsAreKeyedByEntityAfterEveryWritableOpen) {
    EXPECT_EQ(listStore(model, storeFile, false), expected) << "moved";
    EXPECT_EQ(objectsKey(storeFile), kObjectsKeyedByEntity) << "moved";

    makeObjectsTableOlder(storeFile, queryFileInteger(storeFile, "SELECT max(pk) FROM objects"));
    EXPECT_EQ(listStore(model, storeFile, true), expected) << "read-only, the older table";
    EXPECT_EQ(objectsKey(storeFile), "pk") << "a reader writes nothing";
    EXPECT_EQ(listStore(model, storeFile, false), expected) << "writable, the older table";
    EXPECT_EQ(objectsKey(storeFile), kObjectsKeyedByEntity) << "moved again";
}

TEST_F(StoreLayoutFixtureTest, AReaderOfTheOldFileReadsItOnAfterAWriterMovedIt) {
    auto readerCoordinator = openSQLiteReadOnly(model, storeFile);
    ASSERT_FALSE(readerCoordinator->persistentStores().empty());
    auto listWithReader = [&] {
        auto context = makeContext(readerCoordinator);
        std::string listing;
        context->performBlockAndWait([&] { listing = listEveryObject(*context, *model); });
        return listing;
    };
    EXPECT_EQ(listWithReader(), expected) << "before the move";
    // The writer stays open (its log beside the file) while the reader reads again.
    auto writer = openSQLite(model, storeFile);
    EXPECT_EQ(queryFileInteger(storeFile, "PRAGMA user_version"), NSSQLiteStoreSchemaVersion);
    EXPECT_EQ(listWithReader(), expected) << "after the move";
}

// Writes the fixture with the store of the day (see the top of this file).
TEST(StoreLayoutFixture, DISABLED_MakeFixture) {
    const char* out = std::getenv("VELLOE_FIXTURE_OUT");
    ASSERT_TRUE(out && *out) << "VELLOE_FIXTURE_OUT names the folder to write to";
    const std::filesystem::path folder(out);
    const std::string file = (folder / "layout1.store").string();
    std::filesystem::remove(file);
    auto model = makeTestModel(kTitleIndexOptions);
    {
        auto coordinator = openSQLite(model, file);
        auto context = makeContext(coordinator);
        context->performBlockAndWait([&] {
            auto insert = [&](const char* entity) { return context->insertNewObject(entity); };
            auto home = insert("Account");
            home->setValue(NSAny(std::string("Home")), "name");
            auto unnamed = insert("Account"); // nil name
            auto work = insert("Folder");
            work->setValue(NSAny(std::string("Work")), "title");
            work->setValue(NSAny(NSUUID().UUIDString()), "identifier");
            work->setRelatedObject("account", home);
            auto archive = insert("Folder");
            archive->setValue(NSAny(std::string("Archive \"old\"")), "title");
            archive->setRelatedObject("account", home);
            auto child1 = insert("Folder");
            child1->setValue(NSAny(std::string("Second child")), "title");
            auto child2 = insert("Folder");
            child2->setValue(NSAny(std::string("First child")), "title");
            child2->setRelatedObject("account", unnamed);
            work->setRelatedObjects("children", {child2, child1}); // not in primary key order
            auto red = insert("Tag");
            red->setValue(NSAny(std::string("red")), "name");
            auto blue = insert("Tag");
            blue->setValue(NSAny(std::string("blue")), "name");
            insert("Tag"); // on no folder
            work->setRelatedObjects("tags", {red, blue});
            archive->setRelatedObjects("tags", {blue});

            struct NoteValues {
                const char* title;
                double date;
                bool pinned;
                int64_t viewType;
                double zoom;
                std::vector<uint8_t> document;
                bool hasDocument;
            };
            const std::vector<NoteValues> values = {
                {"Café plans", 700000000.5, true, 1, 1.25, {0x00, 0xff, 0x10}, true},
                {"Groceries", 700000100.0, false, 0, NAN, {}, true}, // empty document; NaN zoom
                {"Ünïcödé ✓ text", -12.75, false, -3, 0.0, {}, false},
                {"", 0.0, true, 32767, -1e300, {'a', 'b'}, true},
                {"To be deleted", 1.0, false, 0, 1.0, {}, false},
                {"Old cafe list", 800000000.0, false, 2, 2.0, {0x01}, true},
            };
            std::vector<std::shared_ptr<NSManagedObject>> notes;
            for (auto& value : values) {
                auto note = insert("Note");
                note->setValue(NSAny(std::string(value.title)), "title");
                note->setValue(NSAny(NSUUID().UUIDString()), "identifier");
                note->setValue(NSAny(NSDate(value.date)), "modificationDate");
                note->setValue(NSAny(value.pinned), "pinned");
                note->setValue(NSAny(value.viewType), "viewType");
                note->setValue(NSAny(value.zoom), "zoom");
                if (value.hasDocument) {
                    note->setValue(NSAny(NSData(value.document)), "document");
                }
                notes.push_back(note);
            }
            // Stored out of primary key order, one note in another folder, one in none.
            work->setRelatedObjects("notes", {notes[3], notes[0], notes[5], notes[1], notes[4]});
            archive->setRelatedObjects("notes", {notes[2]});
            auto untitled = insert("Note"); // nil title, no folder, default values
            untitled->setValue(NSAny(NSUUID().UUIDString()), "identifier");

            auto picture = insert("Attachment");
            picture->setValue(NSAny(std::string("picture-1")), "identifier");
            picture->setValue(NSAny(std::string("public.jpeg")), "typeUTI");
            picture->setRelatedObject("note", notes[0]);
            auto media = insert("Media");
            media->setValue(NSAny(std::string("IMG 1.jpg")), "filename");
            media->setRelatedObject("attachment", picture);
            auto mention = insert("InlineAttachment");
            mention->setValue(NSAny(std::string("@someone")), "displayText");
            mention->setRelatedObject("note", notes[0]);
            auto bare = insert("Attachment"); // no media, no note
            bare->setValue(NSAny(std::string("public.data")), "typeUTI");
            expectSaved(*context);

            // A gap in the primary keys, and a changed value and order after the first save.
            context->deleteObject(notes[4]);
            notes[1]->setValue(NSAny(std::string("Groceries (cafe)")), "title");
            work->setRelatedObjects("children", {child1, child2});
            expectSaved(*context);
        });
    }
    auto context = makeContext(openSQLite(model, file));
    context->performBlockAndWait([&] {
        std::ofstream listing(folder / "layout1-objects.txt", std::ios::binary);
        listing << listEveryObject(*context, *model);
    });
}

} // namespace
