#pragma once
// The older HTML store's one main-queue context of the process, with the store's cross-process
// change coordinator and offline coordinator attached. It saves itself: on the next turn of the
// main run loop after structural changes (notes or folders deleted, folders inserted or updated),
// otherwise once, kVelloeAssistantDelayedSaveInterval seconds after the first of a run of ordinary
// changes. It merges the saves of other contexts over the same coordinator, and when a save fails
// it rolls the context back to the stored state.
//
// Everything but sharedMainThreadContext() and sharedContextExists() belongs to the main thread.
#include "coredata/Forward.h"
#include "foundation/NSDate.h"
#include "foundation/NSNotificationCenter.h"
#include <memory>

class NFCrossProcessChangeCoordinator;
class NFOfflineCoordinator;

// Delay of the save after the first of a run of ordinary changes.
inline constexpr NSTimeInterval kVelloeAssistantDelayedSaveInterval = 5.0;

class VelloeAssistantMainThreadContext {
public:
    VelloeAssistantMainThreadContext() = delete;

    // The shared context, made on the first call that can get the older store's coordinator
    // (NFPersistenceManager's shared one). nil, with nothing made, while the store is not
    // available; a later call tries again. Any thread (the context itself is the main queue's).
    static std::shared_ptr<NSManagedObjectContext> sharedMainThreadContext();
    // Whether the shared context has been made.
    static bool sharedContextExists();

    // Adds an SVHTMLSearchIndexerDataSource to the shared search indexer, once per process.
    static void initializeSearchIndexerDataSource();

    // Saves the shared context now. YES when every unsaved change was written. When the save
    // fails the context is rolled back to the stored state and NO is answered: the changes it
    // held are lost, and the log says so. NO without a context.
    [[nodiscard]] static bool saveSharedContext();

    // The observers of the shared context's changes and of every context's saves.
    static void _mainContextObjectsDidChange(const NSNotification& notification);
    static void _contextDidSave(const NSNotification& notification);

    // The coordinators kept for the process's life (nil before the context exists).
    static std::shared_ptr<NFCrossProcessChangeCoordinator> crossProcessChangeCoordinator();
    static std::shared_ptr<NFOfflineCoordinator> offlineCoordinator();

    // State of the save cycle, for diagnostics and tests.
    static bool isSavePending();
    static bool isSuppressingSaves();

    // Drops the context, its coordinators, observers, scheduled saves and the once-only data
    // source registration, so a test starts from a process that never made them.
    static void resetForTesting();
};
