#include "NoteRowStore.h"

#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreLocation.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <sqlite3.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace noterows {

namespace fs = std::filesystem;

namespace {

constexpr int kSamples = 200; // notes read, spread evenly over the store
constexpr int kBatch = 5000;  // notes saved at a time, as an importer saves them
constexpr const char* kFlatFileName = "notes-one-row.sqlite";
constexpr const char* kMadeFileName = "made.txt";

uint64_t fileBytes(const fs::path& file) {
    std::error_code error;
    uint64_t bytes = 0;
    for (const char* suffix : {"", "-wal"}) {
        auto size = fs::file_size(file.string() + suffix, error);
        if (!error)
            bytes += size;
    }
    return bytes;
}

// A folder made with its parents; fails the program with the reason if it cannot be.
void makeFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        failNoteRows(fmt::format("cannot make {}: {}", folder.string(), error.message()));
}

void save(NSManagedObjectContext& context) {
    if (auto saved = context.save(); !saved)
        failNoteRows(saved.error().description());
}

std::vector<std::string> noteColumns(SVNoteContext& noteContext) {
    std::vector<std::string> columns;
    for (auto* attribute :
         noteContext.persistentStoreCoordinator()->managedObjectModel()->entityNamed("SVNote")->attributes())
        columns.push_back(attribute->name);
    return columns;
}

// What a store file looks like: its layout version and its tables of objects and their columns. A
// kept store is used again only when a store made now would look the same, and has the same note
// attributes. Its indexes, its substring index and its table of objects by entity may be older: a
// writable open brings them up to date in one transaction (seconds at a million notes), so the write
// benchmarks, which write into a copy, measure the current ones; the read benchmarks read the kept file as it
// is.
struct StoreShape {
    int layout = -1;
    std::string schema;
    bool operator==(const StoreShape&) const = default;
};

// Read without a lock or a file beside it: nobody writes the file.
StoreShape shapeOf(const fs::path& file) {
    StoreShape shape;
    sqlite3* db = nullptr;
    const std::string uri = "file:" + file.string() + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            shape.layout = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        if (sqlite3_prepare_v2(db,
                               "SELECT type, name, sql FROM sqlite_schema WHERE type = 'table'"
                               " AND name NOT LIKE 'text_index_%'"
                               " AND name NOT IN ('objects', 'sqlite_sequence') ORDER BY name",
                               -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                for (int column = 0; column < 3; ++column) {
                    const auto* text = sqlite3_column_text(statement, column);
                    shape.schema += text ? reinterpret_cast<const char*>(text) : "";
                    shape.schema += '\n';
                }
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return shape;
}

// A store made now, with one account: its shape, and SVNote's attributes.
std::pair<StoreShape, std::vector<std::string>> currentShape() {
    const fs::path probe = fs::temp_directory_path() / ("velloe-bench-rows-probe-" + NSUUID().UUIDString());
    makeFolder(probe);
    std::vector<std::string> columns;
    {
        auto noteContext = openStore(probe, kNoteRowWriter);
        auto context = noteContext->managedObjectContext();
        SVAccount::newLocalAccountInContext(*context);
        save(*context);
        columns = noteColumns(*noteContext);
    }
    auto shape = shapeOf(probe / kSVModernStoreFilename);
    std::error_code error;
    fs::remove_all(probe, error);
    return {std::move(shape), std::move(columns)};
}

// The notes themselves, through the store's objects, saved a batch at a time.
void makeStore(NoteRows& rows) {
    auto noteContext = openStore(rows.directory, kNoteRowWriter);
    auto context = noteContext->managedObjectContext();
    auto account = SVAccount::newLocalAccountInContext(*context);
    rows.folderID = account->defaultFolder()->identifier();
    save(*context);
    const int every = std::max(1, rows.count / kSamples);
    auto folder = SVFolder::folderWithIdentifier(rows.folderID, *context);
    for (int i = 0; i < rows.count; ++i) {
        auto note = SVNote::newEmptyNoteInFolder(folder);
        note->setAttributedString(NSAttributedString(
            fmt::format("Note {}\nA line of text that a note of a few words would hold.", i)));
        note->setModificationDate(NSDate(700000000.0 + i));
        if (i % every == 0 && static_cast<int>(rows.sampleIDs.size()) < kSamples)
            rows.sampleIDs.push_back(note->identifier());
        if ((i + 1) % kBatch == 0) {
            // Let go of the saved notes: a context holding a million would hold gigabytes.
            save(*context);
            context->reset();
            folder = SVFolder::folderWithIdentifier(rows.folderID, *context);
        }
    }
    save(*context);
    rows.columns = noteColumns(*noteContext);
}

// The store's notes copied into a table of their own, one row each.
void makeFlatFile(const NoteRows& rows) {
    sqlite3* db = nullptr;
    sqlCheck(db, sqlite3_open(rows.flatFile().c_str(), &db), "open the one-row file");
    configureLikeTheStore(db);
    std::string create = "CREATE TABLE note (pk INTEGER PRIMARY KEY, folder INTEGER, account INTEGER";
    std::string copy = "INSERT INTO note SELECT pk, r_SVNote_folder, r_SVNote_account";
    for (auto& column : rows.columns) {
        create += fmt::format(", \"{}\"", column);
        copy += fmt::format(", \"a_{}\"", column);
    }
    create += ");"
              "CREATE UNIQUE INDEX note_by_identifier ON note (identifier);"
              "CREATE INDEX note_in_folder ON note (folder, markedForDeletion, modificationDate)";
    copy += " FROM s.e_SVCloudSyncingObject WHERE entity = 'SVNote' AND saved = 1";
    sqlExec(db, create);
    sqlExec(db, fmt::format("ATTACH DATABASE '{}' AS s", rows.storeFile().string()));
    sqlExec(db, "BEGIN; " + copy + "; COMMIT; DETACH DATABASE s; PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

void make(NoteRows& rows) {
    makeFolder(rows.directory);
    std::fprintf(stderr, "Making the %d-note store in %s ...\n", rows.count, rows.directory.c_str());
    const auto start = std::chrono::steady_clock::now();
    makeStore(rows);
    makeFlatFile(rows);
    std::fprintf(stderr, "Made the %d-note store in %.0f s.\n", rows.count,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// made.txt: what a kept folder holds, written once everything else is.
//   notes <count> / folder <identifier> / column <name>... / sample <identifier>...
void writeMade(const NoteRows& rows) {
    const fs::path made = rows.directory / kMadeFileName, partial = made.string() + ".partial";
    {
        std::ofstream out(partial);
        out << "notes " << rows.count << "\nfolder " << rows.folderID << "\n";
        for (auto& column : rows.columns)
            out << "column " << column << "\n";
        for (auto& sample : rows.sampleIDs)
            out << "sample " << sample << "\n";
        if (!out.flush())
            failNoteRows("cannot write " + partial.string());
    }
    std::error_code error;
    fs::rename(partial, made, error);
    if (error)
        failNoteRows(fmt::format("cannot write {}: {}", made.string(), error.message()));
}

// Reads a kept folder's made.txt into `rows`; whether the folder is whole, of `shape` and with
// `columns`.
bool readMade(NoteRows& rows, const StoreShape& shape, const std::vector<std::string>& columns) {
    std::ifstream in(rows.directory / kMadeFileName);
    int notes = -1;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key, value;
        fields >> key >> value;
        if (key == "notes")
            notes = std::atoi(value.c_str());
        else if (key == "folder")
            rows.folderID = value;
        else if (key == "column")
            rows.columns.push_back(value);
        else if (key == "sample")
            rows.sampleIDs.push_back(value);
    }
    return notes == rows.count && rows.columns == columns && !rows.folderID.empty() &&
           !rows.sampleIDs.empty() && fs::exists(rows.flatFile()) && shapeOf(rows.storeFile()) == shape;
}

// Holds a kept folder's lock file, so that two runs do not make the same folder at once.
class FolderLock {
public:
    explicit FolderLock(const fs::path& file)
        : _fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (_fd < 0 || ::flock(_fd, LOCK_EX) != 0)
            failNoteRows("cannot lock " + file.string());
    }
    ~FolderLock() { ::close(_fd); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int _fd;
};

std::unique_ptr<NoteRows> keptOrMade(int notes) {
    auto rows = std::make_unique<NoteRows>();
    rows->count = notes;
    const char* keptRoot = std::getenv("VELLOE_BENCH_NOTE_ROWS_DIR");
    if (!keptRoot || !*keptRoot) {
        rows->directory = fs::temp_directory_path() / ("velloe-bench-rows-" + NSUUID().UUIDString());
        make(*rows);
    } else {
        rows->kept = true;
        rows->directory = fs::path(keptRoot) / fmt::format("notes-{}", notes);
        makeFolder(keptRoot);
        FolderLock lock(fs::path(keptRoot) / fmt::format("notes-{}.lock", notes));
        const auto [shape, columns] = currentShape();
        if (!readMade(*rows, shape, columns)) {
            std::error_code error;
            fs::remove_all(rows->directory, error);
            rows->folderID.clear();
            rows->sampleIDs.clear();
            rows->columns.clear();
            make(*rows);
            writeMade(*rows);
        }
    }
    rows->storeBytes = fileBytes(rows->storeFile());
    rows->flatBytes = fileBytes(rows->flatFile());
    return rows;
}

} // namespace

void failNoteRows(const std::string& why) {
    std::fprintf(stderr, "The note row benchmark cannot run: %s\n", why.c_str());
    std::abort();
}

std::shared_ptr<SVNoteContext> openStore(const fs::path& directory, uint64_t options) {
    SVNoteContextConfiguration configuration;
    configuration.storeDirectory = directory.string();
    auto context = SVNoteContext::make(options, configuration);
    if (auto error = context->databaseOpenError())
        failNoteRows(error->description());
    return context;
}

void sqlCheck(sqlite3* db, int result, const char* what) {
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        failNoteRows(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

void sqlExec(sqlite3* db, const std::string& sql) {
    sqlCheck(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
}

void configureLikeTheStore(sqlite3* db) {
    sqlExec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON;"
                " PRAGMA cache_size=-16384");
}

NoteRows::~NoteRows() {
    if (!kept) {
        std::error_code error;
        fs::remove_all(directory, error);
    }
}

fs::path NoteRows::storeFile() const {
    return directory / kSVModernStoreFilename;
}

fs::path NoteRows::flatFile() const {
    return directory / kFlatFileName;
}

const NoteRows& NoteRows::forWriting() {
    if (!kept)
        return *this;
    if (!_copy) {
        _copy = std::make_unique<NoteRows>();
        _copy->directory = fs::temp_directory_path() / ("velloe-bench-rows-" + NSUUID().UUIDString());
        std::fprintf(stderr, "Copying the %d-note store to %s to write into ...\n", count,
                     _copy->directory.c_str());
        std::error_code error;
        fs::copy(directory, _copy->directory, fs::copy_options::recursive, error);
        if (error)
            failNoteRows(fmt::format("cannot copy {}: {}", directory.string(), error.message()));
        _copy->folderID = folderID;
        _copy->sampleIDs = sampleIDs;
        _copy->columns = columns;
        _copy->storeBytes = storeBytes;
        _copy->flatBytes = flatBytes;
        _copy->count = count;
    }
    return *_copy;
}

NoteRows& noteRows(int notes) {
    static std::map<int, std::unique_ptr<NoteRows>> made;
    auto& entry = made[notes];
    if (!entry) {
        velloe_sharedRegisterClasses();
        entry = keptOrMade(notes);
    }
    return *entry;
}

} // namespace noterows
