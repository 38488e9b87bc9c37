// What the programs say about the store and the disk: a file that is no store is refused by each
// of them with one line, a request that only reads leaves every byte of the folder as it was (a
// read-only folder reads like any other), a folder without a store gets none, and a write the
// disk or a size limit stops is reported, with the store left whole.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <tuple>
#include <unistd.h>

namespace {

using json = NSJSONValue;
namespace fs = std::filesystem;

// A fresh copy of the fixture's modern store.
fs::path copyOfModernStore(const std::string& name) {
    const fs::path copy = fs::path(HostsTest::folder->path()) / name;
    fs::remove_all(copy);
    fs::copy(HostsTest::modernStore, copy, fs::copy_options::recursive);
    return copy;
}

[[maybe_unused]] size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST_F(HostsTest, EveryProgramRefusesAFileThatIsNoStoreAndLeavesItAsItWas) {
    const fs::path root = fs::path(folder->path()) / "no-store";
    // A package to import and a fixture to load, made from the fixture's own store.
    const fs::path package = fs::path(folder->path()) / "menu.velloearchive";
    fs::remove_all(package);
    ASSERT_EQ(run(VELLOE_ARCHIVE_PATH,
                  {"--store", modernStore.string(), "export", kBadTitleNoteID, "--to", package.string()})
                  .status,
              0);
    const std::string fixture = folder->path() + "/one-more-note.json";
    std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{
        "default": true, "notes": [{"paragraphs": [{"style": "title", "text": "More"}]}]}]}]})";
    struct Bad {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* cause;
    };
    const std::vector<Bad> bads = {
        {"an empty file", [](const fs::path& file) { std::ofstream(file).flush(); }, "the file is empty"},
        {"random bytes",
         [](const fs::path& file) {
             std::string bytes;
             for (int i = 0; i < 8192; ++i)
                 bytes += static_cast<char>((i * 7919 + 13) % 251);
             std::ofstream(file, std::ios::binary) << bytes;
         },
         "the file is not a database"},
        {"another program's database",
         [](const fs::path& file) {
             ASSERT_EQ(std::system(("sqlite3 " + shellQuoted(file.string()) +
                                    " 'CREATE TABLE t(x); INSERT INTO t VALUES(1);'")
                                       .c_str()),
                       0);
         },
         "a database but not a store"},
        {"a damaged store",
         [](const fs::path& file) {
             fs::copy_file(modernStore / "NoteStore.sqlite", file);
             // Pages of the object tables overwritten in the middle: the header still opens.
             std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
             stream.seekp(4096 * 3);
             stream << std::string(4096 * 4, '\x5a');
         },
         "malformed"},
    };
    for (const auto& bad : bads) {
        SCOPED_TRACE(bad.name);
        const fs::path store = root / bad.name;
        fs::create_directories(store);
        bad.make(store / "NoteStore.sqlite");
        const std::string s = store.string();
        const std::vector<std::pair<std::string, std::vector<std::string>>> requests = {
            {VELLOE_STORE_TOOL_PATH, {"--store", s, "list"}},
            {VELLOE_STORE_TOOL_PATH, {"--store", s, "show", kControlNoteID}},
            {VELLOE_ZIRAVAZ_PATH, {"--store", s, "item", controlNoteSearch}},
            {VELLOE_ZIRAVAZ_PATH, {"--store", s, "--json", "item", controlNoteSearch}},
            {VELLOE_WIDGETS_PATH,
             {"--store", s, "--now", "2024-03-05T14:00:00Z", "--time-zone", "Europe/Zurich", "timeline",
              "--kind", "SVWidgetKindNote", "--family", "systemSmall", "--parameter",
              "velloe://showNote?identifier=" + kControlNoteID}},
            {VELLOE_WIDGETS_PATH, {"--store", s, "options", "--kind", "SVWidgetKindNote"}},
            {VELLOE_SHARE_PATH, {"--store", s, "--item", "text=x", "show"}},
            {VELLOE_SHARE_PATH, {"--store", s, "--item", "text=x", "--choose", "new", "save"}},
            // The tools of the host application, whatever the store's damage made them miss first
            // (a note, a folder, the account to import into).
            {VELLOE_STORE_TOOL_PATH, {"--store", s, "show", kControlNoteID, "--archive-record"}},
            {VELLOE_EDITOR_PATH, {"--store", s, kControlNoteID, "--do", "dump"}},
            {VELLOE_ACTIVITY_PATH, {"--store", s, "records", kControlNoteID}},
            {VELLOE_ORGANIZE_PATH, {"--store", s, "--do", "tree"}},
            {VELLOE_ARCHIVE_PATH, {"--store", s, "export", kControlNoteID, "--to", s + "-export"}},
            {VELLOE_ARCHIVE_PATH, {"--store", s, "import", package.string()}},
            // A writer into the store that is there makes no store of a file that is none.
            {VELLOE_STORE_TOOL_PATH, {"--store", s, "load", fixture}},
            {VELLOE_STORE_TOOL_PATH, {"--store", s, "init"}},
        };
        const auto before = bytesBelow(store);
        for (const auto& [program, arguments] : requests) {
            // A writer opens without reading every page: damage it never reads goes unseen.
            if (bad.cause == std::string("malformed") &&
                (program == VELLOE_SHARE_PATH || arguments.back() == "init" || arguments[2] == "load"))
                continue;
            SCOPED_TRACE(program + " " + arguments.back());
            auto result = run(program, arguments);
            EXPECT_EQ(result.status, 1) << result.out << result.err;
            // The answer is the program's own last line (the store's console and the widgets'
            // log may have said what they met before it).
            ASSERT_FALSE(result.err.empty());
            const std::string last = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
            EXPECT_TRUE(last.starts_with(fs::path(program).filename().string() + ": ")) << result.err;
            EXPECT_NE(last.find("cannot be"), std::string::npos) << result.err;
            EXPECT_NE(last.find(bad.cause), std::string::npos) << result.err;
            // A writer finds the damage only where it reads; a reader changes nothing anywhere.
            if (bad.cause != std::string("malformed") || program == VELLOE_STORE_TOOL_PATH ||
                program == VELLOE_ZIRAVAZ_PATH || program == VELLOE_WIDGETS_PATH) {
                EXPECT_TRUE(bytesBelow(store) == before) << "the request changed the folder";
            }
        }
        EXPECT_FALSE(fs::exists(s + "-export"));
    }
}

TEST_F(HostsTest, ReadingLeavesEveryByteAndAReadOnlyFolderReadsLikeAnyOther) {
    const fs::path store = copyOfModernStore("read-only");
    const std::string s = store.string();
    // Each read with what it prints of the control note. The exports write their package beside the
    // store; a second round writes to other packages.
    int round = 0;
    auto reads = [&] {
        const std::string package = s + "-export-" + std::to_string(++round) + ".velloearchive";
        return std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
            {VELLOE_STORE_TOOL_PATH, {"--store", s, "list"}, "Harbour"},
            {VELLOE_STORE_TOOL_PATH, {"--store", s, "show", kControlNoteID}, "Harbour"},
            {VELLOE_ZIRAVAZ_PATH, {"--store", s, "item", controlNoteSearch}, "Harbour"},
            {VELLOE_WIDGETS_PATH,
             {"--store", s, "--now", "2024-03-05T14:00:00Z", "--time-zone", "Europe/Zurich", "timeline",
              "--kind", "SVWidgetKindNote", "--family", "systemSmall", "--parameter",
              "velloe://showNote?identifier=" + kControlNoteID},
             "Harbour"},
            {VELLOE_ACTIVITY_PATH, {"--store", s, "records", kControlNoteID}, "No activity records."},
            {VELLOE_ARCHIVE_PATH, {"--store", s, "export", kControlNoteID, "--to", package}, "Harbour"},
        };
    };
    const auto before = bytesBelow(store);
    for (const auto& [program, arguments, shown] : reads()) {
        SCOPED_TRACE(program + " " + arguments[2]);
        auto result = run(program, arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(shown), std::string::npos) << result.out;
        EXPECT_TRUE(bytesBelow(store) == before) << "a read changed the folder";
    }

    // The same folder mounted read-only (or, for a user who is not root, made so): the reads
    // answer as before, and a write is refused as what it is.
    std::function<std::string(const std::string&)> readOnly;
    if (::geteuid() == 0) {
        if (std::system("unshare -m true 2>/dev/null") != 0)
            GTEST_SKIP() << "no mount namespace here to make a folder read-only for root";
        readOnly = [&](const std::string& command) {
            return "unshare -m sh -c " + shellQuoted("mount --bind " + shellQuoted(s) + " " + shellQuoted(s) +
                                                     " && mount -o remount,bind,ro " + shellQuoted(s) + " " +
                                                     shellQuoted(s) + " && " + command);
        };
    } else {
        readOnly = [&](const std::string& command) {
            return "chmod -R a-w " + shellQuoted(s) + "; " + command + "; status=$?; chmod -R u+w " +
                   shellQuoted(s) + "; exit $status";
        };
    }
    for (const auto& [program, arguments, shown] : reads()) {
        SCOPED_TRACE("read-only: " + program + " " + arguments[2]);
        auto result = run(program, arguments, readOnly);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(shown), std::string::npos) << result.out;
    }
    std::ofstream(folder->path() + "/one-note.json")
        << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{"default": true,
              "notes": [{"paragraphs": [{"style": "title", "text": "New"}]}]}]}]})";
    for (const auto& [program, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {VELLOE_STORE_TOOL_PATH, {"--store", s, "load", folder->path() + "/one-note.json"}},
             {VELLOE_SHARE_PATH, {"--store", s, "--item", "text=x", "--choose", "new", "save"}}}) {
        SCOPED_TRACE("read-only: " + program + " " + arguments.back());
        auto result = run(program, arguments, readOnly);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_EQ(lineCount(result.err), 1u) << result.err;
        EXPECT_NE(result.err.find("read-only"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("cannot be read"), std::string::npos) << result.err;
    }
    // The share sheet only reads to be shown or cancelled: neither needs the store writable.
    for (const auto& [command, status, result] : std::vector<std::tuple<std::string, int, std::string>>{
             {"show", 0, "Result: shown"}, {"cancel", 1, "Result: cancelled"}}) {
        SCOPED_TRACE("read-only: share " + command);
        auto shown = run(VELLOE_SHARE_PATH, {"--store", s, "--item", "text=x", command}, readOnly);
        EXPECT_EQ(shown.status, status) << shown.out << shown.err;
        EXPECT_NE(shown.out.find(result), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("destination: "), std::string::npos) << shown.out;
        EXPECT_EQ(shown.err.find("read-only"), std::string::npos) << shown.err;
    }
    EXPECT_TRUE(bytesBelow(store) == before) << "a refused write changed the folder";
}

TEST_F(HostsTest, OnlyTheHostMakesAStoreAndAFailedLoadLeavesNone) {
    // The share sheet, as every other program: a mistyped folder gets no store.
    const fs::path mine = fs::path(folder->path()) / "not-a-store";
    fs::create_directories(mine);
    std::ofstream(mine / "readme.txt") << "my file";
    const fs::path missing = fs::path(folder->path()) / "typo-store";
    for (const auto& place : {mine, missing}) {
        for (const std::string command : {"show", "save", "cancel"}) {
            SCOPED_TRACE(place.string() + " " + command);
            auto result = run(VELLOE_SHARE_PATH,
                              {"--store", place.string(), "--item", "text=x", "--choose", "new", command});
            EXPECT_EQ(result.status, 1) << result.out << result.err;
            EXPECT_NE(result.err.find("there is no note store here"), std::string::npos) << result.err;
        }
    }
    EXPECT_EQ(filesBelow(mine).size(), 1u) << "only readme.txt";
    EXPECT_FALSE(fs::exists(missing));

    // A load that fails (a locked note cannot hold a table) names why and leaves no store.
    const std::string fixture = folder->path() + "/locked-table.json";
    std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{
        "default": true, "notes": [{"locked": {"passphrase": "pw-123456"}, "paragraphs": [
        {"style": "title", "text": "Sealed"},
        {"attachment": {"type": "table", "rows": [["a", "b"], ["c", "d"]]}}]}]}]}]})";
    const fs::path fresh = fs::path(folder->path()) / "failed-load";
    for (const auto& place : {fresh, mine}) {
        SCOPED_TRACE(place.string());
        auto result = run(VELLOE_STORE_TOOL_PATH, {"--store", place.string(), "load", fixture});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("com.corvane.velloe.table"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(filesBelow(mine).size(), 1u) << "only readme.txt";
}

TEST_F(HostsTest, AWritePastTheFileSizeLimitIsReportedAndTheStoreStaysWhole) {
    const fs::path store = copyOfModernStore("size-limit");
    const std::string big = folder->path() + "/four-megabytes.bin";
    std::ofstream(big, std::ios::binary) << std::string(4 << 20, 'b');
    const std::vector<std::string> share = {"--store",  store.string(), "--item", "file=@" + big,
                                            "--choose", "new",          "save"};
    auto notesIn = [&] {
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "--json", "list"});
        EXPECT_EQ(listing.status, 0) << listing.err;
        size_t notes = 0;
        for (const auto& object : json::parse(listing.out).value_or(json()))
            notes += object["kind"] == "note";
        return notes;
    };
    const size_t notesBefore = notesIn();
    // 1 or 2 MB (as the shell counts blocks): the store's files fit, the shared file does not.
    auto result = run(VELLOE_SHARE_PATH, share,
                      [](const std::string& command) { return "ulimit -f 2048; " + command; });
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_NE(result.out.find("Result: cancelled"), std::string::npos) << result.out;
    EXPECT_EQ(notesIn(), notesBefore);
    // Without the limit the same share saves.
    result = run(VELLOE_SHARE_PATH, share);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(notesIn(), notesBefore + 1);
}

TEST_F(HostsTest, AWriteTheDiskOrASizeLimitStopsNamesTheCauseAndLeavesTheStoreWhole) {
    // Some three megabytes of text that does not compress, in a dozen notes: more than the limit
    // or the disk below lets the store's log take.
    std::string notes;
    uint32_t seed = 7;
    for (int note = 0; note < 12; ++note) {
        std::string text;
        for (int i = 0; i < 250000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            text += static_cast<char>('a' + (seed >> 24) % 26);
        }
        notes +=
            fmt::format(R"({}{{"paragraphs": [{{"style": "title", "text": "Bulk {}"}}, {{"text": "{}"}}]}})",
                        note ? "," : "", note, text);
    }
    const std::string fixture = folder->path() + "/three-megabytes.json";
    std::ofstream(fixture)
        << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{"default": true, "notes": [)"
        << notes << "]}]}]}";
    auto listing = [](const fs::path& store) {
        auto listed = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "--json", "list"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        return listed.out;
    };

    // A file size limit of 2 MB (the shell counts blocks of 1 KB).
    const fs::path limited = copyOfModernStore("size-limit-load");
    const std::string before = listing(limited);
    auto result = run(VELLOE_STORE_TOOL_PATH, {"--store", limited.string(), "load", fixture},
                      [](const std::string& command) { return "ulimit -f 2048; " + command; });
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_EQ(listing(limited), before) << "the store lost or gained objects";

    // A full disk: the store on a file system of 2 MB, mounted where only this run sees it.
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace here for a small file system";
    const fs::path small = fs::path(folder->path()) / "full-disk";
    fs::remove_all(small);
    fs::create_directories(small);
    const std::string afterFile = folder->path() + "/full-disk-listing.json";
    const std::string listAfter = shellQuoted(VELLOE_STORE_TOOL_PATH) + " --store " +
                                  shellQuoted(small.string()) + " --json list >" + shellQuoted(afterFile) +
                                  " 2>&1";
    result = run(VELLOE_STORE_TOOL_PATH, {"--store", small.string(), "load", fixture},
                 [&](const std::string& command) {
                     return "unshare -m sh -c " +
                            shellQuoted("mount -t tmpfs -o size=2m tmpfs " + shellQuoted(small.string()) +
                                        " && cp -a " + shellQuoted(modernStore.string() + "/.") + " " +
                                        shellQuoted(small.string()) + " && " + command + "; status=$?; " +
                                        listAfter + "; exit $status");
                 });
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    std::ifstream stream(afterFile);
    std::stringstream after;
    after << stream.rdbuf();
    EXPECT_EQ(after.str(), listing(modernStore)) << "the store on the full disk lost or gained objects";
}

TEST_F(HostsTest, ASaveThatWroteSomeItemsNamesTheNoteAndWhatWasLeft) {
    const fs::path store = copyOfModernStore("partial-save");
    // Larger than a note may hold (sparse: it takes no room), beside a small file.
    const std::string huge = folder->path() + "/huge.bin";
    std::ofstream(huge).flush();
    fs::resize_file(huge, 101ull << 20);
    const std::string small = folder->path() + "/packing-list.txt";
    std::ofstream(small) << "socks\n";
    auto result = run(VELLOE_SHARE_PATH, {"--store", store.string(), "--json", "--item", "file=@" + huge,
                                          "--item", "file=@" + small, "--choose", "new", "save"});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    auto out = json::parse(result.out).value_or(json());
    EXPECT_EQ(out["result"], "partly saved") << result.out;
    EXPECT_EQ(out["notSaved"], 1) << result.out;
    ASSERT_TRUE(out.contains("note")) << result.out;
    EXPECT_EQ(out["note"]["attachments"], 1) << result.out;
    // The note named is in the store, with the small file.
    auto shown =
        run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "show", out["note"]["identifier"].string()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("packing-list.txt"), std::string::npos) << shown.out;
}

TEST_F(HostsTest, AZoneTheEnvironmentNamesIsHonouredOrRefused) {
    const std::vector<std::string> arguments = {
        "--store", modernStore.string(),      "--json",   "--now",      "2024-03-05T14:00:00Z", "timeline",
        "--kind",  "SVWidgetKindNotesFolder", "--family", "systemLarge"};
    auto withTZ = [](const std::string& zone) {
        return [zone](const std::string& command) { return "TZ=" + shellQuoted(zone) + " " + command; };
    };
    // A POSIX rule: New York's winter time in March before the change.
    auto result = run(VELLOE_WIDGETS_PATH, arguments, withTZ("EST5EDT,M3.2.0,M11.1.0"));
    ASSERT_EQ(result.status, 0) << result.err;
    auto parsed = json::parse(result.out).value_or(json());
    EXPECT_EQ(parsed["reloadPolicy"]["date"], "2024-03-06T00:00:00-05:00") << result.out;
    result = run(VELLOE_WIDGETS_PATH, arguments, withTZ("<+0530>-5:30"));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(json::parse(result.out).value_or(json())["reloadPolicy"]["date"], "2024-03-06T00:00:00+05:30");
    // A zone nothing knows is named, not taken for the machine's.
    result = run(VELLOE_WIDGETS_PATH, arguments, withTZ("Nowhere/Atlantis"));
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_NE(result.err.find("TZ=\"Nowhere/Atlantis\" is no time zone"), std::string::npos) << result.err;
}

TEST_F(HostsTest, AFileThatIsNoPlainFileIsRefusedAsWhatItIs) {
    const fs::path link = fs::path(folder->path()) / "urandom.jpg";
    fs::remove(link);
    fs::create_symlink("/dev/urandom", link);
    auto result = run(VELLOE_SHARE_PATH,
                      {"--store", modernStore.string(), "--item", "image=@" + link.string(), "save"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not a plain file: " + link.string() + " (a character device)"),
              std::string::npos)
        << result.err;
}

TEST_F(HostsTest, AViewTreeKeepsATitleWithALineBreakOnItsViewsLine) {
    const fs::path root = fs::path(folder->path()) / "line-break-title";
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "list.txt") << "socks\n";
    std::ofstream(root / "store.json") << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [
  {"default": true, "notes": [{"id": "E2E00000-0009-4000-8000-000000000001", "paragraphs": [
     {"style": "title", "text": "Files"},
     {"attachment": {"type": "file", "file": "list.txt", "title": "evil\nname\rtwo.txt"}}]}]}]}]})";
    const std::string store = (root / "store").string();
    ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", store, "init"}).status, 0);
    auto load = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "load", (root / "store.json").string()});
    ASSERT_EQ(load.status, 0) << load.err;
    auto listing = json::parse(run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"}).out);
    ASSERT_TRUE(listing.has_value());
    std::string note;
    for (const auto& object : *listing)
        if (object["kind"] == "note")
            note = object["searchIdentifier"].string();
    ASSERT_FALSE(note.empty()) << listing->dump();

    auto shown = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "item", note});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The card's line in the view tree names the whole title, the breaks escaped.
    const std::string tree = shown.out.substr(0, shown.out.find("attachment views:"));
    EXPECT_NE(tree.find("SVBrickTextAttachmentView"), std::string::npos) << shown.out;
    EXPECT_NE(tree.find(R"(card "evil\nname\rtwo.txt")"), std::string::npos) << shown.out;
    EXPECT_EQ(tree.find('\r'), std::string::npos) << shown.out;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.starts_with("name")) << shown.out;
}

TEST_F(HostsTest, APathWithALineBreakStaysEscapedOnItsErrorLine) {
    const std::string path = folder->path() + "/no such\nplace\r.velloearchive";
    const std::string s = modernStore.string();
    for (const auto& [program, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {VELLOE_ZIRAVAZ_PATH, {"--store", s, "file", path}},
             {VELLOE_STORE_TOOL_PATH, {"--store", s, "load", path}},
             {VELLOE_ARCHIVE_PATH, {"--store", s, "import", path}},
             {VELLOE_SHARE_PATH, {"--store", s, "--item", "file=@" + path, "show"}}}) {
        SCOPED_TRACE(program);
        auto result = run(program, arguments);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(lineCount(result.err), 1u) << result.err;
        EXPECT_NE(result.err.find(R"(no such\nplace\r.velloearchive)"), std::string::npos) << result.err;
    }
}
