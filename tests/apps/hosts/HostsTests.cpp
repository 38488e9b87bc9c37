// The programs on real store folders, as a user meets them: a modern-only store, an older-only
// store, identifiers that name nothing, bytes that are not UTF-8 and text with terminal control
// characters. Each case checks the exit status, that the output is whole (JSON that parses,
// readable text without a raw control character) and what it shows.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include <fstream>

namespace {

using json = NSJSONValue;

// One run of a program and what must come of it. The texts in `shown` are looked for in stdout and
// stderr joined, so a row does not pin which of the two carries a message.
struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> shown; // texts the output holds
};

// Runs each case; for --json the output must parse, else it must hold no raw control character.
void runCases(const std::string& program, const std::vector<Case>& cases) {
    // The checks in this loop are EXPECT, not ASSERT, so a row that fails does not keep the later
    // rows from running; SCOPED_TRACE puts the row's name on each failure, which would otherwise
    // show only this shared line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = HostsTest::run(program, c.arguments);
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        // The option is found wherever it stands in the arguments, but only as a whole argument: a
        // text that merely contains "--json" does not switch the row to the JSON check.
        const bool isJSON = std::find(c.arguments.begin(), c.arguments.end(), "--json") != c.arguments.end();
        // A failed request still owes whole JSON: a --json row that expects status 1 must parse
        // like one that expects 0. Only an expected status of 2 takes a row out of this check and
        // holds its output to the plain text rule instead.
        if (isJSON && c.status != 2) {
            EXPECT_TRUE(json::parse(result.out).has_value()) << result.out;
        } else {
            EXPECT_FALSE(HostsTest::hasRawControlCharacters(result.out)) << result.out;
        }
        // Messages on stderr are held to the plain text rule in both modes, so --json does not
        // excuse a raw control character there.
        EXPECT_FALSE(HostsTest::hasRawControlCharacters(result.err)) << result.err;
        for (const auto& text : c.shown) {
            // A text has to match byte for byte, escapes included: a row that writes "\\x1b" wants
            // the four visible characters \x1b in the output, not the escape byte itself.
            EXPECT_NE((result.out + result.err).find(text), std::string::npos) << text << "\n"
                                                                               << result.out << result.err;
        }
    }
}

} // namespace

TEST_F(HostsTest, ZiravazShowsWhatEachStoreHoldsAndSurvivesOddInput) {
    const std::string modern = modernStore.string(), older = olderStore.string();
    // The bytes FF and FE never occur in UTF-8, so this name cannot go into JSON as it is. The hex
    // escape ends at the dot; a letter from a to f right after it would be read as part of the
    // number.
    const auto badDirectory = std::filesystem::path(folder->path()) / "bad\xff\xfe.velloearchive";
    std::filesystem::create_directories(badDirectory);
    runCases(VELLOE_ZIRAVAZ_PATH, {
                                      {"a note with control characters",
                                       {"--store", modern, "item", controlNoteSearch},
                                       0,
                                       {"title: Harbour \\x1b[2J\\x07 bell", "checklist [x]: Ring\\x00 twice",
                                        "Invoice \\u202efdp.exe \\u2067isolated\\u2069"}},
                                      {"the same note as JSON",
                                       {"--store", modern, "--json", "item", controlNoteSearch},
                                       0,
                                       {"\"Harbour \\u001b[2J\\u0007 bell\""}},
                                      {"a right-to-left checklist",
                                       {"--store", modern, "item", rightToLeftNoteSearch},
                                       0,
                                       {"checklist [x]: \u05e9\u05dc\u05d5\u05dd",
                                        "checklist [ ]: \u062e\u0628\u0632 and milk", "checklist buttons:"}},
                                      {"a note of the older store, in a folder with only that store",
                                       {"--store", older, "item", olderNoteSearch},
                                       0,
                                       {"html: Old minutes", "html: Slipway repairs before July."}},
                                      // The extension completes without an error and shows nothing for what
                                      // it cannot find; the request fails, naming what it was given.
                                      {"an identifier that names nothing",
                                       {"--store", modern, "item", "x-coredata://NOPE/SVNote/p999"},
                                       1,
                                       {"completion: nil\n", "text:\n",
                                        "no note or attachment is named \"x-coredata://NOPE/SVNote/p999\""}},
                                      {"an identifier that is not UTF-8",
                                       {"--store", modern, "item", "\xff\xfe"},
                                       1,
                                       {"request: item \\xff\\xfe\n"}},
                                      {"the same as JSON",
                                       {"--store", modern, "--json", "item", "\xff\xfe"},
                                       1,
                                       {"\"argument\": \"\xEF\xBF\xBD\xEF\xBF\xBD\""}},
                                      {"an archive whose name is not UTF-8, as JSON",
                                       {"--store", modern, "--json", "file", badDirectory.string()},
                                       1,
                                       {"\"kind\": \"file\""}},
                                      {"a folder without a store",
                                       {"--store", folder->path() + "/none", "item", controlNoteSearch},
                                       1,
                                       {"there is no note store here"}},
                                      {"help, which runs no request",
                                       {"--store", folder->path() + "/none", "--help"},
                                       0,
                                       {"--size WxH", "Exit status"}},
                                  });
    // Looked at after all rows, so it covers both runs that were given this path: the request that
    // failed and the one that only printed help.
    EXPECT_FALSE(std::filesystem::exists(folder->path() + "/none")) << "a preview creates no store";
}

// A package the preview cannot list (one that changes while it is listed fails the same way as
// one that nests deeper than a package may): the run ends with status 1 and says why on stderr,
// however far it was asked to step.
TEST_F(HostsTest, ZiravazSaysWhyAPackageCannotBeShown) {
    std::filesystem::path deep = std::filesystem::path(folder->path()) / "deep.velloearchive";
    // Each turn adds one folder to the path, so the package ends up holding a chain of 60 nested
    // folders; nothing is on disk until the whole chain is created below.
    for (int level = 0; level < 60; ++level)
        deep /= "d.folder";
    std::filesystem::create_directories(deep);
    // By now `deep` names the innermost folder, so the package's own path is put together again
    // from the start.
    const std::string package = folder->path() + "/deep.velloearchive";
    // Three runs: one with no step, one two steps forward and one a step back. The same failure is
    // expected from each, so a step must not hide it or turn it into success.
    for (const auto& steps :
         std::vector<std::vector<std::string>>{{}, {"--next", "--next"}, {"--previous"}}) {
        std::vector<std::string> arguments = {"--store", modernStore.string(), "file", package};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        // An assignment in front of a shell command goes into the environment of that command
        // alone, so the setting reaches this run without changing the test process or later runs.
        auto shown = run(VELLOE_ZIRAVAZ_PATH, arguments, [](const std::string& command) {
            return "VELLOE_SVInternalSettingsVestrelEnabled=1 " + command;
        });
        EXPECT_EQ(shown.status, 1) << shown.out << shown.err;
        // Only stderr is searched here, unlike in runCases, and the match stops after the colon:
        // the wording of the reason itself is left open.
        EXPECT_NE(shown.err.find("velloe-ziravaz: the preview could not be made: "), std::string::npos)
            << shown.out << shown.err;
    }
}

TEST_F(HostsTest, ZiravazPutsChecklistButtonsWhereEachItemsTextStarts) {
    // Items of natural direction: Hebrew and Arabic (also followed by Latin) start at the right
    // edge of a 640-point view, so their buttons sit there; a Latin item's button sits at the left.
    struct Case {
        const char* name;
        std::string note;
        // Chooses which pair of bounds the button frames below are held to.
        bool rightSide;
    };
    const Case cases[] = {{"Arabic and Hebrew items", rightToLeftNoteSearch, true},
                          {"a Latin item", controlNoteSearch, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is given because the bounds below are absolute: 560 and 640 mean the right edge
        // only in a view 640 points wide.
        auto result = run(VELLOE_ZIRAVAZ_PATH,
                          {"--store", modernStore.string(), "--size", "640x800", "--json", "item", c.note});
        // ASSERT leaves the whole test, not just this turn of the loop, so a failure in the first
        // case means the second is not tried.
        ASSERT_EQ(result.status, 0) << result.err;
        // Output that does not parse becomes a default value, which the next check rejects while
        // printing the output, instead of an empty optional being read.
        auto shown = json::parse(result.out).value_or(json());
        ASSERT_TRUE(shown.isObject()) << result.out;
        const auto& buttons = shown["checklistButtons"];
        // Without this, a note that came back with no buttons would pass, since the loop below
        // would have nothing to check.
        ASSERT_FALSE(buttons.empty()) << result.out;
        for (const auto& button : buttons) {
            const double x = button["frame"]["x"].get<double>(),
                         width = button["frame"]["width"].get<double>();
            if (c.rightSide) {
                // The button must begin in the last 80 points and end inside the view. One 20
                // points wide may have x above 560 and up to 620.
                EXPECT_GT(x, 560) << button.dump();
                EXPECT_LE(x + width, 640) << button.dump();
            } else {
                // The mirror of the other side: the whole button must lie in the first 80 points,
                // so one 20 points wide may have x from 0 to just under 60.
                EXPECT_LT(x + width, 80) << button.dump();
                EXPECT_GE(x, 0) << button.dump();
            }
        }
    }
}

TEST_F(HostsTest, WidgetsShowWhatEachStoreHoldsAndSurviveOddInput) {
    const std::string modern = modernStore.string(), older = olderStore.string();
    // The list ends with --parameter because each request appends that option's value last. The
    // time is 14:00 UTC, which is 15:00 in Zurich in early March, before summer time; hence the
    // entry dated 15:00:00+01:00 in the row for the note that is not there.
    const std::vector<std::string> noteTimeline = {
        "--now",  "2024-03-05T14:00:00Z", "--time-zone", "Europe/Zurich", "timeline",
        "--kind", "SVWidgetKindNote",     "--family",    "systemSmall",   "--parameter"};
    // Puts a command line together in a fixed order: the store, the options in `before`, the
    // shared timeline request, then the parameter. With {"--json"} as `before`, the option lands
    // ahead of the word "timeline".
    auto request = [&](const std::string& store, std::vector<std::string> before,
                       const std::string& parameter) {
        std::vector<std::string> arguments = {"--store", store};
        arguments.insert(arguments.end(), before.begin(), before.end());
        arguments.insert(arguments.end(), noteTimeline.begin(), noteTimeline.end());
        arguments.push_back(parameter);
        return arguments;
    };
    // A store file that is no store: refused before the extension starts, with the cause.
    const auto unreadable = std::filesystem::path(folder->path()) / "unreadable";
    std::filesystem::create_directories(unreadable);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // programs find all 4096 bytes. They do not begin with the header of an SQLite file, which
    // gives the "not a database" cause expected below.
    std::ofstream(unreadable / "NoteStore.sqlite") << std::string(4096, 'x');
    // The title "Caf\xe9 \xff\xfe menu" has three bytes that are not valid UTF-8. Plain text
    // spells each as an escape, and JSON shows three U+FFFD, one before the space and two after
    // it, so bad bytes are replaced one by one and not merged.
    runCases(VELLOE_WIDGETS_PATH,
             {
                 {"a note with control characters",
                  request(modern, {}, "velloe://showNote?identifier=" + kControlNoteID),
                  0,
                  {"note \"Harbour \\x1b[2J\\x07 bell\""}},
                 {"a note whose title is not UTF-8",
                  request(modern, {}, badTitleNoteURL),
                  0,
                  {"note \"Caf\\xe9 \\xff\\xfe menu\""}},
                 {"the same as JSON",
                  request(modern, {"--json"}, badTitleNoteURL),
                  0,
                  {"\"title\": \"Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD menu\""}},
                 {"a note of the older store, in a folder with only that store",
                  request(older, {}, olderNoteURL),
                  0,
                  {"note \"Old minutes\""}},
                 // The widget answers a name that names nothing as it answers a note that is gone;
                 // the request fails, naming it.
                 {"a note that is not there",
                  request(modern, {}, "velloe://showNote?identifier=00000000-0000-4000-8000-000000000000"),
                  1,
                  {"entry 2024-03-05T15:00:00+01:00: deleted",
                   "no note or folder is named "
                   "\"velloe://showNote?identifier=00000000-0000-4000-8000-000000000000\""}},
                 {"a parameter that is no URL, not UTF-8",
                  request(modern, {"--json"}, "\xff\xfe"),
                  1,
                  {"\"state\":", "no note or folder is named \"\\xff\\xfe\""}},
                 {"a store that cannot be opened",
                  request(unreadable.string(), {}, badTitleNoteURL),
                  1,
                  {"the note store cannot be read: the file is not a database"}},
                 {"a folder without a store",
                  request(folder->path() + "/none", {}, badTitleNoteURL),
                  1,
                  {"there is no note store here"}},
             });
    EXPECT_FALSE(std::filesystem::exists(folder->path() + "/none")) << "a widget request creates no store";
}

TEST_F(HostsTest, WidgetsAtAGivenNowAnswerTheSameOnEveryRun) {
    // A millisecond before local midnight: a clock that ran on from --now would date the entry on
    // the next day and reload a day late.
    const std::vector<std::string> arguments = {
        "--store",     modernStore.string(), "--json",   "--now",  "2024-03-05T22:59:59.999Z",
        "--time-zone", "Europe/Zurich",      "timeline", "--kind", "SVWidgetKindNotesFolder",
        "--family",    "systemLarge"};
    auto first = run(VELLOE_WIDGETS_PATH, arguments);
    ASSERT_EQ(first.status, 0) << first.err;
    auto parsed = json::parse(first.out).value_or(json());
    // Local time at --now is 23:59:59.999, and the expected date drops the fraction. Rounding it
    // would give midnight of the next day.
    EXPECT_EQ(parsed["entries"][0]["date"], "2024-03-05T23:59:59+01:00") << "the entry is dated at --now";
    // The reload is due at the next local midnight, here one millisecond after --now.
    EXPECT_EQ(parsed["reloadPolicy"]["date"], "2024-03-06T00:00:00+01:00");
    for (int again = 0; again < 2; ++again) {
        // The whole output is compared, so any value taken from the real clock or differing
        // between processes would show up, not just the two dates checked above.
        EXPECT_EQ(run(VELLOE_WIDGETS_PATH, arguments).out, first.out);
    }
}

TEST_F(HostsTest, StoreToolListsAndShowsEscapedAndFailsOnStoresItCannotRead) {
    const std::string modern = modernStore.string();
    auto damaged = std::filesystem::path(folder->path()) / "damaged";
    // The folder belongs to the whole suite, and a recursive copy onto files already there fails
    // when no overwrite option is given, so the copy and the damage are made once.
    if (!std::filesystem::exists(damaged)) {
        std::filesystem::copy(modernStore, damaged, std::filesystem::copy_options::recursive);
        // Pages of the object table overwritten in the middle of the file: the header still opens.
        std::fstream file(damaged / "NoteStore.sqlite", std::ios::in | std::ios::out | std::ios::binary);
        // Writing starts at byte 12288 and covers 16384 bytes, up to byte 28671. Opening for both
        // reading and writing keeps the rest of the file; opening for writing alone would have
        // emptied it.
        file.seekp(4096 * 3);
        file << std::string(4096 * 4, '\x5a');
    }
    // The note that the preview takes by search identifier and the widgets by URL is named here by
    // its bare identifier. The runs of spaces after "title" are part of the expected text, so a
    // change to the column width fails the row.
    runCases(VELLOE_STORE_TOOL_PATH,
             {
                 {"list",
                  {"--store", modern, "list"},
                  0,
                  {"note \"Harbour \\x1b[2J\\x07 bell\"", "note \"Caf\\xe9 \\xff\\xfe menu\""}},
                 {"list as JSON",
                  {"--store", modern, "--json", "list"},
                  0,
                  {"\"title\": \"Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD menu\""}},
                 {"show",
                  {"--store", modern, "show", kControlNoteID},
                  0,
                  {"title       Harbour \\x1b[2J\\x07 bell", "[x] Ring\\x00 twice",
                   "Invoice \\u202efdp.exe \\u2067isolated\\u2069"}},
                 {"show as JSON",
                  {"--store", modern, "--json", "show", kBadTitleNoteID},
                  0,
                  {"\"title\": \"Caf\xEF\xBF\xBD"}},
                 {"show a name that is not UTF-8",
                  {"--store", modern, "show", "\xff"},
                  1,
                  {"no object is named \"\\xff\""}},
                 {"list a damaged store", {"--store", damaged.string(), "list"}, 1, {"cannot be read"}},
                 {"list a folder without a store",
                  {"--store", folder->path() + "/none", "list"},
                  1,
                  {"there is no note store here"}},
                 {"show in a folder without a store",
                  {"--store", folder->path() + "/none", "show", kControlNoteID},
                  1,
                  {"there is no note store here"}},
             });
    EXPECT_FALSE(std::filesystem::exists(folder->path() + "/none")) << "listing creates no store";
}

TEST_F(HostsTest, ShareReportsBadItemsInOneLineAndEscapesSharedText) {
    auto share = std::filesystem::path(folder->path()) / "share";
    // The rows below save notes, so they work on a copy: the other tests read the modern store and
    // count on what it holds. Notes saved by one row stay in the copy for the rows after it.
    if (!std::filesystem::exists(share))
        std::filesystem::copy(modernStore, share, std::filesystem::copy_options::recursive);
    const std::string store = share.string();
    const std::string latin1 = folder->path() + "/latin1.txt";
    // In Latin-1, E9 is é and E8 is è. Each is followed by a byte that cannot continue a UTF-8
    // sequence, so the file is not valid UTF-8; read as Latin-1 and written as UTF-8, they become
    // C3 A9 and C3 A8, which the save rows expect.
    std::ofstream(latin1, std::ios::binary) << "Caf\xe9 cr\xe8me";
    // An item written "=@" names a file to read, and one with plain "=" carries the text itself.
    // The check for raw control characters lets line breaks through, so the row with "Result:
    // completed" needs its own expected text to prove that the break inside the shared text is
    // printed as \n.
    runCases(
        VELLOE_SHARE_PATH,
        {
            // Text is saved, read in its likely encoding whichever way it is shared (before, the
            // sheet dropped it, saved nothing and still said "completed"; the host's own text path
            // turned the same bytes into U+FFFD).
            {"a text file that is not UTF-8, saved",
             {"--store", store, "--item", "text=@" + latin1, "save"},
             0,
             {"Extracted (1)", "Caf\xC3\xA9 cr\xC3\xA8me"}},
            {"the same file as plain text",
             {"--store", store, "--item", "public.plain-text=@" + latin1, "save"},
             0,
             {"Extracted (1)", "Caf\xC3\xA9 cr\xC3\xA8me"}},
            {"the same file as UTF-8 plain text",
             {"--store", store, "--item", "public.utf8-plain-text=@" + latin1, "save"},
             0,
             {"Extracted (1)", "Caf\xC3\xA9 cr\xC3\xA8me"}},
            {"a text with control characters",
             {"--store", store, "--item", "text=Bell\x07 and \x1b[31mred", "show"},
             0,
             {"text before: Bell\\x07 and \\x1b[31mred"}},
            {"a text whose lines could pass for the sheet's",
             {"--store", store, "--item", "text=one\nResult: completed", "show"},
             0,
             {"one\\nResult: completed"}},
            {"a text that is not UTF-8, as JSON",
             {"--store", store, "--json", "--item", "text=\xff\xfe", "show"},
             0,
             {"\"result\": \"shown\""}},
            {"an item of no form", {"--store", store, "--item", "bogus", "save"}, 2, {"bad --item 'bogus'"}},
            {"a file that is not there",
             {"--store", store, "--item", "file=@/no/such/file", "save"},
             1,
             {"no such file"}},
            {"a destination that is not there",
             {"--store", store, "--item", "text=x", "--choose", "folder:Nowhere", "save"},
             1,
             {"no such folder: Nowhere"}},
        });
}
