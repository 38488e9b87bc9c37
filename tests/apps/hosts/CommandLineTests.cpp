// Every program and subcommand as a newcomer meets them: its help, a name that names nothing, a
// file that is not there and a misspelt subcommand. One meaning of each exit status everywhere:
// 0 done (the help on stdout, nothing on stderr), 1 a request that failed (its one line on stderr
// names what was given; stdout holds results only), 2 bad usage (one line naming the word).
#include "HostsFixture.h"
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Only the beginning of the help's last line. The text after it is left open, so the help test
// looks for this piece and then checks where the line ends.
const std::string kExitStatusLine = "Exit status: 0 done; 1 the request failed";

// A program to ask for help. An empty list of subcommands means that only the program's own --help
// is asked for.
struct Program {
    const char* path;
    const char* name;
    std::vector<std::string> subcommands;
};

// Only the help test walks this table. The other tests list their command lines themselves, so a
// new program or subcommand has to be added there as well to be covered.
const std::vector<Program>& programs() {
    // Built at the first call and kept, so callers may hold references into it until the process
    // ends.
    static const std::vector<Program> all = {
        {VELLOE_STORE_TOOL_PATH, "velloe-store", {"init", "load", "list", "show"}},
        {VELLOE_ZIRAVAZ_PATH, "velloe-ziravaz", {"item", "file"}},
        {VELLOE_WIDGETS_PATH, "velloe-widgets", {"placeholder", "snapshot", "timeline", "options"}},
        {VELLOE_SHARE_PATH, "velloe-share", {}},
        {VELLOE_EDITOR_PATH, "velloe-editor", {}},
        {VELLOE_ACTIVITY_PATH,
         "velloe-activity",
         {"records", "move", "undo", "edits", "stream", "feed", "digest", "mentions"}},
        {VELLOE_ORGANIZE_PATH, "velloe-organize", {}},
        {VELLOE_ARCHIVE_PATH, "velloe-archive", {"export", "list", "import"}},
    };
    return all;
}

// getline drops the line breaks, so "a\nb\n" gives two lines and an empty text gives none. A blank
// line in the middle counts as a line, which lets a test that expects exactly one line notice it.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A copy of the modern store for the requests that may write (none of them should).
std::string writableStore(const char* name) {
    // The name decides the folder: asking again with the same name gives the same copy, with
    // whatever was done to it since. Each test here uses a name of its own, so none of them sees
    // another's changes.
    const fs::path copy = fs::path(HostsTest::folder->path()) / name;
    // Copying over files that are already there is an error with these options, so an existing
    // copy is used as it stands.
    if (!fs::exists(copy))
        fs::copy(HostsTest::modernStore, copy, fs::copy_options::recursive);
    return copy.string();
}

// One command line that is well formed but cannot be carried out. The text in given may be only a
// part of an argument: for "note:" plus an identifier, the error line has to hold the identifier.
struct FailureCase {
    const char* what;
    const char* program;
    const char* name; // the program's name, which its error line starts with
    std::vector<std::string> arguments;
    std::string given; // what the error line must name
};

// A failed request: status 1, stdout without an error, and the program's last stderr line names
// what was given (the widget's own log lines may come before it). Only the widgets log there.
void expectFailure(const FailureCase& c, const ProgramRun& result) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    auto lines = linesOf(result.err);
    // Stops before back() is called on an empty list. In a helper, an assertion ends the helper
    // alone, so the caller's loop still goes on to its next case.
    ASSERT_FALSE(lines.empty()) << result.out;
    if (std::string(c.name) != "velloe-widgets") {
        EXPECT_EQ(lines.size(), 1u) << result.err;
    }
    // The last line is the one that counts: it starts with the program's name and names what was
    // given. It must not mention --help, because that hint belongs to bad usage with status 2, and
    // a request that failed is not a mistyped one.
    EXPECT_TRUE(lines.back().starts_with(std::string(c.name) + ": ")) << result.err;
    EXPECT_NE(lines.back().find(c.given), std::string::npos) << result.err;
    EXPECT_EQ(lines.back().find("--help"), std::string::npos) << "not a usage line: " << result.err;
    EXPECT_EQ(result.out.find("error"), std::string::npos) << "stdout carries results only: " << result.out;
}

} // namespace

// Asks each program for its own help and then for that of each of its subcommands, and holds all
// of them to the same ending.
TEST_F(HostsTest, EveryHelpGoesToStdoutAndEndsWithTheExitStatuses) {
    for (const auto& program : programs()) {
        // For velloe-ziravaz this becomes three requests: --help, item --help and file --help.
        std::vector<std::vector<std::string>> asks = {{"--help"}};
        for (const auto& subcommand : program.subcommands)
            asks.push_back({subcommand, "--help"});
        for (const auto& ask : asks) {
            SCOPED_TRACE(std::string(program.name) + " " + ask.front());
            auto result = run(program.path, ask);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            auto lines = linesOf(result.out);
            ASSERT_FALSE(lines.empty());
            // The statuses are the help's last paragraph, whatever the program says before them.
            auto at = result.out.rfind(kExitStatusLine);
            // The search runs from the end, so an earlier mention of the same words does not
            // matter. Without a match the position would be npos and the next check would have no
            // meaning, so the test stops here.
            ASSERT_NE(at, std::string::npos) << result.out;
            // The first line break after the start of the status line has to be the last character
            // of the output. Another paragraph after it, or a missing final break, would make the
            // two positions differ.
            EXPECT_EQ(result.out.find('\n', at), result.out.size() - 1) << result.out.substr(at);
        }
    }
}

// Gives names that look right but belong to nothing in the store, so that the failure has to come
// from the lookup: status 1 with the name repeated, not status 2 for bad usage.
TEST_F(HostsTest, ANameThatNamesNothingFailsEveryProgramAndIsNamed) {
    const std::string store = writableStore("names-store");
    // One made-up note in the three forms that the programs accept: a bare identifier, the search
    // index's object URI and the application's URL, which carries the same identifier.
    const std::string made = "D0A1C0DE-FFFF-4000-8000-00000000FFFF";
    const std::string madeSearch = "x-coredata://00000000-0000-4000-8000-000000000000/SVNote/p999";
    const std::string madeURL = "velloe://showNote?identifier=" + made;
    // This folder is created, though empty, and it has the ending of a package. The archive
    // program therefore meets something that exists but is no package, which is a different case
    // from a path that is not there.
    const std::string notAPackage = folder->path() + "/not-a-package.velloearchive";
    fs::create_directories(notAPackage);
    // Some names are wrapped in another argument, as in "note:" plus the identifier, and the error
    // line needs to hold only the name. In the move, the note and its destination are the same
    // made-up identifier, so the line names it whichever is looked up first. A title such as
    // "Menu" is refused too, since item does not take titles.
    const std::vector<FailureCase> cases = {
        {"store show", VELLOE_STORE_TOOL_PATH, "velloe-store", {"--store", store, "show", made}, made},
        {"store show, a search identifier",
         VELLOE_STORE_TOOL_PATH,
         "velloe-store",
         {"--store", store, "show", madeSearch},
         madeSearch},
        {"preview of an identifier",
         VELLOE_ZIRAVAZ_PATH,
         "velloe-ziravaz",
         {"--store", store, "item", made},
         made},
        {"preview of a search identifier",
         VELLOE_ZIRAVAZ_PATH,
         "velloe-ziravaz",
         {"--store", store, "item", madeSearch},
         madeSearch},
        {"preview of a URL",
         VELLOE_ZIRAVAZ_PATH,
         "velloe-ziravaz",
         {"--store", store, "item", madeURL},
         madeURL},
        {"preview of a title",
         VELLOE_ZIRAVAZ_PATH,
         "velloe-ziravaz",
         {"--store", store, "item", "Menu"},
         "Menu"},
        {"a widget's note",
         VELLOE_WIDGETS_PATH,
         "velloe-widgets",
         {"--store", store, "timeline", "--kind", "SVWidgetKindNote", "--family", "systemSmall",
          "--parameter", madeURL},
         madeURL},
        {"a widget's folder by identifier",
         VELLOE_WIDGETS_PATH,
         "velloe-widgets",
         {"--store", store, "timeline", "--kind", "SVWidgetKindNotesFolder", "--family", "systemSmall",
          "--parameter", made},
         made},
        {"the share sheet's note",
         VELLOE_SHARE_PATH,
         "velloe-share",
         {"--store", store, "--item", "text=x", "--choose", "note:" + made, "save"},
         made},
        {"the editor's note",
         VELLOE_EDITOR_PATH,
         "velloe-editor",
         {"--store", store, made, "--do", "dump"},
         made},
        {"activity records",
         VELLOE_ACTIVITY_PATH,
         "velloe-activity",
         {"--store", store, "records", made},
         made},
        {"activity records of a URL",
         VELLOE_ACTIVITY_PATH,
         "velloe-activity",
         {"--store", store, "records", madeURL},
         madeURL},
        {"activity move",
         VELLOE_ACTIVITY_PATH,
         "velloe-activity",
         {"--store", store, "move", made, "--to", made},
         made},
        {"activity edits", VELLOE_ACTIVITY_PATH, "velloe-activity", {"--store", store, "edits", made}, made},
        {"activity stream",
         VELLOE_ACTIVITY_PATH,
         "velloe-activity",
         {"--store", store, "stream", made},
         made},
        {"activity feed",
         VELLOE_ACTIVITY_PATH,
         "velloe-activity",
         {"--store", store, "feed", made, "--simulate"},
         made},
        {"activity digest",
         VELLOE_ACTIVITY_PATH,
         "velloe-activity",
         {"--store", store, "digest", made},
         made},
        {"activity mentions",
         VELLOE_ACTIVITY_PATH,
         "velloe-activity",
         {"--store", store, "mentions", made},
         made},
        {"organize, a search identifier",
         VELLOE_ORGANIZE_PATH,
         "velloe-organize",
         {"--store", store, "--do", "trash", madeSearch},
         madeSearch},
        {"organize, a path",
         VELLOE_ORGANIZE_PATH,
         "velloe-organize",
         {"--store", store, "--do", "trash", "Nowhere/x"},
         "Nowhere/x"},
        {"archive export",
         VELLOE_ARCHIVE_PATH,
         "velloe-archive",
         {"--store", store, "export", madeURL},
         madeURL},
        {"archive list of a folder that is no package",
         VELLOE_ARCHIVE_PATH,
         "velloe-archive",
         {"list", notAPackage},
         notAPackage},
    };
    // Reads the store from outside, through the store program's JSON listing, so a change is
    // noticed whichever program made it.
    auto listing = [&] { return run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"}).out; };
    // Taken before the first request and compared after the last one, so a difference tells that
    // one of them wrote, but not which.
    const std::string before = listing();
    for (const auto& c : cases)
        expectFailure(c, run(c.program, c.arguments));
    EXPECT_EQ(listing(), before) << "a request that found nothing changed the store";
}

// The same failure rules for paths: each program that is given a file or package that does not
// exist names the path and ends with status 1.
TEST_F(HostsTest, AFileThatIsNotThereFailsEveryProgramThatReadsOne) {
    const std::string store = writableStore("missing-file-store");
    // Neither of these two paths is ever created; they differ in their endings, one for a plain
    // file and one for a package.
    const std::string missing = folder->path() + "/no-such-file.json";
    const std::string missingPackage = folder->path() + "/no-such.velloearchive";
    // The path reaches the programs in several ways: as an argument of its own, after "text=@" or
    // "url=@", where the @ marks a file to read, and inside a single --do action such as
    // "drop-file" and the path. The editor gets a note that does exist, so the missing file is the
    // one thing that can fail.
    const std::vector<FailureCase> cases = {
        {"store load", VELLOE_STORE_TOOL_PATH, "velloe-store", {"--store", store, "load", missing}, missing},
        {"preview of a package",
         VELLOE_ZIRAVAZ_PATH,
         "velloe-ziravaz",
         {"--store", store, "file", missingPackage},
         missingPackage},
        {"a shared text file",
         VELLOE_SHARE_PATH,
         "velloe-share",
         {"--store", store, "--item", "text=@" + missing, "save"},
         missing},
        {"a shared link file",
         VELLOE_SHARE_PATH,
         "velloe-share",
         {"--store", store, "--item", "url=@" + missing, "show"},
         missing},
        {"a dropped file",
         VELLOE_EDITOR_PATH,
         "velloe-editor",
         {"--store", store, kControlNoteID, "--do", "drop-file " + missing},
         missing},
        {"a dropped image",
         VELLOE_EDITOR_PATH,
         "velloe-editor",
         {"--store", store, kControlNoteID, "--do", "drop-image " + missing},
         missing},
        {"archive list", VELLOE_ARCHIVE_PATH, "velloe-archive", {"list", missingPackage}, missingPackage},
        {"archive import",
         VELLOE_ARCHIVE_PATH,
         "velloe-archive",
         {"--store", store, "import", missingPackage},
         missingPackage},
    };
    for (const auto& c : cases)
        expectFailure(c, run(c.program, c.arguments));
}

// Misspells a word of the command line itself. The expected result is status 2, nothing on stdout
// and one line that names the word and points to --help, which is the very hint that expectFailure
// forbids for a failed request.
TEST_F(HostsTest, AMisspeltSubcommandOrActionIsNamedAsBadUsage) {
    const std::string store = modernStore.string();
    // Most words carry the quotation marks that the message puts around them, so a match shows
    // that the word itself was singled out. For the action "tpye x", only its first word has to be
    // named.
    struct Case {
        const char* program;
        const char* name;
        std::vector<std::string> arguments;
        std::string word;
    };
    // The second case misspells an option while its subcommand is right, so the message has to
    // blame the option. velloe-share is looked for without quotation marks, so that case leaves
    // the form of the message open.
    const std::vector<Case> cases = {
        {VELLOE_STORE_TOOL_PATH, "velloe-store", {"--store", store, "lst"}, "\"lst\""},
        {VELLOE_STORE_TOOL_PATH, "velloe-store", {"--stroe", store, "list"}, "unknown option \"--stroe\""},
        {VELLOE_ZIRAVAZ_PATH, "velloe-ziravaz", {"--store", store, "itme", "x"}, "\"itme\""},
        {VELLOE_WIDGETS_PATH,
         "velloe-widgets",
         {"--store", store, "timelin", "--kind", "SVWidgetKindNote"},
         "\"timelin\""},
        {VELLOE_SHARE_PATH, "velloe-share", {"--store", store, "sav"}, "sav"},
        {VELLOE_EDITOR_PATH,
         "velloe-editor",
         {"--store", store, kControlNoteID, "--do", "tpye x"},
         "\"tpye\""},
        {VELLOE_ACTIVITY_PATH, "velloe-activity", {"--store", store, "recrods", "x"}, "\"recrods\""},
        {VELLOE_ORGANIZE_PATH, "velloe-organize", {"--store", store, "--do", "tre"}, "\"tre\""},
        {VELLOE_ARCHIVE_PATH, "velloe-archive", {"--store", store, "exprot", "x"}, "\"exprot\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(c.program, c.arguments);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_EQ(result.out, "");
        auto lines = linesOf(result.err);
        // Exactly one line is needed before lines[0] may be read, so this one stops the test when
        // it fails.
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_TRUE(lines[0].starts_with(std::string(c.name) + ": ")) << result.err;
        EXPECT_NE(lines[0].find(c.word), std::string::npos) << result.err;
        EXPECT_NE(lines[0].find("Run " + std::string(c.name) + " --help for usage."), std::string::npos)
            << result.err;
    }
    // Where a subcommand was given, its options stay the program's: a misspelt one is an
    // unknown subcommand, not a missing one.
    auto result = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "lst"});
    EXPECT_EQ(result.err.find("A subcommand is required"), std::string::npos) << result.err;
}

// The counterpart of the test with made-up names: one existing note, named in each of the three
// forms, has to be found by all eight programs with status 0.
TEST_F(HostsTest, EveryProgramTakesTheThreeNamesOfANote) {
    const std::string store = writableStore("three-names-store");
    // The first part of each pair appears in the failure messages and also in the name of the
    // exported package.
    const std::vector<std::pair<const char*, std::string>> names = {
        {"identifier", kControlNoteID},
        {"search identifier", controlNoteSearch},
        {"application URL", "velloe://showNote?identifier=" + kControlNoteID},
    };
    for (const auto& [form, name] : names) {
        // The form is part of the path, so each of the three rounds exports to a package of its
        // own and does not meet the one from the round before.
        const std::string package = folder->path() + "/three-names " + form + ".velloearchive";
        struct Run {
            const char* program;
            std::vector<std::string> arguments;
            std::string shown; // what the output holds of the note
        };
        // The expected text shows that the right note was found, whichever form was given: the
        // widget prints the plain identifier even when asked by URL. "No activity records." is a
        // success, since a note that does not exist fails with status 1. For organize, only the
        // beginning of the decision's name is compared, so any decision will do.
        const std::vector<Run> runs = {
            {VELLOE_STORE_TOOL_PATH, {"--store", store, "show", name}, "Harbour"},
            {VELLOE_ZIRAVAZ_PATH, {"--store", store, "item", name}, "title: Harbour"},
            {VELLOE_WIDGETS_PATH,
             {"--store", store, "snapshot", "--kind", "SVWidgetKindNote", "--family", "systemSmall",
              "--parameter", name},
             "id: " + kControlNoteID},
            {VELLOE_SHARE_PATH,
             {"--store", store, "--item", "text=x", "--choose", "note:" + name, "show"},
             "destination: Harbour"},
            {VELLOE_EDITOR_PATH, {"--store", store, name, "--do", "dump"}, "Harbour"},
            {VELLOE_ACTIVITY_PATH, {"--store", store, "records", name}, "No activity records."},
            {VELLOE_ORGANIZE_PATH,
             {"--store", store, "--do", "decide", "--sources", name, "--to", "On My Mac:"},
             "decision: SVMoveDecisionType"},
            {VELLOE_ARCHIVE_PATH, {"--store", store, "export", name, "--to", package}, "Harbour"},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(form) + ": " + run.program);
            // The loop variable is also called run and hides the fixture's function, so the call
            // has to name the class.
            auto result = HostsTest::run(run.program, run.arguments);
            EXPECT_EQ(result.status, 0) << result.out << result.err;
            // Only the first 3000 characters are shown on a failure, which keeps a long dump from
            // filling the log; the search itself covers the whole output.
            EXPECT_NE(result.out.find(run.shown), std::string::npos) << result.out.substr(0, 3000);
        }
    }
}
