// The host kit: escaping of readable output, JSON that survives bad UTF-8, the shared options and
// their exit status, the check of a read-only request's store, and exceptions kept in.
#include "foundation/NSJSONValue.h"
#include "host_kit/VelloeHostKit.h"
#include "support/CommandLineArguments.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(HostKitTest, ReadableTextEscapesControlCharactersAndBadBytesOnly) {
    struct Case {
        std::string input;
        std::string value; // VelloeHostEscapedText
        std::string lines; // VelloeHostEscapedLines
    };
    // Some literals are split because a hex escape swallows any hex digit after it: \x9B followed
    // by 2J in one literal would read as \x9B2. The NUL case passes its length, 3 + 1 + 4 = 8,
    // since a plain C string would end at "nul". Among the bad sequences, ED A0 80 would decode to
    // the surrogate U+D800 and F4 90 80 80 to U+110000, one past the last code point U+10FFFF; C0
    // AF is a two-byte spelling of the slash.
    const std::vector<Case> cases = {
        {"Plain title", "Plain title", "Plain title"},
        {"caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x8D\x8E",
         "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x8D\x8E",
         "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x8D\x8E"},
        {"two\nlines", "two\\nlines", "two\nlines"},
        {"a\tb\rc", "a\\tb\\rc", "a\\tb\\rc"},
        {"\x1b[31mred\x1b[0m\a", "\\x1b[31mred\\x1b[0m\\x07", "\\x1b[31mred\\x1b[0m\\x07"},
        {std::string("nul\0here", 8), "nul\\x00here", "nul\\x00here"},
        {"del\x7f", "del\\x7f", "del\\x7f"},
        {"csi\xC2\x9B"
         "2J",
         "csi\\u009b2J", "csi\\u009b2J"}, // the one-byte CSI of C1, as UTF-8
        {"\xff\xfe", "\\xff\\xfe", "\\xff\\xfe"},
        {"cut \xE2\x82", "cut \\xe2\\x82", "cut \\xe2\\x82"},
        {"overlong \xC0\xAF", "overlong \\xc0\\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80", "surrogate \\xed\\xa0\\x80"},
        {"too high \xF4\x90\x80\x80", "too high \\xf4\\x90\\x80\\x80", "too high \\xf4\\x90\\x80\\x80"},
        {"back\\slash", "back\\slash", "back\\slash"},
        // Line and paragraph separators end a line for many readers, as a line break does.
        {"one\xE2\x80\xA8two\xE2\x80\xA9three", "one\\u2028two\\u2029three", "one\\u2028two\\u2029three"},
        // Bidirectional embeddings, overrides and isolates would reorder what follows them:
        // "Invoice <RLO>fdp.exe" shows as "Invoice exe.pdf".
        {"Invoice \xE2\x80\xAE"
         "fdp.exe",
         "Invoice \\u202efdp.exe", "Invoice \\u202efdp.exe"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d",
         "\\u202a\\u202b\\u202c\\u202d"},
        {"\xE2\x81\xA6x\xE2\x81\xA7y\xE2\x81\xA8z\xE2\x81\xA9", "\\u2066x\\u2067y\\u2068z\\u2069",
         "\\u2066x\\u2067y\\u2068z\\u2069"},
        // Marks that only tell a direction (U+200E, U+200F) reorder nothing; they stay.
        {"a\xE2\x80\x8E"
         "b",
         "a\xE2\x80\x8E"
         "b",
         "a\xE2\x80\x8E"
         "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(VelloeHostEscapedText(c.input), c.value);
        EXPECT_EQ(VelloeHostEscapedLines(c.input), c.lines);
    }
}

// The text is parsed back instead of compared whole, so the test asks for at least one U+FFFD (EF
// BF BD) and leaves open how many replace a bad sequence.
TEST(HostKitTest, JSONTextReplacesInvalidUTF8InsteadOfThrowing) {
    for (const auto& [name, bad] : std::vector<std::pair<const char*, std::string>>{
             {"stray bytes", "\xff\xfe"}, {"cut sequence", "ok \xE2\x82"}, {"overlong", "\xC0\xAF"}}) {
        SCOPED_TRACE(name);
        // The bad string stands both as a member's value and inside an array, so the replacement
        // has to reach nested values too, and the good neighbour "fine" has to come through
        // unchanged.
        NSJSONValue value = {{"title", bad}, {"list", {bad, "fine"}}};
        std::string text;
        // An assertion that stops the test is needed here: after a throw the text would still be
        // empty, and back() on an empty string is undefined.
        ASSERT_NO_THROW(text = VelloeHostJSONText(value));
        auto parsed = NSJSONValue::parse(text).value_or(NSJSONValue()); // what a reader gets is valid JSON
        EXPECT_NE(parsed["title"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << text;
        EXPECT_EQ(parsed["list"][1], "fine");
        EXPECT_EQ(text.back(), '\n');
    }
    NSJSONValue ordered = {{"z", "\x1b"}, {"a", "caf\xC3\xA9"}};
    EXPECT_EQ(VelloeHostJSONText(ordered), "{\n  \"z\": \"\\u001b\",\n  \"a\": \"caf\xC3\xA9\"\n}\n");
    EXPECT_EQ(VelloeHostJSONText(ordered, VelloeHostJSONKeys::sorted),
              "{\n  \"a\": \"caf\xC3\xA9\",\n  \"z\": \"\\u001b\"\n}\n");
}

// Runs made-up command lines through a small program with two subcommands. The store folder that
// --store sets belongs to the whole process, not to one command line, which is why the fixture has
// to clean up after each test.
class HostKitCommandLineTest : public ::testing::Test {
protected:
    // Without this, a folder set by --store or by setStoreDirectory would still be in force for
    // the tests that run next in the same process.
    void TearDown() override { SVStoreLocation::setStoreDirectory(std::nullopt); }

    // What one parse left behind. An empty status means that the program may go on with its
    // request; a value is the exit status it should end with at once, as for help or bad usage.
    struct Run {
        std::optional<int> status;
        std::string out, err;
        bool json = false;
        std::string request;
        // The starting value 1 lies inside the range 1 to 5 that --times allows, and it stays when
        // the option is not given.
        int times = 1, verbose = 0;
        std::string mode;
        bool loud = false, quiet = false, showParsed = false, listParsed = false;
        std::optional<std::string> label;
    };
    // Takes the arguments without the program name and puts it in front, since argv[0] is not an
    // argument. The command line object lives only as long as this call, so whatever the tests
    // need from it is copied into the Run.
    Run parse(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "velloe-thing");
        VelloeHostCommandLine commandLine("velloe-thing", "Does the thing.");
        // The options below are tied to the fields of this object and parse() writes through them,
        // so it has to exist before they are declared and outlive the parsing.
        Run run;
        auto* show = commandLine.app().addSubcommand("show", "Shows a thing");
        show->addOption("NAME", run.request)->required();
        show->addOption("--times", run.times)->within(1, 5);
        show->addOption("--mode", run.mode)->oneOf({"plain", "fancy"});
        // The flag is kept because --quiet has to name it as the one it cannot be combined with.
        auto* loud = show->addFlag("--loud", run.loud);
        show->addFlag("--quiet", run.quiet)->excludes(loud);
        show->addFlag("-v,--verbose", run.verbose);
        show->addOption("--label", run.label)->typeName("TEXT");
        auto* list = commandLine.app().addSubcommand("list", "Lists the things");
        // Makes a command line without a subcommand bad usage; the empty argument list in the bad
        // usage test relies on it.
        commandLine.app().requireSubcommand(1);
        CommandLineArguments argv(arguments);
        // googletest allows one capture per stream at a time, so both are ended right after the
        // parsing, before a test can call parse() again.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run.status = commandLine.parse(argv.argc(), argv.argv());
        run.out = testing::internal::GetCapturedStdout();
        run.err = testing::internal::GetCapturedStderr();
        run.json = commandLine.json();
        // The two subcommands are asked in different ways, one by its conversion to bool and one
        // by parsed(), so that both ways are covered.
        run.showParsed = static_cast<bool>(*show);
        run.listParsed = list->parsed();
        return run;
    }

    TemporaryDirectory folder{"velloe-host-kit-test"};
};

// Good command lines leave the status empty and print nothing, so that the request's own output
// stands alone; help and bad usage each give a status to exit with.
TEST_F(HostKitCommandLineTest, TheSharedOptionsParseAndBadUsageIsOneLineWithStatusTwo) {
    auto good = parse({"--store", folder.path(), "--json", "show", "x"});
    EXPECT_FALSE(good.status) << good.err;
    EXPECT_TRUE(good.json);
    EXPECT_EQ(good.request, "x");
    EXPECT_EQ(SVStoreLocation::storeDirectory(), folder.path()) << "--store names the store folder";
    EXPECT_TRUE(good.out.empty() && good.err.empty());

    auto after = parse({"show", "y", "--json", "--store", folder.path()});
    EXPECT_FALSE(after.status) << after.err;
    EXPECT_TRUE(after.json) << "the shared options may follow the subcommand";
    EXPECT_EQ(after.request, "y");

    auto help = parse({"--help"});
    EXPECT_EQ(help.status, kVelloeHostExitSuccess);
    EXPECT_TRUE(help.err.empty()) << help.err;
    for (const char* option : {"Does the thing.", "--store DIR", "--json", "show"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
    }

    // In order: no subcommand, a missing NAME, an unknown subcommand, --store without a value,
    // --store with an empty one, an unknown option, and one argument too many.
    for (const auto& bad : std::vector<std::vector<std::string>>{{},
                                                                 {"show"},
                                                                 {"frobnicate"},
                                                                 {"--store"},
                                                                 {"--store", "", "show", "x"},
                                                                 {"--colour", "show", "x"},
                                                                 {"show", "x", "y"}}) {
        auto run = parse(bad);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.status, kVelloeHostExitUsage);
        EXPECT_TRUE(run.out.empty());
        EXPECT_TRUE(run.err.starts_with("velloe-thing: ")) << run.err;
        // The expected ending includes the line break, so the count of one below means that there
        // is no other break anywhere in the message.
        EXPECT_TRUE(run.err.ends_with(". Run velloe-thing --help for usage.\n")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
}

// The values sit on the edges of what is allowed: 5 is accepted and 6 refused, so the range
// includes its upper end. The flag count is 2 from -vv plus 1 from --verbose, which makes 3.
TEST_F(HostKitCommandLineTest, DeclaredOptionsTakeTheirValuesAndRefuseWhatTheyDoNotAllow) {
    auto good = parse({"show", "x", "--times", "5", "--mode", "fancy", "-vv", "--verbose", "--label", "tag"});
    ASSERT_FALSE(good.status) << good.err;
    EXPECT_EQ(good.times, 5);
    EXPECT_EQ(good.mode, "fancy");
    EXPECT_EQ(good.verbose, 3) << "a repeated flag counts each time it is given";
    EXPECT_EQ(good.label, "tag");
    EXPECT_TRUE(good.showParsed);
    EXPECT_FALSE(good.listParsed);

    auto plain = parse({"list"});
    ASSERT_FALSE(plain.status) << plain.err;
    EXPECT_TRUE(plain.listParsed);
    EXPECT_FALSE(plain.showParsed);
    EXPECT_EQ(plain.label, std::nullopt) << "an optional value not given stays empty";

    // A command line to refuse, and a part of the error text that shows it was refused for the
    // expected reason and not for another.
    struct Bad {
        std::vector<std::string> arguments;
        const char* says;
    };
    for (const auto& bad : std::vector<Bad>{{{"show", "x", "--times", "6"}, "not in range 1 to 5"},
                                            {{"show", "x", "--times", "two"}, "--times"},
                                            {{"show", "x", "--mode", "odd"}, "odd not in {plain,fancy}"},
                                            {{"show", "x", "--loud", "--quiet"}, "excludes"}}) {
        auto run = parse(bad.arguments);
        EXPECT_EQ(run.status, kVelloeHostExitUsage) << bad.says;
        EXPECT_NE(run.err.find(bad.says), std::string::npos) << run.err;
    }
    // Asked after a subcommand, help describes that subcommand's own options, with the type name
    // given to --label as the placeholder for its value.
    auto help = parse({"show", "--help"});
    EXPECT_NE(help.out.find("--label TEXT"), std::string::npos) << help.out;
}

// Builds one folder for each state a store can be in and checks the answer, the message and that
// the asking itself leaves no trace on disk.
TEST_F(HostKitCommandLineTest, AReadOnlyRequestNeedsAStoreAndCreatesNone) {
    namespace fs = std::filesystem;
    // Sets the folder directly instead of parsing --store, so that only the check is under test.
    // The answer is returned and the captured message goes out through err.
    auto require = [](const std::string& directory, std::string& err) {
        SVStoreLocation::setStoreDirectory(directory);
        VelloeHostCommandLine commandLine("velloe-thing", "");
        testing::internal::CaptureStderr();
        bool exists = commandLine.requireExistingStore();
        err = testing::internal::GetCapturedStderr();
        return exists;
    };
    const fs::path root = folder.path();
    fs::create_directories(root / "empty");
    // What the kit looks at before anything opens a store: the file's SQLite header.
    const std::string header("SQLite format 3\0", 16);
    fs::create_directories(root / "modern");
    // The header alone is enough: 15 characters and the closing NUL, 16 bytes, with no tables
    // behind them. A check that opened the database for real would need more than this file.
    std::ofstream(root / "modern" / kSVModernStoreFilename) << header;
    fs::create_directories(root / "older");
    std::ofstream(root / "older" / "HTMLNoteStore.sqlite") << header;
    fs::create_directories(root / "empty-file");
    // Writing an empty string still creates the file, with length 0, so this case differs from a
    // folder that has no store file.
    std::ofstream(root / "empty-file" / kSVModernStoreFilename) << "";
    fs::create_directories(root / "not-a-database");
    std::ofstream(root / "not-a-database" / kSVModernStoreFilename) << "random bytes, not a database";
    // The last part of the path is itself made as a folder, so the store's file name exists but
    // does not name a regular file.
    fs::create_directories(root / "folder-named-like-a-store" / kSVModernStoreFilename);
    // The message is a part of the error line and is looked at only when no usable store is
    // expected; when one is, the error output has to be empty.
    struct Case {
        const char* name;
        fs::path directory;
        bool exists;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing folder", root / "missing", false, "there is no note store here"},
        {"empty folder", root / "empty", false, "there is no note store here"},
        // Refused by what it is: not taken for a folder without a store.
        {"a folder where the store file should be", root / "folder-named-like-a-store", false,
         "the note store cannot be read: the file is a folder"},
        {"an empty store file", root / "empty-file", false, "the file is empty"},
        {"a store file that is not a database", root / "not-a-database", false, "the file is not a database"},
        {"modern store", root / "modern", true, ""},
        {"older store only", root / "older", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        EXPECT_EQ(require(c.directory.string(), err), c.exists);
        if (c.exists) {
            EXPECT_TRUE(err.empty()) << err;
        } else {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_TRUE(err.starts_with("velloe-thing: " + c.directory.string())) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        }
    }
    // These two come after the loop on purpose: by now each folder has been asked about, so a
    // folder or store file made by the check would show here.
    EXPECT_FALSE(fs::exists(root / "missing")) << "asking made no folder";
    EXPECT_TRUE(fs::is_empty(root / "empty")) << "asking made no store";
}

// The body's exception has to end inside VelloeHostRun, which turns it into the failed status and
// one line on stderr. An exception that left it would fail the test instead.
TEST(HostKitTest, AnExceptionThatEscapesTheBodyIsOneLineAndStatusOne) {
    // The three differ in what a handler can know: at(1) on an empty vector throws
    // std::out_of_range from the library, the second has a line break in its text that must not
    // split the output line, and the int is no std::exception, so only a catch-all stops it.
    const std::vector<std::pair<const char*, std::function<int()>>> bodies = {
        {"a library's exception", []() -> int { return std::vector<int>().at(1); }},
        {"a standard exception", []() -> int { throw std::runtime_error("bad\nthing"); }},
        {"something else", []() -> int { throw 42; }},
    };
    for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        int status = VelloeHostRun("velloe-thing", body);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, kVelloeHostExitFailed);
        EXPECT_TRUE(err.starts_with("velloe-thing: failed: ")) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // A status that the kit does not use itself shows that the value is passed on and not mapped
    // to success or failure.
    EXPECT_EQ(VelloeHostRun("velloe-thing", [] { return 7; }), 7) << "the body's own status stands";
}

// Requests run one after another in one process (the hosts in the test programs): a store that
// something before the request could not read is not the request's cause, and fails nothing.
TEST(HostKitTest, ARequestReportsOnlyTheStoreFailuresItMet) {
    TemporaryDirectory folder;
    // A folder where the store's file should be: the open fails, and the process remembers it.
    std::filesystem::create_directories(std::filesystem::path(folder.path()) / kSVModernStoreFilename);
    auto broken = SVNoteContext::make(0, SVNoteContextConfiguration{folder.path()});
    // If the open had not failed, there would be nothing to remember and the rest of the test
    // would prove nothing.
    ASSERT_TRUE(broken && broken->databaseOpenError());
    // The context goes before the request starts, so whatever could still be reported would come
    // from what the process remembers.
    broken.reset();

    testing::internal::CaptureStderr();
    // The body touches no store. Its success therefore has to stand, and stderr has to stay empty
    // although an earlier open failed.
    const int status = VelloeHostRun("velloe-thing", [] { return kVelloeHostExitSuccess; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kVelloeHostExitSuccess);
    EXPECT_EQ(err, "");
}

} // namespace
