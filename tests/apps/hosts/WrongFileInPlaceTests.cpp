// Something other than a regular file, or a store of a layout this build does not know, in the
// place of a file a program opens: every program ends in time (each run is killed after a
// limit), refuses the request with one line naming what it met, and writes nothing.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include "support/FixturePath.h"
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace wrong_file_in_place {

namespace fs = std::filesystem;

// A run that may not wait for ever: killed after a minute (status 137).
ProgramRun runInTime(const std::string& program, const std::vector<std::string>& arguments) {
    return HostsTest::run(program, arguments,
                          [](const std::string& command) { return "timeout -s KILL 60 " + command; });
}

// Every entry below the folder with what it is and, for a regular file, its bytes. Nothing that
// is not a regular file is opened (a pipe would make this wait).
std::map<std::string, std::string> entriesBelow(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        std::string value = std::to_string(static_cast<int>(status.type()));
        // (The shared memory beside a store is every reader's scratch, not what is stored.)
        if (status.type() == fs::file_type::regular && !it->path().string().ends_with("-shm")) {
            std::ifstream stream(it->path(), std::ios::binary);
            std::stringstream buffer;
            buffer << stream.rdbuf();
            value += ":" + buffer.str();
        } else if (status.type() == fs::file_type::symlink) {
            value += ":" + fs::read_symlink(it->path()).string();
        }
        entries[fs::relative(it->path(), root).string()] = value;
    }
    return entries;
}

// A socket's own path is short (the address holds about a hundred bytes): it is bound in a short
// folder and then moved into its place.
// The entries that differ between two looks at a folder, by name.
std::string changedEntries(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after) {
    std::string names;
    for (const auto& [name, value] : after)
        if (auto it = before.find(name); it == before.end() || it->second != value)
            names += " " + name;
    for (const auto& [name, value] : before)
        if (!after.contains(name))
            names += " -" + name;
    return names;
}

void makeSocket(const fs::path& path) {
    static int sockets = 0;
    const fs::path bound =
        fs::path("/tmp") / ("velloe-socket-" + std::to_string(::getpid()) + "-" + std::to_string(++sockets));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, bound.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << bound;
    ::close(fd); // the socket file stays
    fs::rename(bound, path);
}
struct Wrong {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* said; // words of the refusal
};

// The wrong things, each made in the place of a file.
std::vector<Wrong> wrongThings(const fs::path& scratch) {
    return {
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "named pipe"},
        {"a socket", [](const fs::path& p) { makeSocket(p); }, "socket"},
        {"a device",
         [](const fs::path& p) {
             // A device node needs the right to make one; a link to one is the same to a reader.
             if (::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0)
                 fs::create_symlink("/dev/zero", p);
         },
         "device"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "folder"},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); },
         "leads nowhere"},
        {"a link to a pipe",
         [scratch](const fs::path& p) {
             static int pipes = 0;
             const fs::path pipe = scratch / ("elsewhere-" + std::to_string(++pipes));
             ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
             fs::create_symlink(pipe, p);
         },
         "named pipe"},
        {"a zero-length file", [](const fs::path& p) { std::ofstream(p).flush(); }, "empty"},
    };
}

using Request = std::pair<std::string, std::vector<std::string>>;

// Each program with a request that opens the modern store of `s`: readers and writers.
std::vector<Request> everyProgram(const std::string& s, const std::string& package,
                                  const std::string& fixture) {
    return {
        {VELLOE_STORE_TOOL_PATH, {"--store", s, "list"}},
        {VELLOE_STORE_TOOL_PATH, {"--store", s, "show", kControlNoteID}},
        {VELLOE_STORE_TOOL_PATH, {"--store", s, "load", fixture}},
        {VELLOE_ZIRAVAZ_PATH, {"--store", s, "item", HostsTest::controlNoteSearch}},
        {VELLOE_WIDGETS_PATH,
         {"--store", s, "--now", "2024-03-05T14:00:00Z", "--time-zone", "Europe/Zurich", "timeline", "--kind",
          "SVWidgetKindNote", "--family", "systemSmall", "--parameter",
          "velloe://showNote?identifier=" + kControlNoteID}},
        {VELLOE_WIDGETS_PATH, {"--store", s, "options", "--kind", "SVWidgetKindNote"}},
        {VELLOE_SHARE_PATH, {"--store", s, "--item", "text=x", "show"}},
        {VELLOE_SHARE_PATH, {"--store", s, "--item", "text=x", "--choose", "new", "save"}},
        {VELLOE_EDITOR_PATH, {"--store", s, kControlNoteID, "--do", "dump"}},
        {VELLOE_EDITOR_PATH, {"--store", s, kControlNoteID, "--do", "type x"}},
        {VELLOE_ACTIVITY_PATH, {"--store", s, "records", kControlNoteID}},
        {VELLOE_ORGANIZE_PATH, {"--store", s, "--do", "tree"}},
        {VELLOE_ARCHIVE_PATH, {"--store", s, "export", kControlNoteID, "--to", s + "-export"}},
        {VELLOE_ARCHIVE_PATH, {"--store", s, "import", package}},
    };
}

// The run refused the request: status 1 in time, its own last line on stderr names the cause,
// and the folder is as it was.
void expectRefused(const ProgramRun& result, const std::string& program, const std::string& said,
                   const fs::path& store, const std::map<std::string, std::string>& before) {
    EXPECT_EQ(result.status, 1) << "(137: it did not end)\n" << result.out << result.err;
    ASSERT_FALSE(result.err.empty());
    const std::string last = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
    EXPECT_TRUE(last.starts_with(fs::path(program).filename().string() + ": ")) << result.err;
    EXPECT_NE(last.find(said), std::string::npos) << result.err;
    EXPECT_EQ(changedEntries(before, entriesBelow(store)), "") << "the refused request changed the folder";
}

class WrongFileInPlace : public HostsTest {
protected:
    void SetUp() override {
        root = fs::path(folder->path()) / "wrong-in-place";
        fs::remove_all(root);
        fs::create_directories(root);
        package = (root / "one.velloearchive").string();
        ASSERT_EQ(run(VELLOE_ARCHIVE_PATH,
                      {"--store", modernStore.string(), "export", kBadTitleNoteID, "--to", package})
                      .status,
                  0);
        fixture = (root / "one-note.json").string();
        std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{
            "default": true, "notes": [{"paragraphs": [{"style": "title", "text": "More"}]}]}]}]})";
    }
    fs::path copyOfModernStore(const std::string& name) {
        const fs::path copy = root / name;
        fs::copy(modernStore, copy, fs::copy_options::recursive);
        return copy;
    }
    fs::path root;
    std::string package;
    std::string fixture;
};

TEST_F(WrongFileInPlace, EveryProgramRefusesWhatIsNoFileInTheStoreFilesPlaceByNameWithoutWaiting) {
    // Where each program is asked: the store file, its log and shared memory (where a zero-length
    // file is an ordinary state, not a wrong one), and the older store's file, which only some
    // requests open.
    struct Place {
        const char* file;
        bool zeroLengthIsWrong;
    };
    const std::vector<Place> places = {{"NoteStore.sqlite", true},
                                       {"NoteStore.sqlite-wal", false},
                                       {"NoteStore.sqlite-shm", false},
                                       {"HTMLNoteStore.sqlite", true}};
    int made = 0;
    for (const auto& place : places) {
        for (const auto& wrong : wrongThings(root)) {
            if (std::string(wrong.name) == "a zero-length file" && !place.zeroLengthIsWrong)
                continue;
            SCOPED_TRACE(std::string(wrong.name) + " as " + place.file);
            const fs::path store = copyOfModernStore("store-" + std::to_string(++made));
            fs::remove(store / place.file);
            wrong.make(store / place.file);
            const std::string s = store.string();
            std::vector<Request> requests = everyProgram(s, package, fixture);
            if (std::string(place.file) == "HTMLNoteStore.sqlite") {
                // The requests that open the older store: the whole listing, and a save, which
                // looks at both files before it writes.
                requests = {
                    {VELLOE_STORE_TOOL_PATH, {"--store", s, "list"}},
                    {VELLOE_ZIRAVAZ_PATH, {"--store", s, "item", olderNoteSearch}},
                    {VELLOE_SHARE_PATH, {"--store", s, "--item", "text=x", "--choose", "new", "save"}},
                    {VELLOE_STORE_TOOL_PATH, {"--store", s, "load", fixture}}};
            }
            const auto before = entriesBelow(store);
            for (const auto& [program, arguments] : requests) {
                SCOPED_TRACE(fs::path(program).filename().string() + " " + arguments[2] + " " +
                             arguments.back());
                expectRefused(runInTime(program, arguments), program, wrong.said, store, before);
            }
        }
    }
}

TEST_F(WrongFileInPlace, EveryProgramRefusesALayoutNumberItDoesNotKnowAndWritesNothing) {
    // user_version as another program may have left it. Text is read by the library as no number,
    // 0: a database with tables but no layout, which is no store.
    const std::vector<std::pair<std::string, std::string>> layouts = {
        {"0", "not a store"},
        {"-1", "layout number is -1"},
        {"1", "layout number is 1, which does not match the tables it holds"},
        {"3", "layout number is 3"},
        {"'abc'", "not a store"},
    };
    for (const auto& [number, said] : layouts) {
        SCOPED_TRACE("layout number " + number);
        const fs::path store = copyOfModernStore("layout" + number);
        const std::string file = (store / "NoteStore.sqlite").string();
        ASSERT_EQ(std::system(
                      ("sqlite3 " + shellQuoted(file) + " " +
                       shellQuoted("PRAGMA user_version = " + number + "; PRAGMA wal_checkpoint(TRUNCATE);") +
                       " >/dev/null")
                          .c_str()),
                  0);
        const auto before = entriesBelow(store);
        for (const auto& [program, arguments] : everyProgram(store.string(), package, fixture)) {
            SCOPED_TRACE(fs::path(program).filename().string() + " " + arguments[2] + " " + arguments.back());
            expectRefused(runInTime(program, arguments), program, said, store, before);
        }
    }
}

TEST_F(WrongFileInPlace, AMediaFileThatIsNoFileIsShownAsUnreadableWithoutWaiting) {
    // A note with a picture, a PDF and a movie, each of whose stored files is replaced in turn.
    const fs::path demo = root / "demo";
    ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH,
                  {"--store", demo.string(), "load", fixturePath("demo-store.json").string()})
                  .status,
              0);
    const std::string note = "D0A1C0DE-0001-4000-8000-000000000009"; // "Attachment views"
    std::string item;
    {
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", demo.string(), "--json", "list"});
        ASSERT_EQ(listing.status, 0) << listing.err;
        for (const auto& object : NSJSONValue::parse(listing.out).value_or(NSJSONValue()))
            if (object["identifier"] == note)
                item = object["searchIdentifier"].string();
        ASSERT_FALSE(item.empty()) << listing.out;
    }
    auto mediaFile = [](const fs::path& store, const std::string& name) {
        for (const auto& entry : fs::recursive_directory_iterator(store / "Media"))
            if (entry.path().filename() == name)
                return entry.path();
        return fs::path();
    };
    int made = 0;
    for (const std::string media : {"tide-chart.png", "page.pdf", "blue-clip.mp4"}) {
        for (const auto& wrong : wrongThings(root)) {
            if (std::string(wrong.name) == "a folder")
                continue; // the media folder's own entries are the store's to make
            SCOPED_TRACE(std::string(wrong.name) + " as " + media);
            const fs::path store = root / ("demo-" + std::to_string(++made));
            fs::copy(demo, store, fs::copy_options::recursive);
            const fs::path file = mediaFile(store, media);
            ASSERT_FALSE(file.empty()) << media;
            fs::remove(file);
            wrong.make(file);
            const std::string rowsBefore =
                HostsTest::storedRows(store); // (the reading leaves a log beside it)
            const auto before = entriesBelow(store);
            for (const auto& [program, arguments] : std::vector<Request>{
                     {VELLOE_ZIRAVAZ_PATH, {"--store", store.string(), "item", item}},
                     {VELLOE_EDITOR_PATH, {"--store", store.string(), note, "--do", "dump"}}}) {
                SCOPED_TRACE(fs::path(program).filename().string());
                auto result = runInTime(program, arguments);
                // The note is shown around the attachment that cannot be.
                EXPECT_EQ(result.status, 0) << "(137: it did not end)\n" << result.out << result.err;
                EXPECT_NE(result.out.find("Attachment views"), std::string::npos) << result.out;
                // The preview reads only; the editor, a writer, may leave its log and lock files
                // but stores nothing for a note it only showed.
                if (program == VELLOE_ZIRAVAZ_PATH)
                    EXPECT_EQ(changedEntries(before, entriesBelow(store)), "")
                        << "showing the note changed the folder";
                EXPECT_EQ(HostsTest::storedRows(store), rowsBefore) << "showing the note changed the store";
            }
        }
    }
}

} // namespace wrong_file_in_place
