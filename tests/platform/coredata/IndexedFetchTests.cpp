// Fetches that walk an attribute's index in order and stop early must answer exactly what a
// full fetch sorted in memory answers, also with nil values, ties and unsaved changes.
#include "CoreDataTestSupport.h"
#include <fmt/format.h>

namespace {

std::vector<std::shared_ptr<NSManagedObjectID>>
idsOf(const std::vector<std::shared_ptr<NSManagedObject>>& objects) {
    std::vector<std::shared_ptr<NSManagedObjectID>> ids;
    for (auto& object : objects) {
        ids.push_back(object->objectID());
    }
    return ids;
}

bool sameIDs(const std::vector<std::shared_ptr<NSManagedObjectID>>& a,
             const std::vector<std::shared_ptr<NSManagedObjectID>>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](auto& x, auto& y) { return x->isEqual(*y); });
}

TEST(IndexedFetchTest, LimitedFetchesInIndexOrderMatchTheFullSort) {
    TemporaryDirectory directory;
    auto model = makeTestModel();
    auto coordinator = openSQLite(model, directory.file("index.sqlite"));
    auto context = makeContext(coordinator);
    auto big = context->insertNewObject("Folder");
    auto small = context->insertNewObject("Folder");
    const int count = 1300; // more than the walk threshold, so the big folder walks the index
    for (int i = 0; i < count; ++i) {
        auto n = context->insertNewObject("Note");
        n->setValue(NSAny(fmt::format("n{}", i)), "title");
        if (i % 10 != 3) { // some without a date
            n->setValue(NSAny(NSDate(static_cast<double>((i * 7919) % 500))),
                        "modificationDate"); // many ties
        }
        n->setRelatedObject("folder", i % 50 == 0 ? small : big);
    }
    expectSaved(*context);

    // Unsaved changes the fetch must see.
    auto notes = big->relatedObjects("notes");
    notes[5]->setValue(NSAny(NSDate(10000)), "modificationDate"); // to the top
    notes[6]->setValue(NSAny(), "modificationDate");              // to nil
    context->deleteObject(notes[7]);
    auto fresh = context->insertNewObject("Note");
    fresh->setValue(NSAny(NSDate(250)), "modificationDate");
    fresh->setRelatedObject("folder", big);

    for (auto& folder : {big, small}) {
        for (bool ascending : {false, true}) {
            auto predicate = NSPredicate::keyPathEquals("folder", folder);
            auto full = fetchAll(*context, *request("Note", predicate, {{"modificationDate", ascending}}));
            for (NSUInteger offset : {0, 3, 40}) {
                for (NSUInteger limit : {1, 16, 100}) {
                    auto limited = request("Note", predicate, {{"modificationDate", ascending}}, limit);
                    limited->setFetchOffset(offset);
                    auto page = idsOf(fetchAll(*context, *limited));
                    std::vector<std::shared_ptr<NSManagedObjectID>> expected;
                    for (NSUInteger i = offset; i < std::min<NSUInteger>(offset + limit, full.size()); ++i) {
                        expected.push_back(full[i]->objectID());
                    }
                    EXPECT_TRUE(sameIDs(page, expected))
                        << "ascending " << ascending << " offset " << offset << " limit " << limit
                        << " folder " << folder->objectID()->URIRepresentation();
                }
            }
            // The full result is in order, with nil first when ascending and ties by object.
            for (size_t i = 1; i < full.size(); ++i) {
                auto order = NSCompareObjectsUsingDescriptors(*full[i - 1], *full[i],
                                                              {{"modificationDate", ascending}});
                EXPECT_NE(order, NSComparisonResult::OrderedDescending) << i;
            }
        }
    }
    auto top = fetchAll(*context, *request("Note", NSPredicate::keyPathEquals("folder", big),
                                           {{"modificationDate", false}}, 2));
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0], notes[5]);
    EXPECT_EQ(top[1]->valueForKey("modificationDate"), NSAny(NSDate(499)));

    // A block that rejects most candidates makes the walk read several pages.
    auto rare =
        NSPredicate::andPredicate({NSPredicate::keyPathEquals("folder", big),
                                   NSPredicate::withBlock<TestNote>("title ENDSWITH '7'", [](TestNote& n) {
                                       return n.title().ends_with('7');
                                   })});
    auto everyRare = fetchAll(*context, *request("Note", rare, {{"modificationDate", true}}));
    ASSERT_GT(everyRare.size(), 100u);
    everyRare.resize(100);
    EXPECT_TRUE(
        sameIDs(idsOf(everyRare),
                idsOf(fetchAll(*context, *request("Note", rare, {{"modificationDate", true}}, 100)))));

    // A walk without any hint (all notes) agrees too.
    auto all = fetchAll(*context, *request("Note", nullptr, {{"modificationDate", false}}));
    auto firstTen = fetchAll(*context, *request("Note", nullptr, {{"modificationDate", false}}, 10));
    all.resize(10);
    EXPECT_TRUE(sameIDs(idsOf(all), idsOf(firstTen)));
}

TEST(IndexedFetchTest, AnAttributeIndexedLaterCoversTheObjectsSavedBefore) {
    TemporaryDirectory directory;
    const std::string path = directory.file("evolving.sqlite");
    auto unindexed = [](bool indexed) {
        auto model = NSManagedObjectModel::make();
        auto note = NSEntityDescription::make("Note");
        note->addAttribute({.name = "rank", .type = NSAttributeType::Integer64, .indexed = indexed});
        model->addEntity(note);
        return model;
    };
    {
        auto context = makeContext(openSQLite(unindexed(false), path));
        for (int i = 0; i < 40; ++i) {
            context->insertNewObject("Note")->setValue(NSAny(i), "rank");
        }
        expectSaved(*context);
    }
    auto context = makeContext(openSQLite(unindexed(true), path));
    auto top = fetchAll(*context, *request("Note", nullptr, {{"rank", false}}, 3));
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0]->valueForKey("rank"), NSAny(39));
    EXPECT_EQ(top[2]->valueForKey("rank"), NSAny(37));
    auto exact = fetchAll(*context, *request("Note", NSPredicate::keyPathEquals("rank", NSAny(12))));
    ASSERT_EQ(exact.size(), 1u);
}

} // namespace
