#pragma once
// The search indexer: the ordered data sources through which identifiers that system search
// holds are turned back into store objects. The identifier of an object is the string form of
// its object ID URI (x-coredata://<store UUID>/<Entity>/p<N>).
//
// The shared indexer starts with the modern store's data source; other stores add theirs with
// addDataSource(). dataSources() answers a copy, so a data source may be added while callers
// walk the list (making the older store's context adds one).
#include "coredata/Forward.h"
#include "foundation/NSObject.h"
#include "velloe_shared/search/SVSearchIndexerDataSource.h"
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class NSOperationQueue;

class SVSearchIndexer : public NSObject {
public:
    // An indexer without data sources.
    SVSearchIndexer() = default;
    [[nodiscard]] static std::shared_ptr<SVSearchIndexer> make() {
        return std::make_shared<SVSearchIndexer>();
    }

    // The process's indexer, made on first use with an SVModernSearchIndexerDataSource.
    static std::shared_ptr<SVSearchIndexer> sharedIndexer();
    // Drops the shared indexer so the next call makes a fresh one (tests).
    static void standin_resetSharedIndexerForTesting();

    // Appends a data source (nil is ignored). The same data source object is kept once.
    void addDataSource(const std::shared_ptr<SVSearchIndexerDataSource>& dataSource);
    // The data sources in the order they were added (a snapshot).
    std::vector<std::shared_ptr<SVSearchIndexerDataSource>> dataSources() const;

    // The identifier system search holds for an object: its object ID URI string; nullopt for an
    // object that has only a temporary ID (not saved yet).
    static std::optional<std::string> searchableItemIdentifierForObjectID(const NSManagedObjectID& objectID);
    static std::optional<std::string> searchableItemIdentifierForObject(const NSManagedObject& object);

    // Looks an identifier up through the data sources, in order: `contextForDataSource` gives the
    // context to look in for a data source (nil skips it); the lookup runs inside that context's
    // performBlockAndWait. The first data source that yields an existing object wins and the rest
    // are not asked. nil when none does.
    using ContextProvider =
        std::function<std::shared_ptr<NSManagedObjectContext>(SVSearchIndexerDataSource&)>;
    std::shared_ptr<NSManagedObject>
    objectForSearchableItemIdentifier(const std::string& identifier,
                                      const ContextProvider& contextForDataSource) const;

    // Indexing work runs one operation at a time on the indexer's own queue, away from the caller.
    void addIndexingOperationWithBlock(std::function<void()> block);
    // Runs the completion (may be empty) on the indexer's queue once every operation added
    // before has run.
    void finishRemainingOperationsWithCompletionHandler(std::function<void()> completion);
    // Whether indexing operations are queued or running now (another thread may add one at once).
    bool hasRemainingOperations() const;
    // Cancels the operations that have not started (they never run); then the completion (may be
    // empty) runs on the indexer's queue.
    void cancelIndexingOperationsWithCompletionHandler(std::function<void()> completion);

private:
    mutable std::mutex _lock;
    std::vector<std::shared_ptr<SVSearchIndexerDataSource>> _dataSources;
    std::shared_ptr<NSOperationQueue> _indexingQueue;
    std::shared_ptr<NSOperationQueue> indexingQueue();
};
