/*
 * Keeps one destination context in step with changes saved elsewhere, along two paths. Saves
 * through another coordinator of this process arrive as notifications and are merged; changes by
 * other processes are noticed by polling the size and modification time of the store files, after
 * which the registered objects are refreshed. Both paths share the last seen stamp, which local
 * saves update so that the timer doesn't take them for foreign ones. Each path ends by posting the
 * did-merge notification.
 */
#include "velloe_html/NFCrossProcessChangeCoordinator.h"
#include "coredata/CoreData.h"
#include "foundation/NSRunLoop.h"
#include <algorithm>
#include <sys/stat.h>

std::shared_ptr<NFCrossProcessChangeCoordinator>
NFCrossProcessChangeCoordinator::make(std::shared_ptr<NSPersistentStoreCoordinator> sourceCoordinator,
                                      const std::shared_ptr<NSManagedObjectContext>& destinationContext) {
    auto coordinator = std::make_shared<NFCrossProcessChangeCoordinator>(
        MakeKey{}, std::move(sourceCoordinator), destinationContext);
    // Kept out of the constructor because start calls self(), which needs a shared pointer that
    // already owns the object.
    coordinator->start();
    return coordinator;
}

NFCrossProcessChangeCoordinator::NFCrossProcessChangeCoordinator(
    std::shared_ptr<NSPersistentStoreCoordinator> sourceCoordinator,
    const std::shared_ptr<NSManagedObjectContext>& destinationContext)
    : _sourceCoordinator(std::move(sourceCoordinator)), _destination(destinationContext) {
    if (destinationContext)
        _destinationCoordinator = destinationContext->persistentStoreCoordinator();
}

NFCrossProcessChangeCoordinator::~NFCrossProcessChangeCoordinator() {
    // The observer block holds a plain this, so it has to be unregistered before the object is
    // gone.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (_timer)
        _timer->invalidate();
}

void NFCrossProcessChangeCoordinator::start() {
    if (!_destination.lock())
        return;
    // Taken before polling begins, so the first tick compares with the files as they were at the
    // start and doesn't report a change by itself.
    _lastStamp = currentStamp();
    NSNotificationCenter::defaultCenter()->addObserver(
        this, NSManagedObjectContextDidSaveNotification, NSAny(),
        [this](const NSNotification& notification) { contextDidSave(notification); });
    // The timer repeats, and a strong capture would keep the object alive, so the destructor that
    // stops the timer would not run.
    std::weak_ptr<NFCrossProcessChangeCoordinator> weakSelf = self<NFCrossProcessChangeCoordinator>();
    _timer = NSTimer::scheduledTimerWithTimeInterval(kNFCrossProcessPollInterval, true,
                                                     [weakSelf](NSTimer& timer) {
                                                         auto strongSelf = weakSelf.lock();
                                                         if (!strongSelf) {
                                                             timer.invalidate();
                                                             return;
                                                         }
                                                         strongSelf->checkForChangesFromOtherProcesses();
                                                     });
}

std::vector<std::string> NFCrossProcessChangeCoordinator::storePaths() const {
    std::vector<std::string> paths;
    auto coordinator = _destinationCoordinator.lock();
    if (!coordinator)
        return paths;
    for (auto& store : coordinator->persistentStores()) {
        // Stores of other types, such as in-memory ones, have no SQLite file to watch.
        if (store->type() == NSSQLiteStoreType && !store->path().empty())
            paths.push_back(store->path());
    }
    return paths;
}

NFCrossProcessChangeCoordinator::FileStamp NFCrossProcessChangeCoordinator::currentStamp() const {
    FileStamp stamp;
    for (auto& path : storePaths()) {
        // With write-ahead logging a commit can go to the -wal file alone and reach the main file
        // only at a checkpoint, so both are stamped.
        for (auto& file : {path, path + "-wal"}) {
            struct stat info {};
            if (::stat(file.c_str(), &info) == 0) {
                // Size and modification time in nanoseconds: 5 s and 20 ns become 5000000020.
                stamp.files.emplace_back(static_cast<int64_t>(info.st_size),
                                         static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                             info.st_mtim.tv_nsec);
            } else {
                // No real file has size -1, so a file that appears or vanishes changes the stamp.
                stamp.files.emplace_back(-1, -1);
            }
        }
    }
    return stamp;
}

void NFCrossProcessChangeCoordinator::contextDidSave(const NSNotification& notification) {
    auto destination = _destination.lock();
    auto saving = notification.objectAs<NSManagedObjectContext>();
    if (!destination || !saving)
        return;
    auto destinationCoordinator = _destinationCoordinator.lock();
    auto savingCoordinator = saving->persistentStoreCoordinator();
    if (saving == destination || savingCoordinator == destinationCoordinator) {
        // A save of this process through our own coordinator: the files changed, nothing to merge
        // (contexts of one coordinator merge each other themselves).
        std::lock_guard lock(_lock);
        _lastStamp = currentStamp();
        return;
    }
    bool sameStore = savingCoordinator && savingCoordinator == _sourceCoordinator;
    // Another coordinator may have the same file open, so a single shared store path is enough to
    // make its save count.
    if (!sameStore && savingCoordinator) {
        auto ours = storePaths();
        for (auto& store : savingCoordinator->persistentStores()) {
            if (std::find(ours.begin(), ours.end(), store->path()) != ours.end())
                sameStore = true;
        }
    }
    if (!sameStore)
        return;
    {
        std::lock_guard lock(_lock);
        // Recorded before the merge is queued, so the next tick doesn't refresh everything for a
        // save that is merged here.
        _lastStamp = currentStamp();
    }
    NSDictionary userInfo = notification.userInfo;
    std::weak_ptr<NFCrossProcessChangeCoordinator> weakSelf = self<NFCrossProcessChangeCoordinator>();
    // The block can run after this method has returned, so it takes its own userInfo instead of
    // the notification. It holds the context strongly until the merge is done, but this
    // coordinator only weakly.
    destination->performBlock([weakSelf, destination, userInfo] {
        destination->mergeChangesFromContextDidSaveNotification(userInfo);
        if (auto strongSelf = weakSelf.lock())
            strongSelf->postDidMerge();
    });
}

bool NFCrossProcessChangeCoordinator::checkForChangesFromOtherProcesses() {
    auto destination = _destination.lock();
    if (!destination)
        return false;
    auto stamp = currentStamp();
    {
        // The comparison and the update share one hold of the lock, so two callers that read the
        // same new stamp don't both report it.
        std::lock_guard lock(_lock);
        if (stamp == _lastStamp)
            return false;
        _lastStamp = stamp;
    }
    std::weak_ptr<NFCrossProcessChangeCoordinator> weakSelf = self<NFCrossProcessChangeCoordinator>();
    destination->performBlock([weakSelf, destination] {
        // The stamp tells that something changed but not what, so the registered objects are gone
        // through one by one. Inserted ones have no saved row to read again, and deleted ones are
        // on their way out.
        for (auto& object : destination->registeredObjects()) {
            if (object->isInserted() || object->isDeleted())
                continue;
            // The flag asks for a merge: an object with unsaved edits keeps them over the fresh
            // values, while an unchanged one becomes a fault and is read again on next use.
            destination->refreshObject(object, object->hasChanges());
        }
        // Lets the context announce the refreshed objects before the did-merge notification goes
        // out.
        destination->processPendingChanges();
        if (auto strongSelf = weakSelf.lock())
            strongSelf->postDidMerge();
    });
    // True means that a refresh was queued, not that it is done; the did-merge notification marks
    // the end.
    return true;
}

// Called from the blocks on the destination's queue, so observers are run there and get the
// destination context as the notification's object.
void NFCrossProcessChangeCoordinator::postDidMerge() {
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NFCrossProcessChangeCoordinatorDidMergeChangesNotification, NSAny(_destination.lock()));
}
