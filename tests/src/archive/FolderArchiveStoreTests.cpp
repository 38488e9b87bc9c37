// Folder records of store folders and accounts, and where an imported folder lands.
#include "archive/SVFolderArchive.h"
#include "support/InMemoryNoteStore.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_support/SVLog.h"
#include <gtest/gtest.h>

namespace {
// Converts store folders and accounts to archive folder records, applies records back to folders,
// and looks up the store folder for an archived identifier. The export test compares the JSON text
// as a whole, while the apply test writes records over a folder that already holds other values,
// so that absent fields can be seen clearing them. The landing test passes one folder through a
// chain of lookups: each step starts from where the step before left it, so their order matters.
// SetUp starts the in-memory store whose account the folders are made in.
class FolderArchiveStoreTests : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in the helper ends only the helper. This macro ends SetUp too, so the
        // next line does not use a folder that was never made.
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
        account = store.folder->account();
    }
    InMemoryNoteStore store;
    std::shared_ptr<SVAccount> account;
};
} // namespace

TEST_F(FolderArchiveStoreTests, RecordsOfFoldersAndAccountsFollowTheSettings) {
    auto recipes = SVFolder::newFolderInAccount(account);
    recipes->setTitle("Recipes");
    auto soups = SVFolder::newFolderInParentFolder(recipes);
    recipes->subFolderIdentifiersOrderedSet()->addObject(soups->identifier());
    // Order 2 with direction 1 is written as CREATED_AT and DESCENDING. The apply test reaches {1,
    // 1} from modifiedAt and descending.
    recipes->setCustomNoteSortType(SVFolderCustomNoteSortType{2, 1});
    recipes->setCloudSyncingObjectActivityEvents(
        {SVCloudSyncingObjectActivityEvent(NSData::fromString("{}"), NSData())});

    auto record = SVFolderArchiveModelFromFolder(*recipes, SVArchiveExporterConfiguration{});
    auto json = SVArchiveEncode(record);
    ASSERT_TRUE(json);
    // The whole text is compared, so the order of keys counts, and the activity set above must be
    // missing because the default configuration does not export it.
    EXPECT_EQ(*json,
              R"({"typeIdentifier":"com.corvane.velloe.folder","identifier":")" + recipes->identifier() +
                  R"(","title":"Recipes","noteSorting":{"order":"CREATED_AT","direction":"DESCENDING"},)"
                  R"("subfolderIdentifiers":[")" +
                  soups->identifier() + R"("]})");

    SVArchiveExporterConfiguration activities;
    activities.exportsActivities = true;
    auto withActivities = SVFolderArchiveModelFromFolder(*soups, activities);
    // With activities exported, a folder that has none gets an empty list, which differs from the
    // absent list of the default export.
    ASSERT_TRUE(withActivities.activities);
    EXPECT_TRUE(withActivities.activities->empty());
    EXPECT_EQ(withActivities.subfolderIdentifiers, std::vector<std::string>{});
    EXPECT_FALSE(withActivities.noteSorting);
    EXPECT_EQ(SVFolderArchiveModelFromFolder(*recipes, activities).activities->at(0).fallbackData,
              NSData::fromString("{}"));

    auto accountRecord = SVFolderArchiveModelFromAccount(*account, activities);
    EXPECT_EQ(accountRecord.title, account->name());
    EXPECT_FALSE(accountRecord.noteSorting);
}

TEST_F(FolderArchiveStoreTests, ApplyReplacesOrderActivitiesTitleAndSort) {
    auto folder = SVFolder::newFolderInAccount(account);
    folder->setTitle("Old");
    folder->subFolderIdentifiersOrderedSet()->addObject(
        SVFolder::newFolderInParentFolder(folder)->identifier());
    folder->setCustomNoteSortType(SVFolderCustomNoteSortType{3, 0});
    folder->setCloudSyncingObjectActivityEvents(
        {SVCloudSyncingObjectActivityEvent(NSData::fromString("{}"), NSData())});

    // Only a title is given. Sort, activities and subfolder order must therefore be emptied, not
    // kept from the old folder.
    SVFolderArchiveModel record;
    record.title = "New";
    SVFolderArchiveModelApply(record, *folder);
    EXPECT_EQ(folder->title(), "New");
    EXPECT_FALSE(folder->customNoteSortType());
    EXPECT_TRUE(folder->cloudSyncingObjectActivityEvents().empty());
    EXPECT_TRUE(folder->subFolderIdentifiersOrderedSet()->allObjects().empty());

    record.noteSorting = SVFolderArchiveModel::Sorting{SVFolderArchiveModel::SortingOrders::modifiedAt,
                                                       SVFolderArchiveModel::SortingDirections::descending};
    record.activities = std::vector<SVArchiveActivity>{[] {
        SVArchiveActivity activity;
        activity.fallbackData = NSData::fromString("[1]");
        return activity;
    }()};
    SVFolderArchiveModelApply(record, *folder);
    EXPECT_EQ(folder->customNoteSortType(), (SVFolderCustomNoteSortType{1, 1}));
    ASSERT_EQ(folder->cloudSyncingObjectActivityEvents().size(), 1u);
    EXPECT_EQ(folder->cloudSyncingObjectActivityEvents()[0].data, NSData::fromString("[1]"));

    // The default folder keeps its title.
    SVFolderArchiveModelApply(record, *store.folder);
    EXPECT_NE(store.folder->title(), "New");
}

TEST_F(FolderArchiveStoreTests, WhereAnImportedFolderLands) {
    auto parent = SVFolder::newFolderInAccount(account);
    auto elsewhere = SVFolder::newFolderInAccount(account);
    auto existing = SVFolder::newFolderInParentFolder(elsewhere);
    const std::string identifier = existing->identifier();
    SVArchiveImporterConfiguration retain;
    retain.retainsIdentifiers = true;
    SVArchiveImporterConfiguration fresh;

    // Retaining identifiers returns the folder already in the store and moves it from elsewhere to
    // parent. No copy is made.
    auto moved = SVFolderForArchivedIdentifier(parent, identifier, retain);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, existing);
    EXPECT_EQ(existing->parent(), parent);

    // Landing in the account instead of a folder takes the parent away, which makes the folder
    // top-level.
    auto top = SVFolderForArchivedIdentifier(account, identifier, retain);
    EXPECT_EQ(top, existing);
    EXPECT_FALSE(existing->parent());

    existing->markForDeletion();
    // A folder marked for deletion is still found by its identifier and returned.
    EXPECT_EQ(SVFolderForArchivedIdentifier(account, identifier, retain), existing);

    auto made = SVFolderForArchivedIdentifier(account, "5B000000-0000-4000-8000-000000000001", retain);
    EXPECT_EQ(made->identifier(), "5B000000-0000-4000-8000-000000000001");
    EXPECT_NE(SVFolderForArchivedIdentifier(account, identifier, fresh)->identifier(), identifier);

    parent->markForDeletion();
    // The folder is top-level by now, so retaining it would mean a move into a deleted parent,
    // which is refused with code 2.
    auto refused = SVFolderForArchivedIdentifier(parent, identifier, retain);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 2);
    EXPECT_TRUE(SVFolderForArchivedIdentifier(parent, identifier, fresh).has_value());
}
