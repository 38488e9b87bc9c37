/*
 * Gives every activity test a fresh note store and a time that it controls. SetUp installs the
 * clock, clears the shared note context, starts the store and then builds folders and notes from
 * the store's account; TearDown takes these down in the opposite order. A derived fixture calls
 * this SetUp first, since the members are empty until it has run.
 */
#pragma once
// An in-memory store with one account of a known user, a shared folder (the share's root) with a
// subfolder and notes, an unshared folder, and a manual clock.
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "support/InMemoryNoteStore.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVLog.h"
#include <gtest/gtest.h>

inline constexpr double kActivityTestNow = 800000000.0;

class ActivityStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<NSManualClock>(kActivityTestNow);
        NSClock::setShared(clock);
        SVNoteContext::standin_resetSharedContextForTesting();
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
        account = store.folder->account();
        ASSERT_TRUE(account);
        // The same record name appears in the participant list below, which makes that participant
        // the current user.
        account->setUserRecordName("_me");
        shared = SVFolder::newFolderInAccount(account);
        shared->setSharedRootObject(true);
        shared->setShareParticipants({{"_me", "Ana", "Ruiz", true, false}, {"_bo", "Bo", "", false, false}});
        sub = SVFolder::newFolderInParentFolder(shared);
        note = SVNote::newEmptyNoteInFolder(shared);
        subNote = SVNote::newEmptyNoteInFolder(sub);
        plain = SVFolder::newFolderInAccount(account);
        plainNote = SVNote::newEmptyNoteInFolder(plain);
        other = SVFolder::newFolderInAccount(account);
        other->setSharedRootObject(true);
    }
    void TearDown() override {
        // Work still queued could run against a store that is gone, so it is dropped first.
        NSRunLoop::main().standin_removeAllPendingWork();
        store = {};
        SVNoteContext::standin_resetSharedContextForTesting();
        NSClock::setShared(nullptr);
    }

    std::shared_ptr<NSManualClock> clock;
    InMemoryNoteStore store;
    std::shared_ptr<SVAccount> account;
    std::shared_ptr<SVFolder> shared, sub, plain, other;
    std::shared_ptr<SVNote> note, subNote, plainNote;
};
