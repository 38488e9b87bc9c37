#include "velloe_ui/share/SVSearchQueryOperation.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSPredicate.h"
#include "coredata/NSSortDescriptor.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteStoreModel.h"

std::shared_ptr<NSOperationQueue> SVSearchQueryOperation::newOperationQueueWithName(const std::string& name) {
    auto queue = NSOperationQueue::make(name);
    queue->setMaxConcurrentOperationCount(1);
    return queue;
}

SVSearchQueryOperation::SVSearchQueryOperation(std::string searchString, bool, bool, std::vector<std::string>,
                                               bool)
    : _searchString(std::move(searchString)) {
}

void SVSearchQueryOperation::main() {
    if (isCancelled() || _searchString.empty())
        return;
    auto coordinator = _coordinator;
    if (!coordinator) {
        auto noteContext = SVNoteContext::sharedContext();
        coordinator = noteContext ? noteContext->persistentStoreCoordinator() : nullptr;
    }
    if (!coordinator)
        return;
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(coordinator);
    // The store matches the titles and keeps the newest first, walking its date index until it
    // has enough; whether a note is in the trash needs its folder, so that is asked in memory of
    // the few notes the store found. A further character cancels the operation, and the check
    // stops the store's work where it is.
    NSFetchRequest request(kSVNoteEntityName);
    request.setPredicate(NSPredicate::andPredicate({
        NSPredicate::keyPathContainsString(SVNoteStoreKey::title, _searchString, NSCaseInsensitiveSearch),
        NSPredicate::withBlock<SVNote>("isDeletedOrInTrash == NO",
                                       [](SVNote& note) { return !note.isDeletedOrInTrash(); }),
    }));
    request.setSortDescriptors({NSSortDescriptor(SVNoteStoreKey::modificationDate, false)});
    request.setFetchLimit(_resultLimit);
    request.setCancellationCheck([this] { return isCancelled(); });
    std::vector<std::string> found;
    context->performBlockAndWait([&] {
        auto notes = context->fetch<SVNote>(request);
        if (!notes)
            return;
        found.reserve(notes->size());
        for (const auto& note : *notes)
            found.push_back(note->objectID()->URIRepresentation());
    });
    if (isCancelled())
        return;
    _results.reserve(found.size());
    for (auto& identifier : found)
        _results.push_back({std::move(identifier), SVSearchResultTypeNote});
}
