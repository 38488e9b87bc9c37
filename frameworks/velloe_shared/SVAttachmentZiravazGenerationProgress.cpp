/*
 * Keeps a process-wide table of preview progresses, keyed by the URI string of the object's ID. A
 * begin call stores the progress and then announces it, a lookup returns it while it runs, and an
 * end call removes it. One mutex guards the table, so these calls may come from different threads.
 */
#include "velloe_shared/SVAttachmentZiravazGenerationProgress.h"
#include "foundation/ConstantInitialization.h"

#include "coredata/NSManagedObjectID.h"
#include "foundation/NSNotificationCenter.h"
#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<NSProgress>> progresses; // by the ID's URI
};

Registry& registry() {
    static Registry* shared = new Registry; // never destroyed: workers may end at exit
    return *shared;
}

} // namespace

std::shared_ptr<NSProgress>
SVZiravazGenerationProgressForObjectID(const std::shared_ptr<NSManagedObjectID>& objectID) {
    if (!objectID)
        return nullptr;
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto found = shared.progresses.find(objectID->URIRepresentation());
    if (found == shared.progresses.end())
        return nullptr;
    // Nothing watches a progress for its end, so a finished or cancelled one is dropped when a
    // lookup meets it. Until then it stays in the table, unless a begin or end call for the same
    // object replaces or removes it.
    if (found->second->isFinished() || found->second->isCancelled()) {
        shared.progresses.erase(found);
        return nullptr;
    }
    return found->second;
}

void SVBeginZiravazGenerationProgress(const std::shared_ptr<NSManagedObjectID>& objectID,
                                      const std::shared_ptr<NSProgress>& progress) {
    if (!objectID || !progress)
        return;
    {
        auto& shared = registry();
        std::lock_guard lock(shared.mutex);
        shared.progresses[objectID->URIRepresentation()] = progress;
    }
    // Posted after the block above has released the lock: an observer that looks the progress up
    // from its callback would otherwise lock the same non-recursive mutex again. The entry is
    // already stored, so such a lookup can find it.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVAttachmentZiravazGenerationDidStartNotification, NSAny(objectID),
        NSDictionary{{SVAttachmentZiravazGenerationProgressKey, NSAny(progress)}});
}

void SVEndZiravazGenerationProgress(const std::shared_ptr<NSManagedObjectID>& objectID) {
    if (!objectID)
        return;
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    // Erasing an absent key does nothing, so an end call may follow a lookup that already dropped
    // the entry.
    shared.progresses.erase(objectID->URIRepresentation());
}

// The constants SVAttachmentZiravazGenerationProgress.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVAttachmentZiravazGenerationDidStartNotification =
    "SVAttachmentZiravazGenerationDidStartNotification";
VELLOE_CONSTANT_INIT const std::string SVAttachmentZiravazGenerationProgressKey =
    "SVAttachmentZiravazGenerationProgressKey";
