// velloe-archive run as a process, as a user runs it: what `export --to` may replace, what the
// caches folder keeps, what a locked note's export says it left out, and what `import` says it
// made, each checked against the files and the store's rows (read with SQLite, not through the
// program).
#include "VelloeStoreFixture.h"
#include "VelloeStoreLoader.h"
#include "VelloeStoreStores.h"
#include "archive/SVArchiveCoding.h"
#include "foundation/NSJSONValue.h"
#include "support/ChildProcess.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_support/SVPrintableText.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#ifdef VELLOE_ARCHIVE_PROGRAM

namespace {

namespace fs = std::filesystem;

// The store's rows, read with SQLite itself.
class StoreRows {
public:
    explicit StoreRows(const std::string& storeFolder) {
        sqlite3_open_v2((storeFolder + "/NoteStore.sqlite").c_str(), &_db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~StoreRows() { sqlite3_close_v2(_db); }
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return {"<" + std::string(sqlite3_errmsg(_db)) + ">"};
        while (sqlite3_step(statement) == SQLITE_ROW) {
            auto text = sqlite3_column_text(statement, 0);
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(statement);
        return values;
    }
    size_t objectCount() { return std::stoul(column("SELECT count(*) FROM objects").front()); }
    // The identifiers of the live objects of an entity.
    std::set<std::string> identifiers(const std::string& entity) {
        auto values = column("SELECT a_identifier FROM e_SVCloudSyncingObject WHERE entity = '" + entity +
                             "' AND a_identifier IS NOT NULL AND a_markedForDeletion IS NOT 1");
        return {values.begin(), values.end()};
    }

private:
    sqlite3* _db = nullptr;
};

// Every path below a folder with what it is: a file's bytes, a link's target, a folder.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    auto describe = [](const fs::path& path) {
        if (fs::is_symlink(path))
            return "link " + fs::read_symlink(path).string();
        if (fs::is_directory(path))
            return std::string("folder");
        std::ifstream in(path, std::ios::binary);
        return "file " + std::string(std::istreambuf_iterator<char>(in), {});
    };
    tree["."] = fs::exists(fs::symlink_status(root)) ? describe(root) : "nothing";
    if (fs::is_directory(fs::symlink_status(root)))
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
            tree[fs::relative(it->path(), root).string()] = describe(it->path());
    return tree;
}

class ArchiveProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        load("demo-store.json", store.path());
    }
    void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

    static void load(const std::string& fixture, const std::string& folder) {
        auto read = VelloeReadFixtureFile(fixturePath(fixture).string());
        ASSERT_TRUE(read) << read.error().message;
        auto stores = VelloeOpenStores(folder, VelloeOpeningForFixture(*read));
        ASSERT_TRUE(stores) << stores.error();
        auto loaded = VelloeLoadFixture(*read, *stores);
        ASSERT_TRUE(loaded) << loaded.error();
    }
    // Runs velloe-archive; answers its exit status and keeps its output.
    int run(std::vector<std::string> arguments) {
        ChildProcess program(VELLOE_ARCHIVE_PROGRAM, std::move(arguments),
                             scratch.file("run" + std::to_string(++_runs) + ".out"));
        EXPECT_TRUE(program.spawned());
        const int status = program.wait();
        output = program.output();
        return status;
    }
    // Runs velloe-archive with its standard error kept apart: answers its exit status and keeps
    // its standard output in `output`, its standard error in `errorText`.
    int runApart(std::vector<std::string> arguments) {
        ++_runs;
        ChildProcess program(VELLOE_ARCHIVE_PROGRAM, std::move(arguments),
                             scratch.file("run" + std::to_string(_runs) + ".out"),
                             scratch.file("run" + std::to_string(_runs) + ".err"));
        EXPECT_TRUE(program.spawned());
        const int status = program.wait();
        output = program.output();
        errorText = program.errorOutput();
        return status;
    }
    // Exports, with the program, a new note of the store titled `title` that holds `table`, into
    // the package `name` in the scratch folder; answers the package and its table record's path.
    std::pair<std::string, std::string> exportedTableNote(const std::string& title, const SVTable& table,
                                                          const std::string& name) {
        const std::string noteIdentifier = addTableNote(title, table);
        if (noteIdentifier.empty())
            return {};
        const std::string package = scratch.file(name);
        EXPECT_EQ(run({"--store", store.path(), "export", noteIdentifier, "--to", package}), 0) << output;
        return {package, tableRecordOf(package)};
    }
    // Adds to the store a note titled `title` that holds `table`, its stored form passed through
    // `stored` when given (as a damaged or cut short store would hold it); answers the note's
    // identifier (empty when it could not be made).
    std::string addTableNote(const std::string& title, const SVTable& table,
                             const std::function<NSData(NSData)>& stored = {}) {
        std::string noteIdentifier;
        auto stores = VelloeOpenStores(store.path(), VelloeStoreOpening::Existing);
        EXPECT_TRUE(stores) << stores.error();
        if (!stores)
            return {};
        auto context = stores->modern->managedObjectContext();
        context->performBlockAndWait([&] {
            auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
            auto attachment = note->addAttachmentWithUTI(kSVUTITable);
            SVSetTableOfAttachment(*attachment, table);
            if (stored)
                attachment->setMergeableData(stored(*attachment->mergeableData()));
            NSMutableAttributedString text(NSAttributedString(title + "\n"));
            text.appendAttributedString(SVNote::attributedStringForAttachment(*attachment, {}));
            note->setAttributedString(NSAttributedString(text));
            noteIdentifier = note->identifier();
            EXPECT_TRUE(context->save());
        });
        return noteIdentifier;
    }
    // The path of the (first) table record of a package.
    static std::string tableRecordOf(const std::string& package) {
        for (const auto& entry : fs::recursive_directory_iterator(package))
            if (entry.path().filename() == "info.json" &&
                entry.path().parent_path().extension() == ".attachment")
                return entry.path().string();
        return {};
    }
    static auto readJSON(const std::string& path) {
        std::ifstream in(path);
        return NSJSONValue::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // Imports the package into the store folder `into` (the demo store loaded there first), then
    // exports the note titled `title` from it into the scratch package `again`: answers that
    // package's table record; nothing (the test failed) when a step failed.
    std::optional<NSJSONValue> importedAndExportedAgain(const std::string& package, const std::string& into,
                                                        const std::string& title, const std::string& again) {
        load("demo-store.json", into);
        EXPECT_EQ(run({"--store", into, "import", package}), 0) << output;
        if (output.find("errors:\n  (none)") == std::string::npos) {
            ADD_FAILURE() << output;
            return std::nullopt;
        }
        const auto imported = StoreRows(into).column(
            "SELECT a_identifier FROM e_SVCloudSyncingObject WHERE entity = 'SVNote' AND a_title = '" +
            title + "' AND a_markedForDeletion IS NOT 1");
        if (imported.size() != 1u) {
            ADD_FAILURE() << imported.size() << " notes titled " << title;
            return std::nullopt;
        }
        const std::string exported = scratch.file(again);
        if (run({"--store", into, "export", imported.front(), "--to", exported}) != 0) {
            ADD_FAILURE() << output;
            return std::nullopt;
        }
        auto record = readJSON(tableRecordOf(exported));
        if (!record) {
            ADD_FAILURE() << "the exported table record does not read";
            return std::nullopt;
        }
        return std::move(*record);
    }
    // The exports the caches folder still holds.
    std::vector<std::string> cachedExports() {
        std::vector<std::string> folders;
        std::error_code error;
        for (fs::directory_iterator it(fs::path(cache.path()) / "velloe" / "Archives", error), end;
             !error && it != end; it.increment(error))
            folders.push_back(it->path().filename().string());
        return folders;
    }

    TemporaryDirectory store{"velloe-archive-program-store"}, scratch{"velloe-archive-program"},
        cache{"velloe-archive-program-cache"};
    std::string output, errorText;

private:
    int _runs = 0;
};

} // namespace

TEST_F(ArchiveProgramTest, ExportToAPlaceThatHoldsNoPackageIsRefusedAndLeavesItAsItWas) {
    const std::string note = "D0A1C0DE-0001-4000-8000-000000000001";
    const fs::path place(scratch.path());
    std::ofstream(place / "notes.txt") << "my own notes";
    fs::create_directories(place / "victim" / "sub");
    std::ofstream(place / "victim" / "a.txt") << "a";
    std::ofstream(place / "victim" / "sub" / "file.txt") << "deep";
    fs::create_directories(place / "empty");
    fs::create_directories(place / "fake.velloearchive");
    std::ofstream(place / "fake.velloearchive" / "thesis.tex") << "chapter one";
    fs::create_directories(place / "wrong.velloearchive");
    std::ofstream(place / "wrong.velloearchive" / "info.json") << "{\"kept\": true}";
    const size_t rowsBefore = StoreRows(store.path()).objectCount();

    const std::vector<std::string> places{(place / "notes.txt").string(),
                                          (place / "victim").string(),
                                          (place / "victim/").string(),
                                          (place / "empty").string(),
                                          store.path(),
                                          (place / "fake.velloearchive").string(),
                                          (place / "wrong.velloearchive").string()};
    for (const auto& destination : places) {
        SCOPED_TRACE(destination);
        const auto before = treeOf(destination);
        EXPECT_EQ(run({"--store", store.path(), "export", note, "--to", destination}), 1) << output;
        EXPECT_NE(output.find("is not an archive package; it is left as it is"), std::string::npos) << output;
        EXPECT_EQ(treeOf(destination), before);
        EXPECT_EQ(cachedExports(), std::vector<std::string>{});
    }
    EXPECT_EQ(StoreRows(store.path()).objectCount(), rowsBefore);
    EXPECT_EQ(run({"--store", store.path(), "export", note}), 0) << output; // the store still opens

    // A link is not followed, even to a package.
    const std::string package = (place / "Groceries.velloearchive").string();
    ASSERT_EQ(run({"--store", store.path(), "export", note, "--to", package}), 0) << output;
    fs::create_directory_symlink(package, place / "link.velloearchive");
    EXPECT_EQ(run({"--store", store.path(), "export", note, "--to", (place / "link.velloearchive").string()}),
              1)
        << output;
    EXPECT_EQ(fs::read_symlink(place / "link.velloearchive"), package);
}

TEST_F(ArchiveProgramTest, APackageReplacesAPackageAndTheCachesFolderKeepsNoExport) {
    const std::string note = "D0A1C0DE-0001-4000-8000-000000000001";
    const std::string package = scratch.file("Groceries.velloearchive");
    ASSERT_EQ(run({"--store", store.path(), "export", note, "--to", package}), 0) << output;
    EXPECT_TRUE(fs::exists(fs::path(package) / "info.json"));
    EXPECT_EQ(cachedExports(), std::vector<std::string>{});

    // A package that also holds someone's file at any depth (beside a record, in a folder of no
    // package's kind, in an object's folder without a record, by a link, under a name that is not
    // UTF-8, named by its bytes and shown escaped) is theirs: refused by the name of what was
    // found, and left as it was.
    struct Stray {
        std::string made, removed, named;
        bool isFolder = false, isLink = false;
    };
    const Stray strays[] = {
        {"stray.txt", "stray.txt", "stray.txt"},
        {"sub", "sub", "sub", true},
        {"Thesis.note/chapter1.txt", "Thesis.note", "Thesis.note"},
        {"Weekly groceries.note/chapter1.txt", "Weekly groceries.note/chapter1.txt",
         "Weekly groceries.note/chapter1.txt"},
        {"Weekly groceries.note/Old.note/info.json", "Weekly groceries.note/Old.note",
         "Weekly groceries.note/Old.note/info.json"},
        {"Weekly groceries.note/Drafts.folder", "Weekly groceries.note/Drafts.folder",
         "Weekly groceries.note/Drafts.folder", true},
        {"Weekly groceries.note/\xff\xfe.txt", "Weekly groceries.note/\xff\xfe.txt",
         "Weekly groceries.note/\\xff\\xfe.txt"},
        {"Weekly groceries.note/link.txt", "Weekly groceries.note/link.txt", "Weekly groceries.note/link.txt",
         false, true},
    };
    for (const auto& stray : strays) {
        SCOPED_TRACE(stray.named);
        const fs::path made = fs::path(package) / stray.made;
        fs::create_directories(stray.isFolder ? made : made.parent_path());
        if (stray.isLink)
            fs::create_symlink(fs::path(package) / "info.json", made);
        else if (!stray.isFolder)
            std::ofstream(made) << "{\"mine\": true}";
        const auto before = treeOf(package);
        EXPECT_EQ(
            run({"--store", store.path(), "export", "D0A1C0DE-0001-4000-8000-000000000004", "--to", package}),
            1)
            << output;
        EXPECT_NE(output.find("is not an archive package (\"" + stray.named +
                              "\" is no part of a package); it is left as it is"),
                  std::string::npos)
            << output;
        EXPECT_EQ(treeOf(package), before);
        EXPECT_TRUE(fs::exists(fs::symlink_status(made)));
        fs::remove_all(fs::path(package) / stray.removed);
    }
    // In an attachment's folder its media file and ziravaz image are the package's; another file
    // there is not.
    const std::string pictures = scratch.file("Harbour walk.velloearchive");
    const std::string harbour = "D0A1C0DE-0001-4000-8000-000000000006";
    ASSERT_EQ(run({"--store", store.path(), "export", harbour, "--to", pictures}), 0) << output;
    ASSERT_EQ(run({"--store", store.path(), "export", harbour, "--to", pictures}), 0) << output;
    std::optional<fs::path> attachmentFolder;
    for (const auto& entry : fs::recursive_directory_iterator(pictures))
        if (entry.path().extension() == ".attachment" &&
            fs::directory_iterator(entry.path()) != fs::directory_iterator())
            for (const auto& inside : fs::directory_iterator(entry.path()))
                if (inside.path().filename() != "info.json" && inside.is_regular_file())
                    attachmentFolder = entry.path();
    ASSERT_TRUE(attachmentFolder) << "no attachment with media in " << pictures;
    std::ofstream(*attachmentFolder / "holiday.jpg") << "someone's picture";
    EXPECT_EQ(run({"--store", store.path(), "export", harbour, "--to", pictures}), 1) << output;
    EXPECT_NE(output.find("holiday.jpg\" is no part of a package"), std::string::npos) << output;
    EXPECT_EQ(treeOf(attachmentFolder->string())["holiday.jpg"], "file someone's picture");
    // Exported again onto itself: the old package is replaced whole.
    ASSERT_EQ(
        run({"--store", store.path(), "export", "D0A1C0DE-0001-4000-8000-000000000004", "--to", package}), 0)
        << output;
    EXPECT_TRUE(fs::exists(fs::path(package) / "Leek and potato soup.note"));
    EXPECT_FALSE(fs::exists(fs::path(package) / "Weekly groceries.note"));
    EXPECT_EQ(cachedExports(), std::vector<std::string>{});

    // A package put where `--to` says without the package extension is still the package that the
    // same export, run again, replaces.
    const std::string bare = scratch.file("Groceries");
    ASSERT_EQ(run({"--store", store.path(), "export", note, "--to", bare}), 0) << output;
    ASSERT_EQ(run({"--store", store.path(), "export", "D0A1C0DE-0001-4000-8000-000000000004", "--to", bare}),
              0)
        << output;
    EXPECT_TRUE(fs::exists(fs::path(bare) / "Leek and potato soup.note"));
    EXPECT_FALSE(fs::exists(fs::path(bare) / "Weekly groceries.note"));
    EXPECT_EQ(cachedExports(), std::vector<std::string>{});

    // A package that cannot be put in place is removed from the caches folder too.
    EXPECT_EQ(run({"--store", store.path(), "export", note, "--to",
                   scratch.file("no/such/folder/x.velloearchive")}),
              1)
        << output;
    EXPECT_EQ(cachedExports(), std::vector<std::string>{});
    // Without --to the package stays where the output says, and nowhere else.
    ASSERT_EQ(run({"--store", store.path(), "export", note}), 0) << output;
    EXPECT_EQ(cachedExports().size(), 1u);
}

TEST_F(ArchiveProgramTest, WhatAKilledExportLeftIsRemovedByTheNextOne) {
    const std::string note = "D0A1C0DE-0001-4000-8000-000000000001";
    const fs::path place(scratch.path());
    // A process that has ended: its pid names no one now.
    const std::string ended = [] {
        std::string pid;
        FILE* shell = ::popen("sh -c 'echo $$'", "r");
        for (int c; shell && (c = std::fgetc(shell)) != EOF && c != '\n';)
            pid += static_cast<char>(c);
        if (shell)
            ::pclose(shell);
        return pid;
    }();
    ASSERT_FALSE(ended.empty());
    const std::string uuid = "0D3900A5-0000-4000-8000-000000000001";
    // A copy stopped on its way to the destination, one of an export still running (this
    // process), a removal from the caches folder stopped half way, and a package being written.
    const fs::path partial = place / (".velloe-partial-" + ended + "-" + uuid);
    const fs::path running = place / (".velloe-partial-" + std::to_string(::getpid()) + "-" + uuid);
    const fs::path archives = fs::path(cache.path()) / "velloe" / "Archives";
    const fs::path removing = archives / (".removing-" + uuid);
    for (const auto& folder : {partial, running, removing}) {
        fs::create_directories(folder / "Weekly groceries.note");
        std::ofstream(folder / "info.json") << "{}";
    }
    ASSERT_EQ(run({"--store", store.path(), "export", note, "--to", (place / "k.velloearchive").string()}), 0)
        << output;
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(removing));
    EXPECT_TRUE(fs::exists(running)) << "a running export's copy stays";
    EXPECT_TRUE(fs::exists(place / "k.velloearchive" / "info.json"));
    EXPECT_EQ(cachedExports(), std::vector<std::string>{});
}

TEST_F(ArchiveProgramTest, ALockedNotesAttachmentsThatStayBehindAreNamed) {
    TemporaryDirectory locked{"velloe-archive-program-locked"};
    load("locked-with-pictures.json", locked.path());
    std::vector<std::string> attachments;
    {
        auto stores = VelloeOpenStores(locked.path(), VelloeStoreOpening::Existing);
        ASSERT_TRUE(stores) << stores.error();
        auto context = stores->modern->managedObjectContext();
        context->performBlockAndWait([&] {
            auto note = SVNote::noteWithIdentifier("10C4ED00-0001-4000-8000-000000000001", *context);
            ASSERT_TRUE(note && note->isPasswordProtected());
            for (const auto& attachment : note->visibleTopLevelAttachments())
                attachments.push_back(attachment->identifier());
        });
    }
    ASSERT_EQ(attachments.size(), 2u);

    const std::string package = scratch.file("Locked.velloearchive");
    ASSERT_EQ(run({"--store", locked.path(), "export", kSVLocalAccountIdentifier, "--to", package}), 0)
        << output;
    const auto errors = output.substr(output.find("errors:"));
    EXPECT_NE(errors.find("Vault.note: The note is locked: its 2 attachments were left out"),
              std::string::npos)
        << output;
    for (const auto& identifier : attachments)
        EXPECT_NE(errors.find(identifier), std::string::npos) << output;
    // Named by identifier only: nothing sealed reaches the output.
    EXPECT_EQ(output.find("secretimagetitle"), std::string::npos);

    ASSERT_EQ(run({"--store", locked.path(), "--json", "export", "10C4ED00-0001-4000-8000-000000000001"}), 0)
        << output;
    EXPECT_NE(output.find("\"errors\": {"), std::string::npos) << output;
    EXPECT_NE(output.find("its 2 attachments were left out"), std::string::npos) << output;

    // A note with nothing left out says so.
    ASSERT_EQ(run({"--store", locked.path(), "export", "10C4ED00-0001-4000-8000-000000000002"}), 0) << output;
    EXPECT_NE(output.find("errors:\n  (none)"), std::string::npos) << output;
}

TEST_F(ArchiveProgramTest, ImportNamesExactlyTheObjectsItAddedToTheStore) {
    const std::string package = scratch.file("Demo.velloearchive");
    ASSERT_EQ(run({"--store", store.path(), "export", kSVLocalAccountIdentifier, "--to", package}), 0)
        << output;
    // Imported into the very store it came from: its notes are there already, and none of them
    // was made by this import.
    const std::map<std::string, std::string> kinds{
        {"folder", "SVFolder"}, {"note", "SVNote"}, {"attachment", "SVAttachment"}};
    std::map<std::string, std::set<std::string>> before;
    for (const auto& [kind, entity] : kinds)
        before[kind] = StoreRows(store.path()).identifiers(entity);
    ASSERT_EQ(run({"--store", store.path(), "import", package}), 0) << output;

    std::map<std::string, std::set<std::string>> added, listed;
    for (const auto& [kind, entity] : kinds)
        for (const auto& identifier : StoreRows(store.path()).identifiers(entity))
            if (!before[kind].contains(identifier))
                added[kind].insert(identifier);
    std::istringstream lines(
        output.substr(output.find("made:\n") + 6, output.find("errors:") - output.find("made:\n") - 6));
    for (std::string kind, identifier; lines >> kind >> identifier; lines.ignore(1 << 20, '\n'))
        listed[kind].insert(identifier);
    EXPECT_EQ(listed, added) << output;
    EXPECT_GE(added["note"].size(), 10u);
    EXPECT_GE(added["attachment"].size(), 5u);
}

// An import saves its batch once the batch holds half a megabyte read from the package, not only
// every 128 notes: twelve notes of 200 KB are saved a few at a time (each save is logged), twelve
// of 2 KB in one batch, and every note comes in whole either way.
TEST_F(ArchiveProgramTest, AnImportSavesABatchOnceItHoldsHalfAMegabyteOfNotes) {
    const int count = 12;
    auto package = [&](const std::string& name, size_t noteBytes) {
        const fs::path root = fs::path(scratch.path()) / name;
        fs::create_directories(root);
        std::ofstream(root / "info.json")
            << R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1})";
        for (int i = 0; i < count; ++i) {
            const std::string title = name + " " + std::to_string(i);
            fs::create_directories(root / (title + ".note"));
            std::ofstream(root / (title + ".note") / "info.json")
                << R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"N)" << i
                << R"(","isPinned":false,"content":{"text":")" << title << "\\n"
                << std::string(noteBytes, 'w') << R"(","attributes":[]}})";
        }
        return root.string();
    };
    const char* previous = std::getenv("VELLOE_LOG_LEVEL");
    const std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("VELLOE_LOG_LEVEL", "debug", 1);
    std::map<std::string, size_t> saves;
    for (const auto& [name, noteBytes] : {std::pair<std::string, size_t>("Small", 2 * 1024),
                                          std::pair<std::string, size_t>("Large", 200 * 1024)}) {
        EXPECT_EQ(run({"--store", store.path(), "import", package(name, noteBytes)}), 0) << output;
        EXPECT_NE(output.find(fmt::format("progress: {} of {} notes", count, count)), std::string::npos)
            << output;
        EXPECT_NE(output.find("errors:\n  (none)"), std::string::npos) << output;
        for (size_t at = output.find("Saving batch of imported notes"); at != std::string::npos;
             at = output.find("Saving batch of imported notes", at + 1))
            ++saves[name];
        // Every note is in the store.
        const auto titles =
            StoreRows(store.path())
                .column("SELECT a_title FROM e_SVCloudSyncingObject WHERE entity = 'SVNote' AND "
                        "a_title LIKE '" +
                        name + " %' AND a_markedForDeletion IS NOT 1");
        EXPECT_EQ(titles.size(), size_t(count)) << name;
    }
    if (kept)
        ::setenv("VELLOE_LOG_LEVEL", kept->c_str(), 1);
    else
        ::unsetenv("VELLOE_LOG_LEVEL");
    EXPECT_EQ(saves["Small"], 1u) << "one batch: the first note's save";
    // The first note's save, then one for every three notes of 200 KB (600 KB); the last ones go
    // with the final save.
    EXPECT_EQ(saves["Large"], 4u);
}

// The answer about what an import made is sorted by identifier and names each object once, now
// that its rows are set aside as the batches are saved rather than read back from the store at the
// end. The text and the JSON answer name the same objects.
TEST_F(ArchiveProgramTest, TheListOfWhatAnImportMadeIsSortedAndWholeWhenItIsSetAside) {
    const int count = 2400;
    const fs::path root = fs::path(scratch.path()) / "Many.velloearchive";
    fs::create_directories(root);
    std::ofstream(root / "info.json") << R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1})";
    for (int i = 0; i < count; ++i) {
        const std::string title = "Many " + std::to_string(i);
        fs::create_directories(root / (title + ".note"));
        std::ofstream(root / (title + ".note") / "info.json")
            << R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"N)" << i
            << R"(","isPinned":false,"content":{"text":")" << title << R"(\nbody","attributes":[]}})";
    }
    std::map<std::string, std::vector<std::string>> listed; // identifiers in the answer's order
    std::map<std::string, std::set<std::string>> titles;
    for (const bool json : {false, true}) {
        TemporaryDirectory into{"velloe-archive-program-into"};
        load("demo-store.json", into.path());
        const auto before = StoreRows(into.path()).identifiers("SVNote");
        std::vector<std::string> arguments{"--store", into.path(), "import", root.string()};
        if (json)
            arguments.insert(arguments.begin(), "--json");
        ASSERT_EQ(run(arguments), 0) << output.substr(0, 2000);
        std::set<std::string> added;
        for (const auto& identifier : StoreRows(into.path()).identifiers("SVNote"))
            if (!before.contains(identifier))
                added.insert(identifier);
        ASSERT_EQ(added.size(), size_t(count));
        auto& identifiers = listed[json ? "json" : "text"];
        auto& named = titles[json ? "json" : "text"];
        if (json) {
            auto answer = NSJSONValue::parse(output);
            ASSERT_TRUE(answer) << output.substr(0, 2000);
            for (const auto& made : (*answer)["made"].arrayValue()) {
                EXPECT_EQ(made["kind"].string(), "note");
                identifiers.push_back(made["identifier"].string());
                named.insert(made["title"].string());
            }
        } else {
            std::istringstream lines(output.substr(output.find("made:\n") + 6,
                                                   output.find("errors:") - output.find("made:\n") - 6));
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                std::string kind, identifier;
                fields >> kind >> identifier;
                EXPECT_EQ(kind, "note") << line;
                identifiers.push_back(identifier);
                named.insert(line.substr(line.find('"')));
            }
        }
        EXPECT_TRUE(std::is_sorted(identifiers.begin(), identifiers.end()));
        EXPECT_EQ(std::set<std::string>(identifiers.begin(), identifiers.end()), added);
        EXPECT_EQ(identifiers.size(), added.size()) << "an object named twice";
        EXPECT_EQ(named.size(), size_t(count));
    }
    EXPECT_TRUE(titles["json"].contains("Many 2399"));
    EXPECT_TRUE(titles["text"].contains("\"Many 0\""));
}

TEST_F(ArchiveProgramTest, TwoRecordsSharingOneIdentifierAreNamedAsMerged) {
    const std::string soup = "D0A1C0DE-0001-4000-8000-000000000004";
    const fs::path package = scratch.file("Soup.velloearchive");
    ASSERT_EQ(run({"--store", store.path(), "export", kSVLocalAccountIdentifier, "--to", package.string()}),
              0)
        << output;
    // A second record of the same note, as a package put together by hand may hold.
    std::vector<fs::path> records;
    for (const auto& entry : fs::recursive_directory_iterator(package))
        if (entry.path().filename() == "Leek and potato soup.note")
            records.push_back(entry.path());
    ASSERT_EQ(records.size(), 1u);
    fs::copy(records.front(), records.front().parent_path() / "Soup again.note", fs::copy_options::recursive);
    // Imported into a store that holds an account and no note.
    TemporaryDirectory other{"velloe-archive-program-merged"};
    std::ofstream(scratch.file("account.json"))
        << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{"default": true}]}]})";
    {
        auto read = VelloeReadFixtureFile(scratch.file("account.json"));
        ASSERT_TRUE(read) << read.error().message;
        auto stores = VelloeOpenStores(other.path(), VelloeOpeningForFixture(*read));
        ASSERT_TRUE(stores) << stores.error();
        ASSERT_TRUE(VelloeLoadFixture(*read, *stores));
    }
    // Identifiers are kept in the demo mode, so both records name one note of the store.
    ::setenv("VELLOE_SVInternalSettingsVestrelDemoModeEnabled", "1", 1);
    // The merge is named under errors, so the import ends with 1.
    const int status = run({"--store", other.path(), "import", package.string()});
    ::unsetenv("VELLOE_SVInternalSettingsVestrelDemoModeEnabled");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("It carries the identifier of \"Leek and potato soup.note\": the two records were "
                          "merged into one note"),
              std::string::npos)
        << output;
    EXPECT_EQ(StoreRows(other.path())
                  .column("SELECT count(*) FROM e_SVCloudSyncingObject WHERE entity = 'SVNote' AND "
                          "a_identifier = '" +
                          soup + "'"),
              std::vector<std::string>{"1"})
        << output;
}

TEST_F(ArchiveProgramTest, AReimportThatKeepsIdentifiersReplacesMediaAndUserTitlesNameFolders) {
    {
        auto stores = VelloeOpenStores(store.path(), VelloeStoreOpening::Existing);
        ASSERT_TRUE(stores) << stores.error();
        auto context = stores->modern->managedObjectContext();
        bool renamed = false;
        context->performBlockAndWait([&] {
            for (const auto& note : SVAccount::defaultAccountInContext(*context)->notes())
                for (const auto& attachment : note->attachments())
                    if (attachment->title() == "The lighthouse") {
                        attachment->setUserTitle(std::string("Our lighthouse"));
                        renamed = true;
                    }
            ASSERT_TRUE(context->save());
        });
        ASSERT_TRUE(renamed);
    }
    const std::string package = scratch.file("Demo.velloearchive");
    ASSERT_EQ(run({"--store", store.path(), "export", kSVLocalAccountIdentifier, "--to", package}), 0)
        << output;
    std::set<std::string> attachmentFolders;
    for (const auto& entry : fs::recursive_directory_iterator(package))
        if (entry.path().extension() == ".attachment")
            attachmentFolders.insert(entry.path().filename().string());
    EXPECT_TRUE(attachmentFolders.contains("Our lighthouse.attachment")) << output;
    EXPECT_FALSE(attachmentFolders.contains("The lighthouse.attachment")) << output;

    auto mediaFiles = [&] {
        size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(store.path()) / "Media"))
            files += entry.is_regular_file() && entry.path().string().find("/.") == std::string::npos;
        return files;
    };
    const std::string mediaRows = "SELECT count(*) FROM objects WHERE entity = 'SVMedia'";
    const std::string mediaWithoutAttachment =
        "SELECT count(*) FROM e_SVCloudSyncingObject o WHERE o.entity = 'SVMedia' AND NOT EXISTS (SELECT 1 "
        "FROM e_SVCloudSyncingObject a WHERE a.r_SVAttachment_media = o.pk)";
    const auto rowsBefore = StoreRows(store.path()).column(mediaRows);
    const size_t filesBefore = mediaFiles();
    // The demo mode keeps the package's identifiers: the import finds the store's own objects.
    ::setenv("VELLOE_SVInternalSettingsVestrelDemoModeEnabled", "1", 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(run({"--store", store.path(), "import", package}), 0) << output;
        EXPECT_EQ(output.find("  note "), std::string::npos) << "every note was found\n" << output;
        EXPECT_EQ(StoreRows(store.path()).column(mediaWithoutAttachment), std::vector<std::string>{"0"});
        EXPECT_EQ(StoreRows(store.path()).column(mediaRows), rowsBefore);
        EXPECT_EQ(mediaFiles(), filesBefore);
    }
    ::unsetenv("VELLOE_SVInternalSettingsVestrelDemoModeEnabled");
}

TEST_F(ArchiveProgramTest, NamesMadeFromTitlesCarryNoBidirectionalControls) {
    // Titles whose override, embedding or isolate would make a file look like another type.
    const std::string noteTitle = "Invoice \u202Efdp.exe";
    const std::string attachmentTitle = "Plan \u2067gpj.exe\u2069 \u202Atwo\u202C";
    {
        auto stores = VelloeOpenStores(store.path(), VelloeStoreOpening::Existing);
        ASSERT_TRUE(stores) << stores.error();
        auto context = stores->modern->managedObjectContext();
        context->performBlockAndWait([&] {
            for (const auto& note : SVAccount::defaultAccountInContext(*context)->notes()) {
                if (note->identifier() == "D0A1C0DE-0001-4000-8000-000000000001")
                    note->setTitle(noteTitle);
                for (const auto& attachment : note->attachments())
                    if (attachment->title() == "The lighthouse")
                        attachment->setUserTitle(attachmentTitle);
            }
            ASSERT_TRUE(context->save());
        });
    }
    const auto reorders = [](const std::string& name) {
        for (std::string_view control :
             {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"})
            if (name.find(control) != std::string::npos)
                return true;
        return false;
    };
    const auto namesBelow = [](const fs::path& root) {
        std::set<std::string> names{root.filename().string()};
        for (const auto& entry : fs::recursive_directory_iterator(root))
            names.insert(entry.path().filename().string());
        return names;
    };

    const std::string package = scratch.file("Demo.velloearchive");
    ASSERT_EQ(run({"--store", store.path(), "export", kSVLocalAccountIdentifier, "--to", package}), 0)
        << output;
    const auto names = namesBelow(package);
    for (const auto& name : names)
        EXPECT_FALSE(reorders(name)) << SVPrintableText(name);
    EXPECT_TRUE(names.contains("Invoice -fdp.exe.note")) << output;
    EXPECT_TRUE(names.contains("Plan -gpj.exe- -two-.attachment")) << output;

    // A package named after the note, in the caches folder.
    ASSERT_EQ(run({"--store", store.path(), "export", "D0A1C0DE-0001-4000-8000-000000000001"}), 0) << output;
    std::vector<fs::path> cached;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(cache.path()) / "velloe" / "Archives"))
        if (entry.path().extension() == ".velloearchive")
            cached.push_back(entry.path());
    ASSERT_EQ(cached.size(), 1u) << output;
    EXPECT_EQ(cached.front().filename(), "Invoice -fdp.exe.velloearchive");
    for (const auto& name : namesBelow(cached.front()))
        EXPECT_FALSE(reorders(name)) << SVPrintableText(name);

    // A package made before, whose note folder still carries the raw title, imports as well.
    const fs::path older = scratch.file("Older.velloearchive");
    fs::copy(package, older, fs::copy_options::recursive);
    std::vector<fs::path> noteFolders;
    for (const auto& entry : fs::recursive_directory_iterator(older))
        if (entry.path().filename() == "Invoice -fdp.exe.note")
            noteFolders.push_back(entry.path());
    ASSERT_EQ(noteFolders.size(), 1u);
    fs::rename(noteFolders.front(), noteFolders.front().parent_path() / (noteTitle + ".note"));
    for (const fs::path& imported : {fs::path(package), older}) {
        SCOPED_TRACE(imported.filename().string());
        ASSERT_EQ(run({"--store", store.path(), "import", imported.string()}), 0) << output;
        // The note of that folder is made again (named by its text's first line).
        EXPECT_TRUE(std::regex_search(output, std::regex("\n  note [0-9A-F-]+ \"Weekly groceries\"\n")))
            << output;
        EXPECT_NE(output.find("errors:\n  (none)\n"), std::string::npos) << output;
    }
}

TEST_F(ArchiveProgramTest, ATableOfMoreCellsThanATableMayHaveIsLeftOutAndItsNoteNamed) {
    // A note with a table one row by 1,000 cells, exported by the program.
    auto table = SVTable::makeWithSize(1000, 1);
    table->setAttributedString(NSAttributedString("first"), 0, 0);
    const auto [package, record] = exportedTableNote("Huge grid", *table, "Huge.velloearchive");
    // Its record made to list rows up to a size: a table is as wide as its widest row, so every
    // row past the first makes 1,000 more cells, wherever the wide row lies.
    ASSERT_FALSE(record.empty());
    auto json = readJSON(record);
    ASSERT_TRUE(json.has_value());
    const auto withRows = [&](size_t rows, bool firstRowEmpty = false) {
        NSJSONValue changed = *json;
        while (changed["rows"].size() < rows)
            changed["rows"].push_back(NSJSONValue::array());
        if (firstRowEmpty)
            std::swap(changed["rows"][0], changed["rows"][1]);
        std::ofstream(record, std::ios::trunc) << changed.dump();
    };
    const std::string tables =
        "SELECT count(*) FROM e_SVCloudSyncingObject WHERE entity = 'SVAttachment' AND "
        "a_typeUTI = '" +
        kSVUTITable + "' AND a_markedForDeletion IS NOT 1";
    const std::string hugeNotes = "SELECT count(*) FROM e_SVCloudSyncingObject WHERE a_title = 'Huge grid'";

    // At the limit (1,000 x 1,000) the table comes in; one row past it, it is left out with an
    // error that names its note, and the note itself comes in.
    withRows(1000);
    const auto tablesBefore = StoreRows(store.path()).column(tables);
    ASSERT_EQ(run({"--store", store.path(), "import", package}), 0) << output;
    EXPECT_EQ(output.find("was left out"), std::string::npos) << output;
    EXPECT_EQ(std::stoi(StoreRows(store.path()).column(tables).front()), std::stoi(tablesBefore.front()) + 1);

    // The import keeps what it made and ends with 1: it left something out.
    withRows(1001);
    ASSERT_EQ(run({"--store", store.path(), "import", package}), 1) << output;
    EXPECT_NE(output.find("The table in the note \"Huge grid\" was left out: it has 1001000 cells, more than "
                          "the 1000000 a table may have"),
              std::string::npos)
        << output;
    EXPECT_EQ(std::stoi(StoreRows(store.path()).column(tables).front()), std::stoi(tablesBefore.front()) + 1);
    EXPECT_EQ(StoreRows(store.path()).column(hugeNotes), std::vector<std::string>{"3"});

    // An empty first row does not make the table smaller than its widest row.
    withRows(1001, true);
    ASSERT_EQ(run({"--store", store.path(), "import", package}), 1) << output;
    EXPECT_NE(output.find("The table in the note \"Huge grid\" was left out: it has 1001000 cells"),
              std::string::npos)
        << output;
    EXPECT_EQ(std::stoi(StoreRows(store.path()).column(tables).front()), std::stoi(tablesBefore.front()) + 1);
}

TEST_F(ArchiveProgramTest, ATableThatCannotBeReadIsLeftOutByNameAndNeverExportedEmpty) {
    auto table = SVTable::makeWithSize(3, 2);
    table->setAttributedString(NSAttributedString("kept"), 1, 1);
    const std::string good = addTableNote("Good grid", *table);
    const std::string tables =
        "SELECT count(*) FROM e_SVCloudSyncingObject WHERE entity = 'SVAttachment' AND a_typeUTI = '" +
        kSVUTITable + "' AND a_markedForDeletion IS NOT 1";
    const struct {
        const char* name;
        std::function<NSData(NSData)> damage;
    } cases[] = {
        {"cut short",
         [](NSData d) {
             return NSData(std::vector<uint8_t>(d.bytes.begin(), d.bytes.begin() + d.length() / 2));
         }},
        {"no signature",
         [](NSData d) {
             d.bytes[0] = 'X';
             return d;
         }},
        {"trailing bytes",
         [](NSData d) {
             d.bytes.push_back(0);
             return d;
         }},
    };
    int made = 0;
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged.name);
        const std::string title = std::string("Damaged grid ") + std::to_string(++made);
        const std::string note = addTableNote(title, *table, damaged.damage);
        ASSERT_FALSE(note.empty());
        const std::string package = scratch.file("Damaged" + std::to_string(made) + ".velloearchive");
        // The export says which note's table it could not read and ends with 1; the package holds
        // everything else, the other note's table among it.
        EXPECT_EQ(run({"--store", store.path(), "export", good, note, "--to", package}), 1) << output;
        EXPECT_NE(output.find("The table in the note \"" + title + "\" cannot be read"), std::string::npos)
            << output;
        EXPECT_TRUE(fs::exists(fs::path(package) / (title + ".note") / "info.json")) << output;
        size_t tableRecords = 0;
        for (const auto& entry : fs::recursive_directory_iterator(package))
            if (entry.path().filename() == "info.json" &&
                entry.path().parent_path().extension() == ".attachment") {
                ++tableRecords;
                auto record = readJSON(entry.path().string());
                ASSERT_TRUE(record.has_value());
                ASSERT_EQ((*record)["rows"].size(), 2u) << record->dump();
                EXPECT_EQ((*record)["rows"][1][1].value("text", std::string()), "kept");
            }
        EXPECT_EQ(tableRecords, 1u);

        // Imported elsewhere, the package makes both notes and one table: no empty table stands
        // for the one that could not be read.
        TemporaryDirectory other{"velloe-archive-program-damaged"};
        load("demo-store.json", other.path());
        const int tablesBefore = std::stoi(StoreRows(other.path()).column(tables).front());
        ASSERT_EQ(run({"--store", other.path(), "import", package}), 0) << output;
        EXPECT_EQ(std::stoi(StoreRows(other.path()).column(tables).front()), tablesBefore + 1);
        EXPECT_EQ(StoreRows(other.path())
                      .column("SELECT count(*) FROM e_SVCloudSyncingObject WHERE a_title = '" + title + "'"),
                  std::vector<std::string>{"1"});
    }
}

TEST_F(ArchiveProgramTest, ATableRecordLargerThanOtherRecordsTravelsAndOnePastItsCapIsRefusedByName) {
    const auto [package, record] =
        exportedTableNote("Long rows", *SVTable::makeWithSize(1, 1), "Long.velloearchive");
    ASSERT_FALSE(record.empty());
    // Its rows made longer than any other record may be (64 MB): 700 rows of one cell of 100,000
    // characters, each cell one run of text, as a table the editor holds can be.
    constexpr size_t kRows = 700, kCellLength = 100'000;
    auto json = readJSON(record);
    ASSERT_TRUE(json.has_value());
    (*json)["rows"] = NSJSONValue::array();
    std::string text = json->dump();
    const std::string emptyRows = "\"rows\":[]";
    const size_t at = text.find(emptyRows);
    ASSERT_NE(at, std::string::npos) << text;
    std::string rows = "\"rows\":[";
    for (size_t r = 0; r < kRows; ++r) {
        rows += r ? ",[" : "[";
        rows += "{\"text\":\"" + std::string(kCellLength, static_cast<char>('a' + r % 26)) + "\",";
        rows += "\"attributes\":[{\"range\":{\"startsAt\":0,\"length\":" + std::to_string(kCellLength) +
                "},\"font\":{\"isBold\":true}}]}]";
    }
    rows += "]";
    text.replace(at, emptyRows.size(), rows);
    ASSERT_GT(text.size(), kSVArchiveMaximumRecordBytes);
    std::ofstream(record, std::ios::trunc) << text;
    text = {};
    rows = {};

    TemporaryDirectory other{"velloe-archive-program-long"};
    auto exported = importedAndExportedAgain(package, other.path(), "Long rows", "LongAgain.velloearchive");
    ASSERT_TRUE(exported.has_value());
    const NSJSONValue& again = (*exported)["rows"];
    ASSERT_EQ(again.size(), kRows);
    for (const size_t r : {size_t(0), kRows / 2, kRows - 1}) {
        ASSERT_EQ(again[r].size(), 1u);
        EXPECT_EQ(again[r][0].value("text", std::string()),
                  std::string(kCellLength, static_cast<char>('a' + r % 26)));
    }

    // One byte past a table record's cap, the record is refused before it is read, named by its
    // place in the package; the note comes in without it.
    const std::string tables =
        "SELECT count(*) FROM e_SVCloudSyncingObject WHERE entity = 'SVAttachment' AND a_typeUTI = '" +
        kSVUTITable + "' AND a_markedForDeletion IS NOT 1";
    const auto tablesBefore = StoreRows(store.path()).column(tables);
    fs::resize_file(record, kSVArchiveMaximumTableRecordBytes + 1);
    ASSERT_EQ(run({"--store", store.path(), "import", package}), 1) << output;
    const std::string place = fs::relative(fs::path(record).parent_path(), package).string();
    EXPECT_NE(output.find("\n  " + place + ": \u201cinfo.json\u201d was not read: too large"),
              std::string::npos)
        << output;
    EXPECT_EQ(StoreRows(store.path()).column(tables), tablesBefore);
    EXPECT_EQ(StoreRows(store.path())
                  .column("SELECT count(*) FROM e_SVCloudSyncingObject WHERE a_title = 'Long rows'"),
              std::vector<std::string>{"2"});
}

// An import stopped while it writes a table of megabytes into the store (its files may grow no
// further) says so and leaves the store whole, without the note or the table; the next import
// brings the table in whole.
TEST_F(ArchiveProgramTest, AnImportStoppedWhileWritingALargeTableLeavesTheStoreWholeAndTheNextOneWorks) {
    const auto [package, record] =
        exportedTableNote("Stopped rows", *SVTable::makeWithSize(1, 1), "Stopped.velloearchive");
    ASSERT_FALSE(record.empty());
    constexpr size_t kRows = 60, kCellLength = 100'000; // a stored form of several megabytes
    auto json = readJSON(record);
    ASSERT_TRUE(json.has_value());
    NSJSONValue rows = NSJSONValue::array();
    for (size_t r = 0; r < kRows; ++r) {
        NSJSONValue cell = NSJSONValue::object();
        cell["text"] = NSJSONValue(std::string(kCellLength, static_cast<char>('a' + r % 26)));
        cell["attributes"] = NSJSONValue::array();
        NSJSONValue row = NSJSONValue::array();
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    (*json)["rows"] = std::move(rows);
    std::ofstream(record, std::ios::trunc) << json->dump();

    TemporaryDirectory other{"velloe-archive-program-stopped"};
    load("demo-store.json", other.path());
    const std::string tables =
        "SELECT count(*) FROM e_SVCloudSyncingObject WHERE entity = 'SVAttachment' AND a_typeUTI = '" +
        kSVUTITable + "' AND a_markedForDeletion IS NOT 1";
    const std::string notes =
        "SELECT count(*) FROM e_SVCloudSyncingObject WHERE entity = 'SVNote' AND a_title = 'Stopped rows'";
    const auto tablesBefore = StoreRows(other.path()).column(tables);
    // No file of the store may grow more than a megabyte: the table's rows pass that.
    uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(other.path()))
        if (entry.is_regular_file())
            largest = std::max(largest, entry.file_size());
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = largest + (1u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ChildProcess stopped(VELLOE_ARCHIVE_PROGRAM, {"--store", other.path(), "import", package},
                         scratch.file("stopped.out"));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_TRUE(stopped.spawned());
    EXPECT_EQ(stopped.wait(), 1) << stopped.output();
    EXPECT_NE(stopped.output().find("cannot be imported: Could not write an object (File too large)"),
              std::string::npos)
        << stopped.output();
    EXPECT_EQ(StoreRows(other.path()).column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(StoreRows(other.path()).column(tables), tablesBefore);
    EXPECT_EQ(StoreRows(other.path()).column(notes), std::vector<std::string>{"0"});

    ASSERT_EQ(run({"--store", other.path(), "import", package}), 0) << output;
    EXPECT_NE(output.find("errors:\n  (none)"), std::string::npos) << output;
    EXPECT_EQ(StoreRows(other.path()).column(notes), std::vector<std::string>{"1"});
    const auto imported =
        StoreRows(other.path())
            .column("SELECT a_identifier FROM e_SVCloudSyncingObject WHERE entity = 'SVNote' "
                    "AND a_title = 'Stopped rows'");
    ASSERT_EQ(imported.size(), 1u);
    const std::string again = scratch.file("StoppedAgain.velloearchive");
    ASSERT_EQ(run({"--store", other.path(), "export", imported.front(), "--to", again}), 0) << output;
    auto exported = readJSON(tableRecordOf(again));
    ASSERT_TRUE(exported.has_value());
    const NSJSONValue& exportedRows = (*exported)["rows"];
    ASSERT_EQ(exportedRows.size(), kRows);
    for (size_t r = 0; r < kRows; ++r) {
        ASSERT_EQ(exportedRows[r].size(), 1u);
        EXPECT_EQ(exportedRows[r][0].value("text", std::string()),
                  std::string(kCellLength, static_cast<char>('a' + r % 26)))
            << "row " << r;
    }
}

TEST_F(ArchiveProgramTest, ATableIsAsWideAsItsWidestRowThroughImportInEitherDirection) {
    for (const bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        const auto [package, record] =
            exportedTableNote("Ragged rows", *SVTable::makeWithSize(1, 1),
                              rightToLeft ? "RaggedRTL.velloearchive" : "Ragged.velloearchive");
        ASSERT_FALSE(record.empty());
        auto json = readJSON(record);
        ASSERT_TRUE(json.has_value());
        // Rows of a package made elsewhere need not be as wide as each other: the first here is
        // empty and the widest is the second.
        auto rows = NSJSONValue::parse(
            R"([[], [{"text":"a","attributes":[]},{"text":"b","attributes":[]},{"text":"c","attributes":[]}],
                [{"text":"d","attributes":[]}]])");
        ASSERT_TRUE(rows.has_value());
        (*json)["rows"] = *rows;
        (*json)["isRightToLeft"] = NSJSONValue(rightToLeft);
        std::ofstream(record, std::ios::trunc) << json->dump();

        TemporaryDirectory other{"velloe-archive-program-ragged"};
        auto exported =
            importedAndExportedAgain(package, other.path(), "Ragged rows",
                                     rightToLeft ? "AgainRTL.velloearchive" : "Again.velloearchive");
        ASSERT_TRUE(exported.has_value());
        // Every cell came in, in its place; the shorter rows end in empty cells.
        const std::vector<std::vector<std::string>> expected{{"", "", ""}, {"a", "b", "c"}, {"d", "", ""}};
        const NSJSONValue& exportedRows = (*exported)["rows"];
        ASSERT_EQ(exportedRows.size(), expected.size()) << exported->dump();
        for (size_t r = 0; r < expected.size(); ++r) {
            ASSERT_EQ(exportedRows[r].size(), expected[r].size()) << exported->dump();
            for (size_t c = 0; c < expected[r].size(); ++c)
                EXPECT_EQ(exportedRows[r][c].value("text", std::string()), expected[r][c])
                    << exported->dump();
        }
        EXPECT_EQ((*exported).value("isRightToLeft", false), rightToLeft) << exported->dump();
        // Its searchable text reads the cells as the table shows them.
        const auto summaries =
            StoreRows(other.path())
                .column("SELECT a_summary FROM e_SVCloudSyncingObject WHERE entity = 'SVAttachment' AND "
                        "a_typeUTI = '" +
                        kSVUTITable + "' AND a_markedForDeletion IS NOT 1");
        const std::string summary = rightToLeft ? "\t\t\nc\tb\ta\n\t\td" : "\t\t\na\tb\tc\nd\t\t";
        EXPECT_NE(std::find(summaries.begin(), summaries.end(), summary), summaries.end());
    }
}

TEST_F(ArchiveProgramTest, AListingShowsEachNameOnItsOwnLine) {
    const std::string package = scratch.file("Names.velloearchive");
    ASSERT_EQ(
        run({"--store", store.path(), "export", "D0A1C0DE-0001-4000-8000-000000000001", "--to", package}), 0)
        << output;
    // A package made elsewhere may name a folder with a line break and a terminal's escape.
    fs::rename(fs::path(package) / "Weekly groceries.note",
               fs::path(package) / "Groceries\n  note \"Forged\" (x)\x1b[2J.note");
    ASSERT_EQ(run({"list", package}), 0) << output;
    EXPECT_NE(output.find("note \"Groceries\\n  note \"Forged\" (x)\\x1b[2J\""), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
}

// A package named by a relative path is answered as it was named, and its objects (and what
// failed in them) by their paths inside it, whether it is made, listed or imported.
TEST_F(ArchiveProgramTest, APackageNamedByARelativePathIsAnsweredAsItWasNamed) {
    struct Back {
        fs::path to;
        ~Back() {
            std::error_code ignored;
            fs::current_path(to, ignored);
        }
    } back{fs::current_path()};
    fs::current_path(scratch.path());
    ASSERT_EQ(run({"--store", store.path(), "export", "D0A1C0DE-0001-4000-8000-000000000001", "--to",
                   "Rel.velloearchive"}),
              0)
        << output;
    EXPECT_EQ(
        output.rfind("exported Rel.velloearchive\n  note \"Weekly groceries\" (Weekly groceries.note)\n", 0),
        0u)
        << output;
    ASSERT_EQ(run({"list", "./Rel.velloearchive/"}), 0) << output;
    EXPECT_EQ(output, "package ./Rel.velloearchive\n  note \"Weekly groceries\" (Weekly groceries.note)\n");
    ASSERT_EQ(run({"--json", "list", "Rel.velloearchive"}), 0) << output;
    auto listed = NSJSONValue::parse(output);
    ASSERT_TRUE(listed) << output;
    EXPECT_EQ((*listed)["package"].string(), "Rel.velloearchive");
    EXPECT_EQ((*listed)["objects"][0]["path"].string(), "Weekly groceries.note");
    // A note whose record does not read is named inside the package too.
    fs::create_directories("Rel.velloearchive/Broken.note");
    std::ofstream("Rel.velloearchive/Broken.note/info.json") << "{";
    ASSERT_EQ(run({"--store", store.path(), "import", "Rel.velloearchive"}), 1) << output;
    EXPECT_EQ(output.rfind("imported Rel.velloearchive\nmade:\n", 0), 0u) << output;
    EXPECT_NE(output.find("errors:\n  Broken.note: "), std::string::npos) << output;
    EXPECT_EQ(output.find(scratch.path()), std::string::npos) << output;
}

TEST_F(ArchiveProgramTest, TagsAndMentionsInTableCellsBelongToTheImportedTable) {
    // A note whose table holds a tag and a mention in its cells, and a tag of its own text.
    std::string noteIdentifier;
    {
        auto stores = VelloeOpenStores(store.path(), VelloeStoreOpening::Existing);
        ASSERT_TRUE(stores) << stores.error();
        auto context = stores->modern->managedObjectContext();
        context->performBlockAndWait([&] {
            auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
            auto token = [&](const std::string& type, const std::string& altText) {
                auto made = SVInlineAttachment::newInlineAttachmentWithIdentifier("", type, note);
                made->setAltText(altText);
                made->setTokenContentIdentifier(altText.substr(1));
                return made;
            };
            auto cellTag = token(kSVInlineAttachmentUTIHashtag, "#cellwork");
            auto cellMention = token(kSVInlineAttachmentUTIMention, "@Cellmate");
            auto noteTag = token(kSVInlineAttachmentUTIHashtag, "#notework");
            auto cell = [](const std::shared_ptr<SVInlineAttachment>& inlineAttachment) {
                NSMutableAttributedString text(NSAttributedString("see \uFFFC now"));
                text.addAttribute(
                    TTNSAttachmentAttributeName,
                    NSAny(TTAttachment::make(inlineAttachment->identifier(), inlineAttachment->typeUTI())),
                    NSMakeRange(4, 1));
                return NSAttributedString(text);
            };
            auto table = SVTable::makeWithSize(2, 2);
            table->setAttributedString(NSAttributedString("Who"), 0, 0);
            table->setAttributedString(cell(cellTag), 1, 0);
            table->setAttributedString(cell(cellMention), 0, 1);
            table->setAttributedString(NSAttributedString("plain"), 1, 1);
            auto attachment = note->addAttachmentWithUTI(kSVUTITable);
            SVSetTableOfAttachment(*attachment, *table);
            cellTag->setParentAttachment(attachment);
            cellMention->setParentAttachment(attachment);
            NSMutableAttributedString text(NSAttributedString("Table tokens\n"));
            text.appendAttributedString(SVNote::attributedStringForAttachment(*attachment, {}));
            text.appendAttributedString(NSAttributedString("\n"));
            text.appendAttributedString(SVNote::attributedStringForAttachment(*noteTag, {}));
            note->setAttributedString(NSAttributedString(text));
            noteIdentifier = note->identifier();
            ASSERT_TRUE(context->save());
        });
    }
    ASSERT_FALSE(noteIdentifier.empty());
    const std::string package = scratch.file("Tokens.velloearchive");
    ASSERT_EQ(run({"--store", store.path(), "export", noteIdentifier, "--to", package}), 0) << output;

    // Each token of the imported note, with the attachment it belongs to (its type and note).
    const std::string tokens =
        "SELECT o.a_altText || ' in ' || coalesce(parent.a_typeUTI || ' of ' || parentNote.a_title, "
        "'(the note text)') || ', note ' || note.a_title || CASE WHEN parent.pk IS NOT NULL AND "
        "parent.r_SVAttachment_note IS NOT o.r_SVInlineAttachment_note THEN ' (the table is of another "
        "note)' "
        "ELSE '' END FROM e_SVCloudSyncingObject o "
        "JOIN e_SVCloudSyncingObject note ON note.pk = o.r_SVInlineAttachment_note "
        "LEFT JOIN e_SVCloudSyncingObject parent ON parent.pk = o.r_SVInlineAttachment_parentAttachment "
        "LEFT JOIN e_SVCloudSyncingObject parentNote ON parentNote.pk = parent.r_SVAttachment_note "
        "WHERE o.entity = 'SVInlineAttachment' AND o.a_altText IN ('#cellwork', '@Cellmate', '#notework') "
        "ORDER BY 1";
    const std::string table = " in " + kSVUTITable + " of Table tokens, note Table tokens";
    const std::vector<std::string> expected{
        "#cellwork" + table, "#notework in (the note text), note Table tokens", "@Cellmate" + table};
    ASSERT_EQ(StoreRows(store.path()).column(tokens), expected);

    // Imported into another store by the program, as a user imports a package.
    TemporaryDirectory other{"velloe-archive-program-other"};
    load("demo-store.json", other.path());
    ASSERT_EQ(run({"--store", other.path(), "import", package}), 0) << output;
    EXPECT_EQ(StoreRows(other.path()).column(tokens), expected) << output;
    // Imported again into the store it came from: the copies belong to the copied table.
    ASSERT_EQ(run({"--store", store.path(), "import", package}), 0) << output;
    auto twice = expected;
    for (const auto& each : expected)
        twice.push_back(each);
    std::sort(twice.begin(), twice.end());
    EXPECT_EQ(StoreRows(store.path()).column(tokens), twice) << output;
}

TEST_F(ArchiveProgramTest, TableCellsKeepFontsLinksParagraphStylesAndTokensThroughImportAndExport) {
    // A note with a table one row by four cells, exported by the program.
    const auto [package, record] =
        exportedTableNote("Styled cells", *SVTable::makeWithSize(4, 1), "Styled.velloearchive");
    ASSERT_FALSE(record.empty());
    auto json = readJSON(record);
    ASSERT_TRUE(json.has_value());
    // Its cells made to carry every group a run of text may have, as a package made elsewhere can.
    auto cells = NSJSONValue::parse(R"([[
        {"text":"Bold red","attributes":[{"range":{"startsAt":0,"length":8},
            "font":{"pointSize":18.0,"isBold":true,"isUnderline":true,"superscript":1,
                    "color":{"space":"kCGColorSpaceSRGB","components":[1.0,0.0,0.0,1.0]}}}]},
        {"text":"see here","attributes":[{"range":{"startsAt":0,"length":4}},
            {"range":{"startsAt":4,"length":4},"link":"https://example.com/a?b=c"}]},
        {"text":"Pack","attributes":[{"range":{"startsAt":0,"length":4},"writingDirection":"RIGHT_TO_LEFT",
            "paragraphStyle":{"name":"CHECKLIST","alignment":"RIGHT","indent":1,
                "checklistItem":{"identifier":"5C0FFEE0-0000-4000-8000-000000000001","isDone":true}}}]},
        {"text":"tag \uFFFC","attributes":[{"range":{"startsAt":0,"length":4}},
            {"range":{"startsAt":4,"length":1},"inlineAttachment":{"attachmentTypeIdentifier":")" +
                                    kSVInlineAttachmentUTIHashtag + R"(",
                "identifier":"5C0FFEE0-0000-4000-8000-000000000002","contentIdentifier":"WORK","altText":"#work"}}]}
    ]])");
    ASSERT_TRUE(cells.has_value());
    (*json)["rows"] = *cells;
    std::ofstream(record, std::ios::trunc) << json->dump();

    // Imported into another store by the program, then exported from it again.
    TemporaryDirectory other{"velloe-archive-program-styled"};
    auto exported = importedAndExportedAgain(package, other.path(), "Styled cells", "Again.velloearchive");
    ASSERT_TRUE(exported.has_value());
    const NSJSONValue& row = (*exported)["rows"][0];
    ASSERT_EQ(row.size(), 4u) << exported->dump();
    auto runOf = [&](int cell, const std::string& text, int run) -> const NSJSONValue& {
        EXPECT_EQ(row[cell]["text"].string(), text) << row.dump();
        return row[cell]["attributes"][run];
    };
    // The stored table, read back by the export, holds each group as the package gave it.
    const NSJSONValue& font = runOf(0, "Bold red", 0)["font"];
    EXPECT_EQ(font["pointSize"], NSJSONValue(18.0)) << font.dump();
    EXPECT_EQ(font["isBold"], NSJSONValue(true)) << font.dump();
    EXPECT_EQ(font["isUnderline"], NSJSONValue(true)) << font.dump();
    EXPECT_EQ(font["superscript"], NSJSONValue(1)) << font.dump();
    EXPECT_EQ(font["color"]["components"], (NSJSONValue::array({1.0, 0.0, 0.0, 1.0}))) << font.dump();
    EXPECT_EQ(runOf(1, "see here", 1)["link"].string(), "https://example.com/a?b=c") << row.dump();
    const NSJSONValue& item = runOf(2, "Pack", 0);
    EXPECT_EQ(item["writingDirection"].string(), "RIGHT_TO_LEFT") << item.dump();
    EXPECT_EQ(item["paragraphStyle"]["name"].string(), "CHECKLIST") << item.dump();
    EXPECT_EQ(item["paragraphStyle"]["alignment"].string(), "RIGHT") << item.dump();
    EXPECT_EQ(item["paragraphStyle"]["indent"], NSJSONValue(1)) << item.dump();
    EXPECT_EQ(item["paragraphStyle"]["checklistItem"]["isDone"], NSJSONValue(true)) << item.dump();
    const NSJSONValue& token = runOf(3, "tag \uFFFC", 1)["inlineAttachment"];
    EXPECT_EQ(token["altText"].string(), "#work") << token.dump();
    EXPECT_EQ(token["contentIdentifier"].string(), "WORK") << token.dump();
    EXPECT_EQ(token["attachmentTypeIdentifier"].string(), kSVInlineAttachmentUTIHashtag) << token.dump();
}

// A path is bytes: a package is made, listed and imported at a path whose bytes are not UTF-8
// (its own name, a folder above it, the --to name), and through a link to one, and the answer
// shows such a byte as "\xff". Nothing lands under another name than the one asked.
TEST_F(ArchiveProgramTest, PackagesAtPathsThatAreNotUTF8AreMadeListedAndImportedByTheirBytes) {
    const std::string made = scratch.file("made\xff\xfe.velloearchive");
    ASSERT_EQ(run({"--store", store.path(), "export", "D0A1C0DE-0001-4000-8000-000000000001", "--to", made}),
              0)
        << output;
    EXPECT_EQ(output.rfind("exported " + SVPrintableText(made) + "\n", 0), 0u) << output;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        names.insert(entry.path().filename().string());
    EXPECT_TRUE(names.contains("made\xff\xfe.velloearchive"));
    EXPECT_FALSE(names.contains("made%FF%FE.velloearchive"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(made) / "Weekly groceries.note" / "info.json"));

    fs::create_directory(scratch.file("d\xe9"));
    fs::copy(made, scratch.file("d\xe9/inside.velloearchive"), fs::copy_options::recursive);
    fs::create_directory_symlink(made, scratch.file("link.velloearchive"));
    struct Case {
        std::string name, path;
    };
    const Case cases[] = {
        {"its own name", made},
        {"a folder above it", scratch.file("d\xe9/inside.velloearchive")},
        {"a link to it", scratch.file("link.velloearchive")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_EQ(run({"list", test.path}), 0) << output;
        EXPECT_EQ(output, "package " + SVPrintableText(test.path) +
                              "\n  note \"Weekly groceries\" (Weekly groceries.note)\n");
        TemporaryDirectory into{"velloe-archive-into"};
        {
            auto stores = VelloeOpenStores(into.path(), VelloeStoreOpening::Create);
            ASSERT_TRUE(stores) << stores.error();
            stores->modern->addOrDeleteLocalAccountIfNecessary();
        }
        ASSERT_EQ(run({"--store", into.path(), "import", test.path}), 0) << output;
        EXPECT_NE(output.find("\"Weekly groceries\"\nerrors:\n  (none)\nprogress: 1 of 1 notes\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(StoreRows(into.path())
                      .column("SELECT count(*) FROM e_SVCloudSyncingObject WHERE entity = 'SVNote' AND "
                              "a_title = 'Weekly groceries'")
                      .front(),
                  "1");
    }
    // What is not a package is said to be so, never listed as an empty one.
    std::ofstream(scratch.file("plain\xff.velloearchive")) << "x";
    fs::create_symlink(scratch.file("gone\xff"), scratch.file("dangling.velloearchive"));
    for (const std::string& path :
         {scratch.file("plain\xff.velloearchive"), scratch.file("dangling.velloearchive")}) {
        EXPECT_EQ(run({"list", path}), 1) << output;
        EXPECT_EQ(output.find("(no objects)"), std::string::npos) << output;
    }
    // An empty name is no place: bad usage, and nothing written in the current folder or the caches.
    EXPECT_EQ(run({"--store", store.path(), "export", "D0A1C0DE-0001-4000-8000-000000000001", "--to", ""}), 2)
        << output;
    EXPECT_NE(output.find("--to needs the path"), std::string::npos) << output;
    EXPECT_EQ(run({"list", ""}), 2) << output;
    EXPECT_TRUE(cachedExports().empty());
}

// An entry of a package whose name is not UTF-8 is listed and imported by its bytes: none is
// left behind while the import says it made everything.
TEST_F(ArchiveProgramTest, AnEntryNamedWithBytesThatAreNotUTF8IsListedAndImported) {
    const std::string package = scratch.file("Travel.velloearchive");
    ASSERT_EQ(
        run({"--store", store.path(), "export", "D0A1C0DE-0002-4000-8000-000000000003", "--to", package}), 0)
        << output;
    const fs::path folder = fs::path(package) / "Travel.folder";
    fs::rename(folder / "Harbour walk.note", folder / "Harbour\xc3\x28 walk.note");
    fs::rename(folder / "Path to the lighthouse.note", folder / "Path\xff.note");
    ASSERT_EQ(run({"list", package}), 0) << output;
    EXPECT_NE(output.find("  note \"Harbour\\xc3( walk\" (Travel.folder/Harbour\\xc3( walk.note)\n"
                          "      attachment \"Ferry timetable\" with media"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("  note \"Path\\xff\" (Travel.folder/Path\\xff.note)\n"), std::string::npos)
        << output;

    TemporaryDirectory into{"velloe-archive-into"};
    {
        auto stores = VelloeOpenStores(into.path(), VelloeStoreOpening::Create);
        ASSERT_TRUE(stores) << stores.error();
        stores->modern->addOrDeleteLocalAccountIfNecessary();
    }
    ASSERT_EQ(run({"--store", into.path(), "import", package}), 0) << output;
    EXPECT_NE(output.find("errors:\n  (none)\nprogress: 6 of 6 notes\n"), std::string::npos) << output;
    // The notes come in whole, named by their text as always, their media with them.
    StoreRows rows(into.path());
    for (const std::string title : {"Harbour walk", "Path to the lighthouse"})
        EXPECT_EQ(rows.column("SELECT count(*) FROM e_SVCloudSyncingObject WHERE entity = 'SVNote' AND "
                              "a_title = '" +
                              title + "'")
                      .front(),
                  "1")
            << title;
    EXPECT_EQ(
        rows.column("SELECT count(*) FROM e_SVCloudSyncingObject WHERE entity = 'SVAttachment' AND "
                    "a_title IN ('Ferry timetable', 'Harbour at dusk', 'The lighthouse', 'Path sketch')")
            .front(),
        "5");
}

namespace {
// Every file of a package by its path inside it, with its bytes; in a record, each date reads
// "<date>" and each activity's data is its JSON with sorted keys (an import writes a decodable
// activity anew, in its own key order).
std::map<std::string, std::string> packageFilesSaveDates(const std::string& package) {
    static const std::regex date(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")");
    static const std::regex activityData(R"re("fallbackData":"([A-Za-z0-9+/=]*)")re");
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(package)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (entry.path().filename() == "info.json") {
            bytes = std::regex_replace(bytes, date, "\"<date>\"");
            std::string normalized;
            auto at = bytes.cbegin();
            for (std::sregex_iterator it(bytes.begin(), bytes.end(), activityData), end; it != end; ++it) {
                normalized.append(at, (*it)[0].first);
                std::string data = (*it)[1].str();
                if (auto decoded = NSData::fromBase64(data))
                    if (auto json = NSJSONValue::parse(decoded->toString()))
                        data = json->dump(NSJSONWriteOptions{.sortedKeys = true});
                normalized += "\"fallbackData\":" + data;
                at = (*it)[0].second;
            }
            normalized.append(at, bytes.cend());
            bytes = std::move(normalized);
        }
        files[fs::relative(entry.path(), package).string()] = std::move(bytes);
    }
    return files;
}
} // namespace

// Exported, imported into a new store and exported again, three times over: every generation's
// package holds the same files with the same bytes as the first, dates alone told otherwise
// (identifiers kept, as in demo mode), a drawing's picture included.
TEST_F(ArchiveProgramTest, ThreeGenerationsOfExportAndImportHoldTheSameFilesSaveForDates) {
    ::setenv("VELLOE_SVInternalSettingsVestrelDemoModeEnabled", "1", 1);
    struct Unset {
        ~Unset() { ::unsetenv("VELLOE_SVInternalSettingsVestrelDemoModeEnabled"); }
    } unset;
    const std::vector<std::string> folders{"D0A1C0DE-0002-4000-8000-000000000001",
                                           "D0A1C0DE-0002-4000-8000-000000000003",
                                           "D0A1C0DE-0009-4000-8000-000000000001"};
    std::vector<std::map<std::string, std::string>> generations;
    std::vector<std::unique_ptr<TemporaryDirectory>> stores;
    std::string from = store.path();
    for (int generation = 1; generation <= 3; ++generation) {
        SCOPED_TRACE(generation);
        const std::string package = scratch.file(fmt::format("Generation {}.velloearchive", generation));
        std::vector<std::string> arguments{"--store", from, "export"};
        arguments.insert(arguments.end(), folders.begin(), folders.end());
        arguments.insert(arguments.end(), {"--to", package});
        ASSERT_EQ(run(arguments), 0) << output;
        generations.push_back(packageFilesSaveDates(package));
        stores.push_back(std::make_unique<TemporaryDirectory>("velloe-archive-generation"));
        {
            auto opened = VelloeOpenStores(stores.back()->path(), VelloeStoreOpening::Create);
            ASSERT_TRUE(opened) << opened.error();
            opened->modern->addOrDeleteLocalAccountIfNecessary();
        }
        ASSERT_EQ(run({"--store", stores.back()->path(), "import", package}), 0) << output;
        EXPECT_NE(output.find("errors:\n  (none)\n"), std::string::npos) << output;
        from = stores.back()->path();
    }
    const auto& first = generations.front();
    ASSERT_GE(first.size(), 40u);
    EXPECT_TRUE(
        first.contains("Travel.folder/Path to the lighthouse.note/Path sketch.attachment/Ziravaz.png"));
    for (size_t later = 1; later < generations.size(); ++later) {
        SCOPED_TRACE(later + 1);
        for (const auto& [path, bytes] : first) {
            auto found = generations[later].find(path);
            ASSERT_NE(found, generations[later].end()) << path;
            EXPECT_EQ(found->second, bytes) << path;
        }
        EXPECT_EQ(generations[later].size(), first.size());
    }
}

// An import that leaves out any of the package's entries (one that cannot be read, whatever its
// name, a link it does not follow, or a picture missing beside its record) names each under its errors, keeps
// what it made, and ends with 1 and one line on stderr; stdout still carries the whole answer, as text and as
// JSON. A package with nothing left out imports with 0 and nothing on stderr.
TEST_F(ArchiveProgramTest, AnImportThatLeavesEntriesOutNamesThemAndEndsWithOne) {
    const std::string exported = scratch.file("Travel.velloearchive");
    ASSERT_EQ(
        run({"--store", store.path(), "export", "D0A1C0DE-0002-4000-8000-000000000003", "--to", exported}), 0)
        << output;
    const fs::path walk = "Travel.folder/Harbour walk.note";
    const std::string bad = "Travel.folder/Harb\xffour.note";
    const std::function<void(const fs::path&)> brokenRecord = [&](const fs::path& package) {
        fs::rename(package / walk, package / bad);
        std::ofstream(package / bad / "info.json", std::ios::trunc) << "{";
    };
    const fs::path path = "Travel.folder/Path to the lighthouse.note";
    const std::function<void(const fs::path&)> pipeForRecord = [&](const fs::path& package) {
        fs::remove(package / path / "info.json");
        ASSERT_EQ(::mkfifo((package / path / "info.json").c_str(), 0600), 0);
    };
    const std::function<void(const fs::path&)> linkForRecord = [&](const fs::path& package) {
        fs::remove(package / walk / "info.json");
        fs::create_symlink(fs::path(exported) / walk / "info.json", package / walk / "info.json");
    };
    // A note's folder that is a link to a whole note elsewhere: what it leads to is not read.
    const std::function<void(const fs::path&)> linkForNote = [&](const fs::path& package) {
        fs::remove_all(package / path);
        fs::create_directory_symlink(fs::path(exported) / path, package / path);
    };
    const std::function<void(const fs::path&)> pictureGone = [&](const fs::path& package) {
        fs::remove(package / walk / "Harbour at dusk.attachment" / "harbour.jpg");
    };
    struct Named {
        std::string path, shown, error;
    };
    const struct {
        const char* name;
        std::vector<std::function<void(const fs::path&)>> damages;
        std::vector<Named> named;
        int notes;
    } cases[] = {
        {"whole", {}, {}, 6},
        {"a record that does not read, named with a byte that is not UTF-8",
         {brokenRecord},
         {{bad, "Travel.folder/Harb\\xffour.note", "The data couldn\u2019t be read"}},
         5},
        {"a named pipe in a record's place",
         {pipeForRecord},
         {{path.string(), path.string(), "\u201cinfo.json\u201d was not read: a named pipe"}},
         5},
        {"a link in a record's place",
         {linkForRecord},
         {{walk.string(), walk.string(), "\u201cinfo.json\u201d was not read: a link"}},
         5},
        {"a link in a note's place",
         {linkForNote},
         {{path.string(), path.string(), "\u201cPath to the lighthouse.note\u201d was not read: a link"}},
         5},
        {"a picture missing beside its record, and a named pipe in another record's place",
         {pictureGone, pipeForRecord},
         {{walk.string() + "/Harbour at dusk.attachment", walk.string() + "/Harbour at dusk.attachment",
           "The media file \"harbour.jpg\" was left out"},
          {path.string(), path.string(), "\u201cinfo.json\u201d was not read: a named pipe"}},
         5},
    };
    int made = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path package = scratch.file("Damaged" + std::to_string(++made) + ".velloearchive");
        fs::copy(exported, package, fs::copy_options::recursive);
        for (const auto& damage : test.damages)
            damage(package);
        const std::string line =
            test.named.empty()
                ? std::string()
                : fmt::format("velloe-archive: {} of the package's entries {} left out of the import; {} "
                              "named under errors\n",
                              test.named.size(), test.named.size() == 1 ? "was" : "were",
                              test.named.size() == 1 ? "it is" : "they are");
        for (const bool json : {false, true}) {
            SCOPED_TRACE(json ? "json" : "text");
            TemporaryDirectory into{"velloe-archive-into"};
            {
                auto stores = VelloeOpenStores(into.path(), VelloeStoreOpening::Create);
                ASSERT_TRUE(stores) << stores.error();
                stores->modern->addOrDeleteLocalAccountIfNecessary();
            }
            std::vector<std::string> arguments{"--store", into.path(), "import", package.string()};
            if (json)
                arguments.insert(arguments.begin(), "--json");
            EXPECT_EQ(runApart(arguments), test.named.empty() ? 0 : 1) << output << errorText;
            EXPECT_EQ(errorText, line);
            // What did import stays imported.
            EXPECT_EQ(StoreRows(into.path())
                          .column("SELECT count(*) FROM e_SVCloudSyncingObject WHERE entity = 'SVNote' AND "
                                  "a_markedForDeletion IS NOT 1")
                          .front(),
                      std::to_string(test.notes));
            if (!json) {
                ASSERT_NE(output.find("\nerrors:\n"), std::string::npos) << output;
                const std::string listed = output.substr(output.find("\nerrors:\n") + 9);
                if (test.named.empty()) {
                    EXPECT_TRUE(listed.starts_with("  (none)\n")) << output;
                }
                for (const auto& entry : test.named)
                    EXPECT_NE(listed.find("  " + entry.shown + ": " + entry.error), std::string::npos)
                        << output;
                EXPECT_NE(output.find("progress: 6 of 6 notes\n"), std::string::npos) << output;
                continue;
            }
            auto answer = NSJSONValue::parse(output);
            ASSERT_TRUE(answer) << output;
            const auto& errors = (*answer)["errors"];
            ASSERT_TRUE(errors.isObject()) << output;
            EXPECT_EQ(errors.size(), test.named.size()) << output;
            // JSON writes U+FFFD for each byte that is not UTF-8.
            for (const auto& entry : test.named) {
                std::string key = entry.path;
                for (size_t at; (at = key.find('\xff')) != std::string::npos;)
                    key.replace(at, 1, "\xef\xbf\xbd");
                EXPECT_TRUE(errors[key].string().starts_with(entry.error)) << key << "\n" << output;
            }
            int notesMade = 0;
            for (const auto& row : (*answer)["made"])
                notesMade += row["kind"].string() == "note";
            EXPECT_EQ(notesMade, test.notes) << output;
        }
    }
}

#endif
