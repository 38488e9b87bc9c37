#pragma once
// The storage under a persistent store: one SQLite connection (a file, or ":memory:" for the
// in-memory store). Not thread-safe: the coordinator's lock is held around every call.
//
// Schema (user_version 2), made from the model:
//   store_metadata(key, value)                       uuid, format, "pks:given" (the highest pk given
//                                                    to an object since deleted)
//   objects(entity, pk) WITHOUT ROWID                every object by entity; a new pk is above every
//                                                    pk of the tables and "pks:given", so none is
//                                                    given twice (files of earlier builds kept
//                                                    objects(pk AUTOINCREMENT, entity) and an index
//                                                    by entity; a writable open moves them)
//   e_<Root>(pk, entity, version, saved, columns...) one row per object of a root entity and its
//                                                    subentities: "a_<attribute>" for each attribute
//                                                    (those storedLazily last), "r_<Entity>_<name>"
//                                                    for each to-one kept from its own side (the
//                                                    target's pk), and "p_<Entity>_<name>" beside it
//                                                    where the other side is an ordered to-many (its
//                                                    position there). Indexes (a_x, pk) for indexed
//                                                    attributes (of the entities that have it only,
//                                                    where others share the table), (r_x[, p_x], pk)
//                                                    for to-ones, and (r_x, a_y, pk) for a to-one and
//                                                    an indexed attribute, neither unique nor yes/no
//                                                    (a folder's notes in date order).
//   links(rel, src, dst, pos)                        to-many relationships without a to-one side
//   unique_values(scope, value, pk)                  the values of `unique` attributes, one row
//                                                    per "Entity.name" and value (the entity is the
//                                                    object's own), so SQLite refuses a second one
//   "text_index_<Entity>_<name>"(value)            for each attribute with substringIndexOptions:
//                                                  an FTS5 table (trigram tokenizer) whose rowid is
//                                                  the object's pk and whose value is the
//                                                  attribute's text folded under those options,
//                                                  kept by this class's writes; the metadata key
//                                                  "textindex:<Entity>.<name>" (value: the options)
//                                                  says it is complete.
// A model that gains an attribute or a to-one gets its column on the next writable open; a column
// the file lacks reads as nil. A file of layout 1 (an attribute value per row: tables attributes,
// indexed_values, link_values) is moved to this layout by its first writable open, in one
// transaction; a reader of such a file reads it through temporary views named as these tables.
//
// Readers leave no file behind. SQLite makes "-wal" and "-shm" files for any connection to a
// store in write-ahead mode, and a read-only connection cannot remove them again. So a reader
// (NSReadOnlyPersistentStoreOption) of a file that no connection has open (no "-wal" and no
// "-journal" beside it) opens it as immutable, which makes no file; and since an immutable
// connection does not see changes, readers and writers of a file agree through an advisory
// flock on the store file itself, apart from SQLite's own locks: a writer holds it exclusively
// from the start of a write transaction to the end of its checkpoint (and where its open writes),
// an immutable reader holds it shared around each read, and before each read it checks
// that the file is as it opened it (else it reconnects: immutable again when the file is still
// closed to everyone, otherwise as an ordinary read-only connection to the files that are there).
// The check looks at the log, the rollback journal and the file's identity, size, modification
// and change times, in the folder held open. (A watch of the folder answered it in one call, but
// closing the watch waits for the kernel's grace period, 10-20 ms at every reader's exit: more
// than a short program's whole run.)
// A read of one object (and a fetch of a page of one) brings along the object's storedLazily
// values of up to 4 KiB, and every whole read tells which of them are nil: a note's lookup and
// the use of its document are one visit to the store.
// A relationship with an inverse is stored once: from its to-one side when the other side is
// to-many, else from the side whose "Entity.name" sorts first. `pos` keeps the order of an
// ordered to-many side.
#include "coredata/NSEntityDescription.h"
#include "coredata/NSPredicate.h"
#include "foundation/NSAny.h"
#include "foundation/NSError.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace coredata_detail {

struct StoredRef {
    int64_t pk = 0;
    std::string entity;
    int64_t version = -1; // the object's stored version where the read tells it (candidates); else -1
};

// An object's attribute values by the attributes' places in their entity
// (NSAttributeDescription::index, the model being frozen): no name is kept per value. An
// attribute without a value, or beyond the end, is nil.
//
// A row that holds a few attributes (a partial read) keeps them packed instead, in the places a
// layout shared by the rows of that read gives; a value set for an attribute outside the layout
// spreads them out again.
class AttributeValues {
public:
    // By attribute index: the place of its value plus one; 0 for an attribute not kept.
    using Layout = std::vector<uint16_t>;

    const NSAny& get(const NSAttributeDescription& attribute) const {
        static const NSAny nil;
        size_t place = attribute.index;
        if (_layout) {
            if (attribute.index >= _layout->size() || (*_layout)[attribute.index] == 0) {
                return nil;
            }
            place = (*_layout)[attribute.index] - 1u;
        }
        return place < _values.size() ? _values[place] : nil;
    }
    void set(const NSAttributeDescription& attribute, NSAny value) {
        if (_layout) {
            if (attribute.index < _layout->size() && (*_layout)[attribute.index] != 0) {
                _values[(*_layout)[attribute.index] - 1u] = std::move(value);
                return;
            }
            if (value.isNil()) {
                return;
            }
            spread();
        }
        if (attribute.index >= _values.size()) {
            if (value.isNil()) {
                return;
            }
            _values.resize(attribute.index + 1);
        }
        _values[attribute.index] = std::move(value);
    }
    // Room for every attribute of an entity of `count` attributes.
    void reserve(size_t count) { _values.reserve(count); }
    // Every value at once, by attribute index.
    void assign(std::vector<NSAny> values) {
        _values = std::move(values);
        _layout.reset();
    }
    // Keeps the values packed in the layout's places (all nil for now).
    void pack(std::shared_ptr<const Layout> layout) {
        _layout = std::move(layout);
        size_t places = 0;
        for (uint16_t place : *_layout) {
            places = std::max<size_t>(places, place);
        }
        _values.assign(places, NSAny());
    }
    void clear() {
        _values.clear();
        _layout.reset();
    }

private:
    // Back to places by index.
    void spread() {
        std::vector<NSAny> values(_layout->size());
        for (size_t index = 0; index < _layout->size(); ++index) {
            if ((*_layout)[index] != 0) {
                values[index] = std::move(_values[(*_layout)[index] - 1u]);
            }
        }
        _values = std::move(values);
        _layout.reset();
    }

    std::vector<NSAny> _values;
    std::shared_ptr<const Layout> _layout;
};

struct StoredRow {
    std::string entity;
    int64_t version = 0;
    AttributeValues attributes; // loaded attributes (storedLazily ones: those in lazyRead)
    // The attributes storedLazily whose stored value the row holds: those found nil, and those
    // small enough to come with a read of one object.
    std::vector<const NSAttributeDescription*> lazyRead;
    // Every to-one relationship of the entity, nullopt for none.
    std::vector<std::pair<const NSRelationshipDescription*, std::optional<StoredRef>>> toOne;
};

// How one side of a relationship is kept in `links`.
struct RelationshipStorage {
    std::string rel;        // "Entity.name" of the stored side
    bool isSource = true;   // this side's objects are `src` of the rows
    bool positions = false; // `pos` holds this side's order
};
RelationshipStorage storageForRelationship(const NSManagedObjectModel& model,
                                           const NSRelationshipDescription& relationship);

struct CandidateHint {
    // AfterPk: only objects whose pk is greater than `target`, so that a fetch in pk order can be
    // read a page at a time, each page starting where the last one ended.
    // Compare: the attribute's value (or, without an attribute, the pk) against `value` (against
    // `target`) in the order `comparison` asks; a nil value compares with nothing, as in SQL.
    enum class Kind { Attribute, Link, Contains, AfterPk, Compare } kind = Kind::Attribute;
    const NSAttributeDescription* attribute = nullptr; // Attribute: an indexed attribute; Contains: a string
    NSAny value;                                       // Attribute: the value (nil: none); Compare
    NSPredicateOperatorType comparison = NSPredicateOperatorType::LessThan; // Compare
    std::string folded;       // Contains: the text, folded under `options`
    uint64_t options = 0;     // Contains: NSStringCompareOptions
    RelationshipStorage link; // Link
    int64_t target = 0;       // Link: the related object's pk; AfterPk: the last pk; Compare: the pk
};

struct CandidateSort {
    const NSAttributeDescription* attribute = nullptr;
    bool ascending = true;
};

class StoreBackend {
public:
    // Opens the store; the error says why not (open error, incompatible version, ...).
    // Rows of indexed_values are kept for every object of an entity with an indexed attribute
    // (NULL for nil), so that walking the index in order sees every object. Opening fills them
    // in for attributes the model indexes for the first time.
    // With NSReadOnlyPersistentStoreOption the file is opened read-only: it must exist and be a
    // store already, nothing is created or filled in, and every save fails.
    [[nodiscard]] static std::expected<std::unique_ptr<StoreBackend>, NSError>
    open(const std::string& type, const std::string& path, const NSDictionary& options,
         const NSManagedObjectModel& model);
    ~StoreBackend();
    StoreBackend(const StoreBackend&) = delete;
    StoreBackend& operator=(const StoreBackend&) = delete;

    // Empty when the file turns out not to be a store (a reader's open checks the rest on first
    // use).
    const std::string& uuid();
    // Whether the open is complete: a reader's stops short of the schema until its first read.
    bool opened() const { return _opened.load(std::memory_order_acquire); }
    // The first failure that showed the file cannot be read as a store (not a store, a newer
    // schema, damaged pages), kept even where the caller that met it treated it as "nothing
    // found".
    std::optional<NSError> readFailure() const;
    // The same for any store file this process opened: the first such failure.
    static std::optional<NSError> firstReadFailureInProcess();

    // --- Metadata of the store's users (beside uuid and format), text values ---
    [[nodiscard]] std::expected<std::map<std::string, std::string>, NSError> loadMetadata();
    // Inside a write transaction: sets the values (an empty one removes its key).
    [[nodiscard]] std::expected<void, NSError>
    writeMetadata(const std::map<std::string, std::string>& values);

    // --- Reading ---
    // Rows are read in one statement, the same for every read: the object, its attributes (large
    // values marked storedLazily left out in SQL) and its to-one relationships. `entities` names
    // the entities the objects may be of (the statement reads the to-ones of those); empty: any of
    // the model's.
    //
    // `attributeNames`, when given, narrows the attributes read to those names (sorted, none
    // storedLazily): a partial row, whose other attributes are nil. Relationships are read whole.
    //
    // nullopt when there is no saved object with that pk.
    [[nodiscard]] std::expected<std::optional<StoredRow>, NSError>
    loadRow(int64_t pk, const NSManagedObjectModel& model, const std::vector<std::string>& entities = {});
    // The rows of many objects at once: the saved ones among `pks`, keyed by pk (a pk that is not
    // a saved object is absent).
    [[nodiscard]] std::expected<std::map<int64_t, StoredRow>, NSError>
    loadRows(const std::vector<int64_t>& pks, const NSManagedObjectModel& model,
             const std::vector<std::string>& entities = {},
             const std::vector<std::string>* attributeNames = nullptr);
    // The candidates (as candidates() orders them; with `limit`, at most that many after
    // `offset`) with their rows, as one read, each object once. A candidate `held` answers true
    // for (given its stored version) comes without its row: the caller holds it as stored
    // already. With `walk`, the page is orderedCandidates()'s of the first sort. `listed`, when
    // given, is set to the number of candidates the page listed before each object was taken
    // once: the offset of the next page moves by that much (each page is then read by the same
    // statement, the first too).
    [[nodiscard]] std::expected<std::vector<std::pair<StoredRef, std::optional<StoredRow>>>, NSError>
    candidateRows(const std::vector<std::string>& entities, const std::vector<CandidateHint>& hints,
                  const std::vector<CandidateSort>& sorts, int64_t limit, const NSManagedObjectModel& model,
                  const std::function<bool(const StoredRef&)>& held = {},
                  const std::vector<std::string>* attributeNames = nullptr, int64_t offset = 0,
                  bool walk = false, int64_t* listed = nullptr);
    [[nodiscard]] std::expected<NSAny, NSError> loadAttribute(int64_t pk,
                                                              const NSAttributeDescription& attribute);
    [[nodiscard]] std::expected<std::vector<StoredRef>, NSError>
    loadToMany(int64_t pk, const RelationshipStorage& storage);
    // Saved objects of the entities that satisfy every hint, with their versions, in the order of
    // the sorts, ties by pk in the direction of the first sort.
    // With `limit`, at most that many (the first ones in that order, after `offset`).
    [[nodiscard]] std::expected<std::vector<StoredRef>, NSError>
    candidates(const std::vector<std::string>& entities, const std::vector<CandidateHint>& hints,
               const std::vector<CandidateSort>& sorts, int64_t limit = 0, int64_t offset = 0);
    // The same, each handed to `each` as it is read: a caller that keeps many keeps them as
    // compactly as it likes.
    using CandidateVisitor = std::function<void(int64_t pk, const std::string& entity, int64_t version)>;
    [[nodiscard]] std::expected<void, NSError> visitCandidates(const std::vector<std::string>& entities,
                                                               const std::vector<CandidateHint>& hints,
                                                               const std::vector<CandidateSort>& sorts,
                                                               const CandidateVisitor& each,
                                                               int64_t limit = 0, int64_t offset = 0);
    // A page of the candidates in the order of one indexed attribute (nil first when ascending),
    // ties by pk in the same direction: walks the attribute's index and stops after `limit`.
    [[nodiscard]] std::expected<std::vector<StoredRef>, NSError>
    orderedCandidates(const std::vector<std::string>& entities, const std::vector<CandidateHint>& hints,
                      const CandidateSort& sort, int64_t offset, int64_t limit);
    // Whether a "contains" hint is answered from the attribute's substring index: the file has
    // a complete one for these options and the text is long enough for trigrams (three
    // characters). Otherwise the condition is tested on each candidate's value.
    bool servesFromSubstringIndex(const CandidateHint& hint) const;
    // Whether the store keeps the objects a link hint names in the order of their indexed
    // attributes (an index of the to-one's column and each indexed attribute): a sorted page of
    // them then starts there and reads only the page, where walking the attribute's index of
    // every object would pass the others' values first.
    bool servesInSortOrder(const CandidateHint& hint) const;
    // The number of candidates; with `atMost`, counting stops there.
    [[nodiscard]] std::expected<int64_t, NSError> count(const std::vector<std::string>& entities,
                                                        const std::vector<CandidateHint>& hints,
                                                        int64_t atMost = 0);
    // The stored version of a saved object; nullopt when it is gone. Given the object's entity,
    // only its table is looked at (a pk is in one table only).
    [[nodiscard]] std::expected<std::optional<int64_t>, NSError> versionOf(int64_t pk,
                                                                           const std::string& entity = {});
    // The entity of a saved object; nullopt when it is gone.
    [[nodiscard]] std::expected<std::optional<std::string>, NSError> entityOf(int64_t pk);

    // While set, reads ask the check every few thousand SQLite steps and stop with
    // NSUserCancelledError once it answers true. Cleared with an empty function.
    void setCancellationCheck(std::function<bool()> check);

    // The value as reading it back after setAttribute would give it: the encoding of the
    // attribute's type (a number as the type's kind, a date as its seconds, NaN as nil).
    static NSAny storedValue(const NSAttributeDescription& attribute, const NSAny& value);

    // --- Writing, between begin and commit/rollback ---
    [[nodiscard]] std::expected<void, NSError> begin();
    [[nodiscard]] std::expected<void, NSError> commit();
    void rollback();
    bool inTransaction() const { return _inTransaction; }

    [[nodiscard]] std::expected<int64_t, NSError> insertObject(const std::string& entity, bool saved);
    // A reserved row (inserted unsaved) becomes a saved object.
    [[nodiscard]] std::expected<void, NSError> markSaved(int64_t pk);
    [[nodiscard]] std::expected<void, NSError> setVersion(int64_t pk, int64_t version);
    // `value` is referred to, not copied, until the row is written: the caller keeps it alive and
    // unchanged until commit or rollback (a table's stored data can be tens of megabytes).
    [[nodiscard]] std::expected<void, NSError>
    setAttribute(int64_t pk, const NSAttributeDescription& attribute, const NSAny& value);
    // Replaces the stored to-one of `source` (storage.isSource).
    [[nodiscard]] std::expected<void, NSError> setToOne(const RelationshipStorage& storage, int64_t source,
                                                        std::optional<int64_t> target,
                                                        std::optional<int64_t> position);
    [[nodiscard]] std::expected<void, NSError> addLink(const RelationshipStorage& storage, int64_t source,
                                                       int64_t target, std::optional<int64_t> position);
    [[nodiscard]] std::expected<void, NSError> removeLink(const RelationshipStorage& storage, int64_t source,
                                                          int64_t target);
    // Sets pos of the links of `storage.rel` to `owner` (on the other side) to the order given.
    [[nodiscard]] std::expected<void, NSError> setPositions(const RelationshipStorage& storage, int64_t owner,
                                                            const std::vector<int64_t>& others);
    // The position after the last link of `rel` towards `target` (ordered inverse sides).
    [[nodiscard]] std::expected<int64_t, NSError> nextPosition(const std::string& rel, int64_t target);
    // Removes every row of the relationship that involves the object on the storage's side.
    [[nodiscard]] std::expected<void, NSError> removeLinksOf(const RelationshipStorage& storage, int64_t pk);
    // Frees the unique values the object holds (a deleted object's identifier can be taken by an
    // object inserted in the same save).
    [[nodiscard]] std::expected<void, NSError> releaseUniqueValues(int64_t pk,
                                                                   const NSEntityDescription& entity);
    // Removes the object's row and attributes (its links go through removeLinksOf).
    [[nodiscard]] std::expected<void, NSError> deleteObject(int64_t pk);

    // Called inside the move of a layout-1 file to this layout, and inside the move of an older
    // table of objects, after the rows are written and before the commit (tests kill the process
    // there).
    static std::function<void()>& migrationTestHook();
    // Called with each statement the first time a connection prepares it (tests read its plan;
    // VELLOE_STORE_QUERY_PLANS=<file> sets it to log every plan).
    static std::function<void(sqlite3*, const std::string&)>& preparedTestHook();

private:
    StoreBackend() = default;
    struct Statement;
    [[nodiscard]] std::expected<void, NSError> exec(const char* sql);
    // The tables the model asks for (layoutFor), then the columns the file has.
    void describeTables(const NSManagedObjectModel& model);
    [[nodiscard]] std::expected<void, NSError> readColumns();
    // Whether the file's table (a null column: the table itself) has the column, by the schema
    // SQLite has parsed; `inPrimaryKey`, when given, is set to whether the column is in its key.
    bool hasSchemaColumn(const char* table, const char* column, bool* inPrimaryKey = nullptr);
    // Writers: moves a layout-1 file to this layout, then gives the tables every column and index
    // the model asks for.
    [[nodiscard]] std::expected<void, NSError> migrateLayout1();
    [[nodiscard]] std::expected<void, NSError> prepareTables();
    // Readers of a layout-1 file: temporary views named as the tables, over the old ones.
    [[nodiscard]] std::expected<void, NSError> makeLayout1Views();
    // Reads the file's layout and columns (views for a layout-1 file): after every connect of an
    // open reader, and when a writer changed the schema under an ordinary read-only connection.
    [[nodiscard]] std::expected<void, NSError> loadLayout();
    [[nodiscard]] std::expected<void, NSError> fillUniqueValues(const NSManagedObjectModel& model);
    // Makes the substring index of each attribute that asks for one and that the file lacks (or
    // holds folded under other options).
    [[nodiscard]] std::expected<void, NSError> fillSubstringIndexes(const NSManagedObjectModel& model);
    // Whether the substring index table is there in the shape this version makes.
    [[nodiscard]] std::expected<bool, NSError> hasSubstringIndexShape(const std::string& table);
    // Keeps the attribute's substring index in step with a write of its value.
    [[nodiscard]] std::expected<void, NSError>
    writeSubstringIndex(int64_t pk, const NSAttributeDescription& attribute, const NSAny& value);
    // Claims `value` of a unique attribute for the object (none for nil); a value another object
    // holds fails with NSManagedObjectConstraintMergeError. The value it replaced was released.
    [[nodiscard]] std::expected<void, NSError>
    writeUniqueValue(int64_t pk, const NSAttributeDescription& attribute, const NSAny& value);
    // Gives up the object's claim of the value of `attribute` its row holds.
    [[nodiscard]] std::expected<void, NSError> releaseUniqueValue(int64_t pk,
                                                                  const NSAttributeDescription& attribute);
    sqlite3_stmt* prepare(const std::string& sql);
    // A read's transaction of its own, so that its statements see one store: begun when `wanted`
    // and none is open; whether it was. endOwnRead commits what beginOwnRead began.
    [[nodiscard]] std::expected<bool, NSError> beginOwnRead(bool wanted);
    void endOwnRead(bool begun);
    NSError error(int64_t code, const std::string& what) const;

    // The write-ahead log as found: its size and header (whose salts change when it starts over).
    struct LogStamp {
        uint64_t size = 0;
        std::array<unsigned char, 32> header{};
        bool operator==(const LogStamp&) const = default;
    };
    // nullopt when it cannot be read (or in memory); a log that is not there has size 0.
    std::optional<LogStamp> logStamp() const;
    // Whether the log holds no page image of content a save replaced: it is empty, or as this
    // connection's last insert-only save left it.
    bool logHoldsNoReplacedContent() const;
    // A write of an object's rows: one inserted by this transaction only adds rows.
    void writesRowsOf(int64_t pk) {
        if (!_insertedRows.contains(pk)) {
            _insertOnly = false;
        }
    }
    // Whether the object may have stored rows under `key` (a relationship's links from it, an
    // attribute's unique value) that a write must replace: an object this transaction inserted
    // has only those the transaction wrote, as primary keys are never used again.
    bool mayHoldRows(const std::set<std::pair<int64_t, std::string>>& written, int64_t pk,
                     const std::string& key) const {
        return !_insertedRows.contains(pk) || written.contains({pk, key});
    }
    void wroteRows(std::set<std::pair<int64_t, std::string>>& written, int64_t pk, const std::string& key) {
        if (_insertedRows.contains(pk)) {
            written.emplace(pk, key);
        }
    }
    void forgetInsertedRows() {
        _lastGivenPk = 0;
        _highestDeletedPk = 0;
        _insertedRows.clear();
        _insertedRowsLinks.clear();
        _insertedRowsUniqueValues.clear();
    }

    // The file's identity and last change, as a reader connected to it. The change time is in it
    // because a write in place can leave the size and the modification time as they were (two
    // writes within one tick of the clock, or the time set back), never the change time: a file
    // system that hands out fine-grained times to files whose times were looked at gives the
    // write after a look a time of its own.
    struct FileStamp {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified = 0; // nanoseconds
        int64_t changed = 0;  // nanoseconds
        bool operator==(const FileStamp&) const = default;
    };
    // (Re)connects _db to the file: immutable, or an ordinary connection with the open's flags.
    [[nodiscard]] std::expected<void, NSError> connect(bool immutable);
    [[nodiscard]] std::expected<void, NSError> configureConnection();
    // The connection's settings that read the schema.
    [[nodiscard]] std::expected<void, NSError> configureSchemaSettings();
    // Reads the store's identifier and format (the schema with them), and a reader's
    // relationships in link_values: the rest of an open.
    [[nodiscard]] std::expected<void, NSError> finishOpen();
    // Writers: the exclusive flock, counted (released when the count returns to zero).
    [[nodiscard]] std::expected<void, NSError> lockExclusive();
    void unlockExclusive();
    // The error of a wait for the store's locks, begun at `since`, that gave up: the store was
    // busy, and for how long this program waited.
    NSError busyError(std::chrono::steady_clock::time_point since) const;
    // Fails when the file this connection writes is no longer the one at the store's path.
    [[nodiscard]] std::expected<void, NSError> checkStoreStillAtPath() const;
    // Readers: the shared flock around a read, with the connection brought up to date. Counted,
    // so reads that read more hold it once.
    // A reader's open is finished by its first read scope.
    class ReadScope;
    [[nodiscard]] std::expected<ReadScope, NSError> readScope();
    [[nodiscard]] std::expected<ReadScope, NSError> lockForReading();
    void unlockShared();
    // Every (pk, entity) row of the bound statement; `what` names the failure when stepping fails.
    [[nodiscard]] std::expected<std::vector<StoredRef>, NSError> readRefs(sqlite3_stmt* statement,
                                                                          const std::string& what);
    [[nodiscard]] std::expected<void, NSError> readRefs(sqlite3_stmt* statement, const std::string& what,
                                                        const CandidateVisitor& each);
    // The rows of a relationship's walk `sql`, its relationship (?1) and object (?2) bound.
    [[nodiscard]] std::expected<std::vector<StoredRef>, NSError>
    readRefsOf(const std::string& sql, const std::string& rel, int64_t pk);
    // The rows of the saved objects among `pks`, each once. `ordered`: in the order of the list
    // (at each pk's first place); otherwise by pk. `attributeNames`: as loadRows.
    [[nodiscard]] std::expected<std::vector<std::pair<StoredRef, StoredRow>>, NSError>
    readRows(const NSManagedObjectModel& model, const std::vector<std::string>& entities,
             const std::vector<int64_t>& pks, bool ordered,
             const std::vector<std::string>* attributeNames = nullptr);

    struct TableRead;
    struct Table;
    // loadAttribute of a binary value: a large one read in place, held once.
    [[nodiscard]] std::expected<NSAny, NSError> loadBinaryAttribute(int64_t pk, const Table& table,
                                                                    const std::string& column,
                                                                    const NSAttributeDescription& attribute);
    // A to-one read whose target's entity the column does not tell: the row (by the caller's
    // index), the to-one's place in it, the target and its table.
    struct UnresolvedTarget {
        size_t row = 0;
        size_t place = 0;
        int64_t pk = 0;
        const Table* table = nullptr;
    };
    // The row at the statement's step, whose columns are those of `shape`'s statements (pk,
    // place, entity, version, then the read's columns). `smallLazyValues`: the small lazily stored
    // values the statement brings along are kept (a read of one object), not left to be read when
    // first used.
    void rowAt(sqlite3_stmt* statement, const NSManagedObjectModel& model, TableRead& shape, bool partial,
               bool smallLazyValues, StoredRow& row, size_t index, std::vector<UnresolvedTarget>& unresolved);
    // Looks up the entities of the targets (a target that is no saved object leaves its to-one nil).
    [[nodiscard]] std::expected<void, NSError> resolveTargets(const std::vector<UnresolvedTarget>& unresolved,
                                                              const std::function<StoredRow&(size_t)>& rowOf);
    // A value bound to a candidate query's parameter. A value of a hint is referred to, not
    // copied: the query is bound while the request's hints are there.
    struct CandidateBind {
        enum class Kind { Integer, Text, Value } kind = Kind::Integer;
        int64_t integer = 0;
        std::string text;
        const NSAttributeDescription* attribute = nullptr;
        const NSAny* value = nullptr;
        void apply(sqlite3_stmt* statement, int index) const;
    };
    // What follows the query's conditions and order: parameters bound after the query's own.
    enum class CandidateTail { None, Limit, LimitOffset, CountAtMost };
    // A query's text with its statement, prepared on first use: a read that repeats its shape
    // finds the statement without looking its text up. The statement counts while no statement
    // was finalized since (`generation`).
    struct QueryText {
        std::string sql;
        bool bindsEntities = true; // the fetch's entities are bound after its conditions' values
        mutable sqlite3_stmt* statement = nullptr;
        mutable uint64_t generation = 0;
    };
    sqlite3_stmt* prepare(const QueryText& text);
    // Finalizes every statement prepared (the schema or the connection changed).
    void forgetStatements();
    struct CandidateQuery {
        const QueryText* text = nullptr; // kept by the backend until its columns are read again
        std::vector<CandidateBind> binds;
        // Binds the query's parameters, then `tail` (the tail's values, in order).
        void bind(sqlite3_stmt* statement, std::initializer_list<int64_t> tail = {}) const;
    };
    // A row's columns after its version, named as of the table "o" and, where none of them needs
    // the alias, bare (else `bare` is empty).
    struct RowColumns {
        std::string qualified;
        std::string bare;
    };
    // `rowColumns`: the statement reads each candidate's row too, laid out as a TableRead's
    // statements lay theirs out (pk, 0, entity, version, then these columns).
    CandidateQuery candidateQuery(bool counting, const std::vector<std::string>& entities,
                                  const std::vector<CandidateHint>& hints,
                                  const std::vector<CandidateSort>& sorts, bool ordered,
                                  const RowColumns* rowColumns = nullptr,
                                  CandidateTail tail = CandidateTail::None) const;
    // What reading the rows of one table reads (made once per set of entities and names).
    TableRead& tableRead(const NSManagedObjectModel& model, const Table& table,
                         const std::vector<std::string>& entities,
                         const std::vector<std::string>* attributeNames);
    TableRead& tableReadOf(const NSManagedObjectModel& model, const Table& table,
                           const std::vector<std::string>& entities,
                           const std::vector<std::string>* attributeNames);

    // --- The tables ---
    struct Table {
        std::string root;                                           // the root entity
        std::string name;                                           // "e_<root>"
        std::vector<std::shared_ptr<NSEntityDescription>> entities; // the root and its subentities
        // The columns the model asks for, in the order a new table gets them, with their types.
        std::vector<std::pair<std::string, const char*>> wanted;
        std::vector<std::vector<std::string>> indexes; // the columns of each index
        std::vector<std::string> partialIndexed;       // per index: the column it leaves NULL out of
        // Per index: the entities whose objects it holds (an attribute's index, where other
        // entities of the table lack the attribute); empty: every object.
        std::vector<std::vector<std::string>> indexEntities;
        // By column of such an attribute: its index's condition on the entity (no table alias),
        // and the entities it names.
        struct EntityTest {
            std::string test;
            std::vector<std::string> entities;
        };
        std::map<std::string, EntityTest> indexEntityTest;
        // The columns the file has of those the model asks for (`wanted`'s names).
        std::unordered_set<std::string_view> columns;
    };
    // A to-one kept in a column: the table holding it (the objects of the relationship's entity)
    // and the table of its targets.
    struct ColumnRel {
        const Table* table = nullptr;
        const Table* targets = nullptr;
        std::string column;   // r_...
        std::string position; // p_..., empty when no order is kept
        std::string index;    // the index of the column (and position) in pk order, by name
    };
    static std::string tableSchema(const Table& table, bool indexes = true);
    static std::string indexName(const Table& table, size_t index);
    static std::string indexSchema(const Table& table, size_t index);
    // `alias`."entity" = 'A', or IN ('A', 'B'): an index's condition on the entity, written alike
    // in the index and in the queries that use it.
    static std::string entityTest(const std::vector<std::string>& entities, const std::string& alias);
    const Table* tableOf(const std::string& entity) const;
    const ColumnRel* columnRel(const std::string& rel) const;
    bool hasColumn(const Table& table, const std::string& column) const {
        return table.columns.contains(column);
    }
    // The table at the side of `storage` that holds the rows (links: src's for isSource).
    const Table* linkTable(const std::string& rel, bool source) const;

    // --- Writes of a save, one statement per object ---
    struct PendingValue {
        const NSAttributeDescription* attribute = nullptr; // bound in its type's encoding
        NSAny value;
        std::optional<int64_t> integer; // else (no attribute): the value's text, or NULL
        const NSAny* held = nullptr;    // an attribute's value the caller keeps (setAttribute)
        const NSAny& bound() const { return held ? *held : value; }
    };
    struct PendingRow {
        const Table* table = nullptr;
        bool insert = false;
        std::vector<std::pair<std::string, PendingValue>> values; // by column
        void set(const std::string& column, PendingValue value) {
            for (auto& [name, held] : values) {
                if (name == column) {
                    held = std::move(value);
                    return;
                }
            }
            values.emplace_back(column, std::move(value));
        }
    };
    // The entity of a saved object's row (nullopt: no object has that pk), and of an object
    // inserted by the transaction whose row is still buffered.
    std::optional<std::string> storedEntityOf(int64_t pk);
    std::optional<std::string> entityInTransaction(int64_t pk);
    // A pk never given before (inside a write transaction).
    [[nodiscard]] std::expected<int64_t, NSError> newPrimaryKey();
    // The object's buffered row; `table` spares looking up its entity.
    PendingRow* pendingRow(int64_t pk, const Table* table = nullptr);
    // Writes the buffered rows (all, or those of one object).
    [[nodiscard]] std::expected<void, NSError> flushPending();
    [[nodiscard]] std::expected<void, NSError> flushPendingAt(std::map<int64_t, PendingRow>::iterator at);
    // Writes the buffered rows of these objects only: a read of their own rows needs no others,
    // and an object inserted by the save is then written once, whole, rather than first as a
    // row of nils that a later flush updates (touching every index of its table twice).
    [[nodiscard]] std::expected<void, NSError> flushPendingOf(int64_t pk);
    [[nodiscard]] std::expected<void, NSError> flushPendingOf(const std::vector<int64_t>& pks);
    // Writes the buffered rows of the table that set the column (a read of that column's values).
    [[nodiscard]] std::expected<void, NSError> flushPendingWith(const Table& table,
                                                                const std::string& column);
    [[nodiscard]] std::expected<void, NSError> flushRow(int64_t pk, PendingRow& row);
    // A byte value at least this large is written into its stored row in pieces.
    static constexpr size_t kBytesWrittenInPlace = 1u << 20;
    [[nodiscard]] std::expected<void, NSError>
    writeBytesInPlace(const Table& table, const std::string& column, int64_t pk, const NSData& bytes);

    sqlite3* _db = nullptr;
    std::string _path;
    std::string _uuid;
    std::atomic<bool> _opened{false}; // set once, after _uuid
    bool _inTransaction = false;
    bool _readOnly = false;
    mutable std::mutex _readFailureLock;
    mutable std::optional<NSError> _readFailure;
    bool _immutable = false; // a reader connected as immutable
    int _openFlags = 0;      // the flags of an ordinary connection
    int _busyTimeoutMs = 10000;
    int _lockFd = -1; // the store file, for the readers' and writers' flock (-1 in memory)
    // Readers: the store's folder (-1 when it could not be opened: paths are used) and the file's
    // name in it, to look for the file and its log.
    int _directoryFd = -1;
    std::string _fileName;
    int _exclusiveDepth = 0;
    int _sharedDepth = 0;
    FileStamp _stamp; // the file as the immutable connection found it
    std::unordered_map<std::string, sqlite3_stmt*> _statements;
    uint64_t _statementGeneration = 1;            // counts forgetStatements()
    const NSManagedObjectModel* _model = nullptr; // outlives the store
    int64_t _layoutVersion = 0;                   // the file's user_version
    int64_t _schemaVersion = -1;                  // as the layout was read (ordinary readers)
    std::map<std::string, Table> _tables;         // by root entity
    std::vector<const Table*> _tableOrder;        // the same, in the model's order
    std::map<std::string, const Table*> _tableOfEntity;
    std::map<std::string, ColumnRel> _columnRels; // by rel ("Entity.name" of the stored side)
    // The indexes the file has (and the unique values' table), as the writable open listed them
    // (and made or dropped the store's own); empty for a reader, which does not list them.
    std::set<std::string> _indexesPresent;
    std::map<int64_t, PendingRow> _pending;
    // The statement that writes a buffered row, by the row's table, kind and columns (cleared
    // with the columns the file has): its text, and which of the row's values it binds.
    struct RowSQL {
        std::string sql; // empty: nothing to write
        std::vector<bool> bound;
    };
    std::unordered_map<std::string, RowSQL> _rowSQL;
    std::map<std::pair<const NSManagedObjectModel*, std::string>, std::unique_ptr<TableRead>> _tableReads;
    // The last request of tableRead and its answer: reads repeat their request.
    struct LastTableRead {
        const NSManagedObjectModel* model = nullptr;
        const Table* table = nullptr;
        std::vector<std::string> entities;
        std::optional<std::vector<std::string>> attributeNames;
        TableRead* read = nullptr; // none after _tableReads is cleared
    } _lastTableRead;
    // The text of candidateQuery by the shape of the request (cleared with _tableReads, whose
    // statements' columns it may hold).
    mutable std::unordered_map<std::string, QueryText> _candidateSQL;
    // The complete substring indexes of the file, by "Entity.name": the options of their folding.
    std::map<std::string, uint64_t> _substringIndexes;
    // What a writer's open found in the file: the "unique:" markers of the metadata.
    std::set<std::string> _markers;
    std::function<bool()> _cancellationCheck;
    // The write transaction: whether it only added rows (of objects it inserted), and whether the
    // log held nothing replaced when it began.
    bool _insertOnly = false;
    bool _logWasClean = false;
    std::set<int64_t> _insertedRows;
    // Of the objects inserted by the transaction: the relationships it linked them by, and the
    // attributes whose unique values it claimed for them.
    std::set<std::pair<int64_t, std::string>> _insertedRowsLinks;
    std::set<std::pair<int64_t, std::string>> _insertedRowsUniqueValues;
    std::optional<LogStamp> _cleanLog; // the log as this connection's last insert-only save left it
    // The transaction's pks: the last one it gave (0: none yet), and the highest of the objects it
    // deleted (0: none), which the commit keeps as given.
    int64_t _lastGivenPk = 0;
    int64_t _highestDeletedPk = 0;
};

} // namespace coredata_detail
