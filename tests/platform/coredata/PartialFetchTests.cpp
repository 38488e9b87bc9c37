// Fetches that load only the attributes they name: the named values come with the objects, the
// others are read from the store on first use as a fault reads them (the whole object at the
// store's state then, also when another coordinator saved it in between), and nothing is lost or
// written by a save of such an object.
#include "CoreDataTestSupport.h"
#include <string>
#include <vector>

namespace {

using Card = ChangeRecordingObject;

// Box <->> Card; Card <- Photo (an attribute of its own). "body" is stored lazily.
std::shared_ptr<NSManagedObjectModel> makeCardModel() {
    auto model = NSManagedObjectModel::make();
    auto box = NSEntityDescription::make("Box");
    box->addAttribute({.name = "label", .type = NSAttributeType::String});
    box->addRelationship(
        {.name = "cards", .destinationEntityName = "Card", .inverseName = "box", .toMany = true});
    model->addEntity(box);
    auto card = NSEntityDescription::make("Card");
    card->setManagedObjectClass<Card>();
    card->addAttribute({.name = "title", .type = NSAttributeType::String});
    card->addAttribute({.name = "rank", .type = NSAttributeType::Integer64, .indexed = true});
    card->addAttribute({.name = "zoom", .type = NSAttributeType::Double});
    card->addAttribute({.name = "pinned", .type = NSAttributeType::Boolean, .defaultValue = NSAny(false)});
    card->addAttribute({.name = "body", .type = NSAttributeType::Binary, .storedLazily = true});
    card->addRelationship({.name = "box", .destinationEntityName = "Box", .inverseName = "cards"});
    model->addEntity(card);
    auto photo = NSEntityDescription::make("Photo");
    photo->setSuperentityName("Card");
    photo->setManagedObjectClass<Card>();
    photo->addAttribute({.name = "caption", .type = NSAttributeType::String});
    model->addEntity(photo);
    return model;
}

class PartialFetch : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    std::string path = directory.file("cards.sqlite");
    std::shared_ptr<NSManagedObjectModel> model = makeCardModel();
    std::shared_ptr<NSManagedObjectContext> reader = makeContext(openSQLite(model, path));
    std::shared_ptr<NSManagedObjectContext> writer =
        makeContext(openSQLite(model, path)); // as another process

    void SetUp() override {
        writer->performBlockAndWait([&] {
            auto box = writer->insertNewObject("Box");
            box->setValue(NSAny("Inbox"), "label");
            for (int i = 0; i < 4; ++i) {
                auto card = writer->insertNewObject(i == 3 ? "Photo" : "Card");
                card->setValue(NSAny("Card " + std::to_string(i)), "title");
                card->setValue(NSAny(int64_t{i}), "rank");
                card->setValue(NSAny(0.5 + i), "zoom");
                card->setValue(NSAny(i % 2 == 1), "pinned");
                card->setValue(NSAny(NSData(std::vector<uint8_t>{uint8_t(i), 7})), "body");
                card->setRelatedObject("box", box);
                if (i == 3) {
                    card->setValue(NSAny("A photo"), "caption");
                }
            }
            expectSaved(*writer);
        });
    }

    // The cards by rank, with only the given attributes loaded. With a limit they are sorted by
    // title (the same order), which is not indexed: the store then answers the page with its rows
    // in one statement; without, the context tests each candidate.
    std::vector<std::shared_ptr<Card>> fetchCards(std::vector<std::string> names, NSUInteger limit = 0) {
        auto fetch = request("Card", nullptr, {NSSortDescriptor(limit ? "title" : "rank", true)}, limit);
        fetch->setPropertiesToFetch(std::move(names));
        return fetchAll<Card>(*reader, *fetch);
    }

    // Sets one value of the card of that rank in the writer's context and saves.
    void changeInWriter(int64_t rank, const std::string& key, NSAny value) {
        writer->performBlockAndWait([&] {
            auto fetch = request("Card", NSPredicate::keyPathEquals("rank", NSAny(rank)));
            auto cards = fetchAll<Card>(*writer, *fetch);
            ASSERT_EQ(cards.size(), 1u);
            cards.front()->setValue(value, key);
            expectSaved(*writer);
        });
    }
};

// Every value a whole fetch gives, for the attributes of the card's entity (the lazy one too) and
// its box.
std::vector<std::string> describe(NSManagedObject& card) {
    std::vector<std::string> values;
    for (auto* attribute : card.entity()->attributes()) {
        values.push_back(attribute->name + "=" + card.valueForKey(attribute->name).description());
    }
    auto box = card.relatedObject("box");
    values.push_back("box=" + (box ? box->stringValueForKey("label").value_or("<nil>") : "<none>"));
    return values;
}

TEST_F(PartialFetch, EveryValueReadsAsAWholeFetchGivesIt) {
    std::vector<std::vector<std::string>> whole;
    {
        auto context = makeContext(openSQLite(model, path));
        context->performBlockAndWait([&] {
            for (auto& card :
                 fetchAll<Card>(*context, *request("Card", nullptr, {NSSortDescriptor("rank", true)})))
                whole.push_back(describe(*card));
        });
    }
    ASSERT_EQ(whole.size(), 4u);
    // Through the store's page and through the context's own test of each candidate; with a name
    // the entity lacks, with a subentity's own attribute, and with a lazily stored one.
    const std::vector<std::pair<std::vector<std::string>, NSUInteger>> cases = {
        {{"title"}, 0}, {{"title", "pinned"}, 10}, {{"caption", "nothing"}, 0}, {{"body"}, 0}};
    for (auto& [names, limit] : cases) {
        reader->performBlockAndWait([&] {
            reader->reset();
            auto cards = fetchCards(names, limit);
            ASSERT_EQ(cards.size(), whole.size());
            EXPECT_EQ(cards[0]->committedValuesForKeys({"zoom"}).at("zoom"), NSAny(0.5));
            for (size_t i = 0; i < cards.size(); ++i) {
                EXPECT_FALSE(cards[i]->isFault());
                EXPECT_EQ(describe(*cards[i]), whole[i]) << names.front() << " limit " << limit;
            }
        });
    }
}

TEST_F(PartialFetch, AnUnloadedValueIsReadAsStoredNowWithTheWholeObject) {
    reader->performBlockAndWait([&] {
        auto cards = fetchCards({"title", "rank"});
        ASSERT_EQ(cards.size(), 4u);
        changeInWriter(1, "title", NSAny("Renamed"));
        changeInWriter(1, "zoom", NSAny(9.0));
        changeInWriter(2, "zoom", NSAny(8.0));
        // A loaded value stays as fetched until something unloaded is read: then the object is
        // brought to the store's state, and hears which loaded values changed.
        EXPECT_EQ(cards[1]->stringValueForKey("title"), "Card 1");
        EXPECT_EQ(cards[1]->doubleValueForKey("zoom"), 9.0);
        EXPECT_EQ(cards[1]->stringValueForKey("title"), "Renamed");
        EXPECT_EQ(cards[1]->changedKeys, std::vector<std::string>{"title"});
        EXPECT_EQ(cards[2]->doubleValueForKey("zoom"), 8.0);
        EXPECT_TRUE(cards[2]->changedKeys.empty());
        // Not read meanwhile: it shows the value of the moment it is first read.
        changeInWriter(0, "zoom", NSAny(7.0));
        EXPECT_EQ(cards[0]->doubleValueForKey("zoom"), 7.0);
        // Once whole, a card keeps its values as any loaded object does.
        changeInWriter(0, "zoom", NSAny(6.0));
        EXPECT_EQ(cards[0]->doubleValueForKey("zoom"), 7.0);
    });
}

TEST_F(PartialFetch, AWholeFetchCompletesWhatAPartialOneLoaded) {
    reader->performBlockAndWait([&] {
        auto partial = fetchCards({"title"});
        auto whole = fetchAll<Card>(*reader, *request("Card", nullptr, {NSSortDescriptor("rank", true)}));
        ASSERT_EQ(whole.size(), 4u);
        EXPECT_EQ(whole[2], partial[2]);
        changeInWriter(2, "zoom", NSAny(5.0));
        // Read by the whole fetch, before the change.
        EXPECT_EQ(whole[2]->doubleValueForKey("zoom"), 2.5);
        // A partial fetch of an object held whole leaves it whole.
        auto again = fetchCards({"title"});
        changeInWriter(2, "pinned", NSAny(true));
        EXPECT_FALSE(again[2]->boolValueForKey("pinned"));
    });
}

TEST_F(PartialFetch, ASavedChangeToAPartlyLoadedObjectKeepsItsOtherValues) {
    reader->performBlockAndWait([&] {
        auto cards = fetchCards({"title"});
        cards[1]->setValue(NSAny(4.0), "zoom");
        cards[2]->setValue(NSAny("Changed"), "title");
        expectSaved(*reader);
    });
    writer->performBlockAndWait([&] {
        writer->reset();
        auto cards = fetchAll<Card>(*writer, *request("Card", nullptr, {NSSortDescriptor("rank", true)}));
        ASSERT_EQ(cards.size(), 4u);
        EXPECT_EQ(describe(*cards[1]),
                  (std::vector<std::string>{
                      "title=" + NSAny("Card 1").description(), "rank=" + NSAny(int64_t{1}).description(),
                      "zoom=" + NSAny(4.0).description(), "pinned=" + NSAny(true).description(),
                      "body=" + NSAny(NSData(std::vector<uint8_t>{1, 7})).description(), "box=Inbox"}));
        EXPECT_EQ(cards[2]->stringValueForKey("title"), "Changed");
        EXPECT_EQ(cards[2]->doubleValueForKey("zoom"), 2.5);
        EXPECT_FALSE(cards[2]->boolValueForKey("pinned"));
    });
}

TEST_F(PartialFetch, AnObjectDeletedElsewhereBeforeItsRestIsReadHasNoOtherValues) {
    reader->performBlockAndWait([&] {
        auto cards = fetchCards({"title"});
        writer->performBlockAndWait([&] {
            auto fetch = request("Card", NSPredicate::keyPathEquals("rank", NSAny(int64_t{1})));
            auto doomed = fetchAll<Card>(*writer, *fetch);
            ASSERT_EQ(doomed.size(), 1u);
            writer->deleteObject(doomed.front());
            expectSaved(*writer);
        });
        EXPECT_TRUE(cards[1]->valueForKey("zoom").isNil());
        EXPECT_EQ(cards[1]->stringValueForKey("title"), "Card 1");
        EXPECT_FALSE(reader->existingObjectWithID(cards[1]->objectID()).has_value());
        EXPECT_EQ(cards[0]->doubleValueForKey("zoom"), 0.5);
    });
}

} // namespace

// A large value let go of once read comes from the store again when next read; one with an
// unsaved change is kept; and a save of the object's other changes leaves the stored value as it is.
TEST_F(PartialFetch, ALazyValueLetGoOfIsReadFromTheStoreAgain) {
    auto bytes = [](std::vector<uint8_t> values) { return NSAny(NSData(std::move(values))).description(); };
    reader->performBlockAndWait([&] {
        auto cards = fetchAll<Card>(*reader, *request("Card", nullptr, {NSSortDescriptor("rank", true)}));
        ASSERT_EQ(cards.size(), 4u);
        EXPECT_EQ(cards[0]->valueForKey("body").description(), bytes({0, 7}));
        reader->releaseStoredAttribute(cards[0], "body");
        changeInWriter(0, "body", NSAny(NSData(std::vector<uint8_t>{9})));
        EXPECT_EQ(cards[0]->valueForKey("body").description(), bytes({9}));

        cards[1]->setValue(NSAny(NSData(std::vector<uint8_t>{5, 5})), "body");
        reader->releaseStoredAttribute(cards[1], "body");
        EXPECT_EQ(cards[1]->valueForKey("body").description(), bytes({5, 5}));

        EXPECT_EQ(cards[2]->valueForKey("body").description(), bytes({2, 7}));
        reader->releaseStoredAttribute(cards[2], "body");
        cards[2]->setValue(NSAny("Retitled"), "title");
        expectSaved(*reader);
        EXPECT_EQ(cards[2]->valueForKey("body").description(), bytes({2, 7}));
    });
    writer->performBlockAndWait([&] {
        writer->reset();
        auto cards = fetchAll<Card>(*writer, *request("Card", nullptr, {NSSortDescriptor("rank", true)}));
        ASSERT_EQ(cards.size(), 4u);
        EXPECT_EQ(cards[1]->valueForKey("body").description(), bytes({5, 5}));
        EXPECT_EQ(cards[2]->stringValueForKey("title"), "Retitled");
        EXPECT_EQ(cards[2]->valueForKey("body").description(), bytes({2, 7}));
    });
}
