// Receiving promised files: progress, the one call to the delegate (also after a failed
// promise), cancelling, the temporary folders, and the progress window's threshold.
#include "appkit/NSFilePromiseReceiving.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "editor/SVMFilePromiseHelper.h"
#include "foundation/NSClock.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSOperationQueue.h"
#include "foundation/NSRunLoop.h"
#include "support/TemporaryDirectory.h"
#include <atomic>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Drives SVMFilePromiseHelper with promises whose writers are lambdas of the fixture, and checks
// what the delegate, the temporary folder and the progress window go through. A test gets
// receivers from promises(), hands them to a helper, pumps the main run loop in waitForEnd() until
// the delegate has been told, and lets the remaining writers finish in waitForWrites(). Time comes
// from a manual clock, so delays pass only through standin_advance. A gated writer blocks until
// the test sets the gate, which holds a batch in a known state.
class RecordingDelegate : public NSObject, public SVMFilePromiseHelperDelegate {
public:
    void filePromiseHelper(const std::shared_ptr<SVMFilePromiseHelper>&, const std::vector<NSURL>& files,
                           NSPoint point) override {
        // Each call is its own entry, so tests can check both how often the delegate was told and
        // how many files came each time.
        received.push_back(files);
        dropPoint = point;
        // What the editor does: import the files while they are there.
        for (const auto& file : files)
            existedWhenTold =
                existedWhenTold && NSFileManager::defaultManager()->fileExistsAtPath(file.path());
    }
    void filePromiseHelperDidCancel(const std::shared_ptr<SVMFilePromiseHelper>&) override { ++cancels; }
    std::vector<std::vector<NSURL>> received;
    NSPoint dropPoint{};
    bool existedWhenTold = true;
    int cancels = 0;
};

class FilePromiseHelperTest : public ::testing::Test {
public:
    void SetUp() override {
        NSClock::setShared(std::make_shared<NSManualClock>(1000));
        NSRunLoop::main().standin_removeAllPendingWork();
        window = NSWindow::make(NSMakeRect(0, 0, 400, 400));
        delegate = std::make_shared<RecordingDelegate>();
    }
    void TearDown() override {
        // Work still pending is dropped before the clock is put back, so nothing delayed by this
        // test runs in a later one.
        NSRunLoop::main().standin_removeAllPendingWork();
        NSClock::setShared(nullptr);
    }
    // One receiver per name; a name starting with "!" fails; `gate` (when set) holds the writer
    // of that index until released.
    std::vector<std::shared_ptr<NSFilePromiseReceiver>> promises(const std::vector<std::string>& names,
                                                                 int gateIndex = -1) {
        // Works in two passes: the items are written to the pasteboard first, then a writer is
        // attached to each item read back from it, since the receivers are made from the
        // pasteboard and not from the local items.
        auto pasteboard = NSPasteboard::pasteboardWithUniqueName();
        std::vector<std::shared_ptr<NSPasteboardWriting>> items;
        for (size_t i = 0; i < names.size(); ++i) {
            auto item = NSPasteboardItem::make();
            (void)item->setPropertyList(NSAny(std::string("public.plain-text")), NSPasteboardTypeFilePromise);
            items.push_back(item);
        }
        (void)pasteboard->writeObjects(items);
        auto held = pasteboard->pasteboardItems();
        for (size_t i = 0; i < names.size(); ++i) {
            // The name and the gated flag are captured by value because the writer runs after this
            // loop has ended. The default gateIndex of -1 equals no index, so nothing is gated.
            const std::string name = names[i];
            const bool gated = static_cast<int>(i) == gateIndex;
            NSFilePromiseSetWriter(held[i],
                                   [this, name, gated](const NSURL& folder) -> std::expected<NSURL, NSError> {
                                       if (gated) {
                                           // Set before blocking, so a test that has seen atGate
                                           // knows the write is under way and not yet finished.
                                           atGate = true;
                                           // A std::promise gives out its future only once, so a
                                           // test can have just one gated writer.
                                           gate.get_future().wait();
                                       }
                                       // Counted after the gate and before the failure check: a
                                       // held write is not counted yet, a failing one is.
                                       ++writes;
                                       if (name.starts_with("!"))
                                           return std::unexpected(NSError::withDescription(NSCocoaErrorDomain,
                                                                                           4, "source gone"));
                                       const NSURL url = folder.URLByAppendingPathComponent(name);
                                       // The temporary stream is closed at the end of this
                                       // statement, so the file is complete before its URL is
                                       // returned.
                                       std::ofstream(url.path()) << name;
                                       return url;
                                   });
        }
        // Kept by the fixture so that the pasteboard is still there when the writers run after
        // this method has returned.
        pasteboards.push_back(pasteboard);
        return NSFilePromiseReceiver::receiversOnPasteboard(*pasteboard);
    }
    // A failed ASSERT in here leaves only this method, and the calling test goes on. The wait
    // looks at the fixture's current delegate, so the helper must have been made with that one.
    void waitForEnd(const std::shared_ptr<SVMFilePromiseHelper>& helper) {
        // The delegate is told on the main thread while the bookkeeping waits for it.
        ASSERT_TRUE(NSRunLoop::main().standin_runUntil(
            [&] { return !delegate->received.empty() || delegate->cancels > 0; }, 20));
        EXPECT_TRUE(helper->isComplete() || helper->isCancelled());
    }
    // Once a batch has ended no write waits on the main thread: the remaining ones may finish.
    void waitForWrites(const std::shared_ptr<SVMFilePromiseHelper>& helper) {
        // The queue can be null, in which case only the run loop is drained. Draining it after the
        // wait delivers reports the last writers left for the main thread.
        if (auto queue = helper->operationQueue())
            queue->waitUntilAllOperationsAreFinished();
        NSRunLoop::main().standin_runUntilIdle();
    }

    std::shared_ptr<NSWindow> window;
    std::shared_ptr<RecordingDelegate> delegate;
    std::vector<std::shared_ptr<NSPasteboard>> pasteboards;
    std::promise<void> gate;
    // Atomic because the writers change these off the main thread while the test reads them.
    std::atomic<int> writes{0};
    std::atomic<bool> atGate{false};
};

TEST_F(FilePromiseHelperTest, AllPromisesArriveOneCallReportsThemAndTheWindowClosesAfterATenthOfASecond) {
    auto helper = SVMFilePromiseHelper::make(delegate);
    helper->receiveFilePromises(promises({"a.txt", "b.txt", "c.txt"}), NSMakePoint(12, 34), window);
    waitForEnd(helper);
    waitForWrites(helper);
    ASSERT_EQ(delegate->received.size(), 1u);
    EXPECT_EQ(delegate->received[0].size(), 3u);
    EXPECT_TRUE(delegate->existedWhenTold);
    EXPECT_EQ(delegate->dropPoint, NSMakePoint(12, 34));
    auto progress = helper->progressWindowController();
    ASSERT_TRUE(progress);
    std::vector<std::string> texts = progress->progressTexts();
    // Only neighbouring repeats are removed, so a count that went backwards would still show up in
    // the comparison.
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Importing 1 of 3\u2026", "Importing 2 of 3\u2026",
                                               "Importing 3 of 3\u2026"}));
    EXPECT_EQ(progress->progressValue(), 100.0);
    EXPECT_TRUE(progress->isStopButtonHidden());
    EXPECT_EQ(progress->stopButtonTitle(), "Cancel");
    // The clock moves by just 0.11 in this test, well below this threshold, which is why the
    // window is never shown.
    EXPECT_EQ(progress->showHideThreshold(), 0.5);
    // 0.05 is short of the tenth of a second and the window is still open; the next step makes it
    // 0.11 and the window is hidden.
    NSRunLoop::main().standin_advance(0.05);
    EXPECT_FALSE(progress->isHidden());
    NSRunLoop::main().standin_advance(0.06);
    EXPECT_TRUE(progress->isHidden());
    // The helper has let go of the controller by now; the local pointer keeps it alive for the
    // last check.
    EXPECT_FALSE(helper->progressWindowController());
    // Quick work never showed the window at all.
    EXPECT_FALSE(progress->wasShown());
}

TEST_F(FilePromiseHelperTest, AFailedPromiseEndsTheBatchTellsTheDelegateOnceAndClosesTheWindow) {
    struct Case {
        std::vector<std::string> names;
        size_t filesHandedOver;
    };
    // The files handed over are those that arrived before the failure: "a.txt" ahead of "!gone"
    // gives 1 and "c.txt" behind it is left out, while a failure in first place gives 0.
    for (const auto& [names, filesHandedOver] :
         {Case{{"!gone"}, 0}, Case{{"a.txt", "!gone", "c.txt"}, 1}, Case{{"!gone", "b.txt"}, 0}}) {
        // Each case needs a fresh delegate: with the old one, whose received is already filled,
        // waitForEnd would return at once.
        delegate = std::make_shared<RecordingDelegate>();
        auto helper = SVMFilePromiseHelper::make(delegate);
        helper->receiveFilePromises(promises(names), NSPoint{}, window);
        waitForEnd(helper);
        // Late reports of the other promises change nothing.
        waitForWrites(helper);
        // The failure does not keep the other writers from running: three names give three writes,
        // the failed one included.
        EXPECT_EQ(writes.load(), static_cast<int>(names.size()));
        // Passes the tenth of a second after which the window closes.
        NSRunLoop::main().standin_advance(0.2);
        ASSERT_EQ(delegate->received.size(), 1u) << names.size();
        EXPECT_EQ(delegate->received[0].size(), filesHandedOver);
        EXPECT_TRUE(helper->error().has_value());
        EXPECT_FALSE(helper->progressWindowController());
        // The counter belongs to the fixture, so it starts again for the next case.
        writes = 0;
    }
}

// A batch that ended on a failure can still have a write under way when the helper goes: its
// folder, removed under that write, could keep the file that lands afterwards and stay behind.
TEST_F(FilePromiseHelperTest, AHelperLetGoDuringAWriteRemovesItsFolderOnceTheWriteIsOver) {
    auto helper = SVMFilePromiseHelper::make(delegate);
    // Copied out as a string, because the folder is looked up after the helper is gone.
    const std::string folder = helper->directoryURL().path();
    // Index 1 gates "late.txt": "!gone" fails and ends the batch while the other write is held.
    helper->receiveFilePromises(promises({"!gone", "late.txt"}, 1), NSPoint{}, window);
    waitForEnd(helper);
    // The end of the batch does not prove that the second write has started; only atGate does.
    ASSERT_TRUE(NSRunLoop::main().standin_runUntil([&] { return atGate.load(); }, 20));
    std::weak_ptr<SVMFilePromiseHelper> weak = helper;
    helper.reset();
    // The weak pointer shows that the helper itself is gone while the write is still held, so the
    // folder found next has outlived its helper.
    ASSERT_TRUE(NSRunLoop::main().standin_runUntil([&] { return weak.expired(); }, 20));
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(folder));
    gate.set_value();
    // The removal follows the end of the write at some later moment, so it is waited for and not
    // checked at once.
    EXPECT_TRUE(NSRunLoop::main().standin_runUntil(
        [&] { return !NSFileManager::defaultManager()->fileExistsAtPath(folder); }, 20));
    EXPECT_EQ(writes.load(), 2);
}

TEST_F(FilePromiseHelperTest, CancelAfterTheFirstFileTellsTheDelegateOnceAndNeverTheFiles) {
    auto helper = SVMFilePromiseHelper::make(delegate);
    // Holding "b.txt" keeps the batch from completing before the stop button is pressed.
    helper->receiveFilePromises(promises({"a.txt", "b.txt", "c.txt"}, 1), NSPoint{}, window);
    ASSERT_TRUE(NSRunLoop::main().standin_runUntil(
        [&] { return helper->progressWindowController() != nullptr; }, 20));
    auto progress = helper->progressWindowController();
    // Exactly the show threshold of 0.5, which is enough for the window to appear.
    NSRunLoop::main().standin_advance(0.5);
    EXPECT_TRUE(progress->isVisible());
    progress->pressStopButton();
    EXPECT_TRUE(progress->isHidden());
    // Opened only after the cancel, so the held write ends in a batch that is already cancelled.
    // The writers still run to their end, hence three writes, but no files are reported.
    gate.set_value();
    waitForWrites(helper);
    EXPECT_EQ(writes.load(), 3);
    EXPECT_EQ(delegate->cancels, 1);
    EXPECT_TRUE(delegate->received.empty());
    EXPECT_FALSE(helper->isComplete());
}

TEST_F(FilePromiseHelperTest, EachHelperHasItsOwnFolderWhichGoesWithIt) {
    auto first = SVMFilePromiseHelper::make(delegate);
    auto second = SVMFilePromiseHelper::make(delegate);
    const std::string firstFolder = first->directoryURL().path();
    EXPECT_NE(firstFolder, second->directoryURL().path());
    EXPECT_EQ(std::filesystem::path(firstFolder).parent_path().filename(), "FP");
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(firstFolder));
    // No promises: nothing is written and the delegate is never told.
    first->receiveFilePromises({}, NSPoint{}, window);
    NSRunLoop::main().standin_advance(1);
    EXPECT_TRUE(delegate->received.empty());
    EXPECT_EQ(delegate->cancels, 0);
    // With no write under way the folder is gone as soon as the last owner lets go, and the second
    // helper's folder is untouched.
    first.reset();
    EXPECT_FALSE(NSFileManager::defaultManager()->fileExistsAtPath(firstFolder));
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(second->directoryURL().path()));
}

TEST(ProgressWindowController, ShowsOnlyOnceTheThresholdHasPassed) {
    // A plain TEST without the fixture, so it sets the manual clock and puts it back itself.
    NSClock::setShared(std::make_shared<NSManualClock>(50));
    auto window = NSWindow::make(NSMakeRect(0, 0, 100, 100));
    auto slow = SVMProgressWindowController::progressWindowControllerWithDelegate(nullptr);
    slow->setShowHideThreshold(0.5);
    slow->showInWindow(window);
    NSRunLoop::main().standin_advance(0.4);
    EXPECT_FALSE(slow->isVisible());
    // 0.4 and 0.1 make 0.5: reaching the threshold is enough, it need not be exceeded.
    NSRunLoop::main().standin_advance(0.1);
    EXPECT_TRUE(slow->isVisible());
    auto quick = SVMProgressWindowController::progressWindowControllerWithDelegate(nullptr);
    quick->setShowHideThreshold(0.5);
    quick->showInWindow(window);
    NSRunLoop::main().standin_advance(0.3);
    quick->hide();
    // Runs well past the 0.5 mark, so a show still pending after the hide at 0.3 would have
    // happened by now.
    NSRunLoop::main().standin_advance(1);
    EXPECT_FALSE(quick->wasShown());
    NSRunLoop::main().standin_removeAllPendingWork();
    NSClock::setShared(nullptr);
}

} // namespace
