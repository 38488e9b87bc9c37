// A load into both stores killed (kill -9) at the seams between its writes: held at a store's
// write lock by this process, so that it stops exactly there. The next writer of the folder
// settles the pair: nothing of a load whose older half never committed stays, neither rows nor
// files, and the load then goes through whole.
#include "VelloeStoreStores.h"
#include "foundation/NSRunLoop.h"
#include "support/ChildProcess.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/SVStoreSaveJournal.h"
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A plain SQLite connection to a store file, as another program would hold it.
class RawConnection {
public:
    explicit RawConnection(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~RawConnection() { sqlite3_close_v2(_db); }
    bool exec(const char* sql) { return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    int64_t integer(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3* _db = nullptr;
};

class KilledLoad : public ::testing::Test {
protected:
    void SetUp() override {
        ChildProcess init(VELLOE_STORE_TOOL_PATH, {"--store", folder.path(), "init"},
                          scratch.file("init.out"));
        ASSERT_EQ(init.wait(), 0) << init.output();
        foldersAfterInit = count(kSVModernStoreFilename, "SVFolder");
        accountsAfterInit = count(kSVModernStoreFilename, "SVAccount");
    }

    std::string file(const std::string& name) const { return folder.file(name); }
    int64_t count(const std::string& store, const std::string& entity) {
        RawConnection connection(file(store));
        // An object is a row of its root entity's table: the modern store's entities have one root,
        // the counted ones of the older store are roots.
        const std::string table = store == kSVModernStoreFilename ? "e_SVCloudSyncingObject" : "e_" + entity;
        return connection.integer("SELECT count(*) FROM " + table + " WHERE saved = 1 AND entity = '" +
                                  entity + "'");
    }
    std::string journalText() const {
        std::ifstream in(file(kSVStoreSaveJournalFilename));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Regular files below the older store's attachment folder.
    size_t htmlAttachmentFiles() const {
        size_t files = 0;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(file(kNFAttachmentsDirectoryName), error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            files += it->is_regular_file() ? 1 : 0;
        return files;
    }
    size_t pendingMediaFiles() const {
        size_t files = 0;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(file("Media"), error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            files += it->path().filename().string().find(".velloe-pending-") != std::string::npos ? 1 : 0;
        return files;
    }
    // Waits (real time, without sleeping) until `reached` or the process ends.
    static bool waitUntil(ChildProcess& process, const std::function<bool()>& reached) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (reached())
                return true;
            if (process.hasEnded())
                return false;
            std::this_thread::yield();
        }
        return false;
    }
    ChildProcess* startLoad() {
        load = std::make_unique<ChildProcess>(
            VELLOE_STORE_TOOL_PATH,
            std::vector<std::string>{"--store", folder.path(), "load",
                                     testSourceDirectory() + "/fixtures/demo-store.json"},
            scratch.file("load.out"));
        return load.get();
    }
    // The next writer of the folder opens it.
    void openAsWriter() {
        auto stores = VelloeOpenStores(folder.path(), VelloeStoreOpening::Existing);
        ASSERT_TRUE(stores.has_value()) << stores.error();
        NSRunLoop::main().standin_runUntilIdle();
    }
    void expectALoadGoesThroughWhole() {
        ChildProcess again(
            VELLOE_STORE_TOOL_PATH,
            {"--store", folder.path(), "load", testSourceDirectory() + "/fixtures/demo-store.json"},
            scratch.file("again.out"));
        ASSERT_EQ(again.wait(), 0) << again.output();
        EXPECT_GT(count(kSVModernStoreFilename, "SVNote"), 0);
        EXPECT_GT(count(kNFStoreFilename, "NFNote"), 0);
        EXPECT_GT(htmlAttachmentFiles(), 0u);
        EXPECT_EQ(pendingMediaFiles(), 0u);
        EXPECT_FALSE(fs::exists(file(kSVStoreSaveJournalFilename)));
    }

    TemporaryDirectory folder{"velloe-killed-load"};
    TemporaryDirectory scratch{"velloe-killed-load-output"};
    std::unique_ptr<ChildProcess> load;
    int64_t foldersAfterInit = 0;
    int64_t accountsAfterInit = 0;
};

TEST_F(KilledLoad, BetweenTheTwoSavesTheModernHalfIsUndoneWithTheOlderStoresFiles) {
    // The older store's write lock is held here: the load saves the modern half and stops.
    RawConnection olderStore(file(kNFStoreFilename));
    ASSERT_TRUE(olderStore.exec("BEGIN IMMEDIATE"));
    auto* process = startLoad();
    ASSERT_TRUE(waitUntil(*process, [&] {
        return journalText().find("\"object\"") != std::string::npos &&
               count(kSVModernStoreFilename, "SVNote") > 0;
    })) << process->output();
    ::kill(process->pid(), SIGKILL);
    process->wait();
    olderStore.exec("ROLLBACK");

    // The seam: the modern half saved, the older half not, its files written.
    ASSERT_GT(count(kSVModernStoreFilename, "SVNote"), 0);
    ASSERT_EQ(count(kNFStoreFilename, "NFNote"), 0);
    ASSERT_GT(htmlAttachmentFiles(), 0u);

    openAsWriter();
    EXPECT_EQ(count(kSVModernStoreFilename, "SVNote"), 0);
    EXPECT_EQ(count(kSVModernStoreFilename, "SVFolder"), foldersAfterInit) << "the load's folders go too";
    EXPECT_EQ(count(kSVModernStoreFilename, "SVAccount"), accountsAfterInit);
    EXPECT_EQ(count(kSVModernStoreFilename, "SVAttachment"), 0);
    EXPECT_EQ(count(kNFStoreFilename, "NFNote"), 0);
    EXPECT_EQ(htmlAttachmentFiles(), 0u);
    EXPECT_FALSE(fs::exists(file(kSVStoreSaveJournalFilename)));
    expectALoadGoesThroughWhole();
}

TEST_F(KilledLoad, BeforeTheFirstSaveTheOlderStoresFilesAndPendingMediaGo) {
    // The modern store's write lock is held here: the load writes the older store's files and
    // its media, then waits to save.
    RawConnection modernStore(file(kSVModernStoreFilename));
    ASSERT_TRUE(modernStore.exec("BEGIN IMMEDIATE"));
    auto* process = startLoad();
    ASSERT_TRUE(waitUntil(*process, [&] { return htmlAttachmentFiles() > 0 && pendingMediaFiles() > 0; }))
        << process->output();
    ::kill(process->pid(), SIGKILL);
    process->wait();
    modernStore.exec("ROLLBACK");
    ASSERT_TRUE(fs::exists(file(kSVStoreSaveJournalFilename)));

    openAsWriter();
    EXPECT_EQ(htmlAttachmentFiles(), 0u);
    EXPECT_EQ(pendingMediaFiles(), 0u) << "the media the killed load wrote goes too";
    EXPECT_EQ(count(kSVModernStoreFilename, "SVNote"), 0);
    EXPECT_FALSE(fs::exists(file(kSVStoreSaveJournalFilename)));
    expectALoadGoesThroughWhole();
}

} // namespace
