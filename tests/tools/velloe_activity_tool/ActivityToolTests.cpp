// velloe-activity's work on the demo store: reading a shared folder's records (one only as its
// fallback), recording a move into the shared folder and undoing it.
#include "VelloeActivityTool.h"
#include "VelloeStoreFixture.h"
#include "VelloeStoreLoader.h"
#include "VelloeStoreStores.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Each test fills stores in a temporary folder from a JSON fixture, calls the activity functions
// on them and compares the returned text or error with what the fixture leads to. The clock is
// pinned before the stores open, so the time a move records can be compared as a literal. The
// second fixture class loads another file on top of the first, so its tests see both contents. In
// the move test the calls build on one another: read, move, undo, then an undo that must fail.
const std::string kShared = "D0A1C0DE-0009-4000-8000-000000000001";
const std::string kGroceries = "D0A1C0DE-0001-4000-8000-000000000001";

std::string demoFixturePath() {
    return fixturePath("demo-store.json").string();
}

class ActivityToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manual clock stands at 731332800 seconds after the 2001 reference date, which is the
        // noon that the move test expects at the start of its record.
        NSClock::setShared(std::make_shared<NSManualClock>(
            *NSDate::fromISO8601("2024-03-05T12:00:00Z").transform([](NSDate d) {
                return d.timeIntervalSinceReferenceDate;
            })));
        auto opened = VelloeOpenStores(folder.path(), VelloeStoreOpening::CreateWithHTML);
        ASSERT_TRUE(opened) << opened.error();
        stores = *opened;
        auto demo = VelloeReadFixtureFile(demoFixturePath());
        ASSERT_TRUE(demo) << demo.error().message;
        ASSERT_TRUE(VelloeLoadFixture(*demo, stores));
    }
    void TearDown() override {
        // Work still queued on the main run loop runs here, while the stores, their folder and the
        // pinned clock still exist.
        NSRunLoop::main().standin_runUntilIdle();
        // The clock is shared by the whole process, so the manual one must not outlast its test.
        NSClock::setShared(nullptr);
    }
    // Declared before the stores so that it is destroyed after them.
    TemporaryDirectory folder;
    VelloeStores stores;
    VelloeActivityOutput text;
};

TEST_F(ActivityToolTest, ReadsRecordsMovesIntoASharedFolderAndUndoes) {
    auto records = VelloeActivityRecords(stores, kShared, text);
    ASSERT_TRUE(records) << records.error();
    EXPECT_NE(records->find("addParticipant  folder " + kShared + "  by _bo72e0  participant _bo72e0"),
              std::string::npos);
    EXPECT_NE(records->find("fallback pinFolder"), std::string::npos);
    EXPECT_NE(records->find("\"Somebody pinned the folder\""), std::string::npos);

    // Into a share a note is copied and its source deleted, as the organizing operations move it:
    // the record is the copy's.
    auto moved = VelloeActivityMove(stores, kGroceries, kShared, text);
    ASSERT_TRUE(moved) << moved.error();
    const std::string prefix = "2024-03-05T12:00:00Z  move  note ";
    // This has to stop the test on failure, because the substring below is cut at the prefix's
    // length.
    ASSERT_EQ(moved->find(prefix), 0u) << *moved;
    // Identifiers are 36 characters long, as kGroceries is, so the copy's is taken from offset 33,
    // just past the prefix.
    const std::string copy = moved->substr(prefix.size(), kGroceries.size());
    // The identifier is read out of the text itself, so the full comparison below would also
    // accept the source's; this check rules that out.
    EXPECT_NE(copy, kGroceries);
    EXPECT_EQ(*moved, prefix + copy + "  by _ana4f1c  from (outside the share) to folder " + kShared +
                          "  attachments: -\n");
    // The journal exists from the move until its undo, and is checked to be gone afterwards.
    EXPECT_TRUE(std::filesystem::exists(VelloeActivityUndoJournalPath(stores.directory)));
    EXPECT_EQ(*VelloeActivityRecords(stores, copy, text), *moved);

    auto undone = VelloeActivityUndo(stores, text);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(*undone, *moved); // the record it removed
    // The copy's identifier still resolves after the undo and gives the sentence for an empty
    // list, whereas an unknown identifier, tried below, is an error.
    EXPECT_EQ(*VelloeActivityRecords(stores, copy, text), "No activity records.\n");
    EXPECT_FALSE(std::filesystem::exists(VelloeActivityUndoJournalPath(stores.directory)));
    auto again = VelloeActivityUndo(stores, text);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "there is no move to undo");

    EXPECT_FALSE(VelloeActivityRecords(stores, "NOPE", text));
    EXPECT_FALSE(VelloeActivityMove(stores, kGroceries, "NOPE", text));
}

} // namespace

namespace {

const std::string kGarden = "AC71B1D0-0001-4000-8000-000000000001";
const std::string kSeedOrder = "AC71B1D0-0002-4000-8000-000000000001";

std::string activityFixturePath() {
    return fixturePath("activity-store.json").string();
}

class ActivityStreamToolTest : public ActivityToolTest {
protected:
    void SetUp() override {
        // Must come first: it opens the stores that the second fixture is loaded into.
        ActivityToolTest::SetUp();
        auto fixture = VelloeReadFixtureFile(activityFixturePath());
        ASSERT_TRUE(fixture) << fixture.error().message;
        ASSERT_TRUE(VelloeLoadFixture(*fixture, stores));
    }
};

TEST_F(ActivityStreamToolTest, TheSharedFolderStreamGroupsRunsAndShowsNamesAsTyped) {
    auto stream = VelloeActivityStream(stores, kGarden, text);
    ASSERT_TRUE(stream) << stream.error();
    // Plain text keeps the asterisks of a typed name, while the marked form escapes them so that
    // only the outer pairs mean bold. Each string is searched for anywhere in the stream, so their
    // order is not checked.
    for (const char* expected :
         {"Bo Lind deleted 2 notes  compact", "Bo Lind and Cy *Star* joined the folder",
          "marked: **Bo Lind** and **Cy \\*Star\\*** joined the folder", "You shared the subfolder  compact",
          "Somebody pinned *the* folder", "subtitle: [folder.badge.person.crop] Garden club — Seed order"})
        EXPECT_NE(stream->find(expected), std::string::npos) << expected << "\n" << *stream;
    EXPECT_EQ(stream->find("archived the folder"), std::string::npos); // needs a newer client
    // Ten changes give three streams because the feed folds changes together; the count is exact,
    // so other arguments may need another expected number.
    auto feed = VelloeActivityFeedSimulation(stores, kGarden, 10, 0.005, text);
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_NE(feed->find("10 record changes gave 3 streams"), std::string::npos) << *feed;
}

TEST_F(ActivityStreamToolTest, TheDigestOfANoteAndItsMentions) {
    auto digest = VelloeActivityDigest(stores, kSeedOrder, text);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_NE(digest->find("unseen highlights: yes"), std::string::npos) << *digest;
    EXPECT_NE(digest->find("you were mentioned: yes"), std::string::npos) << *digest;
    EXPECT_NE(digest->find("Cy *Star* and Bo Lind edited the note."), std::string::npos) << *digest;
    auto mentions = VelloeActivityMentions(stores, kSeedOrder, text);
    ASSERT_TRUE(mentions) << mentions.error();
    EXPECT_NE(mentions->find("long: **You** were mentioned by **Cy \\*Star\\***."), std::string::npos)
        << *mentions;
    EXPECT_NE(mentions->find("selection: 1 row up to 2024-03-04T07:50:00Z"), std::string::npos) << *mentions;
    EXPECT_FALSE(VelloeActivityDigest(stores, kGarden, text)); // a folder has no digest of its own
}

} // namespace
