// A store whose file has the indexes and the substring index of an earlier build (an index of a
// folder's notes by a yes/no value and one of unique values by object, which every save paid an
// entry for, and a substring index that kept each title's token count) is read as it is by a reader, and
// brought to the current shape by its first writable open: every note stays, and every request is answered as
// before.
#include "CoreDataTestSupport.h"
#include "foundation/NSString.h"
#include <set>

namespace {

std::shared_ptr<NSManagedObjectModel> makeFolderModel() {
    auto model = NSManagedObjectModel::make();
    auto folder = NSEntityDescription::make("Folder");
    folder->addAttribute({.name = "title", .type = NSAttributeType::String});
    folder->addRelationship({.name = "notes",
                             .destinationEntityName = "Note",
                             .inverseName = "folder",
                             .toMany = true,
                             .deleteRule = NSDeleteRule::Cascade});
    model->addEntity(folder);
    auto note = NSEntityDescription::make("Note");
    note->addAttribute({.name = "title",
                        .type = NSAttributeType::String,
                        .substringIndexOptions = uint64_t(NSCaseInsensitiveSearch)});
    note->addAttribute({.name = "modificationDate", .type = NSAttributeType::Date, .indexed = true});
    note->addAttribute(
        {.name = "pinned", .type = NSAttributeType::Boolean, .defaultValue = NSAny(false), .indexed = true});
    note->addRelationship({.name = "folder", .destinationEntityName = "Folder", .inverseName = "notes"});
    model->addEntity(note);
    return model;
}

// The file's indexes of notes and its substring index table, as "name: sql" lines.
std::vector<std::string> indexShapeOf(const std::string& path) {
    return queryFileLines(path, "SELECT name, sql FROM sqlite_master WHERE (type = 'index' AND tbl_name IN "
                                "('e_Note', 'unique_values') AND sql IS NOT NULL) OR name LIKE "
                                "'text_index%' ORDER BY name");
}

TEST(OlderIndexesTest, AReaderReadsTheOlderShapeAsItIsAndAWriterBringsItToTheCurrentOneKeepingEveryNote) {
    TemporaryDirectory directory;
    const std::string path = directory.file("notes.sqlite");
    auto model = makeFolderModel();
    {
        auto writer = makeContext(openSQLite(model, path));
        writer->performBlockAndWait([&] {
            auto trips = writer->insertNewObject("Folder");
            trips->setValue(NSAny("Trips"), "title");
            auto recipes = writer->insertNewObject("Folder");
            recipes->setValue(NSAny("Recipes"), "title");
            for (int i = 0; i < 30; ++i) {
                auto note = writer->insertNewObject("Note");
                note->setValue(NSAny(fmt::format("{} {}", i % 3 ? "Harbour" : "Lemon", i)), "title");
                note->setValue(NSAny(NSDate(1000.0 - i)), "modificationDate");
                note->setValue(NSAny(i % 4 == 1), "pinned");
                note->setRelatedObject("folder", i % 2 ? trips : recipes);
            }
            expectSaved(*writer);
        });
    }
    const std::vector<std::string> now{
        "i_e_Note_a_modificationDate_pk: CREATE INDEX \"i_e_Note_a_modificationDate_pk\" ON \"e_Note\" "
        "(\"a_modificationDate\", \"pk\")",
        "i_e_Note_a_pinned_pk: CREATE INDEX \"i_e_Note_a_pinned_pk\" ON \"e_Note\" (\"a_pinned\", \"pk\")",
        "i_e_Note_r_Note_folder_a_modificationDate_pk: CREATE INDEX "
        "\"i_e_Note_r_Note_folder_a_modificationDate_pk\" ON \"e_Note\" (\"r_Note_folder\", "
        "\"a_modificationDate\", \"pk\") WHERE \"r_Note_folder\" IS NOT NULL",
        "i_e_Note_r_Note_folder_pk: CREATE INDEX \"i_e_Note_r_Note_folder_pk\" ON \"e_Note\" "
        "(\"r_Note_folder\", \"pk\") WHERE \"r_Note_folder\" IS NOT NULL",
        "text_index_Note_title: CREATE VIRTUAL TABLE \"text_index_Note_title\" USING fts5(value, tokenize = "
        "'trigram case_sensitive 1', columnsize = 0)",
        "text_index_Note_title_config: CREATE TABLE 'text_index_Note_title_config'(k PRIMARY KEY, v) WITHOUT "
        "ROWID",
        "text_index_Note_title_content: CREATE TABLE 'text_index_Note_title_content'(id INTEGER PRIMARY KEY, "
        "c0)",
        "text_index_Note_title_data: CREATE TABLE 'text_index_Note_title_data'(id INTEGER PRIMARY KEY, block "
        "BLOB)",
        "text_index_Note_title_idx: CREATE TABLE 'text_index_Note_title_idx'(segid, term, pgno, PRIMARY "
        "KEY(segid, term)) WITHOUT ROWID"};
    ASSERT_EQ(indexShapeOf(path), now);
    // The earlier build's shape: the folder's notes by the pin too, the unique values by object,
    // and the titles' index with a token count per title; its entries copied over as they were.
    execFile(path, "CREATE INDEX \"i_e_Note_r_Note_folder_a_pinned_pk\" ON \"e_Note\" (\"r_Note_folder\", "
                   "\"a_pinned\", \"pk\") WHERE \"r_Note_folder\" IS NOT NULL;"
                   "CREATE INDEX unique_values_by_object ON unique_values (pk, scope);"
                   "CREATE TEMP TABLE entries AS SELECT rowid AS id, value FROM text_index_Note_title;"
                   "DROP TABLE text_index_Note_title;"
                   "CREATE VIRTUAL TABLE \"text_index_Note_title\" USING fts5(value, tokenize = 'trigram "
                   "case_sensitive 1');"
                   "INSERT INTO text_index_Note_title (rowid, value) SELECT id, value FROM entries;");
    const auto older = indexShapeOf(path);
    ASSERT_NE(older, now);
    ASSERT_EQ(queryFileInteger(path, "SELECT count(*) FROM text_index_Note_title_docsize"), 30);

    // The pinned notes of a folder, newest first; the count of a folder's unpinned ones; a search
    // of the titles (from the substring index) in date order; a folder's notes in date order.
    auto answers = [&](NSManagedObjectContext& context) {
        std::vector<std::string> lines;
        context.performBlockAndWait([&] {
            auto trips =
                fetchAll(context, *request("Folder", NSPredicate::keyPathEquals("title", NSAny("Trips"))));
            if (trips.size() != 1) {
                lines.emplace_back("no folder");
                return;
            }
            auto in = [&](const char* what, const std::shared_ptr<NSPredicate>& predicate, NSUInteger limit) {
                std::string line = std::string(what) + ":";
                for (auto& title : titlesOf(
                         fetchAll(context, *request("Note", predicate,
                                                    {NSSortDescriptor("modificationDate", false)}, limit))))
                    line += " " + title;
                lines.push_back(line);
            };
            auto folder = NSPredicate::keyPathEquals("folder", NSAny(trips.front()));
            in("pinned",
               NSPredicate::andPredicate({folder, NSPredicate::keyPathEquals("pinned", NSAny(true))}), 0);
            in("newest", folder, 4);
            in("lemon", NSPredicate::keyPathContainsString("title", "LEMON", NSCaseInsensitiveSearch), 0);
            auto unpinned = context.countForFetchRequest(*request(
                "Note",
                NSPredicate::andPredicate({folder, NSPredicate::keyPathEquals("pinned", NSAny(false))})));
            lines.push_back("unpinned: " +
                            (unpinned ? std::to_string(*unpinned) : unpinned.error().description()));
        });
        return lines;
    };
    const std::vector<std::string> expected{
        "pinned: Harbour 1 Harbour 5 Lemon 9 Harbour 13 Harbour 17 Lemon 21 Harbour 25 Harbour 29",
        "newest: Harbour 1 Lemon 3 Harbour 5 Harbour 7",
        "lemon: Lemon 0 Lemon 3 Lemon 6 Lemon 9 Lemon 12 Lemon 15 Lemon 18 "
        "Lemon 21 Lemon 24 Lemon 27",
        "unpinned: 7"};
    {
        // A reader of the older file reads it as it is, and changes nothing.
        auto coordinator = openSQLiteReadOnly(model, path);
        ASSERT_FALSE(coordinator->persistentStores().empty());
        auto reader = makeContext(coordinator);
        EXPECT_EQ(answers(*reader), expected);
    }
    EXPECT_EQ(indexShapeOf(path), older);

    // A writer brings the file to the current shape in its open; every note and every title's
    // entry stay, and new saves keep the index in step.
    auto writer = makeContext(openSQLite(model, path));
    EXPECT_EQ(indexShapeOf(path), now);
    EXPECT_EQ(answers(*writer), expected);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM e_Note"), 30);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM objects"), 32);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM text_index_Note_title"), 30);
    writer->performBlockAndWait([&] {
        auto note = writer->insertNewObject("Note");
        note->setValue(NSAny("lemonade"), "title");
        note->setValue(NSAny(NSDate(2000.0)), "modificationDate");
        expectSaved(*writer);
    });
    auto reader = makeContext(openSQLite(model, path));
    reader->performBlockAndWait([&] {
        auto found = fetchAll(*reader, *request("Note", NSPredicate::keyPathContainsString(
                                                            "title", "Lemonade", NSCaseInsensitiveSearch)));
        EXPECT_EQ(titlesOf(found), std::vector<std::string>{"lemonade"});
    });
    execFile(path, "INSERT INTO text_index_Note_title (text_index_Note_title) VALUES ('integrity-check')");
}

} // namespace
