#include "legacy_context/VelloeAssistantMainThreadContext.h"

#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/NSOperationQueue.h"
#include "foundation/NSRunLoop.h"
#include "legacy_context/VelloeAssistantAccountManager.h"
#include "velloe_html/NFCrossProcessChangeCoordinator.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFOfflineCoordinator.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_html/SVHTMLSearchIndexerDataSource.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_support/SVLog.h"
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>

namespace {

struct SharedState {
    // The lock on the class: making the context and asking whether it exists.
    std::mutex lock;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<NFCrossProcessChangeCoordinator> crossProcessCoordinator;
    std::shared_ptr<NFOfflineCoordinator> offlineCoordinator;

    std::mutex dataSourceLock;
    bool dataSourceRegistered = false;
};

SharedState& shared() {
    static SharedState* state = new SharedState; // lives as long as the process
    return *state;
}

// Main thread only; atomics so that a stray reader elsewhere sees a whole value.
std::atomic<bool> gSuppressSaves{false};
std::atomic<bool> gSavePending{false};

// The class's identity for its notification observers and scheduled saves.
const char kClassIdentity = 0;
const void* classIdentity() {
    return &kClassIdentity;
}
const std::string kSaveSelector = "saveSharedContext";

// The context's save failures go to the plain process log, not to an area of the application.
std::shared_ptr<NSManagedObjectContext> currentContext() {
    std::lock_guard lock(shared().lock);
    return shared().context;
}

template <class T> bool containsObjectOfClass(const std::vector<std::shared_ptr<NSManagedObject>>& objects) {
    return std::any_of(objects.begin(), objects.end(), [](const std::shared_ptr<NSManagedObject>& object) {
        return dynamic_cast<T*>(object.get());
    });
}

// The store also marks an object updated when objects on the other side of one of its to-many
// relationships come or go: a note added to a folder updates the folder, a deleted attachment
// updates its note. Such an update is the other object's change and is judged by that object.
bool hasOwnChanges(const NSManagedObject& object) {
    auto entity = object.entity();
    for (const auto& [key, value] : object.changedValues()) {
        const NSRelationshipDescription* relationship = entity ? entity->relationshipNamed(key) : nullptr;
        if (!relationship || !relationship->toMany) {
            return true;
        }
    }
    return false;
}

void scheduleSave(NSTimeInterval delay) {
    performSelectorAfterDelay(classIdentity(), kSaveSelector, delay, [] {
        (void)VelloeAssistantMainThreadContext::saveSharedContext();
    }); // failures are logged
}

// Saves with the suppress-saves flag set, so that the save's own change notifications schedule
// nothing. A platform (standard) exception comes back as an error; any other exception clears the
// flag and passes on.
std::expected<void, NSError> saveSuppressingChanges(NSManagedObjectContext& context, bool& raised) {
    raised = false;
    gSuppressSaves = true;
    std::expected<void, NSError> result;
    try {
        result = context.save();
    } catch (const std::exception& exception) {
        raised = true;
        result = std::unexpected(
            NSError::withDescription(NSCocoaErrorDomain, NSPersistentStoreSaveError, exception.what()));
    } catch (...) {
        gSuppressSaves = false;
        throw;
    }
    gSuppressSaves = false;
    return result;
}

// After a failed save: merges the stored state under every registered object, drops every unsaved
// change and saves again. The changes the context held are gone either way.
void recoverFromFailedSave(NSManagedObjectContext& context) {
    for (const auto& object : context.registeredObjects()) {
        context.refreshObject(object, true);
    }
    SVLog::process().error("Error: Could not save main context, rolling back.");
    context.rollback();

    bool raised = false;
    auto result = saveSuppressingChanges(context, raised);
    if (result) {
        SVLog::process().error("Error: the main context's unsaved changes were lost when it rolled back.");
        return;
    }
    // Even the rolled-back context could not be saved: its state is unknown. Drop what it still
    // holds unsaved so nothing later mistakes it for saved data.
    SVLog::process().error(
        "Error: Could not save main context after rolling back, its unsaved changes are lost:\n%@",
        result.error());
    context.rollback();
}

} // namespace

std::shared_ptr<NSManagedObjectContext> VelloeAssistantMainThreadContext::sharedMainThreadContext() {
    std::lock_guard lock(shared().lock);
    auto& state = shared();
    if (state.context) {
        return state.context;
    }
    auto coordinator = NFPersistenceManager::sharedPersistentStoreCoordinator();
    if (!coordinator) {
        return nullptr;
    }
    auto context = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
    context->setPersistentStoreCoordinator(coordinator);
    context->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);

    auto center = NSNotificationCenter::defaultCenter();
    center->addObserver(
        classIdentity(), NSManagedObjectContextObjectsDidChangeNotification, NSAny(context),
        [](const NSNotification& notification) { _mainContextObjectsDidChange(notification); });
    center->addObserver(classIdentity(), NSManagedObjectContextDidSaveNotification, NSAny(),
                        [](const NSNotification& notification) { _contextDidSave(notification); });

    state.context = context;
    state.crossProcessCoordinator = NFCrossProcessChangeCoordinator::make(nullptr, context);
    state.offlineCoordinator =
        NFOfflineCoordinator::make(context, VelloeAssistantAccountManager::sharedInstance());
    initializeSearchIndexerDataSource();
    return context;
}

bool VelloeAssistantMainThreadContext::sharedContextExists() {
    std::lock_guard lock(shared().lock);
    return shared().context != nullptr;
}

void VelloeAssistantMainThreadContext::initializeSearchIndexerDataSource() {
    std::lock_guard lock(shared().dataSourceLock);
    if (shared().dataSourceRegistered) {
        return;
    }
    shared().dataSourceRegistered = true;
    SVSearchIndexer::sharedIndexer()->addDataSource(std::make_shared<SVHTMLSearchIndexerDataSource>());
}

bool VelloeAssistantMainThreadContext::saveSharedContext() {
    cancelPreviousPerformRequests(classIdentity(), kSaveSelector);
    // The pending flag belongs to the save that was scheduled; this save covers it. A save with
    // nothing to write posts no did-save notification, so the flag is cleared here, whatever
    // the outcome, or later changes would never be saved.
    gSavePending = false;
    auto context = currentContext();
    if (!context) {
        return false;
    }
    bool raised = false;
    auto result = saveSuppressingChanges(*context, raised);
    if (result) {
        return true;
    }
    if (!raised) {
        SVLog::process().error("Error trying to save the main context:\n%@", result.error());
    }
    recoverFromFailedSave(*context);
    return false;
}

void VelloeAssistantMainThreadContext::_mainContextObjectsDidChange(const NSNotification& notification) {
    if (gSuppressSaves) {
        return;
    }
    auto inserted = NSManagedObjectsInUserInfo(notification.userInfo, NSInsertedObjectsKey);
    auto updated = NSManagedObjectsInUserInfo(notification.userInfo, NSUpdatedObjectsKey);
    std::erase_if(updated, [](const std::shared_ptr<NSManagedObject>& object) {
        return !object || !hasOwnChanges(*object);
    });
    auto deleted = NSManagedObjectsInUserInfo(notification.userInfo, NSDeletedObjectsKey);

    bool structural = containsObjectOfClass<NFNote>(deleted) || containsObjectOfClass<NFFolder>(deleted) ||
                      containsObjectOfClass<NFFolder>(inserted) || containsObjectOfClass<NFFolder>(updated);
    if (structural) {
        scheduleSave(0);
        return;
    }
    if (gSavePending) {
        return;
    }
    if (inserted.empty() && updated.empty()) {
        return;
    }
    gSavePending = true;
    scheduleSave(kVelloeAssistantDelayedSaveInterval);
}

void VelloeAssistantMainThreadContext::_contextDidSave(const NSNotification& notification) {
    auto saving = notification.objectAs<NSManagedObjectContext>();
    auto context = currentContext();
    if (!saving || !context) {
        return;
    }
    if (saving == context) {
        gSavePending = false;
        return;
    }
    auto savingCoordinator = saving->persistentStoreCoordinator();
    auto coordinator = context->persistentStoreCoordinator();
    if (!savingCoordinator || !coordinator || !savingCoordinator->isEqual(*coordinator)) {
        return;
    }
    std::weak_ptr<NSManagedObjectContext> weakContext = context;
    NSDictionary userInfo = notification.userInfo;
    NSOperationQueue::mainQueue()->addOperationWithBlock([weakContext, userInfo] {
        auto target = weakContext.lock();
        if (!target) {
            return;
        }
        gSuppressSaves = true;
        target->mergeChangesFromContextDidSaveNotification(userInfo);
        gSuppressSaves = false;
    });
}

std::shared_ptr<NFCrossProcessChangeCoordinator>
VelloeAssistantMainThreadContext::crossProcessChangeCoordinator() {
    std::lock_guard lock(shared().lock);
    return shared().crossProcessCoordinator;
}

std::shared_ptr<NFOfflineCoordinator> VelloeAssistantMainThreadContext::offlineCoordinator() {
    std::lock_guard lock(shared().lock);
    return shared().offlineCoordinator;
}

bool VelloeAssistantMainThreadContext::isSavePending() {
    return gSavePending;
}
bool VelloeAssistantMainThreadContext::isSuppressingSaves() {
    return gSuppressSaves;
}

void VelloeAssistantMainThreadContext::resetForTesting() {
    NSNotificationCenter::defaultCenter()->removeObserver(classIdentity());
    cancelPreviousPerformRequests(classIdentity());
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<NFCrossProcessChangeCoordinator> crossProcess;
    std::shared_ptr<NFOfflineCoordinator> offline;
    {
        std::lock_guard lock(shared().lock);
        context = std::move(shared().context);
        crossProcess = std::move(shared().crossProcessCoordinator);
        offline = std::move(shared().offlineCoordinator);
    }
    {
        std::lock_guard lock(shared().dataSourceLock);
        shared().dataSourceRegistered = false;
    }
    gSuppressSaves = false;
    gSavePending = false;
}
