// The journal of a save into two stores, settled as a writer killed between its records would
// leave it: rolled forward when the second save committed (its store holds the token), undone
// otherwise; and only ever inside the store folder.
#include "StoreTestSupport.h"
#include "coredata/CoreData.h"
#include "velloe_shared/SVStoreSaveJournal.h"
#include <fstream>

namespace {

class SaveJournal : public StoreTest {
protected:
    const std::string secondName = "Second.sqlite";

    // A second store file in the folder, saved once; with the token in its metadata when given.
    void saveSecondStore(const std::string& token) {
        auto coordinator = NSPersistentStoreCoordinator::make(SVNoteStoreManagedObjectModel());
        auto store = coordinator->addPersistentStore(NSSQLiteStoreType, storeFolder.file(secondName));
        ASSERT_TRUE(store.has_value());
        auto second = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
        second->setPersistentStoreCoordinator(coordinator);
        if (!token.empty())
            coordinator->setMetadata({{kSVStoreSaveJournalTokenKey, NSAny(token)}}, *store);
        second->insertNewObject(kSVAccountEntityName);
        ASSERT_TRUE(second->save().has_value());
    }
    std::string writeFile(const std::string& relative) {
        auto path = std::filesystem::path(storeFolder.path()) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "written for the second store";
        return path.string();
    }
    // A journal left behind: begun, a file and a note recorded, never finished. Answers its token.
    std::string leaveJournal(const std::shared_ptr<SVNote>& note, const std::string& file) {
        auto journal = SVStoreSaveJournal::begin(storeFolder.path(), secondName, *context);
        EXPECT_TRUE(journal.has_value());
        if (!journal)
            return {};
        EXPECT_TRUE(journal->recordFile(file).has_value());
        EXPECT_TRUE(journal->recordInsertedObjects({note->objectID()->URIRepresentation()}).has_value());
        // The journal is not settled while this process is writing it.
        EXPECT_EQ(SVStoreSaveJournal::recoverIfNeeded(storeFolder.path(), *context), false);
        return journal->token();
    }
    bool noteIsStored(const std::string& identifier) {
        auto other = openContext();
        return SVNote::noteWithIdentifier(identifier, *other->managedObjectContext()) != nullptr;
    }
};

TEST_F(SaveJournal, APairWhoseSecondSaveCommittedHoldsAndOneThatDidNotIsUndone) {
    auto kept = newNote("kept");
    save();
    const std::string keptFile = writeFile("Attachments/kept/a.png");
    saveSecondStore(leaveJournal(kept, keptFile));
    ASSERT_EQ(SVStoreSaveJournal::recoverIfNeeded(storeFolder.path(), *context), true);
    EXPECT_TRUE(noteIsStored(kept->identifier()));
    EXPECT_TRUE(std::filesystem::exists(keptFile));
    EXPECT_FALSE(std::filesystem::exists(storeFolder.file(kSVStoreSaveJournalFilename)));

    auto undone = newNote("undone");
    save();
    const std::string undoneFile = writeFile("Attachments/undone/b.png");
    (void)leaveJournal(undone, std::filesystem::path(undoneFile).parent_path().string());
    saveSecondStore("a token of an earlier pair");
    ASSERT_EQ(SVStoreSaveJournal::recoverIfNeeded(storeFolder.path(), *context), true);
    EXPECT_FALSE(noteIsStored(undone->identifier()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(undoneFile).parent_path()));
    EXPECT_TRUE(noteIsStored(kept->identifier()));
    EXPECT_TRUE(std::filesystem::exists(keptFile));
    EXPECT_EQ(SVStoreSaveJournal::recoverIfNeeded(storeFolder.path(), *context), false) << "settled once";
}

TEST_F(SaveJournal, AJournalNamesNothingOutsideTheStoreFolderAndACutRecordIsSkipped) {
    TemporaryDirectory outside{"velloe-journal-outside"};
    const std::string victim = outside.file("keep.txt");
    std::ofstream(victim) << "not the store's";
    auto journal = SVStoreSaveJournal::begin(storeFolder.path(), secondName, *context);
    ASSERT_TRUE(journal.has_value());
    EXPECT_FALSE(journal->recordFile(victim).has_value());
    // A name that is not UTF-8 could only be recorded altered, and then never found to undo.
    EXPECT_FALSE(journal->recordFile(writeFile("Attachments/bad/\xff.png")).has_value());
    EXPECT_FALSE(SVStoreSaveJournal::begin(storeFolder.path(), "../elsewhere.sqlite", *context).has_value());
    journal->finish();

    // Written by hand, as anyone who can write the folder could: a path out of the folder, and a
    // last record cut off by a kill.
    const std::string cut = writeFile("Attachments/cut/c.png");
    std::ofstream(storeFolder.file(kSVStoreSaveJournalFilename))
        << "{\"token\":\"T\",\"second\":\"" << secondName << "\"}\n"
        << "{\"file\":\"../" << std::filesystem::path(outside.path()).filename().string() << "/keep.txt\"}\n"
        << "{\"file\":\"Attachments/cut\"";
    ASSERT_EQ(SVStoreSaveJournal::recoverIfNeeded(storeFolder.path(), *context), true);
    EXPECT_TRUE(std::filesystem::exists(victim));
    EXPECT_TRUE(std::filesystem::exists(cut)) << "a record without its line break was never whole";
    EXPECT_FALSE(std::filesystem::exists(storeFolder.file(kSVStoreSaveJournalFilename)));
}

} // namespace
