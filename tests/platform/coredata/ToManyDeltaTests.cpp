// Setting an object's to-one changes the inverse list of the old and the new holder. When those
// lists were never loaded, the change is recorded against them instead of loading them (a
// folder of an account with thousands of folders stays unread); whoever reads the list later,
// in this context, after a save or in another context, sees it with the change.
#include "CoreDataTestSupport.h"
#include "coredata/detail/ContextData.h"
#include <fmt/format.h>
#include <set>

namespace {

bool listLoaded(const std::shared_ptr<NSManagedObject>& object, const std::string& key) {
    auto& o = coredata_detail::ContextAccess::data(*object);
    return o.committedToMany.contains(key) || o.changedToMany.contains(key);
}

std::set<std::string> namesOf(const std::vector<std::shared_ptr<NSManagedObject>>& objects) {
    std::set<std::string> names;
    for (auto& object : objects) {
        names.insert(object->stringValueForKey("title").value_or("<nil>"));
    }
    return names;
}

class ToManyDeltaTest : public ::testing::Test {
protected:
    static constexpr int kFolders = 600;

    void SetUp() override {
        model = makeTestModel();
        coordinator = openSQLite(model, directory.file("delta.sqlite"));
        auto context = makeContext(coordinator);
        context->performBlockAndWait([&] {
            auto big = context->insertNewObject("Account");
            big->setValue(NSAny(std::string("big")), "name");
            auto small = context->insertNewObject("Account");
            small->setValue(NSAny(std::string("small")), "name");
            for (int i = 0; i < kFolders; ++i) {
                auto folder = context->insertNewObject("Folder");
                folder->setValue(NSAny(fmt::format("f{}", i)), "title");
                folder->setRelatedObject("account", i == 0 ? small : big);
            }
            expectSaved(*context);
            bigID = big->objectID();
            smallID = small->objectID();
        });
    }

    // An account and one folder of `from`, loaded without the account's list.
    struct Loaded {
        std::shared_ptr<NSManagedObject> big, small, folder;
    };
    Loaded load(NSManagedObjectContext& context, const std::string& title) {
        Loaded loaded;
        loaded.big = *context.existingObjectWithID(bigID);
        loaded.small = *context.existingObjectWithID(smallID);
        auto found = fetchAll(context, *request("Folder", NSPredicate::keyPathEquals("title", NSAny(title))));
        EXPECT_EQ(found.size(), 1u);
        loaded.folder = found.empty() ? nullptr : found.front();
        return loaded;
    }

    TemporaryDirectory directory;
    std::shared_ptr<NSManagedObjectModel> model;
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    std::shared_ptr<NSManagedObjectID> bigID, smallID;
};

TEST_F(ToManyDeltaTest, AMoveLeavesBothListsUnreadAndEveryReaderSeesIt) {
    auto context = makeContext(coordinator);
    context->performBlockAndWait([&] {
        auto loaded = load(*context, "f7");
        loaded.folder->setRelatedObject("account", loaded.small);
        EXPECT_FALSE(listLoaded(loaded.big, "folders"));
        EXPECT_FALSE(listLoaded(loaded.small, "folders"));
        EXPECT_TRUE(loaded.big->hasChanges());
        EXPECT_TRUE(loaded.small->hasChanges());
        auto updated = context->updatedObjects();
        EXPECT_EQ(updated.size(), 3u); // the folder and both accounts

        // Read in this context before the save: the stored list with the change on top.
        EXPECT_EQ(namesOf(loaded.small->relatedObjects("folders")), (std::set<std::string>{"f0", "f7"}));
        EXPECT_EQ(loaded.big->relatedObjects("folders").size(), static_cast<size_t>(kFolders - 2));
        expectSaved(*context);
        EXPECT_FALSE(context->hasChanges());
    });

    // A second process over the same file.
    auto other = makeContext(openSQLite(model, directory.file("delta.sqlite")));
    other->performBlockAndWait([&] {
        auto loaded = load(*other, "f7");
        EXPECT_EQ(namesOf(loaded.small->relatedObjects("folders")), (std::set<std::string>{"f0", "f7"}));
        EXPECT_EQ(loaded.big->relatedObjects("folders").size(), static_cast<size_t>(kFolders - 2));
    });
}

TEST_F(ToManyDeltaTest, AListReadOnlyAfterTheSaveComesFromTheStore) {
    auto context = makeContext(coordinator);
    context->performBlockAndWait([&] {
        auto loaded = load(*context, "f9");
        loaded.folder->setRelatedObject("account", loaded.small);
        auto fresh = context->insertNewObject("Folder"); // a temporary ID in the delta until saved
        fresh->setValue(NSAny(std::string("new")), "title");
        fresh->setRelatedObject("account", loaded.small);
        expectSaved(*context);
        EXPECT_FALSE(listLoaded(loaded.small, "folders"));
        EXPECT_EQ(namesOf(loaded.small->relatedObjects("folders")),
                  (std::set<std::string>{"f0", "f9", "new"}));
        for (auto& folder : loaded.small->relatedObjects("folders")) {
            EXPECT_FALSE(folder->objectID()->isTemporaryID());
        }
    });
}

TEST_F(ToManyDeltaTest, UndoingAMoveByHandOrByRollbackLeavesNoChange) {
    auto context = makeContext(coordinator);
    context->performBlockAndWait([&] {
        auto loaded = load(*context, "f3");
        loaded.folder->setRelatedObject("account", loaded.small);
        loaded.folder->setRelatedObject("account", loaded.big);
        EXPECT_FALSE(context->hasChanges());
        EXPECT_FALSE(loaded.big->hasChanges());

        loaded.folder->setRelatedObject("account", loaded.small);
        context->rollback();
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(namesOf(loaded.small->relatedObjects("folders")), std::set<std::string>{"f0"});
        EXPECT_EQ(loaded.folder->relatedObject("account"), loaded.big);

        // Deleting a member records its removal too.
        context->deleteObject(loaded.folder);
        EXPECT_FALSE(listLoaded(loaded.big, "folders"));
        EXPECT_EQ(loaded.big->relatedObjects("folders").size(), static_cast<size_t>(kFolders - 2));
        context->rollback();
        EXPECT_EQ(loaded.big->relatedObjects("folders").size(), static_cast<size_t>(kFolders - 1));
    });
}

TEST_F(ToManyDeltaTest, AnotherProcessChangingTheListMeanwhileIsKept) {
    auto context = makeContext(coordinator);
    auto other = makeContext(openSQLite(model, directory.file("delta.sqlite")));
    context->performBlockAndWait([&] {
        auto loaded = load(*context, "f5");
        loaded.folder->setRelatedObject("account", loaded.small);
        other->performBlockAndWait([&] {
            auto theirs = load(*other, "f6");
            theirs.folder->setRelatedObject("account", theirs.small);
            expectSaved(*other);
        });
        // The list is read after the other save: both moves are in it.
        EXPECT_EQ(namesOf(loaded.small->relatedObjects("folders")),
                  (std::set<std::string>{"f0", "f5", "f6"}));
        expectSaved(*context);
    });
}

} // namespace
