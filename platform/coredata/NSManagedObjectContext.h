#pragma once
// A managed object context: a scratch pad of managed objects over a coordinator, confined to
// one queue.
//
// Queues. A private-queue context runs its blocks on a serial queue of its own (a real thread);
// a main-queue context runs them on the main run loop, and code on the main thread may use it
// directly. performBlock queues a block; performBlockAndWait runs one and returns when it has run.
// performBlockAndWait is re-entrant: called from inside a block of the same context (on any
// nesting depth, also through another context's performBlockAndWait) it runs the block at once.
// On a private-queue context performBlockAndWait runs the block on the calling thread while it
// holds the context's queue, so nothing else of the context runs meanwhile.
//
// Objects. A context keeps one object per ID (uniquing) while the object is in use; changed
// objects are kept by the context until saved or rolled back. Fetches, objectWithID and
// relationship reads load objects from the stores on demand.
//
// Notifications (default notification center, posted on the context's queue, object: the context):
// - NSManagedObjectContextObjectsDidChangeNotification with the objects inserted, updated,
//   deleted and refreshed since the last one (NSInsertedObjectsKey, ...: NSArray of objects).
//   Posted once per turn of the main run loop for a main-queue context, at the end of each
//   outermost perform block for a private-queue context, and whenever processPendingChanges,
//   save or a merge runs.
// - NSManagedObjectContextWillSaveNotification before a save with changes.
// - NSManagedObjectContextDidSaveNotification after a save that wrote something: the objects
//   (NSInsertedObjectsKey, ...: NSArray of objects, for the saving context's queue only) and
//   their IDs (NSInsertedObjectIDsKey, ...: NSArray of NSManagedObjectID, safe on any thread).
//   A save without changes posts nothing.
//
// Saves. save() writes every change in one transaction per store; when it fails (an error, a
// merge conflict under NSErrorMergePolicy, a busy store) the stores are as they were and the
// context keeps its changes. The test hook (standin_setSaveTestHook) runs inside the transaction after
// the rows are written: an error it returns fails the save; an exception it throws is rolled back
// and then passes out of save() unchanged. That is the only way save() lets an exception out.
#include "coredata/Forward.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSAny.h"
#include "foundation/NSError.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

enum class NSManagedObjectContextConcurrencyType {
    PrivateQueue,
    MainQueue,
};
inline constexpr auto NSPrivateQueueConcurrencyType = NSManagedObjectContextConcurrencyType::PrivateQueue;
inline constexpr auto NSMainQueueConcurrencyType = NSManagedObjectContextConcurrencyType::MainQueue;

// What a save does with an object whose stored version changed since the context loaded it
// (another context or process saved it meanwhile).
enum class NSMergePolicyType {
    Error,                      // the save fails with NSManagedObjectMergeError (the default)
    MergeByPropertyStoreTrump,  // the stored values win for properties both changed
    MergeByPropertyObjectTrump, // the context's changed properties win; others keep the store's
    Overwrite,                  // the context's changed properties are written as they are
    Rollback,                   // the context's changes to such objects are dropped
};
inline constexpr auto NSErrorMergePolicy = NSMergePolicyType::Error;
inline constexpr auto NSMergeByPropertyStoreTrumpMergePolicy = NSMergePolicyType::MergeByPropertyStoreTrump;
inline constexpr auto NSMergeByPropertyObjectTrumpMergePolicy = NSMergePolicyType::MergeByPropertyObjectTrump;
inline constexpr auto NSOverwriteMergePolicy = NSMergePolicyType::Overwrite;
inline constexpr auto NSRollbackMergePolicy = NSMergePolicyType::Rollback;

inline const std::string NSManagedObjectContextObjectsDidChangeNotification =
    "NSManagedObjectContextObjectsDidChangeNotification";
inline const std::string NSManagedObjectContextWillSaveNotification =
    "NSManagedObjectContextWillSaveNotification";
inline const std::string NSManagedObjectContextDidSaveNotification =
    "NSManagedObjectContextDidSaveNotification";

// Never destroyed: queues still merging while the process exits read them.
inline const std::string& NSInsertedObjectsKey = *new std::string("inserted");
inline const std::string& NSUpdatedObjectsKey = *new std::string("updated");
inline const std::string& NSDeletedObjectsKey = *new std::string("deleted");
inline const std::string& NSRefreshedObjectsKey = *new std::string("refreshed");
inline const std::string& NSInvalidatedObjectsKey = *new std::string("invalidated");
inline const std::string& NSInsertedObjectIDsKey = *new std::string("inserted_objectIDs");
inline const std::string& NSUpdatedObjectIDsKey = *new std::string("updated_objectIDs");
inline const std::string& NSDeletedObjectIDsKey = *new std::string("deleted_objectIDs");

// The objects / IDs a change notification's user info holds under a key.
std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectsInUserInfo(const NSDictionary& userInfo,
                                                                         const std::string& key);
std::vector<std::shared_ptr<NSManagedObjectID>> NSManagedObjectIDsInUserInfo(const NSDictionary& userInfo,
                                                                             const std::string& key);

namespace coredata_detail {
struct ContextData;
class ContextAccess;
} // namespace coredata_detail

class NSManagedObjectContext : public NSObject {
public:
    explicit NSManagedObjectContext(NSManagedObjectContextConcurrencyType type);
    [[nodiscard]] static std::shared_ptr<NSManagedObjectContext>
    make(NSManagedObjectContextConcurrencyType type) {
        return std::make_shared<NSManagedObjectContext>(type);
    }
    ~NSManagedObjectContext() override;

    NSManagedObjectContextConcurrencyType concurrencyType() const;

    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const;
    void setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator);

    const std::string& name() const;
    void setName(std::string name);

    NSMergePolicyType mergePolicy() const;
    void setMergePolicy(NSMergePolicyType policy);

    // When YES, the context merges the saves of every other context over the same coordinator
    // (mergeChangesFromContextDidSaveNotification, run on this context's queue).
    bool automaticallyMergesChangesFromParent() const;
    void setAutomaticallyMergesChangesFromParent(bool merges);

    // --- Queue ---
    void performBlock(std::function<void()> block);
    void performBlockAndWait(const std::function<void()>& block);
    // performBlockAndWait with a result (and exceptions passed on to the caller).
    template <class F> std::invoke_result_t<F&> performAndWait(F&& block) {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            performBlockAndWait([&] { block(); });
        } else {
            std::optional<R> result;
            performBlockAndWait([&] { result.emplace(block()); });
            return std::move(*result);
        }
    }
    // Whether the calling code runs on this context's queue (inside one of its blocks, or on
    // the main thread for a main-queue context).
    bool isOnContextQueue() const;

    // --- Objects ---
    // A new object of the named entity, of the entity's class (nullptr for an unknown or
    // abstract entity or without a coordinator). Attributes start at their default values.
    std::shared_ptr<NSManagedObject> insertNewObject(const std::string& entityName);
    template <class T> std::shared_ptr<T> insertNewObject(const std::string& entityName) {
        return std::dynamic_pointer_cast<T>(insertNewObject(entityName));
    }
    // Marks an object deleted and applies its relationships' delete rules. An inserted object is
    // simply dropped.
    void deleteObject(const std::shared_ptr<NSManagedObject>& object);
    // The store an inserted object will be saved into.
    void assignObject(const std::shared_ptr<NSManagedObject>& object,
                      const std::shared_ptr<NSPersistentStore>& store);

    // The registered object for the ID, else a new object for it whose values load on first use
    // (empty values when the store has no such object). nullptr for nil, a temporary ID this
    // context does not know, or an ID of a store that is not the coordinator's.
    std::shared_ptr<NSManagedObject> objectWithID(const std::shared_ptr<NSManagedObjectID>& objectID);
    template <class T> std::shared_ptr<T> objectWithID(const std::shared_ptr<NSManagedObjectID>& objectID) {
        return std::dynamic_pointer_cast<T>(objectWithID(objectID));
    }
    // The object for the ID with its values loaded, or NSManagedObjectReferentialIntegrityError
    // when the store has no such object (or it is deleted in this context).
    [[nodiscard]] std::expected<std::shared_ptr<NSManagedObject>, NSError>
    existingObjectWithID(const std::shared_ptr<NSManagedObjectID>& objectID);
    // The object registered under the ID, if any (no store access).
    std::shared_ptr<NSManagedObject>
    objectRegisteredForID(const std::shared_ptr<NSManagedObjectID>& objectID) const;

    std::vector<std::shared_ptr<NSManagedObject>> registeredObjects() const;
    std::vector<std::shared_ptr<NSManagedObject>> insertedObjects() const;
    std::vector<std::shared_ptr<NSManagedObject>> updatedObjects() const;
    std::vector<std::shared_ptr<NSManagedObject>> deletedObjects() const;
    bool hasChanges() const;

    // --- Fetching ---
    // Errors: NSPersistentStoreOperationError for an unknown entity or a store failure.
    [[nodiscard]] std::expected<std::vector<std::shared_ptr<NSManagedObject>>, NSError>
    executeFetchRequest(const NSFetchRequest& request);
    template <class T>
    [[nodiscard]] std::expected<std::vector<std::shared_ptr<T>>, NSError>
    fetch(const NSFetchRequest& request) {
        auto objects = executeFetchRequest(request);
        if (!objects) {
            return std::unexpected(objects.error());
        }
        std::vector<std::shared_ptr<T>> result;
        for (auto& object : *objects) {
            if (auto typed = std::dynamic_pointer_cast<T>(object)) {
                result.push_back(std::move(typed));
            }
        }
        return result;
    }
    // Hands the fetch's objects to `block` in the fetch's order, `batchSize` at a time, until it
    // answers false. When the store can answer the whole fetch in its order (its conditions are the
    // whole predicate, one store, no offset or limit, nothing of those entities pending here), it
    // lists the objects first and reads their rows a batch at a time, so that only a batch is held
    // at once; otherwise the fetch runs whole and is handed out in batches.
    [[nodiscard]] std::expected<void, NSError>
    enumerateFetchRequest(const NSFetchRequest& request, size_t batchSize,
                          const std::function<bool(std::vector<std::shared_ptr<NSManagedObject>>&)>& block);
    // The number of objects executeFetchRequest would answer.
    [[nodiscard]] std::expected<NSUInteger, NSError> countForFetchRequest(const NSFetchRequest& request);

    // --- Saving and merging ---
    [[nodiscard]] std::expected<void, NSError> save();
    // Drops every unsaved change.
    void rollback();
    // Forgets every object (they leave the context).
    void reset();
    // Without merging: drops the object's changes and loaded values (they load again on next
    // use). With merging: loads the stored values and puts the object's own changes back on top.
    void refreshObject(const std::shared_ptr<NSManagedObject>& object, bool mergeChanges);
    // Lets go of the stored value of a lazily stored attribute that was read and not changed
    // since; the next read takes it from the store again. For a large value whose reader keeps
    // what it needed of it. Nothing for an inserted object or a changed or unread attribute.
    void releaseStoredAttribute(const std::shared_ptr<NSManagedObject>& object, const std::string& key);
    // Every registered object: one with changes is refreshed merging them, one without turns into
    // a fault (it shows the latest stored values when next used).
    void refreshAllObjects();
    // Posts NSManagedObjectContextObjectsDidChangeNotification now for what changed.
    void processPendingChanges();
    // Gives inserted objects their permanent IDs now (their rows are reserved in the store).
    [[nodiscard]] std::expected<void, NSError>
    obtainPermanentIDsForObjects(const std::vector<std::shared_ptr<NSManagedObject>>& objects);
    // Merges another context's save (the user info of its did-save notification): objects it
    // updated are refreshed with merging, objects it deleted leave this context, and objects it
    // inserted are registered. Posts this context's did-change notification at once. IDs of
    // other coordinators over the same store files are accepted.
    void mergeChangesFromContextDidSaveNotification(const NSDictionary& userInfo);
    void mergeChangesFromContextDidSaveNotification(const NSNotification& notification) {
        mergeChangesFromContextDidSaveNotification(notification.userInfo);
    }

    // --- Testing ---
    using SaveTestHook = std::function<std::expected<void, NSError>()>;
    void standin_setSaveTestHook(SaveTestHook hook);

    std::string description() const override;

private:
    friend class coredata_detail::ContextAccess;
    std::unique_ptr<coredata_detail::ContextData> _d;
};
