/*
 * Turns the URI strings held by system search back into store objects, and runs indexing work away
 * from the caller. A lookup walks a copy of the data source list: a source's coordinator maps the
 * string to an object ID, then the context chosen by the caller loads the object. Indexing blocks
 * and completions share one serial queue, made on first use, so they run in the order they were
 * added. One lock guards the list and the queue pointer, another the process-wide instance.
 */
#include "velloe_shared/search/SVSearchIndexer.h"
#include "coredata/CoreData.h"
#include "foundation/NSOperationQueue.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>

namespace {

std::mutex& sharedLock() {
    static std::mutex lock;
    return lock;
}
// Read or replace the returned pointer only while holding sharedLock().
std::shared_ptr<SVSearchIndexer>& sharedInstance() {
    static std::shared_ptr<SVSearchIndexer> instance;
    return instance;
}

} // namespace

std::shared_ptr<NSManagedObjectID>
SVSearchIndexerDataSource::objectIDForSearchableItemIdentifier(const std::string& identifier) const {
    auto coordinator = persistentStoreCoordinator();
    return coordinator ? coordinator->managedObjectIDForURIRepresentation(identifier) : nullptr;
}

std::shared_ptr<NSPersistentStoreCoordinator>
SVModernSearchIndexerDataSource::persistentStoreCoordinator() const {
    auto context = SVNoteContext::sharedContext();
    return context ? context->persistentStoreCoordinator() : nullptr;
}

std::string SVModernSearchIndexerDataSource::description() const {
    return "<SVModernSearchIndexerDataSource>";
}

std::shared_ptr<SVSearchIndexer> SVSearchIndexer::sharedIndexer() {
    std::lock_guard lock(sharedLock());
    auto& instance = sharedInstance();
    if (!instance) {
        instance = make();
        // Added before sharedLock() is released, so no caller gets the shared indexer without this
        // source. It takes _lock inside sharedLock(), so code holding _lock must not call
        // sharedIndexer().
        instance->addDataSource(std::make_shared<SVModernSearchIndexerDataSource>());
    }
    return instance;
}

void SVSearchIndexer::standin_resetSharedIndexerForTesting() {
    std::lock_guard lock(sharedLock());
    sharedInstance().reset();
}

void SVSearchIndexer::addDataSource(const std::shared_ptr<SVSearchIndexerDataSource>& dataSource) {
    if (!dataSource)
        return;
    std::lock_guard lock(_lock);
    // Compares pointers, so two separate source objects for the same store are both kept.
    if (std::find(_dataSources.begin(), _dataSources.end(), dataSource) == _dataSources.end()) {
        _dataSources.push_back(dataSource);
    }
}

std::vector<std::shared_ptr<SVSearchIndexerDataSource>> SVSearchIndexer::dataSources() const {
    std::lock_guard lock(_lock);
    return _dataSources;
}

std::optional<std::string>
SVSearchIndexer::searchableItemIdentifierForObjectID(const NSManagedObjectID& objectID) {
    // Saving replaces a temporary ID, so an identifier made from one would stop matching.
    if (objectID.isTemporaryID())
        return std::nullopt;
    return objectID.URIRepresentation();
}

std::optional<std::string> SVSearchIndexer::searchableItemIdentifierForObject(const NSManagedObject& object) {
    auto objectID = object.objectID();
    return objectID ? searchableItemIdentifierForObjectID(*objectID) : std::nullopt;
}

std::shared_ptr<NSManagedObject>
SVSearchIndexer::objectForSearchableItemIdentifier(const std::string& identifier,
                                                   const ContextProvider& contextForDataSource) const {
    if (!contextForDataSource)
        return nullptr;
    // Walk a snapshot: looking a store up may add a data source to this indexer.
    for (auto& dataSource : dataSources()) {
        auto context = contextForDataSource(*dataSource);
        if (!context)
            continue;
        auto object = context->performAndWait([&]() -> std::shared_ptr<NSManagedObject> {
            auto objectID = dataSource->objectIDForSearchableItemIdentifier(identifier);
            if (!objectID)
                return nullptr;
            // An ID can outlive its object; a failed load counts as not found and the next source
            // is asked.
            auto existing = context->existingObjectWithID(objectID);
            return existing ? *existing : nullptr;
        });
        if (object)
            return object;
    }
    return nullptr;
}

std::shared_ptr<NSOperationQueue> SVSearchIndexer::indexingQueue() {
    std::lock_guard lock(_lock);
    if (!_indexingQueue) {
        _indexingQueue = NSOperationQueue::make("com.corvane.velloe.SearchIndexer");
        // Both completion methods rely on this limit: with more, a completion could run beside
        // earlier blocks.
        _indexingQueue->setMaxConcurrentOperationCount(1);
    }
    return _indexingQueue;
}

void SVSearchIndexer::addIndexingOperationWithBlock(std::function<void()> block) {
    if (block)
        indexingQueue()->addOperationWithBlock(std::move(block));
}

void SVSearchIndexer::finishRemainingOperationsWithCompletionHandler(std::function<void()> completion) {
    // The queue is serial: the completion's operation starts once those before it have run.
    indexingQueue()->addOperationWithBlock([completion = std::move(completion)] {
        if (completion)
            completion();
    });
}

bool SVSearchIndexer::hasRemainingOperations() const {
    std::lock_guard lock(_lock);
    // Reads the field directly, so asking does not create the queue.
    return _indexingQueue && _indexingQueue->operationCount() > 0;
}

void SVSearchIndexer::cancelIndexingOperationsWithCompletionHandler(std::function<void()> completion) {
    auto queue = indexingQueue();
    // Cancel first, or the new completion would be cancelled too. Earlier completions still
    // waiting are dropped like other operations, while a block already running finishes before the
    // new completion starts.
    queue->cancelAllOperations();
    queue->addOperationWithBlock([completion = std::move(completion)] {
        if (completion)
            completion();
    });
}
