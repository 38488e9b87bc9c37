// Previews of archive packages: the archive ziravazer's states and opens, the notes ziravazer's
// list, the view controller's labels, buttons and content, and that a preview never touches the
// user's own notes.
#include "appkit/NSButton.h"
#include "appkit/NSProgressIndicator.h"
#include "appkit/NSTextField.h"
#include "archive/SVArchiveNotesZiravazer.h"
#include "archive/SVArchiveSettings.h"
#include "foundation/NSRunLoop.h"
#include "support/InMemoryNoteStore.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_support/SVLog.h"
#include "ziravaz/SVArchiveNotesZiravazViewController.h"
#include "ziravaz/SVMNoteQuickLookViewController.h"
#include "ziravaz/SVMNoteZiravazController.h"
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Identifier and text are pasted into the JSON unescaped, so callers must pass strings without
// quotes, backslashes or line breaks.
std::string noteRecord(std::string_view identifier, std::string_view text) {
    return std::string(R"({"typeIdentifier":"com.corvane.velloe.note","identifier":")") +
           std::string(identifier) + R"(","isPinned":false,"content":{"text":")" + std::string(text) +
           R"(","attributes":[]}})";
}

// It has a title and encryptedData but no content, so it can be listed as "Codes" while an attempt
// to open it fails.
constexpr std::string_view kLockedNote =
    R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"L","isPinned":false,"title":"Codes",)"
    R"("encryptedData":{"iterationCount":20000,"salt":"AAAA","initializationVector":"AAAA","tag":"AAAA",)"
    R"("wrappedKey":"AAAA","passwordHint":"","data":"AAAA"}})";

// Record reads wait until the test lets the n-th one go.
class GatedFileManager : public SVArchiveFileManager {
public:
    // Tickets are numbered from 1 in the order in which reads arrive. Each read sleeps until its
    // own number is released, so a read that is never released keeps its thread waiting.
    std::expected<NSData, NSError> contents(const NSURL& url, size_t limit) override {
        std::unique_lock lock(_mutex);
        const int ticket = ++_issued;
        _changed.notify_all();
        // Waiting gives the mutex up, which lets a second read take ticket 2 while ticket 1 is
        // still held. The condition looks in the set, so a release that came before the wait is
        // not lost.
        _changed.wait(lock, [&] { return _released.contains(ticket); });
        // The real read runs without the lock, so a slow read does not hold up the gate for
        // others.
        lock.unlock();
        return SVArchiveFileManager::contents(url, limit);
    }
    // The number stays in the set, so a ticket may be released before its read has arrived.
    void release(int ticket) {
        std::lock_guard lock(_mutex);
        _released.insert(ticket);
        _changed.notify_all();
    }
    // Tests poll this to learn that a read has reached the gate before they stop its open or let
    // it go.
    int issued() {
        std::lock_guard lock(_mutex);
        return _issued;
    }

private:
    // Guards both the counter and the released set, which are shared by the test and the threads
    // that read.
    std::mutex _mutex;
    std::condition_variable _changed;
    int _issued = 0;
    std::set<int> _released;
};

class ArchivePreviewTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store)); }
    // Runs what is still queued while the store and the directory exist, since the fixture's
    // members are destroyed only after TearDown.
    void TearDown() override { NSRunLoop::main().standin_runUntilIdle(); }

    // A package of notes at its top level and, when asked, one in a folder.
    NSURL package(const std::vector<std::pair<std::string, std::string>>& notes, bool lockedNote = false,
                  bool folderNote = false) {
        // The counter gives each package of a test its own root: p1, p2 and so on.
        const fs::path root =
            fs::path(directory.path()) / ("p" + std::to_string(++packages) + ".velloearchive");
        writeText(root / "info.json", R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1})");
        // The record written here has no title. The list test expects "Alpha" and not "First", so
        // the listed title comes from the directory name. The identifier becomes "ID-Alpha".
        for (const auto& [title, text] : notes)
            writeText(root / (title + ".note") / "info.json", noteRecord("ID-" + title, text));
        if (lockedNote)
            writeText(root / "Codes.note" / "info.json", kLockedNote);
        if (folderNote) {
            writeText(root / "Work.folder" / "info.json",
                      R"({"typeIdentifier":"com.corvane.velloe.folder","identifier":"F","title":"Work"})");
            writeText(root / "Work.folder" / "Zeta.note" / "info.json", noteRecord("Z", "In a folder"));
        }
        return NSURL::fileURLWithPath(root.string(), true);
    }
    static bool waitFor(const std::function<bool()>& condition) {
        // The result tells whether the condition came true, so callers assert it before they use
        // what a callback filled in.
        return NSRunLoop::main().standin_runUntil(condition, 20);
    }

    // Declared first and so destroyed last: the package files outlast the store.
    TemporaryDirectory directory{"velloe-archive-preview"};
    int packages = 0;
    InMemoryNoteStore store;
};

} // namespace

TEST_F(ArchivePreviewTest, NotesAreListedFlatAndOpenedOnceForEveryWaitingCaller) {
    auto made = SVArchiveNotesZiravazer::make(package({{"Alpha", "First"}, {"Beta", "Second"}}, true, true));
    ASSERT_TRUE(made) << made.error().localizedDescription();
    auto ziravazer = *made;
    std::vector<std::optional<std::string>> titles;
    for (const auto& note : ziravazer->notes())
        titles.push_back(note.title);
    // "Zeta" lies inside Work.folder but is listed beside the others, and the folder itself has no
    // entry.
    EXPECT_EQ(titles, (std::vector<std::optional<std::string>>{"Alpha", "Beta", "Codes", "Zeta"}));

    const auto alpha = ziravazer->notes()[0];
    std::vector<std::pair<int, std::shared_ptr<SVNote>>> calls;
    auto first = ziravazer->startZiravazing(alpha, [&](auto note, auto) { calls.emplace_back(1, note); });
    // The second start comes while the first open is under way. It joins that open and gets the
    // same progress object, and both callbacks later receive the same note, in the order they were
    // added.
    auto second = ziravazer->startZiravazing(alpha, [&](auto note, auto) { calls.emplace_back(2, note); });
    EXPECT_EQ(first, second);
    // The run loop has not turned yet, so neither start can have finished the open.
    EXPECT_EQ(ziravazer->stateOf(alpha).state, SVArchiveNotesZiravazer::State::opening);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[0].first, 1);
    ASSERT_TRUE(calls[0].second);
    EXPECT_EQ(calls[0].second, calls[1].second);
    EXPECT_EQ(calls[0].second->plainText(), "First");
    ASSERT_TRUE(calls[0].second->account());
    EXPECT_TRUE(calls[0].second->account()->isInMemoryAccount());

    // An opened note is answered at once; a stop marks it for deletion.
    std::shared_ptr<SVNote> again;
    auto done = ziravazer->startZiravazing(alpha, [&](auto note, auto) { again = note; });
    // Checked without waiting, because for an open note the callback runs inside startZiravazing.
    EXPECT_EQ(again, calls[0].second);
    EXPECT_EQ(done->completedUnitCount(), 1);
    EXPECT_EQ(done->totalUnitCount(), 1);
    // A stop lets go of the note: it leaves the store, so that what was stepped past costs the
    // steps after it nothing.
    const std::string identifier = again->identifier();
    // Finding the note before the stop makes the null lookup afterwards count as the work of the
    // stop. The variable again keeps the object alive, so its deletion mark can still be read.
    ASSERT_NE(SVNote::noteWithIdentifier(identifier, *store.context), nullptr);
    ziravazer->stopZiravazing(alpha);
    EXPECT_TRUE(again->markedForDeletion());
    EXPECT_EQ(SVNote::noteWithIdentifier(identifier, *store.context), nullptr);
    EXPECT_EQ(ziravazer->stateOf(alpha).state, SVArchiveNotesZiravazer::State::closed);

    // A locked note fails and stays failed; a note that is not in the package fails at once.
    std::shared_ptr<NSError> lockedError;
    // Index 2 is "Codes", the locked note in the list checked above.
    ziravazer->startZiravazing(ziravazer->notes()[2], [&](auto, auto error) { lockedError = error; });
    ASSERT_TRUE(waitFor([&] { return lockedError != nullptr; }));
    EXPECT_EQ(lockedError->domain(), SVArchiveZiravazerErrorDomain);
    EXPECT_EQ(lockedError->localizedDescription(), "This note is locked.");
    std::shared_ptr<NSError> missing;
    // No wait here either: the callback has run with code 4 by the time the call returns, and the
    // progress has 0 units because there was nothing to open.
    auto none = ziravazer->startZiravazing({NSURL::fileURLWithPath("/nowhere/x.note"), "x"},
                                           [&](auto, auto error) { missing = error; });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), 4);
    EXPECT_EQ(none->totalUnitCount(), 0);
}

TEST_F(ArchivePreviewTest, AnOpenThatWasStoppedNeverCompletesTheOpenAfterIt) {
    auto gate = std::make_shared<GatedFileManager>();
    // This returns although no ticket has been released, so making the ziravazer does not read
    // through the gate and ticket 1 is left for the note.
    auto made = SVArchiveZiravazer::make(package({{"Alpha", "First"}}), gate);
    ASSERT_TRUE(made);
    auto ziravazer = *made;
    SVArchiveObjectReference alpha;
    for (const auto& entry : ziravazer->objects())
        if (entry.reference.kind == SVObjectReferenceKind::note)
            alpha = entry.reference;

    std::shared_ptr<NSError> firstError;
    ziravazer->startZiravazing(alpha, [&](auto, auto error) { firstError = error; });
    // The read must have reached the gate before the stop. Otherwise it might take its ticket
    // later and the numbers would no longer match the opens.
    ASSERT_TRUE(waitFor([&] { return gate->issued() == 1; }));
    ziravazer->stopZiravazing(alpha);
    // The stop itself answers the waiting callback with a cancellation, while the read is still
    // held.
    ASSERT_TRUE(firstError);
    EXPECT_EQ(firstError->code(), NSUserCancelledError);

    std::shared_ptr<SVCloudSyncingObject> opened;
    std::shared_ptr<NSError> secondError;
    bool secondCalled = false;
    ziravazer->startZiravazing(alpha, [&](auto object, auto error) {
        secondCalled = true;
        opened = object;
        secondError = error;
    });
    ASSERT_TRUE(waitFor([&] { return gate->issued() == 2; }));
    // Starts before the release, so that the message about the late result cannot be missed.
    SVLogCapture log;
    gate->release(1);
    // The log line shows that the first read's result has arrived and been dropped. Without this
    // wait, the check that the second callback has not run would prove nothing.
    ASSERT_TRUE(waitFor([&] { return log.contains("Ziravaz object is in unexpected state"); }));
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(ziravazer->stateOf(alpha)->state, SVArchiveZiravazer::State::opening);

    // Only the second open's own read may complete it.
    gate->release(2);
    ASSERT_TRUE(waitFor([&] { return secondCalled; }));
    EXPECT_FALSE(secondError);
    ASSERT_TRUE(opened);
    EXPECT_EQ(ziravazer->stateOf(alpha)->state, SVArchiveZiravazer::State::opened);
}

TEST_F(ArchivePreviewTest, APreviewNeverTouchesTheUsersNoteOfTheSameIdentifier) {
    SVInternalSettingOverride demo(SVInternalSettingsVestrelDemoModeEnabledKey, true);
    // Makes sure that the override took effect. With identifiers retained, an import returns and
    // moves the note that already has the identifier, and that is what a preview must not do here.
    ASSERT_TRUE(SVArchiveImporterConfiguration::defaultConfiguration().retainsIdentifiers);
    // package() gives the note "Alpha" the identifier "ID-Alpha", so the user's note and the
    // archived one collide on purpose.
    auto mine = SVNote::newNoteWithIdentifier("ID-Alpha", store.folder);
    mine->setAttributedString(NSAttributedString("Mine"));
    ASSERT_TRUE(store.context->save());

    auto made = SVArchiveNotesZiravazer::make(package({{"Alpha", "From the package"}}));
    ASSERT_TRUE(made);
    std::shared_ptr<SVNote> shown;
    (*made)->startZiravazing((*made)->notes()[0], [&](auto note, auto) { shown = note; });
    ASSERT_TRUE(waitFor([&] { return shown != nullptr; }));
    EXPECT_NE(shown, mine);
    EXPECT_NE(shown->identifier(), "ID-Alpha");
    EXPECT_EQ(shown->plainText(), "From the package");
    EXPECT_EQ(mine->plainText(), "Mine");
    EXPECT_EQ(mine->folder(), store.folder);
    (*made)->stopZiravazing((*made)->notes()[0]);
    // A stop marks the previewed note for deletion, so the user's note must not be the one it
    // hits.
    EXPECT_FALSE(mine->markedForDeletion());
}

TEST_F(ArchivePreviewTest, TheViewControllerShowsOneNoteAtATimeAndMovesBetweenThem) {
    auto made = SVArchiveNotesZiravazer::make(package({{"Alpha", "First"}, {"Beta", "Second"}}, true));
    ASSERT_TRUE(made);
    auto controller = SVArchiveNotesZiravazViewController::make();
    controller->setArchiveNotesZiravazer(*made);
    auto root = controller->view();
    ASSERT_TRUE(root);
    // The labels are read only after the view has a size and has been laid out, which is repeated
    // after later changes too.
    root->setFrame(NSMakeRect(0, 0, 500, 600));
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(controller->subtitleLabel->stringValue(), "1 of 3");
    EXPECT_EQ(controller->titleLabel->stringValue(), "Alpha");
    EXPECT_FALSE(controller->previousNoteButton->isEnabled());
    EXPECT_TRUE(controller->nextNoteButton->isEnabled());
    EXPECT_FALSE(controller->progressIndicator->isHidden());
    EXPECT_TRUE(controller->progressIndicator->isAnimating());

    // Settled covers failure as well as success: the same wait is used further down for the locked
    // note.
    ASSERT_TRUE(waitFor([&] { return controller->isCurrentNoteSettled(); }));
    root->layoutSubtreeIfNeeded();
    auto embedded = controller->noteZiravazController();
    ASSERT_TRUE(embedded);
    auto alpha = embedded->note();
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->plainText(), "First");
    EXPECT_TRUE(controller->progressIndicator->isHidden());
    // Asks for another layout pass although nothing has changed, to see that the embedded
    // controller is kept.
    root->setNeedsLayout(true);
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(controller->noteZiravazController(), embedded); // the same note is not embedded again

    controller->previousNoteButton->performClick(nullptr); // disabled: nothing happens
    EXPECT_EQ(controller->currentNoteIndex(), 0u);
    controller->nextNoteButton->performClick(nullptr);
    EXPECT_TRUE(alpha->markedForDeletion()); // the first note was let go before the second opened
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(controller->subtitleLabel->stringValue(), "2 of 3");
    // Beta has not been opened yet, and the controller that showed Alpha must already be gone.
    EXPECT_FALSE(controller->noteZiravazController());
    EXPECT_TRUE(controller->previousNoteButton->isEnabled());
    EXPECT_TRUE(controller->nextNoteButton->isEnabled());

    // Moves on while Beta's open may still be under way, so that leaving an unfinished note is
    // covered too.
    controller->showNextNote();
    ASSERT_TRUE(waitFor([&] { return controller->isCurrentNoteSettled(); }));
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(controller->subtitleLabel->stringValue(), "3 of 3");
    EXPECT_FALSE(controller->nextNoteButton->isEnabled());
    EXPECT_FALSE(controller->errorContentView->isHidden());
    EXPECT_EQ(controller->errorTitleLabel->stringValue(), "Cannot Ziravaz Note");
    EXPECT_EQ(controller->errorDescriptionLabel->stringValue(), "This note is locked.");
    // On the last note, a direct call that goes past the disabled button leaves the index at 2.
    controller->showNextNote();
    EXPECT_EQ(controller->currentNoteIndex(), 2u);
}

TEST_F(ArchivePreviewTest, APackageWithoutNotesShowsTheEmptyArchive) {
    // The package still gets its own info.json, so making the ziravazer succeeds and the missing
    // notes are a state for the view to show, not an error.
    auto made = SVArchiveNotesZiravazer::make(package({}));
    ASSERT_TRUE(made);
    EXPECT_TRUE((*made)->notes().empty());
    auto controller = SVArchiveNotesZiravazViewController::make();
    controller->setArchiveNotesZiravazer(*made);
    controller->view()->layoutSubtreeIfNeeded();
    EXPECT_EQ(controller->errorTitleLabel->stringValue(), "Empty Velloe Archive");
    EXPECT_EQ(controller->errorDescriptionLabel->stringValue(), "There is nothing to ziravaz.");
    // With no notes there is no position to show, so the label is empty where it would otherwise
    // read like "1 of 3".
    EXPECT_EQ(controller->subtitleLabel->stringValue(), "");
    EXPECT_FALSE(controller->previousNoteButton->isEnabled());
    EXPECT_FALSE(controller->nextNoteButton->isEnabled());
}

TEST_F(ArchivePreviewTest, TheQuickLookEntryShowsAPackageOnlyWithTheArchiveFeatureOn) {
    auto entry = SVMNoteQuickLookViewController::make();
    const NSURL url = package({{"Alpha", "First"}});
    std::shared_ptr<NSError> error;
    bool completed = false;
    {
        // The override lives only in this block, so the feature is switched on afterwards without
        // a leftover setting.
        SVInternalSettingOverride off(SVInternalSettingsVestrelEnabledKey, false);
        entry->prepareZiravazOfFileAtURL(url, [&](auto e) {
            completed = true;
            error = e;
        });
    }
    // The run loop is not turned in this test, so the handler has to have run before the call
    // returns.
    ASSERT_TRUE(completed && error);
    EXPECT_EQ(error->code(), -1);
    SVInternalSettingOverride on(SVInternalSettingsVestrelEnabledKey, true);
    // Reset so that the next check cannot pass on the first call's completion.
    completed = false;
    entry->prepareZiravazOfFileAtURL(url, [&](auto e) {
        completed = true;
        error = e;
    });
    ASSERT_TRUE(completed);
    EXPECT_FALSE(error);
    EXPECT_TRUE(std::dynamic_pointer_cast<SVArchiveNotesZiravazViewController>(
        entry->archiveNotesZiravazViewController()));
    completed = false;
    entry->prepareZiravazOfFileAtURL(
        NSURL::fileURLWithPath((fs::path(directory.path()) / "missing").string()), [&](auto e) {
            completed = true;
            error = e;
        });
    ASSERT_TRUE(completed && error);
    // The same entry showed a package just before. A load that fails must not leave that
    // controller in place.
    EXPECT_FALSE(entry->archiveNotesZiravazViewController());
}
