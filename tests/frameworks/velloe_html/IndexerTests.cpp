// The search indexer: identifiers of both stores resolve through their data sources, the first
// data source that yields an object wins, and the list of data sources is a snapshot.
#include "HTMLTestSupport.h"
#include "velloe_html/SVHTMLSearchIndexerDataSource.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/search/SVSearchIndexer.h"

namespace {

// A data source over a coordinator of the test's choosing.
class CoordinatorDataSource : public SVSearchIndexerDataSource {
public:
    // Only the coordinator is supplied here; the rest of a lookup comes from the base class. Two
    // of these over one coordinator can name the same objects and differ only in their address,
    // which is what the order test relies on.
    explicit CoordinatorDataSource(std::shared_ptr<NSPersistentStoreCoordinator> coordinator)
        : _coordinator(std::move(coordinator)) {}
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const override {
        return _coordinator;
    }

private:
    std::shared_ptr<NSPersistentStoreCoordinator> _coordinator;
};

// Both stores in one folder, started as the shared ones of the process.
class IndexerTest : public ::testing::Test {
protected:
    // The store folder is set and the shared objects of an earlier test are dropped before
    // anything shared is started, so both stores open in this test's folder.
    void SetUp() override {
        NSRunLoop::main().standin_runUntilIdle();
        SVStoreLocation::setStoreDirectory(folder.path());
        SVNoteContext::standin_resetSharedContextForTesting();
        NFPersistenceManager::standin_resetSharedManager();
        SVSearchIndexer::standin_resetSharedIndexerForTesting();

        SVNoteContextConfiguration configuration;
        configuration.storeDirectory = folder.path();
        // A process that writes both stores (a reader's would open the older store read-only).
        SVNoteContext::startSharedContextWithOptions(SVNoteContextOptionNoCloudSync, configuration);
        modernContext = SVNoteContext::sharedContext()->managedObjectContext();
        auto account = SVAccount::newLocalAccountInContext(*modernContext);
        modernFolder = account->defaultFolder();
        modernNote = SVNote::newEmptyNoteInFolder(modernFolder);
        modernNote->setAttributedString(NSAttributedString("Modern note"));
        modernAttachment = modernNote->addURLAttachmentWithURL(*NSURL::URLWithString("https://example.com"));
        ASSERT_TRUE(modernContext->save().has_value());

        // The older store is created through a manager of its own, used for this one call. The
        // context below then takes the coordinator of the shared manager, so its objects belong to
        // the process-wide store.
        ASSERT_TRUE(NFPersistenceManager::make(folder.path())->createStoreIfNeeded().has_value());
        htmlContext = makeHTMLContext(NFPersistenceManager::sharedPersistentStoreCoordinator());
        auto local = htmlContext->insertNewObject<NFLocalAccount>(NFEntityNameLocalAccount);
        htmlFolder = NFFolder::newFolderInAccount(local, "Notes");
        htmlNote = NFNote::newNoteInFolder(htmlFolder);
        htmlNote->setHtmlString("<p>Older note</p>");
        htmlAttachment = NFAttachment::newAttachmentInNote(htmlNote, "a.png", "image/png");
        ASSERT_TRUE(htmlContext->save().has_value());
    }
    // The same shared objects are dropped here as in SetUp, and the store folder goes back to
    // unset, so a later test cannot pick up this folder. The run loop is emptied last, which also
    // runs work queued by the resets.
    void TearDown() override {
        SVSearchIndexer::standin_resetSharedIndexerForTesting();
        SVNoteContext::standin_resetSharedContextForTesting();
        NFPersistenceManager::standin_resetSharedManager();
        SVStoreLocation::setStoreDirectory(std::nullopt);
        NSRunLoop::main().standin_runUntilIdle();
    }

    // The contexts the ziravaz looks in: the modern main context, the older store's context.
    SVSearchIndexer::ContextProvider mainContexts() {
        // The kind of data source picks the context. Any other kind, such as
        // CoordinatorDataSource, gets null, which a lookup treats as a data source to skip. The
        // lambda holds this, so it must not outlive the fixture.
        return [this](SVSearchIndexerDataSource& dataSource) -> std::shared_ptr<NSManagedObjectContext> {
            if (dynamic_cast<SVHTMLSearchIndexerDataSource*>(&dataSource))
                return htmlContext;
            if (dynamic_cast<SVModernSearchIndexerDataSource*>(&dataSource))
                return modernContext;
            return nullptr;
        };
    }
    // An object without an identifier gives an empty string, which resolves to nothing, so a
    // lookup with it fails instead of finding a wrong object.
    std::string identifier(const NSManagedObject& object) {
        return SVSearchIndexer::searchableItemIdentifierForObject(object).value_or("");
    }

    // Declared first and so destroyed last. The objects further down are released before the
    // contexts, and the contexts before the folder.
    TemporaryDirectory folder;
    std::shared_ptr<NSManagedObjectContext> modernContext, htmlContext;
    std::shared_ptr<SVFolder> modernFolder;
    std::shared_ptr<SVNote> modernNote;
    std::shared_ptr<SVAttachment> modernAttachment;
    std::shared_ptr<NFFolder> htmlFolder;
    std::shared_ptr<NFNote> htmlNote;
    std::shared_ptr<NFAttachment> htmlAttachment;
};

// The shared indexer begins with the modern data source alone, so the older store's objects can be
// found only after the test adds the second one.
TEST_F(IndexerTest, FindsObjectsOfBothStoresByTheirObjectIDURIString) {
    auto indexer = SVSearchIndexer::sharedIndexer();
    ASSERT_EQ(indexer->dataSources().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<SVModernSearchIndexerDataSource>(indexer->dataSources().front()));
    indexer->addDataSource(std::make_shared<SVHTMLSearchIndexerDataSource>());

    std::vector<std::shared_ptr<NSManagedObject>> objects;
    objects.push_back(modernNote);
    objects.push_back(modernAttachment);
    objects.push_back(modernFolder);
    objects.push_back(htmlNote);
    objects.push_back(htmlAttachment);
    objects.push_back(htmlFolder);
    for (auto& object : objects) {
        auto id = identifier(*object);
        ASSERT_EQ(id, object->objectID()->URIRepresentation());
        // This compares pointers. It holds because the lookup runs in the very contexts that made
        // the objects, and a context keeps one object for each object ID.
        EXPECT_EQ(indexer->objectForSearchableItemIdentifier(id, mainContexts()), object) << id;
    }

    // Well formed, but it names a store that neither coordinator has open.
    auto foreign = std::string("x-coredata://00000000-0000-4000-8000-000000000000/SVNote/p1");
    auto wrongRow = identifier(*modernNote);
    // Searching from the end changes only the row: an identifier ending in /p1 then ends in /p999.
    // Store and entity stay right, so this case fails on the missing row alone. The note must be
    // saved, since without a "/p" the replace would throw.
    wrongRow.replace(wrongRow.rfind("/p"), std::string::npos, "/p999");
    for (const std::string& name : {foreign, wrongRow, std::string("not a URI"), std::string(""),
                                    std::string("x-coredata:///SVNote/t1")}) {
        EXPECT_FALSE(indexer->objectForSearchableItemIdentifier(name, mainContexts())) << name;
    }
    // A temporary object has no identifier yet.
    auto unsaved = SVNote::newEmptyNoteInFolder(modernFolder);
    EXPECT_FALSE(SVSearchIndexer::searchableItemIdentifierForObject(*unsaved));
}

TEST_F(IndexerTest, TheFirstDataSourceThatYieldsAnObjectWins) {
    // An indexer from make() begins with an empty list, unlike the shared one, so the count of
    // three below is the modern data source, first and second.
    auto indexer = SVSearchIndexer::make();
    auto htmlCoordinator = NFPersistenceManager::sharedPersistentStoreCoordinator();
    auto first = std::make_shared<CoordinatorDataSource>(htmlCoordinator);
    auto second = std::make_shared<CoordinatorDataSource>(htmlCoordinator);
    indexer->addDataSource(std::make_shared<SVModernSearchIndexerDataSource>());
    indexer->addDataSource(first);
    indexer->addDataSource(second);
    indexer->addDataSource(first); // kept once
    ASSERT_EQ(indexer->dataSources().size(), 3u);

    // Both coordinator data sources can name the note, so the object alone would not tell which
    // one answered. Giving them separate contexts makes the found object's context the proof.
    auto secondContext = makeHTMLContext(htmlCoordinator);
    std::vector<SVSearchIndexerDataSource*> asked;
    auto provider = [&](SVSearchIndexerDataSource& dataSource) -> std::shared_ptr<NSManagedObjectContext> {
        // Recorded before the choice of context, so the list also holds data sources that yield
        // nothing.
        asked.push_back(&dataSource);
        if (&dataSource == first.get())
            return htmlContext;
        if (&dataSource == second.get())
            return secondContext;
        return modernContext;
    };
    auto found = indexer->objectForSearchableItemIdentifier(identifier(*htmlNote), provider);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->managedObjectContext(), htmlContext);
    // The modern data source is asked first and yields nothing, first answers, and second is not
    // asked at all because the walk has stopped.
    EXPECT_EQ(asked, (std::vector<SVSearchIndexerDataSource*>{indexer->dataSources()[0].get(), first.get()}));

    // A data source without a context is skipped and the walk goes on.
    asked.clear();
    auto skippingFirst =
        [&](SVSearchIndexerDataSource& dataSource) -> std::shared_ptr<NSManagedObjectContext> {
        asked.push_back(&dataSource);
        // Null goes to the modern data source and to first, although first could name the note, so
        // second has to answer from its own context.
        return &dataSource == second.get() ? secondContext : nullptr;
    };
    found = indexer->objectForSearchableItemIdentifier(identifier(*htmlNote), skippingFirst);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->managedObjectContext(), secondContext);
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(IndexerTest, DataSourcesIsASnapshotThatMayGrowWhileItIsWalked) {
    auto indexer = SVSearchIndexer::sharedIndexer();
    auto snapshot = indexer->dataSources();
    // Making the older store's context adds a data source while the lookup walks the list.
    int walked = 0;
    auto provider = [&](SVSearchIndexerDataSource& dataSource) -> std::shared_ptr<NSManagedObjectContext> {
        ++walked;
        // Eight distinct objects join the list in the middle of the walk. A walk over the live
        // list could lose its place when the list's storage grows, and it would also reach these
        // data sources, which get a context below and would find the note.
        for (int i = 0; i < 8; ++i)
            indexer->addDataSource(std::make_shared<SVHTMLSearchIndexerDataSource>());
        return dynamic_cast<SVHTMLSearchIndexerDataSource*>(&dataSource) ? htmlContext : nullptr;
    };
    // The modern data source gets null from this provider, and it is the only one in the walk, so
    // nothing is found.
    EXPECT_FALSE(indexer->objectForSearchableItemIdentifier(identifier(*htmlNote), provider));
    EXPECT_EQ(walked, 1); // only the data source that was there when the walk began
    EXPECT_EQ(snapshot.size(), 1u);
    // The provider ran once, so the list has 1 + 8 = 9 entries, while the snapshot taken earlier
    // still has one.
    EXPECT_EQ(indexer->dataSources().size(), 9u);
    // A new lookup takes a new snapshot. It passes the modern data source and reaches the added
    // ones, so the same identifier now resolves.
    EXPECT_EQ(indexer->objectForSearchableItemIdentifier(identifier(*htmlNote), mainContexts()), htmlNote);
}

TEST_F(IndexerTest, DataSourcesAnswerNilWhileTheirStoreIsUnavailable) {
    // The shared objects go before the folder changes, since those already started belong to the
    // old folder. The fixture still holds htmlNote, so its identifier can be read below.
    SVNoteContext::standin_resetSharedContextForTesting();
    NFPersistenceManager::standin_resetSharedManager();
    SVStoreLocation::setStoreDirectory(folder.file("elsewhere"));
    // No shared context has been started since the reset, so there is no coordinator to hand out.
    EXPECT_FALSE(SVModernSearchIndexerDataSource().persistentStoreCoordinator());
    // No older store there: an empty one, which names nothing.
    auto empty = SVHTMLSearchIndexerDataSource().persistentStoreCoordinator();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->persistentStores().empty());
    // The identifier itself is valid and saved, but it names a store that the empty coordinator
    // does not have.
    EXPECT_FALSE(SVHTMLSearchIndexerDataSource().objectIDForSearchableItemIdentifier(identifier(*htmlNote)));
}

} // namespace
