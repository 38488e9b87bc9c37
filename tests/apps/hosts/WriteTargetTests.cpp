// What another program did meanwhile is kept or told: every writer checks what it writes into at
// the moment it writes. Two programs on one store, one of them held in the middle of its save at
// the store's save gate while the other reads and then waits for the store: an editor whose note
// was moved to another account, trashed or deleted meanwhile saves nothing into it and says where
// the typed text is kept; nothing goes into a deleted folder, by whichever program; an undo does
// not drop an edit made to the moved copy; a share survives a move of its note inside the account.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include "support/ChildProcess.h"
#include "support/FixturePath.h"
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// Named, not anonymous: in a unity build this file shares a unit with others that name their
// fixtures alike.
namespace write_target {

namespace fs = std::filesystem;
using json = NSJSONValue;

const std::string kGroceries = "D0A1C0DE-0001-4000-8000-000000000001";
const std::string kSoup = "D0A1C0DE-0001-4000-8000-000000000004";
const std::string kHarbourWalk = "D0A1C0DE-0001-4000-8000-000000000006";
const std::string kRecipes = "D0A1C0DE-0002-4000-8000-000000000001";
const std::string kTravel = "D0A1C0DE-0002-4000-8000-000000000003";
const std::string kGardenClub = "AC71B1D0-0001-4000-8000-000000000001";

// Whether a thread of the process sleeps on a timer (a program that waits for the store file's
// lock tries again and again, sleeping between the tries).
bool sleepsOnATimer(pid_t pid) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream wchan(task.path() / "wchan");
        std::string where;
        if (wchan >> where && where.find("nanosleep") != std::string::npos)
            return true;
    }
    return false;
}

class WriteTarget : public HostsTest {
protected:
    static void SetUpTestSuite() {
        HostsTest::SetUpTestSuite();
        demo = fs::path(folder->path()) / "write-target-demo";
        ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", demo.string(), "init"}).status, 0);
        for (const char* name : {"demo-store.json", "activity-store.json"}) {
            auto load =
                run(VELLOE_STORE_TOOL_PATH, {"--store", demo.string(), "load", fixturePath(name).string()});
            ASSERT_EQ(load.status, 0) << load.err;
        }
        package = folder->path() + "/write-target-groceries.velloearchive";
        auto exported =
            run(VELLOE_ARCHIVE_PATH, {"--store", demo.string(), "export", kGroceries, "--to", package});
        ASSERT_EQ(exported.status, 0) << exported.err;
    }

    void SetUp() override {
        store = fs::path(folder->path()) / ("write-target-" + std::to_string(++stores));
        fs::remove_all(store);
        fs::copy(demo, store, fs::copy_options::recursive);
        gate = store.string() + ".gate";
    }
    void TearDown() override {
        fs::remove_all(store);
        fs::remove(gate);
    }

    ProgramRun on(const std::string& program, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--store", store.string()});
        return run(program, arguments);
    }
    // The program as a process of its own; `gated`: its saves wait at the store's save gate.
    std::unique_ptr<ChildProcess> start(const std::string& program, std::vector<std::string> arguments,
                                        bool gated, const std::vector<std::string>& environment = {}) {
        std::vector<std::string> command = {"-u", "VELLOE_STORE_DIR", "-u", "VELLOE_LOG_LEVEL",
                                            "VELLOE_DEFAULTS_DIR=" + folder->path() + "/Preferences"};
        if (gated)
            command.push_back("VELLOE_STANDIN_SAVE_GATE=" + gate);
        command.insert(command.end(), environment.begin(), environment.end());
        command.push_back(program);
        command.insert(command.end(), {"--store", store.string()});
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(
            "/usr/bin/env", command, folder->path() + "/write-target-" + std::to_string(++runs) + ".out");
    }
    // Waits until the process waits for the store (its write lock, or the store file's lock, which
    // it tries on a timer), or has ended.
    void waitUntilItWaitsForTheStore(ChildProcess& process) {
        const std::string lock = (store / "NoteStoreWriteLock").string();
        while (!process.hasEnded() && !ChildProcess::processesWaitingForLock(lock).count(process.pid()) &&
               !sleepsOnATimer(process.pid()))
            std::this_thread::yield();
    }

    // The store as velloe-organize shows it.
    json tree() {
        auto shown = on(VELLOE_ORGANIZE_PATH, {"--json", "--do", "tree"});
        EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
        auto report = json::parse(shown.out).value_or(json());
        return report.isArray() && !report.empty() ? report[0]["tree"] : json();
    }
    static bool marked(const json& node, const char* mark) {
        for (auto& each : node["marks"])
            if (each == mark)
                return true;
        return false;
    }
    // Titles of the notes and folders that are live inside a deleted folder: hidden from every
    // list, yet not deleted.
    std::vector<std::string> hiddenInDeletedFolders() {
        std::vector<std::string> hidden;
        std::function<void(const json&, bool)> walk = [&](const json& node, bool insideDeleted) {
            const bool deleted = marked(node, "deleted");
            if (insideDeleted && !deleted)
                hidden.push_back(node["title"].string());
            for (auto& note : node["notes"])
                if ((insideDeleted || deleted) && !marked(note, "deleted"))
                    hidden.push_back(note["title"].string());
            for (auto& child : node["folders"])
                walk(child, insideDeleted || deleted);
        };
        for (auto& account : tree())
            for (auto& top : account["folders"])
                walk(top, false);
        return hidden;
    }
    // Where each live note of the title is ("Account/Folder").
    std::vector<std::string> placesOf(const std::string& title) {
        std::vector<std::string> places;
        std::function<void(const std::string&, const json&)> walk = [&](const std::string& path,
                                                                        const json& node) {
            if (marked(node, "deleted"))
                return;
            const std::string here = path + "/" + node["title"].string();
            for (auto& note : node["notes"])
                if (!marked(note, "deleted") && note["title"].string() == title)
                    places.push_back(here);
            for (auto& child : node["folders"])
                walk(here, child);
        };
        for (auto& account : tree())
            for (auto& top : account["folders"])
                walk(account["name"].string(), top);
        return places;
    }
    // The note's stored text as velloe-store shows it.
    std::string shown(const std::string& identifier) {
        return on(VELLOE_STORE_TOOL_PATH, {"show", identifier}).out;
    }

    static fs::path demo;
    static std::string package;
    fs::path store;
    std::string gate;
    int stores = 0;
    int runs = 0;
};

fs::path WriteTarget::demo;
std::string WriteTarget::package;

// The editor types, pastes or drops into a note while another program, held in its save, moves
// or deletes it: the editor's save (at the end, or the one a paste or drop makes at once) comes
// after that program's and finds the note where it now is.
TEST_F(WriteTarget, AnEditorSavesNothingIntoANoteAnotherProgramDeletedOrMovedAwayAndKeepsTheText) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    enum class Edit { type, paste, drop };
    struct Case {
        const char* name;
        std::string note;
        std::vector<std::string> other; // velloe-organize's steps
        bool saved;                     // the note stays one the user sees: the text goes into it
        std::string said;
        Edit edit = Edit::type;
    };
    const std::vector<Case> cases = {
        {"moved to another account",
         kGroceries,
         {"--do", "move-note", kGroceries, "Skyvault:Notes"},
         false,
         "another program moved the note to \"Skyvault: Notes\" (now the note "},
        {"trashed",
         kGroceries,
         {"--do", "trash", kGroceries},
         false,
         "another program moved the note to Recently Deleted"},
        {"its folder deleted", kSoup, {"--do", "delete-folder", kRecipes}, false, "another program"},
        {"moved inside its account",
         kGroceries,
         {"--do", "move-note", kGroceries, "On My Mac:Recipes"},
         true,
         "The note was saved."},
        // A paste and a drop save at once, while the other program still holds the store.
        {"pasted into while it was trashed",
         kGroceries,
         {"--do", "trash", kGroceries},
         false,
         "another program moved the note to Recently Deleted",
         Edit::paste},
        {"pasted into while it was moved to another account",
         kGroceries,
         {"--do", "move-note", kGroceries, "Skyvault:Notes"},
         false,
         "another program moved the note to \"Skyvault: Notes\" (now the note ",
         Edit::paste},
        {"dropped into while it was moved to another account",
         kGroceries,
         {"--do", "move-note", kGroceries, "Skyvault:Notes"},
         false,
         "another program moved the note to \"Skyvault: Notes\" (now the note ",
         Edit::drop},
        {"pasted into while it was moved inside its account",
         kGroceries,
         {"--do", "move-note", kGroceries, "On My Mac:Recipes"},
         true,
         "The note was saved.",
         Edit::paste},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        SetUp();
        const std::string typed = std::string("typed while ") + each.name;
        const std::string keep = folder->path() + "/kept-" + std::to_string(stores);
        fs::create_directories(keep);
        {
            HeldFlock holding(gate);
            ASSERT_TRUE(holding.held());
            auto other = start(VELLOE_ORGANIZE_PATH, each.other, true);
            ASSERT_TRUE(other->spawned());
            ASSERT_TRUE(ChildProcess::waitUntilBlocked(gate, {other.get()})) << other->output();
            // The editor reads the note as it was, types, and waits for the store to save.
            std::vector<std::string> editing = {each.note, "--do", "key cmd+down"};
            const std::string words = keep + "/words.txt";
            std::ofstream(words) << typed;
            switch (each.edit) {
            case Edit::type:
                editing.insert(editing.end(), {"--do", "type '" + typed + "'"});
                break;
            case Edit::paste:
                editing.insert(editing.end(), {"--do", "load-pasteboard " + words, "--do", "paste"});
                break;
            case Edit::drop:
                // The text typed before the drop goes nowhere the drop's save would take it.
                editing.insert(editing.end(), {"--do", "type '" + typed + "'", "--do", "drop-file " + words});
                break;
            }
            auto editor = start(VELLOE_EDITOR_PATH, editing, false, {"TMPDIR=" + keep});
            ASSERT_TRUE(editor->spawned());
            waitUntilItWaitsForTheStore(*editor);
            holding.release();
            EXPECT_EQ(other->wait(), 0) << other->output();
            const int status = editor->wait();
            const std::string output = editor->output();
            EXPECT_NE(output.find(each.said), std::string::npos) << output;
            if (each.saved) {
                EXPECT_EQ(status, 0) << output;
                EXPECT_NE(shown(each.note).find(typed), std::string::npos);
            } else {
                EXPECT_EQ(status, 1) << output;
                EXPECT_NE(output.find("The note was not saved"), std::string::npos) << output;
                EXPECT_EQ(output.find("The note was saved."), std::string::npos) << output;
                // Not in the note the user no longer sees, nor anywhere else in the store...
                EXPECT_EQ(shown(each.note).find(typed), std::string::npos);
                EXPECT_EQ(shown(each.note).find("words.txt"), std::string::npos);
                // ...but in the file the run names.
                const auto at = output.find("is kept in ");
                ASSERT_NE(at, std::string::npos) << output;
                const std::string path = output.substr(at + 11, output.find('\n', at) - at - 11);
                EXPECT_EQ(fs::path(path).parent_path(), fs::path(keep)) << path;
                std::ifstream file(path);
                std::stringstream kept;
                kept << file.rdbuf();
                EXPECT_NE(kept.str().find(typed), std::string::npos) << kept.str();
            }
        }
        TearDown();
    }
}

// Every writer refuses a deleted folder as its destination, named by identifier, and writes
// nothing there: what went in would live on hidden from every list.
TEST_F(WriteTarget, NoWriterPutsAnythingIntoADeletedFolder) {
    struct Writer {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        std::string said;
    };
    const std::vector<Writer> writers = {
        {"archive import",
         VELLOE_ARCHIVE_PATH,
         {"import", package, "--into", kRecipes},
         "the folder \"Recipes\" is deleted"},
        {"activity move",
         VELLOE_ACTIVITY_PATH,
         {"move", kHarbourWalk, "--to", kRecipes},
         "the folder \"Recipes\" is deleted"},
        {"move-folder",
         VELLOE_ORGANIZE_PATH,
         {"--do", "move-folder", kTravel, kRecipes},
         "the folder \"Recipes\" is deleted"},
        {"copy-notes",
         VELLOE_ORGANIZE_PATH,
         {"--do", "copy-notes", kRecipes, kHarbourWalk},
         "the folder \"Recipes\" is deleted"},
        {"move-note",
         VELLOE_ORGANIZE_PATH,
         {"--do", "move-note", kHarbourWalk, kRecipes},
         "the folder \"Recipes\" is deleted"},
        {"move-notes-bg",
         VELLOE_ORGANIZE_PATH,
         {"--do", "move-notes-bg", kRecipes, kHarbourWalk},
         "the folder \"Recipes\" is deleted"},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        SetUp();
        ASSERT_EQ(on(VELLOE_ORGANIZE_PATH, {"--do", "delete-folder", kRecipes}).status, 0);
        const auto before = hiddenInDeletedFolders();
        auto result = on(writer.program, writer.arguments);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(writer.said), std::string::npos) << result.out << result.err;
        EXPECT_EQ(hiddenInDeletedFolders(), before);
        TearDown();
    }
    // The move decision says so before any move.
    SetUp();
    ASSERT_EQ(on(VELLOE_ORGANIZE_PATH, {"--do", "delete-folder", kRecipes}).status, 0);
    auto decided = on(VELLOE_ORGANIZE_PATH, {"--do", "decide", "--sources", kTravel, "--to", kRecipes});
    EXPECT_NE(decided.out.find("SVMoveDecisionTypePrevent"), std::string::npos) << decided.out << decided.err;
    TearDown();
}

// The same while another program deletes the folder: its deletion is held in its save until the
// writer has read the folder as live and waits for the store.
TEST_F(WriteTarget, AFolderAnotherProgramDeletesDuringTheStepTakesNothing) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    struct Writer {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    };
    const std::vector<Writer> writers = {
        {"archive import", VELLOE_ARCHIVE_PATH, {"import", package, "--into", kRecipes}},
        {"activity move", VELLOE_ACTIVITY_PATH, {"move", kHarbourWalk, "--to", kRecipes}},
        {"move-folder", VELLOE_ORGANIZE_PATH, {"--do", "move-folder", kTravel, kRecipes}},
        {"copy-notes", VELLOE_ORGANIZE_PATH, {"--do", "copy-notes", kRecipes, kHarbourWalk}},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        SetUp();
        {
            HeldFlock holding(gate);
            ASSERT_TRUE(holding.held());
            auto deleting = start(VELLOE_ORGANIZE_PATH, {"--do", "delete-folder", kRecipes}, true);
            ASSERT_TRUE(deleting->spawned());
            ASSERT_TRUE(ChildProcess::waitUntilBlocked(gate, {deleting.get()})) << deleting->output();
            auto writing = start(writer.program, writer.arguments, false);
            ASSERT_TRUE(writing->spawned());
            waitUntilItWaitsForTheStore(*writing);
            holding.release();
            EXPECT_EQ(deleting->wait(), 0) << deleting->output();
            EXPECT_EQ(writing->wait(), 1) << writing->output();
            EXPECT_NE(writing->output().find("is deleted"), std::string::npos) << writing->output();
        }
        EXPECT_EQ(hiddenInDeletedFolders(), std::vector<std::string>{});
        TearDown();
    }
}

// An undo of a move across accounts after another program edited the moved copy: the undo would
// bring back the original without the edit and delete the copy. It refuses, naming the note, and
// the edit stays where the user sees it.
TEST_F(WriteTarget, AnUndoOfAMoveKeepsAnEditAnotherProgramMadeToTheMovedCopy) {
    ASSERT_EQ(on(VELLOE_ACTIVITY_PATH, {"move", kHarbourWalk, "--to", kGardenClub}).status, 0);
    std::ifstream journalFile(store / "velloe-activity-undo.json");
    std::stringstream journal;
    journal << journalFile.rdbuf();
    const std::string copy = json::parse(journal.str()).value_or(json())["copy"].string();
    ASSERT_FALSE(copy.empty()) << journal.str();
    auto edited = on(VELLOE_EDITOR_PATH, {copy, "--do", "key cmd+down", "--do", "type 'Copy edit'"});
    ASSERT_EQ(edited.status, 0) << edited.out << edited.err;

    auto undone = on(VELLOE_ACTIVITY_PATH, {"undo"});
    EXPECT_EQ(undone.status, 1) << undone.out;
    EXPECT_NE(
        (undone.out + undone.err)
            .find("the note \"Harbour walk\" stays where it is: it was edited in \"Garden club\" since the "
                  "move"),
        std::string::npos)
        << undone.out << undone.err;
    EXPECT_EQ(placesOf("Harbour walk"), std::vector<std::string>{"Skyvault/Garden club"});
    EXPECT_NE(shown(copy).find("Copy edit"), std::string::npos);

    // An unedited copy still goes back.
    SetUp();
    ASSERT_EQ(on(VELLOE_ACTIVITY_PATH, {"move", kHarbourWalk, "--to", kGardenClub}).status, 0);
    auto back = on(VELLOE_ACTIVITY_PATH, {"undo"});
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(placesOf("Harbour walk"), std::vector<std::string>{"On My Mac/Travel"});
}

// A share into a note that another program moves inside its account during the share's save: the
// share re-reads the note and commits under the lock that program saves under, and lands.
TEST_F(WriteTarget, AShareLandsInANoteAnotherProgramMovesWithinItsAccountMeanwhile) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    HeldFlock holding(gate);
    ASSERT_TRUE(holding.held());
    auto moving = start(VELLOE_ORGANIZE_PATH, {"--do", "move-note", kGroceries, "On My Mac:Recipes"}, true);
    ASSERT_TRUE(moving->spawned());
    ASSERT_TRUE(ChildProcess::waitUntilBlocked(gate, {moving.get()})) << moving->output();
    auto sharing =
        start(VELLOE_SHARE_PATH,
              {"--item", "text=shared while moving", "--choose", "note:" + kGroceries, "save"}, false);
    ASSERT_TRUE(sharing->spawned());
    waitUntilItWaitsForTheStore(*sharing);
    holding.release();
    EXPECT_EQ(moving->wait(), 0) << moving->output();
    EXPECT_EQ(sharing->wait(), 0) << sharing->output();
    EXPECT_NE(shown(kGroceries).find("shared while moving"), std::string::npos);
    EXPECT_EQ(placesOf("Weekly groceries"), std::vector<std::string>{"On My Mac/Recipes"});
}

// A writer refused or killed in its save leaves its media under a pending name; the next save of
// any kind, by any program, clears it (and the folder it made), not only a later media save.
TEST_F(WriteTarget, APendingMediaFileAGoneWriterLeftGoesWithTheNextSaveOfAnyKind) {
    struct Saver {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    };
    const std::vector<Saver> savers = {
        {"an editor's text save", VELLOE_EDITOR_PATH, {kGroceries, "--do", "key cmd+down", "--do", "type x"}},
        {"an organizing step", VELLOE_ORGANIZE_PATH, {"--do", "move-note", kGroceries, "On My Mac:Recipes"}},
        {"an activity move", VELLOE_ACTIVITY_PATH, {"move", kHarbourWalk, "--to", kRecipes}},
        {"a text share", VELLOE_SHARE_PATH, {"--item", "text=words", "--choose", "new", "save"}},
    };
    for (const auto& saver : savers) {
        SCOPED_TRACE(saver.name);
        SetUp();
        // A writer that is gone: a process that ran and ended, its mark and its pending file left.
        const pid_t gone = ::fork();
        if (gone == 0)
            ::_exit(0);
        ASSERT_GT(gone, 0);
        ::waitpid(gone, nullptr, 0);
        const fs::path media = store / "Media";
        const fs::path made = media / "0E0E0E0E-0000-4000-8000-00000000BEEF";
        fs::create_directories(made);
        fs::create_directories(media / ".writers");
        std::ofstream(media / ".writers" / std::to_string(gone)).flush();
        const fs::path pending = made / ("big.png.velloe-pending-" + std::to_string(gone));
        std::ofstream(pending) << std::string(4096, 'x');
        auto saved = on(saver.program, saver.arguments);
        EXPECT_EQ(saved.status, 0) << saved.out << saved.err;
        EXPECT_FALSE(fs::exists(pending));
        EXPECT_FALSE(fs::exists(made)) << "the folder the gone writer made stays behind";
        TearDown();
    }
}

// A folder renamed to its sibling's name: every program that takes a folder by its title or path
// refuses the name, naming both folders, and changes nothing; by identifier each stays exact.
TEST_F(WriteTarget, ATitleOrPathThatNamesTwoFoldersIsRefusedByEveryProgramNamingBoth) {
    ASSERT_EQ(on(VELLOE_ORGANIZE_PATH, {"--do", "rename-folder", kTravel, "Recipes"}).status, 0);
    const std::string both = "names 2 folders (" + kRecipes + " and " + kTravel + ")";
    const std::string shared = folder->path() + "/write-target-titled.txt";
    std::ofstream(shared) << "shared into a title";
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"organize move-note",
         VELLOE_ORGANIZE_PATH,
         {"--do", "move-note", kHarbourWalk, "On My Mac:Recipes"}},
        {"organize copy-notes",
         VELLOE_ORGANIZE_PATH,
         {"--do", "copy-notes", "On My Mac:Recipes", kHarbourWalk}},
        {"organize move-notes-bg",
         VELLOE_ORGANIZE_PATH,
         {"--do", "move-notes-bg", "On My Mac:Recipes", kHarbourWalk}},
        {"organize delete-folder", VELLOE_ORGANIZE_PATH, {"--do", "delete-folder", "On My Mac:Recipes"}},
        {"organize decide",
         VELLOE_ORGANIZE_PATH,
         {"--do", "decide", "--sources", kHarbourWalk, "--to", "On My Mac:Recipes"}},
        {"share into a folder by title",
         VELLOE_SHARE_PATH,
         {"--item", "file=@" + shared, "--choose", "folder:Recipes", "save"}},
    };
    const auto before = tree();
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto result = on(each.program, each.arguments);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(both), std::string::npos) << result.out << result.err;
        EXPECT_EQ(tree(), before);
    }
    // By identifier the share reaches either folder, the second of the two in the menu too.
    auto notesIn = [&](const std::string& identifier) {
        std::vector<std::string> titles;
        std::function<void(const json&)> walk = [&](const json& node) {
            if (node["identifier"] == identifier)
                for (auto& note : node["notes"])
                    titles.push_back(note["title"].string());
            for (auto& child : node["folders"])
                walk(child);
        };
        for (auto& account : tree())
            for (auto& top : account["folders"])
                walk(top);
        return titles;
    };
    for (const std::string& identifier : {kRecipes, kTravel}) {
        SCOPED_TRACE(identifier);
        const size_t notesBefore = notesIn(identifier).size();
        auto exact = on(VELLOE_SHARE_PATH,
                        {"--item", "text=into " + identifier, "--choose", "folder:" + identifier, "save"});
        EXPECT_EQ(exact.status, 0) << exact.out << exact.err;
        const auto titles = notesIn(identifier);
        EXPECT_EQ(titles.size(), notesBefore + 1);
        EXPECT_NE(std::find(titles.begin(), titles.end(), "into " + identifier), titles.end());
    }
}

// A media file that cannot be written (here the media folder cannot take the writer's mark) fails
// whatever wrote it, saying why, and leaves nothing behind: no folder of its own in the store's
// media (no save records it, so it would stay there empty), and in the editor no empty attachment
// in the note while the run says the note was saved.
TEST_F(WriteTarget, AMediaFileThatCannotBeWrittenFailsTheWriterAndLeavesNothingBehind) {
    const fs::path media = store / "Media";
    fs::remove_all(media / ".writers");
    std::ofstream(media / ".writers").flush();
    auto entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(media))
            names.insert(entry.path().filename().string());
        return names;
    };
    const auto before = entries();
    const std::string shared = folder->path() + "/write-target-shared.txt";
    std::ofstream(shared) << "shared words";
    const std::string picture = fixturePath("images/xslt-logo-90x34.gif").string();
    const std::string noteBefore = shown(kGroceries);
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a share", VELLOE_SHARE_PATH, {"--item", "file=@" + shared, "--choose", "new", "save"}, ""},
        {"a dropped file",
         VELLOE_EDITOR_PATH,
         {kGroceries, "--do", "key cmd+down", "--do", "drop-file " + shared},
         "\"write-target-shared.txt\" was not attached"},
        {"dropped picture bytes",
         VELLOE_EDITOR_PATH,
         {kGroceries, "--do", "key cmd+down", "--do", "drop-image " + picture},
         "\"Image.gif\" was not attached"},
        {"a promised file",
         VELLOE_EDITOR_PATH,
         {kGroceries, "--do", "key cmd+down", "--do", "drop-promise " + shared},
         "\"write-target-shared.txt\" was not attached"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto saved = on(each.program, each.arguments);
        EXPECT_EQ(saved.status, 1) << saved.out << saved.err;
        EXPECT_NE(saved.err.find(each.said), std::string::npos) << saved.err;
        EXPECT_NE(saved.err.find("cannot be marked as written to"), std::string::npos)
            << saved.out << saved.err;
        EXPECT_EQ(saved.out.find("The note was saved."), std::string::npos) << saved.out;
        EXPECT_EQ(entries(), before);
        EXPECT_EQ(shown(kGroceries), noteBefore);
    }
}

} // namespace write_target
