#pragma once
// A store in a temporary folder for the share helpers' tests: a note context over it, a local
// account with its default folder, and defaults of their own.
#include "foundation/NSUUID.h"
#include "foundation/NSUserDefaults.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

class ShareStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSUserDefaults::standin_setDefaultsDirectory(defaultsFolder.path());
        NSUserDefaults::resetStandardUserDefaults();
        SVStoreLocation::setStoreDirectory(storeFolder.path());
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        noteContext = openContext();
        ASSERT_FALSE(noteContext->databaseOpenError());
        context = noteContext->managedObjectContext();
        account = SVAccount::newLocalAccountInContext(*context);
        ASSERT_TRUE(account);
        folder = account->defaultFolder();
        ASSERT_TRUE(folder);
        save();
    }
    void TearDown() override {
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        SVStoreLocation::setStoreDirectory(std::nullopt);
        NSUserDefaults::standin_setDefaultsDirectory("");
        NSUserDefaults::resetStandardUserDefaults();
    }

    // Another process: a context with its own coordinator over the same folder.
    std::shared_ptr<SVNoteContext> openContext() {
        return SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
    }
    void save() {
        auto saved = context->save();
        ASSERT_TRUE(saved) << saved.error().description();
    }
    std::shared_ptr<SVNote> savedNote(const std::string& text) {
        auto note = SVNote::newEmptyNoteInFolder(folder);
        note->setAttributedString(NSAttributedString(text));
        save();
        return note;
    }
    // The note's text as another process reads it from the store.
    std::string storedText(const std::string& identifier) {
        auto other = openContext();
        auto note = SVNote::noteWithIdentifier(identifier, *other->managedObjectContext());
        return note ? note->plainText() : "<missing>";
    }

    TemporaryDirectory storeFolder;
    TemporaryDirectory defaultsFolder;
    TemporaryDirectory filesFolder;
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVAccount> account;
    std::shared_ptr<SVFolder> folder;
};
