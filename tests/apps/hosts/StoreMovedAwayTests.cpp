// A save that did not land in the store at the path the program was given is a failure: every
// program that writes, its store folder removed or replaced by a copy while a save of it is under
// way, says so and ends with status 1, and the folder at the path is left as it was (or gone).
// Another process holding the store for longer than a save waits is named as a busy store, with
// how long the save waited.
#include "HostsFixture.h"
#include "support/ChildProcess.h"
#include "support/FixturePath.h"
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string kGroceries = "D0A1C0DE-0001-4000-8000-000000000001";
const std::string kRecipe = "D0A1C0DE-0001-4000-8000-000000000004";
const std::string kTravel = "D0A1C0DE-0002-4000-8000-000000000003";

// The demo store, and what the writers below need of it: a package to import, a fixture to load
// and a move to undo.
class StoreMovedAway : public HostsTest {
protected:
    static void SetUpTestSuite() {
        HostsTest::SetUpTestSuite();
        demo = fs::path(folder->path()) / "demo";
        ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", demo.string(), "init"}).status, 0);
        auto load = run(VELLOE_STORE_TOOL_PATH,
                        {"--store", demo.string(), "load", fixturePath("demo-store.json").string()});
        ASSERT_EQ(load.status, 0) << load.err;
        package = folder->path() + "/groceries.velloearchive";
        auto exported =
            run(VELLOE_ARCHIVE_PATH, {"--store", demo.string(), "export", kGroceries, "--to", package});
        ASSERT_EQ(exported.status, 0) << exported.err;
        auto moved = run(VELLOE_ACTIVITY_PATH, {"--store", demo.string(), "move", kRecipe, "--to", kTravel});
        ASSERT_EQ(moved.status, 0) << moved.err;
        fixture = folder->path() + "/one-note.json";
        std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{
            "default": true, "notes": [{"paragraphs": [{"style": "title", "text": "Loaded"}]}]}]}]})";
    }

    // A fresh copy of the demo store.
    fs::path copyOfDemo(const std::string& name) {
        const fs::path copy = fs::path(folder->path()) / name;
        fs::remove_all(copy);
        fs::copy(demo, copy, fs::copy_options::recursive);
        return copy;
    }

    // The program as a process of its own, with the store's save gate on `gate`.
    std::unique_ptr<ChildProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                        const std::string& gate) {
        std::vector<std::string> command = {"-u", "VELLOE_STORE_DIR", "-u", "VELLOE_LOG_LEVEL",
                                            "VELLOE_DEFAULTS_DIR=" + folder->path() + "/Preferences"};
        if (!gate.empty())
            command.push_back("VELLOE_STANDIN_SAVE_GATE=" + gate);
        command.push_back(program);
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>("/usr/bin/env", command,
                                              folder->path() + "/moved-" + std::to_string(++runs) + ".out");
    }

    static fs::path demo;
    static std::string package;
    static std::string fixture;
    int runs = 0;
};

fs::path StoreMovedAway::demo;
std::string StoreMovedAway::package;
std::string StoreMovedAway::fixture;

} // namespace

TEST_F(StoreMovedAway, EveryWriterSaysASaveThatMissedTheStoreAtItsPathFailed) {
    struct Writer {
        const char* name;
        std::string program;
        std::function<std::vector<std::string>(const std::string& store)> arguments;
    };
    const std::vector<Writer> writers = {
        {"editor", VELLOE_EDITOR_PATH,
         [](const std::string& s) {
             return std::vector<std::string>{"--store",      s,      kGroceries, "--do",
                                             "key cmd+down", "--do", "type x"};
         }},
        {"share", VELLOE_SHARE_PATH,
         [](const std::string& s) {
             return std::vector<std::string>{"--store",  s,     "--item", "text=shared words",
                                             "--choose", "new", "save"};
         }},
        {"organize", VELLOE_ORGANIZE_PATH,
         [](const std::string& s) {
             return std::vector<std::string>{"--store", s, "--do", "move-note", kGroceries, kTravel};
         }},
        {"archive import", VELLOE_ARCHIVE_PATH,
         [](const std::string& s) {
             return std::vector<std::string>{"--store", s, "import", package};
         }},
        {"store load", VELLOE_STORE_TOOL_PATH,
         [](const std::string& s) {
             return std::vector<std::string>{"--store", s, "load", fixture};
         }},
        {"activity move", VELLOE_ACTIVITY_PATH,
         [](const std::string& s) {
             return std::vector<std::string>{"--store", s, "move", kGroceries, "--to", kTravel};
         }},
        {"activity undo", VELLOE_ACTIVITY_PATH,
         [](const std::string& s) {
             return std::vector<std::string>{"--store", s, "undo"};
         }},
    };
    for (const bool replaced : {false, true}) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + (replaced ? ", store replaced" : ", store removed"));
            const fs::path store = copyOfDemo("moving");
            const fs::path copy = copyOfDemo("moving-copy");
            const auto before = bytesBelow(copy);
            const std::string gate = folder->path() + "/save-gate";
            HeldFlock holding(gate);
            ASSERT_TRUE(holding.held());
            auto process = start(writer.program, writer.arguments(store.string()), gate);
            ASSERT_TRUE(process->spawned());
            // The program holds the store and is about to write: the folder goes (or a copy of it
            // takes its place) before the save does.
            ASSERT_TRUE(ChildProcess::waitUntilBlocked(gate, {process.get()})) << process->output();
            fs::rename(store, fs::path(folder->path()) / "moved-away");
            if (replaced)
                fs::rename(copy, store);
            fs::remove_all(fs::path(folder->path()) / "moved-away");
            holding.release();
            EXPECT_EQ(process->wait(), 1) << process->output();
            const std::string output = process->output();
            EXPECT_NE(
                output.find(replaced ? "The store was replaced by another file while this program had it open"
                                     : "The store is no longer where this program opened it"),
                std::string::npos)
                << output;
            EXPECT_EQ(output.find("The note was saved."), std::string::npos) << output;
            if (replaced)
                EXPECT_TRUE(bytesBelow(store) == before)
                    << "the program wrote into the store that took its place";
            else
                EXPECT_FALSE(fs::exists(store)) << "the program made a store where the old one was";
            fs::remove_all(store);
            fs::remove_all(copy);
        }
    }
}

TEST_F(StoreMovedAway, ASaveThatGaveUpOnAnotherProcessesLockSaysTheStoreWasBusyAndForHowLong) {
    const fs::path store = copyOfDemo("busy");
    auto shown = [&] {
        return run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "show", kGroceries}).out;
    };
    const std::string before = shown();
    ProgramRun result;
    {
        // Another process holds the store file's write lock for longer than a save waits.
        HeldFlock holding((store / "NoteStore.sqlite").string(), O_RDONLY);
        ASSERT_TRUE(holding.held());
        result = run(VELLOE_EDITOR_PATH,
                     {"--store", store.string(), kGroceries, "--do", "key cmd+down", "--do", "type x"});
    }
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(
        result.out.find("The note was not saved: the store did not save the note: The store is busy: another "
                        "process kept it locked for all of the 10."),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("seconds this program waited"), std::string::npos) << result.err;
    EXPECT_EQ(shown(), before);
}
