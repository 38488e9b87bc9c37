#pragma once
// Keeps a context of the older store up to date with saves made elsewhere:
// - saves of contexts over another coordinator of the same store file in this process (or over
//   the source coordinator) are merged into the destination context on its queue;
// - saves of other processes are noticed by watching the store file and its write-ahead log:
//   every few seconds (on the main run loop) the coordinator compares their size and time, and
//   when they changed without a save of this process, the destination context's objects are
//   refreshed (objects with unsaved changes keep them on top).
// Either way NFCrossProcessChangeCoordinatorDidMergeChangesNotification is posted afterwards
// (object: the destination context).
#include "coredata/Forward.h"
#include "foundation/NSDate.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class NSTimer;

inline const std::string NFCrossProcessChangeCoordinatorDidMergeChangesNotification =
    "NFCrossProcessChangeCoordinatorDidMergeChangesNotification";

class NFCrossProcessChangeCoordinator : public NSObject {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    static constexpr NSTimeInterval kNFCrossProcessPollInterval = 2.0;

    // initWithSourceCoordinator:destinationContext:. The source coordinator may be nil.
    static std::shared_ptr<NFCrossProcessChangeCoordinator>
    make(std::shared_ptr<NSPersistentStoreCoordinator> sourceCoordinator,
         const std::shared_ptr<NSManagedObjectContext>& destinationContext);
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit NFCrossProcessChangeCoordinator(MakeKey, Args&&... args)
        : NFCrossProcessChangeCoordinator(std::forward<Args>(args)...) {}

private:
    NFCrossProcessChangeCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> sourceCoordinator,
                                    const std::shared_ptr<NSManagedObjectContext>& destinationContext);

public:
    ~NFCrossProcessChangeCoordinator() override;

    std::shared_ptr<NSManagedObjectContext> destinationContext() const { return _destination.lock(); }

    // Looks at the store files now (the timer does this every kNFCrossProcessPollInterval);
    // answers whether another process changed the store since the last look.
    bool checkForChangesFromOtherProcesses();

private:
    struct FileStamp {
        std::vector<std::pair<int64_t, int64_t>> files; // (size, modification time in ns) per file
        bool operator==(const FileStamp&) const = default;
    };
    void start();
    void contextDidSave(const NSNotification& notification);
    FileStamp currentStamp() const;
    std::vector<std::string> storePaths() const;
    void postDidMerge();

    std::shared_ptr<NSPersistentStoreCoordinator> _sourceCoordinator;
    std::weak_ptr<NSManagedObjectContext> _destination;
    std::weak_ptr<NSPersistentStoreCoordinator> _destinationCoordinator;
    mutable std::mutex _lock;
    FileStamp _lastStamp;
    std::shared_ptr<NSTimer> _timer;
};
