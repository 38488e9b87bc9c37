// What another device wrote, however damaged: every program run on a copy of the demo store that
// holds one kind of damage ends in time, says what it met in one line on stderr, shows what can be
// read, and leaves the stored bytes as they were.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include "support/FixturePath.h"
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <tuple>

namespace damaged_store {

namespace fs = std::filesystem;

// The damages find a row by its pk while the programs are asked by identifier, so each pair has to
// stay the same object: SQL with a stale pk would damage some other note and the request would
// then find its own one whole.
const std::string kGroceries = "D0A1C0DE-0001-4000-8000-000000000001";       // pk 4, in "Notes"
const std::string kLeekSoup = "D0A1C0DE-0001-4000-8000-000000000004";        // pk 8, in "Recipes"
const std::string kTidesAndFerries = "D0A1C0DE-0001-4000-8000-000000000010"; // in "Travel"
const std::string kSeedOrder = "AC71B1D0-0002-4000-8000-000000000001";       // pk 58, edits of three people
const std::string kGardenClub = "AC71B1D0-0001-4000-8000-000000000001";      // pk 57, a shared folder
const std::string kDeepNote = "F1000000-0000-4000-8000-000000000001";        // in a loop of 200 folders
const std::string kPathNote = "D0A1C0DE-0001-4000-8000-000000000012";        // its drawing "Path sketch"
// Damages a store from outside the programs, through the sqlite3 shell. The assertion returns from
// this helper only: after a failed statement the calling loop goes on, with the test already
// marked as failed.
void sqlite(const fs::path& store, const std::string& statements) {
    const std::string command = "sqlite3 " + HostsTest::shellQuoted((store / "NoteStore.sqlite").string()) +
                                " " + HostsTest::shellQuoted(statements);
    ASSERT_EQ(std::system(command.c_str()), 0) << statements;
}

// A run that may not hang: killed after two minutes (the sanitizer build is slow, not that slow).
ProgramRun runInTime(const std::string& program, const std::vector<std::string>& arguments) {
    // The prefix lands before the whole `env ...` command, so the time limit covers the program
    // itself. A run that is killed ends with 128 + 9 = 137, which matches neither 0 nor 1, the
    // only answers the requests expect.
    return HostsTest::run(program, arguments,
                          [](const std::string& command) { return "timeout -s KILL 120 " + command; });
}

// A note's stored document with `from` replaced by the SQL expression `to` (raw bytes or text).
std::string replaceInDocument(const std::string& pk, const std::string& from, const std::string& to) {
    // `from` is put between SQL quotes here, while `to` goes in bare and brings its own quotes or
    // casts. SQL's replace() changes each occurrence, also as the start of something longer:
    // `"location":11` would match within `"location":110`. Where `from` is not found the update
    // still succeeds and the document stays whole, so a changed fixture shows up only in the
    // expectations.
    return fmt::format(
        "update e_SVCloudSyncingObject set a_noteData = cast(replace(cast(a_noteData as text), "
        "'{}', {}) as blob) where pk = {}",
        from, to, pk);
}

// One program run against a damaged copy. The tables below fill it by position, so the order of
// the fields matters; the `--store` option is added by the loop that runs it.
struct Request {
    std::string program;
    std::vector<std::string> arguments;
    int status;                   // the answer expected
    // Each string has to occur somewhere in stdout, in no checked order. An empty list leaves only
    // the status, stderr and the unchanged store to be checked.
    std::vector<std::string> out; // what the output shows of the damaged object
    // Left empty, the damage's own words are expected; "-" asks for an stderr with nothing on it
    // at all.
    std::string said = {};        // the stderr line's words, when not the damage's
};

// One kind of damage with the requests that should meet it. The requests of one damage run in
// order on the same damaged copy.
struct Damage {
    // May be null while the table is built, but has to be set before the last loop hands it to
    // SCOPED_TRACE.
    const char* name;
    std::string store; // "demo" or "loop200"
    // Run as SQL, unless it starts with "older store: ": that prefix is a mark for the last loop
    // to overwrite the older store's file instead.
    std::string sql;   // the damage, written as another program would
    std::string said;  // the stderr line's words
    std::vector<Request> requests;
};

// Two whole stores are loaded once, the identifiers that a load makes are read back from a
// listing, and the table of damages is built from them. The last loop then gives each damage a new
// copy of its store, so one damage does not add to another and the two loaded stores stay as they
// were.
TEST_F(HostsTest, DamageAnotherDeviceWroteIsShownAsFarAsItCanBeReadAndSaidOnce) {
    const fs::path root = fs::path(folder->path()) / "damaged";
    fs::remove_all(root);
    const fs::path demo = root / "demo";
    // Both fixtures go into one store, one after the other. The damages name rows by pk, so the
    // fixtures and the order they are loaded in have to stay as those numbers expect.
    for (const char* fixture : {"demo-store.json", "activity-store.json"}) {
        auto load =
            run(VELLOE_STORE_TOOL_PATH, {"--store", demo.string(), "load", fixturePath(fixture).string()});
        ASSERT_EQ(load.status, 0) << load.err;
    }
    // Two hundred folders in one account, to be made a loop of parents, with a note inside it,
    // and a folder with a subfolder to be put below the loop.
    const fs::path loop200 = root / "loop200";
    {
        // The default folder and "Below" come first, then the numbered ones. All of them are plain
        // siblings at this point; only the SQL of the damage ties them into a loop.
        std::string folders =
            R"({"default": true, "notes": []}, {"title": "Below", "notes": [], "folders": [{"title": "Under", "notes": []}]})";
        // For i = 100 this gives the title "L100", an identifier ending in 000000000100 and the
        // one note inside the loop. The three-digit padding matters: the damage's SQL rebuilds a
        // parent's title as L%03d and would find no row for "L7".
        for (int i = 0; i < 200; ++i)
            folders += fmt::format(
                R"(, {{"id": "F0000000-0000-4000-8000-{:012}", "title": "L{:03}", "notes": [{}]}})", i, i,
                i == 100 ? R"({"id": ")" + kDeepNote +
                               R"(", "paragraphs": [{"style": "title", "text": "Deep in the loop"}]})"
                         : "");
        // The stream is a temporary, closed and flushed at the end of the statement, before the
        // load reads the file. It makes no directories: `root` exists because the demo store was
        // loaded into a folder below it.
        std::ofstream(root / "loop200.json")
            << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [)" << folders << "]}]}";
        auto load = run(VELLOE_STORE_TOOL_PATH,
                        {"--store", loop200.string(), "load", (root / "loop200.json").string()});
        ASSERT_EQ(load.status, 0) << load.err;
    }

    // The preview is asked by the search identifier, as the system asks it.
    std::string groceriesItem;
    std::string pathItem;
    std::string sketch; // the identifier of the drawing, made anew by each load
    std::string olderNote;
    std::string olderNoteItem;
    std::string olderNoteURL;
    {
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", demo.string(), "--json", "list"});
        ASSERT_EQ(listing.status, 0) << listing.err;
        // Each match overwrites the one before, so with several fitting objects the last one
        // counts. An identifier the listing lacks stays empty and is caught by the assertion
        // below, which prints the whole listing.
        for (const auto& object : NSJSONValue::parse(listing.out).value_or(NSJSONValue())) {
            if (object["identifier"] == kGroceries)
                groceriesItem = object["searchIdentifier"].string();
            if (object["identifier"] == kPathNote)
                pathItem = object["searchIdentifier"].string();
            if (object["kind"] == "attachment" && object["title"] == "Path sketch")
                sketch = object["identifier"].string();
            // Objects of the older store carry "html" as their store. Search identifier and URL
            // are taken from the same object, so that all three name one note.
            if (object["store"] == "html" && object["kind"] == "note") {
                olderNote = object["identifier"].string();
                olderNoteItem = object["searchIdentifier"].string();
                olderNoteURL = object["appURL"].string();
            }
        }
        ASSERT_FALSE(groceriesItem.empty() || pathItem.empty() || sketch.empty() || olderNote.empty() ||
                     olderNoteItem.empty())
            << listing.out;
    }
    const std::string store = VELLOE_STORE_TOOL_PATH, ziravaz = VELLOE_ZIRAVAZ_PATH,
                      share = VELLOE_SHARE_PATH, widgets = VELLOE_WIDGETS_PATH, editor = VELLOE_EDITOR_PATH,
                      organize = VELLOE_ORGANIZE_PATH, activity = VELLOE_ACTIVITY_PATH,
                      archive = VELLOE_ARCHIVE_PATH;
    // The fixed `--now` keeps the timeline independent of the day the test is run. The note is
    // passed as the parameter in the form of its URL, not as a bare identifier.
    auto noteWidget = [&](const std::string& note) {
        return std::vector<std::string>{
            "--now",       "2024-03-05T14:00:00Z", "timeline",
            "--kind",      "SVWidgetKindNote",     "--family",
            "systemSmall", "--parameter",          "velloe://showNote?identifier=" + note};
    };
    // The rest of the note is shown whatever one character is.
    const std::vector<std::string> groceries = {"Bring the canvas bags.", "Ma\xEF\xBF\xBDket"};
    // Builds a damage of one character in "Weekly groceries" that three readers must show in the
    // same way. With `to` as 'Ma' || cast(X'FF' as text) || 'ket', "Market" is stored as Ma, FF,
    // ket and has to come out as Ma, EF BF BD, ket, the UTF-8 form of U+FFFD. The name is left
    // null for the caller to fill in.
    auto readAround = [&](const std::string& from, const std::string& to) {
        return Damage{nullptr,
                      "demo",
                      replaceInDocument("4", from, to),
                      "note \"Weekly groceries\" (" + kGroceries +
                          "): 1 damaged character of its stored text shown as U+FFFD",
                      {{store, {"show", kGroceries}, 0, groceries},
                       {ziravaz, {"item", groceriesItem}, 0, groceries},
                       {editor, {kGroceries, "--do", "dump"}, 0, groceries}}};
    };
    // Lies beside the copy, not in it, so it outlasts the copy and is no part of the store that is
    // compared. One request exports to it and a later one imports it; in the other order the
    // import could fail for want of the file, not because of the store.
    const fs::path exported = root / "groceries.velloearchive";
    std::vector<Damage> damages;
    // Four ways to spoil the same character, each to be counted as one. The first is well-formed
    // as bytes, and only its escape names half a surrogate pair. ED A0 80 is the same D800 written
    // as three UTF-8 style bytes: it must be reported as 1 damaged character, not 3. The last two
    // put a raw byte into the JSON string that may not stand there.
    for (const auto& [name, to] : std::vector<std::pair<const char*, std::string>>{
             {"a lone surrogate's escape", "'Ma\\ud800ket'"},
             {"a surrogate in three bytes", "'Ma' || cast(X'EDA080' as text) || 'ket'"},
             {"a raw 0xFF byte", "'Ma' || cast(X'FF' as text) || 'ket'"},
             {"a raw NUL byte", "'Ma' || cast(X'00' as text) || 'ket'"},
         }) {
        damages.push_back(readAround("Market", to));
        damages.back().name = name;
    }
    // Only the start of the document is kept, so its JSON is not closed. Unlike a single bad
    // character this leaves nothing to show around the damage, and all three readers have to
    // answer 1 with the same reason.
    damages.push_back(
        {"a document cut short",
         "demo",
         "update e_SVCloudSyncingObject set a_noteData = substr(a_noteData, 1, 100) where pk = 4",
         "note \"Weekly groceries\" (" + kGroceries + "): the note text cannot be read: not a JSON document",
         {{store, {"show", kGroceries}, 1, {}},
          {ziravaz, {"item", groceriesItem}, 1, {}},
          {editor, {kGroceries, "--do", "dump"}, 1, {}}}});
    // Bo's record of "Tomatoes: two trays" moved past Cy's: out of order. Cy's two edits remain.
    damages.push_back({"an edit record out of order",
                       "demo",
                       replaceInDocument("58", "\"location\":11", "'\"location\":60'"),
                       "note \"Seed order\" (" + kSeedOrder + "): 1 damaged edit record left out",
                       {{activity, {"edits", kSeedOrder}, 0, {"_cy31aa  \"Seed order\""}},
                        {activity, {"digest", kSeedOrder}, 0, {"recent text: {"}},
                        {store, {"show", kSeedOrder}, 0, {"Tomatoes: two trays"}}}});
    // The shortest loop: going up from a note in "Travel" leads from row 11 to row 11 again, so a
    // walk that waits for a folder without a parent would not end. The requests reach the folder
    // in different ways: by choosing a note, by a widget, by an export, and by listing everything.
    damages.push_back(
        {"a folder that is its own parent",
         "demo",
         "update e_SVCloudSyncingObject set r_SVFolder_parent = 11 where pk = 11",
         "the folder \"Travel\" is its own parent in the store",
         {{share, {"--item", "text=x", "--choose", "note:Tides and ferries", "show"}, 0, {"Result: shown"}},
          {widgets, noteWidget(kTidesAndFerries), 0, {"Tides and ferries"}},
          {archive,
           {"export", "D0A1C0DE-0002-4000-8000-000000000003", "--to",
            (root / "travel.velloearchive").string()},
           0,
           {}},
          // The whole store is listed: the folder of the loop once, marked, with its notes.
          {store, {"list"}, 0, {"folder \"Travel\" [in a loop of parents]", "note \"Tides and ferries\""}},
          {organize, {"--do", "tree"}, 0, {"  Travel [in a loop of parents]\n    - \"Attachment views\""}}}});
    // One update is enough, since row 9 has row 7 as its parent already. The expected words stop
    // after the opening quote, which leaves open which of the two folders is named first. Both
    // have to be listed with their notes: neither can be reached from a top folder, so a listing
    // that only goes down from the top would lose them.
    damages.push_back({"two folders each the other's parent",
                       "demo",
                       "update e_SVCloudSyncingObject set r_SVFolder_parent = 9 where pk = 7",
                       "the folders \"",
                       {{share,
                         {"--item", "text=x", "--search", "Leek", "--key", "down", "--key", "return", "show"},
                         0,
                         {"Leek and potato soup"}},
                        {widgets, {"options", "--kind", "SVWidgetKindNote"}, 0, {}},
                        {editor, {kLeekSoup, "--do", "dump"}, 0, {"Blend, season, serve."}},
                        {activity, {"stream", kLeekSoup}, 0, {}},
                        {store,
                         {"list"},
                         0,
                         {"folder \"Baking\" [in a loop of parents]", "note \"Sourdough starter\"",
                          "folder \"Recipes\" [in a loop of parents]", "note \"Leek and potato soup\""}},
                        {organize,
                         {"--do", "tree"},
                         0,
                         {"  Baking [in a loop of parents]\n    - \"Sourdough starter\"",
                          "  Recipes [in a loop of parents]\n    - \"Leek and potato soup\""}}}});
    // Each folder gets the next one as its parent: for "L100" the SQL takes 100, adds 1 and looks
    // up "L101"; for "L199" it is 200 % 200 = 0 and so "L000", which closes the loop. The pattern
    // 'L___' fits titles of four characters, so "Below" is left alone and is then hung under
    // "L100". In the tree "Below" must stand there without the mark, as it is under the loop but
    // not a part of it.
    damages.push_back(
        {"a loop of 200 folders",
         "loop200",
         "update e_SVCloudSyncingObject set r_SVFolder_parent = (select b.pk from e_SVCloudSyncingObject b "
         "where b.a_title = printf('L%03d', (cast(substr(e_SVCloudSyncingObject.a_title, 2) as integer) + 1) "
         "% 200)) where a_title like 'L___'; update e_SVCloudSyncingObject set r_SVFolder_parent = (select "
         "pk "
         "from e_SVCloudSyncingObject where a_title = 'L100') where a_title = 'Below'",
         "(a loop of 200)",
         {{share, {"--item", "text=x", "--choose", "note:Deep in the loop", "show"}, 0, {"Result: shown"}},
          {widgets, noteWidget(kDeepNote), 0, {"Deep in the loop"}},
          {editor, {kDeepNote, "--do", "dump"}, 0, {"Deep in the loop"}},
          {store,
           {"list"},
           0,
           {"folder \"L000\" [in a loop of parents]", "folder \"L199\" [in a loop of parents]",
            "note \"Deep in the loop\"", "    folder \"Below\"", "      folder \"Under\""}},
          {organize,
           {"--do", "tree"},
           0,
           {"  L100 [in a loop of parents]\n    - \"Deep in the loop\"\n    Below\n      Under\n",
            "  L199 [in a loop of parents]"}}}});

    // The text still names the drawing whose row another device never sent: its place shows the
    // view of an attachment that cannot be shown, not a blank; the rest of the note is whole.
    damages.push_back(
        {"an attachment whose row is gone",
         "demo",
         fmt::format("delete from objects where entity = 'SVAttachment' and pk = (select pk from "
                     "e_SVCloudSyncingObject where a_identifier = '{0}'); delete from e_SVCloudSyncingObject "
                     "where a_identifier = '{0}'",
                     sketch),
         "note \"Path to the lighthouse\" (" + kPathNote + "): attachment " + sketch + " is not in the store",
         {{ziravaz,
           {"item", pathItem},
           0,
           {sketch + ": SVUnsupportedAttachmentView frame (17,65,606,100)",
            "attachment missing from the store", "Sketched at the harbour office.",
            "Keep left at the fork."}},
          {store, {"show", kPathNote}, 0, {"[missing attachment " + sketch + "]", "Keep left at the fork."}},
          {editor, {kPathNote, "--do", "dump"}, 0, {"attachment at 55: missing \"\" " + sketch}},
          // The widget shows no attachment's view: nothing it met was damaged.
          {widgets, noteWidget(kPathNote), 0, {"note \"Path to the lighthouse\""}, "-"}}});
    // Here the requests carry their own words, as the answer depends on which store a request
    // needs. They come in three groups: readers of a modern note, which must say nothing; readers
    // of an older note, which must fail and name the file; and writers, which must refuse even
    // where the object they are given is a modern one.
    damages.push_back(
        {"a damaged older store beside a whole modern one",
         "demo",
         "older store: random bytes",
         "",
         {{ziravaz, {"item", groceriesItem}, 0, {"Bring the canvas bags."}, "-"},
          {ziravaz, {"item", olderNoteItem}, 1, {}, "HTMLNoteStore.sqlite: the note store cannot be read"},
          // A modern note is shown whole by every reader, which never opens the older file.
          {widgets, noteWidget(kGroceries), 0, {"note \"Weekly groceries\""}, "-"},
          {store, {"show", kGroceries}, 0, {"Bring the canvas bags."}, "-"},
          {activity, {"edits", kSeedOrder}, 0, {"_cy31aa  \"Seed order\""}, "-"},
          {activity, {"records", kGardenClub}, 0, {}, "-"},
          {archive, {"export", kGroceries, "--to", exported.string()}, 0, {"Weekly groceries"}, "-"},
          {organize, {"--do", "tree"}, 0, {"- \"Weekly groceries\""}, "-"},
          {share,
           {"--item", "text=x", "--choose", "note:Weekly groceries", "show"},
           0,
           {"Result: shown"},
           "-"},
          // What lives in the older store names it as the cause.
          {widgets,
           {"--now", "2024-03-05T14:00:00Z", "timeline", "--kind", "SVWidgetKindNote", "--family",
            "systemSmall", "--parameter", olderNoteURL},
           1,
           {},
           "HTMLNoteStore.sqlite: the note store cannot be read: the file is not a database"},
          {store, {"show", olderNoteItem}, 1, {}, "HTMLNoteStore.sqlite: the note store cannot be read"},
          {activity, {"records", olderNote}, 1, {}, "HTMLNoteStore.sqlite: the note store cannot be read"},
          {archive,
           {"export", olderNote, "--to", (root / "older.velloearchive").string()},
           1,
           {},
           "HTMLNoteStore.sqlite: the note store cannot be read"},
          {organize,
           {"--do", "decide", "--sources", "html:" + olderNote, "--to", kGroceries},
           1,
           {},
           "HTMLNoteStore.sqlite: the note store cannot be read"},
          // A writer still refuses a file that is no store.
          {organize,
           {"--do", "trash", kGroceries},
           1,
           {},
           "HTMLNoteStore.sqlite: the note store cannot be read: the file is not a database"},
          {share,
           {"--item", "text=x", "--choose", "new", "save"},
           1,
           {},
           "HTMLNoteStore.sqlite: the note store cannot be read: the file is not a database"},
          {activity,
           {"move", kGroceries, "--to", kGardenClub},
           1,
           {},
           "HTMLNoteStore.sqlite: the note store cannot be read: the file is not a database"},
          {archive,
           {"import", exported.string()},
           1,
           {},
           "HTMLNoteStore.sqlite: the note store cannot be read: the file is not a database"},
          {store,
           {"load", fixturePath("activity-store.json").string()},
           1,
           {},
           "HTMLNoteStore.sqlite: the note store cannot be read: the file is not a database"}}});
    // The bytes begin like a JSON object but are none. Both requests go to the same folder and
    // must answer 1, not show an empty list that would look like a folder without any activity.
    damages.push_back(
        {"an activity list that cannot be read",
         "demo",
         "update e_SVCloudSyncingObject set a_activityEventsData = cast('{not json' as blob) where pk = 57",
         "the activity records of folder \"Garden club\" (" + kGardenClub + ") cannot be read",
         {{activity, {"records", kGardenClub}, 1, {}}, {activity, {"stream", kGardenClub}, 1, {}}}});

    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        const fs::path copy = root / "copy";
        // The old copy has to go first: fs::copy is given no option to overwrite and reports an
        // error for a file that is already there.
        fs::remove_all(copy);
        fs::copy(damage.store == "demo" ? demo : loop200, copy, fs::copy_options::recursive);
        // Tells the mark from real SQL. Handing it to sqlite() would only be a syntax error.
        if (damage.sql.starts_with("older store: ")) {
            // Bytes that are no database in the older store's place.
            std::string bytes;
            // The pattern is the same in every run: it starts with 13, then (7919 + 13) % 251 =
            // 151. A SQLite file has to begin with the text "SQLite format 3", so this one is
            // turned down at its header. The largest product, 49999 * 7919, still fits an int of
            // 32 bits.
            for (int i = 0; i < 50000; ++i)
                bytes += static_cast<char>((i * 7919 + 13) % 251);
            std::ofstream(copy / "HTMLNoteStore.sqlite", std::ios::binary | std::ios::trunc) << bytes;
        } else {
            sqlite(copy, damage.sql);
        }
        // Taken after the damage, so only what the programs do can make a difference. A file that
        // sqlite3 cannot read adds its error text and status instead of rows, which can be
        // compared just as well.
        const auto before = HostsTest::storedRows(copy, {"NoteStore.sqlite", "HTMLNoteStore.sqlite"});
        for (const auto& request : damage.requests) {
            auto arguments = request.arguments;
            // The option goes before the command word, in front of all that the request lists.
            arguments.insert(arguments.begin(), {"--store", copy.string()});
            // Names the program and its first argument in a failure, so a request needs at least
            // one argument.
            SCOPED_TRACE(fs::path(request.program).filename().string() + " " + request.arguments.front());
            auto result = runInTime(request.program, arguments);
            EXPECT_EQ(result.status, request.status) << result.out << result.err;
            // One line, by the program, naming what it met.
            const std::string program = fs::path(request.program).filename().string() + ": ";
            // The words of the request win over those of the damage. One of the two has to be
            // filled in: find() finds an empty string in any text, so the check below would pass
            // whatever was printed.
            const std::string said = request.said.empty() ? damage.said : request.said;
            if (request.said == "-") {
                EXPECT_EQ(result.err, "") << "nothing met was damaged";
            } else {
                // Counting line ends demands exactly one finished line. Silence gives 0, and a
                // program that repeats the damage for each place it meets it gives 2 or more.
                EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
                EXPECT_TRUE(result.err.starts_with(program)) << result.err;
                EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
            }
            for (const auto& shown : request.out)
                EXPECT_NE(result.out.find(shown), std::string::npos) << shown << "\n" << result.out;
            // Checked after each request, so the one that wrote is the one named in the trace. The
            // comparison is handed over as a bool, which keeps two full dumps out of the failure's
            // message.
            EXPECT_TRUE(HostsTest::storedRows(copy, {"NoteStore.sqlite", "HTMLNoteStore.sqlite"}) == before)
                << "a read changed the store";
        }
    }
    fs::remove_all(root);
}

} // namespace damaged_store

namespace damaged_store {

// A store has one local account: a fixture naming two would have them merged into one, the
// first one's name lost. The load is refused by name and makes nothing.
TEST_F(HostsTest, ALoadThatWouldMergeTwoLocalAccountsIsRefusedByName) {
    const fs::path root = fs::path(folder->path()) / "two-local";
    fs::remove_all(root);
    // The fixtures are written with plain streams, which make no directories, and they are written
    // before any program has run here.
    fs::create_directories(root);
    // Each row holds a name for the files, the JSON member with two local accounts, and how the
    // refusal must name the second of them. The index counts from 0, so the second account is [1].
    for (
        const auto& [name, accounts, second] : std::vector<std::tuple<const char*, std::string, std::string>>{
            {"modern",
             R"("accounts": [{"name": "First", "type": "local", "folders": [{"default": true, "notes": []}]},
                                        {"name": "Second", "type": "local", "folders": [{"default": true, "notes": []}]}])",
             "accounts[1]"},
            {"older",
             R"("htmlAccounts": [{"name": "First", "type": "local", "folders": [{"default": true, "notes": []}]},
                                           {"name": "Second", "type": "local", "folders": [{"default": true, "notes": []}]}])",
             "htmlAccounts[1]"},
        }) {
        SCOPED_TRACE(name);
        // The fixture is "modern.json" and the store is "modern", so the check at the end that no
        // store exists cannot be met or spoiled by the fixture.
        const fs::path fixture = root / (std::string(name) + ".json");
        std::ofstream(fixture) << "{" << accounts << "}";
        const fs::path store = root / name;
        auto load = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "load", fixture.string()});
        EXPECT_EQ(load.status, 1) << load.out << load.err;
        EXPECT_NE(load.err.find(second), std::string::npos) << load.err;
        EXPECT_NE(load.err.find("would be merged"), std::string::npos) << load.err;
        // Not even an empty folder may be left: the load has to find the second account before it
        // makes anything on disk.
        EXPECT_FALSE(fs::exists(store)) << "a refused load makes no store";
    }
    fs::remove_all(root);
}

// A package the user reaches through a symbolic link previews as the package it leads to.
TEST_F(HostsTest, APackageReachedThroughALinkIsShownAsThePackageItLeadsTo) {
    const fs::path root = fs::path(folder->path()) / "linked-package";
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path package = root / "menu.velloearchive";
    ASSERT_EQ(run(VELLOE_ARCHIVE_PATH,
                  {"--store", modernStore.string(), "export", kBadTitleNoteID, "--to", package.string()})
                  .status,
              0);
    // The target is the bare file name, which is resolved from the folder the link is in. Both are
    // in `root`, so the link leads to the package whatever the working directory is.
    fs::create_directory_symlink(package.filename(), root / "link.velloearchive");
    // Previews one path and returns what can be compared. The variable is set in front of the
    // `env` command, which unsets only two others, so it does reach the program.
    auto preview = [&](const fs::path& path) {
        auto shown = run(VELLOE_ZIRAVAZ_PATH, {"--store", modernStore.string(), "file", path.string()},
                         [](const std::string& command) {
                             return "VELLOE_SVInternalSettingsVestrelEnabled=1 " + command;
                         });
        // What the request names differs; what it shows may not.
        shown.out.erase(0, shown.out.find('\n'));
        return shown;
    };
    // The direct preview is checked first, for its status and for the note's text. Otherwise two
    // previews that both failed or were both empty would count as equal.
    auto direct = preview(package);
    ASSERT_EQ(direct.status, 0) << direct.err;
    ASSERT_NE(direct.out.find("Soup of the day"), std::string::npos) << direct.out;
    auto linked = preview(root / "link.velloearchive");
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.out, direct.out);
    EXPECT_EQ(linked.err, "");
    fs::remove_all(root);
}

} // namespace damaged_store
