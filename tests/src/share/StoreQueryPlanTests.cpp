// What the share program asks the store for a share into a chosen folder and for the sheet's title
// search: every statement finds its rows through an index, never by reading a whole table of
// objects (at 100,000 notes such a read costs thousands of pages, where the request needs a few).
// The program's host runs in this process, so that the store's statements can be looked at as
// they are prepared.
#include "ShareHost.h"
#include "ShareTestSupport.h"
#include "coredata/detail/StoreBackend.h"
#include "extensionkit/NSExtensionMain.h"
#include "share/SVSEMacMenuController.h"
#include "support/CommandLineArguments.h"
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <mutex>
#include <regex>
#include <set>
#include <sqlite3.h>

namespace {

// The query plan of each statement the store prepares while it is installed, and the plan lines
// that read a whole table of objects.
// Also each statement as it runs, with the values bound to it.
class PlanRecorder {
public:
    PlanRecorder() {
        {
            std::lock_guard lock(activeMutex());
            active() = this;
        }
        coredata_detail::StoreBackend::preparedTestHook() = [this](sqlite3* db, const std::string& sql) {
            traceRuns(db);
            record(db, sql);
        };
    }
    ~PlanRecorder() {
        coredata_detail::StoreBackend::preparedTestHook() = nullptr;
        std::lock_guard lock(activeMutex());
        active() = nullptr;
    }
    PlanRecorder(const PlanRecorder&) = delete;
    PlanRecorder& operator=(const PlanRecorder&) = delete;

    std::vector<std::string> wholeTableReads() const {
        std::lock_guard lock(_mutex);
        return _scans;
    }
    size_t statementsOnObjects() const {
        std::lock_guard lock(_mutex);
        return _onObjects;
    }
    // Every statement prepared, in order.
    std::vector<std::string> statements() const {
        std::lock_guard lock(_mutex);
        return _statements;
    }
    // Every statement run, with its bound values written in.
    std::vector<std::string> runs() const {
        std::lock_guard lock(_mutex);
        return _runs;
    }

private:
    // The recorder that statements run are told to, if any. A connection keeps its trace for
    // as long as it is open, which may outlast a recorder.
    static PlanRecorder*& active() {
        static PlanRecorder* recorder = nullptr;
        return recorder;
    }
    static std::mutex& activeMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static int traced(unsigned, void*, void* statement, void*) {
        std::lock_guard lock(activeMutex());
        if (auto* recorder = active()) {
            if (char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement))) {
                std::lock_guard own(recorder->_mutex);
                recorder->_runs.emplace_back(expanded);
                sqlite3_free(expanded);
            }
        }
        return 0;
    }
    void traceRuns(sqlite3* db) {
        static std::mutex mutex;
        static std::set<sqlite3*> traced;
        std::lock_guard lock(mutex);
        if (traced.insert(db).second)
            sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &PlanRecorder::traced, nullptr);
    }

    void record(sqlite3* db, const std::string& sql) {
        {
            std::lock_guard lock(_mutex);
            _statements.push_back(sql);
        }
        // The names a statement gives the tables of objects: the tables and their aliases.
        static const std::regex table(R"re((?:FROM|JOIN|UPDATE|INTO)\s+"?(e_\w+)"?(?:\s+(?:AS\s+)?(\w+))?)re",
                                      std::regex::icase);
        std::set<std::string> names;
        for (std::sregex_iterator it(sql.begin(), sql.end(), table), end; it != end; ++it) {
            names.insert((*it)[1].str());
            if ((*it)[2].matched)
                names.insert((*it)[2].str());
        }
        if (names.empty())
            return;
        sqlite3_stmt* plan = nullptr;
        std::vector<std::string> scans;
        if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr) == SQLITE_OK) {
            while (sqlite3_step(plan) == SQLITE_ROW) {
                const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
                // "SCAN o" or "SCAN o USING INDEX ...": every row of the table, in some order. A
                // walk of an index that stops after a page still passes every row before the page.
                static const std::regex scan(R"re(^SCAN (\w+))re");
                std::smatch found;
                if (std::regex_search(detail, found, scan) && names.contains(found[1].str()))
                    scans.push_back(detail + "  in  " + sql);
            }
        } else {
            scans.push_back(std::string("no plan: ") + sqlite3_errmsg(db) + "  in  " + sql);
        }
        sqlite3_finalize(plan);
        std::lock_guard lock(_mutex);
        ++_onObjects;
        _scans.insert(_scans.end(), scans.begin(), scans.end());
    }

    mutable std::mutex _mutex;
    std::vector<std::string> _statements;
    std::vector<std::string> _runs;
    std::vector<std::string> _scans;
    size_t _onObjects = 0;
};

class StoreQueryPlans : public ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        // Folders of notes, as a store in use holds them; one title holds a rare word.
        for (int part = 1; part <= kFolders; ++part) {
            auto inPart = SVFolder::newFolderInAccount(account);
            inPart->setTitle(fmt::format("Part {}", part));
            for (int number = 1; number <= kNotesPerFolder; ++number) {
                auto note = SVNote::newEmptyNoteInFolder(inPart);
                const bool rare = part == 2 && number == 17;
                if (part == 1 && number == 2)
                    oldestIdentifier = note->identifier(); // the first one is pinned
                note->setAttributedString(NSAttributedString(
                    fmt::format("Note {} of part {}{}", number, part, rare ? " quetzal" : "")));
                note->setModificationDate(NSDate(700000000.0 + part * kNotesPerFolder + number));
                // A few pinned notes lead the destination menu's pages.
                note->setIsPinned(number % 100 == 1);
            }
        }
        ASSERT_TRUE(context->save());
        // The program starts on a store it has not read yet.
        context.reset();
        account.reset();
        folder.reset();
        noteContext.reset();
        SVNoteContext::standin_resetSharedContextForTesting();
    }
    void TearDown() override {
        coredata_detail::StoreBackend::preparedTestHook() = nullptr;
        ShareTest::TearDown();
    }

    // Runs the share program's host in this process; its status and what it printed.
    std::pair<int, std::string> runShare(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {"velloe-share", "--store", storeFolder.path(), "--item", "text=x"});
        CommandLineArguments argv(std::move(arguments));
        NSExtensionInfo info;
        info.principalClass = "SVSEMacViewController";
        NSExtensionHostContext host(argv.argc(), argv.argv(), NSBundle::bundleWithInfoDictionary({}), info);
        testing::internal::CaptureStdout();
        const int status = VelloeShareHostMain(host);
        std::string output = testing::internal::GetCapturedStdout();
        NSRunLoop::main().standin_runUntilIdle();
        SVNoteContext::standin_resetSharedContextForTesting();
        return {status, output};
    }

    static constexpr int kFolders = 4;
    static constexpr int kNotesPerFolder = 500;
    std::string oldestIdentifier;
};

TEST_F(StoreQueryPlans, AShareIntoAChosenFolderAndATitleSearchReadNoWholeTableOfObjects) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* printed;
    };
    const std::vector<Case> cases{
        {"a share saved into a folder picked in the destination menu",
         {"--choose", "folder:Part 3", "save"},
         "Result: completed"},
        {"a title search for a rare word", {"--search", "quetzal", "show"}, "quetzal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRecorder plans;
        auto [status, output] = runShare(c.arguments);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find(c.printed), std::string::npos) << output;
        EXPECT_GT(plans.statementsOnObjects(), 0u) << "the statements were looked at";
        for (const auto& scan : plans.wholeTableReads())
            ADD_FAILURE() << scan;
    }
}

// Picking the oldest of the account's 2,000 notes follows "More Notes" to the last of some 65
// pages. Each page is read from where the one before ended: no statement asks for more than a
// page and a few rows, none skips rows (OFFSET), none reads a table or an index from its start.
TEST_F(StoreQueryPlans, PagingToTheOldestNoteReadsEachPageFromWhereTheLastEnded) {
    PlanRecorder plans;
    auto [status, output] = runShare({"--choose", "note:" + oldestIdentifier, "save"});
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Result: completed"), std::string::npos) << output;
    for (const auto& scan : plans.wholeTableReads())
        ADD_FAILURE() << scan;
    static const std::regex limit(R"re( LIMIT (-?\d+)(?: OFFSET (-?\d+))?\)*$)re");
    size_t pages = 0;
    for (const auto& run : plans.runs()) {
        std::smatch found;
        if (!run.starts_with("SELECT o.pk") || run.find("\"r_SVNote_account\" = ") == std::string::npos ||
            !std::regex_search(run, found, limit))
            continue;
        ++pages;
        const long rows = std::stol(found[1].str());
        EXPECT_GT(rows, 0) << run;
        EXPECT_LE(rows, 2 * static_cast<long>(kSVSEMacMenuNotesPageSize)) << "more than a page: " << run;
        if (found[2].matched) {
            EXPECT_EQ(std::stol(found[2].str()), 0) << "rows skipped: " << run;
        }
    }
    // The program computes the path, then the menu shows it: each of the ~65 pages twice.
    EXPECT_GE(pages, 2u * (kFolders * kNotesPerFolder / kSVSEMacMenuNotesPageSize));
    EXPECT_NE(storedText(oldestIdentifier).find("x"), std::string::npos);
}

// The destination menu's pages (the account's notes after its pinned ones, the pinned notes, the
// folder's notes) are each read with their rows by the statement that finds them: no page is
// listed first and its rows read again by their keys, which visits each row twice.
TEST_F(StoreQueryPlans, TheDestinationMenusPagesAreReadWithTheirRowsInOneStatementEach) {
    PlanRecorder plans;
    auto [status, output] = runShare({"--choose", "folder:Part 3", "save"});
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Result: completed"), std::string::npos) << output;
    const auto statements = plans.statements();
    auto withRows = [](const std::string& sql) { return sql.find("\"a_title\"") != std::string::npos; };
    struct Page {
        const char* name;
        const char* condition; // what the page's statement finds its notes by
    };
    for (const Page& page : {Page{"the account's notes", "\"r_SVNote_account\" = ?"},
                             Page{"the pinned notes", "\"a_isPinned\" = ?"},
                             Page{"the folder's notes", "\"r_SVNote_folder\" = ?"}}) {
        SCOPED_TRACE(page.name);
        bool read = false;
        for (const auto& sql : statements) {
            if (sql.find(page.condition) != std::string::npos && sql.starts_with("SELECT o.pk")) {
                read = true;
                EXPECT_TRUE(withRows(sql)) << "listed without its rows: " << sql;
            }
        }
        EXPECT_TRUE(read) << fmt::format("{}", fmt::join(statements, "\n"));
    }
    // (The folders are listed whole, every one of them: their rows are read by the statement
    // that reads rows by key, prepared once for every such list.)
    for (const auto& sql : statements)
        EXPECT_FALSE(sql.find("json_each") != std::string::npos &&
                     sql.find("\"a_isPinned\"") != std::string::npos)
            << "notes' rows read again by their keys: " << sql;
}

// The note the sheet opens with (the one saved to last, within its minutes) is read with what the
// sheet and its destination menu show of it, by its identifier: not with every column, nor its
// text in a statement of its own. Saved into, it is then read whole by its key, once, as its save
// reads it, and its text comes with that read: two statements read it, as when the first read
// took every column.
TEST_F(StoreQueryPlans, TheRememberedNoteIsReadWithWhatTheSheetShowsOfIt) {
    {
        auto [status, output] = runShare({"--choose", "new", "save"});
        ASSERT_EQ(status, 0) << output;
    }
    auto readsANoteByIdentifier = [](const std::string& sql) {
        return sql.starts_with("SELECT o.pk") && sql.find("\"a_identifier\" = ?") != std::string::npos &&
               sql.find("\"r_SVNote_folder\"") != std::string::npos;
    };
    auto readsTheText = [](const std::string& sql) {
        return sql.find("\"a_noteData\"") != std::string::npos;
    };
    auto readsANoteWholeByKey = [](const std::string& sql) {
        return sql.starts_with("SELECT pk, 0, entity, version") &&
               sql.find("\"a_noteData\"") != std::string::npos &&
               sql.find("\"r_SVNote_folder\"") != std::string::npos &&
               sql.find("WHERE pk = ?1") != std::string::npos;
    };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        size_t wholeReads; // statements reading a note whole by its key
    };
    const std::vector<Case> cases{
        {"a save into a folder picked in the destination menu", {"--choose", "folder:Part 3", "save"}, 0},
        {"a save into the remembered note", {"save"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRecorder plans;
        auto [status, output] = runShare(c.arguments);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("Result: completed"), std::string::npos) << output;
        const auto statements = plans.statements();
        const std::string all = fmt::format("{}", fmt::join(statements, "\n"));
        size_t byIdentifier = 0;
        size_t wholeByKey = 0;
        for (const auto& sql : statements) {
            if (readsANoteByIdentifier(sql)) {
                ++byIdentifier;
                EXPECT_FALSE(readsTheText(sql)) << "read with every column: " << sql;
            }
            if (readsANoteWholeByKey(sql))
                ++wholeByKey;
            EXPECT_FALSE(sql.starts_with("SELECT \"a_noteData\" FROM")) << "the text read alone: " << sql;
        }
        EXPECT_EQ(byIdentifier, 1u) << all;
        EXPECT_EQ(wholeByKey, c.wholeReads) << all;
    }
}

} // namespace
