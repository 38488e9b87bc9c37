// The password utilities over the store's cryptor: the lock image, the rewrap prompt with its
// scripted answers, rewrapping a note's key record, and the timer that closes open notes.
#include "EditorTestSupport.h"
#include "appkit/NSAlert.h"
#include "appkit/NSImage.h"
#include "appkit/NSSecureTextField.h"
#include "editor/SVMPasswordUtilities.h"
#include "velloe_shared/crypto/SVCryptor+Passphrase.h"
#include <thread>

namespace {

// Each test starts from a note that is locked with "harbour", saved and closed again. The alerts
// take their answers from a script filled in beforehand, and time passes only when a test advances
// the clock, so a test queues its answers first and then runs the prompt. The script and the key
// timer are reached through static or free functions, not through the fixture, so they would
// outlive a test if they were not cleared.
class PasswordUtilitiesTest : public EditorTest {
public:
    void SetUp() override {
        EditorTest::SetUp();
        NSAlert::standin_resetScript();
        locked = noteWithText(NSAttributedString(u"Safe combination 12-34-56"));
        // A failed ASSERT here ends SetUp only at this point, so the saving and closing below are
        // not run on a note that never got locked.
        ASSERT_TRUE(locked->lockWithPassphrase("harbour", hint).has_value());
        // Saving now gives a clean baseline: later checks that hasChanges is false would mean
        // nothing if the locking itself were still unsaved.
        ASSERT_TRUE(context->save().has_value());
        SVCryptor::deauthenticateAllNotes();
        sheetWindow = NSWindow::make();
    }
    void TearDown() override {
        NSAlert::standin_resetScript();
        // The pending timer is cancelled before the base fixture is torn down, so that it can't
        // fire into the next test and close that test's note.
        SVCryptorCancelCachedKeyClearingTimer();
        EditorTest::TearDown();
    }
    // Runs the prompt to its end: each sheet, and the field's focus 0.1 s after each alert.
    void runPrompt() {
        // This call only starts the prompt; the alerts come up as the run loop is drained. Twenty
        // steps of 0.1 s give 2 s of test time, enough for the longest script here, which shows
        // four alerts.
        SVMPasswordUtilities::rewrapCryptoKeyForObject(locked, sheetWindow);
        for (int i = 0; i < 20; ++i) {
            NSRunLoop::main().standin_runUntilIdle();
            _clock->standin_advance(0.1);
        }
        // The last advance may have made more work due, so the loop is drained once more before
        // the caller looks at the alerts.
        NSRunLoop::main().standin_runUntilIdle();
    }

    std::string hint = "the lighthouse";
    std::shared_ptr<SVNote> locked;
    std::shared_ptr<NSWindow> sheetWindow;
};

TEST_F(PasswordUtilitiesTest, TheLockImageFollowsTheOpenState) {
    auto name = [&](uint64_t type) {
        auto image = SVMPasswordUtilities::imageForCurrentDecryptedStatusForNote(locked, type);
        return image ? image->symbolName() : std::string("nil");
    };
    EXPECT_EQ(name(0), "lock.fill");
    ASSERT_TRUE(SVCryptor::authenticateNote(*locked, "harbour"));
    EXPECT_EQ(name(0), "lock.open.fill");
    // Only type 0 yields an image here; for type 1 the result is null, which the lambda turns into
    // "nil" so that it can be compared as a string.
    EXPECT_EQ(name(1), "nil");
    // With no note at all the closed lock is returned rather than null, so the result can be
    // dereferenced directly.
    EXPECT_EQ(SVMPasswordUtilities::imageForCurrentDecryptedStatusForNote(nullptr, 0)->symbolName(),
              "lock.fill");

    // The vector gets its full size before the threads start. Each thread then writes its own slot
    // and nothing is reallocated, so no lock is needed around it.
    std::vector<std::shared_ptr<SVMPasswordUtilities>> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = SVMPasswordUtilities::sharedInstance(); });
    // The slots are read only after the joins, which order the threads' writes before the
    // comparisons.
    for (auto& thread : threads)
        thread.join();
    for (const auto& instance : seen)
        EXPECT_EQ(instance, SVMPasswordUtilities::sharedInstance());
}

TEST_F(PasswordUtilitiesTest, CancellingTheFirstAlertChangesNothing) {
    const SVCryptoRecord before = locked->cryptoRecord();
    // The correct password is typed on purpose: if the record stays the same, that is due to the
    // Cancel button and not to a failed check of the password.
    NSAlert::standin_scriptResponseTypingText(NSAlertSecondButtonReturn, "harbour");
    runPrompt();
    ASSERT_EQ(NSAlert::standin_shownAlerts().size(), 1u);
    const auto& alert = NSAlert::standin_shownAlerts()[0];
    EXPECT_EQ(alert.messageText, "Enter password to diverge crypto");
    EXPECT_EQ(alert.buttonTitles, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(alert.accessoryViewClassName, "NSSecureTextField");
    EXPECT_TRUE(alert.asSheet);
    EXPECT_EQ(locked->cryptoRecord(), before);
    EXPECT_FALSE(locked->hasChanges());
}

TEST_F(PasswordUtilitiesTest, AWrongPasswordOffersAnotherTryWithTheHintAndAFreshField) {
    const SVCryptoRecord before = locked->cryptoRecord();
    // "lighthouse" is a wrong password of ten characters, which is why ten bullets are expected
    // below. The four answers in this script pair up with four alerts: prompt, error, prompt,
    // error.
    NSAlert::standin_scriptResponseTypingText(NSAlertFirstButtonReturn, "lighthouse");
    NSAlert::standin_scriptResponse(NSAlertFirstButtonReturn);  // Try Again
    NSAlert::standin_scriptResponse(NSAlertFirstButtonReturn);  // OK with nothing typed: wrong again
    NSAlert::standin_scriptResponse(NSAlertSecondButtonReturn); // Cancel
    runPrompt();
    const auto& shown = NSAlert::standin_shownAlerts();
    // This has to be an ASSERT, since the lines below index up to shown[3] and would read past the
    // end of a shorter list.
    ASSERT_EQ(shown.size(), 4u);
    // The typed password shows as one bullet per character.
    EXPECT_EQ(shown[0].accessoryText, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    EXPECT_EQ(shown[1].messageText, "Password was not correct");
    EXPECT_EQ(shown[1].informativeText, "Hint: the lighthouse");
    EXPECT_EQ(shown[1].buttonTitles, (std::vector<std::string>{"Try Again", "Cancel"}));
    // Try Again: a fresh prompt whose field is empty.
    EXPECT_EQ(shown[2].messageText, "Enter password to diverge crypto");
    EXPECT_EQ(shown[2].accessoryText, "");
    EXPECT_EQ(shown[3].messageText, "Password was not correct");
    EXPECT_EQ(locked->cryptoRecord(), before);

    // Without a hint there is no informative text; a hint is never read as a format.
    NSAlert::standin_resetScript();
    // The reset above has emptied the list of shown alerts as well as the script: the next run
    // expects 2 alerts, not 4 + 2.
    locked->setPasswordHint(std::nullopt);
    NSAlert::standin_scriptResponseTypingText(NSAlertFirstButtonReturn, "nope");
    NSAlert::standin_scriptResponse(NSAlertSecondButtonReturn);
    runPrompt();
    ASSERT_EQ(NSAlert::standin_shownAlerts().size(), 2u);
    EXPECT_EQ(NSAlert::standin_shownAlerts()[1].informativeText, "");
    NSAlert::standin_resetScript();
    // Used as a format string, this hint would make the formatter look for arguments that were not
    // passed. The expected text therefore repeats every percent sign unchanged.
    locked->setPasswordHint(std::string("100%s %@ %n"));
    NSAlert::standin_scriptResponseTypingText(NSAlertFirstButtonReturn, "nope");
    NSAlert::standin_scriptResponse(NSAlertSecondButtonReturn);
    runPrompt();
    ASSERT_EQ(NSAlert::standin_shownAlerts().size(), 2u);
    EXPECT_EQ(NSAlert::standin_shownAlerts()[1].informativeText, "Hint: 100%s %@ %n");
}

TEST_F(PasswordUtilitiesTest, TheFieldTakesTheFocusATenthOfASecondAfterTheAlert) {
    NSAlert::standin_scriptResponse(NSAlertSecondButtonReturn);
    // The prompt is started directly because runPrompt advances the clock well beyond 0.1 s, and
    // the focus would have moved before the test could watch it.
    SVMPasswordUtilities::rewrapCryptoKeyForObject(locked, sheetWindow);
    NSRunLoop::main().standin_runUntilIdle();
    ASSERT_EQ(NSAlert::standin_shownAlerts().size(), 1u);
    // The record of the alert holds its accessory view weakly. Locking it here keeps the field
    // alive for the rest of the test.
    auto field = NSAlert::standin_shownAlerts()[0].accessoryView.lock();
    ASSERT_TRUE(std::dynamic_pointer_cast<NSSecureTextField>(field));
    EXPECT_EQ(field->frame(), NSMakeRect(0, 0, 200, 24));
    // The alert's panel holds the field; watch who gets its keyboard focus.
    auto panel = field->window();
    ASSERT_TRUE(panel);
    std::vector<std::shared_ptr<NSObject>> focused;
    auto observation =
        panel->keyValueObservers().observe("firstResponder", [&](const NSKeyValueChange& change) {
            focused.push_back(change.newValue.object<NSObject>());
        });
    // The clock stops at 0.09 s, just short of the delay, and the next step takes it to 0.11 s.
    // The focus change must fall between these two points.
    _clock->standin_advance(0.09);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_TRUE(focused.empty());
    _clock->standin_advance(0.02);
    NSRunLoop::main().standin_runUntilIdle();
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0], std::static_pointer_cast<NSObject>(field));
}

TEST_F(PasswordUtilitiesTest, TheRightPasswordRewrapsTheKeyAndTheNoteStillOpens) {
    const SVCryptoRecord before = locked->cryptoRecord();
    NSAlert::standin_scriptResponseTypingText(NSAlertFirstButtonReturn, "harbour");
    runPrompt();
    // A single alert means that the password was accepted, because a wrong one brings up a second
    // alert.
    ASSERT_EQ(NSAlert::standin_shownAlerts().size(), 1u);
    const SVCryptoRecord after = locked->cryptoRecord();
    // A new salt and a new wrapped key show that the wrapping was redone even though the
    // passphrase is the same.
    EXPECT_NE(after.salt, before.salt);
    EXPECT_NE(after.wrappedKey, before.wrappedKey);
    // The sealed text is untouched: same IV and tag, and it opens with the passphrase through
    // the new record and no longer through the old salt.
    EXPECT_EQ(after.initializationVector, before.initializationVector);
    EXPECT_EQ(after.tag, before.tag);
    EXPECT_EQ(after.passwordHint, hint);
    EXPECT_FALSE(locked->hasChanges()) << "the new record was saved";
    auto sealed = locked->noteData();
    ASSERT_TRUE(sealed);
    // The stored data is opened with the new record alone, without going through the note, so no
    // key cached for the note can help.
    auto opened = SVCryptor::openDataWithPassphrase(after, *sealed, "harbour");
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(SVCryptor::authenticateNote(*locked, "harbour"));
    EXPECT_NE(NSUTF8(locked->attributedString().string()).find("12-34-56"), std::string::npos);
}

TEST_F(PasswordUtilitiesTest, ARecordIsRewrappedOnlyWithItsPassphrase) {
    const SVCryptoRecord record = locked->cryptoRecord();
    auto wrong = SVCryptorRewrappedRecord(record, "lighthouse");
    ASSERT_FALSE(wrong.has_value());
    // The error code matters as well as the failure: it tells a wrong passphrase from a record
    // that can't be rewrapped for another reason.
    EXPECT_EQ(wrong.error().code(), SVCryptorErrorWrongPassphrase);
    EXPECT_TRUE(SVCryptorIsPassphraseCorrectForRecord(record, "harbour"));
    // An empty passphrase simply counts as wrong.
    EXPECT_FALSE(SVCryptorIsPassphraseCorrectForRecord(record, ""));
    auto rewrapped = SVCryptorRewrappedRecord(record, "harbour");
    ASSERT_TRUE(rewrapped.has_value());
    EXPECT_TRUE(SVCryptorIsPassphraseCorrectForRecord(*rewrapped, "harbour"));
    EXPECT_TRUE(SVCryptor::isValidRecord(*rewrapped));
    // An attachment answers for the note that seals it; an unlocked note is refused.
    auto plain = noteWithText(NSAttributedString(u"plain"));
    EXPECT_FALSE(SVCryptorIsPassphraseCorrectForObject("harbour", *plain));
    // For a note without a lock the result holds no value, so callers must check it before using a
    // record.
    EXPECT_FALSE(SVCryptorRewrapAndDivergeKeyForObject(*plain, "harbour").has_value());
    auto attachment = SVAttachment::newAttachmentWithIdentifier({}, locked);
    EXPECT_TRUE(SVCryptorIsPassphraseCorrectForObject("harbour", *attachment));
}

TEST_F(PasswordUtilitiesTest, TheCachedKeyTimerClosesOpenNotesAndTellsTheViews) {
    ASSERT_TRUE(SVCryptor::authenticateNote(*locked, "harbour"));
    int told = 0;
    // The handler captures the local counter by reference, so the observer has to be removed
    // before the test returns.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        SVPasswordUtilitiesAuthenticationChangedNotification, NSAny(), nullptr,
        [&](const NSNotification&) { ++told; });
    SVMPasswordUtilities::resetTimeoutTimer();
    EXPECT_TRUE(SVCryptorIsCachedKeyClearingTimerScheduled());
    _clock->standin_advance(200);
    NSRunLoop::main().standin_runUntilIdle();
    // At this point 200 s have passed. The second reset moves the closing time from 300 s to 500 s
    // on the test's clock.
    SVMPasswordUtilities::resetTimeoutTimer(); // extended: 300 s from now
    _clock->standin_advance(200);
    NSRunLoop::main().standin_runUntilIdle();
    // The clock is at 400 s, past the first deadline of 300 s, so a note that is still open proves
    // that the old timer was replaced and not joined by a second one.
    EXPECT_TRUE(SVCryptor::isAuthenticatedForNote(*locked));
    EXPECT_EQ(told, 0);
    _clock->standin_advance(100);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(SVCryptor::isAuthenticatedForNote(*locked));
    // The views are told once for the closing, and the two resets sent nothing.
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(SVCryptorIsCachedKeyClearingTimerScheduled());
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

} // namespace
