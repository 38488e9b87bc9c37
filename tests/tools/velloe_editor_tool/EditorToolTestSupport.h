#pragma once
// A velloe-editor session on a note of an in-memory store: the store, the main queue on a manual
// clock, a clean pasteboard and alert script, and running actions with their lines joined.
#include "VelloeEditorSession.h"
#include "appkit/NSAlert.h"
#include "appkit/NSApplication.h"
#include "appkit/NSPasteboard.h"
#include "coredata/CoreData.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "support/InMemoryNoteStore.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/crypto/SVCryptor+Passphrase.h"
#include <gtest/gtest.h>

class EditorToolTest : public ::testing::Test {
public:
    void SetUp() override {
        velloe_sharedRegisterClasses();
        SVStoreLocation::setStoreDirectory(folder.path());
        SVNoteContext::resetSharedContextForTesting();
        NSRunLoop::main().removeAllPendingWork();
        NSClock::setShared(std::make_shared<NSManualClock>(1000));
        NSPasteboard::resetAll();
        NSAlert::resetScript();
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
    }
    void TearDown() override {
        session.reset();
        NSApplication::sharedApplication()->reset();
        NSPasteboard::resetAll();
        NSAlert::resetScript();
        SVCryptorCancelCachedKeyClearingTimer();
        SVCryptor::deauthenticateAllNotes();
        SVNoteContext::resetSharedContextForTesting();
        NSRunLoop::main().removeAllPendingWork();
        SVStoreLocation::setStoreDirectory(std::nullopt);
        NSClock::setShared(nullptr);
    }
    // Opens the note in an editor of 400 x 600 points.
    void openNote(const std::shared_ptr<SVNote>& opened) {
        note = opened;
        auto made = VelloeEditorSession::open(note->identifier(), NSMakeSize(400, 600));
        ASSERT_TRUE(made.has_value()) << made.error();
        session = std::move(*made);
    }
    // Runs the action and answers its lines joined.
    std::string run(const std::string& action, bool ok = true) {
        auto result = session->run(action);
        EXPECT_EQ(result.ok, ok) << action;
        std::string joined;
        for (const auto& line : result.lines)
            joined += line + "\n";
        return joined;
    }

    TemporaryDirectory folder{"velloe-editor-tool"};
    InMemoryNoteStore store;
    std::shared_ptr<SVNote> note;
    std::unique_ptr<VelloeEditorSession> session;
};
