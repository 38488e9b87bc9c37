// velloe-editor run as a program on the demo store's "Tide times" table while another program
// changes the same table: what a newer copy of the program stored in the cells survives an edit
// here, and every edit of this run that the merge with the other program's save leaves out is
// named, with exit status 1.
#include "HeldRunSupport.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSONValue.h"
#include "support/ChildProcess.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using json = NSJSONValue;

class TableMergeProcess : public ToolProcessTest {
protected:
    static constexpr const char* kTides = "D0A1C0DE-0001-4000-8000-000000000010"; // "Tides and ferries"
    std::string tableNote = kTides;

    // Hands `use` the stored "Tide times" table (13 columns by 4 rows at first), the note's only
    // table, of a store opened afresh (or the first table of `tableNote`); what `use` changes is
    // saved.
    void withTideTimes(const std::function<void(SVAttachment&)>& use) {
        withStoredNote(tableNote, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
            for (const auto& attachment : note->attachments())
                if (attachment->isTable()) {
                    use(*attachment);
                    break;
                }
            if (context.hasChanges()) {
                ASSERT_TRUE(context.save().has_value());
            }
        });
    }
    NSData storedBytes() {
        NSData bytes;
        withTideTimes(
            [&](SVAttachment& attachment) { bytes = attachment.mergeableData().value_or(NSData()); });
        return bytes;
    }
    SVTableVersionedDocument storedDocument() {
        auto document = SVTableVersionedDocument::fromData(storedBytes(), "reader");
        EXPECT_TRUE(document.has_value());
        return document.value_or(SVTableVersionedDocument("reader"));
    }
    std::shared_ptr<SVTable> storedTable() { return SVTable::makeWithDocument(storedDocument()); }

    // The cells' text documents in a stored table, in the order stored: each is a JSON object
    // after its 32-bit length.
    struct CellBlob {
        size_t at; // of the length
        std::string text;
    };
    static std::vector<CellBlob> cellBlobs(const NSData& data) {
        const std::string bytes(data.bytes.begin(), data.bytes.end());
        std::vector<CellBlob> blobs;
        for (size_t at = bytes.find("{\"edits\":"); at != std::string::npos && at >= 4;
             at = bytes.find("{\"edits\":", at + 1)) {
            uint32_t length = 0;
            std::memcpy(&length, bytes.data() + at - 4, 4);
            if (at + length <= bytes.size())
                blobs.push_back({at - 4, bytes.substr(at, length)});
        }
        return blobs;
    }
};

TEST_F(TableMergeProcess, WhatANewerCopyStoredInTheCellsIsKeptAndCellsNotEditedKeepTheirBytesAndStamps) {
    // A newer copy of the program stored a member and an attribute this one does not know in
    // every cell.
    const NSData original = storedBytes();
    std::string rewritten(original.bytes.begin(), original.bytes.end());
    const auto blobs = cellBlobs(original);
    ASSERT_GE(blobs.size(), 40u);
    for (auto it = blobs.rbegin(); it != blobs.rend(); ++it) {
        auto cell = json::parse(it->text);
        ASSERT_TRUE(cell.has_value());
        (*cell)["futureKey"] = json{{"x", 1}};
        for (auto& run : (*cell)["runs"].mutableArray())
            run["attributes"]["SVFutureAttribute"] = 7;
        const std::string text = cell->dump(NSJSONWriteOptions{.sortedKeys = true});
        const uint32_t length = static_cast<uint32_t>(text.size());
        rewritten.replace(it->at, 4 + it->text.size(),
                          std::string(reinterpret_cast<const char*>(&length), 4) + text);
    }
    withTideTimes(
        [&](SVAttachment& attachment) { attachment.setMergeableData(NSData::fromString(rewritten)); });
    const NSData newer = storedBytes();
    ASSERT_EQ(newer.bytes, NSData::fromString(rewritten).bytes);
    const auto before = SVTableVersionedDocument::fromData(newer, "reader");
    ASSERT_TRUE(before.has_value());
    const NSUUID editedColumn = before->columns().order()[1], editedRow = before->rows().order()[1];
    const std::u16string editedText = before->cellText(editedColumn, editedRow)->string();

    auto result = runDoing(VELLOE_EDITOR_TOOL_PATH, kTides, {"click-table 0 --cell 1,1", "type \"Z\""});
    ASSERT_EQ(result.status, 0) << result.output;

    const NSData saved = storedBytes();
    const auto after = SVTableVersionedDocument::fromData(saved, "reader");
    ASSERT_TRUE(after.has_value());
    // The cells nobody edited: their bytes and stamps as stored.
    std::vector<std::string> newerBlobs, savedBlobs;
    for (const auto& blob : cellBlobs(newer))
        newerBlobs.push_back(blob.text);
    for (const auto& blob : cellBlobs(saved))
        savedBlobs.push_back(blob.text);
    ASSERT_EQ(savedBlobs.size(), newerBlobs.size());
    std::vector<std::string> changed;
    for (const auto& blob : savedBlobs)
        if (std::find(newerBlobs.begin(), newerBlobs.end(), blob) == newerBlobs.end())
            changed.push_back(blob);
    ASSERT_EQ(changed.size(), 1u) << "only the edited cell is written anew";
    for (const auto& [key, cell] : after->cells()) {
        if (key == SVTableCellKey{editedColumn, editedRow})
            continue;
        const auto it = before->cells().find(key);
        ASSERT_NE(it, before->cells().end());
        EXPECT_EQ(cell.stamp, it->second.stamp);
    }
    // The edited cell: the new text, and what the newer copy put in it, on the characters it
    // was on.
    EXPECT_EQ(after->cellText(editedColumn, editedRow)->string(), editedText + u"Z");
    auto edited = json::parse(changed.front());
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ((*edited)["futureKey"], (json{{"x", 1}})) << changed.front();
    const auto& runs = (*edited)["runs"].arrayValue();
    ASSERT_FALSE(runs.empty()) << changed.front();
    EXPECT_EQ(runs.front()["attributes"]["SVFutureAttribute"], json(7)) << changed.front();
    EXPECT_EQ(runs.front()["length"].get<uint64_t>(), editedText.size()) << changed.front();
    EXPECT_FALSE(runs.back()["attributes"].contains("SVFutureAttribute"))
        << "typed here: " << changed.front();
}

using TableChange = std::function<void(SVTableVersionedDocument&)>;

// The other program's change, made while velloe-editor has the table open, and what this run
// does after it.
struct ConcurrentChange {
    const char* name;
    TableChange theirs;
    std::vector<std::string> ours;
    std::string notSaved;                             // the line the run prints
    std::function<void(const SVTable&)> expectStored; // the stored table after both
    // The other program's later changes, each made once the run has saved the text named.
    std::vector<std::pair<std::string, TableChange>> thenTheirs = {};
};

void PrintTo(const ConcurrentChange& change, std::ostream* out) {
    *out << change.name;
}

std::string cellsOf(const SVTable& table) {
    std::string all;
    for (NSUInteger r = 0; r < table.rowCount(); ++r)
        for (NSUInteger c = 0; c < table.columnCount(); ++c)
            all += NSUTF8(table.stringForColumnID(table.identifierForColumnAtIndex(c),
                                                  table.identifierForRowAtIndex(r))) +
                   "|";
    return all;
}

// Runs the editor's saves held one by one: once the store holds the text named, the run is held
// still, between transactions, while the other program saves its change.
class TableHeldRunProcess : public TableMergeProcess {
public:
    // Runs the editor's `actions` on the table, held while another program saves `theirs` once the
    // store holds `saved`; the run must name nothing "Not saved" and succeed. Answers the stored
    // table; nullptr when the run could not be held (the test then failed or skipped).
    std::shared_ptr<SVTable> runNamingNothing(const std::vector<std::string>& actions,
                                              const std::string& saved, const TableChange& theirs) {
        if (!std::ifstream("/proc/locks")) {
            [] { GTEST_SKIP() << "the kernel does not list file locks here"; }();
            return nullptr;
        }
        std::vector<std::string> arguments{"--store", store, kTides};
        for (const auto& action : actions)
            arguments.insert(arguments.end(), {"--do", action});
        const auto written = writeTimes(folder.file(kSVModernStoreFilename));
        ChildProcess editor(VELLOE_EDITOR_TOOL_PATH, arguments, scratch.file("editor.out"));
        EXPECT_TRUE(editor.spawned());
        if (!editor.spawned())
            return nullptr;
        holdWhileOthersSave(editor, {{saved, theirs}}, written);
        if (::testing::Test::HasFatalFailure())
            return nullptr;
        const int status = editor.wait();
        const std::string output = editor.output();
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("Not saved"), std::string::npos) << output;
        return storedTable();
    }

protected:
    // `written`: the store's write times from before the run started.
    void holdWhileOthersSave(ChildProcess& editor,
                             const std::vector<std::pair<std::string, TableChange>>& changes,
                             std::vector<std::filesystem::file_time_type> written) {
        const std::string database = folder.file(kSVModernStoreFilename);
        for (const auto& [saved, theirs] : changes) {
            // Once the store holds the text named, the run is left held while the other program
            // saves its change.
            const bool stopped = holdAtStoreWrite(editor, database, written, [&] {
                bool holds = false;
                withTideTimes([&](SVAttachment& attachment) {
                    auto document = SVTableVersionedDocument::fromData(*attachment.mergeableData(), "reader");
                    holds = document &&
                            cellsOf(*SVTable::makeWithDocument(*document)).find(saved) != std::string::npos;
                });
                return holds;
            });
            ASSERT_TRUE(stopped) << "the run ended before it saved " << saved << ": " << editor.output();
            withTideTimes([&](SVAttachment& attachment) {
                auto document =
                    SVTableVersionedDocument::fromData(*attachment.mergeableData(), "another program");
                ASSERT_TRUE(document.has_value());
                theirs(*document);
                attachment.setMergeableData(document->archivedData());
            });
            written = writeTimes(database);
            ::kill(editor.pid(), SIGCONT);
        }
    }
};

class TableLostEditProcess : public TableHeldRunProcess,
                             public ::testing::WithParamInterface<ConcurrentChange> {};

// This run types `text` into cell `cell` and saves it, then types in two other columns, saving
// "Mark2" and then "Mark3"; each save ends the editing of the cell before, and so takes in what
// the store holds then.
std::vector<std::string> savedThenTheirsTwice(const std::string& cell, const std::string& text) {
    const std::string pause = "type \"" + std::string(1500, 'W') + "\"";
    return {"click-table 0 --cell " + cell,
            "type \"" + text + "\"",
            "save",
            "click-table 0 --cell 5,2",
            "type \"Mark2\"",
            "save",
            pause,
            "click-table 0 --cell 6,3",
            "type \"Mark3\"",
            "save",
            pause};
}

// The other program empties every cell of a row or a column.
TableChange clearRowOrColumn(bool column, NSUInteger index) {
    return [column, index](SVTableVersionedDocument& d) {
        if (column)
            for (const auto& row : d.rows().order())
                d.setCellText(d.columns().order()[index], row, NSAttributedString(u""));
        else
            for (const auto& each : d.columns().order())
                d.setCellText(each, d.rows().order()[index], NSAttributedString(u""));
    };
}

TEST_P(TableLostEditProcess, AnEditTheMergeLeavesOutIsNamedAndTheRunFails) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    const ConcurrentChange& change = GetParam();
    // The run saves a first edit, then types at length in another cell: while it types, it is
    // held still and another program saves its change of the table. The run has read the table
    // before that change and saves after it.
    std::vector<std::string> arguments{"--store", store, kTides};
    for (const std::string& action : {std::string("click-table 0 --cell 0,3"), std::string("type \"first\""),
                                      std::string("save"), "type \"" + std::string(2000, 'W') + "\""})
        arguments.insert(arguments.end(), {"--do", action});
    for (const auto& action : change.ours)
        arguments.insert(arguments.end(), {"--do", action});
    const auto written = writeTimes(folder.file(kSVModernStoreFilename));
    ChildProcess editor(VELLOE_EDITOR_TOOL_PATH, arguments, scratch.file("editor.out"));
    ASSERT_TRUE(editor.spawned());
    std::vector<std::pair<std::string, TableChange>> changes{{"first", change.theirs}};
    changes.insert(changes.end(), change.thenTheirs.begin(), change.thenTheirs.end());
    holdWhileOthersSave(editor, changes, written);
    if (HasFatalFailure())
        return;
    const int status = editor.wait();
    const std::string output = editor.output();
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("Not saved: " + change.notSaved), std::string::npos) << output;
    EXPECT_NE(output.find("The note was saved without one of its table edits."), std::string::npos) << output;
    const auto stored = storedTable();
    EXPECT_NE(cellsOf(*stored).find("firstWWWW"), std::string::npos) << "the other edits are kept";
    change.expectStored(*stored);
}

// Text this run saved, which another program then changes having read it, was not lost: the run
// names nothing and succeeds.
TEST_F(TableHeldRunProcess, TextSavedHereThatAnotherProgramThenChangesIsNotNamed) {
    const auto stored = runNamingNothing(
        {"click-table 0 --cell 0,3", "type \"first\"", "save", "click-table 0 --cell 5,2",
         "type \"" + std::string(2000, 'W') + "\"", "type \"Mark2\"", "save"},
        "first", [](SVTableVersionedDocument& d) {
            d.setCellText(d.columns().order()[0], d.rows().order()[3], NSAttributedString(u"theirs"));
        });
    if (!stored)
        return;
    EXPECT_EQ(NSUTF8(stored->stringForColumnID(stored->identifierForColumnAtIndex(0),
                                               stored->identifierForRowAtIndex(3))),
              "theirs");
    EXPECT_NE(cellsOf(*stored).find("WWWMark2"), std::string::npos) << cellsOf(*stored);
}

// The same when the save that stored the text is a table action's own (a format change saves the
// table at once), not the note's: another program changes the cell after reading that save, and
// this run's later save names nothing of it "Not saved".
TEST_F(TableHeldRunProcess, TextATableActionsOwnSaveStoredThatAnotherProgramThenChangesIsNotNamed) {
    // The format change is on another cell: its save writes the whole table, "first" with it.
    const auto stored = runNamingNothing(
        {"click-table 0 --cell 0,3", "type \"first\"", "select-cells 5,3:5,3", "format bold",
         "click-table 0 --cell 5,2", "type \"" + std::string(2000, 'W') + "\"", "type \"Mark2\""},
        "first", [](SVTableVersionedDocument& d) {
            d.setCellText(d.columns().order()[0], d.rows().order()[3], NSAttributedString(u"firsttheirs"));
        });
    if (!stored)
        return;
    EXPECT_EQ(NSUTF8(stored->stringForColumnID(stored->identifierForColumnAtIndex(0),
                                               stored->identifierForRowAtIndex(3))),
              "firsttheirs");
    EXPECT_NE(cellsOf(*stored).find("WWWMark2"), std::string::npos) << cellsOf(*stored);
}

// A paste's own save stores the table as this run holds it (nothing else was stored meanwhile).
// Another program then changes a pasted cell and another cell, having read that save: this run's
// later save merges both in and names nothing "Not saved".
TEST_F(TableHeldRunProcess, PastedCellsAnotherProgramThenChangesAreMergedAndNotNamed) {
    const std::string pasted = scratch.file("pasted.txt");
    std::ofstream(pasted) << "pA\tpB\npC\tpD";
    const auto stored = runNamingNothing(
        {"load-pasteboard " + pasted, "select-cells 1,1:1,1", "paste", "click-table 0 --cell 5,3",
         "type \"" + std::string(2000, 'W') + "\"", "type \"Mark2\"", "save"},
        "pD", [](SVTableVersionedDocument& d) {
            d.setCellText(d.columns().order()[2], d.rows().order()[2], NSAttributedString(u"pD, theirs"));
            d.setCellText(d.columns().order()[7], d.rows().order()[0], NSAttributedString(u"elsewhere"));
        });
    if (!stored)
        return;
    const auto cell = [&](NSUInteger column, NSUInteger row) {
        return NSUTF8(stored->stringForColumnID(stored->identifierForColumnAtIndex(column),
                                                stored->identifierForRowAtIndex(row)));
    };
    EXPECT_EQ(cell(1, 1), "pA");
    EXPECT_EQ(cell(2, 1), "pB");
    EXPECT_EQ(cell(1, 2), "pC");
    EXPECT_EQ(cell(2, 2), "pD, theirs");
    EXPECT_EQ(cell(7, 0), "elsewhere");
    EXPECT_NE(cellsOf(*stored).find("WWWMark2"), std::string::npos) << cellsOf(*stored);
}

// A note whose title is read from its table: a write of the table here that meets another
// program's save of the table and the title reads both again, merges and lands.
class TableRetitledConflictProcess : public TableMergeProcess {
protected:
    static constexpr const char* kBudget = "7AB1E000-0000-4000-8000-0000000000B1";
    void SetUp() override {
        TableMergeProcess::SetUp();
        const std::string fixture = scratch.file("budget.json");
        std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [
          {"title": "Notes", "default": true, "notes": [{"id": ")"
                               << kBudget << R"(", "paragraphs": [
            {"attachment": {"type": "table", "title": "Budget", "rows": [["Budget", "2025"], ["Rent", "900"]]}},
            {"text": "Paid on the first"}]}]}]}]})";
        store = scratch.file("budget-store");
        ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"init"}).status, 0);
        const Run loaded = run(VELLOE_STORE_TOOL_PATH, {"load", fixture});
        ASSERT_EQ(loaded.status, 0) << loaded.output;
        tableNote = kBudget;
    }
    std::string storedTitle() {
        std::string title;
        withStoredNote(kBudget, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            title = note->title();
        });
        return title;
    }
};

// Whether a thread of the process sleeps on a timer: a program that waits for a store another
// program holds tries it again and again, sleeping between the tries.
bool sleepsOnATimer(pid_t pid) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream wchan(task.path() / "wchan");
        std::string where;
        if (wchan >> where && where.find("nanosleep") != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(TableRetitledConflictProcess, BothProgramsEditsAreInTheTableAndTheTitle) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    // The other program types in the first cell of the title's row; its save, holding the store,
    // is held at the store's save gate.
    const std::string gate = scratch.file("save-gate");
    // Closing the file opens the gate, whichever way the test ends.
    std::unique_ptr<int, void (*)(int*)> gateFile(
        new int(::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), [](int* fd) {
            if (*fd >= 0)
                ::close(*fd);
            delete fd;
        });
    ASSERT_GE(*gateFile, 0);
    ASSERT_EQ(::flock(*gateFile, LOCK_EX), 0);
    ChildProcess other("/usr/bin/env",
                       {"VELLOE_STANDIN_SAVE_GATE=" + gate, VELLOE_EDITOR_TOOL_PATH, "--store", store,
                        kBudget, "--do", "click-table 0 --cell 0,0", "--do", "type \"Theirs\""},
                       scratch.file("other.out"));
    ASSERT_TRUE(other.spawned());
    ASSERT_TRUE(ChildProcess::waitUntilBlocked(gate, {&other}))
        << "the other program's save never reached the gate: " << other.output();
    // This run types in the next cell of that row: its write of the table and the title reads
    // them as they are before the other program's save, then waits for the store (its write
    // lock, or the store file's lock, which it tries on a timer); the other save lands meanwhile.
    ChildProcess editor(
        VELLOE_EDITOR_TOOL_PATH,
        {"--store", store, kBudget, "--do", "click-table 0 --cell 1,0", "--do", "type \"first\""},
        scratch.file("editor.out"));
    ASSERT_TRUE(editor.spawned());
    const std::string lock = store + "/NoteStoreWriteLock";
    while (!editor.hasEnded() && !sleepsOnATimer(editor.pid()) &&
           !ChildProcess::processesWaitingForLock(lock).count(editor.pid()))
        std::this_thread::yield();
    gateFile.reset();
    const int otherStatus = other.wait(), status = editor.wait();
    const std::string output = editor.output();
    EXPECT_EQ(otherStatus, 0) << other.output();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("The note was saved."), std::string::npos) << output;
    EXPECT_EQ(output.find("Not saved"), std::string::npos) << output;
    const auto stored = storedTable();
    EXPECT_EQ(cellsOf(*stored).find("BudgetTheirs|2025first|"), 0u) << cellsOf(*stored);
    // The title is read from the table's first row as both programs left it.
    const std::string title = storedTitle();
    EXPECT_NE(title.find("BudgetTheirs"), std::string::npos) << title;
    EXPECT_NE(title.find("2025first"), std::string::npos) << title;
}

// A table action's own save (a format change saves the table at once) while another program,
// held in its save, moves the note to another account or to Recently Deleted: the table's write
// comes after that save and finds the note gone. Nothing goes into the note the user no longer
// sees; the run says where it went, keeps the typed cell in a file it names, and fails.
struct GoneNoteChange {
    const char* name;
    std::vector<std::string> other; // velloe-organize's steps
    std::string said;
};

void PrintTo(const GoneNoteChange& change, std::ostream* out) {
    *out << change.name;
}

class TableSaveIntoGoneNoteProcess : public TableMergeProcess,
                                     public ::testing::WithParamInterface<GoneNoteChange> {};

TEST_P(TableSaveIntoGoneNoteProcess, TheTablesOwnSaveWritesNothingAndTheRunKeepsTheCell) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    const GoneNoteChange& change = GetParam();
    const std::string gate = scratch.file("save-gate");
    std::unique_ptr<int, void (*)(int*)> gateFile(
        new int(::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), [](int* fd) {
            if (*fd >= 0)
                ::close(*fd);
            delete fd;
        });
    ASSERT_GE(*gateFile, 0);
    ASSERT_EQ(::flock(*gateFile, LOCK_EX), 0);
    std::vector<std::string> other = {"VELLOE_STANDIN_SAVE_GATE=" + gate, VELLOE_ORGANIZE_TOOL_PATH,
                                      "--store", store};
    other.insert(other.end(), change.other.begin(), change.other.end());
    ChildProcess organizer("/usr/bin/env", other, scratch.file("other.out"));
    ASSERT_TRUE(organizer.spawned());
    ASSERT_TRUE(ChildProcess::waitUntilBlocked(gate, {&organizer}))
        << "the other program's save never reached the gate: " << organizer.output();
    // This run reads the note as it was, types in a cell and formats another: the format's save
    // waits for the store's write lock, which the other program holds.
    const std::string keep = scratch.file("kept");
    std::filesystem::create_directories(keep);
    ChildProcess editor("/usr/bin/env",
                        {"TMPDIR=" + keep, VELLOE_EDITOR_TOOL_PATH, "--store", store, kTides, "--do",
                         "click-table 0 --cell 0,3", "--do", "type \"Typedcell\"", "--do",
                         "select-cells 5,3:5,3", "--do", "format bold"},
                        scratch.file("editor.out"));
    ASSERT_TRUE(editor.spawned());
    const std::string lock = store + "/NoteStoreWriteLock";
    while (!editor.hasEnded() && !ChildProcess::processesWaitingForLock(lock).count(editor.pid()))
        std::this_thread::yield();
    gateFile.reset();
    EXPECT_EQ(organizer.wait(), 0) << organizer.output();
    const int status = editor.wait();
    const std::string output = editor.output();
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(change.said), std::string::npos) << output;
    EXPECT_EQ(output.find("The note was saved."), std::string::npos) << output;
    // Not in the table of the note the user no longer sees...
    EXPECT_EQ(cellsOf(*storedTable()).find("Typedcell"), std::string::npos) << cellsOf(*storedTable());
    // ...but in the file the run names.
    const auto at = output.find("is kept in ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string path = output.substr(at + 11, output.find('\n', at) - at - 11);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(keep)) << path;
    std::ifstream file(path);
    std::stringstream kept;
    kept << file.rdbuf();
    EXPECT_NE(kept.str().find("Range (m)Typedcell\t4.1"), std::string::npos) << kept.str();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TableSaveIntoGoneNoteProcess,
    ::testing::Values(GoneNoteChange{"MovedToAnotherAccount",
                                     {"--do", "move-note", "D0A1C0DE-0001-4000-8000-000000000010",
                                      "Skyvault:Notes"},
                                     "another program moved the note to \"Skyvault: Notes\" (now the note "},
                      GoneNoteChange{"Trashed",
                                     {"--do", "trash", "D0A1C0DE-0001-4000-8000-000000000010"},
                                     "another program moved the note to Recently Deleted"}),
    [](const auto& info) { return std::string(info.param.name); });

// A column or row that another program deletes while this run has the table open, dragged here:
// the merge as the drag begins takes the deletion in, and the run says the item is gone.
struct GoneItemDrag {
    const char* name;
    bool column;
    std::string drag;
    std::string said;
};

void PrintTo(const GoneItemDrag& drag, std::ostream* out) {
    *out << drag.name;
}

class TableGoneItemDragProcess : public TableHeldRunProcess,
                                 public ::testing::WithParamInterface<GoneItemDrag> {};

TEST_P(TableGoneItemDragProcess, TheDragSaysTheItemIsGoneAndFails) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    const GoneItemDrag& drag = GetParam();
    std::vector<std::string> arguments{"--store", store, kTides};
    for (const std::string& action :
         {std::string("click-table 0 --cell 0,3"), std::string("type \"first\""), std::string("save"),
          std::string("click-table 0 --cell 5,2"), "type \"" + std::string(2000, 'W') + "\"", drag.drag})
        arguments.insert(arguments.end(), {"--do", action});
    const auto written = writeTimes(folder.file(kSVModernStoreFilename));
    ChildProcess editor(VELLOE_EDITOR_TOOL_PATH, arguments, scratch.file("editor.out"));
    ASSERT_TRUE(editor.spawned());
    const bool column = drag.column;
    holdWhileOthersSave(editor,
                        {{"first",
                          [column](SVTableVersionedDocument& d) {
                              column ? d.columns().remove(d.columns().order()[1], d.nextStamp())
                                     : d.rows().remove(d.rows().order()[1], d.nextStamp());
                          }}},
                        written);
    if (HasFatalFailure())
        return;
    const int status = editor.wait();
    const std::string output = editor.output();
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(drag.said), std::string::npos) << output;
    EXPECT_EQ(output.find(std::to_string(NSNotFound)), std::string::npos) << output;
    EXPECT_EQ(output.find(std::to_string(NSNotFound + 1)), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Drags, TableGoneItemDragProcess,
                         ::testing::Values(GoneItemDrag{"Row", false, "drag-row 1 --to 3",
                                                        "the drag moved nothing: row 1 is gone"},
                                           GoneItemDrag{"Column", true, "drag-column 1 --to 3",
                                                        "the drag moved nothing: column 1 is gone"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Changes, TableLostEditProcess,
    ::testing::Values(ConcurrentChange{"ColumnRemoved",
                                       [](SVTableVersionedDocument& d) {
                                           d.columns().remove(d.columns().order()[5], d.nextStamp());
                                       },
                                       {"click-table 0 --cell 5,1", "type \"" + std::string(300, 'A') + "\""},
                                       "table 0, cell 5,1: ",
                                       [](const SVTable& t) {
                                           EXPECT_EQ(t.columnCount(), 12u);
                                           EXPECT_EQ(cellsOf(t).find("AAAA"), std::string::npos);
                                       }},
                      ConcurrentChange{"RowRemoved",
                                       [](SVTableVersionedDocument& d) {
                                           d.rows().remove(d.rows().order()[2], d.nextStamp());
                                       },
                                       {"click-table 0 --cell 3,2", "type \"RRRR\""},
                                       "table 0, cell 3,2: ",
                                       [](const SVTable& t) {
                                           EXPECT_EQ(t.rowCount(), 3u);
                                           EXPECT_EQ(cellsOf(t).find("RRRR"), std::string::npos);
                                       }},
                      // The other program clears the row holding text this run saved (it had
                      // seen the text), this run takes the cleared cells in, then the other
                      // deletes the row.
                      ConcurrentChange{"RowClearedThenRemoved",
                                       [](SVTableVersionedDocument&) {},
                                       savedThenTheirsTwice("4,1", "Typed in row one"),
                                       "table 0, cell 4,1: \"07:30Typed in row one\" typed here was",
                                       [](const SVTable& t) {
                                           EXPECT_EQ(t.rowCount(), 3u);
                                           EXPECT_EQ(cellsOf(t).find("Typed in row one"), std::string::npos);
                                       },
                                       {{"Mark2", clearRowOrColumn(false, 1)},
                                        {"Mark3",
                                         [](SVTableVersionedDocument& d) {
                                             d.rows().remove(d.rows().order()[1], d.nextStamp());
                                         }}}},
                      ConcurrentChange{"ColumnClearedThenRemoved",
                                       [](SVTableVersionedDocument&) {},
                                       savedThenTheirsTwice("8,2", "Typed in column eight"),
                                       "table 0, cell 8,2: \"15:30Typed in column eight\" typed here was",
                                       [](const SVTable& t) {
                                           EXPECT_EQ(t.columnCount(), 12u);
                                           EXPECT_EQ(cellsOf(t).find("Typed in column eight"),
                                                     std::string::npos);
                                       },
                                       {{"Mark2", clearRowOrColumn(true, 8)},
                                        {"Mark3",
                                         [](SVTableVersionedDocument& d) {
                                             d.columns().remove(d.columns().order()[8], d.nextStamp());
                                         }}}}),
    [](const ::testing::TestParamInfo<ConcurrentChange>& info) { return std::string(info.param.name); });

// Each table action the editor offers, done and then undone once per action: the stored table
// is back as it was, and nothing is left to undo.
TEST_F(TableMergeProcess, EveryTableActionUndoesAsOneStep) {
    const auto start = storedTable();
    const std::string startCells = cellsOf(*start);
    ASSERT_FALSE(start->isRightToLeft());
    ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(scratch.file("two.tsv"),
                                                                  NSData::fromString("p\tq\nr\ts\n")));
    const std::vector<std::vector<std::string>> cases = {
        {"reverse-table-direction 0"},
        {"reverse-table-direction 0", "reverse-table-direction 0"},
        {"click-table 0 --cell 2,1", "type \"typed\""},
        {"select-cells 1,1:2,2", "format bold"},
        {"select-cells 1,1:2,2", "format heading"},
        {"drag-column 3 --to 1"},
        {"drag-row 1 --to 3"},
        {"select-cells 5,0:5,3", "key delete", "key delete"},
        {"select-cells 0,2:12,2", "key delete", "key delete"},
        {"load-pasteboard " + scratch.file("two.tsv"), "select-cells 12,3:12,3", "paste"},
        {"convert-to-text 0"},
    };
    for (const auto& actions : cases) {
        std::string name;
        for (const auto& action : actions)
            name += action + "; ";
        SCOPED_TRACE(name);
        std::vector<std::string> script = actions;
        size_t edits = 0;
        for (const auto& action : actions)
            edits += action.starts_with("select-cells") || action.starts_with("load-pasteboard") ||
                             action.starts_with("click-table")
                         ? 0
                         : 1;
        for (size_t undo = 0; undo < edits + 1; ++undo)
            script.push_back("undo");
        auto result = runDoing(VELLOE_EDITOR_TOOL_PATH, kTides, script);
        EXPECT_EQ(result.status, 0) << result.output;
        const size_t last = result.output.rfind("> undo");
        ASSERT_NE(last, std::string::npos) << result.output;
        EXPECT_NE(result.output.find("nothing to undo", last), std::string::npos)
            << "an action left a step of its own behind\n"
            << result.output;
        EXPECT_EQ(result.output.find("nothing to undo"), last + 9) << "an action took no step\n"
                                                                   << result.output;
        const auto stored = storedTable();
        EXPECT_EQ(cellsOf(*stored), startCells) << result.output;
        EXPECT_FALSE(stored->isRightToLeft()) << result.output;
    }
}

// Two programs edit the table at once: one types into cells, the other deletes a column and a
// row and types too. Whatever the interleaving, every text either program typed is in the stored
// table or named by that program as not saved, unless the other program had it on screen when it
// deleted it.
TEST_F(TableMergeProcess, TwoProgramsAtOnceLoseNothingUntold) {
    std::mt19937 random(77);
    const auto cell = [&](int columns, int rows) {
        return fmt::format("click-table 0 --cell {},{}", random() % columns, random() % rows);
    };
    std::vector<std::string> typistActions, deleterActions, typistMarks, deleterMarks;
    for (int i = 0; i < 12; ++i) {
        typistMarks.push_back(fmt::format("Aq{}z", i));
        typistActions.push_back(cell(13, 4));
        typistActions.push_back("type \"" + typistMarks.back() + "\"");
    }
    deleterActions = {"select-cells 6,0:6,3",  "key delete", "key delete",
                      "select-cells 0,1:11,1", "key delete", "key delete"};
    for (int i = 0; i < 5; ++i) {
        deleterMarks.push_back(fmt::format("Bq{}z", i));
        deleterActions.push_back(cell(12, 3));
        deleterActions.push_back("type \"" + deleterMarks.back() + "\"");
    }
    const auto argumentsOf = [&](const std::vector<std::string>& actions) {
        std::vector<std::string> arguments{"--store", store, kTides};
        for (const auto& action : actions)
            arguments.insert(arguments.end(), {"--do", action});
        return arguments;
    };
    ChildProcess typist(VELLOE_EDITOR_TOOL_PATH, argumentsOf(typistActions), scratch.file("typist.out"));
    ChildProcess deleter(VELLOE_EDITOR_TOOL_PATH, argumentsOf(deleterActions), scratch.file("deleter.out"));
    ASSERT_TRUE(typist.spawned() && deleter.spawned());
    typist.wait();
    deleter.wait();
    const std::string stored = cellsOf(*storedTable());
    // The row the deleting program showed as it selected it to delete: what it held then was
    // deleted knowingly, as one user deletes another's saved text.
    const std::string deleterOutput = deleter.output();
    const size_t rowSelected = deleterOutput.find("> select-cells 0,1:11,1");
    const std::string seenByDeleter =
        rowSelected == std::string::npos
            ? std::string()
            : deleterOutput.substr(rowSelected,
                                   deleterOutput.find("> key delete", rowSelected) - rowSelected);
    const auto expectKeptOrTold = [&](const ChildProcess& program, const std::vector<std::string>& marks,
                                      const std::string& seenByOther) {
        const std::string output = program.output();
        std::string told;
        for (size_t at = output.find("Not saved: "); at != std::string::npos;
             at = output.find("Not saved: ", at + 1))
            told += output.substr(at, output.find('\n', at) - at) + "\n";
        // A run whose table was not saved at all says so: none of its edits is called saved.
        if (output.find("\nThe note was not saved: ") != std::string::npos)
            return;
        for (const auto& mark : marks) {
            // Only what was typed: a run stops at an action that failed.
            if (output.find("> type \"" + mark + "\"") == std::string::npos)
                continue;
            EXPECT_TRUE(stored.find(mark) != std::string::npos || told.find(mark) != std::string::npos ||
                        seenByOther.find(mark) != std::string::npos)
                << mark << " is neither stored nor told\n"
                << stored << "\n"
                << output;
        }
    };
    expectKeptOrTold(typist, typistMarks, seenByDeleter);
    if (HasFailure())
        std::cerr << "The deleting program printed:\n" << deleterOutput;
    expectKeptOrTold(deleter, deleterMarks, "");
}

} // namespace
