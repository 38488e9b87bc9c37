// The extension's store contexts: made lazily, made again while missing, and a failed creation
// ends the process one second later, never cancelled.
#include "WidgetTestSupport.h"
#include "velloe_shared/RetryingLazy.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "widgets/NoteTimelineProvider.h"
#include "widgets/NotesFolderTimelineProvider.h"
#include <atomic>
#include <barrier>
#include <fstream>
#include <sqlite3.h>
#include <thread>

namespace {

// An empty result is not remembered, so a later read can still succeed, while the first real value
// is final.
TEST(RetryingLazyTest, RetriesEveryReadWhileEmptyAndKeepsTheFirstValue) {
    int attempts = 0;
    auto made = std::make_shared<int>(7);
    // The maker returns null on attempts 1 and 2 and the value on attempt 3. The fourth read of
    // the value is answered from what was kept, which leaves the count at 3.
    RetryingLazy<int> lazy([&]() -> std::shared_ptr<int> { return ++attempts < 3 ? nullptr : made; });

    EXPECT_EQ(lazy.value(), nullptr);
    EXPECT_EQ(lazy.value(), nullptr);
    // Asking whether there is a value must not run the maker. If it did, this would be the third
    // attempt and would already report a value.
    EXPECT_FALSE(lazy.hasValue());
    EXPECT_EQ(lazy.value(), made);
    EXPECT_EQ(lazy.value(), made);
    EXPECT_EQ(attempts, 3);
}

// Eight readers race for one value; one runs the maker and the others must get the same object.
TEST(RetryingLazyTest, ConcurrentReadersMakeTheValueOnce) {
    constexpr int kThreads = 8;
    std::atomic<int> attempts{0};
    RetryingLazy<std::string> lazy([&] {
        ++attempts;
        return std::make_shared<std::string>("context");
    });
    // Holds the threads until all of them have started, so that their reads overlap instead of
    // running one after another.
    std::barrier start(kThreads);
    std::vector<std::shared_ptr<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            start.arrive_and_wait();
            // Each thread writes its own slot of a vector that already has its full size, so no
            // lock is needed. The joins below make the writes visible before the slots are read.
            seen[index] = lazy.value();
        });
    }
    for (auto& thread : threads)
        thread.join();
    // A second attempt would mean that two threads both saw an empty value and each made a context
    // of its own.
    EXPECT_EQ(attempts.load(), 1);
    for (const auto& value : seen)
        EXPECT_EQ(value, seen.front());
}

// The counterpart for failure: a null made by one thread is not handed to the readers waiting
// behind it.
TEST(RetryingLazyTest, ConcurrentReadersRetryWhileTheMakerFails) {
    constexpr int kThreads = 6;
    std::atomic<int> attempts{0};
    RetryingLazy<int> lazy([&]() -> std::shared_ptr<int> {
        ++attempts;
        return nullptr;
    });
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            EXPECT_EQ(lazy.value(), nullptr);
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Six readers, six attempts: each reader runs the maker again for itself.
    EXPECT_EQ(attempts.load(), kThreads);
}

// Adds a second, unusable store next to the working ones of the base fixture. Tests swap the
// sources of the contexts, move the run loop forward by hand and read the recorded exit statuses,
// so no process really ends.
class NoteContextsTest : public WidgetStoreTest {
protected:
    // A note context over a folder whose store file is no store.
    std::shared_ptr<SVNoteContext> brokenModernContext() {
        // The stream is a temporary and is closed at the end of this statement, so the text is on
        // disk before the context opens the file.
        std::ofstream(brokenFolder.path() + "/" + kSVModernStoreFilename) << "this is not a database";
        auto broken =
            SVNoteContext::make(kSVWidgetNoteContextOptions, SVNoteContextConfiguration{brokenFolder.path()});
        // Making the context does not fail outright: an object comes back, and the failure is
        // recorded in its open error. Code that tests the pointer alone would take this context
        // for a working one.
        EXPECT_TRUE(broken->databaseOpenError());
        return broken;
    }
    // Held by the fixture so that the folder exists for the whole test, as long as contexts opened
    // from it are in use.
    TemporaryDirectory brokenFolder;
};

TEST_F(NoteContextsTest, ReadsTheSharedContextsWithoutSchedulingAnExit) {
    EXPECT_EQ(modernNoteContext(), noteContext);
    EXPECT_EQ(htmlNoteContext(), htmlContext);
    // Goes past the one-second delay, so an exit scheduled by the reads above would have happened
    // by now.
    NSRunLoop::main().standin_advance(2);
    EXPECT_TRUE(exitStatuses.empty());
    EXPECT_FALSE(SVWidgetExitIsScheduled());
}

TEST_F(NoteContextsTest, AModernStoreThatFailsToOpenEndsTheProcessOneSecondLaterEvenAfterARetrySucceeds) {
    auto broken = brokenModernContext();
    int reads = 0;
    // The first read gets the broken context and later ones the good one, which makes the retry
    // succeed.
    SVWidgetNoteContextsTesting::setModernContextSource([&] { return ++reads == 1 ? broken : noteContext; });

    EXPECT_EQ(modernNoteContext(), nullptr);
    EXPECT_TRUE(log.contains(
        SVLogLevel::Error,
        "Cannot create modern note context for Widget Extension — returning nil and exiting shortly"));

    // The steps add up to the delay: no exit at 0.5 or 0.75 seconds, one exit at 1.0. Both
    // successful reads happen in between and do not call it off.
    NSRunLoop::main().standin_advance(0.5);
    EXPECT_TRUE(exitStatuses.empty());
    EXPECT_EQ(modernNoteContext(), noteContext); // tried again, and kept
    EXPECT_EQ(modernNoteContext(), noteContext);
    // One failed and one successful read of the source. The third call for the context was
    // answered from the value that had been kept.
    EXPECT_EQ(reads, 2);

    NSRunLoop::main().standin_advance(0.25);
    EXPECT_TRUE(exitStatuses.empty());
    NSRunLoop::main().standin_advance(0.25);
    EXPECT_EQ(exitStatuses, std::vector<int>{1});
    EXPECT_TRUE(log.contains(SVLogLevel::Debug,
                             "Exiting Widget Extension because modern note context couldn't be created"));
}

TEST_F(NoteContextsTest, AMissingOlderStoreContextEndsTheProcessAndEachFailureSchedulesItsOwnExit) {
    // A null context counts as a failure in the same way as a modern context with an open error.
    SVWidgetNoteContextsTesting::setHTMLContextSource([] { return nullptr; });
    EXPECT_EQ(htmlNoteContext(), nullptr);
    // Puts the second failure a quarter of a second after the first, so that their exits can be
    // told apart.
    NSRunLoop::main().standin_advance(0.25);
    EXPECT_EQ(htmlNoteContext(), nullptr);
    EXPECT_EQ(log.messages(SVLogLevel::Error).size(), 2u);
    EXPECT_TRUE(log.contains(
        "Cannot create HTML note context for Widget Extension — returning nil and exiting shortly"));

    // The first failure was at 0 and the second at 0.25, so the exits are due at 1.0 and 1.25.
    // This step reaches 1.0 and must give one status; the next reaches 1.25 and gives the second.
    NSRunLoop::main().standin_advance(0.75);
    EXPECT_EQ(exitStatuses, std::vector<int>{1});
    NSRunLoop::main().standin_advance(0.25);
    EXPECT_EQ(exitStatuses, (std::vector<int>{1, 1}));
    EXPECT_TRUE(log.contains(SVLogLevel::Debug,
                             "Exiting Widget Extension because HTML note context couldn't be created"));
}

TEST_F(NoteContextsTest, TheNoteProviderDoesNotMakeTheOlderStoresContextWhenTheModernOneFailed) {
    auto broken = brokenModernContext();
    int htmlReads = 0;
    SVWidgetNoteContextsTesting::setModernContextSource([&] { return broken; });
    // Counts reads of a working source, so a needless read shows up in the count and not as an
    // error.
    SVWidgetNoteContextsTesting::setHTMLContextSource([&] {
        ++htmlReads;
        return htmlContext;
    });

    NoteTimelineProvider provider;
    std::optional<Timeline<NoteTimelineProvider::Entry>> answer;
    provider.getTimeline(std::make_shared<SVNoteIntent>(), {},
                         [&](auto timeline) { answer.emplace(std::move(timeline)); });

    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->entries.size(), 1u);
    EXPECT_TRUE(answer->entries[0].state.isPlaceholder());
    // A widget without a store is not reloaded on a schedule.
    EXPECT_EQ(answer->policy, TimelineReloadPolicy::never());
    EXPECT_EQ(htmlReads, 0);
    EXPECT_TRUE(
        log.contains(SVLogLevel::Error, "No modern or HTML note context — returning placeholder timeline"));
    NSRunLoop::main().standin_advance(1);
    // One status, because the provider asked for the modern context and failed once.
    EXPECT_EQ(exitStatuses, std::vector<int>{1});
}

TEST_F(NoteContextsTest, ADatabaseThatIsNoStoreGivesThePlaceholderRatherThanADeletedNote) {
    // A database of the store's version but of another schema: the open for reading finds that it
    // is no store, and the widget shows its placeholder, never a note as deleted.
    const std::string path = brokenFolder.path() + "/" + kSVModernStoreFilename;
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
    // The file is a valid database with the expected version number, so neither a check of the
    // file format nor one of the version alone can reject it.
    ASSERT_EQ(
        sqlite3_exec(database, "CREATE TABLE other (a); PRAGMA user_version = 1;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(database);
    auto foreign =
        SVNoteContext::make(kSVWidgetNoteContextOptions, SVNoteContextConfiguration{brokenFolder.path()});
    // Stops the test here if the open succeeded, since the placeholder expected below would then
    // prove nothing.
    ASSERT_TRUE(foreign->databaseOpenError());
    SVWidgetNoteContextsTesting::setModernContextSource([&] { return foreign; });

    auto note = newNote("Kept", localAccount()->defaultFolder());
    save();
    auto intent = std::make_shared<SVNoteIntent>();
    // The note exists in the fixture's own store and its URL is valid. A lookup in the foreign
    // database would find no such row and could report the note as deleted, which this test rules
    // out.
    intent->setNote(std::make_shared<SVIntentNote>(SVAppURLUtilities::appURLForNote(*note)->absoluteString(),
                                                   "picked note"));
    NoteTimelineProvider provider;
    std::optional<Timeline<NoteTimelineProvider::Entry>> answer;
    provider.getTimeline(intent, {}, [&](auto timeline) { answer.emplace(std::move(timeline)); });

    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->entries.size(), 1u);
    EXPECT_TRUE(answer->entries[0].state.isPlaceholder());
    EXPECT_TRUE(log.contains(
        SVLogLevel::Error,
        "Cannot create modern note context for Widget Extension — returning nil and exiting shortly"));
    NSRunLoop::main().standin_advance(1);
    EXPECT_EQ(exitStatuses, std::vector<int>{1});
}

// Half of the threads ask for a note and half for a folder, all racing to make the same shared
// contexts.
TEST_F(NoteContextsTest, ProvidersAnswerFromSeveralThreadsWhileTheMainQueueRuns) {
    auto folder = localAccount()->defaultFolder();
    newNote("Shared by threads", folder);
    save();
    SVWidgetNoteContextsTesting::reset(); // the first reads happen on the threads

    constexpr int kThreads = 4;
    std::atomic<int> objects{0}, answered{0};
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            start.arrive_and_wait();
            // Runs on the worker threads, hence the atomic counters. The object is counted before
            // the answer, so once all answers are in, the number of objects is complete too. The
            // wake-up makes the waiting main loop look at its condition again.
            auto count = [&](bool isObject) {
                objects += isObject ? 1 : 0;
                ++answered;
                NSRunLoop::main().wakeUp();
            };
            if (index % 2 == 0) {
                NoteTimelineProvider provider;
                provider.getTimeline(std::make_shared<SVNoteIntent>(), {},
                                     [&](auto timeline) { count(timeline.entries[0].state.isObject()); });
            } else {
                NotesFolderTimelineProvider provider(16);
                provider.getTimeline(std::make_shared<SVNotesFolderIntent>(), {},
                                     [&](auto timeline) { count(timeline.entries[0].state.isObject()); });
            }
        });
    }
    // The main loop has to run before the joins. Work that the threads send to the main queue
    // would otherwise wait for this thread while it waits for them. The limit of 60 seconds turns
    // a hang into a failed expectation.
    EXPECT_TRUE(NSRunLoop::main().standin_runUntil([&] { return answered == kThreads; }, 60));
    for (auto& thread : threads)
        thread.join();
    // Four answers that each hold an object: no thread got a placeholder because it asked while
    // the contexts were still being made.
    EXPECT_EQ(objects.load(), kThreads);
    EXPECT_TRUE(exitStatuses.empty());
}

} // namespace
