#pragma once
// The notes that the one-note benchmarks (NoteRowBenchmarks.cpp) read and write: a store of one
// local account with every note in its default folder, and the same notes copied into a
// hand-written file that keeps each note as one row of one table.
//
// Every size is made the same way, so that a million notes are the same kind of notes as a
// thousand: each note holds "Note <i>" and a line of text, with its own modification date, made
// through the store's own objects and saved 5,000 notes at a time.
//
// Where they live: in a temporary folder removed at exit, or, with VELLOE_BENCH_NOTE_ROWS_DIR set,
// in $VELLOE_BENCH_NOTE_ROWS_DIR/notes-<N>, made by the first run that asks for N notes and used
// again by later runs (a million notes takes minutes to make and some 1.7 GB of disk). A kept
// folder is whole once its "made.txt" is there; one left half made, or whose store file has another
// layout version or schema (tables and indexes) than a store made now, or whose notes have other
// attributes, is made again. The benchmarks never change a kept folder: writes go to a copy of it,
// removed at exit.
#include "velloe_shared/SVNoteContext.h"
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace noterows {

// The note context's options of a writer of the store (the application's).
constexpr uint64_t kNoteRowWriter = 0x202;

[[noreturn]] void failNoteRows(const std::string& why);

// The store in `directory`, opened with the note context's `options`; fails the program if it cannot.
std::shared_ptr<SVNoteContext> openStore(const std::filesystem::path& directory, uint64_t options);

void sqlCheck(sqlite3* db, int result, const char* what);
void sqlExec(sqlite3* db, const std::string& sql);
// The store's settings for a file: write-ahead log, full syncs, deleted content zeroed.
void configureLikeTheStore(sqlite3* db);

// A store of `count` notes and the same notes as rows of one table.
struct NoteRows {
    std::filesystem::path directory; // the store's folder; the one-row file is in it too
    std::string folderID;
    std::vector<std::string> sampleIDs; // notes spread evenly over the store
    std::vector<std::string> columns;   // SVNote's attributes, in the model's order
    uint64_t storeBytes = 0, flatBytes = 0;
    int count = 0;
    bool kept = false; // the folder outlives the program

    NoteRows() = default;
    NoteRows(const NoteRows&) = delete;
    NoteRows& operator=(const NoteRows&) = delete;
    ~NoteRows();

    std::filesystem::path storeFile() const;
    std::filesystem::path flatFile() const;

    // The notes to write into: these, or a copy when the folder is kept, so that the store and the
    // one-row file stay as they were made.
    const NoteRows& forWriting();

private:
    std::unique_ptr<NoteRows> _copy;
};

// The notes of a store of `notes` notes, made on first use.
NoteRows& noteRows(int notes);

} // namespace noterows
