// velloe-organize on the demo store: scripts of steps with the tree, the action names, the
// notifications and the activity records after each step, and bad input.
#include "VelloeOrganizeTool.h"
#include "VelloeStoreFixture.h"
#include "VelloeStoreLoader.h"
#include "VelloeStoreStores.h"
#include "foundation/NSClock.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSRunLoop.h"
#include "support/ChildProcess.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using json = NSJSONValue;

std::string demoFixturePath() {
    return fixturePath("demo-store.json").string();
}

// Each test gets a fresh demo store in its own temporary directory and runs its steps in this
// process on one open session. Because that session lasts for the whole test, an undo step can
// take back what an earlier step did. The clock, the note context and the undo manager are shared
// by the whole process, so they are set or reset on both sides of a test.
class OrganizeToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is set before the store is created, so that loading the demo, opening the
        // session and running the steps all happen under the same manual clock.
        NSClock::setShared(std::make_shared<NSManualClock>(
            NSDate::fromISO8601("2026-12-14T10:00:00Z")->timeIntervalSinceReferenceDate));
        // An undo left over from an earlier test would break checks such as "nothing to undo", and
        // a leftover context would belong to another test's directory.
        SVNoteContext::standin_resetSharedContextForTesting();
        standin_SVResetSharedUndoManagerForTesting();
        {
            // The loader's handles live only in this block, so they are released before the
            // session opens the same folder.
            auto opened = VelloeOpenStores(folder.path(), VelloeStoreOpening::CreateWithHTML);
            // A fatal failure here ends SetUp and the test body is not run, but TearDown still is.
            // It then finds a null session, which reset() accepts.
            ASSERT_TRUE(opened) << opened.error();
            auto demo = VelloeReadFixtureFile(demoFixturePath());
            ASSERT_TRUE(demo) << demo.error().message;
            ASSERT_TRUE(VelloeLoadFixture(*demo, *opened));
        }
        // Work that the load queued on the main run loop is finished before the session first
        // reads the store.
        NSRunLoop::main().standin_runUntilIdle();
        auto session = VelloeOrganizeSession::open(folder.path());
        ASSERT_TRUE(session) << session.error();
        // The local result hides the member of the same name, hence this->.
        this->session = std::move(*session);
    }
    void TearDown() override {
        // The session goes first, while the context and the undo manager it worked with are still
        // in place. Its queued work is then drained, and the manual clock is removed last.
        session.reset();
        NSRunLoop::main().standin_runUntilIdle();
        standin_SVResetSharedUndoManagerForTesting();
        SVNoteContext::standin_resetSharedContextForTesting();
        NSClock::setShared(nullptr);
    }

    // Runs one step that is expected to succeed and returns its report, which describes the state
    // after the step. A refused step is recorded as a test failure and gives null, but the test
    // goes on. Tests that expect a refusal therefore call runJSON themselves and read the error.
    json step(const std::string& action, std::vector<std::string> arguments = {}) {
        auto report = session->runJSON({action, std::move(arguments)});
        EXPECT_TRUE(report) << (report ? "" : report.error());
        return report ? json::parse(*report).value_or(json()) : json();
    }
    // The folder of the default account with the title (depth-first), or null.
    static json findFolder(const json& folders, const std::string& title) {
        for (auto& folder : folders) {
            // A folder is compared before its subfolders are searched, and the first match ends
            // the search. Where two folders share a title, the one found depends on their place in
            // the tree.
            if (folder["title"] == title)
                return folder;
            if (auto inner = findFolder(folder["folders"], title); !inner.isNull())
                return inner;
        }
        return nullptr;
    }
    // Gives the titles in report order, with " (deleted)" added to notes so marked. A missing
    // folder and a folder without notes both give an empty list, so an empty result does not prove
    // that the folder exists.
    static std::vector<std::string> noteTitles(const json& report, const std::string& folderTitle) {
        std::vector<std::string> titles;
        auto folder = findFolder(report["tree"][0]["folders"], folderTitle);
        if (folder.isNull())
            return titles;
        for (auto& note : folder["notes"]) {
            std::string title = note["title"].string();
            for (auto& mark : note["marks"])
                if (mark == "deleted")
                    title += " (deleted)";
            titles.push_back(title);
        }
        return titles;
    }
    // Names come in the order of the report, repeats included, so a comparison checks both the
    // sequence and how many times each was posted.
    static std::vector<std::string> notificationNames(const json& report) {
        std::vector<std::string> names;
        for (auto& posted : report["notifications"])
            names.push_back(posted["name"].string());
        return names;
    }
    // Adds up the records of one kind over all objects in the report. Each comparison counts as 0
    // or 1.
    static size_t recordCount(const json& report, const std::string& kind) {
        size_t count = 0;
        for (auto& object : report["activity"]) {
            for (auto& record : object["records"])
                count += record["kind"] == kind;
        }
        return count;
    }

    // Declared before the session and so destroyed after it: the directory object outlives
    // whatever has the store open.
    TemporaryDirectory folder{"velloe-organize-tool"};
    std::unique_ptr<VelloeOrganizeSession> session;
};

TEST_F(OrganizeToolTest, RenamingASharedFolderWithUndoAndRedo) {
    auto renamed = step("rename-folder", {"Team trip", "Team trip 2027"});
    EXPECT_FALSE(findFolder(renamed["tree"][0]["folders"], "Team trip 2027").isNull());
    EXPECT_EQ(renamed["undo"], "Set Folder Name");
    EXPECT_EQ(recordCount(renamed, "rename"), 1u);

    auto undone = step("undo");
    EXPECT_FALSE(findFolder(undone["tree"][0]["folders"], "Team trip").isNull());
    EXPECT_EQ(undone["redo"], "Set Folder Name");
    // The rename was the only action that could be undone. Loading the demo and opening the
    // session left nothing on the undo stack.
    EXPECT_EQ(undone["undo"], "");

    auto redone = step("redo", {});
    EXPECT_FALSE(findFolder(redone["tree"][0]["folders"], "Team trip 2027").isNull());
    // One record, not two: after rename, undo and redo, the activity shows the rename once.
    EXPECT_EQ(recordCount(redone, "rename"), 1u);
    // This is a further undo step, reported as text, and it takes the redone rename back again. If
    // it failed, value_or would give an empty text, find would return npos and the check would
    // fail.
    EXPECT_EQ(session->runText({"undo", {}}).value_or("").find("Redo: \"Set Folder Name\"") !=
                  std::string::npos,
              true);
}

TEST_F(OrganizeToolTest, TrashingAndMovingIntoAShareWithTheirNotifications) {
    auto trashed = step("trash", {"Notes/Project kickoff", "Notes/Weekly groceries"});
    // Trashed notes are moved into the trash folder and carry no deleted mark there, unlike the
    // source of a copying move further down, which stays in its folder with the mark.
    EXPECT_EQ(noteTitles(trashed, "Recently Deleted"),
              (std::vector<std::string>{"Project kickoff", "Weekly groceries"}));
    // Both notes form one undo action, so the single undo below empties the trash again.
    EXPECT_EQ(trashed["undo"], "Trash 2 Notes");
    // One pair of context notifications encloses the whole step, with one notification for each of
    // the two notes in between.
    EXPECT_EQ(notificationNames(trashed),
              (std::vector<std::string>{"SVNoteContextWillUndoablyDeleteOrUndeleteNotes",
                                        "SVNoteWillMoveToRecentlyDeletedFolderNotification",
                                        "SVNoteWillMoveToRecentlyDeletedFolderNotification",
                                        "SVNoteContextDidUndoablyDeleteOrUndeleteNotes"}));
    auto undone = step("undo");
    EXPECT_TRUE(noteTitles(undone, "Recently Deleted").empty());

    // An unshared note into the shared folder: copied there, the source deleted.
    auto moved = step("move-note", {"Recipes/Leek and potato soup", "Team trip"});
    EXPECT_EQ(noteTitles(moved, "Recipes"), std::vector<std::string>{"Leek and potato soup (deleted)"});
    EXPECT_EQ(noteTitles(moved, "Team trip"),
              (std::vector<std::string>{"Leek and potato soup", "Packing list"}));
    EXPECT_EQ(recordCount(moved, "move"), 1u);
    auto back = step("undo");
    EXPECT_EQ(noteTitles(back, "Recipes"), std::vector<std::string>{"Leek and potato soup"});
    // The undo also takes back the activity record of the move, not just the note.
    EXPECT_EQ(recordCount(back, "move"), 0u);
}

// A move that copies the note and deletes the original, then, in the same run, its undo after
// another program (an editor) edited the copy: the undo would bring back the original without the
// edit and delete the copy. It refuses whole, naming the note, and undoes nothing; an undo of an
// unedited copy still takes the move back.
TEST_F(OrganizeToolTest, AnUndoOfACopyingMoveKeepsAnEditAnotherProgramMadeToTheCopy) {
    // Both runs use the same store, and their order matters. The undo in the unedited run makes
    // the original live again, ready for the second move. The edited run ends with the original
    // still deleted.
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "the copy edited" : "the copy as the move left it");
        auto moved = step("move-note", {"Recipes/Leek and potato soup", "Team trip"});
        // The copy is addressed by its identifier because in the second run Team trip holds two
        // notes with this title, the first run's deleted copy and the new one.
        const std::string copy = moved["result"]["note"].string();
        ASSERT_FALSE(copy.empty());
        if (edited) {
            // The editor is a separate process that changes the store while this session stays
            // open, so the edit does not pass through the session's own context. Waiting for its
            // exit ensures that the edit comes before the undo.
            ChildProcess editor(
                VELLOE_EDITOR_PATH,
                {"--store", folder.path(), copy, "--do", "key cmd+down", "--do", "type ' and leeks'"},
                folder.path() + "/editor.out");
            ASSERT_TRUE(editor.spawned());
            ASSERT_EQ(editor.wait(), 0) << editor.output();
        }
        // Called directly, not through step, which would record the expected refusal as a failure.
        auto undone = session->runJSON({"undo", {}});
        if (edited) {
            ASSERT_FALSE(undone);
            EXPECT_EQ(undone.error(),
                      "the note \"Leek and potato soup\" stays where it is: it was edited in "
                      "\"Team trip\" since the move, and moving it back would drop that edit; "
                      "nothing was undone");
            auto tree = step("tree");
            // The edited copy stays live beside the first run's copy, which its undo deleted.
            EXPECT_EQ(noteTitles(tree, "Recipes"),
                      std::vector<std::string>{"Leek and potato soup (deleted)"});
            auto inTeamTrip = noteTitles(tree, "Team trip"); // equal titles: in no fixed order
            std::sort(inTeamTrip.begin(), inTeamTrip.end());
            EXPECT_EQ(inTeamTrip,
                      (std::vector<std::string>{"Leek and potato soup", "Leek and potato soup (deleted)",
                                                "Packing list"}));
        } else {
            ASSERT_TRUE(undone) << undone.error();
            auto tree = json::parse(*undone).value_or(json());
            EXPECT_EQ(noteTitles(tree, "Recipes"), std::vector<std::string>{"Leek and potato soup"});
            EXPECT_EQ(noteTitles(tree, "Team trip"),
                      (std::vector<std::string>{"Leek and potato soup (deleted)", "Packing list"}));
        }
    }
}

// The same for a folder moved whole into a share (copied there with its notes, the originals
// deleted): its undo refuses, naming the note, once another program edited a note's copy.
TEST_F(OrganizeToolTest, AnUndoOfACopyingFolderMoveKeepsAnEditAnotherProgramMadeToACopy) {
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "a copy edited" : "the copies as the move left them");
        auto moved = step("move-folder", {"Recipes", "Team trip"});
        // Searched in two stages, since the original folder has the same title and a search from
        // the top could stop at it instead of the copy inside Team trip.
        auto copied = findFolder(findFolder(moved["tree"][0]["folders"], "Team trip")["folders"], "Recipes");
        ASSERT_FALSE(copied.isNull());
        ASSERT_EQ(copied["notes"].size(), 1u);
        const std::string copy = copied["notes"][0]["identifier"].string();
        if (edited) {
            ChildProcess editor(
                VELLOE_EDITOR_PATH,
                {"--store", folder.path(), copy, "--do", "key cmd+down", "--do", "type ' and leeks'"},
                folder.path() + "/editor.out");
            ASSERT_TRUE(editor.spawned());
            ASSERT_EQ(editor.wait(), 0) << editor.output();
        }
        auto undone = session->runJSON({"undo", {}});
        if (edited) {
            ASSERT_FALSE(undone);
            // The message names "Recipes", the copied folder that directly holds the note, not the
            // share around it.
            EXPECT_EQ(undone.error(), "the note \"Leek and potato soup\" stays where it is: it was edited in "
                                      "\"Recipes\" since the move, and moving it back would drop that edit; "
                                      "nothing was undone");
            auto tree = step("tree");
            auto stays =
                findFolder(findFolder(tree["tree"][0]["folders"], "Team trip")["folders"], "Recipes");
            ASSERT_FALSE(stays.isNull());
            // The same identifier shows that this is the very copy the editor changed, not another
            // note with its title.
            EXPECT_EQ(stays["notes"][0]["identifier"].string(), copy);
            EXPECT_TRUE(stays["notes"][0]["marks"].empty()) << "the edited copy stays live";
        } else {
            ASSERT_TRUE(undone) << undone.error();
            auto tree = json::parse(*undone).value_or(json());
            EXPECT_EQ(noteTitles(tree, "Recipes"), std::vector<std::string>{"Leek and potato soup"});
        }
    }
}

// The cancelled move leaves one note moved of two. The progress text and the undo name still count
// the two notes asked for, while the undo has just the one moved note to bring back.
TEST_F(OrganizeToolTest, ABackgroundMoveCancelledAfterOneNoteAndItsUndo) {
    auto moved = step("move-notes-bg",
                      {"Recipes", "Travel/Harbour walk", "Travel/Tides and ferries", "--cancel-after", "1"});
    EXPECT_EQ(moved["result"]["moved"].size(), 1u);
    EXPECT_EQ(moved["result"]["progress"], "Moving note 1 of 2…");
    EXPECT_EQ(noteTitles(moved, "Recipes"),
              (std::vector<std::string>{"Harbour walk", "Leek and potato soup"}));
    EXPECT_EQ(moved["undo"], "Move 2 Notes");
    auto undone = step("undo");
    EXPECT_EQ(noteTitles(undone, "Recipes"), std::vector<std::string>{"Leek and potato soup"});
}

TEST_F(OrganizeToolTest, MoveDecisionsAndReordering) {
    // A folder cannot go into its own subfolder. The report names the source, Recipes, as the
    // object that prevents the move.
    auto decision = step("decide", {"--sources", "Recipes", "--to", "Recipes/Baking"});
    EXPECT_EQ(decision["result"]["decision"], "SVMoveDecisionTypePrevent");
    EXPECT_EQ(decision["result"]["guiltyObjects"], json::array({"folder \"Recipes\""}));
    auto allowed = step("decide", {"--sources", "Notes/Project kickoff", "--to", "Travel"});
    EXPECT_EQ(allowed["result"]["decision"], "SVMoveDecisionTypeAllow");

    // Index 0 puts Travel first among the account's folders.
    auto reordered = step("reorder", {"Travel", "0"});
    EXPECT_EQ(reordered["tree"][0]["order"][0], "Travel");
    EXPECT_EQ(reordered["undo"], "Set Folder Order");
}

TEST_F(OrganizeToolTest, ChangesAreInTheStoreForTheNextProcess) {
    step("rename-folder", {"Recipes", "Cooking"});
    step("delete-folder", {"Travel"});
    // Dropping both the session and the shared context leaves nothing in memory to answer from, so
    // the reopened session has to read the changes from the store, as a new process would.
    session.reset();
    SVNoteContext::standin_resetSharedContextForTesting();
    auto reopened = VelloeOrganizeSession::open(folder.path());
    ASSERT_TRUE(reopened);
    auto tree = (*reopened)->treeText();
    // The line break right after the title matters: a deleted folder would have its mark there, as
    // Travel does below.
    EXPECT_NE(tree.find("  Cooking\n"), std::string::npos);
    EXPECT_NE(tree.find("  Travel [deleted]\n"), std::string::npos);
    // Deleting the folder also marked the note in it as deleted.
    EXPECT_NE(tree.find("\"Harbour walk\" [deleted]"), std::string::npos);
}

// Covers two stages: the parser refuses a malformed script before any session is involved, and the
// session refuses a well-formed step that does not fit the store.
TEST_F(OrganizeToolTest, BadStepsAreOneReadableLine) {
    EXPECT_FALSE(VelloeOrganizeParseSteps({}));
    EXPECT_EQ(VelloeOrganizeParseSteps({"tree"}).error(), "unexpected \"tree\" before the first --do");
    EXPECT_EQ(VelloeOrganizeParseSteps({"--do", "fly"}).error(), "unknown action \"fly\"");
    EXPECT_EQ(VelloeOrganizeParseSteps({"--do", "move-note", "x"}).error(),
              "usage: --do move-note NOTE FOLDER");
    EXPECT_EQ(VelloeOrganizeParseSteps({"--do"}).error(), "--do needs an action");
    // Arguments belong to the action before them until the next --do, so these six words make two
    // steps: trash with a and b, then undo.
    auto steps = VelloeOrganizeParseSteps({"--do", "trash", "a", "b", "--do", "undo"});
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->size(), 2u);

    EXPECT_EQ(session->runJSON({"move-note", {"Nowhere/Nothing", "Travel"}}).error(),
              "nothing named \"Nowhere/Nothing\"");
    EXPECT_EQ(session->runJSON({"move-note", {"Travel", "Recipes"}}).error(), "\"Travel\" is not a note");
    EXPECT_EQ(session->runJSON({"reorder", {"Travel", "first"}}).error(),
              "the index \"first\" is not a number");
    // This also shows that the refused steps before it left nothing on the undo stack.
    EXPECT_EQ(session->runJSON({"undo", {}}).error(), "nothing to undo");
    EXPECT_EQ(session->runJSON({"move-folder", {"Recipes", "Recipes/Baking"}}).error(),
              "the folder \"Recipes\" could not be moved there");
    // The two bytes, an invalid UTF-8 byte and the escape control character, come back spelled out
    // as \xff and \x1b, so the message stays printable on one line.
    EXPECT_EQ(session->runJSON({"rename-folder", {"\xff\x1b", "x"}}).error(), "nothing named \"\\xff\\x1b\"");
    // Here the folder is found and the new title is refused: one invalid byte among ordinary
    // letters is enough.
    EXPECT_EQ(session->runJSON({"rename-folder", {"Travel", "bad \xff title"}}).error(),
              "a folder title must be text (UTF-8), not empty");
}

} // namespace
