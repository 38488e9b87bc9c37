/*
 * Runs the built programs through the shell and hands back their exit status, stdout and stderr.
 * The suite's set-up makes one temporary directory with a modern store and a folder that holds
 * only an older one, and keeps in static members the identifiers by which tests ask for their
 * notes. Each run writes its output to numbered files in that directory, so nothing can be run
 * before the set-up has made it. The other helpers turn stores, folders and output into plain
 * values that a test can compare or search. Tests share the two stores, so what one test writes
 * there is seen by the next.
 */
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSRunLoop.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

// Null outside the suite's set-up and tear-down. The helpers that run programs use it without a
// check.
TemporaryDirectory* HostsTest::folder = nullptr;
std::filesystem::path HostsTest::modernStore;
std::filesystem::path HostsTest::olderStore;
std::string HostsTest::controlNoteSearch;
std::string HostsTest::rightToLeftNoteSearch;
std::string HostsTest::badTitleNoteURL;
std::string HostsTest::olderNoteSearch;
std::string HostsTest::olderNoteURL;

// Between single quotes the shell takes everything as it stands, except the quote itself, which
// cannot be escaped there. So it's becomes 'it'\''s': the quotes are closed, an escaped one is
// added, and they are opened again. An empty argument becomes '' and still counts as an argument.
std::string HostsTest::shellQuoted(const std::string& argument) {
    std::string quoted = "'";
    for (char c : argument) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Gives the stores' contents as SQL text, for comparing before and after. The files are opened
// read-only, so that looking does not change them, and errors go into the same text: a file that
// cannot be read gives a value too. The status is the raw one from pclose, so an exit with 1 reads
// "status 256".
std::string HostsTest::storedRows(const std::filesystem::path& store,
                                  std::initializer_list<const char*> files) {
    std::string rows;
    for (const char* name : files) {
        const std::string command =
            "sqlite3 -readonly " + shellQuoted((store / name).string()) + " .dump 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return "cannot read " + std::string(name);
        char buffer[65536];
        for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            rows.append(buffer, read);
        rows += "status " + std::to_string(::pclose(pipe)) + "\n";
    }
    return rows;
}

namespace {

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string contents(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

// The first object of a listing with that store, kind and title.
const NSJSONValue* listed(const NSJSONValue& listing, const std::string& store, const std::string& title) {
    // The result points into `listing`, which therefore has to outlive it; it is null when no note
    // fits.
    for (const auto& object : listing) {
        if (object["store"] == store && object["kind"] == "note" && object["title"] == title)
            return &object;
    }
    return nullptr;
}

const char* const kModernFixture =
    R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{"default": true, "notes": [
  {"id": "E2E00000-0001-4000-8000-000000000001", "paragraphs": [
     {"style": "title", "text": "Harbour \u001b[2J\u0007 bell"},
     {"style": "checklist", "text": "Ring\u0000 twice", "done": true},
     {"text": "Invoice \u202efdp.exe \u2067isolated\u2069"}]},
  {"id": "E2E00000-0001-4000-8000-000000000002", "paragraphs": [
     {"style": "title", "text": "Menu"}, {"text": "Soup of the day"}]},
  {"id": "E2E00000-0001-4000-8000-000000000003", "paragraphs": [
     {"style": "title", "text": "قائمة"},
     {"style": "checklist", "text": "שלום", "done": true},
     {"style": "checklist", "text": "خبز and milk"}]}]}]}]})";

const char* const kOlderFixture =
    R"({"htmlAccounts": [{"name": "Old Mac", "type": "local", "folders": [{"title": "Notes", "default": true, "notes": [
  {"id": "E2E00000-0005-4000-8000-000000000001", "title": "Old minutes",
   "html": "<html><body><h1>Old minutes</h1><p>Slipway repairs before July.</p></body></html>"}]}]}]})";

} // namespace

// The order matters: both stores are loaded and listed first, then the older one loses its modern
// files, and the bad title is written last, so the listings are taken before it is there.
void HostsTest::SetUpTestSuite() {
    folder = new TemporaryDirectory("velloe-hosts-test");
    const std::filesystem::path root = folder->path();
    modernStore = root / "modern";
    olderStore = root / "older";
    std::ofstream(root / "modern.json") << kModernFixture;
    std::ofstream(root / "older.json") << kOlderFixture;
    // Uses EXPECT, not ASSERT, because a gtest ASSERT can only stand in a function that returns
    // void. A step that fails here is met again below, when the notes are not found in the
    // listing.
    auto listAfterLoading = [](const std::filesystem::path& store, const std::filesystem::path& fixture) {
        // init makes the (empty) older store beside the modern one, as a real store folder has.
        auto init = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "init"});
        EXPECT_EQ(init.status, 0) << init.err;
        auto load = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "load", fixture.string()});
        EXPECT_EQ(load.status, 0) << load.err;
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "--json", "list"});
        EXPECT_EQ(listing.status, 0) << listing.err;
        return NSJSONValue::parse(listing.out).value_or(NSJSONValue());
    };
    auto modernObjects = listAfterLoading(modernStore, root / "modern.json");
    auto olderObjects = listAfterLoading(olderStore, root / "older.json");
    // The title is looked up as the parser decodes it, with the real ESC and BEL bytes. The space
    // after \x07 also ends that escape: the b of "bell" is a hex digit and would be taken into it.
    auto* control = listed(modernObjects, "modern", "Harbour \x1b[2J\x07 bell");
    auto* rightToLeft = listed(modernObjects, "modern", "\u0642\u0627\u0626\u0645\u0629");
    auto* older = listed(olderObjects, "html", "Old minutes");
    // Has to come before the pointers are used: listed() gives null for a note that is not there.
    ASSERT_TRUE(control && rightToLeft && older) << modernObjects.dump() << olderObjects.dump();
    controlNoteSearch = (*control)["searchIdentifier"].string();
    rightToLeftNoteSearch = (*rightToLeft)["searchIdentifier"].string();
    olderNoteSearch = (*older)["searchIdentifier"].string();
    olderNoteURL = (*older)["appURL"].string();

    // The older-only folder: what is left once the (empty) modern store the loader made goes.
    for (const auto& entry : std::filesystem::directory_iterator(olderStore)) {
        // The prefix also catches files SQLite puts beside a database, such as
        // NoteStore.sqlite-wal and -shm. HTMLNoteStore.sqlite does not start with it and stays.
        auto name = entry.path().filename().string();
        if (name.starts_with("NoteStore.sqlite") || name == "Media")
            std::filesystem::remove_all(entry.path());
    }

    // A title that is not UTF-8, as another client may have stored it: only the store's own
    // calls can write one.
    velloe_sharedRegisterClasses();
    {
        auto store = SVNoteContext::make(0, SVNoteContextConfiguration{modernStore.string()});
        ASSERT_FALSE(store->databaseOpenError());
        auto context = store->managedObjectContext();
        auto note = SVNote::noteWithIdentifier(kBadTitleNoteID, *context);
        ASSERT_TRUE(note);
        note->setTitle(kBadTitle);
        ASSERT_TRUE(store->save());
        badTitleNoteURL = "velloe://showNote?identifier=" + kBadTitleNoteID;
    }
    NSRunLoop::main().standin_runUntilIdle();
}

void HostsTest::TearDownTestSuite() {
    delete folder;
    folder = nullptr;
}

namespace {

// The shell's command for the program with its arguments, its errors to `err`, in the clean
// environment of a test's run.
std::string commandFor(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& err) {
    auto shellQuoted = HostsTest::shellQuoted;
    // A store directory or log level set in the caller's environment would change what the
    // programs do, so both are removed. Preferences go to a folder of the suite, shared by its
    // runs.
    std::string command = "env -u VELLOE_STORE_DIR -u VELLOE_LOG_LEVEL VELLOE_DEFAULTS_DIR=" +
                          shellQuoted(HostsTest::folder->path() + "/Preferences") + " " +
                          shellQuoted(program);
    for (const auto& argument : arguments)
        command += " " + shellQuoted(argument);
    // With /dev/null as its input, a program that reads meets the end at once and does not wait
    // for a terminal. Stdout is left to the caller, as one sends it to a file and the other into a
    // pipe.
    return command + " 2>" + shellQuoted(err) + " </dev/null";
}

std::filesystem::path nextRunPath() {
    // The count goes on for the whole process, giving run-1, run-2 and so on, so no run overwrites
    // the files of an earlier one. The callers add the endings.
    static int runs = 0;
    return std::filesystem::path(HostsTest::folder->path()) / ("run-" + std::to_string(++runs));
}

// Follows the shell's habit, so both ways to end fit one number: an exit with 1 gives 1, an end by
// signal 9 gives 137.
int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ProgramRun HostsTest::run(const std::string& program, const std::vector<std::string>& arguments) {
    return run(program, arguments, [](const std::string& command) { return command; });
}

// `wrap` gets the complete command with its redirections and can put a variable or another program
// in front. By then stdout already goes to the file that is read back.
ProgramRun HostsTest::run(const std::string& program, const std::vector<std::string>& arguments,
                          const std::function<std::string(const std::string&)>& wrap) {
    const auto out = nextRunPath();
    const std::string command = wrap(commandFor(program, arguments, out.string() + ".err") + " >" +
                                     shellQuoted(out.string() + ".out"));
    ProgramRun result;
    result.status = exitStatus(std::system(command.c_str()));
    result.out = contents(out.string() + ".out");
    result.err = contents(out.string() + ".err");
    return result;
}

// Shows how a program ends when nobody reads its output. An ignored signal stays ignored in the
// programs a shell starts, which is what the trap relies on. The pipeline's own status is that of
// `true`, so the program's is written to a file and read from there; `out` is not filled.
ProgramRun HostsTest::runIntoClosedPipe(const std::string& program,
                                        const std::vector<std::string>& arguments) {
    const auto out = nextRunPath();
    // The reader ends at once; the program's writes fail (EPIPE) rather than end it by signal.
    const std::string command = "( trap '' PIPE; " + commandFor(program, arguments, out.string() + ".err") +
                                "; echo $? >" + shellQuoted(out.string() + ".status") + " ) | true";
    ProgramRun result;
    if (exitStatus(std::system(command.c_str())) == 0)
        result.status = std::atoi(contents(out.string() + ".status").c_str());
    result.err = contents(out.string() + ".err");
    return result;
}

// Lists paths with their sizes, directories with 0. A root that does not exist gives an empty
// list, and the sorting is needed because a directory is walked in no fixed order.
std::vector<std::pair<std::string, uintmax_t>> HostsTest::filesBelow(const std::filesystem::path& root) {
    std::vector<std::pair<std::string, uintmax_t>> files;
    std::error_code error;
    if (!std::filesystem::exists(root, error))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        files.emplace_back(entry.path().string(), entry.is_regular_file() ? entry.file_size() : 0);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The paths are relative to `root`, so a folder can be compared with its copy elsewhere.
// Directories are entries with no bytes, so an added empty one is noticed as well. A root that
// does not exist throws here, unlike in filesBelow.
std::map<std::string, std::string> HostsTest::bytesBelow(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::ifstream stream(entry.path(), std::ios::binary);
        std::stringstream buffer;
        if (entry.is_regular_file())
            buffer << stream.rdbuf();
        files[std::filesystem::relative(entry.path(), root).string()] = buffer.str();
    }
    return files;
}

// Looks for characters that could steer a terminal or reorder its text. Only the line feed is let
// through among the low ones; a tab or a carriage return counts as raw.
bool HostsTest::hasRawControlCharacters(const std::string& text) {
    for (size_t index = 0; index < text.size(); ++index) {
        auto byte = static_cast<unsigned char>(text[index]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
            return true;
        // U+0080 to U+009F are control characters too, and in UTF-8 they are C2 followed by 80 to
        // 9F. The second byte alone proves nothing, as it also occurs within ordinary letters.
        if (byte == 0xC2 && index + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[index + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
        // The bidirectional embeddings, overrides (E2 80 AA..AE) and isolates (E2 81 A6..A9).
        if (byte == 0xE2 && index + 2 < text.size()) {
            // For example, U+202E is E2 80 AE and U+2067 is E2 81 A7. The length check above keeps
            // a sequence cut off at the end of the text from being read past it.
            auto second = static_cast<unsigned char>(text[index + 1]);
            auto third = static_cast<unsigned char>(text[index + 2]);
            if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
                (second == 0x81 && third >= 0xA6 && third <= 0xA9))
                return true;
        }
    }
    return false;
}
