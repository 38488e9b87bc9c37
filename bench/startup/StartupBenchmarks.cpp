// Each program's whole run, started as a new process and waited for (output to /dev/null), next to
// the sqlite3 command-line program answering the same lookup on the same store file, started the
// same way. The two alternate within each iteration, so that other load on the machine falls on
// both alike. The benchmark's time is the program's; the counters are
//   program_ms   the program's mean run,
//   sqlite3_ms   sqlite3's mean run on the same lookup,
//   ratio        the first over the second (the goal: at most 2),
//   program_cpu_ms, sqlite3_cpu_ms, cpu_ratio   the same for the processor time of each run (user
//                and system, all threads): on a loaded machine a run waits for a processor for
//                longer the more often it sleeps and wakes, which the wall time counts and this
//                does not; the two ratios apart tell the program's cost from the machine's load.
//   program_faults, sqlite3_faults   the mean page faults of each run (first touches of a page). On a
//                virtual machine that maps memory slowly they are most of a short run's time, and
//                unlike the time they do not change with the load on the machine.
//
//   BM_PreviewNote           velloe-ziravaz item <a note>: the note, its attributes and the
//                            attachments it holds, found by identifier.
//   BM_FolderWidgetTimeline  velloe-widgets timeline of a medium folder widget: the folder's 16
//                            visible notes, newest first.
//   BM_NoteWidgetTimeline    velloe-widgets timeline of a note widget: one note by identifier.
//   BM_ShareSheetShow        velloe-share show with a shared text: the accounts and folders the
//                            destination menu offers.
//   BM_ShareSave             velloe-share save of a shared text into a new note of a folder: the
//                            note's primary key and its row (attributes and folder) written in one
//                            transaction into a copy of the store, as sqlite3 would write it.
//   BM_ShareSaveIntoFolder/N the same save into a folder of N notes, in a store of that folder and one
//                            other note: the destination menu the user walks lists the account's
//                            notes, then the folder's.
// Each save starts from the same files: before every iteration (not timed) the program's store
// folder and sqlite3's copy are put back as they were after one first save, and flushed to disk.
// Otherwise every iteration would add a note to the menu the next one lists, and the first sync
// of a run would write out the copy's pages.
//
// The demo store (fixtures/demo-store.json) is made once per run with velloe-store in a temporary
// folder, which also holds the programs' defaults and caches, and is removed at exit; so is each
// store of BM_ShareSaveIntoFolder, from a fixture written there.
//
// VELLOE_BENCH_PROGRAMS: another build folder whose programs (apps/..., tools/velloe-store) are
// run instead of this build's, to set two builds side by side.
#include "ProgramRun.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSUUID.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using benchprogram::Environment;
using benchprogram::Run;
using benchprogram::run;

constexpr int kIterations = 30;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "The start-up benchmark cannot run: %s\n", why.c_str());
    std::exit(1);
}

// The built program: this build's, or the one at the same place in $VELLOE_BENCH_PROGRAMS.
std::string program(const char* built, const char* place) {
    const char* other = std::getenv("VELLOE_BENCH_PROGRAMS");
    if (!other || !*other)
        return built;
    return (fs::path(other) / place).string();
}

std::string sqlQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// The demo store, made once, with what the lookups need to know of it.
struct DemoStore {
    fs::path root;
    std::optional<Environment> environment;
    std::string storeDirectory;
    std::string storeFile;
    std::string writeCopyFile; // the copy the baseline of the share's save writes into
    std::string noteSearchIdentifier;
    std::string noteIdentifier;
    std::string noteURL;
    std::string folderURL;
    std::string folderTitle;
    int64_t folderPK = 0;
    bool hasKept = false;

    // The demo store; or, with `folderNotes`, a store whose folder "Recipes" holds that many notes
    // and whose default folder one more.
    explicit DemoStore(int folderNotes = 0) {
        root = fs::temp_directory_path() / ("velloe-bench-startup-" + NSUUID().UUIDString());
        fs::create_directories(root / "store" / "Preferences");
        environment.emplace(root);
        storeDirectory = (root / "store").string();
        storeFile = (root / "store" / "NoteStore.sqlite").string();
        std::string fixture = VELLOE_BENCH_DEMO_FIXTURE;
        if (folderNotes > 0) {
            fixture = (root / "fixture.json").string();
            std::ofstream(fixture) << folderFixture(folderNotes);
        }
        const std::string tool = program(VELLOE_BENCH_STORE_TOOL, "tools/velloe-store/velloe-store");
        if (run({tool, "--store", storeDirectory, "load", fixture}, env()).status != 0)
            fail("velloe-store could not load the store " + fixture);
        const std::string listing = (root / "listing.json").string();
        if (run({tool, "--store", storeDirectory, "--json", "list"}, env(), listing).status != 0)
            fail("velloe-store could not list the demo store");
        std::ifstream in(listing);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto parsed = NSJSONValue::parse(text);
        if (!parsed || !parsed->isArray())
            fail("velloe-store's listing is not a JSON array");
        for (const auto& object : parsed->arrayValue()) {
            if (object.value("store", "") != "modern")
                continue;
            const std::string kind = object.value("kind", "");
            const std::string title = object.value("title", "");
            if (kind == "note" && noteSearchIdentifier.empty() && !object.value("locked", false)) {
                noteSearchIdentifier = object.value("searchIdentifier", "");
                noteIdentifier = object.value("identifier", "");
                noteURL = object.value("appURL", "");
            }
            if (kind == "folder" && title == "Recipes") {
                folderTitle = title;
                folderURL = object.value("appURL", "");
                // The search identifier is the object's URI, ending in its primary key ("/p12").
                const std::string uri = object.value("searchIdentifier", "");
                if (auto at = uri.rfind("/p"); at != std::string::npos)
                    folderPK = std::strtoll(uri.c_str() + at + 2, nullptr, 10);
            }
        }
        if (noteSearchIdentifier.empty() || noteURL.empty() || folderURL.empty() || folderPK == 0)
            fail("the demo store lacks the note or the folder the lookups need");
        writeCopyFile = (root / "write-copy.sqlite").string();
        fs::copy_file(storeFile, writeCopyFile);
    }
    ~DemoStore() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    char** env() { return environment->get(); }

    // Keeps the store folder and sqlite3's copy as they are now, for restore().
    void keep() {
        const fs::path kept = root / "kept";
        fs::remove_all(kept);
        fs::create_directories(kept);
        fs::copy(storeDirectory, kept / "store", fs::copy_options::recursive);
        fs::copy_file(writeCopyFile, kept / "write-copy.sqlite");
        hasKept = true;
    }
    // Puts back what keep() kept, and flushes it, so that no write of the copy is left for the
    // programs' first sync.
    void restore() {
        if (!hasKept)
            return;
        const fs::path kept = root / "kept";
        fs::remove_all(storeDirectory);
        fs::copy(kept / "store", storeDirectory, fs::copy_options::recursive);
        fs::copy_file(kept / "write-copy.sqlite", writeCopyFile, fs::copy_options::overwrite_existing);
        const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        if (folder < 0 || ::syncfs(folder) != 0)
            fail("cannot flush the restored stores");
        ::close(folder);
    }

    static std::string folderFixture(int count) {
        auto note = [](const std::string& title, int number) {
            char identifier[64];
            std::snprintf(identifier, sizeof identifier, "BE4C0000-0000-4000-8000-%012d", number);
            char modified[32];
            std::snprintf(modified, sizeof modified, "2024-01-%02dT%02d:%02d:00Z", 1 + number % 28,
                          number / 60 % 24, number % 60);
            return NSJSONValue{{"id", identifier},
                               {"created", "2024-01-01T00:00:00Z"},
                               {"modified", modified},
                               {"pinned", number % 50 == 1},
                               {"paragraphs", NSJSONValue::array({{{"style", "title"}, {"text", title}},
                                                                  {{"text", "Made for the benchmark."}}})}};
        };
        auto recipes = NSJSONValue::array();
        for (int number = 1; number <= count; ++number)
            recipes.push_back(note("Recipe " + std::to_string(number), number));
        NSJSONValue folders = NSJSONValue::array(
            {{{"default", true}, {"notes", NSJSONValue::array({note("Elsewhere", 0)})}},
             {{"id", "BE4C0000-0001-4000-8000-000000000000"}, {"title", "Recipes"}, {"notes", recipes}}});
        NSJSONValue account = {{"name", "On My Mac"}, {"type", "local"}, {"folders", folders}};
        return NSJSONValue{{"accounts", NSJSONValue::array({account})}}.dump();
    }
};

DemoStore& demo() {
    static DemoStore instance;
    return instance;
}

DemoStore& folderStore(int notes) {
    static std::map<int, std::unique_ptr<DemoStore>> stores;
    auto& store = stores[notes];
    if (!store)
        store = std::make_unique<DemoStore>(notes);
    return *store;
}

// Runs the program and sqlite3 in turn, each iteration; the time is the program's.
// With `restoring`, both start every iteration from the files as they were after the first runs.
void compare(benchmark::State& state, const std::vector<std::string>& program, const std::string& sqlFile,
             const std::string& sql, DemoStore& store = demo(), bool restoring = false) {
    const std::vector<std::string> sqlite = {VELLOE_BENCH_SQLITE3, sqlFile, sql};
    // One run of each first, unmeasured: it fills the page cache and checks both answer.
    for (const auto* arguments : {&program, &sqlite}) {
        if (auto first = run(*arguments, store.env()); first.status != 0) {
            state.SkipWithError(
                ((*arguments)[0] + " failed, exit status " + std::to_string(first.status)).c_str());
            return;
        }
    }
    if (restoring)
        store.keep();
    double programSeconds = 0;
    double sqliteSeconds = 0;
    double programCPU = 0;
    double sqliteCPU = 0;
    double programFaults = 0;
    double sqliteFaults = 0;
    for (auto _ : state) {
        store.restore();
        const Run ours = run(program, store.env());
        const Run theirs = run(sqlite, store.env());
        if (ours.status != 0 || theirs.status != 0) {
            state.SkipWithError(ours.status != 0 ? "the program failed" : "sqlite3 failed");
            return;
        }
        state.SetIterationTime(ours.seconds);
        programSeconds += ours.seconds;
        sqliteSeconds += theirs.seconds;
        programCPU += ours.cpuSeconds;
        sqliteCPU += theirs.cpuSeconds;
        programFaults += static_cast<double>(ours.faults);
        sqliteFaults += static_cast<double>(theirs.faults);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["program_ms"] = programSeconds / runs * 1000;
    state.counters["sqlite3_ms"] = sqliteSeconds / runs * 1000;
    state.counters["ratio"] = sqliteSeconds > 0 ? programSeconds / sqliteSeconds : 0;
    state.counters["program_cpu_ms"] = programCPU / runs * 1000;
    state.counters["sqlite3_cpu_ms"] = sqliteCPU / runs * 1000;
    state.counters["cpu_ratio"] = sqliteCPU > 0 ? programCPU / sqliteCPU : 0;
    state.counters["program_faults"] = programFaults / runs;
    state.counters["sqlite3_faults"] = sqliteFaults / runs;
}

// The columns a lookup reads of an object, by its primary key or identifier.
constexpr const char* kNoteByIdentifier =
    "WITH note AS (SELECT pk FROM e_SVCloudSyncingObject WHERE a_identifier = {ID} AND saved = 1)";

void BM_PreviewNote(benchmark::State& state) {
    auto& store = demo();
    std::string sql =
        std::string(kNoteByIdentifier) +
        " SELECT t.* FROM note JOIN e_SVCloudSyncingObject t ON t.pk = note.pk"
        " UNION ALL"
        " SELECT t.* FROM note JOIN e_SVCloudSyncingObject t ON t.r_SVAttachment_note = note.pk;";
    sql.replace(sql.find("{ID}"), 4, sqlQuoted(store.noteIdentifier));
    compare(state,
            {program(VELLOE_BENCH_ZIRAVAZ, "apps/velloe-ziravaz/velloe-ziravaz"), "--store",
             store.storeDirectory, "item", store.noteSearchIdentifier},
            store.storeFile, sql);
}

std::vector<std::string> widgetRun(const std::vector<std::string>& request) {
    std::vector<std::string> arguments = {program(VELLOE_BENCH_WIDGETS, "apps/velloe-widgets/velloe-widgets"),
                                          "--store",
                                          demo().storeDirectory,
                                          "--now",
                                          "2024-03-05T14:00:00Z",
                                          "--time-zone",
                                          "Europe/Zurich"};
    arguments.insert(arguments.end(), request.begin(), request.end());
    return arguments;
}

void BM_FolderWidgetTimeline(benchmark::State& state) {
    auto& store = demo();
    // The folder's 16 visible notes, newest first, with their attributes and to-ones (as the widget
    // fetches them, without the documents, the row's last columns).
    const std::string sql = "SELECT t.pk, t.entity, t.version, t.a_identifier, t.a_creationDate,"
                            " t.a_modificationDate, t.a_markedForDeletion, t.a_changeCount, t.a_title,"
                            " t.a_snippet, t.a_isPinned, t.a_isPasswordProtected, t.a_paperStyleType,"
                            " t.a_thumbnailAttachmentIdentifier, t.a_folderModificationDate,"
                            " t.a_lastViewedModificationDate, t.r_SVNote_folder, t.r_SVNote_account"
                            " FROM e_SVCloudSyncingObject t WHERE t.r_SVNote_folder = " +
                            std::to_string(store.folderPK) +
                            " AND t.a_markedForDeletion = 0 AND t.saved = 1"
                            " ORDER BY t.a_modificationDate DESC, t.a_identifier ASC LIMIT 16;";
    compare(state,
            widgetRun({"timeline", "--kind", "SVWidgetKindNotesFolder", "--family", "systemMedium",
                       "--parameter", store.folderURL}),
            store.storeFile, sql);
}

void BM_NoteWidgetTimeline(benchmark::State& state) {
    auto& store = demo();
    std::string sql = std::string(kNoteByIdentifier) +
                      " SELECT t.* FROM note JOIN e_SVCloudSyncingObject t ON t.pk = note.pk;";
    sql.replace(sql.find("{ID}"), 4, sqlQuoted(store.noteIdentifier));
    compare(state,
            widgetRun({"timeline", "--kind", "SVWidgetKindNote", "--family", "systemSmall", "--parameter",
                       store.noteURL}),
            store.storeFile, sql);
}

std::vector<std::string> shareRun(const std::vector<std::string>& request, DemoStore& store = demo()) {
    std::vector<std::string> arguments = {program(VELLOE_BENCH_SHARE, "apps/velloe-share/velloe-share"),
                                          "--store", store.storeDirectory, "--item",
                                          "text=Shared from the benchmark"};
    arguments.insert(arguments.end(), request.begin(), request.end());
    return arguments;
}

void BM_ShareSheetShow(benchmark::State& state) {
    auto& store = demo();
    // What the destination menu lists: the accounts and their folders, with their attributes.
    const std::string sql = "SELECT t.* FROM e_SVCloudSyncingObject t WHERE t.entity IN ('SVAccount', "
                            "'SVFolder') AND t.saved = 1;";
    compare(state, shareRun({"show"}), store.storeFile, sql);
}

// A new note in one transaction: its row with its attributes and its folder under the next primary
// key, and its entry among the objects.
std::string newNoteSQL(int64_t folderPK) {
    return "BEGIN;"
           " INSERT INTO e_SVCloudSyncingObject (pk, entity, version, saved, a_identifier, a_title, "
           "a_snippet,"
           " a_creationDate, a_modificationDate, a_markedForDeletion, a_noteData, r_SVNote_folder)"
           " VALUES ((SELECT max(pk) FROM e_SVCloudSyncingObject) + 1, 'SVNote', 1, 1,"
           " lower(hex(randomblob(16))), 'Shared from the benchmark',"
           " '', julianday('now'), julianday('now'), 0, randomblob(200), " +
           std::to_string(folderPK) +
           ");"
           " INSERT INTO objects (entity, pk) VALUES ('SVNote', last_insert_rowid());"
           " COMMIT;";
}

void BM_ShareSave(benchmark::State& state) {
    auto& store = demo();
    compare(state, shareRun({"--choose", "folder:" + store.folderTitle, "save"}), store.writeCopyFile,
            newNoteSQL(store.folderPK), store, true);
}

void BM_ShareSaveIntoFolder(benchmark::State& state) {
    auto& store = folderStore(static_cast<int>(state.range(0)));
    compare(state, shareRun({"--choose", "folder:" + store.folderTitle, "save"}, store), store.writeCopyFile,
            newNoteSQL(store.folderPK), store, true);
}

// The reads first: the share's saves grow the store.
BENCHMARK(BM_PreviewNote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(BM_NoteWidgetTimeline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(BM_FolderWidgetTimeline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(BM_ShareSheetShow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(BM_ShareSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(BM_ShareSaveIntoFolder)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

} // namespace
