/*
 * Gives a test of the note store a world of its own and a way to see which notifications are
 * posted. The fixture points the user defaults at one temporary folder, opens a note context over
 * another and adds a local account; tests then make notes in that account and save them through
 * the managed object context. A recorder observes from its construction to its destruction, so it
 * has to exist before the action whose notifications a test wants to read.
 */
#pragma once
// Fixtures of the note store tests: a temporary store folder, contexts over it, a defaults
// folder of their own, and a capture of posted notifications.
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSUUID.h"
#include "foundation/NSUserDefaults.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVSettingsUtilities.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Every notification of the given names, in order, with its object.
class NotificationRecorder {
public:
    explicit NotificationRecorder(std::vector<std::string> names) {
        for (auto& name : names) {
            _tokens.push_back(NSNotificationCenter::defaultCenter()->addObserverForName(
                name, NSAny(), nullptr, [this](const NSNotification& notification) {
                    // A notification may arrive on another thread while a test reads the list, so
                    // the callback and the readers share one mutex.
                    std::lock_guard lock(_mutex);
                    _received.push_back(notification);
                }));
        }
    }
    // The callbacks hold a bare this, so the observers are removed before the members they write
    // to are destroyed.
    ~NotificationRecorder() {
        for (auto& token : _tokens)
            NSNotificationCenter::defaultCenter()->removeObserver(token);
    }
    std::vector<NSNotification> received(const std::string& name) const {
        std::lock_guard lock(_mutex);
        std::vector<NSNotification> result;
        for (auto& notification : _received) {
            if (notification.name == name)
                result.push_back(notification);
        }
        return result;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(_mutex);
        std::vector<std::string> result;
        for (auto& notification : _received)
            result.push_back(notification.name);
        return result;
    }
    void clear() {
        std::lock_guard lock(_mutex);
        _received.clear();
    }

private:
    mutable std::mutex _mutex;
    std::vector<NSNotification> _received;
    std::vector<std::shared_ptr<NSObject>> _tokens;
};

// A SQLite store in a temporary folder, a note context over it, and defaults of its own.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSUserDefaults::standin_setDefaultsDirectory(defaultsFolder.path());
        NSUserDefaults::resetStandardUserDefaults();
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        noteContext = openContext();
        // A fatal failure here skips the test body but not TearDown, which therefore uses none of
        // the members set below.
        ASSERT_FALSE(noteContext->databaseOpenError()) << noteContext->databaseOpenError()->description();
        context = noteContext->managedObjectContext();
        account = SVAccount::newLocalAccountInContext(*context);
        ASSERT_TRUE(account);
    }
    void TearDown() override {
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        NSUserDefaults::standin_setDefaultsDirectory("");
        NSUserDefaults::resetStandardUserDefaults();
    }

    // Another "process": a context with its own coordinator over the same folder.
    std::shared_ptr<SVNoteContext> openContext() {
        return SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
    }

    // ASSERT_TRUE returns from save() alone: after a failed save the test counts as failed but
    // goes on with its next line.
    void save() {
        auto saved = context->save();
        ASSERT_TRUE(saved) << saved.error().description();
    }

    // Without a folder the note goes into the account's default folder. The helper does not call
    // save(); a test does that itself.
    std::shared_ptr<SVNote> newNote(const std::string& text, std::shared_ptr<SVFolder> folder = nullptr) {
        auto note = SVNote::newEmptyNoteInFolder(folder ? folder : account->defaultFolder());
        note->setAttributedString(NSAttributedString(text));
        return note;
    }

    // Members are destroyed in reverse order, so the fixture releases its account and contexts
    // before the folders go.
    TemporaryDirectory storeFolder;
    TemporaryDirectory defaultsFolder;
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVAccount> account;
};
