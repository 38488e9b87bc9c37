// The substring index of an attribute (the notes' titles here): a store made without it gets it on
// its next writable open and is searched correctly before that; saves of several coordinators keep
// it in step (renames, deletions, new objects, titles removed); and a search consults it.
#include "CoreDataTestSupport.h"
#include "foundation/NSString.h"
#include <set>
#include <sqlite3.h>

namespace {

bool execute(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const bool done = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

class SubstringIndexTest : public ::testing::Test {
protected:
    std::set<std::string> search(NSManagedObjectContext& context, const std::string& text) {
        std::set<std::string> titles;
        context.performBlockAndWait([&] {
            auto predicate = NSPredicate::keyPathContainsString("title", text, NSCaseInsensitiveSearch);
            for (auto& title :
                 titlesOf(fetchAll(context, *request("Note", predicate, {{"modificationDate", false}}, 100))))
                titles.insert(title);
        });
        return titles;
    }
    std::shared_ptr<NSManagedObject> insert(NSManagedObjectContext& context, const std::string& title,
                                            double date) {
        auto note = context.insertNewObject("Note");
        note->setValue(NSAny(title), "title");
        note->setValue(NSAny(NSDate(date)), "modificationDate");
        return note;
    }

    std::shared_ptr<NSManagedObjectModel> indexed = makeTestModel(NSCaseInsensitiveSearch);
    TemporaryDirectory directory;
    std::string path = directory.file("notes.sqlite");
    const std::string entries = "SELECT count(*) FROM text_index_Note_title";
};

TEST_F(SubstringIndexTest, AnOlderStoreIsSearchedAsBeforeAndGetsTheIndexOnItsNextWritableOpen) {
    {
        auto older = makeContext(openSQLite(makeTestModel(), path));
        older->performBlockAndWait([&] {
            insert(*older, "Quetzal feathers", 1);
            insert(*older, "Shopping", 2);
            insert(*older, "QUETZAL sighting", 3);
            older->insertNewObject("Note"); // no title
            expectSaved(*older);
        });
    }
    EXPECT_EQ(queryFileInteger(path, entries), -1) << "no index yet";
    // A reader does not build it, and finds the same notes without it.
    {
        NSDictionary options{{NSReadOnlyPersistentStoreOption, NSAny(true)}};
        auto coordinator = NSPersistentStoreCoordinator::make(indexed);
        ASSERT_TRUE(coordinator->addPersistentStore(NSSQLiteStoreType, path, options).has_value());
        auto reader = makeContext(coordinator);
        EXPECT_EQ(search(*reader, "quetzal"),
                  (std::set<std::string>{"Quetzal feathers", "QUETZAL sighting"}));
    }
    EXPECT_EQ(queryFileInteger(path, entries), -1);
    auto writer = makeContext(openSQLite(indexed, path));
    EXPECT_EQ(queryFileInteger(path, entries), 3);
    EXPECT_EQ(queryFileInteger(path, "SELECT value FROM store_metadata WHERE key = 'textindex:Note.title'"),
              int64_t(NSCaseInsensitiveSearch));
    EXPECT_EQ(search(*writer, "quetzal"), (std::set<std::string>{"Quetzal feathers", "QUETZAL sighting"}));
    EXPECT_EQ(search(*writer, "Shop"), (std::set<std::string>{"Shopping"}));
}

TEST_F(SubstringIndexTest, SavesOfTwoCoordinatorsKeepTheIndexInStep) {
    auto first = makeContext(openSQLite(indexed, path));
    auto second = makeContext(openSQLite(indexed, path));
    std::shared_ptr<NSManagedObject> renamed, removed, untitled;
    first->performBlockAndWait([&] {
        renamed = insert(*first, "Harbour walk", 1);
        removed = insert(*first, "Harbour master", 2);
        untitled = insert(*first, "Harbour side", 3);
        expectSaved(*first);
    });
    second->performBlockAndWait([&] {
        insert(*second, "harbour LIGHTS", 4);
        expectSaved(*second);
    });
    first->performBlockAndWait([&] {
        renamed->setValue(NSAny(std::string("Beach walk")), "title");
        first->deleteObject(removed);
        untitled->setValue(NSAny(), "title");
        expectSaved(*first);
    });
    auto reader = makeContext(openSQLite(indexed, path));
    EXPECT_EQ(search(*reader, "HARBOUR"), (std::set<std::string>{"harbour LIGHTS"}));
    EXPECT_EQ(search(*reader, "beach"), (std::set<std::string>{"Beach walk"}));
    EXPECT_EQ(search(*second, "harbour"), (std::set<std::string>{"harbour LIGHTS"}));
    // One entry per titled note, none left for the deleted one or the title removed.
    EXPECT_EQ(queryFileInteger(path, entries), 2);
}

TEST_F(SubstringIndexTest, ASearchOfThreeCharactersOrMoreIsAnsweredFromTheIndex) {
    auto context = makeContext(openSQLite(indexed, path));
    int64_t pk = 0;
    context->performBlockAndWait([&] {
        auto note = insert(*context, "Shopping", 1);
        expectSaved(*context);
        pk = queryFileInteger(path, "SELECT max(pk) FROM objects WHERE entity = 'Note'");
    });
    // With the note's entry taken out of the index, a search the index answers no longer finds
    // it; a shorter one, which trigrams cannot answer, reads the titles and does.
    ASSERT_TRUE(
        execute(path, ("DELETE FROM text_index_Note_title WHERE rowid = " + std::to_string(pk)).c_str()));
    auto reader = makeContext(openSQLite(indexed, path));
    EXPECT_TRUE(search(*reader, "shop").empty());
    EXPECT_EQ(search(*reader, "sh"), (std::set<std::string>{"Shopping"}));
}

TEST_F(SubstringIndexTest, ASearchFindsTheTextWholeNotItsTrigramsApartNorItsCharactersAsWildcards) {
    auto context = makeContext(openSQLite(indexed, path));
    context->performBlockAndWait([&] {
        double date = 1;
        for (const char* title : {"lem emo mon", "Lemonade", "xayz", "x?yz", "brackets [abc] here",
                                  "star*ship", "starship", "a\"quoted\" word", "100% off_now"})
            insert(*context, title, date++);
        expectSaved(*context);
    });
    // Each search is answered from the index (three characters or more) and finds exactly the
    // titles that hold the text: "lem emo mon" holds every trigram of "lemon", none of them joined.
    const std::vector<std::pair<std::string, std::set<std::string>>> cases{
        {"LEMON", {"Lemonade"}},
        {"lem emo", {"lem emo mon"}},
        {"x?yz", {"x?yz"}},
        {"[abc]", {"brackets [abc] here"}},
        {"[abc", {"brackets [abc] here"}},
        {"c] h", {"brackets [abc] here"}},
        {"r*sh", {"star*ship"}},
        {"starsh", {"starship"}},
        {"\"quoted\"", {"a\"quoted\" word"}},
        {"0% o", {"100% off_now"}},
        {"f_n", {"100% off_now"}},
        {"%_%", {}},
    };
    auto reader = makeContext(openSQLite(indexed, path));
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(search(*reader, text), expected) << text;
}

} // namespace
