// The rows that keep a folder's notes in the order of their values follow a note out of its
// folder, also in a store made with the earlier trigger, which the next writable open replaces.
#include "CoreDataTestSupport.h"
#include <fmt/format.h>
#include <sqlite3.h>

namespace {

// The result starts at -1, so a statement that does not prepare or gives no row is told apart from
// a true count of zero. Both kinds of check in the test, equal to 0 and greater than 0, fail on
// it.
int64_t count(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
}

// Reads through a connection of its own, so it sees what was committed to the file and not what a
// context holds in memory. The count finalizes its statement before this closes the connection,
// which SQLite would otherwise refuse as busy.
int64_t countInFile(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const int64_t value = count(db, sql);
    sqlite3_close(db);
    return value;
}

// The order rows the store keeps for the note under the folder.
int64_t orderRows(const std::string& path, int64_t note, int64_t folder) {
    // The pattern takes in every relationship whose name starts with "Note.", so one note may have
    // several rows under a folder. That is why the test asks for more than zero rows and not for
    // an exact number.
    return countInFile(path,
                       fmt::format("SELECT count(*) FROM link_values WHERE pk = {} AND rel LIKE 'Note.%'"
                                   " AND owner = {}",
                                   note, folder));
}

int64_t triggersNamed(const std::string& path, const std::string& name) {
    return countInFile(
        path, fmt::format("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = '{}'", name));
}

TEST(LinkValuesTriggerTest, AStoreWithTheEarlierTriggerGetsTheNewOneAndUnlinkingKeepsTheRowsRight) {
    TemporaryDirectory directory;
    const std::string path = directory.file("links.sqlite");
    auto model = makeTestModel();
    // Plain keys outlive the block below, while the objects belong to a context that ends with it.
    // The second context finds its own objects by these keys.
    int64_t notePK = 0, otherPK = 0, fromPK = 0, toPK = 0;
    {
        auto context = makeContext(openSQLite(model, path));
        context->performBlockAndWait([&] {
            auto from = context->insertNewObject("Folder");
            auto to = context->insertNewObject("Folder");
            std::shared_ptr<NSManagedObject> note;
            for (int i = 0; i < 3; ++i) {
                note = context->insertNewObject("Note");
                note->setValue(NSAny(NSDate(100.0 + i)), "modificationDate");
                note->setRelatedObject("folder", from);
            }
            expectSaved(*context);
            // Read after the save, since an inserted object has a temporary ID until then. The
            // loop leaves the last of the three notes in this variable, so the front of the
            // folder's list is a different one.
            notePK = note->objectID()->primaryKey();
            otherPK = from->relatedObjects("notes").front()->objectID()->primaryKey();
            fromPK = from->objectID()->primaryKey();
            toPK = to->objectID()->primaryKey();
        });
    }
    // Without rows to begin with, the later check for zero rows would pass even if nothing had
    // been removed.
    ASSERT_GT(orderRows(path, notePK, fromPK), 0);

    // As a store made before looks: the same trigger under its old name, matched on the owner.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // The DROP has no IF EXISTS, so this step also fails if the first open did not create the
        // trigger under its new name.
        ASSERT_EQ(sqlite3_exec(db,
                               "DROP TRIGGER link_values_link_unlinked;"
                               "CREATE TRIGGER link_values_link_removed AFTER DELETE ON links"
                               " WHEN OLD.rel IN (SELECT rel FROM ordered_links) BEGIN"
                               " DELETE FROM link_values WHERE pk = OLD.src AND rel = OLD.rel"
                               " AND owner = OLD.dst; END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    {
        auto context = makeContext(openSQLite(model, path));
        context->performBlockAndWait([&] {
            auto fetched = context->fetch<NSManagedObject>(*request("Folder"));
            ASSERT_TRUE(fetched.has_value());
            std::shared_ptr<NSManagedObject> to;
            for (auto& folder : *fetched) {
                if (folder->objectID()->primaryKey() == toPK) {
                    to = folder;
                }
            }
            // A fatal assertion inside the lambda leaves just the lambda, and the checks after the
            // block still run.
            ASSERT_TRUE(to);
            for (auto& object : fetchAll(*context, *request("Note"))) {
                if (object->objectID()->primaryKey() == notePK) {
                    object->setRelatedObject("folder", to);
                }
            }
            expectSaved(*context);
        });
    }
    EXPECT_EQ(triggersNamed(path, "link_values_link_removed"), 0);
    EXPECT_EQ(triggersNamed(path, "link_values_link_unlinked"), 1);
    EXPECT_EQ(orderRows(path, notePK, fromPK), 0) << "left behind in the old folder";
    EXPECT_GT(orderRows(path, notePK, toPK), 0);
    // This note was never moved, so a trigger that cleared rows by folder and relationship without
    // matching the note would fail here.
    EXPECT_GT(orderRows(path, otherPK, fromPK), 0) << "the others stay";
}

} // namespace
