// A folder's notes in the order of an indexed value come from the index of the note's folder
// column with that value: a note moved to another folder leaves the first one's order and joins
// the other's, whichever coordinator reads it afterwards.
#include "CoreDataTestSupport.h"
#include <sqlite3.h>

namespace {

std::vector<double> datesIn(NSManagedObjectContext& context, const std::shared_ptr<NSManagedObject>& folder) {
    auto notes = fetchAll(context, *request("Note", NSPredicate::keyPathEquals("folder", NSAny(folder)),
                                            {NSSortDescriptor("modificationDate", false)}, 10));
    std::vector<double> dates;
    for (auto& note : notes) {
        dates.push_back(
            note->dateValueForKey("modificationDate").value_or(NSDate(-1)).timeIntervalSinceReferenceDate);
    }
    return dates;
}

TEST(ToOneOrderTest, ANoteMovedToAnotherFolderLeavesTheFirstFoldersOrderAndJoinsTheOther) {
    TemporaryDirectory directory;
    const std::string path = directory.file("links.sqlite");
    auto model = makeTestModel();
    auto writer = makeContext(openSQLite(model, path));
    writer->performBlockAndWait([&] {
        auto from = writer->insertNewObject("Folder");
        auto to = writer->insertNewObject("Folder");
        std::vector<std::shared_ptr<NSManagedObject>> notes;
        for (int i = 0; i < 3; ++i) {
            auto note = writer->insertNewObject("Note");
            note->setValue(NSAny(NSDate(100.0 + i)), "modificationDate");
            note->setRelatedObject("folder", from);
            notes.push_back(note);
        }
        auto elsewhere = writer->insertNewObject("Note");
        elsewhere->setValue(NSAny(NSDate(50.0)), "modificationDate");
        elsewhere->setRelatedObject("folder", to);
        expectSaved(*writer);
        EXPECT_EQ(datesIn(*writer, from), (std::vector<double>{102, 101, 100}));

        notes[1]->setRelatedObject("folder", to);
        notes[2]->setValue(NSAny(NSDate(10.0)), "modificationDate"); // a value changed in place
        expectSaved(*writer);

        auto reader = makeContext(openSQLite(model, path));
        reader->performBlockAndWait([&] {
            auto folder = [&](const std::shared_ptr<NSManagedObject>& object) {
                return *reader->existingObjectWithID(object->objectID());
            };
            EXPECT_EQ(datesIn(*reader, folder(from)), (std::vector<double>{100, 10}));
            EXPECT_EQ(datesIn(*reader, folder(to)), (std::vector<double>{101, 50}));
        });
    });
    // The sorted page of a folder's notes is read from the index, not sorted afterwards.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* plan = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(
                  db,
                  "EXPLAIN QUERY PLAN SELECT o.pk FROM e_Note o WHERE o.saved = 1 AND o.r_Note_folder = 1"
                  " AND o.entity IN ('Note') ORDER BY o.a_modificationDate DESC, o.pk DESC LIMIT 10",
                  -1, &plan, nullptr),
              SQLITE_OK);
    std::string steps;
    while (sqlite3_step(plan) == SQLITE_ROW) {
        steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        steps += '\n';
    }
    sqlite3_finalize(plan);
    sqlite3_close(db);
    EXPECT_NE(steps.find("i_e_Note_r_Note_folder_a_modificationDate_pk"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
}

} // namespace
