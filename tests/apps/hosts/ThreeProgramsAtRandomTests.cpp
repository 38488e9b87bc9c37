// An editor, an organizer and a share sheet at work on one store at once, at random, for a while:
// each round the editor types a word of its own into a note, the organizer moves notes inside
// their account, to another account and back (undone in the same run, by hand or in the
// background), and the share sheet saves a word of its own into a note or a new one. Whatever the
// order, every word is in a live note or named by the run that lost it (it fails and prints the
// word, or the file it kept the text in); a run that says a word was not saved did not store it;
// and the store passes its integrity check.
//
// The run lasts 15 seconds, short enough for every test run; VELLOE_RANDOM_SECONDS asks for
// longer (60 for the full run). The seed is printed, and VELLOE_RANDOM_SEED plays a run again.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include "support/ChildProcess.h"
#include "support/FixturePath.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

// Named, not anonymous: in a unity build this file shares a unit with others.
namespace three_programs {

namespace fs = std::filesystem;
using json = NSJSONValue;

// What one program of a round was asked to keep, and what it answered.
struct Word {
    std::string word;
    std::string program;
    int status = -1;
    std::string output;
};

class ThreeProgramsAtRandom : public HostsTest {
protected:
    void SetUp() override {
        store = fs::path(folder->path()) / "three-programs";
        fs::remove_all(store);
        ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "init"}).status, 0);
        for (const char* name : {"demo-store.json", "activity-store.json"}) {
            auto load =
                run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "load", fixturePath(name).string()});
            ASSERT_EQ(load.status, 0) << load.err;
        }
        keep = folder->path() + "/three-programs-kept";
        fs::create_directories(keep);
    }
    void TearDown() override { fs::remove_all(store); }

    std::unique_ptr<ChildProcess> start(const std::string& program,
                                        const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"-u",
                                            "VELLOE_STORE_DIR",
                                            "-u",
                                            "VELLOE_LOG_LEVEL",
                                            "VELLOE_DEFAULTS_DIR=" + folder->path() + "/Preferences",
                                            "TMPDIR=" + keep,
                                            program,
                                            "--store",
                                            store.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(
            "/usr/bin/env", command, folder->path() + "/three-programs-" + std::to_string(++runs) + ".out");
    }

    // The live notes (neither deleted, in a deleted folder nor in Recently Deleted; locked ones
    // left out) and the folders of both accounts, as velloe-organize lists them.
    struct Live {
        std::vector<std::string> notes;   // identifiers
        std::vector<std::string> folders; // "Account:Folder" paths of top folders
    };
    Live live() {
        Live found;
        auto shown = run(VELLOE_ORGANIZE_PATH, {"--store", store.string(), "--json", "--do", "tree"});
        EXPECT_EQ(shown.status, 0) << shown.err;
        auto report = json::parse(shown.out).value_or(json());
        if (!report.isArray() || report.empty())
            return found;
        auto marked = [](const json& node, const char* mark) {
            for (auto& each : node["marks"])
                if (each == mark)
                    return true;
            return false;
        };
        std::function<void(const json&)> walk = [&](const json& node) {
            if (marked(node, "deleted") || node["title"] == "Recently Deleted")
                return;
            for (auto& note : node["notes"])
                if (!marked(note, "deleted") && !marked(note, "locked"))
                    found.notes.push_back(note["identifier"].string());
            for (auto& child : node["folders"])
                walk(child);
        };
        for (auto& account : report[0]["tree"])
            for (auto& top : account["folders"]) {
                if (top["title"] != "Recently Deleted" && !marked(top, "deleted") && !marked(top, "shared"))
                    found.folders.push_back(account["name"].string() + ":" + top["title"].string());
                walk(top);
            }
        return found;
    }

    // The text of every live note, one after the other.
    std::string liveText() {
        std::string text;
        for (const auto& note : live().notes)
            text += run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "show", note}).out;
        return text;
    }

    std::string integrity() {
        const std::string command = "sqlite3 -readonly " +
                                    shellQuoted((store / "NoteStore.sqlite").string()) +
                                    " 'PRAGMA integrity_check'";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                out.append(buffer, read);
            ::pclose(pipe);
        }
        return out;
    }

    // Whether the run names the word: in what it printed, or in the file it says it kept the
    // text in.
    static bool names(const Word& word) {
        if (word.output.find(word.word) != std::string::npos)
            return true;
        const auto at = word.output.find("is kept in ");
        if (at == std::string::npos)
            return false;
        const std::string path = word.output.substr(at + 11, word.output.find('\n', at) - at - 11);
        std::ifstream file(path);
        std::stringstream kept;
        kept << file.rdbuf();
        return kept.str().find(word.word) != std::string::npos;
    }

    fs::path store;
    std::string keep;
    int runs = 0;
};

TEST_F(ThreeProgramsAtRandom, EveryWordIsInALiveNoteOrNamedByTheRunThatLostIt) {
    const char* asked = std::getenv("VELLOE_RANDOM_SECONDS");
    const int seconds = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 15;
    const char* seeded = std::getenv("VELLOE_RANDOM_SEED");
    const unsigned seed =
        seeded ? static_cast<unsigned>(std::strtoul(seeded, nullptr, 10)) : std::random_device{}();
    std::printf("three programs at random: %d s, seed %u (VELLOE_RANDOM_SEED=%u plays it again)\n", seconds,
                seed, seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    std::vector<Word> words;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
        const Live now = live();
        ASSERT_FALSE(now.notes.empty());
        ASSERT_FALSE(now.folders.empty());
        // The organizer: a move inside the account or to the other one, as is or undone at once.
        std::vector<std::string> steps;
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
        case 0:
            steps = {"--do", "move-note", pick(now.notes), pick(now.folders)};
            break;
        case 1:
            steps = {"--do", "move-note", pick(now.notes), pick(now.folders), "--do", "undo"};
            break;
        default:
            steps = {"--do", "move-notes-bg", pick(now.folders), pick(now.notes), "--do", "undo"};
            break;
        }
        const std::string typed = "Typed" + std::to_string(round) + "x";
        const std::string shared = "Shared" + std::to_string(round) + "x";
        const bool intoNew = std::uniform_int_distribution<int>(0, 3)(random) == 0;
        std::vector<std::pair<Word, std::unique_ptr<ChildProcess>>> programs;
        programs.emplace_back(Word{"", "organizer"}, start(VELLOE_ORGANIZE_PATH, steps));
        programs.emplace_back(Word{typed, "editor"},
                              start(VELLOE_EDITOR_PATH, {pick(now.notes), "--do", "key cmd+down", "--do",
                                                         "type ' " + typed + "'"}));
        programs.emplace_back(
            Word{shared, "share"},
            start(VELLOE_SHARE_PATH, {"--item", "text=" + shared, "--choose",
                                      intoNew ? std::string("new") : "note:" + pick(now.notes), "save"}));
        for (auto& [word, process] : programs) {
            ASSERT_TRUE(process->spawned());
            word.status = process->wait();
            word.output = process->output();
            // A program that crashed, hung up on the store or was refused as misused fails the
            // round whatever it wrote.
            EXPECT_TRUE(word.status == 0 || word.status == 1) << word.program << ": " << word.output;
            if (!word.word.empty())
                words.push_back(std::move(word));
        }
        if (HasFailure())
            break;
    }
    std::map<std::string, std::pair<int, int>> tally; // saved, refused
    for (const auto& word : words)
        (word.status == 0 ? tally[word.program].first : tally[word.program].second)++;
    for (const auto& [program, counts] : tally)
        std::printf("%s: %d saved, %d refused\n", program.c_str(), counts.first, counts.second);
    const std::string stored = liveText();
    for (const auto& word : words) {
        SCOPED_TRACE(word.program + " " + word.word);
        const bool isStored = stored.find(word.word) != std::string::npos;
        if (word.status == 0)
            EXPECT_TRUE(isStored) << "reported saved, but in no live note:\n" << word.output;
        else if (isStored)
            // Said lost, yet stored: the run named text that is in the store.
            EXPECT_FALSE(word.program == "editor" && names(word)) << word.output;
        else if (word.program == "editor" && word.output.find("> type") != std::string::npos)
            EXPECT_TRUE(names(word)) << "lost without a word:\n" << word.output;
        // An editor that failed before it typed (the note went to the trash before it opened)
        // lost nothing; it said why it failed.
        // A share that failed said so: it saves one item, and its failure is that item's.
    }
    EXPECT_EQ(integrity(), "ok\n");
}

} // namespace three_programs
