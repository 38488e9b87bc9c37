/*
 * Drives the share sheet's controller and its attachments manager through saves, refusals and
 * cancellations, then checks the outcome in the host request, the alerts shown and the note store.
 * A typical test builds attachment infos, opens a sheet with them, types or picks a destination,
 * presses Save and pumps the main run loop until the request ends. Stored results are read back by
 * note identifier, often through a second note context on the same folder, which plays the part of
 * another process. The tests share the fixture's context, folder, clock and request, along with
 * global user defaults, cloud limits and the alert log, so they set limits before pressing Save
 * and compare alert counts from before and after.
 */
#include "ShareTestSupport.h"
#include "foundation/NSString.h"
#include "share/SVSEByteCount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_ui/share/SVFileLock.h"
#include "velloe_ui/share/SVUTType.h"
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Info = SVAddAttachmentsManagerAttachmentInfo;
using Manager = SVSharingExtensionAttachmentsManager;

// Builds count separate infos, each with its own data of the given size. Callers reach the
// attachment count limit through count and the size limit through bytes; the default of 10 bytes
// stays far below the 1 MB limit that the size tests set.
SVAddAttachmentsManagerAttachmentInfos dataInfos(size_t count, size_t bytes = 10) {
    SVAddAttachmentsManagerAttachmentInfos infos;
    for (size_t i = 0; i < count; ++i) {
        auto info = Info::make();
        info->setMediaData(NSData(std::vector<uint8_t>(bytes, 7)));
        info->setMediaUTI(std::string("public.data"));
        info->setMediaFilenameExtension(std::string("bin"));
        infos.push_back(info);
    }
    return infos;
}
// ASSERT_TRUE leaves only this helper, not the calling test, which is why the function returns
// void. A null view is recorded as a failure and the caller carries on.
void type(const std::shared_ptr<SVSEMacTextView>& textView, const std::string& text) {
    ASSERT_TRUE(textView);
    textView->insertText(NSUTF16(text));
}

// Adds ways to read the outcome of a save to the shared fixture. They look at what the user, the
// next share or the store would see, not at the controller's own state.
class Save : public ShareTest {
protected:
    // Gives a copy of the newest alert, or nothing when none was shown. The log grows through a
    // test, so an old alert can still be the last one; tests that must prove a new alert also
    // compare the log's size before and after.
    std::optional<NSAlertRecord> lastAlert() const {
        const auto& shown = NSAlert::standin_shownAlerts();
        return shown.empty() ? std::nullopt : std::optional(shown.back());
    }
    // Notes of the default folder the user can see.
    size_t visibleNoteCount() const {
        auto notes = folder->notes();
        return static_cast<size_t>(
            std::count_if(notes.begin(), notes.end(), [](auto& n) { return n->isVisible(); }));
    }
    // Reads the identifier that a save leaves in the user defaults. Tests use it to find a new
    // note they hold no pointer to, and it is empty when the key is not set.
    std::optional<std::string> lastSavedNoteIdentifier() {
        return NSUserDefaults::standardUserDefaults()->stringForKey(
            kSVSharingExtensionLastSavedNoteIdentifierKey);
    }
};

// The shared words arrive in the upper view and the comment is typed into the lower one. Both must
// end up in the text of the one note whose identifier was remembered.
TEST_F(Save, NewNoteIsSavedRememberedAndTheRequestCompletes) {
    auto text =
        NSItemProvider::providerWithItem(NSAny(std::string("shared words")), UTTypePlainText.identifier());
    auto item = NSExtensionItem::make();
    item->setAttachments({text});
    auto controller = showSheet({item});
    ASSERT_TRUE(controller);
    EXPECT_EQ(NSUTF8(controller->topTextView()->string()), "shared words");
    EXPECT_TRUE(controller->saveButton()->isEnabled());
    EXPECT_FALSE(controller->progressIndicator()->isAnimating());
    type(controller->bottomTextView(), "my comment");
    controller->saveButton()->performClick(nullptr);
    ASSERT_TRUE(completed());
    EXPECT_EQ(request->state(), NSExtensionContext::State::Completed);
    // The host gets an empty list back: the sheet takes content in and returns nothing changed.
    EXPECT_TRUE(request->returnedItems().empty());
    auto identifier = lastSavedNoteIdentifier();
    ASSERT_TRUE(identifier);
    auto stored = storedText(*identifier);
    EXPECT_NE(stored.find("shared words"), std::string::npos) << stored;
    EXPECT_NE(stored.find("my comment"), std::string::npos) << stored;
    // The lock file stays on disk after the save. It is the lock on it that is released, not the
    // file that is removed.
    EXPECT_TRUE(std::filesystem::exists(storeFolder.file("Documents/SharingExtensionWriteLock")));
}

// Indexing that waits when the share ends: it is finished before the request's completion returns,
// or dropped when the host says the request expired.
TEST_F(Save, TheRequestsCompletionFinishesOrCancelsPendingIndexing) {
    for (const bool expires : {false, true}) {
        SCOPED_TRACE(expires ? "expired" : "in time");
        auto indexer = SVSearchIndexer::sharedIndexer();
        std::promise<void> release;
        // A shared future can be copied into the block, which a plain future cannot.
        auto released = release.get_future().share();
        // Atomic because the indexer runs its blocks on another thread: this thread has to go on
        // and release the first block while that one waits.
        std::atomic<bool> indexed{false};
        // An operation that runs until released keeps the next one waiting in the queue.
        indexer->addIndexingOperationWithBlock([released] { released.wait(); });
        indexer->addIndexingOperationWithBlock([&indexed] { indexed = true; });

        auto controller = sheetWith({textInfo("indexed words")});
        ASSERT_TRUE(controller);
        // Set before Save is pressed, so that the request already counts as expired when its
        // completion runs.
        request->setExpiresRequest(expires);
        controller->saveButton()->performClick(nullptr);
        if (!expires) {
            // The completion waits for the indexing, which waits for the release.
            ASSERT_TRUE(pumpMainUntil([&] { return request->isFinished(); }));
            // Released only after the request was seen to finish. The pending block therefore
            // cannot have run earlier by chance, and its having run by the next check shows that
            // the completion waited for it.
            release.set_value();
            ASSERT_TRUE(completed());
            EXPECT_TRUE(indexed.load()) << "the completion returned before the indexing ran";
            continue;
        }
        // An expired request's completion waits for nothing; the indexing is released after it.
        ASSERT_TRUE(completed());
        release.set_value();
        // Draining the queue gives a block that was wrongly kept its chance to run before the
        // check below. It also makes sure that no queued block still refers to the local flag when
        // this round ends.
        std::promise<void> drained;
        indexer->finishRemainingOperationsWithCompletionHandler([&drained] { drained.set_value(); });
        drained.get_future().wait();
        EXPECT_FALSE(indexed.load()) << "indexing went on after the request expired";
        EXPECT_EQ(manager()->cancelledCloudWorkCount(), 1u);
    }
}

// Data items bring no text, so the upper view starts empty, without placeholder text, and
// textBefore() is null until something is typed there.
TEST_F(Save, ACommentWithoutSharedTextIsKept) {
    auto controller = sheetWith(dataInfos(1));
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->showingPlaceholderText());
    EXPECT_FALSE(controller->textBefore());
    type(controller->topTextView(), "typed first");
    ASSERT_TRUE(controller->textBefore());
    EXPECT_EQ(NSUTF8(controller->textBefore()->string()), "typed first");
    // White space alone is no text.
    type(controller->bottomTextView(), " \n ");
    EXPECT_FALSE(controller->textAfter());
}

// With a maximum of 3 and a note that holds 2, sharing 2 more would make 4, so the alert offers 3
// - 2 = 1 more. A new note starts from 0, so 4 items are refused and the alert offers the whole 3.
TEST_F(Save, LimitAlertsAndTheirTexts) {
    auto& configuration = SVCloudConfiguration::sharedConfiguration();
    configuration.setMaxAttachmentsPerNote(3);
    auto note = savedNote("abc");
    // Fills the note through the manager directly, so no sheet, limit alert or request is involved
    // in the setup.
    context->performBlockAndWait([&] { manager()->saveAttachments(dataInfos(2), note, nullptr, nullptr); });
    ASSERT_EQ(note->visibleTopLevelAttachments().size(), 2u);
    // Not remembered: each sheet starts without a destination note.
    (void)NSUserDefaults::standardUserDefaults()->removeObjectForKey(
        kSVSharingExtensionLastSavedNoteIdentifierKey);

    struct Case {
        const char* name;
        bool intoNote;
        size_t items;
        std::string message;
        std::string informative;
    };
    const std::vector<Case> cases{
        {"existing note, too many", true, 2, "Too many attachments.",
         "At most 1 more attachments can be added."},
        {"new note, too many", false, 4, "Too many attachments.", "At most 3 attachments can be added."},
    };
    for (const auto& c : cases) {
        auto controller = sheetWith(dataInfos(c.items));
        if (c.intoNote)
            controller->selectionChangedToNote(note, nullptr, nullptr);
        // The log still holds the alerts of earlier rounds, so the check is for exactly one more
        // than before.
        size_t before = NSAlert::standin_shownAlerts().size();
        controller->saveButtonPressed();
        ASSERT_EQ(NSAlert::standin_shownAlerts().size(), before + 1) << c.name;
        EXPECT_EQ(lastAlert()->messageText, c.message) << c.name;
        EXPECT_EQ(lastAlert()->informativeText, c.informative) << c.name;
        EXPECT_TRUE(lastAlert()->asSheet) << c.name;
        // The request waits for the alert to end, then completes without saving.
        EXPECT_FALSE(request->isFinished()) << c.name;
        EXPECT_TRUE(completed()) << c.name;
        // A refusal over a limit ends the request as completed, not as cancelled, although nothing
        // was written.
        EXPECT_EQ(request->state(), NSExtensionContext::State::Completed) << c.name;
    }
    // Still the 2 from the setup: the refused share added none of its items, not even the one that
    // would have fitted.
    EXPECT_EQ(note->visibleTopLevelAttachments().size(), 2u);

    // A note at the maximum: no count of what is left.
    context->performBlockAndWait([&] { manager()->saveAttachments(dataInfos(1), note, nullptr, nullptr); });
    // The note now holds 2 + 1 = 3 of 3, so nothing is left to offer and the alert has a different
    // title and an empty second text.
    auto full = sheetWith(dataInfos(1));
    full->selectionChangedToNote(note, nullptr, nullptr);
    full->saveButtonPressed();
    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->messageText, "Maximum attachments reached.");
    EXPECT_EQ(lastAlert()->informativeText, "");
}

// The text must stay below the maximum: with a limit of 10, the ten digits are refused and nine
// are saved. The request completes in both cases.
TEST_F(Save, LengthBoundIsStrictForANewNote) {
    SVCloudConfiguration::sharedConfiguration().setMaxNoteTextLength(10);
    for (auto [text, refused] :
         std::vector<std::pair<std::string, bool>>{{"0123456789", true}, {"012345678", false}}) {
        auto controller = sheetWith({});
        type(controller->topTextView(), text);
        size_t before = NSAlert::standin_shownAlerts().size();
        controller->saveButtonPressed();
        EXPECT_EQ(NSAlert::standin_shownAlerts().size(), before + (refused ? 1 : 0)) << text;
        if (refused) {
            EXPECT_EQ(lastAlert()->messageText, "Maximum note length reached.");
        }
        EXPECT_TRUE(completed());
    }
}

TEST_F(Save, LargeItemWarnsThenSavesIntoAnExistingNote) {
    SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
    auto note = savedNote("abc");
    // One byte over 1 MB, counted as 1024 * 1024, next to a 10-byte item that fits. The mix
    // matters: since something can still be saved, the alert is only a warning and the request
    // goes on to complete.
    auto infos = dataInfos(1, (1u << 20) + 1);
    infos.push_back(dataInfos(1)[0]);
    auto controller = sheetWith(infos);
    controller->selectionChangedToNote(note, nullptr, nullptr);
    controller->saveButtonPressed();
    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->messageText, "Large Attachments");
    EXPECT_EQ(lastAlert()->informativeText,
              "Some of these attachments are too large. Each attachment must be smaller than 1 MB.");
    ASSERT_TRUE(completed());
    EXPECT_EQ(note->visibleTopLevelAttachments().size(), 1u); // the small one; the large one is left out
}

TEST_F(Save, ADestinationThatCannotTakeTheItemsIsRefusedAndTheUserMayChooseAgain) {
    // A note that became read-only after it was chosen.
    auto note = savedNote("locked later");
    auto controller = sheetWith({textInfo("y")});
    controller->selectionChangedToNote(note, nullptr, nullptr);
    ASSERT_EQ(controller->selectedNote(), note);
    // The note is picked while it can still be edited, so the refusal has to come from a check
    // made at save time. Being shared, owned by someone else and read-only together make
    // isEditable() false.
    note->setSharedRootObject(true);
    note->setOwnerUserRecordName("_someoneElse");
    note->setSharedReadOnly(true);
    ASSERT_FALSE(note->isEditable());
    controller->saveButtonPressed();
    ASSERT_TRUE(lastAlert());
    // While the alert is up the save counts as running: Save is off and the indicator turns. Both
    // must flip back once the alert ends, or the user could not try another destination.
    EXPECT_FALSE(controller->saveButton()->isEnabled());
    EXPECT_TRUE(controller->progressIndicator()->isAnimating());
    NSRunLoop::main().standin_runUntilIdle(); // the alert is dismissed
    EXPECT_FALSE(request->isFinished());
    EXPECT_TRUE(controller->saveButton()->isEnabled());
    EXPECT_FALSE(controller->progressIndicator()->isAnimating());

    // Choosing a folder instead saves into a new note there.
    controller->selectionChangedToNote(nullptr, folder, nullptr);
    controller->saveButtonPressed();
    ASSERT_TRUE(completed());
    EXPECT_EQ(request->state(), NSExtensionContext::State::Completed);
    // The refused note keeps its exact text, so the retry wrote to the new note only.
    EXPECT_EQ(storedText(note->identifier()), "locked later");
}

TEST_F(Save, WithNeitherNoteNorFolderNothingIsLostAndTheRequestStaysOpen) {
    // A sheet that never appeared has no destination to fall back on; the chosen account has lost
    // its folders.
    auto controller = SVSEMacViewController::make();
    // The assignment inside the call makes the fixture's request the one this controller answers
    // to, so the checks below look at the right one.
    controller->beginRequestWithExtensionContext(request = NSExtensionContext::make());
    // Asking for the view loads it without showing the sheet, so the steps that run on appearing,
    // and would pick a destination, do not happen.
    ASSERT_TRUE(controller->view());
    auto bare = SVAccount::newAccountWithIdentifier("BARE", SVAccountTypeLocal, "Bare", *context);
    context->deleteObject(bare->defaultFolder());
    ASSERT_FALSE(bare->defaultFolder());
    controller->selectionChangedToNote(nullptr, nullptr, bare);
    // With no extraction running, the items are handed over by hand. They are set first and
    // announced second, so that the controller finds them when it is told they have arrived.
    controller->setAttachments({textInfo("x")});
    controller->attachmentsAvailable();
    controller->saveButtonPressed();
    ASSERT_TRUE(lastAlert());
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(request->isFinished());
    EXPECT_TRUE(controller->saveButton()->isEnabled());
    // The item is still there, so a later Save with a proper destination can use it.
    EXPECT_EQ(controller->attachments().size(), 1u);
}

// The info carries a link attachment that already exists in the context, so cancelling has to mark
// that object for deletion as well as empty the controller's list.
TEST_F(Save, CancelEndsTheRequestAsCancelledAndDeletesLinks) {
    auto temporary = SVNote::newEmptyNoteInFolder(folder);
    auto link = temporary->addURLAttachmentWithURL(*NSURL::URLWithString("https://example.com/"));
    auto info = Info::make();
    info->setAttachment(link);
    auto controller = sheetWith({info});
    controller->cancelButton()->performClick(nullptr);
    // Checked without pumping the run loop: the request is cancelled within the click itself.
    EXPECT_EQ(request->state(), NSExtensionContext::State::Cancelled);
    ASSERT_TRUE(request->cancellationError());
    // The host is told through Cocoa's standard user-cancelled error, which lets it tell a
    // cancellation from a failure.
    EXPECT_EQ(request->cancellationError()->domain(), NSCocoaErrorDomain);
    EXPECT_EQ(request->cancellationError()->code(), NSUserCancelledError);
    EXPECT_TRUE(controller->attachments().empty());
    EXPECT_TRUE(link->markedForDeletion());
}

// Wraps the address as a host would share a link: a URL object registered under the URL type, not
// plain text. The string must be one that NSURL can parse, because the result is dereferenced at
// once.
std::shared_ptr<NSExtensionItem> linkItem(const char* url) {
    auto item = NSExtensionItem::make();
    item->setAttachments({NSItemProvider::providerWithItem(
        NSAny(std::make_shared<NSURL>(*NSURL::URLWithString(url))), UTTypeURL.identifier())});
    return item;
}

// A shared link waits in the note context, in no note, and reaches the store with the note it is
// saved into; no other note is made for it.
TEST_F(Save, ASharedLinkReachesTheStoreOnlyWithTheNoteItIsSavedInto) {
    // A pair of counts, notes first and attachments second. It must not move while the sheet is
    // open, and must grow by exactly one each after the save.
    const auto before = storedNotesAndAttachments();
    auto controller = showSheet({linkItem("https://example.com/shared")});
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->attachments().size(), 1u);
    auto link = controller->attachments().front()->attachment();
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->note());
    EXPECT_EQ(storedNotesAndAttachments(), before);
    type(controller->bottomTextView(), "worth reading");
    controller->saveButton()->performClick(nullptr);
    ASSERT_TRUE(completed());
    EXPECT_EQ(request->state(), NSExtensionContext::State::Completed);
    EXPECT_EQ(storedNotesAndAttachments(), std::make_pair(before.first + 1, before.second + 1));
    auto identifier = lastSavedNoteIdentifier();
    ASSERT_TRUE(identifier);
    // A fresh context on the same folder has none of this test's objects in memory, so what it
    // finds was really written to the store.
    auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
    auto saved = SVNote::noteWithIdentifier(*identifier, *other->managedObjectContext());
    ASSERT_TRUE(saved);
    auto attachments = saved->attachments();
    ASSERT_EQ(attachments.size(), 1u);
    ASSERT_TRUE(attachments.front()->URL());
    EXPECT_EQ(attachments.front()->URL()->absoluteString(), "https://example.com/shared");
    EXPECT_NE(saved->plainText().find("worth reading"), std::string::npos);
}

// However the sheet ends without a save, its links leave the context and the store never saw them.
TEST_F(Save, ASheetEndedWithoutASaveLeavesNothingBehind) {
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "closed");
        const auto before = storedNotesAndAttachments();
        // Two links, so that clearing away only the first would leave changes in the context and
        // fail the check below.
        auto controller = showSheet({linkItem("https://example.com/a"), linkItem("https://example.org/b")});
        ASSERT_TRUE(controller);
        ASSERT_EQ(controller->attachments().size(), 2u);
        auto link = controller->attachments().front()->attachment();
        if (cancel) {
            controller->cancelButton()->performClick(nullptr);
            EXPECT_EQ(request->state(), NSExtensionContext::State::Cancelled);
        } else {
            window.reset(); // the host closes the sheet
        }
        // Lets go of the test's own reference, so that the sheet can be destroyed, then runs
        // whatever work was still queued on the main loop.
        controller.reset();
        NSRunLoop::main().standin_runUntilIdle();
        // The test still holds the link object itself; having no context shows that it was taken
        // out rather than left waiting for the next save.
        EXPECT_FALSE(link->managedObjectContext());
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(storedNotesAndAttachments(), before);
    }
}

TEST_F(Save, TheSavedNoteIsPreselectedFor480Seconds) {
    auto note = savedNote("target");
    context->performBlockAndWait(
        [&] { manager()->saveAttachments({textInfo("one")}, note, nullptr, nullptr); });
    // The limit is exclusive: at 479 seconds the note is still offered, and one second later, at
    // 480, it no longer is.
    clock->standin_advance(479.0);
    EXPECT_EQ(manager()->lastNoteSavedTo(), note);
    auto controller = showSheet();
    EXPECT_EQ(controller->selectedNote(), note);
    EXPECT_EQ(controller->titleView()->titlePopUpButton()->titleOfSelectedItem(), "target");
    clock->standin_advance(1.0);
    EXPECT_FALSE(manager()->lastNoteSavedTo());
    // A remembered note that went to the trash is not preselected.
    clock->standin_advance(-480.0);
    context->deleteObject(note);
    ASSERT_TRUE(context->save());
    EXPECT_FALSE(manager()->lastNoteSavedTo());
}

// The hook runs in the middle of the save and forks a child that tries to take the same lock
// without waiting. The child must find it taken.
TEST_F(Save, AnotherProcessWaitsForTheLockWhileASaveWrites) {
    auto note = savedNote("abc");
    std::string lockPath = manager()->lockFilePath();
    int blockedStatus = -1;
    context->standin_setSaveTestHook([&]() -> std::expected<void, NSError> {
        // A save may call the hook more than once; only the first call probes the lock. The
        // starting value of -1 also makes the test fail if the hook never ran.
        if (blockedStatus != -1)
            return {};
        pid_t child = fork();
        if (child == 0) {
            // The child opens the file itself. A flock lock belongs to the open file description,
            // so a descriptor inherited through fork would share the parent's lock and not be
            // blocked by it.
            int fd = ::open(lockPath.c_str(), O_RDONLY);
            int result = ::flock(fd, LOCK_EX | LOCK_NB);
            // Exit status 0 means the lock was held by someone else, 1 that it was free or failed
            // for another reason. _exit ends the child without running the exit handlers it
            // inherited from the test program.
            _exit(result == -1 && errno == EWOULDBLOCK ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // 2 stands for a child that did not exit normally, so a crash is not mistaken for either
        // answer.
        blockedStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
        return {};
    });
    context->performBlockAndWait(
        [&] { manager()->saveAttachments({textInfo("x")}, note, nullptr, nullptr); });
    // The hook refers to local variables of this test, so it is removed before they go out of
    // scope.
    context->standin_setSaveTestHook(nullptr);
    EXPECT_EQ(blockedStatus, 0);
    // Free again once the save is done.
    SVFileLock other(lockPath);
    EXPECT_TRUE(other.tryLock());
}

TEST_F(Save, TwoSharesIntoOneNoteKeepBothSetsOfItems) {
    auto note = savedNote("start");
    // Another store context with its own open lock file, with the note read before this one saves.
    auto otherContext = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
    auto otherNote = SVNote::noteWithIdentifier(note->identifier(), *otherContext->managedObjectContext());
    ASSERT_TRUE(otherNote);
    (void)otherNote->plainText();
    // A manager of its own, so the second share has nothing from the first one in memory and can
    // learn of it only through the store.
    auto otherManager = std::make_shared<Manager>();
    context->performBlockAndWait(
        [&] { manager()->saveAttachments({textInfo("first share")}, note, nullptr, nullptr); });
    // This note object still has the text from before the first share. Writing that text back with
    // only its own addition would lose "first share", so the save has to bring in what the store
    // holds.
    otherContext->managedObjectContext()->performBlockAndWait(
        [&] { otherManager->saveAttachments({textInfo("second share")}, otherNote, nullptr, nullptr); });
    auto text = storedText(note->identifier());
    EXPECT_NE(text.find("first share"), std::string::npos) << text;
    EXPECT_NE(text.find("second share"), std::string::npos) << text;
}

// The same words exist twice in the sheet, as a shared item and as the text of the upper view, and
// must be written from only one of them.
TEST_F(Save, SharedTextShownInTheUpperViewIsSavedOnce) {
    auto controller = sheetWith({textInfo("only once")});
    controller->saveButtonPressed();
    ASSERT_TRUE(completed());
    auto identifier = lastSavedNoteIdentifier();
    ASSERT_TRUE(identifier);
    auto text = storedText(*identifier);
    auto first = text.find("only once");
    ASSERT_NE(first, std::string::npos) << text;
    // Searching again from one place after the first hit finds a second copy if there is one.
    EXPECT_EQ(text.find("only once", first + 1), std::string::npos) << text;
}

TEST_F(Save, CommandReturnInATextViewSaves) {
    auto controller = sheetWith({});
    type(controller->bottomTextView(), "quick");
    controller->bottomTextView()->keyDown(
        NSEvent::keyEvent(NSEventType::KeyDown, u"\r", NSEventModifierFlagCommand));
    ASSERT_TRUE(completed());
    // The key press is taken as a command: no line break is added to the view, nor to the stored
    // text below.
    EXPECT_EQ(NSUTF8(controller->bottomTextView()->string()), "quick");
    EXPECT_EQ(storedText(*lastSavedNoteIdentifier()), "quick");
}

TEST_F(Save, SaveDoesNothingWhileDisabledOrRunning) {
    // Plain text from a provider has to be extracted first, which gives the test a moment when the
    // sheet is visible but its items are not there yet.
    auto shared =
        NSItemProvider::providerWithItem(NSAny(std::string("late words")), UTTypePlainText.identifier());
    auto item = NSExtensionItem::make();
    item->setAttachments({shared});
    auto controller = showSheetWhileExtracting({item});
    ASSERT_TRUE(controller);
    // The items are still on their way: Save is off, and Command-Return does nothing either.
    EXPECT_FALSE(controller->hasAttachmentsArrived());
    EXPECT_FALSE(controller->saveButton()->isEnabled());
    EXPECT_TRUE(controller->progressIndicator()->isAnimating());
    controller->bottomTextView()->keyDown(
        NSEvent::keyEvent(NSEventType::KeyDown, u"\r", NSEventModifierFlagCommand));
    EXPECT_FALSE(request->isFinished());
    EXPECT_TRUE(NSAlert::standin_shownAlerts().empty());

    ASSERT_TRUE(pumpMainUntil([&] { return controller->hasAttachmentsArrived(); }));
    // Pressed twice: one save, one note, the text once.
    controller->saveButtonPressed();
    // Calls the method directly instead of clicking, so a disabled button cannot be what stops the
    // second save; the controller itself has to notice that one is running.
    controller->saveButtonPressed();
    controller->topTextView()->keyDown(
        NSEvent::keyEvent(NSEventType::KeyDown, u"\r", NSEventModifierFlagCommand));
    ASSERT_TRUE(completed());
    auto text = storedText(*lastSavedNoteIdentifier());
    auto first = text.find("late words");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("late words", first + 1), std::string::npos) << text;
    // Comparing the text alone would miss a second note with the same words, so the notes are
    // counted too.
    EXPECT_EQ(visibleNoteCount(), 1u);
}

TEST_F(Save, ADestinationAnotherProcessChangedKeepsTheSheetOpenWithAnAlert) {
    struct Case {
        const char* name;
        std::function<void(NSManagedObjectContext&, SVNote&)> change;
    };
    // Two ways to lose a destination: the note is gone from the store, or it still exists but sits
    // in the trash folder.
    const std::vector<Case> cases{
        {"deleted", [](NSManagedObjectContext& c, SVNote& n) { c.deleteObject(n.self<SVNote>()); }},
        {"sent to the trash",
         [](NSManagedObjectContext&, SVNote& n) { n.setFolder(n.account()->trashFolder()); }},
    };
    for (const auto& c : cases) {
        auto note = savedNote(std::string("target ") + c.name);
        auto controller = sheetWith({dataInfos(1)[0]});
        type(controller->bottomTextView(), "my words");
        controller->selectionChangedToNote(note, nullptr, nullptr);
        ASSERT_EQ(controller->selectedNote(), note) << c.name;
        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        auto theirs = SVNote::noteWithIdentifier(note->identifier(), *other->managedObjectContext());
        ASSERT_TRUE(theirs) << c.name;
        c.change(*other->managedObjectContext(), *theirs);
        // The change is now in the store, while this context still holds the note as it was when
        // it was selected. The save has to look at the store to find out.
        ASSERT_TRUE(other->managedObjectContext()->save()) << c.name;

        const size_t alerts = NSAlert::standin_shownAlerts().size();
        controller->saveButtonPressed();
        ASSERT_EQ(NSAlert::standin_shownAlerts().size(), alerts + 1) << c.name;
        EXPECT_EQ(lastAlert()->messageText, "This note can\u2019t be changed.") << c.name;
        NSRunLoop::main().standin_runUntilIdle(); // the alert ends
        EXPECT_FALSE(request->isFinished()) << c.name;
        EXPECT_TRUE(controller->saveButton()->isEnabled()) << c.name;
        // The gone note is no longer the destination; Save now makes a new note with everything.
        EXPECT_FALSE(controller->selectedNote()) << c.name;
        controller->saveButtonPressed();
        ASSERT_TRUE(completed()) << c.name;
        auto saved = lastSavedNoteIdentifier();
        // A different identifier shows that the second attempt made a new note and did not bring
        // the old one back.
        ASSERT_TRUE(saved && *saved != note->identifier()) << c.name;
        EXPECT_NE(storedText(*saved).find("my words"), std::string::npos) << c.name;
        // Closes this round's sheet and runs its remaining work, so that it does not reach into
        // the next round.
        window.reset();
        NSRunLoop::main().standin_runUntilIdle();
    }
}

TEST_F(Save, AnItemTooLargeForTheNoteIsAnnouncedOnce) {
    SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
    auto note = savedNote("abc");
    // Exactly 1 MB is already too large, because an attachment has to be smaller than the limit,
    // not equal to it.
    auto controller = sheetWith(dataInfos(1, 1u << 20));
    controller->selectionChangedToNote(note, nullptr, nullptr);
    const size_t alerts = NSAlert::standin_shownAlerts().size();
    controller->saveButton()->performClick(nullptr);
    // The warning comes before the save; the save that leaves the item out repeats nothing.
    ASSERT_TRUE(pumpMainUntil([&] { return controller->saveButton()->isEnabled(); }));
    ASSERT_EQ(NSAlert::standin_shownAlerts().size(), alerts + 1);
    EXPECT_EQ(lastAlert()->messageText, "Large Attachment.");
    EXPECT_FALSE(request->isFinished());
    // With no text and no item that fits, the note keeps exactly what it had.
    EXPECT_EQ(storedText(note->identifier()), "abc");
}

TEST_F(Save, WhatCouldNotBeSavedIsToldAndOfferedAgain) {
    SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
    // A new note whose only item is too large: no note, the sheet stays open.
    {
        auto controller = sheetWith(dataInfos(1, 1u << 20));
        controller->saveButtonPressed();
        ASSERT_TRUE(lastAlert());
        EXPECT_EQ(lastAlert()->messageText, "Large Attachment.");
        NSRunLoop::main().standin_runUntilIdle();
        EXPECT_FALSE(request->isFinished());
        EXPECT_TRUE(controller->saveButton()->isEnabled());
        EXPECT_EQ(visibleNoteCount(), 0u);
        // Ends the first request, so the second part starts with a sheet and request of its own.
        controller->cancelButtonPressed();
    }
    // An existing note, one item that cannot be read: the rest is saved, only it is offered again.
    auto note = savedNote("abc");
    // The file is never created, so the size check has nothing to object to and the failure shows
    // up only when the save reads it.
    auto missing = Info::makeWithFileURL(NSURL::fileURLWithPath(filesFolder.file("gone.pdf")));
    auto controller = sheetWith({dataInfos(1)[0], missing});
    type(controller->bottomTextView(), "after");
    controller->selectionChangedToNote(note, nullptr, nullptr);
    controller->saveButtonPressed();
    ASSERT_TRUE(lastAlert());
    EXPECT_EQ(lastAlert()->messageText, "An item couldn\u2019t be saved.");
    EXPECT_EQ(lastAlert()->informativeText, "1 of the shared items couldn\u2019t be added to the note.");
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(request->isFinished());
    // Only the failed item stays in the list. If the saved one stayed too, pressing Save again
    // would add it to the note a second time.
    EXPECT_EQ(controller->attachments(), (SVAddAttachmentsManagerAttachmentInfos{missing}));
    EXPECT_FALSE(controller->textAfter()); // written already
    EXPECT_EQ(note->visibleTopLevelAttachments().size(), 1u);
    EXPECT_NE(storedText(note->identifier()).find("after"), std::string::npos);
}

TEST_F(Save, TheLimitsCountWhatTheSaveWrites) {
    auto& configuration = SVCloudConfiguration::sharedConfiguration();
    // Shared text is no attachment: a note at the maximum takes it.
    configuration.setMaxAttachmentsPerNote(1);
    // One attachment of a maximum of one: a further attachment would be refused, while text still
    // goes in.
    auto full = savedNote("full");
    context->performBlockAndWait([&] { manager()->saveAttachments(dataInfos(1), full, nullptr, nullptr); });
    auto controller = sheetWith({textInfo("text only")});
    controller->selectionChangedToNote(full, nullptr, nullptr);
    size_t alerts = NSAlert::standin_shownAlerts().size();
    controller->saveButtonPressed();
    EXPECT_EQ(NSAlert::standin_shownAlerts().size(), alerts) << (lastAlert() ? lastAlert()->messageText : "");
    ASSERT_TRUE(completed());
    EXPECT_NE(storedText(full->identifier()).find("text only"), std::string::npos);

    // A new note takes exactly the maximum count.
    configuration.setMaxAttachmentsPerNote(3);
    // The count limit is inclusive, so 3 items of 3 pass, unlike the text length, where reaching
    // the maximum is already refused.
    controller = sheetWith(dataInfos(3));
    controller->selectionChangedToNote(nullptr, folder, nullptr); // not the note saved to above
    alerts = NSAlert::standin_shownAlerts().size();
    controller->saveButtonPressed();
    EXPECT_EQ(NSAlert::standin_shownAlerts().size(), alerts);
    ASSERT_TRUE(completed());

    // The note's own text, every shared text and the line breaks between them count: "abcdefg"
    // + "\n" "first" (upper view) + "\n" "second" + "\n" "x" is 22 units.
    for (auto [maximum, refused] : std::vector<std::pair<NSUInteger, bool>>{{22, true}, {23, false}}) {
        configuration.setMaxNoteTextLength(maximum);
        auto note = savedNote("abcdefg");
        controller = sheetWith({textInfo("first"), textInfo("second")});
        type(controller->bottomTextView(), "x");
        controller->selectionChangedToNote(note, nullptr, nullptr);
        alerts = NSAlert::standin_shownAlerts().size();
        controller->saveButtonPressed();
        EXPECT_EQ(NSAlert::standin_shownAlerts().size(), alerts + (refused ? 1 : 0)) << maximum;
        ASSERT_TRUE(completed()) << maximum;
        // A refused save leaves the 7 characters of the note alone, an accepted one stores all 22.
        // Bytes and text units agree here because the text is plain ASCII.
        EXPECT_EQ(storedText(note->identifier()).size(), refused ? 7u : 22u) << maximum;
    }
}

TEST_F(Save, TheRememberedNoteHasWhatAnotherProcessWroteSinceItWasRead) {
    auto note = savedNote("target");
    context->performBlockAndWait(
        [&] { manager()->saveAttachments({textInfo("one")}, note, nullptr, nullptr); });
    const std::string identifier = note->identifier();
    // Plays another process: each call opens a new context on the store, appends to the note there
    // and saves. The assertions inside leave only the lambda, so a failure is recorded but the
    // test goes on.
    auto appendElsewhere = [&](const std::string& text) {
        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        auto theirs = SVNote::noteWithIdentifier(identifier, *other->managedObjectContext());
        ASSERT_TRUE(theirs);
        theirs->mergeableString()->appendAttributedString(NSAttributedString(text));
        theirs->updateChangeCount();
        ASSERT_TRUE(other->managedObjectContext()->save());
    };
    // Held here with its text read and a change not saved, then written by another process: read
    // again, as the store has it.
    const std::string before = note->plainText();
    const std::string title = note->title();
    // A local change that is never saved. Reading the note again must drop it, so the title is
    // expected to be the stored one.
    note->setTitle("Changed here");
    appendElsewhere("\ntheirs");
    auto remembered = manager()->lastNoteSavedTo();
    // The very object held here is brought up to date, so other holders of it see the new text
    // too.
    ASSERT_EQ(remembered, note);
    EXPECT_EQ(remembered->plainText(), before + "\ntheirs");
    EXPECT_EQ(remembered->plainText(), storedText(identifier));
    EXPECT_EQ(remembered->title(), title);
    EXPECT_FALSE(remembered->hasChanges());

    // Not held here any more: the sheet finds it as the store has it now.
    remembered.reset();
    note.reset();
    appendElsewhere("\nagain");
    auto controller = showSheet();
    ASSERT_TRUE(controller->selectedNote());
    EXPECT_EQ(controller->selectedNote()->identifier(), identifier);
    // Both additions made elsewhere are there in order, after the text from the first save.
    EXPECT_EQ(controller->selectedNote()->plainText(), before + "\ntheirs\nagain");
    EXPECT_FALSE(controller->selectedNote()->hasChanges());
}

// The remembered note not held here any more, but one of its attachments still is, with its
// values read: the attachment is read again, as the store has it now, when the note is found.
// Without any attachment held, the note's attachments are not listed, and each is still read as
// stored when it is first used.
TEST_F(Save, TheRememberedNotesAttachmentsHeldHereHaveWhatAnotherProcessWrote) {
    struct Case {
        const char* name;
        bool attachmentHeld;
    };
    for (const Case& c :
         {Case{"an attachment held with its values", true}, Case{"nothing of it held", false}}) {
        SCOPED_TRACE(c.name);
        auto note = savedNote(std::string("target ") + c.name);
        auto attachment = SVAttachment::newAttachmentWithIdentifier("", note);
        attachment->setTitle("before");
        ASSERT_TRUE(context->save());
        context->performBlockAndWait(
            [&] { manager()->saveAttachments({textInfo("one")}, note, nullptr, nullptr); });
        // The identifiers are copied out because the objects themselves are let go below, and the
        // other context can find its own copies only by identifier.
        const std::string identifier = note->identifier();
        const std::string attachmentIdentifier = attachment->identifier();
        // Reading the title makes sure that the old value is loaded here, so a stale "before"
        // would show up later.
        ASSERT_EQ(attachment->title(), "before");
        // The manager keeps its last save's note: a fresh one, as the next share starts with.
        SVSharingExtensionAttachmentsManager::resetSharedManagerForTesting();
        note.reset();
        if (!c.attachmentHeld)
            attachment.reset();
        // Proves that the setup works: if anything still kept the note alive, the test would go
        // through the path for a held note instead of the one it is about.
        for (const auto& object : context->registeredObjects())
            if (auto held = std::dynamic_pointer_cast<SVNote>(object)) {
                ASSERT_NE(held->identifier(), identifier) << "the note is still held";
            }

        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        auto theirs =
            SVAttachment::attachmentWithIdentifier(attachmentIdentifier, *other->managedObjectContext());
        ASSERT_TRUE(theirs);
        theirs->setTitle("after");
        ASSERT_TRUE(other->managedObjectContext()->save());

        auto remembered = manager()->lastNoteSavedTo();
        ASSERT_TRUE(remembered);
        EXPECT_EQ(remembered->identifier(), identifier);
        // Checked before the note's attachments are listed, so the new title must come from
        // finding the note, not from the listing.
        if (attachment) {
            EXPECT_EQ(attachment->title(), "after");
        }
        auto attachments = remembered->attachments();
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments.front()->title(), "after");
        if (attachment) {
            // One context keeps one object for one stored attachment, so the list must give back
            // the object already held and not a second copy.
            EXPECT_EQ(attachments.front(), attachment);
        }
    }
}

TEST_F(Save, ARememberedNoteThatIsNoLongerVisibleIsNotPreselected) {
    auto note = savedNote("target");
    context->performBlockAndWait(
        [&] { manager()->saveAttachments({textInfo("one")}, note, nullptr, nullptr); });
    // The note is offered before the change, and the clock is not moved in this test, so only the
    // move to the trash can explain why it is refused afterwards.
    ASSERT_EQ(manager()->lastNoteSavedTo(), note);
    // Another process sends it to the trash.
    auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
    auto theirs = SVNote::noteWithIdentifier(note->identifier(), *other->managedObjectContext());
    ASSERT_TRUE(theirs);
    theirs->setFolder(theirs->account()->trashFolder());
    ASSERT_TRUE(other->managedObjectContext()->save());
    EXPECT_FALSE(manager()->lastNoteSavedTo());
    // The sheet must agree with the manager and open without a destination note.
    auto controller = showSheet();
    EXPECT_FALSE(controller->selectedNote());
}

TEST(ShareByteCount, FileSizesCount1000AndLimits1024BytesToTheKilobyte) {
    struct Case {
        uint64_t bytes;
        SVSEByteCountStyle style;
        std::string text;
    };
    // Memory style divides by 1024 and File style by 1000. 1536 bytes is 1.5 KB exactly in the
    // first and 1.536, shown as 1.5, in the second. 1000 bytes is a full kilobyte as a file size
    // but stays in bytes as a memory size, since it is below 1024.
    for (const auto& c : std::vector<Case>{{50ull << 20, SVSEByteCountStyle::Memory, "50 MB"},
                                           {1536, SVSEByteCountStyle::Memory, "1.5 KB"},
                                           {1536, SVSEByteCountStyle::File, "1.5 KB"},
                                           {1000, SVSEByteCountStyle::File, "1 KB"},
                                           {1000, SVSEByteCountStyle::Memory, "1000 bytes"},
                                           {12, SVSEByteCountStyle::File, "12 bytes"}})
        EXPECT_EQ(SVSEByteCountString(c.bytes, c.style), c.text) << c.bytes;
}

} // namespace
