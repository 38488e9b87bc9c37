#include "coredata/detail/StoreBackend.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStore.h"
#include "foundation/NSStringFolding.h"
#include "foundation/NSUUID.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace coredata_detail {

// What the rows statement reads for objects of a set of entities: every attribute but the
// large values kept out of it (names that are storedLazily in every entity that has them), and
// the to-one relationships of the entities. The statement's text depends on the model alone
// (RowStatement), so one prepared statement serves every set of entities and every page: what
// differs between sets is bound.
struct StoreBackend::RowShape {
    // In name order: their values are left out in SQL, so large documents are not read.
    std::vector<std::string> lazyNames;
    struct ToOne {
        RelationshipStorage storage;
        const NSRelationshipDescription* relationship = nullptr;
        std::string name;
        // The entity of every target, when the link alone tells the target: the relationship has
        // an inverse (whose deletion removes the link) and its entity has no subentities. Empty:
        // the statement reads the target's row.
        std::string targetEntity;
    };
    std::vector<ToOne> toOnes;
    // The to-ones kept from the objects' own side (0: the objects are `src` of the links) and
    // from the other side (1), each bound as a JSON array of their `rel`. `parts` maps a place in
    // the array to the place in toOnes.
    struct Side {
        std::string rels = "[]";
        std::vector<size_t> parts;
    };
    std::array<Side, 2> sides;

    // How the rows of one entity's objects are read back.
    struct EntityShape {
        std::shared_ptr<NSEntityDescription> entity;
        // The loaded attributes by name (the order in which the statement gives them).
        std::vector<std::pair<std::string_view, const NSAttributeDescription*>> byName;
        // The entity's to-one relationships, the order of StoredRow::toOne.
        std::vector<const NSRelationshipDescription*> toOnes;
        // For each part of the statement (toOnes above), the place of its relationship in the
        // entity's, or -1 when the entity has no such relationship.
        std::vector<int> placeOfPart;
    };
    std::unordered_map<std::string, std::unique_ptr<EntityShape>> entityShapes;

    const EntityShape* entityShape(const NSManagedObjectModel& model, const std::string& name) {
        auto& shape = entityShapes[name];
        if (shape) {
            return shape.get();
        }
        auto entity = model.entityNamed(name);
        if (!entity) {
            entityShapes.erase(name);
            return nullptr;
        }
        shape = std::make_unique<EntityShape>();
        shape->entity = entity;
        for (auto* attribute : entity->attributes()) {
            if (!attribute->storedLazily) {
                shape->byName.emplace_back(attribute->name, attribute);
            }
        }
        std::sort(shape->byName.begin(), shape->byName.end());
        for (auto* relationship : entity->relationships()) {
            if (!relationship->toMany) {
                shape->toOnes.push_back(relationship);
            }
        }
        for (auto& toOne : toOnes) {
            auto found = std::find(shape->toOnes.begin(), shape->toOnes.end(), toOne.relationship);
            shape->placeOfPart.push_back(
                found == shape->toOnes.end() ? -1 : static_cast<int>(found - shape->toOnes.begin()));
        }
        return shape.get();
    }
};

namespace {

const char* const kStoreFormat = "velloe-coredata";

#define UNIQUE_VALUES_SCHEMA                                                                                 \
    "CREATE TABLE IF NOT EXISTS unique_values (scope TEXT NOT NULL, value NOT NULL, pk INTEGER NOT NULL,"    \
    " PRIMARY KEY (scope, value)) WITHOUT ROWID;"                                                            \
    "CREATE INDEX IF NOT EXISTS unique_values_by_object ON unique_values (pk, scope);"

// Created on every writable open, so stores made before it get it too.
const char* const kLinkValuesSchema =
    "CREATE TABLE IF NOT EXISTS ordered_links (rel TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS link_values (pk INTEGER NOT NULL, name TEXT NOT NULL, rel TEXT NOT NULL,"
    " owner INTEGER NOT NULL, value, PRIMARY KEY (pk, name, rel)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS link_values_in_order ON link_values (rel, owner, name, value, pk);"
    "CREATE TRIGGER IF NOT EXISTS link_values_link_added AFTER INSERT ON links"
    " WHEN NEW.rel IN (SELECT rel FROM ordered_links) BEGIN"
    " INSERT OR REPLACE INTO link_values (pk, name, rel, owner, value)"
    " SELECT pk, name, NEW.rel, NEW.dst, value FROM indexed_values WHERE pk = NEW.src; END;"
    // Finds the rows by the object's key: matched on (rel, owner) the planner walked every row of
    // the owner, so unlinking each note of a folder cost as much as the folder was big. Stores
    // made before have the old trigger under the old name; it goes first.
    "DROP TRIGGER IF EXISTS link_values_link_removed;"
    "CREATE TRIGGER IF NOT EXISTS link_values_link_unlinked AFTER DELETE ON links"
    " WHEN OLD.rel IN (SELECT rel FROM ordered_links) BEGIN"
    " DELETE FROM link_values WHERE pk = OLD.src AND +rel = OLD.rel AND +owner = OLD.dst; END;"
    "CREATE TRIGGER IF NOT EXISTS link_values_value_added AFTER INSERT ON indexed_values BEGIN"
    " INSERT OR REPLACE INTO link_values (pk, name, rel, owner, value)"
    " SELECT NEW.pk, NEW.name, l.rel, l.dst, NEW.value FROM ordered_links r CROSS JOIN"
    " links l ON l.rel = r.rel AND l.src = NEW.pk; END;"
    "CREATE TRIGGER IF NOT EXISTS link_values_value_changed AFTER UPDATE ON indexed_values BEGIN"
    " DELETE FROM link_values WHERE pk = OLD.pk AND name = OLD.name;"
    " INSERT OR REPLACE INTO link_values (pk, name, rel, owner, value)"
    " SELECT NEW.pk, NEW.name, l.rel, l.dst, NEW.value FROM ordered_links r CROSS JOIN"
    " links l ON l.rel = r.rel AND l.src = NEW.pk; END;"
    "CREATE TRIGGER IF NOT EXISTS link_values_value_removed AFTER DELETE ON indexed_values BEGIN"
    " DELETE FROM link_values WHERE pk = OLD.pk AND name = OLD.name; END;";

// "[1,2,3]", for json_each.
std::string jsonList(const std::vector<int64_t>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        list += (i ? "," : "") + std::to_string(values[i]);
    }
    return list + "]";
}

// "[\"a\",\"b\"]", for json_each: each text as a JSON string.
std::string jsonTextList(const std::vector<std::string>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        list += i ? ",\"" : "\"";
        for (unsigned char c : values[i]) {
            if (c == '"' || c == '\\') {
                list += '\\';
                list += static_cast<char>(c);
            } else if (c < 0x20) {
                list += fmt::format("\\u{:04x}", c);
            } else {
                list += static_cast<char>(c);
            }
        }
        list += '"';
    }
    return list + "]";
}

std::string qualifiedName(const std::string& entity, const std::string& name) {
    return entity + "." + name;
}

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

void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Binds an attribute value in the store's encoding of its type.
void bindValue(sqlite3_stmt* statement, int index, const NSAttributeDescription& attribute,
               const NSAny& value) {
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
        if (auto text = value.string()) {
            bindText(statement, index, *text);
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
                sqlite3_bind_blob(statement, index, data->data(), static_cast<int>(data->length()),
                                  SQLITE_TRANSIENT);
            }
        } else {
            sqlite3_bind_null(statement, index);
        }
        return;
    }
}

NSAny columnValue(sqlite3_stmt* statement, int column, const NSAttributeDescription& attribute) {
    const int kind = sqlite3_column_type(statement, column);
    if (kind == SQLITE_NULL) {
        return {};
    }
    switch (attribute.type) {
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
        return NSAny(static_cast<int64_t>(sqlite3_column_int64(statement, column)));
    case NSAttributeType::Double:
    case NSAttributeType::Float:
        return NSAny(sqlite3_column_double(statement, column));
    case NSAttributeType::Boolean:
        return NSAny(sqlite3_column_int64(statement, column) != 0);
    case NSAttributeType::String:
    case NSAttributeType::UUID: {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return NSAny(
            std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, column))));
    }
    case NSAttributeType::Date:
        return NSAny(NSDate(sqlite3_column_double(statement, column)));
    case NSAttributeType::Binary: {
        auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
        const int length = sqlite3_column_bytes(statement, column);
        return NSAny(NSData(std::vector<uint8_t>(bytes, bytes + length)));
    }
    }
    return {};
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

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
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
    const bool versioned = sqlite3_column_count(statement) > 2; // a third column is the version
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        auto& ref =
            result.emplace_back(StoredRef{sqlite3_column_int64(statement, 0), columnText(statement, 1)});
        if (versioned) {
            ref.version = sqlite3_column_int64(statement, 2);
        }
    }
    if (step == SQLITE_INTERRUPT) {
        return std::unexpected(error(NSUserCancelledError, what + " (cancelled)"));
    }
    if (step != SQLITE_DONE) {
        return std::unexpected(error(NSPersistentStoreOperationError, what));
    }
    return result;
}

NSError StoreBackend::error(int64_t code, const std::string& what) const {
    NSDictionary info{{NSLocalizedDescriptionKey, NSAny(what)}};
    if (_db) {
        info[NSSQLiteErrorDomain] = NSAny(static_cast<int64_t>(sqlite3_extended_errcode(_db)));
        info[NSDebugDescriptionErrorKey] = NSAny(std::string(sqlite3_errmsg(_db)));
    }
    if (!_path.empty()) {
        info[NSFilePathErrorKey] = NSAny(_path);
    }
    return NSError(NSCocoaErrorDomain, code, std::move(info));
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
    return statement;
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
    if ((!_path.empty() && !exec("PRAGMA cache_size=-16384")) || !exec("PRAGMA synchronous=FULL")) {
        return std::unexpected(error(NSPersistentStoreOpenError, "The store could not be configured"));
    }
    return {};
}

std::expected<void, NSError> StoreBackend::connect(bool immutable) {
    for (auto& [sql, statement] : _statements) {
        sqlite3_finalize(statement);
    }
    _statements.clear();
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
    if (!flockWithin(_lockFd, LOCK_EX, _busyTimeoutMs)) {
        _exclusiveDepth = 0;
        return std::unexpected(error(NSPersistentStoreTimeoutError,
                                     "The store is busy (a reader of another store object holds it)"));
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
    if (!flockWithin(_lockFd, LOCK_SH, _busyTimeoutMs)) {
        return std::unexpected(error(NSPersistentStoreTimeoutError, "The store is busy (a writer holds it)"));
    }
    _sharedDepth = 1;
    ReadScope scope(this);
    if (fileExists(_path + "-wal") || fileExists(_path + "-journal")) {
        // Another connection has the file open (or a killed one left its log): read it as an
        // ordinary read-only connection, which follows the log and makes no file that is not
        // there already.
        if (auto connected = connect(false); !connected) {
            return std::unexpected(connected.error());
        }
        return scope;
    }
    struct stat info {};
    if (::stat(_path.c_str(), &info) != 0) {
        return std::unexpected(
            error(NSPersistentStoreOpenError, fmt::format("The store file is gone: {}", _path)));
    }
    const FileStamp now{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                        static_cast<uint64_t>(info.st_size),
                        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    if (_db && now == _stamp) {
        return scope;
    }
    // A writer changed the file since (and closed it again): connect afresh.
    if (auto connected = connect(true); !connected) {
        return std::unexpected(connected.error());
    }
    _stamp = now;
    return scope;
}

void StoreBackend::unlockShared() {
    if (_sharedDepth > 0 && --_sharedDepth == 0) {
        ::flock(_lockFd, LOCK_UN);
    }
}

std::expected<std::unique_ptr<StoreBackend>, NSError> StoreBackend::open(const std::string& type,
                                                                         const std::string& path,
                                                                         const NSDictionary& options,
                                                                         const NSManagedObjectModel& model) {
    configureSQLiteOnce();
    std::unique_ptr<StoreBackend> backend(new StoreBackend());
    const bool inMemory = type == NSInMemoryStoreType;
    backend->_path = inMemory ? std::string() : path;
    auto openError = [&](const std::string& what) {
        return std::unexpected(backend->error(NSPersistentStoreOpenError, what));
    };
    if (!inMemory && path.empty()) {
        return openError("A SQLite store needs a file path");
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
        backend->_lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (backend->_lockFd < 0) {
            return openError(fmt::format("The store file could not be opened: {}", path));
        }
        auto scope = backend->lockForReading();
        if (!scope) {
            return std::unexpected(
                backend->error(NSPersistentStoreOpenError, scope.error().localizedDescription()));
        }
        reading.emplace(std::move(*scope));
    } else if (auto connected = backend->connect(false); !connected) {
        return std::unexpected(connected.error());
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
        backend->_lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (backend->_lockFd < 0) {
            return openError(fmt::format("The store file could not be opened: {}", path));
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
    if (*version > NSSQLiteStoreSchemaVersion) {
        return std::unexpected(backend->error(
            NSPersistentStoreIncompatibleVersionHashError,
            fmt::format("The store was written by a newer version (schema {}, this build reads {})", *version,
                        NSSQLiteStoreSchemaVersion)));
    }
    if (backend->_readOnly && *version == 0) {
        return openError(fmt::format("The file is not a store: {}", path));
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
            const char* schema =
                "CREATE TABLE store_metadata (key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                "CREATE TABLE objects (pk INTEGER PRIMARY KEY AUTOINCREMENT, entity TEXT NOT NULL,"
                " version INTEGER NOT NULL DEFAULT 0, saved INTEGER NOT NULL DEFAULT 0);"
                "CREATE INDEX objects_by_entity ON objects (entity, pk);"
                // A rowid table: values may be large documents, which WITHOUT ROWID tables keep badly.
                "CREATE TABLE attributes (pk INTEGER NOT NULL, name TEXT NOT NULL, value, PRIMARY KEY (pk, "
                "name));"
                "CREATE TABLE indexed_values (pk INTEGER NOT NULL, name TEXT NOT NULL, value,"
                " PRIMARY KEY (pk, name)) WITHOUT ROWID;"
                "CREATE INDEX indexed_values_by_value ON indexed_values (name, value, pk);"
                "CREATE TABLE links (rel TEXT NOT NULL, src INTEGER NOT NULL, dst INTEGER NOT NULL,"
                " pos INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (rel, src, dst)) WITHOUT ROWID;"
                "CREATE INDEX links_by_destination ON links (rel, dst, pos, src);" UNIQUE_VALUES_SCHEMA;
            if (!backend->exec(schema)) {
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
        for (auto& [sql, statement] : backend->_statements) {
            sqlite3_finalize(statement);
        }
        backend->_statements.clear();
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
    // What the fills below need to know of the file, read once: the markers came with the
    // metadata, and the schema's objects come in one query.
    {
        Statement objects(backend->prepare("SELECT type, name FROM sqlite_master WHERE type = 'trigger'"
                                           " OR name = 'unique_values'"));
        int step = SQLITE_DONE;
        while (objects && (step = sqlite3_step(objects)) == SQLITE_ROW) {
            const std::string type = columnText(objects, 0);
            const std::string name = columnText(objects, 1);
            if (name == "unique_values") {
                backend->_uniqueValuesTable = true;
            } else if (type == "trigger" && name.starts_with("link_values_") &&
                       name != "link_values_link_removed") {
                ++backend->_linkValuesTriggers;
            }
        }
        if (!objects || step != SQLITE_DONE) {
            return openError(fmt::format("The store schema could not be read: {}", path));
        }
    }
    if (auto filled = backend->fillIndexes(model); !filled) {
        return std::unexpected(
            backend->error(NSPersistentStoreOpenError, filled.error().localizedDescription()));
    }
    if (auto filled = backend->fillUniqueValues(model); !filled) {
        return std::unexpected(
            backend->error(NSPersistentStoreOpenError, filled.error().localizedDescription()));
    }
    if (auto prepared = backend->prepareLinkValues(model); !prepared) {
        return std::unexpected(
            backend->error(NSPersistentStoreOpenError, prepared.error().localizedDescription()));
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
    if (_readOnly) {
        // Uses link_values as far as the writers keep it.
        Statement rels(prepare("SELECT rel FROM ordered_links"));
        while (rels && sqlite3_step(rels) == SQLITE_ROW) {
            _orderedRels.insert(columnText(rels, 0));
        }
    }
    _uuid = std::move(uuid);
    _opened.store(true, std::memory_order_release);
    return {};
}

std::expected<void, NSError> StoreBackend::prepareLinkValues(const NSManagedObjectModel& model) {
    std::set<std::string> wanted;
    for (auto& entity : model.entities()) {
        for (auto* relationship : entity->relationships()) {
            if (relationship->toMany) {
                continue;
            }
            auto storage = storageForRelationship(model, *relationship);
            if (storage.isSource) {
                wanted.insert(storage.rel);
            }
        }
    }
    // Most opens find it in place and write nothing (another process may be saving meanwhile).
    {
        std::set<std::string> present;
        Statement rels(prepare("SELECT rel FROM ordered_links"));
        while (rels && sqlite3_step(rels) == SQLITE_ROW) {
            present.insert(columnText(rels, 0));
        }
        if (rels && present == wanted && _linkValuesTriggers == 5) {
            _orderedRels = std::move(wanted);
            return {};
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
    if (!exec(kLinkValuesSchema)) {
        return failed("Could not index the store's relationships");
    }
    std::set<std::string> present;
    {
        Statement rels(prepare("SELECT rel FROM ordered_links"));
        int step = SQLITE_DONE;
        while (rels && (step = sqlite3_step(rels)) == SQLITE_ROW) {
            present.insert(columnText(rels, 0));
        }
        if (!rels || step != SQLITE_DONE) {
            return failed("Could not index the store's relationships");
        }
    }
    if (present != wanted) {
        if (!exec("DELETE FROM ordered_links; DELETE FROM link_values;")) {
            return failed("Could not index the store's relationships");
        }
        for (auto& rel : wanted) {
            Statement insert(prepare("INSERT INTO ordered_links (rel) VALUES (?)"));
            if (!insert) {
                return failed("Could not index the store's relationships");
            }
            bindText(insert, 1, rel);
            if (sqlite3_step(insert) != SQLITE_DONE) {
                return failed("Could not index the store's relationships");
            }
        }
        if (!exec("INSERT INTO link_values (pk, name, rel, owner, value)"
                  " SELECT v.pk, v.name, l.rel, l.dst, v.value FROM ordered_links r CROSS JOIN links l"
                  " ON l.rel = r.rel CROSS JOIN indexed_values v ON v.pk = l.src")) {
            return failed("Could not index the store's relationships");
        }
    }
    if (auto committed = commit(); !committed) {
        return committed;
    }
    _orderedRels = std::move(wanted);
    return {};
}

// Stores made before unique values were kept get the table, and each unique attribute gets
// its rows the first time the model names it. A store that already holds a value twice keeps
// both objects (the first takes the row); a new duplicate is refused from then on.
std::expected<void, NSError> StoreBackend::fillUniqueValues(const NSManagedObjectModel& model) {
    bool tableKnown = _uniqueValuesTable;
    for (auto& entity : model.entities()) {
        for (auto* attribute : entity->attributes()) {
            if (!attribute->unique || attribute->declaringEntityName != entity->name()) {
                continue;
            }
            const std::string marker =
                "unique:" + qualifiedName(attribute->declaringEntityName, attribute->name);
            if (tableKnown && _markers.contains(marker)) {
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
            if (!tableKnown) {
                if (!exec(UNIQUE_VALUES_SCHEMA)) {
                    return failed("Could not add the unique values to the store");
                }
                // Statements prepared before the table existed are stale.
                for (auto& [sql, statement] : _statements) {
                    sqlite3_finalize(statement);
                }
                _statements.clear();
                tableKnown = true;
            }
            for (auto& kind : entity->selfAndAllSubentities()) {
                Statement fill(
                    prepare("INSERT OR IGNORE INTO unique_values (scope, value, pk)"
                            " SELECT o.entity || '.' || ?, a.value, o.pk FROM objects o"
                            " JOIN attributes a ON a.pk = o.pk AND a.name = ?"
                            " WHERE o.entity = ? AND o.saved = 1 AND a.value IS NOT NULL ORDER BY o.pk"));
                if (!fill) {
                    return failed("Could not fill the unique values of the store");
                }
                bindText(fill, 1, attribute->name);
                bindText(fill, 2, attribute->name);
                bindText(fill, 3, kind->name());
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
            if ((present != _substringIndexes.end() && present->second == options) ||
                !isPlainIdentifier(name)) {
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
            const std::string table = substringIndexTable(name);
            // Another writer may have made it meanwhile: the marker is read again under the lock.
            {
                Statement marker(prepare("SELECT value FROM store_metadata WHERE key = ?"));
                if (!marker) {
                    return failed("Could not index the store's text");
                }
                bindText(marker, 1, "textindex:" + name);
                const int step = sqlite3_step(marker);
                if (step == SQLITE_ROW && static_cast<uint64_t>(sqlite3_column_int64(marker, 0)) == options) {
                    rollback();
                    _substringIndexes[name] = options;
                    continue;
                }
            }
            if (!exec(fmt::format("DROP TABLE IF EXISTS \"{0}\";"
                                  " CREATE VIRTUAL TABLE \"{0}\" USING fts5(value, tokenize = 'trigram "
                                  "case_sensitive 1')",
                                  table)
                          .c_str())) {
                return failed("Could not index the store's text");
            }
            // Statements prepared before the table changed are stale.
            for (auto& [sql, statement] : _statements) {
                sqlite3_finalize(statement);
            }
            _statements.clear();
            for (auto& kind : entity->selfAndAllSubentities()) {
                Statement fill(
                    prepare(fmt::format("INSERT INTO \"{}\" (rowid, value) SELECT o.pk, sv_fold(a.value, ?)"
                                        " FROM objects o JOIN attributes a ON a.pk = o.pk AND a.name = ?"
                                        " WHERE o.entity = ? AND typeof(a.value) = 'text'",
                                        table)));
                if (!fill) {
                    return failed("Could not index the store's text");
                }
                sqlite3_bind_int64(fill, 1, static_cast<int64_t>(options));
                bindText(fill, 2, attribute->name);
                bindText(fill, 3, kind->name());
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

bool StoreBackend::servesInSortOrder(const CandidateHint& hint) const {
    return hint.kind == CandidateHint::Kind::Link && hint.link.isSource &&
           _orderedRels.contains(hint.link.rel);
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

std::expected<void, NSError> StoreBackend::fillIndexes(const NSManagedObjectModel& model) {
    for (auto& entity : model.entities()) {
        for (auto* attribute : entity->attributes()) {
            if (!attribute->indexed || attribute->declaringEntityName != entity->name()) {
                continue;
            }
            const std::string name = qualifiedName(attribute->declaringEntityName, attribute->name);
            const std::string marker = "index:" + name;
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
                Statement fill(
                    prepare("INSERT OR IGNORE INTO indexed_values (pk, name, value) SELECT o.pk, ?, a.value "
                            "FROM objects o"
                            " LEFT JOIN attributes a ON a.pk = o.pk AND a.name = ? WHERE o.entity = ?"));
                if (!fill) {
                    return failed("Could not index the store");
                }
                bindText(fill, 1, name);
                bindText(fill, 2, attribute->name);
                bindText(fill, 3, kind->name());
                if (sqlite3_step(fill) != SQLITE_DONE) {
                    return failed("Could not index the store");
                }
            }
            Statement mark(prepare("INSERT OR REPLACE INTO store_metadata (key, value) VALUES (?, 1)"));
            if (!mark) {
                return failed("Could not index the store");
            }
            bindText(mark, 1, marker);
            if (sqlite3_step(mark) != SQLITE_DONE) {
                return failed("Could not index the store");
            }
            if (auto committed = commit(); !committed) {
                return committed;
            }
        }
    }
    return {};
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

StoreBackend::RowShape& StoreBackend::rowShape(const NSManagedObjectModel& model,
                                               const std::vector<std::string>& entities) {
    std::string key;
    for (auto& name : entities) {
        key += name + '\n';
    }
    auto& shape = _rowShapes[{&model, key}];
    if (shape) {
        return *shape;
    }
    shape = std::make_unique<RowShape>();
    std::vector<std::shared_ptr<NSEntityDescription>> described;
    if (entities.empty()) {
        described = model.entities();
    } else {
        for (auto& name : entities) {
            if (auto entity = model.entityNamed(name)) {
                described.push_back(entity);
            }
        }
    }
    // The model's descriptions outlive the shape: their names are not copied.
    std::map<std::string_view, bool> lazy; // name -> lazy in every entity that has it
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (auto& entity : described) {
        for (auto* attribute : entity->attributes()) {
            auto [it, added] = lazy.emplace(attribute->name, attribute->storedLazily);
            if (!added) {
                it->second = it->second && attribute->storedLazily;
            }
        }
        for (auto* relationship : entity->relationships()) {
            if (relationship->toMany ||
                !seen.insert({relationship->declaringEntityName, relationship->name}).second) {
                continue;
            }
            std::string targetEntity;
            auto destination = model.entityNamed(relationship->destinationEntityName);
            if (destination && !relationship->inverseName.empty() && destination->subentities().empty()) {
                targetEntity = destination->name();
            }
            shape->toOnes.push_back({storageForRelationship(model, *relationship), relationship,
                                     relationship->name, std::move(targetEntity)});
        }
    }
    for (auto& [name, isLazy] : lazy) {
        if (isLazy) {
            shape->lazyNames.emplace_back(name);
        }
    }
    for (size_t side = 0; side < shape->sides.size(); ++side) {
        auto& kept = shape->sides[side];
        std::vector<std::string> rels;
        for (size_t i = 0; i < shape->toOnes.size(); ++i) {
            if (shape->toOnes[i].storage.isSource == (side == 0)) {
                rels.push_back(shape->toOnes[i].storage.rel);
                kept.parts.push_back(i);
            }
        }
        kept.rels = jsonTextList(rels);
    }
    return *shape;
}

const StoreBackend::RowStatement& StoreBackend::rowStatement(const NSManagedObjectModel& model) {
    auto& statement = _rowStatements[&model];
    if (!statement.sql.empty()) {
        return statement;
    }
    std::set<std::string> lazyNames;
    for (auto& entity : model.entities()) {
        for (auto* attribute : entity->attributes()) {
            if (attribute->storedLazily) {
                lazyNames.insert(attribute->name);
            }
        }
        for (auto* relationship : entity->relationships()) {
            if (!relationship->toMany && !storageForRelationship(model, *relationship).isSource) {
                statement.otherSide = true;
            }
        }
    }
    statement.lazySlots = lazyNames.size();
    // Branch -1 (the third column): one row per object, its place in the list, entity and version.
    // Branch 0: the attributes, from the index of (pk, name); a lazy name's value is not read (the
    // CASE leaves the row's record unvisited). Branches 1 and 2: the to-ones kept from the object's
    // side and from the other, a row per link with the relationship's place in its array (a target
    // whose entity the link does not tell is looked up afterwards). The branches come in that
    // order, so an object's own row comes before the others. CROSS JOIN keeps the order of the
    // loops: the list outermost, but for the links, whose few relationships go around it (each JSON
    // array is parsed once per loop that opens it).
    // CASE with a base reads the name once; NULL for a slot the shape does not use matches nothing.
    std::string value = "a.value";
    if (statement.lazySlots > 0) {
        value = "CASE a.name";
        for (size_t i = 0; i < statement.lazySlots; ++i) {
            value += fmt::format(" WHEN ?{} THEN NULL", i + 2);
        }
        value += " ELSE a.value END";
    }
    statement.sql = "SELECT o.pk, j.key, -1, o.entity, o.version FROM json_each(?1) j"
                    " CROSS JOIN objects o ON o.pk = j.value AND o.saved = 1"
                    " UNION ALL SELECT a.pk, 0, 0, a.name, " +
                    value + " FROM json_each(?1) j CROSS JOIN attributes a ON a.pk = j.value";
    const size_t sideParameter = statement.lazySlots + 2;
    // A partial read looks each named attribute up by (pk, name), rather than visiting every
    // attribute of the object: the names' list is the middle loop. Its parameter comes after
    // the sides', so that both texts bind the others alike (the lazy names go unused).
    statement.namesParameter = static_cast<int>(sideParameter + 2);
    statement.partialSql = "SELECT o.pk, j.key, -1, o.entity, o.version FROM json_each(?1) j"
                           " CROSS JOIN objects o ON o.pk = j.value AND o.saved = 1"
                           " UNION ALL SELECT a.pk, 0, 0, a.name, a.value FROM json_each(?1) j"
                           " CROSS JOIN json_each(?" +
                           std::to_string(statement.namesParameter) +
                           ") n CROSS JOIN attributes a ON a.pk = j.value AND a.name = n.value";
    for (size_t side = 0; side < (statement.otherSide ? 2 : 1); ++side) {
        const char* self = side == 0 ? "src" : "dst";
        const char* other = side == 0 ? "dst" : "src";
        const std::string links = fmt::format(
            " UNION ALL SELECT l.{0}, r.key, {2}, NULL, l.{1} FROM json_each(?{3}) r"
            " CROSS JOIN json_each(?1) j CROSS JOIN links l ON l.rel = r.value AND l.{0} = j.value",
            self, other, side + 1, sideParameter + side);
        statement.sql += links;
        statement.partialSql += links;
    }
    return statement;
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
    RowShape& shape = rowShape(model, entities);
    const RowStatement& rows = rowStatement(model);
    Statement statement(prepare(attributeNames ? rows.partialSql : rows.sql));
    if (!statement) {
        return failed();
    }
    std::string names;
    if (attributeNames) {
        names = jsonTextList(*attributeNames);
        bindText(statement, rows.namesParameter, names);
    }
    const std::string list = jsonList(pks);
    bindText(statement, 1, list);
    int index = 2;
    for (size_t i = 0; i < rows.lazySlots; ++i, ++index) {
        if (i < shape.lazyNames.size()) {
            bindText(statement, index, shape.lazyNames[i]);
        } else {
            sqlite3_bind_null(statement, index); // no name equals NULL
        }
    }
    for (size_t side = 0; side < (rows.otherSide ? 2 : 1); ++side) {
        bindText(statement, index++, shape.sides[side].rels);
    }
    struct Read {
        int64_t place = 0;
        StoredRef ref;
        StoredRow row;
        const RowShape::EntityShape* entity = nullptr;
        size_t nextName = 0; // where the next attribute's name is looked for in entity->byName
    };
    // A partial read keeps each entity's few attributes packed, in one layout for the entity's rows.
    std::unordered_map<const RowShape::EntityShape*, std::shared_ptr<const AttributeValues::Layout>> layouts;
    auto packedLayout = [&](const RowShape::EntityShape& entity) {
        auto& layout = layouts[&entity];
        if (!layout) {
            auto places = std::make_shared<AttributeValues::Layout>();
            uint16_t next = 0;
            for (auto& name : *attributeNames) {
                auto* attribute = entity.entity->attributeNamed(name);
                if (!attribute || attribute->storedLazily) {
                    continue;
                }
                if (places->size() <= attribute->index) {
                    places->resize(attribute->index + 1, 0);
                }
                if ((*places)[attribute->index] == 0) {
                    (*places)[attribute->index] = ++next;
                }
            }
            layout = std::move(places);
        }
        return layout;
    };
    std::vector<Read> reads;
    std::unordered_map<int64_t, size_t> readOf; // pk -> place in reads
    // Links whose target's entity the link does not tell: (read, place of the to-one, target).
    std::vector<std::tuple<size_t, size_t, int64_t>> unresolved;
    Read* last = nullptr; // the object of the last row: the next is mostly its too
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const int64_t pk = sqlite3_column_int64(statement, 0);
        const int64_t part = sqlite3_column_int64(statement, 2);
        if (part < 0) {
            if (!readOf.emplace(pk, reads.size()).second) {
                continue;
            }
            auto& read = reads.emplace_back();
            read.place = ordered ? sqlite3_column_int64(statement, 1) : 0;
            read.ref = StoredRef{pk, columnText(statement, 3)};
            read.row.entity = read.ref.entity;
            read.row.version = sqlite3_column_int64(statement, 4);
            read.entity = shape.entityShape(model, read.row.entity);
            if (read.entity) {
                if (attributeNames) {
                    read.row.attributes.pack(packedLayout(*read.entity));
                } else {
                    read.row.attributes.reserve(read.entity->entity->attributeCount());
                }
                read.row.toOne.reserve(read.entity->toOnes.size());
                for (auto* relationship : read.entity->toOnes) {
                    read.row.toOne.emplace_back(relationship,
                                                std::nullopt); // nil unless a link says otherwise
                }
            }
            last = nullptr; // reads may have moved
            continue;
        }
        if (!last || last->ref.pk != pk) {
            auto found = readOf.find(pk);
            if (found == readOf.end()) {
                continue; // not a saved object: the objects' rows all come first
            }
            last = &reads[found->second];
        }
        Read& read = *last;
        if (!read.entity) {
            continue;
        }
        if (part == 0) {
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
            if (!text) {
                continue;
            }
            const std::string_view name(text, static_cast<size_t>(sqlite3_column_bytes(statement, 3)));
            // The names come in order: look on from the last one found, which walks the entity's
            // names once per object.
            auto& byName = read.entity->byName;
            auto it = byName.begin() + static_cast<std::ptrdiff_t>(std::min(read.nextName, byName.size()));
            if (it != byName.begin() && name < std::prev(it)->first) {
                it = byName.begin();
            }
            while (it != byName.end() && it->first < name) {
                ++it;
            }
            if (it == byName.end() || it->first != name) {
                continue; // an attribute the model does not have (any more), or a lazy one
            }
            read.nextName = static_cast<size_t>(it - byName.begin()) + 1;
            read.row.attributes.set(*it->second, columnValue(statement, 4, *it->second));
            continue;
        }
        if (part > static_cast<int64_t>(shape.sides.size())) {
            continue;
        }
        const auto& parts = shape.sides[static_cast<size_t>(part - 1)].parts;
        const int64_t key = sqlite3_column_int64(statement, 1);
        if (key < 0 || static_cast<size_t>(key) >= parts.size()) {
            continue;
        }
        const size_t toOneIndex = parts[static_cast<size_t>(key)];
        const int place = read.entity->placeOfPart[toOneIndex];
        if (place < 0) {
            continue; // another entity's relationship of that name
        }
        const auto& toOne = shape.toOnes[toOneIndex];
        const int64_t targetPK = sqlite3_column_int64(statement, 4);
        if (toOne.targetEntity.empty()) {
            unresolved.emplace_back(static_cast<size_t>(last - reads.data()), static_cast<size_t>(place),
                                    targetPK);
            continue;
        }
        auto& target = read.row.toOne[static_cast<size_t>(place)].second;
        // The first in pk order, should the store hold more than one.
        if (!target || targetPK < target->pk) {
            target = StoredRef{targetPK, toOne.targetEntity};
        }
    }
    if (step == SQLITE_INTERRUPT) {
        return std::unexpected(error(NSUserCancelledError, "Could not read objects (cancelled)"));
    }
    if (step != SQLITE_DONE) {
        return failed();
    }
    if (!unresolved.empty()) {
        // The first saved target in pk order is the to-one's.
        std::sort(unresolved.begin(), unresolved.end());
        Statement entityOf(prepare("SELECT entity FROM objects WHERE pk = ? AND saved = 1"));
        if (!entityOf) {
            return failed();
        }
        for (auto& [readIndex, place, targetPK] : unresolved) {
            auto& target = reads[readIndex].row.toOne[place].second;
            if (target) {
                continue;
            }
            sqlite3_bind_int64(entityOf, 1, targetPK);
            const int found = sqlite3_step(entityOf);
            if (found == SQLITE_ROW) {
                target = StoredRef{targetPK, columnText(entityOf, 0)};
            } else if (found != SQLITE_DONE) {
                return found == SQLITE_INTERRUPT
                           ? std::unexpected(
                                 error(NSUserCancelledError, "Could not read objects (cancelled)"))
                           : failed();
            }
            sqlite3_reset(entityOf);
        }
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
    Statement statement(prepare("SELECT value FROM attributes WHERE pk = ? AND name = ?"));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read an attribute"));
    }
    sqlite3_bind_int64(statement, 1, pk);
    bindText(statement, 2, attribute.name);
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
        return columnValue(statement, 0, attribute);
    }
    if (step == SQLITE_DONE) {
        return NSAny();
    }
    return std::unexpected(error(NSPersistentStoreOperationError, "Could not read an attribute"));
}

std::expected<std::vector<StoredRef>, NSError> StoreBackend::loadToMany(int64_t pk,
                                                                        const RelationshipStorage& storage) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    const char* sql;
    if (storage.isSource) {
        sql = storage.positions
                  ? "SELECT l.dst, o.entity FROM links l JOIN objects o ON o.pk = l.dst AND o.saved = 1"
                    " WHERE l.rel = ? AND l.src = ? ORDER BY l.pos, l.dst"
                  : "SELECT l.dst, o.entity FROM links l JOIN objects o ON o.pk = l.dst AND o.saved = 1"
                    " WHERE l.rel = ? AND l.src = ? ORDER BY l.dst";
    } else {
        sql = storage.positions
                  ? "SELECT l.src, o.entity FROM links l JOIN objects o ON o.pk = l.src AND o.saved = 1"
                    " WHERE l.rel = ? AND l.dst = ? ORDER BY l.pos, l.src"
                  // Without the index the planner walks every link of the relationship to
                  // avoid sorting, once per object loaded.
                  : "SELECT l.src, o.entity FROM links l INDEXED BY links_by_destination"
                    " JOIN objects o ON o.pk = l.src AND o.saved = 1"
                    " WHERE l.rel = ? AND l.dst = ? ORDER BY l.src";
    }
    Statement statement(prepare(sql));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read a relationship"));
    }
    bindText(statement, 1, storage.rel);
    sqlite3_bind_int64(statement, 2, pk);
    return readRefs(statement, "Could not read a relationship");
}

namespace {

// Builds the candidate query: fixed SQL fragments and placeholders only, bound in text order.
struct CandidateQuery {
    std::string sql;
    std::vector<std::function<void(sqlite3_stmt*, int)>> binds;
};

// `ordered`: walk the index of the one sort attribute (a page of LIMIT/OFFSET); otherwise start
// from the first relationship hint, or from the entity.
// `orderedRels`: relationships whose related objects link_values yields in the order of an
// indexed attribute; a sorted query with such a hint starts there.
// `servedFromIndex`: whether a "contains" hint is answered by its substring index; the first
// such hint of an unordered query drives it (a rare text is found without visiting the others),
// others narrow it by their matches. A walk of an ordered page tests each value instead: it stops
// after a page of matches, where the index would list every match for each page.
CandidateQuery candidateQuery(bool counting, const std::vector<std::string>& entities,
                              const std::vector<CandidateHint>& hints,
                              const std::vector<CandidateSort>& sorts, bool ordered = false,
                              const std::set<std::string>* orderedRels = nullptr,
                              const std::function<bool(const CandidateHint&)>& servedFromIndex = {}) {
    CandidateQuery query;
    std::string joins;
    std::vector<std::function<void(sqlite3_stmt*, int)>> joinBinds;
    std::string where = " WHERE o.saved = 1";
    std::vector<std::function<void(sqlite3_stmt*, int)>> whereBinds;
    std::string from = " FROM objects o";
    bool first = !ordered;
    const CandidateHint* driver = nullptr; // the link hint link_values answers in sort order
    if (!counting && !ordered && orderedRels && !sorts.empty() && sorts.front().attribute->indexed) {
        for (auto& hint : hints) {
            if (hint.kind == CandidateHint::Kind::Link && hint.link.isSource &&
                orderedRels->contains(hint.link.rel)) {
                driver = &hint;
                break;
            }
        }
    }
    if (driver) {
        auto name =
            qualifiedName(sorts.front().attribute->declaringEntityName, sorts.front().attribute->name);
        auto rel = driver->link.rel;
        auto target = driver->target;
        from = " FROM link_values s0 CROSS JOIN objects o ON o.pk = s0.pk";
        where += " AND s0.rel = ? AND s0.owner = ? AND s0.name = ?";
        whereBinds.push_back([rel](sqlite3_stmt* s, int i) { bindText(s, i, rel); });
        whereBinds.push_back([target](sqlite3_stmt* s, int i) { sqlite3_bind_int64(s, i, target); });
        whereBinds.push_back([name](sqlite3_stmt* s, int i) { bindText(s, i, name); });
        first = false;
    }
    if (ordered) {
        auto name =
            qualifiedName(sorts.front().attribute->declaringEntityName, sorts.front().attribute->name);
        from = " FROM indexed_values s0 CROSS JOIN objects o ON o.pk = s0.pk";
        where += " AND s0.name = ?";
        whereBinds.push_back([name](sqlite3_stmt* s, int i) { bindText(s, i, name); });
    }
    int n = 0;
    for (auto& hint : hints) {
        const std::string alias = fmt::format("h{}", n++);
        if (&hint == driver) {
            continue;
        }
        if (hint.kind == CandidateHint::Kind::Link) {
            const char* self = hint.link.isSource ? "src" : "dst";
            const char* other = hint.link.isSource ? "dst" : "src";
            auto rel = hint.link.rel;
            auto target = hint.target;
            if (first) {
                // Start from the relationship index: the related object's links are few.
                from = fmt::format(" FROM links {0} CROSS JOIN objects o ON o.pk = {0}.{1}", alias, self);
                where += fmt::format(" AND {0}.rel = ? AND {0}.{1} = ?", alias, other);
                whereBinds.push_back([rel](sqlite3_stmt* s, int i) { bindText(s, i, rel); });
                whereBinds.push_back([target](sqlite3_stmt* s, int i) { sqlite3_bind_int64(s, i, target); });
                first = false;
            } else {
                joins += fmt::format(" JOIN links {0} ON {0}.rel = ? AND {0}.{1} = o.pk AND {0}.{2} = ?",
                                     alias, self, other);
                joinBinds.push_back([rel](sqlite3_stmt* s, int i) { bindText(s, i, rel); });
                joinBinds.push_back([target](sqlite3_stmt* s, int i) { sqlite3_bind_int64(s, i, target); });
            }
        } else if (hint.kind == CandidateHint::Kind::Contains && !ordered && servedFromIndex &&
                   servedFromIndex(hint)) {
            // The text is bound as one quoted phrase, never spliced in.
            const std::string table =
                substringIndexTable(qualifiedName(hint.attribute->declaringEntityName, hint.attribute->name));
            auto phrase = substringPhrase(hint.folded);
            if (first) {
                from =
                    fmt::format(" FROM \"{0}\" {1} CROSS JOIN objects o ON o.pk = {1}.rowid", table, alias);
                where += fmt::format(" AND {0}.value MATCH ?", alias);
                first = false;
            } else {
                where += fmt::format(" AND o.pk IN (SELECT rowid FROM \"{0}\" WHERE value MATCH ?)", table);
            }
            whereBinds.push_back([phrase](sqlite3_stmt* s, int i) { bindText(s, i, phrase); });
        } else if (hint.kind == CandidateHint::Kind::Contains) {
            // The folded search text is bound, never spliced in; instr has no wildcards.
            auto name = hint.attribute->name;
            auto folded = hint.folded;
            auto options = static_cast<int64_t>(hint.options);
            joins += fmt::format(" JOIN attributes {0} ON {0}.pk = o.pk AND {0}.name = ?"
                                 " AND instr(sv_fold({0}.value, ?), ?) > 0",
                                 alias);
            joinBinds.push_back([name](sqlite3_stmt* s, int i) { bindText(s, i, name); });
            joinBinds.push_back([options](sqlite3_stmt* s, int i) { sqlite3_bind_int64(s, i, options); });
            joinBinds.push_back([folded](sqlite3_stmt* s, int i) { bindText(s, i, folded); });
        } else {
            auto name = qualifiedName(hint.attribute->declaringEntityName, hint.attribute->name);
            const NSAttributeDescription* attribute = hint.attribute;
            NSAny value = hint.value;
            joins += fmt::format(
                " JOIN indexed_values {0} ON {0}.name = ? AND {0}.value = ? AND {0}.pk = o.pk", alias);
            joinBinds.push_back([name](sqlite3_stmt* s, int i) { bindText(s, i, name); });
            joinBinds.push_back(
                [attribute, value](sqlite3_stmt* s, int i) { bindValue(s, i, *attribute, value); });
        }
    }
    std::string order;
    const char* tie = sorts.empty() || sorts.front().ascending ? "ASC" : "DESC";
    if (ordered) {
        order = fmt::format(" ORDER BY s0.value {0}, s0.pk {0} LIMIT ? OFFSET ?", tie);
    } else if (!counting) {
        int m = 0;
        for (auto& sort : sorts) {
            const std::string alias = fmt::format("s{}", m++);
            if (driver && m == 1) {
                // s0 is the driving link_values row, which holds this value.
            } else if (sort.attribute->indexed) {
                auto name = qualifiedName(sort.attribute->declaringEntityName, sort.attribute->name);
                joins +=
                    fmt::format(" LEFT JOIN indexed_values {0} ON {0}.pk = o.pk AND {0}.name = ?", alias);
                joinBinds.push_back([name](sqlite3_stmt* s, int i) { bindText(s, i, name); });
            } else {
                auto name = sort.attribute->name;
                joins += fmt::format(" LEFT JOIN attributes {0} ON {0}.pk = o.pk AND {0}.name = ?", alias);
                joinBinds.push_back([name](sqlite3_stmt* s, int i) { bindText(s, i, name); });
            }
            order += fmt::format("{0}.value {1}, ", alias, sort.ascending ? "ASC" : "DESC");
        }
        order = fmt::format(" ORDER BY {}o.pk {}", order, tie);
    }
    where += " AND o.entity IN (";
    for (size_t i = 0; i < entities.size(); ++i) {
        where += i ? ", ?" : "?";
        auto entity = entities[i];
        whereBinds.push_back([entity](sqlite3_stmt* s, int index) { bindText(s, index, entity); });
    }
    where += ")";
    const std::string columns = counting ? "SELECT count(*)" : "SELECT o.pk, o.entity, o.version";
    query.sql = columns + from + joins + where + order;
    query.binds = std::move(joinBinds);
    query.binds.insert(query.binds.end(), whereBinds.begin(), whereBinds.end());
    return query;
}

} // namespace

std::expected<std::vector<StoredRef>, NSError>
StoreBackend::candidates(const std::vector<std::string>& entities, const std::vector<CandidateHint>& hints,
                         const std::vector<CandidateSort>& sorts, int64_t limit, int64_t offset) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (entities.empty()) {
        return std::vector<StoredRef>{};
    }
    auto query = candidateQuery(false, entities, hints, sorts, false, &_orderedRels,
                                [this](const CandidateHint& hint) { return servesFromSubstringIndex(hint); });
    if (limit > 0) {
        query.sql += " LIMIT ? OFFSET ?";
        query.binds.push_back([limit](sqlite3_stmt* s, int i) { sqlite3_bind_int64(s, i, limit); });
        query.binds.push_back([offset](sqlite3_stmt* s, int i) { sqlite3_bind_int64(s, i, offset); });
    }
    Statement statement(prepare(query.sql));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not fetch"));
    }
    for (size_t i = 0; i < query.binds.size(); ++i) {
        query.binds[i](statement, static_cast<int>(i + 1));
    }
    return readRefs(statement, "Could not fetch");
}

std::expected<std::vector<std::pair<StoredRef, std::optional<StoredRow>>>, NSError>
StoreBackend::candidateRows(const std::vector<std::string>& entities, const std::vector<CandidateHint>& hints,
                            const std::vector<CandidateSort>& sorts, int64_t limit,
                            const NSManagedObjectModel& model,
                            const std::function<bool(const StoredRef&)>& held,
                            const std::vector<std::string>* attributeNames) {
    using Result = std::vector<std::pair<StoredRef, std::optional<StoredRow>>>;
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    if (entities.empty()) {
        return Result{};
    }
    // The page, then the rows of what the caller does not hold: two statements, each prepared
    // once whatever the page (the rows statement serves every read), in one read transaction so
    // that both see the same store.
    const bool ownTransaction = sqlite3_get_autocommit(_db) != 0;
    if (ownTransaction) {
        Statement begin(prepare("BEGIN"));
        if (!begin || sqlite3_step(begin) != SQLITE_DONE) {
            return std::unexpected(error(NSPersistentStoreOperationError, "Could not fetch"));
        }
    }
    auto rows = [&]() -> std::expected<Result, NSError> {
        auto refs = candidates(entities, hints, sorts, limit);
        if (!refs) {
            return std::unexpected(refs.error());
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
    // A failed or cancelled step may have ended the transaction already.
    if (ownTransaction && !sqlite3_get_autocommit(_db)) {
        Statement commit(prepare("COMMIT"));
        if (!commit || sqlite3_step(commit) != SQLITE_DONE) {
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    return rows;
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
    auto query = candidateQuery(false, entities, hints, {sort}, true);
    Statement statement(prepare(query.sql));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not fetch"));
    }
    int index = 1;
    for (auto& bind : query.binds) {
        bind(statement, index++);
    }
    sqlite3_bind_int64(statement, index++, limit);
    sqlite3_bind_int64(statement, index++, offset);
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
    auto query = candidateQuery(true, entities, hints, {}, false, nullptr,
                                [this](const CandidateHint& hint) { return servesFromSubstringIndex(hint); });
    if (atMost > 0) {
        // Counting stops early: "SELECT count(*) FROM (SELECT 1 ... LIMIT n)".
        query.sql = "SELECT count(*) FROM (SELECT 1" +
                    query.sql.substr(std::string("SELECT count(*)").size()) + " LIMIT ?)";
        query.binds.push_back([atMost](sqlite3_stmt* s, int i) { sqlite3_bind_int64(s, i, atMost); });
    }
    Statement statement(prepare(query.sql));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not count"));
    }
    for (size_t i = 0; i < query.binds.size(); ++i) {
        query.binds[i](statement, static_cast<int>(i + 1));
    }
    if (const int step = sqlite3_step(statement); step != SQLITE_ROW) {
        return std::unexpected(step == SQLITE_INTERRUPT
                                   ? error(NSUserCancelledError, "Could not count (cancelled)")
                                   : error(NSPersistentStoreOperationError, "Could not count"));
    }
    return sqlite3_column_int64(statement, 0);
}

std::expected<std::optional<int64_t>, NSError> StoreBackend::versionOf(int64_t pk) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    Statement statement(prepare("SELECT version FROM objects WHERE pk = ? AND saved = 1"));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read a version"));
    }
    sqlite3_bind_int64(statement, 1, pk);
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
        return std::optional<int64_t>(sqlite3_column_int64(statement, 0));
    }
    if (step == SQLITE_DONE) {
        return std::optional<int64_t>();
    }
    return std::unexpected(error(NSPersistentStoreOperationError, "Could not read a version"));
}

std::expected<std::optional<std::string>, NSError> StoreBackend::entityOf(int64_t pk) {
    auto scope = readScope();
    if (!scope) {
        return std::unexpected(scope.error());
    }
    Statement statement(prepare("SELECT entity FROM objects WHERE pk = ? AND saved = 1"));
    if (!statement) {
        return std::unexpected(error(NSPersistentStoreOperationError, "Could not read an object"));
    }
    sqlite3_bind_int64(statement, 1, pk);
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
        return std::optional<std::string>(columnText(statement, 0));
    }
    if (step == SQLITE_DONE) {
        return std::optional<std::string>();
    }
    return std::unexpected(error(NSPersistentStoreOperationError, "Could not read an object"));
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
    if (auto locked = lockExclusive(); !locked) {
        return locked;
    }
    const int result = sqlite3_exec(_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        unlockExclusive();
        const bool busy = (result & 0xff) == SQLITE_BUSY || (result & 0xff) == SQLITE_LOCKED;
        return std::unexpected(
            error(busy ? int64_t{NSPersistentStoreTimeoutError} : int64_t{NSPersistentStoreSaveError},
                  busy ? "The store is busy (another process holds it)" : "Could not start a save"));
    }
    _inTransaction = true;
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
    const int fd = ::open((_path + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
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
    return {};
}

void StoreBackend::rollback() {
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

std::expected<int64_t, NSError> StoreBackend::insertObject(const std::string& entity, bool saved) {
    Statement statement(prepare("INSERT INTO objects (entity, version, saved) VALUES (?, ?, ?)"));
    if (statement) {
        bindText(statement, 1, entity);
        sqlite3_bind_int64(statement, 2, saved ? 1 : 0);
        sqlite3_bind_int64(statement, 3, saved ? 1 : 0);
    }
    STEP_OR_FAIL(statement, "Could not insert an object");
    const auto pk = static_cast<int64_t>(sqlite3_last_insert_rowid(_db));
    _insertedRows.insert(pk);
    return pk;
}

std::expected<void, NSError> StoreBackend::markSaved(int64_t pk) {
    _insertOnly = false;
    Statement statement(prepare("UPDATE objects SET saved = 1, version = 1 WHERE pk = ?"));
    if (statement) {
        sqlite3_bind_int64(statement, 1, pk);
    }
    STEP_OR_FAIL(statement, "Could not insert an object");
    return {};
}

std::expected<void, NSError> StoreBackend::setVersion(int64_t pk, int64_t version) {
    writesRowsOf(pk);
    Statement statement(prepare("UPDATE objects SET version = ? WHERE pk = ?"));
    if (statement) {
        sqlite3_bind_int64(statement, 1, version);
        sqlite3_bind_int64(statement, 2, pk);
    }
    STEP_OR_FAIL(statement, "Could not update an object");
    return {};
}

std::expected<void, NSError> StoreBackend::setAttribute(int64_t pk, const NSAttributeDescription& attribute,
                                                        const NSAny& value) {
    writesRowsOf(pk);
    const std::string indexedName = qualifiedName(attribute.declaringEntityName, attribute.name);
    if (value.isNil()) {
        Statement remove(prepare("DELETE FROM attributes WHERE pk = ? AND name = ?"));
        if (remove) {
            sqlite3_bind_int64(remove, 1, pk);
            bindText(remove, 2, attribute.name);
        }
        STEP_OR_FAIL(remove, "Could not write an attribute");
        if (attribute.unique) {
            if (auto released = writeUniqueValue(pk, attribute, value); !released) {
                return released;
            }
        }
        if (attribute.indexed) {
            Statement clearIndexed(
                prepare("INSERT OR REPLACE INTO indexed_values (pk, name, value) VALUES (?, ?, NULL)"));
            if (clearIndexed) {
                sqlite3_bind_int64(clearIndexed, 1, pk);
                bindText(clearIndexed, 2, indexedName);
            }
            STEP_OR_FAIL(clearIndexed, "Could not write an attribute");
        }
        return writeSubstringIndex(pk, attribute, value);
    }
    Statement write(prepare("INSERT OR REPLACE INTO attributes (pk, name, value) VALUES (?, ?, ?)"));
    if (write) {
        sqlite3_bind_int64(write, 1, pk);
        bindText(write, 2, attribute.name);
        bindValue(write, 3, attribute, value);
    }
    STEP_OR_FAIL(write, "Could not write an attribute");
    if (attribute.unique) {
        if (auto claimed = writeUniqueValue(pk, attribute, value); !claimed) {
            return claimed;
        }
    }
    if (attribute.indexed) {
        Statement writeIndexed(
            prepare("INSERT OR REPLACE INTO indexed_values (pk, name, value) VALUES (?, ?, ?)"));
        if (writeIndexed) {
            sqlite3_bind_int64(writeIndexed, 1, pk);
            bindText(writeIndexed, 2, indexedName);
            bindValue(writeIndexed, 3, attribute, value);
        }
        STEP_OR_FAIL(writeIndexed, "Could not write an attribute");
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
    const char* sql = storage.isSource ? "UPDATE links SET pos = ? WHERE rel = ? AND src = ? AND dst = ?"
                                       : "UPDATE links SET pos = ? WHERE rel = ? AND dst = ? AND src = ?";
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
    Statement statement(prepare("SELECT coalesce(max(pos) + 1, 0) FROM links WHERE rel = ? AND dst = ?"));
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
    if (mayHoldRows(_insertedRowsUniqueValues, pk, attribute.name)) {
        Statement release(prepare("DELETE FROM unique_values WHERE pk = ?1"
                                  " AND scope = (SELECT entity || '.' || ?2 FROM objects WHERE pk = ?1)"));
        if (release) {
            sqlite3_bind_int64(release, 1, pk);
            bindText(release, 2, attribute.name);
        }
        STEP_OR_FAIL(release, "Could not write an attribute");
    }
    if (value.isNil()) {
        return {};
    }
    wroteRows(_insertedRowsUniqueValues, pk, attribute.name);
    Statement claim(prepare("INSERT INTO unique_values (scope, value, pk)"
                            " SELECT entity || '.' || ?2, ?3, pk FROM objects WHERE pk = ?1"));
    if (!claim) {
        return std::unexpected(error(NSPersistentStoreSaveError, "Could not write an attribute"));
    }
    sqlite3_bind_int64(claim, 1, pk);
    bindText(claim, 2, attribute.name);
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

std::expected<void, NSError> StoreBackend::releaseUniqueValues(int64_t pk) {
    _insertOnly = false;
    Statement statement(prepare("DELETE FROM unique_values WHERE pk = ?"));
    if (statement) {
        sqlite3_bind_int64(statement, 1, pk);
    }
    STEP_OR_FAIL(statement, "Could not delete an object");
    return {};
}

std::expected<void, NSError> StoreBackend::deleteObject(int64_t pk) {
    if (auto released = releaseUniqueValues(pk); !released) {
        return released;
    }
    for (const char* sql : {"DELETE FROM attributes WHERE pk = ?", "DELETE FROM indexed_values WHERE pk = ?",
                            "DELETE FROM objects WHERE pk = ?"}) {
        Statement statement(prepare(sql));
        if (statement) {
            sqlite3_bind_int64(statement, 1, pk);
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
