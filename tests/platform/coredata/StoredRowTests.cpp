// An object's stored row: attributes read around the large (lazily stored) ones, values kept by
// the attribute's place in an entity with a superentity, a value of megabytes saved without a copy
// of it held, what a save keeps for the objects it
// inserted (the same as reading them back), a model whose attributes changed since the file was
// written, a value cleared by another coordinator's save, and the same rows from every way of
// reading them, in lists of any size and after another connection changed the file's schema.
#include "CoreDataTestSupport.h"
#include "coredata/detail/StoreBackend.h"
#include "support/AllocationPeak.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <sqlite3.h>
#include <vector>

namespace {

using Page = ChangeRecordingObject;

// Page <- Article; Article's lazy names sort between, before and after its other attributes, and
// some names begin with a lazy one ("body" / "bodyText"). Article <->> Section, Article <-> Cover.
std::shared_ptr<NSManagedObjectModel> makeModel(bool later = false) {
    auto model = NSManagedObjectModel::make();
    auto page = NSEntityDescription::make("Page");
    page->setManagedObjectClass<Page>();
    page->addAttribute({.name = "a", .type = NSAttributeType::String});
    page->addAttribute({.name = "body", .type = NSAttributeType::Binary, .storedLazily = true});
    page->addAttribute({.name = "bod", .type = NSAttributeType::Integer32});
    page->addAttribute({.name = "bodyText", .type = NSAttributeType::String});
    model->addEntity(page);
    auto article = NSEntityDescription::make("Article");
    article->setSuperentityName("Page");
    article->addAttribute({.name = "AAA", .type = NSAttributeType::Boolean, .defaultValue = NSAny(true)});
    article->addAttribute({.name = "zoom", .type = NSAttributeType::Double});
    article->addAttribute({.name = "scale", .type = NSAttributeType::Float});
    article->addAttribute({.name = "when", .type = NSAttributeType::Date});
    article->addAttribute({.name = "key", .type = NSAttributeType::UUID});
    article->addAttribute({.name = "zz", .type = NSAttributeType::Binary, .storedLazily = true});
    if (later) {
        // Added once files were written; "bod" is gone from Page in this version of the model.
        article->addAttribute({.name = "added", .type = NSAttributeType::String});
    }
    article->addRelationship(
        {.name = "sections", .destinationEntityName = "Section", .inverseName = "article", .toMany = true});
    article->addRelationship({.name = "cover", .destinationEntityName = "Cover", .inverseName = "article"});
    article->addRelationship({.name = "related", .destinationEntityName = "Page"}); // no inverse
    model->addEntity(article);
    auto section = NSEntityDescription::make("Section");
    section->addAttribute({.name = "heading", .type = NSAttributeType::String});
    section->addRelationship(
        {.name = "article", .destinationEntityName = "Article", .inverseName = "sections"});
    model->addEntity(section);
    auto cover = NSEntityDescription::make("Cover");
    // Deleting a cover leaves its article pointing at it.
    cover->addRelationship({.name = "article",
                            .destinationEntityName = "Article",
                            .inverseName = "cover",
                            .deleteRule = NSDeleteRule::NoAction});
    model->addEntity(cover);
    return model;
}

class StoredRowTest : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    std::string path = directory.file("rows.sqlite");
};

// The saved object's values as a fresh read of the file gives them, beside what its own context
// kept: every attribute that is not lazy, and each to-one's URI.
void expectSameAsRead(NSManagedObject& saved, NSManagedObject& read) {
    for (auto* attribute : saved.entity()->attributes()) {
        if (attribute->storedLazily) {
            continue;
        }
        auto kept = saved.committedValuesForKeys({attribute->name})[attribute->name];
        auto fresh = read.valueForKey(attribute->name);
        EXPECT_TRUE(kept == fresh && kept.storage().index() == fresh.storage().index())
            << attribute->name << ": kept " << kept.description() << ", read " << fresh.description();
    }
    for (auto* relationship : saved.entity()->relationships()) {
        if (relationship->toMany) {
            continue;
        }
        auto kept =
            saved.committedValuesForKeys({relationship->name})[relationship->name].object<NSManagedObject>();
        auto fresh = read.relatedObject(relationship->name);
        EXPECT_EQ(kept ? kept->objectID()->URIRepresentation() : "",
                  fresh ? fresh->objectID()->URIRepresentation() : "")
            << relationship->name;
    }
}

TEST_F(StoredRowTest, WhatASaveKeepsForItsObjectsIsWhatReadingThemBackGives) {
    auto model = makeModel();
    auto coordinator = openSQLite(model, path);
    auto writer = makeContext(coordinator);
    std::vector<std::shared_ptr<NSManagedObject>> saved;
    writer->performBlockAndWait([&] {
        // An article saved before, which the new ones point at (no inverse: the read checks it).
        auto older = writer->insertNewObject("Article");
        older->setValue(NSAny("older"), "a");
        expectSaved(*writer);

        struct Case {
            const char* key;
            NSAny value;
        };
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const std::vector<Case> cases = {
            {"a", NSAny(std::string("with\0nul", 8))},
            {"a", NSAny("")},
            {"bodyText", NSAny("☕ text")},
            {"bod", NSAny(int64_t{-7})},
            {"bod", NSAny(2.9)}, // coerced to an integer on set
            {"AAA", NSAny(false)},
            {"zoom", NSAny(nan)}, // the file keeps no NaN
            {"zoom", NSAny(-0.0)},
            {"zoom", NSAny(int64_t{3})},
            {"scale", NSAny(0.1)},
            {"when", NSAny(NSDate(-1.5))},
            {"when", NSAny(NSDate(nan))},
            {"key", NSAny("0F1E2D3C-0000-4000-8000-000000000001")},
            {"body", NSAny(NSData::fromString("large"))},
        };
        for (auto& entry : cases) {
            auto article = writer->insertNewObject("Article");
            article->setValue(entry.value, entry.key);
            auto section = writer->insertNewObject("Section");
            section->setRelatedObject("article", article);
            auto cover = writer->insertNewObject("Cover");
            cover->setRelatedObject("article", article);
            saved.insert(saved.end(), {article, section, cover});
        }
        // Inserted objects pointing at saved ones: through an inverse (the link tells the
        // target), and without one at an entity with subentities.
        auto section = writer->insertNewObject("Section");
        section->setRelatedObject("article", older);
        auto article = writer->insertNewObject("Article");
        article->setRelatedObject("related", older);
        saved.insert(saved.end(), {section, article});
        expectSaved(*writer);
        // Inserted objects pointing at ones the same save deletes, which leaves the pointer in
        // memory but not in the file.
        auto gone = writer->insertNewObject("Page");
        auto doomed = writer->insertNewObject("Cover");
        expectSaved(*writer);
        auto orphan = writer->insertNewObject("Article");
        orphan->setRelatedObject("related", gone);
        auto holder = writer->insertNewObject("Article");
        holder->setRelatedObject("cover", doomed);
        writer->deleteObject(gone);
        writer->deleteObject(doomed);
        expectSaved(*writer);
        saved.insert(saved.end(), {orphan, holder});
    });

    auto reader = makeContext(openSQLite(model, path));
    reader->performBlockAndWait([&] {
        writer->performBlockAndWait([&] {
            for (auto& object : saved) {
                auto read = reader->existingObjectWithID(object->objectID());
                ASSERT_TRUE(read.has_value()) << object->description();
                SCOPED_TRACE(object->description());
                expectSameAsRead(*object, **read);
            }
        });
    });
}

// A read of many objects leaves every large (lazily stored) value for its first use; a read of
// one object brings those of a page or less along, and leaves the larger ones.
TEST_F(StoredRowTest, AttributesBesideLazyOnesLoadWithTheRowAndLazyOnesOnFirstRead) {
    auto model = makeModel();
    const std::string large(5000, 'L');
    {
        auto writer = makeContext(openSQLite(model, path));
        writer->performBlockAndWait([&] {
            for (const char* a : {"first", "second"}) {
                auto article = writer->insertNewObject("Article");
                for (auto& [key, value] : std::vector<std::pair<std::string, NSAny>>{
                         {"a", NSAny(a)},
                         {"bod", NSAny(int64_t{4})},
                         {"bodyText", NSAny("after body")},
                         {"body", NSAny(NSData::fromString("the body"))},
                         {"zz", NSAny(NSData::fromString(large))},
                         {"zoom", NSAny(2.5)}}) {
                    article->setValue(value, key);
                }
            }
            expectSaved(*writer);
        });
    }
    auto expectRowValues = [](const NSDictionary& committed) {
        EXPECT_EQ(committed.at("a"), NSAny("first"));
        EXPECT_EQ(committed.at("bod"), NSAny(int64_t{4}));
        EXPECT_EQ(committed.at("bodyText"), NSAny("after body"));
        EXPECT_EQ(committed.at("zoom"), NSAny(2.5));
        EXPECT_EQ(committed.at("AAA"), NSAny(true));
    };
    for (const bool one : {false, true}) {
        SCOPED_TRACE(one ? "one object" : "a list");
        auto reader = makeContext(openSQLite(model, path));
        reader->performBlockAndWait([&] {
            auto fetch = request("Page");
            fetch->setSortDescriptors({NSSortDescriptor("a", true)});
            fetch->setFetchLimit(one ? 1 : 0);
            auto articles = fetchAll(*reader, *fetch);
            ASSERT_EQ(articles.size(), one ? 1u : 2u);
            auto& article = *articles[0];
            EXPECT_EQ(article.entity()->name(), "Article");
            auto committed = article.committedValuesForKeys();
            expectRowValues(committed);
            if (one) {
                EXPECT_EQ(committed["body"], NSAny(NSData::fromString("the body"))); // read with the row
            } else {
                EXPECT_TRUE(committed["body"].isNil()); // not read with the rows
            }
            EXPECT_TRUE(committed["zz"].isNil()); // too large to come with any row
            EXPECT_EQ(article.dataValueForKey("body")->toString(), "the body");
            EXPECT_EQ(article.dataValueForKey("zz")->toString(), large);
            EXPECT_EQ(article.committedValuesForKeys({"body"})["body"],
                      NSAny(NSData::fromString("the body")));
            EXPECT_EQ(article.committedValuesForKeys({"zz"})["zz"], NSAny(NSData::fromString(large)));
        });
    }
}

// A value of megabytes, inserted or replaced, is saved without a second copy of it held at any
// time (not to check it, not as the row the file is given, not as what the object keeps once
// saved), and reads back byte for byte, also when another large value follows it in the row. A
// new row that holds a value after it is built by SQLite with the value in it, once: never also
// with zeros of its length first.
TEST_F(StoredRowTest, AValueOfMegabytesIsSavedWithoutACopyAndReadsBackWhole) {
    if (!AllocationPeak::available())
        GTEST_SKIP() << "the heap is counted only under the sanitizer";
    auto model = makeModel();
    // Not a whole number of the pieces it is written in; each value different.
    constexpr size_t kLarge = (8u << 20) + 123;
    auto bytes = [](size_t length, uint8_t seed) {
        std::vector<uint8_t> made(length);
        for (size_t i = 0; i < length; ++i)
            made[i] = static_cast<uint8_t>(i * 31 + i / 4093 + seed);
        return NSData(std::move(made));
    };
    std::map<std::string, std::pair<NSData, NSData>> expected; // by "a": body, zz
    auto writer = makeContext(openSQLite(model, path));
    writer->performBlockAndWait([&] {
        auto saveHoldingNoCopy = [&](const char* what) {
            SCOPED_TRACE(what);
            uint64_t peak = AllocationPeak::during([&] { expectSaved(*writer); });
            EXPECT_LT(peak, kLarge / 2);
        };
        auto article = writer->insertNewObject("Article");
        article->setValue(NSAny("one"), "a");
        expected["one"].first = bytes(kLarge, 1);
        article->setValue(NSAny(NSData(expected["one"].first)), "body");
        saveHoldingNoCopy("inserted");
        expected["one"].first = bytes(kLarge + 4096, 2);
        article->setValue(NSAny(NSData(expected["one"].first)), "body");
        saveHoldingNoCopy("replaced");

        auto followed = writer->insertNewObject("Article");
        followed->setValue(NSAny("followed"), "a");
        expected["followed"] = {bytes(kLarge, 5), NSData::fromString("after it")};
        followed->setValue(NSAny(NSData(expected["followed"].first)), "body");
        followed->setValue(NSAny(NSData(expected["followed"].second)), "zz");
        const uint64_t followedPeak = AllocationPeak::during([&] { expectSaved(*writer); });
        EXPECT_LT(followedPeak, kLarge * 3 / 2) << "the row SQLite builds, and nothing more of that size";

        auto both = writer->insertNewObject("Article");
        both->setValue(NSAny("both"), "a");
        expected["both"] = {bytes(kLarge, 3), bytes(kLarge - 1, 4)};
        both->setValue(NSAny(NSData(expected["both"].first)), "body");
        both->setValue(NSAny(NSData(expected["both"].second)), "zz");
        expectSaved(*writer);
    });
    auto reader = makeContext(openSQLite(model, path));
    reader->performBlockAndWait([&] {
        auto articles = fetchAll(*reader, *request("Article"));
        ASSERT_EQ(articles.size(), 3u);
        for (auto& article : articles) {
            const std::string a = article->stringValueForKey("a").value_or("");
            SCOPED_TRACE(a);
            ASSERT_TRUE(expected.contains(a));
            EXPECT_TRUE(article->dataValueForKey("body") == expected[a].first);
            const auto zz = article->dataValueForKey("zz");
            EXPECT_TRUE(expected[a].second.empty() ? !zz : zz == expected[a].second);
        }
    });
    EXPECT_EQ(
        queryFileInteger(path, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"),
        1);
}

TEST_F(StoredRowTest, AModelChangedSinceTheFileWasWrittenReadsWhatItStillHas) {
    {
        auto writer = makeContext(openSQLite(makeModel(), path));
        writer->performBlockAndWait([&] {
            auto article = writer->insertNewObject("Article");
            article->setValue(NSAny("kept"), "a");
            article->setValue(NSAny(int64_t{9}), "bod");
            article->setValue(NSAny(1.25), "zoom");
            expectSaved(*writer);
        });
    }
    auto model = makeModel(true);
    auto reader = makeContext(openSQLite(model, path));
    reader->performBlockAndWait([&] {
        auto articles = fetchAll(*reader, *request("Article"));
        ASSERT_EQ(articles.size(), 1u);
        auto& article = *articles[0];
        EXPECT_EQ(article.valueForKey("a"), NSAny("kept"));
        EXPECT_EQ(article.valueForKey("zoom"), NSAny(1.25));
        EXPECT_TRUE(article.valueForKey("added").isNil());
        article.setValue(NSAny("new"), "added");
        expectSaved(*reader);
    });
    auto again = makeContext(openSQLite(model, path));
    again->performBlockAndWait([&] {
        auto articles = fetchAll(*again, *request("Article"));
        ASSERT_EQ(articles.size(), 1u);
        EXPECT_EQ(articles[0]->valueForKey("added"), NSAny("new"));
        EXPECT_EQ(articles[0]->valueForKey("a"), NSAny("kept"));
    });
}

TEST_F(StoredRowTest, AValueAnotherCoordinatorClearedIsClearedAndAnnouncedByTheNextFetch) {
    auto model = makeModel();
    auto first = makeContext(openSQLite(model, path));
    std::shared_ptr<NSManagedObjectID> objectID;
    std::shared_ptr<Page> held;
    first->performBlockAndWait([&] {
        held = std::dynamic_pointer_cast<Page>(first->insertNewObject("Article"));
        ASSERT_NE(held, nullptr);
        held->setValue(NSAny("title"), "a");
        held->setValue(NSAny(int64_t{1}), "bod");
        expectSaved(*first);
        objectID = held->objectID();
        held->changedKeys.clear();
    });
    auto second = makeContext(openSQLite(model, path));
    second->performBlockAndWait([&] {
        auto article = second->existingObjectWithID(objectID);
        ASSERT_TRUE(article.has_value());
        (*article)->setValue(NSAny(), "a");
        (*article)->setValue(NSAny(int64_t{2}), "bod");
        expectSaved(*second);
    });
    first->performBlockAndWait([&] {
        auto articles = fetchAll<Page>(*first, *request("Article"));
        ASSERT_EQ(articles.size(), 1u);
        ASSERT_EQ(articles[0], held);
        auto& article = *articles[0];
        EXPECT_TRUE(article.valueForKey("a").isNil());
        EXPECT_EQ(article.valueForKey("bod"), NSAny(int64_t{2}));
        std::sort(article.changedKeys.begin(), article.changedKeys.end());
        EXPECT_EQ(article.changedKeys, (std::vector<std::string>{"a", "bod"}));
    });
}

std::string pageName(int i) {
    return (i < 10 ? "page 0" : "page ") + std::to_string(i);
}

// Every read goes through one statement whatever the entities and the number of objects: each
// way of reading (one object, a fetch's batch, a sorted page of any size) gives what was saved,
// with the lazy values left out, to-ones kept from either side and to targets of any entity.
TEST_F(StoredRowTest, EveryWayOfReadingGivesTheSavedRowsInListsOfAnySize) {
    auto model = makeModel();
    auto writer = makeContext(openSQLite(model, path));
    std::vector<std::shared_ptr<NSManagedObject>> saved;
    writer->performBlockAndWait([&] {
        std::vector<std::shared_ptr<NSManagedObject>> pages;
        for (int i = 0; i < 30; ++i) {
            auto article = writer->insertNewObject(i % 5 == 4 ? "Page" : "Article");
            article->setValue(NSAny(pageName(i)), "a");
            article->setValue(NSAny(int64_t{i}), "bod");
            if (i % 2 == 0) {
                article->setValue(NSAny(NSData::fromString("body " + std::to_string(i))), "body");
                article->setValue(NSAny("text " + std::to_string(i)), "bodyText");
            }
            if (article->entity()->name() == "Article") {
                article->setValue(NSAny(i * 0.5), "zoom");
                article->setValue(NSAny(NSData::fromString("zz")), "zz");
                auto section = writer->insertNewObject("Section");
                section->setValue(NSAny("section " + std::to_string(i)), "heading");
                section->setRelatedObject("article", article);
                saved.push_back(section);
                if (i % 3 == 0) {
                    auto cover = writer->insertNewObject("Cover");
                    cover->setRelatedObject("article", article);
                    saved.push_back(cover);
                }
                if (!pages.empty()) {
                    article->setRelatedObject("related", pages[static_cast<size_t>(i) % pages.size()]);
                }
            }
            pages.push_back(article);
            saved.push_back(article);
        }
        expectSaved(*writer);
    });
    auto expectAsSaved = [&](NSManagedObject& read) {
        auto kept = std::find_if(saved.begin(), saved.end(), [&](auto& object) {
            return object->objectID()->URIRepresentation() == read.objectID()->URIRepresentation();
        });
        ASSERT_NE(kept, saved.end()) << read.description();
        SCOPED_TRACE(read.description());
        writer->performBlockAndWait([&] { expectSameAsRead(**kept, read); });
        // A lazily stored value is nil until used, or (read with the row of one object) the
        // stored one.
        auto committed = read.committedValuesForKeys();
        for (const char* key : {"body", "zz"}) {
            if (!committed[key].isNil()) {
                writer->performBlockAndWait(
                    [&] { EXPECT_EQ(committed[key], (*kept)->valueForKey(key)) << key; });
            }
        }
    };

    // Links to no saved object, which an outside writer could leave, say nothing: each article
    // without a related page gets one to a pk that is no object.
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &outside), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(outside,
                           "UPDATE e_Page SET r_Article_related = 0 WHERE entity = 'Article'"
                           " AND r_Article_related IS NULL",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(outside);

    auto coordinator = openSQLite(model, path);
    auto readAll = [&] {
        // One object at a time.
        auto one = makeContext(coordinator);
        one->performBlockAndWait([&] {
            for (auto& object : saved) {
                auto read = one->existingObjectWithID(object->objectID());
                ASSERT_TRUE(read.has_value()) << object->description();
                expectAsSaved(**read);
            }
        });
        // A fetch's rows in batches, of one entity and of an entity with its subentity.
        for (const char* entity : {"Page", "Section", "Cover"}) {
            auto batch = makeContext(coordinator);
            batch->performBlockAndWait([&] {
                auto objects = fetchAll(*batch, *request(entity));
                EXPECT_EQ(objects.size(),
                          static_cast<size_t>(std::count_if(saved.begin(), saved.end(), [&](auto& o) {
                              return o->entity()->name() == entity ||
                                     (std::string(entity) == "Page" && o->entity()->name() == "Article");
                          })));
                for (auto& object : objects) {
                    expectAsSaved(*object);
                }
            });
        }
        // Sorted pages of the wanted size, read with their rows.
        for (NSUInteger limit : {1u, 2u, 7u, 24u, 100u}) {
            auto page = makeContext(coordinator);
            page->performBlockAndWait([&] {
                auto objects =
                    fetchAll(*page, *request("Page", nullptr, {NSSortDescriptor("a", false)}, limit));
                ASSERT_EQ(objects.size(), std::min<size_t>(limit, 30));
                for (size_t i = 0; i < objects.size(); ++i) {
                    EXPECT_EQ(objects[i]->valueForKey("a"), NSAny(pageName(29 - static_cast<int>(i))));
                    expectAsSaved(*objects[i]);
                }
            });
        }
    };
    readAll();
    // Another connection changes the file's schema: the statements already prepared are made
    // again and read the same.
    ASSERT_EQ(sqlite3_open(path.c_str(), &outside), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(outside, "CREATE TABLE outside (x); CREATE INDEX outside_x ON outside (x)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(outside);
    readAll();
}

// A short list of pks (a menu's folders, a batch of a few faults) is read a row at a time with the
// statement for one object; a longer one with the list's statement. Either gives the same rows:
// each saved object once, whatever is listed twice or is no saved object, and a sorted fetch's
// objects in its order.
TEST_F(StoredRowTest, AShortListOfPksGivesTheRowsALongOneGivesWithoutAStatementOfItsOwn) {
    auto model = makeModel();
    auto writer = makeContext(openSQLite(model, path));
    std::vector<int64_t> pk; // of the articles, by number
    int64_t gone = 0;        // an article deleted since
    writer->performBlockAndWait([&] {
        std::vector<std::shared_ptr<NSManagedObject>> articles;
        for (int i = 0; i < 7; ++i) {
            auto article = writer->insertNewObject("Article");
            article->setValue(NSAny(pageName(i)), "a");
            article->setValue(NSAny(int64_t{i}), "bod");
            if (i % 2 == 0) {
                article->setValue(NSAny(NSData::fromString("body " + std::to_string(i))), "body");
            }
            if (!articles.empty()) {
                article->setRelatedObject("related", articles.back());
            }
            // Headings sort against the order the sections are made in.
            auto section = writer->insertNewObject("Section");
            section->setValue(NSAny("heading " + std::to_string(9 - i)), "heading");
            section->setRelatedObject("article", article);
            articles.push_back(article);
        }
        expectSaved(*writer);
        for (auto& article : articles) {
            pk.push_back(article->objectID()->primaryKey());
        }
        writer->deleteObject(articles.back());
        expectSaved(*writer);
        gone = pk.back();
        pk.pop_back();
    });
    const int64_t never = 1'000'000; // no object had this pk

    // The short lists on one connection, the long ones on another, which alone prepares the list's
    // statement.
    auto coordinator = openSQLite(model, path);
    auto& backend = coordinator->persistentStores().front()->backend();
    auto longCoordinator = openSQLite(model, path);
    auto& longBackend = longCoordinator->persistentStores().front()->backend();
    std::vector<std::string> prepared;
    coredata_detail::StoreBackend::preparedTestHook() = [&](sqlite3*, const std::string& sql) {
        prepared.push_back(sql);
    };
    struct Case {
        const char* what;
        std::vector<int64_t> pks;
        std::vector<int64_t> found;
    };
    const std::vector<Case> cases = {
        {"one", {pk[3]}, {pk[3]}},
        {"two, out of order", {pk[4], pk[1]}, {pk[1], pk[4]}},
        {"one listed twice", {pk[2], pk[0], pk[2]}, {pk[0], pk[2]}},
        {"with a deleted object and a pk of none", {pk[5], gone, never, pk[0]}, {pk[0], pk[5]}},
        {"only missing ones", {gone, never, gone}, {}},
        {"eight, every one twice",
         {pk[5], pk[4], pk[3], pk[2], pk[5], pk[4], pk[3], pk[2]},
         {pk[2], pk[3], pk[4], pk[5]}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::lock_guard lock(coordinator->storeLock());
        prepared.clear();
        auto shortList = backend.loadRows(test.pks, *model);
        ASSERT_TRUE(shortList.has_value()) << shortList.error().description();
        for (auto& sql : prepared) {
            EXPECT_EQ(sql.find("json_each"), std::string::npos) << sql;
        }
        // The same list made long with pks of no object, so that the list's statement reads it.
        std::vector<int64_t> padded = test.pks;
        for (int64_t extra = 1; extra <= 9; ++extra) {
            padded.push_back(never + extra);
        }
        std::lock_guard longLock(longCoordinator->storeLock());
        auto longList = longBackend.loadRows(padded, *model);
        ASSERT_TRUE(longList.has_value()) << longList.error().description();

        std::vector<int64_t> shortPks, longPks;
        for (auto& [key, row] : *shortList) {
            shortPks.push_back(key);
        }
        for (auto& [key, row] : *longList) {
            longPks.push_back(key);
        }
        EXPECT_EQ(shortPks, test.found);
        EXPECT_EQ(longPks, test.found);
        for (auto& [key, row] : *shortList) {
            auto other = longList->find(key);
            if (other == longList->end()) {
                continue;
            }
            const coredata_detail::StoredRow& same = other->second;
            EXPECT_EQ(row.entity, same.entity);
            EXPECT_EQ(row.version, same.version);
            auto entity = model->entityNamed(row.entity);
            ASSERT_TRUE(entity);
            for (auto* attribute : entity->attributes()) {
                if (!attribute->storedLazily) {
                    EXPECT_EQ(row.attributes.get(*attribute), same.attributes.get(*attribute))
                        << attribute->name;
                }
            }
            EXPECT_EQ(row.lazyRead, same.lazyRead) << "the lazily stored values are left unread alike";
            ASSERT_EQ(row.toOne.size(), same.toOne.size());
            for (size_t i = 0; i < row.toOne.size(); ++i) {
                EXPECT_EQ(row.toOne[i].first, same.toOne[i].first);
                EXPECT_EQ(row.toOne[i].second ? row.toOne[i].second->pk : 0,
                          same.toOne[i].second ? same.toOne[i].second->pk : 0);
            }
        }
    }
    // A fetch of every section, sorted, reads their rows as such a list: in the fetch's order.
    auto reader = makeContext(coordinator);
    reader->performBlockAndWait([&] {
        prepared.clear();
        auto sections = fetchAll(*reader, *request("Section", nullptr, {NSSortDescriptor("heading", true)}));
        ASSERT_EQ(sections.size(), 7u);
        for (size_t i = 0; i < sections.size(); ++i) {
            EXPECT_EQ(sections[i]->valueForKey("heading"), NSAny("heading " + std::to_string(3 + i)));
        }
        for (auto& sql : prepared) {
            EXPECT_EQ(sql.find("json_each"), std::string::npos) << sql;
        }
    });
    coredata_detail::StoreBackend::preparedTestHook() = nullptr;
}

} // namespace

// A fetch takes the objects its context holds unchanged at their stored version as they are, and
// reads those another coordinator changed or inserted since: the same objects with the same
// values for the unchanged, the new values (announced) for the changed, none for the deleted, all
// in the fetch's order, whether the store answers a sorted page or the context tests each
// candidate.
TEST_F(StoredRowTest, AFetchKeepsWhatItHoldsAsStoredAndSeesWhatAnotherCoordinatorChanged) {
    auto model = makeModel();
    auto reader = makeContext(openSQLite(model, path));
    auto writer = makeContext(openSQLite(model, path)); // as another process
    writer->performBlockAndWait([&] {
        for (int i = 0; i < 8; ++i) {
            auto article = writer->insertNewObject("Article");
            article->setValue(NSAny(pageName(i)), "a");
            article->setValue(NSAny(int64_t{i * 10}), "bod");
        }
        expectSaved(*writer);
    });
    using Row = std::pair<std::string, int64_t>;
    auto rowsOf = [](const auto& objects) {
        std::vector<Row> rows;
        for (auto& object : objects) {
            rows.emplace_back(object->stringValueForKey("a").value_or("<nil>"),
                              object->valueForKey("bod").integerValue());
        }
        return rows;
    };
    const std::vector<std::pair<const char*, NSUInteger>> cases = {{"a page the store sorts and limits", 100},
                                                                   {"every candidate read here", 0}};
    int round = 0;
    for (auto& [what, limit] : cases) {
        SCOPED_TRACE(what);
        auto sorted = request("Article", nullptr, {NSSortDescriptor("bod", true)}, limit);
        std::vector<std::shared_ptr<Page>> held;
        reader->performBlockAndWait([&] {
            held = fetchAll<Page>(*reader, *sorted);
            for (auto& object : held) {
                object->changedKeys.clear();
            }
        });
        ASSERT_GE(held.size(), 6u);
        // Another process changes the second and moves the third to the front, deletes the
        // fourth and inserts one; the reader lets go of its last.
        std::vector<Row> expected = rowsOf(held);
        expected[1].first = "changed " + std::to_string(round);
        expected[2].second = -1 - round;
        expected.erase(expected.begin() + 3);
        expected.emplace_back("added " + std::to_string(round), 25 + round);
        std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.second < b.second; });
        writer->performBlockAndWait([&] {
            auto objects = fetchAll(*writer, *sorted);
            ASSERT_EQ(rowsOf(objects), rowsOf(held));
            objects[1]->setValue(NSAny("changed " + std::to_string(round)), "a");
            objects[2]->setValue(NSAny(int64_t{-1 - round}), "bod");
            writer->deleteObject(objects[3]);
            auto added = writer->insertNewObject("Article");
            added->setValue(NSAny("added " + std::to_string(round)), "a");
            added->setValue(NSAny(int64_t{25 + round}), "bod");
            expectSaved(*writer);
        });
        const auto changed = held[1];
        const auto moved = held[2];
        const auto kept = held[4];
        held.pop_back();
        reader->performBlockAndWait([&] {
            auto again = fetchAll<Page>(*reader, *sorted);
            EXPECT_EQ(rowsOf(again), expected);
            EXPECT_TRUE(std::find(again.begin(), again.end(), kept) != again.end());
            EXPECT_TRUE(kept->changedKeys.empty());
            EXPECT_TRUE(std::find(again.begin(), again.end(), changed) != again.end());
            EXPECT_EQ(changed->changedKeys, std::vector<std::string>{"a"});
            ASSERT_FALSE(again.empty());
            EXPECT_EQ(again.front(), moved);
            EXPECT_EQ(moved->changedKeys, std::vector<std::string>{"bod"});
        });
        ++round;
    }
}

// A large value is held once while it is read: the store reads it from its pages straight into
// the value rather than into a buffer of SQLite's first and a copy of that after. A value another
// coordinator wrote over (of another length) between the object's fetch and its first read is read
// whole as it is now, never the new bytes cut to the old length or the old bytes mixed in.
TEST_F(StoredRowTest, ALargeValueIsReadWholeAndHeldOnce) {
    auto model = makeModel();
    auto valueOf = [](size_t length, uint8_t seed) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<uint8_t>((i * 131 + seed) >> 3);
        }
        return NSData(std::move(bytes));
    };
    const size_t length = 8 * 1024 * 1024;
    const NSData first = valueOf(length, 1);
    const NSData second = valueOf(length / 2 + 12345, 2);
    std::shared_ptr<NSManagedObjectID> objectID;
    auto writer = makeContext(openSQLite(model, path)); // as another process
    writer->performBlockAndWait([&] {
        auto page = writer->insertNewObject("Page");
        page->setValue(NSAny(first), "body");
        expectSaved(*writer);
        objectID = page->objectID();
    });
    {
        auto reader = makeContext(openSQLite(model, path));
        reader->performBlockAndWait([&] {
            auto pages = fetchAll(*reader, *request("Page"));
            ASSERT_EQ(pages.size(), 1u);
            bool same = false;
            const uint64_t peak = AllocationPeak::during([&] {
                pages[0]->readValueForKey(
                    "body", [&](const NSAny& value) { same = value.data() && *value.data() == first; });
            });
            EXPECT_TRUE(same);
            if (AllocationPeak::available()) {
                EXPECT_LT(peak, length + length / 4) << peak << " bytes at the peak";
            }
        });
    }
    auto reader = makeContext(openSQLite(model, path));
    std::shared_ptr<NSManagedObject> held;
    reader->performBlockAndWait([&] {
        auto pages = fetchAll(*reader, *request("Page"));
        ASSERT_EQ(pages.size(), 1u);
        held = pages[0];
    });
    writer->performBlockAndWait([&] {
        auto page = writer->existingObjectWithID(objectID);
        ASSERT_TRUE(page.has_value());
        (*page)->setValue(NSAny(second), "body");
        expectSaved(*writer);
    });
    reader->performBlockAndWait([&] {
        auto read = held->dataValueForKey("body");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->length(), second.length());
        EXPECT_TRUE(*read == second);
    });
}
