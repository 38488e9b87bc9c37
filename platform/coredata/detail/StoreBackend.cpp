#include "coredata/detail/StoreBackend.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStore.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSStringFolding.h"
#include "foundation/NSUUID.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <iterator>
#include <mutex>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace coredata_detail {

namespace {

const char* const kStoreFormat = "velloe-coredata";

// A value is released by its key, found from the value the object's row holds, so nothing indexes
// the rows by object: such an index cost every new object's save an entry.
#define UNIQUE_VALUES_SCHEMA                                                                                 \
    "CREATE TABLE IF NOT EXISTS unique_values (scope TEXT NOT NULL, value NOT NULL, pk INTEGER NOT NULL,"    \
    " PRIMARY KEY (scope, value)) WITHOUT ROWID;"
// Made by earlier builds; a writable open drops it.
constexpr const char* kUniqueValuesByObject = "unique_values_by_object";

// Every object by its entity, in pk order: a fetch of an entity's objects that no other index
// narrows finds them here rather than in their table, which holds every entity under its root.
// Keyed by (entity, pk) alone, so that a new object's save writes one page of it (a rowid table
// with an index of the entity wrote two, and its AUTOINCREMENT counter a third).
#define OBJECTS_COLUMNS "(entity TEXT NOT NULL, pk INTEGER NOT NULL, PRIMARY KEY (entity, pk)) WITHOUT ROWID;"
#define OBJECTS_SCHEMA "CREATE TABLE objects " OBJECTS_COLUMNS
// Files made before kept `objects` as (pk INTEGER PRIMARY KEY AUTOINCREMENT, entity) with this
// index; a writable open moves them to the table above.
constexpr const char* kObjectsByEntity = "objects_by_entity";
// The metadata key of the highest pk given to an object since deleted (or, in a file moved from
// the older `objects`, the highest its counter had given). A new pk is above it and above every
// pk in the tables, so no pk is given twice, not even one of an object deleted since.
constexpr const char* kPksGivenKey = "pks:given";

// "[1,2,3]", for json_each.
std::string jsonList(const std::vector<int64_t>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        list += (i ? "," : "") + std::to_string(values[i]);
    }
    return list + "]";
}

std::string qualifiedName(const std::string& entity, const std::string& name) {
    return entity + "." + name;
}

// `text` between two `quote` characters, each one inside doubled. Made for every column a
// statement names: copied a run at a time, not a character at a time.
std::string enclosed(std::string_view text, char quote) {
    std::string result;
    result.reserve(text.size() + 2);
    result += quote;
    while (true) {
        const size_t at = text.find(quote);
        if (at == std::string_view::npos) {
            result += text;
            break;
        }
        result += text.substr(0, at + 1);
        result += quote;
        text.remove_prefix(at + 1);
    }
    result += quote;
    return result;
}

// Names in the schema: the model's names, quoted.
std::string quoted(const std::string& name) {
    return enclosed(name, '"');
}

// A text literal for SQL made here (names of the model).
std::string literal(const std::string& text) {
    return enclosed(text, '\'');
}

std::string attributeColumn(const std::string& name) {
    return "a_" + name;
}

std::string linkColumn(const std::string& entity, const std::string& name) {
    return "r_" + entity + "_" + name;
}

std::string positionColumn(const std::string& entity, const std::string& name) {
    return "p_" + entity + "_" + name;
}

// The layout-1 schema version, whose files are moved to this layout.
constexpr int64_t kLayout1 = 1;

// A value storedLazily of at most this many bytes (characters, for text) comes with a read of its
// object's row when that read is of one object: it lies in the row's page or the one after, and
// using it then costs no second visit to the store. Larger ones, and every one of a read of
// many objects, are read when first used.
constexpr int kLazyValueWithRowBytes = 4096;
// A read of at most this many objects by pk looks each up with the statement for one object.
constexpr size_t kShortListPks = 8;

// The FTS5 table of an attribute's substring index. Entity and attribute names come from the
// model and are plain identifiers.
std::string substringIndexTable(const std::string& qualified) {
    std::string table = "text_index_" + qualified;
    std::replace(table.begin(), table.end(), '.', '_');
    return table;
}

bool isPlainIdentifier(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.';
    });
}

// A substring index's table: trigrams of the text as stored (it is folded before it is written).
// Nothing ranks its matches, so it keeps no per-row token counts (`columnsize = 0`): a save writes
// one table fewer. A table made without this shape is made again by a writable open.
constexpr const char* kSubstringIndexShape = "value, tokenize = 'trigram case_sensitive 1', columnsize = 0";

// Trigrams find a text of three characters or more; shorter ones have none.
constexpr size_t kTrigramLength = 3;

size_t characterCount(std::string_view text) {
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The text as one FTS5 phrase: quoted, its quotes doubled, so no character of it is query syntax.
// Under the trigram tokenizer the phrase matches where the text occurs as a substring.
std::string substringPhrase(const std::string& text) {
    std::string phrase = "\"";
    for (char c : text) {
        phrase += c;
        if (c == '"') {
            phrase += '"';
        }
    }
    return phrase + '"';
}

// `lifetime`: SQLITE_TRANSIENT (SQLite copies the text) or SQLITE_STATIC (the caller keeps it until
// the statement's bindings are cleared).
void bindText(sqlite3_stmt* statement, int index, const std::string& text,
              sqlite3_destructor_type lifetime = SQLITE_TRANSIENT) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), lifetime);
}

// Binds an attribute value in the store's encoding of its type. With SQLITE_STATIC, text and
// bytes held by `value` are referred to, not copied.
void bindValue(sqlite3_stmt* statement, int index, const NSAttributeDescription& attribute,
               const NSAny& value, sqlite3_destructor_type lifetime = SQLITE_TRANSIENT) {
    if (value.isNil()) {
        sqlite3_bind_null(statement, index);
        return;
    }
    switch (attribute.type) {
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
        sqlite3_bind_int64(statement, index, value.integerValue());
        return;
    case NSAttributeType::Double:
    case NSAttributeType::Float:
        sqlite3_bind_double(statement, index, value.doubleValue());
        return;
    case NSAttributeType::Boolean:
        sqlite3_bind_int64(statement, index, value.boolValue() ? 1 : 0);
        return;
    case NSAttributeType::String:
    case NSAttributeType::UUID:
        if (auto* held = value.get<std::string>()) {
            bindText(statement, index, *held, lifetime);
        } else if (auto text = value.string()) {
            bindText(statement, index, *text); // made for the binding: copied
        } else {
            sqlite3_bind_null(statement, index);
        }
        return;
    case NSAttributeType::Date:
        if (auto date = value.date()) {
            sqlite3_bind_double(statement, index, date->timeIntervalSinceReferenceDate);
        } else {
            sqlite3_bind_double(statement, index, value.doubleValue());
        }
        return;
    case NSAttributeType::Binary:
        if (auto* data = value.data()) {
            if (data->empty()) {
                sqlite3_bind_zeroblob(statement, index, 0);
            } else {
                sqlite3_bind_blob(statement, index, data->data(), static_cast<int>(data->length()), lifetime);
            }
        } else {
            sqlite3_bind_null(statement, index);
        }
        return;
    }
}

// Hands the column's value, made as the attribute's type keeps it, to `made` (nothing for NULL).
template <class Made>
void readColumn(sqlite3_stmt* statement, int column, const NSAttributeDescription& attribute, Made&& made) {
    // The column's value is read through its sqlite3_value: one call that takes the connection's
    // mutex per column rather than two. The value is only ever used while the statement stays
    // on its row, by the one thread that holds the coordinator's lock around every use of the
    // connection.
    sqlite3_value* value = sqlite3_column_value(statement, column);
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        return;
    }
    switch (attribute.type) {
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
        made(static_cast<int64_t>(sqlite3_value_int64(value)));
        return;
    case NSAttributeType::Double:
    case NSAttributeType::Float:
        made(sqlite3_value_double(value));
        return;
    case NSAttributeType::Boolean:
        made(sqlite3_value_int64(value) != 0);
        return;
    case NSAttributeType::String:
    case NSAttributeType::UUID: {
        auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        made(std::string(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(value))));
        return;
    }
    case NSAttributeType::Date:
        made(NSDate(sqlite3_value_double(value)));
        return;
    case NSAttributeType::Binary: {
        auto* bytes = static_cast<const uint8_t*>(sqlite3_value_blob(value));
        const int length = sqlite3_value_bytes(value);
        made(NSData(std::vector<uint8_t>(bytes, bytes + length)));
        return;
    }
    }
}

NSAny columnValue(sqlite3_stmt* statement, int column, const NSAttributeDescription& attribute) {
    NSAny result;
    readColumn(statement, column, attribute, [&](auto&& value) { result = NSAny(std::move(value)); });
    return result;
}

// The column's value made in place at the end of `values` (nil for NULL).
void appendColumnValue(std::vector<NSAny>& values, sqlite3_stmt* statement, int column,
                       const NSAttributeDescription& attribute) {
    const size_t before = values.size();
    readColumn(statement, column, attribute, [&](auto&& value) { values.emplace_back(std::move(value)); });
    if (values.size() == before) {
        values.emplace_back();
    }
}

// SQLite keeps NaN as NULL.
NSAny storedDouble(double value) {
    return std::isnan(value) ? NSAny() : NSAny(value);
}

std::string columnText(sqlite3_stmt* statement, int column) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

// Takes a flock, waiting at most `timeoutMs`. Polled rather than blocking, so that a lock that
// another store object of this very process holds on the same file (a reader and a writer in one
// process) ends in a timeout rather than a thread that never wakes.
bool flockWithin(int fd, int operation, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::chrono::microseconds pause(50);
    while (true) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

// How long a wait for the store's locks lasted, as a line says it ("10.0 seconds").
std::string waitedSeconds(std::chrono::steady_clock::time_point since) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    return fmt::format("{:.1f} seconds", seconds);
}

// A seam for tests of programs that write: with VELLOE_STANDIN_SAVE_GATE naming a file, each save
// into a store file, once it holds the store, waits for a shared flock on that file. A test that
// holds the file's exclusive lock sees the program wait there (the kernel lists the waiter) and
// can change the store's folder under a save in progress.
void waitAtSaveGate() {
    static const std::string gate = [] {
        const char* value = std::getenv("VELLOE_STANDIN_SAVE_GATE");
        return std::string(value ? value : "");
    }();
    if (gate.empty()) {
        return;
    }
    const int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    while (::flock(fd, LOCK_SH) == -1 && errno == EINTR) {
    }
    ::close(fd); // releases the flock
}

// "file:<path>?immutable=1", with the characters a URI gives a meaning escaped.
std::string immutableURI(const std::string& path) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    return uri + "?immutable=1";
}

// Process-wide settings, before SQLite's first use. Without its memory statistics, which no
// one reads, SQLite takes no global lock around each of its many small allocations (a fifth of
// preparing a statement). Should SQLite be in use already, the call fails and changes nothing.
void configureSQLiteOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

RelationshipStorage storageForRelationship(const NSManagedObjectModel& model,
                                           const NSRelationshipDescription& relationship) {
    RelationshipStorage storage;
    const std::string key = qualifiedName(relationship.declaringEntityName, relationship.name);
    const NSRelationshipDescription* inverse = nullptr;
    if (!relationship.inverseName.empty()) {
        if (auto destination = model.entityNamed(relationship.destinationEntityName)) {
            inverse = destination->relationshipNamed(relationship.inverseName);
        }
    }
    if (!inverse) {
        storage.rel = key;
        storage.isSource = true;
        storage.positions = relationship.ordered;
        return storage;
    }
    const std::string inverseKey = qualifiedName(inverse->declaringEntityName, inverse->name);
    bool thisSideStores;
    if (relationship.toMany != inverse->toMany) {
        thisSideStores = !relationship.toMany;
    } else {
        thisSideStores = key <= inverseKey;
    }
    storage.rel = thisSideStores ? key : inverseKey;
    storage.isSource = thisSideStores;
    if (thisSideStores) {
        storage.positions = relationship.ordered;
    } else {
        // The other side stores the rows; their pos keeps this side's order, unless the storing
        // side keeps its own order there (ordered on both sides of a many-to-many).
        storage.positions = relationship.ordered && !inverse->ordered;
    }
    return storage;
}

struct StoreBackend::Statement {
    sqlite3_stmt* statement;
    explicit Statement(sqlite3_stmt* s) : statement(s) {}
    ~Statement() {
        if (statement) {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    }
    operator sqlite3_stmt*() const { return statement; }
};

std::expected<std::vector<StoredRef>, NSError> StoreBackend::readRefs(sqlite3_stmt* statement,
                                                                      const std::string& what) {
    std::vector<StoredRef> result;
    auto read = readRefs(statement, what, [&](int64_t pk, const std::string& entity, int64_t version) {
        result.push_back(StoredRef{pk, entity, version});
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return result;
}

std::expected<void, NSError> StoreBackend::readRefs(sqlite3_stmt* statement, const std::string& what,
                                                    const CandidateVisitor& each) {
    const bool versioned = sqlite3_column_count(statement) > 2; // a third column is the version
    std::string entity;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        entity = columnText(statement, 1);
        each(sqlite3_column_int64(statement, 0), entity, versioned ? sqlite3_column_int64(statement, 2) : -1);
    }
    if (step == SQLITE_INTERRUPT) {
        return std::unexpected(error(NSUserCancelledError, what + " (cancelled)"));
    }
    if (step != SQLITE_DONE) {
        return std::unexpected(error(NSPersistentStoreOperationError, what));
    }
    return {};
}

namespace {

// The first failure in this process that showed a store file cannot be read (see
// NSPersistentStore::standin_firstReadFailure).
std::mutex& processReadFailureLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::optional<NSError>& processReadFailure() {
    static auto* failure = new std::optional<NSError>;
    return *failure;
}

} // namespace

NSError StoreBackend::error(int64_t code, const std::string& what) const {
    const int primary = _db ? sqlite3_extended_errcode(_db) & 0xff : SQLITE_OK;
    // A write the disk refused says what the system said (a full disk, a file size limit), which
    // SQLite's own word ("disk I/O error") does not.
    std::string description = what;
    int system = _db ? sqlite3_system_errno(_db) : 0;
    if (system == 0 && (primary == SQLITE_FULL || primary == SQLITE_IOERR) && !_path.empty()) {
        // A write cut short keeps no error number: a file of the store that reached the size
        // limit tells a limit from a full disk.
        struct rlimit limit {};
        system = primary == SQLITE_FULL ? ENOSPC : 0;
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            for (const char* suffix : {"", "-wal", "-journal"}) {
                struct stat info {};
                if (::stat((_path + suffix).c_str(), &info) == 0 &&
                    static_cast<rlim_t>(info.st_size) >= limit.rlim_cur) {
                    system = EFBIG;
                }
            }
        }
    }
    if (system != 0 && (primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN)) {
        description += fmt::format(" ({})", std::strerror(system));
    }
    NSDictionary info{{NSLocalizedDescriptionKey, NSAny(description)}};
    if (_db) {
        info[NSSQLiteErrorDomain] = NSAny(static_cast<int64_t>(sqlite3_extended_errcode(_db)));
        // SQLite's word for what it met, when what it met was an error: after a statement that
        // worked, its message is that statement's ("another row available").
        if (primary != SQLITE_OK && primary != SQLITE_ROW && primary != SQLITE_DONE) {
            info[NSDebugDescriptionErrorKey] = NSAny(std::string(sqlite3_errmsg(_db)));
        }
    }
    if (!_path.empty()) {
        info[NSFilePathErrorKey] = NSAny(_path);
    }
    NSError made(NSCocoaErrorDomain, code, std::move(info));
    if (code == NSPersistentStoreOpenError || code == NSPersistentStoreIncompatibleVersionHashError ||
        primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        {
            std::lock_guard lock(_readFailureLock);
            if (!_readFailure) {
                _readFailure = made;
            }
        }
        if (!_path.empty()) {
            std::lock_guard lock(processReadFailureLock());
            if (!processReadFailure()) {
                processReadFailure() = made;
            }
        }
    }
    return made;
}

std::optional<NSError> StoreBackend::firstReadFailureInProcess() {
    std::lock_guard lock(processReadFailureLock());
    return processReadFailure();
}

std::optional<NSError> StoreBackend::readFailure() const {
    std::lock_guard lock(_readFailureLock);
    return _readFailure;
}

std::expected<void, NSError> StoreBackend::exec(const char* sql) {
    _insertOnly = false;  // whatever the SQL does
    forgetInsertedRows(); // and whatever rows it wrote
    char* message = nullptr;
    if (sqlite3_exec(_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        return std::unexpected(error(NSPersistentStoreOperationError, text));
    }
    return {};
}

sqlite3_stmt* StoreBackend::prepare(const std::string& sql) {
    auto it = _statements.find(sql);
    if (it != _statements.end()) {
        return it->second;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
        return nullptr;
    }
    _statements.emplace(sql, statement);
    if (auto& hook = preparedTestHook()) {
        hook(_db, sql);
    }
    return statement;
}

sqlite3_stmt* StoreBackend::prepare(const QueryText& text) {
    if (text.statement && text.generation == _statementGeneration) {
        return text.statement;
    }
    text.statement = prepare(text.sql);
    text.generation = _statementGeneration;
    return text.statement;
}

void StoreBackend::forgetStatements() {
    for (auto& [sql, statement] : _statements) {
        sqlite3_finalize(statement);
    }
    _statements.clear();
    ++_statementGeneration;
}

StoreBackend::~StoreBackend() {
    for (auto& [sql, statement] : _statements) {
        sqlite3_finalize(statement);
    }
    if (_inTransaction) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // No flock here: while this connection is open its log is there, so readers read through
    // SQLite, and what a close folds into the file was committed under the flock.
    if (_db) {
        sqlite3_close_v2(_db);
    }
    if (_directoryFd >= 0) {
        ::close(_directoryFd);
    }
    if (_lockFd >= 0) {
        ::close(_lockFd); // releases the flock
    }
}

class StoreBackend::ReadScope {
public:
    explicit ReadScope(StoreBackend* backend) : _backend(backend) {}
    ReadScope(ReadScope&& other) noexcept : _backend(std::exchange(other._backend, nullptr)) {}
    ReadScope& operator=(ReadScope&&) = delete;
    ~ReadScope() {
        if (_backend) {
            _backend->unlockShared();
        }
    }

private:
    StoreBackend* _backend;
};

namespace {

// sv_fold(value, options): the text as NSString's searches compare it under the options, so a
// "contains" condition runs in SQL as instr(sv_fold(value, options), folded search text) > 0.
void foldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) != SQLITE_TEXT) {
        sqlite3_result_null(context);
        return;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const auto length = static_cast<size_t>(sqlite3_value_bytes(arguments[0]));
    const auto options = static_cast<NSStringCompareOptions>(sqlite3_value_int64(arguments[1]));
    std::string folded = NSString::foldedStringForSearch(std::string_view(bytes, length), options);
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int cancellationProgress(void* backend) {
    auto* check = static_cast<std::function<bool()>*>(backend);
    return *check && (*check)() ? 1 : 0;
}

constexpr int kCancellationCheckSteps = 4096;

} // namespace

void StoreBackend::setCancellationCheck(std::function<bool()> check) {
    _cancellationCheck = std::move(check);
    if (_db) {
        if (_cancellationCheck) {
            sqlite3_progress_handler(_db, kCancellationCheckSteps, cancellationProgress, &_cancellationCheck);
        } else {
            sqlite3_progress_handler(_db, 0, nullptr, nullptr);
        }
    }
}

std::expected<void, NSError> StoreBackend::configureConnection() {
    sqlite3_extended_result_codes(_db, 1);
    sqlite3_busy_timeout(_db, _busyTimeoutMs);
    if (sqlite3_create_function_v2(_db, "sv_fold", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   nullptr, foldFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::unexpected(error(NSPersistentStoreOpenError, "The store could not be configured"));
    }
    if (_cancellationCheck) {
        sqlite3_progress_handler(_db, kCancellationCheckSteps, cancellationProgress, &_cancellationCheck);
    }
    // No memory map of the file: reads go through SQLite's page cache, whose size is bounded, so a
    // request that scans the whole store (a listing of every note) holds no more memory at a
    // million notes than at a thousand. The requests that read little measured the same either way.
    // The cache is small (2 MB, which also bounds a sort's memory before it spills to a temporary
    // file): the file's pages stay in the system's cache, and loads of 10,000 notes at a time
    // took no longer with it than with 16 MB.
    // Deleted and overwritten rows are zeroed, so text that a later save replaced (a note's clear
    // text once it is locked) does not linger in free pages of the file.
    if (!exec("PRAGMA foreign_keys=OFF") || !exec("PRAGMA secure_delete=ON")) {
        return std::unexpected(error(NSPersistentStoreOpenError, "The store could not be configured"));
    }
    // A reader's open stops short of the schema (see finishOpen), which these read.
    if (!_readOnly || _opened.load(std::memory_order_acquire)) {
        return configureSchemaSettings();
    }
    return {};
}

std::expected<void, NSError> StoreBackend::configureSchemaSettings() {
    if ((!_path.empty() && !exec("PRAGMA cache_size=-2048")) || !exec("PRAGMA synchronous=FULL")) {
        return std::unexpected(error(NSPersistentStoreOpenError, "The store could not be configured"));
    }
    return {};
}

std::expected<void, NSError> StoreBackend::connect(bool immutable) {
    forgetStatements();
    if (_db) {
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
    const std::string target = _path.empty() ? std::string(":memory:")
                               : immutable   ? immutableURI(_path)
                                             : _path;
    const int flags = immutable ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX : _openFlags;
    _immutable = immutable;
    if (sqlite3_open_v2(target.c_str(), &_db, flags, nullptr) != SQLITE_OK) {
        return std::unexpected(
            error(NSPersistentStoreOpenError, fmt::format("The store file could not be opened: {}", _path)));
    }
    return configureConnection();
}

std::expected<void, NSError> StoreBackend::lockExclusive() {
    if (_lockFd < 0 || _readOnly) {
        return {};
    }
    if (_exclusiveDepth++ > 0) {
        return {};
    }
    const auto started = std::chrono::steady_clock::now();
    if (!flockWithin(_lockFd, LOCK_EX, _busyTimeoutMs)) {
        _exclusiveDepth = 0;
        return std::unexpected(busyError(started));
    }
    return {};
}

NSError StoreBackend::busyError(std::chrono::steady_clock::time_point since) const {
    return error(NSPersistentStoreTimeoutError,
                 fmt::format("The store is busy: another process kept it locked for all of the {} this "
                             "program waited",
                             waitedSeconds(since)));
}

std::expected<void, NSError> StoreBackend::checkStoreStillAtPath() const {
    if (_path.empty() || _lockFd < 0) {
        return {};
    }
    // The connection writes the file it opened, whatever is at the path now: a folder removed,
    // moved away or replaced by a copy while the program ran leaves its saves in a file no one
    // will read again.
    struct stat held {};
    struct stat there {};
    if (::fstat(_lockFd, &held) != 0) {
        return {};
    }
    if (::stat(_path.c_str(), &there) != 0) {
        return std::unexpected(error(
            NSPersistentStoreSaveError,
            fmt::format("The store is no longer where this program opened it (its file or folder was removed "
                        "or moved away meanwhile), so the save is not in the store: {}",
                        _path)));
    }
    if (held.st_dev != there.st_dev || held.st_ino != there.st_ino) {
        return std::unexpected(
            error(NSPersistentStoreSaveError,
                  fmt::format("The store was replaced by another file while this program had it open, so the "
                              "save is not in the store: {}",
                              _path)));
    }
    return {};
}

void StoreBackend::unlockExclusive() {
    if (_lockFd < 0 || _readOnly || _exclusiveDepth == 0) {
        return;
    }
    if (--_exclusiveDepth == 0) {
        ::flock(_lockFd, LOCK_UN);
    }
}

std::expected<StoreBackend::ReadScope, NSError> StoreBackend::readScope() {
    auto scope = lockForReading();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (!_opened.load(std::memory_order_acquire)) {
        if (auto finished = finishOpen(); !finished) {
            return std::unexpected(finished.error());
        }
    } else if (_readOnly && !_immutable && _db) {
        // A writer may have moved the file to the new layout, or added columns, since the layout was
        // read: the schema's version tells.
        Statement schema(prepare("PRAGMA main.schema_version"));
        if (!schema || sqlite3_step(schema) != SQLITE_ROW) {
            return std::unexpected(
                error(NSPersistentStoreOperationError, "The store schema could not be read"));
        }
        const int64_t version = sqlite3_column_int64(schema, 0);
        sqlite3_reset(schema);
        if (version != _schemaVersion) {
            if (auto loaded = loadLayout(); !loaded) {
                return std::unexpected(loaded.error());
            }
        }
    }
    return scope;
}

const std::string& StoreBackend::uuid() {
    if (!_opened.load(std::memory_order_acquire)) {
        (void)readScope(); // on failure the identifier stays empty, and every read fails
    }
    return _uuid;
}

std::expected<StoreBackend::ReadScope, NSError> StoreBackend::lockForReading() {
    // Writers, the in-memory store and ordinary read-only connections see every change through
    // SQLite itself.
    if (!_readOnly || _lockFd < 0 || (_db && !_immutable)) {
        return ReadScope(nullptr);
    }
    if (_sharedDepth > 0) {
        ++_sharedDepth;
        return ReadScope(this);
    }
    if (const auto started = std::chrono::steady_clock::now();
        !flockWithin(_lockFd, LOCK_SH, _busyTimeoutMs)) {
        return std::unexpected(busyError(started));
    }
    _sharedDepth = 1;
    ReadScope scope(this);
    // Looked up in the store's folder, held open: a path walk from the root for each would cost
    // more than the look itself.
    struct stat info {};
    auto look = [&](const std::string& suffix) {
        return _directoryFd >= 0 ? ::fstatat(_directoryFd, (_fileName + suffix).c_str(), &info, 0)
                                 : ::stat((_path + suffix).c_str(), &info);
    };
    if (look("-wal") == 0 || look("-journal") == 0) {
        // Another connection has the file open (or a killed one left its log): read it as an
        // ordinary read-only connection, which follows the log and makes no file that is not
        // there already.
        if (auto connected = connect(false); !connected) {
            return std::unexpected(connected.error());
        }
        if (_opened.load(std::memory_order_acquire)) {
            if (auto loaded = loadLayout(); !loaded) {
                return std::unexpected(loaded.error());
            }
        }
        return scope;
    }
    if (look("") != 0) {
        return std::unexpected(
            error(NSPersistentStoreOpenError, fmt::format("The store file is gone: {}", _path)));
    }
    const FileStamp now{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                        static_cast<uint64_t>(info.st_size),
                        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                        static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
    if (_db && now == _stamp) {
        return scope;
    }
    // A writer changed the file since (and closed it again): connect afresh.
    if (auto connected = connect(true); !connected) {
        return std::unexpected(connected.error());
    }
    _stamp = now;
    if (_opened.load(std::memory_order_acquire)) {
        if (auto loaded = loadLayout(); !loaded) {
            return std::unexpected(loaded.error());
        }
    }
    return scope;
}

void StoreBackend::unlockShared() {
    if (_sharedDepth > 0 && --_sharedDepth == 0) {
        ::flock(_lockFd, LOCK_UN);
    }
}

namespace {

// Why what is at one of the store's paths may not be opened: a named pipe, a device or a socket
// would make the open wait or act on it, a folder is no store, and a link that leads nowhere
// would have the open make a file where it points. nullopt: nothing there, or a regular file
// (through links); a file that cannot be read is left to the open, which says why.
std::optional<std::string> storePathRefusal(const std::string& path) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) {
        return std::nullopt;
    }
    auto looked = NSPlainFileStampAtPath(path);
    if (looked) {
        return std::nullopt;
    }
    switch (NSPlainFileRefusalOf(looked.error())) {
    case NSPlainFileRefusal::Missing:
        return S_ISLNK(own.st_mode) ? std::optional<std::string>("a link that leads nowhere") : std::nullopt;
    case NSPlainFileRefusal::Folder:
    case NSPlainFileRefusal::NotAFile:
    case NSPlainFileRefusal::Link:
        return NSFileErrorReason(looked.error());
    default:
        return std::nullopt;
    }
}

// The layouts this build reads: 1 (objects with their attributes and links in three tables), which
// a writer moves to 2 (a table per kind of object). Either is known by its tables as well as by
// its number.
// The same for a file already opened (another file may have been put in the place looked at).
std::optional<std::string> openedFileRefusal(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return std::string(S_ISDIR(info.st_mode) ? "a folder" : "not a regular file");
}

// The tables of a store's layouts, as the file lists them.
struct StoreTables {
    bool metadata = false, objects = false, attributes = false, links = false;
};

// Why a file whose layout number is `version` is refused: a number this program does not know, or
// one the tables it holds do not match.
std::optional<std::string> layoutRefusal(int64_t version, const StoreTables& tables) {
    if (version < 1 || version > NSSQLiteStoreSchemaVersion) {
        return fmt::format("Its layout number is {}, which this program does not know (it reads 1 to {})",
                           version, NSSQLiteStoreSchemaVersion);
    }
    const bool matches = version == 1 ? tables.objects && tables.attributes && tables.links
                                      : tables.objects && tables.links && !tables.attributes;
    if (!matches) {
        return fmt::format("Its layout number is {}, which does not match the tables it holds", version);
    }
    return std::nullopt;
}

} // namespace

std::expected<std::unique_ptr<StoreBackend>, NSError> StoreBackend::open(const std::string& type,
                                                                         const std::string& path,
                                                                         const NSDictionary& options,
                                                                         const NSManagedObjectModel& model) {
    configureSQLiteOnce();
    std::unique_ptr<StoreBackend> backend(new StoreBackend());
    backend->_model = &model;
    backend->describeTables(model);
    const bool inMemory = type == NSInMemoryStoreType;
    backend->_path = inMemory ? std::string() : path;
    auto openError = [&](const std::string& what) {
        return std::unexpected(backend->error(NSPersistentStoreOpenError, what));
    };
    if (!inMemory && path.empty()) {
        return openError("A SQLite store needs a file path");
    }
    if (!inMemory) {
        // Looked at before anything opens them: the file, its log, its shared memory, its journal.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            if (auto refused = storePathRefusal(path + suffix)) {
                return openError(fmt::format("The store file is {}: {}", *refused, path + suffix));
            }
        }
    }
    backend->_readOnly = !inMemory && NSDictionaryValue(options, NSReadOnlyPersistentStoreOption).boolValue();
    backend->_openFlags =
        (backend->_readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    const double timeout = NSDictionaryValue(options, NSPersistentStoreTimeoutOption).doubleValue(10.0);
    backend->_busyTimeoutMs = static_cast<int>(std::clamp(timeout, 0.0, 3600.0) * 1000);

    // Readers take the shared flock before they look at the file and keep it through the open;
    // writers take the exclusive one where the open writes (a new schema, the switch to
    // write-ahead logging, filling indexes through begin()).
    std::optional<ReadScope> reading;
    if (backend->_readOnly) {
        backend->_lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (backend->_lockFd < 0) {
            return openError(fmt::format("The store file could not be opened: {}", path));
        }
        if (auto refused = openedFileRefusal(backend->_lockFd)) {
            return openError(fmt::format("The store file is {}: {}", *refused, path));
        }
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : path.substr(0, slash);
        backend->_directoryFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        backend->_fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        auto scope = backend->lockForReading();
        if (!scope) {
            return std::unexpected(
                backend->error(NSPersistentStoreOpenError, scope.error().localizedDescription()));
        }
        reading.emplace(std::move(*scope));
    } else {
        // A writer needs the file and its folder (where the log goes) writable: a read-only
        // one is named as such, not as a store that cannot be configured.
        if (!inMemory) {
            const size_t slash = path.rfind('/');
            const std::string folder = slash == std::string::npos ? std::string(".")
                                       : slash == 0               ? std::string("/")
                                                                  : path.substr(0, slash);
            auto readOnlyPlace = [](const std::string& place) {
                return ::access(place.c_str(), W_OK) != 0 &&
                       (errno == EROFS || errno == EACCES || errno == EPERM);
            };
            struct stat info {};
            const bool exists = ::stat(path.c_str(), &info) == 0;
            if ((exists && readOnlyPlace(path)) ||
                (::stat(folder.c_str(), &info) == 0 && readOnlyPlace(folder))) {
                // Not a file that cannot be read: one this program may not write.
                return std::unexpected(backend->error(NSFileWriteVolumeReadOnlyError,
                                                      fmt::format("The store is read-only: {}", path)));
            }
        }
        if (auto connected = backend->connect(false); !connected) {
            return std::unexpected(connected.error());
        }
    }
    struct ExclusiveScope {
        StoreBackend* backend = nullptr;
        ~ExclusiveScope() {
            if (backend) {
                backend->unlockExclusive();
            }
        }
    };
    if (!inMemory && !backend->_readOnly) {
        backend->_lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (backend->_lockFd < 0) {
            return openError(fmt::format("The store file could not be opened: {}", path));
        }
        if (auto refused = openedFileRefusal(backend->_lockFd)) {
            return openError(fmt::format("The store file is {}: {}", *refused, path));
        }
    }

    // Reading the header tells a database from any other file.
    auto readVersion = [&]() -> std::optional<int64_t> {
        Statement statement(backend->prepare("PRAGMA user_version"));
        if (!statement || sqlite3_step(statement) != SQLITE_ROW) {
            return std::nullopt;
        }
        return sqlite3_column_int64(statement, 0);
    };
    auto version = readVersion();
    if (!version) {
        return openError(fmt::format("The file is not a store: {}", path));
    }
    if (*version > NSSQLiteStoreSchemaVersion || *version < 0) {
        return std::unexpected(backend->error(NSPersistentStoreIncompatibleVersionHashError,
                                              fmt::format("{}: {}", *layoutRefusal(*version, {}), path)));
    }
    if (!inMemory) {
        // What the file holds decides before anything is written to it: another program's
        // database is refused as it was found, not switched to write-ahead logging first. A file
        // of layout 0 holds nothing yet; any other names its layout, whose tables one look at the
        // file's list tells.
        Statement tables(backend->prepare(*version == 0
                                              ? "SELECT count(*), '' FROM sqlite_master"
                                              : "SELECT 1, name FROM sqlite_master WHERE name IN "
                                                "('store_metadata', 'objects', 'attributes', 'links') "
                                                "AND (type = 'table' OR name = 'store_metadata')"));
        if (!tables) {
            return openError(fmt::format("The file is not a store: {}", path));
        }
        int64_t count = 0;
        StoreTables found;
        int step;
        while ((step = sqlite3_step(tables)) == SQLITE_ROW) {
            count += sqlite3_column_int64(tables, 0);
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(tables, 1));
            const std::string_view name = text ? text : "";
            found.metadata |= name == "store_metadata";
            found.objects |= name == "objects";
            found.attributes |= name == "attributes";
            found.links |= name == "links";
        }
        if (step != SQLITE_DONE) {
            return openError(fmt::format("The file is not a store: {}", path));
        }
        if (*version != 0) {
            count = found.metadata ? 1 : 0;
        }
        if ((*version == 0) == (count != 0)) {
            return openError(fmt::format("The file is a database but not a store: {}", path));
        }
        // A number that is not the layout of the tables would have readers find nothing and
        // writers write beside what is there.
        if (*version != 0) {
            if (auto refused = layoutRefusal(*version, found)) {
                return std::unexpected(backend->error(NSPersistentStoreIncompatibleVersionHashError,
                                                      fmt::format("{}: {}", *refused, path)));
            }
        }
    }
    if (backend->_readOnly && *version == 0) {
        struct stat info {};
        const bool empty = ::stat(path.c_str(), &info) == 0 && info.st_size == 0;
        return openError(empty ? fmt::format("The store file is empty: {}", path)
                               : fmt::format("The file is not a store: {}", path));
    }
    if (!inMemory && !backend->_readOnly) {
        std::string mode;
        {
            Statement current(backend->prepare("PRAGMA journal_mode"));
            if (current && sqlite3_step(current) == SQLITE_ROW) {
                mode = columnText(current, 0);
            }
        }
        if (mode != "wal") {
            // Switching rewrites the file's header.
            if (auto locked = backend->lockExclusive(); !locked) {
                return std::unexpected(locked.error());
            }
            ExclusiveScope switching{backend.get()};
            Statement wal(backend->prepare("PRAGMA journal_mode=WAL"));
            if (!wal || sqlite3_step(wal) != SQLITE_ROW || columnText(wal, 0) != "wal") {
                return openError(fmt::format("The store could not switch to write-ahead logging: {}", path));
            }
        }
    }

    if (*version == 0) {
        // A new (empty) file: create the schema, unless another process got there first.
        if (auto locked = backend->lockExclusive(); !locked) {
            return std::unexpected(locked.error());
        }
        ExclusiveScope creating{backend.get()};
        if (!backend->exec("BEGIN IMMEDIATE")) {
            return openError(fmt::format("The store is locked: {}", path));
        }
        auto rollback = [&] { sqlite3_exec(backend->_db, "ROLLBACK", nullptr, nullptr, nullptr); };
        version = readVersion();
        if (version && *version == 0) {
            Statement tables(backend->prepare("SELECT count(*) FROM sqlite_master"));
            if (!tables || sqlite3_step(tables) != SQLITE_ROW || sqlite3_column_int64(tables, 0) != 0) {
                rollback();
                return openError(fmt::format("The file is a database but not a store: {}", path));
            }
            // The objects' tables first: the pages at the start of the file are those every read uses.
            std::string schema =
                "CREATE TABLE store_metadata (key TEXT PRIMARY KEY, value) WITHOUT ROWID;" OBJECTS_SCHEMA;
            for (auto* table : backend->_tableOrder) {
                schema += tableSchema(*table);
            }
            schema += "CREATE TABLE links (rel TEXT NOT NULL, src INTEGER NOT NULL, dst INTEGER NOT NULL,"
                      " pos INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (rel, src, dst)) WITHOUT ROWID;"
                      "CREATE INDEX links_by_destination ON links (rel, dst, pos, src);" UNIQUE_VALUES_SCHEMA;
            if (!backend->exec(schema.c_str())) {
                rollback();
                return openError(fmt::format("The store schema could not be created: {}", path));
            }
            Statement insert(backend->prepare("INSERT INTO store_metadata (key, value) VALUES (?, ?)"));
            for (auto& [key, value] : {std::pair<std::string, std::string>{"uuid", NSUUID().UUIDString()},
                                       std::pair<std::string, std::string>{"format", kStoreFormat}}) {
                bindText(insert, 1, key);
                bindText(insert, 2, value);
                if (sqlite3_step(insert) != SQLITE_DONE) {
                    rollback();
                    return openError("The store metadata could not be written");
                }
                sqlite3_reset(insert);
            }
            if (!backend->exec(fmt::format("PRAGMA user_version={}", NSSQLiteStoreSchemaVersion).c_str())) {
                rollback();
                return openError("The store version could not be written");
            }
        } else if (!version) {
            rollback();
            return openError(fmt::format("The file is not a store: {}", path));
        }
        if (!backend->exec("COMMIT")) {
            rollback();
            return openError("The store schema could not be committed");
        }
        // The schema is in place; statements prepared against the old one are stale.
        backend->forgetStatements();
    }

    // A reader goes no further: the file is a database of this schema version, and the rest
    // (parsing the schema, which is most of an open, to read the store's identifier) waits for
    // its first read. A program may open a store it never reads.
    if (backend->_readOnly) {
        return backend;
    }
    if (auto finished = backend->finishOpen(); !finished) {
        return std::unexpected(finished.error());
    }
    if (backend->_layoutVersion == kLayout1) {
        if (auto migrated = backend->migrateLayout1(); !migrated) {
            return std::unexpected(
                backend->error(NSPersistentStoreOpenError, migrated.error().localizedDescription()));
        }
    }
    if (auto prepared = backend->prepareTables(); !prepared) {
        return std::unexpected(
            backend->error(NSPersistentStoreOpenError, prepared.error().localizedDescription()));
    }
    if (auto filled = backend->fillUniqueValues(model); !filled) {
        return std::unexpected(
            backend->error(NSPersistentStoreOpenError, filled.error().localizedDescription()));
    }
    if (auto filled = backend->fillSubstringIndexes(model); !filled) {
        return std::unexpected(
            backend->error(NSPersistentStoreOpenError, filled.error().localizedDescription()));
    }
    backend->_markers.clear();
    return backend;
}

std::expected<void, NSError> StoreBackend::finishOpen() {
    auto notAStore = [&] {
        return std::unexpected(error(NSPersistentStoreOpenError,
                                     fmt::format("The file is a database but not a store: {}", _path)));
    };
    if (_readOnly) {
        if (auto configured = configureSchemaSettings(); !configured) {
            return configured;
        }
    }
    Statement metadata(prepare("SELECT key, value FROM store_metadata"));
    if (!metadata) {
        return notAStore();
    }
    std::string uuid;
    std::string format;
    int step;
    _markers.clear();
    _substringIndexes.clear();
    while ((step = sqlite3_step(metadata)) == SQLITE_ROW) {
        std::string key = columnText(metadata, 0);
        if (key == "uuid") {
            uuid = columnText(metadata, 1);
        } else if (key == "format") {
            format = columnText(metadata, 1);
        } else if (!_readOnly && (key.starts_with("index:") || key.starts_with("unique:"))) {
            _markers.insert(std::move(key));
        } else if (key.starts_with("textindex:")) {
            _substringIndexes[key.substr(std::string_view("textindex:").size())] =
                static_cast<uint64_t>(sqlite3_column_int64(metadata, 1));
        }
    }
    if (step != SQLITE_DONE || format != kStoreFormat || uuid.empty()) {
        return notAStore();
    }
    if (auto loaded = loadLayout(); !loaded) {
        return loaded;
    }
    _uuid = std::move(uuid);
    _opened.store(true, std::memory_order_release);
    return {};
}

// --- The tables ---

std::function<void()>& StoreBackend::migrationTestHook() {
    static std::function<void()> hook;
    return hook;
}

namespace {

// With VELLOE_STORE_QUERY_PLANS naming a file, each statement a connection prepares is appended to
// it with its query plan, a line each: the statement, a tab, the plan's steps joined by " | ".
// Which indexes the programs' statements use is read from there.
void appendQueryPlan(const char* path, sqlite3* db, const std::string& sql) {
    sqlite3_stmt* plan = nullptr;
    std::string line = sql + "\t";
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr) == SQLITE_OK) {
        while (sqlite3_step(plan) == SQLITE_ROW) {
            line += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
            line += " | ";
        }
    }
    sqlite3_finalize(plan);
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    static std::mutex writing;
    std::lock_guard lock(writing);
    if (FILE* file = std::fopen(path, "a")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

} // namespace

std::function<void(sqlite3*, const std::string&)>& StoreBackend::preparedTestHook() {
    static std::function<void(sqlite3*, const std::string&)> hook = []() {
        std::function<void(sqlite3*, const std::string&)> logging;
        if (const char* path = std::getenv("VELLOE_STORE_QUERY_PLANS"); path && *path) {
            logging = [path](sqlite3* db, const std::string& sql) { appendQueryPlan(path, db, sql); };
        }
        return logging;
    }();
    return hook;
}

void StoreBackend::describeTables(const NSManagedObjectModel& model) {
    _tables.clear();
    _tableOrder.clear();
    _tableOfEntity.clear();
    _columnRels.clear();
    for (auto& entity : model.entities()) {
        if (!entity->superentityName().empty() && model.entityNamed(entity->superentityName())) {
            continue;
        }
        Table& table = _tables[entity->name()];
        _tableOrder.push_back(&table);
        table.root = entity->name();
        table.name = "e_" + entity->name();
        table.entities = entity->selfAndAllSubentities();
        for (auto& kind : table.entities) {
            _tableOfEntity[kind->name()] = &table;
        }
    }
    for (auto& [root, table] : _tables) {
        table.wanted = {{"pk", "INTEGER PRIMARY KEY"},
                        {"entity", "TEXT NOT NULL"},
                        {"version", "INTEGER NOT NULL DEFAULT 0"},
                        {"saved", "INTEGER NOT NULL DEFAULT 0"}};
        // By attribute name, which names the column (the model outlives the tables).
        std::unordered_set<std::string_view> seen;
        std::vector<std::string> lazy;
        std::vector<std::string> indexed;
        // Values keep the type they were written with: the columns have no declared type.
        for (auto& kind : table.entities) {
            for (auto* attribute : kind->attributes()) {
                if (attribute->declaringEntityName != kind->name() || !seen.insert(attribute->name).second) {
                    continue;
                }
                const std::string column = attributeColumn(attribute->name);
                if (attribute->storedLazily) {
                    lazy.push_back(column);
                } else {
                    table.wanted.emplace_back(column, "");
                }
                if (attribute->indexed) {
                    indexed.push_back(column);
                    table.indexes.push_back({column, "pk"});
                    table.partialIndexed.emplace_back();
                    // The objects of the entities that have the attribute, nil or not: those a
                    // fetch of it can ask for, so an ordered walk still sees each of them; the
                    // table's other entities (a note, for an account's attribute) stay out.
                    std::vector<std::string> having;
                    for (auto& other : table.entities) {
                        if (other->attributeNamed(attribute->name)) {
                            having.push_back(other->name());
                        }
                    }
                    if (having.size() < table.entities.size()) {
                        table.indexEntityTest[column] = {entityTest(having, ""), having};
                        table.indexEntities.push_back(std::move(having));
                    } else {
                        table.indexEntities.emplace_back();
                    }
                }
            }
        }
        for (auto& kind : table.entities) {
            for (auto* relationship : kind->relationships()) {
                if (relationship->declaringEntityName != kind->name() || relationship->toMany) {
                    continue;
                }
                auto storage = storageForRelationship(model, *relationship);
                if (!storage.isSource) {
                    continue;
                }
                ColumnRel rel;
                rel.table = &table;
                rel.targets = tableOf(relationship->destinationEntityName);
                rel.column = linkColumn(kind->name(), relationship->name);
                table.wanted.emplace_back(rel.column, "INTEGER");
                std::vector<std::string> byLink{rel.column};
                // The other side keeps its order in this row.
                auto destination = model.entityNamed(relationship->destinationEntityName);
                auto* inverse = destination && !relationship->inverseName.empty()
                                    ? destination->relationshipNamed(relationship->inverseName)
                                    : nullptr;
                if (inverse && inverse->toMany && inverse->ordered) {
                    rel.position = positionColumn(kind->name(), relationship->name);
                    table.wanted.emplace_back(rel.position, "INTEGER");
                    byLink.push_back(rel.position);
                }
                byLink.emplace_back("pk");
                table.indexes.push_back(byLink);
                table.partialIndexed.push_back(rel.column);
                table.indexEntities.emplace_back();
                rel.index = indexName(table, table.indexes.size() - 1);
                // Not by a unique value: no two of the related objects share one, so no list is
                // sorted by it first in practice, and its index would be as large as the values.
                // Nor by a yes/no value: it splits the related objects in two and orders neither
                // half, so a fetch of them filtered or sorted by it reads them through the
                // relationship's other indexes as cheaply, and every save would pay its entry.
                for (auto* attribute : kind->attributes()) {
                    if (relationship->indexedWithAttributes && attribute->indexed && !attribute->unique &&
                        attribute->type != NSAttributeType::Boolean) {
                        table.indexes.push_back({rel.column, attributeColumn(attribute->name), "pk"});
                        table.partialIndexed.push_back(rel.column);
                        table.indexEntities.emplace_back();
                    }
                }
                _columnRels[storage.rel] = std::move(rel);
            }
        }
        // Last, so that reading the others never reaches their pages.
        for (auto& column : lazy) {
            table.wanted.emplace_back(column, "");
        }
    }
}

const StoreBackend::Table* StoreBackend::tableOf(const std::string& entity) const {
    auto found = _tableOfEntity.find(entity);
    return found == _tableOfEntity.end() ? nullptr : found->second;
}

const StoreBackend::ColumnRel* StoreBackend::columnRel(const std::string& rel) const {
    auto found = _columnRels.find(rel);
    return found == _columnRels.end() ? nullptr : &found->second;
}

std::string StoreBackend::tableSchema(const Table& table, bool indexes) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(table.name) + " (";
    for (size_t i = 0; i < table.wanted.size(); ++i) {
        sql += (i ? ", " : "") + quoted(table.wanted[i].first) + " " + table.wanted[i].second;
    }
    sql += ");";
    for (size_t i = 0; indexes && i < table.indexes.size(); ++i) {
        sql += indexSchema(table, i);
    }
    return sql;
}

std::string StoreBackend::indexName(const Table& table, size_t index) {
    std::string name = "i_" + table.name;
    for (auto& column : table.indexes[index]) {
        name += "_" + column;
    }
    // An index of some entities' objects is named for them: a file whose index of the same
    // columns holds every object has it under the plain name, and a writer replaces it.
    for (auto& entity : table.indexEntities[index]) {
        name += "_" + entity;
    }
    return name;
}

std::string StoreBackend::entityTest(const std::vector<std::string>& entities, const std::string& alias) {
    // The same text in an index's WHERE and in a query, which is how SQLite sees that the query
    // asks only for rows the index holds (a single value as "=", as SQLite reads "IN (x)").
    const std::string column = alias + quoted("entity");
    if (entities.size() == 1) {
        return column + " = " + literal(entities.front());
    }
    std::string list;
    for (auto& entity : entities) {
        list += (list.empty() ? "" : ", ") + literal(entity);
    }
    return column + " IN (" + list + ")";
}

std::string StoreBackend::indexSchema(const Table& table, size_t index) {
    const std::string name = indexName(table, index);
    std::string columns;
    for (auto& column : table.indexes[index]) {
        columns += (columns.empty() ? "" : ", ") + quoted(column);
    }
    // A to-one's indexes leave out the rows without it: the other entities of the table, mostly.
    // An attribute's index leaves out the entities without the attribute.
    const std::string& partial = table.partialIndexed[index];
    std::string where;
    if (!partial.empty()) {
        where = " WHERE " + quoted(partial) + " IS NOT NULL";
    } else if (!table.indexEntities[index].empty()) {
        where = " WHERE " + entityTest(table.indexEntities[index], "");
    }
    return fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({}){};", quoted(name), quoted(table.name),
                       columns, where);
}

std::expected<void, NSError> StoreBackend::readColumns() {
    _tableReads.clear(); // they name the columns as they were
    _lastTableRead.read = nullptr;
    _candidateSQL.clear();
    _rowSQL.clear();
    auto unreadable = [&] {
        return std::unexpected(error(NSPersistentStoreOpenError, "The store schema could not be read"));
    };
    // The columns come from the schema SQLite has parsed, which a statement's step first brings up
    // to date where another connection changed it since (a reader after a writer added columns, a
    // writer looking again under the write lock). Asking the parsed schema is a lookup per column,
    // where `pragma_table_info` prepares a statement of the table's every column per table.
    {
        Statement current(prepare("SELECT key, value FROM store_metadata"));
        const int step = current ? sqlite3_step(current) : SQLITE_ERROR;
        if (step != SQLITE_ROW && step != SQLITE_DONE) {
            return unreadable();
        }
    }
    for (auto& [root, table] : _tables) {
        table.columns.clear();
        table.columns.reserve(table.wanted.size());
        if (hasSchemaColumn(table.name.c_str(), nullptr)) {
            for (auto& [column, type] : table.wanted) {
                if (hasSchemaColumn(table.name.c_str(), column.c_str())) {
                    table.columns.insert(column);
                }
            }
        } else {
            // No such table in the file: a reader's view of a layout-1 file, whose columns only its
            // statement tells, or a table the file lacks (none).
            Statement info(prepare("SELECT name FROM pragma_table_info(?)"));
            if (!info) {
                return unreadable();
            }
            bindText(info, 1, table.name);
            int step;
            while ((step = sqlite3_step(info)) == SQLITE_ROW) {
                const std::string name = columnText(info, 0);
                auto wanted = std::find_if(table.wanted.begin(), table.wanted.end(),
                                           [&](const auto& column) { return column.first == name; });
                if (wanted != table.wanted.end()) {
                    table.columns.insert(wanted->first);
                }
            }
            if (step != SQLITE_DONE) {
                return unreadable();
            }
        }
    }
    return {};
}

bool StoreBackend::hasSchemaColumn(const char* table, const char* column, bool* inPrimaryKey) {
    int primaryKey = 0;
    const bool found = sqlite3_table_column_metadata(_db, "main", table, column, nullptr, nullptr, nullptr,
                                                     &primaryKey, nullptr) == SQLITE_OK;
    if (inPrimaryKey) {
        *inPrimaryKey = found && primaryKey != 0;
    }
    return found;
}

std::expected<void, NSError> StoreBackend::loadLayout() {
    {
        Statement version(prepare("PRAGMA user_version"));
        if (!version || sqlite3_step(version) != SQLITE_ROW) {
            return std::unexpected(error(NSPersistentStoreOpenError, "The store schema could not be read"));
        }
        _layoutVersion = sqlite3_column_int64(version, 0);
    }
    if (_readOnly) {
        Statement schema(prepare("PRAGMA main.schema_version"));
        if (!schema || sqlite3_step(schema) != SQLITE_ROW) {
            return std::unexpected(error(NSPersistentStoreOpenError, "The store schema could not be read"));
        }
        _schemaVersion = sqlite3_column_int64(schema, 0);
    }
    if (_readOnly) {
        if (auto made = makeLayout1Views(); !made) {
            return made;
        }
    }
    return readColumns();
}

std::expected<void, NSError> StoreBackend::makeLayout1Views() {
    std::string sql;
    for (auto& [root, table] : _tables) {
        sql += "DROP VIEW IF EXISTS temp." + quoted(table.name) + ";";
    }
    if (_layoutVersion == kLayout1) {
        for (auto& [root, table] : _tables) {
            std::string select =
                "SELECT o.pk AS pk, o.entity AS entity, o.version AS version, o.saved AS saved";
            std::set<std::string> done;
            for (auto& kind : table.entities) {
                for (auto* attribute : kind->attributes()) {
                    const std::string column = attributeColumn(attribute->name);
                    if (done.insert(column).second) {
                        select += fmt::format(", (SELECT value FROM main.attributes a WHERE a.pk = o.pk AND "
                                              "a.name = {}) AS {}",
                                              literal(attribute->name), quoted(column));
                    }
                }
            }
            for (auto& [rel, kept] : _columnRels) {
                if (kept.table != &table) {
                    continue;
                }
                select += fmt::format(", (SELECT dst FROM main.links l WHERE l.rel = {0} AND l.src = o.pk"
                                      " ORDER BY dst LIMIT 1) AS {1}",
                                      literal(rel), quoted(kept.column));
                if (!kept.position.empty()) {
                    select += fmt::format(", (SELECT pos FROM main.links l WHERE l.rel = {0} AND l.src = o.pk"
                                          " ORDER BY dst LIMIT 1) AS {1}",
                                          literal(rel), quoted(kept.position));
                }
            }
            std::string kinds;
            for (auto& kind : table.entities) {
                kinds += (kinds.empty() ? "" : ", ") + literal(kind->name());
            }
            sql += fmt::format("CREATE TEMP VIEW {} AS {} FROM main.objects o WHERE o.entity IN ({});",
                               quoted(table.name), select, kinds);
        }
    }
    char* message = nullptr;
    if (sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        return std::unexpected(
            error(NSPersistentStoreOpenError, "The store's older layout could not be read: " + text));
    }
    return {};
}

std::expected<void, NSError> StoreBackend::migrateLayout1() {
    if (auto begun = begin(); !begun) {
        return begun;
    }
    auto failed = [&](const std::string& what) {
        auto failure =
            error(NSPersistentStoreOpenError, "The store could not be moved to its new layout: " + what);
        rollback();
        return std::unexpected(failure);
    };
    // Another writer may have moved it meanwhile.
    {
        Statement version(prepare("PRAGMA user_version"));
        if (!version || sqlite3_step(version) != SQLITE_ROW) {
            return failed("its version could not be read");
        }
        if (sqlite3_column_int64(version, 0) != kLayout1) {
            sqlite3_reset(version);
            rollback();
            return loadLayout();
        }
    }
    std::string sql;
    for (auto& [root, table] : _tables) {
        // The indexes come after the rows, which is quicker than keeping them up as rows come.
        sql += tableSchema(table, false);
        // Each kind of object with the columns it has: an attribute of another is nil.
        for (auto& kind : table.entities) {
            std::string columns = "pk, entity, version, saved";
            std::string values = "o.pk, o.entity, o.version, o.saved";
            for (auto* attribute : kind->attributes()) {
                columns += ", " + quoted(attributeColumn(attribute->name));
                values += fmt::format(", (SELECT value FROM attributes a WHERE a.pk = o.pk AND a.name = {})",
                                      literal(attribute->name));
            }
            for (auto* relationship : kind->relationships()) {
                const std::string rel = qualifiedName(relationship->declaringEntityName, relationship->name);
                auto* kept = relationship->toMany ? nullptr : columnRel(rel);
                if (!kept) {
                    continue;
                }
                // The first target in pk order, as reads took it.
                columns += ", " + quoted(kept->column);
                values += fmt::format(
                    ", (SELECT dst FROM links l WHERE l.rel = {} AND l.src = o.pk ORDER BY dst LIMIT 1)",
                    literal(rel));
                if (!kept->position.empty()) {
                    columns += ", " + quoted(kept->position);
                    values += fmt::format(
                        ", (SELECT pos FROM links l WHERE l.rel = {} AND l.src = o.pk ORDER BY dst LIMIT 1)",
                        literal(rel));
                }
            }
            sql += fmt::format("INSERT INTO {} ({}) SELECT {} FROM objects o WHERE o.entity = {};",
                               quoted(table.name), columns, values, literal(kind->name()));
        }
        for (size_t i = 0; i < table.indexes.size(); ++i) {
            sql += indexSchema(table, i);
        }
    }
    for (auto& [rel, kept] : _columnRels) {
        sql += "DELETE FROM links WHERE rel = " + literal(rel) + ";";
    }
    sql +=
        "DROP TRIGGER IF EXISTS link_values_link_added; DROP TRIGGER IF EXISTS link_values_link_unlinked;"
        "DROP TRIGGER IF EXISTS link_values_link_removed; DROP TRIGGER IF EXISTS link_values_value_added;"
        "DROP TRIGGER IF EXISTS link_values_value_changed; DROP TRIGGER IF EXISTS link_values_value_removed;"
        "DROP TABLE IF EXISTS link_values; DROP TABLE IF EXISTS ordered_links;"
        "DROP TABLE IF EXISTS indexed_values; DROP TABLE IF EXISTS attributes;"
        "ALTER TABLE objects DROP COLUMN version; ALTER TABLE objects DROP COLUMN saved;"
        "DELETE FROM store_metadata WHERE key LIKE 'index:%';" UNIQUE_VALUES_SCHEMA;
    if (!exec(sql.c_str())) {
        return failed(sqlite3_errmsg(_db));
    }
    if (auto& hook = migrationTestHook()) {
        hook();
    }
    if (!exec(fmt::format("PRAGMA user_version={}", NSSQLiteStoreSchemaVersion).c_str())) {
        return failed("its version could not be written");
    }
    if (auto committed = commit(); !committed) {
        return committed;
    }
    // The statements prepared before name tables that are gone.
    forgetStatements();
    return loadLayout();
}

std::expected<void, NSError> StoreBackend::prepareTables() {
    // What the file lacks of the model's tables, columns and indexes (and unique values' table,
    // which files made before they were kept lack), as SQL; empty when it has everything. The
    // open has just read the tables' columns (`loadLayout`); under the write lock they are read
    // again, as another writer may have added some since.
    auto missing = [&](bool columnsRead) -> std::expected<std::string, NSError> {
        if (auto read = columnsRead ? std::expected<void, NSError>() : readColumns(); !read) {
            return std::unexpected(read.error());
        }
        std::set<std::string> present;
        std::map<std::string, std::vector<std::string>> indexesOfTable; // the store's own ("i_...")
        Statement names(prepare(
            "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' OR name = 'unique_values'"));
        int step = SQLITE_DONE;
        while (names && (step = sqlite3_step(names)) == SQLITE_ROW) {
            auto name = columnText(names, 0);
            if (name.starts_with("i_")) {
                indexesOfTable[columnText(names, 1)].push_back(name);
            }
            present.insert(std::move(name));
        }
        if (!names || step != SQLITE_DONE) {
            return std::unexpected(error(NSPersistentStoreOpenError, "The store schema could not be read"));
        }
        // Keyed by entity, `objects` has the entity in its primary key; the older table has it as an
        // ordinary column beside its pk.
        bool objectsKeyedByEntity = false;
        hasSchemaColumn("objects", "entity", &objectsKeyedByEntity);
        std::string sql = present.contains("unique_values") ? "" : UNIQUE_VALUES_SCHEMA;
        if (present.contains(kUniqueValuesByObject)) {
            sql += fmt::format("DROP INDEX IF EXISTS {};", kUniqueValuesByObject);
        }
        if (!objectsKeyedByEntity) {
            // Every object and its pk kept; the highest pk the older table's counter gave (it may
            // be above every pk left, when the newest objects were deleted) is kept as given.
            sql +=
                "CREATE TABLE objects_moved " OBJECTS_COLUMNS
                "INSERT INTO objects_moved (entity, pk) SELECT entity, pk FROM objects ORDER BY entity, pk;";
            Statement counted(prepare("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"));
            if (counted && sqlite3_step(counted) == SQLITE_ROW && sqlite3_column_int(counted, 0) > 0) {
                sql += fmt::format(
                    "INSERT OR REPLACE INTO store_metadata (key, value) SELECT {0},"
                    " max(coalesce((SELECT CAST(value AS INTEGER) FROM store_metadata WHERE key = {0}), 0),"
                    " coalesce((SELECT max(seq) FROM sqlite_sequence WHERE name = 'objects'), 0));",
                    literal(kPksGivenKey));
            }
            sql += "DROP TABLE objects; ALTER TABLE objects_moved RENAME TO objects;";
        } else if (present.contains(kObjectsByEntity)) {
            // Made again by an earlier build's open; the table's key does its work.
            sql += fmt::format("DROP INDEX IF EXISTS {};", kObjectsByEntity);
        }
        for (auto& [root, table] : _tables) {
            if (table.columns.empty()) {
                sql += tableSchema(table);
                continue;
            }
            for (auto& [column, type] : table.wanted) {
                if (!hasColumn(table, column)) {
                    sql += fmt::format("ALTER TABLE {} ADD COLUMN {} {};", quoted(table.name), quoted(column),
                                       type);
                }
            }
            std::set<std::string> wanted;
            for (size_t i = 0; i < table.indexes.size(); ++i) {
                auto name = wanted.insert(indexName(table, i)).first;
                if (!present.contains(*name)) {
                    sql += indexSchema(table, i);
                }
            }
            // An index the model no longer asks for, or one a new index of fewer objects replaces,
            // costs every save an entry and serves no fetch.
            for (auto& name : indexesOfTable[table.name]) {
                if (!wanted.contains(name)) {
                    sql += "DROP INDEX IF EXISTS " + quoted(name) + ";";
                }
            }
        }
        _indexesPresent = std::move(present);
        return sql;
    };
    // Most opens find everything in place and write nothing (another process may be saving).
    auto sql = missing(true);
    if (!sql || sql->empty()) {
        return sql ? std::expected<void, NSError>() : std::unexpected(sql.error());
    }
    if (auto begun = begin(); !begun) {
        return begun;
    }
    // Another writer may have done it meanwhile: looked at again under the lock.
    sql = missing(false);
    if (!sql || !exec(sql->c_str())) {
        auto failure = error(NSPersistentStoreOpenError, "The store's tables could not be made");
        rollback();
        return std::unexpected(failure);
    }
    if (auto& hook = migrationTestHook(); hook && sql->find("objects_moved") != std::string::npos) {
        hook();
    }
    if (auto committed = commit(); !committed) {
        return committed;
    }
    // The file has the model's indexes now, and no other of the store's own.
    _indexesPresent.clear();
    for (auto& [root, table] : _tables) {
        for (size_t i = 0; i < table.indexes.size(); ++i) {
            _indexesPresent.insert(indexName(table, i));
        }
    }
    forgetStatements(); // some may name a table that was replaced
    return readColumns();
}

// Stores made before unique values were kept get the table, and each unique attribute gets
// its rows the first time the model names it. A store that already holds a value twice keeps
// both objects (the first takes the row); a new duplicate is refused from then on.
std::expected<void, NSError> StoreBackend::fillUniqueValues(const NSManagedObjectModel& model) {
    for (auto& entity : model.entities()) {
        for (auto* attribute : entity->attributes()) {
            if (!attribute->unique || attribute->declaringEntityName != entity->name()) {
                continue;
            }
            const std::string marker =
                "unique:" + qualifiedName(attribute->declaringEntityName, attribute->name);
            if (_markers.contains(marker)) {
                continue;
            }
            if (auto begun = begin(); !begun) {
                return begun;
            }
            auto failed = [&](const char* what) {
                auto failure = error(NSPersistentStoreOpenError, what);
                rollback();
                return std::unexpected(failure);
            };
            for (auto& kind : entity->selfAndAllSubentities()) {
                auto* table = tableOf(kind->name());
                if (!table) {
                    continue;
                }
                const std::string column = quoted(attributeColumn(attribute->name));
                Statement fill(prepare(fmt::format("INSERT OR IGNORE INTO unique_values (scope, value, pk)"
                                                   " SELECT o.entity || '.' || ?, o.{0}, o.pk FROM {1} o"
                                                   " WHERE o.entity = ? AND o.saved = 1 AND o.{0} IS NOT NULL"
                                                   " ORDER BY o.pk",
                                                   column, quoted(table->name))));
                if (!fill) {
                    return failed("Could not fill the unique values of the store");
                }
                bindText(fill, 1, attribute->name);
                bindText(fill, 2, kind->name());
                if (sqlite3_step(fill) != SQLITE_DONE) {
                    return failed("Could not fill the unique values of the store");
                }
            }
            Statement mark(prepare("INSERT OR REPLACE INTO store_metadata (key, value) VALUES (?, 1)"));
            if (!mark) {
                return failed("Could not fill the unique values of the store");
            }
            bindText(mark, 1, marker);
            if (sqlite3_step(mark) != SQLITE_DONE) {
                return failed("Could not fill the unique values of the store");
            }
            if (auto committed = commit(); !committed) {
                return committed;
            }
        }
    }
    return {};
}

// A store made before an attribute asked for a substring index gets it on its first writable
// open: the table, filled from the stored values in one transaction, then the marker that lets
// searches use it. A marker of other options makes it again.
std::expected<void, NSError> StoreBackend::fillSubstringIndexes(const NSManagedObjectModel& model) {
    for (auto& entity : model.entities()) {
        for (auto* attribute : entity->attributes()) {
            if (!attribute->substringIndexOptions || attribute->type != NSAttributeType::String ||
                attribute->declaringEntityName != entity->name()) {
                continue;
            }
            const std::string name = qualifiedName(attribute->declaringEntityName, attribute->name);
            const uint64_t options = *attribute->substringIndexOptions;
            auto present = _substringIndexes.find(name);
            if (!isPlainIdentifier(name)) {
                continue;
            }
            const std::string table = substringIndexTable(name);
            if (present != _substringIndexes.end() && present->second == options) {
                auto shaped = hasSubstringIndexShape(table);
                if (!shaped) {
                    return std::unexpected(shaped.error());
                }
                if (*shaped) {
                    continue;
                }
            }
            if (auto begun = begin(); !begun) {
                return begun;
            }
            auto failed = [&](const char* what) {
                auto failure = error(NSPersistentStoreOpenError, what);
                rollback();
                return std::unexpected(failure);
            };
            // Another writer may have made it meanwhile: the marker is read again under the lock.
            {
                Statement marker(prepare("SELECT value FROM store_metadata WHERE key = ?"));
                if (!marker) {
                    return failed("Could not index the store's text");
                }
                bindText(marker, 1, "textindex:" + name);
                const int step = sqlite3_step(marker);
                const bool current =
                    step == SQLITE_ROW && static_cast<uint64_t>(sqlite3_column_int64(marker, 0)) == options;
                sqlite3_reset(marker);
                auto shaped = current ? hasSubstringIndexShape(table) : std::expected<bool, NSError>(false);
                if (!shaped) {
                    return failed("Could not index the store's text");
                }
                if (*shaped) {
                    rollback();
                    _substringIndexes[name] = options;
                    continue;
                }
            }
            if (!exec(
                    fmt::format("DROP TABLE IF EXISTS \"{0}\"; CREATE VIRTUAL TABLE \"{0}\" USING fts5({1})",
                                table, kSubstringIndexShape)
                        .c_str())) {
                return failed("Could not index the store's text");
            }
            // Statements prepared before the table changed are stale.
            forgetStatements();
            for (auto& kind : entity->selfAndAllSubentities()) {
                auto* kept = tableOf(kind->name());
                if (!kept) {
                    continue;
                }
                const std::string column = quoted(attributeColumn(attribute->name));
                Statement fill(
                    prepare(fmt::format("INSERT INTO \"{}\" (rowid, value) SELECT o.pk, sv_fold(o.{}, ?)"
                                        " FROM {} o WHERE o.entity = ? AND typeof(o.{}) = 'text'",
                                        table, column, quoted(kept->name), column)));
                if (!fill) {
                    return failed("Could not index the store's text");
                }
                sqlite3_bind_int64(fill, 1, static_cast<int64_t>(options));
                bindText(fill, 2, kind->name());
                if (sqlite3_step(fill) != SQLITE_DONE) {
                    return failed("Could not index the store's text");
                }
            }
            Statement mark(prepare("INSERT OR REPLACE INTO store_metadata (key, value) VALUES (?, ?)"));
            if (!mark) {
                return failed("Could not index the store's text");
            }
            bindText(mark, 1, "textindex:" + name);
            sqlite3_bind_int64(mark, 2, static_cast<int64_t>(options));
            if (sqlite3_step(mark) != SQLITE_DONE) {
                return failed("Could not index the store's text");
            }
            if (auto committed = commit(); !committed) {
                return committed;
            }
            _substringIndexes[name] = options;
        }
    }
    return {};
}

std::expected<bool, NSError> StoreBackend::hasSubstringIndexShape(const std::string& table) {
    Statement made(prepare("SELECT sql FROM sqlite_master WHERE name = ?"));
    if (!made) {
        return std::unexpected(error(NSPersistentStoreOpenError, "The store schema could not be read"));
    }
    bindText(made, 1, table);
    const int step = sqlite3_step(made);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        return std::unexpected(error(NSPersistentStoreOpenError, "The store schema could not be read"));
    }
    return step == SQLITE_ROW && columnText(made, 0).ends_with(fmt::format("fts5({})", kSubstringIndexShape));
}

bool StoreBackend::servesInSortOrder(const CandidateHint& hint) const {
    return hint.kind == CandidateHint::Kind::Link && hint.link.isSource && columnRel(hint.link.rel);
}

bool StoreBackend::servesFromSubstringIndex(const CandidateHint& hint) const {
    if (hint.kind != CandidateHint::Kind::Contains || !hint.attribute ||
        characterCount(hint.folded) < kTrigramLength) {
        return false;
    }
    auto index =
        _substringIndexes.find(qualifiedName(hint.attribute->declaringEntityName, hint.attribute->name));
    return index != _substringIndexes.end() && index->second == hint.options;
}

// --- Reading ---

NSAny StoreBackend::storedValue(const NSAttributeDescription& attribute, const NSAny& value) {
    if (value.isNil()) {
        return {};
    }
    // As bindValue writes it and columnValue reads it.
    switch (attribute.type) {
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
        return NSAny(value.integerValue());
    case NSAttributeType::Double:
    case NSAttributeType::Float:
        return storedDouble(value.doubleValue());
    case NSAttributeType::Boolean:
        return NSAny(value.boolValue());
    case NSAttributeType::String:
    case NSAttributeType::UUID:
        if (auto text = value.string()) {
            return NSAny(std::move(*text));
        }
        return {};
    case NSAttributeType::Date: {
        auto date = value.date();
        NSAny seconds = storedDouble(date ? date->timeIntervalSinceReferenceDate : value.doubleValue());
        return seconds.isNil() ? NSAny() : NSAny(NSDate(seconds.doubleValue()));
    }
    case NSAttributeType::Binary:
        if (auto* data = value.data()) {
            return NSAny(*data);
        }
        return {};
    }
    return {};
}

// How the rows of one table are read for a set of entities (and, for a partial read, of
// attribute names): the statement's columns and what each means to each entity.
struct StoreBackend::TableRead {
    std::string one;  // the statement for one pk (?1)
    std::string list; // for a JSON list of pks (?1), with each pk's place
    // The columns after version for a fetch's own statement: as `one` reads them, and as `list`
    // does.
    RowColumns oneColumns;
    RowColumns listColumns;
    struct Column {
        std::string attribute;                            // an attribute's column: its name
        const NSRelationshipDescription* toOne = nullptr; // a to-one (declared there)
        const Table* targets = nullptr;                   // its targets' table
        std::string targetEntity; // the entity of every target, when the link alone tells it
    };
    std::vector<Column> columns; // after pk, place, entity, version
    // The attributes storedLazily (a whole read's), after the columns: two result columns each,
    // the value's length (NULL for nil) and the value itself where it is small (see
    // kLazyValueWithRowBytes).
    std::vector<std::string> lazy;
    struct EntityShape {
        std::shared_ptr<NSEntityDescription> entity;
        std::vector<const NSAttributeDescription*> attributes; // per column, or null
        std::vector<int> places;                               // per column: the to-one's place, or -1
        std::vector<const NSRelationshipDescription*> toOnes;  // the order of StoredRow::toOne
        std::shared_ptr<const AttributeValues::Layout> layout; // a partial read's packing
        std::vector<const NSAttributeDescription*> lazy;       // per lazy column, or null
        // A whole read's attributes by their index: the column holding each (-1: none, or read
        // apart as a lazily stored one), so that the row's values are made in place, in order.
        struct Place {
            int column = -1;
            const NSAttributeDescription* attribute = nullptr;
        };
        std::vector<Place> byIndex;
    };
    std::unordered_map<std::string, std::unique_ptr<EntityShape>> entities;

    const EntityShape* entityShape(const NSManagedObjectModel& model, const std::string& name, bool partial) {
        auto& shape = entities[name];
        if (shape) {
            return shape.get();
        }
        auto entity = model.entityNamed(name);
        if (!entity) {
            entities.erase(name);
            return nullptr;
        }
        shape = std::make_unique<EntityShape>();
        shape->entity = entity;
        for (auto* relationship : entity->relationships()) {
            if (!relationship->toMany) {
                shape->toOnes.push_back(relationship);
            }
        }
        auto places = std::make_shared<AttributeValues::Layout>();
        uint16_t next = 0;
        for (auto& column : columns) {
            const NSAttributeDescription* attribute = nullptr;
            int place = -1;
            if (column.toOne) {
                for (size_t i = 0; i < shape->toOnes.size(); ++i) {
                    if (shape->toOnes[i]->name == column.toOne->name &&
                        shape->toOnes[i]->declaringEntityName == column.toOne->declaringEntityName) {
                        place = static_cast<int>(i);
                    }
                }
            } else {
                attribute = entity->attributeNamed(column.attribute);
                if (attribute && attribute->storedLazily) {
                    attribute = nullptr;
                }
                if (attribute && partial) {
                    if (places->size() <= attribute->index) {
                        places->resize(attribute->index + 1, 0);
                    }
                    if ((*places)[attribute->index] == 0) {
                        (*places)[attribute->index] = ++next;
                    }
                }
            }
            shape->attributes.push_back(attribute);
            shape->places.push_back(place);
        }
        if (partial) {
            shape->layout = std::move(places);
        } else {
            for (auto* attribute : entity->attributes()) {
                shape->byIndex.push_back({-1, attribute});
            }
            for (size_t i = 0; i < shape->attributes.size(); ++i) {
                if (auto* attribute = shape->attributes[i];
                    attribute && attribute->index < shape->byIndex.size()) {
                    shape->byIndex[attribute->index].column = static_cast<int>(i);
                }
            }
        }
        for (auto& name : lazy) {
            auto* attribute = entity->attributeNamed(name);
            shape->lazy.push_back(attribute && attribute->storedLazily ? attribute : nullptr);
        }
        return shape.get();
    }
};

StoreBackend::TableRead& StoreBackend::tableRead(const NSManagedObjectModel& model, const Table& table,
                                                 const std::vector<std::string>& entities,
                                                 const std::vector<std::string>* attributeNames) {
    auto& last = _lastTableRead;
    if (last.read && last.model == &model && last.table == &table && last.entities == entities &&
        (attributeNames ? last.attributeNames && *last.attributeNames == *attributeNames
                        : !last.attributeNames)) {
        return *last.read;
    }
    TableRead& made = tableReadOf(model, table, entities, attributeNames);
    last.model = &model;
    last.table = &table;
    last.entities = entities;
    last.attributeNames = attributeNames ? std::optional(*attributeNames) : std::nullopt;
    last.read = &made;
    return made;
}

StoreBackend::TableRead& StoreBackend::tableReadOf(const NSManagedObjectModel& model, const Table& table,
                                                   const std::vector<std::string>& entities,
                                                   const std::vector<std::string>* attributeNames) {
    std::string key = table.name + '\n';
    for (auto& name : entities) {
        key += name + ',';
    }
    key += '\n';
    if (attributeNames) {
        for (auto& name : *attributeNames) {
            key += name + ',';
        }
    } else {
        key += '*';
    }
    auto& read = _tableReads[{&model, key}];
    if (read) {
        return *read;
    }
    read = std::make_unique<TableRead>();
    std::vector<std::shared_ptr<NSEntityDescription>> described;
    for (auto& kind : table.entities) {
        if (entities.empty() || std::find(entities.begin(), entities.end(), kind->name()) != entities.end()) {
            if (auto entity = model.entityNamed(kind->name())) {
                described.push_back(entity);
            }
        }
    }
    // Each column named bare (the table alone in scope: SQLite resolves a bare name in fewer steps
    // than a qualified one) and as of the table "o" (beside other tables: a list's pks, a fetch's
    // joins). A to-one kept in the other side's rows is a subquery that names the row's pk, which
    // needs the alias: then there is no bare form.
    std::string bare;
    std::string qualified;
    bool bareNames = true;
    auto add = [&](const auto& make) {
        bare += make("");
        qualified += make("o.");
    };
    // A column of both tables, named as it is.
    auto addColumn = [&](const std::string& column) {
        const std::string name = quoted(column);
        bare.append(", ").append(name);
        qualified.append(", o.").append(name);
    };
    // By name, each once.
    std::vector<const std::string*> attributes;
    for (auto& entity : described) {
        for (auto* attribute : entity->attributes()) {
            if (!attribute->storedLazily &&
                (!attributeNames || std::find(attributeNames->begin(), attributeNames->end(),
                                              attribute->name) != attributeNames->end())) {
                attributes.push_back(&attribute->name);
            }
        }
    }
    auto byName = [](const std::string* a, const std::string* b) { return *a < *b; };
    std::sort(attributes.begin(), attributes.end(), byName);
    attributes.erase(std::unique(attributes.begin(), attributes.end(),
                                 [](const std::string* a, const std::string* b) { return *a == *b; }),
                     attributes.end());
    for (const std::string* name : attributes) {
        const std::string column = attributeColumn(*name);
        if (!hasColumn(table, column)) {
            continue; // the file has no value of it: nil
        }
        read->columns.push_back({*name, nullptr, nullptr, {}});
        addColumn(column);
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (auto& entity : described) {
        for (auto* relationship : entity->relationships()) {
            if (relationship->toMany ||
                !seen.insert({relationship->declaringEntityName, relationship->name}).second) {
                continue;
            }
            auto storage = storageForRelationship(model, *relationship);
            auto* kept = columnRel(storage.rel);
            if (!kept || !hasColumn(*kept->table, kept->column)) {
                continue;
            }
            TableRead::Column column;
            column.toOne = relationship;
            column.targets = tableOf(relationship->destinationEntityName);
            auto destination = model.entityNamed(relationship->destinationEntityName);
            if (destination && !relationship->inverseName.empty() && destination->subentities().empty()) {
                column.targetEntity = destination->name();
            }
            if (storage.isSource) {
                addColumn(kept->column);
            } else {
                // Kept in the rows of the other side (one to one): the first of them in pk order.
                bareNames = false;
                add([&](const char*) {
                    return fmt::format(", (SELECT min(x.pk) FROM {} x WHERE x.{} = o.pk)",
                                       quoted(kept->table->name), quoted(kept->column));
                });
            }
            read->columns.push_back(std::move(column));
        }
    }
    // A whole read tells which large values are nil (their length comes from the record's header,
    // without reading the value), so that using one reads the store only when there is a value; a
    // read of one object brings those that are small along (they share the row's pages).
    read->oneColumns = {qualified, bareNames ? bare : std::string()};
    read->listColumns = read->oneColumns;
    if (!attributeNames) {
        std::set<std::string> lazy;
        for (auto& entity : described) {
            for (auto* attribute : entity->attributes()) {
                if (attribute->storedLazily && hasColumn(table, attributeColumn(attribute->name))) {
                    lazy.insert(attribute->name);
                }
            }
        }
        auto withRow = [](const char* o, const std::string& column) {
            return fmt::format(", length({0}{1}), CASE WHEN length({0}{1}) <= {2} THEN {0}{1} END", o, column,
                               kLazyValueWithRowBytes);
        };
        auto alone = [](const char* o, const std::string& column) {
            return fmt::format(", length({}{}), NULL", o, column);
        };
        for (auto& name : lazy) {
            read->lazy.push_back(name);
            const std::string column = quoted(attributeColumn(name));
            read->oneColumns.qualified += withRow("o.", column);
            read->listColumns.qualified += alone("o.", column);
            if (bareNames) {
                read->oneColumns.bare += withRow("", column);
                read->listColumns.bare += alone("", column);
            }
        }
    }
    read->one = bareNames ? fmt::format("SELECT pk, 0, entity, version{} FROM {} WHERE pk = ?1 AND saved = 1",
                                        read->oneColumns.bare, quoted(table.name))
                          : fmt::format("SELECT o.pk, 0, o.entity, o.version{} FROM {} o"
                                        " WHERE o.pk = ?1 AND o.saved = 1",
                                        read->oneColumns.qualified, quoted(table.name));
    read->list = fmt::format("SELECT o.pk, j.key, o.entity, o.version{} FROM json_each(?1) j"
                             " CROSS JOIN {} o ON o.pk = j.value AND o.saved = 1",
                             read->listColumns.qualified, quoted(table.name));
    return *read;
}

void StoreBackend::rowAt(sqlite3_stmt* statement, const NSManagedObjectModel& model, TableRead& shape,
                         bool partial, bool smallLazyValues, StoredRow& row, size_t index,
                         std::vector<UnresolvedTarget>& unresolved) {
    row.entity = columnText(statement, 2);
    row.version = sqlite3_column_int64(statement, 3);
    auto* entity = shape.entityShape(model, row.entity, partial);
    if (!entity) {
        return;
    }
    if (entity->layout) {
        row.attributes.pack(entity->layout);
    } else {
        std::vector<NSAny> values;
        values.reserve(entity->byIndex.size());
        for (auto& place : entity->byIndex) {
            if (place.column < 0) {
                values.emplace_back();
            } else {
                appendColumnValue(values, statement, place.column + 4, *place.attribute);
            }
        }
        row.attributes.assign(std::move(values));
    }
    row.toOne.reserve(entity->toOnes.size());
    for (auto* relationship : entity->toOnes) {
        row.toOne.emplace_back(relationship, std::nullopt); // nil unless a link says otherwise
    }
    for (size_t i = 0; i < shape.columns.size(); ++i) {
        const int column = static_cast<int>(i) + 4;
        if (auto* attribute = entity->attributes[i]) {
            if (entity->layout) {
                row.attributes.set(*attribute, columnValue(statement, column, *attribute));
            }
            continue;
        }
        const int place = entity->places[i];
        if (place < 0 || sqlite3_column_type(statement, column) == SQLITE_NULL) {
            continue;
        }
        const int64_t targetPK = sqlite3_column_int64(statement, column);
        const auto& toOne = shape.columns[i];
        if (toOne.targetEntity.empty()) {
            unresolved.push_back({index, static_cast<size_t>(place), targetPK, toOne.targets});
            continue;
        }
        row.toOne[static_cast<size_t>(place)].second = StoredRef{targetPK, toOne.targetEntity};
    }
    for (size_t i = 0; i < entity->lazy.size(); ++i) {
        auto* attribute = entity->lazy[i];
        if (!attribute) {
            continue;
        }
        const int column = static_cast<int>(shape.columns.size() + 2 * i) + 4;
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
            row.lazyRead.push_back(attribute); // nil
        } else if (smallLazyValues && sqlite3_column_type(statement, column + 1) != SQLITE_NULL) {
            row.attributes.set(*attribute, columnValue(statement, column + 1, *attribute));
            row.lazyRead.push_back(attribute);
        }
    }
}

std::expected<void, NSError> StoreBackend::resolveTargets(const std::vector<UnresolvedTarget>& unresolved,
                                                          const std::function<StoredRow&(size_t)>& rowOf) {
    auto failed = [&] {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read objects"));
    };
    for (auto& target : unresolved) {
        if (!target.table) {
            continue;
        }
        if (auto flushed = flushPendingOf(target.pk); !flushed) {
            return std::unexpected(flushed.error());
        }
        // A target that is no saved object leaves the to-one nil.
        Statement entityOf(prepare(
            fmt::format("SELECT entity FROM {} WHERE pk = ? AND saved = 1", quoted(target.table->name))));
        if (!entityOf) {
            return failed();
        }
        sqlite3_bind_int64(entityOf, 1, target.pk);
        const int found = sqlite3_step(entityOf);
        if (found == SQLITE_ROW) {
            rowOf(target.row).toOne[target.place].second = StoredRef{target.pk, columnText(entityOf, 0)};
        } else if (found != SQLITE_DONE) {
            return found == SQLITE_INTERRUPT
                       ? std::unexpected(error(NSUserCancelledError, "Could not read objects (cancelled)"))
                       : failed();
        }
    }
    return {};
}

std::expected<std::vector<std::pair<StoredRef, StoredRow>>, NSError>
StoreBackend::readRows(const NSManagedObjectModel& model, const std::vector<std::string>& entities,
                       const std::vector<int64_t>& pks, bool ordered,
                       const std::vector<std::string>* attributeNames) {
    auto failed = [&] {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read objects"));
    };
    if (pks.empty()) {
        return std::vector<std::pair<StoredRef, StoredRow>>{};
    }
    // The rows read are those of the pks (their to-ones' targets are looked up in resolveTargets).
    if (auto flushed = flushPendingOf(pks); !flushed) {
        return std::unexpected(flushed.error());
    }
    std::vector<const Table*> tables;
    if (entities.empty()) {
        for (auto& [root, table] : _tables) {
            tables.push_back(&table);
        }
    } else {
        for (auto& name : entities) {
            auto* table = tableOf(name);
            if (table && std::find(tables.begin(), tables.end(), table) == tables.end()) {
                tables.push_back(table);
            }
        }
    }
    struct Read {
        int64_t place = 0;
        StoredRef ref;
        StoredRow row;
    };
    std::vector<Read> reads;
    std::unordered_map<int64_t, size_t> readOf; // pk -> place in reads
    std::vector<UnresolvedTarget> unresolved;
    // A short list is read a pk at a time with the statement for one pk, which the reads of single
    // objects prepare anyway: preparing the list's own statement costs more than the few lookups.
    // Its rows are those the list's statement gives (the lazily stored values left unread).
    const bool onePkAtATime = pks.size() <= kShortListPks;
    const std::string list = onePkAtATime ? std::string() : jsonList(pks);
    // Reads the rows of the statement as bound; `place`: the list's place of the row of a
    // one-pk statement, whose own column says 0.
    auto readAll = [&](sqlite3_stmt* statement, TableRead& shape,
                       std::optional<int64_t> place) -> std::expected<void, NSError> {
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            const int64_t pk = sqlite3_column_int64(statement, 0);
            if (!readOf.emplace(pk, reads.size()).second) {
                continue;
            }
            auto& read = reads.emplace_back();
            read.place = !ordered ? 0 : place ? *place : sqlite3_column_int64(statement, 1);
            read.ref = StoredRef{pk, columnText(statement, 2)};
            rowAt(statement, model, shape, attributeNames != nullptr, pks.size() == 1, read.row,
                  reads.size() - 1, unresolved);
        }
        if (step == SQLITE_INTERRUPT) {
            return std::unexpected(error(NSUserCancelledError, "Could not read objects (cancelled)"));
        }
        if (step != SQLITE_DONE) {
            return failed();
        }
        return {};
    };
    for (auto* table : tables) {
        TableRead& shape = tableRead(model, *table, entities, attributeNames);
        Statement statement(prepare(onePkAtATime ? shape.one : shape.list));
        if (!statement) {
            return failed();
        }
        if (!onePkAtATime) {
            bindText(statement, 1, list);
            if (auto read = readAll(statement, shape, std::nullopt); !read) {
                return std::unexpected(read.error());
            }
            continue;
        }
        for (size_t i = 0; i < pks.size(); ++i) {
            if (readOf.contains(pks[i])) {
                continue; // a pk listed twice, at its first place
            }
            sqlite3_reset(statement);
            sqlite3_bind_int64(statement, 1, pks[i]);
            if (auto read = readAll(statement, shape, static_cast<int64_t>(i)); !read) {
                return std::unexpected(read.error());
            }
        }
    }
    if (auto resolved =
            resolveTargets(unresolved, [&](size_t index) -> StoredRow& { return reads[index].row; });
        !resolved) {
        return std::unexpected(resolved.error());
    }
    // The objects in the order of their places; place 0 (no order) sorts by pk.
    std::vector<size_t> order(reads.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&reads](size_t a, size_t b) {
        return std::pair(reads[a].place, reads[a].ref.pk) < std::pair(reads[b].place, reads[b].ref.pk);
    });
    std::vector<std::pair<StoredRef, StoredRow>> result;
    result.reserve(reads.size());
    for (size_t i : order) {
        result.emplace_back(std::move(reads[i].ref), std::move(reads[i].row));
    }
    return result;
}

std::expected<std::optional<StoredRow>, NSError>
StoreBackend::loadRow(int64_t pk, const NSManagedObjectModel& model,
                      const std::vector<std::string>& entities) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    auto rows = readRows(model, entities, {pk}, false);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<StoredRow>();
    }
    return std::optional<StoredRow>(std::move(rows->front().second));
}

std::expected<std::map<int64_t, StoredRow>, NSError>
StoreBackend::loadRows(const std::vector<int64_t>& pks, const NSManagedObjectModel& model,
                       const std::vector<std::string>& entities,
                       const std::vector<std::string>* attributeNames) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    std::map<int64_t, StoredRow> result;
    if (pks.empty()) {
        return result;
    }
    auto rows = readRows(model, entities, pks, false, attributeNames);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    for (auto& [ref, row] : *rows) {
        result.emplace(ref.pk, std::move(row));
    }
    return result;
}

std::expected<NSAny, NSError> StoreBackend::loadAttribute(int64_t pk,
                                                          const NSAttributeDescription& attribute) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (auto flushed = flushPendingOf(pk); !flushed) {
        return std::unexpected(flushed.error());
    }
    auto* table = tableOf(attribute.declaringEntityName);
    const std::string column = attributeColumn(attribute.name);
    if (!table || !hasColumn(*table, column)) {
        return NSAny();
    }
    if (attribute.type == NSAttributeType::Binary) {
        return loadBinaryAttribute(pk, *table, column, attribute);
    }
    Statement statement(
        prepare(fmt::format("SELECT {} FROM {} WHERE pk = ?", quoted(column), quoted(table->name))));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read an attribute"));
    }
    sqlite3_bind_int64(statement, 1, pk);
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
        return columnValue(statement, 0, attribute);
    }
    if (step == SQLITE_DONE) {
        return NSAny();
    }
    return std::unexpected(error(NSPersistentStoreOperationError, "Could not read an attribute"));
}

// A large binary value (a table's or a drawing's stored form) is read from the table's pages
// straight into a buffer of its own length, so that it is held once. Read through the statement,
// SQLite would first assemble it out of its overflow pages and the value would then be a second
// copy of that. The statement only tells the value's type and length (taken from the record's
// header without reading the value) and brings a small value along; the large one is read while
// the statement is still on its row, inside the same read of the file, so a save by another
// program between the two reads cannot mix its bytes with the ones found first.
std::expected<NSAny, NSError> StoreBackend::loadBinaryAttribute(int64_t pk, const Table& table,
                                                                const std::string& column,
                                                                const NSAttributeDescription& attribute) {
    auto failed = [&] {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read an attribute"));
    };
    Statement statement(prepare(fmt::format(
        "SELECT typeof({0}) = 'blob', length({0}), CASE WHEN typeof({0}) <> 'blob' OR length({0}) <= {1} "
        "THEN {0} END FROM {2} WHERE pk = ?",
        quoted(column), kLazyValueWithRowBytes, quoted(table.name))));
    if (!statement) {
        return failed();
    }
    sqlite3_bind_int64(statement, 1, pk);
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) {
        return NSAny();
    }
    if (step != SQLITE_ROW) {
        return failed();
    }
    const int64_t length = sqlite3_column_int64(statement, 1);
    if (sqlite3_column_int64(statement, 0) == 0 || length <= kLazyValueWithRowBytes) {
        return columnValue(statement, 2, attribute);
    }
    sqlite3_blob* blob = nullptr;
    const int opened = sqlite3_blob_open(_db, "main", table.name.c_str(), column.c_str(), pk, 0, &blob);
    std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> closing(blob, sqlite3_blob_close);
    if (opened != SQLITE_OK || sqlite3_blob_bytes(blob) != length) {
        return failed();
    }
    // SQLite holds no value longer than an int counts (its length limit is below 2 GB).
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (sqlite3_blob_read(blob, bytes.data(), static_cast<int>(length), 0) != SQLITE_OK) {
        return failed();
    }
    return NSAny(NSData(std::move(bytes)));
}

const StoreBackend::Table* StoreBackend::linkTable(const std::string& rel, bool source) const {
    const auto dot = rel.find('.');
    if (dot == std::string::npos || !_model) {
        return nullptr;
    }
    auto entity = _model->entityNamed(rel.substr(0, dot));
    auto* relationship = entity ? entity->relationshipNamed(rel.substr(dot + 1)) : nullptr;
    if (!relationship) {
        return nullptr;
    }
    return tableOf(source ? relationship->declaringEntityName : relationship->destinationEntityName);
}

std::expected<std::vector<StoredRef>, NSError> StoreBackend::loadToMany(int64_t pk,
                                                                        const RelationshipStorage& storage) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (auto flushed = flushPending(); !flushed) {
        return std::unexpected(flushed.error());
    }
    std::string sql;
    if (auto* kept = columnRel(storage.rel); kept && hasColumn(*kept->table, kept->column)) {
        if (storage.isSource) {
            if (!kept->targets) {
                return std::vector<StoredRef>{};
            }
            sql = fmt::format("SELECT x.pk, x.entity FROM {} t CROSS JOIN {} x ON x.pk = t.{} AND x.saved = 1"
                              " WHERE t.pk = ?2 AND ?1 IS NOT NULL",
                              quoted(kept->table->name), quoted(kept->targets->name), quoted(kept->column));
        } else {
            // The walk names its index where the file has it: the planner then weighs that index
            // alone instead of every index of the table. Without it (a reader does not list them;
            // another process may have dropped it since) the same walk runs unnamed.
            const bool positions = storage.positions && hasColumn(*kept->table, kept->position);
            auto walk = [&](bool indexed) {
                return fmt::format(
                    "SELECT pk, entity FROM {}{} WHERE {} = ?2 AND saved = 1 AND ?1 IS NOT NULL"
                    " ORDER BY {}pk",
                    quoted(kept->table->name), indexed ? " INDEXED BY " + quoted(kept->index) : "",
                    quoted(kept->column), positions ? quoted(kept->position) + ", " : std::string());
            };
            if (_indexesPresent.contains(kept->index)) {
                auto read = readRefsOf(walk(true), storage.rel, pk);
                if (read) {
                    return read;
                }
                if (read.error().code() == NSUserCancelledError) {
                    return read;
                }
                _indexesPresent.erase(kept->index);
            }
            sql = walk(false);
        }
    } else {
        auto* others = linkTable(storage.rel, !storage.isSource);
        if (!others) {
            return std::vector<StoredRef>{};
        }
        const std::string table = quoted(others->name);
        if (storage.isSource) {
            sql = fmt::format("SELECT l.dst, o.entity FROM links l JOIN {} o ON o.pk = l.dst AND o.saved = 1"
                              " WHERE l.rel = ?1 AND l.src = ?2 ORDER BY {}l.dst",
                              table, storage.positions ? "l.pos, " : "");
        } else if (storage.positions) {
            sql = fmt::format("SELECT l.src, o.entity FROM links l JOIN {} o ON o.pk = l.src AND o.saved = 1"
                              " WHERE l.rel = ?1 AND l.dst = ?2 ORDER BY l.pos, l.src",
                              table);
        } else {
            // Without the index the planner walks every link of the relationship to avoid sorting,
            // once per object loaded.
            sql = fmt::format("SELECT l.src, o.entity FROM links l INDEXED BY links_by_destination"
                              " JOIN {} o ON o.pk = l.src AND o.saved = 1"
                              " WHERE l.rel = ?1 AND l.dst = ?2 ORDER BY l.src",
                              table);
        }
    }
    return readRefsOf(sql, storage.rel, pk);
}

std::expected<std::vector<StoredRef>, NSError> StoreBackend::readRefsOf(const std::string& sql,
                                                                        const std::string& rel, int64_t pk) {
    Statement statement(prepare(sql));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read a relationship"));
    }
    bindText(statement, 1, rel);
    sqlite3_bind_int64(statement, 2, pk);
    return readRefs(statement, "Could not read a relationship");
}

// Builds the candidate query: fixed SQL fragments and placeholders only, bound in text order.
// `ordered`: a page in the order of the one sort attribute (LIMIT/OFFSET), which its index gives.
// A link kept in a column is a condition on the row, which the index of the column with the sort
// attribute answers in sort order. A "contains" hint answered by its substring index drives an
// unordered query (a rare text is found without visiting the others); others narrow it by their
// matches. A walk of an ordered page tests each value instead: it stops after a page of matches,
// where the index would list every match for each page.
void StoreBackend::CandidateBind::apply(sqlite3_stmt* statement, int index) const {
    switch (kind) {
    case Kind::Integer:
        sqlite3_bind_int64(statement, index, integer);
        return;
    // Referred to, not copied: every query is bound in the scope that holds it and its request,
    // and its statement's bindings are cleared when that scope lets the statement go (Statement).
    case Kind::Text:
        bindText(statement, index, text, SQLITE_STATIC);
        return;
    case Kind::Value:
        bindValue(statement, index, *attribute, *value, SQLITE_STATIC);
        return;
    }
}

void StoreBackend::CandidateQuery::bind(sqlite3_stmt* statement, std::initializer_list<int64_t> tail) const {
    int index = 1;
    for (auto& bound : binds) {
        bound.apply(statement, index++);
    }
    for (int64_t value : tail) {
        sqlite3_bind_int64(statement, index++, value);
    }
}

StoreBackend::CandidateQuery
StoreBackend::candidateQuery(bool counting, const std::vector<std::string>& entities,
                             const std::vector<CandidateHint>& hints, const std::vector<CandidateSort>& sorts,
                             bool ordered, const RowColumns* rowColumns, CandidateTail tail) const {
    CandidateQuery query;
    const Table* table = entities.empty() ? nullptr : tableOf(entities.front());
    if (!table) {
        // Nothing to find (binding the tail's values to it fails harmlessly).
        // Keyed shorter than any shape.
        auto nothing = _candidateSQL.try_emplace(counting ? "zero" : "none");
        if (nothing.second) {
            nothing.first->second.sql = counting ? "SELECT 0" : "SELECT 0, '', 0 WHERE 0";
        }
        query.text = &nothing.first->second;
        return query;
    }
    // The text depends only on the shape of the request (which conditions on which columns, not
    // their values) and the file's columns; made once per shape, as a read repeats its shapes.
    std::string shape;
    shape.reserve(128); // grown once, not at every doubling
    auto put = [&shape](const auto& value) {
        shape.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    put(counting);
    put(ordered);
    put(rowColumns);
    put(tail);
    put(table);
    put(entities.size());
    for (auto& hint : hints) {
        put(hint.kind);
        put(hint.attribute);
        put(hint.link.isSource);
        put(hint.kind == CandidateHint::Kind::Contains && servesFromSubstringIndex(hint));
        put(hint.kind == CandidateHint::Kind::Compare ? hint.comparison : NSPredicateOperatorType{});
        put(hint.kind == CandidateHint::Kind::Attribute && hint.value.isNil());
        shape += hint.link.rel;
        shape += '\0';
    }
    for (auto& sort : sorts) {
        put(sort.attribute);
        put(sort.ascending);
    }
    auto cached = _candidateSQL.find(shape);
    const bool build = cached == _candidateSQL.end();
    // Appends to the text, unless it is known already.
    auto add = [build](std::string& text, const auto& make) {
        if (build) {
            text += make();
        }
    };
    // The table alone in scope (no links or substring index joined, each row column named bare):
    // its columns are named bare, which SQLite resolves in fewer steps than a qualified name;
    // else as of its alias "o".
    bool alone = build && (!rowColumns || !rowColumns->bare.empty());
    for (size_t i = 0; alone && i < hints.size(); ++i) {
        auto& hint = hints[i];
        alone = !(hint.kind == CandidateHint::Kind::Link && !columnRel(hint.link.rel)) &&
                !(hint.kind == CandidateHint::Kind::Contains && !ordered && servesFromSubstringIndex(hint));
    }
    const std::string o = alone ? "" : "o.";
    auto hasAttribute = [&](const NSAttributeDescription& attribute) {
        return hasColumn(*table, attributeColumn(attribute.name));
    };
    auto column = [&](const NSAttributeDescription& attribute) {
        return o + quoted(attributeColumn(attribute.name));
    };
    auto integer = [](int64_t value) {
        CandidateBind bound;
        bound.integer = value;
        return bound;
    };
    auto text = [](std::string value) {
        CandidateBind bound;
        bound.kind = CandidateBind::Kind::Text;
        bound.text = std::move(value);
        return bound;
    };
    // The condition of the attribute's index when it holds some entities' objects only: the
    // fetch's entities all have the attribute, so saying so changes no result and lets SQLite
    // use the index.
    // When it names every entity the fetch asks for and no other, it is the fetch's test of the
    // entity too, which the statement then leaves out.
    bool entitiesTested = false;
    auto indexEntityTest = [&](const NSAttributeDescription& attribute) {
        auto test = table->indexEntityTest.find(attributeColumn(attribute.name));
        if (test == table->indexEntityTest.end()) {
            return std::string();
        }
        const auto& named = test->second.entities;
        entitiesTested =
            entitiesTested || (named.size() == entities.size() &&
                               std::is_permutation(named.begin(), named.end(), entities.begin()));
        return " AND " + o + test->second.test;
    };
    std::string joins;
    std::vector<CandidateBind> joinBinds;
    std::string where;
    add(where, [&] { return " WHERE " + o + "saved = 1"; });
    std::vector<CandidateBind> whereBinds;
    whereBinds.reserve(hints.size() + entities.size());
    std::string from;
    add(from, [&] { return " FROM " + quoted(table->name) + " o"; });
    bool first = !ordered;
    // Whether an index finds the rows (or, for an ordered page, walks them in order). One table
    // holds every entity under a root, so without one a fetch would read all of them.
    bool found = ordered;
    int n = 0;
    for (auto& hint : hints) {
        const int alias = n++; // the hint's table is "h<alias>"
        if (hint.kind == CandidateHint::Kind::AfterPk) {
            // The pk's range drives: a page reads the table from where the last one ended.
            auto after = hint.target;
            found = true;
            add(where, [&] { return " AND " + o + "pk > ?"; });
            whereBinds.push_back(integer(after));
            continue;
        }
        if (hint.kind == CandidateHint::Kind::Compare) {
            // "<", "<=", ">", ">=" on a column: the index of the attribute (after the columns
            // the other conditions fix) reads the range alone.
            const char* op = "<";
            switch (hint.comparison) {
            case NSPredicateOperatorType::LessThan:
                break;
            case NSPredicateOperatorType::LessThanOrEqualTo:
                op = "<=";
                break;
            case NSPredicateOperatorType::GreaterThan:
                op = ">";
                break;
            case NSPredicateOperatorType::GreaterThanOrEqualTo:
                op = ">=";
                break;
            }
            if (!hint.attribute) {
                found = true; // the table's own key
                add(where, [&] { return fmt::format(" AND {}pk {} ?", o, op); });
                whereBinds.push_back(integer(hint.target));
                continue;
            }
            if (!hasAttribute(*hint.attribute)) {
                add(where, [] { return " AND 0"; });
                continue;
            }
            const NSAttributeDescription* attribute = hint.attribute;
            found = found || attribute->indexed;
            add(where, [&] {
                return fmt::format(" AND {} {} ?", column(*attribute), op) +
                       (attribute->indexed ? indexEntityTest(*attribute) : std::string());
            });
            CandidateBind bound;
            bound.kind = CandidateBind::Kind::Value;
            bound.attribute = attribute;
            bound.value = &hint.value;
            whereBinds.push_back(std::move(bound));
            continue;
        }
        if (hint.kind == CandidateHint::Kind::Link) {
            auto target = hint.target;
            if (auto* kept = columnRel(hint.link.rel)) {
                if (!hasColumn(*kept->table, kept->column)) {
                    add(where, [] { return " AND 0"; });
                } else if (hint.link.isSource) {
                    found = true;
                    add(where, [&] { return " AND " + o + quoted(kept->column) + " = ?"; });
                    whereBinds.push_back(integer(target));
                } else {
                    found = true;
                    add(where, [&] {
                        return fmt::format(" AND {}pk IN (SELECT x.{} FROM {} x WHERE x.pk = ?)", o,
                                           quoted(kept->column), quoted(kept->table->name));
                    });
                    whereBinds.push_back(integer(target));
                }
                continue;
            }
            const char* self = hint.link.isSource ? "src" : "dst";
            const char* other = hint.link.isSource ? "dst" : "src";
            auto rel = hint.link.rel;
            found = true;
            if (first) {
                // Start from the relationship index: the related object's links are few.
                if (build) {
                    from = fmt::format(" FROM links h{0} CROSS JOIN {2} o ON o.pk = h{0}.{1}", alias, self,
                                       quoted(table->name));
                }
                add(where, [&] { return fmt::format(" AND h{0}.rel = ? AND h{0}.{1} = ?", alias, other); });
                whereBinds.push_back(text(rel));
                whereBinds.push_back(integer(target));
                first = false;
            } else {
                add(joins, [&] {
                    return fmt::format(
                        " JOIN links h{0} ON h{0}.rel = ? AND h{0}.{1} = o.pk AND h{0}.{2} = ?", alias, self,
                        other);
                });
                joinBinds.push_back(text(rel));
                joinBinds.push_back(integer(target));
            }
        } else if (hint.kind == CandidateHint::Kind::Contains && !ordered && servesFromSubstringIndex(hint)) {
            // The text is bound as one quoted phrase, never spliced in.
            auto fts = [&] {
                return substringIndexTable(
                    qualifiedName(hint.attribute->declaringEntityName, hint.attribute->name));
            };
            auto phrase = substringPhrase(hint.folded);
            found = true;
            if (first) {
                if (build) {
                    from = fmt::format(" FROM \"{0}\" h{1} CROSS JOIN {2} o ON o.pk = h{1}.rowid", fts(),
                                       alias, quoted(table->name));
                }
                add(where, [&] { return fmt::format(" AND h{0}.value MATCH ?", alias); });
                first = false;
            } else {
                add(where, [&] {
                    return fmt::format(" AND {}pk IN (SELECT rowid FROM \"{}\" WHERE value MATCH ?)", o,
                                       fts());
                });
            }
            whereBinds.push_back(text(std::move(phrase)));
        } else if (hint.kind == CandidateHint::Kind::Contains) {
            // The folded search text is bound, never spliced in; instr has no wildcards.
            if (!hasAttribute(*hint.attribute)) {
                add(where, [] { return " AND 0"; });
                continue;
            }
            auto folded = hint.folded;
            auto options = static_cast<int64_t>(hint.options);
            add(where,
                [&] { return fmt::format(" AND instr(sv_fold({}, ?), ?) > 0", column(*hint.attribute)); });
            whereBinds.push_back(integer(options));
            whereBinds.push_back(text(folded));
        } else {
            if (!hasAttribute(*hint.attribute)) {
                add(where, [] { return " AND 0"; });
                continue;
            }
            const NSAttributeDescription* attribute = hint.attribute;
            found = found || attribute->indexed;
            if (hint.value.isNil()) {
                add(where,
                    [&] { return " AND " + column(*attribute) + " IS NULL" + indexEntityTest(*attribute); });
                continue;
            }
            add(where, [&] { return " AND " + column(*attribute) + " = ?" + indexEntityTest(*attribute); });
            CandidateBind bound;
            bound.kind = CandidateBind::Kind::Value;
            bound.attribute = attribute;
            bound.value = &hint.value;
            whereBinds.push_back(std::move(bound));
        }
    }
    std::string order;
    if (ordered && build && !sorts.empty()) {
        where += indexEntityTest(*sorts.front().attribute);
    }
    if (!counting && build) {
        const char* tie = sorts.empty() || sorts.front().ascending ? "ASC" : "DESC";
        for (auto& sort : sorts) {
            if (hasAttribute(*sort.attribute)) {
                order += fmt::format("{} {}, ", column(*sort.attribute), sort.ascending ? "ASC" : "DESC");
            }
            if (ordered) {
                break;
            }
        }
        order = fmt::format(" ORDER BY {}{}pk {}", order, o, tie);
        if (ordered) {
            order += " LIMIT ? OFFSET ?";
        }
    }
    // Without another index, the entities' objects are found through the index of `objects`
    // (one small row per object); with one, the entity is a test of the rows it finds (an index
    // on the entity would be preferred to a better one: the planner has no statistics).
    const bool bindEntities = build ? !(found && entitiesTested) : cached->second.bindsEntities;
    add(where, [&] {
        if (!bindEntities) {
            return std::string();
        }
        std::string entityTest =
            " AND " + o + (found ? "entity IN (" : "pk IN (SELECT pk FROM objects WHERE entity IN (");
        for (size_t i = 0; i < entities.size(); ++i) {
            entityTest += i ? ", ?" : "?";
        }
        return entityTest + (found ? ")" : "))");
    });
    for (size_t i = 0; bindEntities && i < entities.size(); ++i) {
        whereBinds.push_back(text(entities[i]));
    }
    if (build) {
        // The leading columns keep the alias, alone or not: they mark a statement that lists
        // objects where the statements are logged (VELLOE_STORE_QUERY_PLANS) and looked at.
        const std::string columns = counting     ? std::string("SELECT count(*)")
                                    : rowColumns ? "SELECT o.pk, 0, o.entity, o.version" +
                                                       (alone ? rowColumns->bare : rowColumns->qualified)
                                                 : std::string("SELECT o.pk, o.entity, o.version");
        std::string sql = columns + from + joins + where + order;
        switch (tail) {
        case CandidateTail::None:
            break;
        case CandidateTail::Limit:
            sql += " LIMIT ?";
            break;
        case CandidateTail::LimitOffset:
            sql += " LIMIT ? OFFSET ?";
            break;
        case CandidateTail::CountAtMost:
            // Counting stops early: "SELECT count(*) FROM (SELECT 1 ... LIMIT n)".
            sql = "SELECT count(*) FROM (SELECT 1" + sql.substr(std::string("SELECT count(*)").size()) +
                  " LIMIT ?)";
            break;
        }
        cached = _candidateSQL.emplace(std::move(shape), QueryText{std::move(sql), bindEntities}).first;
    }
    query.text = &cached->second;
    if (joinBinds.empty()) {
        query.binds = std::move(whereBinds);
    } else {
        query.binds = std::move(joinBinds);
        std::move(whereBinds.begin(), whereBinds.end(), std::back_inserter(query.binds));
    }
    return query;
}

std::expected<std::vector<StoredRef>, NSError>
StoreBackend::candidates(const std::vector<std::string>& entities, const std::vector<CandidateHint>& hints,
                         const std::vector<CandidateSort>& sorts, int64_t limit, int64_t offset) {
    std::vector<StoredRef> result;
    auto read = visitCandidates(
        entities, hints, sorts,
        [&](int64_t pk, const std::string& entity, int64_t version) {
            result.push_back(StoredRef{pk, entity, version});
        },
        limit, offset);
    if (!read) {
        return std::unexpected(read.error());
    }
    return result;
}

std::expected<void, NSError> StoreBackend::visitCandidates(const std::vector<std::string>& entities,
                                                           const std::vector<CandidateHint>& hints,
                                                           const std::vector<CandidateSort>& sorts,
                                                           const CandidateVisitor& each, int64_t limit,
                                                           int64_t offset) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (entities.empty()) {
        return {};
    }
    if (auto flushed = flushPending(); !flushed) {
        return std::unexpected(flushed.error());
    }
    auto query = candidateQuery(false, entities, hints, sorts, false, nullptr,
                                limit > 0 ? CandidateTail::LimitOffset : CandidateTail::None);
    Statement statement(prepare(*query.text));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not fetch"));
    }
    if (limit > 0) {
        query.bind(statement, {limit, offset});
    } else {
        query.bind(statement);
    }
    return readRefs(statement, "Could not fetch", each);
}

std::expected<std::vector<std::pair<StoredRef, std::optional<StoredRow>>>, NSError>
StoreBackend::candidateRows(const std::vector<std::string>& entities, const std::vector<CandidateHint>& hints,
                            const std::vector<CandidateSort>& sorts, int64_t limit,
                            const NSManagedObjectModel& model,
                            const std::function<bool(const StoredRef&)>& held,
                            const std::vector<std::string>* attributeNames, int64_t offset, bool walk,
                            int64_t* listed) {
    using Result = std::vector<std::pair<StoredRef, std::optional<StoredRow>>>;
    if (listed) {
        *listed = 0;
    }
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (entities.empty()) {
        return Result{};
    }
    // Entities of one table: one statement reads the page with its rows (a row the caller holds
    // is passed over), and a read of a page of one object brings its small lazily stored values
    // along, as a read of one row does.
    const Table* table = tableOf(entities.front());
    for (auto& name : entities) {
        table = tableOf(name) == table ? table : nullptr;
    }
    if (walk && (sorts.empty() || !sorts.front().attribute || !sorts.front().attribute->indexed)) {
        return Result{}; // as orderedCandidates: only an index is walked
    }
    // A list of every object of the entities takes the two statements: its rows are read by the
    // statement that reads rows by pk, prepared once for every such list, where one of its own
    // (the widest there is) would cost more to prepare than the second pass saves.
    if (table && (limit > 0 || walk || !hints.empty())) {
        if (auto flushed = flushPending(); !flushed) {
            return std::unexpected(flushed.error());
        }
        TableRead& shape = tableRead(model, *table, entities, attributeNames);
        const RowColumns* columns = limit == 1 && offset == 0 ? &shape.oneColumns : &shape.listColumns;
        // A caller that pages (and so asks what was listed) reads every page, the first too, by
        // one statement.
        const CandidateTail tail = walk || limit <= 0     ? CandidateTail::None
                                   : offset > 0 || listed ? CandidateTail::LimitOffset
                                                          : CandidateTail::Limit;
        auto query = walk ? candidateQuery(false, entities, hints, {sorts.front()}, true, columns)
                          : candidateQuery(false, entities, hints, sorts, false, columns, tail);
        Statement statement(prepare(*query.text));
        if (!statement) {
            return std::unexpected(error(NSPersistentStoreOperationError, "Could not fetch"));
        }
        if (walk || tail == CandidateTail::LimitOffset) {
            query.bind(statement, {limit, offset});
        } else if (tail == CandidateTail::Limit) {
            query.bind(statement, {limit});
        } else {
            query.bind(statement);
        }
        // A reader connected as immutable reads a file no one writes while it holds the flock; any
        // other connection reads the page and its links' targets in one transaction.
        auto ownTransaction = beginOwnRead(!_immutable);
        if (!ownTransaction) {
            return std::unexpected(ownTransaction.error());
        }
        auto rows = [&]() -> std::expected<Result, NSError> {
            Result result;
            std::unordered_set<int64_t> seen;
            std::vector<UnresolvedTarget> unresolved;
            int step;
            while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
                StoredRef ref{sqlite3_column_int64(statement, 0), columnText(statement, 2),
                              sqlite3_column_int64(statement, 3)};
                if (listed) {
                    ++*listed;
                }
                if (!seen.insert(ref.pk).second) {
                    continue; // each object once, at its first place
                }
                if (held && held(ref)) {
                    result.emplace_back(std::move(ref), std::nullopt);
                    continue;
                }
                result.emplace_back(std::move(ref), StoredRow());
                rowAt(statement, model, shape, attributeNames != nullptr, true, *result.back().second,
                      result.size() - 1, unresolved);
            }
            if (step == SQLITE_INTERRUPT) {
                return std::unexpected(error(NSUserCancelledError, "Could not fetch (cancelled)"));
            }
            if (step != SQLITE_DONE) {
                return std::unexpected(error(NSPersistentStoreOperationError, "Could not fetch"));
            }
            sqlite3_reset(statement);
            auto resolved =
                resolveTargets(unresolved, [&](size_t place) -> StoredRow& { return *result[place].second; });
            if (!resolved) {
                return std::unexpected(resolved.error());
            }
            return result;
        }();
        endOwnRead(*ownTransaction);
        return rows;
    }
    // The page, then the rows of what the caller does not hold: two statements, each prepared
    // once whatever the page (the rows statement serves every read), in one read transaction so
    // that both see the same store.
    auto ownTransaction = beginOwnRead(true);
    if (!ownTransaction) {
        return std::unexpected(ownTransaction.error());
    }
    auto rows = [&]() -> std::expected<Result, NSError> {
        auto refs = walk ? orderedCandidates(entities, hints, sorts.front(), offset, limit)
                         : candidates(entities, hints, sorts, limit, offset);
        if (!refs) {
            return std::unexpected(refs.error());
        }
        if (listed) {
            *listed = static_cast<int64_t>(refs->size());
        }
        Result result;
        result.reserve(refs->size());
        std::unordered_set<int64_t> seen;
        std::vector<int64_t> pks;
        std::vector<size_t> unread; // places in result
        for (auto& ref : *refs) {
            if (!seen.insert(ref.pk).second) {
                continue; // each object once, at its first place
            }
            const bool known = held && held(ref);
            if (!known) {
                pks.push_back(ref.pk);
                unread.push_back(result.size());
            }
            result.emplace_back(std::move(ref), std::nullopt);
        }
        auto read = readRows(model, entities, pks, true, attributeNames);
        if (!read) {
            return std::unexpected(read.error());
        }
        // The rows come in the order of `pks`; one that did not come (none should: the same
        // transaction found it saved) leaves its candidate out.
        size_t next = 0;
        std::vector<size_t> missing;
        for (size_t i = 0; i < unread.size(); ++i) {
            if (next < read->size() && (*read)[next].first.pk == pks[i]) {
                result[unread[i]].second = std::move((*read)[next++].second);
            } else {
                missing.push_back(unread[i]);
            }
        }
        for (auto place = missing.rbegin(); place != missing.rend(); ++place) {
            result.erase(result.begin() + static_cast<std::ptrdiff_t>(*place));
        }
        return result;
    }();
    endOwnRead(*ownTransaction);
    return rows;
}

std::expected<bool, NSError> StoreBackend::beginOwnRead(bool wanted) {
    if (!wanted || sqlite3_get_autocommit(_db) == 0) {
        return false; // none needed, or the caller's transaction holds
    }
    Statement begin(prepare("BEGIN"));
    if (!begin || sqlite3_step(begin) != SQLITE_DONE) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not fetch"));
    }
    return true;
}

void StoreBackend::endOwnRead(bool begun) {
    // A failed or cancelled step may have ended the transaction already.
    if (begun && !sqlite3_get_autocommit(_db)) {
        Statement commit(prepare("COMMIT"));
        if (!commit || sqlite3_step(commit) != SQLITE_DONE) {
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
}

std::expected<std::vector<StoredRef>, NSError>
StoreBackend::orderedCandidates(const std::vector<std::string>& entities,
                                const std::vector<CandidateHint>& hints, const CandidateSort& sort,
                                int64_t offset, int64_t limit) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (entities.empty() || !sort.attribute || !sort.attribute->indexed) {
        return std::vector<StoredRef>{};
    }
    if (auto flushed = flushPending(); !flushed) {
        return std::unexpected(flushed.error());
    }
    auto query = candidateQuery(false, entities, hints, {sort}, true);
    Statement statement(prepare(*query.text));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not fetch"));
    }
    query.bind(statement, {limit, offset});
    return readRefs(statement, "Could not fetch");
}

std::expected<int64_t, NSError> StoreBackend::count(const std::vector<std::string>& entities,
                                                    const std::vector<CandidateHint>& hints, int64_t atMost) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (entities.empty()) {
        return 0;
    }
    if (auto flushed = flushPending(); !flushed) {
        return std::unexpected(flushed.error());
    }
    auto query = candidateQuery(true, entities, hints, {}, false, nullptr,
                                atMost > 0 ? CandidateTail::CountAtMost : CandidateTail::None);
    Statement statement(prepare(*query.text));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not count"));
    }
    if (atMost > 0) {
        query.bind(statement, {atMost});
    } else {
        query.bind(statement);
    }
    if (const int step = sqlite3_step(statement); step != SQLITE_ROW) {
        return std::unexpected(step == SQLITE_INTERRUPT
                                   ? error(NSUserCancelledError, "Could not count (cancelled)")
                                   : error(NSPersistentStoreOperationError, "Could not count"));
    }
    return sqlite3_column_int64(statement, 0);
}

std::expected<std::optional<int64_t>, NSError> StoreBackend::versionOf(int64_t pk,
                                                                       const std::string& entity) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (auto flushed = flushPendingOf(pk); !flushed) {
        return std::unexpected(flushed.error());
    }
    // The tables are few (one per root entity), and a pk is in one of them: the entity's, when
    // it is known (each table's statement is one more to prepare).
    std::vector<const Table*> tables;
    if (const Table* own = entity.empty() ? nullptr : tableOf(entity)) {
        tables.push_back(own);
    } else {
        tables = _tableOrder;
    }
    for (const Table* table : tables) {
        Statement statement(
            prepare(fmt::format("SELECT version FROM {} WHERE pk = ? AND saved = 1", quoted(table->name))));
        if (!statement) {
            return std::unexpected(error(NSPersistentStoreOperationError, "Could not read a version"));
        }
        sqlite3_bind_int64(statement, 1, pk);
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            return std::optional<int64_t>(sqlite3_column_int64(statement, 0));
        }
        if (step != SQLITE_DONE) {
            return std::unexpected(error(NSPersistentStoreOperationError, "Could not read a version"));
        }
    }
    return std::optional<int64_t>();
}

std::expected<std::optional<std::string>, NSError> StoreBackend::entityOf(int64_t pk) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (auto flushed = flushPendingOf(pk); !flushed) {
        return std::unexpected(flushed.error());
    }
    for (auto& [root, table] : _tables) {
        Statement statement(
            prepare(fmt::format("SELECT entity FROM {} WHERE pk = ? AND saved = 1", quoted(table.name))));
        if (!statement) {
            return std::unexpected(error(NSPersistentStoreOperationError, "Could not read an object"));
        }
        sqlite3_bind_int64(statement, 1, pk);
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            return std::optional<std::string>(columnText(statement, 0));
        }
        if (step != SQLITE_DONE) {
            return std::unexpected(error(NSPersistentStoreOperationError, "Could not read an object"));
        }
    }
    return std::optional<std::string>();
}

// --- Metadata ---

namespace {
const char* const kUserMetadataPrefix = "user.";
}

std::expected<std::map<std::string, std::string>, NSError> StoreBackend::loadMetadata() {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    Statement statement(prepare("SELECT key, value FROM store_metadata WHERE substr(key, 1, 5) = 'user.'"));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read the store metadata"));
    }
    std::map<std::string, std::string> values;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        values[columnText(statement, 0).substr(std::strlen(kUserMetadataPrefix))] = columnText(statement, 1);
    }
    if (step != SQLITE_DONE) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read the store metadata"));
    }
    return values;
}

std::expected<void, NSError> StoreBackend::writeMetadata(const std::map<std::string, std::string>& values) {
    if (!values.empty()) {
        _insertOnly = false;
    }
    for (auto& [key, value] : values) {
        Statement statement(
            prepare(value.empty() ? "DELETE FROM store_metadata WHERE key = ?"
                                  : "INSERT OR REPLACE INTO store_metadata (key, value) VALUES (?, ?)"));
        if (!statement) {
            return std::unexpected(error(NSPersistentStoreSaveError, "Could not write the store metadata"));
        }
        bindText(statement, 1, kUserMetadataPrefix + key);
        if (!value.empty()) {
            bindText(statement, 2, value);
        }
        if (sqlite3_step(statement) != SQLITE_DONE) {
            return std::unexpected(error(NSPersistentStoreSaveError, "Could not write the store metadata"));
        }
    }
    return {};
}

// --- Writing ---

std::expected<void, NSError> StoreBackend::begin() {
    if (_inTransaction) {
        return {};
    }
    if (_readOnly) {
        return std::unexpected(error(NSPersistentStoreSaveError, "The store is open for reading only"));
    }
    const auto started = std::chrono::steady_clock::now();
    if (auto locked = lockExclusive(); !locked) {
        return locked;
    }
    // Nothing is written to a file that is no longer the store at the path.
    if (auto there = checkStoreStillAtPath(); !there) {
        unlockExclusive();
        return there;
    }
    const int result = sqlite3_exec(_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        unlockExclusive();
        const bool busy = (result & 0xff) == SQLITE_BUSY || (result & 0xff) == SQLITE_LOCKED;
        return std::unexpected(busy ? busyError(started)
                                    : error(NSPersistentStoreSaveError, "Could not start a save"));
    }
    if (!_path.empty()) {
        waitAtSaveGate();
    }
    _inTransaction = true;
    _pending.clear();
    _insertOnly = true;
    forgetInsertedRows();
    _logWasClean = logHoldsNoReplacedContent();
    return {};
}

std::optional<StoreBackend::LogStamp> StoreBackend::logStamp() const {
    if (_path.empty()) {
        return std::nullopt;
    }
    LogStamp stamp;
    const int fd = ::open((_path + "-wal").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? std::optional<LogStamp>(stamp) : std::nullopt;
    }
    struct stat info {};
    bool read = ::fstat(fd, &info) == 0;
    if (read) {
        stamp.size = static_cast<uint64_t>(info.st_size);
        if (stamp.size > 0) {
            read = ::pread(fd, stamp.header.data(), stamp.header.size(), 0) ==
                   static_cast<ssize_t>(stamp.header.size());
        }
    }
    ::close(fd);
    return read ? std::optional<LogStamp>(stamp) : std::nullopt;
}

bool StoreBackend::logHoldsNoReplacedContent() const {
    auto stamp = logStamp();
    return stamp && (stamp->size == 0 || (_cleanLog && *stamp == *_cleanLog));
}

std::expected<void, NSError> StoreBackend::commit() {
    if (!_inTransaction) {
        return {};
    }
    if (auto flushed = flushPending(); !flushed) {
        rollback();
        return flushed;
    }
    if (_highestDeletedPk > 0) {
        // The pks of deleted objects stay given: no later object takes one.
        Statement given(prepare(
            fmt::format("INSERT INTO store_metadata (key, value) VALUES ({}, ?1) ON CONFLICT (key) DO UPDATE"
                        " SET value = max(coalesce(CAST(value AS INTEGER), 0), excluded.value)",
                        literal(kPksGivenKey))));
        if (given) {
            sqlite3_bind_int64(given, 1, _highestDeletedPk);
        }
        if (!given || sqlite3_step(given) != SQLITE_DONE) {
            auto failure = error(NSPersistentStoreSaveError, "Could not commit the save");
            rollback();
            return std::unexpected(failure);
        }
    }
    const int result = sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        auto failure = error(NSPersistentStoreSaveError, "Could not commit the save");
        rollback();
        return std::unexpected(failure);
    }
    _inTransaction = false;
    forgetInsertedRows();
    // Old page images stay in the write-ahead log until a checkpoint: fold it into the file and
    // empty it, so replaced content leaves the log too. Best effort: a reader in another process
    // can keep the log alive, and the next save tries again. A save that only added rows to a log
    // holding nothing replaced (empty, or as this connection's last such save left it, which its
    // header and size tell) leaves nothing replaced behind, and skips the checkpoint's syncs; the
    // first save after that which replaced something, or finds the log changed, empties it.
    _cleanLog.reset();
    if (_logWasClean && _insertOnly) {
        _cleanLog = logStamp();
    } else {
        sqlite3_exec(_db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    unlockExclusive();
    // The store may have been taken away or replaced while the save wrote: then the save landed
    // in a file that is no longer the store, and is not done.
    return checkStoreStillAtPath();
}

void StoreBackend::rollback() {
    _pending.clear();
    if (_inTransaction) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        _inTransaction = false;
        forgetInsertedRows();
        unlockExclusive();
    }
}

#define STEP_OR_FAIL(statement, what)                                                                        \
    do {                                                                                                     \
        if (!(statement) || sqlite3_step(statement) != SQLITE_DONE) {                                        \
            return std::unexpected(error(NSPersistentStoreSaveError, what));                                 \
        }                                                                                                    \
    } while (0)

StoreBackend::PendingRow* StoreBackend::pendingRow(int64_t pk, const Table* table) {
    auto found = _pending.find(pk);
    if (found != _pending.end()) {
        return &found->second;
    }
    if (!table) {
        auto entity = storedEntityOf(pk);
        table = entity ? tableOf(*entity) : nullptr;
        if (!table) {
            return nullptr;
        }
    }
    auto& row = _pending[pk];
    row.table = table;
    return &row;
}

std::expected<void, NSError> StoreBackend::flushRow(int64_t pk, PendingRow& row) {
    // The statement's text is made once per table, kind and list of columns (a save writes rows of
    // a few shapes, over and over); the key is the columns' names as the row lists them.
    std::string shape = row.table->name;
    shape += row.insert ? '\1' : '\2';
    for (auto& [column, value] : row.values) {
        shape += column;
        shape += '\0';
    }
    auto known = _rowSQL.find(shape);
    if (known == _rowSQL.end()) {
        RowSQL made;
        if (row.insert) {
            std::string columns = "pk";
            std::string values = "?";
            for (auto& [column, value] : row.values) {
                made.bound.push_back(hasColumn(*row.table, column));
                if (made.bound.back()) {
                    columns += ", " + quoted(column);
                    values += ", ?";
                }
            }
            made.sql =
                fmt::format("INSERT INTO {} ({}) VALUES ({})", quoted(row.table->name), columns, values);
        } else {
            std::string assignments;
            for (auto& [column, value] : row.values) {
                made.bound.push_back(hasColumn(*row.table, column));
                if (made.bound.back()) {
                    assignments += (assignments.empty() ? "" : ", ") + quoted(column) + " = ?";
                }
            }
            if (!assignments.empty()) {
                made.sql = fmt::format("UPDATE {} SET {} WHERE pk = ?", quoted(row.table->name), assignments);
            }
        }
        known = _rowSQL.emplace(std::move(shape), std::move(made)).first;
    }
    const RowSQL& made = known->second;
    if (made.sql.empty()) {
        return {}; // an update of columns the file does not have
    }
    Statement statement(prepare(made.sql));
    // Large byte values are written into the row after it is stored (writeBytesInPlace), unless
    // a new row holds something in a column after theirs (in the order a new table gets its
    // columns): SQLite would then make the zeros they stand on, as long as the value, beside the
    // row it builds of them, where a value bound whole costs that row alone.
    auto heldAfter = [&](const std::string& column) {
        if (!row.insert)
            return false;
        const auto& wanted = row.table->wanted;
        auto placeOf = [&](const std::string& name) {
            return std::find_if(wanted.begin(), wanted.end(),
                                [&](const auto& each) { return each.first == name; });
        };
        const auto place = placeOf(column);
        return std::any_of(row.values.begin(), row.values.end(), [&](const auto& other) {
            const auto& [name, value] = other;
            const bool holds =
                value.attribute ? !value.bound().isNil() : (value.integer || value.value.string());
            return holds && name != column && placeOf(name) > place;
        });
    };
    std::vector<std::pair<const std::string*, const NSData*>> inPlace;
    if (statement) {
        int index = 1;
        if (row.insert) {
            sqlite3_bind_int64(statement, index++, pk);
        }
        size_t place = 0;
        for (auto& [column, value] : row.values) {
            if (!made.bound[place++]) {
                continue;
            }
            const NSData* bytes = value.attribute && value.attribute->type == NSAttributeType::Binary
                                      ? value.bound().data()
                                      : nullptr;
            if (bytes && bytes->length() >= kBytesWrittenInPlace && !heldAfter(column)) {
                sqlite3_bind_zeroblob64(statement, index, bytes->length());
                inPlace.emplace_back(&column, bytes);
            } else if (value.attribute) {
                // The row holds (or refers to) the value until the statement is cleared below.
                bindValue(statement, index, *value.attribute, value.bound(), SQLITE_STATIC);
            } else if (value.integer) {
                sqlite3_bind_int64(statement, index, *value.integer);
            } else if (auto text = value.value.string()) {
                bindText(statement, index, *text);
            } else {
                sqlite3_bind_null(statement, index);
            }
            ++index;
        }
        if (!row.insert) {
            sqlite3_bind_int64(statement, index, pk);
        }
    }
    STEP_OR_FAIL(statement, "Could not write an object");
    for (const auto& [column, bytes] : inPlace) {
        if (auto written = writeBytesInPlace(*row.table, *column, pk, *bytes); !written) {
            return written;
        }
    }
    return {};
}

std::expected<void, NSError> StoreBackend::writeBytesInPlace(const Table& table, const std::string& column,
                                                             int64_t pk, const NSData& bytes) {
    // The row was stored with zeros of the value's length in the column; the bytes are written
    // over them a piece at a time, inside the save's transaction. Bound whole, the value would be
    // copied into the row SQLite builds to store it: a second copy as large as the value, held
    // while it writes. (SQLite keeps zeros unwritten in that row when no column after this one
    // holds anything; otherwise it makes them and then the row: flushRow binds such a value.)
    sqlite3_blob* blob = nullptr;
    int status = sqlite3_blob_open(_db, "main", table.name.c_str(), column.c_str(), pk, 1, &blob);
    constexpr size_t kPiece = 1u << 20;
    for (size_t at = 0; status == SQLITE_OK && at < bytes.length(); at += kPiece) {
        const size_t length = std::min(kPiece, bytes.length() - at);
        status = sqlite3_blob_write(blob, bytes.data() + at, static_cast<int>(length), static_cast<int>(at));
    }
    // A value cut short fails the save, which rolls the whole transaction back.
    const int closed = sqlite3_blob_close(blob);
    if (status != SQLITE_OK || closed != SQLITE_OK) {
        return std::unexpected(error(NSPersistentStoreSaveError, "Could not write an object"));
    }
    return {};
}

std::expected<void, NSError> StoreBackend::flushPendingAt(std::map<int64_t, PendingRow>::iterator at) {
    auto node = _pending.extract(at);
    if (auto written = flushRow(node.key(), node.mapped()); !written) {
        _pending.clear(); // the save fails and rolls back
        return written;
    }
    return {};
}

std::expected<void, NSError> StoreBackend::flushPending() {
    while (!_pending.empty()) {
        if (auto written = flushPendingAt(_pending.begin()); !written) {
            return written;
        }
    }
    return {};
}

std::expected<void, NSError> StoreBackend::flushPendingOf(int64_t pk) {
    auto found = _pending.find(pk);
    return found == _pending.end() ? std::expected<void, NSError>() : flushPendingAt(found);
}

std::expected<void, NSError> StoreBackend::flushPendingWith(const Table& table, const std::string& column) {
    for (auto it = _pending.begin(); it != _pending.end();) {
        const auto& values = it->second.values;
        const bool sets = it->second.table == &table &&
                          std::any_of(values.begin(), values.end(),
                                      [&](const auto& value) { return value.first == column; });
        if (!sets) {
            ++it;
            continue;
        }
        if (auto written = flushPendingAt(it++); !written) {
            return written;
        }
    }
    return {};
}

std::expected<void, NSError> StoreBackend::flushPendingOf(const std::vector<int64_t>& pks) {
    if (_pending.empty()) {
        return {};
    }
    // A long list: every buffered row, rather than a lookup per pk.
    if (pks.size() > _pending.size()) {
        return flushPending();
    }
    for (int64_t pk : pks) {
        if (auto written = flushPendingOf(pk); !written) {
            return written;
        }
    }
    return {};
}

std::optional<std::string> StoreBackend::storedEntityOf(int64_t pk) {
    for (auto* table : _tableOrder) {
        Statement entity(prepare(fmt::format("SELECT entity FROM {} WHERE pk = ?", quoted(table->name))));
        if (!entity) {
            return std::nullopt;
        }
        sqlite3_bind_int64(entity, 1, pk);
        if (sqlite3_step(entity) == SQLITE_ROW) {
            return columnText(entity, 0);
        }
    }
    return std::nullopt;
}

std::optional<std::string> StoreBackend::entityInTransaction(int64_t pk) {
    if (auto pending = _pending.find(pk); pending != _pending.end() && pending->second.insert) {
        for (auto& [column, value] : pending->second.values) {
            if (column == "entity") {
                return value.value.string();
            }
        }
    }
    return storedEntityOf(pk);
}

std::expected<int64_t, NSError> StoreBackend::newPrimaryKey() {
    if (_lastGivenPk == 0) {
        // Above every pk of the tables and every one given to an object deleted since. The
        // transaction's write lock keeps other writers from giving one meanwhile.
        std::string sql = fmt::format(
            "SELECT max(coalesce((SELECT CAST(value AS INTEGER) FROM store_metadata WHERE key = {}), 0)",
            literal(kPksGivenKey));
        for (auto* table : _tableOrder) {
            sql += fmt::format(", coalesce((SELECT max(pk) FROM {}), 0)", quoted(table->name));
        }
        Statement highest(prepare(sql + ", 0)"));
        if (!highest || sqlite3_step(highest) != SQLITE_ROW) {
            return std::unexpected(error(NSPersistentStoreSaveError, "Could not insert an object"));
        }
        _lastGivenPk = sqlite3_column_int64(highest, 0);
    }
    return ++_lastGivenPk;
}

std::expected<int64_t, NSError> StoreBackend::insertObject(const std::string& entity, bool saved) {
    auto* table = tableOf(entity);
    if (!table) {
        return std::unexpected(error(NSPersistentStoreSaveError, "Could not insert an object of " + entity));
    }
    auto given = newPrimaryKey();
    if (!given) {
        return given;
    }
    const int64_t pk = *given;
    Statement statement(prepare("INSERT INTO objects (entity, pk) VALUES (?, ?)"));
    if (statement) {
        bindText(statement, 1, entity);
        sqlite3_bind_int64(statement, 2, pk);
    }
    STEP_OR_FAIL(statement, "Could not insert an object");
    _insertedRows.insert(pk);
    // Its row is written with its values, at the end of the save or before a read.
    auto& row = _pending[pk];
    row.table = table;
    row.insert = true;
    row.set("entity", {nullptr, NSAny(entity), std::nullopt});
    row.set("version", {nullptr, {}, saved ? 1 : 0});
    row.set("saved", {nullptr, {}, saved ? 1 : 0});
    return pk;
}

std::expected<void, NSError> StoreBackend::markSaved(int64_t pk) {
    _insertOnly = false;
    auto* row = pendingRow(pk);
    if (!row) {
        return std::unexpected(error(NSPersistentStoreSaveError, "Could not insert an object"));
    }
    row->set("saved", {nullptr, {}, 1});
    row->set("version", {nullptr, {}, 1});
    return {};
}

std::expected<void, NSError> StoreBackend::setVersion(int64_t pk, int64_t version) {
    writesRowsOf(pk);
    auto* row = pendingRow(pk);
    if (!row) {
        return std::unexpected(error(NSPersistentStoreSaveError, "Could not update an object"));
    }
    row->set("version", {nullptr, {}, version});
    return {};
}

std::expected<void, NSError> StoreBackend::setAttribute(int64_t pk, const NSAttributeDescription& attribute,
                                                        const NSAny& value) {
    writesRowsOf(pk);
    // The value it replaces gives up its claim first, found from the row before the row changes.
    if (attribute.unique && mayHoldRows(_insertedRowsUniqueValues, pk, attribute.name)) {
        if (auto released = releaseUniqueValue(pk, attribute); !released) {
            return released;
        }
    }
    auto* row = pendingRow(pk, tableOf(attribute.declaringEntityName));
    if (!row) {
        return std::unexpected(error(NSPersistentStoreSaveError, "Could not write an attribute"));
    }
    row->set(attributeColumn(attribute.name), {&attribute, {}, std::nullopt, &value});
    if (attribute.unique) {
        if (auto claimed = writeUniqueValue(pk, attribute, value); !claimed) {
            return claimed;
        }
    }
    return writeSubstringIndex(pk, attribute, value);
}

std::expected<void, NSError>
StoreBackend::writeSubstringIndex(int64_t pk, const NSAttributeDescription& attribute, const NSAny& value) {
    if (!attribute.substringIndexOptions) {
        return {};
    }
    const std::string name = qualifiedName(attribute.declaringEntityName, attribute.name);
    auto index = _substringIndexes.find(name);
    if (index == _substringIndexes.end()) {
        return {};
    }
    const std::string table = substringIndexTable(name);
    // An object this transaction inserted has no entry yet (primary keys are never used again).
    if (!_insertedRows.contains(pk)) {
        Statement remove(prepare(fmt::format("DELETE FROM \"{}\" WHERE rowid = ?", table)));
        if (remove) {
            sqlite3_bind_int64(remove, 1, pk);
        }
        STEP_OR_FAIL(remove, "Could not write an attribute");
    }
    if (auto text = value.string()) {
        Statement insert(
            prepare(fmt::format("INSERT INTO \"{}\" (rowid, value) VALUES (?, sv_fold(?, ?))", table)));
        if (insert) {
            sqlite3_bind_int64(insert, 1, pk);
            bindText(insert, 2, *text);
            sqlite3_bind_int64(insert, 3, static_cast<int64_t>(index->second));
        }
        STEP_OR_FAIL(insert, "Could not write an attribute");
    }
    return {};
}

std::expected<void, NSError> StoreBackend::setToOne(const RelationshipStorage& storage, int64_t source,
                                                    std::optional<int64_t> target,
                                                    std::optional<int64_t> position) {
    writesRowsOf(source);
    if (auto* kept = columnRel(storage.rel)) {
        auto* row = pendingRow(source, kept->table);
        if (!row) {
            return std::unexpected(error(NSPersistentStoreSaveError, "Could not write a relationship"));
        }
        row->set(kept->column, {nullptr, {}, target});
        if (!kept->position.empty()) {
            row->set(kept->position,
                     {nullptr, {}, target ? std::optional<int64_t>(position.value_or(0)) : std::nullopt});
        }
        return {};
    }
    if (mayHoldRows(_insertedRowsLinks, source, storage.rel)) {
        Statement remove(prepare("DELETE FROM links WHERE rel = ? AND src = ?"));
        if (remove) {
            bindText(remove, 1, storage.rel);
            sqlite3_bind_int64(remove, 2, source);
        }
        STEP_OR_FAIL(remove, "Could not write a relationship");
    }
    if (!target) {
        return {};
    }
    return addLink(storage, source, *target, position);
}

std::expected<void, NSError> StoreBackend::addLink(const RelationshipStorage& storage, int64_t source,
                                                   int64_t target, std::optional<int64_t> position) {
    if (columnRel(storage.rel)) {
        return setToOne(storage, source, target, position);
    }
    writesRowsOf(source);
    wroteRows(_insertedRowsLinks, source, storage.rel);
    int64_t pos = 0;
    if (position) {
        pos = *position;
    }
    Statement write(prepare("INSERT OR REPLACE INTO links (rel, src, dst, pos) VALUES (?, ?, ?, ?)"));
    if (write) {
        bindText(write, 1, storage.rel);
        sqlite3_bind_int64(write, 2, source);
        sqlite3_bind_int64(write, 3, target);
        sqlite3_bind_int64(write, 4, pos);
    }
    STEP_OR_FAIL(write, "Could not write a relationship");
    return {};
}

std::expected<void, NSError> StoreBackend::removeLink(const RelationshipStorage& storage, int64_t source,
                                                      int64_t target) {
    _insertOnly = false;
    if (auto* kept = columnRel(storage.rel)) {
        if (auto flushed = flushPending(); !flushed) {
            return flushed;
        }
        Statement remove(prepare(fmt::format(
            "UPDATE {0} SET {1} = NULL{2} WHERE pk = ? AND {1} = ?", quoted(kept->table->name),
            quoted(kept->column), kept->position.empty() ? "" : ", " + quoted(kept->position) + " = NULL")));
        if (remove) {
            sqlite3_bind_int64(remove, 1, source);
            sqlite3_bind_int64(remove, 2, target);
        }
        STEP_OR_FAIL(remove, "Could not write a relationship");
        return {};
    }
    Statement remove(prepare("DELETE FROM links WHERE rel = ? AND src = ? AND dst = ?"));
    if (remove) {
        bindText(remove, 1, storage.rel);
        sqlite3_bind_int64(remove, 2, source);
        sqlite3_bind_int64(remove, 3, target);
    }
    STEP_OR_FAIL(remove, "Could not write a relationship");
    return {};
}

std::expected<void, NSError> StoreBackend::setPositions(const RelationshipStorage& storage, int64_t owner,
                                                        const std::vector<int64_t>& others) {
    _insertOnly = false;
    std::string sql;
    if (auto* kept = columnRel(storage.rel)) {
        if (kept->position.empty()) {
            return {};
        }
        if (auto flushed = flushPending(); !flushed) {
            return flushed;
        }
        // The other side's rows keep the order (this side is the to-many).
        sql = storage.isSource
                  ? fmt::format("UPDATE {} SET {} = ?1 WHERE ?2 IS NOT NULL AND pk = ?3 AND {} = ?4",
                                quoted(kept->table->name), quoted(kept->position), quoted(kept->column))
                  : fmt::format("UPDATE {} SET {} = ?1 WHERE ?2 IS NOT NULL AND {} = ?3 AND pk = ?4",
                                quoted(kept->table->name), quoted(kept->position), quoted(kept->column));
    } else {
        sql = storage.isSource ? "UPDATE links SET pos = ?1 WHERE rel = ?2 AND src = ?3 AND dst = ?4"
                               : "UPDATE links SET pos = ?1 WHERE rel = ?2 AND dst = ?3 AND src = ?4";
    }
    for (size_t i = 0; i < others.size(); ++i) {
        Statement update(prepare(sql));
        if (update) {
            sqlite3_bind_int64(update, 1, static_cast<int64_t>(i));
            bindText(update, 2, storage.rel);
            sqlite3_bind_int64(update, 3, owner);
            sqlite3_bind_int64(update, 4, others[i]);
        }
        STEP_OR_FAIL(update, "Could not write an order");
    }
    return {};
}

std::expected<int64_t, NSError> StoreBackend::nextPosition(const std::string& rel, int64_t target) {
    std::string sql = "SELECT coalesce(max(pos) + 1, 0) FROM links WHERE rel = ?1 AND dst = ?2";
    if (auto* kept = columnRel(rel)) {
        if (kept->position.empty()) {
            return 0;
        }
        // Members this save linked count too (rows that do not set the column add none).
        if (auto flushed = flushPendingWith(*kept->table, kept->column); !flushed) {
            return std::unexpected(flushed.error());
        }
        sql = fmt::format("SELECT coalesce(max({}) + 1, 0) FROM {} WHERE ?1 IS NOT NULL AND {} = ?2",
                          quoted(kept->position), quoted(kept->table->name), quoted(kept->column));
    }
    Statement statement(prepare(sql));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreSaveError, "Could not read an order"));
    }
    bindText(statement, 1, rel);
    sqlite3_bind_int64(statement, 2, target);
    if (sqlite3_step(statement) != SQLITE_ROW) {
        return std::unexpected(error(NSPersistentStoreSaveError, "Could not read an order"));
    }
    return sqlite3_column_int64(statement, 0);
}

std::expected<void, NSError> StoreBackend::removeLinksOf(const RelationshipStorage& storage, int64_t pk) {
    _insertOnly = false;
    if (auto* kept = columnRel(storage.rel)) {
        if (storage.isSource) {
            return setToOne(storage, pk, std::nullopt, std::nullopt);
        }
        if (auto flushed = flushPending(); !flushed) {
            return flushed;
        }
        Statement remove(prepare(fmt::format(
            "UPDATE {0} SET {1} = NULL{2} WHERE {1} = ?", quoted(kept->table->name), quoted(kept->column),
            kept->position.empty() ? "" : ", " + quoted(kept->position) + " = NULL")));
        if (remove) {
            sqlite3_bind_int64(remove, 1, pk);
        }
        STEP_OR_FAIL(remove, "Could not delete a relationship");
        return {};
    }
    Statement remove(prepare(storage.isSource ? "DELETE FROM links WHERE rel = ? AND src = ?"
                                              : "DELETE FROM links WHERE rel = ? AND dst = ?"));
    if (remove) {
        bindText(remove, 1, storage.rel);
        sqlite3_bind_int64(remove, 2, pk);
    }
    STEP_OR_FAIL(remove, "Could not delete a relationship");
    return {};
}

std::expected<void, NSError>
StoreBackend::writeUniqueValue(int64_t pk, const NSAttributeDescription& attribute, const NSAny& value) {
    if (value.isNil()) {
        return {};
    }
    auto entity = entityInTransaction(pk);
    if (!entity) {
        return {}; // no such object: nothing to claim for it
    }
    wroteRows(_insertedRowsUniqueValues, pk, attribute.name);
    Statement claim(prepare("INSERT INTO unique_values (scope, value, pk) VALUES (?2, ?3, ?1)"));
    if (!claim) {
        return std::unexpected(error(NSPersistentStoreSaveError, "Could not write an attribute"));
    }
    sqlite3_bind_int64(claim, 1, pk);
    bindText(claim, 2, qualifiedName(*entity, attribute.name));
    bindValue(claim, 3, attribute, value);
    const int step = sqlite3_step(claim);
    if (step == SQLITE_DONE) {
        return {};
    }
    if ((step & 0xff) == SQLITE_CONSTRAINT) {
        auto failure = error(NSManagedObjectConstraintMergeError,
                             fmt::format("Another object already has this {}", attribute.name));
        return std::unexpected(failure);
    }
    return std::unexpected(error(NSPersistentStoreSaveError, "Could not write an attribute"));
}

// The object's claim of the value its row holds, found by its key. Values set earlier in this
// transaction (each claimed when it was set) are written first, so the file's row holds the value
// claimed last. A store made before values were claimed may hold a value twice: the row belongs
// to the object that claimed it, which the pk test keeps.
std::expected<void, NSError> StoreBackend::releaseUniqueValue(int64_t pk,
                                                              const NSAttributeDescription& attribute) {
    auto* table = tableOf(attribute.declaringEntityName);
    const std::string column = attributeColumn(attribute.name);
    if (!table || !hasColumn(*table, column)) {
        return {};
    }
    if (auto flushed = flushPendingOf(pk); !flushed) {
        return flushed;
    }
    Statement release(prepare(fmt::format(
        "DELETE FROM unique_values WHERE scope = (SELECT entity || '.' || ?2 FROM {1} WHERE pk = ?1)"
        " AND value = (SELECT {0} FROM {1} WHERE pk = ?1) AND pk = ?1",
        quoted(column), quoted(table->name))));
    if (release) {
        sqlite3_bind_int64(release, 1, pk);
        bindText(release, 2, attribute.name);
    }
    STEP_OR_FAIL(release, "Could not write an attribute");
    return {};
}

std::expected<void, NSError> StoreBackend::releaseUniqueValues(int64_t pk,
                                                               const NSEntityDescription& entity) {
    _insertOnly = false;
    for (auto* attribute : entity.attributes()) {
        if (attribute->unique) {
            if (auto released = releaseUniqueValue(pk, *attribute); !released) {
                return released;
            }
        }
    }
    return {};
}

std::expected<void, NSError> StoreBackend::deleteObject(int64_t pk) {
    // Its row in `objects` is found by its entity; without one (no such object) every row is looked at.
    const auto entity = entityInTransaction(pk);
    _pending.erase(pk);
    _highestDeletedPk = std::max(_highestDeletedPk, pk);
    std::vector<std::string> statements;
    for (auto& [root, table] : _tables) {
        statements.push_back(fmt::format("DELETE FROM {} WHERE pk = ?1", quoted(table.name)));
    }
    statements.emplace_back(entity ? "DELETE FROM objects WHERE entity = ?2 AND pk = ?1"
                                   : "DELETE FROM objects WHERE pk = ?1");
    for (auto& sql : statements) {
        Statement statement(prepare(sql));
        if (statement) {
            sqlite3_bind_int64(statement, 1, pk);
            if (entity) {
                bindText(statement, 2, *entity);
            }
        }
        STEP_OR_FAIL(statement, "Could not delete an object");
    }
    for (auto& [name, options] : _substringIndexes) {
        Statement statement(
            prepare(fmt::format("DELETE FROM \"{}\" WHERE rowid = ?", substringIndexTable(name))));
        if (statement) {
            sqlite3_bind_int64(statement, 1, pk);
        }
        STEP_OR_FAIL(statement, "Could not delete an object");
    }
    return {};
}

} // namespace coredata_detail
