#pragma once
// The base of every synced store object (account, folder, note, attachment, inline attachment):
// its identifier, deletion mark, sharing state, owner and participants, and its stored activity
// records. Sharing is kept as plain state: an object is the root of a share (isSharedRootObject)
// or is shared through the nearest ancestor that is one.
#include "coredata/NSManagedObject.h"
#include "coredata/NSPredicate.h"
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class SVAccount;
class NSManagedObjectContext;

// One stored activity record of an object: the event's encoded data and its fallback data, kept
// byte for byte as they were given. A record without fallback data is told from one whose
// fallback data is empty.
struct SVCloudSyncingObjectActivityEvent {
    NSData data;
    std::optional<NSData> fallbackData;

    SVCloudSyncingObjectActivityEvent() = default;
    SVCloudSyncingObjectActivityEvent(NSData data, std::optional<NSData> fallbackData)
        : data(std::move(data)), fallbackData(std::move(fallbackData)) {}
    static SVCloudSyncingObjectActivityEvent initWithData(NSData data, std::optional<NSData> fallbackData) {
        return SVCloudSyncingObjectActivityEvent(std::move(data), std::move(fallbackData));
    }
    bool operator==(const SVCloudSyncingObjectActivityEvent&) const = default;
};

// A list of activity records written as the store keeps it, one record at a time, for a writer
// that never holds the records as a list (a fixture of a million records read from a file). The
// list is an ordered set: a record equal to one added before is left out.
class SVStoredActivityListWriter {
public:
    // The text as finished, for setCloudSyncingObjectActivityEvents.
    class List {
    public:
        size_t count() const { return _count; }

    private:
        friend class SVStoredActivityListWriter;
        friend class SVCloudSyncingObject;
        NSData _text;
        size_t _count = 0;
    };

    // `expectedLength`: about how long the stored text will be (room is made for it at once).
    explicit SVStoredActivityListWriter(size_t expectedLength = 0);
    SVStoredActivityListWriter(const SVStoredActivityListWriter&) = delete;
    SVStoredActivityListWriter& operator=(const SVStoredActivityListWriter&) = delete;
    // False when the record equals one added before (it is left out).
    bool add(const SVCloudSyncingObjectActivityEvent& record);
    size_t count() const { return _entries.size(); }
    List finish() &&;

private:
    struct Entry {
        size_t start, length;
    };
    struct EntryHash {
        const std::vector<uint8_t>* text;
        size_t operator()(const Entry& entry) const;
    };
    struct EntryEqual {
        const std::vector<uint8_t>* text;
        bool operator()(const Entry& a, const Entry& b) const;
    };
    std::vector<uint8_t> _text;
    std::unordered_set<Entry, EntryHash, EntryEqual> _entries;
};

// A person a shared object is shared with (or its owner).
struct SVShareParticipant {
    std::string userID; // the record name of the person's cloud user record
    std::string givenName;
    std::string familyName;
    bool isOwner = false;
    bool readOnly = false; // may read but not change the shared objects
    bool operator==(const SVShareParticipant&) const = default;
};

// The running client's version number for activity data, and the lowest version whose activity
// records the activity stream understands.
inline constexpr int64_t kSVCurrentVelloeVersion = 14;
inline constexpr int64_t kSVMinimumSupportedVersionForActivityStream = 13;
// The text that stands for a user the store cannot name.
extern const std::string kSVUnknownUserIdentifier;
// The user the replicated text gives for a replica it cannot name, as a fixed UUID in its text
// form (upper case).
extern const std::string CR_unknown;

class SVCloudSyncingObject : public NSManagedObject {
public:
    // The object's identifier (an upper-case UUID string given at insertion).
    std::string identifier() const;
    void setIdentifier(const std::string& identifier);

    std::optional<NSDate> creationDate() const;
    void setCreationDate(std::optional<NSDate> date);
    std::optional<NSDate> modificationDate() const;
    void setModificationDate(std::optional<NSDate> date);

    // Tells the store the object changed and must be pushed: bumps its change count and
    // modification stamp bookkeeping (not the user-visible modification date).
    virtual void updateChangeCount();
    int64_t changeCount() const;

    // --- deletion marks: a marked object is deleted for the user and removed later ----------
    bool markedForDeletion() const;
    virtual void markForDeletion();
    virtual void unmarkForDeletion();
    void setMarkedForDeletion(bool marked);
    // Marked itself or through an ancestor (a note in a marked folder, a folder of a marked
    // account).
    bool isMarkedForDeletionIncludingAncestors() const;
    bool needsInitialFetchFromCloud() const;
    void setNeedsInitialFetchFromCloud(bool needs);

    // --- hierarchy -------------------------------------------------------------------------
    // The object above it in sharing: a note's folder, a folder's parent folder, an
    // attachment's note; nullptr for an account or a top-level folder.
    virtual std::shared_ptr<SVCloudSyncingObject> parentCloudObject() const { return nullptr; }
    // Every ancestor, nearest first.
    std::vector<std::shared_ptr<SVCloudSyncingObject>> ancestorCloudObjects() const;
    // The account the object belongs to.
    virtual std::shared_ptr<SVAccount> cloudAccount() const { return nullptr; }

    // --- sharing -----------------------------------------------------------------------------
    // The object is the root of a share.
    bool isSharedRootObject() const;
    void setSharedRootObject(bool isRoot);
    // The root of the share the object is part of: itself or its nearest shared ancestor.
    std::shared_ptr<SVCloudSyncingObject> sharedRootObject() const;
    bool isSharedViaSkyvault() const { return sharedRootObject() != nullptr; }
    // Shared through a folder (the object is shared, but not as its own root).
    bool isSharedViaSharedFolder() const;
    // The user record name of the share's owner; empty when the current user owns it.
    std::string ownerUserRecordName() const;
    void setOwnerUserRecordName(const std::string& name);
    // Not shared, or shared by the current user (the account's userRecordName, or no owner
    // recorded).
    bool isOwnedByCurrentUser() const;
    // Shared by someone else without write permission for the current user.
    bool isSharedReadOnly() const;
    void setSharedReadOnly(bool readOnly);
    // The participants of the share this object is the root of (owner included).
    std::vector<SVShareParticipant> shareParticipants() const;
    // When the share this object is the root of was made (nullopt when unknown).
    std::optional<NSDate> shareCreationDate() const;
    void setShareCreationDate(std::optional<NSDate> date);
    void setShareParticipants(const std::vector<SVShareParticipant>& participants);
    // A participant of the object's share (through its shared root) by user record name.
    std::optional<SVShareParticipant> participantForUserID(const std::string& userID) const;
    // A sentence about the share for the user ("Shared by Ana Ruiz", "Shared with 2 people"),
    // nullopt when the object is not shared.
    std::optional<std::string> shareDescription() const;

    // --- activity records ----------------------------------------------------------------------
    // The encoded records exactly as stored (nullopt when none were ever stored).
    std::optional<NSData> activityEventsData() const;
    // Replaces the stored bytes unchanged; posts SVCloudSyncingObjectActivityEventsDidChangeNotification.
    void setActivityEventsData(std::optional<NSData> data);
    // A stored list that cannot be read gives none, and says so (SVStoreDamage: the request that
    // needed them fails).
    std::vector<SVCloudSyncingObjectActivityEvent> cloudSyncingObjectActivityEvents() const;
    // The same records handed to `visit` one at a time, in the order stored, read from the bytes
    // where the object holds them (no copy of the list, no list of its records), for a request
    // that keeps only what it shows or sums of each; `visit` answers false to stop. It runs while
    // the stored bytes are read, so it must neither read nor change this object or its context.
    // False for a stored list that cannot be read, said as above (nothing more is handed on).
    bool readCloudSyncingObjectActivityEvents(
        const std::function<bool(SVCloudSyncingObjectActivityEvent&&)>& visit) const;
    // Lets go of the stored bytes of the records once a reader keeps what it needs of them (they
    // are read from the store again when asked for); nothing while they hold unsaved records.
    void releaseStoredActivityEventsData();
    void setCloudSyncingObjectActivityEvents(const std::vector<SVCloudSyncingObjectActivityEvent>& events);
    // The same for a list written record by record; its text is kept, not copied.
    void setCloudSyncingObjectActivityEvents(SVStoredActivityListWriter::List&& list);
    // The records are an ordered set: adding a record equal to one held changes nothing in the
    // list (the data is still rewritten and the change counted). A stored list that cannot be
    // read is left as it is (logged) rather than replaced, and entries that cannot be read
    // survive adds and removes unchanged.
    void addCloudSyncingObjectActivityEvent(const SVCloudSyncingObjectActivityEvent& event);
    // How a damage notice names the object whose records it is ("folder \"Garden club\" (ID)").
    std::string activityListOwnerName() const;
    // Removes the record equal to `event`; false when there is none.
    [[nodiscard]] bool
    removeWithCloudSyncingObjectActivityEvent(const SVCloudSyncingObjectActivityEvent& event);
    // Empties the list; an object that never stored any records is left untouched.
    void removeAllCloudSyncingObjectActivityEvents();
    // Empties the lists of every object of the context that is not shared.
    static void removeAllCloudSyncingObjectActivityEventsForUnsharedObjects(NSManagedObjectContext& context);
    // Whether objects of this class can have activity records (notes and folders).
    virtual bool supportsActivityEvents() const { return false; }
    // The synced objects directly below this one (a folder's subfolders and notes).
    virtual std::vector<std::shared_ptr<SVCloudSyncingObject>> allChildCloudObjects() const { return {}; }
    // The modification date of the object above it, when there is one.
    std::optional<NSDate> parentCloudObjectModificationDate() const;

    // Cache slots of the activity code, emptied whenever the stored records change.
    const NSAny& persistedActivityEventsStorage() const { return _persistedActivityEventsStorage; }
    void setPersistedActivityEventsStorage(NSAny value) {
        _persistedActivityEventsStorage = std::move(value);
    }
    const NSAny& checklistItemToActivityEventsStorage() const {
        return _checklistItemToActivityEventsStorage;
    }
    void setChecklistItemToActivityEventsStorage(NSAny value) {
        _checklistItemToActivityEventsStorage = std::move(value);
    }

    virtual bool isPasswordProtected() const { return false; }

    static int64_t currentVelloeVersion() { return kSVCurrentVelloeVersion; }

    // A short text naming the object for logs (class, identifier, object ID). Never note text.
    std::string shortLoggingDescription() const;
    std::string sv_loggingDescription() const { return shortLoggingDescription(); }

    // The object of `entityName` with this identifier in the context, or nullptr (must run on
    // the context's queue). Objects marked for deletion are found too.
    static std::shared_ptr<SVCloudSyncingObject> cloudObjectWithIdentifier(const std::string& entityName,
                                                                           const std::string& identifier,
                                                                           NSManagedObjectContext& context);
    // "identifier == <identifier>" with an index hint.
    static std::shared_ptr<NSPredicate> predicateForIdentifier(const std::string& identifier);

protected:
    void awakeFromInsert() override;
    // The parts of the checks above that ask the object and its account only, for a caller that
    // already knows what its ancestors answer (their share's root, `root`, may be nullptr).
    bool isAccountMarkedForDeletion() const;
    std::string ownerUserRecordNameUnder(const SVCloudSyncingObject* root) const;
    bool isOwnedByCurrentUserUnder(const SVCloudSyncingObject* root) const;
    bool isSharedReadOnlyUnder(const SVCloudSyncingObject* root) const;

private:
    void reportUnreadableActivityList() const;

    NSAny _persistedActivityEventsStorage;
    NSAny _checklistItemToActivityEventsStorage;
};
