#include "velloe_ui/share/SVSearchQueryOperation.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>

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
    struct Found {
        std::string identifier;
        double modified;
    };
    std::vector<Found> found;
    context->performBlockAndWait([&] {
        auto notes = context->executeFetchRequest(NSFetchRequest(kSVNoteEntityName));
        if (!notes)
            return;
        size_t looked = 0;
        for (const auto& object : *notes) {
            if ((++looked & 255) == 0 && isCancelled())
                return;
            // The title first: it is loaded with the note, while whether the note is in the trash
            // needs its folder, so that is asked only of the few notes that match.
            auto note = std::dynamic_pointer_cast<SVNote>(object);
            if (!note || !NSString::localizedCaseInsensitiveContainsString(note->title(), _searchString))
                continue;
            if (note->isDeletedOrInTrash())
                continue;
            auto modified = note->modificationDate();
            found.push_back({note->objectID()->URIRepresentation(),
                             modified ? modified->timeIntervalSinceReferenceDate : 0.0});
        }
    });
    if (isCancelled())
        return;
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.modified > b.modified; });
    _results.reserve(found.size());
    for (auto& entry : found)
        _results.push_back({std::move(entry.identifier), SVSearchResultTypeNote});
}
