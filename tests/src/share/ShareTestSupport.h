#pragma once
// A store in a temporary folder started as the process's shared note context, a local account,
// defaults of their own, a manual clock, and a fresh attachments manager per test.
#include "extensionkit/context/NSExtensionContext.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "foundation/NSUserDefaults.h"
#include "share/SVSharingExtensionAttachmentsManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

class ShareTemporaryFolder {
public:
    ShareTemporaryFolder()
        : _path(std::filesystem::temp_directory_path() / ("velloe-share-" + NSUUID().UUIDString())) {
        std::filesystem::create_directories(_path);
    }
    ~ShareTemporaryFolder() {
        std::error_code error;
        std::filesystem::remove_all(_path, error);
    }
    std::string path() const { return _path.string(); }
    std::string file(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

// Runs the main queue until `done` holds (providers answer on other threads; real time bound).
inline bool pumpMainUntil(const std::function<bool()>& done, double seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        NSRunLoop::main().runUntilIdle();
        std::this_thread::yield();
    }
    return true;
}

class ShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSRunLoop::setMainThreadID(std::this_thread::get_id());
        clock = std::make_shared<NSManualClock>(800000000.0);
        NSClock::setShared(clock);
        NSUserDefaults::setDefaultsDirectory(defaultsFolder.path());
        NSUserDefaults::resetStandardUserDefaults();
        SVStoreLocation::setStoreDirectory(storeFolder.path());
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        SVNoteContext::resetSharedContextForTesting();
        SVNoteContext::startSharedContextWithOptions(0x10232, SVNoteContextConfiguration{storeFolder.path()});
        SVSharingExtensionAttachmentsManager::resetSharedManagerForTesting();
        noteContext = SVNoteContext::sharedContext();
        ASSERT_TRUE(noteContext);
        context = noteContext->managedObjectContext();
        account = SVAccount::newLocalAccountInContext(*context);
        ASSERT_TRUE(account);
        folder = account->defaultFolder();
        ASSERT_TRUE(folder);
        ASSERT_TRUE(context->save());
    }
    void TearDown() override {
        NSRunLoop::main().runUntilIdle();
        SVSharingExtensionAttachmentsManager::resetSharedManagerForTesting();
        SVNoteContext::resetSharedContextForTesting();
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        SVStoreLocation::setStoreDirectory(std::nullopt);
        NSUserDefaults::setDefaultsDirectory("");
        NSUserDefaults::resetStandardUserDefaults();
        NSClock::setShared(nullptr);
    }
    std::shared_ptr<SVSharingExtensionAttachmentsManager> manager() { return SVSharingExtensionAttachmentsManager::sharedManager(); }
    std::shared_ptr<SVNote> savedNote(const std::string& text) {
        auto note = SVNote::newEmptyNoteInFolder(folder);
        note->setAttributedString(NSAttributedString(text));
        EXPECT_TRUE(context->save());
        return note;
    }
    // Extraction on a background thread, as the sheet runs it, while the main queue is pumped.
    SVAddAttachmentsManagerAttachmentInfos extract(const std::vector<std::shared_ptr<NSExtensionItem>>& items,
                                                   const std::shared_ptr<SVNote>& note) {
        auto request = NSExtensionContext::make(items);
        auto manager = SVSharingExtensionAttachmentsManager::sharedManager();
        std::atomic<bool> done{false};
        SVAddAttachmentsManagerAttachmentInfos result;
        std::thread worker([&] {
            result = manager->attachmentsFromExtensionContext(*request, note);
            done = true;
        });
        bool finished = pumpMainUntil([&] { return done.load(); });
        worker.join();
        EXPECT_TRUE(finished);
        return result;
    }

    ShareTemporaryFolder storeFolder;
    ShareTemporaryFolder defaultsFolder;
    ShareTemporaryFolder filesFolder;
    std::shared_ptr<NSManualClock> clock;
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVAccount> account;
    std::shared_ptr<SVFolder> folder;
};
