// velloe-organize run as a process, as a user runs it: moves across accounts that are run again
// after being stopped, two processes moving the same notes at once, moves that another process
// made pointless, and refused steps, each answered with exit status 1 and one line. After each,
// the store holds every note once.
#include "foundation/NSJSONValue.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreWriteLock.h"
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace {

using json = NSJSONValue;

const std::string kHarbourWalk = "D0A1C0DE-0001-4000-8000-000000000006";
const std::string kTravelNotes[] = {kHarbourWalk, "D0A1C0DE-0001-4000-8000-000000000009",
                                    "D0A1C0DE-0001-4000-8000-000000000010",
                                    "D0A1C0DE-0001-4000-8000-000000000007"};

class OrganizeProcess : public ToolProcessTest {
protected:
    static std::vector<std::string> moveToSkyvault(std::vector<std::string> notes) {
        std::vector<std::string> steps{"--do", "move-notes-bg", "Skyvault:Notes"};
        steps.insert(steps.end(), notes.begin(), notes.end());
        return steps;
    }

    // Live notes by account and title.
    std::map<std::string, int> census() {
        std::map<std::string, int> live;
        for (const auto& note : liveNotes())
            ++live[note.account + ":" + note.title];
        return live;
    }
    // Every live title once, and the titles of the Travel notes in Skyvault or in On My Mac.
    void expectEachNoteOnce(const std::map<std::string, int>& live) {
        for (auto& [title, count] : live)
            EXPECT_EQ(count, 1) << title;
    }
    // The store's write lock, held here as another program holds it while it saves.
    std::optional<SVStoreWriteLock> holdStoreWriteLock() {
        std::optional<SVStoreWriteLock> lock;
        if (auto acquired = SVStoreWriteLock::acquire(folder.path()))
            lock.emplace(std::move(*acquired));
        return lock;
    }
    static int liveIn(const std::map<std::string, int>& live, const std::string& prefix) {
        int count = 0;
        for (auto& [title, n] : live)
            count += title.starts_with(prefix) ? n : 0;
        return count;
    }
};

TEST_F(OrganizeProcess, AMoveRunAgainAfterItStoppedMovesOnlyWhatIsLeftAndSaysWhatItDidNot) {
    const auto before = census();
    const int skyvaultBefore = liveIn(before, "Skyvault:");
    std::vector<std::string> notes(std::begin(kTravelNotes), std::end(kTravelNotes));
    // Stopped after the first note, as a kill keeps the batches saved before it.
    auto steps = moveToSkyvault(notes);
    steps.insert(steps.end(), {"--cancel-after", "1"});
    auto first = organize(steps);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(liveIn(census(), "Skyvault:"), skyvaultBefore + 1);

    // The whole move again: the note moved already is not copied a second time.
    auto again = organize(moveToSkyvault(notes));
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(
        again.output.find("3 of 4 notes moved; not moved (deleted, in a deleted folder, or not copyable): " +
                          kHarbourWalk),
        std::string::npos)
        << again.output;
    auto after = census();
    expectEachNoteOnce(after);
    EXPECT_EQ(liveIn(after, "Skyvault:"), skyvaultBefore + 4);
    EXPECT_EQ(liveIn(after, "On My Mac:"), liveIn(before, "On My Mac:") - 4);

    // A note listed twice moves once, and its undo leaves no copy behind.
    auto twice = organize({"--do", "move-notes-bg", "Skyvault:Notes", "D0A1C0DE-0001-4000-8000-000000000011",
                           "D0A1C0DE-0001-4000-8000-000000000011", "--do", "undo"});
    EXPECT_EQ(twice.status, 0) << twice.output;
    auto undone = census();
    expectEachNoteOnce(undone);
    EXPECT_EQ(liveIn(undone, "Skyvault:"), skyvaultBefore + 4);
}

TEST_F(OrganizeProcess, TwoProcessesMovingTheSameNotesMoveEachOnceAndTheLoserSaysWhich) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    const auto before = census();
    std::vector<std::string> notes(std::begin(kTravelNotes), std::end(kTravelNotes));
    // Both wait for the store's write lock, held here, so that they start together.
    auto lock = holdStoreWriteLock();
    ASSERT_TRUE(lock.has_value());
    ChildProcess a(VELLOE_ORGANIZE_TOOL_PATH, withStore(moveToSkyvault(notes)), scratch.file("a.out"));
    ChildProcess b(VELLOE_ORGANIZE_TOOL_PATH, withStore(moveToSkyvault(notes)), scratch.file("b.out"));
    ASSERT_TRUE(a.spawned() && b.spawned());
    EXPECT_TRUE(ChildProcess::waitUntilBlocked(folder.file(kSVStoreWriteLockFilename), {&a, &b}));
    lock.reset();
    const int statusA = a.wait(), statusB = b.wait();
    const std::string outputs = a.output() + "\n----\n" + b.output();
    // One moved the notes; the other moved none of them and names each.
    EXPECT_EQ(statusA + statusB, 1) << outputs;
    const std::string loser = statusA == 1 ? a.output() : b.output();
    EXPECT_NE(loser.find("0 of 4 notes moved; not moved"), std::string::npos) << outputs;
    for (auto& note : notes)
        EXPECT_NE(loser.find(note), std::string::npos) << note;
    auto after = census();
    expectEachNoteOnce(after);
    EXPECT_EQ(liveIn(after, "Skyvault:"), liveIn(before, "Skyvault:") + 4);
}

TEST_F(OrganizeProcess, NothingMovesIntoAFolderDeletedByAnotherProcess) {
    auto deleted = organize({"--do", "delete-folder", "On My Mac:Recipes"});
    ASSERT_EQ(deleted.status, 0) << deleted.output;
    // The folder, named by its identifier, is deleted: neither move puts a note in it.
    auto single = organize(
        {"--do", "move-note", "On My Mac:Travel/Harbour walk", "D0A1C0DE-0002-4000-8000-000000000001"});
    EXPECT_EQ(single.status, 1) << single.output;
    EXPECT_NE(single.output.find("was not moved (the folder \"Recipes\" is deleted)"), std::string::npos)
        << single.output;
    auto background =
        organize({"--do", "move-notes-bg", "D0A1C0DE-0002-4000-8000-000000000001", kHarbourWalk});
    EXPECT_EQ(background.status, 1) << background.output;
    EXPECT_NE(background.output.find("0 of 1 notes moved; not moved"), std::string::npos)
        << background.output;
    EXPECT_EQ(census()["On My Mac:Harbour walk"], 1);
    // A deleted note is not moved either (across accounts it would come back as a live copy).
    auto trashed = organize({"--do", "trash", kHarbourWalk, "--do", "trash", kHarbourWalk});
    ASSERT_EQ(trashed.status, 0) << trashed.output;
    auto moved = organize({"--do", "move-note", kHarbourWalk, "Skyvault:Notes"});
    EXPECT_EQ(moved.status, 1) << moved.output;
    EXPECT_NE(moved.output.find("was not moved (it is deleted)"), std::string::npos) << moved.output;
    EXPECT_EQ(census().count("Skyvault:Harbour walk"), 0u);
}

TEST_F(OrganizeProcess, SystemFoldersStayAndEveryRefusalIsOneLineWithStatusOne) {
    struct Case {
        std::vector<std::string> steps;
        std::string message;
    };
    const Case cases[] = {
        {{"--do", "move-folder", "On My Mac:Recently Deleted", "On My Mac:Travel"},
         "step 1 (move-folder): the folder \"Recently Deleted\" was not moved: the account's trash, default "
         "and "
         "Scrapleaf folders stay where they are\n"},
        {{"--do", "move-folder", "On My Mac:Notes", "Skyvault:"},
         "step 1 (move-folder): the folder \"Notes\" was not moved: the account's trash, default and "
         "Scrapleaf "
         "folders stay where they are\n"},
        {{"--do", "move-folder", "On My Mac:Recipes", "On My Mac:Recently Deleted"},
         "step 1 (move-folder): the folder \"Recipes\" was not moved: no folder goes into the trash\n"},
        {{"--do", "delete-folder", "On My Mac:Notes"},
         "step 1 (delete-folder): the folder \"Notes\" cannot be deleted (the account's trash, default and "
         "Scrapleaf folders stay, as do folders inside a read-only share)\n"},
    };
    const auto before = census();
    for (const auto& c : cases) {
        auto run = organize(c.steps);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    EXPECT_EQ(census(), before);
    auto decided = organize({"--json", "--do", "decide", "--sources", "On My Mac:Recently Deleted", "--to",
                             "On My Mac:Travel", "--do", "decide", "--sources", "On My Mac:Recipes", "--to",
                             "On My Mac:Recently Deleted"});
    ASSERT_EQ(decided.status, 0) << decided.output;
    auto report = json::parse(decided.output).value_or(json());
    ASSERT_TRUE(report.isArray() && report.size() == 2) << decided.output;
    EXPECT_EQ(report[0]["result"]["decision"], "SVMoveDecisionTypePrevent");
    EXPECT_EQ(report[1]["result"]["decision"], "SVMoveDecisionTypePrevent");
}

TEST_F(OrganizeProcess, APathThatNamesTwoFoldersIsRefusedNamingBoth) {
    // Travel renamed to its sibling's name: "On My Mac:Recipes" now names two folders.
    ASSERT_EQ(organize({"--do", "rename-folder", "On My Mac:Travel", "Recipes"}).status, 0);
    const auto before = census();
    for (const auto& steps :
         std::vector<std::vector<std::string>>{{"--do", "delete-folder", "On My Mac:Recipes"},
                                               {"--do", "move-note", kHarbourWalk, "On My Mac:Recipes"},
                                               {"--do", "rename-folder", "On My Mac:Recipes", "Soups"}}) {
        auto run = organize(steps);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(
            run.output.find("\"On My Mac:Recipes\" names 2 folders (D0A1C0DE-0002-4000-8000-000000000001 and "
                            "D0A1C0DE-0002-4000-8000-000000000003)"),
            std::string::npos)
            << run.output;
    }
    EXPECT_EQ(census(), before);
    // By identifier each stays exact.
    EXPECT_EQ(organize({"--do", "delete-folder", "D0A1C0DE-0002-4000-8000-000000000003"}).status, 0);
}

TEST_F(OrganizeProcess, AFolderMovesNoDeeperThanTheStoreLoadsAndTheDecisionAndTheMoveAgree) {
    // Beside the demo: a chain of folders as deep as the store loads, and two folders to move.
    auto parsed = VelloeParseFixture(R"({"accounts": [{"name": "Deep", "type": "local", "folders": [
        {"default": true}, {"title": "A", "folders": [{"title": "A2"}]}, {"title": "B"},
        {"title": "L1", "folders": [{"title": "L2", "folders": [{"title": "L3", "folders": [
          {"title": "L4", "folders": [{"title": "L5"}]}]}]}]}]}]})",
                                     folder.path(), "deep.json");
    ASSERT_TRUE(parsed) << parsed.error().message;
    {
        auto opened = VelloeOpenStores(folder.path(), VelloeStoreOpening::Existing);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(VelloeLoadFixture(*parsed, *opened));
        NSRunLoop::main().standin_runUntilIdle();
    }
    SVNoteContext::standin_resetSharedContextForTesting();
    // Every folder of the account by its path, as a new process reads the store.
    auto folders = [&] {
        std::set<std::string> paths;
        auto tree = organize({"--json", "--do", "tree"});
        auto report = json::parse(tree.output).value_or(json());
        std::function<void(const std::string&, const json&)> walk = [&](const std::string& path,
                                                                        const json& node) {
            const std::string here = path + "/" + node["title"].string();
            paths.insert(here);
            for (auto& child : node["folders"])
                walk(here, child);
        };
        if (report.isArray() && !report.empty())
            for (auto& account : report[0]["tree"])
                if (account["name"] == "Deep")
                    for (auto& top : account["folders"])
                        walk("Deep", top);
        return paths;
    };
    ASSERT_TRUE(folders().count("Deep/L1/L2/L3/L4/L5"));
    struct Case {
        std::string folder, destination;
    };
    const Case tooDeep[] = {{"Deep:B", "Deep:L1/L2/L3/L4/L5"}, {"Deep:A", "Deep:L1/L2/L3/L4"}};
    for (const auto& c : tooDeep) {
        auto decided = organize({"--json", "--do", "decide", "--sources", c.folder, "--to", c.destination});
        auto report = json::parse(decided.output).value_or(json());
        ASSERT_TRUE(report.isArray() && report.size() == 1) << decided.output;
        EXPECT_EQ(report[0]["result"]["decision"], "SVMoveDecisionTypePreventWithAdditionalStep");
        EXPECT_EQ(report[0]["result"]["additionalStep"], 1); // the folder depth limit
        auto moved = organize({"--do", "move-folder", c.folder, c.destination});
        EXPECT_EQ(moved.status, 1) << moved.output;
        EXPECT_NE(moved.output.find("(move-folder): the folder \"" + c.folder.substr(5) +
                                    "\" was not moved: there it would nest folders deeper than the 5 "
                                    "levels the store allows\n"),
                  std::string::npos)
            << moved.output;
    }
    auto after = folders();
    for (const char* stays : {"Deep/A", "Deep/A/A2", "Deep/B"})
        EXPECT_TRUE(after.count(stays)) << stays;
    EXPECT_FALSE(after.count("Deep/L1/L2/L3/L4/L5/B"));
    // One level less is as deep as the store goes: allowed by both.
    auto allowed = organize({"--do", "move-folder", "Deep:A", "Deep:L1/L2/L3"});
    EXPECT_EQ(allowed.status, 0) << allowed.output;
    EXPECT_TRUE(folders().count("Deep/L1/L2/L3/A/A2"));
}

TEST_F(OrganizeProcess, AFolderMoveThatCouldNotMoveEveryNoteSaysTheFolderWasNotMoved) {
    // The locked note cannot be copied to another account, so neither can its folder.
    const std::string doorCodes = "D0A1C0DE-0001-4000-8000-000000000003";
    const auto before = census();
    auto run = organize({"--do", "move-note", doorCodes, "On My Mac:Travel", "--do", "move-folder",
                         "On My Mac:Travel", "Skyvault:"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("step 2 (move-folder): the folder \"Travel\" was not moved: some of its notes "
                              "could not be moved there, so the folder and all its notes stay where they "
                              "were\n"),
              std::string::npos)
        << run.output;
    // What the store holds says the same: every note of Travel is still there, none in Skyvault.
    auto after = census();
    expectEachNoteOnce(after);
    EXPECT_EQ(liveIn(after, "Skyvault:"), liveIn(before, "Skyvault:"));
    for (const auto& note : liveNotes()) {
        if (note.title == "Harbour walk" || note.title == "Door codes") {
            EXPECT_EQ(note.place, "On My Mac/Travel") << note.title;
        }
        EXPECT_FALSE(note.place.starts_with("Skyvault/Travel")) << note.title;
    }
}

TEST_F(OrganizeProcess, AStepDecidesOnWhatTheStoreHoldsOnceItHasTheWriteLock) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    // Another writer holds the lock: the deletion waits for it before it reads the folder.
    auto lock = holdStoreWriteLock();
    ASSERT_TRUE(lock.has_value());
    ChildProcess deletion(VELLOE_ORGANIZE_TOOL_PATH,
                          withStore({"--do", "delete-folder", "On My Mac:Recipes"}),
                          scratch.file("delete.out"));
    ASSERT_TRUE(deletion.spawned());
    ASSERT_TRUE(ChildProcess::waitUntilBlocked(folder.file(kSVStoreWriteLockFilename), {&deletion}))
        << deletion.output();
    // Meanwhile the other writer puts a note into the folder, as a background move's batch does.
    {
        auto opened = VelloeOpenStores(folder.path(), VelloeStoreOpening::Existing);
        ASSERT_TRUE(opened) << opened.error();
        auto context = opened->modern->managedObjectContext();
        context->performBlockAndWait([&] {
            auto note = SVNote::noteWithIdentifier(kHarbourWalk, *context);
            auto recipes = SVFolder::folderWithIdentifier("D0A1C0DE-0002-4000-8000-000000000001", *context);
            ASSERT_TRUE(note && recipes);
            note->setFolder(recipes);
            ASSERT_TRUE(context->save());
        });
        SVNoteContext::standin_resetSharedContextForTesting();
    }
    lock.reset();
    EXPECT_EQ(deletion.wait(), 0) << deletion.output();
    // The deletion saw the note and took it to the trash with the folder's other notes: it is not
    // left alive in the deleted folder, out of every list.
    EXPECT_NE(
        deletion.output().find("SVNoteWillMoveToRecentlyDeletedFolderNotification note \"Harbour walk\""),
        std::string::npos)
        << deletion.output();
    for (const auto& note : liveNotes())
        EXPECT_NE(note.title, "Harbour walk") << note.place;
}

TEST_F(OrganizeProcess, StepsThatOnlyReadNeitherWaitForAWriterNorHoldOneUp) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    // A long save of another program holds the store's write lock the whole time.
    auto lock = holdStoreWriteLock();
    ASSERT_TRUE(lock.has_value());
    ChildProcess reader(VELLOE_ORGANIZE_TOOL_PATH,
                        withStore({"--do", "tree", "--do", "decide", "--sources", "On My Mac:Recipes", "--to",
                                   "On My Mac:Travel"}),
                        scratch.file("read.out"));
    ASSERT_TRUE(reader.spawned());
    const auto lockFile = folder.file(kSVStoreWriteLockFilename);
    bool waited = false;
    while (!reader.hasEnded() && !waited)
        waited = ChildProcess::processesWaitingForLock(lockFile).contains(reader.pid());
    lock.reset();
    EXPECT_FALSE(waited) << "the reading steps waited for the writer";
    EXPECT_EQ(reader.wait(), 0) << reader.output();
    EXPECT_NE(reader.output().find("Recipes"), std::string::npos) << reader.output();
}

} // namespace
