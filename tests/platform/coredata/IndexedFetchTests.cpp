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

// The objects in the order a fetch answers them (one store): the sorts, then by object in the
// direction of the first sort.
void sortAsAFetch(std::vector<std::shared_ptr<NSManagedObject>>& objects,
                  const std::vector<NSSortDescriptor>& sorts) {
    std::stable_sort(objects.begin(), objects.end(), [&](auto& a, auto& b) {
        auto order = NSCompareObjectsUsingDescriptors(*a, *b, sorts);
        if (order != NSComparisonResult::OrderedSame)
            return order == NSComparisonResult::OrderedAscending;
        return sorts.front().ascending ? a->objectID()->primaryKey() < b->objectID()->primaryKey()
                                       : a->objectID()->primaryKey() > b->objectID()->primaryKey();
    });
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

// Several sort keys and a predicate the store answers whole: with nothing pending the store stops
// after the wanted rows and reads them together; the page and its values must be what a full
// fetch sorted in memory and objects read one at a time give.
TEST(IndexedFetchTest, StoreLimitedPagesAndRowsReadTogetherMatchTheFullFetch) {
    TemporaryDirectory directory;
    auto model = makeTestModel();
    auto coordinator = openSQLite(model, directory.file("limit.sqlite"));
    std::shared_ptr<NSManagedObjectID> folderID;
    {
        auto context = makeContext(coordinator);
        auto folder = context->insertNewObject("Folder");
        auto other = context->insertNewObject("Folder");
        for (int i = 0; i < 300; ++i) {
            auto n = context->insertNewObject("Note");
            n->setValue(NSAny(fmt::format("n{:03}", (i * 37) % 300)), "title");
            if (i % 9 != 4) { // some without a date, many ties
                n->setValue(NSAny(NSDate(static_cast<double>(i % 20))), "modificationDate");
            }
            if (i % 5 == 0)
                n->setValue(NSAny(1.5 * i), "zoom");
            n->setValue(NSAny(NSData(std::vector<uint8_t>{uint8_t(i), 1, 2})), "document");
            n->setRelatedObject("folder", i % 4 == 0 ? other : folder);
        }
        expectSaved(*context);
        folderID = folder->objectID();
    }
    const std::vector<std::vector<NSSortDescriptor>> orders = {
        {{"modificationDate", false}, {"title", true}},
        {{"modificationDate", true}, {"title", false}},
        {{"title", true}},
        {{"zoom", false}, {"modificationDate", true}},
    };
    // What the store must answer, worked out in memory from every note.
    auto inMemory = [&](const std::vector<NSSortDescriptor>& sorts) {
        auto reference = makeContext(coordinator);
        std::vector<std::shared_ptr<NSManagedObject>> notes;
        for (auto& note : fetchAll(*reference, *request("Note"))) {
            auto folder = note->relatedObject("folder");
            if (folder && folder->objectID()->isEqual(*folderID))
                notes.push_back(note);
        }
        sortAsAFetch(notes, sorts);
        return idsOf(notes);
    };
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // Notes moved out and in, dates changed, notes deleted or left without a folder: the store's
            // order follows.
            auto context = makeContext(coordinator);
            auto all = fetchAll(*context, *request("Note", nullptr, {{"title", true}}));
            auto folder = context->objectWithID(folderID);
            for (size_t i = 0; i < all.size(); i += 7) {
                all[i]->setRelatedObject("folder", i % 2 ? folder : all[i + 1]->relatedObject("folder"));
                all[i]->setValue(NSAny(NSDate(50.0 + static_cast<double>(i))), "modificationDate");
            }
            for (size_t i = 3; i < all.size(); i += 11)
                context->deleteObject(all[i]);
            for (size_t i = 5; i < all.size(); i += 13)
                all[i]->setRelatedObject("folder", nullptr);
            expectSaved(*context);
        }
        for (auto& sorts : orders) {
            auto full = inMemory(sorts);
            ASSERT_GT(full.size(), 150u);
            for (NSUInteger limit : {1u, 16u, 224u, 400u}) {
                auto fresh = makeContext(coordinator); // nothing pending
                auto limited =
                    request("Note", NSPredicate::keyPathEquals("folder", fresh->objectWithID(folderID)),
                            sorts, limit);
                auto page = fetchAll(*fresh, *limited);
                ASSERT_EQ(page.size(), std::min<size_t>(limit, full.size()));
                for (size_t i = 0; i < page.size(); ++i) {
                    SCOPED_TRACE(fmt::format("sort {} limit {} row {}", sorts.front().key, limit, i));
                    ASSERT_TRUE(page[i]->objectID()->isEqual(*full[i]));
                    // Read together, the values are those of an object read alone.
                    auto aloneContext = makeContext(coordinator);
                    auto alone = aloneContext->objectWithID(page[i]->objectID());
                    for (auto key : {"title", "modificationDate", "zoom", "pinned", "viewType", "document"}) {
                        EXPECT_EQ(page[i]->valueForKey(key), alone->valueForKey(key)) << key;
                    }
                    ASSERT_TRUE(page[i]->relatedObject("folder"));
                    EXPECT_TRUE(page[i]->relatedObject("folder")->objectID()->isEqual(*folderID));
                }
            }
            // Pending changes keep the store from cutting the page short: a note moved to the top
            // and one taken out of the folder must be seen.
            auto changed = makeContext(coordinator);
            auto folder = changed->objectWithID(folderID);
            auto notes =
                fetchAll(*changed, *request("Note", NSPredicate::keyPathEquals("folder", folder), sorts));
            auto last = notes.back();
            last->setValue(NSAny(std::string("a-first")), "title");
            last->setValue(NSAny(NSDate(1000)), "modificationDate");
            last->setValue(NSAny(1e9), "zoom");
            notes.front()->setRelatedObject("folder", nullptr);
            auto expected =
                fetchAll(*changed, *request("Note", NSPredicate::keyPathEquals("folder", folder), sorts));
            auto page =
                fetchAll(*changed, *request("Note", NSPredicate::keyPathEquals("folder", folder), sorts, 16));
            ASSERT_EQ(page.size(), 16u);
            expected.resize(16);
            EXPECT_TRUE(sameIDs(idsOf(page), idsOf(expected)));
            EXPECT_EQ(std::count(page.begin(), page.end(), notes.front()), 0);
        }
    }
}

// The store stops after the wanted rows only when its conditions and its order are the whole
// fetch; a condition of the predicate's own, a comparator or a key path keep every candidate
// judged and sorted here, and the answers stay those of a full fetch.
// A condition the store cannot say: only the predicate's own block tells it.
std::shared_ptr<NSPredicate> titleEndsInSeven() {
    return NSPredicate::withBlock("title ENDSWITH 7", [](NSObject& object) {
        auto* note = dynamic_cast<NSManagedObject*>(&object);
        auto title = note ? note->stringValueForKey("title") : std::nullopt;
        return title && title->ends_with('7');
    });
}

TEST(IndexedFetchTest, ALimitedFetchStopsInTheStoreOnlyWhenTheStoreDecidesTheWholeAnswer) {
    TemporaryDirectory directory;
    auto coordinator = openSQLite(makeTestModel(), directory.file("safe.sqlite"));
    auto writer = makeContext(coordinator);
    auto folderObject = writer->insertNewObject("Folder");
    folderObject->setValue(NSAny(std::string("F")), "title");
    for (int i = 0; i < 120; ++i) {
        auto n = writer->insertNewObject("Note");
        n->setValue(NSAny(fmt::format("n{:03}", (i * 53) % 120)), "title");
        n->setValue(NSAny(NSDate(static_cast<double>(i % 17))), "modificationDate");
        n->setRelatedObject("folder", folderObject);
    }
    expectSaved(*writer);
    const auto folderID = folderObject->objectID();
    auto byTitleReversed = [](const NSAny& a, const NSAny& b) { return NSCompareValues(b, a); };
    auto endsInSeven = titleEndsInSeven();
    struct Case {
        const char* name;
        bool withBlock;
        std::vector<NSSortDescriptor> sorts;
    };
    const std::vector<Case> cases = {
        {"store conditions and order", false, {{"modificationDate", false}, {"title", true}}},
        {"a condition of the predicate's own", true, {{"modificationDate", false}, {"title", true}}},
        {"a comparator", false, {{"title", true, byTitleReversed}}},
        {"a key path", false, {{"folder.title", true}, {"title", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = makeContext(coordinator);
        auto predicate = NSPredicate::keyPathEquals("folder", NSAny(folderID)); // in any context
        if (c.withBlock)
            predicate = NSPredicate::andPredicate({predicate, endsInSeven});
        // The full answer, judged and sorted here.
        auto all = fetchAll(*context, *request("Note"));
        std::vector<std::shared_ptr<NSManagedObject>> expected;
        for (auto& note : all) {
            if (predicate->evaluateWithObject(*note))
                expected.push_back(note);
        }
        sortAsAFetch(expected, c.sorts);
        ASSERT_GT(expected.size(), 8u);
        expected.resize(std::min<size_t>(expected.size(), 8));
        auto fresh = makeContext(coordinator); // nothing pending, nothing registered
        auto page = fetchAll(*fresh, *request("Note", predicate, c.sorts, 8));
        EXPECT_TRUE(sameIDs(idsOf(page), idsOf(expected)));
        for (auto& note : page)
            EXPECT_TRUE(predicate->evaluateWithObject(*note))
                << note->stringValueForKey("title").value_or("");
        // An unsaved note that belongs first is seen, in the store's order or not.
        auto inserted = fresh->insertNewObject("Note");
        inserted->setValue(NSAny(std::string("n997")), "title");
        inserted->setValue(NSAny(NSDate(1000)), "modificationDate");
        inserted->setRelatedObject("folder", fresh->objectWithID(folderID));
        auto withPending = fetchAll(*fresh, *request("Note", predicate, c.sorts, 8));
        ASSERT_EQ(withPending.size(), 8u);
        EXPECT_EQ(std::count(withPending.begin(), withPending.end(), inserted), 1);
    }
}

// A fetch of every match takes the store's conditions and order for the objects it read as the
// store listed them; what the context changed and did not save, and what a writer saved since the
// context read it, is judged and sorted here, and a condition the store cannot say is tested.
TEST(IndexedFetchTest, AFetchOfEveryMatchJudgesHereWhatTheStoresRowsDoNotShow) {
    TemporaryDirectory directory;
    auto coordinator = openSQLite(makeTestModel(), directory.file("every.sqlite"));
    std::shared_ptr<NSManagedObjectID> folderID, otherID;
    {
        auto writer = makeContext(coordinator);
        auto folder = writer->insertNewObject("Folder");
        auto other = writer->insertNewObject("Folder");
        for (int i = 0; i < 60; ++i) {
            auto n = writer->insertNewObject("Note");
            n->setValue(NSAny(fmt::format("n{:03}", (i * 37) % 60)), "title");
            n->setValue(NSAny(NSDate(static_cast<double>(i % 7))), "modificationDate"); // ties
            n->setValue(NSAny(i % 2 == 0), "pinned");
            n->setRelatedObject("folder", i % 3 == 0 ? other : folder);
        }
        expectSaved(*writer);
        folderID = folder->objectID();
        otherID = other->objectID();
    }
    auto endsInSeven = titleEndsInSeven();
    struct Case {
        const char* name;
        std::function<std::shared_ptr<NSPredicate>(NSManagedObjectContext&)> predicate;
        std::vector<NSSortDescriptor> sorts;
    };
    auto inFolder = [&](NSManagedObjectContext& context) {
        return NSPredicate::keyPathEquals("folder", context.objectWithID(folderID));
    };
    const std::vector<Case> cases = {
        {"the folder", inFolder, {{"modificationDate", false}, {"title", true}}},
        {"the folder and a date",
         [&](NSManagedObjectContext& context) {
             return NSPredicate::andPredicate(
                 {inFolder(context), NSPredicate::keyPathEquals("modificationDate", NSAny(NSDate(3)))});
         },
         {{"title", false}}},
        {"the folder and a value no index holds",
         [&](NSManagedObjectContext& context) {
             return NSPredicate::andPredicate(
                 {inFolder(context), NSPredicate::keyPathEquals("pinned", NSAny(true))});
         },
         {{"modificationDate", false}}},
        {"the folder and a condition of the predicate's own",
         [&](NSManagedObjectContext& context) {
             return NSPredicate::andPredicate({inFolder(context), endsInSeven});
         },
         {{"modificationDate", true}}},
    };
    // The answer worked out here from every note as the context holds it.
    auto judgedHere = [](NSManagedObjectContext& context, const NSPredicate& predicate,
                         const std::vector<NSSortDescriptor>& sorts) {
        std::vector<std::shared_ptr<NSManagedObject>> expected;
        for (auto& note : fetchAll(context, *request("Note")))
            if (predicate.evaluateWithObject(*note))
                expected.push_back(note);
        sortAsAFetch(expected, sorts);
        return idsOf(expected);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto fresh = makeContext(coordinator); // nothing pending: the store's answer as it is
            auto page = idsOf(fetchAll(*fresh, *request("Note", c.predicate(*fresh), c.sorts)));
            auto reference = makeContext(coordinator);
            auto expected = judgedHere(*reference, *c.predicate(*reference), c.sorts);
            ASSERT_GE(expected.size(), 3u);
            EXPECT_TRUE(sameIDs(page, expected));
        }
        // Unsaved changes the store's rows do not show: notes moved out of and into the folder, a
        // note whose date takes it to either end, titles the condition now accepts or refuses, a
        // deleted note and a new one.
        auto context = makeContext(coordinator);
        auto predicate = c.predicate(*context);
        auto folder = context->objectWithID(folderID);
        auto other = context->objectWithID(otherID);
        auto before = fetchAll(*context, *request("Note", predicate, c.sorts));
        ASSERT_GE(before.size(), 3u);
        auto outside = fetchAll(*context, *request("Note", NSPredicate::keyPathEquals("folder", other)));
        ASSERT_GE(outside.size(), 2u);
        before[0]->setRelatedObject("folder", other);
        before[1]->setValue(NSAny(NSDate(-5)), "modificationDate");
        before[2]->setValue(NSAny(std::string("n998")), "title");
        context->deleteObject(before.back());
        outside[0]->setRelatedObject("folder", folder);
        outside[0]->setValue(NSAny(NSDate(3)), "modificationDate");
        outside[0]->setValue(NSAny(std::string("n997")), "title");
        auto fresh = context->insertNewObject("Note");
        fresh->setValue(NSAny(std::string("n057")), "title");
        fresh->setValue(NSAny(NSDate(3)), "modificationDate");
        fresh->setRelatedObject("folder", folder);
        auto page = fetchAll(*context, *request("Note", predicate, c.sorts));
        EXPECT_TRUE(sameIDs(idsOf(page), judgedHere(*context, *predicate, c.sorts)));
        EXPECT_EQ(std::count(page.begin(), page.end(), before[0]), 0);
        EXPECT_EQ(std::count(page.begin(), page.end(), before.back()), 0);
        EXPECT_EQ(std::count(page.begin(), page.end(), outside[0]), 1);
        context->rollback();
        // Saved by another context after this one read them: the rows read now decide.
        auto writer = makeContext(coordinator);
        auto moved = writer->objectWithID(before[0]->objectID());
        moved->setRelatedObject("folder", writer->objectWithID(otherID));
        writer->objectWithID(before[1]->objectID())->setValue(NSAny(NSDate(-5)), "modificationDate");
        writer->objectWithID(outside[0]->objectID())
            ->setRelatedObject("folder", writer->objectWithID(folderID));
        expectSaved(*writer);
        page = fetchAll(*context, *request("Note", predicate, c.sorts));
        EXPECT_TRUE(sameIDs(idsOf(page), judgedHere(*context, *predicate, c.sorts)));
        EXPECT_EQ(std::count(page.begin(), page.end(), before[0]), 0);
        // Put back for the next case.
        moved->setRelatedObject("folder", writer->objectWithID(folderID));
        writer->objectWithID(outside[0]->objectID())
            ->setRelatedObject("folder", writer->objectWithID(otherID));
        expectSaved(*writer);
    }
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

// Item (an index of names) with two kinds under it, each with an index of its own attribute;
// Page's objects far outnumber Tag's, as a store's notes outnumber its accounts.
std::shared_ptr<NSManagedObjectModel> makeItemModel() {
    auto model = NSManagedObjectModel::make();
    auto item = NSEntityDescription::make("Item");
    item->setAbstract(true);
    item->addAttribute({.name = "name", .type = NSAttributeType::String, .indexed = true});
    model->addEntity(item);
    auto tag = NSEntityDescription::make("Tag");
    tag->setSuperentityName("Item");
    tag->addAttribute({.name = "label", .type = NSAttributeType::String, .indexed = true});
    model->addEntity(tag);
    auto page = NSEntityDescription::make("Page");
    page->setSuperentityName("Item");
    page->addAttribute({.name = "rank", .type = NSAttributeType::Integer64, .indexed = true});
    model->addEntity(page);
    return model;
}

// The store's indexes on its one table of items, as "name: definition" lines in name order.
std::vector<std::string> itemIndexes(const std::string& path) {
    return queryFileLines(path,
                          "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'e_Item' "
                          "ORDER BY name");
}

TEST(IndexedFetchTest, AnIndexOfAnAttributeOfSomeEntitiesHoldsTheirObjectsOnlyAndOlderFilesGetIt) {
    TemporaryDirectory directory;
    const std::string path = directory.file("items.sqlite");
    auto model = makeItemModel();
    {
        auto writer = makeContext(openSQLite(model, path));
        for (int i = 0; i < 40; ++i) {
            auto page = writer->insertNewObject("Page");
            page->setValue(NSAny(fmt::format("page {}", i)), "name");
            page->setValue(NSAny(int64_t{i % 7}), "rank");
        }
        for (const char* label : {"red", "", "blue", "red"}) {
            auto tag = writer->insertNewObject("Tag");
            tag->setValue(NSAny(fmt::format("tag {}", label)), "name");
            if (*label) {
                tag->setValue(NSAny(label), "label");
            }
        }
        expectSaved(*writer);
    }
    // What a store of this layout made by the earlier build has: indexes of every item, the
    // pages' NULL labels and the tags' NULL ranks in them.
    const std::vector<std::string> older{
        "i_e_Item_a_label_pk: CREATE INDEX \"i_e_Item_a_label_pk\" ON \"e_Item\" (\"a_label\", \"pk\")",
        "i_e_Item_a_name_pk: CREATE INDEX \"i_e_Item_a_name_pk\" ON \"e_Item\" (\"a_name\", \"pk\")",
        "i_e_Item_a_rank_pk: CREATE INDEX \"i_e_Item_a_rank_pk\" ON \"e_Item\" (\"a_rank\", \"pk\")"};
    const std::vector<std::string> now{
        "i_e_Item_a_label_pk_Tag: CREATE INDEX \"i_e_Item_a_label_pk_Tag\" ON \"e_Item\" (\"a_label\", "
        "\"pk\") "
        "WHERE \"entity\" = 'Tag'",
        "i_e_Item_a_name_pk: CREATE INDEX \"i_e_Item_a_name_pk\" ON \"e_Item\" (\"a_name\", \"pk\")",
        "i_e_Item_a_rank_pk_Page: CREATE INDEX \"i_e_Item_a_rank_pk_Page\" ON \"e_Item\" (\"a_rank\", "
        "\"pk\") "
        "WHERE \"entity\" = 'Page'"};
    EXPECT_EQ(itemIndexes(path), now);
    execFile(path, "DROP INDEX i_e_Item_a_label_pk_Tag; DROP INDEX i_e_Item_a_rank_pk_Page;"
                   "CREATE INDEX \"i_e_Item_a_label_pk\" ON \"e_Item\" (\"a_label\", \"pk\");"
                   "CREATE INDEX \"i_e_Item_a_rank_pk\" ON \"e_Item\" (\"a_rank\", \"pk\");");
    ASSERT_EQ(itemIndexes(path), older);

    // Each request, answered alike by every file: a lookup by a tag's label, the tags in label
    // order a page at a time (nil first), the pages by rank, descending, and by name.
    auto answers = [&](NSManagedObjectContext& context) {
        std::vector<std::string> lines;
        auto names = [&](const std::string& what, const std::shared_ptr<NSFetchRequest>& fetch) {
            std::string line = what + ":";
            for (auto& object : fetchAll(context, *fetch)) {
                line += " " + object->stringValueForKey("name").value_or("<nil>");
            }
            lines.push_back(line);
        };
        names("red", request("Tag", NSPredicate::keyPathEquals("label", NSAny("red"))));
        names("by label", request("Tag", nullptr, {NSSortDescriptor("label", true)}, 3));
        names("rank 3", request("Page", NSPredicate::keyPathEquals("rank", NSAny(int64_t{3}))));
        names("top ranks", request("Page", nullptr, {NSSortDescriptor("rank", false)}, 4));
        names("page 7", request("Item", NSPredicate::keyPathEquals("name", NSAny("page 7"))));
        return lines;
    };
    const std::vector<std::string> expected{"red: tag red tag red", "by label: tag  tag blue tag red",
                                            "rank 3: page 3 page 10 page 17 page 24 page 31 page 38",
                                            "top ranks: page 34 page 27 page 20 page 13", "page 7: page 7"};
    {
        // A reader of the older file reads it as it is, and changes nothing.
        auto coordinator = openSQLiteReadOnly(model, path);
        ASSERT_FALSE(coordinator->persistentStores().empty());
        auto reader = makeContext(coordinator);
        EXPECT_EQ(answers(*reader), expected);
    }
    EXPECT_EQ(itemIndexes(path), older);
    // A writer replaces the indexes, in the same open, and every object stays.
    auto writer = makeContext(openSQLite(model, path));
    EXPECT_EQ(itemIndexes(path), now);
    EXPECT_EQ(answers(*writer), expected);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM e_Item"), 44);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM objects"), 44);
    // The lookup by label reads the tags' index, and the pages' NULL labels are not in it.
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM e_Item INDEXED BY i_e_Item_a_label_pk_Tag "
                                     "WHERE entity = 'Tag' AND a_label IS NULL"),
              1);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM pragma_index_info('i_e_Item_a_label_pk_Tag')"), 2);
    EXPECT_EQ(queryFileInteger(path, "SELECT count(*) FROM pragma_index_list('e_Item') WHERE partial = 1"),
              2);
}

// An index of an attribute that some entities of a table have says which entities it holds, and a
// fetch that uses it says so too. That condition is the fetch's own test of the entity only where
// it names exactly the fetch's entities: an entity below the one that declares the attribute, or a
// fetch without subentities, still gets its objects alone.
TEST(IndexedFetchTest, AFetchByAnIndexOfSomeEntitiesGetsTheObjectsOfItsOwnEntitiesOnly) {
    TemporaryDirectory directory;
    const std::string path = directory.file("items.sqlite");
    auto model = makeItemModel();
    auto special = NSEntityDescription::make("SpecialTag");
    special->setSuperentityName("Tag");
    model->addEntity(special);
    {
        auto writer = makeContext(openSQLite(model, path));
        for (int i = 0; i < 6; ++i) {
            auto tag = writer->insertNewObject(i % 2 ? "SpecialTag" : "Tag");
            tag->setValue(NSAny(fmt::format("{} {}", i % 2 ? "special" : "tag", i)), "name");
            tag->setValue(NSAny(i < 4 ? "red" : "blue"), "label");
        }
        auto page = writer->insertNewObject("Page");
        page->setValue(NSAny("page"), "name");
        expectSaved(*writer);
    }
    struct Case {
        const char* name;
        std::shared_ptr<NSFetchRequest> fetch;
        std::vector<std::string> names;
    };
    auto onlyOwn = [](std::shared_ptr<NSFetchRequest> fetch) {
        fetch->setIncludesSubentities(false);
        return fetch;
    };
    auto red = [] { return NSPredicate::keyPathEquals("label", NSAny("red")); };
    const std::vector<NSSortDescriptor> byLabel{NSSortDescriptor("label", true)};
    const std::vector<Case> cases{
        {"tags by label, with the special ones",
         request("Tag", red()),
         {"tag 0", "special 1", "tag 2", "special 3"}},
        {"special tags by label", request("SpecialTag", red()), {"special 1", "special 3"}},
        {"tags by label, without the special ones", onlyOwn(request("Tag", red())), {"tag 0", "tag 2"}},
        {"tags in label order", request("Tag", nullptr, byLabel, 3), {"tag 4", "special 5", "tag 0"}},
        {"special tags in label order",
         request("SpecialTag", nullptr, byLabel, 3),
         {"special 5", "special 1", "special 3"}},
        {"tags in label order, without the special ones",
         onlyOwn(request("Tag", nullptr, byLabel, 3)),
         {"tag 4", "tag 0", "tag 2"}},
    };
    for (bool readOnly : {false, true}) {
        auto context = makeContext(readOnly ? openSQLiteReadOnly(model, path) : openSQLite(model, path));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (readOnly ? ", a reader" : ", a writer"));
            std::vector<std::string> names;
            for (auto& object : fetchAll(*context, *c.fetch))
                names.push_back(object->stringValueForKey("name").value_or("<nil>"));
            EXPECT_EQ(names, c.names);
        }
    }
}

} // namespace
