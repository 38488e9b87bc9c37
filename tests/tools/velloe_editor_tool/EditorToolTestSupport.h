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
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_shared/crypto/SVCryptor+Passphrase.h"
#include <gtest/gtest.h>
#include <tuple>

class EditorToolTest : public ::testing::Test {
public:
    void SetUp() override {
        velloe_sharedRegisterClasses();
        SVStoreLocation::setStoreDirectory(folder.path());
        SVNoteContext::standin_resetSharedContextForTesting();
        NSRunLoop::main().standin_removeAllPendingWork();
        NSClock::setShared(std::make_shared<NSManualClock>(1000));
        NSPasteboard::standin_resetAll();
        NSAlert::standin_resetScript();
        SVCloudConfiguration::sharedConfiguration().resetToDefaults();
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
    }
    void TearDown() override {
        session.reset();
        NSApplication::sharedApplication()->standin_reset();
        NSPasteboard::standin_resetAll();
        NSAlert::standin_resetScript();
        SVCryptorCancelCachedKeyClearingTimer();
        SVCryptor::deauthenticateAllNotes();
        SVNoteContext::standin_resetSharedContextForTesting();
        NSRunLoop::main().standin_removeAllPendingWork();
        SVStoreLocation::setStoreDirectory(std::nullopt);
        NSClock::setShared(nullptr);
    }
    // A new note of the paragraphs (text, style, indent), each with a tracking UUID, checklist
    // items not done.
    std::shared_ptr<SVNote>
    noteOfParagraphs(const std::vector<std::tuple<std::u16string, int32_t, NSUInteger>>& paragraphs) {
        NSMutableAttributedString text;
        for (const auto& [line, styleName, indent] : paragraphs) {
            auto style = TTMutableParagraphStyle::paragraphStyleNamed(styleName);
            style->setTrackingUUID(NSUUID::UUID().UUIDString());
            style->setIndent(indent);
            if (styleName == TTParagraphStyleChecklist)
                style->setTodo(TTTodo::todo());
            text.appendAttributedString(NSAttributedString(
                line, NSAttributes{{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
        }
        auto made = SVNote::newEmptyNoteInFolder(store.folder);
        made->setAttributedString(NSAttributedString(text));
        return made;
    }
    // Opens the note in an editor of 400 x 600 points (or the size given).
    void openNote(const std::shared_ptr<SVNote>& opened, NSSize size = NSMakeSize(400, 600)) {
        note = opened;
        auto made = VelloeEditorSession::open(note->identifier(), size);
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
