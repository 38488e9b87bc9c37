/*
 * SetUp puts the process-wide state in place first (clock, time zone, defaults, cloud
 * configuration, store folder), then opens the modern store, then the older one, and last installs
 * the exit recorder. A test fills the stores through the helper methods and calls save() or
 * saveHTML() itself, since the helpers only change their context. TearDown takes the widget hooks
 * out first, then drops queued work and the stores, and puts the shared settings back last. This
 * state belongs to the process, not to the fixture, so a step added to SetUp needs its counterpart
 * in TearDown.
 */
#pragma once
// Fixtures of the widget tests: a store folder with both stores (the modern store's shared
// context and the older store's main-thread context, as the extension opens them), defaults of
// their own, a manual clock, a pinned time zone, a log capture and an exit function that records
// instead of ending the test process.
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSTimeZone.h"
#include "foundation/NSUUID.h"
#include "foundation/NSUserDefaults.h"
#include "legacy_context/VelloeAssistantMainThreadContext.h"
#include "support/TemporaryDirectory.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVSettingsUtilities.h"
#include "widgets/SVWidgetNoteContexts.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// 2024-03-05T14:00:00Z, a Tuesday.
inline constexpr NSTimeInterval kWidgetTestNow = 731340000;
// 2024-03-06T00:00:00+01:00, the next midnight in Zurich after kWidgetTestNow.
inline constexpr NSTimeInterval kNextMidnight = kWidgetTestNow + 9 * 3600;

class WidgetStoreTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp at once and skips the test body, but TearDown still runs, so
    // TearDown has to cope with contexts that were not filled in yet.
    void SetUp() override {
        clock = std::make_shared<NSManualClock>(kWidgetTestNow);
        NSClock::setShared(clock);
        NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Europe/Zurich"));
        NSUserDefaults::standin_setDefaultsDirectory(defaultsFolder.path());
        NSUserDefaults::resetStandardUserDefaults();
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();

        // Set before either store opens: the modern store is also handed the path in its
        // configuration, but createStoreIfNeeded() below is given none.
        SVStoreLocation::setStoreDirectory(storeFolder.path());
        SVNoteContext::standin_resetSharedContextForTesting();
        SVNoteContext::startSharedContextWithOptions(kSVWidgetNoteContextOptions,
                                                     SVNoteContextConfiguration{storeFolder.path()});
        noteContext = SVNoteContext::sharedContext();
        ASSERT_TRUE(noteContext && !noteContext->databaseOpenError());
        context = noteContext->managedObjectContext();

        VelloeAssistantMainThreadContext::resetForTesting();
        NFPersistenceManager::standin_resetSharedManager();
        ASSERT_TRUE(NFPersistenceManager::sharedManager()->createStoreIfNeeded());
        htmlContext = VelloeAssistantMainThreadContext::sharedMainThreadContext();
        ASSERT_TRUE(htmlContext);

        SVWidgetNoteContextsTesting::reset();
        // The recorder captures this, so it must not outlive the fixture; TearDown replaces it
        // before anything else.
        SVWidgetSetExitFunction([this](int status) { exitStatuses.push_back(status); });
    }

    void TearDown() override {
        SVWidgetSetExitFunction(nullptr);
        SVWidgetNoteContextsTesting::setModernContextSource(nullptr);
        SVWidgetNoteContextsTesting::setHTMLContextSource(nullptr);
        SVWidgetNoteContextsTesting::reset();
        // Work still queued by the test is dropped while both contexts are alive, so that it can't
        // run later against released stores or inside the next test.
        NSRunLoop::main().standin_removeAllPendingWork();
        VelloeAssistantMainThreadContext::resetForTesting();
        NFPersistenceManager::standin_resetSharedManager();
        htmlContext.reset();
        context.reset();
        noteContext.reset();
        SVNoteContext::standin_resetSharedContextForTesting();
        SVStoreLocation::setStoreDirectory(std::nullopt);
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        NSUserDefaults::standin_setDefaultsDirectory("");
        NSUserDefaults::resetStandardUserDefaults();
        NSTimeZone::setDefaultTimeZone(std::nullopt);
        NSClock::setShared(nullptr);
    }

    // --- the modern store ---
    std::shared_ptr<SVAccount> localAccount() {
        // Looks for an account before making one, so that repeated calls in a test don't each add
        // another.
        auto account = SVAccount::localAccountInContext(*context);
        if (!account) {
            account = SVAccount::newLocalAccountInContext(*context);
        }
        return account;
    }
    // The title becomes the first line and the body the second. The age counts back from
    // kWidgetTestNow, not from the clock, so 60 gives 731339940 even after a test has moved the
    // clock. The date is set after the text, so this value is the one that stands.
    std::shared_ptr<SVNote> newNote(const std::string& title, const std::shared_ptr<SVFolder>& folder,
                                    NSTimeInterval modifiedSecondsAgo = 0) {
        auto note = SVNote::newEmptyNoteInFolder(folder);
        note->setAttributedString(NSAttributedString(title + "\nBody of " + title));
        note->setModificationDate(NSDate(kWidgetTestNow - modifiedSecondsAgo));
        return note;
    }
    // An ASSERT in a helper ends only the helper: after a failed save the test counts as failed,
    // but its body goes on.
    void save() {
        auto saved = context->save();
        ASSERT_TRUE(saved) << saved.error().description();
    }

    // --- the older store ---
    std::shared_ptr<NFAccount> newHTMLLocalAccount(const std::string& name = "On My Mac") {
        // Inserts a further account on each call, unlike localAccount().
        auto account = htmlContext->insertNewObject<NFAccount>(NFEntityNameLocalAccount);
        account->setName(name);
        account->setEnabled(true);
        return account;
    }
    std::shared_ptr<NFNote> newHTMLNote(const std::string& title, const std::shared_ptr<NFFolder>& folder,
                                        NSTimeInterval modifiedSecondsAgo = 0) {
        auto note = NFNote::newNoteInFolder(folder);
        note->setHtmlString("<h1>" + title + "</h1><p>Older text of " + title + "</p>");
        note->setTitle(title);
        note->setModificationDate(NSDate(kWidgetTestNow - modifiedSecondsAgo));
        return note;
    }
    void saveHTML() {
        auto saved = htmlContext->save();
        ASSERT_TRUE(saved) << saved.error().description();
    }

    // Turns a missing URL into an empty string, so tests can compare plain strings and a mismatch
    // prints readably.
    static std::string urlString(const std::optional<NSURL>& url) {
        return url ? url->absoluteString() : std::string();
    }

    // Members are destroyed in reverse order, so the two folders, declared first, outlive the
    // contexts below.
    TemporaryDirectory storeFolder;
    TemporaryDirectory defaultsFolder;
    std::shared_ptr<NSManualClock> clock;
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<NSManagedObjectContext> htmlContext;
    std::vector<int> exitStatuses;
    SVLogCapture log;
};
