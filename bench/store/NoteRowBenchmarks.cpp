// One note read and written through the store, beside the same note kept as one row of a table
// written by hand, in the same program, on the same data.
//   BM_ReadNote/<notes>: a note by its identifier in a context of its own (as a widget reads it),
//     every attribute (the lazy document too) and its folder and account. The baseline, run
//     between two reads (not timed): one SELECT of the note's row by identifier, every column
//     copied out.
//   BM_WriteNote/<notes>: a new note in the folder with the values of a sample note, saved. The
//     baseline: one INSERT of a row with the same values, committed. Beside it (not the baseline),
//     the same INSERT with the row's title also put in a trigram FTS5 table of the titles, in the
//     same transaction: what keeping a substring index of the title costs by hand.
//   Counters: "byHand_us" (the baseline per note), "ratio" (the store's time over the
//   baseline's), "cpu_us", "byHand_cpu_us" and "cpu_ratio" (the same in the process's processor time, which
//   leaves out the waits for the disk: the nearest this program can come to instructions), "bytes_per_note"
//   and "byHand_bytes_per_note" (the store file and the one-row file over their notes, measured before the
//   writes); for the write also "byHandTitleIndex_us", "byHandTitleIndex_cpu_us" and
//   "cpu_ratio_titleIndex" (the store's processor time over that of the write with the title's index).
// The figures are times: this machine gives a program no hardware instruction counter. For
// instructions, run it under callgrind and read the four measured functions' inclusive counts over
// their calls (`callgrind_annotate --inclusive=yes --tree=caller`):
//   valgrind --tool=callgrind bench_store --benchmark_filter='BM_(Read|Write)Note' --benchmark_min_time=0.5
//   readThroughTheStore / HandWrittenNoteRow::read, writeThroughTheStore / HandWrittenNoteRow::writeCopy
//   (and HandWrittenNoteRow::writeCopyWithTitleIndex)
//
// The store holds one local account with every note in its default folder; the one-row file
// is made from it: a table `note(pk, folder, account, <a column per attribute>)` with a unique
// index on the identifier and one on (folder, deletion mark, modification date), opened with the
// store's own settings (NoteRowStore.h).
//
// Sizes: 1,000 notes; VELLOE_BENCH_NOTE_ROWS lists others. A million notes takes minutes to make
// and 1.7 GB of disk, so keep them: with VELLOE_BENCH_NOTE_ROWS_DIR set, each size is made once in
// that folder and used again by later runs (never written to: writes go to a copy). For instance
//   export VELLOE_BENCH_NOTE_ROWS=1000,1000000 VELLOE_BENCH_NOTE_ROWS_DIR=$HOME/velloe-note-rows
//   build/bench/bench/store/bench_store --benchmark_filter='BM_(Read|Write)Note'
#include "NoteRowStore.h"
#include "coredata/CoreData.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <time.h>
#include <vector>

namespace {

using namespace noterows;

constexpr uint64_t kNoteRowWidget = 0x242;

// The one-row file, opened as the store opens its file, with its two statements.
class HandWrittenNoteRow {
public:
    explicit HandWrittenNoteRow(const NoteRows& rows) : _columns(rows.columns.size() + 3) {
        sqlCheck(_db, sqlite3_open(rows.flatFile().c_str(), &_db), "open the one-row file");
        configureLikeTheStore(_db);
        sqlCheck(_db, sqlite3_prepare_v2(_db, "SELECT * FROM note WHERE identifier = ?", -1, &_read, nullptr),
                 "prepare the read");
        std::string insert = "INSERT INTO note VALUES (NULL";
        for (size_t i = 1; i < _columns; ++i)
            insert += ", ?";
        sqlCheck(_db, sqlite3_prepare_v2(_db, (insert + ")").c_str(), -1, &_write, nullptr),
                 "prepare the write");
        for (size_t i = 0; i < rows.columns.size(); ++i) {
            if (rows.columns[i] == "identifier")
                _identifierColumn = static_cast<int>(i) + 3;
            if (rows.columns[i] == "title")
                _titleColumn = static_cast<int>(i) + 3;
        }
    }
    ~HandWrittenNoteRow() {
        sqlite3_finalize(_read);
        sqlite3_finalize(_write);
        sqlite3_finalize(_indexTitle);
        sqlite3_close(_db);
    }
    HandWrittenNoteRow(const HandWrittenNoteRow&) = delete;
    HandWrittenNoteRow& operator=(const HandWrittenNoteRow&) = delete;

    // Every value of the note's row, copied out; empty when there is no such note.
    [[gnu::noinline]] std::vector<sqlite3_value*> read(const std::string& identifier) {
        clear();
        sqlite3_bind_text(_read, 1, identifier.data(), static_cast<int>(identifier.size()), SQLITE_STATIC);
        if (sqlite3_step(_read) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(_read); ++i)
                _values.push_back(sqlite3_value_dup(sqlite3_column_value(_read, i)));
        }
        sqlite3_reset(_read);
        return _values;
    }
    // A new row with the values last read and a new identifier, committed; whether it was.
    [[gnu::noinline]] bool writeCopy(const std::string& identifier) {
        return insertCopy(identifier) && sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // A table of the titles' trigrams (folded to lower case), made and filled from the rows the
    // first time: only in a copy of the file, which the writes use.
    void keepTitleIndex() {
        sqlCheck(
            _db,
            sqlite3_exec(_db,
                         "CREATE VIRTUAL TABLE IF NOT EXISTS title_index USING fts5(value, tokenize = "
                         "'trigram case_sensitive 1', columnsize = 0);"
                         "INSERT INTO title_index (rowid, value) SELECT pk, lower(title) FROM note"
                         " WHERE typeof(title) = 'text' AND NOT EXISTS (SELECT 1 FROM title_index LIMIT 1)",
                         nullptr, nullptr, nullptr),
            "make the title index");
        sqlCheck(_db,
                 sqlite3_prepare_v2(_db, "INSERT INTO title_index (rowid, value) VALUES (?, lower(?))", -1,
                                    &_indexTitle, nullptr),
                 "prepare the title index's write");
    }
    // writeCopy, with the row's title put in the title index in the same transaction.
    [[gnu::noinline]] bool writeCopyWithTitleIndex(const std::string& identifier) {
        if (!_indexTitle || _titleColumn == 0 || !insertCopy(identifier))
            return false;
        sqlite3_bind_int64(_indexTitle, 1, sqlite3_last_insert_rowid(_db));
        sqlite3_bind_value(_indexTitle, 2, _values[static_cast<size_t>(_titleColumn)]);
        const bool indexed = sqlite3_step(_indexTitle) == SQLITE_DONE;
        sqlite3_reset(_indexTitle);
        if (!indexed) {
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        return sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    // The new row inserted in a transaction left open for the caller to commit; on failure none is.
    bool insertCopy(const std::string& identifier) {
        if (_values.size() != _columns)
            return false;
        for (size_t i = 1; i < _columns; ++i)
            sqlite3_bind_value(_write, static_cast<int>(i), _values[i]);
        sqlite3_bind_text(_write, _identifierColumn, identifier.data(), static_cast<int>(identifier.size()),
                          SQLITE_STATIC);
        if (sqlite3_exec(_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        const bool written = sqlite3_step(_write) == SQLITE_DONE;
        sqlite3_reset(_write);
        if (!written)
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return written;
    }
    void clear() {
        for (auto* value : _values)
            sqlite3_value_free(value);
        _values.clear();
    }

    size_t _columns;
    int _identifierColumn = 0;
    int _titleColumn = 0;
    sqlite3* _db = nullptr;
    sqlite3_stmt* _read = nullptr;
    sqlite3_stmt* _write = nullptr;
    sqlite3_stmt* _indexTitle = nullptr;
    std::vector<sqlite3_value*> _values;
};

using Clock = std::chrono::steady_clock;

// The process's processor time (every thread: the store reads on its context's queue).
struct ProcessorClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ProcessorClock, duration>;
    static time_point now() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return time_point(duration(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec));
    }
};

// Wall and processor time of what runs between start and stop, added up.
struct Spent {
    Clock::duration wall{};
    ProcessorClock::duration processor{};
    Clock::time_point wallStart;
    ProcessorClock::time_point processorStart;
    void start() {
        wallStart = Clock::now();
        processorStart = ProcessorClock::now();
    }
    void stop() {
        processor += ProcessorClock::now() - processorStart;
        wall += Clock::now() - wallStart;
    }
};

double ratio(auto measured, auto byHand) {
    return byHand.count() > 0 ? static_cast<double>(measured.count()) / static_cast<double>(byHand.count())
                              : 0;
}

void setCounters(benchmark::State& state, const NoteRows& rows, const Spent& measured, const Spent& byHand) {
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["byHand_us"] = std::chrono::duration<double, std::micro>(byHand.wall).count() / iterations;
    state.counters["ratio"] = ratio(measured.wall, byHand.wall);
    state.counters["cpu_ratio"] = ratio(measured.processor, byHand.processor);
    state.counters["cpu_us"] =
        std::chrono::duration<double, std::micro>(measured.processor).count() / iterations;
    state.counters["byHand_cpu_us"] =
        std::chrono::duration<double, std::micro>(byHand.processor).count() / iterations;
    state.counters["bytes_per_note"] = static_cast<double>(rows.storeBytes) / rows.count;
    state.counters["byHand_bytes_per_note"] = static_cast<double>(rows.flatBytes) / rows.count;
}

// A note as a widget reads it: a context of its own, every attribute, its folder and account; how
// many values were there. Not inlined, so that callgrind can count it alone.
[[gnu::noinline]] size_t readThroughTheStore(const std::shared_ptr<NSPersistentStoreCoordinator>& coordinator,
                                             const NoteRows& notes, const std::string& identifier) {
    size_t values = 0;
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(coordinator);
    context->performBlockAndWait([&] {
        auto note = SVNote::noteWithIdentifier(identifier, *context);
        if (!note)
            return;
        for (auto& column : notes.columns) {
            auto value = note->valueForKey(column);
            values += value.isNil() ? 0 : 1;
            benchmark::DoNotOptimize(value);
        }
        values += note->folder() ? 1 : 0;
        values += note->account() ? 1 : 0;
    });
    return values;
}

void BM_ReadNote(benchmark::State& state) {
    auto& notes = noteRows(static_cast<int>(state.range(0)));
    auto noteContext = openStore(notes.directory, kNoteRowWidget);
    auto coordinator = noteContext->persistentStoreCoordinator();
    HandWrittenNoteRow byHand(notes);
    Spent reading, querying;
    size_t sample = 0;
    for (auto _ : state) {
        const std::string& identifier = notes.sampleIDs[sample++ % notes.sampleIDs.size()];
        reading.start();
        const size_t values = readThroughTheStore(coordinator, notes, identifier);
        reading.stop();
        state.PauseTiming();
        querying.start();
        auto row = byHand.read(identifier);
        querying.stop();
        if (values == 0 || row.empty())
            state.SkipWithError("a sample note was not found");
        state.ResumeTiming();
    }
    setCounters(state, notes, reading, querying);
}

// A new note in the folder with the values, saved; null when the save failed. Not inlined, so that
// callgrind can count it alone.
[[gnu::noinline]] std::shared_ptr<SVNote> writeThroughTheStore(const std::shared_ptr<SVFolder>& folder,
                                                               const NSDictionary& values,
                                                               NSManagedObjectContext& context) {
    auto note = SVNote::newEmptyNoteInFolder(folder);
    for (auto& [key, value] : values)
        note->setValue(value, key);
    if (!context.save().has_value())
        return nullptr;
    return note;
}

void BM_WriteNote(benchmark::State& state) {
    const auto& notes = noteRows(static_cast<int>(state.range(0))).forWriting();
    auto noteContext = openStore(notes.directory, kNoteRowWriter);
    auto context = noteContext->managedObjectContext();
    HandWrittenNoteRow byHand(notes);
    byHand.keepTitleIndex();
    // The values written: those of the first sample note.
    NSDictionary values;
    {
        auto sample = SVNote::noteWithIdentifier(notes.sampleIDs.front(), *context);
        if (!sample || byHand.read(notes.sampleIDs.front()).empty()) {
            state.SkipWithError("no sample note");
            return;
        }
        for (auto& column : notes.columns) {
            if (column != "identifier")
                values[column] = sample->valueForKey(column);
        }
    }
    auto folder = SVFolder::folderWithIdentifier(notes.folderID, *context);
    Spent writing, inserting, indexing;
    for (auto _ : state) {
        writing.start();
        auto note = writeThroughTheStore(folder, values, *context);
        writing.stop();
        const bool saved = note != nullptr;
        state.PauseTiming();
        const std::string identifier = NSUUID().UUIDString();
        inserting.start();
        const bool inserted = byHand.writeCopy(identifier);
        inserting.stop();
        const std::string another = NSUUID().UUIDString();
        indexing.start();
        const bool indexed = byHand.writeCopyWithTitleIndex(another);
        indexing.stop();
        if (!saved || !inserted || !indexed)
            state.SkipWithError("a write failed");
        if (note)
            context->refreshObject(note, false); // a long run holds no more than one note
        state.ResumeTiming();
    }
    setCounters(state, notes, writing, inserting);
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["byHandTitleIndex_us"] =
        std::chrono::duration<double, std::micro>(indexing.wall).count() / iterations;
    state.counters["byHandTitleIndex_cpu_us"] =
        std::chrono::duration<double, std::micro>(indexing.processor).count() / iterations;
    state.counters["cpu_ratio_titleIndex"] = ratio(writing.processor, indexing.processor);
}

std::vector<int> sizes() {
    std::vector<int> result;
    const char* listed = std::getenv("VELLOE_BENCH_NOTE_ROWS");
    std::stringstream list(listed && *listed ? listed : "1000");
    std::string size;
    while (std::getline(list, size, ','))
        if (int n = std::atoi(size.c_str()); n > 0)
            result.push_back(n);
    return result;
}

[[maybe_unused]] const bool kNoteRowsRegistered = [] {
    for (int size : sizes()) {
        benchmark::RegisterBenchmark("BM_ReadNote", BM_ReadNote)->Arg(size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_WriteNote", BM_WriteNote)->Arg(size)->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
