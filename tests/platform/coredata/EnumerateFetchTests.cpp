// Enumerating a fetch a batch at a time: every matching object once, in the fetch's order. Without
// sort descriptors the store lists the objects a page at a time as well, each page after the last
// object of the one before, so a listing of a large store holds one page; what another process
// saves meanwhile past the listing's place is listed too, what it deletes is not.
#include "CoreDataTestSupport.h"
#include <string>
#include <vector>

namespace {

class EnumerateFetch : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    std::string path = directory.file("notes.sqlite");
    std::shared_ptr<NSManagedObjectModel> model = makeTestModel();
    std::shared_ptr<NSManagedObjectContext> reader = makeContext(openSQLite(model, path));
    std::shared_ptr<NSManagedObjectContext> writer =
        makeContext(openSQLite(model, path)); // as another process

    void SetUp() override {
        writer->performBlockAndWait([&] {
            auto inbox = writer->insertNewObject("Folder");
            inbox->setValue(NSAny("Inbox"), "title");
            auto archive = writer->insertNewObject("Folder");
            archive->setValue(NSAny("Archive"), "title");
            for (int i = 0; i < 10; ++i) {
                auto note = writer->insertNewObject("Note");
                note->setValue(NSAny("Note " + std::to_string(i)), "title");
                note->setRelatedObject("folder", i % 5 == 4 ? archive : inbox);
                auto attachment = writer->insertNewObject(i % 2 ? "Attachment" : "InlineAttachment");
                attachment->setValue(NSAny("A" + std::to_string(i)), "identifier");
                attachment->setRelatedObject("note", note);
            }
            expectSaved(*writer);
        });
    }

    // The batches an enumeration hands over, each as the values of `key`; `after` runs after each
    // batch and stops the enumeration by answering false.
    std::vector<std::vector<std::string>> enumerate(
        const NSFetchRequest& fetch, size_t batchSize, const std::string& key = "title",
        const std::function<bool(size_t)>& after = [](size_t) { return true; }) {
        std::vector<std::vector<std::string>> batches;
        reader->performBlockAndWait([&] {
            auto done = reader->enumerateFetchRequest(fetch, batchSize, [&](auto& batch) {
                auto& values = batches.emplace_back();
                for (auto& object : batch)
                    values.push_back(object->stringValueForKey(key).value_or("<nil>"));
                return after(batches.size());
            });
            ASSERT_TRUE(done.has_value()) << done.error().description();
        });
        return batches;
    }

    void inWriter(const std::function<void()>& change) {
        writer->performBlockAndWait([&] {
            change();
            expectSaved(*writer);
        });
    }
};

using Batches = std::vector<std::vector<std::string>>;

TEST_F(EnumerateFetch, AnUnsortedFetchHandsOverEveryObjectOnceInBatchesInTheStoresOrder) {
    EXPECT_EQ(enumerate(*request("Note"), 3), (Batches{{"Note 0", "Note 1", "Note 2"},
                                                       {"Note 3", "Note 4", "Note 5"},
                                                       {"Note 6", "Note 7", "Note 8"},
                                                       {"Note 9"}}));
    // An abstract entity lists the objects of each of its entities.
    auto identifiers = enumerate(*request("BaseAttachment"), 4, "identifier");
    EXPECT_EQ(identifiers, (Batches{{"A0", "A1", "A2", "A3"}, {"A4", "A5", "A6", "A7"}, {"A8", "A9"}}));
    // A condition narrows every page; a batch as large as what matches ends with one page.
    auto inbox = NSPredicate::keyPathEquals("title", NSAny(std::string("Inbox")));
    std::shared_ptr<NSManagedObject> folder;
    reader->performBlockAndWait([&] { folder = fetchAll(*reader, *request("Folder", inbox)).at(0); });
    EXPECT_EQ(enumerate(*request("Note", NSPredicate::keyPathEquals("folder", NSAny(folder))), 4),
              (Batches{{"Note 0", "Note 1", "Note 2", "Note 3"}, {"Note 5", "Note 6", "Note 7", "Note 8"}}));
    // A sorted fetch keeps its order.
    EXPECT_EQ(enumerate(*request("Note", nullptr, {NSSortDescriptor("title", false)}), 6),
              (Batches{{"Note 9", "Note 8", "Note 7", "Note 6", "Note 5", "Note 4"},
                       {"Note 3", "Note 2", "Note 1", "Note 0"}}));
}

TEST_F(EnumerateFetch, ObjectsSavedElsewhereMeanwhileAreListedWhereTheListingHasNotBeenYet) {
    auto batches = enumerate(*request("Note"), 3, "title", [&](size_t done) {
        if (done == 1) {
            inWriter([&] {
                auto gone = fetchAll(*writer, *request("Note", NSPredicate::keyPathEquals(
                                                                   "title", NSAny(std::string("Note 5")))));
                writer->deleteObject(gone.at(0));
                auto added = writer->insertNewObject("Note");
                added->setValue(NSAny(std::string("Note 10")), "title");
            });
        }
        return true;
    });
    EXPECT_EQ(batches, (Batches{{"Note 0", "Note 1", "Note 2"},
                                {"Note 3", "Note 4", "Note 6"},
                                {"Note 7", "Note 8", "Note 9"},
                                {"Note 10"}}));
}

TEST_F(EnumerateFetch, TheBlockStopsTheEnumeration) {
    EXPECT_EQ(enumerate(*request("Note"), 4, "title", [](size_t) { return false; }),
              (Batches{{"Note 0", "Note 1", "Note 2", "Note 3"}}));
}

} // namespace
