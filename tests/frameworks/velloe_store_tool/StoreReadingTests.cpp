// Opening a store folder to read it writes nothing: a reader (an extension that writes no share
// items) opens the modern store read-only, makes no store where there is none (a folder only the
// older store holds keeps its older notes as the only ones), and adds no local account; a
// writer does not add a second local account beside one that is marked for deletion; a missing
// older store reads as an empty one.
#include "VelloeStoreStores.h"
#include "coredata/CoreData.h"
#include "foundation/NSRunLoop.h"
#include "support/TemporaryDirectory.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace {

// Every file below the folder with its size and a hash of its bytes. SQLite's shared-memory
// index and an empty write-ahead log are how a reader opens a store, not data: left out.
std::map<std::string, std::pair<size_t, size_t>> snapshotOf(const std::string& folder) {
    std::map<std::string, std::pair<size_t, size_t>> files;
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const auto name = entry.path().filename().string();
        if (name.ends_with("-shm") || (name.ends_with("-wal") && entry.file_size() == 0))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        files[entry.path().filename().string()] = {bytes.size(), std::hash<std::string>()(bytes)};
    }
    return files;
}

constexpr uint64_t kWidgetOptions =
    SVNoteContextOptionAppGroupStore | SVNoteContextOptionWidgetExtension | SVNoteContextOptionNoCloudSync;
constexpr uint64_t kPreviewOptions =
    SVNoteContextOptionAppGroupStore | SVNoteContextOptionExtension | SVNoteContextOptionNoCloudSync;
constexpr uint64_t kShareOptions =
    kPreviewOptions | SVNoteContextOptionShareExtension | SVNoteContextOptionWritesShareItems;

size_t accountsWithIdentifier(NSManagedObjectContext& context, const std::string& identifier) {
    size_t count = 0;
    for (auto& account : SVAccount::allAccountsInContext(context))
        count += account->identifier() == identifier ? 1 : 0;
    return count;
}

class StoreReading : public ::testing::Test {
protected:
    void TearDown() override { NSRunLoop::main().standin_runUntilIdle(); }
    std::shared_ptr<SVNoteContext> open(uint64_t options) {
        return SVNoteContext::make(options, SVNoteContextConfiguration{folder.path()});
    }
    TemporaryDirectory folder{"velloe-store-reading"};
};

TEST_F(StoreReading, OnlyWritersAreWriters) {
    EXPECT_TRUE(SVNoteContext::optionsAreReadOnly(kWidgetOptions));
    EXPECT_TRUE(SVNoteContext::optionsAreReadOnly(kPreviewOptions));
    EXPECT_FALSE(SVNoteContext::optionsAreReadOnly(kShareOptions));
    EXPECT_FALSE(SVNoteContext::optionsAreReadOnly(SVNoteContextOptionNoCloudSync)); // the application
}

TEST_F(StoreReading, AReaderOfAStoreWithoutAnAccountChangesNoByte) {
    {
        auto writer = open(SVNoteContextOptionNoCloudSync);
        ASSERT_FALSE(writer->databaseOpenError());
    }
    const auto before = snapshotOf(folder.path());
    ASSERT_TRUE(before.contains(kSVModernStoreFilename));
    for (uint64_t options : {kWidgetOptions, kPreviewOptions}) {
        auto reader = open(options);
        ASSERT_FALSE(reader->databaseOpenError()) << reader->databaseOpenError()->description();
        reader->addOrDeleteLocalAccountIfNecessary();
        auto context = reader->managedObjectContext();
        context->performBlockAndWait([&] {
            EXPECT_FALSE(SVAccount::localAccountInContext(*context));
            // Even a change made by mistake stays out of the file.
            SVAccount::newLocalAccountInContext(*context);
        });
        EXPECT_FALSE(reader->save()) << "a reader's save is refused";
    }
    EXPECT_EQ(snapshotOf(folder.path()), before);
}

TEST_F(StoreReading, AFolderOfTheOlderStoreOnlyGetsNoModernStore) {
    {
        auto html = NFPersistenceManager::make(folder.path());
        auto coordinator = html->createStoreIfNeeded();
        ASSERT_TRUE(coordinator.has_value());
        auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        context->setPersistentStoreCoordinator(*coordinator);
        context->performBlockAndWait([&] {
            auto account = context->insertNewObject<NFAccount>(NFEntityNameLocalAccount);
            ASSERT_TRUE(account);
            account->setIdentifier("older-local");
            ASSERT_TRUE(context->save().has_value());
        });
    }
    const auto before = snapshotOf(folder.path());
    auto reader = open(kWidgetOptions);
    EXPECT_FALSE(reader->databaseOpenError());
    reader->addOrDeleteLocalAccountIfNecessary();
    auto context = reader->managedObjectContext();
    // No modern account can win the default over the older store's.
    context->performBlockAndWait([&] { EXPECT_TRUE(SVAccount::allAccountsInContext(*context).empty()); });
    EXPECT_FALSE(std::filesystem::exists(folder.file(kSVModernStoreFilename)));
    EXPECT_EQ(snapshotOf(folder.path()), before);
}

TEST_F(StoreReading, ALocalAccountMarkedForDeletionGetsNoTwin) {
    auto writer = open(kShareOptions);
    ASSERT_FALSE(writer->databaseOpenError());
    writer->addOrDeleteLocalAccountIfNecessary();
    auto context = writer->managedObjectContext();
    context->performBlockAndWait([&] {
        auto local = SVAccount::localAccountInContext(*context);
        ASSERT_TRUE(local);
        local->setMarkedForDeletion(true);
        ASSERT_TRUE(context->save().has_value());
    });
    writer->addOrDeleteLocalAccountIfNecessary();
    auto other = open(kShareOptions); // another process's view
    other->addOrDeleteLocalAccountIfNecessary();
    auto otherContext = other->managedObjectContext();
    otherContext->performBlockAndWait(
        [&] { EXPECT_EQ(accountsWithIdentifier(*otherContext, kSVLocalAccountIdentifier), 1u); });
    context->performBlockAndWait([&] { EXPECT_FALSE(context->hasChanges()); });
}

TEST_F(StoreReading, AMissingOlderStoreIsAnEmptyOne) {
    auto html = NFPersistenceManager::make(folder.path());
    auto coordinator = html->persistentStoreCoordinator();
    ASSERT_TRUE(coordinator);
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(coordinator);
    context->performBlockAndWait([&] { EXPECT_TRUE(NFAccount::allAccountsInContext(*context).empty()); });
    EXPECT_FALSE(html->lastOpenError());
    EXPECT_FALSE(std::filesystem::exists(html->storePath())) << "reading makes no file";
    EXPECT_TRUE(snapshotOf(folder.path()).empty());
}

} // namespace
