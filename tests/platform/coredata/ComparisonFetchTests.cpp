// Comparisons ("<", "<=", ">", ">=" on an attribute, on the store's key of the objects, and
// "== nil") answer from the store what they answer in memory, nil values in no order as in SQL; the
// store runs them in SQL with the values bound, through the attribute's index where there is one.
#include "CoreDataTestSupport.h"
#include "coredata/detail/StoreBackend.h"
#include <fmt/format.h>
#include <regex>

namespace {

using Op = NSPredicateOperatorType;

// The writer's context holds every note in memory and answers each predicate there. Fresh contexts
// on the same coordinator then run the same predicate as a fetch, and the two answers must agree
// in rows and order. A hook collects the SQL the store prepares, so the test also sees whether the
// store was asked.
TEST(ComparisonFetchTest, ComparisonsAnswerFromTheStoreWhatTheyAnswerInMemory) {
    TemporaryDirectory directory;
    auto model = makeTestModel();
    auto coordinator = openSQLite(model, directory.file("compare.sqlite"));
    auto context = makeContext(coordinator);
    auto folder = context->insertNewObject("Folder");
    auto other = context->insertNewObject("Folder");
    // The remainders are picked so that values repeat and gaps fall on different notes: i % 50
    // gives each title six times, and i % 7 == 0 leaves 43 notes without a zoom.
    for (int i = 0; i < 300; ++i) {
        auto note = context->insertNewObject("Note");
        note->setValue(NSAny(fmt::format("n{:03}", i % 50)), "title"); // titles repeat
        // 37 and 60 share no factor, so i and i + 60 get the same date, for example 0 for both i =
        // 0 and i = 60. The 33 notes with i % 9 == 4 have none, which is what the nil cases need.
        if (i % 9 != 4)                                                // some without a date
            note->setValue(NSAny(NSDate(static_cast<double>((i * 37) % 60))), "modificationDate"); // ties
        if (i % 7 != 0)
            note->setValue(NSAny(static_cast<double>(i % 13) / 2), "zoom"); // not indexed
        // A remainder of 1 or 2 goes to `folder`, and 0 to `other`, so 200 notes land in the first
        // and 100 in the second.
        note->setRelatedObject("folder", i % 3 ? folder : other);
    }
    expectSaved(*context);
    auto all = fetchAll(*context, *request("Note"));
    ASSERT_EQ(all.size(), 300u);
    // A key taken from the middle of the fetched list, used as the bound for the comparisons on
    // the store's key.
    const auto middle = all[150]->objectID();

    std::vector<std::string> statements;
    // Installed after the notes are saved, so the statements that write them are not collected.
    coredata_detail::StoreBackend::preparedTestHook() = [&](sqlite3*, const std::string& sql) {
        statements.push_back(sql);
    };
    struct Case {
        std::string name;
        std::shared_ptr<NSPredicate> predicate;
        const char* inSQL; // what the statement asks the store, values bound
    };
    std::vector<Case> cases;
    // The bounds are values that notes really have, which makes < and <= give different answers: i
    // = 30 has the date 30, i = 6 has the zoom 3.0 and i = 25 has the title "n025".
    for (Op op : {Op::LessThan, Op::LessThanOrEqualTo, Op::GreaterThan, Op::GreaterThanOrEqualTo}) {
        const int n = static_cast<int>(op);
        cases.push_back({fmt::format("date, op {}", n),
                         NSPredicate::keyPathCompares("modificationDate", op, NSAny(NSDate(30))),
                         "\"a_modificationDate\" "});
        cases.push_back({fmt::format("zoom (no index), op {}", n),
                         NSPredicate::keyPathCompares("zoom", op, NSAny(3.0)), "\"a_zoom\" "});
        cases.push_back({fmt::format("title, op {}", n),
                         NSPredicate::keyPathCompares("title", op, NSAny(std::string("n025"))),
                         "\"a_title\" "});
        cases.push_back(
            {fmt::format("the store's key, op {}", n), NSPredicate::objectIDCompares(op, middle), "pk "});
    }
    cases.push_back(
        {"a date equal to nil", NSPredicate::keyPathEquals("modificationDate", NSAny()), " IS NULL"});
    // A null `inSQL` skips the look at the statements, so this case checks just the rows that come
    // back.
    cases.push_back({"a nil value compares with nothing",
                     NSPredicate::keyPathCompares("modificationDate", Op::LessThan, NSAny()), nullptr});
    // A page after a note of the folder, as a list continues after its last row.
    cases.push_back({"the folder's notes after one date and key",
                     NSPredicate::andPredicate({
                         NSPredicate::keyPathEquals("folder", folder),
                         NSPredicate::keyPathEquals("modificationDate", NSAny(NSDate(30))),
                         NSPredicate::objectIDCompares(Op::LessThan, middle),
                     }),
                     "pk < ?"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<NSManagedObjectID>> expected;
        for (const auto& note : all)
            if (c.predicate->evaluateWithObject(*note))
                expected.push_back(note->objectID());
        // Starts the list anew, so a statement of an earlier case cannot satisfy this one.
        statements.clear();
        // 0 means no limit. With 7 the store has to filter and sort before it cuts, or the wrong
        // rows would fill the page.
        for (NSUInteger limit : {NSUInteger(0), NSUInteger(7)}) {
            auto fetch = request("Note", c.predicate, {{"modificationDate", false}}, limit);
            // A fresh context: every answer comes from the store.
            auto reader = makeContext(coordinator);
            auto found = fetchAll(*reader, *fetch);
            std::vector<std::shared_ptr<NSManagedObjectID>> want;
            auto full =
                fetchAll(*makeContext(coordinator), *request("Note", nullptr, {{"modificationDate", false}}));
            // Builds the wanted rows from the whole sorted list, filtered in memory and cut at the
            // limit. Several notes share a date, so the row by row check below also needs ties to
            // come in the same order with and without the predicate.
            for (const auto& note : full)
                if (c.predicate->evaluateWithObject(*note) && (!limit || want.size() < limit))
                    want.push_back(note->objectID());
            ASSERT_EQ(found.size(), want.size()) << "limit " << limit;
            for (size_t i = 0; i < found.size(); ++i)
                EXPECT_TRUE(found[i]->objectID()->isEqual(*want[i])) << "limit " << limit << ", row " << i;
            // Without a limit the count must also equal what the writer's own objects answered,
            // which ties the reader's result to the context that made the notes.
            if (!limit) {
                EXPECT_EQ(found.size(), expected.size());
            }
        }
        if (c.inSQL) {
            bool asked = false;
            // One matching statement is enough, since the list also holds those of the unfiltered
            // fetch made for comparison.
            for (const auto& sql : statements)
                asked = asked || (sql.starts_with("SELECT o.pk") && sql.find(c.inSQL) != std::string::npos);
            EXPECT_TRUE(asked) << fmt::format("{}", fmt::join(statements, "\n"));
        }
        // Values are bound, never written into the statement.
        for (const auto& sql : statements)
            EXPECT_EQ(sql.find("n025"), std::string::npos) << sql;
    }
    // The hook refers to the local `statements`, so it is removed before that goes out of scope.
    coredata_detail::StoreBackend::preparedTestHook() = nullptr;
}

// A range of the indexed date is found through its index: no statement reads the table of objects
// from its start.
TEST(ComparisonFetchTest, ARangeOfAnIndexedAttributeIsReadThroughItsIndex) {
    TemporaryDirectory directory;
    auto model = makeTestModel();
    auto coordinator = openSQLite(model, directory.file("range.sqlite"));
    auto context = makeContext(coordinator);
    auto folder = context->insertNewObject("Folder");
    // Integer division gives four notes to each date from 0 to 499, so a range below 100 covers
    // 400 of the 2000 notes.
    for (int i = 0; i < 2000; ++i) {
        auto note = context->insertNewObject("Note");
        note->setValue(NSAny(NSDate(static_cast<double>(i / 4))), "modificationDate");
        note->setRelatedObject("folder", folder);
    }
    expectSaved(*context);
    std::vector<std::string> scans;
    // Asks SQLite for the plan of each object query on the store's own connection. The plan is
    // prepared through the SQLite API directly, and its parameters can stay unbound because
    // nothing of the query itself is run.
    coredata_detail::StoreBackend::preparedTestHook() = [&](sqlite3* db, const std::string& sql) {
        if (!sql.starts_with("SELECT o.pk"))
            return;
        sqlite3_stmt* plan = nullptr;
        if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr) != SQLITE_OK)
            return;
        // Column 3 of a plan row is its description. SQLite writes "SCAN" for a walk over a whole
        // table or index and "SEARCH" where it goes straight to a range, so only the first kind is
        // kept.
        while (sqlite3_step(plan) == SQLITE_ROW) {
            const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
            if (detail.starts_with("SCAN "))
                scans.push_back(detail + "  in  " + sql);
        }
        sqlite3_finalize(plan);
    };
    auto reader = makeContext(coordinator);
    for (auto predicate :
         {NSPredicate::keyPathCompares("modificationDate", Op::LessThan, NSAny(NSDate(100))),
          NSPredicate::andPredicate({
              NSPredicate::keyPathEquals("folder", folder),
              NSPredicate::keyPathCompares("modificationDate", Op::LessThan, NSAny(NSDate(100))),
          })}) {
        // Newest first, 30 rows at four to a date reach from 99 down to 92: seven full dates make
        // 28 rows, and two more come from 92. The first row must be 99 because the bound of 100 is
        // excluded.
        auto page = fetchAll(*reader, *request("Note", predicate, {{"modificationDate", false}}, 30));
        ASSERT_EQ(page.size(), 30u);
        EXPECT_EQ(page.front()->valueForKey("modificationDate"), NSAny(NSDate(99)));
    }
    coredata_detail::StoreBackend::preparedTestHook() = nullptr;
    // Each scan becomes a failure of its own, naming the plan step and its statement.
    for (const auto& scan : scans)
        ADD_FAILURE() << scan;
}

} // namespace
